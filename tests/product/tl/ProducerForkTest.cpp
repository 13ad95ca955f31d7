// A GenTL consumer that forks while a device of the real PovixTL.cti is open, streams, and one
// of its threads waits in EventGetData. The fork's end (exit, the end of its copy of the
// session, GCCloseLib) leaves the modules it inherited to the process they belong to and comes
// promptly; a call on an inherited handle answers at once; after GCCloseLib the fork may start
// the library anew and stream from a sensor the other process does not hold; and the process
// that forked streams on and closes everything normally. The producer is loaded with dlopen;
// the sensors are simulated in network namespaces (tests/product/tl/SensorLab.h).
//
// Each case runs in a child process with an alarm (the death test), which forks once more; a
// fork that does not end is counted, and killed, instead of hanging the run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ForkedChild.h"
#include "tests/ThreadState.h"
#include "tests/product/tl/ConsumerSteps.h"
#include "tests/product/tl/SensorLab.h"
#include "tests/tools/ConsumerSession.h"

using namespace GenTLCore::Testing;
using namespace PovixConsumer;

namespace {

const char *const kProducer = POVIX_PRODUCER_PATH;

using Clock = std::chrono::steady_clock;

constexpr unsigned int kCaseSeconds = 240;
constexpr unsigned int kForkSeconds = 75;
// Far longer than a fork's own work (a sensor opened and streamed from, under a sanitizer on a
// busy machine), shorter than its alarm, so that a fork that hangs is reported as such.
constexpr int kForkWaitMs = 45000;
constexpr uint32_t kBuffers = 3;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Waits (real time, generously) until \a done.
template <typename F>
bool Eventually(F done, int timeoutMs = 20000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        usleep(5000);
    }
    return true;
}

/// Forks; the fork runs \a body, which ends the process. Returns its pid.
template <typename Body>
pid_t Fork(Body body)
{
    return ForkedChild::Fork(kForkSeconds, body);
}

/// An application's acquisition thread: waits for delivered buffers in EventGetData without a
/// time-out and keeps their handles for the test to queue again.
class FrameWaiter
{
public:
    FrameWaiter(CapiTest::Producer &gentlRef, EVENT_HANDLE eventHandle)
        : gentl(gentlRef), event(eventHandle), thread([this] { Run(); })
    {
    }
    ~FrameWaiter() { (void)End(); }
    FrameWaiter(const FrameWaiter &) = delete;
    FrameWaiter &operator=(const FrameWaiter &) = delete;

    size_t Delivered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered;
    }
    /// The buffers delivered since the last call.
    std::vector<BUFFER_HANDLE> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<BUFFER_HANDLE> taken;
        taken.swap(held);
        return taken;
    }
    pid_t Tid() const { return tid.load(); }

    /// Kills the wait and joins the thread. \return the code its last EventGetData returned
    GC_ERROR End()
    {
        if (thread.joinable()) {
            (void)gentl.EventKill(event);
            thread.join();
        }
        return endCode.load();
    }

private:
    void Run()
    {
        tid = gettid();
        for (;;) {
            EVENT_NEW_BUFFER_DATA data = {};
            size_t size = sizeof data;
            const GC_ERROR err = gentl.EventGetData(event, &data, &size, GENTL_INFINITE);
            if (err != GC_ERR_SUCCESS) {
                endCode = err;
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            held.push_back(data.BufferHandle);
            ++delivered;
        }
    }

    CapiTest::Producer &gentl;
    EVENT_HANDLE event;
    std::atomic<pid_t> tid{0};
    std::atomic<GC_ERROR> endCode{GC_ERR_SUCCESS};
    std::mutex mutex;  // guards held, delivered
    std::vector<BUFFER_HANDLE> held;
    size_t delivered = 0;
    std::thread thread;
};

/// \a count delivered buffers, each queued again (a busy machine may deliver incomplete ones).
void ReceiveFrames(Session &s, int count)
{
    for (int n = 0; n < count; ++n) {
        FrameView frame;
        ASSERT_TRUE(s.WaitFrame(frame, 10000)) << s.Error();
        ASSERT_TRUE(s.Requeue(frame)) << s.Error();
    }
}

GC_ERROR LastError(CapiTest::Producer &p, std::string &text)
{
    GC_ERROR code = GC_ERR_SUCCESS;
    char buffer[1024] = {};
    size_t size = sizeof buffer;
    if (p.GCGetLastError(&code, buffer, &size) != GC_ERR_SUCCESS)
        return GC_ERR_SUCCESS;
    text = buffer;
    return code;
}

const char kForkOrigin[] = "process this one was forked from";

// ---- What the fork does (each ends the fork) ---------------------------------------------

void ExitAtOnce(std::unique_ptr<Session> &)
{
    std::exit(0);
}

// What returning from main does to a consumer's session object: it closes stream, device,
// interface and system (each refused: they belong to the other process), closes the library
// and unloads it.
void EndTheSessionCopy(std::unique_ptr<Session> &session)
{
    const auto start = Clock::now();
    EXPECT_FALSE(session->Close());
    EXPECT_NE(session->Error().find(kForkOrigin), std::string::npos) << session->Error();
    session.reset();
    EXPECT_LT(SecondsSince(start), 5.0);
    ForkedChild::ExitWithTestResult();
}

// Every call on an inherited handle answers at once, and says why; so do the library's own
// calls until GCCloseLib.
void CallInheritedHandles(std::unique_ptr<Session> &session)
{
    Session &s = *session;
    CapiTest::Producer &p = s.Gentl();
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    char text[256] = {};
    size_t size = 0;
    struct Call {
        const char *what;
        std::function<GC_ERROR()> call;
        GC_ERROR code;
        const char *text;
    };
    const Call calls[] = {
        {"DevGetInfo",
         [&] {
             size = sizeof text;
             return p.DevGetInfo(s.DeviceHandle(), DEVICE_INFO_ID, &type, text, &size);
         },
         GC_ERR_INVALID_HANDLE, kForkOrigin},
        {"DSGetInfo",
         [&] {
             uint64_t delivered = 0;
             size = sizeof delivered;
             return p.DSGetInfo(s.StreamHandle(), STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size);
         },
         GC_ERR_INVALID_HANDLE, kForkOrigin},
        {"EventGetData without time-out on the new-buffer event",
         [&] {
             EVENT_NEW_BUFFER_DATA data = {};
             size = sizeof data;
             return p.EventGetData(s.NewBufferEvent(), &data, &size, GENTL_INFINITE);
         },
         GC_ERR_INVALID_HANDLE, kForkOrigin},
        {"GCReadPort of the remote device",
         [&] {
             uint32_t value = 0;
             size = sizeof value;
             return p.GCReadPort(s.RemotePort(), 0, &value, &size);
         },
         GC_ERR_INVALID_HANDLE, kForkOrigin},
        {"DevGetParentIF", [&] {
             IF_HANDLE parent = nullptr;
             return p.DevGetParentIF(s.DeviceHandle(), &parent);
         },
         GC_ERR_INVALID_HANDLE, kForkOrigin},
        {"DSClose", [&] { return p.DSClose(s.StreamHandle()); }, GC_ERR_INVALID_HANDLE, kForkOrigin},
        {"DevClose", [&] { return p.DevClose(s.DeviceHandle()); }, GC_ERR_INVALID_HANDLE, kForkOrigin},
        {"GCGetInfo",
         [&] {
             size = sizeof text;
             return p.GCGetInfo(TL_INFO_ID, &type, text, &size);
         },
         GC_ERR_NOT_AVAILABLE, kForkOrigin},
        {"TLOpen", [&] {
             TL_HANDLE system = nullptr;
             return p.TLOpen(&system);
         },
         GC_ERR_NOT_AVAILABLE, kForkOrigin},
        {"GCInitLib", [&] { return p.GCInitLib(); }, GC_ERR_RESOURCE_IN_USE, "call GCCloseLib first"},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.what);
        const auto start = Clock::now();
        EXPECT_EQ(c.call(), c.code);
        EXPECT_LT(SecondsSince(start), 2.0);
        std::string last;
        EXPECT_EQ(LastError(p, last), c.code);
        EXPECT_NE(last.find(c.text), std::string::npos) << last;
    }
    ForkedChild::ExitWithTestResult();
}

// GCCloseLib answers at once; then the library starts anew in this process and streams from
// the lab's second sensor, which the other process does not hold. No handle of the new session
// has the value of an inherited one, which stays refused.
void CloseLibAndStreamFromTheOtherSensor(std::unique_ptr<Session> &session)
{
    [&] {
        Session &s = *session;
        CapiTest::Producer &p = s.Gentl();
        const std::set<void *> inherited = {s.SystemHandle(), s.InterfaceHandle(), s.DeviceHandle(),
                                            s.RemotePort(),   s.StreamHandle(),    s.NewBufferEvent()};
        const DEV_HANDLE inheritedDevice = s.DeviceHandle();
        const auto start = Clock::now();
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_LT(SecondsSince(start), 2.0);
        s.Abandon();
        Session own(kProducer);  // the same library, loaded once more
        OpenToDevices(own, {"7730_10000B", "7730_10000C"});
        ASSERT_TRUE(own.OpenDevice("7730_10000C")) << own.Error();
        StartStream(own, kBuffers);
        ReceiveFrames(own, 3);
        for (void *handle : {own.SystemHandle(), own.InterfaceHandle(), own.DeviceHandle(), own.RemotePort(),
                             own.StreamHandle(), own.NewBufferEvent()})
            EXPECT_EQ(inherited.count(handle), 0u) << handle << " was a handle of the other process";
        char id[64] = {};
        size_t size = sizeof id;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(p.DevGetInfo(inheritedDevice, DEVICE_INFO_ID, &type, id, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_TRUE(own.Close()) << own.Error();
    }();
    ForkedChild::ExitWithTestResult();
}

struct ForkCase {
    const char *why;
    bool streaming;  // streams, with a thread waiting in EventGetData at the fork
    void (*fork)(std::unique_ptr<Session> &session);
};

const ForkCase kForkEnds[] = {
    {"the device open (its watchdog runs), the fork exits", false, ExitAtOnce},
    {"the device open, the fork ends its copy of the session as a return from main does", false,
     EndTheSessionCopy},
    {"the device streaming, a thread waiting for a buffer, the fork exits", true, ExitAtOnce},
    {"the device streaming, the fork closes the library and streams from the other sensor", true,
     CloseLibAndStreamFromTheOtherSensor},
};

const ForkCase kInheritedHandles[] = {
    {"the device streaming, a thread waiting for a buffer", true, CallInheritedHandles},
};

class ForkingConsumer : public LabHostTest
{
protected:
    /// In a child process: opens the lab's first sensor (and streams, a thread waiting for a
    /// buffer that cannot come), forks, and waits for the fork, which runs the case. Then
    /// streams on and closes everything. Exits 0 when all went well.
    [[noreturn]] void ForkWhileTheDeviceIsOpen(const ForkCase &c);
};

void ForkingConsumer::ForkWhileTheDeviceIsOpen(const ForkCase &c)
{
    alarm(kCaseSeconds);
    [&] {
        ASSERT_TRUE(MakeLab({MakeLabSensor("10.77.0.11", "0B"), MakeLabSensor("10.77.0.12", "0C")}));
        std::unique_ptr<Session> session(new Session(kProducer));
        Session &s = *session;
        CapiTest::Producer &p = s.Gentl();
        OpenToDevices(s, {"7730_10000B", "7730_10000C"});
        ASSERT_TRUE(s.OpenDevice("7730_10000B")) << s.Error();
        std::unique_ptr<FrameWaiter> waiter;
        if (c.streaming) {
            StartStream(s, kBuffers);
            if (HasFatalFailure())
                return;
            waiter.reset(new FrameWaiter(p, s.NewBufferEvent()));
            // Every buffer delivered and none queued, so nothing more comes: once the thread
            // sleeps, it waits in EventGetData.
            ASSERT_TRUE(Eventually([&] { return waiter->Delivered() == kBuffers; }));
            ASSERT_TRUE(WaitUntilThreadSleeps(waiter->Tid()));
        }
        // At the fork every thread waits: the device's watchdog for its next look, as it does
        // nearly all the time, the stream's engine for a buffer, the connection's transport for
        // data. The sensor sends none meanwhile: the simulators are threads of this process, and
        // a sanitizer's allocator, unlike the C library's, is not made whole at a fork, so a
        // fork that allocates could wait for good on a lock a simulator held.
        ASSERT_TRUE(lab.Sim(0)->SetStalled(true));
        ASSERT_TRUE(WaitUntilTheOtherThreadsSleep()) << "a thread does not wait";

        const auto start = Clock::now();
        const int status = ForkedChild::WaitForFork(Fork([&] { c.fork(session); }), kForkWaitMs);
        const double seconds = SecondsSince(start);
        ASSERT_GE(status, 0) << "the fork did not end within " << kForkWaitMs << " ms";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the fork ended with status " << status << " after " << seconds << " s";
        std::fprintf(stderr, "the fork ended after %.2f s\n", seconds);

        // This process streams on, and closes everything with success.
        ASSERT_TRUE(lab.Sim(0)->SetStalled(false));
        if (c.streaming) {
            for (BUFFER_HANDLE buffer : waiter->Take())
                ASSERT_EQ(p.DSQueueBuffer(s.StreamHandle(), buffer), GC_ERR_SUCCESS);
            EXPECT_TRUE(Eventually([&] { return waiter->Delivered() >= 2 * kBuffers; }))
                << waiter->Delivered() << " buffers delivered";
            EXPECT_EQ(waiter->End(), GC_ERR_ABORT);
        } else {
            StartStream(s, kBuffers);
            ReceiveFrames(s, 3);
        }
        EXPECT_TRUE(s.Close()) << s.Error();
        EXPECT_TRUE(lab.Sim(0)->WaitForSessionCount(0, 10000));
        EXPECT_TRUE(lab.Sim(1)->WaitForSessionCount(0, 10000));
    }();
    ForkedChild::ExitWithTestResult();
}

} // namespace

// The fork's end leaves the inherited modules alone and comes promptly: the device's watchdog,
// the stream's engine and a consumer's wait for a buffer are threads of the other process, and
// closing their modules here would join, signal or destroy what they wait on or hold. A fork
// that closes the library may start it again and stream from a sensor of its own.
TEST_F(ForkingConsumer, TheForksEndLeavesTheInheritedDeviceAlone)
{
    POVIX_SKIP_WITHOUT_NETNS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ForkCase &c : kForkEnds) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(ForkWhileTheDeviceIsOpen(c), ::testing::ExitedWithCode(0), "");
    }
}

// A GenTL call on a handle the fork inherited answers at once, instead of waiting (for good,
// EventGetData without a time-out) on what belongs to the other process.
TEST_F(ForkingConsumer, InheritedHandlesAnswerAtOnce)
{
    POVIX_SKIP_WITHOUT_NETNS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ForkCase &c : kInheritedHandles) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(ForkWhileTheDeviceIsOpen(c), ::testing::ExitedWithCode(0), "");
    }
}

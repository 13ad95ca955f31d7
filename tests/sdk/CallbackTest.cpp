#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/OstrekDLL.h"
#include "tests/ThreadState.h"
#include "tests/sdk/CallbackAction.h"
#include "tests/sdk/CommandTestUtil.h"
#include "tests/sdk/LoopbackServer.h"

// What an application's read-data callback may do on the transport thread that runs it: wait
// on another connection, ask its own connection for a reply, close connections. A disconnect
// of the callback's connection waits for the callback, so nothing the callback waits for may
// hold that disconnect up, and a close the library refuses is never reported as done.

using namespace CommandTest;
namespace {

// The callback action on a connection to the simulator, which sends the block it runs on.
class SimCallbackAction : public CallbackAction
{
public:
    /// A connection to \a sensor whose blocks come to this callback; later connections run none.
    void *Connect(Sensor &sensor)
    {
        Ostrek_SetReadDataCallback(this, reinterpret_cast<void *>(&CallbackAction::OnBlock));
        void *handle = sensor.Connect();
        Ostrek_SetReadDataCallback(nullptr, nullptr);
        return handle;
    }
    /// Runs \a act on the next block that \a sensor sends.
    void RunOnNextBlock(Sensor &sensor, std::function<void()> act)
    {
        Arm(std::move(act));
        sensor.sim->QueueDataContainers(1);
    }
};

void NoCallbackWork(void *, char *, int) {}

// A read that waits on an idle connection for long, or for ever.
struct WaitOnAnother
{
    const char *name;
    std::function<int(void *)> read;
};

const WaitOnAnother kWaitsOnAnother[] = {
    {"Ostrek_GetXZIExtended without a time-out",
     [](void *h) {
         std::vector<double> x(2048), z(2048);
         return Ostrek_GetXZIExtended(h, x.data(), z.data(), nullptr, nullptr, 2048, nullptr, nullptr, -1, nullptr,
                                      0, nullptr);
     }},
    {"Ostrek_GetImage with a 600 s time-out",
     [](void *h) {
         std::vector<char> image(1 << 20);
         unsigned int w = 0, hz = 0, ox = 0, oz = 0, sx = 0, sz = 0;
         return Ostrek_GetImage(h, image.data(), int(image.size()), &w, &hz, &ox, &oz, &sx, &sz, 600000);
     }},
    {"Ostrek_GetRangeImage without a time-out",
     [](void *h) {
         std::vector<unsigned short> image(2048 * 16);
         return Ostrek_GetRangeImage(h, image.data(), int(image.size()), -1, nullptr, nullptr, nullptr, nullptr);
     }},
};

// Whether \a received comes to every byte \a sim has handed to the kernel, once that is more
// than \a before (the sensor sent something since): bytes of another sensor would make it more.
bool TakesEverySentByteAfter(const std::atomic<uint64_t> &received, const PovixSim::SensorSimulator &sim,
                             uint64_t before)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        const uint64_t got = received.load();
        const uint64_t sent = sim.BytesSent();
        if (got == sent && sent > before)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "received " << got << " of " << sent << " bytes sent (" << before << " before)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

// The callback gets no handle: each connection keeps the callback and user set when it was
// made, so an application tells its connections apart by a user of its own for each (as
// Ostrek.h says). Each user gets exactly the bytes its own sensor sent, and nothing else.
TEST(AReadDataCallback, KeepsTheUserItWasMadeWith)
{
    struct Received
    {
        static void OnBlock(void *user, char *, int length) { static_cast<Received *>(user)->bytes += length; }
        std::atomic<uint64_t> bytes{0};
    };
    Sensor first, second;
    ASSERT_TRUE(first.started && second.started);
    Received toFirst, toSecond;
    Ostrek_SetReadDataCallback(&toFirst, reinterpret_cast<void *>(&Received::OnBlock));
    void *a = first.Connect();
    Ostrek_SetReadDataCallback(&toSecond, reinterpret_cast<void *>(&Received::OnBlock));
    void *b = second.Connect();
    Ostrek_SetReadDataCallback(nullptr, nullptr);
    ASSERT_TRUE(a && b);
    // Queued containers go to the sensor's connections of the moment: each is up first.
    ASSERT_TRUE(WaitForStatus(a, 3) && WaitForStatus(b, 3));
    const uint64_t readyFirst = first.sim->BytesSent(), readySecond = second.sim->BytesSent();
    first.sim->QueueDataContainers(3);
    second.sim->QueueDataContainers(1);
    // Each user gets its own sensor's bytes, and none of the other's.
    EXPECT_TRUE(TakesEverySentByteAfter(toFirst.bytes, *first.sim, readyFirst));
    EXPECT_TRUE(TakesEverySentByteAfter(toSecond.bytes, *second.sim, readySecond));
    EXPECT_EQ(Ostrek_Disconnect(a), nullptr);
    EXPECT_EQ(Ostrek_Disconnect(b), nullptr);
}

// The setting changes while other threads connect: each connection gets one of the settings
// made, whole (a torn copy would call a wrong function or user, or crash; the thread checker
// sees the race).
TEST(AReadDataCallback, SetWhileAnotherThreadConnectsGivesEachConnectionAWholeSetting)
{
    struct Received
    {
        static void OnBlock(void *user, char *, int length)
        {
            static_cast<Received *>(user)->bytes += length;
        }
        std::atomic<uint64_t> bytes{0};
    };
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    SmallestBuffers small;
    ASSERT_TRUE(small.applied);
    Received users[2];
    std::atomic<bool> connecting{true};
    std::thread setter([&] {
        for (int n = 0; connecting.load(); ++n) {
            Ostrek_SetReadDataCallback(&users[n % 2], n % 3 == 2 ? nullptr : reinterpret_cast<void *>(&Received::OnBlock));
            std::this_thread::yield();
        }
    });
    constexpr int kConnections = 20;
    int made = 0;
    for (int round = 0; round < kConnections; ++round) {
        void *handle = sensor.Connect();
        if (handle) {
            ++made;
            EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
        }
    }
    connecting = false;
    setter.join();
    Ostrek_SetReadDataCallback(nullptr, nullptr);
    EXPECT_EQ(made, kConnections);

    // The last setting holds for the next connection: its blocks reach that user alone.
    Sensor last;
    ASSERT_TRUE(last.started);
    users[0].bytes = 0;
    users[1].bytes = 0;
    Ostrek_SetReadDataCallback(&users[1], reinterpret_cast<void *>(&Received::OnBlock));
    void *handle = last.Connect();
    Ostrek_SetReadDataCallback(nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    const uint64_t ready = last.sim->BytesSent();
    last.sim->QueueDataContainers(2);
    EXPECT_TRUE(TakesEverySentByteAfter(users[1].bytes, *last.sim, ready));
    EXPECT_EQ(users[0].bytes.load(), 0u);
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

// A callback that waits in a read on another, idle connection holds up no disconnect of its
// own connection: the read ends at once with -1000 (the callback's connection is going), the
// disconnect returns, and the other connection stays as it was.
TEST(AReadDataCallback, WaitingOnAnotherConnectionHoldsUpNoDisconnectOfItsOwn)
{
    for (const WaitOnAnother &c : kWaitsOnAnother) {
        SCOPED_TRACE(c.name);
        Sensor sensor;
        ASSERT_TRUE(sensor.started);
        LoopbackServer idle;  // sends nothing: no table, no profile, no image
        SimCallbackAction callback;
        void *own = callback.Connect(sensor);
        ASSERT_NE(own, nullptr);
        ASSERT_TRUE(WaitForStatus(own, 3));
        const char ip[] = "127.0.0.1";
        std::string port = idle.Port();
        void *other = Ostrek_Connect(ip, port.c_str(), 0);
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(WaitForLink(other));

        std::atomic<int> result{0};
        callback.RunOnNextBlock(sensor, [&] { result = c.read(other); });
        const pid_t tid = callback.WaitStarted();
        ASSERT_NE(tid, 0);
        ASSERT_TRUE(WaitUntilThreadSleeps(tid)) << "the read does not wait";

        std::future<void *> disconnecting = std::async(std::launch::async, Ostrek_Disconnect, own);
        if (disconnecting.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
            ADD_FAILURE() << "the disconnect waits for the callback's read on the other connection";
            EXPECT_EQ(Ostrek_Disconnect(other), nullptr);  // ends the read, and so the disconnect
            other = nullptr;
        }
        EXPECT_EQ(disconnecting.get(), nullptr);
        ASSERT_TRUE(callback.WaitDone());
        EXPECT_EQ(result.load(), OSTREK_INVALIDHANDLE);
        if (other) {
            int status = -1;
            EXPECT_EQ(Ostrek_GetConnectStatus(other, &status), 0) << "the other connection went too";
            EXPECT_EQ(Write(other, "SetMarker=3\r"), 12);
            EXPECT_EQ(Ostrek_Disconnect(other), nullptr);
        }
    }
}

namespace {

// A call that waits for a reply of the connection it is made on.
struct ReplyCall
{
    const char *name;
    std::function<int(void *)> call;
    int failure;          // its code for "no reply"
    const char *request;  // what it asks the sensor
};

const ReplyCall kReplyCalls[] = {
    {"Ostrek_GetInfo \"xml\"",
     [](void *h) {
         std::vector<char> buffer(1 << 17);
         const char kind[] = "xml";
         return Ostrek_GetInfo(h, buffer.data(), int(buffer.size()), kind);
     },
     -4, "get_xmldescriptor\r"},
    {"Ostrek_GetInfo \"sync\"",
     [](void *h) {
         char buffer[16];
         const char kind[] = "sync";
         return Ostrek_GetInfo(h, buffer, int(sizeof buffer), kind);
     },
     -5, "SetRequestSyncContainer\r"},
    {"Ostrek_ReadData refreshing the descriptor",
     [](void *h) {
         const char name[] = "GetSerialNumber";
         char buffer[256];
         return Ostrek_ReadData(h, name, buffer, sizeof buffer, 0);
     },
     OSTREK_READDATAFAILED, "get_xmldescriptorexpert\r"},
};

} // namespace

// The reply to a call a callback makes on its own connection arrives on the thread that runs
// the callback, after it: the call answers its failure code at once instead of waiting for
// the reply's time-out, and the stream goes on afterwards. It asks the sensor nothing: an
// answer no one waits for could answer another thread's request.
TEST(AReadDataCallback, AskingItsOwnConnectionForAReplyAnswersAtOnce)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    for (const ReplyCall &c : kReplyCalls) {
        SCOPED_TRACE(c.name);
        SimCallbackAction callback;
        void *own = callback.Connect(sensor);
        ASSERT_NE(own, nullptr);
        ASSERT_TRUE(WaitForStatus(own, 3));
        std::atomic<int> result{0};
        std::atomic<long long> tookMs{0};
        const size_t commandsBefore = sensor.sim->CommandCount();
        callback.RunOnNextBlock(sensor, [&] {
            const auto start = Clock::now();
            result = c.call(own);
            tookMs = MsSince(start);
        });
        ASSERT_TRUE(callback.WaitDone());
        EXPECT_EQ(result.load(), c.failure);
        // Waiting would have taken the whole reply time-out: the clock cannot run short.
        EXPECT_LT(tookMs.load(), static_cast<long long>(COstrek::kReplyWaitMs)) << "the call waited for the reply";
        // The same call from an application thread gets its reply. The sensor answered it, so
        // it has every request sent before, and its own is the only one of its kind.
        EXPECT_GE(c.call(own), 0);
        const std::vector<PovixSim::ReceivedCommand> commands = sensor.sim->Commands();
        const auto asked = std::count_if(commands.begin() + long(commandsBefore), commands.end(),
                                         [&](const PovixSim::ReceivedCommand &r) { return r.text == c.request; });
        EXPECT_EQ(asked, 1) << "the callback's call asked the sensor";
        EXPECT_EQ(Ostrek_Disconnect(own), nullptr);
    }
}

namespace {

// A connection a callback closes, and whether the close may take place there.
struct CloseFromCallback
{
    const char *why;
    /// Makes the connection; returns its handle, and how to close it.
    std::function<void *(Sensor &, std::function<bool()> &close)> make;
    bool closes;  // else refused: the connection stays
};

void *ConnectRunningACallback(Sensor &sensor)
{
    Ostrek_SetReadDataCallback(nullptr, reinterpret_cast<void *>(&NoCallbackWork));
    void *handle = sensor.Connect();
    Ostrek_SetReadDataCallback(nullptr, nullptr);
    return handle;
}

const CloseFromCallback kClosesFromCallback[] = {
    {"a connection of the library's own (a GenTL device's)",
     [](Sensor &sensor, std::function<bool()> &close) -> void * {
         char ip[] = "127.0.0.1";
         void *handle = m_cDll.ConnectDevice(ip, &sensor.port[0], 0);
         close = [handle] { return Ostrek_Disconnect(handle) == nullptr; };
         return handle;
     },
     true},
    {"another connection that runs the callback",
     [](Sensor &sensor, std::function<bool()> &close) -> void * {
         void *handle = ConnectRunningACallback(sensor);
         close = [handle] { return Ostrek_Disconnect(handle) == nullptr; };
         return handle;
     },
     false},
    {"an object interface's connection that runs the callback",
     [](Sensor &sensor, std::function<bool()> &close) -> void * {
         auto object = std::make_shared<OstrekDLL>();
         object->setOpenTransferAttributes("127.0.0.1", sensor.port, 0);
         object->SetReadDataCallback(nullptr, reinterpret_cast<void *>(&NoCallbackWork));
         const bool opened = object->openTransfer();
         close = [object] { return object->closeTransfer(); };
         return opened ? object->getActiveOstrek() : nullptr;
     },
     false},
};

} // namespace

// A close from a callback is refused only where the disconnect could wait for the callback: a
// connection that runs the application's callback (its thread may be waiting for this one).
// The library's own connections run no application code and close from any thread. A refused
// close says so, and the connection stays until it is closed from elsewhere.
TEST(AReadDataCallback, ClosesOnlyWhatCannotWaitForIt)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    for (const CloseFromCallback &c : kClosesFromCallback) {
        SCOPED_TRACE(c.why);
        SimCallbackAction callback;
        void *own = callback.Connect(sensor);
        ASSERT_NE(own, nullptr);
        ASSERT_TRUE(WaitForStatus(own, 3));
        std::function<bool()> close;
        void *target = c.make(sensor, close);
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(WaitForStatus(target, 3));
        ASSERT_TRUE(sensor.sim->WaitForSessionCount(2, kWaitMs));

        std::atomic<bool> closed{false};
        callback.RunOnNextBlock(sensor, [&] { closed = close(); });
        ASSERT_TRUE(callback.WaitDone());
        EXPECT_EQ(closed.load(), c.closes);
        int status = -1;
        if (c.closes) {
            EXPECT_EQ(Ostrek_GetConnectStatus(target, &status), OSTREK_INVALIDHANDLE);
            EXPECT_TRUE(sensor.sim->WaitForSessionCount(1, kWaitMs)) << "the sensor still has the session";
        } else {
            EXPECT_EQ(Ostrek_GetConnectStatus(target, &status), 0) << "a refused close ended the connection";
            EXPECT_EQ(status, 3);
            EXPECT_TRUE(close()) << "the close from an application thread";
        }
        EXPECT_EQ(Ostrek_Disconnect(own), nullptr);
        EXPECT_TRUE(sensor.sim->WaitForSessionCount(0, kWaitMs));
    }
}

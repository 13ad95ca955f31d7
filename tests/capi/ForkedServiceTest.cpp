// The direct service over the fake product, logging on, in a process that forks while another
// of its threads holds the library lock, inside an IFOpenDevice whose device open waits. The
// lock stays held for good in the fork, where that thread does not exist: the fork's calls must
// never meet it. Each case runs in a child process with an alarm (the death test), which forks
// once more; a fork that hangs is counted, and killed, instead of hanging the run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capi/GenTLSrvDirect.h"
#include "core/TLLogMessage.h"
#include "tests/ForkedChild.h"
#include "tests/ThreadState.h"
#include "tests/fake/FakeLibrary.h"
#include "tests/fake/FakeWorld.h"

using namespace GenTLCore;

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned int kCaseSeconds = 120;
constexpr unsigned int kForkSeconds = 60;
constexpr int kForkWaitMs = 30000;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// A device open that waits, in the process that made it, until Release(): its thread holds
/// the library lock meanwhile. In a fork it answers at once.
class WaitingOpen
{
public:
    WaitingOpen() : owner(getpid())
    {
        if (pipe(fds) != 0)
            fds[0] = fds[1] = -1;
    }
    ~WaitingOpen()
    {
        close(fds[0]);
        close(fds[1]);
    }
    WaitingOpen(const WaitingOpen &) = delete;
    WaitingOpen &operator=(const WaitingOpen &) = delete;

    void Wait()
    {
        if (getpid() != owner)
            return;
        tid = gettid();
        char c = 0;
        while (read(fds[0], &c, 1) < 0) {
        }
    }
    void Release() { (void)!write(fds[1], "x", 1); }
    /// The waiting thread, 0 until one arrived.
    pid_t Tid() const { return tid.load(); }

private:
    const pid_t owner;
    int fds[2];
    std::atomic<pid_t> tid{0};
};

std::string FirstId(const std::function<GC_ERROR(char *, size_t *)> &query)
{
    char text[256] = {};
    size_t size = sizeof text;
    EXPECT_EQ(query(text, &size), GC_ERR_SUCCESS);
    return text;
}

/// The handles of a consumer on its way to an open device.
struct Tree {
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    std::string deviceId;
};

void OpenToTheDeviceList(GenTLSrv &service, Tree &t)
{
    ASSERT_EQ(service.TLOpen(&t.system), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(service.TLUpdateInterfaceList(t.system, &changed, 0), GC_ERR_SUCCESS);
    const std::string iface = FirstId([&](char *b, size_t *s) { return service.TLGetInterfaceID(t.system, 0, b, s); });
    ASSERT_EQ(service.TLOpenInterface(t.system, iface.c_str(), &t.iface), GC_ERR_SUCCESS);
    ASSERT_EQ(service.IFUpdateDeviceList(t.iface, &changed, 0), GC_ERR_SUCCESS);
    t.deviceId = FirstId([&](char *b, size_t *s) { return service.IFGetDeviceID(t.iface, 0, b, s); });
}

void CloseAll(GenTLSrv &service, Tree &t)
{
    EXPECT_EQ(service.DevClose(t.device), GC_ERR_SUCCESS);
    EXPECT_EQ(service.IFClose(t.iface), GC_ERR_SUCCESS);
    EXPECT_EQ(service.TLClose(t.system), GC_ERR_SUCCESS);
    EXPECT_EQ(service.GCCloseLib(), GC_ERR_SUCCESS);
}

// ---- What the fork does (each ends the fork) ---------------------------------------------

// The library's end, as at exit or unload.
void EndAsAtExit(GenTLSrvDirect &service, Tree &)
{
    const auto start = Clock::now();
    service.CloseAtUnload();
    EXPECT_LT(SecondsSince(start), 2.0);
    ForkedChild::ExitWithTestResult();
}

// A call on the interface whose open is under way, and the library's own calls; each refusal
// writes its log line.
void CallTheInheritedInterface(GenTLSrvDirect &service, Tree &t)
{
    const auto start = Clock::now();
    uint32_t devices = 0;
    EXPECT_EQ(service.IFGetNumDevices(t.iface, &devices), GC_ERR_INVALID_HANDLE);
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    char text[64] = {};
    size_t size = sizeof text;
    EXPECT_EQ(service.GCGetInfo(TL_INFO_ID, &type, text, &size), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(service.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_LT(SecondsSince(start), 2.0);
    ForkedChild::ExitWithTestResult();
}

// GCCloseLib answers at once; then the library starts anew and opens the device.
void CloseLibAndOpenAnew(GenTLSrvDirect &service, Tree &)
{
    [&] {
        const auto start = Clock::now();
        ASSERT_EQ(service.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_LT(SecondsSince(start), 2.0);
        ASSERT_EQ(service.GCInitLib(), GC_ERR_SUCCESS);
        Tree own;
        OpenToTheDeviceList(service, own);
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_EQ(service.IFOpenDevice(own.iface, own.deviceId.c_str(), DEVICE_ACCESS_CONTROL, &own.device),
                  GC_ERR_SUCCESS);
        CloseAll(service, own);
    }();
    ForkedChild::ExitWithTestResult();
}

struct ForkCase {
    const char *why;
    void (*fork)(GenTLSrvDirect &service, Tree &inherited);
    const char *log;  // what the fork's log must show
};

const ForkCase kForkCases[] = {
    {"the fork's library ends as at exit", EndAsAtExit, ""},
    {"the fork calls on the interface and the library", CallTheInheritedInterface,
     "GenTL interface call failure: GC_ERR_INVALID_HANDLE, Requested handle belongs to the process this one "
     "was forked from"},
    {"the fork closes the library, starts it again and opens the device", CloseLibAndOpenAnew, ""},
};

[[noreturn]] void ForkWhileAnOpenHoldsTheLibraryLock(const ForkCase &c)
{
    alarm(kCaseSeconds);
    // Refusals are logged; nothing here fails until the fork.
    CurrentLogLevel.store(LogLevelError);
    [&] {
        WaitingOpen waiting;
        SharedPtr<Fake::FakeWorld> world = MakeShared<Fake::FakeWorld>();
        Fake::FakeDeviceInfo device;
        device.id = "DEV0";
        world->interfaces.push_back({"IF0", "Fake interface", {device}});
        world->onOpenDevice = [&waiting](const std::string &) { waiting.Wait(); };
        GenTLSrvDirect service(MakeShared<Fake::FakeLibrary>(world), true);
        ASSERT_EQ(service.GCInitLib(), GC_ERR_SUCCESS);
        Tree t;
        OpenToTheDeviceList(service, t);
        if (::testing::Test::HasFatalFailure())
            return;

        std::atomic<GC_ERROR> opened{GC_ERR_ERROR};
        std::thread opener([&] {
            opened = service.IFOpenDevice(t.iface, t.deviceId.c_str(), DEVICE_ACCESS_CONTROL, &t.device);
        });
        // Its thread waits in the device open: it holds the library lock.
        const auto arrived = Clock::now() + std::chrono::seconds(20);
        while (waiting.Tid() == 0 && Clock::now() < arrived)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const bool waits = waiting.Tid() != 0 && WaitUntilThreadSleeps(waiting.Tid());
        EXPECT_TRUE(waits) << "the open does not wait";

        int status = -1;
        if (waits) {
            status = ForkedChild::WaitForFork(ForkedChild::Fork(kForkSeconds, [&] { c.fork(service, t); }),
                                              kForkWaitMs);
        }
        waiting.Release();
        opener.join();
        if (!waits)
            return;
        ASSERT_GE(status, 0) << "the fork did not end within " << kForkWaitMs << " ms";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fork ended with status " << status;

        // This process's open goes on and everything closes.
        ASSERT_EQ(opened.load(), GC_ERR_SUCCESS);
        CloseAll(service, t);
    }();
    ForkedChild::ExitWithTestResult();
}

} // namespace

// A thread waits inside IFOpenDevice, holding the library lock, when the process forks: in the
// fork, the library's end, GCCloseLib, GCInitLib and a call on the interface answer (and log)
// at once, and the library works anew; the process that forked finishes its open and closes
// everything.
TEST(AForkedService, NeverMeetsTheLibraryLockHeldAtTheFork)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ForkCase &c : kForkCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(ForkWhileAnOpenHoldsTheLibraryLock(c), ::testing::ExitedWithCode(0), c.log);
    }
}

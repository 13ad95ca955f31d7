#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/LinkCloser.h"
#include "sdk/Ostrek.h"
#include "sdk/TcpInterface.h"
#include "tests/LoopbackSocket.h"
#include "tests/ThreadState.h"
#include "tests/sdk/CommandTestUtil.h"
#include "tests/sim/SensorSimulator.h"

using namespace CommandTest;
using PovixSim::Bytes;

namespace {

// A sensor of the test's own on loopback, for one connection, doing one
// thing once the host has ended its stream.
class ScriptedPeer
{
public:
    enum class Behaviour {
        LastBlockThenClose,  // reads; at the host's end sends a last block and closes
        ReadsNeverCloses,    // reads, and keeps its side open
        Stalled,             // reads nothing and keeps its side open
    };

    explicit ScriptedPeer(Behaviour how) : behaviour(how)
    {
        listenFd = OpenLoopbackSocket(SOCK_STREAM, port);
        EXPECT_GE(listenFd, 0);
        EXPECT_EQ(listen(listenFd, 4), 0);
        stopFd = eventfd(0, EFD_CLOEXEC);
        worker = std::thread([this] { Serve(); });
    }
    ~ScriptedPeer()
    {
        const uint64_t one = 1;
        (void)!write(stopFd, &one, sizeof one);
        worker.join();
        close(listenFd);
        close(stopFd);
    }
    void *Connect() { return ConnectLoopback(port); }
    // Until the host's end of stream has arrived (after every byte before it).
    bool WaitForEnd()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return endSeen; });
    }
    std::string Received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

private:
    // Waits for fd or the stop; false at the stop.
    bool WaitFor(int fd)
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        while (poll(p, 2, -1) < 0) {
        }
        return (p[1].revents & POLLIN) == 0;
    }
    void Serve()
    {
        if (!WaitFor(listenFd))
            return;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::vector<char> in(1 << 16);
        bool open = true;
        while (behaviour != Behaviour::Stalled && open && WaitFor(fd)) {
            const ssize_t n = recv(fd, in.data(), in.size(), 0);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex);
                received.append(in.data(), size_t(n));
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                endSeen = true;
            }
            cv.notify_all();
            if (behaviour == Behaviour::LastBlockThenClose) {
                const std::vector<char> last(4096, 0x55);
                (void)send(fd, last.data(), last.size(), MSG_NOSIGNAL);
                close(fd);
                open = false;
            }
            break;
        }
        if (open) {
            WaitFor(stopFd);
            close(fd);
        }
    }

    Behaviour behaviour;
    uint16_t port = 0;
    int listenFd = -1;
    int stopFd = -1;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable cv;
    bool endSeen = false;
    std::string received;
};

// The handle the callback's connection has, once the connect returned.
std::atomic<void *> g_callbackHandle{nullptr};

// A read-data callback that asks for its connection's status with every
// block, as an application may do.
void AskStatus(void *, char *, int)
{
    if (void *handle = g_callbackHandle.load()) {
        int status = 0;
        (void)Ostrek_GetConnectStatus(handle, &status);
    }
}

// In a child, the rounds end with exit(0) once every disconnect returned
// null and the objects of the rounds are gone (the library's own end then
// runs as at any exit, and a sanitizer's checks with it), and with _exit(1)
// at the first failure. A hang is ended by the alarm (SIGALRM), so the
// parent counts it instead of hanging itself.
constexpr unsigned int kChildSeconds = 60;

[[noreturn]] void ChildFails(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    _exit(1);
}

// Rounds against a peer that, idle, sends a last block when it sees the
// host's end of stream, and then closes.
[[noreturn]] void DisconnectIdleSensorsWithAskingCallback()
{
    alarm(kChildSeconds);
    Ostrek_SetReadDataCallback(nullptr, reinterpret_cast<void *>(&AskStatus));
    for (int round = 0; round < 3; ++round) {
        ScriptedPeer peer(ScriptedPeer::Behaviour::LastBlockThenClose);
        void *handle = peer.Connect();
        if (!handle || !WaitForLink(handle))
            ChildFails("no link");
        g_callbackHandle = handle;
        if (Ostrek_Disconnect(handle) != nullptr)
            ChildFails("the disconnect did not take place");
        g_callbackHandle = nullptr;
        if (!peer.WaitForEnd())
            ChildFails("the sensor never saw the end of the stream");
    }
    std::exit(0);
}

// Rounds against the simulator streaming profiles: blocks arrive all the time.
[[noreturn]] void DisconnectStreamingSensorsWithAskingCallback()
{
    alarm(kChildSeconds);
    {
        Sensor sensor;
        if (!sensor.started)
            ChildFails("no simulator");
        Ostrek_SetReadDataCallback(nullptr, reinterpret_cast<void *>(&AskStatus));
        for (int round = 0; round < 5; ++round) {
            void *handle = sensor.Connect();
            if (!handle || !WaitForStatus(handle, 3))
                ChildFails("not ready");
            g_callbackHandle = handle;
            const uint64_t before = sensor.sim->DataContainersSent();
            if (Write(handle, "SetCameraMode=0\r") <= 0 || Write(handle, "SetAcquisitionLineTime=500\r") <= 0 ||
                Write(handle, "SetAcquisitionStart\r") <= 0)
                ChildFails("the start was not sent");
            if (!sensor.sim->WaitForDataContainers(before + 50, kWaitMs))
                ChildFails("the sensor does not stream");
            if (Ostrek_Disconnect(handle) != nullptr)
                ChildFails("the disconnect did not take place");
            g_callbackHandle = nullptr;
            if (!sensor.sim->WaitForSessionCount(0, kWaitMs))
                ChildFails("the session did not end");
        }
    }
    std::exit(0);
}

struct CallbackCase
{
    const char *why;
    void (*rounds)();
};
const CallbackCase kCallbackCases[] = {
    {"an idle sensor that sends a last block at the host's end", &DisconnectIdleSensorsWithAskingCallback},
    {"a sensor streaming profiles", &DisconnectStreamingSensorsWithAskingCallback},
};

} // namespace

// A read-data callback that calls the SDK on its own connection while the
// connection is being disconnected: the disconnect returns, whatever the
// sensor sends as it goes. Each case runs in a child process, so that a
// hang is counted as a failure.
TEST(DisconnectWithACallback, NeverHangsWhenTheCallbackCallsTheSdk)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const CallbackCase &c : kCallbackCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(c.rounds(), ::testing::ExitedWithCode(0), "");
    }
}

namespace {

// One call on a handle being disconnected; each waits for long, or for
// ever, when it waits at all.
struct CallOnClosing
{
    const char *name;
    std::function<int(void *)> call;
};

const CallOnClosing kCallsOnClosing[] = {
    {"Ostrek_GetConnectStatus",
     [](void *h) {
         int status = 0;
         return Ostrek_GetConnectStatus(h, &status);
     }},
    {"Ostrek_GetXZIExtended",
     [](void *h) {
         std::vector<double> x(2048), z(2048);
         return Ostrek_GetXZIExtended(h, x.data(), z.data(), nullptr, nullptr, 2048, nullptr, nullptr, -1, nullptr,
                                      0, nullptr);
     }},
    {"Ostrek_GetImage",
     [](void *h) {
         std::vector<char> image(1 << 20);
         unsigned int w = 0, hz = 0, ox = 0, oz = 0, sx = 0, sz = 0;
         return Ostrek_GetImage(h, image.data(), int(image.size()), &w, &hz, &ox, &oz, &sx, &sz, 0xFFFFFFFFu);
     }},
    {"Ostrek_GetRangeImage",
     [](void *h) {
         std::vector<unsigned short> image(2048 * 16);
         return Ostrek_GetRangeImage(h, image.data(), int(image.size() * 2), -1, nullptr, nullptr, nullptr,
                                     nullptr);
     }},
    {"Ostrek_ReadData",
     [](void *h) {
         const char name[] = "GetSerialNumber";
         char buffer[256];
         return Ostrek_ReadData(h, name, buffer, sizeof buffer, 0);
     }},
    {"Ostrek_ReadData of a live value",
     [](void *h) {
         const char name[] = "GetTimestamp";
         char buffer[64];
         return Ostrek_ReadData(h, name, buffer, sizeof buffer, -1);
     }},
    {"Ostrek_GetInfo",
     [](void *h) {
         std::vector<char> buffer(1 << 17);
         const char kind[] = "xml";
         return Ostrek_GetInfo(h, buffer.data(), int(buffer.size()), kind);
     }},
    {"Ostrek_WriteData", [](void *h) { return Write(h, "SetMarker=1\r"); }},
    {"Ostrek_GetRawData",
     [](void *h) {
         std::vector<unsigned char> buffer(1 << 16);
         return Ostrek_GetRawData(h, buffer.data(), int(buffer.size()), 0);
     }},
    {"Ostrek_ResetDllFiFo", [](void *h) { return Ostrek_ResetDllFiFo(h); }},
    {"Ostrek_Linearize",
     [](void *h) {
         double x = 0, z = 0;
         return Ostrek_Linearize(h, 10, 10, &x, &z);
     }},
};

} // namespace

// While a disconnect waits for a read-data callback to return, every call on
// the handle answers -1000 at once, also one that would wait for ever; and
// once the disconnect has begun, no further block reaches the callback.
TEST(DisconnectWithACallback, CallsOnTheHandleAnswerAtOnceWhileItWaits)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    TransportHold hold;
    void *handle = hold.Connect(sensor);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    ASSERT_GT(Write(handle, "SetCameraMode=0\r"), 0);
    ASSERT_GT(Write(handle, "SetAcquisitionLineTime=500\r"), 0);
    hold.Arm();
    ASSERT_GT(Write(handle, "SetAcquisitionStart\r"), 0);
    ASSERT_TRUE(hold.WaitHolding());

    std::future<void *> disconnecting = std::async(std::launch::async, Ostrek_Disconnect, handle);
    std::future<std::vector<std::string>> calls = std::async(std::launch::async, [handle] {
        std::vector<std::string> wrong;
        // Until the disconnect has begun: then the handle is closing.
        int status = 0;
        while (Ostrek_GetConnectStatus(handle, &status) != OSTREK_INVALIDHANDLE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (const CallOnClosing &c : kCallsOnClosing) {
            const int result = c.call(handle);
            if (result != OSTREK_INVALIDHANDLE)
                wrong.push_back(std::string(c.name) + " answered " + std::to_string(result));
        }
        return wrong;
    });
    const bool answered = calls.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "calls on the handle wait for the disconnect";
    EXPECT_NE(disconnecting.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the disconnect did not wait for the callback";
    const uint64_t callsAtRelease = hold.calls.load();
    hold.Release();
    EXPECT_EQ(disconnecting.get(), nullptr);
    for (const std::string &w : calls.get())
        ADD_FAILURE() << w;
    EXPECT_EQ(hold.calls.load(), callsAtRelease) << "a block reached the callback after the disconnect began";
}

namespace {

std::atomic<void *> g_selfDisconnectResult{nullptr};
std::atomic<bool> g_selfDisconnectDone{false};

// Disconnects its own connection from its callback, once.
void DisconnectItself(void *, char *, int)
{
    void *handle = g_callbackHandle.load();
    if (!handle || g_selfDisconnectDone.load())
        return;
    g_selfDisconnectResult = Ostrek_Disconnect(handle);
    g_selfDisconnectDone = true;
}

[[noreturn]] void DisconnectFromItsOwnCallback()
{
    alarm(kChildSeconds);
    {
        Sensor sensor;
        if (!sensor.started)
            ChildFails("no simulator");
        Ostrek_SetReadDataCallback(nullptr, reinterpret_cast<void *>(&DisconnectItself));
        void *handle = sensor.Connect();
        if (!handle || !WaitForStatus(handle, 3))
            ChildFails("not ready");
        g_callbackHandle = handle;
        sensor.sim->QueueRaw(Bytes(16, 0x55));
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!g_selfDisconnectDone.load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!g_selfDisconnectDone.load())
            ChildFails("the callback did not run");
        if (g_selfDisconnectResult.load() != handle)
            ChildFails("the disconnect from the callback was not refused");
        int status = 0;
        if (Ostrek_GetConnectStatus(handle, &status) != 0 || status != 3)
            ChildFails("the connection did not stay");
        if (Ostrek_Disconnect(handle) != nullptr)
            ChildFails("the disconnect after it did not take place");
    }
    std::exit(0);
}

} // namespace

// A callback runs on its connection's transport thread, which a disconnect
// waits for: a disconnect from there is refused (the handle comes back) and
// the connection stays usable until the application disconnects it.
TEST(DisconnectWithACallback, FromItsOwnCallbackIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DisconnectFromItsOwnCallback(), ::testing::ExitedWithCode(0), "");
}

namespace {

struct SilentSensorCase
{
    const char *why;
    ScriptedPeer::Behaviour behaviour;
};
const SilentSensorCase kSilentSensorCases[] = {
    {"a sensor that reads nothing and never closes", ScriptedPeer::Behaviour::Stalled},
    {"a sensor that reads and never closes", ScriptedPeer::Behaviour::ReadsNeverCloses},
};

} // namespace

// Reads that ask the sensor nothing, back to back on other threads while the connection is
// disconnected, round after round: each answers its value until the disconnect begins and
// -1000 from then on, and the connection goes only once the reads in it have returned (under
// AddressSanitizer a read still in a freed connection is a use after free).
TEST(DisconnectBesideReadsThatAskNothing, EachReadAnswersItsValueOrMinus1000)
{
    PovixSim::SimulatorConfig config;
    config.port = 0;
    PovixSim::SensorSimulator sim(config);
    ASSERT_TRUE(sim.Start());
    constexpr int kRounds = 20;
    constexpr int kReaders = 2;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        void *handle = ConnectLoopback(sim.Port());
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitForStatus(handle, 3));
        char serial[256];
        const char serialName[] = "GetSerialNumber";
        ASSERT_EQ(Ostrek_ReadData(handle, serialName, serial, sizeof serial, 0), 0);
        sim.QueueDataContainers(1);
        std::vector<double> x(2048), z(2048);
        ASSERT_GT(Ostrek_GetXZIExtended(handle, x.data(), z.data(), nullptr, nullptr, 2048, nullptr, nullptr, kWaitMs,
                                        nullptr, 0, nullptr),
                  0);
        std::vector<std::promise<void>> reading(kReaders);
        std::vector<std::future<std::string>> readers;
        for (std::promise<void> &started : reading)
            readers.push_back(std::async(std::launch::async, [handle, &started] {
                // Live values, and the cache as it is.
                const char *const names[] = {"GetTimestamp", "GetTemperature", "GetSerialNumber"};
                const int modes[] = {-1, -1, -2};
                char buffer[256];
                for (long reads = 0;; ++reads) {
                    const int code = Ostrek_ReadData(handle, names[reads % 3], buffer, sizeof buffer, modes[reads % 3]);
                    if (reads == 0)
                        started.set_value();  // the disconnect comes after this read
                    if (code == OSTREK_INVALIDHANDLE && reads > 0)
                        return std::string();
                    if (code != 0)
                        return std::string(names[reads % 3]) + " answered " + std::to_string(code);
                }
            }));
        for (std::promise<void> &started : reading)
            started.get_future().wait();
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
        for (std::future<std::string> &r : readers) {
            ASSERT_EQ(r.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
            EXPECT_EQ(r.get(), "");
        }
    }
}

// Nobody waits for a sensor that does not close its side: the disconnect
// returns while the link it ended still waits in the library's closer,
// readers blocked on the handle have returned before it (it takes the
// handle's locks only after them) with -1000, and the closer ends the link
// within its bound, off the caller's path.
TEST(DisconnectFromASensorThatDoesNotClose, ReturnsAtOnceAndTheLinkEndsWithinItsBound)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    for (const SilentSensorCase &c : kSilentSensorCases) {
        SCOPED_TRACE(c.why);
        ScriptedPeer peer(c.behaviour);
        void *handle = peer.Connect();
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitForLink(handle));
        if (c.behaviour == ScriptedPeer::Behaviour::ReadsNeverCloses) {
            ASSERT_TRUE(WaitUntilReceived([&] { return peer.Received(); }, kLinkUpLastCommand));
        }
        const std::string last = "SetAcquisitionLineTime=4321\r";
        ASSERT_EQ(Write(handle, last), static_cast<int>(last.size()));
        std::vector<std::future<int>> readers;
        std::vector<std::atomic<pid_t>> readerThreads(3);
        for (size_t i = 1; i <= 3; ++i) {  // the three waiting reads of the table
            readers.push_back(std::async(std::launch::async, [&readerThreads, i, handle] {
                readerThreads[i - 1] = gettid();
                return kCallsOnClosing[i].call(handle);
            }));
        }
        // Each waits (in its read, or for the lock of the read before it).
        for (std::atomic<pid_t> &tid : readerThreads) {
            while (tid.load() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(WaitUntilThreadSleeps(tid.load())) << "a reader does not wait";
        }
        // Links of earlier tests end first, each within its bound: one more
        // pending after the disconnect is then the link it ended.
        ASSERT_TRUE(WaitForPendingLinks(0, TcpInterface::kCloseMs + kWaitMs));

        const auto start = Clock::now();
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
        // The sensor never closes its side, so only the closer's bound ends
        // the link: a disconnect that waited for the sensor would return
        // only once the link had ended. (What it does besides, such as
        // freeing the connection's buffers, may take any time short of that
        // bound.)
        EXPECT_EQ(LinkCloser::Instance()->PendingCount(), 1u)
            << "the disconnect waited for the sensor (it returned after " << MsSince(start) << " ms)";
        // The bound runs from the hand-over inside the disconnect; the rest
        // is room for the transport's and the closer's threads on a busy
        // machine, as for the unload in UnloadTest.
        EXPECT_TRUE(WaitForPendingLinks(0, kWaitMs)) << "the closer never ended the link";
        EXPECT_LT(MsSince(start), 3 * TcpInterface::kCloseMs) << "the link outlived its bound";

        for (size_t i = 0; i < readers.size(); ++i) {
            SCOPED_TRACE(kCallsOnClosing[i + 1].name);
            ASSERT_EQ(readers[i].wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
            EXPECT_EQ(readers[i].get(), OSTREK_INVALIDHANDLE);
        }
        if (c.behaviour == ScriptedPeer::Behaviour::ReadsNeverCloses) {
            ASSERT_TRUE(peer.WaitForEnd());
            const std::string got = peer.Received();
            ASSERT_GE(got.size(), last.size());
            EXPECT_EQ(got.substr(got.size() - last.size()), last);
        }
    }
}

namespace {

// The library's end meets a read-data callback that disconnects another connection, the
// target, one without a callback (allowed from a callback). The callback's thread is held
// between the disconnect's look at the target's slot and its lock of that slot until the end
// has taken the slot, as a busy machine may hold it there; and the end then waits for the
// callback, through a disconnect of the callback's connection or by stopping that connection's
// transport itself.
struct CallbackDisconnectAtTheEnd
{
    const char *why;
    bool disconnectWaits;  // an Ostrek_Disconnect of the callback's connection waits for it
};
const CallbackDisconnectAtTheEnd kCallbackDisconnectsAtTheEnd[] = {
    {"an Ostrek_Disconnect of the callback's connection waits for the callback", true},
    {"the end stops the callback's connection itself", false},
};

// The end returns within a second or so; a hang is ended by the alarm and fails the case.
constexpr unsigned int kEndSeconds = 20;

std::atomic<void *> g_target{nullptr};
ScannerSlotLocks *g_targetLocks = nullptr;
std::atomic<bool> g_callbackEntered{false};
std::atomic<bool> g_callbackMayGo{false};
std::atomic<bool> g_heldBeforeTheLock{false};

// Ostrek_Disconnect's hook: holds a disconnect of the target until the end has marked the
// target closing (which it does holding the slot's disconnect lock) or has ended it.
void HoldUntilTheEndHasTheTarget(void *handle)
{
    if (handle != g_target.load())
        return;
    g_heldBeforeTheLock = true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (g_targetLocks->closing.load() != handle && g_targetLocks->owner.load() == handle &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// On the first block: waits until the test lets it go, then disconnects the target.
void DisconnectTheTargetOnceLetGo(void *, char *, int)
{
    if (g_callbackEntered.exchange(true))
        return;
    while (!g_callbackMayGo.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)Ostrek_Disconnect(g_target.load());
}

[[noreturn]] void ExitWhileACallbackDisconnectsAnother(const CallbackDisconnectAtTheEnd &c)
{
    alarm(kEndSeconds);
    // Runs on through the exit: the end stops the links to it.
    Sensor *sensor = new Sensor;
    if (!sensor->started)
        ChildFails("no simulator");
    void *target = sensor->Connect();
    if (!target || !WaitForLink(target))
        ChildFails("no link to the target");
    g_target = target;
    if (Singelton::getInstance().FindSlot(target, &g_targetLocks) < 0)
        ChildFails("the target has no slot");
    Ostrek_SetReadDataCallback(nullptr, reinterpret_cast<void *>(&DisconnectTheTargetOnceLetGo));
    void *own = sensor->Connect();
    Ostrek_SetReadDataCallback(nullptr, nullptr);
    if (!own)
        ChildFails("no connection with the callback");
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!g_callbackEntered.load()) {
        if (Clock::now() > deadline)
            ChildFails("the callback did not run");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (c.disconnectWaits) {
        static std::atomic<pid_t> disconnecting{0};
        std::thread([own] {
            disconnecting = gettid();
            (void)Ostrek_Disconnect(own);
        }).detach();
        while (disconnecting.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!WaitUntilThreadSleeps(disconnecting.load()))
            ChildFails("the disconnect does not wait for the callback");
    }
    Singelton::getInstance().m_pfnDisconnectBeforeLock = &HoldUntilTheEndHasTheTarget;
    g_callbackMayGo = true;
    while (!g_heldBeforeTheLock.load()) {
        if (Clock::now() > deadline)
            ChildFails("the callback's disconnect did not reach its lock");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(0);
}

} // namespace

// A read-data callback may disconnect another connection that runs no callback. When the
// library's end takes that connection's slot first and then waits for the callback, the end
// must not hold the slot's lock meanwhile: the callback waits for it, and the end would wait
// for good. Each case runs in a child whose exit runs the library's end; a hang is ended by
// its alarm.
TEST(DisconnectWithACallback, OfAnotherConnectionNeverHoldsUpTheLibrarysEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const CallbackDisconnectAtTheEnd &c : kCallbackDisconnectsAtTheEnd) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(ExitWhileACallbackDisconnectsAnother(c), ::testing::ExitedWithCode(0), "");
    }
}

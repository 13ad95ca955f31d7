#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/TcpInterface.h"
#include "tests/ForkedChild.h"
#include "tests/LoopbackSocket.h"
#include "tests/ProcessUsage.h"
#include "tests/ThreadState.h"
#include "tests/sdk/CommandTestUtil.h"
#include "tests/sdk/LoadedSdk.h"
#include "tests/sim/SensorSimulator.h"

// The SDK inside the real PovixTL.cti, loaded with dlopen and unloaded with
// dlclose as an application does: links still ending when the library goes
// end within their bound, and nothing of the library stays behind.

using CommandTest::Clock;
using CommandTest::kWaitMs;
using CommandTest::MsSince;
using CommandTest::SmallestBuffers;

namespace {

// The port from which the peer on \a peerFd sees this process's end.
uint16_t HostPort(int peerFd)
{
    sockaddr_in host{};
    socklen_t length = sizeof host;
    if (getpeername(peerFd, reinterpret_cast<sockaddr *>(&host), &length) != 0)
        return 0;
    return ntohs(host.sin_port);
}

struct UnloadCase
{
    const char *why;
    bool disconnectFirst;  // else the unload ends the connection itself
};
const UnloadCase kUnloadCases[] = {
    {"disconnected before the unload", true},
    {"still connected at the unload", false},
};

} // namespace

// A sensor that reads nothing and never closes holds up neither the
// disconnect (the link it ended is still open when it returns) nor the
// unload longer than the link's bound; afterwards no thread and no
// descriptor of the library is left, and the sensor has got the end of the
// stream after the commands.
TEST(SdkUnload, EndsLinksWithinTheirBoundAndLeavesNothingBehind)
{
    for (const UnloadCase &c : kUnloadCases) {
        SCOPED_TRACE(c.why);
        uint16_t port = 0;
        const int listenFd = OpenLoopbackSocket(SOCK_STREAM, port);
        ASSERT_GE(listenFd, 0);
        ASSERT_EQ(listen(listenFd, 1), 0);
        ASSERT_TRUE(RunAThreadToItsEnd(kWaitMs));
        const size_t threadsBefore = ProcessThreads();
        const size_t fdsBefore = ProcessDescriptors();

        void *library = dlopen(POVIX_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        using ConnectFn = void *(*)(const char *, const char *, int);
        using DisconnectFn = void *(*)(void *);
        const auto connect = reinterpret_cast<ConnectFn>(dlsym(library, "Ostrek_Connect"));
        const auto disconnect = reinterpret_cast<DisconnectFn>(dlsym(library, "Ostrek_Disconnect"));
        const auto writeData = reinterpret_cast<SmallestBuffers::WriteDataFn>(dlsym(library, "Ostrek_WriteData"));
        ASSERT_TRUE(connect && disconnect && writeData);

        void *handle = nullptr;
        {
            // Gone before the unload, which it must not outlive; the
            // connection keeps its sizes.
            const SmallestBuffers buffers(writeData);
            ASSERT_TRUE(buffers.applied);
            handle = connect("127.0.0.1", std::to_string(port).c_str(), 0);
        }
        ASSERT_NE(handle, nullptr);
        pollfd p{listenFd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
        const int peerFd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peerFd, 0);
        const uint16_t hostPort = HostPort(peerFd);
        ASSERT_NE(hostPort, 0);
        const char marker[] = "SetMarker=1\r";
        const auto linkDeadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (writeData(handle, marker, 12) != 12 && Clock::now() < linkDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(writeData(handle, marker, 12), 12) << "no link";

        const auto start = Clock::now();
        if (c.disconnectFirst) {
            EXPECT_EQ(disconnect(handle), nullptr);
            // The sensor never closes its side, so only the link's bound ends
            // the link: a disconnect that waited for the sensor would return
            // only once the library had closed the link's socket.
            EXPECT_TRUE(HoldsSocketOnPort(hostPort))
                << "the disconnect waited for the sensor (it returned after " << MsSince(start) << " ms)";
        }
        EXPECT_EQ(dlclose(library), 0);
        const long long goneMs = MsSince(start);
        // The bound, and room for the facade's own cleaning on a busy machine.
        EXPECT_LT(goneMs, 3 * TcpInterface::kCloseMs) << "the unload waited beyond the link's bound";
        EXPECT_EQ(SettledCount(&ProcessThreads, threadsBefore, kWaitMs), threadsBefore)
            << "a thread of the library is left";
        EXPECT_EQ(SettledCount(&ProcessDescriptors, fdsBefore + 1, kWaitMs), fdsBefore + 1)
            << "a descriptor of the library is left";

        // What the sensor got ends with the end of the stream.
        std::string received;
        std::vector<char> in(1 << 16);
        for (;;) {
            pollfd q{peerFd, POLLIN, 0};
            ASSERT_EQ(poll(&q, 1, kWaitMs), 1) << "no end of stream";
            const ssize_t n = recv(peerFd, in.data(), in.size(), 0);
            ASSERT_GE(n, 0) << "the link was reset";
            if (n == 0)
                break;
            received.append(in.data(), size_t(n));
        }
        EXPECT_NE(received.find(marker), std::string::npos);
        close(peerFd);
        close(listenFd);
    }
}

namespace {

// Calls waiting on one handle of a simulated sensor that sends no data, started in this order,
// each once the one before waits: a read of a family another read holds waits for that read's
// family lock (profile and range-image reads share one).
struct WaitingCalls
{
    const char *why;
    std::vector<const LoadedSdk::WaitingRead *> reads;
};
const WaitingCalls kWaitingCalls[] = {
    {"a profile read", {&LoadedSdk::kProfileRead}},
    {"an image read", {&LoadedSdk::kImageRead}},
    {"a range-image read", {&LoadedSdk::kRangeImageRead}},
    {"two profile reads, the second waiting for the first's family lock",
     {&LoadedSdk::kProfileRead, &LoadedSdk::kProfileRead}},
    {"two image reads, the second waiting for the first's family lock",
     {&LoadedSdk::kImageRead, &LoadedSdk::kImageRead}},
    {"a profile, an image and a range-image read, the range-image read waiting for the profile read's lock",
     {&LoadedSdk::kProfileRead, &LoadedSdk::kImageRead, &LoadedSdk::kRangeImageRead}},
    // Each woken in turn as the one before lets go: the last wakes long after the first.
    {"eight profile reads, seven waiting in turn for the family lock",
     std::vector<const LoadedSdk::WaitingRead *>(8, &LoadedSdk::kProfileRead)},
};

// Each round is a process of its own: a crash is counted, and every load is a first one. A
// slow machine runs fewer rounds of a row, no round begins after its time.
constexpr int kRounds = 25;
constexpr int kRowSeconds = 20;
constexpr unsigned int kRoundSeconds = 60;

// Whether a file named \a name is mapped into this process.
bool Mapped(const std::string &name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
            return true;
    return false;
}

std::string FileName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// A round's simulated sensor (on a port of its own) and the real library loaded beside it.
struct LoadedBesideASensor
{
    explicit LoadedBesideASensor(PovixSim::SimulatorConfig config = PovixSim::SimulatorConfig()) : sim(OnAnyPort(config))
    {
    }

    PovixSim::SensorSimulator sim;
    const std::string fileName = FileName(POVIX_PRODUCER_PATH);
    void *library = nullptr;
    LoadedSdk::Sdk sdk;

    /// Starts the sensor and loads the library; what fails is a fatal failure of the test.
    void Start()
    {
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        library = dlopen(POVIX_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        ASSERT_TRUE(Mapped(fileName)) << "the look at the mappings does not find the library";
        ASSERT_TRUE(sdk.Load(library));
    }

private:
    static PovixSim::SimulatorConfig OnAnyPort(PovixSim::SimulatorConfig config)
    {
        config.port = 0;
        return config;
    }
};

// One waiting call's thread, as the test sees it. Never freed: a thread may outlive a round
// that failed, and the round's process ends anyway.
struct CallThread
{
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    std::atomic<int> result{0};
};

// One round, in a process of its own: the library loaded and connected to a simulated sensor,
// \a c's calls waiting on the handle, then the library unloaded. Ends the process: 0 when every
// call answered -1000 and the library is gone.
[[noreturn]] void UnloadWhileCallsWait(const WaitingCalls &c)
{
    [&] {
        LoadedBesideASensor round;
        ASSERT_NO_FATAL_FAILURE(round.Start());
        const LoadedSdk::Sdk &sdk = round.sdk;

        const char ip[] = "127.0.0.1";
        std::string port = std::to_string(round.sim.Port());
        void *handle = sdk.connect(ip, port.c_str(), 0);
        ASSERT_NE(handle, nullptr);
        const auto readyBy = Clock::now() + std::chrono::milliseconds(kWaitMs);
        int status = 0;
        while (!(sdk.getConnectStatus(handle, &status) == 0 && status == 3) && Clock::now() < readyBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(status, 3) << "the sensor was never ready";
        // The range-image read needs the sensor's descriptor.
        std::vector<char> descriptor(1 << 20);
        const char kind[] = "xml";
        ASSERT_GT(sdk.getInfo(handle, descriptor.data(), int(descriptor.size()), kind), 0);

        std::vector<CallThread *> calls;
        for (const LoadedSdk::WaitingRead *read : c.reads) {
            CallThread *call = new CallThread;
            calls.push_back(call);
            std::thread([call, read, &sdk, handle] {
                call->tid = gettid();
                call->result = read->read(sdk, handle);
                call->returned = true;
            }).detach();
            while (call->tid.load() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(WaitUntilThreadSleeps(call->tid.load()) && !call->returned.load())
                << read->name << " does not wait" << (call->returned.load() ? ": it answered " : "")
                << (call->returned.load() ? std::to_string(call->result.load()) : std::string());
        }

        const auto start = Clock::now();
        EXPECT_EQ(dlclose(round.library), 0) << dlerror();
        // The calls answer at once: the bound, and room for a busy machine.
        EXPECT_LT(MsSince(start), 3 * TcpInterface::kCloseMs) << "the unload waited beyond its bound";
        // The library has gone: it returned only once every call had left it.
        EXPECT_FALSE(Mapped(round.fileName)) << "the library is still mapped after its unload";
        const auto answeredBy = Clock::now() + std::chrono::milliseconds(kWaitMs);
        for (size_t i = 0; i < calls.size(); ++i) {
            while (!calls[i]->returned.load() && Clock::now() < answeredBy)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(calls[i]->returned.load()) << c.reads[i]->name << " still waits after the unload";
            EXPECT_EQ(calls[i]->result.load(), LoadedSdk::kInvalidHandle) << c.reads[i]->name;
        }
        round.sim.Stop();
    }();
    ForkedChild::ExitWithTestResult();
}

// What the rounds of a row came to.
struct RoundCount
{
    int crashed = 0;
    int failed = 0;
    int rounds = 0;
    std::string signals;

    void Add(int status)
    {
        ++rounds;
        if (status >= 0 && WIFSIGNALED(status)) {
            ++crashed;
            signals += " " + std::to_string(WTERMSIG(status));
        } else if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    /// Ends the process: 0 when every round went well.
    [[noreturn]] void Report(const char *why) const
    {
        std::fprintf(stderr, "%s: %d of %d rounds crashed (signals:%s), %d failed\n", why, crashed, rounds,
                     signals.c_str(), failed);
        EXPECT_EQ(crashed, 0) << crashed << " of " << rounds << " rounds crashed, by signals" << signals;
        EXPECT_EQ(failed, 0) << failed << " of " << rounds << " rounds failed";
        ForkedChild::ExitWithTestResult();
    }
};

// The rounds of \a c, each in a fork; ends the process: 0 when every round went well.
[[noreturn]] void UnloadRounds(const WaitingCalls &c)
{
    RoundCount count;
    const auto rowEnd = Clock::now() + std::chrono::seconds(kRowSeconds);
    while (count.rounds < kRounds && (count.rounds == 0 || Clock::now() < rowEnd))
        count.Add(ForkedChild::WaitForFork(ForkedChild::Fork(kRoundSeconds, [&c] { UnloadWhileCallsWait(c); }),
                                           2 * kRoundSeconds * 1000));
    count.Report(c.why);
}

// A read-data callback running as the library unloads, and whether an Ostrek_Disconnect of its
// connection waits for it meanwhile (else the library's end itself stops the transport).
struct RunningCallback
{
    const char *why;
    bool disconnectWaits;
};
const RunningCallback kRunningCallbacks[] = {
    {"a callback running, an Ostrek_Disconnect of its connection waiting for it", true},
    {"a callback running, no call waiting for it", false},
};
// Each round holds the callback for twice the end's bound for calls: rounds of a row run side
// by side, each in a process of its own.
constexpr int kCallbackRounds = 4;

// The first read-data callback, held until the test lets it go: a callback that runs long. The
// test's own code, so that it stays mapped. Never freed: the round's process ends anyway.
struct HeldCallback
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    std::atomic<bool> returned{false};  // the held call's last step before its return
    std::atomic<bool> unloading{false};  // set by the round just before it calls dlclose
    pid_t unloadingThread = 0;
    Clock::time_point releasedAt;  // under the mutex, with release

    static void Callback(void *user, char * /*data*/, int /*length*/)
    {
        HeldCallback &held = *static_cast<HeldCallback *>(user);
        std::unique_lock<std::mutex> lock(held.mutex);
        if (held.entered)
            return;
        held.entered = true;
        held.changed.notify_all();
        held.changed.wait(lock, [&held] { return held.release; });
        held.returned = true;
    }

    /// Lets the callback go once the unloading thread has been seen waiting in dlclose and
    /// then twice the end's bound for calls has passed: an end that gives up after its bound
    /// returns before.
    void ReleaseAfterTheUnloadWaited()
    {
        while (!unloading.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        WaitUntilThreadSleeps(unloadingThread);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * TcpInterface::kCloseMs));
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        releasedAt = Clock::now();
        changed.notify_all();
    }
};

// One round, in a process of its own: the library loaded with a read-data callback and
// connected to a simulated sensor; the callback held on the first block it gets (and \a c's
// disconnect waiting for it), then the library unloaded while it is held. Ends the process: 0
// when dlclose returned only after the callback had, the library is gone and the disconnect
// answered null.
[[noreturn]] void UnloadWhileACallbackRuns(const RunningCallback &c)
{
    [&] {
        LoadedBesideASensor round;
        ASSERT_NO_FATAL_FAILURE(round.Start());
        const LoadedSdk::Sdk &sdk = round.sdk;
        using DisconnectFn = void *(*)(void *);
        const auto disconnect = reinterpret_cast<DisconnectFn>(dlsym(round.library, "Ostrek_Disconnect"));
        ASSERT_NE(disconnect, nullptr);

        HeldCallback *held = new HeldCallback;
        sdk.setReadDataCallback(held, reinterpret_cast<void *>(&HeldCallback::Callback));
        const char ip[] = "127.0.0.1";
        std::string port = std::to_string(round.sim.Port());
        void *handle = sdk.connect(ip, port.c_str(), 0);
        ASSERT_NE(handle, nullptr);
        {
            std::unique_lock<std::mutex> lock(held->mutex);
            ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                               [held] { return held->entered; }))
                << "no read-data callback";
        }

        CallThread *disconnecting = nullptr;
        if (c.disconnectWaits) {
            disconnecting = new CallThread;
            std::thread([disconnecting, disconnect, handle] {
                disconnecting->tid = gettid();
                disconnecting->result = disconnect(handle) == nullptr ? 0 : -1;
                disconnecting->returned = true;
            }).detach();
            while (disconnecting->tid.load() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(WaitUntilThreadSleeps(disconnecting->tid.load()) && !disconnecting->returned.load())
                << "the disconnect does not wait for the callback";
        }

        held->unloadingThread = gettid();
        std::thread([held] { held->ReleaseAfterTheUnloadWaited(); }).detach();
        const auto start = Clock::now();
        held->unloading = true;
        EXPECT_EQ(dlclose(round.library), 0) << dlerror();
        const long long unloadMs = MsSince(start);
        if (held->returned.load()) {
            // The calls waiting for the callback leave promptly after it: the bound, and room
            // for a busy machine.
            EXPECT_LT(MsSince(held->releasedAt), 3 * TcpInterface::kCloseMs)
                << "the unload waited beyond its bound after the callback returned";
        } else {
            ADD_FAILURE() << "dlclose returned after " << unloadMs << " ms while the read-data callback still ran";
        }
        EXPECT_FALSE(Mapped(round.fileName)) << "the library is still mapped after its unload";
        if (disconnecting) {
            // It returned before dlclose did (a call of the library): only looked at here.
            EXPECT_TRUE(disconnecting->returned.load()) << "the disconnect still runs after the unload";
            EXPECT_EQ(disconnecting->result.load(), 0) << "the disconnect did not answer null";
        }
        round.sim.Stop();
    }();
    ForkedChild::ExitWithTestResult();
}

// The rounds of \a c, side by side, each in a fork; ends the process: 0 when every round went
// well.
[[noreturn]] void CallbackUnloadRounds(const RunningCallback &c)
{
    std::vector<pid_t> forks;
    for (int i = 0; i < kCallbackRounds; ++i)
        forks.push_back(ForkedChild::Fork(kRoundSeconds, [&c] { UnloadWhileACallbackRuns(c); }));
    RoundCount count;
    for (const pid_t pid : forks)
        count.Add(ForkedChild::WaitForFork(pid, 2 * kRoundSeconds * 1000));
    count.Report(c.why);
}

// dlclose on a thread of its own: true once it returned within \a waitMs. One that does not
// holds the loader's lock, so that the round can end only with _exit.
bool UnloadedWithin(void *library, int waitMs)
{
    std::atomic<bool> *returned = new std::atomic<bool>(false);  // never freed: may outlive the round
    std::thread([library, returned] {
        dlclose(library);
        *returned = true;
    }).detach();
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (!returned->load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return returned->load();
}

// A read-data callback that ends its thread with pthread_exit on the first block: the
// callback leaves the library's code by unwinding instead of by its return.
struct UnwindingCallback
{
    std::atomic<pid_t> tid{0};

    static void Callback(void *user, char * /*data*/, int /*length*/)
    {
        static_cast<UnwindingCallback *>(user)->tid = gettid();
        pthread_exit(nullptr);
    }
};

// One round, in a process of its own: the library connected with that callback, whose thread
// is gone before dlclose. Ends the process: 0 when dlclose returned promptly and the library
// is gone.
[[noreturn]] void UnloadAfterACallbackUnwound()
{
    [&] {
        LoadedBesideASensor round;
        ASSERT_NO_FATAL_FAILURE(round.Start());
        UnwindingCallback *callback = new UnwindingCallback;  // never freed: the process ends
        round.sdk.setReadDataCallback(callback, reinterpret_cast<void *>(&UnwindingCallback::Callback));
        std::string port = std::to_string(round.sim.Port());
        ASSERT_NE(round.sdk.connect("127.0.0.1", port.c_str(), 0), nullptr);
        const auto goneBy = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while ((callback->tid.load() == 0 || ThreadState(callback->tid.load()) != 0) && Clock::now() < goneBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(callback->tid.load(), 0) << "no read-data callback";
        ASSERT_EQ(ThreadState(callback->tid.load()), 0) << "the callback's thread did not end";

        // Nothing runs in the library: its end has nothing to wait for beyond its own steps.
        if (!UnloadedWithin(round.library, kWaitMs)) {
            std::fprintf(stderr, "dlclose did not return within %d ms\n", kWaitMs);
            std::fflush(stderr);
            _exit(3);
        }
        EXPECT_FALSE(Mapped(round.fileName)) << "the library is still mapped after its unload";
        round.sim.Stop();
    }();
    ForkedChild::ExitWithTestResult();
}

// The read-data callbacks of a round's streaming connections. Counts every callback that
// starts; once held, each callback that starts waits until let go, so that while all are held
// none can start.
struct StreamingCallbacks
{
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int holding = 0;
    std::atomic<uint64_t> started{0};

    static void Callback(void *user, char * /*data*/, int /*length*/)
    {
        StreamingCallbacks &c = *static_cast<StreamingCallbacks *>(user);
        c.started++;
        std::unique_lock<std::mutex> lock(c.mutex);
        if (!c.hold)
            return;
        ++c.holding;
        c.changed.notify_all();
        c.changed.wait(lock, [&c] { return !c.hold; });
    }

    /// Holds each callback that starts from now on; true once \a count are held.
    bool HoldAll(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        hold = true;
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return holding == count; });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
};

constexpr int kStreamingConnections = 3;

// One round, in a process of its own: the library connected several times to a simulated
// sensor that streams to each connection, with the read-data callback set; every callback is
// held, the library unloaded, and once its end has begun the callbacks are let go. Ends the
// process: 0 when no callback started after the end had begun, dlclose returned within a loose
// bound after the held callbacks returned, and the library is gone.
[[noreturn]] void UnloadWhileTheSensorStreams()
{
    [&] {
        // Little kept unsent: the simulator sends all it has queued before it reads again, so
        // with the backlog it gathers while the callbacks are held it would see the host's end
        // of the link only after all of it, which the library's closer (waited for by dlclose
        // within the link's bound) takes first.
        PovixSim::SimulatorConfig config;
        config.sendBacklogLimitBytes = size_t(1) << 20;
        LoadedBesideASensor round(config);
        ASSERT_NO_FATAL_FAILURE(round.Start());
        const LoadedSdk::Sdk &sdk = round.sdk;
        StreamingCallbacks *callbacks = new StreamingCallbacks;  // never freed: the process ends
        sdk.setReadDataCallback(callbacks, reinterpret_cast<void *>(&StreamingCallbacks::Callback));
        std::string port = std::to_string(round.sim.Port());
        std::vector<void *> handles;
        {
            // Freeing the default buffers takes long on a busy machine under a sanitizer.
            const SmallestBuffers buffers(sdk.writeData);
            ASSERT_TRUE(buffers.applied);
            for (int i = 0; i < kStreamingConnections; ++i) {
                handles.push_back(sdk.connect("127.0.0.1", port.c_str(), 0));
                ASSERT_NE(handles.back(), nullptr);
            }
        }
        for (void *handle : handles) {
            const auto readyBy = Clock::now() + std::chrono::milliseconds(kWaitMs);
            int status = 0;
            while (!(sdk.getConnectStatus(handle, &status) == 0 && status == 3) && Clock::now() < readyBy)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(status, 3) << "the sensor was never ready";
            for (const char *text : {"SetCameraMode=0\r", "SetAcquisitionLineTime=500\r", "SetAcquisitionStart\r"})
                ASSERT_GT(sdk.writeData(handle, text, int(std::strlen(text))), 0) << text;
        }
        ASSERT_TRUE(round.sim.WaitForDataContainers(round.sim.DataContainersSent() + 200, kWaitMs))
            << "the sensor does not stream";
        ASSERT_TRUE(callbacks->HoldAll(kStreamingConnections)) << "not every connection's callback runs";

        // Lets the callbacks go once the end has begun: the handles answer -1000 (a call the
        // held callbacks keep safe, since the end waits for them).
        std::atomic<uint64_t> startedAtTheEnd{0};
        std::atomic<bool> letGo{false};
        std::atomic<bool> unloading{false};
        Clock::time_point letGoAt;
        const pid_t unloadingThread = gettid();
        std::thread releaser([&] {
            while (!unloading.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            WaitUntilThreadSleeps(unloadingThread);
            const auto endBy = Clock::now() + std::chrono::milliseconds(kWaitMs);
            int status = 0;
            while (sdk.getConnectStatus(handles.front(), &status) != LoadedSdk::kInvalidHandle &&
                   Clock::now() < endBy)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            startedAtTheEnd = callbacks->started.load();
            letGoAt = Clock::now();
            letGo = true;
            callbacks->LetGo();
        });
        unloading = true;
        EXPECT_EQ(dlclose(round.library), 0) << dlerror();
        const auto returnedAt = Clock::now();
        releaser.join();
        ASSERT_TRUE(letGo.load());
        EXPECT_EQ(callbacks->started.load(), startedAtTheEnd.load()) << "callbacks started after the end had begun";
        // The end waits for the held callbacks only, then stops and frees what is left, and the
        // links to the sensor end (each within its bound): the bound, and room for a busy machine.
        const long long afterMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - letGoAt).count();
        EXPECT_LT(afterMs, 3 * TcpInterface::kCloseMs) << "dlclose returned " << afterMs << " ms after the callbacks";
        EXPECT_FALSE(Mapped(round.fileName)) << "the library is still mapped after its unload";
        round.sim.Stop();
    }();
    ForkedChild::ExitWithTestResult();
}

// \a rounds rounds of \a round side by side, each in a fork; ends the process: 0 when every
// round went well.
[[noreturn]] void SideBySideRounds(const char *why, int rounds, void (*round)())
{
    std::vector<pid_t> forks;
    for (int i = 0; i < rounds; ++i)
        forks.push_back(ForkedChild::Fork(kRoundSeconds, round));
    RoundCount count;
    for (const pid_t pid : forks)
        count.Add(ForkedChild::WaitForFork(pid, 2 * kRoundSeconds * 1000));
    count.Report(why);
}

} // namespace

// dlclose while calls wait on a handle that is still connected: the library's end wakes them,
// and dlclose returns only once every call has answered -1000 and left the library, whose
// code and data are then unmapped. A call that woke after that (a read waiting for another's
// family lock, woken as the first let go) would run in memory that is gone.
TEST(SdkUnload, AnswersEveryWaitingCallBeforeTheLibraryGoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const WaitingCalls &c : kWaitingCalls) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(UnloadRounds(c), ::testing::ExitedWithCode(0), "");
    }
}

// dlclose while a read-data callback runs long, whichever call waits for it: dlclose returns
// only once the callback has returned, however long beyond the end's bound for calls it runs
// (its code returns into the library, on the library's thread), and the library is gone then.
// An end that left the connection to its waiting disconnect and gave up after its bound would
// unmap the library under the callback's return.
TEST(SdkUnload, ReturnsOnlyOnceARunningReadDataCallbackHasReturned)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const RunningCallback &c : kRunningCallbacks) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(CallbackUnloadRounds(c), ::testing::ExitedWithCode(0), "");
    }
}

// A read-data callback that leaves by unwinding (pthread_exit) has left the library as one
// that returns: dlclose afterwards does not wait for it.
TEST(SdkUnload, ReturnsPromptlyAfterACallbackUnwound)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SideBySideRounds("a callback that ended its thread", 3, &UnloadAfterACallbackUnwound),
                ::testing::ExitedWithCode(0), "");
}

// dlclose while the sensor streams to connections with a read-data callback: from the end's
// start no callback starts, and the end returns soon after the running ones (it never waits for
// a moment in which none runs).
TEST(SdkUnload, StartsNoCallbackOnceItsEndBegan)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SideBySideRounds("the sensor streaming", 3, &UnloadWhileTheSensorStreams),
                ::testing::ExitedWithCode(0), "");
}

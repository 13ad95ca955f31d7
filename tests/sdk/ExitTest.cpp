#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/LoopbackSocket.h"
#include "tests/ThreadState.h"
#include "tests/sdk/LoadedSdk.h"

// The SDK inside the real PovixTL.cti, loaded with dlopen as an application does, at the
// process's exit: an application whose main returns while one of its threads still waits in
// a read on a connected handle. Each case runs in a child process that ends with exit(), so
// the library's own end runs as at any exit; a hang is ended by the alarm and counted.

namespace {

constexpr int kWaitMs = 10000;
constexpr unsigned int kChildSeconds = 60;
using LoadedSdk::kInvalidHandle;
using LoadedSdk::Sdk;
using LoadedSdk::WaitingRead;

[[noreturn]] void ChildFails(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    _exit(1);
}

// What the waiting read answered, once it returned.
std::atomic<bool> g_readReturned{false};
std::atomic<int> g_readResult{0};

// Registered before the library is loaded, so it runs after the library's own exit handlers:
// by then the read that waited has answered. The library may wait up to its bound for the
// read to leave; the read's thread stores its result just after.
void CheckTheReadAtExit()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!g_readReturned.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!g_readReturned.load())
        ChildFails("the read still waits after the library ended");
    std::fprintf(stderr, "the read answered %d\n", g_readResult.load());
    std::fflush(stderr);
    if (g_readResult.load() != kInvalidHandle)
        _exit(2);
}

// A sensor that sends \a greeting (when given) at the link's start, takes what the host sends
// and closes its side at the host's end of stream.
void ServeOneLink(int listenFd, const char *greeting)
{
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (greeting)
        (void)!send(fd, greeting, std::strlen(greeting), MSG_NOSIGNAL);
    char sink[4096];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
}

// A sensor of the test's own, taken by ServeOneLink (a block of \a greeting at the link's
// start), and the library loaded; ends the process when either cannot be had.
const Sdk &LoadTheLibraryBesideASensor(uint16_t &port, const char *greeting = nullptr)
{
    const int listenFd = OpenLoopbackSocket(SOCK_STREAM, port);
    if (listenFd < 0 || listen(listenFd, 1) != 0)
        ChildFails("no listening socket");
    std::thread(ServeOneLink, listenFd, greeting).detach();
    void *library = dlopen(POVIX_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        ChildFails(dlerror());
    static Sdk sdk;
    if (!sdk.Load(library))
        ChildFails("a function is missing");
    return sdk;
}

void *Connect(const Sdk &sdk, uint16_t port)
{
    const char ip[] = "127.0.0.1";
    std::string portText = std::to_string(port);
    void *handle = sdk.connect(ip, portText.c_str(), 0);
    if (!handle)
        ChildFails("no connection");
    return handle;
}

// Connects, lets \a c wait on the handle in a thread of its own, and ends the process the way
// an application's main returns: without a disconnect.
[[noreturn]] void ExitWhileAReadWaits(const WaitingRead &c)
{
    alarm(kChildSeconds);
    std::atexit(&CheckTheReadAtExit);
    uint16_t port = 0;
    const Sdk &sdk = LoadTheLibraryBesideASensor(port);
    void *handle = Connect(sdk, port);
    const char marker[] = "SetMarker=1\r";
    const auto linkDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (sdk.writeData(handle, marker, 12) != 12) {
        if (std::chrono::steady_clock::now() > linkDeadline)
            ChildFails("no link");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    static std::atomic<pid_t> readerTid{0};
    std::thread([&c, &sdk, handle] {
        readerTid = gettid();
        g_readResult = c.read(sdk, handle);
        g_readReturned = true;
    }).detach();
    while (readerTid.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!WaitUntilThreadSleeps(readerTid.load()))
        ChildFails("the read does not wait");
    std::exit(0);
}

} // namespace

// The library's end at the process's exit ends a connection that is still open the way
// Ostrek_Disconnect does: the read waiting on it answers -1000, the process ends (instead of
// waiting for good for the read, or freeing the connection under it), and nothing is freed
// before the read has left.
TEST(SdkExit, EndsAConnectionWithAWaitingReadAsDisconnectDoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const WaitingRead *c : LoadedSdk::kWaitingReads) {
        SCOPED_TRACE(c->name);
        EXPECT_EXIT(ExitWhileAReadWaits(*c), ::testing::ExitedWithCode(0), "the read answered -1000");
    }
}

namespace {

// A read-data callback that runs as the process exits: on the first block it waits until the
// library's end has begun to end its connection (a call on the handle answers -1000), then
// returns. 0 not run yet, 1 running, 2 returned once the end had begun, 3 returned without it.
std::atomic<int> g_callbackState{0};
std::atomic<void *> g_callbackHandle{nullptr};
const Sdk *g_callbackSdk = nullptr;

void WaitForTheLibrarysEnd(void *, char *, int)
{
    int notRun = 0;
    if (!g_callbackState.compare_exchange_strong(notRun, 1))
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        void *handle = g_callbackHandle.load();
        ended = handle && g_callbackSdk->getConnectStatus(handle, &status) == kInvalidHandle;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_callbackState = ended ? 2 : 3;
}

// Runs after the library's exit handlers (registered before it was loaded).
void CheckTheCallbackAtExit()
{
    if (g_callbackState.load() != 2)
        ChildFails(("the callback's state at the end: " + std::to_string(g_callbackState.load())).c_str());
    std::fprintf(stderr, "the callback returned within the library's end\n");
    std::fflush(stderr);
}

[[noreturn]] void ExitWhileACallbackRuns()
{
    alarm(kChildSeconds);
    std::atexit(&CheckTheCallbackAtExit);
    uint16_t port = 0;
    const Sdk &sdk = LoadTheLibraryBesideASensor(port, "x");
    g_callbackSdk = &sdk;
    sdk.setReadDataCallback(nullptr, reinterpret_cast<void *>(&WaitForTheLibrarysEnd));
    g_callbackHandle = Connect(sdk, port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (g_callbackState.load() == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            ChildFails("the callback did not run");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(0);
}

} // namespace

// The library's end at the process's exit waits for a read-data callback that runs then, as
// Ostrek_Disconnect does (its code returns into the library): the callback's calls on its
// connection answer -1000 meanwhile, it returns, and only then does the library go.
TEST(SdkExit, WaitsForARunningReadDataCallback)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileACallbackRuns(), ::testing::ExitedWithCode(0),
                "the callback returned within the library's end");
}

namespace {

void ExitFromTheCallback(void *, char *, int)
{
    std::fprintf(stderr, "the callback exits\n");
    std::fflush(stderr);
    std::exit(0);
}

[[noreturn]] void ExitFromACallback()
{
    alarm(kChildSeconds);
    uint16_t port = 0;
    const Sdk &sdk = LoadTheLibraryBesideASensor(port, "x");
    sdk.setReadDataCallback(nullptr, reinterpret_cast<void *>(&ExitFromTheCallback));
    Connect(sdk, port);
    // The exit comes from the callback; this thread only waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
    ChildFails("the callback did not run");
}

} // namespace

// A read-data callback that ends the process: the library's end then runs on the callback's
// own thread, and must not wait for that callback (nor join its thread) while it runs.
TEST(SdkExit, FromAReadDataCallbackDoesNotWaitForThatCallback)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitFromACallback(), ::testing::ExitedWithCode(0), "the callback exits");
}

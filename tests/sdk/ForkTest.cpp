#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk/LinkCloser.h"
#include "sdk/Ostrek.h"
#include "sdk/Singelton.h"
#include "tests/ForkedChild.h"
#include "tests/LoopbackSocket.h"
#include "tests/ThreadState.h"
#include "tests/sdk/CommandTestUtil.h"
#include "tests/sdk/LoopbackServer.h"

// A process with SDK connections that forks: the fork's copy of the library must never stop,
// signal, join or end what belongs to the process it was forked from, and the fork's own
// exit() must neither abort nor hang. Each case runs in a child process with an alarm (the
// death test), which forks once more; a hang is counted instead of hanging the run.

using namespace CommandTest;

namespace {

constexpr unsigned int kChildSeconds = 60;

[[noreturn]] void Fails(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    _exit(1);
}

/// Forks; the fork runs \a body, which ends the process. Returns its pid.
template <typename Body>
pid_t Fork(Body body)
{
    return ForkedChild::Fork(kChildSeconds, body);
}

void ExpectForkExitedWithZero(pid_t pid)
{
    // Longer than any wait of the fork's own, so that a fork that fails says why.
    const int status = ForkedChild::WaitForFork(pid, 3 * kWaitMs);
    if (status < 0)
        Fails("the fork's exit hangs");
    if (WIFSIGNALED(status))
        Fails(("the fork was ended by signal " + std::to_string(WTERMSIG(status))).c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fails(("the fork exited with " + std::to_string(WEXITSTATUS(status))).c_str());
}

/// A connection to \a sensor whose link is up; the process ends when there is none.
void *ConnectLinked(LoopbackServer &sensor)
{
    const char ip[] = "127.0.0.1";
    std::string port = sensor.Port();
    void *handle = Ostrek_Connect(ip, port.c_str(), 0);
    if (!handle || !WaitForLink(handle))
        Fails("no link");
    return handle;
}

/// The link of \a handle stands (\a command reaches \a sensor); then it is disconnected.
void ExpectLinkStandsAndDisconnect(void *handle, LoopbackServer &sensor, const std::string &command)
{
    if (Write(handle, command) != int(command.size()))
        Fails("the link did not stand");
    if (!WaitUntilReceived([&sensor] { return sensor.Received(); }, command))
        Fails("the command did not reach the sensor");
    if (Ostrek_Disconnect(handle) != nullptr)
        Fails("the disconnect did not take place");
}

/// A sensor that reads whatever the host sends and never closes its side, so the host's
/// closer drains its link until the link's bound has passed.
class HoldingPeer
{
public:
    HoldingPeer()
    {
        listenFd = OpenLoopbackSocket(SOCK_STREAM, port);
        if (listenFd < 0 || listen(listenFd, 1) != 0)
            Fails("no listening socket");
        worker = std::thread([this] {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            char sink[4096];
            while (fd >= 0 && recv(fd, sink, sizeof sink, 0) > 0) {
            }
            endSeen = true;
            // Kept open: the host's closer ends the link at its bound.
            std::this_thread::sleep_for(std::chrono::seconds(kChildSeconds));
        });
        worker.detach();
    }
    void *Connect() { return ConnectLoopback(port); }
    bool EndSeen() const { return endSeen.load(); }

private:
    uint16_t port = 0;
    int listenFd = -1;
    std::thread worker;
    std::atomic<bool> endSeen{false};
};

/// The eventfd descriptors of this process.
std::set<std::string> EventDescriptors()
{
    std::set<std::string> found;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            char target[64] = {};
            if (readlink(path.c_str(), target, sizeof target - 1) > 0 && std::string(target) == "anon_inode:[eventfd]")
                found.insert(entry->d_name);
        }
        closedir(dir);
    }
    return found;
}

/// Whether one of the descriptors \a fds (eventfd numbers) is readable now. The look takes
/// nothing from them.
bool AnyReadable(const std::set<std::string> &fds)
{
    for (const std::string &fd : fds) {
        pollfd p{std::stoi(fd), POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0)
            return true;
    }
    return false;
}

// One way the transport's wake-up descriptor could be signalled by somebody else than its own
// stop. \a before holds the process's eventfd descriptors from before the connect.
struct StrayWake
{
    const char *why;
    void (*wake)(void *handle, const std::set<std::string> &before);
};

const StrayWake kStrayWakes[] = {
    {"a forked child that exits",
     [](void *, const std::set<std::string> &) { ExpectForkExitedWithZero(Fork([] { std::exit(0); })); }},
    {"a forked child that disconnects its copy of the connection and exits",
     [](void *handle, const std::set<std::string> &) {
         ExpectForkExitedWithZero(Fork([handle] {
             if (Ostrek_Disconnect(handle) != nullptr)
                 Fails("the fork's disconnect did not take place");
             std::exit(0);
         }));
     }},
    {"a signal from elsewhere on the descriptor",
     [](void *, const std::set<std::string> &before) {
         // The connection's own descriptors are the ones it made.
         int signalled = 0;
         for (const std::string &fd : EventDescriptors()) {
             if (before.count(fd))
                 continue;
             const uint64_t one = 1;
             if (write(std::stoi(fd), &one, sizeof one) == sizeof one)
                 ++signalled;
         }
         if (signalled == 0)
             Fails("the transport has no wake-up descriptor");
     }},
};

[[noreturn]] void TransportStaysIdleAndLinked(const StrayWake &c)
{
    alarm(kChildSeconds);
    LoopbackServer sensor;
    const std::set<std::string> before = EventDescriptors();
    void *handle = ConnectLinked(sensor);
    std::set<std::string> own;
    for (const std::string &fd : EventDescriptors())
        if (!before.count(fd))
            own.insert(fd);

    c.wake(handle, before);

    // The transport waits for the sensor, which sends nothing. A wake-up left on its
    // descriptor would end every later wait at once: the thread would spin. So the descriptor
    // must not stay readable, whatever the machine's load; a look takes nothing from it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (AnyReadable(own)) {
        if (Clock::now() > deadline)
            Fails("the transport's wake-up descriptor stays readable");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // The link stands: a command still reaches the sensor.
    ExpectLinkStandsAndDisconnect(handle, sensor, "SetMarker=2\r");
    std::exit(0);
}

} // namespace

// The transport's wake-up descriptor is shared with every process forked from this one. A
// fork's exit (its library ends, or it disconnects its copy of a connection) neither signals
// nor stops the transport of the process it came from; and a wake-up that is no stop, from
// wherever it comes, is cleared instead of ending every later wait at once (the thread would
// spin).
TEST(AStrayWakeUp, LeavesTheTransportIdleAndItsLinkUp)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const StrayWake &c : kStrayWakes) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(TransportStaysIdleAndLinked(c), ::testing::ExitedWithCode(0), "");
    }
}

namespace {

// What a fork does while the library's closer of the process it came from drains a link.
struct ForkWhileDraining
{
    const char *why;
    void (*body)();
};

const ForkWhileDraining kForksWhileDraining[] = {
    {"connects and disconnects once",
     [] {
         LoopbackServer sensor;  // reads, and closes its side at the host's end of stream
         void *handle = ConnectLinked(sensor);
         if (Ostrek_Disconnect(handle) != nullptr)
             Fails("the disconnect did not take place");
         // Its closer ends its own link: the sensor has closed its side.
         if (!WaitForPendingLinks(0))
             Fails("the fork's link stays pending");
         std::exit(0);
     }},
    {"makes no SDK call but runs a thread of its own",
     [] {
         std::thread([] { std::this_thread::sleep_for(std::chrono::seconds(kChildSeconds)); }).detach();
         std::exit(0);
     }},
};

[[noreturn]] void ForkWhileTheCloserDrains(const ForkWhileDraining &c)
{
    alarm(kChildSeconds);
    HoldingPeer peer;
    void *handle = peer.Connect();
    if (!handle || !WaitForLink(handle))
        Fails("no link");
    if (Ostrek_Disconnect(handle) != nullptr)
        Fails("the disconnect did not take place");
    if (LinkCloser::Instance()->PendingCount() != 1)
        Fails("the link is not pending in the closer");

    ExpectForkExitedWithZero(Fork(c.body));

    // This process's link still ends in its own closer, within its bound.
    if (!WaitForPendingLinks(0))
        Fails("the link stays pending");
    std::exit(0);
}

} // namespace

// A fork made while the library's closer drains a link of this process starts afresh: it
// never joins the other process's closer thread (its exit neither aborts nor hangs), ends its
// own links with a thread of its own, and leaves the other process's links to it.
TEST(AForkWhileTheCloserDrains, EndsItsOwnLinksAndExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ForkWhileDraining &c : kForksWhileDraining) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(ForkWhileTheCloserDrains(c), ::testing::ExitedWithCode(0), "");
    }
}

namespace {

// What a fork does with a connection it inherited, while a thread of the process it came from
// waits in a read on it (holding one of the connection's locks, for good as the fork sees it).
struct InheritedConnectionUse
{
    const char *why;
    void (*body)(void *handle);  // runs in the fork and ends it
};

void ExpectAnswer(const char *call, int answer, int expected)
{
    if (answer != expected)
        Fails((std::string(call) + " answered " + std::to_string(answer) + ", not " + std::to_string(expected))
                  .c_str());
}

int ReadProfile(void *handle, int timeoutMs)
{
    std::vector<double> x(2048), z(2048);
    return Ostrek_GetXZIExtended(handle, x.data(), z.data(), nullptr, nullptr, 2048, nullptr, nullptr, timeoutMs,
                                 nullptr, 0, nullptr);
}

const InheritedConnectionUse kInheritedConnectionUses[] = {
    {"disconnects it, then reads on it",
     [](void *handle) {
         if (Ostrek_Disconnect(handle) != nullptr)
             Fails("the fork's disconnect did not take place");
         ExpectAnswer("a read after the disconnect", ReadProfile(handle, -1), OSTREK_INVALIDHANDLE);
         std::exit(0);
     }},
    {"reads, asks and writes on it",
     [](void *handle) {
         // Each would take the lock of its family; the read's is held by the other process.
         ExpectAnswer("Ostrek_GetXZIExtended", ReadProfile(handle, -1), OSTREK_INVALIDHANDLE);
         char xml[64];
         const char kind[] = "xml";
         ExpectAnswer("Ostrek_GetInfo", Ostrek_GetInfo(handle, xml, sizeof xml, kind), OSTREK_INVALIDHANDLE);
         ExpectAnswer("Ostrek_WriteData", Write(handle, "SetMarker=9\r"), OSTREK_INVALIDHANDLE);
         int status = -1;
         ExpectAnswer("Ostrek_GetConnectStatus", Ostrek_GetConnectStatus(handle, &status), OSTREK_INVALIDHANDLE);
         std::exit(0);
     }},
    {"exits without a call", [](void *) { std::exit(0); }},
};

[[noreturn]] void ForkWhileAReadWaits(const InheritedConnectionUse &c)
{
    alarm(kChildSeconds);
    LoopbackServer sensor;  // sends nothing: the read waits for good
    void *handle = ConnectLinked(sensor);
    std::atomic<pid_t> readerTid{0};
    std::atomic<bool> readReturned{false};
    std::atomic<int> readResult{0};
    std::thread reader([&] {
        readerTid = gettid();
        readResult = ReadProfile(handle, -1);
        readReturned = true;
    });
    while (readerTid.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!WaitUntilThreadSleeps(readerTid.load()))
        Fails("the read does not wait");

    ExpectForkExitedWithZero(Fork([&c, handle] { c.body(handle); }));

    // Nothing of this process's connection was touched: the read waits on, the link stands.
    if (readReturned.load())
        Fails(("the read returned " + std::to_string(readResult.load())).c_str());
    ExpectLinkStandsAndDisconnect(handle, sensor, "SetMarker=3\r");
    reader.join();
    ExpectAnswer("the read", readResult.load(), OSTREK_INVALIDHANDLE);
    std::exit(0);
}

} // namespace

// A fork's calls on a connection it inherited never take a lock of that connection's, which a
// thread of the process it came from may hold for good as the fork sees it: they answer -1000
// at once, and its disconnect lets go of the fork's copy only. The other process's connection
// goes on as it was.
TEST(AForkWithAReadWaiting, AnswersAtOnceOnTheConnectionItInherited)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const InheritedConnectionUse &c : kInheritedConnectionUses) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(ForkWhileAReadWaits(c), ::testing::ExitedWithCode(0), "");
    }
}

namespace {

// In a fork: a connection of its own to a sensor of its own, linked up and disconnected.
[[noreturn]] void ConnectAndDisconnectInTheFork()
{
    LoopbackServer sensor;
    void *handle = ConnectLinked(sensor);
    if (Ostrek_Disconnect(handle) != nullptr)
        Fails("the fork's disconnect of its own connection did not take place");
    std::exit(0);
}

[[noreturn]] void ForkWhileAConnectHoldsTheTable()
{
    alarm(kChildSeconds);
    // A connect in progress holds the table's connect lock; none waits for the network, so it
    // is soon given back.
    std::mutex &connectLock = Singelton::getInstance().m_mtxConnect;
    connectLock.lock();
    std::atomic<pid_t> forkerTid{0};
    std::atomic<pid_t> child{0};
    std::thread forker([&] {
        forkerTid = gettid();
        child = Fork(&ConnectAndDisconnectInTheFork);
    });
    while (forkerTid.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The fork waits for the connect (its thread sleeps), or it has been made already.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (child.load() == 0 && ThreadState(forkerTid.load()) != 'S' && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    connectLock.unlock();
    forker.join();
    ExpectForkExitedWithZero(child.load());
    std::exit(0);
}

// An application's read-data callback that forks on the first block it gets.
struct ForkingCallback
{
    std::atomic<bool> taken{false};
    std::atomic<pid_t> child{0};

    static void OnBlock(void *user, char *, int)
    {
        ForkingCallback &self = *static_cast<ForkingCallback *>(user);
        if (!self.taken.exchange(true))
            self.child = Fork(&ConnectAndDisconnectInTheFork);
    }
};

[[noreturn]] void ForkFromAReadDataCallback()
{
    alarm(kChildSeconds);
    static ForkingCallback callback;
    Ostrek_SetReadDataCallback(&callback, reinterpret_cast<void *>(&ForkingCallback::OnBlock));
    LoopbackServer sensor;
    void *handle = ConnectLinked(sensor);
    if (!sensor.WaitForAccepts(1))
        Fails("no link");
    if (!sensor.Send("x"))
        Fails("the sensor sent nothing");
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (callback.child.load() == 0) {
        if (Clock::now() > deadline)
            Fails("the callback did not fork");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ExpectForkExitedWithZero(callback.child.load());
    if (Ostrek_Disconnect(handle) != nullptr)
        Fails("the disconnect did not take place");
    Ostrek_SetReadDataCallback(nullptr, nullptr);
    std::exit(0);
}

} // namespace

// A fork connects and disconnects connections of its own whatever the process it came from
// was doing at the fork: a connect in progress there (holding the table's connect lock) is
// waited for, so the fork finds the table whole; and a fork made from a read-data callback
// runs on no transport thread of its own, so its disconnects are not refused as a callback's.
TEST(AFork, ConnectsAndDisconnectsItsOwn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        SCOPED_TRACE("forked while another thread connects");
        EXPECT_EXIT(ForkWhileAConnectHoldsTheTable(), ::testing::ExitedWithCode(0), "");
    }
    {
        SCOPED_TRACE("forked from a read-data callback");
        EXPECT_EXIT(ForkFromAReadDataCallback(), ::testing::ExitedWithCode(0), "");
    }
}

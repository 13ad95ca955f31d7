#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sdk/TcpInterface.h"
#include "tests/LoopbackSocket.h"
#include "tests/ProcessUsage.h"
#include "tests/sdk/CommandTestUtil.h"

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
        using ConnectFn = void *(*)(char *, char *, int);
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
            char ip[] = "127.0.0.1";
            std::string portText = std::to_string(port);
            handle = connect(ip, &portText[0], 0);
        }
        ASSERT_NE(handle, nullptr);
        pollfd p{listenFd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
        const int peerFd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peerFd, 0);
        const uint16_t hostPort = HostPort(peerFd);
        ASSERT_NE(hostPort, 0);
        char marker[] = "SetMarker=1\r";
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

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/netns/NetnsLab.h"

using namespace PovixNetns;

namespace {

/// The interface names the calling thread's namespace has.
std::set<std::string> InterfaceNames()
{
    std::set<std::string> names;
    if (struct if_nameindex *list = if_nameindex()) {
        for (struct if_nameindex *i = list; i->if_index != 0; ++i)
            names.insert(i->if_name);
        if_freenameindex(list);
    }
    return names;
}

/// The interfaces of the calling thread's namespace that are up and running (operstate up).
std::set<std::string> RunningInterfaces()
{
    std::set<std::string> names;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (const std::string &name : InterfaceNames()) {
        ifreq request{};
        std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING))
            names.insert(name);
    }
    close(fd);
    return names;
}

int UdpSocket(const char *address, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The lab's interfaces live only in its namespaces: the test's own namespace
// sees none of them, before or after, and a thread that enters comes back. The
// lab returns with every link it made running.
TEST(NetnsLab, StaysOutOfTheTestsOwnNamespace)
{
    POVIX_SKIP_WITHOUT_NETNS();
    const std::set<std::string> before = InterfaceNames();
    {
        NetnsLab lab;
        std::string error;
        ASSERT_TRUE(lab.Create(LabOptions(), error)) << error;
        ASSERT_EQ(lab.AddSensor("10.77.0.11/24", error), 0) << error;
        ASSERT_EQ(lab.AddSensor("10.77.0.12/24", error), 1) << error;
        EXPECT_EQ(InterfaceNames(), before);
        {
            ScopedNetns in(lab.Host());
            ASSERT_TRUE(in.Entered());
            EXPECT_EQ(InterfaceNames(), (std::set<std::string>{"lo", "eth0"}));
            EXPECT_EQ(RunningInterfaces(), (std::set<std::string>{"lo", "eth0"}));
        }
        EXPECT_EQ(InterfaceNames(), before);
        std::set<std::string> segment, running;
        ASSERT_TRUE(lab.Segment().Run([&] {
            segment = InterfaceNames();
            running = RunningInterfaces();
        }));
        EXPECT_EQ(segment, (std::set<std::string>{"lo", "br0", "h0", "s0", "s1"}));
        running.erase("br0");   // the bridge's own state may follow later; it forwards already
        EXPECT_EQ(running, (std::set<std::string>{"h0", "s0", "s1"}));
        for (size_t i = 0; i < lab.SensorCount(); ++i) {
            ASSERT_TRUE(lab.Sensor(i).Run([&] { running = RunningInterfaces(); }));
            EXPECT_EQ(running, std::set<std::string>{"eth0"}) << "sensor " << i;
        }
        EXPECT_FALSE(lab.Host().Ip({"link add eth0 type veth peer name other0", "link add never0 type veth"}, error))
            << "a failing command is reported";
        EXPECT_NE(error.find("File exists"), std::string::npos) << error;
    }
    EXPECT_EQ(InterfaceNames(), before);
}

// A limited broadcast sent from the host's address reaches every sensor on the
// segment, also one outside the host's subnet. It is sent again until each has it,
// as a datagram on any network may be lost; each gets it and nothing else.
TEST(NetnsLab, HostBroadcastReachesEverySensor)
{
    POVIX_SKIP_WITHOUT_NETNS();
    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Create(LabOptions(), error)) << error;
    ASSERT_EQ(lab.AddSensor("10.77.0.11/24", error), 0) << error;
    ASSERT_EQ(lab.AddSensor("192.168.55.13/24", error), 1) << error;

    std::vector<int> receivers(2, -1);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(lab.Sensor(i).Run([&] { receivers[i] = UdpSocket("0.0.0.0", 40001); }));
        ASSERT_GE(receivers[i], 0);
    }
    int sender = -1;
    ASSERT_TRUE(lab.Host().Run([&] { sender = UdpSocket("10.77.0.1", 0); }));
    ASSERT_GE(sender, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(40001);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    std::vector<bool> received(receivers.size(), false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!received[0] || !received[1]) && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(sendto(sender, "hello", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 5) << strerror(errno);
        for (size_t i = 0; i < receivers.size(); ++i) {
            pollfd p{receivers[i], POLLIN, 0};
            while (poll(&p, 1, received[i] ? 0 : 200) == 1) {
                char buffer[16] = {};
                EXPECT_EQ(recv(receivers[i], buffer, sizeof buffer, 0), 5);
                EXPECT_STREQ(buffer, "hello");
                received[i] = true;
            }
        }
    }
    for (size_t i = 0; i < receivers.size(); ++i) {
        EXPECT_TRUE(received[i]) << "sensor " << i;
        close(receivers[i]);
    }
    close(sender);
}

TEST(NetnsLab, ChildRunsInsideAndIsEndedWithItsObject)
{
    POVIX_SKIP_WITHOUT_NETNS();
    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Create(LabOptions(), error)) << error;
    ASSERT_EQ(lab.AddSensor("10.77.0.11/24", error), 0) << error;
    pid_t pid = -1;
    {
        // The shell reports the interfaces it sees, then waits to be ended.
        std::unique_ptr<NetnsChild> child = NetnsChild::Start(
            lab.Sensor(0), {"/bin/sh", "-c", "grep -c eth0 /proc/self/net/dev; echo ready; exec sleep 600"},
            error);
        ASSERT_NE(child, nullptr) << error;
        pid = child->Pid();
        std::string line;
        ASSERT_TRUE(child->ReadLine(line, 10000));
        EXPECT_EQ(line, "1");
        ASSERT_TRUE(child->ReadLine(line, 10000));
        EXPECT_EQ(line, "ready");
    }
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

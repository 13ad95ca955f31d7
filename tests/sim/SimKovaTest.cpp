#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/netns/NetnsLab.h"
#include "tests/sim/SensorSimulator.h"
#include "tests/sim/SimKova.h"

using namespace PovixSim;
using namespace PovixNetns;

namespace {

KovaConfig Sensor()
{
    KovaConfig c;
    c.identity.ipAddress = "10.77.0.11";
    c.identity.gateway = "10.77.0.254";
    c.identity.macAddress = "02:50:4F:56:00:0B";
    c.identity.serialNumber = "100011";
    c.identity.userString = "left";
    return c;
}

/// The host's end of the protocol, written out by hand: a socket on port 32004.
/// A datagram on a network may be lost, so nothing is sent only once: a request
/// goes out again until its effect shows, for up to 10 s.
struct RawHost
{
    int fd = -1;
    /// Every answer Ask returned: the same answer again is the reply to a repeated request.
    std::set<std::string> answered;

    ~RawHost()
    {
        if (fd >= 0)
            close(fd);
    }
    bool Open()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(32004);
        return bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    void Broadcast(const std::string &text)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(32003);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  ssize_t(text.size()));
    }
    /// The next datagram and its sender, or false after timeoutMs.
    bool Receive(std::string &text, std::string &from, int timeoutMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        char buffer[2048];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&sender), &length);
        if (n < 0)
            return false;
        text.assign(buffer, size_t(n));
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
        from = address;
        return true;
    }
    /// Broadcasts \a requests in order, again every half second, until a datagram comes
    /// that is not an earlier answer; false when none came in 10 s.
    bool Ask(const std::vector<std::string> &requests, std::string &text, std::string &from)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string &r : requests)
                Broadcast(r);
            const auto resend = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            for (auto now = std::chrono::steady_clock::now(); now < resend; now = std::chrono::steady_clock::now()) {
                const int waitMs =
                    int(std::chrono::duration_cast<std::chrono::milliseconds>(resend - now).count()) + 1;
                if (Receive(text, from, waitMs) && answered.insert(text).second)
                    return true;
            }
        }
        return false;
    }
    /// Broadcasts \a request, again every half second, until \a sensor has received it
    /// (one that gets no answer); false when it did not in 10 s.
    bool Deliver(const std::string &request, const SimKova &sensor)
    {
        const size_t before = sensor.Requests().size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            Broadcast(request);
            sensor.WaitForRequests(before + 1, 500);
            const std::vector<KovaRequest> seen = sensor.Requests();
            if (std::any_of(seen.begin() + long(before), seen.end(),
                            [&](const KovaRequest &r) { return r.text == request; }))
                return true;
        }
        return false;
    }
};

size_t CountRequests(const SimKova &sensor, const std::string &text)
{
    const std::vector<KovaRequest> seen = sensor.Requests();
    return size_t(std::count_if(seen.begin(), seen.end(), [&](const KovaRequest &r) { return r.text == text; }));
}

const char kScan[] = "<KOVA DIR=\"Request\" CMD=\"Device_ScanTarvik\" />";
const char kScan2[] = "<KOVA DIR=\"Request\" CMD=\"Device_ScanTarvik_2\" />";

/// A segment with one sensor's namespace at 10.77.0.11 and the host's raw end of the protocol.
class SimKovaNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = NetnsUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        std::string error;
        ASSERT_TRUE(lab.Create(LabOptions(), error)) << error;
        ASSERT_EQ(lab.AddSensor("10.77.0.11/24", error), 0) << error;
    }

    /// Runs \a start in the sensor's namespace, then opens the host's socket in its own.
    void Start(const std::function<bool(std::string &error)> &start)
    {
        std::string error;
        bool started = false;
        ASSERT_TRUE(lab.Sensor(0).Run([&] { started = start(error); }));
        ASSERT_TRUE(started) << error;
        bool opened = false;
        ASSERT_TRUE(lab.Host().Run([&] { opened = host.Open(); }));
        ASSERT_TRUE(opened);
    }

    NetnsLab lab;
    RawHost host;
};

} // namespace

TEST(SimKovaReply, TextsOfTheTwoScansAndTheFaultOptions)
{
    KovaConfig c = Sensor();
    EXPECT_EQ(KovaScanReply(c, true),
              "<KOVA DIR=\"Reply\" CMD=\"Device_ScanTarvik_2\" ARTICLENUMBER=\"7730\" SERIAL=\"100011\" "
              "IPADDR=\"10.77.0.11\" NETMASK=\"255.255.255.0\" GATEWAYIP=\"10.77.0.254\" ETHADDR=\"02:50:4F:56:00:0B\" "
              "CONNECT_STATE=\"DISCONNECTED\" USERSTRING=\"left\" TYPE=\"profile-generator\" />");
    EXPECT_EQ(KovaScanReply(c, false),
              "<KOVA DIR=\"Reply\" CMD=\"Device_ScanTarvik\" ARTICLENUMBER=\"7730\" SERIAL=\"100011\" "
              "IPADDR=\"10.77.0.11\" NETMASK=\"255.255.255.0\" GATEWAYIP=\"10.77.0.254\" ETHADDR=\"02:50:4F:56:00:0B\" "
              "CONNECT_STATE=\"DISCONNECTED\" TYPE=\"profile-generator\" />");
    c.omitAttributes = {"ETHADDR", "TYPE"};
    EXPECT_EQ(KovaScanReply(c, true),
              "<KOVA DIR=\"Reply\" CMD=\"Device_ScanTarvik_2\" ARTICLENUMBER=\"7730\" SERIAL=\"100011\" "
              "IPADDR=\"10.77.0.11\" NETMASK=\"255.255.255.0\" GATEWAYIP=\"10.77.0.254\" "
              "CONNECT_STATE=\"DISCONNECTED\" USERSTRING=\"left\" />");
    c = Sensor();
    c.malformedAttributes = true;
    EXPECT_EQ(KovaScanReply(c, true),
              "<KOVA DIR=\"Reply\" CMD=\"Device_ScanTarvik_2\" ARTICLENUMBER=\"7730\" SERIAL=\"100011\" "
              "IPADDR=\"10.77.0.11\" NETMASK=\"255.255.0.255\" GATEWAYIP=\"10.77.0.254.7\" ETHADDR=\"02:50:4F:56:00\" "
              "CONNECT_STATE=\" DISCONNECTED\" USERSTRING=\"left\"x\" TYPE=\"profile-generator");
}

// Over a real segment: the sensor answers each scan by broadcast to the asking
// port from its own address, and takes a network setting only for its MAC.
TEST_F(SimKovaNetwork, AnswersScansAndAppliesItsOwnNetworkSetting)
{
    std::unique_ptr<SimKova> sensor;
    ASSERT_NO_FATAL_FAILURE(Start([&](std::string &error) {
        sensor.reset(new SimKova(Sensor()));
        return sensor->Start(&error);
    }));
    std::string text, from;
    ASSERT_TRUE(host.Ask({kScan}, text, from));
    EXPECT_EQ(text, KovaScanReply(Sensor(), false));
    EXPECT_EQ(from, "10.77.0.11");
    ASSERT_TRUE(host.Ask({kScan2}, text, from));
    EXPECT_EQ(text, KovaScanReply(Sensor(), true));
    const std::vector<KovaRequest> first = sensor->Requests();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].text, kScan);
    EXPECT_EQ(first[0].from, "10.77.0.1");
    EXPECT_EQ(first[0].fromPort, 32004);

    // Another device's MAC: recorded, not answered (counted at the end), nothing changes.
    const std::string other = "<KOVA DIR=\"Request\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50:4f:56:00:0c\" "
                              "IPADDR=\"10.77.0.60\" GATEWAYIP=\"10.77.0.254\" NETMASK=\"255.255.255.0\" />";
    ASSERT_TRUE(host.Deliver(other, *sensor));
    EXPECT_EQ(sensor->Identity().ipAddress, "10.77.0.11");

    const std::string own = "<KOVA DIR=\"Request\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50:4f:56:00:0b\" "
                            "IPADDR=\"10.77.0.51\" GATEWAYIP=\"10.77.0.1\" NETMASK=\"255.255.0.0\" />";
    ASSERT_TRUE(host.Ask({own}, text, from));
    EXPECT_EQ(text, "<KOVA DIR=\"ReplyOk\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50:4F:56:00:0B\" "
                    "IPADDR=\"10.77.0.51\" NETMASK=\"255.255.0.0\" GATEWAYIP=\"10.77.0.1\" />");
    EXPECT_EQ(sensor->Identity().ipAddress, "10.77.0.51");

    ASSERT_TRUE(host.Ask({kScan2}, text, from));
    EXPECT_NE(text.find("IPADDR=\"10.77.0.51\" NETMASK=\"255.255.0.0\" GATEWAYIP=\"10.77.0.1\""), std::string::npos)
        << text;
    EXPECT_EQ(from, "10.77.0.11") << "the interface keeps its address; only the record moves";

    // One reply for each scan and each setting of its own MAC that came in, nothing else.
    sensor->Stop();
    EXPECT_EQ(sensor->RepliesSent(), CountRequests(*sensor, kScan) + CountRequests(*sensor, kScan2) +
                                         CountRequests(*sensor, own));
}

TEST_F(SimKovaNetwork, AnswersOnlyTheChosenScan)
{
    KovaConfig config = Sensor();
    config.answers = KovaScans::Second;
    std::unique_ptr<SimKova> sensor;
    ASSERT_NO_FATAL_FAILURE(Start([&](std::string &error) {
        sensor.reset(new SimKova(config));
        return sensor->Start(&error);
    }));
    std::string text, from;
    ASSERT_TRUE(host.Ask({kScan, kScan2}, text, from));
    EXPECT_EQ(text, KovaScanReply(config, true));
    ASSERT_TRUE(host.Deliver(kScan, *sensor));
    sensor->Stop();
    EXPECT_EQ(sensor->RepliesSent(), CountRequests(*sensor, kScan2)) << "only the second scan is answered";
}

// A sensor says CONNECTED while a host is connected to it, and DISCONNECTED again as soon as
// that host has closed its connection: a host that closes and at once asks who holds the
// sensor must not find it held by its own closed connection.
TEST_F(SimKovaNetwork, ConnectStateFollowsTheSensorsConnections)
{
    std::unique_ptr<SensorSimulator> connections;
    std::unique_ptr<SimKova> sensor;   // ends before the simulator it asks
    ASSERT_NO_FATAL_FAILURE(Start([&](std::string &error) {
        SimulatorConfig sim;
        sim.address = "10.77.0.11";
        connections.reset(new SensorSimulator(sim));
        if (!connections->Start(&error))
            return false;
        KovaConfig config = Sensor();
        SensorSimulator *held = connections.get();
        config.hostConnected = [held] { return held->HostConnected(); };
        sensor.reset(new SimKova(config));
        return sensor->Start(&error);
    }));
    KovaConfig disconnected = Sensor(), connected = Sensor();
    connected.identity.connectState = "CONNECTED";

    std::string text, from;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        host.answered.clear();
        ASSERT_TRUE(host.Ask({kScan2}, text, from));
        EXPECT_EQ(text, KovaScanReply(disconnected, true));

        int link = -1;
        ASSERT_TRUE(lab.Host().Run([&] {
            link = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(32001);
            inet_pton(AF_INET, "10.77.0.11", &to.sin_addr);
            if (connect(link, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
                close(link);
                link = -1;
            }
        }));
        ASSERT_GE(link, 0);
        ASSERT_TRUE(connections->WaitForSessionCount(1, 10000));
        host.answered.clear();
        ASSERT_TRUE(host.Ask({kScan2}, text, from));
        EXPECT_EQ(text, KovaScanReply(connected, true));

        // Asked right after the close, without waiting for the simulator to notice it.
        close(link);
        host.answered.clear();
        ASSERT_TRUE(host.Ask({kScan2}, text, from));
        EXPECT_EQ(text, KovaScanReply(disconnected, true));
    }
    sensor->Stop();
}

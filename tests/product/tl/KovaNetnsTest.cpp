// KOVA discovery and network setting over a real Ethernet segment: the host
// and every simulated sensor in network namespaces of their own (see
// tests/netns/NetnsLab.h), so the broadcasts never leave the test. The
// discovery runs on the test's own thread, moved into the host namespace for
// the call; each simulated sensor is made on a thread inside its namespace.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "product/tl/KovaDiscovery.h"
#include "product/tl/KovaReply.h"
#include "tests/netns/NetnsLab.h"
#include "tests/sim/SimKova.h"

using namespace GenTLCore::PovixTL;
using namespace PovixNetns;
using PovixSim::KovaConfig;
using PovixSim::SimKova;

namespace {

using Replies = std::unordered_map<std::string, std::string>;

/// Whether \a replies has one filed under each of \a addresses.
bool HasAll(const Replies &replies, const std::set<std::string> &addresses)
{
    for (const std::string &a : addresses) {
        if (replies.count(a) == 0)
            return false;
    }
    return true;
}

/// Discoveries of \a kova (on the calling thread, in its namespace) until one has \a complete
/// replies or a deadline passes: the replies of the last.
Replies DiscoverUntil(KovaDiscovery &kova, const std::function<bool(const Replies &)> &complete,
                      int *rounds = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Replies replies;
    int n = 0;
    do {
        replies = kova.DiscoverDevices();
        ++n;
    } while (!complete(replies) && std::chrono::steady_clock::now() < deadline);
    if (rounds != nullptr)
        *rounds = n;
    return replies;
}

/// A sensor at \a address (its namespace's address and what it claims) on 10.77.0.0/24.
KovaConfig Sensor(const std::string &address, const std::string &macByte)
{
    KovaConfig c;
    c.identity.ipAddress = address;
    c.identity.gateway = "10.77.0.254";
    c.identity.macAddress = "02:50:4F:56:00:" + macByte;
    c.identity.serialNumber = "1000" + macByte;
    c.identity.userString = "sensor " + macByte;
    return c;
}

/// A lab whose sensors are simulated in their namespaces.
class KovaLab
{
public:
    struct Member
    {
        std::string cidr;     // the namespace's address
        KovaConfig config;
    };

    bool Create(const LabOptions &options, const std::vector<Member> &members, std::string &error)
    {
        if (!lab.Create(options, error))
            return false;
        for (const Member &m : members) {
            const int index = lab.AddSensor(m.cidr, error);
            if (index < 0)
                return false;
            bool started = false;
            std::unique_ptr<SimKova> sim;
            if (!lab.Sensor(size_t(index)).Run([&] {
                    sim.reset(new SimKova(m.config));
                    started = sim->Start(&error);
                }) ||
                !started)
                return false;
            sims.push_back(std::move(sim));
        }
        return true;
    }
    SimKova &Sim(size_t i) { return *sims.at(i); }
    const NetnsLab &Lab() const { return lab; }

    /// Discoveries until one has \a complete replies: a request or reply is a datagram, and a
    /// reply after the collection's window is not taken. The replies of the last; \a rounds
    /// tells how many it took.
    Replies Discover(KovaDiscovery &kova, const std::function<bool(const Replies &)> &complete,
                     int *rounds = nullptr)
    {
        ScopedNetns in(lab.Host());
        EXPECT_TRUE(in.Entered());
        return DiscoverUntil(kova, complete, rounds);
    }
    /// Discoveries until one has a reply filed under each of \a addresses.
    Replies Discover(KovaDiscovery &kova, const std::set<std::string> &addresses, int *rounds = nullptr)
    {
        return Discover(kova, [&](const Replies &r) { return HasAll(r, addresses); }, rounds);
    }
    /// One network setting: whether a sensor confirmed it.
    bool SetNetwork(const std::string &mac, const std::string &ip, const std::string &netmask,
                    const std::string &gateway)
    {
        ScopedNetns in(lab.Host());
        EXPECT_TRUE(in.Entered());
        KovaDiscovery kova;
        return kova.SetNetworkConfig(mac, ip, netmask, gateway);
    }
    /// The network setting, sent again until a sensor confirms it (on a busy machine the
    /// confirmation may come after the collection's window; the sensor takes the same setting
    /// again) or a deadline passes.
    bool SetNetworkUntilConfirmed(const std::string &mac, const std::string &ip, const std::string &netmask,
                                  const std::string &gateway)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            if (SetNetwork(mac, ip, netmask, gateway))
                return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

private:
    NetnsLab lab;
    std::vector<std::unique_ptr<SimKova>> sims;   // stopped before the namespaces go
};

/**
 * Occupies the descriptors below 1100, so the discovery's sockets get numbers
 * above FD_SETSIZE (1024), where a select-based wait would write past its set.
 */
class HighDescriptors
{
public:
    HighDescriptors()
    {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
            limit.rlim_cur = 1200;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 1200)
            return;
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            held.push_back(fd);
            if (fd >= 1100)
                break;
        }
    }
    ~HighDescriptors()
    {
        for (int fd : held)
            close(fd);
    }
    bool Active() const { return !held.empty() && held.back() >= 1100; }

private:
    std::vector<int> held;
};

KovaReplyVerdict Read(const Replies &replies, const std::string &ip, const std::vector<NicEntry> &hosts,
                      KovaDevice &device)
{
    auto it = replies.find(ip);
    if (it == replies.end()) {
        ADD_FAILURE() << "no reply filed under " << ip;
        return KovaReplyVerdict::NoIpAddress;
    }
    return ReadKovaReply(it->second, hosts, device);
}

} // namespace

TEST(KovaDiscovery, FindsSensorsWithTheirAccessStatesAndDropsFilteredReplies)
{
    POVIX_SKIP_WITHOUT_NETNS();
    KovaConfig busy = Sensor("10.77.0.12", "0C");
    busy.identity.connectState = "CONNECTED";
    KovaConfig outside = Sensor("192.168.55.13", "0D");
    outside.identity.gateway = "192.168.55.1";
    KovaConfig camera = Sensor("10.77.0.14", "0E");
    camera.identity.type = "camera";
    KovaConfig noMac = Sensor("10.77.0.15", "0F");
    noMac.omitAttributes = {"ETHADDR"};
    KovaConfig noMask = Sensor("10.77.0.16", "10");
    noMask.omitAttributes = {"NETMASK"};
    KovaConfig noGateway = Sensor("10.77.0.17", "11");
    noGateway.omitAttributes = {"GATEWAYIP"};
    KovaConfig malformed = Sensor("10.77.0.18", "12");
    malformed.malformedAttributes = true;

    KovaLab lab;
    std::string error;
    ASSERT_TRUE(lab.Create(LabOptions(),
                           {{"10.77.0.11/24", Sensor("10.77.0.11", "0B")},
                            {"10.77.0.12/24", busy},
                            {"192.168.55.13/24", outside},
                            {"10.77.0.14/24", camera},
                            {"10.77.0.15/24", noMac},
                            {"10.77.0.16/24", noMask},
                            {"10.77.0.17/24", noGateway},
                            {"10.77.0.18/24", malformed}},
                           error))
        << error;

    HighDescriptors high;
    if (!high.Active())
        std::printf("(the descriptor limit keeps the sockets below 1024 in this run)\n");
    KovaDiscovery kova;
    int rounds = 0;
    const Replies replies = lab.Discover(kova, {"10.77.0.11", "10.77.0.12", "192.168.55.13", "10.77.0.14",
                                                "10.77.0.15", "10.77.0.16", "10.77.0.17", "10.77.0.18"},
                                         &rounds);
    EXPECT_TRUE(kova.IsDiscoveryDone());
    EXPECT_EQ(replies.size(), 8u);

    // The host side as the discovery saw it: lo and eth0, with the gateway.
    const std::vector<NicEntry> &hosts = kova.HostInterfaces();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[1].NameText(), "eth0");
    ASSERT_EQ(hosts[1].Addresses().size(), 1u);
    EXPECT_EQ(hosts[1].Addresses()[0].AddressText(), "10.77.0.1");
    EXPECT_EQ(hosts[1].Addresses()[0].NetmaskText(), "255.255.255.0");
    EXPECT_EQ(hosts[1].Addresses()[0].BroadcastText(), "10.77.0.255");
    EXPECT_EQ(hosts[1].GatewayText(), "10.77.0.254");

    struct Expect
    {
        const char *ip;
        KovaReplyVerdict verdict;
        bool inSubnet;
        bool inUse;
        const char *serial;
    };
    using V = KovaReplyVerdict;
    const Expect expected[] = {
        {"10.77.0.11", V::Accepted, true, false, "10000B"},
        {"10.77.0.12", V::Accepted, true, true, "10000C"},      // BUSY
        {"192.168.55.13", V::Accepted, false, false, "10000D"}, // NOACCESS
        {"10.77.0.14", V::ForeignType, false, false, ""},
        {"10.77.0.15", V::NoMacAddress, false, false, ""},
        {"10.77.0.16", V::NoNetmask, false, false, ""},
        {"10.77.0.17", V::NoGateway, false, false, ""},
        {"10.77.0.18", V::BadMacAddress, false, false, ""},
    };
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.ip);
        KovaDevice d;
        ASSERT_EQ(Read(replies, e.ip, hosts, d), e.verdict);
        if (e.verdict != V::Accepted)
            continue;
        EXPECT_EQ(d.ipAddressText, e.ip);
        EXPECT_EQ(d.articleNumber, "7730");
        EXPECT_EQ(d.serialNumber, e.serial);
        EXPECT_EQ(d.userString, std::string("sensor ") + (e.serial + 4)) << "the second scan's reply is kept";
        EXPECT_EQ(d.macAddress, 0x02504F560000ull | std::stoull(e.serial + 4, nullptr, 16));
        EXPECT_EQ(d.inSubnet, e.inSubnet);
        EXPECT_EQ(d.inUse, e.inUse);
    }

    // In each discovery the wildcard socket and eth0's socket each sent the first scan, then the
    // second: four requests a round. (On a busy machine a reply may come after a round's window,
    // and the discovery is made again.)
    const size_t requests = size_t(4 * rounds);
    ASSERT_TRUE(lab.Sim(0).WaitForRequests(requests, 10000));
    const std::vector<PovixSim::KovaRequest> seen = lab.Sim(0).Requests();
    ASSERT_EQ(seen.size(), requests) << "in " << rounds << " discoveries";
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i / 4) + ", request " + std::to_string(i % 4));
        EXPECT_EQ(seen[i].text, i % 2 ? kKovaScanRequest2 : kKovaScanRequest);
        EXPECT_EQ(seen[i].from, "10.77.0.1");
        EXPECT_EQ(seen[i].fromPort, kKovaLocalPort);
    }
}

TEST(KovaDiscovery, NetworkSettingMovesOnlyTheAddressedSensor)
{
    POVIX_SKIP_WITHOUT_NETNS();
    // Without a default route the wildcard socket cannot send its broadcast;
    // eth0's socket still reaches the sensors, for discovery and setting alike.
    for (const char *gateway : {"10.77.0.254", ""}) {
        SCOPED_TRACE(std::string("gateway '") + gateway + "'");
        KovaLab lab;
        std::string error;
        LabOptions options;
        options.gateway = gateway;
        ASSERT_TRUE(lab.Create(options,
                               {{"10.77.0.11/24", Sensor("10.77.0.11", "0B")},
                                {"10.77.0.12/24", Sensor("10.77.0.12", "0C")}},
                               error))
            << error;

        // Texts that would add attributes of their own to the request are refused
        // before anything is sent; the valid request after them is the only one seen.
        EXPECT_FALSE(lab.SetNetwork("02:50:4f:56:00:0b\" IPADDR=\"10.77.0.99", "10.77.0.51", "255.255.255.0",
                                    "10.77.0.254"));
        EXPECT_FALSE(lab.SetNetwork("02:50:4f:56:00:0b", "10.77.0.51\" NETMASK=\"0.0.0.0", "255.255.255.0",
                                    "10.77.0.254"));
        ASSERT_TRUE(lab.SetNetworkUntilConfirmed("02:50:4f:56:00:0b", "10.77.0.51", "255.255.255.0", "10.77.0.254"));
        EXPECT_EQ(lab.Sim(0).Identity().ipAddress, "10.77.0.51");
        EXPECT_EQ(lab.Sim(1).Identity().ipAddress, "10.77.0.12");
        size_t setRequests = 0;
        for (const PovixSim::KovaRequest &r : lab.Sim(0).Requests()) {
            if (r.text.find("Device_SetNetwork") == std::string::npos)
                continue;
            ++setRequests;
            EXPECT_EQ(r.text, KovaDiscovery::SetNetworkRequest("02:50:4f:56:00:0b", "10.77.0.51", "255.255.255.0",
                                                               "10.77.0.254"));
        }
        EXPECT_GE(setRequests, 1u);

        KovaDiscovery kova;
        const Replies replies = lab.Discover(kova, {"10.77.0.51", "10.77.0.12"});
        EXPECT_EQ(replies.count("10.77.0.11"), 0u);
        ASSERT_EQ(replies.count("10.77.0.51"), 1u);
        EXPECT_NE(replies.at("10.77.0.51").find("ETHADDR=\"02:50:4F:56:00:0B\""), std::string::npos);
        EXPECT_EQ(replies.count("10.77.0.12"), 1u);

        // No device has this MAC: nobody confirms.
        EXPECT_FALSE(lab.SetNetwork("02:50:4f:56:00:77", "10.77.0.52", "255.255.255.0", "10.77.0.254"));
    }
}

// While a sensor floods the host with datagrams, the discovery still ends in
// time and finds the others. (That the collection also ends when datagrams come
// faster than it reads them is shown on a recorded clock by
// KovaCollection.ADatagramStreamThatNeverStopsEndsAtTheLimit.)
TEST(KovaDiscovery, ADiscoveryDuringAFloodEndsInTimeAndFindsTheOthers)
{
    POVIX_SKIP_WITHOUT_NETNS();
    KovaConfig flooder = Sensor("10.77.0.12", "0C");
    flooder.floodMs = 60000;
    flooder.replyDelayMs = 100;   // the quiet sensor's reply is in before the flood starts
    KovaLab lab;
    std::string error;
    ASSERT_TRUE(lab.Create(LabOptions(),
                           {{"10.77.0.11/24", Sensor("10.77.0.11", "0B")}, {"10.77.0.12/24", flooder}}, error))
        << error;
    KovaDiscovery kova;
    // Each collection ends by kKovaCollectionLimitMs however long the flood lasts; the bound
    // leaves a busy machine room and is far below the flood's length.
    int64_t longestMs = 0;
    auto start = std::chrono::steady_clock::now();
    const Replies replies = lab.Discover(kova, [&](const Replies &r) {
        const auto now = std::chrono::steady_clock::now();
        longestMs = std::max<int64_t>(longestMs,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
        start = now;
        return HasAll(r, {"10.77.0.11", "10.77.0.12"});
    });
    EXPECT_LT(longestMs, 20000) << "the collection ends by " << kKovaCollectionLimitMs << " ms at the latest";
    EXPECT_EQ(replies.count("10.77.0.11"), 1u);
    EXPECT_EQ(replies.count("10.77.0.12"), 1u);
    EXPECT_GT(lab.Sim(1).RepliesSent(), 100u) << "the flood did run";
    lab.Sim(1).Stop();
}

// A sensor claiming another's address never takes its place, whichever answers first.
TEST(KovaDiscovery, AReplyClaimingAnotherSensorsAddressDoesNotReplaceIt)
{
    POVIX_SKIP_WITHOUT_NETNS();
    for (bool impostorFirst : {true, false}) {
        SCOPED_TRACE(impostorFirst ? "impostor first" : "device first");
        KovaConfig device = Sensor("10.77.0.11", "0B");
        KovaConfig impostor = Sensor("10.77.0.11", "0C");   // in the namespace of 10.77.0.12
        (impostorFirst ? device : impostor).replyDelayMs = 150;   // well inside the window
        KovaLab lab;
        std::string error;
        ASSERT_TRUE(lab.Create(LabOptions(), {{"10.77.0.11/24", device}, {"10.77.0.12/24", impostor}}, error))
            << error;
        // A round whose device reply came after the window files the impostor's alone: only
        // a round that took both tells which one keeps the place, so the discovery is repeated
        // until the device's is filed (an impostor that takes the place in every round fails).
        KovaDiscovery kova;
        const Replies replies = lab.Discover(kova, [](const Replies &r) {
            auto it = r.find("10.77.0.11");
            return it != r.end() && it->second.find("ETHADDR=\"02:50:4F:56:00:0B\"") != std::string::npos;
        });
        ASSERT_EQ(replies.size(), 1u);
        ASSERT_EQ(replies.count("10.77.0.11"), 1u);
        EXPECT_NE(replies.at("10.77.0.11").find("ETHADDR=\"02:50:4F:56:00:0B\""), std::string::npos)
            << replies.at("10.77.0.11");
        ASSERT_TRUE(lab.Sim(1).WaitForRequests(4, 10000));
    }
}

// More host addresses than the socket table holds: the table is filled (the
// wildcard socket and 19 addresses, two requests each) and the rest is left
// to the wildcard socket.
TEST(KovaDiscovery, MoreAddressesThanSocketSlotsFillTheTableOnly)
{
    POVIX_SKIP_WITHOUT_NETNS();
    KovaLab lab;
    std::string error;
    ASSERT_TRUE(lab.Create(LabOptions(), {{"10.77.0.11/24", Sensor("10.77.0.11", "0B")}}, error)) << error;
    std::vector<std::string> lines;
    for (int i = 0; i < 24; ++i)
        lines.push_back("addr add 10.77.0." + std::to_string(100 + i) + "/24 dev eth0");
    ASSERT_TRUE(lab.Lab().Host().Ip(lines, error)) << error;

    KovaDiscovery kova;
    int rounds = 0;
    const Replies replies = lab.Discover(kova, {"10.77.0.11"}, &rounds);
    EXPECT_EQ(replies.count("10.77.0.11"), 1u);
    const size_t requests = size_t(2 * kKovaSocketSlots * rounds);
    ASSERT_TRUE(lab.Sim(0).WaitForRequests(requests, 10000));
    EXPECT_EQ(lab.Sim(0).Requests().size(), requests);
    ASSERT_EQ(kova.HostInterfaces().size(), 2u);
    EXPECT_EQ(kova.HostInterfaces()[1].Addresses().size(), 25u);
}

// The stand-alone simulator answers with what its command line says.
TEST(KovaDiscovery, FindsTheStandAloneSimulator)
{
    POVIX_SKIP_WITHOUT_NETNS();
    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Create(LabOptions(), error)) << error;
    ASSERT_EQ(lab.AddSensor("10.77.0.21/24", error), 0) << error;
    std::unique_ptr<NetnsChild> sim = NetnsChild::Start(
        lab.Sensor(0),
        {POVIX_SIM_BINARY, "--address", "10.77.0.21", "--port", "0", "--kova", "--kova-serial", "555",
         "--kova-gateway", "10.77.0.254", "--kova-mac", "02:50:4f:56:00:21", "--kova-user", "on the line",
         "--kova-connected"},
        error);
    ASSERT_NE(sim, nullptr) << error;
    std::string line;
    ASSERT_TRUE(sim->WaitForLine("answers KOVA", 10000, line)) << "last line: " << line;

    KovaDiscovery kova;
    Replies replies;
    {
        ScopedNetns in(lab.Host());
        ASSERT_TRUE(in.Entered());
        replies = DiscoverUntil(kova, [](const Replies &r) { return r.count("10.77.0.21") != 0; });
    }
    KovaDevice d;
    ASSERT_EQ(Read(replies, "10.77.0.21", kova.HostInterfaces(), d), KovaReplyVerdict::Accepted);
    EXPECT_EQ(d.serialNumber, "555");
    EXPECT_EQ(d.userString, "on the line");
    EXPECT_EQ(d.macAddress, 0x02504F560021ull);
    EXPECT_TRUE(d.inSubnet);
    EXPECT_TRUE(d.inUse);
    EXPECT_EQ(sim->Stop(SIGTERM, 10000), 0) << "povix-sim ends cleanly on SIGTERM";
}

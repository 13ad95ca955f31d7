/*
 * Builds a small network in a separate namespace, scans its interfaces from inside and compares
 * the resulting list with what was configured. The scan has to run within the lab's host side, or
 * it would list the machine's own interfaces; the results are checked afterwards from the filled
 * config. Both tests are skipped where namespaces are not available.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "product/tl/NetworkInterfaces.h"
#include "tests/netns/NetnsLab.h"

using namespace GenTLCore::PovixTL;
using namespace PovixNetns;

namespace {

std::vector<std::string> AddressTexts(const NicEntry &e)
{
    std::vector<std::string> texts;
    for (const NicAddress &a : e.Addresses())
        texts.push_back(a.AddressText() + "/" + a.NetmaskText() + " bcast " + a.BroadcastText());
    return texts;
}

} // namespace

// The host side of a lab, with what the scan must list and what it must leave out:
// a second address, a labelled alias, a down interface, an IPv6-only interface.
TEST(NicScan, ListsTheNamespacesInterfacesWithAddressesMacMtuAndGateway)
{
    POVIX_SKIP_WITHOUT_NETNS();
    NetnsLab lab;
    std::string error;
    LabOptions options;
    options.hostAddresses = {"10.77.0.1/24", "10.78.0.1/16"};
    options.gateway = "10.77.0.254";
    ASSERT_TRUE(lab.Create(options, error)) << error;
    // The down interface gets an IPv4 address, so only its state can keep it off the list. The
    // "brd +" derives the broadcast address from the prefix.
    ASSERT_TRUE(lab.Host().Ip({"link set eth0 address 02:00:00:77:00:01", "link set eth0 mtu 1400",
                               "addr add 10.79.0.1/24 brd + dev eth0 label eth0:1",
                               "link add down0 type veth peer name down0p", "addr add 10.90.0.1/24 dev down0",
                               "link add v6only type veth peer name v6onlyp", "link set v6onlyp up",
                               "link set v6only up",
                               "addr add fd00::1/64 dev v6only"},
                              error))
        << error;

    network_config config;
    {
        ScopedNetns in(lab.Host());
        // Stops the test before it can scan the wrong namespace.
        ASSERT_TRUE(in.Entered());
        ScanNetworkInterfaces(config);
    }
    const std::vector<NicEntry> list = config.GetInterfaces();
    ASSERT_EQ(list.size(), 3u);

    EXPECT_EQ(list[0].NameText(), "lo");
    EXPECT_EQ(list[0].MacText(), "00:00:00:00:00:00");
    EXPECT_EQ(AddressTexts(list[0]), std::vector<std::string>{"127.0.0.1/255.0.0.0 bcast 0.0.0.0"});

    EXPECT_EQ(list[1].NameText(), "eth0");
    EXPECT_EQ(list[1].MacText(), "02:00:00:77:00:01");
    EXPECT_EQ(list[1].Mtu(), 1400);
    EXPECT_EQ(AddressTexts(list[1]), (std::vector<std::string>{"10.77.0.1/255.255.255.0 bcast 10.77.0.255",
                                                               "10.78.0.1/255.255.0.0 bcast 10.78.255.255"}));

    // The label makes the alias an entry of its own with the parent's MAC, while the unlabelled
    // second address stays under eth0.
    EXPECT_EQ(list[2].NameText(), "eth0:1");
    EXPECT_EQ(list[2].MacText(), "02:00:00:77:00:01");
    EXPECT_EQ(AddressTexts(list[2]), std::vector<std::string>{"10.79.0.1/255.255.255.0 bcast 10.79.0.255"});

    for (const NicEntry &e : list)
        EXPECT_EQ(e.GatewayText(), "10.77.0.254") << e.NameText();
}

TEST(NicScan, WithoutADefaultRouteTheGatewayIsZero)
{
    POVIX_SKIP_WITHOUT_NETNS();
    NetnsLab lab;
    std::string error;
    LabOptions options;
    // An empty gateway leaves the lab without a default route.
    options.gateway.clear();
    ASSERT_TRUE(lab.Create(options, error)) << error;
    network_config config;
    ASSERT_TRUE(lab.Host().Run([&] { ScanNetworkInterfaces(config); }));
    const std::vector<NicEntry> list = config.GetInterfaces();
    // Also ensures that the loop below has entries to check.
    ASSERT_EQ(list.size(), 2u);
    for (const NicEntry &e : list)
        EXPECT_EQ(e.Gateway(), 0u) << e.NameText();
}

/*
 * Checks the conversions between text and numbers for IPv4 and MAC addresses, the netmask and
 * subnet decisions made on such texts, and the NicAddress and NicEntry records of a host's
 * interfaces. Parse cases put a marker into the output first, so a refusal must show both as a
 * false return and as an unchanged marker. Parsed IPv4 numbers hold the first text field in the
 * highest byte, while the records use network byte order, hence the htonl calls.
 */
#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "product/tl/AddressText.h"
#include "product/tl/NicEntry.h"

using namespace GenTLCore::PovixTL;

namespace {

// EXPECT is used because gtest's ASSERT macros return without a value and so fit only void
// functions. A bad text marks the calling test as failed, and the record is still returned.
NicAddress HostAddress(const char *address, const char *netmask)
{
    NicAddress a;
    EXPECT_TRUE(a.SetAddressText(address));
    EXPECT_TRUE(a.SetNetmaskText(netmask));
    return a;
}

} // namespace

TEST(IpAddressText, CanonicalTextsParseAndFormatBack)
{
    struct Case { const char *text; uint32_t value; };
    const Case cases[] = {
        {"192.168.100.20", 0xC0A86414u},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"10.0.1.44", 0x0A00012Cu},
        {"1.2.3.4", 0x01020304u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The marker is none of the expected values, so a parse that returns true without storing
        // anything fails below.
        uint32_t value = 0x5A5A5A5A;
        ASSERT_TRUE(ParseIpAddress(c.text, value));
        EXPECT_EQ(value, c.value);
        // Formats the expected number, not the parsed one, so the two directions fail
        // independently: 0x0A00012C is 0x0A, 0x00, 0x01, 0x2C, hence 10.0.1.44.
        EXPECT_EQ(FormatIpAddress(c.value), c.text);
    }
}

// Each of these would have given some address (or thrown) with a lenient integer
// conversion; an address read from the network must be refused instead.
TEST(IpAddressText, MalformedTextsAreRefusedAndLeaveTheValue)
{
    // std::string rather than const char *, so that the case built with length 8 keeps its
    // trailing NUL; as a C string it would be the valid 1.2.3.4.
    const std::string cases[] = {
        "10.0.0.300",          // a field above 255 would overlap the one before it
        "a.b.c.d",
        "12345678901.0.0.0",   // beyond 32 bits
        "",
        "1.2.3",
        "1.2.3.4.5",
        "1.2.3.",
        ".1.2.3",
        "1..3.4",
        " 1.2.3.4",
        "1.2.3.4 ",
        "+1.2.3.4",
        "-1.2.3.4",
        "1.2.3.-4",
        "1.2.3.0256",          // leading zeros do not hide a field above 255
        "1.2.3.00000000000000000256",
        "1.2. 3.4",
        "1.2.3.4\"",
        "1.2.3.4x",
        std::string("1.2.3.4\0", 8),
        "0x1.2.3.4",
        "1234.0.0.0",
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        uint32_t value = 0x5A5A5A5A;
        EXPECT_FALSE(ParseIpAddress(text, value));
        EXPECT_EQ(value, 0x5A5A5A5Au);
        // A parser that stored fields as it read them would have put 1 into octets[0] for "1.2.3"
        // before finding the fourth field absent; the 7 must survive.
        int32_t octets[4] = {7, 7, 7, 7};
        EXPECT_FALSE(ParseIpOctets(text, octets));
        EXPECT_EQ(octets[0], 7);
    }
}

// Sensors write fields with leading zeros; they are decimal, as a sensor means them. An
// octal reading (inet_aton, getaddrinfo) would take 020 as 16 and reach another device, so
// only the formatted number is canonical: that is the text to connect to.
TEST(IpAddressText, LeadingZerosAreDecimalAndNotCanonical)
{
    struct Case { const char *text; uint32_t value; const char *canonical; };
    const Case cases[] = {
        {"192.168.001.020", 0xC0A80114u, "192.168.1.20"},
        {"010.077.000.011", 0x0A4D000Bu, "10.77.0.11"},
        {"00.00.00.00", 0, "0.0.0.0"},
        {"255.255.255.0255", 0xFFFFFFFFu, "255.255.255.255"},
        {"1.2.3.0000000000000000000004", 0x01020304u, "1.2.3.4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t value = 0x5A5A5A5A;
        ASSERT_TRUE(ParseIpAddress(c.text, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(FormatIpAddress(value), c.canonical);
        EXPECT_FALSE(IsCanonicalIpAddress(c.text));
        EXPECT_TRUE(IsCanonicalIpAddress(c.canonical));
    }
    // False covers malformed texts as well as valid ones with padding, so the check needs no
    // separate parse before it.
    EXPECT_FALSE(IsCanonicalIpAddress("1.2.3.256"));
    EXPECT_FALSE(IsCanonicalIpAddress(""));
}

TEST(IpAddressText, OctetsComeInTextOrder)
{
    int32_t octets[4] = {};
    ASSERT_TRUE(ParseIpOctets("192.168.0.255", octets));
    EXPECT_EQ(octets[0], 192);
    EXPECT_EQ(octets[1], 168);
    EXPECT_EQ(octets[2], 0);
    EXPECT_EQ(octets[3], 255);
}

// The lowest byte becomes the last pair, and bits 48 to 63 are dropped: 0xFFFF001A2B3C4D5E prints
// as 00:1a:2b:3c:4d:5e. NicEntry::MacText, tested below, uses upper case instead.
TEST(MacAddressText, FormatsSixLowerCasePairsOfTheLow48Bits)
{
    struct Case { uint64_t value; const char *text; };
    const Case cases[] = {
        {1, "00:00:00:00:00:01"},
        {0x001A2B3C4D5Eull, "00:1a:2b:3c:4d:5e"},
        {0xFFFF001A2B3C4D5Eull, "00:1a:2b:3c:4d:5e"},
        {0xFFFFFFFFFFFFull, "ff:ff:ff:ff:ff:ff"},
        {0, "00:00:00:00:00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatMacAddress(c.value), c.text);
}

TEST(MacAddressText, ParsesSixHexFieldsOfEitherCase)
{
    struct Case { const char *text; uint64_t value; };
    // A single digit fills a whole byte, so 0:1:2:3:4:5 gives 0x000102030405 and not 0x012345.
    const Case cases[] = {
        {"00:1a:2B:3c:4D:5e", 0x001A2B3C4D5Eull},
        {"00:1A:2B:3C:4D:5E", 0x001A2B3C4D5Eull},
        {"0:1:2:3:4:5", 0x000102030405ull},
        {"ff:ff:ff:ff:ff:ff", 0xFFFFFFFFFFFFull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t value = 77;
        ASSERT_TRUE(ParseMacAddress(c.text, value));
        EXPECT_EQ(value, c.value);
    }
    // What FormatMacAddress writes reads back to the same number.
    uint64_t back = 0;
    ASSERT_TRUE(ParseMacAddress(FormatMacAddress(0x0A0B0C0D0E0Full), back));
    EXPECT_EQ(back, 0x0A0B0C0D0E0Full);
}

TEST(MacAddressText, MalformedTextsAreRefusedAndLeaveTheValue)
{
    const std::string cases[] = {
        "",
        "00:1a:2b:3c:4d",
        "00:1a:2b:3c:4d:5e:6f",
        "001:1a:2b:3c:4d:5e",
        "0x1:1a:2b:3c:4d:5e",
        "00-1a-2b-3c-4d-5e",
        "g0:1a:2b:3c:4d:5e",
        "00:1a:2b:3c:4d:5e ",
        " 00:1a:2b:3c:4d:5e",
        ":1a:2b:3c:4d:5e",
        "00:1a::3c:4d:5e",
        "-1:1a:2b:3c:4d:5e",
        std::string("00:1a:2b:3c:4d:5e\0", 18),
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        uint64_t value = 77;
        EXPECT_FALSE(ParseMacAddress(text, value));
        EXPECT_EQ(value, 77u);
    }
}

// 32 ones count as a netmask although no zero follows, but zero does not, as it has no leading
// one. 0xFFFFFF01 fails because a one follows the zeros.
TEST(Netmask, OnlyLeadingOnesFollowedByZerosAreNetmasks)
{
    struct Case { uint32_t mask; bool netmask; };
    const Case cases[] = {
        {0xFFFFFF00u, true}, {0xFFFFFFFFu, true}, {0x80000000u, true}, {0xFFFE0000u, true},
        {0, false}, {0xFF00FF00u, false}, {0x00FFFFFFu, false}, {0xFFFFFF01u, false}, {1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsContiguousNetmask(c.mask), c.netmask) << std::hex << c.mask;
}

TEST(Subnet, AddressesMatchWhenBothMaskedNetworksAreEqual)
{
    struct Case { const char *why, *a, *ma, *b, *mb; bool same; };
    const Case cases[] = {
        {"same /24", "192.168.100.20", "255.255.255.0", "192.168.100.1", "255.255.255.0", true},
        {"other /24", "192.168.100.20", "255.255.255.0", "192.168.101.1", "255.255.255.0", false},
        {"wider mask b", "192.168.100.20", "255.255.255.0", "192.168.100.1", "255.255.0.0", false},
        {"both /16", "192.168.100.20", "255.255.0.0", "192.168.7.1", "255.255.0.0", true},
        {"/32 on itself", "10.1.2.3", "255.255.255.255", "10.1.2.3", "255.255.255.255", true},
        // With a lenient reading both masks zero would make any two addresses match.
        {"zero masks", "10.1.2.3", "0.0.0.0", "192.168.1.1", "0.0.0.0", false},
        {"mask with a hole", "10.1.2.3", "255.0.255.0", "10.9.2.9", "255.0.255.0", false},
        {"malformed address", "10.1.2", "255.255.255.0", "10.1.2.3", "255.255.255.0", false},
        {"malformed mask", "10.1.2.3", "255.255.255.0 ", "10.1.2.3", "255.255.255.0", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsInSubnet(c.a, c.ma, c.b, c.mb), c.same) << c.why;
}

TEST(Subnet, HostSubnetLooksAtEveryAddressOfEveryInterface)
{
    NicEntry eth0;
    eth0.SetName("eth0");
    eth0.AddAddress(HostAddress("10.0.0.5", "255.255.255.0"));
    NicEntry eth1;
    eth1.SetName("eth1");
    eth1.AddAddress(HostAddress("192.168.100.2", "255.255.255.0"));
    eth1.AddAddress(HostAddress("172.16.1.1", "255.255.0.0"));
    NicEntry unknownMask;   // an address whose netmask request failed
    NicAddress noMask;
    // Only the address is set, so this record has no netmask to compare with.
    ASSERT_TRUE(noMask.SetAddressText("10.99.0.1"));
    unknownMask.AddAddress(noMask);
    const std::vector<NicEntry> hosts = {eth0, eth1, unknownMask};

    struct Case { const char *address, *netmask; bool inSubnet; };
    const Case cases[] = {
        {"10.0.0.77", "255.255.255.0", true},
        {"192.168.100.9", "255.255.255.0", true},
        {"172.16.200.3", "255.255.0.0", true},       // second address of the second entry
        {"172.16.200.3", "255.255.255.0", false},
        {"10.99.0.7", "255.255.255.0", false},       // only the mask-less address is near
        {"0.0.0.0", "0.0.0.0", false},
        {"10.0.0.77", "not a mask", false},
        // A sensor's zero or broken mask: the host's masks alone decide, and they never
        // match everything.
        {"10.0.0.77", "0.0.0.0", true},
        {"172.16.200.3", "255.0.255.0", true},
        {"10.0.1.77", "0.0.0.0", false},
        {"192.168.101.9", "255.0.255.0", false},
        {"10.99.0.7", "0.0.0.0", false},             // the mask-less host address matches nothing
        {"10.0.0.077", "000.0.0.0", true},           // leading zeros are decimal
        {"10.0.0.77", "255.255.255.000", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsInHostSubnet(c.address, c.netmask, hosts), c.inSubnet) << c.address << "/" << c.netmask;
    EXPECT_FALSE(IsInHostSubnet("10.0.0.77", "255.255.255.0", {}));
}

TEST(NicRecords, TextFormsOfTheFields)
{
    NicEntry e;
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    e.SetMac(mac);
    e.SetMtu(1500);
    // The setter takes network byte order. Without htonl a little-endian host would print
    // 1.100.168.192.
    e.SetGateway(htonl(0xC0A86401u));
    EXPECT_EQ(e.MacText(), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(e.MtuText(), "1500");
    EXPECT_EQ(e.GatewayText(), "192.168.100.1");
    EXPECT_EQ(NicEntry().MacText(), "00:00:00:00:00:00");

    NicAddress a = HostAddress("192.168.100.20", "255.255.255.0");
    ASSERT_TRUE(a.SetBroadcastText("192.168.100.255"));
    EXPECT_EQ(a.Address(), htonl(0xC0A86414u));
    EXPECT_EQ(a.AddressText(), "192.168.100.20");
    EXPECT_EQ(a.NetmaskText(), "255.255.255.0");
    EXPECT_EQ(a.BroadcastText(), "192.168.100.255");
    EXPECT_EQ(a.SubnetAddressText(0), "192.168.100.0");
    EXPECT_EQ(a.SubnetAddressText(5), "192.168.100.5");
    EXPECT_EQ(a.SubnetAddressText(300), "192.168.101.44");
}

TEST(NicRecords, TextSettersKeepTheFieldForNonAddresses)
{
    NicAddress a = HostAddress("10.1.2.3", "255.0.0.0");
    // "10.1.2.3.4" starts with the stored address, so a setter that cut it short would leave
    // AddressText unchanged; the false return and the other two fields still expose it.
    for (const char *bad : {"", "10.1.2", "10.1.2.3.4", "eth0", "10.1.2.300"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(a.SetAddressText(bad));
        EXPECT_FALSE(a.SetNetmaskText(bad));
        EXPECT_FALSE(a.SetBroadcastText(bad));
        EXPECT_EQ(a.AddressText(), "10.1.2.3");
        EXPECT_EQ(a.NetmaskText(), "255.0.0.0");
        // The broadcast was not set before, so it must still be zero after every refused text.
        EXPECT_EQ(a.Broadcast(), 0u);
    }
}

// Names are the kernel's bytes; any byte, also above 0x7F, comes back unchanged
// whatever the locale, and the narrow text stops at 63 bytes.
TEST(NicRecords, NameRoundTripsEveryByte)
{
    const std::string names[] = {"eth0", "eth0:1", "lo", "n\xE9t\xFF", std::string(15, 'x')};
    for (const std::string &n : names) {
        NicEntry e;
        e.SetName(n);
        // One wide character per byte: a multibyte decoding could join or reject bytes such as
        // 0xE9 and change the length.
        EXPECT_EQ(e.Name().size(), n.size());
        EXPECT_EQ(e.NameText(), n);
    }
    NicEntry e;
    e.SetName("\xE9");
    // The byte must be widened as unsigned; where char is signed, a plain conversion would give a
    // negative value.
    EXPECT_EQ(e.Name()[0], wchar_t(0xE9));
    // An overlong name is cut, neither refused nor ignored: the name set just before must be gone.
    e.SetName(std::string(80, 'a'));
    EXPECT_EQ(e.NameText(), std::string(63, 'a'));
}

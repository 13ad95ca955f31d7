/*
 * Checks the interface walk and the route-dump reader against canned input, without a netlink
 * socket or an interface request to the kernel. For the walk, a hand-built address list is paired
 * with a table that answers each interface request or fails it. For the routes, small builders lay
 * out netlink messages byte for byte, and a feed hands them out one datagram per read. The
 * builders pack each message gapless and in the host's struct layout, so the tests can damage
 * single length fields at fixed offsets.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "product/tl/NetworkInterfaces.h"
#include "tests/product/tl/CannedIfaddrs.h"

using namespace GenTLCore::PovixTL;
using PovixTest::CannedIfaddrs;

namespace {

// ---- interface walk -------------------------------------------------------

/// Interface requests answered from a table; an interface or field missing from
/// it fails its request.
struct CannedInterface
{
    // Clearing this fails the flags request itself, which is a different case from an interface
    // whose flags say it is not up.
    bool hasFlags = true;
    uint32_t flags = IFF_UP;
    // Null fails the netmask request. The pointer is kept, not copied, so the text must outlive
    // the table; the tests pass literals.
    const char *netmask = nullptr;
    const char *broadcast = nullptr;
    bool hasMtu = false;
    int32_t mtu = 0;
    bool hasMac = false;
    uint8_t mac[6] = {};
};

class CannedRequests : public InterfaceRequests
{
public:
    std::map<std::string, CannedInterface> table;
    // Mutable because the overridden requests are const but must still leave a trace of whom they
    // asked about.
    mutable std::vector<std::string> asked;

    bool Flags(const char *name, uint32_t &flags) const override
    {
        const CannedInterface *i = Find(name);
        // The output is left untouched on failure, so a zero seen by a test comes from the
        // caller's own initial value.
        if (!i || !i->hasFlags)
            return false;
        flags = i->flags;
        return true;
    }
    bool Netmask(const char *name, uint32_t &v) const override
    {
        const CannedInterface *i = Find(name);
        // inet_pton writes the value in network byte order, and any result but 1 counts as a
        // failed request.
        return i && i->netmask && inet_pton(AF_INET, i->netmask, &v) == 1;
    }
    bool Broadcast(const char *name, uint32_t &v) const override
    {
        const CannedInterface *i = Find(name);
        return i && i->broadcast && inet_pton(AF_INET, i->broadcast, &v) == 1;
    }
    bool Mtu(const char *name, int32_t &mtu) const override
    {
        const CannedInterface *i = Find(name);
        if (!i || !i->hasMtu)
            return false;
        mtu = i->mtu;
        return true;
    }
    bool HardwareAddress(const char *name, uint8_t (&mac)[6]) const override
    {
        const CannedInterface *i = Find(name);
        if (!i || !i->hasMac)
            return false;
        std::memcpy(mac, i->mac, 6);
        return true;
    }

private:
    const CannedInterface *Find(const char *name) const
    {
        // Recorded before the lookup, so a request about a name missing from the table shows up
        // too.
        asked.push_back(name);
        auto it = table.find(name);
        return it == table.end() ? nullptr : &it->second;
    }
};

// Builds an interface that is up (the default flags) and answers every request, except that a null
// netmask or broadcast fails that one. MACs differ only in the last byte, so 0x01 gives
// 02:00:5E:10:20:01.
CannedInterface Up(const char *netmask, const char *broadcast, int32_t mtu, uint8_t lastMacByte)
{
    CannedInterface i;
    i.netmask = netmask;
    i.broadcast = broadcast;
    i.hasMtu = true;
    i.mtu = mtu;
    i.hasMac = true;
    const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, lastMacByte};
    std::memcpy(i.mac, mac, 6);
    return i;
}

// Puts address, netmask and broadcast into one string per address, so a single comparison checks
// values, count and order together.
std::vector<std::string> AddressTexts(const NicEntry &e)
{
    std::vector<std::string> texts;
    for (const NicAddress &a : e.Addresses())
        texts.push_back(a.AddressText() + "/" + a.NetmaskText() + " bcast " + a.BroadcastText());
    return texts;
}

// ---- route dump ---------------------------------------------------------

using Bytes = std::vector<uint8_t>;

void Append(Bytes &b, const void *p, size_t n)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(p);
    b.insert(b.end(), bytes, bytes + n);
}

// One route attribute with a 32-bit value: an IPv4 address in network byte order, or a plain
// host-order number such as an interface index.
struct Attribute { uint16_t type; uint32_t value; };

// Returns the address in network byte order, as route attributes carry it.
uint32_t Ip(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Lays out a 16-byte nlmsghdr, a 12-byte rtmsg, then 8 bytes per attribute. The first attribute
// therefore starts at offset 28, which the damaged-length tests rely on.
Bytes RouteMessage(uint8_t family, uint8_t table, const std::vector<Attribute> &attributes,
                   uint16_t flags = NLM_F_MULTI)
{
    Bytes body;
    rtmsg r{};
    r.rtm_family = family;
    r.rtm_table = table;
    Append(body, &r, sizeof r);
    for (const Attribute &a : attributes) {
        // The attribute length counts its own 4-byte header, so it is 8 here. As 8 is a multiple
        // of 4, no alignment padding is needed between attributes.
        rtattr h{uint16_t(sizeof(rtattr) + 4), a.type};
        Append(body, &h, sizeof h);
        Append(body, &a.value, 4);
    }
    nlmsghdr n{};
    // The message length includes the header: a route with one attribute is 16 + 12 + 8 = 36
    // bytes.
    n.nlmsg_len = uint32_t(sizeof n + body.size());
    n.nlmsg_type = RTM_NEWROUTE;
    n.nlmsg_flags = flags;
    Bytes m;
    Append(m, &n, sizeof n);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Makes a 20-byte message whose payload is just a 32-bit code. For NLMSG_ERROR that is the
// negative errno; the echoed request header that follows it in a full nlmsgerr is left out.
Bytes ControlMessage(uint16_t type, int32_t error = 0)
{
    nlmsghdr n{};
    n.nlmsg_len = uint32_t(sizeof n + 4);
    n.nlmsg_type = type;
    n.nlmsg_flags = NLM_F_MULTI;
    Bytes m;
    Append(m, &n, sizeof n);
    Append(m, &error, 4);
    return m;
}

Bytes Done() { return ControlMessage(NLMSG_DONE); }

// Packs several messages into one datagram, as the kernel does in a dump. Each builder's message
// length is a multiple of 4, so the next header lands aligned without padding.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes DefaultRoute(const char *gateway, uint16_t flags = NLM_F_MULTI)
{
    return RouteMessage(AF_INET, RT_TABLE_MAIN, {{RTA_GATEWAY, Ip(gateway)}, {RTA_OIF, 1}}, flags);
}

// A route with no gateway attribute, as for a directly attached subnet; the reader must pass over
// it without losing a gateway found earlier.
Bytes SubnetRoute(const char *destination)
{
    return RouteMessage(AF_INET, RT_TABLE_MAIN, {{RTA_DST, Ip(destination)}, {RTA_PREFSRC, Ip("10.0.0.2")}});
}

/// Hands out canned datagrams; a read past the last one fails the test.
struct DatagramFeed
{
    std::deque<Bytes> datagrams;
    // Counts failed reads as well, so a reader that asks once too often is caught by the count.
    size_t reads = 0;
    int failWith = 0;   // a receive after the datagrams fails with this errno

    ssize_t operator()(uint8_t *buffer, size_t capacity)
    {
        ++reads;
        if (datagrams.empty()) {
            if (failWith) {
                errno = failWith;
                return -1;
            }
            // Only marks the test failed; the error returned after it lets the reader's loop end
            // instead of spinning.
            ADD_FAILURE() << "read beyond the end of the dump";
            errno = EAGAIN;
            return -1;
        }
        Bytes d = datagrams.front();
        datagrams.pop_front();
        std::memcpy(buffer, d.data(), std::min(capacity, d.size()));
        // Returns the datagram's full size even when only part fitted, as recv does with
        // MSG_TRUNC, so the reader can tell that it was cut.
        return ssize_t(d.size());
    }
};

uint32_t GatewayOf(DatagramFeed &feed)
{
    // Captures the feed by reference, so the read count and the remaining datagrams stay visible
    // to the test afterwards.
    return GatewayFromRouteDump([&feed](uint8_t *b, size_t c) { return feed(b, c); });
}

} // namespace

TEST(NicWalk, GroupsAddressesSkipsWhatIsNotUpIPv4AndKeepsFailedFieldsZero)
{
    CannedIfaddrs list;
    list.Add("lo", "127.0.0.1");
    // An entry with no address must neither create an interface entry nor disturb the eth0
    // addresses that follow.
    list.AddWithoutAddress("eth0");
    list.Add("eth0", "10.0.0.2");
    list.AddWithMask("eth0", "10.0.1.2", "255.255.0.0", "10.0.255.255");  // second address: same entry
    list.AddIpv6("eth0");
    list.Add("eth0:1", "10.0.2.2");      // a labelled alias is an entry of its own
    list.Add("down0", "10.9.0.1");
    list.AddIpv6("v6only");
    list.Add("noflags", "10.8.0.1");     // a failed flags request keeps the entry
    list.Add("eth0", "10.0.3.2");        // not next to the other eth0 addresses

    CannedRequests requests;
    CannedInterface lo = Up("255.0.0.0", nullptr, 65536, 0);
    lo.hasMac = true;
    // A loopback's hardware address request succeeds with zeros, unlike the one of "noflags"
    // below, which fails; both end up as the same text.
    std::memset(lo.mac, 0, 6);
    requests.table["lo"] = lo;
    requests.table["eth0"] = Up("255.255.255.0", "10.0.0.255", 1500, 0x01);
    requests.table["eth0:1"] = Up("255.255.255.0", "10.0.2.255", 1500, 0x01);
    CannedInterface down = Up("255.255.255.0", "10.9.0.255", 1500, 0x09);
    down.flags = 0;
    requests.table["down0"] = down;
    CannedInterface noflags;
    noflags.hasFlags = false;           // and every other request fails too
    requests.table["noflags"] = noflags;
    // Deliberately answerable, so its absence from the result is due to its having no IPv4 address
    // and not to failing requests.
    requests.table["v6only"] = Up("255.255.255.0", nullptr, 1500, 0x06);

    std::vector<NicEntry> entries;
    CollectNicEntries(list.List(), requests, entries);

    // lo, eth0, eth0:1, noflags and the later eth0 again; down0 and v6only are dropped. Asserted
    // because the indexing below needs all five.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].NameText(), "lo");
    EXPECT_EQ(entries[0].MacText(), "00:00:00:00:00:00");
    EXPECT_EQ(entries[0].Mtu(), 65536);
    EXPECT_EQ(AddressTexts(entries[0]), std::vector<std::string>{"127.0.0.1/255.0.0.0 bcast 0.0.0.0"});

    EXPECT_EQ(entries[1].NameText(), "eth0");
    EXPECT_EQ(entries[1].MacText(), "02:00:5E:10:20:01");
    EXPECT_EQ(entries[1].Mtu(), 1500);
    EXPECT_EQ(AddressTexts(entries[1]), (std::vector<std::string>{"10.0.0.2/255.255.255.0 bcast 10.0.0.255",
                                                                  "10.0.1.2/255.255.0.0 bcast 10.0.255.255"}))
        << "a second address keeps its own netmask and broadcast, not the interface's first";
    EXPECT_EQ(entries[2].NameText(), "eth0:1");
    EXPECT_EQ(AddressTexts(entries[2]), std::vector<std::string>{"10.0.2.2/255.255.255.0 bcast 10.0.2.255"});

    EXPECT_EQ(entries[3].NameText(), "noflags");
    EXPECT_EQ(entries[3].Mtu(), 0);
    EXPECT_EQ(entries[3].MacText(), "00:00:00:00:00:00");
    EXPECT_EQ(AddressTexts(entries[3]), std::vector<std::string>{"10.8.0.1/0.0.0.0 bcast 0.0.0.0"});

    // Only neighbouring list entries of the same name are merged, so the late eth0 address opens a
    // second entry.
    EXPECT_EQ(entries[4].NameText(), "eth0");
    EXPECT_EQ(entries[4].Addresses().size(), 1u);
    for (const NicEntry &e : entries)
        EXPECT_EQ(e.Gateway(), 0u) << "the walk leaves the gateway to the route query";
    for (const std::string &asked : requests.asked)
        EXPECT_NE(asked, "v6only") << "an interface without IPv4 is never asked about";
}

TEST(NicWalk, AnEmptyListGivesNoEntries)
{
    CannedRequests requests;
    std::vector<NicEntry> entries;
    CollectNicEntries(nullptr, requests, entries);
    EXPECT_TRUE(entries.empty());
}

// The gateway is the return value and the rest goes into the RouteInfo. RTA_PRIORITY has no field
// checked here; it stands for an attribute to be stepped over.
TEST(RouteAttributes, ReadsDestinationInterfaceGatewayAndSource)
{
    const Bytes m = RouteMessage(AF_INET, RT_TABLE_MAIN,
                                 {{RTA_DST, Ip("10.1.0.0")}, {RTA_OIF, 1}, {RTA_GATEWAY, Ip("10.0.0.254")},
                                  {RTA_PREFSRC, Ip("10.0.0.2")}, {RTA_PRIORITY, 100}});
    RouteInfo info;
    EXPECT_EQ(ParseRouteAttributes(m.data(), m.size(), info), Ip("10.0.0.254"));
    EXPECT_EQ(info.destination, Ip("10.1.0.0"));
    EXPECT_EQ(info.preferredSource, Ip("10.0.0.2"));
    char expected[IF_NAMESIZE] = {};
    // The name of interface index 1 is asked of the host instead of being assumed, so the test
    // holds whatever that interface is called.
    ASSERT_NE(if_indextoname(1, expected), nullptr);
    EXPECT_STREQ(info.interfaceName, expected);

    RouteInfo none;
    const Bytes noGateway = SubnetRoute("10.0.0.0");
    EXPECT_EQ(ParseRouteAttributes(noGateway.data(), noGateway.size(), none), 0u);
}

// Every message here lies about a length; the walk must stay inside the bytes it
// was given (AddressSanitizer sees the exactly sized copies) and read no value
// from beyond an attribute.
TEST(RouteAttributes, LyingLengthsReadNothingOutside)
{
    struct Case { const char *why; Bytes bytes; uint32_t gateway; };
    Bytes longHeader = DefaultRoute("10.0.0.254");
    // Only the length field, the header's first 4 bytes, is changed. The route behind it is
    // intact, so its gateway is still expected, with the walk bounded by the byte count passed in.
    const uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(longHeader.data(), &huge, 4);

    Bytes cutGateway = RouteMessage(AF_INET, RT_TABLE_MAIN, {{RTA_GATEWAY, Ip("10.0.0.254")}});
    cutGateway.resize(cutGateway.size() - 2);   // the value's last two bytes are gone
    const uint32_t cutLength = uint32_t(cutGateway.size());
    // The header is made to agree with the cut, 34 bytes, so the one lie left is the attribute's:
    // it claims 8 bytes where 6 remain.
    std::memcpy(cutGateway.data(), &cutLength, 4);

    Bytes shortAttribute = RouteMessage(AF_INET, RT_TABLE_MAIN, {{RTA_GATEWAY, Ip("10.0.0.254")}});
    const uint16_t six = 6;                       // header plus two bytes: no room for a value
    std::memcpy(shortAttribute.data() + 28, &six, 2);

    Bytes zeroAttribute = RouteMessage(AF_INET, RT_TABLE_MAIN, {{RTA_PRIORITY, 1}, {RTA_GATEWAY, Ip("10.0.0.254")}});
    const uint16_t zero = 0;
    // A walk that advanced by this length would stay on the same attribute for ever. It must stop
    // there, so the valid gateway behind it is not reported.
    std::memcpy(zeroAttribute.data() + 28, &zero, 2);

    const Case cases[] = {
        {"header length beyond the bytes", longHeader, Ip("10.0.0.254")},
        {"attribute beyond the message", cutGateway, 0},
        {"attribute too short for its value", shortAttribute, 0},
        {"attribute of length zero", zeroAttribute, 0},
        {"only a netlink header", Bytes(longHeader.begin(), longHeader.begin() + 16), 0},
        {"fewer bytes than a header", Bytes(8, 0xFF), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A heap block of exactly the message's size, with no spare vector capacity behind it, so
        // that a read one byte too far is detectable.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        RouteInfo info;
        EXPECT_EQ(ParseRouteAttributes(exact.get(), c.bytes.size(), info), c.gateway);
    }
}

TEST(RouteDump, PicksTheLastMainTableIPv4GatewayOverEveryDatagram)
{
    struct Case { const char *why; std::deque<Bytes> datagrams; const char *gateway; size_t reads; };
    Bytes manyRoutes;   // well beyond 8 KiB before the default route comes
    // Each subnet route takes 44 bytes, so 300 of them make 13200.
    for (int i = 0; i < 300; ++i)
        manyRoutes = Join({manyRoutes, SubnetRoute("10.0.0.0")});
    const Case cases[] = {
        {"done in a datagram of its own",
         {Join({SubnetRoute("10.0.0.0"), DefaultRoute("10.0.0.254")}), Done()}, "10.0.0.254", 2},
        {"done behind the routes in one datagram",
         {Join({DefaultRoute("10.0.0.254"), SubnetRoute("10.0.0.0"), Done()})}, "10.0.0.254", 1},
        {"later gateway wins",
         {DefaultRoute("10.0.0.254"), Join({DefaultRoute("10.0.0.253"), Done()})}, "10.0.0.253", 2},
        {"other tables and families are passed over",
         {Join({DefaultRoute("10.0.0.254"), RouteMessage(AF_INET, RT_TABLE_LOCAL, {{RTA_GATEWAY, Ip("1.1.1.1")}}),
                RouteMessage(AF_INET6, RT_TABLE_MAIN, {{RTA_GATEWAY, Ip("2.2.2.2")}}), Done()})},
         "10.0.0.254", 1},
        {"no gateway route", {Join({SubnetRoute("10.0.0.0"), Done()})}, "0.0.0.0", 1},
        {"a dump larger than 8 KiB", {manyRoutes, Join({manyRoutes, DefaultRoute("10.0.0.254")}), manyRoutes, Done()},
         "10.0.0.254", 4},
        {"a reply that is not multi-part ends the reading",
         {DefaultRoute("10.0.0.254", 0)}, "10.0.0.254", 1},
        {"an empty dump", {Done()}, "0.0.0.0", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        DatagramFeed feed;
        feed.datagrams = c.datagrams;
        EXPECT_EQ(GatewayOf(feed), Ip(c.gateway));
        // The exact count proves that reading stops at the done message or at a reply without
        // NLM_F_MULTI, and not before.
        EXPECT_EQ(feed.reads, c.reads);
        EXPECT_TRUE(feed.datagrams.empty());
    }
}

// Nearly every case delivers a good default route first, so a result of 0 shows that a gateway
// already found is discarded once the dump turns out broken.
TEST(RouteDump, BadDumpsGiveNoGateway)
{
    Bytes truncated = DefaultRoute("10.0.0.254");
    truncated.resize(truncated.size() - 4);          // its header still claims the full length
    Bytes tooShortMessage = DefaultRoute("10.0.0.254");
    const uint32_t eight = 8;
    // 8 is less than the 16 bytes of the header itself, so no valid message can have this length.
    std::memcpy(tooShortMessage.data(), &eight, 4);

    struct Case { const char *why; std::deque<Bytes> datagrams; int failWith; };
    const Case cases[] = {
        {"truncated message", {Join({DefaultRoute("10.0.0.254"), truncated})}, 0},
        {"message shorter than its header", {Join({DefaultRoute("10.0.0.254"), tooShortMessage})}, 0},
        {"error message", {DefaultRoute("10.0.0.254"), ControlMessage(NLMSG_ERROR, -EPERM)}, 0},
        {"error behind a route in one datagram", {Join({DefaultRoute("10.0.0.254"), ControlMessage(NLMSG_ERROR, -1)})}, 0},
        {"datagram shorter than a header", {DefaultRoute("10.0.0.254"), Bytes(12, 0)}, 0},
        {"datagram cut by the buffer", {Bytes(128 * 1024, 0)}, 0},
        {"receive fails", {DefaultRoute("10.0.0.254")}, ETIMEDOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        DatagramFeed feed;
        feed.datagrams = c.datagrams;
        // Zero in all cases but the last; there, a reader that goes on past the bad datagram also
        // trips the feed's own failure.
        feed.failWith = c.failWith;
        EXPECT_EQ(GatewayOf(feed), 0u);
    }
}

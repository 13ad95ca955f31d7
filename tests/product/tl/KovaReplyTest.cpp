/*
 * Checks how sensor replies of the KOVA protocol are taken apart, judged, filed by address and
 * matched to a request, without a network. A helper builds reply texts from defaults with changes,
 * and most tests run a table of them through one step. That chain starts with the split into
 * attributes, goes on to the reading into a device record with a verdict, and ends with the store
 * that keeps one reply per address. The simulator's replies go through the same parser, so both
 * ends are held to one format. Cases share no store, so rows can be added or moved freely.
 */
#include <arpa/inet.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "product/tl/AddressText.h"
#include "product/tl/KovaDiscovery.h"
#include "product/tl/KovaReply.h"
#include "product/tl/KovaReplyStore.h"
#include "tests/sim/SimKova.h"

using namespace GenTLCore::PovixTL;

namespace {

using Attributes = std::map<std::string, std::string>;

/// A scan reply with these attributes in this order; a value of nullptr leaves
/// the attribute out.
std::string Reply(const std::vector<std::pair<const char *, const char *>> &changes = {})
{
    // Names are std::string so that the comparison with a change's name below compares text, not
    // pointers. Values stay plain pointers because nullptr has to be told apart from the empty
    // string: the first drops the attribute, the second sends it as NAME="".
    std::vector<std::pair<std::string, const char *>> attributes = {
        {"ARTICLENUMBER", "7730"}, {"SERIAL", "100011"},      {"IPADDR", "10.77.0.11"},
        {"NETMASK", "255.255.255.0"}, {"GATEWAYIP", "10.77.0.254"}, {"ETHADDR", "02:50:4F:56:00:0B"},
        {"CONNECT_STATE", "DISCONNECTED"}, {"USERSTRING", "left"}, {"TYPE", "profile-generator"},
    };
    // A change to a listed attribute keeps its place in the text, an unlisted one goes to the end,
    // and of two changes to one name the last wins.
    for (const auto &c : changes) {
        bool found = false;
        for (auto &a : attributes) {
            if (a.first == c.first) {
                a.second = c.second;
                found = true;
            }
        }
        if (!found)
            attributes.emplace_back(c.first, c.second);
    }
    std::string text = "<KOVA DIR=\"Reply\" CMD=\"Device_ScanTarvik_2\"";
    for (const auto &a : attributes) {
        // Skipping nullptr is needed for more than the missing attribute: appending a null pointer
        // to a std::string is undefined behaviour.
        if (a.second)
            text += " " + a.first + "=\"" + a.second + "\"";
    }
    return text + " />";
}

std::vector<NicEntry> Hosts()
{
    NicAddress a;
    a.SetAddressText("10.77.0.1");
    a.SetNetmaskText("255.255.255.0");
    NicEntry eth0;
    eth0.SetName("eth0");
    eth0.AddAddress(a);
    return {eth0};
}

} // namespace

TEST(KovaReplyAttributes, SplitsAtQuotesKeepingKeysAsTheyStand)
{
    // Expected keys hold everything between two values, so they include the leading blank and the
    // equals sign, and the first also holds the tag's opening. A lookup has to spell them the same
    // way, as " IPADDR=".
    struct Case { const char *why; std::string text; Attributes expected; };
    // An empty value is recognised by what follows its opening quote. In A="" B="x" the second
    // quote closes A at once and " B=" is the next key. A blank or slash right after the quote
    // also ends the value, so " x" turns into a key of its own. In the NUL row the explicit
    // lengths keep the bytes behind the NUL, where a plain literal would end.
    const Case cases[] = {
        {"plain reply", "<KOVA DIR=\"Reply\" CMD=\"Device_ScanTarvik_2\" IPADDR=\"10.0.0.1\" />",
         {{"<KOVA DIR=", "Reply"}, {" CMD=", "Device_ScanTarvik_2"}, {" IPADDR=", "10.0.0.1"}}},
        {"two quotes in a row do not shift what follows", "A=\"\" B=\"x\" C=\"y\"",
         {{"A=", ""}, {" B=", "x"}, {" C=", "y"}}},
        {"a value starting with a blank is empty and its rest becomes a key", "A=\" x\" B=\"y\"",
         {{"A=", ""}, {" x", ""}, {" B=", "y"}}},
        {"a value starting with a slash is empty", "A=\"/x\" B=\"y\"", {{"A=", ""}, {"/x", ""}, {" B=", "y"}}},
        {"an unterminated value runs to the end", "A=\"1\" B=\"abc", {{"A=", "1"}, {" B=", "abc"}}},
        {"a trailing quote adds nothing", "A=\"1\" B=\"", {{"A=", "1"}}},
        {"the first value of a key is kept", "A=\"1\"A=\"2\"", {{"A=", "1"}}},
        {"no quote at all", "<KOVA />", {}},
        {"empty text", "", {}},
        {"NUL bytes are plain bytes", std::string("A=\"1\0\" B=\"2\"", 11), {{"A=", std::string("1\0", 2)}, {" B=", "2"}}},
    };
    // Whole maps are compared, so a surplus key fails a row just as a missing one does.
    for (const Case &c : cases)
        EXPECT_EQ(ParseReplyAttributes(c.text), c.expected) << c.why;
}

TEST(KovaReplyReading, AcceptedReplyGivesTheDevicesRecord)
{
    KovaDevice d;
    // ASSERT rather than EXPECT, since the fields are worth checking only on an accepted reply.
    ASSERT_EQ(ReadKovaReply(Reply(), Hosts(), d), KovaReplyVerdict::Accepted);
    EXPECT_EQ(d.ipAddressText, "10.77.0.11");
    EXPECT_EQ(d.articleNumber, "7730");
    EXPECT_EQ(d.serialNumber, "100011");
    EXPECT_EQ(d.userString, "left");
    EXPECT_EQ(d.type, "profile-generator");
    EXPECT_EQ(d.connectState, "DISCONNECTED");
    // The first MAC field is the highest of six bytes: 02:50:4F:56:00:0B becomes 0x02504F56000B.
    EXPECT_EQ(d.macAddress, 0x02504F56000Bull);
    // Addresses are numbers with the first field in the top byte: 10, 77, 0, 11 are 0A, 4D, 00,
    // 0B. The store's sender addresses further down are in network order instead.
    EXPECT_EQ(d.ipAddress, 0x0A4D000Bu);
    EXPECT_EQ(d.subnetMask, 0xFFFFFF00u);
    EXPECT_EQ(d.gateway, 0x0A4D00FEu);
    EXPECT_TRUE(d.inSubnet);
    EXPECT_FALSE(d.inUse);
}

TEST(KovaReplyReading, FiltersAndAccessStates)
{
    struct Case
    {
        const char *why;
        std::string reply;
        KovaReplyVerdict verdict;
        // Both flags are compared for accepted replies only; in rows with another verdict they are
        // fillers.
        bool inSubnet;
        bool inUse;
    };
    using V = KovaReplyVerdict;
    const Case cases[] = {
        {"connected is busy", Reply({{"CONNECT_STATE", "CONNECTED"}}), V::Accepted, true, true},
        // A word search would find CONNECTED inside it.
        {"disconnected is free", Reply({{"CONNECT_STATE", "DISCONNECTED"}}), V::Accepted, true, false},
        {"connected with a blank is not the value", Reply({{"CONNECT_STATE", "CONNECTED "}}), V::Accepted, true, false},
        {"no connect state is free", Reply({{"CONNECT_STATE", nullptr}}), V::Accepted, true, false},
        {"outside every host subnet", Reply({{"IPADDR", "192.168.55.13"}}), V::Accepted, false, false},
        {"outside and connected", Reply({{"IPADDR", "192.168.55.13"}, {"CONNECT_STATE", "CONNECTED"}}), V::Accepted,
         false, true},
        {"a wider mask on the same network", Reply({{"NETMASK", "255.255.0.0"}}), V::Accepted, true, false},
        // Both masked networks must agree: the sensor's /25 puts .200 in 10.77.0.128.
        {"a narrower mask is another network", Reply({{"IPADDR", "10.77.0.200"}, {"NETMASK", "255.255.255.128"}}),
         V::Accepted, false, false},
        {"no type is accepted", Reply({{"TYPE", nullptr}}), V::Accepted, true, false},
        {"a type holding the word", Reply({{"TYPE", "profile-generator-3d"}}), V::Accepted, true, false},
        {"a gateway of zero is no gateway", Reply({{"GATEWAYIP", "0.0.0.0"}}), V::Accepted, true, false},
        {"a foreign type", Reply({{"TYPE", "camera"}}), V::ForeignType, false, false},
        {"the type filter comes first", Reply({{"TYPE", "camera"}, {"IPADDR", nullptr}}), V::ForeignType, false, false},
        {"no address", Reply({{"IPADDR", nullptr}}), V::NoIpAddress, false, false},
        {"an empty address", Reply({{"IPADDR", ""}}), V::NoIpAddress, false, false},
        {"no MAC", Reply({{"ETHADDR", nullptr}}), V::NoMacAddress, false, false},
        {"no netmask", Reply({{"NETMASK", nullptr}}), V::NoNetmask, false, false},
        {"no gateway", Reply({{"GATEWAYIP", nullptr}}), V::NoGateway, false, false},
        {"an address field above 255", Reply({{"IPADDR", "10.77.0.300"}}), V::BadIpAddress, false, false},
        {"letters for an address", Reply({{"IPADDR", "a.b.c.d"}}), V::BadIpAddress, false, false},
        {"a MAC of five fields", Reply({{"ETHADDR", "02:50:4F:56:00"}}), V::BadMacAddress, false, false},
        // A misconfigured sensor stays listed so that it can be repaired; on a host network
        // it can be reached, elsewhere not (a zero mask never matches every network).
        {"a netmask with a hole", Reply({{"NETMASK", "255.0.255.0"}}), V::Accepted, true, false},
        {"a netmask of zero", Reply({{"NETMASK", "0.0.0.0"}}), V::Accepted, true, false},
        {"a netmask of zero off the host networks", Reply({{"NETMASK", "0.0.0.0"}, {"IPADDR", "10.78.0.11"}}),
         V::Accepted, false, false},
        {"a netmask with a hole off the host networks",
         Reply({{"NETMASK", "255.0.255.0"}, {"IPADDR", "10.78.0.11"}}), V::Accepted, false, false},
        {"leading zeros in every address", Reply({{"IPADDR", "010.077.000.011"}, {"NETMASK", "255.255.255.000"},
                                                  {"GATEWAYIP", "010.077.000.254"}}),
         V::Accepted, true, false},
        {"a netmask that is no address", Reply({{"NETMASK", "255.255.255.0/24"}}), V::BadNetmask, false, false},
        {"a netmask field above 255", Reply({{"NETMASK", "255.255.256.0"}}), V::BadNetmask, false, false},
        {"an address field above 255 behind zeros", Reply({{"IPADDR", "10.77.0.0300"}}), V::BadIpAddress, false,
         false},
        {"a signed address field", Reply({{"IPADDR", "10.77.0.+11"}}), V::BadIpAddress, false, false},
        {"a blank in the address", Reply({{"IPADDR", "10.77.0. 11"}}), V::BadIpAddress, false, false},
        {"text after the address", Reply({{"IPADDR", "10.77.0.11x"}}), V::BadIpAddress, false, false},
        {"a gateway that is no address", Reply({{"GATEWAYIP", "10.77.0.254.1"}}), V::BadGateway, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A new record per row, so no flag of an earlier reply can make a later row pass.
        KovaDevice d;
        // A wrong verdict ends the whole test at this row; the rows after it are not run.
        ASSERT_EQ(ReadKovaReply(c.reply, Hosts(), d), c.verdict) << c.reply;
        if (c.verdict != V::Accepted)
            continue;
        EXPECT_EQ(d.inSubnet, c.inSubnet);
        EXPECT_EQ(d.inUse, c.inUse);
    }
    // The same reply is inside the subnet with the host list above, so the flag here depends on
    // the empty list alone. The reply itself is still accepted.
    KovaDevice d;
    EXPECT_EQ(ReadKovaReply(Reply(), {}, d), KovaReplyVerdict::Accepted);
    EXPECT_FALSE(d.inSubnet) << "no host interface: no subnet to be in";
}

// The record of a misconfigured sensor: the address in the form the SDK connects to (an
// octal reading of "011" would be another device), the numbers as the sensor sent them, so
// the force registers start from them.
TEST(KovaReplyReading, MisconfiguredSensorKeepsItsNumbersAndACanonicalAddress)
{
    KovaDevice d;
    ASSERT_EQ(ReadKovaReply(Reply({{"IPADDR", "010.077.000.011"}, {"NETMASK", "255.000.255.000"},
                                   {"GATEWAYIP", "010.077.000.0254"}}),
                            Hosts(), d),
              KovaReplyVerdict::Accepted);
    EXPECT_EQ(d.ipAddressText, "10.77.0.11");
    EXPECT_EQ(d.ipAddress, 0x0A4D000Bu);
    EXPECT_EQ(d.subnetMask, 0xFF00FF00u);
    EXPECT_EQ(d.gateway, 0x0A4D00FEu);
    EXPECT_TRUE(d.inSubnet);
    // The record is reused on purpose: its mask has to go from 0xFF00FF00 to 0, so a reading must
    // overwrite what an earlier one left.
    ASSERT_EQ(ReadKovaReply(Reply({{"NETMASK", "0.0.0.0"}}), Hosts(), d), KovaReplyVerdict::Accepted);
    EXPECT_EQ(d.subnetMask, 0u);
    EXPECT_EQ(d.ipAddressText, "10.77.0.11");
}

TEST(KovaReplyReading, AnEmptyUserStringLeavesTheFollowingAttributes)
{
    KovaDevice d;
    // The verdict shows that TYPE was still found behind the empty value. Had the two quotes
    // shifted the split, the type would be missing, and a reply without a type is accepted.
    ASSERT_EQ(ReadKovaReply(Reply({{"USERSTRING", ""}, {"TYPE", "camera"}}), Hosts(), d),
              KovaReplyVerdict::ForeignType);
    ASSERT_EQ(ReadKovaReply(Reply({{"USERSTRING", ""}}), Hosts(), d), KovaReplyVerdict::Accepted);
    EXPECT_EQ(d.userString, "");
    EXPECT_EQ(d.type, "profile-generator");
}

// What the simulated sensor takes for its texts (povix-sim's --kova-article, --kova-user,
// --kova-type) its reply carries as it is: read as the producer reads it, each comes back
// unchanged. What it refuses as a text no reply carries comes back changed.
TEST(KovaReplyReading, TheSimulatorsTextsReadBackAsItSaysThem)
{
    using PovixSim::IsArticleNumber;
    using PovixSim::IsIdentityText;
    // An identity text may hold blanks, slashes and angle brackets inside, but must not begin with
    // a character that the parser takes as the end of an empty value, nor hold a quote anywhere.
    // The article number is stricter: it also refuses the empty text and "on the line".
    const struct
    {
        std::string text;
        bool article, identity;   // taken as an article number, as a user string or type
    } cases[] = {
        {"7730", true, true},
        {"Zeph2-100", true, true},
        {std::string(PovixSim::kMaxArticleNumber, '7'), true, true},
        {"", false, true},
        {"on the line", false, true},
        {"cell <7> & a/b", false, true},
        {std::string(PovixSim::kMaxIdentityText, 'x'), false, true},
        {"say \"hi\"", false, false},
        {" cell 7", false, false},
        {"/cell", false, false},
        {">", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(IsArticleNumber(c.text), c.article);
        EXPECT_EQ(IsIdentityText(c.text), c.identity);
        PovixSim::KovaConfig said;
        said.identity.ipAddress = "10.77.0.11";
        said.identity.userString = c.text;
        said.identity.type = c.text;
        // The attributes are parsed directly because the texts also serve as the type, and the
        // type filter of ReadKovaReply would refuse foreign ones before they could be compared.
        const Attributes attributes = ParseReplyAttributes(PovixSim::KovaScanReply(said, true));
        const auto value = [&](const char *key) {
            const auto it = attributes.find(key);
            // A missing key gives a text of its own, so that it does not pass for an empty value
            // in the row with the empty text.
            return it == attributes.end() ? std::string("(none)") : it->second;
        };
        // One comparison checks both directions: an accepted text must come back unchanged in both
        // attributes, a refused one must be changed in at least one.
        EXPECT_EQ(value(" USERSTRING=") == c.text && value(" TYPE=") == c.text, c.identity)
            << "read back as \"" << value(" USERSTRING=") << "\" and \"" << value(" TYPE=") << "\"";
        if (c.article) {
            // A second configuration leaves the type and user string at their defaults, so the
            // full reading can accept the reply and only the article number varies.
            PovixSim::KovaConfig model;
            model.identity.ipAddress = "10.77.0.11";
            model.identity.articleNumber = c.text;
            KovaDevice d;
            ASSERT_EQ(ReadKovaReply(PovixSim::KovaScanReply(model, true), Hosts(), d), KovaReplyVerdict::Accepted);
            EXPECT_EQ(d.articleNumber, c.text);
        }
    }
}

TEST(KovaReplyStore, ExtractsTheClaimedAddress)
{
    struct Case { std::string reply; const char *ip; };
    // A missing and an empty address both give the empty text, so a caller cannot tell them apart.
    // An unterminated value runs to the end of the text, and the first of two addresses counts, as
    // in the attribute parser.
    const Case cases[] = {
        {Reply(), "10.77.0.11"},
        {Reply({{"IPADDR", nullptr}}), ""},
        {"IPADDR=\"10.1.2.3", "10.1.2.3"},
        {"IPADDR=\"1.1.1.1\" IPADDR=\"2.2.2.2\"", "1.1.1.1"},
        {"IPADDR=\"\"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KovaReplyStore::ExtractIpAddress(c.reply), c.ip) << c.reply;
}

// A scan reply is filed by the address it claims. Which one a place keeps
// decides which sensor the host sees there.
TEST(KovaReplyStore, ScanFilingKeepsTheRightReplyPerAddress)
{
    const uint32_t a11 = htonl(0x0A4D000B), a12 = htonl(0x0A4D000C), unknown = 0;
    const std::string first = Reply({{"USERSTRING", nullptr}});         // answer to the first scan
    const std::string second = Reply();                                 // answer to the second scan
    // Carries a user string, so it should replace the first reply, provided that the MACs are
    // compared without regard to case.
    const std::string secondLowerMac = Reply({{"ETHADDR", "02:50:4f:56:00:0b"}});
    // Claims the device's address with another MAC. Its user string matters: by the user string
    // rule alone it would replace the first reply, so only the check of device and sender keeps it
    // out.
    const std::string impostor = Reply({{"ETHADDR", "02:50:4F:56:00:0C"}, {"USERSTRING", "impostor"}});
    const std::string moved = Reply({{"IPADDR", "10.77.0.51"}});
    const std::string noIp = Reply({{"IPADDR", nullptr}});
    const std::string zeros = Reply({{"IPADDR", "10.77.000.011"}});
    const std::string zerosImpostor =
        Reply({{"IPADDR", "010.77.0.11"}, {"ETHADDR", "02:50:4F:56:00:0C"}, {"USERSTRING", "impostor"}});
    const std::string notAnAddress = Reply({{"IPADDR", "10.77.0.x"}});

    struct Sent { const std::string *reply; uint32_t sender; };
    struct Case { const char *why; std::vector<Sent> sent; std::map<std::string, const std::string *> kept; };
    const Case cases[] = {
        {"the first reply without a user string stays", {{&first, a11}, {&first, a11}}, {{"10.77.0.11", &first}}},
        {"a reply with a user string replaces", {{&first, a11}, {&second, a11}}, {{"10.77.0.11", &second}}},
        {"a later reply without one does not", {{&second, a11}, {&first, a11}}, {{"10.77.0.11", &second}}},
        {"the MAC's letter case does not make another device", {{&first, a11}, {&secondLowerMac, a11}},
         {{"10.77.0.11", &secondLowerMac}}},
        {"a reply without an address is dropped", {{&noIp, a11}}, {}},
        {"an impostor after the device is dropped", {{&first, a11}, {&impostor, a12}}, {{"10.77.0.11", &first}}},
        {"the device replaces an impostor that came first", {{&impostor, a12}, {&first, a11}},
         {{"10.77.0.11", &first}}},
        {"an impostor cannot replace it back", {{&impostor, a12}, {&first, a11}, {&impostor, a12}},
         {{"10.77.0.11", &first}}},
        {"without senders the first device stays", {{&first, unknown}, {&impostor, unknown}}, {{"10.77.0.11", &first}}},
        {"a reply from another address is filed where it claims", {{&moved, a11}}, {{"10.77.0.51", &moved}}},
        {"leading zeros are filed under the address", {{&zeros, a11}}, {{"10.77.0.11", &zeros}}},
        {"one address however it is spelled", {{&first, a11}, {&zeros, a11}}, {{"10.77.0.11", &zeros}}},
        {"another spelling does not let an impostor in", {{&zeros, a11}, {&zerosImpostor, a12}},
         {{"10.77.0.11", &zeros}}},
        {"the device spelling its address with zeros replaces an impostor", {{&impostor, a12}, {&zeros, a11}},
         {{"10.77.0.11", &zeros}}},
        {"text that is no address is filed as it stands", {{&notAnAddress, a11}}, {{"10.77.0.x", &notAnAddress}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        KovaReplyStore store;
        for (const Sent &s : c.sent)
            store.FileScanReply(s.reply->data(), s.reply->size(), s.sender);
        // Equal sizes together with each expected key being present mean that the store holds
        // nothing else.
        ASSERT_EQ(store.Replies().size(), c.kept.size());
        for (const auto &k : c.kept) {
            // Checked first because at() throws on a missing key.
            ASSERT_EQ(store.Replies().count(k.first), 1u) << k.first;
            EXPECT_EQ(store.Replies().at(k.first), *k.second);
        }
    }
}

TEST(KovaReplyStore, SetNetworkIsConfirmedOnlyForTheAddressedDevice)
{
    // The device is asked for by number while replies carry text, so the letter case of the MAC
    // must not matter.
    const uint64_t mac = 0x02504F56000Bull, other = 0x02504F56000Cull;
    const std::string ok = "<KOVA DIR=\"ReplyOk\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50:4f:56:00:0b\" "
                           "IPADDR=\"10.77.0.51\" />";
    const std::string okUpper = "<KOVA DIR=\"ReplyOk\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50:4F:56:00:0B\" "
                                "IPADDR=\"10.77.0.51\" />";
    const std::string okOther = "<KOVA DIR=\"ReplyOk\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50:4f:56:00:0c\" "
                                "IPADDR=\"10.77.0.52\" />";
    const std::string okNoMac = "<KOVA DIR=\"ReplyOk\" CMD=\"Device_SetNetwork\" IPADDR=\"10.77.0.51\" />";
    const std::string okBadMac = "<KOVA DIR=\"ReplyOk\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50\" IPADDR=\"10.77.0.51\" />";
    // Lacks the opening bracket as well as MAC and address, so its first key is "KOVA DIR="
    // without the bracket. The confirmation has to be recognised all the same.
    const std::string okNoIp = "KOVA DIR=\"ReplyOk\" CMD=\"Device_SetNetwork\"";
    // Differs from the confirmation in DIR alone, so that attribute has to decide.
    const std::string error = "<KOVA DIR=\"ReplyError\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50:4f:56:00:0b\" "
                              "IPADDR=\"10.77.0.51\" />";
    // Claims the same address as the confirmation, so both compete for one place in the store.
    const std::string scan = Reply({{"IPADDR", "10.77.0.51"}});

    struct Case { const char *why; std::vector<const std::string *> replies; uint64_t mac; bool confirmed; };
    // Here the last reply for an address wins, unlike in scan filing: the confirmation has no user
    // string and still replaces the scan reply that has one. A MAC that is present must match, and
    // a garbled one does not, but a missing MAC counts for whichever device is asked about.
    const Case cases[] = {
        {"confirmation naming the device", {&ok}, mac, true},
        {"in upper case", {&okUpper}, mac, true},
        {"confirmation naming another device", {&okOther}, mac, false},
        {"the other device's own confirmation", {&okOther}, other, true},
        {"a confirmation naming no MAC counts", {&okNoMac}, other, true},
        {"a garbled MAC is not the device's", {&okBadMac}, mac, false},
        {"without an address it is filed under the empty text and counts", {&okNoIp}, mac, true},
        {"an error reply", {&error}, mac, false},
        {"a later reply from the same address replaces the confirmation", {&ok, &scan}, mac, false},
        {"a later confirmation replaces the other reply", {&scan, &ok}, mac, true},
        {"nothing came", {}, mac, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        KovaReplyStore store;
        for (const std::string *r : c.replies)
            store.FileSetNetworkReply(r->data(), r->size());
        EXPECT_EQ(store.IsSetNetworkConfirmed(c.mac), c.confirmed);
    }
    KovaReplyStore store;
    store.FileSetNetworkReply(okNoIp.data(), okNoIp.size());
    // A scan reply without an address is dropped, whereas this one is kept under the empty key,
    // which is how it can still confirm.
    EXPECT_EQ(store.Replies().count(""), 1u);
}

TEST(KovaRequests, TextsAreExact)
{
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare pointers.
    EXPECT_STREQ(kKovaScanRequest, "<KOVA DIR=\"Request\" CMD=\"Device_ScanTarvik\" />");
    EXPECT_STREQ(kKovaScanRequest2, "<KOVA DIR=\"Request\" CMD=\"Device_ScanTarvik_2\" />");
    // The arguments run address, netmask, gateway, but the text puts the gateway before the
    // netmask, so a swap of the two would show here. The MAC is written in lower case with two
    // digits per field, and the zero top byte stays as "00".
    EXPECT_EQ(KovaDiscovery::SetNetworkRequest(FormatMacAddress(0x001A2B3C4D5Eull), "10.77.0.51", "255.255.255.0",
                                               "10.77.0.254"),
              "<KOVA DIR=\"Request\" CMD=\"Device_SetNetwork\" ETHADDR=\"00:1a:2b:3c:4d:5e\" IPADDR=\"10.77.0.51\" "
              "GATEWAYIP=\"10.77.0.254\" NETMASK=\"255.255.255.0\" />");
}

// Hostile KOVA datagrams: the reply reading (attribute split, filters, value
// parsers, subnet test), the reply store's filing for discovery and network
// setting, and the address parsers on the raw bytes.
//
// Input: byte 0 selects the senders (bit i: datagram i comes from the address
// it claims, as far as that is an address; else from 10.77.0.200); the rest is
// one or more datagrams separated by the byte 0x1E, each filed in turn.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "product/tl/AddressText.h"
#include "product/tl/KovaReply.h"
#include "product/tl/KovaReplyStore.h"

using namespace GenTLCore::PovixTL;

namespace {

void Check(bool ok)
{
    if (!ok)
        abort();
}

std::vector<NicEntry> Hosts()
{
    NicAddress a, b;
    a.SetAddressText("10.77.0.1");
    a.SetNetmaskText("255.255.255.0");
    b.SetAddressText("192.168.0.2");   // a netmask request that failed: zero
    NicEntry eth0;
    eth0.AddAddress(a);
    eth0.AddAddress(b);
    return {eth0};
}

/// \a text with the leading zeros of each dotted field dropped ("010.0.00.1" gives "10.0.0.1").
std::string WithoutLeadingZeros(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool fieldStart = i == 0 || text[i - 1] == '.';
        if (fieldStart) {
            while (i + 1 < text.size() && text[i] == '0' && text[i + 1] >= '0' && text[i + 1] <= '9')
                ++i;
        }
        out += text[i];
    }
    return out;
}

/// The store's place for a claimed address: the formatted address, or the text itself.
std::string PlaceOf(const std::string &claimed)
{
    uint32_t ip = 0;
    return ParseIpAddress(claimed, ip) ? FormatIpAddress(ip) : claimed;
}

void CheckParsers(const std::string &text)
{
    uint32_t ip = 0;
    // Only leading zeros may differ from the formatted number: no field read as octal,
    // no sign, blank or trailing text taken.
    if (ParseIpAddress(text, ip)) {
        Check(FormatIpAddress(ip) == WithoutLeadingZeros(text));
        Check(IsCanonicalIpAddress(text) == (FormatIpAddress(ip) == text));
    }
    uint64_t mac = 0;
    if (ParseMacAddress(text, mac)) {
        Check(mac <= 0xFFFFFFFFFFFFull);
        uint64_t back = 0;
        Check(ParseMacAddress(FormatMacAddress(mac), back) && back == mac);
    }
}

void CheckReading(const std::string &reply, const std::vector<NicEntry> &hosts)
{
    const auto attributes = ParseReplyAttributes(reply);
    for (const auto &a : attributes) {
        Check(reply.find(a.first) != std::string::npos);
        Check(a.second.find('"') == std::string::npos);
    }
    KovaDevice d;
    if (ReadKovaReply(reply, hosts, d) != KovaReplyVerdict::Accepted)
        return;
    Check(!d.ipAddressText.empty() && FormatIpAddress(d.ipAddress) == d.ipAddressText);
    Check(d.macAddress <= 0xFFFFFFFFFFFFull);
    Check(d.inUse == (d.connectState == "CONNECTED"));
    Check(d.inSubnet == IsInHostSubnet(d.ipAddressText, FormatIpAddress(d.subnetMask), hosts));
    // A device in the host's only usable subnet has a network equal to it; with a zero or
    // broken mask of its own, its address lies in that subnet (never "every network").
    if (d.inSubnet) {
        const uint32_t mask = IsContiguousNetmask(d.subnetMask) ? d.subnetMask : 0xFFFFFF00u;
        Check((d.ipAddress & mask) == 0x0A4D0000u);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t senders = data[0];
    std::vector<std::string> datagrams(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0x1E)
            datagrams.emplace_back();
        else
            datagrams.back().push_back(char(data[i]));
    }
    const std::vector<NicEntry> hosts = Hosts();

    KovaReplyStore scan, setting;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const std::string &d = datagrams[i];
        CheckParsers(d);
        CheckReading(d, hosts);
        uint32_t claimed = 0, sender = htonl(0x0A4D00C8);
        if ((senders >> (i % 8)) & 1 && ParseIpAddress(KovaReplyStore::ExtractIpAddress(d), claimed))
            sender = htonl(claimed);
        scan.FileScanReply(d.data(), d.size(), sender);
        setting.FileSetNetworkReply(d.data(), d.size());
    }
    for (const auto &entry : scan.Replies()) {
        Check(!entry.first.empty());
        Check(PlaceOf(KovaReplyStore::ExtractIpAddress(entry.second)) == entry.first);
        CheckReading(entry.second, hosts);
    }
    for (const auto &entry : setting.Replies())
        Check(KovaReplyStore::ExtractIpAddress(entry.second) == entry.first);
    uint64_t mac = 0;
    for (const std::string &d : datagrams) {
        if (ParseMacAddress(KovaReplyStore::ExtractMacAddress(d), mac) && setting.IsSetNetworkConfirmed(mac)) {
            bool marked = false;
            for (const auto &entry : setting.Replies())
                marked = marked || entry.second.find(kKovaSetNetworkOk) != std::string::npos;
            Check(marked);
        }
    }
    return 0;
}

/*
 * Files the text replies of KOVA devices by the IP address written in them and decides which reply
 * keeps the place when several claim one address. Scan replies pass a comparison of MAC address
 * and sender, and the facts it needs are kept in a second map under the same key as the text.
 * Network-setting replies go straight into the text map, where IsSetNetworkConfirmed later
 * searches for the success mark. Clear empties both maps together, so no origin outlives its
 * reply.
 */
#include "product/tl/KovaReplyStore.h"

#include <ostream>

#include "core/TLLogMessage.h"
#include "product/tl/AddressText.h"
#include "product/tl/LogText.h"
#include "product/tl/NicEntry.h"

namespace GenTLCore {
namespace PovixTL {

// Matched byte for byte by a plain substring search, so spacing, quotes and the order of DIR and
// CMD all count.
const char kKovaSetNetworkOk[] = "KOVA DIR=\"ReplyOk\" CMD=\"Device_SetNetwork\"";

namespace {

std::string ValueAfter(const std::string &reply, const char *marker)
{
    const std::string m = marker;
    const size_t at = reply.find(m);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + m.size();
    const size_t end = reply.find('"', start);
    return reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool SameMac(const std::string &a, const std::string &b)
{
    uint64_t ma, mb;
    if (ParseMacAddress(a, ma) && ParseMacAddress(b, mb))
        return ma == mb;
    // Reached when at least one text does not parse as a MAC address; the spelling then decides,
    // and two equal texts still count as the same device.
    return a == b;
}

} // namespace

std::string KovaReplyStore::ExtractIpAddress(const std::string &reply)
{
    return ValueAfter(reply, "IPADDR=\"");
}

std::string KovaReplyStore::ExtractMacAddress(const std::string &reply)
{
    return ValueAfter(reply, "ETHADDR=\"");
}

void KovaReplyStore::Clear()
{
    replies.clear();
    origins.clear();
}

void KovaReplyStore::FileScanReply(const char *bytes, size_t length, uint32_t senderAddress)
{
    std::string text(bytes, length);
    std::string ip = ExtractIpAddress(text);
    if (ip.empty())
        return;
    // One place per address however the reply spells it ("10.77.0.011" is 10.77.0.11).
    uint32_t claimed = 0;
    const bool isAddress = ParseIpAddress(ip, claimed);
    if (isAddress)
        ip = FormatIpAddress(claimed);
    const std::string sender = senderAddress ? Ipv4ToText(senderAddress) : std::string();
    const bool fromClaimedAddress = isAddress && sender == ip;
    if (!sender.empty() && !fromClaimedAddress) {
        TL_LOG("Interface", LogLevelDebug) << "KOVA reply from " << sender << " claims IPADDR " << PrintableText(ip)
                                           << std::endl;
    }
    // Extracted before text is moved into the map below, because the moved-from string can no
    // longer be searched.
    const std::string mac = ExtractMacAddress(text);
    auto stored = replies.find(ip);
    if (stored == replies.end()) {
        replies.emplace(ip, std::move(text));
        origins[ip] = Origin{mac, fromClaimedAddress};
        return;
    }
    Origin &origin = origins[ip];
    if (!SameMac(mac, origin.mac)) {
        if (fromClaimedAddress && !origin.fromClaimedAddress) {
            TL_LOG("Interface", LogLevelDebug) << "KOVA reply of " << PrintableText(ip) << " with MAC " << PrintableText(mac)
                                               << " replaces one sent from elsewhere with MAC "
                                               << PrintableText(origin.mac) << std::endl;
            stored->second = std::move(text);
            origin = Origin{mac, fromClaimedAddress};
        } else {
            TL_LOG("Interface", LogLevelDebug) << "KOVA reply with MAC " << PrintableText(mac) << " from "
                                               << (sender.empty() ? std::string("?") : sender)
                                               << " claims the address " << PrintableText(ip) << " of MAC "
                                               << PrintableText(origin.mac) << "; dropped" << std::endl;
        }
        return;
    }
    if (text.find("USERSTRING=") != std::string::npos) {
        stored->second = std::move(text);
        origin = Origin{mac, fromClaimedAddress};
    }
}

void KovaReplyStore::FileSetNetworkReply(const char *bytes, size_t length)
{
    std::string text(bytes, length);
    std::string ip = ExtractIpAddress(text);
    // The key is the IPADDR text as received, without the rewriting FileScanReply does, and
    // origins is left as it is.
    replies[ip] = std::move(text);
}

bool KovaReplyStore::IsSetNetworkConfirmed(uint64_t mac) const
{
    for (const auto &entry : replies) {
        const std::string &text = entry.second;
        if (text.find(kKovaSetNetworkOk) == std::string::npos)
            continue;
        // Tests for the marker and not for an empty value, so a reply with ETHADDR="" counts as
        // naming a MAC address and must pass the comparison below.
        if (text.find("ETHADDR=\"") == std::string::npos)
            return true;
        uint64_t named;
        if (ParseMacAddress(ExtractMacAddress(text), named) && named == mac)
            return true;
        // A mismatch does not end the search: a reply stored under another address may still
        // confirm the setting.
        TL_LOG("Interface", LogLevelDebug) << "Device_SetNetwork confirmed by "
                                           << PrintableText(ExtractMacAddress(text)) << ", not by "
                                           << FormatMacAddress(mac) << std::endl;
    }
    return false;
}

} // namespace PovixTL
} // namespace GenTLCore

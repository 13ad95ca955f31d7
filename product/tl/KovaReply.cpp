/*
 * Turns the text of one reply into a KovaDevice: the text is split at its double quotes, known
 * words are looked up in the keys, and the values are filtered and converted. The first filter
 * that fails logs its reason and ends the reading, so the filter order decides the verdict when
 * several values are wrong. Text taken from the reply goes through PrintableText before it is
 * logged.
 */
#include "product/tl/KovaReply.h"

#include <ostream>

#include "core/TLLogMessage.h"
#include "product/tl/AddressText.h"
#include "product/tl/LogText.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// Hands the verdict back so that a filter can log and return in one statement.
KovaReplyVerdict Skip(KovaReplyVerdict verdict, const std::string &text)
{
    TL_LOG("TLErr", LogLevelDebug) << PrintableText(text) << std::endl;
    return verdict;
}

} // namespace

std::map<std::string, std::string> ParseReplyAttributes(const std::string &reply)
{
    std::map<std::string, std::string> attributes;
    size_t pos = 0;
    for (;;) {
        const size_t open = reply.find('"', pos);
        if (open == std::string::npos)
            break;
        // Skips a whole run of quotes, not just one. If the text ends within the run, the loop
        // stops and the key before it gets no entry.
        const size_t start = reply.find_first_not_of('"', open + 1);
        if (start == std::string::npos)
            break;
        std::string key = reply.substr(pos, open - pos);
        const char first = reply[start];
        if (first == ' ' || first == '/' || first == '>') {
            attributes.emplace(std::move(key), std::string());
            pos = start;
            continue;
        }
        const size_t close = reply.find('"', start);
        attributes.emplace(std::move(key), reply.substr(start, close == std::string::npos ? std::string::npos
                                                                                          : close - start));
        if (close == std::string::npos)
            break;
        pos = close + 1;
    }
    return attributes;
}

KovaReplyVerdict ReadKovaReply(const std::string &reply, const std::vector<NicEntry> &hostInterfaces,
                               KovaDevice &device)
{
    // A missing attribute and an empty one both leave an empty string here, so the filters below
    // treat them alike.
    std::string ip, article, serial, netmask, mac, connectState, gateway, userString, type;
    struct Word { const char *word; std::string *text; };
    const Word words[] = {
        {"IPADDR", &ip},        {"ARTICLENUMBER", &article}, {"SERIAL", &serial},
        {"NETMASK", &netmask},  {"ETHADDR", &mac},           {"CONNECT_STATE", &connectState},
        {"GATEWAYIP", &gateway}, {"USERSTRING", &userString}, {"TYPE", &type},
    };
    for (const auto &attribute : ParseReplyAttributes(reply)) {
        for (const Word &w : words) {
            // A substring match is needed because keys keep their surroundings, as in "<KOVA
            // IPADDR=". Later keys overwrite earlier ones: with both " SERIAL=" and " XSERIAL="
            // present, the second wins, since S sorts before X.
            if (attribute.first.find(w.word) != std::string::npos)
                *w.text = attribute.second;
        }
    }

    // A reply without a type passes; only a type that is present and different is turned away.
    if (!type.empty() && type.find("profile-generator") == std::string::npos)
        return Skip(KovaReplyVerdict::ForeignType, article + ":type is not profile mode");
    if (ip.empty())
        return Skip(KovaReplyVerdict::NoIpAddress, article + ":ip  is null");
    // The label for the log lines below; with no article number it starts with the underscore.
    const std::string who = article + "_" + ip;
    if (mac.empty())
        return Skip(KovaReplyVerdict::NoMacAddress, who + ": mac is null, therefore this device is skipped.");
    if (netmask.empty())
        return Skip(KovaReplyVerdict::NoNetmask, who + ": netmask is null, therefore this device is skipped.");
    if (gateway.empty())
        return Skip(KovaReplyVerdict::NoGateway, who + ": gateway ip  is null, therefore this device is skipped.");

    // Filled locally and moved out at the end, so a reply rejected below never leaves a
    // half-filled device. The form checks start after all four presence checks: a malformed
    // address with a missing gateway gives NoGateway.
    KovaDevice d;
    if (!ParseIpAddress(ip, d.ipAddress))
        return Skip(KovaReplyVerdict::BadIpAddress, who + ": ip is not an IPv4 address, therefore this device is skipped.");
    if (!ParseMacAddress(mac, d.macAddress))
        return Skip(KovaReplyVerdict::BadMacAddress,
                    who + ": mac " + mac + " is not a MAC address, therefore this device is skipped.");
    if (!ParseIpAddress(netmask, d.subnetMask))
        return Skip(KovaReplyVerdict::BadNetmask,
                    who + ": netmask " + netmask + " is not an IPv4 address, therefore this device is skipped.");
    if (!ParseIpAddress(gateway, d.gateway))
        return Skip(KovaReplyVerdict::BadGateway,
                    who + ": gateway ip " + gateway + " is not an IPv4 address, therefore this device is skipped.");

    // The SDK and the probe take the address as text; with leading zeros some readers
    // would take a field as octal and reach another device.
    d.ipAddressText = FormatIpAddress(d.ipAddress);
    if (!IsContiguousNetmask(d.subnetMask)) {
        // Listed all the same, so that DeviceForceIP can repair it; the subnet test
        // never lets such a mask match every address.
        TL_LOG("Interface", LogLevelDebug) << PrintableText(who) << ": netmask " << FormatIpAddress(d.subnetMask)
                                           << " is not a netmask, the device is misconfigured" << std::endl;
    }
    // Article, serial, user string and connect state are taken unchecked and may be empty.
    d.articleNumber = article;
    d.serialNumber = serial;
    d.userString = userString;
    d.connectState = connectState;
    d.type = type;
    // Uses the reformatted address and mask, so leading zeros in the reply cannot affect the
    // subnet test.
    d.inSubnet = IsInHostSubnet(d.ipAddressText, FormatIpAddress(d.subnetMask), hostInterfaces);
    TL_LOG("Interface", LogLevelDebug) << PrintableText(who) << (d.inSubnet ? " | device in subnet" : " | device NOT in subnet")
                                       << std::endl;
    // A whole-value comparison: "DISCONNECTED" contains "CONNECTED" but is free.
    d.inUse = connectState == "CONNECTED";
    // Limits the log line only; inUse is set for devices outside the subnet too.
    if (d.inSubnet) {
        TL_LOG("Interface", LogLevelDebug) << PrintableText(who) << (d.inUse ? ": device in use" : ": device NOT InUse")
                                           << std::endl;
    }
    TL_LOG("Interface", LogLevelDebug) << std::string(44, '-') << std::endl;
    device = std::move(d);
    return KovaReplyVerdict::Accepted;
}

} // namespace PovixTL
} // namespace GenTLCore

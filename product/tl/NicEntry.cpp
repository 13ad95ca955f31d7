/*
 * Converts interface records between the binary form a scan stores and text. Addresses stay in
 * network byte order and pass through inet_pton and inet_ntop; only the subnet arithmetic goes
 * through host order. Names are widened and narrowed byte by byte, with no locale involved.
 */
#include "product/tl/NicEntry.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace GenTLCore {
namespace PovixTL {

namespace {

bool TextToIpv4(const std::string &text, uint32_t &networkOrder)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    networkOrder = parsed.s_addr;
    return true;
}

} // namespace

std::string Ipv4ToText(uint32_t networkOrder)
{
    in_addr value{};
    value.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &value, text, sizeof text))
        return std::string();
    return text;
}

bool NicAddress::SetAddressText(const std::string &text) { return TextToIpv4(text, address); }
bool NicAddress::SetNetmaskText(const std::string &text) { return TextToIpv4(text, netmask); }
bool NicAddress::SetBroadcastText(const std::string &text) { return TextToIpv4(text, broadcast); }

std::string NicAddress::AddressText() const { return Ipv4ToText(address); }
std::string NicAddress::NetmaskText() const { return Ipv4ToText(netmask); }
std::string NicAddress::BroadcastText() const { return Ipv4ToText(broadcast); }

std::string NicAddress::SubnetAddressText(uint32_t n) const
{
    const uint32_t first = ntohl(address & netmask);
    return Ipv4ToText(htonl(first + n));
}

void NicEntry::SetMac(const uint8_t *hardwareAddress)
{
    std::memcpy(mac, hardwareAddress, sizeof mac);
}

void NicEntry::SetName(const std::string &text)
{
    name.clear();
    // The unsigned type keeps a byte above 127 from being sign-extended into a negative or huge
    // wide character.
    for (unsigned char c : text)
        name.push_back(wchar_t(c));
}

std::string NicEntry::MacText() const
{
    // Six pairs of digits, five colons and the terminating NUL make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

std::string NicEntry::NameText() const
{
    // The inverse of SetName; a character outside a byte (set by no scan)
    // keeps its low byte.
    std::string text;
    for (wchar_t c : name) {
        // An embedded NUL ends the text early, as it would end a C string.
        if (text.size() == 63 || c == 0)
            break;
        text.push_back(char(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string NicEntry::MtuText() const { return std::to_string(mtu); }

std::string NicEntry::GatewayText() const { return Ipv4ToText(gateway); }

} // namespace PovixTL
} // namespace GenTLCore

/*
 * Converts IPv4 and MAC addresses between numbers and text, and decides whether addresses share a
 * subnet. Dotted text is scanned in one place, ParseIpOctets; ParseIpAddress packs its fields into
 * a number, and the canonical and subnet tests build on that. IsInHostSubnet repeats the pairwise
 * test over the host's interfaces. No state is kept between calls, and a parser writes its output
 * only after accepting the whole text.
 */
#include "product/tl/AddressText.h"

#include <cstdio>

namespace GenTLCore {
namespace PovixTL {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string FormatIpAddress(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(address >> 24), unsigned((address >> 16) & 0xFF),
                  unsigned((address >> 8) & 0xFF), unsigned(address & 0xFF));
    return text;
}

bool ParseIpOctets(const std::string &text, int32_t (&octets)[4])
{
    int32_t fields[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        const size_t start = pos;
        int32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + (text[pos] - '0');
            // Tested after each digit, so the value never exceeds 2559 (255 * 10 + 9) and a long
            // run of digits cannot overflow it.
            if (value > 255)
                return false;
            ++pos;
        }
        // No digit was read: an empty field as in "1..2.3", a sign or a blank.
        if (pos == start)
            return false;
        fields[i] = value;
    }
    if (pos != text.size())
        return false;
    for (int i = 0; i < 4; ++i)
        octets[i] = fields[i];
    return true;
}

bool ParseIpAddress(const std::string &text, uint32_t &address)
{
    int32_t octets[4];
    if (!ParseIpOctets(text, octets))
        return false;
    // The casts come before the shifts because a first field of 128 or more, shifted by 24, does
    // not fit a signed 32-bit integer.
    address = uint32_t(octets[0]) << 24 | uint32_t(octets[1]) << 16 | uint32_t(octets[2]) << 8 | uint32_t(octets[3]);
    return true;
}

bool IsCanonicalIpAddress(const std::string &text)
{
    uint32_t address;
    return ParseIpAddress(text, address) && FormatIpAddress(address) == text;
}

std::string FormatMacAddress(uint64_t mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", unsigned((mac >> 40) & 0xFF),
                  unsigned((mac >> 32) & 0xFF), unsigned((mac >> 24) & 0xFF), unsigned((mac >> 16) & 0xFF),
                  unsigned((mac >> 8) & 0xFF), unsigned(mac & 0xFF));
    return text;
}

bool ParseMacAddress(const std::string &text, uint64_t &mac)
{
    uint64_t value = 0;
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != ':')
                return false;
            ++pos;
        }
        int field = 0;
        size_t digits = 0;
        // Stops after two digits, so a third one is left to fail the ":" or end-of-text test:
        // "123:..." reads 12, then finds "3".
        while (pos < text.size() && digits < 2 && HexDigit(text[pos]) >= 0) {
            field = field * 16 + HexDigit(text[pos]);
            ++pos;
            ++digits;
        }
        if (digits == 0)
            return false;
        value = value << 8 | uint64_t(field);
    }
    if (pos != text.size())
        return false;
    mac = value;
    return true;
}

bool IsContiguousNetmask(uint32_t mask)
{
    // The complement of a contiguous mask is 0...01...1, so adding one to it
    // leaves a single bit (or wraps to zero for 255.255.255.255).
    const uint32_t hostBits = ~mask;
    return mask != 0 && (hostBits & (hostBits + 1)) == 0;
}

bool IsInSubnet(const std::string &addressA, const std::string &maskA, const std::string &addressB,
                const std::string &maskB)
{
    uint32_t a, ma, b, mb;
    if (!ParseIpAddress(addressA, a) || !ParseIpAddress(maskA, ma) || !ParseIpAddress(addressB, b) ||
        !ParseIpAddress(maskB, mb))
        return false;
    if (!IsContiguousNetmask(ma) || !IsContiguousNetmask(mb))
        return false;
    return (a & ma) == (b & mb);
}

bool IsInHostSubnet(const std::string &address, const std::string &netmask, const std::vector<NicEntry> &interfaces)
{
    uint32_t mask;
    if (!ParseIpAddress(netmask, mask))
        return false;
    // A zero or broken mask of the sensor's says nothing about where it is; the host's
    // mask alone then decides, and a host mask is never zero or broken (IsInSubnet).
    const bool ownMask = IsContiguousNetmask(mask);
    for (const NicEntry &nic : interfaces) {
        for (const NicAddress &a : nic.Addresses()) {
            const std::string hostMask = a.NetmaskText();
            if (IsInSubnet(address, ownMask ? netmask : hostMask, a.AddressText(), hostMask))
                return true;
        }
    }
    return false;
}

} // namespace PovixTL
} // namespace GenTLCore

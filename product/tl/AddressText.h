#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "product/tl/NicEntry.h"

namespace GenTLCore {
namespace PovixTL {

/*
 * Conversions between the address numbers of the device records and the texts
 * of the discovery protocol, and the subnet tests.
 *
 * Numbers: an IPv4 address has its first dotted field in the most significant
 * byte (192.168.100.20 is 0xC0A86414); a MAC address has its first field in
 * bits 40-47 and nothing above bit 47.
 *
 * The texts come from the network or from a consumer, so the parsers are
 * strict and never throw: they answer false for anything but the canonical
 * form and leave the output unchanged. A field above 255, a sign, blanks, a
 * leading zero ("010"), a missing or an extra field are all refused; so a
 * parsed address formats back to the very text it came from.
 */

/// Four decimal fields joined by "." ("192.168.100.20"; 0 gives "0.0.0.0").
std::string FormatIpAddress(uint32_t address);

/// Reads exactly four fields of 1-3 decimal digits, each 0-255, without leading zeros.
bool ParseIpAddress(const std::string &text, uint32_t &address);

/// The four fields of a dotted address in text order, with the rules of ParseIpAddress.
bool ParseIpOctets(const std::string &text, int32_t (&octets)[4]);

/// Six lower-case hexadecimal pairs joined by ":" ("00:1a:2b:3c:4d:5e"); bits 48-63 are not shown.
std::string FormatMacAddress(uint64_t mac);

/// Reads exactly six fields of one or two hexadecimal digits (either case) joined by ":".
bool ParseMacAddress(const std::string &text, uint64_t &mac);

/// True for a netmask of the form 1...10...0 with at least one leading 1 bit
/// (host-order number); 0 and masks with holes are not netmasks.
bool IsContiguousNetmask(uint32_t mask);

/**
 * \brief Whether two addresses lie in one subnet: (a AND mask a) equals (b AND mask b).
 *
 * False when any text is not an address or either mask is not a contiguous
 * netmask (IsContiguousNetmask): a zero or broken mask never makes every
 * address match.
 */
bool IsInSubnet(const std::string &addressA, const std::string &maskA, const std::string &addressB,
                const std::string &maskB);

/**
 * \brief Whether \a address with \a netmask lies in the subnet of one of the host's
 * interface addresses (IsInSubnet against each address and netmask, in list order).
 *
 * An interface address whose netmask is unknown (zero) or broken matches nothing;
 * an empty list matches nothing.
 */
bool IsInHostSubnet(const std::string &address, const std::string &netmask,
                    const std::vector<NicEntry> &interfaces);

} // namespace PovixTL
} // namespace GenTLCore

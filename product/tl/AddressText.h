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
 * strict and never throw: they answer false for anything that could name
 * another address than the one meant, and leave the output unchanged. A field
 * above 255, a sign, blanks, trailing text, a missing or an extra field are
 * all refused. Leading zeros are read as decimal ("192.168.001.020" is
 * 192.168.1.20, never octal), as sensors write them; the text to connect to is
 * always the formatted number, since other readers of such a text (inet_aton,
 * getaddrinfo) would take "020" as octal 16.
 */

/// Four decimal fields joined by "." ("192.168.100.20"; 0 gives "0.0.0.0").
std::string FormatIpAddress(uint32_t address);

/// Reads exactly four fields of decimal digits, each 0-255; leading zeros are allowed.
bool ParseIpAddress(const std::string &text, uint32_t &address);

/// Whether \a text is exactly the form FormatIpAddress gives (no leading zeros).
bool IsCanonicalIpAddress(const std::string &text);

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
 * A sensor whose own \a netmask is zero or has holes is misconfigured, not unreachable:
 * its address is then tested against each host subnet with that interface's netmask
 * alone, so such a sensor on a host network can still be reached (and its settings
 * repaired), while one elsewhere cannot. A \a netmask that is not an address at all,
 * an interface address whose netmask is unknown (zero) or broken, and an empty list
 * match nothing.
 */
bool IsInHostSubnet(const std::string &address, const std::string &netmask,
                    const std::vector<NicEntry> &interfaces);

} // namespace PovixTL
} // namespace GenTLCore

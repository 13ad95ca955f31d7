#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "product/tl/NicEntry.h"

namespace GenTLCore {
namespace PovixTL {

/*
 * Reading a sensor's discovery reply: the attribute split, the filters and the
 * conversion into what the device record needs. A reply is whatever bytes one
 * datagram carried; nothing here throws on any of them.
 */

/**
 * \brief Splits a reply into attributes.
 *
 * Each key is the text from the previous stop up to an opening double quote,
 * as it stands (" IPADDR=" keeps its blank and "="); the value runs to the next
 * double quote, or to the end of the text when none follows. A value that
 * starts with a blank, "/" or ">" is read as empty and the scan goes on from
 * that character, so two quotes in a row give an empty value without shifting
 * the attributes behind them. Keys come in byte order; the first value of a
 * key is kept.
 */
std::map<std::string, std::string> ParseReplyAttributes(const std::string &reply);

/// What one accepted discovery reply says about its sensor.
struct KovaDevice
{
    std::string ipAddressText;   // IPADDR in canonical dotted form (leading zeros dropped)
    std::string articleNumber;   // ARTICLENUMBER
    std::string serialNumber;    // SERIAL
    std::string userString;      // USERSTRING (empty when absent)
    std::string connectState;    // CONNECT_STATE as sent
    std::string type;            // TYPE (empty when absent)
    uint64_t macAddress = 0;     // ETHADDR, first field in bits 40-47
    uint32_t ipAddress = 0;      // IPADDR, first field in the most significant byte
    uint32_t subnetMask = 0;     // NETMASK, same order; may be zero or have holes (misconfigured)
    uint32_t gateway = 0;        // GATEWAYIP, same order (0.0.0.0 is allowed: no gateway)
    /// The address lies in a subnet of one of the host's interfaces (IsInHostSubnet);
    /// a device without is unreachable (access status NOACCESS).
    bool inSubnet = false;
    /// CONNECT_STATE is exactly "CONNECTED": another host holds the sensor
    /// (access status BUSY). "DISCONNECTED" is free.
    bool inUse = false;
};

/// Why a reply was skipped, or that it was accepted.
enum class KovaReplyVerdict
{
    Accepted,
    ForeignType,      // a TYPE that does not contain "profile-generator"
    NoIpAddress,      // IPADDR missing or empty
    NoMacAddress,     // ETHADDR missing or empty
    NoNetmask,        // NETMASK missing or empty
    NoGateway,        // GATEWAYIP missing or empty
    BadIpAddress,     // IPADDR is not a dotted address
    BadMacAddress,    // ETHADDR is not six hexadecimal fields
    BadNetmask,       // NETMASK is not an address
    BadGateway,       // GATEWAYIP is not an address
};

/**
 * \brief Reads one discovery reply as the device enumeration does.
 * \param reply The reply text as the discovery filed it.
 * \param hostInterfaces The host interfaces gathered by the same discovery.
 * \param[out] device Filled for an accepted reply; unspecified otherwise.
 * \return Accepted, or the first filter the reply failed.
 *
 * Attribute words are found anywhere in a key (the last key in key order that
 * holds a word wins). Filters in order: type, address, MAC, netmask, gateway,
 * then the form of each of those four values. A misconfigured sensor is kept
 * so that its network settings can be repaired: a netmask of zero or with
 * holes, and address fields with leading zeros (read as decimal). With the log level at Debug a
 * skipped reply logs one "TLErr" line (article text and why); an accepted one
 * logs its subnet and, when in a host subnet, its use state under "Interface",
 * followed by a separator line. The caller makes one device record per
 * accepted reply.
 */
KovaReplyVerdict ReadKovaReply(const std::string &reply, const std::vector<NicEntry> &hostInterfaces,
                               KovaDevice &device);

} // namespace PovixTL
} // namespace GenTLCore

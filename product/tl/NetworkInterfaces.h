#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "product/tl/NicEntry.h"

struct ifaddrs;

namespace GenTLCore {
namespace PovixTL {

/*
 * The host's IPv4 interfaces that are up, with their addresses, and the one
 * gateway of the main routing table. Only the platform is used: getifaddrs,
 * the interface requests on an IPv4 datagram socket, getnameinfo and a
 * routing-netlink route dump. The scan never fails as a whole: what it cannot
 * read stays zero or out of the list, and it reports that on the process's
 * standard output and error streams (not through the framework log).
 *
 * Everything here runs on the caller's thread with sockets of its own; nothing
 * is shared.
 */

/**
 * \brief Appends the host's interfaces to \a config (every caller passes a new one).
 *
 * Each IPv4 address of an interface that is up becomes a NicAddress; addresses
 * that follow each other under one interface name share one NicEntry (MTU and
 * MAC from the first). Every entry gets the gateway of the route dump. An
 * unreadable interface list leaves \a config as it was.
 */
void ScanNetworkInterfaces(network_config &config);

/// What the walk needs of the interface requests; a test answers from a table.
class InterfaceRequests
{
public:
    virtual ~InterfaceRequests() = default;
    // Each answers false when the request failed; the out value is then untouched.
    virtual bool Flags(const char *name, uint32_t &flags) const = 0;
    virtual bool Netmask(const char *name, uint32_t &networkOrder) const = 0;
    virtual bool Broadcast(const char *name, uint32_t &networkOrder) const = 0;
    virtual bool Mtu(const char *name, int32_t &mtu) const = 0;
    virtual bool HardwareAddress(const char *name, uint8_t (&mac)[6]) const = 0;
};

/**
 * \brief The interface walk of the scan over an interface address list.
 *
 * Skips entries without an address or with another family, entries whose flags
 * say down (a failed flags request skips nothing); a failed numeric name
 * conversion ends the walk with what was found so far. Appends to \a entries.
 * Netmask and broadcast come from the list entry of each address, from the
 * interface requests only where the entry has none (the requests answer for
 * an interface's first address).
 */
void CollectNicEntries(const ifaddrs *list, const InterfaceRequests &requests, std::vector<NicEntry> &entries);

/// What one route message yields; every field is zero before a message is parsed.
struct RouteInfo
{
    uint32_t destination = 0;      // network byte order, as the kernel sends it
    uint32_t preferredSource = 0;  // network byte order
    uint32_t gateway = 0;          // network byte order
    char interfaceName[16] = {};   // the output interface, NUL-terminated
};

/**
 * \brief Reads the attributes of one route message.
 * \param message The message, starting with its netlink header.
 * \param available The bytes readable at \a message; a header length beyond it
 *        is cut to it, so a lying length reads nothing outside.
 * \return The gateway attribute (network byte order), 0 when there is none.
 *
 * An attribute whose length is below its header or beyond the message ends the
 * walk; a value attribute too short for its 4 bytes is passed over.
 */
uint32_t ParseRouteAttributes(const void *message, size_t available, RouteInfo &info);

/**
 * \brief Reads a route dump datagram by datagram and picks the gateway.
 * \param receive Gives the next datagram into (buffer, capacity): its full
 *        length (more than the capacity means it was cut), or -1 with errno set.
 * \return The gateway (network byte order) of the last main-table IPv4 route
 *         that carries a non-zero one; 0 when there is none, or when a receive
 *         fails or the dump holds a bad or error message (reported by perror).
 *
 * Each datagram is judged as soon as it is read, so a dump of any size is read
 * whole. Reading ends at the done message wherever it stands in a datagram, or
 * after a datagram that is not part of a multi-part reply.
 */
uint32_t GatewayFromRouteDump(const std::function<ssize_t(uint8_t *buffer, size_t capacity)> &receive);

/// Asks the kernel for its routing table over a routing-netlink socket and
/// picks the gateway with GatewayFromRouteDump; 0 when none or on failure.
uint32_t QueryGateway();

} // namespace PovixTL
} // namespace GenTLCore

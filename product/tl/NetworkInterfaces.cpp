/*
 * Collects the host's IPv4 network interfaces with their addresses, MTU and MAC address, and adds
 * the gateway found in the kernel's routing table. ScanNetworkInterfaces drives it: the system's
 * address list is turned into entries first, with ioctl requests filling what the list lacks, and
 * then a netlink route dump yields one gateway that is set on all entries. Collecting and dump
 * parsing take their system access as parameters, an InterfaceRequests object and a receive
 * function, so both work on any source of data. A failed request leaves a value unset, and a
 * failed dump gives the gateway 0.
 */
#include "product/tl/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace GenTLCore {
namespace PovixTL {

namespace {

constexpr size_t kNetlinkHeaderBytes = sizeof(nlmsghdr);                 // 16
constexpr size_t kRouteHeaderBytes = kNetlinkHeaderBytes + sizeof(rtmsg); // 28

// The kernel sizes a dump datagram after the largest buffer a reader offered,
// up to 32 KiB; twice that leaves room, and a longer one is seen as cut.
constexpr size_t kDumpDatagramBytes = 64 * 1024;

// A kernel that never ends its dump must not hold the caller for ever.
constexpr int kRouteReplyTimeoutSeconds = 2;

/// The interface requests on one IPv4 datagram socket; every request fails
/// when the socket could not be opened.
class SocketInterfaceRequests : public InterfaceRequests
{
public:
    // A failed open leaves a negative fd, which Request checks before each use. SOCK_CLOEXEC keeps
    // the descriptor from being inherited by programs started with exec.
    SocketInterfaceRequests() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~SocketInterfaceRequests() override
    {
        if (fd >= 0)
            close(fd);
    }
    // The object owns the descriptor; a copy would close it a second time.
    SocketInterfaceRequests(const SocketInterfaceRequests &) = delete;
    SocketInterfaceRequests &operator=(const SocketInterfaceRequests &) = delete;

    bool Flags(const char *name, uint32_t &flags) const override
    {
        ifreq r;
        if (!Request(SIOCGIFFLAGS, name, r))
            return false;
        // ifr_flags is a signed short. Without the step through uint16_t a set top bit would be
        // sign-extended: 0x8000 would arrive as 0xFFFF8000.
        flags = uint16_t(r.ifr_flags);
        return true;
    }
    bool Netmask(const char *name, uint32_t &networkOrder) const override
    {
        ifreq r;
        if (!Request(SIOCGIFNETMASK, name, r))
            return false;
        networkOrder = Ipv4Of(r.ifr_netmask);
        return true;
    }
    bool Broadcast(const char *name, uint32_t &networkOrder) const override
    {
        ifreq r;
        if (!Request(SIOCGIFBRDADDR, name, r))
            return false;
        networkOrder = Ipv4Of(r.ifr_broadaddr);
        return true;
    }
    bool Mtu(const char *name, int32_t &mtu) const override
    {
        ifreq r;
        if (!Request(SIOCGIFMTU, name, r))
            return false;
        mtu = r.ifr_mtu;
        return true;
    }
    bool HardwareAddress(const char *name, uint8_t (&mac)[6]) const override
    {
        ifreq r;
        if (!Request(SIOCGIFHWADDR, name, r))
            return false;
        std::memcpy(mac, r.ifr_hwaddr.sa_data, 6);
        return true;
    }

private:
    // Common path of all five requests. They write their output parameter only after this returns
    // true, so a caller's preset value survives a failure.
    bool Request(unsigned long request, const char *name, ifreq &r) const
    {
        if (fd < 0)
            return false;
        std::memset(&r, 0, sizeof r);
        // Copies at most 15 bytes into the 16-byte field cleared above, so the last byte remains
        // the terminator.
        std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
        return ioctl(fd, request, &r) == 0;
    }
    static uint32_t Ipv4Of(const sockaddr &a)
    {
        sockaddr_in in;
        // Copying the bytes avoids reading a sockaddr through a pointer of another type; both
        // structures are 16 bytes long.
        std::memcpy(&in, &a, sizeof in);
        return in.sin_addr.s_addr;
    }

    int fd;
};

/// The IPv4 value of an address of the interface list; false when there is none.
bool Ipv4OfEntry(const sockaddr *a, uint32_t &networkOrder)
{
    if (!a || a->sa_family != AF_INET)
        return false;
    sockaddr_in in;
    std::memcpy(&in, a, sizeof in);
    networkOrder = in.sin_addr.s_addr;
    return true;
}

// perror takes its message from errno, so the chosen error is put there first.
void ReportBadDump(int error)
{
    errno = error;
    std::perror("Error in recieved packet");
}

} // namespace

// Appends one entry per run of list elements with the same name. Interfaces known to be down and
// elements without an IPv4 address are passed over.
void CollectNicEntries(const ifaddrs *list, const InterfaceRequests &requests, std::vector<NicEntry> &entries)
{
    for (const ifaddrs *p = list; p; p = p->ifa_next) {
        // The list also holds elements of other address families, and ifa_addr is null for an
        // interface without an address.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET)
            continue;
        char host[NI_MAXHOST];
        const int rc = getnameinfo(p->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            std::printf("getnameinfo() failed: %s\n", gai_strerror(rc));
            // Ends the whole walk, not just this element; entries collected so far stay in the
            // vector.
            break;
        }
        // Interface requests take at most 15 bytes of the name; so does the entry.
        const std::string name = std::string(p->ifa_name ? p->ifa_name : "").substr(0, IFNAMSIZ - 1);
        uint32_t flags = 0;
        // Skips an interface only when its flags were read and lack IFF_UP. If the request fails,
        // the interface is kept.
        if (requests.Flags(name.c_str(), flags) && !(flags & IFF_UP))
            continue;

        NicAddress address;
        sockaddr_in in;
        std::memcpy(&in, p->ifa_addr, sizeof in);
        address.SetAddress(in.sin_addr.s_addr);
        // The interface requests answer by name, so for a second address of an
        // interface they give the first address's netmask and broadcast; the
        // list's own values for this address come first.
        uint32_t value = 0;
        // The request runs only when the list has no IPv4 netmask. When both fail, SetNetmask is
        // not called.
        if (Ipv4OfEntry(p->ifa_netmask, value) || requests.Netmask(name.c_str(), value))
            address.SetNetmask(value);
        value = 0;
        // On Linux ifa_broadaddr shares its storage with the peer address of a point-to-point
        // link, so it is a broadcast address only when IFF_BROADCAST is set.
        const sockaddr *entryBroadcast = (p->ifa_flags & IFF_BROADCAST) ? p->ifa_broadaddr : nullptr;
        if (Ipv4OfEntry(entryBroadcast, value) || requests.Broadcast(name.c_str(), value))
            address.SetBroadcast(value);

        // Compares with the last entry alone, so the addresses of an interface are joined when
        // they follow each other among the accepted elements. Name was cut to 15 bytes above to
        // match the entry's text.
        if (!entries.empty() && entries.back().NameText() == name) {
            entries.back().AddAddress(address);
            continue;
        }
        NicEntry entry;
        entry.SetName(name);
        entry.AddAddress(address);
        int32_t mtu = 0;
        if (requests.Mtu(name.c_str(), mtu))
            entry.SetMtu(mtu);
        uint8_t mac[6] = {};
        if (requests.HardwareAddress(name.c_str(), mac))
            entry.SetMac(mac);
        entries.push_back(entry);
    }
}

// Reads the attributes behind one route message into info and returns its gateway. A message too
// short for the headers, or one without a gateway attribute, returns the value info came in with.
uint32_t ParseRouteAttributes(const void *message, size_t available, RouteInfo &info)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(message);
    if (available < kNetlinkHeaderBytes)
        return info.gateway;
    nlmsghdr header;
    std::memcpy(&header, bytes, sizeof header);
    // The smaller of the stated and the present length counts, so the walk runs neither past the
    // buffer nor into the next message of the datagram.
    const size_t length = header.nlmsg_len < available ? header.nlmsg_len : available;
    if (length < kRouteHeaderBytes)
        return info.gateway;

    size_t offset = kRouteHeaderBytes;
    size_t remaining = length - kRouteHeaderBytes;
    // An attribute header takes 4 bytes; fewer left over cannot hold another one.
    while (remaining > 3) {
        rtattr attribute;
        std::memcpy(&attribute, bytes + offset, sizeof attribute);
        // A length below 4 is less than the header itself, and a length above the remainder would
        // reach past the message. Attributes read before this point are kept.
        if (attribute.rta_len < sizeof attribute || attribute.rta_len > remaining)
            break;
        const uint8_t *payload = bytes + offset + sizeof attribute;
        const size_t payloadBytes = attribute.rta_len - sizeof attribute;
        // IPv4 addresses and the interface index are 4 bytes each; shorter payloads are skipped.
        if (payloadBytes >= 4) {
            uint32_t value;
            std::memcpy(&value, payload, sizeof value);
            switch (attribute.rta_type) {
            case RTA_DST:
                info.destination = value;
                break;
            case RTA_OIF: {
                char name[IF_NAMESIZE] = {};
                if (if_indextoname(value, name))
                    std::memcpy(info.interfaceName, name, sizeof info.interfaceName - 1);
                break;
            }
            case RTA_GATEWAY:
                info.gateway = value;
                break;
            case RTA_PREFSRC:
                info.preferredSource = value;
                break;
            default:
                break;
            }
        }
        const size_t step = RTA_ALIGN(attribute.rta_len);
        // The last attribute may come without its padding: with 6 bytes left and rta_len 6 the
        // step is 8, and subtracting it would wrap the unsigned remainder.
        if (step >= remaining)
            break;
        offset += step;
        remaining -= step;
    }
    return info.gateway;
}

// Reads datagrams until the dump ends and returns the last nonzero gateway among the main table's
// IPv4 routes, or 0 when there is none. An error also returns 0, even if a gateway was already
// found.
uint32_t GatewayFromRouteDump(const std::function<ssize_t(uint8_t *buffer, size_t capacity)> &receive)
{
    std::vector<uint8_t> buffer(kDumpDatagramBytes);
    uint32_t gateway = 0;
    for (;;) {
        const ssize_t received = receive(buffer.data(), buffer.size());
        if (received < 0) {
            std::perror("SOCK READ: ");
            return 0;
        }
        const size_t length = size_t(received);
        // The receiver reports a datagram's full length even if it was cut, so a length above the
        // capacity means that data is missing.
        if (length > buffer.size()) {
            ReportBadDump(EMSGSIZE);
            return 0;
        }
        if (length < kNetlinkHeaderBytes) {
            ReportBadDump(EBADMSG);
            return 0;
        }
        nlmsghdr first;
        std::memcpy(&first, buffer.data(), sizeof first);
        // Tells whether to wait for another datagram: an answer without this flag is complete, and
        // a further receive would only run into the timeout.
        const bool multiPart = first.nlmsg_flags & NLM_F_MULTI;

        // Every message of the datagram is judged, so a done or error message
        // behind route messages ends the dump as well as one of its own.
        size_t offset = 0;
        while (length - offset >= kNetlinkHeaderBytes) {
            nlmsghdr header;
            std::memcpy(&header, buffer.data() + offset, sizeof header);
            // Checked before any step forward: a length below the header size could keep the loop
            // from advancing, and a larger one than the rest would lead past the received bytes.
            if (header.nlmsg_len < kNetlinkHeaderBytes || header.nlmsg_len > length - offset) {
                ReportBadDump(EBADMSG);
                return 0;
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                int error = 0;
                if (header.nlmsg_len >= kNetlinkHeaderBytes + sizeof error)
                    std::memcpy(&error, buffer.data() + offset + kNetlinkHeaderBytes, sizeof error);
                // Netlink sends errors as negative errno values, so -13 is reported as 13. An
                // absent or non-negative number is reported as EBADMSG.
                ReportBadDump(error < 0 ? -error : EBADMSG);
                return 0;
            }
            if (header.nlmsg_type == NLMSG_DONE)
                return gateway;
            if (header.nlmsg_len >= kRouteHeaderBytes) {
                rtmsg route;
                std::memcpy(&route, buffer.data() + offset + kNetlinkHeaderBytes, sizeof route);
                // The dump also contains other address families and tables, such as the local
                // table, which are not considered here.
                if (route.rtm_family == AF_INET && route.rtm_table == RT_TABLE_MAIN) {
                    // Created anew for each route so that no gateway carries over from the
                    // previous one.
                    RouteInfo info;
                    const uint32_t g = ParseRouteAttributes(buffer.data() + offset, length - offset, info);
                    if (g != 0)
                        gateway = g;
                }
            }
            const size_t step = NLMSG_ALIGN(header.nlmsg_len);
            // Stops at the last message, whose padding may be absent, and keeps length - offset
            // from wrapping.
            if (step >= length - offset)
                break;
            offset += step;
        }
        if (!multiPart)
            return gateway;
    }
}

uint32_t QueryGateway()
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        std::perror("Socket Creation: ");
        return 0;
    }
    timeval timeout{kRouteReplyTimeoutSeconds, 0};
    // The limit applies to each receive. When it expires, recv fails with an error other than
    // EINTR, the dump is given up and the gateway is 0.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // The route header behind the netlink header stays zero, which means an unspecified family;
    // the choice of IPv4 is made when the answer is read.
    uint8_t request[kRouteHeaderBytes] = {};
    nlmsghdr header{};
    header.nlmsg_len = kRouteHeaderBytes;
    header.nlmsg_type = RTM_GETROUTE;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = 0;
    header.nlmsg_pid = uint32_t(getpid());
    std::memcpy(request, &header, sizeof header);
    if (send(fd, request, sizeof request, 0) < 0) {
        std::puts("Write to Socket Failed...");
        close(fd);
        return 0;
    }
    const uint32_t gateway = GatewayFromRouteDump([fd](uint8_t *buffer, size_t capacity) -> ssize_t {
        for (;;) {
            // MSG_TRUNC makes a cut datagram show its full length.
            const ssize_t n = recv(fd, buffer, capacity, MSG_TRUNC);
            // A receive interrupted by a signal is repeated; other errors go back to the caller as
            // a negative count.
            if (n >= 0 || errno != EINTR)
                return n;
        }
    });
    close(fd);
    return gateway;
}

// When the address list cannot be read, config is left as it was. Otherwise entries are appended
// to those it already holds.
void ScanNetworkInterfaces(network_config &config)
{
    ifaddrs *raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        std::perror("getifaddrs");
        return;
    }
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs *)> list(raw, freeifaddrs);
    {
        // The inner block closes the request socket before the route query opens its own.
        SocketInterfaceRequests requests;
        CollectNicEntries(list.get(), requests, config.Interfaces());
    }
    const uint32_t gateway = QueryGateway();
    // One gateway goes to every entry in config, including any that were there before, whichever
    // interface its route uses; 0 is set when none was found.
    for (NicEntry &entry : config.Interfaces())
        entry.SetGateway(gateway);
}

} // namespace PovixTL
} // namespace GenTLCore

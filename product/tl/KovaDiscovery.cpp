/*
 * Runs a request-and-reply exchange over UDP broadcast, used both to find sensors and to change
 * one sensor's network settings. Each operation clears the socket table, opens a wildcard socket
 * plus sockets on the host's own IPv4 addresses, sends from all of them, then collects answers
 * under one time budget and closes the table. Datagrams reach the reply store through a callback,
 * so the collection loop knows nothing of their meaning. Both operations share the table and the
 * store, which is why one object must not run them at the same time.
 */
#include "product/tl/KovaDiscovery.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>

#include "core/TLLogMessage.h"
#include "product/tl/AddressText.h"
#include "product/tl/NetworkInterfaces.h"

namespace GenTLCore {
namespace PovixTL {

const char kKovaScanRequest[] = "<KOVA DIR=\"Request\" CMD=\"Device_ScanTarvik\" />";
const char kKovaScanRequest2[] = "<KOVA DIR=\"Request\" CMD=\"Device_ScanTarvik_2\" />";

namespace {

// Holds no state, so one instance can serve all KovaDiscovery objects.
class SystemWaiter : public KovaWaiter
{
public:
    uint64_t NowUs() override
    {
        // The steady clock is used because a correction of the wall clock during a collection
        // would stretch or cut its budget.
        return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
    }
    int Poll(pollfd *fds, nfds_t count, int timeoutMs) override { return poll(fds, count, timeoutMs); }
};

#define KOVA_LOG TL_LOG("Interface", LogLevelDebug)

sockaddr_in RequestDestination()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kKovaRequestPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return to;
}

ssize_t SendRequest(int fd, const std::string &text)
{
    const sockaddr_in to = RequestDestination();
    // The size leaves out the terminating null, so the datagram carries the request text and
    // nothing more.
    return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

} // namespace

KovaWaiter &SystemKovaWaiter()
{
    static SystemWaiter waiter;
    return waiter;
}

bool CollectKovaReplies(const int *sockets, int count, KovaWaiter &waiter, const KovaFiling &file)
{
    std::vector<pollfd> fds;
    for (int i = 0; i < count; ++i)
        fds.push_back(pollfd{sockets[i], POLLIN, 0});
    // Both ends are fixed here and never moved by arriving replies. With a start of 2,000,000 us,
    // budgetEnd is 2,500,000 and limitEnd is 3,000,000.
    const uint64_t start = waiter.NowUs();
    const uint64_t budgetEnd = start + uint64_t(kKovaReplyWindowMs) * 1000;
    const uint64_t limitEnd = start + uint64_t(kKovaCollectionLimitMs) * 1000;
    char buffer[kKovaReplyBytes];
    for (;;) {
        // Read again each round, so time spent waiting or filing counts against the budget. With
        // 200,300 us left the wait is (200,300 + 999) / 1000 = 201 ms. Once the budget is over,
        // zero must be chosen before subtracting, because the unsigned difference would wrap to a
        // huge value.
        const uint64_t now = waiter.NowUs();
        if (now >= limitEnd) {
            KOVA_LOG << "KOVA replies still arriving after " << kKovaCollectionLimitMs << " ms; collection ended"
                     << std::endl;
            return true;
        }
        // Rounded up, so the last part of the budget is waited, not polled.
        const int timeoutMs = now >= budgetEnd ? 0 : int((budgetEnd - now + 999) / 1000);
        // Cleared so that a waiter which marks just the ready entries leaves no marks from the
        // round before.
        for (pollfd &p : fds)
            p.revents = 0;
        const int ready = waiter.Poll(fds.data(), nfds_t(fds.size()), timeoutMs);
        if (ready < 0) {
            // Going round again recomputes the wait from the clock, so repeated signals cannot
            // lengthen the collection.
            if (errno == EINTR)
                continue;
            KOVA_LOG << "Error in connection or timeout" << std::endl;
            return false;
        }
        if (ready == 0)
            return true;
        for (const pollfd &p : fds) {
            // An error mark counts as well as POLLIN: the read below then picks up the socket's
            // error and the collection ends as failed.
            if (!p.revents)
                continue;
            std::memset(buffer, 0, sizeof buffer);
            sockaddr_in sender{};
            socklen_t senderLength = sizeof sender;
            // Readiness can be stale (a datagram with a bad checksum is dropped
            // only when read): never block here.
            const ssize_t n = recvfrom(p.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&sender), &senderLength);
            if (n < 0) {
                // Saved first, because logging may change errno.
                const int error = errno;
                // Moves on to the next socket of this round; the descriptor is polled again in the
                // next one.
                if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
                    continue;
                KOVA_LOG << "recvfrom() failed with error code" << error << std::endl;
                return false;
            }
            // A length of 0 is filed too: for UDP it means an empty datagram, not a closed
            // connection.
            file(buffer, size_t(n), sender);
        }
    }
}

std::vector<uint32_t> KovaSocketAddresses(const ifaddrs *list)
{
    std::vector<uint32_t> addresses;
    for (const ifaddrs *p = list; p; p = p->ifa_next) {
        // getifaddrs gives a null address for an interface that has none, so that test must come
        // before the family is read.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !p->ifa_name || std::strcmp(p->ifa_name, "lo") == 0)
            continue;
        sockaddr_in in;
        // Copied rather than cast, which keeps clear of alignment and aliasing trouble with the
        // generic sockaddr.
        std::memcpy(&in, p->ifa_addr, sizeof in);
        addresses.push_back(in.sin_addr.s_addr);
    }
    return addresses;
}

KovaDiscovery::KovaDiscovery(KovaWaiter &waiter) : waiter(waiter)
{
    // The array has no initialiser of its own; without this the first CloseSockets would close
    // whatever descriptor numbers happened to lie in it.
    ResetSockets();
}

KovaDiscovery::~KovaDiscovery()
{
    CloseSockets();
}

// Forgets descriptors without closing them, so CloseSockets has to come first or open sockets
// would leak.
void KovaDiscovery::ResetSockets()
{
    for (int &fd : sockets)
        fd = -1;
    socketCount = 0;
}

void KovaDiscovery::CloseSockets()
{
    // Walks the whole table instead of stopping at socketCount, because a socket whose set-up
    // failed sits in its slot uncounted. Closed slots become -1, so a second call does nothing.
    // The count itself is left for ResetSockets.
    for (int &fd : sockets) {
        if (fd != -1)
            close(fd);
        fd = -1;
    }
}

// The caller must make sure a slot is free, since the table is written without a bounds check. The
// address is already in network byte order and is bound unconverted.
bool KovaDiscovery::OpenSocket(uint32_t address, bool wildcard)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        const int error = errno;
        KOVA_LOG << (wildcard ? "socket() failed with error code : " : "socket() failed with error code :") << error
                 << std::endl;
        return false;
    }
    // In the table at once: on any failure below the operation closes it.
    sockets[socketCount] = fd;
    const int one = 1;
    // Without this option the kernel refuses a send to the broadcast address.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        const int error = errno;
        KOVA_LOG << "setsockopt failed with error code : " << error << std::endl;
        return false;
    }
    // Must precede bind: the wildcard socket and the per-address sockets all use the same port,
    // and the later binds would otherwise fail as already in use.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        const int error = errno;
        KOVA_LOG << "setsockopt failed  with error code : " << error << std::endl;
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kKovaLocalPort);
    local.sin_addr.s_addr = address;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int error = errno;
        KOVA_LOG << (wildcard ? "Tarvik scan socket bind failed with error code : "
                              : "Tarvik scan socket bind failed with error code:")
                 << error << std::endl;
        return false;
    }
    // Counted last, so sending and collecting see fully bound sockets.
    ++socketCount;
    return true;
}

bool KovaDiscovery::OpenDiscoverySockets()
{
    socketCount = 0;
    // The wildcard socket takes slot 0 and is required; a failed interface listing below is
    // tolerated because this socket can still send.
    if (!OpenSocket(htonl(INADDR_ANY), true))
        return false;
    ifaddrs *raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        const int error = errno;
        KOVA_LOG << "getifaddrs failed with error code : " << error << "; only the wildcard socket is used"
                 << std::endl;
        return true;
    }
    // Frees the list on the early return in the loop as well.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs *)> list(raw, freeifaddrs);
    const std::vector<uint32_t> addresses = KovaSocketAddresses(list.get());
    for (size_t i = 0; i < addresses.size(); ++i) {
        // Slot 0 is taken, so 19 addresses fit. With 22 addresses the loop stops at i = 19 and
        // logs 22 - 19 = 3 as left over.
        if (socketCount == kKovaSocketSlots) {
            KOVA_LOG << "No KOVA socket left for " << addresses.size() - i << " more interface address(es) from "
                     << Ipv4ToText(addresses[i]) << " on; their networks are reached by the wildcard socket only"
                     << std::endl;
            break;
        }
        if (!OpenSocket(addresses[i], false))
            return false;
    }
    return true;
}

void KovaDiscovery::StoreReply(const char *bytes, size_t length, const sockaddr_in &sender)
{
    replyStore.FileScanReply(bytes, length, sender.sin_addr.s_addr);
}

bool KovaDiscovery::BroadcastScan()
{
    const std::string first = kKovaScanRequest;
    const std::string second = kKovaScanRequest2;
    // A socket whose network has no route for the broadcast fails to send;
    // the others still reach their networks.
    for (int i = 0; i < socketCount; ++i) {
        SendRequest(sockets[i], first);
        SendRequest(sockets[i], second);
    }
    // Clearing after the sends loses nothing: replies that have already arrived wait in the
    // sockets' receive buffers until the collection reads them.
    replyStore.Clear();
    return CollectKovaReplies(sockets, socketCount, waiter,
                              [this](const char *bytes, size_t length, const sockaddr_in &sender) {
                                  StoreReply(bytes, length, sender);
                              });
}

bool KovaDiscovery::LogNetworkInterfaces()
{
    network_config config;
    ScanNetworkInterfaces(config);
    // Besides logging, this step replaces the list that HostInterfaces() returns, even when no
    // address turns up and the result is false.
    hostInterfaces = config.GetInterfaces();
    KOVA_LOG << "--------- scanning Network Interface cards (NIC) ----------" << std::endl;
    bool anyAddress = false;
    for (const NicEntry &nic : hostInterfaces) {
        KOVA_LOG << "NIC:" << nic.NameText() << " | mac:" << nic.MacText() << std::endl;
        for (const NicAddress &a : nic.Addresses())
            KOVA_LOG << "    ip:" << a.AddressText() << " | netmask:" << a.NetmaskText() << std::endl;
        anyAddress = anyAddress || !nic.Addresses().empty();
    }
    KOVA_LOG << "--------- end of scanning Network Interface cards (NIC) ----------" << std::endl;
    return anyAddress;
}

std::unordered_map<std::string, std::string> KovaDiscovery::DiscoverDevices()
{
    CloseSockets();
    ResetSockets();
    replyStore.Clear();
    // The order matters: interfaces are scanned only after a collection that ended normally.
    // Success means that the steps worked and the host has an address, not that a sensor replied.
    if (OpenDiscoverySockets() && BroadcastScan() && LogNetworkInterfaces()) {
        discoveryDone = true;
    } else if (!discoveryDone) {
        KOVA_LOG << "Error: No KOVA device found" << std::endl;
    }
    CloseSockets();
    // Returned on failure too, so replies filed before a receive error still reach the caller.
    return replyStore.Replies();
}

std::string KovaDiscovery::SetNetworkRequest(const std::string &mac, const std::string &ip,
                                             const std::string &netmask, const std::string &gateway)
{
    // Nothing is escaped, so callers must check the texts first, as SetNetworkConfig does. The
    // gateway goes before the netmask here, unlike in the parameter list.
    return "<KOVA DIR=\"Request\" CMD=\"Device_SetNetwork\" ETHADDR=\"" + mac + "\" IPADDR=\"" + ip +
           "\" GATEWAYIP=\"" + gateway + "\" NETMASK=\"" + netmask + "\" />";
}

bool KovaDiscovery::SendSetNetwork(const std::string &mac, const std::string &ip, const std::string &netmask,
                                   const std::string &gateway)
{
    const std::string request = SetNetworkRequest(mac, ip, netmask, gateway);
    // Like the scan, a socket without a route for the broadcast (the wildcard
    // one on a host without a default route) must not keep the others from
    // reaching the device; the request fails only when no socket could send.
    int sent = 0;
    // Needs the sockets opened by SetNetworkConfig. If the wildcard send fails and two others
    // succeed, sent is 2 and the replies are still collected.
    for (int i = 0; i < socketCount; ++i) {
        if (SendRequest(sockets[i], request) >= 0) {
            ++sent;
        } else {
            const int error = errno;
            KOVA_LOG << "Tarvik scan failed with error code" << error << std::endl;
        }
    }
    if (sent == 0)
        return false;
    // Emptied so that a confirmation can come only from replies read after this request.
    replyStore.Clear();
    if (!CollectKovaReplies(sockets, socketCount, waiter,
                            [this](const char *bytes, size_t length, const sockaddr_in &) {
                                replyStore.FileSetNetworkReply(bytes, length);
                            }))
        return false;
    uint64_t addressed = 0;
    // The result needs no check because SetNetworkConfig has already parsed the same text
    // successfully.
    ParseMacAddress(mac, addressed);
    return replyStore.IsSetNetworkConfirmed(addressed);
}

bool KovaDiscovery::SetNetworkConfig(const std::string &mac, const std::string &ip, const std::string &netmask,
                                     const std::string &gateway)
{
    uint64_t macValue;
    // A scratch value overwritten by each parse: the parsing serves as a check, and the original
    // texts are what gets sent.
    uint32_t address;
    if (!ParseMacAddress(mac, macValue) || !ParseIpAddress(ip, address) || !ParseIpAddress(netmask, address) ||
        !ParseIpAddress(gateway, address)) {
        KOVA_LOG << "Setting Network Config failed: the MAC, address, netmask and gateway texts must be "
                    "well-formed" << std::endl;
        return false;
    }
    CloseSockets();
    ResetSockets();
    // If opening fails nothing is sent, and the CloseSockets below still releases any sockets
    // opened before the failure.
    const bool confirmed = OpenDiscoverySockets() && SendSetNetwork(mac, ip, netmask, gateway);
    if (!confirmed) {
        KOVA_LOG << "Setting Network Config failed" << std::endl;
    }
    CloseSockets();
    return confirmed;
}

namespace {

// Made while the library loads, before any of its threads or calls can ask: made on first
// use, it would be built under the runtime's guard, which a fork made meanwhile inherits held
// for good. The function-local object still serves a static initialiser of another file.
[[maybe_unused]] KovaWaiter &kovaWaiterAtLoad = SystemKovaWaiter();

} // namespace

} // namespace PovixTL
} // namespace GenTLCore

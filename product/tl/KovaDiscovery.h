#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "product/tl/KovaReplyStore.h"
#include "product/tl/NicEntry.h"

struct ifaddrs;

namespace GenTLCore {
namespace PovixTL {

// KOVA: the sensors' UDP broadcast protocol on the local IPv4 networks.
constexpr uint16_t kKovaRequestPort = 32003;   // where sensors listen
constexpr uint16_t kKovaLocalPort = 32004;     // where the host sends from and hears replies
constexpr int kKovaSocketSlots = 20;           // the wildcard socket and up to 19 addresses
constexpr size_t kKovaReplyBytes = 1024;       // a longer datagram is cut to this
constexpr uint32_t kKovaReplyWindowMs = 500;   // one budget for a whole collection
// Replies already queued when the window is used up are still read, but a
// stream that never pauses ends the collection at this bound.
constexpr uint32_t kKovaCollectionLimitMs = 1000;

extern const char kKovaScanRequest[];          // <KOVA DIR="Request" CMD="Device_ScanTarvik" />
extern const char kKovaScanRequest2[];         // <KOVA DIR="Request" CMD="Device_ScanTarvik_2" />

/**
 * \brief What the reply collection needs of the platform: a clock and the wait
 * over the sockets. Tests replace it to drive the budget from recorded times.
 */
class KovaWaiter
{
public:
    virtual ~KovaWaiter() = default;
    /// Microseconds of a clock that never steps back.
    virtual uint64_t NowUs() = 0;
    /// poll(2): ready count, 0 after the time-out, -1 with errno on failure.
    virtual int Poll(pollfd *fds, nfds_t count, int timeoutMs) = 0;
};

/// The monotonic clock and poll(2), which serve descriptors of any number.
KovaWaiter &SystemKovaWaiter();

/// Takes one received datagram: its bytes (at most kKovaReplyBytes) and sender.
using KovaFiling = std::function<void(const char *bytes, size_t length, const sockaddr_in &sender)>;

/**
 * \brief The reply collection over a set of sockets.
 * \return true when it ended normally (also with no reply); false when a wait
 *         failed ("Error in connection or timeout") or a receive failed
 *         ("recvfrom() failed with error code" and the error number).
 *
 * One budget of kKovaReplyWindowMs serves every wait; each wait is over all
 * sockets at once and uses up what it waited. From each readable socket, in
 * table order, one datagram is read into a zeroed kKovaReplyBytes buffer and
 * filed. Once the budget is used up, waits take no time: queued datagrams are
 * still read, and the first wait that finds none ends the collection; so does
 * kKovaCollectionLimitMs after the start, however many datagrams still come.
 * With no socket it waits out the budget. A wait interrupted by a signal is
 * taken up again with what is left of the budget.
 */
bool CollectKovaReplies(const int *sockets, int count, KovaWaiter &waiter, const KovaFiling &file);

/// The addresses (network byte order) that get a discovery socket of their own:
/// every IPv4 entry of \a list with an address whose interface name is not
/// exactly "lo", in list order.
std::vector<uint32_t> KovaSocketAddresses(const ifaddrs *list);

/**
 * \brief The client side of KOVA: finds the sensors and sets one sensor's network.
 *
 * An object serves one operation of its caller: create, DiscoverDevices or
 * SetNetworkConfig, destroy. Each operation opens its sockets (all bound to
 * port kKovaLocalPort with SO_BROADCAST and SO_REUSEADDR, so operations of two
 * objects may overlap), broadcasts to 255.255.255.255:kKovaRequestPort from
 * each, collects replies for kKovaReplyWindowMs and closes its sockets before
 * it returns. Both block the calling thread for about half a second.
 *
 * Failures are logged (category "Interface", Debug) and never thrown or
 * reported as codes. No locks: one thread uses an object.
 */
class KovaDiscovery
{
public:
    explicit KovaDiscovery(KovaWaiter &waiter = SystemKovaWaiter());
    ~KovaDiscovery();
    KovaDiscovery(const KovaDiscovery &) = delete;
    KovaDiscovery &operator=(const KovaDiscovery &) = delete;

    /**
     * \brief Broadcasts the two scan requests on every host network and collects
     * the replies.
     * \return The replies by the IP address each claims (IPADDR text -> whole
     *         reply text): empty when the sockets could not be opened, those filed
     *         so far when the collection failed, all otherwise. See
     *         KovaReplyStore::FileScanReply for which reply a place keeps.
     *
     * Afterwards HostInterfaces() holds the interfaces scanned by this discovery
     * (unchanged when opening or the collection failed). Read each reply with
     * ReadKovaReply against those interfaces.
     */
    std::unordered_map<std::string, std::string> DiscoverDevices();

    /**
     * \brief Asks the device with \a mac to take a new address, netmask and gateway.
     * \param mac Six hexadecimal fields (FormatMacAddress).
     * \param ip, netmask, gateway Dotted addresses (FormatIpAddress).
     * \return true when a reply within the window confirmed it (the success mark,
     *         naming \a mac or no MAC at all; see KovaReplyStore::IsSetNetworkConfirmed).
     *
     * The texts go into the request as they are, so each must be a well-formed
     * address: anything else (a quote, say, that would add attributes to the
     * request) is refused before a socket is opened.
     */
    bool SetNetworkConfig(const std::string &mac, const std::string &ip, const std::string &netmask,
                          const std::string &gateway);

    /// The host interfaces of the last successful discovery (empty before one).
    const std::vector<NicEntry> &HostInterfaces() const { return hostInterfaces; }
    /// Set once a discovery's steps all succeeded; stays set.
    bool IsDiscoveryDone() const { return discoveryDone; }
    /// The request text for a network setting, the four texts inserted as they are.
    static std::string SetNetworkRequest(const std::string &mac, const std::string &ip, const std::string &netmask,
                                         const std::string &gateway);

private:
    bool OpenDiscoverySockets();
    bool BroadcastScan();
    void StoreReply(const char *bytes, size_t length, const sockaddr_in &sender);
    bool SendSetNetwork(const std::string &mac, const std::string &ip, const std::string &netmask,
                        const std::string &gateway);
    bool LogNetworkInterfaces();
    void ResetSockets();
    void CloseSockets();
    /// Opens a socket into the next slot, bound to \a address:kKovaLocalPort.
    bool OpenSocket(uint32_t address, bool wildcard);

    std::vector<NicEntry> hostInterfaces;
    int sockets[kKovaSocketSlots];        // -1: empty slot
    int socketCount = 0;                  // slots 0 .. socketCount - 1 are open
    KovaReplyStore replyStore;
    bool discoveryDone = false;
    KovaWaiter &waiter;                   // outlives the object (a process-wide one by default)
};

} // namespace PovixTL
} // namespace GenTLCore

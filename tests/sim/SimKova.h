#pragma once

// The sensor's side of KOVA, the UDP broadcast protocol by which hosts find
// sensors and change their network settings. Written on its own (own request
// reading, own reply writing), like the rest of the simulator.
//
// One SimKova is one sensor: a UDP socket on port 32003 (SO_REUSEADDR, so
// several may share a network namespace) and one I/O thread. It answers the
// two scan requests with its identity and applies a Device_SetNetwork that
// names its MAC address to its own record. Replies go by broadcast to
// 255.255.255.255 at the requester's port, out of the interface the request
// came in on, so a sensor outside the host's subnet is heard as well. The
// socket is made in the network namespace of the thread that calls Start().

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimIdentity.h"

namespace PovixSim {

/// What the sensor says about itself (attribute values of its replies): who it is, as its
/// descriptor says too (SensorIdentity: a sensor connection of the same sensor takes that
/// part, SensorLab.h and povix-sim pass it on), and its network record.
struct KovaIdentity : SensorIdentity
{
    std::string ipAddress;                          // IPADDR; may claim any address
    std::string netmask = "255.255.255.0";
    std::string gateway = "0.0.0.0";
    // "CONNECTED": a host holds the sensor, whatever KovaConfig::hostConnected says
    // (povix-sim --kova-connected); otherwise the reply follows KovaConfig::hostConnected.
    std::string connectState = "DISCONNECTED";
    std::string type = "profile-generator";
};

/// One attribute of a scan reply and the identity's text it says.
struct KovaAttribute
{
    const char *name;
    std::string KovaIdentity::*value;
};

/// The attributes of a scan reply, in the order it gives them; the answer to the first scan
/// leaves USERSTRING out. KovaConfig::omitAttributes names some of these.
constexpr KovaAttribute kKovaAttributes[] = {
    {"ARTICLENUMBER", &KovaIdentity::articleNumber}, {"SERIAL", &KovaIdentity::serialNumber},
    {"IPADDR", &KovaIdentity::ipAddress},            {"NETMASK", &KovaIdentity::netmask},
    {"GATEWAYIP", &KovaIdentity::gateway},           {"ETHADDR", &KovaIdentity::macAddress},
    {"CONNECT_STATE", &KovaIdentity::connectState},  {"USERSTRING", &KovaIdentity::userString},
    {"TYPE", &KovaIdentity::type},
};

/// Whether \a name is the name of a scan reply's attribute (kKovaAttributes).
bool IsKovaAttribute(const std::string &name);

/// The attribute names as a usage says what --kova-omit takes: "one of ARTICLENUMBER, ...".
std::string KovaAttributeNames();

/// Which scan requests get an answer.
enum class KovaScans { First, Second, Both };

struct KovaConfig
{
    KovaIdentity identity;
    uint16_t port = 32003;
    KovaScans answers = KovaScans::Both;
    /// Every reply (scan and network setting) goes out this long after its request.
    uint32_t replyDelayMs = 0;
    /// Attribute names left out of the scan replies ("ETHADDR", "NETMASK", ...; kKovaAttributes).
    std::vector<std::string> omitAttributes;
    /// Scan replies with broken values (a MAC of five fields, a netmask with a
    /// hole, a gateway of five fields, a value that starts with a blank, a stray
    /// quote and an unterminated last value), the address still well-formed.
    bool malformedAttributes = false;
    /// After a scan request, its reply is sent again and again without pause for
    /// this long (0: once).
    uint32_t floodMs = 0;
    /// Whether a host holds the sensor now (a connection to the sensor is open), asked on the
    /// KOVA thread for each scan reply, no lock of SimKova held: while it answers true the
    /// reply says CONNECT_STATE "CONNECTED", as a sensor does while a host is connected, so
    /// that another host's producer sees the sensor busy. Empty: the identity's state alone.
    std::function<bool()> hostConnected;
};

/**
 * \brief The reply to a scan request.
 * \param secondScan The request was "Device_ScanTarvik_2".
 *
 * `<KOVA DIR="Reply" CMD="<the request's command>" ARTICLENUMBER=".." SERIAL=".."
 * IPADDR=".." NETMASK=".." GATEWAYIP=".." ETHADDR=".." CONNECT_STATE=".."
 * USERSTRING=".." TYPE=".." />`; the answer to the first scan has no USERSTRING.
 */
std::string KovaScanReply(const KovaConfig &config, bool secondScan);

/// One datagram received on the KOVA port.
struct KovaRequest
{
    std::string from;       // sender address, dotted
    uint16_t fromPort;
    std::string text;
};

class SimKova
{
public:
    explicit SimKova(KovaConfig config);
    ~SimKova();
    SimKova(const SimKova &) = delete;
    SimKova &operator=(const SimKova &) = delete;

    /// Opens the socket and starts the I/O thread; false with \a error set when
    /// the port cannot be bound. Owning thread only.
    bool Start(std::string *error = nullptr);
    /// Ends a flood and the thread; prompt. Owning thread only.
    void Stop();

    /// Every datagram received, in order (thread-safe, as the rest below).
    std::vector<KovaRequest> Requests() const;
    /// Waits until at least \a count datagrams were received.
    bool WaitForRequests(size_t count, int timeoutMs) const;
    /// The identity now, after any Device_SetNetwork.
    KovaIdentity Identity() const;
    /// Datagrams sent so far.
    uint64_t RepliesSent() const;

private:
    void Run();
    /// Broadcasts \a text out of the interface \a interfaceIndex; false when
    /// the socket cannot take it now.
    bool SendReply(const std::string &text, int interfaceIndex, uint16_t port);

    const KovaConfig config;
    int fd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;

    mutable std::mutex mutex;                // guards everything below
    mutable std::condition_variable changed;
    KovaIdentity identity;
    std::vector<KovaRequest> requests;
    uint64_t repliesSent = 0;
    bool stopping = false;
};

} // namespace PovixSim

#pragma once

// A simulated line-profile sensor on a TCP port, for tests: it sends the
// linearisation frame when a host connects, records every command, streams
// data containers while acquisition runs and injects faults on demand.
//
// One I/O thread serves the listening socket and every connection with poll();
// the test's calls change shared state under one mutex and wake that thread.
//
// UDP data mode: a datagram socket on the same port takes commands as single
// datagrams; after "SetUDPSocketIP=...", "SetUDPSocketPort=..." and
// "SetUDPSocketStart=1" the sensor streams (linearisation frame first) in
// datagrams of at most 65,507 bytes to that address, until
// "SetUDPSocketStart=0". That stream counts as a session.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimIdentity.h"
#include "tests/sim/SimProtocol.h"
#include "tests/sim/SimScene.h"

namespace PovixSim {

struct SimulatorShared;

struct SimulatorConfig
{
    std::string address = "127.0.0.1";
    uint16_t port = 32001;                 // 0: an ephemeral port, see Port()
    // Who the sensor is: its descriptor and settings texts say it, and its table carries the
    // serial number (TableSerialNumber; table.serialNumber is set from it). A discovery
    // server of the same sensor says the same (KovaIdentity).
    SensorIdentity identity;
    AffineMap map;
    TableLayout table;
    ScaleParameters scale;
    ProfileKind profileKind = ProfileKind::Raw;
    std::vector<uint32_t> extraPartIds;    // see ContainerSpec::extraPartIds
    ImageScene image;                      // what camera mode shows (a dark scene or the pattern)
    // Linearised profiles carry the scale part only when the picture counter
    // is a multiple of this (1: always), so container sizes alternate.
    uint32_t scalePartEvery = 1;
    bool sendLinearisationFrame = true;    // false: a sensor that never becomes ready
    uint32_t linearisationFrameDelayMs = 0;
    bool corruptLinearisationFrameCrc = false;
    // The first this many tables due (on connects and stream starts) are lost on the way:
    // not sent, not counted as sent.
    uint32_t linearisationFramesLost = 0;
    // A sensor gone wrong: after its table frame it answers every request for a reply
    // (descriptor, settings, sync container) with junk bytes that form no frame.
    bool junkInsteadOfReplies = false;
    uint16_t firstPictureCounter = 0;
    uint32_t firstTimestampUs = 0;
    uint32_t syncContainerBytes = 16;
    size_t maxSessions = 256;              // further connections are closed at once
    // While this much is waiting for a slow peer, no new data container is made
    // (the schedule waits rather than skipping picture counters).
    size_t sendBacklogLimitBytes = size_t(32) << 20;
    bool captureFrames = false;            // keep the bytes of every frame sent
    size_t captureLimitBytes = size_t(256) << 20;  // oldest captured frames go beyond this
};

/** \brief One command as received, carriage return included. */
struct ReceivedCommand
{
    uint64_t session;                      // 1, 2, ... in order of acceptance; 0: a
                                           // datagram while no UDP stream runs
    std::string text;                      // as received (datagrams: the whole datagram)
    // When the command's last byte reached this host: the kernel's receive stamp of the
    // segment (or datagram) that carried it, so a late read by the simulator does not move
    // it. Commands sent in one piece share a stamp, and so may a command that was still
    // unread when the next reached the host (the kernel merges queued segments; the merged
    // one keeps the later stamp). Where the system gives no stamp: when the simulator read it.
    // The stamp is system time, turned into steady time to within twice the tightest pair of
    // clock readings taken so far: well under 100 us after the first few commands.
    std::chrono::steady_clock::time_point arrival;
};

enum class FrameKind { Linearisation, Data, Sync, Reply, Raw };

/** \brief One frame queued for sending, after any corruption. */
struct SentFrame
{
    uint64_t session;
    FrameKind kind;
    uint16_t pictureCounter;               // data containers
    uint32_t timestampUs;                  // data containers
    bool corrupted;
    Bytes bytes;                           // only with captureFrames
};

/**
 * \brief How the byte stream is cut into send() calls.
 *
 * Default (all empty): whatever is pending goes out at once. With piece sizes or
 * a random range, each piece is sent on its own, regardless of frame borders, so
 * a piece may end inside a frame (split) or span several frames (coalesced); a
 * piece waits until it is complete or fillTimeoutMs has passed since its first
 * byte was queued. gapUs pauses between pieces so the peer tends to read them
 * separately (TCP gives no guarantee).
 */
struct SendPattern
{
    std::vector<uint32_t> pieceBytes;      // used in turn, then repeated
    uint32_t randomMinBytes = 0;           // with randomMaxBytes > 0: uniform sizes
    uint32_t randomMaxBytes = 0;
    uint64_t seed = 1;
    uint32_t gapUs = 0;
    uint32_t fillTimeoutMs = 200;
};

enum class AcceptPolicy
{
    Accept,            // normal
    CloseAtOnce,       // accept, then close without a byte
    Refuse,            // listening socket closed: connects fail with "refused"
};

enum class Corruption
{
    Crc,               // one CRC bit flipped
    PartBeyondTotal,   // a part's length runs past the container's total size
};

/**
 * \brief The simulated sensor. Every member may be called from any thread,
 * except Start() and Stop(), which belong to the thread that owns the object.
 */
class SensorSimulator
{
public:
    explicit SensorSimulator(SimulatorConfig config = SimulatorConfig());
    ~SensorSimulator();
    SensorSimulator(const SensorSimulator &) = delete;
    SensorSimulator &operator=(const SensorSimulator &) = delete;

    /**
     * \brief Binds, listens and starts the I/O thread.
     * \return false with a reason in error when the address cannot be bound.
     */
    bool Start(std::string *error = nullptr);
    /** \brief Closes every connection and joins the I/O thread; prompt. */
    void Stop();
    /** \brief The bound port (the ephemeral one when the config asked for 0). */
    uint16_t Port() const;
    const SimulatorConfig &Config() const { return config; }

    // ---- what the sensor received ----
    std::vector<ReceivedCommand> Commands() const;
    size_t CommandCount() const;
    /**
     * \brief Waits until a command equal to text (carriage return included) is
     * recorded at index fromIndex or later.
     * \return its index, or -1 after timeoutMs.
     */
    long WaitForCommand(const std::string &text, int timeoutMs, size_t fromIndex = 0) const;
    void ClearCommands();
    /** \brief Waits until at least count commands are recorded; false on time-out or Stop(). */
    bool WaitForCommandCount(size_t count, int timeoutMs) const;

    // ---- connections ----
    uint64_t AcceptedCount() const;        // connections accepted and kept
    size_t SessionCount() const;           // open now
    bool WaitForAccepted(uint64_t count, int timeoutMs) const;
    bool WaitForSessionCount(size_t count, int timeoutMs) const;
    /**
     * \brief Whether a host is connected now (a connection, or a UDP stream): what the
     * sensor's discovery reply says as CONNECT_STATE. A connection whose end reached this host
     * before the call counts as closed, even when the I/O thread has not yet come to it.
     */
    bool HostConnected();

    // ---- sensor state ----
    /** \brief Value of a setting ("AcquisitionLineTime", "CameraMode", ...) as text; "" when unknown. */
    std::string Setting(const std::string &name) const;
    void SetSetting(const std::string &name, const std::string &value);
    std::map<std::string, std::string> Settings() const;
    /** \brief The spec the next data container would be built from (counter aside). */
    ContainerSpec CurrentSpec() const;
    bool IsAcquiring() const;              // any session streaming

    // ---- what the sensor sent ----
    /** \brief Data containers queued for sending (they leave as the socket takes them). */
    uint64_t DataContainersSent() const;
    bool WaitForDataContainers(uint64_t count, int timeoutMs) const;
    uint64_t LinearisationFramesSent() const;
    bool WaitForLinearisationFrames(uint64_t count, int timeoutMs) const;
    /**
     * \brief Frames queued so far, oldest first (bytes only with captureFrames).
     * The last 100000 are kept, and with captureFrames no more than
     * captureLimitBytes of bytes.
     */
    std::vector<SentFrame> SentFrames() const;
    uint64_t BytesSent() const;            // handed to the kernel

    // ---- driving the stream directly ----
    /** \brief Queues count data containers on every session now, acquisition or not. */
    void QueueDataContainers(uint32_t count);
    /** \brief Queues raw bytes (garbage, hand-made frames) on every session, between frames. */
    void QueueRaw(const Bytes &bytes);
    /** \brief Queues a linearisation frame on every session (the configured table). */
    void QueueLinearisationFrame();

    // ---- faults ----
    void SetSendPattern(const SendPattern &pattern);
    /** \brief The next count data containers are corrupted this way. */
    void CorruptNextDataContainers(uint32_t count, Corruption kind = Corruption::Crc);
    /** \brief Garbage queued before every data container (empty: none). */
    void SetGarbageBeforeEachContainer(const Bytes &garbage);
    /** \brief Closes every open connection now; reset sends RST instead of FIN. */
    void DropConnections(bool reset = false);
    /** \brief Closes each open connection once it has sent this many further bytes. */
    void DropAfterBytes(uint64_t bytes, bool reset = false);
    /** \brief Takes effect before it returns (true) or after a 5 s time-out (false). */
    bool SetAcceptPolicy(AcceptPolicy policy);
    /**
     * \brief The next reply the sensor makes (to a descriptor or settings request, on any
     * connection) is lost on the way: neither sent nor listed among the frames sent.
     */
    void LoseNextReply();
    /**
     * \brief The next reply the sensor makes goes out \a ms after its request, while the
     * data containers go on; the replies and sync containers asked for behind it wait for
     * it, as the sensor answers in order. Listed among the frames sent when it goes out.
     */
    void HoldNextReply(uint32_t ms);
    /**
     * \brief A stalled sensor neither reads nor sends nor makes containers; its
     * connections stay open. Takes effect before it returns.
     */
    bool SetStalled(bool stalled);

    /**
     * \brief Waits until the I/O thread has acted on every request made before
     * this call (queued frames handed to send(), drops done, faults in force).
     * \return false after timeoutMs or when the simulator is not running.
     */
    bool Sync(int timeoutMs = 5000);

private:
    void Run();
    void Wake();

    SimulatorConfig config;
    std::unique_ptr<SimulatorShared> shared;
    std::thread ioThread;
};

}  // namespace PovixSim

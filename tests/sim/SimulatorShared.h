#pragma once

// What the test's threads and the simulator's I/O thread share, and the small
// socket and settings helpers both sides use. Internal to the simulator.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sim/SensorSimulator.h"

namespace PovixSim {

enum class ActionKind { QueueData, QueueRaw, QueueLin, Drop, DropAfter };

/** \brief A request from a test, carried out by the I/O thread in order. */
struct Action
{
    ActionKind kind;
    uint64_t count = 0;
    bool reset = false;
    Bytes bytes;
};

// Every field below the mutex is guarded by it, except the descriptors at the
// end. The I/O thread never holds the mutex while it builds a container or
// calls send().
struct SimulatorShared
{
    mutable std::mutex mutex;
    mutable std::condition_variable changed;   // any field below changed

    bool stopRequested = false;
    uint64_t turnsStarted = 0;   // the I/O thread took the requests (top of a turn)
    uint64_t turnsDone = 0;      // ... and acted on them (before it waits again)
    std::vector<ReceivedCommand> commands;
    uint64_t accepted = 0;
    size_t sessionCount = 0;
    std::map<std::string, std::string> settings;
    uint64_t settingsVersion = 1;
    uint64_t dataSent = 0;
    uint64_t linSent = 0;
    uint64_t bytesSent = 0;
    bool anyAcquiring = false;
    std::deque<SentFrame> frames;
    size_t capturedBytes = 0;    // bytes held in frames

    std::vector<Action> actions;
    SendPattern pattern;
    uint64_t patternVersion = 0;
    uint32_t corruptCount = 0;
    Corruption corruptKind = Corruption::Crc;
    Bytes garbage;
    AcceptPolicy policy = AcceptPolicy::Accept;
    AcceptPolicy appliedPolicy = AcceptPolicy::Accept;   // what the listener does now
    bool stalled = false;
    // What becomes of the next reply made (LoseNextReply, HoldNextReply); that reply takes it.
    bool loseNextReply = false;
    uint32_t holdNextReplyMs = 0;

    // Not guarded: opened before the I/O thread starts, then used (and the
    // listener reopened) only by it, closed after it has been joined.
    int wakeFd = -1;
    int listenFd = -1;
    int udpFd = -1;              // commands and the data stream of UDP mode
    std::atomic<uint16_t> port{0};
};

/** \brief A numeric setting (decimal, 0x hex or 0 octal); fallback when absent or not a number. */
uint32_t SettingU32(const std::map<std::string, std::string> &settings, const char *name, uint32_t fallback);

/**
 * \brief The line trigger setting in force (0 free run, 1 line, 2 encoder, 3 software):
 * TriggerSource, or TriggerAmountProfilesY while TriggerSource reads -1 (frame trigger on).
 */
uint32_t LineTriggerSetting(const std::map<std::string, std::string> &settings);
/** \brief Whether the line trigger lives under TriggerAmountProfilesY (TriggerSource -1). */
bool FrameTriggerOn(const std::map<std::string, std::string> &settings);
/**
 * \brief Whether the frame trigger is on with the software source: on, and no line
 * (EA1 to EA4) has its profile-enable function set.
 */
bool FrameTriggerOnSoftware(const std::map<std::string, std::string> &settings);

/** \brief The container spec the settings describe (counter and time stamp left 0). */
ContainerSpec SpecFromSettings(const SimulatorConfig &config, const std::map<std::string, std::string> &settings);

void CloseFd(int &fd);
/** \brief Non-blocking TCP listener; -1 with error set on failure. */
int OpenTcpListener(const std::string &address, uint16_t port, uint16_t &boundPort, std::string &error);
/** \brief Non-blocking UDP socket bound to address:port; -1 with error set on failure. */
int OpenUdpSocket(const std::string &address, uint16_t port, std::string &error);

/**
 * \brief Asks the kernel to stamp every segment the socket receives with its time of
 * arrival (a listener passes this on to the connections it accepts). A kernel that refuses
 * leaves the segments unstamped, and ReceiveStamped() falls back to the time of the read.
 */
void EnableReceiveStamps(int fd);

/**
 * \brief Turns the kernel's receive stamps (system time) into steady-clock times. The two
 * clocks run at one rate and differ by an offset that moves only when the system time is
 * set. Every conversion reads the system time between two steady readings, which brackets
 * the offset however long the thread was held up in between. A bracket half as wide as the
 * kept one or narrower replaces it, so the estimate converges on the truth to within twice
 * the tightest bracket seen; the estimate stays while it lies inside the kept bracket, so
 * that, past the first few readings, equal stamps give equal times. A bracket that does not
 * overlap the kept one cannot hold the same offset: the system time was set, and the new
 * one is taken. A converted time lies within Tolerance() of the stamp's true steady time.
 * A stamp converted again right after its first conversion (the commands of one segment)
 * keeps that time, and a later stamp never comes out before the one converted last.
 * \context One thread at a time.
 */
class StampClock
{
public:
    using SystemReader = std::function<std::chrono::system_clock::time_point()>;

    /** \param readSystem reads the system time (tests hold it up or step it) */
    explicit StampClock(SystemReader readSystem = &std::chrono::system_clock::now);

    /** \brief The steady time of a stamp; never after the time of this call. */
    std::chrono::steady_clock::time_point Steady(const timespec &stamp);

    /** \brief The kept bracket's width: how far a conversion may be off (max before the first). */
    std::chrono::nanoseconds Tolerance() const;

private:
    SystemReader readSystem;
    // System time minus steady time lies within [offsetLow, offsetHigh].
    std::chrono::nanoseconds offsetLow{0};
    std::chrono::nanoseconds offsetHigh{0};
    std::chrono::nanoseconds offset{0};   // the estimate, within the bracket
    bool measured = false;
    // The last stamp converted and its time: a stamp converted again keeps that time.
    std::chrono::nanoseconds lastStamp{0};
    std::chrono::steady_clock::time_point lastSteady;
    bool converted = false;
};

/**
 * \brief recv() without waiting, which also tells when the bytes reached this host.
 * \param[out] arrival The kernel's receive stamp of the last segment the read took bytes
 * from, on the steady clock; the time of this call when that segment carries no stamp.
 * \return as recv(); arrival is set only when bytes were read.
 *
 * A stream socket's read spans segments but reports only the last one's stamp, and the
 * kernel merges a segment into the one queued before it while the reader is behind (the
 * merged one keeps the later stamp): so bytes that were queued together share the stamp
 * of the last of them.
 */
ssize_t ReceiveStamped(int fd, void *buffer, size_t length, StampClock &clock,
                       std::chrono::steady_clock::time_point &arrival);

}  // namespace PovixSim

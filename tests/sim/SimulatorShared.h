#pragma once

// What the test's threads and the simulator's I/O thread share, and the small
// socket and settings helpers both sides use. Internal to the simulator.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

/** \brief The container spec the settings describe (counter and time stamp left 0). */
ContainerSpec SpecFromSettings(const SimulatorConfig &config, const std::map<std::string, std::string> &settings);

void CloseFd(int &fd);
/** \brief Non-blocking TCP listener; -1 with error set on failure. */
int OpenTcpListener(const std::string &address, uint16_t port, uint16_t &boundPort, std::string &error);
/** \brief Non-blocking UDP socket bound to address:port; -1 with error set on failure. */
int OpenUdpSocket(const std::string &address, uint16_t port, std::string &error);

}  // namespace PovixSim

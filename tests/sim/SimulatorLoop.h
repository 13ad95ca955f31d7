#pragma once

// The simulator's I/O thread: one poll() loop over the wake-up descriptor, the
// TCP listener, the UDP socket and every connection. Internal to the simulator.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim/SimulatorShared.h"

namespace PovixSim {

class SimulatorLoop
{
public:
    SimulatorLoop(const SimulatorConfig &config, SimulatorShared &shared);
    ~SimulatorLoop();

    /**
     * \brief Serves until SimulatorShared::stopRequested is set (and the
     * wake-up descriptor written), then closes every connection.
     * \context The I/O thread; takes shared.mutex only briefly, never across
     * building a frame or a socket call.
     */
    void Run();

private:
    using Clock = std::chrono::steady_clock;
    struct Session;

    // What one turn works with, copied from the shared state at its top.
    struct Requests
    {
        std::vector<Action> actions;
        SendPattern pattern;
        uint64_t patternVersion = 0;
        AcceptPolicy policy = AcceptPolicy::Accept;
        bool stalled = false;
    };

    bool TakeRequests(Requests &requests);
    bool ApplyAcceptPolicy(AcceptPolicy policy);
    void ApplyActions(std::vector<Action> &actions);
    Clock::time_point Produce(Session &s, Clock::time_point now, Clock::duration period);
    Clock::time_point Pump(Session &s, const Requests &requests, Clock::time_point now, bool &wantWrite);
    uint64_t DrawPiece(Session &s, const SendPattern &pattern);
    void RemoveClosedSessions(std::vector<bool> &wantWrite);
    void ReadCommands(Session &s);
    void ReadDatagrams();
    bool AcceptOne(AcceptPolicy policy);
    Session *NewSession(int fd);
    Session *OpenUdpSession();
    void HandleCommand(Session *s, const std::string &text, Clock::time_point arrival);
    void QueueFrame(Session &s, Bytes &&frame, FrameKind kind, uint16_t pc, uint32_t ts, bool corrupted);
    /// A reply or sync container: lost, held or queued as the faults say.
    void QueueAnswer(Session &s, Bytes &&answer, FrameKind kind);
    /// Queues the held answers that are due; returns when the next one is.
    Clock::time_point ReleaseHeldAnswers(Session &s, Clock::time_point now);
    void QueueDataContainer(Session &s);
    Clock::duration LineTime();
    uint32_t TriggerSetting();
    uint32_t SoftwareFrameProfiles();
    void CountFrameProfile(Session &s);
    void SetRunning(bool running);
    std::map<std::string, std::string> SettingsCopy();
    /// The descriptor text for the settings now, built again only when they changed.
    const std::string &DescriptorXml(bool expert);

    const SimulatorConfig &config;
    SimulatorShared &shared;
    std::vector<std::unique_ptr<Session>> sessions;
    Session *udpSession = nullptr;   // the one UDP-mode stream, owned by sessions
    uint64_t nextSessionId = 1;
    StampClock stampClock;           // arrival times of commands
    uint16_t pictureCounter;         // the sensor's, shared by all sessions
    uint32_t timestampUs;
    uint32_t syncSequence = 0;
    Bytes linFrame;
    uint32_t linFramesToLose;        // config.linearisationFramesLost still to lose
    uint64_t specVersion = 0;        // settings version spec was built from
    ContainerSpec spec;
    // The last descriptor texts (plain, expert) and the settings they were built from: a host
    // that asks in a loop is answered without a build per request.
    struct Descriptor
    {
        std::map<std::string, std::string> settings;
        std::string xml;
        bool built = false;
    };
    Descriptor descriptors[2];
};

}  // namespace PovixSim

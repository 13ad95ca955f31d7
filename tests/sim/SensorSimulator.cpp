/*
 * Runs a simulated sensor for tests: it opens a TCP listener and a UDP socket on one port number
 * and serves them from a background thread running a SimulatorLoop. The test's thread and that
 * loop meet in one SimulatorShared, guarded by its mutex. Setters store state or append an action
 * there, and many then write to an eventfd so the loop takes notice; queries copy values out or
 * wait on the condition variable. Start must succeed before a Sync can, and Stop joins the thread
 * before closing the descriptors.
 */
#include "tests/sim/SensorSimulator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/sim/SimDescriptor.h"
#include "tests/sim/SimulatorLoop.h"
#include "tests/sim/SimulatorShared.h"

namespace PovixSim {

SensorSimulator::SensorSimulator(SimulatorConfig cfg) : config(std::move(cfg)), shared(new SimulatorShared)
{
    // The serial number has to be in the table first, because the default settings on the next
    // line are built from that table.
    config.table.serialNumber = TableSerialNumber(config.identity);
    shared->settings = DefaultSettings(config.identity, config.map, config.table);
}

// A std::thread destroyed while still joinable terminates the program, so the thread is joined
// here even if the test never called Stop.
SensorSimulator::~SensorSimulator()
{
    Stop();
}

// Returns false with a reason in error, which may be null, if already started or if a descriptor
// cannot be opened. After a Stop it can be called again; it resets the stop flag but not the
// command log or settings.
bool SensorSimulator::Start(std::string *error)
{
    std::string why;
    uint16_t bound = 0;
    if (ioThread.joinable()) {
        if (error)
            *error = "already started";
        return false;
    }
    // UDP mode uses the same port number as TCP; an ephemeral TCP port whose
    // UDP twin is taken is given back and another one tried.
    for (int attempt = 0; attempt < 20; ++attempt) {
        shared->listenFd = OpenTcpListener(config.address, config.port, bound, why);
        if (shared->listenFd < 0)
            break;
        shared->udpFd = OpenUdpSocket(config.address, bound, why);
        // A fixed port gets one attempt, since trying again would ask for the same number. With
        // port 0, if TCP gets 40001 and UDP 40001 is taken, the listener is closed and the next
        // pass asks for a new port, up to 20 times.
        if (shared->udpFd >= 0 || config.port != 0)
            break;
        CloseFd(shared->listenFd);
    }
    if (shared->listenFd < 0 || shared->udpFd < 0) {
        CloseFd(shared->listenFd);
        if (error)
            *error = why;
        return false;
    }
    shared->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared->wakeFd < 0) {
        // The message is built before the descriptors are closed, as closing them could overwrite
        // errno.
        if (error)
            *error = std::string("eventfd: ") + std::strerror(errno);
        CloseFd(shared->listenFd);
        CloseFd(shared->udpFd);
        return false;
    }
    shared->port = bound;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stopRequested = false;
    }
    // Started last, so the loop finds the descriptors, the port and a cleared stop flag already in
    // place.
    ioThread = std::thread(&SensorSimulator::Run, this);
    return true;
}

// Does nothing when no thread is running, so a second call is harmless. The notify releases
// waiters whose condition tests stopRequested; the others keep waiting until their own condition
// holds or their timeout ends.
void SensorSimulator::Stop()
{
    if (!ioThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stopRequested = true;
        shared->changed.notify_all();
    }
    Wake();
    ioThread.join();   // unlocked: the thread takes the mutex to see the flag
    // Closed only after the join, because the loop may use these descriptors until its last turn
    // ends.
    CloseFd(shared->listenFd);
    CloseFd(shared->udpFd);
    CloseFd(shared->wakeFd);
}

uint16_t SensorSimulator::Port() const { return shared->port.load(); }

void SensorSimulator::Wake()
{
    if (shared->wakeFd >= 0) {
        // An eventfd write must be exactly eight bytes; the value is added to the counter, so
        // several wakes before a read merge into one.
        uint64_t one = 1;
        ssize_t r = ::write(shared->wakeFd, &one, sizeof(one));
        (void)r;   // a full counter already means "wake up"
    }
}

// ---- queries ----

std::vector<ReceivedCommand> SensorSimulator::Commands() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    // Returns a copy, so the caller can walk it without the lock while the loop adds more.
    return shared->commands;
}

size_t SensorSimulator::CommandCount() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->commands.size();
}

// Returns the index in the whole log of the first exact match at or after fromIndex, or -1 on
// timeout. A match at index 3 returns 3, and passing 4 next finds a later repeat. ClearCommands
// makes earlier indexes meaningless.
long SensorSimulator::WaitForCommand(const std::string &text, int timeoutMs, size_t fromIndex) const
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    long found = -1;
    shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = fromIndex; i < shared->commands.size(); ++i) {
            if (shared->commands[i].text == text) {
                found = long(i);
                return true;
            }
        }
        return false;
    });
    return found;
}

bool SensorSimulator::WaitForCommandCount(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return shared->commands.size() >= count || shared->stopRequested; });
    // Counted again because the wait may have ended through a stop or a timeout, neither of which
    // is success.
    return shared->commands.size() >= count;
}

void SensorSimulator::ClearCommands()
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->commands.clear();
}

uint64_t SensorSimulator::AcceptedCount() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->accepted;
}

size_t SensorSimulator::SessionCount() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->sessionCount;
}

bool SensorSimulator::WaitForAccepted(uint64_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return shared->accepted >= count; });
}

bool SensorSimulator::HostConnected()
{
    if (SessionCount() == 0)
        return false;
    // A host that has just closed its connection may ask at once who holds the sensor: the
    // turn after this call has read every end that arrived before it.
    (void)Sync();
    return SessionCount() > 0;
}

// Waits for an exact count, not a minimum: a count that is reached and left again before this
// thread wakes can be missed.
bool SensorSimulator::WaitForSessionCount(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return shared->sessionCount == count; });
}

std::string SensorSimulator::Setting(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    auto it = shared->settings.find(name);
    // An unknown name gives an empty string, the same result as a setting stored empty.
    return it == shared->settings.end() ? std::string() : it->second;
}

void SensorSimulator::SetSetting(const std::string &name, const std::string &value)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->settings[name] = value;
        // Raised under the same lock as the value, even when the value is unchanged, so a reader
        // holding the mutex sees both together.
        ++shared->settingsVersion;
    }
    Wake();
}

std::map<std::string, std::string> SensorSimulator::Settings() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->settings;
}


ContainerSpec SensorSimulator::CurrentSpec() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    // Worked out afresh on each call, with the lock held so that the settings used all belong to
    // one moment.
    return SpecFromSettings(config, shared->settings);
}

bool SensorSimulator::IsAcquiring() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->anyAcquiring;
}

uint64_t SensorSimulator::DataContainersSent() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->dataSent;
}

bool SensorSimulator::WaitForDataContainers(uint64_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return shared->dataSent >= count; });
}

uint64_t SensorSimulator::LinearisationFramesSent() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->linSent;
}

bool SensorSimulator::WaitForLinearisationFrames(uint64_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return shared->linSent >= count; });
}

std::vector<SentFrame> SensorSimulator::SentFrames() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return std::vector<SentFrame>(shared->frames.begin(), shared->frames.end());
}

uint64_t SensorSimulator::BytesSent() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->bytesSent;
}

// ---- requests from the test ----

void SensorSimulator::QueueDataContainers(uint32_t count)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Actions are appended in call order, and the call returns without waiting for the loop to
        // carry them out; a Sync or one of the waits is needed for that.
        shared->actions.push_back(Action{ActionKind::QueueData, count, false, {}});
    }
    Wake();
}

void SensorSimulator::QueueRaw(const Bytes &bytes)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->actions.push_back(Action{ActionKind::QueueRaw, 0, false, bytes});
    }
    Wake();
}

void SensorSimulator::QueueLinearisationFrame()
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->actions.push_back(Action{ActionKind::QueueLin, 1, false, {}});
    }
    Wake();
}

void SensorSimulator::SetSendPattern(const SendPattern &pattern)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->pattern = pattern;
        ++shared->patternVersion;
    }
    Wake();
}

void SensorSimulator::CorruptNextDataContainers(uint32_t count, Corruption kind)
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    // Replaces what is left of an earlier request instead of adding to it: 3 followed at once by 2
    // leaves 2, not 5.
    shared->corruptCount = count;
    shared->corruptKind = kind;
}

void SensorSimulator::LoseNextReply()
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->loseNextReply = true;
    // Losing and holding a reply exclude each other, so each call clears the other's field and the
    // latest one wins. HoldNextReply(0) therefore leaves neither set.
    shared->holdNextReplyMs = 0;
}

void SensorSimulator::HoldNextReply(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->loseNextReply = false;
    shared->holdNextReplyMs = ms;
}

void SensorSimulator::SetGarbageBeforeEachContainer(const Bytes &garbage)
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->garbage = garbage;
}

void SensorSimulator::DropConnections(bool reset)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->actions.push_back(Action{ActionKind::Drop, 0, reset, {}});
    }
    Wake();
}

void SensorSimulator::DropAfterBytes(uint64_t bytes, bool reset)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // The number field carries a byte threshold here, where QueueDataContainers puts a
        // container count.
        shared->actions.push_back(Action{ActionKind::DropAfter, bytes, reset, {}});
    }
    Wake();
}

bool SensorSimulator::SetAcceptPolicy(AcceptPolicy policy)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->policy = policy;
    }
    // The lock above is released first, because Sync takes the same mutex, which is not recursive.
    if (!Sync())
        return false;
    std::lock_guard<std::mutex> lock(shared->mutex);
    // A finished turn is not enough: the result is true only if the policy the loop reports as
    // applied is the one asked for.
    return shared->appliedPolicy == policy;
}

// The flag is stored even when this returns false, which says only that no later turn was
// confirmed, for instance because the thread is not running.
bool SensorSimulator::SetStalled(bool stalled)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stalled = stalled;
    }
    return Sync();
}

bool SensorSimulator::Sync(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!ioThread.joinable())
        return false;
    // The turn after the current one sees everything asked before this call.
    const uint64_t target = shared->turnsStarted + 1;
    lock.unlock();
    Wake();
    lock.lock();
    // The condition is tested before sleeping, so a turn that ended while the mutex was free is
    // not missed. A stop request also ends the wait with true.
    return shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return shared->turnsDone >= target || shared->stopRequested; });
}

// Body of the background thread. The loop object is local to it, so it is gone by the time the
// join in Stop returns.
void SensorSimulator::Run()
{
    SimulatorLoop loop(config, *shared);
    loop.Run();
}

}  // namespace PovixSim

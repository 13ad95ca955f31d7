#include "tests/sim/SensorSimulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>

#include "tests/sim/SimDescriptor.h"

namespace PovixSim {

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kSentFrameRecords = 100000;
constexpr size_t kMaxCommandBytes = 65536;   // a longer line without "\r" is dropped
constexpr int kMaxBurst = 64;                // containers made per wake when behind
constexpr size_t kMaxDatagramBytes = 65507;  // largest UDP payload over IPv4

enum class ActionKind { QueueData, QueueRaw, QueueLin, Drop, DropAfter };

struct Action
{
    ActionKind kind;
    uint64_t count = 0;
    bool reset = false;
    Bytes bytes;
};

uint32_t ParseU32(const std::map<std::string, std::string> &s, const char *name, uint32_t fallback)
{
    auto it = s.find(name);
    if (it == s.end() || it->second.empty())
        return fallback;
    char *end = nullptr;
    unsigned long long v = std::strtoull(it->second.c_str(), &end, 0);
    if (end == it->second.c_str())
        return fallback;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

uint16_t Clamp16(uint32_t v) { return uint16_t(std::min<uint32_t>(v, 0xFFFF)); }

void CloseFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int OpenListener(const std::string &address, uint16_t port, uint16_t &boundPort, std::string &error)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0) {
        error = std::string("bind/listen ") + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

int OpenUdp(const std::string &address, uint16_t port, std::string &error)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("udp socket: ") + std::strerror(errno);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        error = std::string("udp bind ") + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// State shared between the test's threads and the I/O thread; every field is
// guarded by mutex. The I/O thread never holds it while building a container
// or calling send().
struct SensorSimulator::Shared
{
    mutable std::mutex mutex;
    mutable std::condition_variable changed;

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

    // Not guarded: written before the thread starts or only by it.
    int wakeFd = -1;
    int listenFd = -1;
    int udpFd = -1;       // commands and the data stream of UDP mode
    std::atomic<uint16_t> port{0};
};

// One connection; owned and touched only by the I/O thread.
struct SensorSimulator::Session
{
    int fd = -1;
    uint64_t id = 0;
    Bytes out;
    size_t head = 0;
    std::string inbox;
    bool acquiring = false;
    Clock::time_point nextDue;
    bool linPending = false;
    Clock::time_point linAt;
    // Send pattern state.
    uint64_t patternVersion = 0;
    size_t patternIndex = 0;
    std::mt19937_64 rng;
    uint64_t pieceLeft = 0;        // bytes of the piece being sent
    uint64_t nextPiece = 0;        // size of the next piece, once drawn
    Clock::time_point pendingSince;
    Clock::time_point gapUntil;
    uint64_t dropBudget = UINT64_MAX;
    bool dropWithReset = false;
    bool closed = false;
    bool udp = false;              // UDP mode: fd stays -1, datagrams go to dest
    sockaddr_in dest{};

    size_t Pending() const { return out.size() - head; }
};

SensorSimulator::SensorSimulator(SimulatorConfig cfg) : config(std::move(cfg)), shared(new Shared)
{
    shared->settings = DefaultSettings();
}

SensorSimulator::~SensorSimulator()
{
    Stop();
}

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
        shared->listenFd = OpenListener(config.address, config.port, bound, why);
        if (shared->listenFd < 0)
            break;
        shared->udpFd = OpenUdp(config.address, bound, why);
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
        if (error)
            *error = std::string("eventfd: ") + std::strerror(errno);
        CloseFd(shared->listenFd);
        CloseFd(shared->udpFd);
        return false;
    }
    shared->port = bound;
    shared->stopRequested = false;
    ioThread = std::thread(&SensorSimulator::Run, this);
    return true;
}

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
    CloseFd(shared->listenFd);
    CloseFd(shared->udpFd);
    CloseFd(shared->wakeFd);
}

uint16_t SensorSimulator::Port() const { return shared->port.load(); }

void SensorSimulator::Wake()
{
    if (shared->wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t r = ::write(shared->wakeFd, &one, sizeof(one));
        (void)r;   // a full counter already means "wake up"
    }
}

// ---- queries ----

std::vector<ReceivedCommand> SensorSimulator::Commands() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->commands;
}

size_t SensorSimulator::CommandCount() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->commands.size();
}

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
    return it == shared->settings.end() ? std::string() : it->second;
}

void SensorSimulator::SetSetting(const std::string &name, const std::string &value)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->settings[name] = value;
        ++shared->settingsVersion;
    }
    Wake();
}

std::map<std::string, std::string> SensorSimulator::Settings() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->settings;
}

namespace {

ContainerSpec SpecFromSettings(const SimulatorConfig &config, const std::map<std::string, std::string> &s)
{
    ContainerSpec spec;
    spec.map = config.map;
    spec.scale = config.scale;
    spec.profileKind = config.profileKind;
    spec.imageMode = ParseU32(s, "CameraMode", 0) == 1;
    Geometry &g = spec.geometry;
    g.offsetX = Clamp16(ParseU32(s, "ROI1OffsetX", 0));
    g.widthX = Clamp16(std::max<uint32_t>(1, ParseU32(s, "ROI1WidthX", 2048)));
    g.stepX = Clamp16(ParseU32(s, "ROI1StepX", 0));
    g.offsetZ = Clamp16(ParseU32(s, "ROI1OffsetZ", 0));
    g.heightZ = Clamp16(std::max<uint32_t>(1, ParseU32(s, "ROI1HeightZ", 1024)));
    g.stepZ = Clamp16(ParseU32(s, "ROI1StepZ", 0));
    SensorRegisters &r = spec.registers;
    r.lineTimeUs = std::max<uint32_t>(1, ParseU32(s, "AcquisitionLineTime", 5714));
    r.exposureTimeUs = ParseU32(s, "ExposureTime", 100);
    r.laserActive = ParseU32(s, "LaserActive", 1) != 0;
    r.cameraRunning = ParseU32(s, "CameraRunning", 0) != 0;
    r.triggerSource = uint8_t(ParseU32(s, "TriggerSource", 0));
    r.amountProfilesY = Clamp16(ParseU32(s, "AmountProfilesY", 1));
    r.signalEnable = uint8_t(ParseU32(s, "SignalEnable", 1));
    r.signalSelection = uint8_t(ParseU32(s, "SignalSelection", 0));
    r.signalWidthMin = uint8_t(ParseU32(s, "SignalWidthMin", 1));
    r.signalWidthMax = uint8_t(ParseU32(s, "SignalWidthMax", 63));
    r.signalStrengthMin = Clamp16(ParseU32(s, "SignalStrengthMin", 10));
    r.temperature = uint8_t(ParseU32(s, "Temperature", 42));
    return spec;
}

}  // namespace

ContainerSpec SensorSimulator::CurrentSpec() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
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
    shared->corruptCount = count;
    shared->corruptKind = kind;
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
    if (!Sync())
        return false;
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->appliedPolicy == policy;
}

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
    return shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return shared->turnsDone >= target || shared->stopRequested; });
}

// ---- the I/O thread ----

namespace {

void CloseSession(int &fd, bool reset)
{
    if (fd < 0)
        return;
    if (reset) {
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    }
    CloseFd(fd);
}

void CorruptContainer(Bytes &c, Corruption kind)
{
    if (c.size() < 24)
        return;
    if (kind == Corruption::Crc) {
        c.back() ^= 0x01;
        return;
    }
    // The first part (general) claims to run past the container's end; the CRC
    // is made right again so that only the structure is wrong.
    SetU32At(c, 12, GetU32At(c.data() + 4));
    const size_t crcAt = c.size() - 4;
    const uint32_t crc = Crc32Mpeg2(c.data(), crcAt);
    for (int i = 0; i < 4; ++i)
        c[crcAt + i] = uint8_t(crc >> (24 - 8 * i));
}

}  // namespace

// The loop below is the only place sessions live. Everything it needs from the
// shared state is copied under the mutex at the top of each turn.
void SensorSimulator::Run()
{
    std::vector<std::unique_ptr<Session>> sessions;
    uint64_t nextSessionId = 1;
    uint16_t pictureCounter = config.firstPictureCounter;
    uint32_t timestampUs = config.firstTimestampUs;
    uint32_t syncSequence = 0;

    Bytes linFrame = BuildLinearisationFrame(BuildLin1ddTable(config.map, config.table));
    if (config.corruptLinearisationFrameCrc)
        linFrame.back() ^= 0x01;

    uint64_t specVersion = 0;
    ContainerSpec spec;

    // Adds one frame to a session's queue and records it.
    auto queueFrame = [&](Session &s, Bytes &&frame, FrameKind kind, uint16_t pc, uint32_t ts, bool corrupted) {
        if (s.Pending() == 0)
            s.pendingSince = Clock::now();
        s.out.insert(s.out.end(), frame.begin(), frame.end());
        std::lock_guard<std::mutex> lock(shared->mutex);
        SentFrame rec{s.id, kind, pc, ts, corrupted, {}};
        if (config.captureFrames)
            rec.bytes = std::move(frame);
        shared->capturedBytes += rec.bytes.size();
        shared->frames.push_back(std::move(rec));
        while (shared->frames.size() > kSentFrameRecords ||
               (shared->capturedBytes > config.captureLimitBytes && shared->frames.size() > 1)) {
            shared->capturedBytes -= shared->frames.front().bytes.size();
            shared->frames.pop_front();
        }
        if (kind == FrameKind::Data)
            ++shared->dataSent;
        if (kind == FrameKind::Linearisation)
            ++shared->linSent;
        shared->changed.notify_all();
    };

    auto queueDataContainer = [&](Session &s) {
        Bytes garbage;
        bool corrupt = false;
        Corruption kind = Corruption::Crc;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (specVersion != shared->settingsVersion) {
                spec = SpecFromSettings(config, shared->settings);
                specVersion = shared->settingsVersion;
            }
            garbage = shared->garbage;
            if (shared->corruptCount > 0) {
                --shared->corruptCount;
                corrupt = true;
                kind = shared->corruptKind;
            }
        }
        if (!garbage.empty())
            queueFrame(s, std::move(garbage), FrameKind::Raw, 0, 0, false);
        spec.pictureCounter = pictureCounter;
        spec.timestampUs = timestampUs;
        Bytes c = BuildDataContainer(spec);
        if (corrupt)
            CorruptContainer(c, kind);
        queueFrame(s, std::move(c), FrameKind::Data, pictureCounter, timestampUs, corrupt);
        ++pictureCounter;
        timestampUs += spec.registers.lineTimeUs;
    };

    auto lineTime = [&]() {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return std::chrono::microseconds(std::max<uint32_t>(1, ParseU32(shared->settings, "AcquisitionLineTime", 5714)));
    };

    auto setRunning = [&](bool running) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        const char *v = running ? "1" : "0";
        if (shared->settings["CameraRunning"] != v) {
            shared->settings["CameraRunning"] = v;
            ++shared->settingsVersion;
        }
    };

    Session *udpSession = nullptr;   // the one UDP-mode stream, owned by sessions

    auto newSession = [&](int fd) -> Session * {
        auto s = std::make_unique<Session>();
        s->fd = fd;
        s->id = nextSessionId++;
        s->patternVersion = UINT64_MAX;
        if (config.sendLinearisationFrame) {
            s->linPending = true;
            s->linAt = Clock::now() + std::chrono::milliseconds(config.linearisationFrameDelayMs);
        }
        sessions.push_back(std::move(s));
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->sessionCount = sessions.size();
        shared->changed.notify_all();
        return sessions.back().get();
    };

    // The host names its address and port with SetUDPSocketIP and
    // SetUDPSocketPort before it sends SetUDPSocketStart=1.
    auto openUdpSession = [&]() -> Session * {
        std::string ip;
        uint32_t port;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            ip = shared->settings["UDPSocketIP"];
            port = ParseU32(shared->settings, "UDPSocketPort", 0);
        }
        sockaddr_in dest{};
        dest.sin_family = AF_INET;
        dest.sin_port = htons(uint16_t(port));
        if (port == 0 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &dest.sin_addr) != 1)
            return nullptr;
        Session *s = newSession(-1);
        s->udp = true;
        s->dest = dest;
        return s;
    };

    // s is null for a datagram that arrives while no UDP stream is set up.
    auto handleCommand = [&](Session *sp, const std::string &text) {
        std::string body = text;
        if (!body.empty() && body.back() == '\r')
            body.pop_back();
        const size_t eq = body.find('=');
        const std::string name = body.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : body.substr(eq + 1);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->commands.push_back(ReceivedCommand{sp ? sp->id : 0, text});
            if (eq != std::string::npos && name.size() > 3 && name.compare(0, 3, "Set") == 0) {
                shared->settings[name.substr(3)] = value;
                ++shared->settingsVersion;
            }
            shared->changed.notify_all();
        }
        if (name == "SetUDPSocketStart") {
            if (udpSession) {
                udpSession->closed = true;
                udpSession = nullptr;
            }
            if (value == "1")
                udpSession = openUdpSession();
            return;
        }
        if (!sp)
            return;
        Session &s = *sp;
        if (name == "SetAcquisitionStart" || name == "SetAcquisitionStartNoBuffReset") {
            if (!s.acquiring) {
                s.acquiring = true;
                s.nextDue = Clock::now();
            }
            setRunning(true);
        } else if (name == "SetAcquisitionStop") {
            s.acquiring = false;
        } else if (name == "SetRequestSyncContainer") {
            queueFrame(s, BuildSyncContainer(config.syncContainerBytes, syncSequence++), FrameKind::Sync, 0, 0,
                       false);
        } else if (name == "get_xmldescriptorexpert" || name == "get_xmldescriptor") {
            std::string xml = BuildDescriptorXml(Settings(), name == "get_xmldescriptorexpert");
            queueFrame(s, BuildReplyContainer(xml), FrameKind::Reply, 0, 0, false);
        } else if (name == "GetSettings") {
            int n = std::atoi(value.c_str());
            queueFrame(s, BuildReplyContainer(BuildSettingsText(Settings(), n)), FrameKind::Reply, 0, 0, false);
        }
    };

    auto drawPiece = [&](Session &s, const SendPattern &p) -> uint64_t {
        if (!p.pieceBytes.empty()) {
            uint64_t v = p.pieceBytes[s.patternIndex++ % p.pieceBytes.size()];
            return std::max<uint64_t>(1, v);
        }
        if (p.randomMaxBytes > 0) {
            uint32_t lo = std::max<uint32_t>(1, std::min(p.randomMinBytes, p.randomMaxBytes));
            std::uniform_int_distribution<uint32_t> d(lo, p.randomMaxBytes);
            return d(s.rng);
        }
        return 0;
    };

    // Sends what the pattern allows; returns the time it wants to be woken at
    // (max() when only socket readiness matters).
    auto pump = [&](Session &s, const SendPattern &p, uint64_t patternVersion, Clock::time_point now,
                    bool &wantWrite) -> Clock::time_point {
        if (s.patternVersion != patternVersion) {
            s.patternVersion = patternVersion;
            s.patternIndex = 0;
            s.rng.seed(p.seed + s.id);
            s.nextPiece = 0;
            s.pieceLeft = 0;
        }
        const bool patterned = !p.pieceBytes.empty() || p.randomMaxBytes > 0;
        while (s.Pending() > 0 && !s.closed) {
            size_t n = s.Pending();
            if (patterned) {
                if (s.pieceLeft == 0) {
                    if (now < s.gapUntil)
                        return s.gapUntil;
                    if (s.nextPiece == 0)
                        s.nextPiece = drawPiece(s, p);
                    if (s.Pending() >= s.nextPiece) {
                        s.pieceLeft = s.nextPiece;
                    } else {
                        const auto deadline = s.pendingSince + std::chrono::milliseconds(p.fillTimeoutMs);
                        if (now < deadline)
                            return deadline;
                        s.pieceLeft = s.Pending();   // flush a short piece
                    }
                    s.nextPiece = 0;
                }
                n = size_t(std::min<uint64_t>(n, s.pieceLeft));
            }
            n = size_t(std::min<uint64_t>(n, s.dropBudget));
            ssize_t r;
            if (s.udp) {
                n = std::min<size_t>(n, kMaxDatagramBytes);
                r = ::sendto(shared->udpFd, s.out.data() + s.head, n, MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr *>(&s.dest), sizeof(s.dest));
                if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    r = ssize_t(n);   // a datagram the platform refused is lost, as on a wire
            } else {
                r = ::send(s.fd, s.out.data() + s.head, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            if (r < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    wantWrite = true;
                } else if (errno != EINTR) {
                    s.closed = true;
                }
                break;
            }
            s.head += size_t(r);
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->bytesSent += uint64_t(r);
            }
            if (s.dropBudget != UINT64_MAX) {
                s.dropBudget -= uint64_t(r);
                if (s.dropBudget == 0) {
                    CloseSession(s.fd, s.dropWithReset);
                    s.closed = true;
                    break;
                }
            }
            if (patterned) {
                s.pieceLeft -= uint64_t(r);
                if (s.pieceLeft == 0) {
                    s.pendingSince = now;
                    if (p.gapUs > 0)
                        s.gapUntil = now + std::chrono::microseconds(p.gapUs);
                }
            }
        }
        if (s.head == s.out.size()) {
            s.out.clear();
            s.head = 0;
        } else if (s.head > (size_t(1) << 20) && s.head > s.out.size() / 2) {
            s.out.erase(s.out.begin(), s.out.begin() + long(s.head));
            s.head = 0;
        }
        return Clock::time_point::max();
    };

    auto acceptOne = [&](AcceptPolicy policy) -> bool {
        int fd = ::accept4(shared->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the pending connection would keep the listener
            // readable and the loop busy, so it is given up.
            if (errno == EMFILE || errno == ENFILE)
                CloseFd(shared->listenFd);
            return false;
        }
        if (policy == AcceptPolicy::CloseAtOnce || sessions.size() >= config.maxSessions) {
            ::close(fd);
            return true;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        newSession(fd);
        std::lock_guard<std::mutex> lock(shared->mutex);
        ++shared->accepted;
        shared->changed.notify_all();
        return true;
    };

    std::vector<pollfd> fds;
    for (;;) {
        std::vector<Action> actions;
        SendPattern pattern;
        uint64_t patternVersion;
        AcceptPolicy policy;
        bool stalled;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->stopRequested)
                break;
            ++shared->turnsStarted;
            actions.swap(shared->actions);
            pattern = shared->pattern;
            patternVersion = shared->patternVersion;
            policy = shared->policy;
            stalled = shared->stalled;
        }

        // Refusing means no listening socket at all, so connects fail at once.
        // Otherwise a missing listener (after Refuse, or given up for want of
        // descriptors) is opened again on the same port.
        if (policy == AcceptPolicy::Refuse) {
            CloseFd(shared->listenFd);
        } else if (shared->listenFd < 0) {
            std::string why;
            uint16_t bound = 0;
            shared->listenFd = OpenListener(config.address, Port(), bound, why);
        }
        const bool listenerMissing = policy != AcceptPolicy::Refuse && shared->listenFd < 0;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->appliedPolicy = listenerMissing ? AcceptPolicy::Refuse : policy;
        }

        for (Action &a : actions) {
            for (auto &s : sessions) {
                switch (a.kind) {
                case ActionKind::QueueData:
                    for (uint64_t i = 0; i < a.count; ++i)
                        queueDataContainer(*s);
                    break;
                case ActionKind::QueueRaw:
                    queueFrame(*s, Bytes(a.bytes), FrameKind::Raw, 0, 0, false);
                    break;
                case ActionKind::QueueLin:
                    queueFrame(*s, Bytes(linFrame), FrameKind::Linearisation, 0, 0, false);
                    break;
                case ActionKind::Drop:
                    CloseSession(s->fd, a.reset);
                    s->closed = true;
                    break;
                case ActionKind::DropAfter:
                    s->dropBudget = a.count;
                    s->dropWithReset = a.reset;
                    if (a.count == 0) {
                        CloseSession(s->fd, a.reset);
                        s->closed = true;
                    }
                    break;
                }
            }
        }

        Clock::time_point now = Clock::now();
        Clock::time_point wakeAt = Clock::time_point::max();
        if (listenerMissing)
            wakeAt = now + std::chrono::milliseconds(100);   // the port was not free yet
        std::vector<bool> wantWrite(sessions.size(), false);
        if (!stalled) {
            const auto period = lineTime();
            for (size_t i = 0; i < sessions.size(); ++i) {
                Session &s = *sessions[i];
                if (s.closed)
                    continue;
                if (s.linPending) {
                    if (now >= s.linAt) {
                        s.linPending = false;
                        queueFrame(s, Bytes(linFrame), FrameKind::Linearisation, 0, 0, false);
                    } else {
                        wakeAt = std::min(wakeAt, s.linAt);
                    }
                }
                if (s.acquiring) {
                    // A long pause (stall, slow peer) does not turn into a burst.
                    if (now - s.nextDue > period * 100)
                        s.nextDue = now;
                    int burst = 0;
                    while (now >= s.nextDue && burst < kMaxBurst && s.Pending() < config.sendBacklogLimitBytes) {
                        queueDataContainer(s);
                        s.nextDue += period;
                        ++burst;
                    }
                    if (s.Pending() < config.sendBacklogLimitBytes)
                        wakeAt = std::min(wakeAt, s.nextDue);
                }
                bool ww = false;
                wakeAt = std::min(wakeAt, pump(s, pattern, patternVersion, now, ww));
                wantWrite[i] = ww;
            }
        }

        // Remove closed sessions; acquisition status follows the remaining ones.
        bool removed = false;
        for (size_t i = 0; i < sessions.size();) {
            if (sessions[i]->closed) {
                if (sessions[i].get() == udpSession)
                    udpSession = nullptr;
                CloseSession(sessions[i]->fd, false);
                sessions.erase(sessions.begin() + long(i));
                wantWrite.erase(wantWrite.begin() + long(i));
                removed = true;
            } else {
                ++i;
            }
        }
        bool anyAcquiring = false;
        for (auto &s : sessions)
            anyAcquiring = anyAcquiring || s->acquiring;
        setRunning(anyAcquiring);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->anyAcquiring = anyAcquiring;
            if (removed)
                shared->sessionCount = sessions.size();
            ++shared->turnsDone;
            shared->changed.notify_all();
        }

        fds.clear();
        fds.push_back(pollfd{shared->wakeFd, POLLIN, 0});
        const bool listening = shared->listenFd >= 0;
        if (listening)
            fds.push_back(pollfd{shared->listenFd, POLLIN, 0});
        const size_t udpIndex = fds.size();
        bool udpWantsWrite = false;
        for (size_t i = 0; i < sessions.size(); ++i)
            udpWantsWrite = udpWantsWrite || (sessions[i]->udp && wantWrite[i]);
        fds.push_back(pollfd{stalled ? -1 : shared->udpFd, short(POLLIN | (udpWantsWrite ? POLLOUT : 0)), 0});
        const size_t firstSession = fds.size();
        // A stalled sensor leaves its sockets out of the poll set: a reset peer
        // would otherwise report POLLHUP on every turn.
        for (size_t i = 0; i < sessions.size(); ++i) {
            const short events = short(POLLIN | (wantWrite[i] ? POLLOUT : 0));
            fds.push_back(pollfd{stalled ? -1 : sessions[i]->fd, events, 0});
        }
        int timeoutMs = -1;
        if (wakeAt != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(wakeAt - Clock::now()).count();
            timeoutMs = left <= 0 ? 0 : int((left + 999) / 1000);
        }
        int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0 && errno != EINTR)
            break;

        if (fds[0].revents & POLLIN) {
            uint64_t v;
            while (::read(shared->wakeFd, &v, sizeof(v)) > 0) {
            }
        }
        if (fds[udpIndex].revents & POLLIN) {
            char datagram[65536];
            for (;;) {
                ssize_t r = ::recv(shared->udpFd, datagram, sizeof(datagram), MSG_DONTWAIT);
                if (r < 0)
                    break;
                if (r > 0)
                    handleCommand(udpSession, std::string(datagram, size_t(r)));
            }
        }
        const size_t polledSessions = fds.size() - firstSession;
        for (size_t i = 0; i < polledSessions; ++i) {
            const short re = fds[firstSession + i].revents;
            if (re == 0 || stalled)
                continue;
            Session &s = *sessions[i];
            if (re & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                for (;;) {
                    ssize_t r = ::recv(s.fd, buf, sizeof(buf), MSG_DONTWAIT);
                    if (r > 0) {
                        s.inbox.append(buf, size_t(r));
                        size_t cr;
                        while ((cr = s.inbox.find('\r')) != std::string::npos) {
                            std::string text = s.inbox.substr(0, cr + 1);
                            s.inbox.erase(0, cr + 1);
                            handleCommand(&s, text);
                        }
                        if (s.inbox.size() > kMaxCommandBytes)
                            s.inbox.clear();
                        continue;
                    }
                    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                        s.closed = true;   // peer closed or failed
                    break;
                }
            }
        }
        // Last, so the sessions above still match the poll set.
        if (listening && (fds[1].revents & POLLIN))
            while (acceptOne(policy)) {
            }
    }

    for (auto &s : sessions)
        CloseSession(s->fd, false);
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->sessionCount = 0;
    shared->anyAcquiring = false;
    shared->changed.notify_all();
}

}  // namespace PovixSim

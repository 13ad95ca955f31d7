#include "tests/sim/SimulatorLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>

#include "tests/sim/SimDescriptor.h"

namespace PovixSim {

namespace {

// The sensor keeps the X window on its granularity: the width in steps of 16
// (at least one step), the X offset in steps of 32, both rounded down. A value
// that is no plain decimal is stored as given.
std::string SensorRoundedValue(const std::string &name, const std::string &value)
{
    uint32_t step = 0;
    if (name == "SetROI1WidthX")
        step = 16;
    else if (name == "SetROI1OffsetX")
        step = 32;
    if (step == 0 || value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        return value;
    const uint32_t v = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
    uint32_t rounded = v / step * step;
    if (name == "SetROI1WidthX" && rounded == 0)
        rounded = step;
    return std::to_string(rounded);
}

constexpr size_t kSentFrameRecords = 100000;
constexpr size_t kMaxCommandBytes = 65536;   // a longer line without "\r" is dropped
constexpr int kMaxBurst = 64;                // containers made per turn when behind
// Bytes made per turn when behind: a turn with large containers (images)
// makes one, so commands are read between images as a sensor reads them
// while it streams.
constexpr size_t kMaxBurstBytes = size_t(1) << 20;
constexpr size_t kMaxDatagramBytes = 65507;  // largest UDP payload over IPv4
constexpr uint32_t kSoftwareTrigger = 3;     // line trigger setting: one profile per SetTriggerSoftware

void CloseConnection(int &fd, bool reset)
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

// One connection (or the UDP stream); owned and touched only by the I/O thread.
struct SimulatorLoop::Session
{
    int fd = -1;                   // -1 for the UDP stream
    uint64_t id = 0;
    Bytes out;                     // queued bytes; out[head..] not yet sent
    size_t head = 0;
    std::string inbox;             // received bytes up to the next "\r"
    bool acquiring = false;
    // Started by software frame starts: the profiles the frames still owe (acquiring ends
    // when they are made); 0 while acquiring runs on until stopped.
    uint64_t frameProfilesLeft = 0;
    Clock::time_point nextDue;
    bool linPending = false;
    Clock::time_point linAt;
    // Send pattern state.
    uint64_t patternVersion = UINT64_MAX;
    size_t patternIndex = 0;
    std::mt19937_64 rng;
    uint64_t pieceLeft = 0;        // bytes of the piece being sent
    uint64_t nextPiece = 0;        // size of the next piece, once drawn
    Clock::time_point pendingSince;
    Clock::time_point gapUntil;
    uint64_t dropBudget = UINT64_MAX;
    bool dropWithReset = false;
    bool closed = false;
    bool udp = false;
    sockaddr_in dest{};
    // A held reply and the answers asked for behind it, each with when it goes out.
    struct HeldAnswer
    {
        Clock::time_point due;
        Bytes bytes;
        FrameKind kind;
    };
    std::deque<HeldAnswer> heldAnswers;

    size_t Pending() const { return out.size() - head; }
};

SimulatorLoop::SimulatorLoop(const SimulatorConfig &cfg, SimulatorShared &sh)
    : config(cfg), shared(sh), pictureCounter(cfg.firstPictureCounter), timestampUs(cfg.firstTimestampUs),
      linFramesToLose(cfg.linearisationFramesLost)
{
    linFrame = BuildLinearisationFrame(BuildLin1ddTable(config.map, config.table));
    if (config.corruptLinearisationFrameCrc)
        linFrame.back() ^= 0x01;
}

SimulatorLoop::~SimulatorLoop()
{
    for (auto &s : sessions)
        CloseConnection(s->fd, false);
}

// ---- shared state ----

bool SimulatorLoop::TakeRequests(Requests &r)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.stopRequested)
        return false;
    ++shared.turnsStarted;
    r.actions.clear();
    r.actions.swap(shared.actions);
    r.pattern = shared.pattern;
    r.patternVersion = shared.patternVersion;
    r.policy = shared.policy;
    r.stalled = shared.stalled;
    return true;
}

SimulatorLoop::Clock::duration SimulatorLoop::LineTime()
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    return std::chrono::microseconds(std::max<uint32_t>(1, SettingU32(shared.settings, "AcquisitionLineTime", 5714)));
}

void SimulatorLoop::SetRunning(bool running)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    const char *v = running ? "1" : "0";
    if (shared.settings["CameraRunning"] != v) {
        shared.settings["CameraRunning"] = v;
        ++shared.settingsVersion;
    }
}

uint32_t SimulatorLoop::TriggerSetting()
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    return LineTriggerSetting(shared.settings);
}

// With the frame trigger on the software source: the profiles of one frame
// (AmountProfilesY, at least one); otherwise 0.
uint32_t SimulatorLoop::SoftwareFrameProfiles()
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!FrameTriggerOnSoftware(shared.settings))
        return 0;
    return std::max<uint32_t>(1, SettingU32(shared.settings, "AmountProfilesY", 1));
}

// A profile the acquisition made; the last one a software frame start owed ends it.
void SimulatorLoop::CountFrameProfile(Session &s)
{
    if (s.frameProfilesLeft > 0 && --s.frameProfilesLeft == 0)
        s.acquiring = false;
}

std::map<std::string, std::string> SimulatorLoop::SettingsCopy()
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.settings;
}

const std::string &SimulatorLoop::DescriptorXml(bool expert)
{
    Descriptor &d = descriptors[expert ? 1 : 0];
    std::map<std::string, std::string> settings = SettingsCopy();
    if (!d.built || settings != d.settings) {
        d.xml = BuildDescriptorXml(settings, expert);
        d.settings = std::move(settings);
        d.built = true;
    }
    return d.xml;
}

// ---- frames ----

void SimulatorLoop::QueueFrame(Session &s, Bytes &&frame, FrameKind kind, uint16_t pc, uint32_t ts, bool corrupted)
{
    if (s.Pending() == 0)
        s.pendingSince = Clock::now();
    s.out.insert(s.out.end(), frame.begin(), frame.end());
    std::lock_guard<std::mutex> lock(shared.mutex);
    SentFrame rec{s.id, kind, pc, ts, corrupted, {}};
    if (config.captureFrames)
        rec.bytes = std::move(frame);
    shared.capturedBytes += rec.bytes.size();
    shared.frames.push_back(std::move(rec));
    while (shared.frames.size() > kSentFrameRecords ||
           (shared.capturedBytes > config.captureLimitBytes && shared.frames.size() > 1)) {
        shared.capturedBytes -= shared.frames.front().bytes.size();
        shared.frames.pop_front();
    }
    if (kind == FrameKind::Data)
        ++shared.dataSent;
    if (kind == FrameKind::Linearisation)
        ++shared.linSent;
    shared.changed.notify_all();
}

void SimulatorLoop::QueueAnswer(Session &s, Bytes &&answer, FrameKind kind)
{
    Clock::time_point due = Clock::now();
    if (kind == FrameKind::Reply) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.loseNextReply) {
            shared.loseNextReply = false;
            return;
        }
        due += std::chrono::milliseconds(shared.holdNextReplyMs);
        shared.holdNextReplyMs = 0;
    }
    if (!s.heldAnswers.empty())
        due = std::max(due, s.heldAnswers.back().due);
    if (s.heldAnswers.empty() && due <= Clock::now()) {
        QueueFrame(s, std::move(answer), kind, 0, 0, false);
        return;
    }
    s.heldAnswers.push_back(Session::HeldAnswer{due, std::move(answer), kind});
}

SimulatorLoop::Clock::time_point SimulatorLoop::ReleaseHeldAnswers(Session &s, Clock::time_point now)
{
    while (!s.heldAnswers.empty() && s.heldAnswers.front().due <= now) {
        Session::HeldAnswer &a = s.heldAnswers.front();
        QueueFrame(s, std::move(a.bytes), a.kind, 0, 0, false);
        s.heldAnswers.pop_front();
    }
    return s.heldAnswers.empty() ? Clock::time_point::max() : s.heldAnswers.front().due;
}

void SimulatorLoop::QueueDataContainer(Session &s)
{
    Bytes garbage;
    bool corrupt = false;
    Corruption kind = Corruption::Crc;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (specVersion != shared.settingsVersion) {
            spec = SpecFromSettings(config, shared.settings);
            specVersion = shared.settingsVersion;
        }
        garbage = shared.garbage;
        if (shared.corruptCount > 0) {
            --shared.corruptCount;
            corrupt = true;
            kind = shared.corruptKind;
        }
    }
    if (!garbage.empty())
        QueueFrame(s, std::move(garbage), FrameKind::Raw, 0, 0, false);
    spec.pictureCounter = pictureCounter;
    spec.timestampUs = timestampUs;
    spec.includeScalePart = config.scalePartEvery <= 1 || pictureCounter % config.scalePartEvery == 0;
    Bytes c = BuildDataContainer(spec);
    if (corrupt)
        CorruptContainer(c, kind);
    QueueFrame(s, std::move(c), FrameKind::Data, pictureCounter, timestampUs, corrupt);
    ++pictureCounter;
    timestampUs += spec.registers.lineTimeUs;
}

// The linearisation frame when due, then the data containers due by the line
// time; returns when this session wants the next turn.
SimulatorLoop::Clock::time_point SimulatorLoop::Produce(Session &s, Clock::time_point now, Clock::duration period)
{
    Clock::time_point wakeAt = Clock::time_point::max();
    if (s.linPending) {
        if (now >= s.linAt) {
            s.linPending = false;
            if (linFramesToLose > 0)
                --linFramesToLose;
            else
                QueueFrame(s, Bytes(linFrame), FrameKind::Linearisation, 0, 0, false);
        } else {
            wakeAt = s.linAt;
        }
    }
    // Only a free-running sensor (line trigger setting 0) makes containers by
    // the clock; a triggered one waits for its trigger.
    if (!s.acquiring || TriggerSetting() != 0)
        return wakeAt;
    // A long pause (stall, slow peer) does not turn into a burst.
    if (now - s.nextDue > period * 100)
        s.nextDue = now;
    int burst = 0;
    const size_t pendingBefore = s.Pending();
    while (s.acquiring && now >= s.nextDue && burst < kMaxBurst && s.Pending() - pendingBefore < kMaxBurstBytes &&
           s.Pending() < config.sendBacklogLimitBytes) {
        QueueDataContainer(s);
        CountFrameProfile(s);
        s.nextDue += period;
        ++burst;
    }
    // Over the backlog limit only the socket becoming writable matters.
    if (s.Pending() < config.sendBacklogLimitBytes)
        wakeAt = std::min(wakeAt, s.nextDue);
    return wakeAt;
}

// ---- sending ----

uint64_t SimulatorLoop::DrawPiece(Session &s, const SendPattern &p)
{
    if (!p.pieceBytes.empty())
        return std::max<uint64_t>(1, p.pieceBytes[s.patternIndex++ % p.pieceBytes.size()]);
    if (p.randomMaxBytes > 0) {
        const uint32_t lo = std::max<uint32_t>(1, std::min(p.randomMinBytes, p.randomMaxBytes));
        std::uniform_int_distribution<uint32_t> d(lo, p.randomMaxBytes);
        return d(s.rng);
    }
    return 0;
}

// Sends what the pattern allows; returns when it wants the next turn
// (max() when only socket readiness matters). wantWrite: the socket is full.
SimulatorLoop::Clock::time_point SimulatorLoop::Pump(Session &s, const Requests &req, Clock::time_point now,
                                                     bool &wantWrite)
{
    const SendPattern &p = req.pattern;
    if (s.patternVersion != req.patternVersion) {
        s.patternVersion = req.patternVersion;
        s.patternIndex = 0;
        s.rng.seed(p.seed + s.id);
        s.nextPiece = 0;
        s.pieceLeft = 0;
    }
    const bool patterned = !p.pieceBytes.empty() || p.randomMaxBytes > 0;
    Clock::time_point wakeAt = Clock::time_point::max();
    while (s.Pending() > 0 && !s.closed) {
        size_t n = s.Pending();
        if (patterned) {
            if (s.pieceLeft == 0) {
                if (now < s.gapUntil) {
                    wakeAt = s.gapUntil;
                    break;
                }
                if (s.nextPiece == 0)
                    s.nextPiece = DrawPiece(s, p);
                if (s.Pending() >= s.nextPiece) {
                    s.pieceLeft = s.nextPiece;
                } else {
                    const auto deadline = s.pendingSince + std::chrono::milliseconds(p.fillTimeoutMs);
                    if (now < deadline) {
                        wakeAt = deadline;
                        break;
                    }
                    s.pieceLeft = s.Pending();   // flush a short piece
                }
                s.nextPiece = 0;
            }
            n = size_t(std::min<uint64_t>(n, s.pieceLeft));
        }
        n = size_t(std::min<uint64_t>(n, s.dropBudget));
        ssize_t r;
        if (s.udp) {
            n = std::min(n, kMaxDatagramBytes);
            r = ::sendto(shared.udpFd, s.out.data() + s.head, n, MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr *>(&s.dest), sizeof(s.dest));
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                r = ssize_t(n);   // a datagram the platform refused is lost, as on a wire
        } else {
            r = ::send(s.fd, s.out.data() + s.head, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (r < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                wantWrite = true;
            // Any other failure: the host has gone (a reset). The session
            // ends when its reading does, which the poll reports at once: so
            // the commands that arrived before the end are still taken, as by
            // a sensor whose command reader runs beside its stream.
            break;
        }
        s.head += size_t(r);
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.bytesSent += uint64_t(r);
        }
        if (s.dropBudget != UINT64_MAX) {
            s.dropBudget -= uint64_t(r);
            if (s.dropBudget == 0) {
                CloseConnection(s.fd, s.dropWithReset);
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
    return wakeAt;
}

// ---- connections ----

SimulatorLoop::Session *SimulatorLoop::NewSession(int fd)
{
    auto s = std::make_unique<Session>();
    s->fd = fd;
    s->id = nextSessionId++;
    if (config.sendLinearisationFrame) {
        s->linPending = true;
        s->linAt = Clock::now() + std::chrono::milliseconds(config.linearisationFrameDelayMs);
    }
    sessions.push_back(std::move(s));
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.sessionCount = sessions.size();
    shared.changed.notify_all();
    return sessions.back().get();
}

// The host names its address and port with SetUDPSocketIP and SetUDPSocketPort
// before it sends SetUDPSocketStart=1.
SimulatorLoop::Session *SimulatorLoop::OpenUdpSession()
{
    std::string ip;
    uint32_t port;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        ip = shared.settings["UDPSocketIP"];
        port = SettingU32(shared.settings, "UDPSocketPort", 0);
    }
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(uint16_t(port));
    if (port == 0 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &dest.sin_addr) != 1)
        return nullptr;
    Session *s = NewSession(-1);
    s->udp = true;
    s->dest = dest;
    return s;
}

bool SimulatorLoop::AcceptOne(AcceptPolicy policy)
{
    int fd = ::accept4(shared.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors: the pending connection would keep the listener
        // readable and the loop busy, so the listener is given up (and opened
        // again next turn).
        if (errno == EMFILE || errno == ENFILE)
            CloseFd(shared.listenFd);
        return false;
    }
    if (policy == AcceptPolicy::CloseAtOnce || sessions.size() >= config.maxSessions) {
        ::close(fd);
        return true;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    EnableReceiveStamps(fd);   // as the listener's, for a kernel that does not pass it on
    NewSession(fd);
    std::lock_guard<std::mutex> lock(shared.mutex);
    ++shared.accepted;
    shared.changed.notify_all();
    return true;
}

// Refusing means no listening socket at all, so connects fail at once.
// Otherwise a missing listener (after Refuse, or given up for want of
// descriptors) is opened again on the same port. Returns true while it is
// missing against the policy.
bool SimulatorLoop::ApplyAcceptPolicy(AcceptPolicy policy)
{
    if (policy == AcceptPolicy::Refuse) {
        CloseFd(shared.listenFd);
    } else if (shared.listenFd < 0) {
        std::string why;
        uint16_t bound = 0;
        shared.listenFd = OpenTcpListener(config.address, shared.port.load(), bound, why);
    }
    const bool missing = policy != AcceptPolicy::Refuse && shared.listenFd < 0;
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.appliedPolicy = missing ? AcceptPolicy::Refuse : policy;
    return missing;
}

void SimulatorLoop::ApplyActions(std::vector<Action> &actions)
{
    for (Action &a : actions) {
        for (auto &s : sessions) {
            switch (a.kind) {
            case ActionKind::QueueData:
                for (uint64_t i = 0; i < a.count; ++i)
                    QueueDataContainer(*s);
                break;
            case ActionKind::QueueRaw:
                QueueFrame(*s, Bytes(a.bytes), FrameKind::Raw, 0, 0, false);
                break;
            case ActionKind::QueueLin:
                QueueFrame(*s, Bytes(linFrame), FrameKind::Linearisation, 0, 0, false);
                break;
            case ActionKind::Drop:
                CloseConnection(s->fd, a.reset);
                s->closed = true;
                break;
            case ActionKind::DropAfter:
                s->dropBudget = a.count;
                s->dropWithReset = a.reset;
                if (a.count == 0) {
                    CloseConnection(s->fd, a.reset);
                    s->closed = true;
                }
                break;
            }
        }
    }
}

void SimulatorLoop::RemoveClosedSessions(std::vector<bool> &wantWrite)
{
    bool removed = false;
    for (size_t i = 0; i < sessions.size();) {
        if (sessions[i]->closed) {
            if (sessions[i].get() == udpSession)
                udpSession = nullptr;
            CloseConnection(sessions[i]->fd, false);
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
    SetRunning(anyAcquiring);
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.anyAcquiring = anyAcquiring;
    if (removed)
        shared.sessionCount = sessions.size();
}

// ---- commands ----

void SimulatorLoop::ReadCommands(Session &s)
{
    char buf[4096];
    for (;;) {
        // A read reports the stamp of the last segment it took bytes from, so each read ends
        // with the first command's carriage return (found by a peek): every command gets
        // the arrival of the segment that completed it, however late the loop reads.
        ssize_t r = ::recv(s.fd, buf, sizeof(buf), MSG_PEEK | MSG_DONTWAIT);
        Clock::time_point arrival;
        if (r > 0) {
            const void *cr = std::memchr(buf, '\r', size_t(r));
            const size_t take = cr ? size_t(static_cast<const char *>(cr) - buf) + 1 : size_t(r);
            r = ReceiveStamped(s.fd, buf, take, stampClock, arrival);
        }
        if (r > 0) {
            s.inbox.append(buf, size_t(r));
            size_t cr;
            while ((cr = s.inbox.find('\r')) != std::string::npos) {
                std::string text = s.inbox.substr(0, cr + 1);
                s.inbox.erase(0, cr + 1);
                HandleCommand(&s, text, arrival);
            }
            if (s.inbox.size() > kMaxCommandBytes)
                s.inbox.clear();
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            s.closed = true;   // peer closed or failed
        return;
    }
}

void SimulatorLoop::ReadDatagrams()
{
    char datagram[65536];
    for (;;) {
        Clock::time_point arrival;
        ssize_t r = ReceiveStamped(shared.udpFd, datagram, sizeof(datagram), stampClock, arrival);
        if (r < 0)
            return;
        if (r > 0)
            HandleCommand(udpSession, std::string(datagram, size_t(r)), arrival);
    }
}

// sp is null for a datagram that arrives while no UDP stream is set up.
void SimulatorLoop::HandleCommand(Session *sp, const std::string &text, Clock::time_point arrival)
{
    std::string body = text;
    if (!body.empty() && body.back() == '\r')
        body.pop_back();
    const size_t eq = body.find('=');
    const std::string name = body.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : body.substr(eq + 1);
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.commands.push_back(ReceivedCommand{sp ? sp->id : 0, text, arrival});
        if (eq != std::string::npos && name.size() > 3 && name.compare(0, 3, "Set") == 0) {
            shared.settings[name.substr(3)] = SensorRoundedValue(name, value);
            // The line trigger lives under one of two names; the other then reads -1.
            if (name == "SetTriggerSource")
                shared.settings["TriggerAmountProfilesY"] = "-1";
            else if (name == "SetTriggerAmountProfilesY")
                shared.settings["TriggerSource"] = "-1";
            ++shared.settingsVersion;
        } else if (name == "SetResetSettings") {
            shared.settings = DefaultSettings(config.identity, config.map, config.table);
            ++shared.settingsVersion;
        }
        shared.changed.notify_all();
    }
    if (name == "SetUDPSocketStart") {
        // Started again while it runs, the stream starts over (with the table)
        // and its acquisition goes on: where to stream and whether to acquire
        // are told apart, as the host's "SetAcquisitionStop" beside
        // "SetUDPSocketStart=0" shows.
        Session *running = value == "1" ? udpSession : nullptr;
        if (udpSession) {
            udpSession->closed = true;
            udpSession = nullptr;
        }
        if (value == "1")
            udpSession = OpenUdpSession();
        if (udpSession && running) {
            udpSession->acquiring = running->acquiring;
            udpSession->frameProfilesLeft = running->frameProfilesLeft;
            udpSession->nextDue = running->nextDue;
        }
        return;
    }
    if (!sp)
        return;
    Session &s = *sp;
    if (name == "SetAcquisitionStart" || name == "SetAcquisitionStartNoBuffReset") {
        // With the frame trigger on Software each start makes one frame more; otherwise the
        // acquisition runs until stopped.
        const uint32_t frame = SoftwareFrameProfiles();
        if (frame == 0)
            s.frameProfilesLeft = 0;
        else if (!s.acquiring || s.frameProfilesLeft > 0)
            s.frameProfilesLeft += frame;
        else
            s.frameProfilesLeft = frame;  // running free until now: one frame from here
        if (!s.acquiring) {
            s.acquiring = true;
            s.nextDue = Clock::now();
        }
        SetRunning(true);
    } else if (name == "SetAcquisitionStop") {
        s.acquiring = false;
        s.frameProfilesLeft = 0;
    } else if (name == "SetTriggerSoftware") {
        if (s.acquiring && TriggerSetting() == kSoftwareTrigger) {
            QueueDataContainer(s);
            CountFrameProfile(s);
        }
    } else if (config.junkInsteadOfReplies &&
               (name == "SetRequestSyncContainer" || name == "get_xmldescriptorexpert" ||
                name == "get_xmldescriptor" || name == "GetSettings")) {
        // Printable text: no frame start can be found in it.
        const std::string junk = "junk instead of the reply to " + name + "\r\n";
        QueueFrame(s, Bytes(junk.begin(), junk.end()), FrameKind::Raw, 0, 0, false);
    } else if (name == "SetRequestSyncContainer") {
        QueueAnswer(s, BuildSyncContainer(config.syncContainerBytes, syncSequence++), FrameKind::Sync);
    } else if (name == "get_xmldescriptorexpert" || name == "get_xmldescriptor") {
        QueueAnswer(s, BuildReplyContainer(DescriptorXml(name == "get_xmldescriptorexpert")), FrameKind::Reply);
    } else if (name == "GetSettings") {
        const int n = std::atoi(value.c_str());
        QueueAnswer(s, BuildReplyContainer(BuildSettingsText(SettingsCopy(), n)), FrameKind::Reply);
    }
}

// ---- the loop ----

// Each turn: take the test's requests, make and send what is due, publish the
// turn, then block in poll() until a descriptor is ready, a deadline (line
// time, piece gap or fill time-out, delayed table frame) comes, or a test
// writes the wake-up descriptor.
void SimulatorLoop::Run()
{
    Requests req;
    std::vector<pollfd> fds;
    while (TakeRequests(req)) {
        const bool listenerMissing = ApplyAcceptPolicy(req.policy);
        ApplyActions(req.actions);

        const Clock::time_point now = Clock::now();
        Clock::time_point wakeAt = Clock::time_point::max();
        if (listenerMissing)
            wakeAt = now + std::chrono::milliseconds(100);   // the port was not free yet
        std::vector<bool> wantWrite(sessions.size(), false);
        if (!req.stalled) {
            const Clock::duration period = LineTime();
            for (size_t i = 0; i < sessions.size(); ++i) {
                Session &s = *sessions[i];
                if (s.closed)
                    continue;
                wakeAt = std::min(wakeAt, ReleaseHeldAnswers(s, now));
                wakeAt = std::min(wakeAt, Produce(s, now, period));
                bool full = false;
                wakeAt = std::min(wakeAt, Pump(s, req, now, full));
                wantWrite[i] = full;
            }
        }
        RemoveClosedSessions(wantWrite);
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            ++shared.turnsDone;
            shared.changed.notify_all();
        }

        // A stalled sensor leaves its sockets out of the poll set: a reset
        // peer would otherwise report POLLHUP on every turn.
        fds.clear();
        fds.push_back(pollfd{shared.wakeFd, POLLIN, 0});
        const bool listening = shared.listenFd >= 0;
        if (listening)
            fds.push_back(pollfd{shared.listenFd, POLLIN, 0});
        const size_t udpIndex = fds.size();
        bool udpFull = false;
        for (size_t i = 0; i < sessions.size(); ++i)
            udpFull = udpFull || (sessions[i]->udp && wantWrite[i]);
        fds.push_back(pollfd{req.stalled ? -1 : shared.udpFd, short(POLLIN | (udpFull ? POLLOUT : 0)), 0});
        const size_t firstSession = fds.size();
        for (size_t i = 0; i < sessions.size(); ++i) {
            const short events = short(POLLIN | (wantWrite[i] ? POLLOUT : 0));
            fds.push_back(pollfd{req.stalled ? -1 : sessions[i]->fd, events, 0});
        }
        int timeoutMs = -1;
        if (wakeAt != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(wakeAt - Clock::now()).count();
            timeoutMs = left <= 0 ? 0 : int((left + 999) / 1000);
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            break;

        if (fds[0].revents & POLLIN) {
            uint64_t v;
            while (::read(shared.wakeFd, &v, sizeof(v)) > 0) {
            }
        }
        if (fds[udpIndex].revents & POLLIN)
            ReadDatagrams();
        // Sessions opened above (UDP start) lie beyond the polled ones.
        const size_t polled = fds.size() - firstSession;
        for (size_t i = 0; i < polled; ++i) {
            if (fds[firstSession + i].revents & (POLLIN | POLLHUP | POLLERR))
                ReadCommands(*sessions[i]);
        }
        // Last, so the sessions above still match the poll set.
        if (listening && (fds[1].revents & POLLIN))
            while (AcceptOne(req.policy)) {
            }
    }

    for (auto &s : sessions)
        CloseConnection(s->fd, false);
    sessions.clear();
    udpSession = nullptr;
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.sessionCount = 0;
    shared.anyAcquiring = false;
    shared.changed.notify_all();
}

}  // namespace PovixSim

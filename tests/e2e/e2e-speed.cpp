// Speed of the real PovixTL.cti end to end: simulated sensors -> TCP -> SDK reception and
// decoding -> product conversion -> consumer buffers -> new-buffer events, with linearised
// profiles. Prints figures; it is a measurement, never a test.
//
//   e2e-speed [--source sim|replay] [--rate P] [--line-time-us T] [--sensors N]
//             [--seconds S] [--width W] [--rows R] [--buffers B]
//
// Two sources of profiles:
//  - sim: the simulated sensor makes every container as it streams, at line time T (default
//    1 us: as fast as it can). It makes them on one thread, so it is the limit; the program
//    first measures what it makes into sockets that only count bytes, then what arrives
//    through the producer.
//  - replay (default): the simulated sensor answers the producer as always, but the profiles
//    are containers it built before the run (4096 of them, picture counters 0 to 4095 over
//    and over), sent at P profiles per second per sensor (default 50000; 0: as fast as the
//    connection takes them). That shows what the producer carries when the source is not
//    the limit. The sensor's own stream stays off (FrameStart on Software: AcquisitionStart
//    sends it nothing).
// Defaults: one sensor, 10 s, profiles of 2048 points, frames of 500 profiles, 16 buffers.
//
// With the replay source the program first measures, in the same run, the bare cost of the
// same bytes: a plain TCP receiver per sensor takes the same replayed stream at the same rate
// into a 64 KiB block and copies every byte once. It prints that receiver's processor time
// per profile beside the producer's and their ratio, and for both the latency from the
// replay's send of a container to the receiver having it whole, or to EventGetData returning
// the frame that ends with that profile (single-profile frames: --rows 1).
// The modes of the goals, each printing its own goal line:
//   e2e-speed --rate 30000                      (processor time at most 5x the bare receiver's)
//   e2e-speed --rate 50000                      (one sensor, nothing lost after the warm-up)
//   e2e-speed --sensors 8 --rate 10000          (at most 20 % of a core per sensor, nothing lost)
//   e2e-speed --rate 1000 --rows 1              (at most 50 us per profile, median latency
//                                                under 150 us)
//   e2e-speed --source sim                      (what the simulator allows; no goal)
//
// Everything runs in a network namespace of its own on its loopback device (sensor i at
// 127.0.0.(i + 1), port 32001, as the producer connects). The simulated sensors run in a
// child process, so the process time measured here is the producer's and this consumer's
// alone. Lost profiles are counted from the picture counter of each frame's last profile
// (GenDC metadata), dropped frames from frame-ID gaps and the stream's underrun count.

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/ProcessUsage.h"
#include "tests/e2e/GenDCReader.h"
#include "tests/e2e/GenTLConsumer.h"
#include "tests/netns/NetnsLab.h"
#include "tests/sim/SensorSimulator.h"
#include "tests/sim/SimKova.h"
#include "tests/sim/SimProtocol.h"
#include "tests/e2e/SpeedArguments.h"

using namespace PovixE2e;
using Clock = std::chrono::steady_clock;

namespace {

using Options = PovixTools::SpeedCommandLine;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// What one measured window gave: profiles taken, the process's time and switches, and the
// latencies seen.
struct Window
{
    double seconds = 0;
    double cpuSeconds = 0;
    uint64_t switches = 0;
    uint64_t profiles = 0;
    std::vector<int64_t> latencyNs;

    /// Raises \a measuring for \a windowSeconds and takes the window's wall time, processor
    /// time and context switches.
    void Measure(int windowSeconds, std::atomic<bool> &measuring)
    {
        const ProcessUsage before = ProcessUsage::Now();
        const auto t0 = Clock::now();
        measuring = true;
        std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
        measuring = false;
        const ProcessUsage after = ProcessUsage::Now();
        seconds = Seconds(t0, Clock::now());
        cpuSeconds = after.cpuSeconds - before.cpuSeconds;
        switches = after.switches - before.switches;
    }

    double CpuUsPerProfile() const { return profiles ? cpuSeconds / double(profiles) * 1e6 : 0.0; }
    double SwitchesPerProfile() const { return profiles ? double(switches) / double(profiles) : 0.0; }
    /// The q-quantile of the latencies in microseconds (0 without any).
    double LatencyUs(double q)
    {
        if (latencyNs.empty())
            return 0;
        std::sort(latencyNs.begin(), latencyNs.end());
        const size_t at = std::min(latencyNs.size() - 1, size_t(q * double(latencyNs.size())));
        return double(latencyNs[at]) / 1e3;
    }
};

// Where the sensors are: on the loopback device of one namespace (one sensor: the producer
// opens it by its address), or each in a namespace of its own on an Ethernet segment with the
// host's (several sensors: the producer finds them by discovery, since sensors opened by
// address alone all get the same device ID).
PovixNetns::NetnsLab *segment = nullptr;

std::string SensorAddress(int i)
{
    return segment ? "10.77.0." + std::to_string(11 + i) : "127.0.0." + std::to_string(i + 1);
}

std::string SensorSerial(int i) { return "2000" + std::to_string(11 + i); }

// ---- the simulators' process ----

constexpr uint32_t kReplayContainers = 4096;   // picture counters 0 .. 4095, over and over

// Containers queued at once: about a millisecond's worth at the rate (at most 64, and 64 as
// fast as the connections go), so at 1,000 profiles/s each container leaves on its own.
uint32_t ReplayChunk(int rate)
{
    return rate <= 0 ? 64 : std::max(1, std::min(64, rate / 1000));
}

// When the replay queued the container of each picture counter (steady clock, ns): shared
// with the simulators' process (mapped before the fork), read for the latencies.
struct SendTimes
{
    std::atomic<int64_t> ns[kReplayContainers];
};
SendTimes *sendTimes = nullptr;

bool MapSendTimes()
{
    void *p = mmap(nullptr, sizeof(SendTimes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    sendTimes = new (p) SendTimes();
    return true;
}

// Latency of a profile that arrived at \a arrivalNs, from the send of its container.
void AddLatency(std::vector<int64_t> &latencies, uint32_t pictureCounter, int64_t arrivalNs)
{
    const int64_t sent = sendTimes->ns[pictureCounter % kReplayContainers].load(std::memory_order_relaxed);
    if (sent != 0 && arrivalNs >= sent)
        latencies.push_back(arrivalNs - sent);
}

// The replay source: containers built before the run and queued on every sensor's connection
// at a steady rate, in chunks.
class Replay
{
public:
    explicit Replay(const std::vector<std::unique_ptr<PovixSim::SensorSimulator>> &simulators) : sims(simulators) {}

    /// Builds the containers as the first simulator would make them now (on several threads),
    /// in chunks of \a perChunk.
    void Build(uint32_t perChunk)
    {
        PovixSim::ContainerSpec spec = sims.front()->CurrentSpec();
        std::vector<PovixSim::Bytes> one(kReplayContainers);
        std::vector<std::thread> builders;
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned t = 0; t < n; ++t)
            builders.emplace_back([&, t] {
                PovixSim::ContainerSpec s = spec;
                for (uint32_t pc = t; pc < kReplayContainers; pc += n) {
                    s.pictureCounter = uint16_t(pc);
                    s.timestampUs = pc * 10;
                    one[pc] = PovixSim::BuildDataContainer(s);
                }
            });
        for (auto &b : builders)
            b.join();
        for (uint32_t first = 0; first < kReplayContainers; first += perChunk) {
            PovixSim::Bytes chunk;
            const uint32_t end = std::min(kReplayContainers, first + perChunk);
            for (uint32_t pc = first; pc < end; ++pc)
                chunk.insert(chunk.end(), one[pc].begin(), one[pc].end());
            chunks.push_back(std::move(chunk));
            chunkFirst.push_back(first);
            chunkCount.push_back(end - first);
        }
    }

    /// Sends \a rate profiles per second per sensor from now on (0: as fast as the connections
    /// take them); a negative rate stops.
    void SetRate(double rate)
    {
        std::lock_guard<std::mutex> lock(mutex);
        target = rate;
        start = Clock::now();
        queuedAtStart = queued;
        if (!thread.joinable() && rate >= 0)
            thread = std::thread([this] { Run(); });
    }

    uint64_t Queued() const { return queued.load(); }

    ~Replay()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        if (thread.joinable())
            thread.join();
    }

private:
    void Run()
    {
        size_t next = 0;
        std::vector<uint64_t> queuedBytes(sims.size(), 0), sentAtStart(sims.size());
        for (size_t i = 0; i < sims.size(); ++i)
            sentAtStart[i] = sims[i]->BytesSent();
        for (;;) {
            double rate;
            Clock::time_point since;
            uint64_t base;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (quit)
                    return;
                rate = target;
                since = start;
                base = queuedAtStart;
            }
            // Never more than 64 MiB waiting for a connection: a producer that cannot keep up
            // holds the source back, as TCP holds back a sensor.
            bool backlog = false;
            for (size_t i = 0; i < sims.size(); ++i)
                backlog |= queuedBytes[i] > sims[i]->BytesSent() - sentAtStart[i] + (uint64_t(64) << 20);
            if (backlog) {
                // Held back like a sensor whose connection does not drain: it does not send
                // what it missed in a burst afterwards, it goes on at its rate.
                std::lock_guard<std::mutex> lock(mutex);
                start = Clock::now();
                queuedAtStart = queued;
            }
            if (rate < 0 || backlog) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const uint32_t count = chunkCount[next];
            if (rate > 0) {
                // A chunk leaves when the rate reaches its last profile.
                const Clock::time_point due =
                    since + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(double(queued.load() + count - base) / rate));
                const Clock::time_point now = Clock::now();
                if (now < due) {
                    std::this_thread::sleep_until(std::min(due, now + std::chrono::milliseconds(5)));
                    continue;
                }
            }
            const int64_t sentNs = NowNs();
            for (uint32_t k = 0; k < count; ++k)
                sendTimes->ns[chunkFirst[next] + k].store(sentNs, std::memory_order_relaxed);
            for (size_t i = 0; i < sims.size(); ++i) {
                sims[i]->QueueRaw(chunks[next]);
                queuedBytes[i] += chunks[next].size();
            }
            next = (next + 1) % chunks.size();
            queued += count;
        }
    }

    const std::vector<std::unique_ptr<PovixSim::SensorSimulator>> &sims;
    std::vector<PovixSim::Bytes> chunks;
    std::vector<uint32_t> chunkFirst, chunkCount;  // picture counters of each chunk
    std::mutex mutex;
    double target = -1;
    Clock::time_point start;
    uint64_t queuedAtStart = 0;
    bool quit = false;
    std::atomic<uint64_t> queued{0};
    std::thread thread;
};

// Runs the simulators until the parent closes its end of \a commands. Commands, one a line:
// "count" (answered with the data containers each simulator has sent or replayed so far),
// "replay <profiles per second>" and "pause".
[[noreturn]] void RunSimulators(const Options &o, int commands, int answers)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<std::unique_ptr<PovixSim::SensorSimulator>> sims;
    std::vector<std::unique_ptr<PovixSim::SimKova>> kovas;
    for (int i = 0; i < o.sensors; ++i) {
        // One identity per sensor, for its discovery and its connection alike.
        PovixSim::KovaConfig k;
        k.identity.ipAddress = SensorAddress(i);
        k.identity.serialNumber = SensorSerial(i);
        k.identity.macAddress = "02:50:4F:56:01:" + std::to_string(10 + i);
        PovixSim::SimulatorConfig c;
        c.address = SensorAddress(i);
        c.port = 32001;
        c.profileKind = PovixSim::ProfileKind::Linearised;
        c.identity = static_cast<const PovixSim::SensorIdentity &>(k.identity);
        std::string error;
        bool started = false;
        auto start = [&] {
            sims.emplace_back(new PovixSim::SensorSimulator(c));
            started = sims.back()->Start(&error);
            if (started && segment) {
                PovixSim::SensorSimulator *connections = sims.back().get();
                k.hostConnected = [connections] { return connections->HostConnected(); };
                kovas.emplace_back(new PovixSim::SimKova(k));
                started = kovas.back()->Start(&error);
            }
        };
        // A simulator made in a sensor's namespace keeps its sockets and threads there.
        if (segment)
            segment->Sensor(size_t(i)).Run(start);
        else
            start();
        if (!started) {
            std::fprintf(stderr, "simulator %d: %s\n", i, error.c_str());
            _exit(2);
        }
        // The producer keeps the line rate within what the sensor says it can do.
        sims.back()->SetSetting("MaxFps", "1000000");
    }
    std::unique_ptr<Replay> replay;
    if (o.replay) {
        replay.reset(new Replay(sims));
        replay->Build(ReplayChunk(o.rate));
    }
    char c = 0;
    std::string line;
    while (read(commands, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind("replay ", 0) == 0 && replay)
            replay->SetRate(std::atof(line.c_str() + 7));
        else if (line == "pause" && replay)
            replay->SetRate(-1);
        else {
            std::string reply;
            for (auto &s : sims)
                reply += std::to_string(s->DataContainersSent() + (replay ? replay->Queued() : 0)) + " ";
            reply += "\n";
            if (write(answers, reply.data(), reply.size()) != ssize_t(reply.size()))
                break;
        }
        line.clear();
    }
    replay.reset();
    for (auto &k : kovas)
        k->Stop();
    for (auto &s : sims)
        s->Stop();
    _exit(0);
}

class Simulators
{
public:
    bool Start(const Options &o)
    {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            RunSimulators(o, down[0], up[1]);
        }
        close(down[0]);
        close(up[1]);
        commands = down[1];
        answers = up[0];
        return Counts().size() == size_t(o.sensors);
    }

    void Command(const std::string &line)
    {
        const std::string text = line + "\n";
        if (write(commands, text.data(), text.size()) != ssize_t(text.size()))
            std::perror("command");
    }

    /// Data containers each simulator has sent (or replayed) so far.
    std::vector<uint64_t> Counts()
    {
        std::vector<uint64_t> out;
        if (write(commands, "count\n", 6) != 6)
            return out;
        std::string line;
        char c = 0;
        while (read(answers, &c, 1) == 1 && c != '\n')
            line += c;
        for (size_t at = 0; at < line.size();) {
            const size_t end = line.find(' ', at);
            out.push_back(std::stoull(line.substr(at, end - at)));
            at = end == std::string::npos ? line.size() : end + 1;
        }
        return out;
    }

    ~Simulators()
    {
        if (pid > 0) {
            close(commands);
            close(answers);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }

private:
    pid_t pid = -1;
    int commands = -1, answers = -1;
};

// ---- the simulators alone ----

// A plain TCP connection to sensor \a i's port; -1 (reported) when it cannot be made.
int ConnectToSensor(int i)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(32001);
    inet_pton(AF_INET, SensorAddress(i).c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        std::perror("connect");
        close(fd);
        return -1;
    }
    return fd;
}

// Ends plain connections: shuts each down, so that its reader returns, joins the readers and
// closes the sockets.
void EndConnections(const std::vector<int> &fds, std::vector<std::thread> &readers)
{
    for (int fd : fds)
        shutdown(fd, SHUT_RDWR);
    for (auto &t : readers)
        t.join();
    for (int fd : fds)
        close(fd);
}

// Streams from every simulator into plain sockets that count bytes, for \a seconds; returns
// the profiles per second each simulator made meanwhile.
std::vector<double> SimulatorsAlone(const Options &o, Simulators &sims, double seconds)
{
    std::vector<int> fds;
    for (int i = 0; i < o.sensors; ++i) {
        const int fd = ConnectToSensor(i);
        if (fd < 0)
            return {};
        const std::string start = "SetROI1WidthX=" + std::to_string(o.width) + "\rSetAcquisitionLineTime=" +
                                  std::to_string(o.lineTimeUs) + "\rSetAcquisitionStart\r";
        if (write(fd, start.data(), start.size()) != ssize_t(start.size()))
            return {};
        fds.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int fd : fds)
        readers.emplace_back([fd, &stop] {
            std::vector<char> sink(size_t(4) << 20);
            while (!stop.load())
                if (recv(fd, sink.data(), sink.size(), 0) <= 0)
                    break;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));   // settle
    const std::vector<uint64_t> before = sims.Counts();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::vector<uint64_t> after = sims.Counts();
    const double elapsed = Seconds(t0, Clock::now());
    stop = true;
    EndConnections(fds, readers);
    std::vector<double> rates;
    for (int i = 0; i < o.sensors; ++i)
        rates.push_back(double(after.at(i) - before.at(i)) / elapsed);
    return rates;
}

// ---- the bare cost of the same bytes ----

// A plain receiver of one sensor's stream: recv into a 64 KiB block, each byte copied once
// into a frame area, whole containers found by their sizes (the latency stamp is taken when a
// container is whole). What any receiver of these bytes must at least spend.
class BareReceiver
{
public:
    explicit BareReceiver(int socketFd) : fd(socketFd), block(kBlockBytes), area(kAreaBytes) {}

    /// Receives until the connection ends or the stream makes no sense (problem says why).
    void Run(const std::atomic<bool> &measuring)
    {
        Receive(measuring);
        ended = true;
    }

    std::atomic<bool> ready{false};  // the linearisation frame came: the sensor knows the session
    std::atomic<bool> ended{false};  // Run returned; the fields below are to be read after the join
    uint64_t containers = 0;
    std::vector<int64_t> latencyNs;
    std::string problem;

private:
    static constexpr size_t kBlockBytes = 64 * 1024;
    static constexpr size_t kAreaBytes = size_t(8) << 20;

    void Receive(const std::atomic<bool> &measuring)
    {
        size_t filled = 0, parsed = 0;
        for (;;) {
            const ssize_t n = recv(fd, block.data(), block.size(), 0);
            if (n <= 0)
                return;
            const int64_t now = NowNs();
            if (filled + size_t(n) > area.size()) {
                // Only the container not yet whole moves to the front.
                std::memmove(area.data(), area.data() + parsed, filled - parsed);
                filled -= parsed;
                parsed = 0;
            }
            std::memcpy(area.data() + filled, block.data(), size_t(n));
            filled += size_t(n);
            while (filled - parsed >= 8) {
                const uint8_t *p = area.data() + parsed;
                // The linearisation frame (07 19, its size) comes first, then containers (id, size).
                const uint64_t total = p[0] == PovixSim::kLinFrameByte0 && p[1] == PovixSim::kLinFrameByte1
                                           ? PovixSim::GetU32At(p + 2)
                                           : PovixSim::GetU32At(p + 4);
                if (total < 8 || total > area.size() - block.size()) {
                    problem = "a frame of " + std::to_string(total) + " bytes";
                    return;
                }
                if (filled - parsed < total)
                    break;
                if (PovixSim::GetU32At(p) == PovixSim::kContainerId) {
                    const size_t general = PovixSim::FindPart(p, size_t(total), PovixSim::kPartGeneral);
                    if (measuring.load(std::memory_order_relaxed) && general != SIZE_MAX) {
                        ++containers;
                        AddLatency(latencyNs, PovixSim::GetU16At(p + general + 8), now);
                    }
                } else if (p[0] == PovixSim::kLinFrameByte0) {
                    ready = true;
                }
                parsed += size_t(total);
            }
            if (parsed == filled)
                filled = parsed = 0;
        }
    }

    int fd;
    std::vector<uint8_t> block;
    std::vector<uint8_t> area;
};

// The replayed stream at the run's rate into one bare receiver per sensor, for \a seconds
// after a settling second.
bool BareReference(const Options &o, Simulators &sims, Window &w)
{
    std::vector<int> fds;
    std::vector<std::unique_ptr<BareReceiver>> receivers;
    for (int i = 0; i < o.sensors; ++i) {
        const int fd = ConnectToSensor(i);
        if (fd < 0)
            break;
        fds.push_back(fd);
        receivers.emplace_back(new BareReceiver(fd));
    }
    std::atomic<bool> measuring{false};
    std::vector<std::thread> threads;
    for (auto &r : receivers)
        threads.emplace_back([&r, &measuring] { r->Run(measuring); });
    bool ok = fds.size() == size_t(o.sensors);
    const auto limit = Clock::now() + std::chrono::seconds(10);
    for (auto &r : receivers)
        while (ok && !r->ready.load() && !r->ended.load() && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto &r : receivers)
        ok = ok && r->ready.load();
    if (ok) {
        sims.Command("replay " + std::to_string(o.rate));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        w.Measure(o.seconds, measuring);
        sims.Command("pause");
    }
    EndConnections(fds, threads);
    for (auto &r : receivers) {
        if (!r->problem.empty()) {
            std::fprintf(stderr, "bare receiver: %s\n", r->problem.c_str());
            ok = false;
        }
        w.profiles += r->containers;
        w.latencyNs.insert(w.latencyNs.end(), r->latencyNs.begin(), r->latencyNs.end());
    }
    return ok;
}

// ---- through the producer ----

struct SensorRun
{
    uint64_t frames = 0, profiles = 0;
    uint64_t frameIdGaps = 0;     // frames the producer dropped (no buffer in time)
    uint64_t lostProfiles = 0;    // picture counters missing between frames
    uint64_t underruns = 0;       // STREAM_INFO_NUM_UNDERRUN
    std::string problem;
};

bool Check(const std::string &what, GC_ERROR rc, Consumer &gentl)
{
    if (rc == GC_ERR_SUCCESS)
        return true;
    std::fprintf(stderr, "%s: %s\n", what.c_str(), gentl.LastError().c_str());
    return false;
}

bool Check(const std::string &what, const std::string &problem)
{
    if (problem.empty())
        return true;
    std::fprintf(stderr, "%s: %s\n", what.c_str(), problem.c_str());
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const std::string usage = PovixTools::SpeedUsage();
    const int status = PovixTools::ReadArguments(argc, argv, PovixTools::SpeedArguments(o), {}, usage.c_str());
    if (status >= 0)
        return status;

    const std::string whyNot = PovixNetns::NetnsUnavailable();
    if (!whyNot.empty()) {
        std::fprintf(stderr, "needs network namespaces: %s\n", whyNot.c_str());
        return 2;
    }
    std::string error;
    std::unique_ptr<PovixNetns::Netns> ns;
    PovixNetns::NetnsLab lab;
    if (o.sensors == 1) {
        ns = PovixNetns::Netns::Create(error);
        if (!ns || !ns->Ip({"link set lo up"}, error)) {
            std::fprintf(stderr, "namespace: %s\n", error.c_str());
            return 2;
        }
    } else {
        segment = &lab;
        if (!lab.Create(PovixNetns::LabOptions(), error)) {
            std::fprintf(stderr, "segment: %s\n", error.c_str());
            return 2;
        }
        for (int i = 0; i < o.sensors; ++i)
            if (lab.AddSensor(SensorAddress(i) + "/24", error) < 0) {
                std::fprintf(stderr, "sensor namespace: %s\n", error.c_str());
                return 2;
            }
    }
    PovixNetns::ScopedNetns inside(segment ? lab.Host() : *ns);
    Simulators sims;
    if (!MapSendTimes()) {
        std::perror("mmap");
        return 2;
    }
    if (!inside.Entered() || !sims.Start(o)) {
        std::fprintf(stderr, "the simulators did not start\n");
        return 2;
    }

    if (o.replay)
        std::printf("%d sensor(s) on %s, prebuilt containers replayed at %s, profiles of %d linearised points, frames "
                    "of %d profiles, %d buffers per stream\n",
                    o.sensors, segment ? "a namespace segment" : "loopback", o.rate ? (std::to_string(o.rate) + " profiles/s per sensor").c_str() : "full speed",
                    o.width, o.rows, o.buffers);
    else
        std::printf("%d sensor(s) on %s making profiles of %d linearised points at line time %d us, frames of %d "
                    "profiles, %d buffers per stream\n",
                    o.sensors, segment ? "a namespace segment" : "loopback", o.width, o.lineTimeUs, o.rows, o.buffers);
    double aloneTotal = 0;
    if (!o.replay) {
        const double aloneSeconds = std::max(2.0, o.seconds / 2.0);
        const std::vector<double> alone = SimulatorsAlone(o, sims, aloneSeconds);
        if (alone.size() != size_t(o.sensors))
            return 1;
        for (double r : alone)
            aloneTotal += r;
        std::printf("simulator alone (into sockets that only count bytes): %.0f profiles/s per sensor, %.0f in all\n",
                    aloneTotal / o.sensors, aloneTotal);
    }
    Window bare;
    if (o.replay) {
        if (!BareReference(o, sims, bare))
            return 1;
        std::printf("bare receive+copy of the same bytes (TCP into a 64 KiB block, every byte copied once): %.0f "
                    "profiles/s per sensor, %.2f us of processor time and %.3f context switches per profile, "
                    "latency median %.0f us, p99 %.0f us\n",
                    double(bare.profiles) / bare.seconds / o.sensors, bare.CpuUsPerProfile(), bare.SwitchesPerProfile(),
                    bare.LatencyUs(0.5), bare.LatencyUs(0.99));
    }
    const uint32_t counterModulus = o.replay ? kReplayContainers : 65536;

    // POVIX_E2E_CTI names another build of the producer, so that two builds can be measured
    // by the same program on the same machine one after the other.
    const char *otherCti = std::getenv("POVIX_E2E_CTI");
    Consumer gentl(otherCti != nullptr && *otherCti != '\0' ? otherCti : CtiPath());
    if (!gentl.Loaded()) {
        std::fprintf(stderr, "%s\n", gentl.LoadError().c_str());
        return 1;
    }
    if (!Check("open system", gentl.OpenSystem(), gentl) || !Check("open interface", gentl.OpenInterface(), gentl))
        return 1;
    struct Sensor
    {
        DEV_HANDLE device = nullptr;
        std::unique_ptr<Features> remote;
        std::unique_ptr<Stream> stream;
        SensorRun run;
        std::vector<int64_t> latencyNs;  // from the send of a frame's last profile to its event
    };
    std::vector<Sensor> sensors(size_t(o.sensors));
    if (segment && !Check("discovery", gentl.UpdateDevices(1000), gentl))
        return 1;
    for (int i = 0; i < o.sensors; ++i) {
        Sensor &s = sensors[size_t(i)];
        const std::string id = segment ? "7730_" + SensorSerial(i) : "#ip#" + SensorAddress(i);
        if (!Check("open " + id, gentl.OpenDevice(id, DEVICE_ACCESS_CONTROL, s.device), gentl))
            return 1;
        PORT_HANDLE port = nullptr;
        if (!Check("port", gentl.G().DevGetPort(s.device, &port), gentl))
            return 1;
        const Description d = gentl.ReadDescription(port);
        if (!Check("description", d.code, gentl))
            return 1;
        s.remote.reset(new Features(gentl, port, d.text));
        GenTLCore::Testing::GenApiEngine &e = s.remote->Engine();
        int64_t payload = 0;
        // The profiles' width follows Region0's, where Width is not locked.
        if (!Check("region", e.SetEnumeration("RegionSelector", "Region0")) ||
            !Check("width", e.SetInteger("Width", o.width)) ||
            !Check("region", e.SetEnumeration("RegionSelector", "Scan3dExtraction0")) ||
            !Check("height", e.SetInteger("Height", o.rows)) ||
            !Check("line rate", e.SetFloat("AcquisitionLineRate", o.replay ? 1000 : 1e6 / o.lineTimeUs)) ||
            !Check("payload size", e.GetInteger("PayloadSize", payload)))
            return 1;
        if (o.replay && (!Check("trigger", e.SetEnumeration("TriggerSelector", "FrameStart")) ||
                         !Check("trigger", e.SetEnumeration("TriggerSource", "Software")) ||
                         !Check("trigger", e.SetEnumeration("TriggerMode", "On"))))
            return 1;
        s.stream.reset(new Stream(gentl, s.device));
        if (!Check("stream", s.stream->Open(), gentl) ||
            !Check("buffers", s.stream->Announce(uint32_t(o.buffers), uint64_t(payload)), gentl) ||
            !Check("queue", s.stream->QueueAll(), gentl) || !Check("lock", e.SetInteger("TLParamsLocked", 1)) ||
            !Check("start", s.stream->Start(), gentl))
            return 1;
    }

    std::atomic<bool> measuring{false}, done{false};
    std::vector<std::thread> consumers;
    for (Sensor &s : sensors) {
        consumers.emplace_back([&s, &o, &gentl, &measuring, &done, counterModulus] {
            uint64_t lastId = 0;
            uint32_t lastPc = 0;
            bool havePc = false;
            while (!done.load()) {
                Delivered d;
                const GC_ERROR rc = s.stream->Wait(d, 2000);
                if (rc == GC_ERR_TIMEOUT)
                    continue;
                if (rc != GC_ERR_SUCCESS) {
                    s.run.problem = gentl.LastError();
                    return;
                }
                GenDCContainerView c;
                const std::string bad = ReadGenDC(d.base, d.size, c);
                uint32_t pc = 0;
                if (bad.empty() && c.components.size() == 3 && c.components[2].parts.size() == 1)
                    std::memcpy(&pc, d.base + c.components[2].parts[0].dataOffset, 4);
                else if (s.run.problem.empty())
                    s.run.problem = "frame " + std::to_string(d.frameId) + ": " + (bad.empty() ? "no metadata" : bad);
                if (measuring.load()) {
                    if (bad.empty() && o.replay)
                        AddLatency(s.latencyNs, pc, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                        d.eventReturned.time_since_epoch())
                                                        .count());
                    ++s.run.frames;
                    s.run.profiles += uint64_t(o.rows);
                    s.run.frameIdGaps += d.frameId - lastId - 1;
                    // Profiles between the last ones of two frames beyond a frame's rows, counted
                    // modulo the counter's range (never negative).
                    if (havePc) {
                        const int64_t m = int64_t(counterModulus);
                        s.run.lostProfiles += uint64_t(
                            ((int64_t(pc % counterModulus) - int64_t(lastPc % counterModulus) - o.rows) % m + m) % m);
                    }
                }
                lastId = d.frameId;
                lastPc = pc;
                havePc = true;
                s.stream->Queue(d.buffer);
            }
        });
    }
    for (Sensor &s : sensors)
        s.remote->Engine().Execute("AcquisitionStart");
    if (o.replay)
        sims.Command("replay " + std::to_string(o.rate));
    // Warm-up: the first second after the start runs slower than the rest (the SDK's FIFO can
    // fill) while the source keeps sending. Three seconds let that settle, and whatever it lost
    // reaches the consumer before the measurement begins.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("measuring for %d s (pid %d)\n", o.seconds, int(getpid()));
    std::fflush(stdout);
    const std::vector<uint64_t> sentBefore = sims.Counts();
    Window ours;
    ours.Measure(o.seconds, measuring);
    const double elapsed = ours.seconds;
    const double cpu = ours.cpuSeconds;
    const std::vector<uint64_t> sentAfter = sims.Counts();
    if (o.replay)
        sims.Command("pause");
    for (Sensor &s : sensors)
        s.remote->Engine().Execute("AcquisitionStop");
    done = true;
    for (auto &t : consumers)
        t.join();

    uint64_t profiles = 0, gaps = 0, lost = 0, underruns = 0, sent = 0;
    bool problems = false;
    for (size_t i = 0; i < sensors.size(); ++i) {
        Sensor &s = sensors[i];
        s.stream->Stop();
        s.run.underruns = gentl.StreamValue<uint64_t>(s.stream->Handle(), STREAM_INFO_NUM_UNDERRUN);
        profiles += s.run.profiles;
        gaps += s.run.frameIdGaps;
        lost += s.run.lostProfiles;
        underruns += s.run.underruns;
        sent += sentAfter.at(i) - sentBefore.at(i);
        ours.latencyNs.insert(ours.latencyNs.end(), s.latencyNs.begin(), s.latencyNs.end());
        if (!s.run.problem.empty()) {
            std::printf("sensor %zu: %s\n", i, s.run.problem.c_str());
            problems = true;
        }
        s.stream->Close();
        s.remote.reset();
        gentl.G().DevClose(s.device);
    }
    ours.profiles = profiles;
    const double rate = double(profiles) / elapsed;
    const double sentRate = double(sent) / elapsed;
    std::printf("end to end (simulator -> TCP -> SDK -> conversion -> buffer -> event): %.0f profiles/s per sensor, "
                "%.0f in all; the simulators sent %.0f/s meanwhile\n",
                rate / o.sensors, rate, sentRate);
    std::printf("  %llu frames of %d, %llu frames dropped by the producer (no buffer), %llu profiles lost "
                "(picture-counter gaps), %llu underruns counted\n",
                (unsigned long long)(profiles / uint64_t(o.rows)), o.rows, (unsigned long long)gaps,
                (unsigned long long)lost, (unsigned long long)underruns);
    std::printf("  process time of producer and consumer: %.2f s in %.2f s: %.2f us per profile, %.1f %% of one "
                "core in all, %.2f %% per sensor; %.3f context switches per profile\n",
                cpu, elapsed, ours.CpuUsPerProfile(), 100 * cpu / elapsed, 100 * cpu / elapsed / o.sensors,
                ours.SwitchesPerProfile());
    const double ratio = bare.CpuUsPerProfile() > 0 ? ours.CpuUsPerProfile() / bare.CpuUsPerProfile() : 0.0;
    if (o.replay) {
        std::printf("  processor time per profile, ours / bare receive+copy of the same run: %.2f / %.2f us = %.1fx\n",
                    ours.CpuUsPerProfile(), bare.CpuUsPerProfile(), ratio);
        std::printf("  latency from the send of a frame's last profile to EventGetData returning: median %.0f us, p99 "
                    "%.0f us (bare: %.0f us, %.0f us)\n",
                    ours.LatencyUs(0.5), ours.LatencyUs(0.99), bare.LatencyUs(0.5), bare.LatencyUs(0.99));
    } else {
        std::printf("  end to end / simulator alone: %.0f %% (the simulator is the limit when this is near 100 %%)\n",
                    aloneTotal > 0 ? 100 * rate / aloneTotal : 0.0);
    }
    if (profiles > 0)
        std::printf("  at that cost one core would carry %.0f profiles/s\n", double(profiles) / cpu);

    // Each goal belongs to one mode; other modes print figures only.
    const bool intact = gaps == 0 && lost == 0 && underruns == 0;
    // Frames are counted whole, so the window's edges can cut one frame off the count.
    const double frameOfWindow = double(o.rows) / elapsed;
    auto goal = [](const char *text, bool met) { std::printf("goal: %s: %s\n", text, met ? "met" : "NOT met"); };
    if (o.replay && o.sensors == 1 && o.rate == 30000)
        goal("at 30,000 profiles/s at most 5x the processor time per profile of the bare receive+copy",
             ratio > 0 && ratio <= 5);
    if (o.replay && o.sensors == 1 && o.rate == 50000)
        goal("one sensor at 50,000 profiles/s, nothing lost after the warm-up",
             rate + frameOfWindow >= 50000 * 0.99 && intact);
    if (o.replay && o.sensors == 8 && o.rate == 10000)
        goal("eight sensors at 10,000 profiles/s each, at most 20 % of a core per sensor, nothing lost",
             100 * cpu / elapsed / o.sensors <= 20 && intact);
    if (o.replay && o.sensors == 1 && o.rate == 1000) {
        goal("at 1,000 profiles/s at most 50 us of processor time per profile",
             profiles > 0 && ours.CpuUsPerProfile() <= 50);
        if (o.rows == 1)
            goal("at 1,000 single-profile frames/s a median latency under 150 us",
                 !ours.latencyNs.empty() && ours.LatencyUs(0.5) < 150);
    }
    return problems ? 1 : 0;
}

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/UdpInterface.h"
#include "tests/ProcessUsage.h"
#include "tests/sdk/CommandTestUtil.h"
#include "tests/sdk/ConnectionLog.h"
#include "tests/sdk/LoopbackDatagram.h"
#include "tests/sim/SensorSimulator.h"
#include "tests/sim/SimProtocol.h"
#include "tests/sim/SimScene.h"

using namespace CommandTest;
using namespace PovixSim;

namespace {

const std::vector<std::string> kControlTexts(const std::string &localPort)
{
    return {"SetUDPSocketStart=0", "SetAcquisitionStop", "SetUDPSocketIP=127.0.0.1",
            "SetUDPSocketPort=" + localPort, "SetUDPSocketStart=1"};
}

// What the connection sends at each link up, after the texts that start the stream: the
// version, the request for the table, and a request for a sync container.
const std::vector<std::string> kLinkUpTexts = {"SetHostLibraryVersion=1.15.0 x64\r", "SetInitializeAcquisition\r",
                                               "SetRequestSyncContainer\r"};

// A port that was free a moment ago (the kernel hands out ephemeral ports in
// turn, so it is not given again at once).
uint16_t FreeUdpPort()
{
    Datagram probe;
    return probe.port;
}

// Ostrek_ConnectUDP to the sensor at 127.0.0.1:\a sensorPort from a local
// port that was free a moment ago, which goes to \a localPort.
void *ConnectUdp(const std::string &sensorPort, std::string &localPort)
{
    localPort = std::to_string(FreeUdpPort());
    return Ostrek_ConnectUDP("127.0.0.1", sensorPort.c_str(), "127.0.0.1", localPort.c_str());
}

// An application's start, written from the moment the connection exists
// until it is answered sent (a write before the link is up answers -1).
bool StartFromTheFirstMoment(void *handle)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline)
        if (Write(handle, "SetAcquisitionStart\r") == 20)
            return true;
    return false;
}

// Points of the next profile read within kWaitMs (reads of up to a second
// each: an empty FIFO may answer -1 at once); 0 or less when none came.
int ReadAProfile(void *handle)
{
    std::vector<double> x(2048), z(2048);
    int points = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (points <= 0 && std::chrono::steady_clock::now() < deadline)
        points = Ostrek_GetXZIExtended(handle, x.data(), z.data(), nullptr, nullptr, 2048, nullptr, nullptr, 1000,
                                       nullptr, 0, nullptr);
    return points;
}

// What the transport hands to its connection.
struct Callbacks
{
    std::mutex mutex;
    std::condition_variable changed;
    int ups = 0;
    int downs = 0;
    std::vector<std::string> blocks;

    void Connect(UdpInterface &udp, debugConfigType config = debugConfigType{})
    {
        udp.Init(config);
        udp.SetFunctionsPointer(
            [this] { Note([this] { ++ups; }); }, [this] { Note([this] { ++downs; }); },
            [this](const char *data, unsigned int length) {
                Note([&] { blocks.emplace_back(data, length); });
            },
            nullptr, nullptr);
    }
    template <typename F> void Note(F f)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            f();
        }
        changed.notify_all();
    }
    template <typename P> bool WaitFor(P predicate, int timeoutMs = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), predicate);
    }
};

// The transport's log lines in a file of their own.
class LogFile
{
public:
    LogFile()
    {
        char pattern[] = "/tmp/sdk_udp_test_XXXXXX";
        const int fd = mkstemp(pattern);
        path = pattern;
        config.activate = true;
        config.logFile = fd >= 0 ? fdopen(fd, "w") : nullptr;
        config.fileSink = config.logFile != nullptr;
        EXPECT_TRUE(config.fileSink);
    }
    ~LogFile()
    {
        if (config.logFile)
            std::fclose(config.logFile);
        unlink(path.c_str());
    }
    std::string Text() const
    {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Every line is flushed as written: look until the text shows up.
    bool WaitFor(const std::string &text, int timeoutMs = kWaitMs) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Text().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::string LastLine() const
    {
        std::string text = Text();
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }
    std::string path;
    debugConfigType config;
};

// A UDP sensor that only listens: it records every datagram with the port it
// came from, on a thread of its own, so that nothing is lost while the test
// looks elsewhere.
class RecordingSensor
{
public:
    using Record = std::pair<std::string, uint16_t>;  // text, sender's port

    RecordingSensor() : thread([this] { Run(); }) {}
    ~RecordingSensor()
    {
        done = true;
        shutdown(socket.fd, SHUT_RD);  // ends the thread's wait at once
        thread.join();
    }
    // Until \a predicate holds for the records.
    template <typename P> bool WaitFor(P predicate, int timeoutMs = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return predicate(records); });
    }
    std::vector<Record> Records()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }

    Datagram socket;

private:
    void Run()
    {
        while (!done) {
            pollfd p{socket.fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0 || done)
                continue;
            uint16_t from = 0;
            std::string text = socket.Receive(&from);
            {
                std::lock_guard<std::mutex> lock(mutex);
                records.emplace_back(std::move(text), from);
            }
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Record> records;
    std::atomic<bool> done{false};
    std::thread thread;
};

// A UDP sensor that starts its stream with the table, cut into datagrams as a
// sensor with a small frame size sends it, and loses the datagrams its plan
// says: transmission i (one per "SetUDPSocketStart=1") leaves out the chunks
// in plan[i], all of them for kNothing (as if the stream's texts were lost).
// Later transmissions arrive whole. Records every text it receives.
class LossyTableSensor
{
public:
    static constexpr size_t kChunkBytes = 1400;
    static constexpr int kNothing = -1;
    using Plan = std::vector<std::vector<int>>;

    explicit LossyTableSensor(Plan plan)
        : frame(PovixSim::BuildLinearisationFrame(
              PovixSim::BuildLin1ddTable(PovixSim::SimulatorConfig().map, PovixSim::SimulatorConfig().table))),
          plan(std::move(plan)), thread([this] { Run(); })
    {
    }
    ~LossyTableSensor()
    {
        done = true;
        shutdown(socket.fd, SHUT_RD);
        thread.join();
    }
    size_t Chunks() const { return (frame.size() + kChunkBytes - 1) / kChunkBytes; }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    // When each "SetUDPSocketStart=1" arrived.
    std::vector<std::chrono::steady_clock::time_point> StreamStarts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return starts;
    }

    const PovixSim::Bytes frame;
    Datagram socket;

private:
    void Run()
    {
        uint16_t hostPort = 0;
        size_t transmission = 0;
        while (!done) {
            pollfd p{socket.fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0 || done)
                continue;
            const std::string text = socket.Receive();
            {
                std::lock_guard<std::mutex> lock(mutex);
                texts.push_back(text);
                if (text == "SetUDPSocketStart=1")
                    starts.push_back(std::chrono::steady_clock::now());
            }
            if (text.compare(0, 17, "SetUDPSocketPort=") == 0)
                hostPort = static_cast<uint16_t>(std::stoul(text.substr(17)));
            if (text != "SetUDPSocketStart=1" || hostPort == 0)
                continue;
            const std::vector<int> lost = transmission < plan.size() ? plan[transmission] : std::vector<int>();
            ++transmission;
            for (size_t i = 0; i < Chunks(); ++i) {
                if (std::count(lost.begin(), lost.end(), kNothing) ||
                    std::count(lost.begin(), lost.end(), static_cast<int>(i)))
                    continue;
                const size_t from = i * kChunkBytes;
                const size_t to = std::min(frame.size(), from + kChunkBytes);
                socket.SendTo(hostPort, std::string(frame.begin() + long(from), frame.begin() + long(to)));
            }
        }
    }

    const Plan plan;
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::atomic<bool> done{false};
    std::thread thread;
};

// How often \a part occurs in \a text.
size_t Occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

// The sensor's side sees the five control texts in order (no carriage
// return), then commands as single datagrams; only datagrams from the
// sensor's address reach the connection; Stop tells the sensor to stop and
// reports link down once.
TEST(UdpInterface, ControlDatagramsCommandsFilterAndStop)
{
    Datagram sensor;
    ASSERT_TRUE(sensor.bound);
    const uint16_t localPort = FreeUdpPort();
    Callbacks callbacks;
    LogFile log;
    UdpInterface udp;
    callbacks.Connect(udp, log.config);
    udp.Start("127.0.0.1", std::to_string(sensor.port), 0, "127.0.0.1", std::to_string(localPort));

    for (const std::string &expected : kControlTexts(std::to_string(localPort))) {
        uint16_t from = 0;
        EXPECT_EQ(sensor.Receive(&from), expected);
        EXPECT_EQ(from, localPort);
    }
    ASSERT_TRUE(callbacks.WaitFor([&] { return callbacks.ups == 1; }));

    char command[] = "SetExposureTime=5\r";
    EXPECT_EQ(udp.SendData(command, 18), 18);
    EXPECT_EQ(sensor.Receive(), "SetExposureTime=5\r");

    Datagram otherPort;
    Datagram otherAddress("127.0.0.2");
    ASSERT_TRUE(otherAddress.bound);
    sensor.SendTo(localPort, "from the sensor");
    otherAddress.SendTo(localPort, "from elsewhere");
    sensor.SendTo(localPort, "");
    otherPort.SendTo(localPort, "from another port");
    ASSERT_TRUE(callbacks.WaitFor([&] { return callbacks.blocks.size() >= 2; }));
    {
        std::lock_guard<std::mutex> lock(callbacks.mutex);
        const std::vector<std::string> expected = {"from the sensor", "from another port"};
        EXPECT_EQ(callbacks.blocks, expected);
    }

    udp.Stop();
    EXPECT_EQ(sensor.Receive(), "SetUDPSocketStart=0");
    EXPECT_EQ(sensor.Receive(), "SetAcquisitionStop");
    EXPECT_NE(log.Text().find("Stopping the UDP thread"), std::string::npos);
    EXPECT_NE(log.LastLine().find("Exit UDP client thread."), std::string::npos) << log.LastLine();
    EXPECT_EQ(udp.SendData(command, 18), -1);
    std::lock_guard<std::mutex> lock(callbacks.mutex);
    EXPECT_EQ(callbacks.ups, 1);
    EXPECT_EQ(callbacks.downs, 1);
}

// A local port that is taken: the thread keeps trying to bind (and says so,
// with the errno), never links up, sends nothing, refuses the application's
// sends, and Stop ends it with one link-down. A send that went out meanwhile
// would have the system bind the socket to a port of its own, and every later
// bind would fail with EINVAL instead.
TEST(UdpInterface, BindFailureNeverLinksUpAndStops)
{
    Datagram sensor;
    ASSERT_TRUE(sensor.bound);
    Callbacks callbacks;
    LogFile log;
    UdpInterface udp;
    callbacks.Connect(udp, log.config);
    char command[] = "SetExposureTime=5\r";
    EXPECT_EQ(udp.SendData(command, 18), -1);
    udp.Start("127.0.0.1", std::to_string(sensor.port), 0, "127.0.0.1", std::to_string(sensor.port));
    const std::string failure = "Trying to bind. Error: -1  (errno " + std::to_string(EADDRINUSE) + "): ";
    ASSERT_TRUE(log.WaitFor(failure));
    EXPECT_EQ(udp.SendData(command, 18), -1);
    char nothing[1];
    EXPECT_LT(recv(sensor.fd, nothing, sizeof nothing, MSG_DONTWAIT), 0) << "a datagram went out unbound";
    // A second attempt, after the pause: the thread retries rather than gives up.
    const auto second = [&] {
        const std::string text = log.Text();
        const size_t first = text.find(failure);
        return first != std::string::npos && text.find(failure, first + 1) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!second() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(second());
    EXPECT_NE(log.Text().find("connecting"), std::string::npos);

    udp.Stop();
    EXPECT_NE(log.LastLine().find("Exit UDP client thread."), std::string::npos) << log.LastLine();
    EXPECT_EQ(udp.SendData(command, 18), -1);
    std::lock_guard<std::mutex> lock(callbacks.mutex);
    EXPECT_EQ(callbacks.ups, 0);
    EXPECT_EQ(callbacks.downs, 1);
}

// The UDP data mode against the simulated sensor: control texts first, the
// link-up commands, ready on the table, then containers flow in order and
// byte-identical; the disconnect tells the sensor to stop.
TEST(UdpDataMode, ConnectsStreamsAndStopsAgainstTheSimulator)
{
    SimulatorConfig config;
    config.captureFrames = true;
    Sensor sensor(config);
    ASSERT_TRUE(sensor.started);
    const std::string localPort = std::to_string(FreeUdpPort());
    const char ip[] = "127.0.0.1";
    const char localIp[] = "127.0.0.1";
    std::string port = sensor.port;
    std::string local = localPort;
    void *handle = Ostrek_ConnectUDP(ip, port.c_str(), localIp, local.c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    ASSERT_GE(sensor.sim->WaitForCommand(kLinkUpTexts.back(), kWaitMs), 0);

    std::vector<std::string> expected = kControlTexts(localPort);
    expected.insert(expected.end(), kLinkUpTexts.begin(), kLinkUpTexts.end());
    std::vector<std::string> received;
    for (const ReceivedCommand &c : sensor.sim->Commands())
        received.push_back(c.text);
    EXPECT_EQ(received, expected);

    EXPECT_EQ(Write(handle, "SetAcquisitionStart\r"), 20);
    constexpr size_t kCount = 30;
    std::vector<Bytes> got;
    std::vector<unsigned char> buffer(1 << 20);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (got.size() < kCount && std::chrono::steady_clock::now() < deadline) {
        const int n = Ostrek_GetRawData(handle, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (n > 0)
            got.emplace_back(buffer.begin(), buffer.begin() + n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Write(handle, "SetAcquisitionStop\r"), 19);
    ASSERT_EQ(got.size(), kCount);
    std::vector<Bytes> sent;
    for (const SentFrame &f : sensor.sim->SentFrames())
        if (f.kind == FrameKind::Data)
            sent.push_back(f.bytes);
    ASSERT_GE(sent.size(), kCount);
    for (size_t i = 0; i < kCount; ++i)
        EXPECT_TRUE(got[i] == sent[i]) << "container " << i;

    // A profile through the reader too: the table came over UDP as well.
    ASSERT_EQ(Write(handle, "SetAcquisitionStart\r"), 20);
    // The profile event may still be set from containers read raw above: an
    // empty FIFO then answers -1 at once, so read until a profile comes.
    EXPECT_GT(ReadAProfile(handle), 0);

    // The stop and the second start must be on record before counting: the
    // sensor side takes them in on its own thread, later than Write returns.
    const size_t before = expected.size() + 3;
    ASSERT_TRUE(sensor.sim->WaitForCommandCount(before, kWaitMs));
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    ASSERT_TRUE(sensor.sim->WaitForCommandCount(before + 2, kWaitMs));
    const std::vector<ReceivedCommand> after = sensor.sim->Commands();
    EXPECT_EQ(after[before].text, "SetUDPSocketStart=0");
    EXPECT_EQ(after[before + 1].text, "SetAcquisitionStop");
}

// An application writes from the moment Ostrek_ConnectUDP returns, while the
// transport binds its socket and sends the link-up texts. Over many
// connections: every link comes up; the sensor gets the link-up texts first,
// every datagram from the connection's own port, and exactly the writes that
// answered sent, after the link-up texts; a start written after them is not
// undone by them. Catches a socket that can be sent on before it is bound (the
// system then binds it to a port of its own, the transport's bind fails for
// good, and the writes still answer sent) and writes let out before the
// link-up texts.
TEST(UdpDataMode, AnApplicationWritingFromTheFirstMomentFindsTheLinkInOrder)
{
    constexpr int kRounds = 50;
    constexpr int kWrites = 10;
    // Small buffers: a sanitizer takes long to hand out and take back the
    // default ones, fifty times over.
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("connection " + std::to_string(round));
        RecordingSensor sensor;
        ASSERT_TRUE(sensor.socket.bound);
        const uint16_t localPort = FreeUdpPort();
        const char ip[] = "127.0.0.1";
        const char localIp[] = "127.0.0.1";
        std::string port = std::to_string(sensor.socket.port);
        std::string local = std::to_string(localPort);
        void *handle = Ostrek_ConnectUDP(ip, port.c_str(), localIp, local.c_str());
        ASSERT_NE(handle, nullptr);

        // Writes until kWrites of them answered sent, then one start until it
        // is answered sent; refused writes are tried again at once.
        std::vector<std::string> sent;
        std::vector<int> odd;  // answers other than the length or -1
        bool started = false;
        std::thread writer([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
            int i = 0;
            while (sent.size() < kWrites && std::chrono::steady_clock::now() < deadline) {
                const std::string text = "SetUserString=" + std::to_string(round) + "_" + std::to_string(i++) + "\r";
                const int n = Write(handle, text);
                if (n == static_cast<int>(text.size()))
                    sent.push_back(text);
                else if (n != -1)
                    odd.push_back(n);
            }
            while (!started && std::chrono::steady_clock::now() < deadline)
                started = Write(handle, "SetAcquisitionStart\r") == 20;
        });
        writer.join();
        EXPECT_TRUE(odd.empty()) << odd.size() << " writes answered neither their length nor -1";
        EXPECT_EQ(sent.size(), size_t(kWrites)) << "the link never came up";
        EXPECT_TRUE(started);
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);

        std::vector<std::string> expected = kControlTexts(local);
        expected.insert(expected.end(), kLinkUpTexts.begin(), kLinkUpTexts.end());
        expected.insert(expected.end(), sent.begin(), sent.end());
        if (started)
            expected.push_back("SetAcquisitionStart\r");
        expected.push_back("SetUDPSocketStart=0");
        expected.push_back("SetAcquisitionStop");
        // The disconnect's two texts come last: once they are in, everything is.
        const bool complete = sensor.WaitFor([&](const std::vector<RecordingSensor::Record> &records) {
            return records.size() >= expected.size() && records.back().first == "SetAcquisitionStop" &&
                   records[records.size() - 2].first == "SetUDPSocketStart=0";
        });
        EXPECT_TRUE(complete);
        std::vector<std::string> texts;
        size_t otherPort = 0;
        for (const RecordingSensor::Record &r : sensor.Records()) {
            texts.push_back(r.first);
            otherPort += r.second != localPort;
        }
        EXPECT_EQ(otherPort, 0u) << "datagrams from another port than the connection's own";
        EXPECT_EQ(texts, expected);
        if (HasFailure())
            break;  // one connection's account says it all
    }
}

// Against the simulated sensor, an application retries one start from the
// moment Ostrek_ConnectUDP returns until it is answered sent: on every
// connection the link comes up, the connection becomes ready and the sensor
// streams, because the start reached it after the link-up texts.
TEST(UdpDataMode, AStartRetriedFromTheFirstMomentHoldsOnEveryConnection)
{
    constexpr int kRounds = 20;
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("connection " + std::to_string(round));
        Sensor sensor;
        ASSERT_TRUE(sensor.started);
        std::string local;
        void *handle = ConnectUdp(sensor.port, local);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(StartFromTheFirstMoment(handle));
        EXPECT_TRUE(WaitForStatus(handle, 3)) << "never ready";
        const long streamOn = sensor.sim->WaitForCommand("SetUDPSocketStart=1", kWaitMs);
        EXPECT_GE(streamOn, 0);
        EXPECT_GT(sensor.sim->WaitForCommand("SetAcquisitionStart\r", kWaitMs, size_t(std::max(streamOn, 0L))),
                  streamOn);
        EXPECT_TRUE(sensor.sim->WaitForDataContainers(3, kWaitMs)) << "the start did not hold";
        EXPECT_TRUE(sensor.sim->IsAcquiring());
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
        if (HasFailure())
            break;
    }
}

// A table that loses datagrams on the way, or never comes because the texts
// that start the stream were lost: the connection asks for it again, once a
// second and each time in the log, until one arrives whole. A table cut short
// and completed by the start of the next one, and one with a hole, must never
// be taken: the connection becomes ready with exactly the sensor's table.
// Catches a connection that asks once only (never ready), and a reception
// that loses the table sent again behind a cut one.
TEST(UdpDataMode, ATableLostOnTheWayIsAskedForAgainUntilItArrivesWhole)
{
    using Plan = LossyTableSensor::Plan;
    constexpr int kNothing = LossyTableSensor::kNothing;
    const int last = static_cast<int>(LossyTableSensor(Plan()).Chunks()) - 1;
    const struct
    {
        const char *name;
        Plan plan;
    } rows[] = {
        {"nothing came", {{kNothing}}},
        {"the first datagram lost", {{0}}},
        {"the last datagram lost, then the table whole", {{last}}},
        {"the first two lost", {{0, 1}}},
        {"a hole, a cut end, a lost start, then whole", {{4}, {last}, {0}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionLog log;
        LossyTableSensor sensor(row.plan);
        ASSERT_TRUE(sensor.socket.bound);
        ASSERT_GT(last, 4);
        std::string local;
        void *handle = ConnectUdp(std::to_string(sensor.socket.port), local);
        log.Restore();
        ASSERT_NE(handle, nullptr);
        const size_t requests = row.plan.size();
        EXPECT_TRUE(WaitForStatus(handle, 3, kWaitMs + int(requests) * 2000)) << "never ready";

        // Exactly the sensor's table, not a mix of two transmissions.
        const PovixSim::Bytes table(sensor.frame.begin() + 6, sensor.frame.end() - 4);
        std::vector<unsigned char> copy(table.size() + 16);
        char lintable[] = "lintable";
        EXPECT_EQ(Ostrek_GetInfo(handle, reinterpret_cast<char *>(copy.data()), int(copy.size()), lintable),
                  int(table.size()));
        EXPECT_TRUE(std::equal(table.begin(), table.end(), copy.begin())) << "not the sensor's table";
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);

        // Each request in the log, and on the wire: where to stream, without
        // the link up's stop, then the table request.
        EXPECT_EQ(Occurrences(log.Text(), UdpInterface::kTableRequestLine), requests) << log.Text();
        std::vector<std::string> expected = kControlTexts(local);
        expected.insert(expected.end(), kLinkUpTexts.begin(), kLinkUpTexts.end());
        for (size_t i = 0; i < requests; ++i)
            expected.insert(expected.end(), {"SetUDPSocketIP=127.0.0.1", "SetUDPSocketPort=" + local,
                                             "SetUDPSocketStart=1", "SetInitializeAcquisition\r"});
        expected.push_back("SetUDPSocketStart=0");
        expected.push_back("SetAcquisitionStop");
        std::vector<std::string> texts;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while ((texts = sensor.Texts()).size() < expected.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(texts, expected);
        if (HasFailure())
            break;
    }
}

// An application starts the acquisition as soon as the link is up, and the
// sensor's first table is lost: the connection's request for the table again
// leaves the acquisition alone, and once ready the profiles flow.
TEST(UdpDataMode, AStartBeforeTheTableCameHoldsAcrossTheRequest)
{
    SimulatorConfig config;
    config.linearisationFramesLost = 1;
    Sensor sensor(config);
    ASSERT_TRUE(sensor.started);
    std::string local;
    void *handle = ConnectUdp(sensor.port, local);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(StartFromTheFirstMoment(handle));
    EXPECT_TRUE(WaitForStatus(handle, 3, kWaitMs + 2000)) << "never ready";
    const long start = sensor.sim->WaitForCommand("SetAcquisitionStart\r", kWaitMs);
    ASSERT_GE(start, 0);
    EXPECT_GT(sensor.sim->WaitForCommand("SetUDPSocketStart=1", kWaitMs, size_t(start)), start)
        << "the table was not asked for after the start";
    EXPECT_GT(ReadAProfile(handle), 0) << "the acquisition did not go on";
    EXPECT_TRUE(sensor.sim->IsAcquiring());
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

// A sensor whose table never comes: the connection asks no more often than
// once a second, and waits between the requests without using the processor.
TEST(UdpDataMode, WaitingForTheTableAsksOnceASecondAndIdles)
{
    constexpr int kNothing = LossyTableSensor::kNothing;
    constexpr size_t kRequests = 3;
    LossyTableSensor sensor(LossyTableSensor::Plan(20, {kNothing}));
    ASSERT_TRUE(sensor.socket.bound);
    std::string local;
    const double cpuBefore = ProcessCpuSeconds();
    void *handle = ConnectUdp(std::to_string(sensor.socket.port), local);
    ASSERT_NE(handle, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs + 1000 * kRequests);
    while (sensor.StreamStarts().size() < kRequests + 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    const std::vector<std::chrono::steady_clock::time_point> starts = sensor.StreamStarts();
    ASSERT_GE(starts.size(), kRequests + 1);
    // Half a period at least: the sensor's thread may take one text in late.
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(UdpInterface::kTableRequestMs / 2))
            << "request " << i << " came too early";
    // Three seconds and more of waiting; a thread that spun would take them all.
    EXPECT_LT(cpuSeconds, 0.5);
}

// Over TCP the table follows every link up and nothing asks again: a sensor
// that never sends it gets the link-up commands and nothing more.
TEST(UdpDataMode, OverTcpTheTableIsAskedForOnce)
{
    ConnectionLog log;
    SimulatorConfig config;
    config.sendLinearisationFrame = false;
    Sensor sensor(config);
    ASSERT_TRUE(sensor.started);
    void *handle = sensor.Connect();
    log.Restore();
    ASSERT_NE(handle, nullptr);
    ASSERT_GE(sensor.sim->WaitForCommand("SetInitializeAcquisition\r", kWaitMs), 0);
    // Longer than two periods of the UDP requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    int status = -1;
    EXPECT_EQ(Ostrek_GetConnectStatus(handle, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sensor.sim->CommandCount(), kLinkUpTexts.size());
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    EXPECT_EQ(Occurrences(log.Text(), UdpInterface::kTableRequestLine), 0u);
}

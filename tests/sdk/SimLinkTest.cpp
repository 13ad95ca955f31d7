#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/OstrekDLL.h"
#include "sdk/Singelton.h"
#include "tests/sim/SensorSimulator.h"

using namespace PovixSim;

namespace {

const char kVersionCommand[] = "SetHostLibraryVersion=1.15.0 x64\r";
const char kInitCommand[] = "SetInitializeAcquisition\r";
constexpr int kWaitMs = 10000;

// A simulated sensor on an ephemeral loopback port.
class Sensor
{
public:
    explicit Sensor(SimulatorConfig config = SimulatorConfig())
    {
        config.address = "127.0.0.1";
        config.port = 0;
        sim = std::make_unique<SensorSimulator>(config);
        std::string error;
        started = sim->Start(&error);
        EXPECT_TRUE(started) << error;
        port = std::to_string(sim->Port());
    }

    void *Connect()
    {
        const char ip[] = "127.0.0.1";
        return Ostrek_Connect(ip, port.data(), 0);
    }

    std::unique_ptr<SensorSimulator> sim;
    std::string port;
    bool started = false;
};

// The status has no event of its own: look until it holds or time runs out.
bool WaitForStatus(void *handle, int wanted, int timeoutMs = kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = -1;
        if (Ostrek_GetConnectStatus(handle, &status) == 0 && status == wanted)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Reads n containers through Ostrek_GetRawData, waiting up to the time-out.
std::vector<Bytes> ReadContainers(void *handle, size_t n, int timeoutMs = kWaitMs)
{
    std::vector<Bytes> got;
    std::vector<unsigned char> buffer(1 << 22);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
        int count = Ostrek_GetRawData(handle, buffer.data(), int(buffer.size()), 0);
        if (count > 0)
            got.emplace_back(buffer.begin(), buffer.begin() + count);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
}

std::vector<Bytes> SentData(const SensorSimulator &sim, uint64_t session)
{
    std::vector<Bytes> sent;
    for (const SentFrame &f : sim.SentFrames())
        if (f.session == session && f.kind == FrameKind::Data && !f.corrupted)
            sent.push_back(f.bytes);
    return sent;
}

TEST(SdkWithSimulator, ConnectLinksUpAndBecomesReadyAgainAfterADrop)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    void *handle = sensor.Connect();
    ASSERT_NE(handle, nullptr);

    ASSERT_TRUE(WaitForStatus(handle, 3));
    ASSERT_GE(sensor.sim->WaitForCommand(kInitCommand, kWaitMs), 0);
    std::vector<ReceivedCommand> commands = sensor.sim->Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0].text, kVersionCommand);
    EXPECT_EQ(commands[1].text, kInitCommand);

    // The sensor drops the link: not ready, then ready again on the new link
    // with the same two commands first.
    sensor.sim->ClearCommands();
    sensor.sim->DropConnections();
    ASSERT_TRUE(sensor.sim->WaitForAccepted(2, kWaitMs));
    ASSERT_GE(sensor.sim->WaitForCommand(kInitCommand, kWaitMs), 0);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    commands = sensor.sim->Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0].session, 2u);
    EXPECT_EQ(commands[0].text, kVersionCommand);
    EXPECT_EQ(commands[1].text, kInitCommand);

    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    EXPECT_TRUE(sensor.sim->WaitForSessionCount(0, kWaitMs));
    int status = 3;
    EXPECT_EQ(Ostrek_GetConnectStatus(handle, &status), -1000);
    EXPECT_EQ(status, 0);
}

// Catches a reconnect that hides the loss: the link is back and the sensor
// ready again within milliseconds, but a poller of the status every 500 ms
// (the product's connection watchdog) must see the loss, so the status
// stays 0 for at least a second after it.
TEST(SdkWithSimulator, StatusShowsALossForAtLeastASecond)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    void *handle = sensor.Connect();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));

    const auto dropped = std::chrono::steady_clock::now();
    sensor.sim->DropConnections();
    ASSERT_TRUE(sensor.sim->WaitForAccepted(2, kWaitMs));
    ASSERT_TRUE(sensor.sim->WaitForLinearisationFrames(2, kWaitMs));
    ASSERT_TRUE(WaitForStatus(handle, 3));
    // A lower bound only: the loss came after the drop was asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(1000));
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

TEST(SdkWithSimulator, StaysNotReadyWithoutAGoodTableFrame)
{
    SimulatorConfig silent;
    silent.sendLinearisationFrame = false;
    SimulatorConfig corrupt;
    corrupt.corruptLinearisationFrameCrc = true;
    for (const SimulatorConfig &config : {silent, corrupt}) {
        Sensor sensor(config);
        ASSERT_TRUE(sensor.started);
        void *handle = sensor.Connect();
        ASSERT_NE(handle, nullptr);
        ASSERT_GE(sensor.sim->WaitForCommand(kInitCommand, kWaitMs), 0);
        if (config.corruptLinearisationFrameCrc) {
            ASSERT_TRUE(sensor.sim->WaitForLinearisationFrames(1, kWaitMs));
        }
        ASSERT_TRUE(sensor.sim->Sync());
        EXPECT_FALSE(WaitForStatus(handle, 3, 500));
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    }
}

// A handle that was disconnected stays unknown for good: while a connection
// to another sensor is up, a second disconnect of any earlier handle (common
// in cleanup code), its status and its other calls answer as for any unknown
// handle, and the live connection goes on. Handles that were addresses came
// back with a later connection, and then reached it; the sanitizers keep
// freed memory out of reuse and hide it, so this is a test for the
// optimised build.
TEST(SdkWithSimulator, AStaleHandleNeverReachesALaterConnection)
{
    Sensor first;
    Sensor second;
    ASSERT_TRUE(first.started);
    ASSERT_TRUE(second.started);
    constexpr int kRounds = 40;
    std::vector<void *> gone;
    int reachedRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        void *a = first.Connect();
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(Ostrek_Disconnect(a), nullptr);
        gone.push_back(a);
        void *live = second.Connect();
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(WaitForStatus(live, 3));

        bool reached = false;
        for (void *stale : gone) {
            int status = 7;
            const char marker[] = "SetMarker=1\r";
            reached |= Ostrek_GetConnectStatus(stale, &status) != OSTREK_INVALIDHANDLE || status != 0 ||
                       Ostrek_WriteData(stale, marker, 12) != OSTREK_INVALIDHANDLE ||
                       Ostrek_GetRawData(stale, nullptr, 0, 0) != OSTREK_INVALIDHANDLE ||
                       Ostrek_Disconnect(stale) != stale;
        }
        reachedRounds += reached;
        int status = 7;
        EXPECT_EQ(Ostrek_GetConnectStatus(live, &status), 0);
        EXPECT_EQ(status, 3);
        Ostrek_Disconnect(live);
        gone.push_back(live);
    }
    EXPECT_EQ(reachedRounds, 0) << "a stale handle reached the live connection in " << reachedRounds << " of "
                                << kRounds << " rounds";
}

// Catches handles that are small integers or addresses: while a connection is
// live and ready (in a fresh process, the first one), an integer passed by
// mistake (an index, a count) and the address of the connection's object
// reach no connection.
TEST(SdkWithSimulator, SmallIntegersAndTheObjectAddressAreNoHandles)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    void *handle = sensor.Connect();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    COstrek *object = Singelton::getInstance().ConnectionOf(handle);
    ASSERT_NE(object, nullptr);

    std::vector<void *> mistaken = {object};
    for (uintptr_t n = 1; n <= 4096; ++n)
        mistaken.push_back(reinterpret_cast<void *>(n));
    for (void *candidate : mistaken) {
        int status = 7;
        const int result = Ostrek_GetConnectStatus(candidate, &status);
        if (result != OSTREK_INVALIDHANDLE || status != 0)
            ADD_FAILURE() << candidate << " reaches a connection: " << result << ", status " << status;
    }
    int status = 7;
    EXPECT_EQ(Ostrek_GetConnectStatus(handle, &status), 0);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

// A sensor that splits its first send into tiny pieces still makes the
// connection ready.
TEST(SdkWithSimulator, TableFrameSplitIntoTinyPiecesStillMakesReady)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    SendPattern pattern;
    pattern.pieceBytes = {3, 5, 1, 7, 64};
    pattern.gapUs = 200;
    sensor.sim->SetSendPattern(pattern);
    void *handle = sensor.Connect();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(WaitForStatus(handle, 3, 30000));
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

// Containers cut at random byte positions (and several per send) arrive
// byte-identical, in order; a bad CRC and garbage are dropped and counted.
TEST(SdkWithSimulator, SplitContainersArriveWholeAndBadOnesAreDropped)
{
    SimulatorConfig config;
    config.captureFrames = true;
    Sensor sensor(config);
    ASSERT_TRUE(sensor.started);
    void *handle = sensor.Connect();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));

    SendPattern pattern;
    pattern.randomMinBytes = 1;
    pattern.randomMaxBytes = 40000;
    pattern.seed = 7;
    sensor.sim->SetSendPattern(pattern);
    sensor.sim->QueueDataContainers(20);
    std::vector<Bytes> got = ReadContainers(handle, 20);
    std::vector<Bytes> sent = SentData(*sensor.sim, 1);
    ASSERT_EQ(sent.size(), 20u);
    ASSERT_EQ(got.size(), 20u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == sent[i]) << "container " << i;

    const COstrek *connection = Singelton::getInstance().ConnectionOf(handle);
    const uint32_t crcErrorsBefore = connection->Statistics().CRCErr;
    sensor.sim->CorruptNextDataContainers(1);
    sensor.sim->QueueDataContainers(1);
    sensor.sim->QueueRaw(Bytes{0x13, 0x37, 0x00, 0xFF, 0x01});
    sensor.sim->QueueDataContainers(2);
    got = ReadContainers(handle, 2);
    ASSERT_EQ(got.size(), 2u);
    sent = SentData(*sensor.sim, 1);
    ASSERT_EQ(sent.size(), 22u);
    EXPECT_TRUE(got[0] == sent[20]);
    EXPECT_TRUE(got[1] == sent[21]);
    EXPECT_EQ(connection->Statistics().CRCErr, crcErrorsBefore + 1);
    unsigned char spare[16];
    EXPECT_EQ(Ostrek_GetRawData(handle, spare, sizeof spare, 0), -1);  // nothing else arrived
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

// After a reconnect the FIFO holds nothing from the old link.
TEST(SdkWithSimulator, ReconnectEmptiesTheFifo)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    void *handle = sensor.Connect();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    sensor.sim->QueueDataContainers(3);
    ASSERT_TRUE(sensor.sim->WaitForDataContainers(3, kWaitMs));
    const COstrek *connection = Singelton::getInstance().ConnectionOf(handle);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connection->Fifo().EntryCount() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(connection->Fifo().EntryCount(), 3u);

    sensor.sim->DropConnections();
    ASSERT_TRUE(sensor.sim->WaitForAccepted(2, kWaitMs));
    ASSERT_GE(sensor.sim->WaitForCommand(kInitCommand, kWaitMs, 2), 0);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    unsigned char buffer[1 << 16];
    EXPECT_EQ(Ostrek_GetRawData(handle, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(Ostrek_GetDllFiFoState(handle), 0);
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

struct CallbackRecord
{
    std::mutex mutex;
    std::string bytes;
    void *user = nullptr;
};

void RecordBlock(void *user, char *data, int length)
{
    CallbackRecord *record = static_cast<CallbackRecord *>(user);
    std::lock_guard<std::mutex> lock(record->mutex);
    record->user = user;
    record->bytes.append(data, size_t(length));
}

// The read-data callback sees every received byte, and only connections made
// after it was set call it.
TEST(SdkWithSimulator, ReadDataCallbackSeesEveryByteOfLaterConnections)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    CallbackRecord early, late;
    void *before = sensor.Connect();
    ASSERT_NE(before, nullptr);
    Ostrek_SetReadDataCallback(&late, reinterpret_cast<void *>(&RecordBlock));
    void *after = sensor.Connect();
    ASSERT_NE(after, nullptr);
    Ostrek_SetReadDataCallback(nullptr, nullptr);
    ASSERT_TRUE(WaitForStatus(before, 3));
    ASSERT_TRUE(WaitForStatus(after, 3));
    sensor.sim->QueueDataContainers(2);
    ASSERT_TRUE(sensor.sim->Sync());
    const uint64_t sent = sensor.sim->BytesSent();
    // Both sessions got the same frames; the late one's callback sees half the bytes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(late.mutex);
            if (late.bytes.size() * 2 >= sent || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Ostrek_Disconnect(before), nullptr);
    EXPECT_EQ(Ostrek_Disconnect(after), nullptr);
    std::lock_guard<std::mutex> lock(late.mutex);
    EXPECT_EQ(late.bytes.size() * 2, sent);
    EXPECT_EQ(late.user, &late);
    EXPECT_TRUE(early.bytes.empty());
}

// The handle-less connect links up like any other and holds a slot; a facade
// going away (as at unload) cleans every connection still in the table.
TEST(SdkWithSimulator, HandlelessConnectionEndsWithTheFacade)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    Singelton &table = Singelton::getInstance();
    char ip[] = "127.0.0.1";
    void *kept = nullptr;
    {
        OstrekDLL facade;
        facade.ConnectEx(nullptr, ip, sensor.port.data(), 0);
        kept = facade.Connect(ip, sensor.port.data(), 0, 0, nullptr, nullptr);
        ASSERT_NE(kept, nullptr);
        ASSERT_TRUE(sensor.sim->WaitForAccepted(2, kWaitMs));
        ASSERT_TRUE(WaitForStatus(kept, 3));
        int inTable = 0;
        for (int i = 0; i < Singelton::kSlotCount; ++i)
            inTable += table.m_pScanner[i].load() != nullptr;
        EXPECT_EQ(inTable, 2);
    }
    EXPECT_TRUE(sensor.sim->WaitForSessionCount(0, kWaitMs));
    for (int i = 0; i < Singelton::kSlotCount; ++i)
        EXPECT_EQ(table.m_pScanner[i].load(), nullptr);
    int status = 3;
    EXPECT_EQ(Ostrek_GetConnectStatus(kept, &status), -1000);
    // The table serves new connections afterwards.
    void *next = sensor.Connect();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(WaitForStatus(next, 3));
    EXPECT_EQ(Ostrek_Disconnect(next), nullptr);
}

// The end of a facade object (an object interface's) ends the table's connections; a
// connection that another thread's connect is still setting up is never freed under it: the
// end waits for the connect, and the connection ends as any other.
TEST(SdkWithSimulator, AFacadesEndNeverFreesAConnectionBeingSetUp)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    // Small buffers: many connects in the time the facades take.
    const std::string fifo = "SetLibraryScannerFiFoSize=4198400";
    const std::string buffer = "SetScannerBufferSize=1320000";
    ASSERT_EQ(Ostrek_WriteData(nullptr, fifo.c_str(), int(fifo.size())), int(fifo.size()));
    ASSERT_EQ(Ostrek_WriteData(nullptr, buffer.c_str(), int(buffer.size())), int(buffer.size()));
    std::atomic<bool> done{false};
    std::atomic<int> connects{0};
    std::thread connector([&] {
        while (!done.load()) {
            if (void *handle = sensor.Connect()) {
                ++connects;
                // Unknown (the handle comes back) when a facade's end took it first.
                Ostrek_Disconnect(handle);
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        OstrekDLL facade;
    }
    done = true;
    connector.join();
    EXPECT_GT(connects.load(), 0);
    Singelton &table = Singelton::getInstance();
    for (int i = 0; i < Singelton::kSlotCount; ++i)
        EXPECT_EQ(table.m_pScanner[i].load(), nullptr) << "slot " << i;
    const std::string fifoBack = "SetLibraryScannerFiFoSize=41984000";
    const std::string bufferBack = "SetScannerBufferSize=8405000";
    EXPECT_GT(Ostrek_WriteData(nullptr, fifoBack.c_str(), int(fifoBack.size())), 0);
    EXPECT_GT(Ostrek_WriteData(nullptr, bufferBack.c_str(), int(bufferBack.size())), 0);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// With logging switched on, a connection writes its lines tagged with its
// handle and dumps every received byte.
TEST(SdkWithSimulator, ConnectionLogAndRawDump)
{
    char pattern[] = "/tmp/sdk-sim-log-XXXXXX";
    const std::string root = mkdtemp(pattern);
    const char *oldTmp = getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", root.c_str(), 1);
    const std::string sdkFolder = root + "/tarvik/povix3d_sdk";
    std::filesystem::create_directories(sdkFolder);
    std::ofstream(sdkFolder + "/log_config.txt")
        << "activate_log=1\nsink_type=1,2\nfile_path=\"" << root << "\"\n";

    SimulatorConfig config;
    Sensor sensor(config);
    ASSERT_TRUE(sensor.started);
    void *handle = sensor.Connect();
    if (oldTmp)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    // A second link up in echo mode: its commands skip the sync but are logged.
    const char echoOn[] = "SetEchoMode=1\r", echoOff[] = "SetEchoMode=0\r";
    ASSERT_EQ(Ostrek_WriteData(handle, echoOn, 14), 14);
    sensor.sim->DropConnections();
    ASSERT_TRUE(sensor.sim->WaitForAccepted(2, kWaitMs));
    ASSERT_TRUE(WaitForStatus(handle, 3));
    ASSERT_EQ(Ostrek_WriteData(handle, echoOff, 14), 14);
    sensor.sim->QueueDataContainers(2);
    ASSERT_EQ(ReadContainers(handle, 2).size(), 2u);
    const uint64_t sent = sensor.sim->BytesSent();
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);

    const std::string log = ReadFile(root + "/Povix3dLog_127_0_0_1.txt");
    const std::string tag = "[" + std::to_string(reinterpret_cast<uintptr_t>(handle)) + "] ";
    // The connection's own lines carry its handle; the transport's carry the
    // transport's identity.
    auto lineWith = [&](const std::string &message) {
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line))
            if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0)
                return line;
        return std::string();
    };
    for (const char *message : {"Size of SDK FifoBuffer: 41984000", "SetInitializeAcquisition\r", "scanner ready",
                                "Cleaning"}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(lineWith(message).rfind(tag, 0), 0u);
    }
    // Each link up logs its commands as written commands, once each: the sync request among
    // them is the connection's own, not an echo-mode one (those are left out of the log).
    auto linesWith = [&](const std::string &message) {
        std::istringstream lines(log);
        std::string line;
        size_t n = 0;
        while (std::getline(lines, line))
            n += line.size() >= message.size() + tag.size() && line.rfind(tag, 0) == 0 &&
                 line.compare(line.size() - message.size(), message.size(), message) == 0;
        return n;
    };
    EXPECT_EQ(linesWith(kVersionCommand), 2u);
    EXPECT_EQ(linesWith(kInitCommand), 2u);
    EXPECT_EQ(linesWith("SetRequestSyncContainer\r"), 2u);
    const std::string threadLine = lineWith("TCP thread has started");
    ASSERT_FALSE(threadLine.empty());
    EXPECT_NE(threadLine.rfind(tag, 0), 0u);
    EXPECT_FALSE(lineWith("Exit TCP client thread.").empty());
    const std::string raw = ReadFile(root + "/Povix3dLog_127_0_0_1_RxRawData_recv.bin");
    EXPECT_EQ(raw.size(), sent);
    std::filesystem::remove_all(root);
}

} // namespace

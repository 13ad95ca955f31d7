#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/SdkCommands.h"
#include "sdk/Singelton.h"
#include "sdk/TcpInterface.h"
#include "tests/LoopbackSocket.h"
#include "tests/sdk/CommandTestUtil.h"
#include "tests/sim/SensorSimulator.h"

using namespace CommandTest;
using namespace PovixSim;
using namespace std::string_literals;

namespace {

const char kVersionCommand[] = "SetHostLibraryVersion=1.15.0 x64\r";
const char kInitCommand[] = "SetInitializeAcquisition\r";
const char kSyncRequest[] = "SetRequestSyncContainer\r";

// A temporary folder, removed with what the test put in it.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/sdk_write_test_XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made ? made : "/tmp";
    }
    ~TempDir()
    {
        for (const std::string &f : files)
            unlink(f.c_str());
        rmdir(path.c_str());
    }
    std::string File(const std::string &name)
    {
        files.push_back(path + "/" + name);
        return files.back();
    }
    std::string path;

private:
    std::vector<std::string> files;
};

void WriteFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Far more containers than a replay or a stopped sensor leaves in the FIFO.
constexpr size_t kDrainLimit = 10000;

// The containers the FIFO holds now, without waiting, at most \a limit of them: a
// sensor that streams refills the FIFO while it is read, and may do so faster than
// a thread of a busy machine reads it.
std::vector<Bytes> DrainFifo(void *handle, size_t limit = kDrainLimit)
{
    std::vector<Bytes> got;
    std::vector<unsigned char> buffer(1 << 20);
    while (got.size() < limit) {
        const int n = Ostrek_GetRawData(handle, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (n <= 0)
            break;
        got.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return got;
}

// Sends a marker and waits for it, so every command written before it has
// reached the sensor (one TCP stream keeps the order).
void Flush(Sensor &sensor, void *handle, const std::string &marker = "SetMarker=1\r")
{
    const size_t from = sensor.sim->CommandCount();
    ASSERT_EQ(Write(handle, marker), static_cast<int>(marker.size()));
    ASSERT_GE(sensor.sim->WaitForCommand(marker, kWaitMs, from), 0);
}

class ConnectedSensor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sensor.started);
        handle = sensor.Connect();
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitForStatus(handle, 3));
        // Every link-up command is in before a test counts what it sends.
        ASSERT_GE(sensor.sim->WaitForCommand(kLinkUpLastCommand, kWaitMs), 0);
    }
    void TearDown() override
    {
        if (handle) {
            EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
        }
    }
    COstrek &Connection() { return *Singelton::getInstance().ConnectionOf(handle); }

    Sensor sensor;
    void *handle = nullptr;
};

constexpr int kLocal = 1000000;  // the text length, nothing sent
constexpr int kSent = 1000001;   // the length argument, the text sent

struct CommandCase
{
    const char *why;
    const char *text;
    int result;          // kLocal, kSent or a code
    int profilesAfter;   // m_iRangeImageNrProfiles afterwards, -1 unchecked
};

const CommandCase kCommandCases[] = {
    {"sorting on, with carriage return", "SetSortingX=1\r", kLocal, -1},
    {"sorting on, without", "SetSortingX=1", kLocal, -1},
    {"a trailing blank makes it the sensor's", "SetSortingX=1 \r", kSent, -1},
    {"sorting off", "SetSortingX=0\r", kLocal, -1},
    {"echo off", "SetEchoMode=0\r", kLocal, -1},
    {"FIFO newest first", "SetLibraryScannerFiFoMode=0\r", kLocal, -1},
    {"FIFO in order", "SetLibraryScannerFiFoMode=1\r", kLocal, -1},
    {"auto-connect on", "SetAutoConnectMode=1\r", kLocal, -1},
    {"profiles, hexadecimal", "SetRangeImageNrProfiles=0x20\r", kLocal, 32},
    {"profiles above the bound", "SetRangeImageNrProfiles=10001\r", -3, 32},
    {"profiles below the bound", "SetRangeImageNrProfiles=-1\r", -3, 32},
    {"profiles, letters", "SetRangeImageNrProfiles=abc\r", -2, 32},
    {"profiles, trailing letters", "SetRangeImageNrProfiles=12x\r", -2, 32},
    {"profiles beyond int", "SetRangeImageNrProfiles=99999999999\r", -2, 32},
    {"profiles, 8 is no octal digit", "SetRangeImageNrProfiles=08\r", -2, 32},
    {"profiles without a value", "SetRangeImageNrProfiles\r", -2, 32},
    {"profiles, upper bound", "SetRangeImageNrProfiles=10000", kLocal, 10000},
    {"Z scale before the descriptor is cached", "SetRangeImageZScale=1\r", -3, -1},
    {"X scale not a number", "SetRangeImageXScale=nan\r", -3, -1},
    {"X offset with a comma", "SetRangeImageXOffset=1,5\r", -2, -1},
    {"profiles, empty value", "SetRangeImageNrProfiles=\r", -2, 10000},
    // An SDK command's name inside a value is the sensor's text.
    {"range-image name in a value", "SetUserText=SetRangeImageNrProfiles=7\r", kSent, 10000},
    {"stop in a value", "SetUserText=SetAcquisitionStop\r", kSent, -1},
    {"replay in a value", "SetUserText=uploadfile=/etc/hostname\r", kSent, -1},
    {"a sensor command", "SetExposureTime=120\r", kSent, -1},
};

} // namespace

// Catches a local command that goes to the sensor (or the reverse), a code
// that differs from the table, a bad value that changes a setting, and an SDK
// command recognised inside some other command's value.
TEST_F(ConnectedSensor, LocalCommandsAnswerTheirCodesAndOnlySensorTextIsSent)
{
    const size_t before = sensor.sim->CommandCount();
    std::vector<std::string> expectedSent;
    for (const CommandCase &c : kCommandCases) {
        SCOPED_TRACE(c.why);
        const std::string text = c.text;
        const int result = Write(handle, text);
        const int expected = c.result == kLocal || c.result == kSent ? static_cast<int>(text.size()) : c.result;
        EXPECT_EQ(result, expected);
        if (c.result == kSent)
            expectedSent.push_back(text);
        if (c.profilesAfter >= 0) {
            EXPECT_EQ(Connection().m_iRangeImageNrProfiles.load(), c.profilesAfter);
        }
    }
    Flush(sensor, handle);
    expectedSent.push_back("SetMarker=1\r");

    std::vector<std::string> sent;
    const std::vector<ReceivedCommand> all = sensor.sim->Commands();
    for (size_t i = before; i < all.size(); ++i)
        sent.push_back(all[i].text);
    EXPECT_EQ(sent, expectedSent);

    EXPECT_FALSE(Connection().IsAcquisitionStopped());
    EXPECT_FALSE(Connection().Fifo().IsNewestFirst());
    EXPECT_TRUE(DrainFifo(handle).empty());  // nothing was replayed
}

namespace {

// Every setting that a value command can change: the connection's and the library's.
struct ValueSettings
{
    int profiles;
    float xScale, zScale, xOffset, zOffset;
    uint32_t fifoSize, bufferSize;
    bool productionMode;
};

ValueSettings SettingsOf(const COstrek &connection)
{
    const Singelton &table = Singelton::getInstance();
    return {connection.m_iRangeImageNrProfiles.load(), connection.m_fRangeImageXScale.load(),
            connection.m_fRangeImageZScale.load(),     connection.m_fRangeImageXOffset.load(),
            connection.m_fRangeImageZOffset.load(),    table.m_uiFifoSize.load(),
            table.m_uiScannerBufferSize.load(),        table.m_bProductionMode.load()};
}

void ExpectSameSettings(const ValueSettings &now, const ValueSettings &before)
{
    EXPECT_EQ(now.profiles, before.profiles);
    EXPECT_EQ(now.xScale, before.xScale);
    EXPECT_EQ(now.zScale, before.zScale);
    EXPECT_EQ(now.xOffset, before.xOffset);
    EXPECT_EQ(now.zOffset, before.zOffset);
    EXPECT_EQ(now.fifoSize, before.fifoSize);
    EXPECT_EQ(now.bufferSize, before.bufferSize);
    EXPECT_EQ(now.productionMode, before.productionMode);
}

} // namespace

// Catches a value command that takes a missing value as 0 (an X scale of 0
// leaves every range image unusable): for each of the SDK's value commands, a
// value that is empty, blank or no number answers the refusal, changes no
// setting and reaches no sensor.
TEST_F(ConnectedSensor, EveryValueCommandRefusesAMissingValueAndChangesNothing)
{
    const char *const values[] = {"", "\r", "  \r", "\t", "abc\r", "+\r", "-"};
    const size_t from = sensor.sim->CommandCount();
    const ValueSettings before = SettingsOf(Connection());
    for (const SdkValueCommand &command : kSdkValueCommands) {
        const bool library = command.scope == SdkCommandScope::Library;
        for (const char *value : values) {
            const std::string text = std::string(command.name) + "=" + value;
            SCOPED_TRACE(text);
            EXPECT_EQ(Write(library ? nullptr : handle, text), library ? -1 : -2);
            ExpectSameSettings(SettingsOf(Connection()), before);
        }
    }
    Flush(sensor, handle);
    EXPECT_EQ(sensor.sim->CommandCount(), from + 1);  // the marker alone
}

TEST_F(ConnectedSensor, FifoModeZeroSwitchesNewestFirstOn)
{
    EXPECT_EQ(Write(handle, "SetLibraryScannerFiFoMode=0\r"), 28);
    EXPECT_TRUE(Connection().Fifo().IsNewestFirst());
    EXPECT_EQ(Write(handle, "SetLibraryScannerFiFoMode=1"), 27);
    EXPECT_FALSE(Connection().Fifo().IsNewestFirst());
}

TEST_F(ConnectedSensor, RefusedArgumentsAndHandles)
{
    EXPECT_EQ(Ostrek_WriteData(handle, nullptr, 5), -2);
    const char text[] = "SetExposureTime=1\r";
    EXPECT_EQ(Ostrek_WriteData(handle, text, -1), -1);
    int stale = 0;
    EXPECT_EQ(Ostrek_WriteData(&stale, text, 18), -1000);
}

// Without a stop before it, the no-buffer-reset start reaches the sensor as
// the plain 20-byte start; after a stop it goes unchanged and clears the flag.
TEST_F(ConnectedSensor, StartAfterStopGoesUnchangedOtherwiseAsPlainStart)
{
    const size_t from = sensor.sim->CommandCount();
    EXPECT_EQ(Write(handle, "SetAcquisitionStartNoBuffReset\r"), 20);
    EXPECT_EQ(Write(handle, "SetAcquisitionStop\r"), 19);
    EXPECT_TRUE(Connection().IsAcquisitionStopped());
    EXPECT_EQ(Write(handle, "SetAcquisitionStartNoBuffReset\r"), 31);
    EXPECT_FALSE(Connection().IsAcquisitionStopped());
    EXPECT_EQ(Write(handle, "SetAcquisitionStop\r"), 19);
    Flush(sensor, handle);

    std::vector<std::string> sent;
    const std::vector<ReceivedCommand> all = sensor.sim->Commands();
    for (size_t i = from; i < all.size(); ++i)
        sent.push_back(all[i].text);
    const std::vector<std::string> expected = {"SetAcquisitionStart\r", "SetAcquisitionStop\r",
                                               "SetAcquisitionStartNoBuffReset\r", "SetAcquisitionStop\r",
                                               "SetMarker=1\r"};
    EXPECT_EQ(sent, expected);
}

// Echo mode: the command, then the sync request; the FIFO is empty once the
// sync container is back, even though containers arrived before it.
TEST_F(ConnectedSensor, EchoModeWaitsForTheSyncContainerAndEmptiesTheFifo)
{
    sensor.sim->QueueDataContainers(3);
    ASSERT_TRUE(sensor.sim->WaitForDataContainers(3, kWaitMs));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Connection().Fifo().EntryCount() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(Connection().Fifo().EntryCount(), 3u);

    ASSERT_EQ(Write(handle, "SetEchoMode=1\r"), 14);
    const size_t from = sensor.sim->CommandCount();
    EXPECT_EQ(Write(handle, "SetExposureTime=50\r"), 19);
    EXPECT_EQ(Connection().Fifo().EntryCount(), 0u);
    const std::vector<ReceivedCommand> all = sensor.sim->Commands();
    ASSERT_GE(all.size(), from + 2);
    EXPECT_EQ(all[from].text, "SetExposureTime=50\r");
    EXPECT_EQ(all[from + 1].text, kSyncRequest);

    // A sensor that answers nothing: -2 after the second of waiting.
    ASSERT_TRUE(sensor.sim->SetStalled(true));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Write(handle, "SetExposureTime=60\r"), -2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    ASSERT_TRUE(sensor.sim->SetStalled(false));
}

// The link-up commands are the connection's own: echo mode must not follow
// them with a sync request (and stall the transport thread a second per
// reconnect, waiting for a container only that thread could receive).
TEST_F(ConnectedSensor, LinkUpCommandsAreNotEchoed)
{
    ASSERT_EQ(Write(handle, "SetEchoMode=1\r"), 14);
    sensor.sim->ClearCommands();
    sensor.sim->DropConnections();
    ASSERT_TRUE(sensor.sim->WaitForAccepted(2, kWaitMs));
    ASSERT_TRUE(WaitForStatus(handle, 3));
    ASSERT_EQ(Write(handle, "SetEchoMode=0\r"), 14);
    Flush(sensor, handle);

    // The sync request is the link up's own, one per link, not an echo of either command.
    const std::vector<std::string> expected = {kVersionCommand, kInitCommand, kSyncRequest, "SetMarker=1\r"};
    EXPECT_EQ(SessionCommands(*sensor.sim, 2), expected);
}

// The replay hands the file's containers to the reception on the calling
// thread; the command itself still goes to the sensor.
TEST_F(ConnectedSensor, UploadFileReplaysContainersUpToItsLimit)
{
    TempDir dir;
    ContainerSpec spec = sensor.sim->CurrentSpec();
    std::vector<Bytes> containers;
    Bytes file;
    for (uint16_t i = 0; i < 12; ++i) {
        spec.pictureCounter = static_cast<uint16_t>(500 + i);
        containers.push_back(BuildDataContainer(spec));
        file.insert(file.end(), containers.back().begin(), containers.back().end());
    }
    const size_t size = containers[0].size();
    ASSERT_GT(file.size(), size_t(COstrek::kReplayLimitBytes));

    const std::string small = dir.File("two.bin");
    WriteFile(small, Bytes(file.begin(), file.begin() + 2 * size));
    const std::string command = "uploadfile=" + small + "\r";
    EXPECT_EQ(Write(handle, command), static_cast<int>(command.size()));
    std::vector<Bytes> got = DrainFifo(handle);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0] == containers[0]);
    EXPECT_TRUE(got[1] == containers[1]);

    // A longer file: only the first 65,535 bytes are replayed.
    const std::string large = dir.File("many.bin");
    WriteFile(large, file);
    EXPECT_GT(Write(handle, "uploadfile=" + large + "\r"), 0);
    got = DrainFifo(handle);
    ASSERT_EQ(got.size(), COstrek::kReplayLimitBytes / size);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == containers[i]) << "container " << i;

    Flush(sensor, handle);
    const std::vector<std::string> commands = SessionCommands(*sensor.sim, 1);
    EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end());
}

// A replay while the sensor streams: both threads feed one reception, one
// after the other (mixed bytes are dropped as bad frames, never overrun or
// raced on), and a fresh start afterwards delivers whole containers again.
TEST_F(ConnectedSensor, ReplayWhileStreamingKeepsTheReceptionWhole)
{
    TempDir dir;
    ContainerSpec spec = sensor.sim->CurrentSpec();
    Bytes file;
    for (uint16_t i = 0; i < 6; ++i) {
        spec.pictureCounter = static_cast<uint16_t>(900 + i);
        const Bytes container = BuildDataContainer(spec);
        file.insert(file.end(), container.begin(), container.end());
    }
    const std::string path = dir.File("replay.bin");
    WriteFile(path, file);
    ASSERT_EQ(Write(handle, "SetAcquisitionLineTime=200\r"), 27);
    ASSERT_EQ(Write(handle, "SetAcquisitionStart\r"), 20);
    ASSERT_TRUE(sensor.sim->WaitForDataContainers(5, kWaitMs));
    for (int i = 0; i < 20; ++i)
        EXPECT_GT(Write(handle, "uploadfile=" + path + "\r"), 0);
    ASSERT_EQ(Write(handle, "SetAcquisitionStop\r"), 19);
    Flush(sensor, handle);
    ASSERT_TRUE(sensor.sim->Sync());

    DrainFifo(handle);
    const uint64_t sent = sensor.sim->DataContainersSent();
    ASSERT_EQ(Write(handle, "SetAcquisitionStart\r"), 20);
    ASSERT_TRUE(sensor.sim->WaitForDataContainers(sent + 5, kWaitMs));
    std::vector<Bytes> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (got.size() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::vector<Bytes> more = DrainFifo(handle, 5 - got.size());
        got.insert(got.end(), more.begin(), more.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Write(handle, "SetAcquisitionStop\r"), 19);
    ASSERT_GE(got.size(), 5u);
    for (const Bytes &container : got) {
        ASSERT_GE(container.size(), 8u);
        EXPECT_EQ(GetU32At(container.data()), 0x021A01FFu);
        EXPECT_EQ(GetU32At(container.data() + 4), container.size());
    }
}

// Only a regular file is read: a folder, a pipe without a writer (whose open
// would block) and a missing file replay nothing, and the call returns.
TEST_F(ConnectedSensor, UploadFileReadsOnlyRegularFiles)
{
    TempDir dir;
    const std::string pipe = dir.File("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string &path : {dir.path, pipe, dir.path + "/missing"}) {
        SCOPED_TRACE(path);
        const std::string command = "uploadfile=" + path + "\r";
        EXPECT_EQ(Write(handle, command), static_cast<int>(command.size()));
        EXPECT_TRUE(DrainFifo(handle).empty());
    }
}

// The table image the sensor sent, byte for byte, in "matrix.bin" of the
// working folder; the command is sent too.
TEST_F(ConnectedSensor, SaveMatrixBinWritesTheReceivedTable)
{
    TempDir dir;
    const std::string target = dir.File("matrix.bin");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    const int result = Write(handle, "SaveMatrixBin\r");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, 14);
    const Bytes expected = BuildLin1ddTable(sensor.sim->Config().map, sensor.sim->Config().table);
    EXPECT_TRUE(ReadFile(target) == expected);
    Flush(sensor, handle);
    const std::vector<std::string> commands = SessionCommands(*sensor.sim, 1);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "SaveMatrixBin\r"), commands.end());
}

namespace {

struct SettingCase
{
    const char *why;
    const char *text;
    int result;  // 0: the text length
};

// A value that is no number answers -1, one out of bounds -3 (as with a handle).
const SettingCase kSettingCases[] = {
    {"buffer at its minimum", "SetScannerBufferSize=1320000", 0},
    {"buffer below its minimum", "SetScannerBufferSize=1319999", -3},
    {"buffer with letters after the number", "SetScannerBufferSize=12ab", -1},
    // A negative size would wrap to a 4 GiB buffer per connection.
    {"buffer negative", "SetScannerBufferSize=-1", -3},
    {"buffer beyond 64 bits", "SetScannerBufferSize=99999999999999999999", -3},
    {"buffer without a value", "SetScannerBufferSize", -1},
    {"FIFO with a carriage return", "SetLibraryScannerFiFoSize=50000000\r", 0},
    {"FIFO below its minimum", "SetLibraryScannerFiFoSize=4198399", -3},
    {"FIFO far below its minimum", "SetLibraryScannerFiFoSize=100", -3},
    // A zero FIFO would divide by zero in the fill level.
    {"DLL FIFO zero", "SetDllFiFoSize=0", -3},
    {"DLL FIFO beyond 32 bits", "SetDllFiFoSize=4294967296", -3},
    {"DLL FIFO without a minimum", "SetDllFiFoSize=1000", 0},
    {"production mode on", "SetProductionMode=1", 0},
    {"production mode beyond int", "SetProductionMode=4294967296", -3},
    {"production mode off", "SetProductionMode=0\r", 0},
    {"no setting named", "SetExposureTime=100", -1000},
};

} // namespace

TEST(WriteDataNullHandle, LibrarySettingsAnswerTheirCodes)
{
    Singelton &table = Singelton::getInstance();
    for (const SettingCase &c : kSettingCases) {
        SCOPED_TRACE(c.why);
        std::string text = c.text;
        const int expected = c.result == 0 ? static_cast<int>(text.size()) : c.result;
        EXPECT_EQ(Ostrek_WriteData(nullptr, text.c_str(), static_cast<int>(text.size())), expected);
    }
    EXPECT_EQ(table.m_uiScannerBufferSize.load(), 1320000u);
    EXPECT_EQ(table.m_uiFifoSize.load(), 1000u);
    EXPECT_FALSE(table.m_bProductionMode.load());
    EXPECT_EQ(Ostrek_WriteData(nullptr, nullptr, 0), -1);

    table.m_uiScannerBufferSize = Singelton::kDefaultScannerBufferSize;
    table.m_uiFifoSize = Singelton::kDefaultFifoSize;
}

TEST(WriteDataValues, ParsingFollowsTheCommandText)
{
    struct IntCase { const char *text; bool ok; int value; };
    const IntCase ints[] = {
        {"A=0x1F\r", true, 31}, {"A=017", true, 15}, {"A= -5\r", true, -5}, {"A=\r", false, 0}, {"A= ", false, 0},
        {"A=5\rB=6", true, 5}, {"A=5 ", false, 0}, {"A", false, 0}, {"A=2147483648", false, 0},
    };
    for (const IntCase &c : ints) {
        SCOPED_TRACE(c.text);
        std::string command = c.text;
        int value = 99;
        EXPECT_EQ(COstrek::readCmdIntValue(command, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
    std::string command = "SetRangeImageXScale=0.25\r";
    float value = 0;
    EXPECT_TRUE(COstrek::readCmdFloatValue(command, value));
    EXPECT_EQ(value, 0.25f);
    EXPECT_TRUE(COstrek::checkArgumentInRange(0.0f, 0.0f, 0.0f));
    EXPECT_FALSE(COstrek::checkArgumentInRange(10001, 0, 10000));
}

namespace {

// The caller's buffer as the library gets it: exactly the given bytes, the
// last of them the last byte that may be read. On the heap with nothing to
// spare (AddressSanitizer reports a read beyond it), or at the end of a page
// whose next page is inaccessible (a read beyond it faults in any build).
// Without bytes the text points at the first byte that may not be read.
class BoundedBuffer
{
public:
    enum Place { kHeap, kPageEnd };

    BoundedBuffer(const std::string &bytes, Place place)
    {
        if (place == kHeap) {
            heap.reset(new char[bytes.size()]);
            text = heap.get();
        } else {
            pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            void *map = mmap(nullptr, 2 * pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (map == MAP_FAILED)
                return;
            pages = static_cast<char *>(map);
            if (mprotect(pages + pageBytes, pageBytes, PROT_NONE) != 0)
                return;
            text = pages + pageBytes - bytes.size();
        }
        if (!bytes.empty())
            std::memcpy(text, bytes.data(), bytes.size());
    }
    ~BoundedBuffer()
    {
        if (pages)
            munmap(pages, 2 * pageBytes);
    }
    BoundedBuffer(const BoundedBuffer &) = delete;
    BoundedBuffer &operator=(const BoundedBuffer &) = delete;

    /// Null when the pages could not be set up.
    char *Text() const { return text; }

private:
    std::unique_ptr<char[]> heap;
    char *pages = nullptr;
    size_t pageBytes = 0;
    char *text = nullptr;
};

const BoundedBuffer::Place kPlaces[] = {BoundedBuffer::kHeap, BoundedBuffer::kPageEnd};

std::string PlaceName(BoundedBuffer::Place place)
{
    return place == BoundedBuffer::kHeap ? ", on the heap" : ", at a page end";
}

// The bytes the sensor has received since command index \a from, up to a
// marker written now (left out). The simulator splits what it receives at
// carriage returns, so bytes without one arrive joined to the marker.
std::string BytesBeforeMarker(Sensor &sensor, void *handle, size_t from)
{
    const std::string marker = "SetMarker=1\r";
    if (Write(handle, marker) != static_cast<int>(marker.size()))
        return "<marker not sent>";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        const std::vector<ReceivedCommand> all = sensor.sim->Commands();
        std::string bytes;
        for (size_t i = from; i < all.size(); ++i) {
            bytes += all[i].text;
            const size_t end = bytes.size() - std::min(bytes.size(), marker.size());
            if (bytes.compare(end, std::string::npos, marker) == 0)
                return bytes.substr(0, end);
        }
        const long long leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now())
                                     .count();
        if (leftMs <= 0 || !sensor.sim->WaitForCommandCount(all.size() + 1, static_cast<int>(leftMs)))
            return "<no marker>";
    }
}

struct BoundedWriteCase
{
    const char *why;
    std::string bytes;      // the caller's whole buffer
    int length;             // the length argument
    int answer;
    std::string sent;       // every byte the sensor gets
    bool newestFirstAfter;  // off before the write
    int profilesAfter;      // 1 before the write
};

const BoundedWriteCase kBoundedWrites[] = {
    {"a switch filling its buffer", "SetSortingX=1"s, 13, 13, ""s, false, 1},
    {"a FIFO switch filling its buffer", "SetLibraryScannerFiFoMode=0"s, 27, 27, ""s, true, 1},
    {"a value command filling its buffer", "SetRangeImageNrProfiles=7"s, 25, 25, ""s, false, 7},
    {"a sensor command filling its buffer", "SetExposureTime=120\r"s, 20, 20, "SetExposureTime=120\r"s, false, 1},
    {"a switch cut short", "SetSortingX=1\0"s, 3, 3, "Set"s, false, 1},
    {"a FIFO switch cut before its digit", "SetLibraryScannerFiFoMode=0\0"s, 26, 26, "SetLibraryScannerFiFoMode="s,
     false, 1},
    {"a value cut short", "SetRangeImageNrProfiles=77\0"s, 25, 25, ""s, false, 7},
    // The stop flag stays clear: the bytes sent are no stop.
    {"a stop cut short", "SetAcquisitionStop\r\0"s, 10, 10, "SetAcquisi"s, false, 1},
    {"a second command after a NUL", "SetSortingX=1\0SetAcquisitionStart\r"s, 35, 13, ""s, false, 1},
    {"a NUL inside a sensor command", "SetUserText=a\0b\r"s, 16, 16, "SetUserText=a\0b\r"s, false, 1},
    {"an empty text", ""s, 0, 0, ""s, false, 1},
};

} // namespace

// Catches a write that reads the caller's buffer beyond the length it was
// given (to look for a NUL, or to log or parse the text), takes an SDK
// command from bytes the length leaves out, or answers more than the length,
// while a command for the sensor still goes out as all length bytes.
TEST_F(ConnectedSensor, WritesReadNoByteBeyondTheirLength)
{
    for (BoundedBuffer::Place place : kPlaces) {
        for (const BoundedWriteCase &c : kBoundedWrites) {
            SCOPED_TRACE(c.why + PlaceName(place));
            Connection().SetFifoNewestFirst(false);
            Connection().m_iRangeImageNrProfiles = 1;
            const size_t from = sensor.sim->CommandCount();
            BoundedBuffer buffer(c.bytes, place);
            ASSERT_NE(buffer.Text(), nullptr);
            EXPECT_EQ(Ostrek_WriteData(handle, buffer.Text(), c.length), c.answer);
            EXPECT_EQ(BytesBeforeMarker(sensor, handle, from), c.sent);
            EXPECT_EQ(Connection().Fifo().IsNewestFirst(), c.newestFirstAfter);
            EXPECT_EQ(Connection().m_iRangeImageNrProfiles.load(), c.profilesAfter);
            EXPECT_FALSE(Connection().IsAcquisitionStopped());
        }
    }
}

namespace {

// The library-wide settings as they were, again when the test ends.
class KeepLibrarySettings
{
public:
    KeepLibrarySettings()
        : fifoBytes(table.m_uiFifoSize.load()), bufferBytes(table.m_uiScannerBufferSize.load()),
          productionMode(table.m_bProductionMode.load())
    {
    }
    ~KeepLibrarySettings()
    {
        table.m_uiFifoSize = fifoBytes;
        table.m_uiScannerBufferSize = bufferBytes;
        table.m_bProductionMode = productionMode;
    }

private:
    Singelton &table = Singelton::getInstance();
    const uint32_t fifoBytes;
    const uint32_t bufferBytes;
    const bool productionMode;
};

constexpr uint32_t kFifoBytes = Singelton::kDefaultFifoSize;
constexpr uint32_t kBufferBytes = Singelton::kDefaultScannerBufferSize;

struct BoundedSettingCase
{
    const char *why;
    std::string bytes;     // the caller's whole buffer
    int length;            // the length argument
    int answer;
    uint32_t fifoAfter;    // kFifoBytes before the write
    uint32_t bufferAfter;  // kBufferBytes before the write
    bool productionAfter;  // off before the write
};

const BoundedSettingCase kBoundedSettings[] = {
    {"a setting filling its buffer", "SetDllFiFoSize=1000"s, 19, 19, 1000, kBufferBytes, false},
    {"a value cut short", "SetDllFiFoSize=5000000\0"s, 16, 16, 5, kBufferBytes, false},
    {"a setting cut before its value", "SetScannerBufferSize=1320000\0"s, 20, -1, kFifoBytes, kBufferBytes, false},
    {"a name cut short", "SetProductionMode=1\0"s, 3, -1000, kFifoBytes, kBufferBytes, false},
    {"a second setting after a NUL", "SetProductionMode=0\0SetProductionMode=1"s, 39, 19, kFifoBytes, kBufferBytes,
     false},
    {"an empty text", ""s, 0, -1000, kFifoBytes, kBufferBytes, false},
    {"a negative length", ""s, -1, -1, kFifoBytes, kBufferBytes, false},
    {"the most negative length", ""s, INT_MIN, -1, kFifoBytes, kBufferBytes, false},
    {"a negative length before a setting", "SetProductionMode=1\0"s, -1, -1, kFifoBytes, kBufferBytes, false},
};

} // namespace

// The same for the library-wide settings a null handle writes.
TEST(WriteDataNullHandle, SettingsReadNoByteBeyondTheirLength)
{
    KeepLibrarySettings keep;
    Singelton &table = Singelton::getInstance();
    for (BoundedBuffer::Place place : kPlaces) {
        for (const BoundedSettingCase &c : kBoundedSettings) {
            SCOPED_TRACE(c.why + PlaceName(place));
            table.m_uiFifoSize = kFifoBytes;
            table.m_uiScannerBufferSize = kBufferBytes;
            table.m_bProductionMode = false;
            BoundedBuffer buffer(c.bytes, place);
            ASSERT_NE(buffer.Text(), nullptr);
            EXPECT_EQ(Ostrek_WriteData(nullptr, buffer.Text(), c.length), c.answer);
            EXPECT_EQ(table.m_uiFifoSize.load(), c.fifoAfter);
            EXPECT_EQ(table.m_uiScannerBufferSize.load(), c.bufferAfter);
            EXPECT_EQ(table.m_bProductionMode.load(), c.productionAfter);
        }
    }
}

namespace {

// A sensor whose firmware hangs: it accepts every connection and never reads
// a byte, so the SDK's sends fill the socket buffers and then wait. Drain()
// starts reading everything, which frees a send however long it waits.
class SilentPeer
{
public:
    SilentPeer()
    {
        listenFd = OpenLoopbackSocket(SOCK_STREAM, port);
        EXPECT_GE(listenFd, 0);
        EXPECT_EQ(listen(listenFd, 8), 0);
        acceptor = std::thread([this] {
            for (;;) {
                const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;  // the listening socket was shut down
                std::lock_guard<std::mutex> lock(mutex);
                clients.push_back(fd);
                accepted++;
            }
        });
    }
    ~SilentPeer()
    {
        stopDraining = true;
        if (drainer.joinable())
            drainer.join();
        shutdown(listenFd, SHUT_RDWR);
        acceptor.join();
        close(listenFd);
        for (int fd : clients)
            close(fd);
    }
    void *Connect() { return ConnectLoopback(port); }
    // From now on reads whatever the connections send, on a thread of its own.
    void Drain()
    {
        if (drainer.joinable())
            return;
        drainer = std::thread([this] {
            std::vector<char> sink(1 << 20);
            while (!stopDraining) {
                std::vector<pollfd> fds;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    for (int fd : clients)
                        fds.push_back(pollfd{fd, POLLIN, 0});
                }
                poll(fds.data(), fds.size(), 20);
                for (const pollfd &p : fds)
                    if (p.revents & POLLIN)
                        (void)recv(p.fd, sink.data(), sink.size(), MSG_DONTWAIT);
            }
        });
    }
    // The bytes the sensor has been sent and not read, over its connections.
    uint64_t UnreadBytes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        uint64_t total = 0;
        for (int fd : clients) {
            int queued = 0;
            if (ioctl(fd, FIONREAD, &queued) == 0 && queued > 0)
                total += uint64_t(queued);
        }
        return total;
    }
    bool WaitForAccepted(int count, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (accepted.load() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    uint16_t port = 0;
    int listenFd = -1;
    std::thread acceptor;
    std::thread drainer;
    std::atomic<bool> stopDraining{false};
    std::mutex mutex;
    std::vector<int> clients;
    std::atomic<int> accepted{0};
};

// One way to meet a sensor that stopped reading.
struct StallCase
{
    const char *why;
    bool oneLargeCommand;  // one 16 MiB command, else 19-byte commands until one fails
};
const StallCase kStallCases[] = {
    {"one 16 MiB command", true},
    {"a loop of 19-byte commands", false},
};

struct WriteOutcome
{
    int result = 0;              // of the write that did not go out whole; 0 when stopped
    long long lastCallMs = 0;    // how long that write took
    Clock::time_point returned;  // when it returned
};

// Writes as the case says until a write does not go out whole, or until stop.
// written counts the writes that went out.
WriteOutcome WriteUntilRefused(void *handle, bool oneLargeCommand, std::atomic<bool> &stop,
                               std::atomic<uint64_t> &written)
{
    WriteOutcome outcome;
    if (oneLargeCommand) {
        const size_t length = size_t(16) << 20;
        std::vector<char> command(length + 1, 'A');
        command[length - 1] = '\r';
        command[length] = '\0';
        const auto start = Clock::now();
        outcome.result = Ostrek_WriteData(handle, command.data(), static_cast<int>(length));
        outcome.returned = Clock::now();
        outcome.lastCallMs = MsSince(start);
        return outcome;
    }
    const char command[] = "SetTriggerSoftware\r";
    while (!stop) {
        const auto start = Clock::now();
        const int result = Ostrek_WriteData(handle, command, 19);
        if (result != 19) {
            outcome.result = result;
            outcome.returned = Clock::now();
            outcome.lastCallMs = MsSince(start);
            return outcome;
        }
        written++;
    }
    return outcome;
}

// The writes of a stall case, on a thread of their own (WriteUntilRefused),
// and how far they have gone: the bytes the sensor holds beyond those it
// held at their start, and the count of writes that went out.
class WatchedWrites
{
public:
    WatchedWrites(SilentPeer &peer, void *handle, bool oneLargeCommand)
        : peer(peer), unreadBefore(peer.UnreadBytes()),
          writer(std::async(std::launch::async, WriteUntilRefused, handle, oneLargeCommand, std::ref(stop),
                            std::ref(written)))
    {
    }
    ~WatchedWrites() { Release(); }

    /**
     * \brief Until the writes wait: they have begun, and have not gone on
     * for a second (the socket buffers are full).
     * \return false when the writer returned first, or the writes never stalled
     */
    bool WaitUntilStalled()
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kFillMs);
        while (writer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            Look();
            if (begun && look - grew >= std::chrono::seconds(1))
                return true;
            if (look > deadline)
                return false;
        }
        return false;
    }
    /**
     * \brief Until the writer returns.
     * \return false when it still waits \a stillMs after the writes last
     * went on, or they never stalled
     */
    bool WaitForTheWriter(long long stillMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kFillMs);
        while (writer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            Look();
            if (look > deadline || (begun && look - grew >= std::chrono::milliseconds(stillMs)))
                return false;
        }
        return true;
    }
    /// From now on the sensor reads what comes and no further write starts,
    /// so the writer returns however long it waits.
    void Release()
    {
        stop = true;
        peer.Drain();
    }
    /// \context Once the writer has returned.
    WriteOutcome Outcome() { return writer.get(); }
    uint64_t WritesOut() const { return written.load(); }
    /// A moment after which the writes last went out: the look before the
    /// one that saw them go on. Set once they have begun.
    Clock::time_point MovedAfter() const { return movedAfter; }

private:
    // Where the system allows large socket buffers (8 MB), filling them with
    // 19-byte commands takes over a minute under ThreadSanitizer on a busy
    // machine.
    static constexpr int kFillMs = 180000;

    void Look()
    {
        // Taken before the counts: what they show went out after the
        // previous look.
        const auto previousLook = look;
        look = Clock::now();
        const uint64_t writtenNow = written.load();
        const uint64_t unreadNow = peer.UnreadBytes();
        // Below this, what the sensor holds may still be link-up commands
        // that arrived late.
        if (unreadNow < unreadBefore + 1024)
            return;
        if (begun && writtenNow == lastWritten && unreadNow == lastUnread)
            return;
        begun = true;
        lastWritten = writtenNow;
        lastUnread = unreadNow;
        movedAfter = previousLook;
        grew = look;
    }

    SilentPeer &peer;
    const uint64_t unreadBefore;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    std::future<WriteOutcome> writer;  // after what it refers to
    bool begun = false;
    uint64_t lastWritten = 0;
    uint64_t lastUnread = 0;
    Clock::time_point look = Clock::now();
    Clock::time_point grew;
    Clock::time_point movedAfter;
};

} // namespace

// A sensor that keeps the connection but reads nothing (a hung firmware): the
// write that cannot go out answers -1 once no byte has gone out for the
// transport's bound, and the link counts as lost, as when it drops: the
// transport connects anew.
TEST(WriteToAStalledSensor, TheWriteAnswersMinusOneWithinTheBoundAndTheLinkIsDropped)
{
    for (const StallCase &c : kStallCases) {
        SCOPED_TRACE(c.why);
        SilentPeer peer;
        void *handle = peer.Connect();
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitForLink(handle));
        WatchedWrites writes(peer, handle, c.oneLargeCommand);
        if (!writes.WaitForTheWriter(TcpInterface::kSendStallMs + kWaitMs)) {
            ADD_FAILURE() << "the write still waits for the sensor after " << writes.WritesOut() << " writes";
            writes.Release();
        }
        const WriteOutcome outcome = writes.Outcome();
        EXPECT_EQ(outcome.result, -1);
        // The bound counts from the last byte that went out, soon after
        // MovedAfter(). (From the write's call, the library's own handling
        // of a 16 MiB text, seconds under a sanitizer on a busy machine,
        // would count too.) The rest is room for such a machine.
        const long long answeredMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(outcome.returned - writes.MovedAfter()).count();
        EXPECT_LT(answeredMs, TcpInterface::kSendStallMs + 10000)
            << "the write answered long after its last progress";
        EXPECT_TRUE(peer.WaitForAccepted(2, kWaitMs)) << "the link was not dropped and connected anew";
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    }
}

// Disconnect from another thread ends a write that waits for a sensor that
// reads nothing, and returns promptly: well before the send's own bound.
TEST(WriteToAStalledSensor, DisconnectEndsTheWaitingWriteAndReturnsPromptly)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    for (const StallCase &c : kStallCases) {
        SCOPED_TRACE(c.why);
        SilentPeer peer;
        void *handle = peer.Connect();
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitForLink(handle));
        WatchedWrites writes(peer, handle, c.oneLargeCommand);
        if (!writes.WaitUntilStalled()) {
            ADD_FAILURE() << "the write did not wait";
            writes.Release();
            EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
            continue;
        }

        struct Disconnected
        {
            void *result;
            Clock::time_point at;
        };
        std::future<Disconnected> disconnecting = std::async(std::launch::async, [handle] {
            void *result = Ostrek_Disconnect(handle);
            return Disconnected{result, Clock::now()};
        });
        if (disconnecting.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
            ADD_FAILURE() << "Disconnect waits behind the write";
            writes.Release();
        }
        const Disconnected disconnected = disconnecting.get();
        EXPECT_EQ(disconnected.result, nullptr);
        ASSERT_TRUE(writes.WaitForTheWriter(kWaitMs));
        const WriteOutcome outcome = writes.Outcome();
        EXPECT_TRUE(outcome.result == -1 || outcome.result == OSTREK_INVALIDHANDLE) << outcome.result;
        // The send gives up only once no byte has gone out for its bound, and
        // bytes went out after MovedAfter(): a write its bound ended returns
        // that long after it at the soonest, and the disconnect, which takes
        // the handle's locks only once the write has returned, later still.
        // Everything else may take its time, the library's own handling of a
        // 16 MiB text (copied several times, slowly under a sanitizer)
        // included.
        const auto sinceMoved = [&](Clock::time_point t) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(t - writes.MovedAfter()).count();
        };
        EXPECT_LT(sinceMoved(outcome.returned), TcpInterface::kSendStallMs)
            << "the write waited for its own bound (the call took " << outcome.lastCallMs << " ms)";
        EXPECT_LT(sinceMoved(disconnected.at), TcpInterface::kSendStallMs)
            << "the disconnect outwaited the write's bound";
    }
}

namespace {

// However the test ends: the transport thread goes on, the sensor reads
// again and the connection is gone before the hold it calls into.
struct ReleaseAndDisconnect
{
    TransportHold &hold;
    Sensor &sensor;
    void *handle;
    ~ReleaseAndDisconnect()
    {
        hold.Release();
        EXPECT_TRUE(sensor.sim->SetStalled(false));
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    }
};


// How the link ends under a write, and the commands written until one fails.
struct LinkEndCase
{
    const char *why;
    std::function<void(SensorSimulator &)> end;
    size_t commandBytes;
};
const LinkEndCase kLinkEndCases[] = {
    // Whatever the socket buffers hold, the last 1 MiB command waits for the bound.
    {"the sensor stalls: the write gives up", [](SensorSimulator &sim) { EXPECT_TRUE(sim.SetStalled(true)); },
     size_t(1) << 20},
    {"the sensor resets the link", [](SensorSimulator &sim) { sim.DropConnections(true); }, 12},
    // The first write after an orderly close may still go out; the sensor's
    // system answers it with a reset, which fails a later one (broken pipe).
    {"the sensor closed the link", [](SensorSimulator &sim) { sim.DropConnections(false); }, 12},
};

} // namespace

// A write that fails because the link has ended (the sensor stopped taking
// bytes, or its end is gone) answers -1 with the loss already in the status:
// the first look after it finds the link not ready, also while the transport
// thread is busy elsewhere and has not seen the loss yet. A write after it
// is refused at once.
TEST(WriteOnALostLink, TheStatusShowsTheLossWhenTheWriteAnswers)
{
    for (const LinkEndCase &c : kLinkEndCases) {
        SCOPED_TRACE(c.why);
        Sensor sensor;
        ASSERT_TRUE(sensor.started);
        TransportHold hold;
        void *handle = hold.Connect(sensor);
        ASSERT_NE(handle, nullptr);
        ReleaseAndDisconnect atEnd{hold, sensor, handle};
        ASSERT_TRUE(WaitForStatus(handle, 3));
        hold.Arm();
        sensor.sim->QueueRaw(Bytes(16, 0x55));
        ASSERT_TRUE(hold.WaitHolding());
        c.end(*sensor.sim);
        ASSERT_TRUE(sensor.sim->Sync());

        std::vector<char> command(c.commandBytes + 1, 'B');
        command[c.commandBytes - 1] = '\r';
        command[c.commandBytes] = '\0';
        const int length = static_cast<int>(c.commandBytes);
        int result = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(TcpInterface::kSendStallMs + 60000);
        while ((result = Ostrek_WriteData(handle, command.data(), length)) == length && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.commandBytes < 1000 ? 5 : 0));
        int status = -1;
        EXPECT_EQ(Ostrek_GetConnectStatus(handle, &status), 0);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(status, 0);
        const char marker[] = "SetMarker=1\r";
        EXPECT_EQ(Ostrek_WriteData(handle, marker, 12), -1);
    }
}

namespace {

// A sensor that streams and, once the host ends its side, still sends its
// last bytes before it closes its own: every byte it sent must be taken,
// none of its sends fail and it sees no reset.
class StreamingPeer
{
public:
    static constexpr size_t kBlockBytes = 16 << 10;
    static constexpr size_t kAfterEndBytes = 256 << 10;

    StreamingPeer()
    {
        listenFd = OpenLoopbackSocket(SOCK_STREAM, port);
        EXPECT_GE(listenFd, 0);
        EXPECT_EQ(listen(listenFd, 1), 0);
        worker = std::thread([this] { Serve(); });
    }
    ~StreamingPeer()
    {
        shutdown(listenFd, SHUT_RDWR);
        worker.join();
        close(listenFd);
    }
    void *Connect() { return ConnectLoopback(port); }
    // Until the peer has closed its side (or failed): true when it has.
    bool WaitDone()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return done; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::string received;
    bool endSeen = false;
    bool done = false;
    int failure = 0;  // errno of a failed send or receive

private:
    void Serve()
    {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return Finish(EBADF);
        std::vector<char> block(kBlockBytes, 'x');
        std::vector<char> in(1 << 16);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        size_t afterEnd = 0;
        int error = 0;
        while (afterEnd < kAfterEndBytes && error == 0) {
            if (Clock::now() > deadline) {
                error = ETIMEDOUT;
                break;
            }
            // Streaming: a block every 2 ms, reading what comes meanwhile.
            // After the host's end: the last bytes as fast as they are taken.
            pollfd p{fd, short(endSeen ? POLLOUT : POLLIN), 0};
            poll(&p, 1, 2);
            if (!endSeen && p.revents != 0) {
                const ssize_t n = recv(fd, in.data(), in.size(), MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    error = errno;
                    break;
                }
                std::lock_guard<std::mutex> lock(mutex);
                if (n == 0)
                    endSeen = true;
                else if (n > 0)
                    received.append(in.data(), size_t(n));
            }
            const ssize_t sent = send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                error = errno;
            else if (sent > 0 && endSeen)
                afterEnd += size_t(sent);
        }
        int pending = 0;
        socklen_t length = sizeof pending;
        if (error == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0)
            error = pending;
        close(fd);
        Finish(error);
    }
    void Finish(int error)
    {
        std::lock_guard<std::mutex> lock(mutex);
        failure = error;
        done = true;
        cv.notify_all();
    }

    uint16_t port = 0;
    int listenFd = -1;
    std::thread worker;
};

} // namespace

// The host ends the link in order: the sensor still streaming gets the
// commands written last, can send what it still has and meets no reset,
// while the disconnect returns without waiting for the link's end.
TEST(CommandsBeforeDisconnect, AStreamingSensorGetsThemAndNoReset)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    StreamingPeer peer;
    void *handle = peer.Connect();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForLink(handle));
    ASSERT_TRUE(WaitUntilReceived(
        [&] {
            std::lock_guard<std::mutex> lock(peer.mutex);
            return peer.received;
        },
        kLinkUpLastCommand));
    const std::string last = "SetAcquisitionStop\rSetAcquisitionLineTime=4321\r";
    ASSERT_EQ(Write(handle, last), static_cast<int>(last.size()));
    const auto start = Clock::now();
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    const long long disconnectMs = MsSince(start);
    ASSERT_TRUE(peer.WaitDone());
    std::lock_guard<std::mutex> lock(peer.mutex);
    EXPECT_TRUE(peer.endSeen);
    EXPECT_EQ(peer.failure, 0) << std::strerror(peer.failure);
    ASSERT_GE(peer.received.size(), last.size());
    EXPECT_EQ(peer.received.substr(peer.received.size() - last.size()), last);
    // This sensor closes its side soon after the end, so the closer holds the
    // link only for a moment and cannot show that nobody waited for it; the
    // disconnect's time can. With the smallest buffers its own work is a
    // small part of the link's bound, also under a sanitizer.
    EXPECT_LT(disconnectMs, TcpInterface::kCloseMs) << "the disconnect waited for its bound";
}

namespace {

// What the sensor is doing when the application disconnects.
struct DisconnectCase
{
    const char *why;
    const char *setup;  // commands before the start; null: no acquisition
    int rounds;
};

const DisconnectCase kDisconnectCases[] = {
    {"idle", nullptr, 2},
    {"streaming profiles", "SetCameraMode=0\r", 2},
    {"streaming images", "SetCameraMode=1\r", 5},
};

} // namespace

// Commands the write answered as sent reach the sensor, also when the
// disconnect follows at once while the sensor streams images: the line time
// written last, after the stop, is in force once the sensor has let the
// connection go.
TEST(CommandsBeforeDisconnect, ReachTheSensorWhateverItIsDoing)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    int lineTime = 2400;
    for (const DisconnectCase &c : kDisconnectCases) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.why) + ", round " + std::to_string(round));
            void *handle = sensor.Connect();
            ASSERT_NE(handle, nullptr);
            ASSERT_TRUE(WaitForStatus(handle, 3));
            if (c.setup) {
                ASSERT_GT(Write(handle, c.setup), 0);
                ASSERT_GT(Write(handle, "SetAcquisitionLineTime=2000\r"), 0);
                const uint64_t before = sensor.sim->DataContainersSent();
                ASSERT_GT(Write(handle, "SetAcquisitionStart\r"), 0);
                ASSERT_TRUE(sensor.sim->WaitForDataContainers(before + 1, kWaitMs));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            const std::string written = "SetAcquisitionLineTime=" + std::to_string(++lineTime) + "\r";
            EXPECT_EQ(Write(handle, "SetAcquisitionStop\r"), 19);
            EXPECT_EQ(Write(handle, written), static_cast<int>(written.size()));
            EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
            ASSERT_TRUE(sensor.sim->WaitForSessionCount(0, kWaitMs));
            EXPECT_EQ(sensor.sim->Setting("AcquisitionLineTime"), std::to_string(lineTime));
        }
    }
}

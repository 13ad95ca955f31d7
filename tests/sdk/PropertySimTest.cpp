// Property reads and info queries against the simulated sensor: the
// descriptor refresh on the wire, the request/reply properties, the info
// kinds, and live values and raw parts of a container a profile read took.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/COstrek.h"
#include "sdk/ContainerCrc.h"
#include "sdk/Ostrek.h"
#include "tests/sdk/PropertyNames.h"
#include "tests/sim/SensorSimulator.h"

using namespace PovixSim;

namespace {

constexpr int kWaitMs = 10000;

void PutLE32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

/// A data container of the given parts (id, payload), closed by the end part
/// and its CRC, most significant byte first.
Bytes Container(const std::vector<std::pair<uint32_t, Bytes>> &parts)
{
    Bytes b(8, 0);
    PutLE32(b, 0, 0x021A01FF);
    for (const auto &part : parts) {
        const size_t at = b.size();
        b.resize(at + 8);
        PutLE32(b, at, part.first);
        PutLE32(b, at + 4, uint32_t(8 + part.second.size()));
        b.insert(b.end(), part.second.begin(), part.second.end());
    }
    const size_t end = b.size();
    b.resize(end + 12);
    PutLE32(b, end, 0x021AFFFF);
    PutLE32(b, end + 4, 12);
    PutLE32(b, 4, uint32_t(b.size()));
    const uint32_t crc = CalculateCRC(kContainerCrcInit, b.data(), end + 8);
    for (int i = 0; i < 4; ++i)
        b[end + 8 + i] = uint8_t(crc >> (24 - 8 * i));
    return b;
}

// A simulated sensor on an ephemeral loopback port and one ready connection to it.
class SensorConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimulatorConfig config;
        config.address = "127.0.0.1";
        config.port = 0;
        sim = std::make_unique<SensorSimulator>(config);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        std::string port = std::to_string(sim->Port());
        const char ip[] = "127.0.0.1";
        handle = Ostrek_Connect(ip, port.c_str(), 0);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitForReady());
        // Ready comes with the table frame, which the sensor may send before
        // it has taken in the link-up commands: wait for the second of them,
        // so a test's count of commands starts after both.
        ASSERT_GE(sim->WaitForCommand("SetInitializeAcquisition\r", kWaitMs), 0);
    }

    void TearDown() override
    {
        if (handle) {
            EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
        }
        sim.reset();
    }

    // The status has no event of its own: look until it holds or time runs out.
    bool WaitForReady() { return WaitForReady(handle); }
    bool WaitForReady(void *h)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            int status = -1;
            if (Ostrek_GetConnectStatus(h, &status) == 0 && status == 3)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void Write(const std::string &command)
    {
        ASSERT_EQ(Ostrek_WriteData(handle, command.c_str(), int(command.size())), int(command.size()));
        ASSERT_GE(sim->WaitForCommand(command, kWaitMs), 0);
    }

    struct Reply
    {
        int code;
        std::string text;
    };

    Reply Read(const std::string &name, int cacheMode, int size = 1 << 18)
    {
        std::vector<char> buffer(size > 0 ? size : 1, '\x7f');
        const int code = Ostrek_ReadData(handle, name.c_str(), buffer.data(), size, cacheMode);
        Reply r{code, {}};
        if (code == 0 && size > 0)
            r.text.assign(buffer.data(), strnlen(buffer.data(), size));
        return r;
    }

    /// Two call families on one connection at once: \a call runs \a calls times on this thread
    /// while another thread runs \a beside over and over, from before the first \a call until
    /// after the last. Bounded by counts, with a limit far beyond what a slow machine needs: a
    /// failure shows as calls not made. The count of \a call made.
    static int CallsBeside(int calls, const std::function<void()> &call, const std::function<void()> &beside)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::promise<void> besideRuns;
        std::atomic<bool> callsDone{false};
        std::thread other([&] {
            beside();
            besideRuns.set_value();
            while (!callsDone && std::chrono::steady_clock::now() < deadline)
                beside();
        });
        besideRuns.get_future().wait();
        int made = 0;
        for (; made < calls && std::chrono::steady_clock::now() < deadline; ++made)
            call();
        callsDone = true;
        other.join();
        return made;
    }

    /// A query kind and how its own reply looks: the settings text of its number, the
    /// descriptor, never the expert descriptor that a property read's refresh asks for.
    struct QueryKind
    {
        const char *kind;
        bool (*isOwnReply)(const std::string &text);
    };
    static bool IsDescriptor(const std::string &text)
    {
        return text.rfind("<?xml", 0) == 0 && text.find("<descriptor>expert</descriptor>") == std::string::npos;
    }
    static bool IsSettings1(const std::string &text) { return text.rfind("[settings1]\r\n", 0) == 0; }
    static bool IsSettings0(const std::string &text) { return text.rfind("[settings0]\r\n", 0) == 0; }
    static constexpr QueryKind kXmlQuery{"xml", &IsDescriptor};

    /// What the two families answered in QueriesBesideReads.
    struct FamiliesAtOnce
    {
        int queries = 0;      // made within the limit
        int noReply = 0;      // queries answered -4 before their reply wait was out
        int otherQuery = 0;   // queries answered anything else but success
        int wrongReply = 0;   // queries answered success with another request's reply
        long reads = 0;
        long readFailed = 0;  // reads answered anything but 0 before their reply wait was out
        long wrongValue = 0;  // reads answered 0 with another value than the serial number
        long waitedOut = 0;   // calls of either family that failed only after the whole reply wait
    };
    static constexpr int kQueriesAtOnce = 2000;

    /// Ostrek_GetInfo of \a query \a queries times beside reads of the serial number with
    /// \a cacheMode, on the connection \a h.
    static FamiliesAtOnce QueriesBesideReads(void *h, int cacheMode, const QueryKind &query = kXmlQuery,
                                             int queries = kQueriesAtOnce)
    {
        FamiliesAtOnce r;
        std::vector<char> reply(1 << 17), value(256);
        std::string kind = query.kind;
        std::string name = "GetSerialNumber";
        std::string serial;
        if (Ostrek_ReadData(h, &name[0], value.data(), int(value.size()), cacheMode) == 0)
            serial = value.data();
        EXPECT_FALSE(serial.empty()) << "the serial number before the calls";
        // A failure after the whole reply wait is a sensor that did not answer in time (a
        // simulator held up on a busy machine); the fault is one that comes while replies arrive.
        const auto waitedOut = [](std::chrono::steady_clock::time_point start) {
            return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(COstrek::kReplyWaitMs);
        };
        std::atomic<long> waited{0};
        r.queries = CallsBeside(
            queries,
            [&] {
                reply[0] = 0;
                const auto start = std::chrono::steady_clock::now();
                const int answer = Ostrek_GetInfo(h, reply.data(), int(reply.size()), &kind[0]);
                if (answer == -4 && waitedOut(start))
                    ++waited;
                else
                    r.noReply += answer == -4;
                r.otherQuery += answer != -4 && answer < 0;
                if (answer >= 0)
                    r.wrongReply += !query.isOwnReply(std::string(reply.data(), strnlen(reply.data(), reply.size())));
            },
            [&] {
                const auto start = std::chrono::steady_clock::now();
                if (Ostrek_ReadData(h, &name[0], value.data(), int(value.size()), cacheMode) != 0) {
                    if (waitedOut(start))
                        ++waited;
                    else
                        ++r.readFailed;
                } else if (serial != value.data()) {
                    ++r.wrongValue;
                }
                ++r.reads;
            });
        r.waitedOut = waited.load();
        return r;
    }

    static void ExpectEveryCallAnswered(const FamiliesAtOnce &r, int queries = kQueriesAtOnce)
    {
        EXPECT_EQ(r.queries, queries) << "queries made in time";
        EXPECT_EQ(r.noReply, 0) << r.noReply << " of " << r.queries << " queries found no reply (" << r.reads
                                << " reads beside)";
        EXPECT_EQ(r.otherQuery, 0);
        EXPECT_EQ(r.wrongReply, 0) << r.wrongReply << " of " << r.queries << " queries took another's reply";
        EXPECT_EQ(r.readFailed, 0) << "of " << r.reads << " reads";
        EXPECT_EQ(r.wrongValue, 0) << "of " << r.reads << " reads";
        // A few waits outlasted on a busy machine; more would be a reply path that lost replies.
        EXPECT_LE(r.waitedOut, 10) << "calls that waited out their reply";
    }

    size_t DescriptorRequests() const
    {
        size_t n = 0;
        for (const ReceivedCommand &c : sim->Commands())
            n += c.text == "get_xmldescriptorexpert\r";
        return n;
    }

    std::unique_ptr<SensorSimulator> sim;
    void *handle = nullptr;
};

// A written setting reaches the next read with cacheMode 0; a positive
// cacheMode serves a fresh cache without asking the sensor again.
TEST_F(SensorConnection, RefreshedReadSeesTheWrittenExposure)
{
    Write("SetExposureTime=345\r");
    Reply r = Read("GetExposureTime\r", 0);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "345");
    const size_t requests = DescriptorRequests();
    EXPECT_GE(requests, 1u);

    Write("SetExposureTime=346\r");
    r = Read("GetExposureTime\r", 600000);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "345") << "a cache younger than the allowed age is used as it is";
    EXPECT_EQ(DescriptorRequests(), requests);
    r = Read("ExposureTime", -2);
    EXPECT_EQ(r.text, "345");

    r = Read("GetExposureTime", 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "346");
    EXPECT_EQ(DescriptorRequests(), requests + 1);

    // The same refresh serves the descriptor's facts.
    r = Read("GetPixelXMax\r", -2);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "2048");
}

// Each request/reply property sends its own request and returns the reply,
// under all four keys.
TEST_F(SensorConnection, RequestPropertiesSendTheirRequests)
{
    const std::pair<const char *, const char *> kRequests[] = {
        {"Settings=0", "[settings0]"}, {"Settings=1", "[settings1]"}, {"Settings=2", "[settings2]"},
        {"Settings=3", "[settings3]"}, {"XmlDescriptor", "<?xml"},    {"XmlDescriptorExpert", "<?xml"},
    };
    for (const auto &req : kRequests) {
        for (const std::string &key : {std::string(req.first), std::string(req.first) + "\r",
                                      "Get" + std::string(req.first), "Get" + std::string(req.first) + "\r"}) {
            SCOPED_TRACE(key);
            const Reply r = Read(key, -1);
            ASSERT_EQ(r.code, 0);
            EXPECT_EQ(r.text.compare(0, std::strlen(req.second), req.second), 0) << r.text.substr(0, 40);
        }
    }
    EXPECT_GE(sim->WaitForCommand("get_xmldescriptor\r", kWaitMs), 0);
    EXPECT_GE(sim->WaitForCommand("GetSettings=3\r", kWaitMs), 0);
    // A reply that does not fit leaves the buffer alone.
    EXPECT_EQ(Read("GetSettings=1\r", -1, 8).code, OSTREK_READDATASMALLBUFFER);
}

struct InfoCase
{
    const char *kind;
    int size;
    int code;           // expected code; kLength: the reply's length
    const char *starts;  // expected start of the buffer, or null
};

constexpr int kLength = 1000000;

const InfoCase kInfoCases[] = {
    {"text", 4096, kLength, "[general]\r\nsn="},
    {"", 4096, kLength, "[general]\r\n"},
    {"TEXT", 4096, kLength, "[general]\r\n"},
    {"xml", 1 << 18, kLength, "<?xml"},
    {"Xml", 1 << 18, kLength, "<?xml"},
    {"sync", 4, 1, nullptr},
    {"settingsdefault", 1 << 16, 0, "[settings0]"},
    {"settings1", 1 << 16, 0, "[settings1]"},
    {"Settings2", 1 << 16, 0, "[settings2]"},
    {"settings3", 1 << 16, 0, "[settings3]"},
    {"settings0", 1 << 16, -6, nullptr},
    {"bogus", 16, -6, nullptr},
    {"text", 0, -2, nullptr},
    {"xml", -3, -2, nullptr},
    {"sync", 0, -2, nullptr},
    {"xml", 10, -2, nullptr},
    {"settings1", 4, -2, nullptr},
};

TEST_F(SensorConnection, InfoKindsGiveTheirCodes)
{
    for (const InfoCase &c : kInfoCases) {
        SCOPED_TRACE(std::string(c.kind) + " size " + std::to_string(c.size));
        std::vector<char> buffer(c.size > 0 ? c.size : 1, 'x');
        const int result = Ostrek_GetInfo(handle, buffer.data(), c.size, c.kind);
        if (c.code == kLength) {
            ASSERT_GT(result, 0);
            EXPECT_EQ(size_t(result), strnlen(buffer.data(), buffer.size()));
        } else {
            EXPECT_EQ(result, c.code);
        }
        if (c.starts) {
            EXPECT_EQ(std::string(buffer.data(), std::strlen(c.starts)), c.starts);
        } else if (c.code < 0 || c.code == 1) {
            EXPECT_EQ(buffer[0], 'x') << "the buffer stays untouched";
        }
    }
    char buffer[8];
    EXPECT_EQ(Ostrek_GetInfo(handle, buffer, sizeof buffer, nullptr), -6);
    const char kind[] = "text";
    EXPECT_EQ(Ostrek_GetInfo(handle, nullptr, 100, kind), -2);
    EXPECT_EQ(Ostrek_GetInfo(nullptr, buffer, sizeof buffer, kind), OSTREK_INVALIDHANDLE);
}

// The range text exactly: its length fits only with one byte more for the NUL;
// the table image is the one the properties give.
TEST_F(SensorConnection, RangeTextAndTableImage)
{
    std::vector<char> text(4096);
    const char kind[] = "text";
    const int length = Ostrek_GetInfo(handle, text.data(), int(text.size()), kind);
    ASSERT_GT(length, 0);
    EXPECT_NE(std::string(text.data()).find("\r\nz_start=0.000\r\nz_range=40.960\r\n"), std::string::npos)
        << text.data();
    EXPECT_NE(std::string(text.data()).find("widthX=2048\r\nwidthZ=1024\r\n"), std::string::npos);
    std::vector<char> exact(length + 1);
    EXPECT_EQ(Ostrek_GetInfo(handle, exact.data(), length, kind), -2);
    EXPECT_EQ(Ostrek_GetInfo(handle, exact.data(), length + 1, kind), length);

    const Reply size = Read("GetLinearizationDataSize", -1);
    ASSERT_EQ(size.code, 0);
    const int tableBytes = std::stoi(size.text);
    ASSERT_GT(tableBytes, 0);
    std::vector<char> table(tableBytes, 0), viaProperty(tableBytes, 0);
    const char lintable[] = "lintable";
    EXPECT_EQ(Ostrek_GetInfo(handle, table.data(), tableBytes, lintable), tableBytes);
    EXPECT_EQ(Ostrek_GetInfo(handle, table.data(), tableBytes - 1, lintable), -2);
    std::string name = "GetLinearizationData";
    EXPECT_EQ(Ostrek_ReadData(handle, name.c_str(), viaProperty.data(), tableBytes - 1, -1),
              OSTREK_READDATANOTSUPPORTEDMODE);
    EXPECT_EQ(Ostrek_ReadData(handle, name.c_str(), viaProperty.data(), tableBytes, -1), 0);
    EXPECT_EQ(table, viaProperty);
}

// A sensor that stops answering: requests fail after their one-second wait.
TEST_F(SensorConnection, SilentSensorFailsAfterTheWait)
{
    Read("GetSerialNumber", 0);  // fill the cache first
    ASSERT_TRUE(sim->SetStalled(true));
    std::vector<char> buffer(1 << 16);
    const char xml[] = "xml", sync[] = "sync", settings[] = "settings1";
    EXPECT_EQ(Ostrek_GetInfo(handle, buffer.data(), int(buffer.size()), xml), -4);
    EXPECT_EQ(Ostrek_GetInfo(handle, buffer.data(), int(buffer.size()), sync), -5);
    EXPECT_EQ(Ostrek_GetInfo(handle, buffer.data(), int(buffer.size()), settings), -4);
    EXPECT_EQ(Read("GetSerialNumber", 0).code, OSTREK_READDATAFAILED);
    EXPECT_EQ(Read("GetSettings=2", -1).code, OSTREK_READDATAFAILED);
    // The cache itself is kept and still answers without a refresh.
    const Reply cached = Read("GetSerialNumber", -2);
    EXPECT_EQ(cached.code, 0);
    EXPECT_FALSE(cached.text.empty());
    sim->SetStalled(false);
}

// Replies the query did not ask for keep arriving: each query follows a descriptor request
// sent on its own (as a callback's query or an earlier query that gave up leaves one), and its
// own reply is then late for the next query. A query takes a reply stored after it cleared the
// reply area; one stored before the clear must not wake it to the cleared area (-4).
TEST_F(SensorConnection, InfoQueryAmidOtherRepliesGetsAReply)
{
    std::vector<char> buffer(1 << 17);
    const char xml[] = "xml";
    std::string request = "get_xmldescriptor\r";
    constexpr int kQueries = 300;
    int failed = 0;
    for (int i = 0; i < kQueries; ++i) {
        ASSERT_EQ(Ostrek_WriteData(handle, request.c_str(), int(request.size())), int(request.size()));
        failed += Ostrek_GetInfo(handle, buffer.data(), int(buffer.size()), xml) <= 0;
    }
    EXPECT_EQ(failed, 0) << failed << " of " << kQueries << " queries found no reply";
}

// Fault mended: a property read's cache refresh cleared the reply area between a query's
// wake-up and its copy of the reply, and the query answered -4 although the sensor had answered
// every request. The two families run at once by design: neither may take the other's reply.
TEST_F(SensorConnection, InfoQueriesBesidePropertyReadsAllGetTheirReply)
{
    const FamiliesAtOnce r = QueriesBesideReads(handle, 0);
    ExpectEveryCallAnswered(r);
}

// The same while the sensor streams to a read-data callback, which runs on the thread that
// takes in the replies.
TEST_F(SensorConnection, InfoQueriesBesidePropertyReadsWhileStreamingToACallback)
{
    static std::atomic<long> blocks{0};
    struct CountBlocks
    {
        static void OnBlock(void *, char *, int) { ++blocks; }
    };
    Ostrek_SetReadDataCallback(nullptr, reinterpret_cast<void *>(&CountBlocks::OnBlock));
    std::string port = std::to_string(sim->Port());
    char ip[] = "127.0.0.1";
    void *streaming = Ostrek_Connect(ip, &port[0], 0);
    Ostrek_SetReadDataCallback(nullptr, nullptr);
    ASSERT_NE(streaming, nullptr);
    struct Disconnect
    {
        void *h;
        ~Disconnect() { EXPECT_EQ(Ostrek_Disconnect(h), nullptr); }
    } disconnect{streaming};
    ASSERT_TRUE(WaitForReady(streaming));
    std::string start = "SetAcquisitionStart\r";
    ASSERT_EQ(Ostrek_WriteData(streaming, &start[0], int(start.size())), int(start.size()));
    const uint64_t before = sim->DataContainersSent();
    ASSERT_TRUE(sim->WaitForDataContainers(before + 1, kWaitMs));
    const long blocksBefore = blocks.load();

    const FamiliesAtOnce r = QueriesBesideReads(streaming, 0);
    ExpectEveryCallAnswered(r);
    EXPECT_GT(sim->DataContainersSent(), before + 1) << "the stream ran beside the calls";
    EXPECT_GT(blocks.load(), blocksBefore) << "the callback ran beside the calls";
}

// Fault mended: the cache's age, read as the clock minus the stamp in that order, wrapped to
// about 49 days when a refresh landed between the two reads, and a read with a long cache mode
// asked the sensor again; each such refresh also cleared the reply a query was about to take.
TEST_F(SensorConnection, LongCacheModeBesideInfoQueriesAsksTheSensorOnce)
{
    constexpr int kHour = 3600000;
    const size_t before = DescriptorRequests();
    ASSERT_EQ(Read("GetSerialNumber", kHour).code, 0);  // the one refresh
    const FamiliesAtOnce r = QueriesBesideReads(handle, kHour);
    ExpectEveryCallAnswered(r);
    // A marker command: once it is on record, every request sent before it is too.
    Write("SetExposureTime=100\r");
    EXPECT_EQ(DescriptorRequests(), before + 1) << r.reads << " reads with an hour's cache";
}

// Fault mended: a query waited for any reply that arrived after its request, and took the
// reply to a property read's cache refresh (the expert descriptor) as its own, answering
// success with another request's text. Each kind must get the text it asked for.
TEST_F(SensorConnection, EveryQueryKindGetsItsOwnReplyBesidePropertyReads)
{
    const QueryKind kinds[] = {{"settings1", &IsSettings1}, {"settingsdefault", &IsSettings0}, kXmlQuery};
    constexpr int kQueries = 300;
    for (const QueryKind &kind : kinds) {
        SCOPED_TRACE(kind.kind);
        ExpectEveryCallAnswered(QueriesBesideReads(handle, 0, kind, kQueries), kQueries);
    }
}

/// Whether the simulator has the command on record now (it records a command before it
/// answers any request sent after it).
static bool HasCommandNow(const SensorSimulator &sim, const std::string &command, size_t from)
{
    return sim.WaitForCommand(command, 0, from) >= 0;
}

// Fault mended: the sync container answers two families. An echo-mode write waited for any
// sync container after its command and took the one a "sync" query beside it had asked for, so
// it returned before the sensor had even received the command. Each write must return only once
// the sensor has taken its command, and each query must get a sync container.
TEST_F(SensorConnection, EchoModeWritesBesideSyncQueriesReturnOnceTheSensorHasTheirCommand)
{
    std::string echo = "SetEchoMode=1";
    ASSERT_EQ(Ostrek_WriteData(handle, &echo[0], int(echo.size())), int(echo.size()));
    constexpr int kWrites = 200;
    int noSync = 0, writeFailed = 0, early = 0;
    long queries = 0;
    char sync[] = "sync", buffer[16];
    const size_t from = sim->CommandCount();
    int value = 0;
    const int writes = CallsBeside(
        kWrites,
        [&] {
            std::string command = "SetUserString=echo" + std::to_string(++value) + "\r";
            if (Ostrek_WriteData(handle, &command[0], int(command.size())) != int(command.size()))
                ++writeFailed;
            else
                early += !HasCommandNow(*sim, command, from);
        },
        [&] {
            noSync += Ostrek_GetInfo(handle, buffer, int(sizeof buffer), sync) != 1;
            ++queries;
        });
    EXPECT_EQ(writes, kWrites) << "writes made in time";
    EXPECT_EQ(early, 0) << early << " of " << writes << " writes returned before the sensor had their command ("
                        << queries << " sync queries beside)";
    EXPECT_EQ(writeFailed, 0) << "of " << writes << " echo-mode writes";
    EXPECT_EQ(noSync, 0) << noSync << " of " << queries << " sync queries found no sync";
}

// While another thread's read waits for a reply the sensor lost, every read that asks the
// sensor nothing answers at once, as it did before: each listed name live (-1), from the cache
// as it is (-2) and from a young cache (a minute's age), and a name not in the list, each well
// within the lost read's wait, and returned while that read still waited. Catches a read in
// line behind the one that waits: an acquisition's live values (the rows' time stamps) would
// come only once that wait is over.
TEST_F(SensorConnection, ReadsThatAskTheSensorNothingAnswerWhileAReadWaitsForALostReply)
{
    // Half the lost read's wait: a read in line behind it waits about all of it.
    constexpr long long kAtOnceMs = COstrek::kReplyWaitMs / 2;
    ASSERT_EQ(Read("GetSerialNumber", 0).code, 0);
    sim->QueueDataContainers(1);
    std::vector<double> x(2048), z(2048);
    ASSERT_GT(Ostrek_GetXZIExtended(handle, x.data(), z.data(), nullptr, nullptr, 2048, nullptr, nullptr, kWaitMs,
                                    nullptr, 0, nullptr),
              0);
    struct QuietRead
    {
        std::string key;
        int cacheMode;
        int code;
        std::string text;
        bool whileWaiting;  // made once while the lost read waited
    };
    // One buffer for all: a quarter of a megabyte per read would slow the reads more than the
    // lost read's wait allows under a sanitizer.
    std::vector<char> buffer(1 << 18);
    const auto read = [&](const QuietRead &r, std::string &text) {
        buffer[0] = 0;
        const int code = Ostrek_ReadData(handle, r.key.c_str(), buffer.data(), int(buffer.size()), r.cacheMode);
        text.assign(buffer.data(), code == 0 ? strnlen(buffer.data(), buffer.size()) : 0);
        return code;
    };
    std::vector<QuietRead> reads;
    for (const auto &entry : PropertyTable()) {
        if (entry.second.first == Family::Request)
            continue;
        for (const int cacheMode : {-1, -2, 60000})
            reads.push_back(QuietRead{"Get" + entry.first, cacheMode, 0, {}, false});
    }
    reads.push_back(QuietRead{"GetNoSuchProperty", -1, 0, {}, false});
    for (QuietRead &r : reads)
        r.code = read(r, r.text);

    // Round after round, each with a reply lost, until every read has returned while the lost
    // read still waited (a machine that holds this thread up makes more rounds).
    size_t left = reads.size();
    for (int round = 0; round < 30 && left > 0 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t from = sim->CommandCount();
        sim->LoseNextReply();
        std::atomic<bool> lostReadReturned{false};
        std::future<int> lost = std::async(std::launch::async, [&] {
            const int code = Read("GetTemperature", 0).code;
            lostReadReturned = true;
            return code;
        });
        ASSERT_GE(sim->WaitForCommand("get_xmldescriptorexpert\r", kWaitMs, from), 0);
        for (QuietRead &r : reads) {
            if (r.whileWaiting)
                continue;
            SCOPED_TRACE(r.key + " with cacheMode " + std::to_string(r.cacheMode));
            std::string text;
            const auto start = std::chrono::steady_clock::now();
            const int code = read(r, text);
            EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          .count(),
                      kAtOnceMs)
                << "ms the read took";
            EXPECT_EQ(code, r.code);
            EXPECT_EQ(text, r.text);
            if (HasFailure() || lostReadReturned)
                break;
            r.whileWaiting = true;
            --left;
        }
        EXPECT_EQ(lost.get(), OSTREK_READDATAFAILED) << "the read whose reply was lost";
    }
    EXPECT_EQ(left, 0u) << "reads never made while a read waited for a lost reply";
}

// Live values come from the container the last profile read took; raw parts
// are copied from it whole.
TEST_F(SensorConnection, LiveValuesAndPartsOfTheLastReadContainer)
{
    ASSERT_EQ(Read("GetSerialNumber", 0).code, 0);
    EXPECT_EQ(Read("GetPictureCounter", -1).code, OSTREK_READDATANOSCAN);
    EXPECT_EQ(Read("RawData", -1).code, OSTREK_READDATANOSCAN);

    sim->QueueDataContainers(1);
    std::vector<double> x(2048), z(2048);
    std::vector<int> intensity(2048), width(2048);
    unsigned int encoder = 0;
    unsigned char userIo = 0;
    int pictureCounter = -1;
    ASSERT_GT(Ostrek_GetXZIExtended(handle, x.data(), z.data(), intensity.data(), width.data(), 2048, &encoder,
                                    &userIo, kWaitMs, nullptr, 0, &pictureCounter),
              0);

    const std::pair<const char *, std::string> kLive[] = {
        {"GetPictureCounter\r", std::to_string(pictureCounter)},
        {"GetEncoderHTL\r", std::to_string(3u * unsigned(pictureCounter))},
        {"GetUserIOCounter\r", std::to_string(pictureCounter & 0xFF)},
        {"GetExposureTime\r", sim->Setting("ExposureTime")},
        {"GetROI1WidthX\r", "2048"},
        {"GetROI1OffsetX\r", "0"},
        {"GetLinearizationMode\r", "0"},
    };
    for (const auto &live : kLive) {
        SCOPED_TRACE(live.first);
        const Reply r = Read(live.first, -1);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.text, live.second);
    }
    EXPECT_EQ(Read("GetTimestamp", -1).text, Read("GetSystemTime", -1).text);
    EXPECT_EQ(Read("GetAcquisitionLineTime", -1).text, sim->Setting("AcquisitionLineTime"));
    EXPECT_EQ(Read("GetTriggerSource", -1).text, sim->Setting("TriggerSource"));

    // Every live name under all four keys gives a decimal number; every raw
    // part present in a raw profile container is copied, the others are -5.
    const std::vector<std::string> present = {"IDGeneral", "IDStatic", "IDROIX", "IDROIZ",
                                              "IDRegisterFPGAZeph1", "IDScan", "IDCRC"};
    for (const auto &entry : PropertyTable()) {
        const Family family = entry.second.first;
        for (const std::string &key : FourKeys(entry.first)) {
            SCOPED_TRACE(key);
            if (family == Family::LiveOnly || family == Family::CachedOrLive) {
                const Reply r = Read(key, -1);
                EXPECT_EQ(r.code, 0);
                const bool decimal = !r.text.empty() &&
                                     std::all_of(r.text.begin() + (r.text[0] == '-'), r.text.end(),
                                                 [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
                EXPECT_TRUE(decimal) << r.text;
            } else if (family == Family::RawPart) {
                const bool isPresent = std::find(present.begin(), present.end(), entry.first) != present.end();
                EXPECT_EQ(Read(key, -1, 1 << 20).code, isPresent ? 0 : OSTREK_READDATAFAILED);
            }
        }
    }

    // A cached-text property has no live form.
    std::vector<char> buffer(256, 'x');
    std::string name = "GetSerialNumber\r";
    EXPECT_EQ(Ostrek_ReadData(handle, name.c_str(), buffer.data(), int(buffer.size()), -1),
              OSTREK_READDATANOTSUPPORTEDMODE);
    EXPECT_EQ(buffer[0], '\0');

    // The general part is 60 bytes: it needs a 61-byte buffer and is copied
    // with its header, without terminator.
    std::vector<unsigned char> part(61, 0xEE);
    name = "GetIDGeneral\r";
    EXPECT_EQ(Ostrek_ReadData(handle, name.c_str(), reinterpret_cast<char *>(part.data()), 60, -1),
              OSTREK_READDATASMALLBUFFER);
    EXPECT_EQ(part[0], 0xEE);
    ASSERT_EQ(Ostrek_ReadData(handle, name.c_str(), reinterpret_cast<char *>(part.data()), 61, -1), 0);
    EXPECT_EQ(part[0], 0x01);
    EXPECT_EQ(part[3], 0x02);
    EXPECT_EQ(part[4], 60);
    EXPECT_EQ(part[60], 0xEE);

    const Reply scan = Read("GetIDScan", -1, 1 << 20);
    EXPECT_EQ(scan.code, 0);
    EXPECT_EQ(Read("GetIDScanLinear", -1).code, OSTREK_READDATAFAILED) << "a raw profile carries no linear part";
    EXPECT_EQ(Read("GetIDScan", -2).code, OSTREK_READDATANOTSUPPORTEDMODE);

    std::vector<unsigned char> raw(1 << 20, 0);
    name = "RawData";
    ASSERT_EQ(Ostrek_ReadData(handle, name.c_str(), reinterpret_cast<char *>(raw.data()), int(raw.size()), -1), 0);
    EXPECT_EQ(raw[0], 0xFF);
    EXPECT_EQ(raw[1], 0x01);
    EXPECT_EQ(raw[2], 0x1A);
    EXPECT_EQ(raw[3], 0x02);
}

// Register bits and part presence as a container carries them: offsets count
// from the part header, so R 150 is the EA3 output byte.
TEST_F(SensorConnection, LiveValuesFollowTheContainersParts)
{
    Bytes general(52, 0);  // payload: the part is 60 bytes
    general[0] = 77;       // G 8: picture counter
    PutLE32(general, 6, 1234);  // G 14: HTL encoder count
    Bytes registers(160, 0);
    registers[150 - 8] = 0x85;  // EA3: output 5, output function 1
    registers[9 - 8] = 0x0A;    // bit 3 set: counted trigger of 10 profiles

    // Only containers with a profile or an image enter the FIFO: a small
    // camera image stands for "no scan part".
    Bytes image(8 + 16, 0);
    PutLE32(image, 0, 4);
    PutLE32(image, 4, 4);
    auto takeNext = [&] {
        std::vector<char> pixels(1 << 16);
        unsigned int w = 0, h = 0, ox = 0, oz = 0, sx = 0, sz = 0;
        return Ostrek_GetImage(handle, pixels.data(), int(pixels.size()), &w, &h, &ox, &oz, &sx, &sz, kWaitMs);
    };
    sim->QueueRaw(Container({{0x021A0101, general}, {0x021A0401, registers}, {0x021A0501, image}}));
    ASSERT_GT(takeNext(), 0);

    const std::pair<const char *, const char *> kExpected[] = {
        {"GetEA3Output\r", "5"},           {"GetEA3OutputFunction\r", "1"},
        {"GetTriggerSource\r", "-1"},      {"GetTriggerAmountProfilesY\r", "10"},
        {"GetPictureCounter\r", "77"},     {"GetEncoderHTL\r", "1234"},
        {"GetEncoder\r", "0"},  // no scan part: no encoder, whatever the general part says
        {"GetLinearizationMode\r", "0"},
    };
    for (const auto &e : kExpected) {
        SCOPED_TRACE(e.first);
        const Reply r = Read(e.first, -1);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.text, e.second);
    }
    EXPECT_EQ(Read("GetIDScan", -1).code, OSTREK_READDATAFAILED);
    const Reply part = Read("GetIDRegisterFPGAZeph1", -1, 169);
    EXPECT_EQ(part.code, 0);

    // Without a register part both trigger values read 0.
    sim->QueueRaw(Container({{0x021A0101, general}, {0x021A0501, image}}));
    ASSERT_GT(takeNext(), 0);
    EXPECT_EQ(Read("GetTriggerSource", -1).text, "0");
    EXPECT_EQ(Read("GetTriggerAmountProfilesY", -1).text, "0");
    EXPECT_EQ(Read("GetIDRegisterFPGAZeph1", -1).code, OSTREK_READDATAFAILED);
}

// The order Ostrek.h gives a property read's codes: the cache mode's own step
// first, whatever the name (-4 for a live read before any profile, a refresh
// before -2), then an empty cached value (-3), then no value in this mode
// (-2), then the value or -1 for a buffer too small. Catches a text that
// promises -2 where a user meets -4 or -3.
TEST_F(SensorConnection, ReadCodesComeInTheOrderOstrekHGives)
{
    struct CodeCase
    {
        const char *why;
        const char *name;
        int cacheMode;
        int size;
        int code;
    };
    auto check = [&](const char *stage, const std::vector<CodeCase> &cases) {
        for (const CodeCase &c : cases) {
            SCOPED_TRACE(std::string(stage) + ": " + c.why);
            EXPECT_EQ(Read(c.name, c.cacheMode, c.size).code, c.code);
        }
    };
    check("before any profile, nothing cached",
          {
              {"descriptor only, live", "GetSerialNumber", -1, 256, OSTREK_READDATANOSCAN},
              {"descriptor or live, live", "GetExposureTime", -1, 256, OSTREK_READDATANOSCAN},
              {"live only, live", "GetPictureCounter", -1, 256, OSTREK_READDATANOSCAN},
              {"a part, live", "GetIDGeneral", -1, 256, OSTREK_READDATANOSCAN},
              {"descriptor only, the cache as it is", "GetSerialNumber", -2, 256, OSTREK_READDATAFEATURENOTDEFINED},
              {"live only, the cache as it is", "GetPictureCounter", -2, 256, OSTREK_READDATANOTSUPPORTEDMODE},
              {"live only, no room", "GetPictureCounter", -2, 0, OSTREK_READDATASMALLBUFFER},
          });

    sim->QueueDataContainers(1);
    std::vector<double> x(2048);
    ASSERT_GT(Ostrek_GetXZIExtended(handle, x.data(), nullptr, nullptr, nullptr, 2048, nullptr, nullptr, kWaitMs,
                                    nullptr, 0, nullptr),
              0);
    check("after a profile, nothing cached",
          {
              {"descriptor only, live", "GetSerialNumber", -1, 256, OSTREK_READDATAFEATURENOTDEFINED},
              {"descriptor only, live, no room", "GetSerialNumber", -1, 0, OSTREK_READDATAFEATURENOTDEFINED},
              {"descriptor or live, live", "GetExposureTime", -1, 256, 0},
              {"live only, live, no room", "GetPictureCounter", -1, 1, OSTREK_READDATASMALLBUFFER},
          });

    ASSERT_EQ(Read("GetSerialNumber", 0).code, 0);
    const size_t asked = DescriptorRequests();
    check("after a refresh",
          {
              {"descriptor only, live", "GetSerialNumber", -1, 256, OSTREK_READDATANOTSUPPORTEDMODE},
              {"descriptor only, live, no room", "GetSerialNumber", -1, 0, OSTREK_READDATASMALLBUFFER},
              {"descriptor only, refreshed, no room", "GetSerialNumber", 0, 1, OSTREK_READDATASMALLBUFFER},
              {"live only, refreshed", "GetPictureCounter", 0, 256, OSTREK_READDATANOTSUPPORTEDMODE},
              {"a part, refreshed", "GetIDGeneral", 0, 256, OSTREK_READDATANOTSUPPORTEDMODE},
          });
    // The refreshes above asked the sensor (and had its reply) before their -1 and -2.
    EXPECT_EQ(DescriptorRequests(), asked + 3);
}

// A name outside the list answers -3 (-1 without room for the NUL) in every state and cache
// mode, before any step of the mode: before any profile (where a listed name read live gives
// -4), from a sensor that has stopped answering (where a refresh gives -5), after a profile and
// a refresh. It asks the sensor nothing.
TEST_F(SensorConnection, UnlistedNamesAnswerMinus3InEveryState)
{
    const char *const names[] = {"NoSuchProperty", "GetNoSuchProperty\r", "serialnumber", "GetSerialNumber\r\n"};
    // seen: whether the simulator reads what it is sent (a stalled one reads nothing).
    auto check = [&](const char *state, bool seen) {
        const size_t commands = sim->Commands().size();
        for (const char *name : names) {
            for (const int cacheMode : {-1, 0, 500, -2}) {
                SCOPED_TRACE(std::string(state) + ", cache mode " + std::to_string(cacheMode) + ": " + name);
                char buffer[64];
                std::memset(buffer, 'x', sizeof buffer);
                EXPECT_EQ(Ostrek_ReadData(handle, name, buffer, int(sizeof buffer), cacheMode),
                          OSTREK_READDATAFEATURENOTDEFINED);
                EXPECT_EQ(buffer[0], '\0');
                EXPECT_EQ(Ostrek_ReadData(handle, name, buffer, 0, cacheMode), OSTREK_READDATASMALLBUFFER);
                EXPECT_EQ(Ostrek_ReadData(handle, name, nullptr, 64, cacheMode), OSTREK_READDATASMALLBUFFER);
            }
        }
        // A request would have been answered, so recorded, before its call returned.
        if (seen) {
            EXPECT_EQ(sim->Commands().size(), commands) << state << ": the sensor was asked";
        }
    };
    ASSERT_EQ(Read("GetExposureTime", -1).code, OSTREK_READDATANOSCAN);
    check("before any profile", true);

    ASSERT_TRUE(sim->SetStalled(true));
    check("the sensor silent", false);
    ASSERT_TRUE(sim->SetStalled(false));

    sim->QueueDataContainers(1);
    std::vector<double> x(2048);
    ASSERT_GT(Ostrek_GetXZIExtended(handle, x.data(), nullptr, nullptr, nullptr, 2048, nullptr, nullptr, kWaitMs,
                                    nullptr, 0, nullptr),
              0);
    ASSERT_EQ(Read("GetSerialNumber", 0).code, 0);
    check("after a profile and a refresh", true);
}

} // namespace

// A ring of exactly two profile containers, so the read position comes round
// to 0 after two reads. Catches (1) live values answering "no scan" after a
// read that only looks at the ring moved its read position to 0 when it
// wrapped, and (2) RawData handing out the bytes of a newer container that
// the transport wrote over the one the last profile read took.
TEST_F(SensorConnection, LastReadContainerAndLiveValuesSurviveTheRingComingRound)
{
    constexpr int kPoints = 4096;
    std::vector<double> x(kPoints), z(kPoints);
    std::vector<unsigned char> first(1 << 20);
    auto readProfile = [&](std::vector<unsigned char> *raw) {
        int pictureCounter = -1;
        const int n = Ostrek_GetXZIExtended(handle, x.data(), z.data(), nullptr, nullptr, kPoints, nullptr, nullptr,
                                            kWaitMs, raw ? raw->data() : nullptr, raw ? int(raw->size()) : 0,
                                            &pictureCounter);
        EXPECT_GT(n, 0);
        return pictureCounter;
    };

    // Learn the container size, then reconnect with a ring of two of them.
    sim->QueueDataContainers(1);
    readProfile(&first);
    uint32_t containerBytes = 0;
    std::memcpy(&containerBytes, first.data() + 4, 4);
    ASSERT_GT(containerBytes, 0u);
    ASSERT_LT(containerBytes, first.size());
    ASSERT_EQ(Ostrek_Disconnect(handle), nullptr);
    handle = nullptr;
    struct RestoreFifoSize
    {
        ~RestoreFifoSize()
        {
            std::string text = "SetDllFiFoSize=41984000";
            Ostrek_WriteData(nullptr, text.c_str(), int(text.size()));
        }
    } restore;
    std::string setSize = "SetDllFiFoSize=" + std::to_string(2 * containerBytes);
    ASSERT_EQ(Ostrek_WriteData(nullptr, setSize.c_str(), int(setSize.size())), int(setSize.size()));
    std::string port = std::to_string(sim->Port());
    const char ip[] = "127.0.0.1";
    handle = Ostrek_Connect(ip, port.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForReady());

    auto waitForFill = [&](int percent) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Ostrek_GetDllFiFoState(handle) < percent) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    };

    // Both places taken and consumed: the read position stands at the end.
    sim->QueueDataContainers(2);
    readProfile(nullptr);
    const int taken = readProfile(&first);
    ASSERT_GE(taken, 0);
    const Reply before = Read("RawData", -1, 1 << 20);
    ASSERT_EQ(before.code, 0);
    const Bytes lastRead(first.begin(), first.begin() + containerBytes);

    // A new container at place 0, unread: live reads only look at the ring.
    sim->QueueDataContainers(1);
    ASSERT_TRUE(waitForFill(50));
    for (int i = 0; i < 3; ++i) {
        const Reply r = Read("GetPictureCounter", -1);
        EXPECT_EQ(r.code, 0) << "live read " << i;
        EXPECT_EQ(r.text, std::to_string(taken));
    }

    // A second new container fills place 1; the first went over place 0,
    // where the last-read container was. RawData still gives that one.
    sim->QueueDataContainers(1);
    ASSERT_TRUE(waitForFill(100));
    std::vector<unsigned char> raw(containerBytes + 1, 0xEE);
    std::string name = "RawData";
    ASSERT_EQ(Ostrek_ReadData(handle, name.c_str(), reinterpret_cast<char *>(raw.data()), int(raw.size()), -1), 0);
    EXPECT_TRUE(std::equal(lastRead.begin(), lastRead.end(), raw.begin())) << "RawData holds another container";

    // The next profile read takes the newer container and RawData follows it.
    const int next = readProfile(&first);
    EXPECT_NE(next, taken);
    ASSERT_EQ(Ostrek_ReadData(handle, name.c_str(), reinterpret_cast<char *>(raw.data()), int(raw.size()), -1), 0);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + containerBytes, raw.begin()));
}

// Catches a property read going to the sensor as its own text: whatever the
// name, key and cache mode, only the descriptor request is ever sent (and the
// request family's own requests).
TEST_F(SensorConnection, PropertyReadsSendOnlyTheDescriptorRequest)
{
    const size_t before = sim->CommandCount();
    ASSERT_EQ(Read("GetSerialNumber", 0).code, 0);  // one fresh descriptor for the cached reads
    for (const auto &entry : PropertyTable()) {
        if (entry.second.first == Family::Request)
            continue;
        for (const std::string &key : FourKeys(entry.first)) {
            for (int cacheMode : {-2, -1, 3600000}) {
                std::vector<char> buffer(1 << 16);
                std::string name = key;
                Ostrek_ReadData(handle, name.c_str(), buffer.data(), int(buffer.size()), cacheMode);
            }
        }
    }
    // A marker command: once it is on record, every read's traffic is too.
    Write("SetExposureTime=100\r");
    const std::vector<ReceivedCommand> all = sim->Commands();
    ASSERT_GT(all.size(), before);
    size_t descriptorRequests = 0;
    for (size_t i = before; i + 1 < all.size(); ++i) {
        EXPECT_EQ(all[i].text, "get_xmldescriptorexpert\r") << "command " << i;
        descriptorRequests += all[i].text == "get_xmldescriptorexpert\r";
    }
    EXPECT_EQ(descriptorRequests, 1u);
    EXPECT_EQ(all.back().text, "SetExposureTime=100\r");
}

// The port operations of a register-map module: argument checks, size reporting, port
// information, URL records and the legacy URL list, stacked access, the XML register and
// the four standard commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/GenTLRegMapPort.h"
#include "core/LastError.h"
#include "core/TLLogMessage.h"

using namespace GenTLCore;

namespace {

// Returns a copy of the recorded error so tests can compare its text. If no record exists, the
// EXPECT marks the test as failed but execution goes on with a default record. Call it right after
// the refused operation, before another call can record something else.
ThreadErrorRecord LastError()
{
    ThreadErrorRecord record;
    EXPECT_TRUE(GetLastError(record));
    return record;
}

// 60 characters, so URLs built from it end in the hexadecimal size 3c. The expected strings below
// derive that number from size(), so this text can change without touching them.
const std::string kXml = "<?xml version=\"1.0\"?><RegisterDescription ModelName=\"Test\"/>";

// IdCmd0 stands for four consecutive ids, 4 to 7, one for each standard command, which is why the
// next free id is 8. WriteUInt32Register relies on that run being unbroken.
enum : uint32_t { IdWord = 1, IdWordRO = 2, IdXml = 3, IdCmd0 = 4, IdBlob = 8 };

// The layout matters to the tests: 0x0 and 0x4 are adjacent, so one 8-byte read covers both words,
// while 0x8 to 0xF is a gap before the 8-byte raw register at 0x10. The command rows must stay in
// the order of their ids, because an id's distance from IdCmd0 selects the command.
const RegisterDescriptor kTable[] = {
    {IdWord, RegTypeUInt32, 0x0, 4, RegAccessRW, 0},
    {IdWordRO, RegTypeUInt32, 0x4, 4, RegAccessRO, 0},
    {IdBlob, RegTypeRaw, 0x10, 8, RegAccessRW, 0},
    {IdCmd0 + 0, RegTypeUInt32, StandardCommandBase + 0x0, 4, RegAccessWO, 0},
    {IdCmd0 + 1, RegTypeUInt32, StandardCommandBase + 0x4, 4, RegAccessWO, 0},
    {IdCmd0 + 2, RegTypeUInt32, StandardCommandBase + 0x8, 4, RegAccessWO, 0},
    {IdCmd0 + 3, RegTypeUInt32, StandardCommandBase + 0xC, 4, RegAccessWO, 0},
};

// A small module built the way every framework module builds its map and URL.
class TestModule : public GenTLRegMapPort
{
public:
    // Only stores the two switches. Registers and URL come from Init, so a test can still change
    // xml or set its own URL records after construction.
    explicit TestModule(bool withUrl = true, bool hasPort = true) : withUrl(withUrl), hasPort(hasPort) {}

    std::string GetID() override { return "TestModuleId"; }
    std::string GetModuleName() override { return "TestModule"; }
    std::string GetPortName() override { return "TestPort"; }
    bool HasPort() override { return hasPort; }

    // Registers must be added before FinalizeRegMap closes the map. The XML register and the URL
    // record are both built from the same xml string, which keeps the announced address and size
    // in step with what a read returns.
    void Init() override
    {
        AddRegisters(kTable);
        AddXmlRegister(IdXml, xml);
        RunAddTLRegisters();
        FinalizeRegMap();
        if (withUrl)
            SetPortURLs({MakeLocalXmlPortURLInfo("test.xml", xml, std::vector<uint8_t>(20, 0xAB))});
    }

    // Serves the whole XML text for its one register and leaves any other id to the base class.
    GC_ERROR ReadStringRegister(uint32_t id, std::string &v) override
    {
        if (id != IdXml)
            return GenTLRegMapPort::ReadStringRegister(id, v);
        v = xml;
        return 0;
    }
    GC_ERROR ReadUInt32Register(uint32_t id, uint32_t &v) override
    {
        // Logged before the failure check, so a read that fails still shows up in reads. Tests use
        // this to tell "the handler ran and failed" from "the handler was never reached".
        reads.push_back(id);
        if (id == failingId)
            return Refuse(GC_ERR_IO, "TestModule: read failed");
        // A word that was never written reads as 0, because the map lookup inserts a zero entry.
        v = words[id];
        return 0;
    }
    GC_ERROR WriteUInt32Register(uint32_t id, uint32_t v) override
    {
        // Ids 4 to 7 become commands 0 to 3. A write to StandardCommandBase + 0x8, for example,
        // arrives as id 6 and runs command 2. The written value plays no part and is not stored in
        // words.
        if (id >= IdCmd0 && id < IdCmd0 + 4)
            return ExecuteStandardCommand(static_cast<StandardCommand>(id - IdCmd0));
        words[id] = v;
        return 0;
    }
    // The id is ignored because the table holds a single raw register.
    GC_ERROR ReadRawRegister(uint32_t, std::vector<uint8_t> &v) override
    {
        v = blob;
        return 0;
    }
    // Replaces the whole content, so v has to be the complete 8 bytes even when the port write
    // covered only part of the register. WritesEveryEntryInOrder checks this with a 2-byte write.
    GC_ERROR WriteRawRegister(uint32_t, const std::vector<uint8_t> &v) override
    {
        blob = v;
        return 0;
    }

    // Persistence and streaming hooks: answers and a log of the calls.
    bool PrepareTLFeaturePersistence() override { return Hook("prepTL", tlPrepare); }
    bool PrepareCoreFeaturePersistence() override { return Hook("prepCore", corePrepare); }
    bool EndTLFeaturePersistence() override { return Hook("endTL", tlEnd); }
    bool EndCoreFeaturePersistence() override { return Hook("endCore", coreEnd); }
    // The streaming hooks share their answers with the persistence hooks above; only the logged
    // names differ, by a leading "s". A test that sets tlPrepare to false therefore makes both
    // kinds of preparation refuse.
    bool PrepareTLRegisterStreaming() override { return Hook("sprepTL", tlPrepare); }
    bool PrepareCoreRegisterStreaming() override { return Hook("sprepCore", corePrepare); }
    bool EndTLRegisterStreaming() override { return Hook("sendTL", tlEnd); }
    bool EndCoreRegisterStreaming() override { return Hook("sendCore", coreEnd); }
    // Logs the call before giving the answer, so a hook that refuses is recorded as well and the
    // log shows the exact order of calls.
    bool Hook(const char *name, bool answer)
    {
        hooks.push_back(name);
        return answer;
    }

    bool withUrl;
    bool hasPort;
    std::string xml = kXml;   // set before EnsureInitialized
    std::map<uint32_t, uint32_t> words;
    // Eight bytes, matching the length of the IdBlob row in kTable.
    std::vector<uint8_t> blob = std::vector<uint8_t>(8, 0);
    std::vector<uint32_t> reads;
    // 0 means no read fails, since the ids in the table start at 1.
    uint32_t failingId = 0;
    bool tlPrepare = true, corePrepare = true, tlEnd = true, coreEnd = true;
    std::vector<std::string> hooks;
};

// A module that is ready for port calls once constructed. Tests that must change xml first use
// TestModule and call EnsureInitialized themselves. Initialization runs inside this constructor,
// when the TestModule part is complete, so its overrides are in effect; overrides in a class
// derived from this one are not yet.
struct ReadyModule : TestModule
{
    explicit ReadyModule(bool withUrl = true, bool hasPort = true) : TestModule(withUrl, hasPort)
    {
        EnsureInitialized();
    }
};

// Restores the log level a test raised.
struct LogLevelGuard
{
    // Read when the guard is declared, so the declaration has to come before the test changes the
    // level. The destructor restores it even when an ASSERT leaves the test early.
    uint64_t saved = CurrentLogLevel.load();
    ~LogLevelGuard() { CurrentLogLevel = saved; }
};

} // namespace

// ---------------------------------------------------------------- read and write

TEST(PortReadWrite, RefusesMissingBufferSizeOrZeroSize)
{
    ReadyModule m;
    uint8_t buf[4];
    size_t zero = 0;
    EXPECT_EQ(m.ReadPort(0, buf, &zero), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(LastError().text, "ReadPort: invalid buffer/size pointer");
    size_t four = 4;
    EXPECT_EQ(m.ReadPort(0, nullptr, &four), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(four, 4u) << "a refused call leaves the size alone";
    EXPECT_EQ(m.ReadPort(0, buf, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m.WritePort(0, nullptr, &four), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "WritePort: invalid buffer/size pointer");
    // The refusals came before any register handler ran.
    EXPECT_TRUE(m.reads.empty());
}

TEST(PortReadWrite, FailedTransferReportsSizeZero)
{
    ReadyModule m;
    // The 8-byte read at 0 spans IdWord and IdWordRO. With the second word failing, the reported
    // size must be 0 and not 4, so a caller never sees a partial count.
    m.failingId = IdWordRO;
    uint8_t buf[8];
    size_t size = 8;
    EXPECT_EQ(m.ReadPort(0, buf, &size), GC_ERR_IO);
    EXPECT_EQ(size, 0u);
    // The size is both input and output, and the failed call has set it to 0. Without this reset
    // the next call would be refused for its zero size and never reach the access check.
    size = 4;
    EXPECT_EQ(m.WritePort(0x4, buf, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(size, 0u);
    size = 4;
    uint32_t v = 0x12345678;
    EXPECT_EQ(m.WritePort(0x0, &v, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(m.words[IdWord], 0x12345678u);
}

TEST(PortReadWrite, PortWithoutRegisterMapRefusesEverything)
{
    // The second argument turns the port off. The first skips the URL record, so the refusals
    // below come from the missing port alone.
    ReadyModule m(false, false);
    uint8_t buf[4];
    size_t size = 4;
    EXPECT_EQ(m.ReadPort(0, buf, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(LastError().text, "Port functionality not implemented for this module.");
    size = 4;
    EXPECT_EQ(m.WritePort(0, buf, &size), GC_ERR_NOT_IMPLEMENTED);
    size = sizeof(buf);
    // Port information is refused too, even for a flag that needs no register access.
    EXPECT_EQ(m.GetPortInfo(PORT_INFO_ACCESS_READ, nullptr, buf, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "Port functionality not implemented for this module.");
    uint32_t count = 7;
    EXPECT_EQ(m.GetNumPortURLs(&count), GC_ERR_NOT_IMPLEMENTED);
    // The URL queries name themselves in their text, unlike the read, write and information calls
    // above, which share one general message.
    EXPECT_EQ(LastError().text, "GetNumPortURLs: this module does not implement a port");
    INFO_DATATYPE type;
    EXPECT_EQ(m.GetPortURLInfo(0, URL_INFO_URL, &type, buf, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "GetPortURLInfo: this module does not implement a port");
}

// The consumer reads the XML by the address and size its URL announces: it must get the
// text exactly, without a terminator, and nothing past it.
TEST(PortXml, UrlRecordAnnouncesTheRegisterThatHoldsTheText)
{
    ReadyModule m;
    uint32_t count = 0;
    ASSERT_EQ(m.GetNumPortURLs(&count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);

    char url[128];
    size_t size = sizeof(url);
    INFO_DATATYPE type = 0;
    ASSERT_EQ(m.GetPortURLInfo(0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
    char expected[64];
    // The URL holds the file name, the register address and the size, the last two in hexadecimal
    // without a 0x prefix. For the 60-byte kXml it is "local:test.xml;f0000000;3c".
    std::snprintf(expected, sizeof(expected), "local:test.xml;f0000000;%zx", kXml.size());
    EXPECT_STREQ(url, expected);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);

    uint64_t address = 0, fileSize = 0;
    // On input the size is the capacity of the buffer, here one 64-bit value. It is set again for
    // each query because the call may change it.
    size = 8;
    ASSERT_EQ(m.GetPortURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), GC_ERR_SUCCESS);
    size = 8;
    ASSERT_EQ(m.GetPortURLInfo(0, URL_INFO_FILE_SIZE, &type, &fileSize, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(address, XmlRegisterAddress);
    EXPECT_EQ(fileSize, kXml.size());

    // Exactly the announced size, with no room for a terminator; the text is rebuilt from the
    // iterators below and not as a C string.
    std::vector<char> text(fileSize);
    size = fileSize;
    ASSERT_EQ(m.ReadPort(address, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, fileSize);
    EXPECT_EQ(std::string(text.begin(), text.end()), kXml);

    // 61 bytes for a 60-byte text. The read must be refused as a whole, not shortened to what is
    // there.
    std::vector<char> more(fileSize + 1);
    size = more.size();
    EXPECT_EQ(m.ReadPort(address, more.data(), &size), GC_ERR_INVALID_ADDRESS);
    uint8_t byte;
    size = 1;
    EXPECT_EQ(m.WritePort(address, &byte, &size), GC_ERR_ACCESS_DENIED) << "the XML register is read-only";
}

TEST(PortXml, LegacyUrlListCountsEveryNul)
{
    ReadyModule m;
    // A null buffer makes the call a size query: the needed byte count comes back through size.
    size_t size = 0;
    ASSERT_EQ(m.GetPortURL(nullptr, &size), GC_ERR_SUCCESS);
    char expected[96];
    int n = std::snprintf(expected, sizeof(expected), "local:test.xml;f0000000;%zx?SchemaVersion=1.1.0", kXml.size());
    // Two extra bytes: one NUL ends the URL and a second ends the list. With the 60-byte kXml the
    // text has 46 characters, so the size is 48. The schema version suffix belongs to this legacy
    // form; URL_INFO_URL returns the URL without it.
    ASSERT_EQ(size, static_cast<size_t>(n) + 2);

    std::vector<char> buf(size, 'x');
    // One byte short, enough for the URL and its own NUL but not for the NUL that ends the list.
    // The refusal leaves the size as given and does not report the needed one.
    size_t small = size - 1;
    EXPECT_EQ(m.GetPortURL(buf.data(), &small), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, size - 1);
    EXPECT_EQ(LastError().text, "GetPortURL: the buffer is not sufficient for the URL string.");

    size_t full = size;
    ASSERT_EQ(m.GetPortURL(buf.data(), &full), GC_ERR_SUCCESS);
    // Compared with an explicit length so that both NULs count; a C string comparison would stop
    // at the first.
    EXPECT_EQ(std::string(buf.data(), full), std::string(expected) + std::string(2, '\0'));

    // Having no URL gives GC_ERR_NO_DATA even for a pure size query, which keeps it distinct from
    // the invalid parameter error for a missing size pointer.
    ReadyModule none(false);
    EXPECT_EQ(none.GetPortURL(nullptr, &size), GC_ERR_NO_DATA);
    EXPECT_EQ(LastError().text, "GetPortURL: no URL's available for this port");
    EXPECT_EQ(m.GetPortURL(nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST(PortUrlInfo, RecordAnswersAndRefusals)
{
    // One query against one URL record. flags sets the file version, schema version and SHA1
    // markers together, shaBytes is the length of the stored hash, and a null text marks a row
    // that must succeed.
    struct Case
    {
        const char *why;
        uint32_t index;
        URL_INFO_CMD command;
        int32_t scheme;
        bool flags;
        size_t shaBytes;
        GC_ERROR code;
        const char *text;
    };
    // Compared character for character, including the two spaces before "available".
    const char *localOnly = "GetPortURLInfo: XML file register address/size  available only for local URL scheme";
    // The rows show what gates an answer. Register address and file size need the local scheme,
    // while the file name is also given for a file URL. Versions and hash need their flag, and the
    // hash must also be long enough: 3 bytes are refused although the flag is set.
    const Case cases[] = {
        {"index past the list", 1, URL_INFO_URL, URL_SCHEME_LOCAL, true, 20, GC_ERR_INVALID_INDEX,
         "GetPortURLInfo: invalid URL index, not that many URLs available"},
        {"command 11", 0, 11, URL_SCHEME_LOCAL, true, 20, GC_ERR_NOT_IMPLEMENTED,
         "GetPortURLInfo: unknown URL info command requested"},
        {"negative command", 0, -1, URL_SCHEME_LOCAL, true, 20, GC_ERR_NOT_IMPLEMENTED,
         "GetPortURLInfo: unknown URL info command requested"},
        {"file size of a file URL", 0, URL_INFO_FILE_SIZE, URL_SCHEME_FILE, true, 20, GC_ERR_NOT_AVAILABLE, localOnly},
        {"address of a web URL", 0, URL_INFO_FILE_REGISTER_ADDRESS, URL_SCHEME_HTTP, true, 20, GC_ERR_NOT_AVAILABLE,
         localOnly},
        {"file name of a web URL", 0, URL_INFO_FILENAME, URL_SCHEME_HTTP, true, 20, GC_ERR_NOT_AVAILABLE, localOnly},
        {"file name of a file URL", 0, URL_INFO_FILENAME, URL_SCHEME_FILE, true, 20, GC_ERR_SUCCESS, nullptr},
        {"schema without flag", 0, URL_INFO_SCHEMA_VER_MINOR, URL_SCHEME_LOCAL, false, 20, GC_ERR_NOT_AVAILABLE,
         "GetPortURLInfo: schema version not available"},
        {"file version without flag", 0, URL_INFO_FILE_VER_SUBMINOR, URL_SCHEME_LOCAL, false, 20,
         GC_ERR_NOT_AVAILABLE, "GetPortURLInfo: XML version not available"},
        {"SHA1 without flag", 0, URL_INFO_FILE_SHA1_HASH, URL_SCHEME_LOCAL, false, 20, GC_ERR_NOT_AVAILABLE,
         "GetPortURLInfo: SHA1 hash not available"},
        {"SHA1 shorter than 20 bytes", 0, URL_INFO_FILE_SHA1_HASH, URL_SCHEME_LOCAL, true, 3, GC_ERR_NOT_AVAILABLE,
         "GetPortURLInfo: SHA1 hash not available"},
        {"SHA1", 0, URL_INFO_FILE_SHA1_HASH, URL_SCHEME_LOCAL, true, 20, GC_ERR_SUCCESS, nullptr},
        {"scheme of a web URL", 0, URL_INFO_SCHEME, URL_SCHEME_HTTP, false, 0, GC_ERR_SUCCESS, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Built without a URL of its own, so Init cannot replace the record that is set below.
        TestModule m(false);
        PortURLInfo info = MakeLocalXmlPortURLInfo("a.xml", "abc", std::vector<uint8_t>(c.shaBytes, 0x5A));
        // Starts from a valid local record and overwrites only the fields the row controls, so a
        // refusal can be traced to them.
        info.scheme = c.scheme;
        info.hasFileVersion = info.hasSchemaVersion = info.hasSha1 = c.flags;
        m.SetPortURLs({info});
        uint8_t buf[64];
        size_t size = sizeof(buf);
        INFO_DATATYPE type = -1;
        GC_ERROR err = m.GetPortURLInfo(c.index, c.command, &type, buf, &size);
        EXPECT_EQ(err, c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(LastError().text, c.text);
            EXPECT_EQ(size, sizeof(buf)) << "a refusal leaves the size alone";
        }
        if (err == GC_ERR_SUCCESS && c.command == URL_INFO_FILE_SHA1_HASH) {
            EXPECT_EQ(size, 20u);
            EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
            EXPECT_EQ(std::vector<uint8_t>(buf, buf + 20), std::vector<uint8_t>(20, 0x5A));
        }
        if (err == GC_ERR_SUCCESS && c.command == URL_INFO_SCHEME) {
            int32_t scheme;
            // Copied out because buf is a plain byte array with no alignment promised for a 32-bit
            // integer.
            std::memcpy(&scheme, buf, 4);
            EXPECT_EQ(scheme, URL_SCHEME_HTTP) << "the scheme is always available";
        }
        if (err == GC_ERR_SUCCESS && c.command == URL_INFO_FILENAME) {
            EXPECT_STREQ(reinterpret_cast<char *>(buf), "a.xml");
        }
    }
}

TEST(PortUrlInfo, ModuleWithEmptyListHasNoUrlsButAPort)
{
    TestModule m(false);
    m.SetPortURLs({});
    // Starts at 9 so that the 0 checked below must have been written by the call. An empty list is
    // a success with count 0; only a module without a port answers GC_ERR_NOT_IMPLEMENTED.
    uint32_t count = 9;
    ASSERT_EQ(m.GetNumPortURLs(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m.GetNumPortURLs(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "GetNumPortURLs: invalid num_urls pointer");
    size_t size = 4;
    uint8_t buf[4];
    INFO_DATATYPE type;
    // With no records, index 0 is already past the end.
    EXPECT_EQ(m.GetPortURLInfo(0, URL_INFO_URL, &type, buf, &size), GC_ERR_INVALID_INDEX);
}

// A module whose XML is 12,345 bytes: its register at 0xF0000000 is exactly that long, the
// URL announces exactly that size, and a consumer reading it whole, in pieces or stacked gets
// the text byte for byte, while a byte past it or before it is refused.
TEST(PortXml, LargeTextIsServedExactlyAsItsUrlAnnounces)
{
    std::string big;
    big.reserve(12345);
    // Numbered nodes make the text differ from place to place, so bytes served from a wrong offset
    // do not match. The loop stops at or beyond the target and the resize below trims the last
    // node to land on 12,345.
    for (size_t i = 0; big.size() < 12345; ++i)
        big += "<Node" + std::to_string(i) + "/>";
    big.resize(12345);

    // Not a ReadyModule: the large text has to be in place before Init builds the register and the
    // URL from it.
    TestModule m;
    m.xml = big;
    m.EnsureInitialized();

    const Register *xmlRegister = nullptr;
    for (const auto &r : m.GetRegisters())
        if (r->address == XmlRegisterAddress)
            xmlRegister = r.get();
    ASSERT_NE(xmlRegister, nullptr);
    EXPECT_EQ(xmlRegister->length, 12345u);
    EXPECT_EQ(xmlRegister->type, RegTypeString);
    EXPECT_EQ(xmlRegister->access, RegAccessRO);
    // The upper bound is exclusive, one past the last byte: 0xF0000000 + 0x3039 = 0xF0003039.
    EXPECT_EQ(m.GetUpperBound(), XmlRegisterAddress + 12345);

    char url[128];
    size_t size = sizeof(url);
    INFO_DATATYPE type = 0;
    ASSERT_EQ(m.GetPortURLInfo(0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, "local:test.xml;f0000000;3039");
    // The returned size counts the terminating NUL, as sizeof does for the literal: 28 characters
    // plus 1.
    EXPECT_EQ(size, sizeof("local:test.xml;f0000000;3039"));

    struct Slice {
        const char *why;
        // Signed, so that a row can start before the register; -1 gives address 0xEFFFFFFF.
        int64_t offset;   // from 0xF0000000
        size_t size;
        GC_ERROR code;
        const char *text;
    };
    // The edges in numbers: 4000 + 200 crosses 4096, 12288 + 57 ends exactly at 12345, and 12344 +
    // 2 goes one byte too far. Running past the end of the map and touching an unmapped address
    // inside it have different error texts.
    const Slice slices[] = {
        {"whole text", 0, 12345, GC_ERR_SUCCESS, nullptr},
        {"first byte", 0, 1, GC_ERR_SUCCESS, nullptr},
        {"last byte", 12344, 1, GC_ERR_SUCCESS, nullptr},
        {"across a 4 KiB boundary", 4000, 200, GC_ERR_SUCCESS, nullptr},
        {"tail of 4 KiB reads", 12288, 57, GC_ERR_SUCCESS, nullptr},
        {"one byte past the text", 12344, 2, GC_ERR_INVALID_ADDRESS,
         "The read request exceeds bounds of the register map."},
        {"starting at the upper bound", 12345, 1, GC_ERR_INVALID_ADDRESS,
         "The read request exceeds bounds of the register map."},
        {"one byte of the gap before", -1, 2, GC_ERR_INVALID_ADDRESS, "The read request contains invalid addresses."},
    };
    for (const Slice &c : slices) {
        SCOPED_TRACE(c.why);
        // 'Z' does not occur in the generated text, so a byte the read left unwritten makes the
        // comparison fail.
        std::vector<char> out(c.size, 'Z');
        size = c.size;
        EXPECT_EQ(m.ReadPort(XmlRegisterAddress + c.offset, out.data(), &size), c.code);
        if (c.code == GC_ERR_SUCCESS) {
            EXPECT_EQ(size, c.size);
            // Reached only by the successful rows, so the negative offset is never passed to
            // substr.
            EXPECT_EQ(std::string(out.begin(), out.end()), big.substr(c.offset, c.size));
        } else {
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(LastError().text, c.text);
        }
    }

    // The way a consumer fetches a large file: stacked reads of 4 KiB and a short last one.
    std::vector<char> text(12345, 'Z');
    std::vector<PORT_REGISTER_STACK_ENTRY> entries;
    // Yields three entries of 4096 bytes and one of 57, the four counted below. The entries point
    // straight into text, which must not be resized while they are in use.
    for (size_t at = 0; at < text.size(); at += 4096)
        entries.push_back({XmlRegisterAddress + at, text.data() + at, std::min<size_t>(4096, text.size() - at)});
    size_t count = entries.size();
    ASSERT_EQ(m.ReadPortStacked(entries.data(), &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(text.begin(), text.end()), big);

    uint8_t byte = 0;
    size = 1;
    EXPECT_EQ(m.WritePort(XmlRegisterAddress + 100, &byte, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(LastError().text, "The write request contains unwritable register(s).");
}

// ---------------------------------------------------------------- port information

TEST(PortInfo, AnswersEveryCommandAndRefusesOthers)
{
    ReadyModule m;
    struct Text
    {
        PORT_INFO_CMD command;
        const char *value;
    };
    const Text texts[] = {
        {PORT_INFO_ID, "TestModuleId"},
        {PORT_INFO_MODULE, "TestModule"},
        {PORT_INFO_PORTNAME, "TestPort"},
        {PORT_INFO_VENDOR, ""},   // the default branding answers empty texts
        {PORT_INFO_VERSION, ""},
    };
    // type starts at -1, so the check below proves that the call filled it in.
    for (const Text &t : texts) {
        SCOPED_TRACE(t.command);
        char buf[64];
        size_t size = sizeof(buf);
        INFO_DATATYPE type = -1;
        ASSERT_EQ(m.GetPortInfo(t.command, &type, buf, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(buf, t.value);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
    }
    struct Flag
    {
        PORT_INFO_CMD command;
        bool value;
    };
    const Flag flags[] = {
        {PORT_INFO_LITTLE_ENDIAN, true}, {PORT_INFO_BIG_ENDIAN, false}, {PORT_INFO_ACCESS_READ, true},
        {PORT_INFO_ACCESS_WRITE, true},  {PORT_INFO_ACCESS_NA, false},  {PORT_INFO_ACCESS_NI, false},
    };
    for (const Flag &f : flags) {
        SCOPED_TRACE(f.command);
        // 0xEE is neither 0 nor 1, so a value the call left untouched fails for true and false
        // flags alike.
        bool8_t value = 0xEE;
        size_t size = 1;
        INFO_DATATYPE type = -1;
        ASSERT_EQ(m.GetPortInfo(f.command, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(value, f.value ? 1 : 0);
        EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
    }
    // The first custom id is refused like any other unknown command, as this module defines none
    // of its own.
    for (PORT_INFO_CMD command : {PORT_INFO_CMD(13), PORT_INFO_CMD(-1), PORT_INFO_CMD(PORT_INFO_CUSTOM_ID)}) {
        SCOPED_TRACE(command);
        char buf[8];
        size_t size = sizeof(buf);
        INFO_DATATYPE type;
        EXPECT_EQ(m.GetPortInfo(command, &type, buf, &size), GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(LastError().text, "GetPortInfo: unknown port info command requested");
    }
}

// ---------------------------------------------------------------- stacked access

TEST(PortStacked, StopsAtTheFirstFailureAndCountsCompletedEntries)
{
    ReadyModule m;
    m.words[IdWord] = 11;
    // Makes the middle entry fail, with a readable entry on either side of it.
    m.failingId = IdWordRO;
    uint32_t a = 0, b = 0, c = 0;
    PORT_REGISTER_STACK_ENTRY entries[] = {{0x0, &a, 4}, {0x4, &b, 4}, {0x0, &c, 4}};
    size_t count = 3;
    EXPECT_EQ(m.ReadPortStacked(entries, &count), GC_ERR_IO);
    // On return the count is the number of entries completed before the failure, which is also the
    // index of the failing entry.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(entries[1].Size, 4u) << "the failing entry keeps its size";
    EXPECT_EQ(m.reads, (std::vector<uint32_t>{IdWord, IdWordRO})) << "the third entry is not read";

    m.failingId = 0;
    // The count must be restored since the failed call reduced it to 1. The entries can be reused
    // as they are because their sizes were kept.
    count = 3;
    ASSERT_EQ(m.ReadPortStacked(entries, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);
}

TEST(PortStacked, RefusesBadEntriesWithoutTouchingMemory)
{
    ReadyModule m;
    size_t count = 2;
    EXPECT_EQ(m.ReadPortStacked(nullptr, &count), GC_ERR_INVALID_PARAMETER);
    // Missing entries set the count to 0, unlike ReadPort with a missing buffer, which leaves its
    // size alone.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(LastError().text, "ReadPortStacked: invalid pointer to register entries or their size");
    PORT_REGISTER_STACK_ENTRY one[1] = {{0x0, nullptr, 4}};
    EXPECT_EQ(m.WritePortStacked(one, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "WritePortStacked: invalid pointer to register entries or their size");

    // With no entries to process the call succeeds, even though the one entry here has a null
    // buffer.
    count = 0;
    EXPECT_EQ(m.ReadPortStacked(one, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);

    uint32_t value = 0;
    PORT_REGISTER_STACK_ENTRY entries[] = {
        {0x0, &value, 4},
        {0x0, nullptr, 4},   // a null buffer with a size is never read into
    };
    count = 2;
    EXPECT_EQ(m.ReadPortStacked(entries, &count), GC_ERR_INVALID_PARAMETER);
    // The valid first entry is still carried out; checking happens entry by entry, not for the
    // whole list up front.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(entries[1].Size, 4u);

    entries[1] = {0x0, &value, 0};
    count = 2;
    EXPECT_EQ(m.ReadPortStacked(entries, &count), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(LastError().text, "The read request of zero size required.");

    // An address near 2^64 whose end wraps to a small number must not reach register 0.
    entries[1] = {~0ull - 1, &value, 4};
    count = 2;
    // The address is 2^64 - 2, so adding 4 bytes wraps the end to 2. A check of that sum alone
    // against the upper bound would let the write through.
    EXPECT_EQ(m.WritePortStacked(entries, &count), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(count, 1u);
}

TEST(PortStacked, WritesEveryEntryInOrder)
{
    ReadyModule m;
    uint32_t first = 1, second = 2;
    uint8_t patch[2] = {0xAA, 0xBB};
    // Two writes to the same word make the order visible, since the later value must win. The
    // third starts at 0x12, two bytes into the raw register at 0x10, so only bytes 2 and 3 of the
    // blob may change and the other six must be preserved.
    PORT_REGISTER_STACK_ENTRY entries[] = {{0x0, &first, 4}, {0x0, &second, 4}, {0x12, patch, 2}};
    size_t count = 3;
    ASSERT_EQ(m.WritePortStacked(entries, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(m.words[IdWord], 2u);
    EXPECT_EQ(m.blob, (std::vector<uint8_t>{0, 0, 0xAA, 0xBB, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------- standard commands

TEST(PortCommands, StartAsksProductFirstAndCoreRefusalReleasesIt)
{
    // tl and core are the answers of the two prepare hooks; hooks is the exact sequence of calls
    // expected.
    struct Case
    {
        const char *why;
        bool tl, core;
        GC_ERROR code;
        const char *text;
        std::vector<std::string> hooks;
    };
    // When the core refuses, the product has already prepared, so its end hook must run to undo
    // that. When the product itself refuses, nothing was prepared, and neither the core nor an end
    // hook is called.
    const Case persistence[] = {
        {"both agree", true, true, GC_ERR_SUCCESS, nullptr, {"prepTL", "prepCore"}},
        {"product refuses", false, true, GC_ERR_ACCESS_DENIED,
         "TL-specific features refused to prepare for feature persistence operation.", {"prepTL"}},
        {"core refuses", true, false, GC_ERR_ACCESS_DENIED,
         "Core features refused to prepare for feature persistence operation.", {"prepTL", "prepCore", "endTL"}},
    };
    for (const Case &c : persistence) {
        SCOPED_TRACE(c.why);
        // A new module for each row, so the hook log starts empty.
        ReadyModule m;
        m.tlPrepare = c.tl;
        m.corePrepare = c.core;
        // The value is arbitrary, because writing to the command register is what triggers the
        // command.
        uint32_t any = 0x1234;
        size_t size = 4;
        EXPECT_EQ(m.WritePort(StandardCommandBase + 0x0, &any, &size), c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(LastError().text, c.text);
        }
        EXPECT_EQ(m.hooks, c.hooks);
    }
    const Case streaming[] = {
        {"product refuses", false, true, GC_ERR_ACCESS_DENIED,
         "TL-specific registers refused to prepare for register streaming operation.", {"sprepTL"}},
        {"core refuses", true, false, GC_ERR_ACCESS_DENIED,
         "Core registers refused to prepare for register streaming operation.", {"sprepTL", "sprepCore", "sendTL"}},
    };
    for (const Case &c : streaming) {
        SCOPED_TRACE(c.why);
        ReadyModule m;
        m.tlPrepare = c.tl;
        m.corePrepare = c.core;
        uint32_t any = 0;
        size_t size = 4;
        EXPECT_EQ(m.WritePort(StandardCommandBase + 0x8, &any, &size), c.code);
        EXPECT_EQ(LastError().text, c.text);
        EXPECT_EQ(m.hooks, c.hooks);
    }
}

TEST(PortCommands, EndReleasesCoreFirstAndOnlyLogsFailures)
{
    LogLevelGuard guard;
    // High enough for Warning lines, which level 2 holds back.
    CurrentLogLevel = 3;
    {
        ReadyModule m;
        m.coreEnd = false;
        uint32_t any = 0;
        size_t size = 4;
        testing::internal::CaptureStderr();
        // A failed release is only logged; the caller still gets success.
        EXPECT_EQ(m.WritePort(StandardCommandBase + 0x4, &any, &size), GC_ERR_SUCCESS);
        std::string log = testing::internal::GetCapturedStderr();
        // The product's end hook is not called after the core's has failed.
        EXPECT_EQ(m.hooks, (std::vector<std::string>{"endCore"}));
        EXPECT_NE(log.find("Control     Warning"), std::string::npos) << log;
        EXPECT_NE(log.find("Failure reported during cleanup at the end of feature persistence operation.\n"),
                  std::string::npos);
    }
    {
        ReadyModule m;
        m.tlEnd = false;
        uint32_t any = 0;
        size_t size = 4;
        // The streaming failure is logged as an Error, so it must still appear at this lower
        // level.
        CurrentLogLevel = 2;
        testing::internal::CaptureStderr();
        EXPECT_EQ(m.WritePort(StandardCommandBase + 0xC, &any, &size), GC_ERR_SUCCESS);
        std::string log = testing::internal::GetCapturedStderr();
        // The core released successfully this time, so the product's turn came and its failure is
        // the one reported.
        EXPECT_EQ(m.hooks, (std::vector<std::string>{"sendCore", "sendTL"}));
        EXPECT_NE(log.find("Control     Error   "), std::string::npos) << log;
        EXPECT_NE(log.find("Failure reported during cleanup at the end of register streaming operation.\n"),
                  std::string::npos);
    }
    {
        // Level 2 lets Error lines through but not the persistence Warning.
        ReadyModule m;
        // Depends on the level still being 2 from the block above. It repeats the failure of the
        // first block, which was logged there at level 3.
        m.coreEnd = false;
        uint32_t any = 0;
        size_t size = 4;
        testing::internal::CaptureStderr();
        EXPECT_EQ(m.WritePort(StandardCommandBase + 0x4, &any, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// ---------------------------------------------------------------- lock

// Catches a port operation that runs its handlers without the module lock: two threads
// reading one register must never be inside its handler at the same time.
TEST(PortLock, HandlersOfOneModuleNeverOverlap)
{
    // The base constructor initializes the module before the members below exist, so this override
    // serves only the port reads made afterwards.
    struct CountingModule : ReadyModule
    {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        int total = 0;   // plain on purpose: guarded by the module lock alone
        GC_ERROR ReadUInt32Register(uint32_t, uint32_t &v) override
        {
            // fetch_add returns the previous value; anything but 0 means the other thread is still
            // inside the handler.
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            v = static_cast<uint32_t>(++total);
            // Gives the other thread a chance to run while this one is still inside, which makes a
            // missing lock far more likely to show.
            std::this_thread::yield();
            inside.fetch_sub(1);
            return 0;
        }
    } m;
    // A constant, so the lambda can use it without capturing it.
    const int perThread = 2000;
    auto reader = [&m] {
        for (int i = 0; i < perThread; ++i) {
            uint32_t v;
            size_t size = 4;
            // ASSERT returns from the lambda only, so a failure ends this thread's loop and not
            // the test.
            ASSERT_EQ(m.ReadPort(0x0, &v, &size), GC_ERR_SUCCESS);
        }
    };
    std::thread a(reader), b(reader);
    // Both threads must finish before the plain total is read and before m is destroyed.
    a.join();
    b.join();
    EXPECT_FALSE(m.overlapped.load());
    // 4000 handler runs in total. Increments lost to unsynchronized access would leave the sum
    // lower.
    EXPECT_EQ(m.total, 2 * perThread);
}

// A handle value is the address of the GenTLHandle part; the library converts it back to
// the module, so that part must start the object.
TEST(PortLayout, HandlePartStartsTheModule)
{
    TestModule m;
    EXPECT_EQ(static_cast<void *>(static_cast<GenTLHandle *>(&m)), static_cast<void *>(&m));
    EXPECT_EQ(static_cast<void *>(static_cast<GenTLPort *>(&m)), static_cast<void *>(&m));
    // The register map part lies elsewhere in the object, so a pointer to it must not be passed on
    // as a handle value. Reordering the base classes can break the two equalities above.
    EXPECT_NE(static_cast<void *>(static_cast<GenTLRegisterMap *>(&m)), static_cast<void *>(&m));
}

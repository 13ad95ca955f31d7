/*
 * Checks the exact log text that GenTLSrvLogged writes around the calls it passes on to the
 * service below it. In each test a RecordingSrv, or a subclass with prepared outputs, is that
 * lower service, and ScopedLogLevel sets the level that decides whether lines appear. CallLines
 * runs the call with stderr captured and returns the bare texts: first the line with the inputs,
 * then the line with the result code and outputs. The log level and the stderr capture belong to
 * the whole process, so the level is put back at the end of its scope and captures must not
 * overlap.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capi/GenTLSrvLogged.h"
#include "core/TLLogMessage.h"
#include "tests/capi/RecordingSrv.h"

using namespace GenTLCore;
using GenTLCore::CapiTest::RecordingSrv;

namespace {

// Sets the process log level for one test and puts it back.
class ScopedLogLevel
{
public:
    // The old level is read in the initializer list, before the body overwrites it; the other way
    // round the destructor would put back the test's own level.
    explicit ScopedLogLevel(uint64_t level) : previous(CurrentLogLevel.load()) { CurrentLogLevel.store(level); }
    // Being a destructor, this also runs when a failed ASSERT returns from the test early, so the
    // level does not leak into the next test.
    ~ScopedLogLevel() { CurrentLogLevel.store(previous); }

private:
    uint64_t previous;
};

// The texts of the "TLCall" lines written while \a action runs, headers checked and cut off.
std::vector<std::string> CallLines(const std::function<void()> &action)
{
    // GoogleTest allows one stderr capture at a time, so CallLines must not be nested. The action
    // must also catch its own exceptions: one that escaped would skip the call that ends the
    // capture.
    testing::internal::CaptureStderr();
    action();
    const std::string written = testing::internal::GetCapturedStderr();
    // The fixed column widths are part of the check. The two numbers differ between runs and are
    // only required to be digits; group 1 is the text after them.
    static const std::regex header(R"(^TLCall      Info    +\d+ +\d+    (.*)$)");
    std::vector<std::string> texts;
    std::istringstream lines(written);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        // ASSERT macros need a void function, so this is an EXPECT. A line with a wrong header is
        // reported and then adds an empty text, which keeps the number of texts equal to the
        // number of lines.
        EXPECT_TRUE(std::regex_match(line, match, header)) << line;
        texts.push_back(match[1]);
    }
    return texts;
}

// Addresses of the test's variables vary from run to run: mask every long "0x..." value.
std::string MaskPointers(const std::string &text)
{
    // Six or more hex digits count as an address: 0x7ffd12345678 becomes 0x?, while short values
    // such as 0x10 or 0xab0 stay and are still compared exactly.
    return std::regex_replace(text, std::regex("0x[0-9a-f]{6,}"), "0x?");
}

} // namespace

TEST(LoggedService, BelowInfoOnlyForwards)
{
    RecordingSrv direct;
    // A failure code, while the local result starts as success, so the comparison proves that the
    // code came up from the service below.
    direct.result = GC_ERR_INVALID_HANDLE;
    GenTLSrvLogged logged(&direct);
    // Level 3 must give no lines at all, and level 4, used in the next test, must give both: the
    // pair fixes the threshold.
    ScopedLogLevel level(3);
    GC_ERROR result = GC_ERR_SUCCESS;
    const auto lines = CallLines([&] { result = logged.TLClose(nullptr); });
    EXPECT_EQ(result, GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(direct.calls, std::vector<std::string>{"TLClose"});
}

TEST(LoggedService, WritesOneLineBeforeAndOneAfter)
{
    RecordingSrv direct;
    GenTLSrvLogged logged(&direct);
    ScopedLogLevel level(4);
    auto lines = CallLines([&] { EXPECT_EQ(logged.GCInitLib(), GC_ERR_SUCCESS); });
    EXPECT_EQ(lines, (std::vector<std::string>{"Called GCInitLib ()", "...returned 0 [GC_ERR_SUCCESS]"}));

    direct.result = GC_ERR_NOT_INITIALIZED;
    // The handle is just a number here, since RecordingSrv never looks at it. With two hex digits
    // it can be compared without masking.
    lines = CallLines([&] { EXPECT_EQ(logged.DevClose(reinterpret_cast<void *>(0x10)), GC_ERR_NOT_INITIALIZED); });
    EXPECT_EQ(lines, (std::vector<std::string>{"Called DevClose (hDevice=0x10)",
                                               "...returned -1002 [GC_ERR_NOT_INITIALIZED]"}));
}

// The forms of the parameter items, one call per row.
struct LineCase {
    const char *why;
    std::function<GC_ERROR(GenTLSrv &)> call;
    // Both expected texts are compared after MaskPointers, so a variable's address is written as
    // 0x? in them.
    std::string before;
    std::string after;
};

TEST(LoggedService, FormatsEachKindOfParameter)
{
    // These variables are static so that the lambdas in the table can use them without a capture.
    // The eight bytes, lowest first, make the number 1, hence [1U, 1S] in the port write row.
    static uint8_t writeData[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    static size_t writeSize = 8;
    // The dump of the entries starts with the first address: 0x100 is stored lowest byte first as
    // 00 01 00 00 and so on.
    static PORT_REGISTER_STACK_ENTRY entries[2] = {{0x100, nullptr, 4}, {0x104, nullptr, 4}};
    static size_t entryCount = 2;
    static size_t noSegmentsSize = 0;
    // Eight different bytes make the order visible: the dump shows 88 first and 11 last. This
    // relies on 64-bit little-endian pointers.
    static void *oneSegment[1] = {reinterpret_cast<void *>(0x1122334455667788ull)};
    static size_t oneSize[1] = {16};
    static DS_BUFFER_INFO_STACKED infos[1] = {};
    // Two characters over the limit of 128, so the expected text has 128 times x and then three
    // dots.
    static const std::string longId(130, 'x');
    // Neither 0 nor 1: the row expects "true", so a flag that is not zero must count as set.
    static bool8_t changed = 2;
    const LineCase cases[] = {
        {"port write shows the data before the call",
         [](GenTLSrv &s) { return s.GCWritePort(nullptr, 0xAB0, writeData, &writeSize); },
         "Called GCWritePort (hPort=0, iAddress=0xab0, *pBuffer={ 01 00 00 00 00 00 00 00 } [1U, 1S], "
         "piSize=0x? [8])",
         "...returned 0 [GC_ERR_SUCCESS], *piSize=8"},
        {"an ID longer than 128 characters is cut",
         [](GenTLSrv &s) { return s.TLOpenInterface(nullptr, longId.c_str(), nullptr); },
         "Called TLOpenInterface (hTL=0, *sIfaceID=" + std::string(128, 'x') + "..., phIface=0)",
         "...returned 0 [GC_ERR_SUCCESS], *phIface={ null }"},
        {"a changed flag after the call, without the star",
         [](GenTLSrv &s) { return s.TLUpdateInterfaceList(nullptr, &changed, 100); },
         "Called TLUpdateInterfaceList (hTL=0, pbChanged=0x?, iTimeout=100)",
         "...returned 0 [GC_ERR_SUCCESS], pbChanged=true"},
        {"a null changed flag",
         [](GenTLSrv &s) { return s.IFUpdateDeviceList(nullptr, nullptr, 0); },
         "Called IFUpdateDeviceList (hIface=0, pbChanged=0, iTimeout=0)",
         "...returned 0 [GC_ERR_SUCCESS], pbChanged={ null }"},
        {"an unnamed open flag",
         [](GenTLSrv &s) { return s.IFOpenDevice(nullptr, nullptr, 5, nullptr); },
         "Called IFOpenDevice (hIface=0, *sDeviceID={ null }, iOpenFlag=5 [Unknown], phDevice=0)",
         "...returned 0 [GC_ERR_SUCCESS], *phDevice={ null }"},
        {"event data passed in with size 0",
         [](GenTLSrv &s) { return s.EventGetDataInfo(nullptr, writeData, 0, 1, nullptr, nullptr, nullptr); },
         "Called EventGetDataInfo (hEvent=0, *pInBuffer={ }, iInSize=0, iInfoCmd=1 [EVENT_DATA_VALUE], "
         "piType=0, pBuffer=0, piSize=0 [{ null }])",
         "...returned 0 [GC_ERR_SUCCESS], *piType={ null }, *pBuffer={ null }, *piSize={ null }"},
        {"an infinite time-out in twenty digits",
         [](GenTLSrv &s) { return s.DSStartAcquisition(nullptr, 0, GENTL_INFINITE); },
         "Called DSStartAcquisition (hDataStream=0, iStartFlags=0 [ACQ_START_FLAGS_DEFAULT], "
         "iNumToAcquire=18446744073709551615)",
         "...returned 0 [GC_ERR_SUCCESS]"},
        {"stop flags named and unnamed",
         [](GenTLSrv &s) { return s.DSStopAcquisition(nullptr, 2); },
         "Called DSStopAcquisition (hDataStream=0, iStopFlags=2 [Unknown])", "...returned 0 [GC_ERR_SUCCESS]"},
        {"stacked writes dump their first entry's address",
         [](GenTLSrv &s) { return s.GCWritePortStacked(nullptr, entries, &entryCount); },
         "Called GCWritePortStacked (hPort=0, *pEntries={ 00 01 00 00 00 00 00 00 ... }, *piNumEntries=2)",
         "...returned 0 [GC_ERR_SUCCESS], *piNumEntries=2"},
        {"stacked reads without a count",
         [](GenTLSrv &s) { return s.GCReadPortStacked(nullptr, entries, nullptr); },
         "Called GCReadPortStacked (hPort=0, pEntries=0x?, *piNumEntries={ null })",
         "...returned 0 [GC_ERR_SUCCESS], *pEntries={ unknown buffer size }, *piNumEntries={ null }"},
        {"a composite buffer without segments",
         [](GenTLSrv &s) { return s.DSAnnounceCompositeBuffer(nullptr, noSegmentsSize, oneSegment, oneSize, nullptr, nullptr); },
         "Called DSAnnounceCompositeBuffer (hDataStream=0, iNumSegments=0, *ppSegments={ }, *piSizes={ }, "
         "pPrivate=0, phBuffer=0)",
         "...returned 0 [GC_ERR_SUCCESS], *phBuffer={ null }"},
        {"a composite buffer of one segment",
         [](GenTLSrv &s) { return s.DSAnnounceCompositeBuffer(nullptr, 1, oneSegment, oneSize, nullptr, nullptr); },
         "Called DSAnnounceCompositeBuffer (hDataStream=0, iNumSegments=1, *ppSegments={ 88 77 66 55 44 33 22 11 }, "
         "*piSizes={ 10 00 00 00 00 00 00 00 }, pPrivate=0, phBuffer=0)",
         "...returned 0 [GC_ERR_SUCCESS], *phBuffer={ null }"},
        {"no stacked infos",
         [](GenTLSrv &s) { return s.DSGetBufferInfoStacked(nullptr, nullptr, infos, 0); },
         "Called DSGetBufferInfoStacked (hDataStream=0, hBuffer=0, *pInfoStacked={ }, iNumInfos=0)",
         "...returned 0 [GC_ERR_SUCCESS], *pInfoStacked={ }"},
        {"a custom info command",
         [](GenTLSrv &s) { return s.DSGetBufferSegmentInfo(nullptr, nullptr, 0, 1000, nullptr, nullptr, nullptr); },
         "Called DSGetBufferSegmentInfo (hDataStream=0, hBuffer=0, iSegmentIndex=0, iInfoCmd=1000 [Unknown], "
         "piType=0, pBuffer=0, piSize=0 [{ null }])",
         "...returned 0 [GC_ERR_SUCCESS], *piType={ null }, *pBuffer={ null }, *piSize={ null }"},
        {"the last-error query without a code pointer",
         [](GenTLSrv &s) { return s.GCGetLastError(nullptr, nullptr, nullptr); },
         "Called GCGetLastError (piErrorCode=0, sErrText=0, piSize=0 [{ null }])",
         "...returned 0 [GC_ERR_SUCCESS], *piErrorCode={ null }, *sErrText={ null }"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.why);
        // A new service for each row, so a row starts with the success code and an empty call
        // list.
        RecordingSrv direct;
        GenTLSrvLogged logged(&direct);
        // One above the level at which the lines start, so higher levels are shown to keep them.
        ScopedLogLevel level(5);
        const auto lines = CallLines([&] { EXPECT_EQ(c.call(logged), GC_ERR_SUCCESS); });
        // Must be an ASSERT, because the next lines index both texts. A failure here ends the
        // test, and the remaining rows do not run.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(MaskPointers(lines[0]), c.before);
        EXPECT_EQ(MaskPointers(lines[1]), c.after);
    }
}

namespace {

// A get-info that fails and leaves the type and size describing an 8-byte value, as a
// layer below may do; the caller's buffer holds 2 bytes.
class OverclaimingSrv : public RecordingSrv
{
public:
    // Writes through both pointers without a check, so callers must pass a valid type and size.
    GC_ERROR GCGetInfo(TL_INFO_CMD, INFO_DATATYPE *piType, void *, size_t *piSize) override
    {
        *piType = INFO_DATATYPE_UINT64;
        *piSize = 8;
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    GC_ERROR GCReadPort(PORT_HANDLE, uint64_t, void *, size_t *piSize) override
    {
        *piSize = 64;
        return GC_ERR_IO;
    }
    GC_ERROR IFGetDeviceID(IF_HANDLE, uint32_t, char *, size_t *piSize) override
    {
        *piSize = 500;
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    GC_ERROR EventGetData(EVENT_HANDLE, void *, size_t *piSize, uint64_t) override
    {
        *piSize = 16;
        return GC_ERR_TIMEOUT;
    }
};

} // namespace

// The after-line of a failed call reads the caller's buffer only as far as the size the
// caller passed in. The buffers are heap blocks of exactly that size, so AddressSanitizer
// stops the test at the first byte read beyond.
TEST(LoggedService, FailedCallsAreShownWithinTheCallersBuffer)
{
    OverclaimingSrv direct;
    GenTLSrvLogged logged(&direct);
    ScopedLogLevel level(4);
    std::unique_ptr<uint8_t[]> two(new uint8_t[2]{0xaa, 0xbb});
    // The call changes this to the 8-byte type and the size from 2 to 8. The log must show those
    // reported values, yet dump only the two bytes aa bb and no number.
    INFO_DATATYPE type = INFO_DATATYPE_UINT16;
    size_t size = 2;
    auto lines = CallLines([&] { EXPECT_EQ(logged.GCGetInfo(0, &type, two.get(), &size), GC_ERR_BUFFER_TOO_SMALL); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "...returned -1016 [GC_ERR_BUFFER_TOO_SMALL], *piType=8 [INFO_DATATYPE_UINT64], "
                        "*pBuffer={ aa bb }, *piSize=8");

    std::unique_ptr<uint8_t[]> four(new uint8_t[4]{1, 2, 3, 4});
    // The previous call left 8 in size, so it is set again to the real length of the new buffer.
    size = 4;
    lines = CallLines([&] { logged.GCReadPort(nullptr, 0, four.get(), &size); });
    ASSERT_EQ(lines.size(), 2u);
    // The claimed size is 64, but four bytes are shown. Read lowest byte first they are
    // 0x04030201, which is 67305985.
    EXPECT_EQ(lines[1], "...returned -1010 [GC_ERR_IO], *pBuffer={ 01 02 03 04 } [67305985U, 67305985S], *piSize=64");

    // There is no terminating zero, so the text may end only by the size passed in: three
    // characters, although 500 is reported.
    std::unique_ptr<char[]> id(new char[3]{'a', 'b', 'c'});
    size = 3;
    lines = CallLines([&] { logged.IFGetDeviceID(nullptr, 0, id.get(), &size); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "...returned -1016 [GC_ERR_BUFFER_TOO_SMALL], *sIDeviceID=abc, *piSize=500");

    // Set back from 500 to the length of the four-byte block, which is used a second time.
    size = 4;
    lines = CallLines([&] { logged.EventGetData(nullptr, four.get(), &size, 0); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "...returned -1011 [GC_ERR_TIMEOUT], *pBuffer={ 01 02 03 04 }, *piSize=16");
}

namespace {

class ThrowingSrv : public RecordingSrv
{
public:
    // Throws without calling Record, so the call leaves no entry in the list and no result code.
    GC_ERROR TLOpen(TL_HANDLE *) override { throw std::runtime_error("below"); }
};

} // namespace

TEST(LoggedService, AThrowingOperationLeavesOnlyTheBeforeLine)
{
    ThrowingSrv direct;
    GenTLSrvLogged logged(&direct);
    ScopedLogLevel level(4);
    // EXPECT_THROW stands inside the action, so the exception is caught before CallLines collects
    // the output. It also checks that the logging layer lets the exception through with its type.
    const auto lines = CallLines([&] { EXPECT_THROW(logged.TLOpen(nullptr), std::runtime_error); });
    EXPECT_EQ(lines, std::vector<std::string>{"Called TLOpen (phTL=0)"});
}

namespace {

class SizeQuerySrv : public RecordingSrv
{
public:
    // Answers as a layer does when asked only for the size: success, a type and a length, with the
    // buffer left alone.
    GC_ERROR GCGetInfo(TL_INFO_CMD, INFO_DATATYPE *piType, void *, size_t *piSize) override
    {
        *piType = INFO_DATATYPE_STRING;
        *piSize = 12;
        return GC_ERR_SUCCESS;
    }
};

} // namespace

TEST(LoggedService, SizeQueryShowsTheStoredSize)
{
    SizeQuerySrv direct;
    GenTLSrvLogged logged(&direct);
    ScopedLogLevel level(4);
    INFO_DATATYPE type = 0;
    // Starts at 0 so that the two lines differ: the first must show the 0 passed in, the second
    // the 12 stored by the call.
    size_t size = 0;
    const auto lines = CallLines([&] { logged.GCGetInfo(TL_INFO_VENDOR, &type, nullptr, &size); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(MaskPointers(lines[0]),
              "Called GCGetInfo (iInfoCmd=1 [TL_INFO_VENDOR], piType=0x?, pBuffer=0, piSize=0x? [0])");
    // The type is a string and the size is 12, but with a null buffer there is nothing to read, so
    // the value is shown as null.
    EXPECT_EQ(lines[1], "...returned 0 [GC_ERR_SUCCESS], *piType=1 [INFO_DATATYPE_STRING], *pBuffer={ null }, "
                        "*piSize=12");
}

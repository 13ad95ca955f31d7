/*
 * Checks the functions that hand a value to a consumer through a type pointer, a buffer and a size
 * pointer. The same rules are tried on numbers, strings, raw bytes and ids: a null buffer asks for
 * the size, a buffer that is too small is left alone, and a null pointer is an error. Some of the
 * null checks depend on the installed branding, which the fixture sets to strict before each test
 * and a test can relax midway. Failures are checked twice, by the returned code and by the code
 * and text stored as the last error, so the stored error is cleared before such a call.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/CopyInfoValue.h"
#include "core/LastError.h"
#include "tests/core/TestBranding.h"

using namespace GenTLCore;
using GenTLCore::Testing::TestBranding;

namespace {

// A null size pointer has two texts: numeric copies report this one, while strings, buffers and
// ids report kNoOutputSize.
const char kNoSize[] = "Invalid buffer size pointer in a get-info function.";
const char kNoOutputSize[] = "Output buffer size pointer set to NULL in a get-info function.";
const char kNoType[] = "Pointer for datatype value set to NULL in a get-info function.";
const char kNumericTooSmall[] =
    "A buffer passed to the get-info function is too small to hold given numeric value.";

// Each case installs its own branding: strict unless it asks for relaxed checks.
class CopyInfo : public ::testing::Test
{
protected:
    void SetUp() override { Relax(false); }
    void TearDown() override { Testing::RemoveBranding(); }

    // Installs a fresh branding at each call, so a test can switch between strict and relaxed as
    // often as it likes. The flag is set before the branding is installed.
    void Relax(bool relaxed)
    {
        SharedPtr<TestBranding> b = MakeShared<TestBranding>();
        b->relaxed = relaxed;
        Testing::InstallBranding(b);
    }

    // Clears the thread's error so a test sees only what the call under test stored.
    static void ClearError() { SetLastError(GC_ERR_SUCCESS, "cleared"); }

    // A failed ASSERT here leaves only this helper; the calling test goes on.
    static void ExpectLastError(GC_ERROR code, const char *text)
    {
        ThreadErrorRecord record;
        ASSERT_TRUE(GetLastError(record));
        EXPECT_EQ(record.code, code);
        EXPECT_EQ(record.text, text);
    }
};

// One row per numeric operation: how to call it with a known value, and what
// the consumer must see.
struct NumericCase
{
    const char *name;
    // Binds the value to copy, so the tests can run the same calls over every row and vary only
    // the three pointers.
    std::function<GC_ERROR(INFO_DATATYPE *, void *, size_t *)> copy;
    INFO_DATATYPE type;
    size_t width;
    uint64_t bytes;  // the value's bytes, little-endian, in the low `width` bytes
};

// Only its address matters, as a known pointer value for the Ptr row.
int kMarker;

// The values are chosen to expose a wrong width or sign. -2 must arrive as FE FF FF FF, read back
// as 0xFFFFFFFE, and 1 << 40 would read as 0 if only its low four bytes were copied. The width of
// 8 for SizeT and Ptr holds on 64-bit targets only.
const NumericCase kNumeric[] = {
    {"Int32", [](INFO_DATATYPE *t, void *b, size_t *s) { return CopyInfoInt32(t, b, s, -2); },
     INFO_DATATYPE_INT32, 4, 0xFFFFFFFEu},
    {"UInt32", [](INFO_DATATYPE *t, void *b, size_t *s) { return CopyInfoUInt32(t, b, s, 0xA1B2C3D4u); },
     INFO_DATATYPE_UINT32, 4, 0xA1B2C3D4u},
    {"UInt16", [](INFO_DATATYPE *t, void *b, size_t *s) { return CopyInfoUInt16(t, b, s, 0xBEEF); },
     INFO_DATATYPE_UINT16, 2, 0xBEEF},
    {"UInt64",
     [](INFO_DATATYPE *t, void *b, size_t *s) { return CopyInfoUInt64(t, b, s, 0x0102030405060708ull); },
     INFO_DATATYPE_UINT64, 8, 0x0102030405060708ull},
    {"Bool8", [](INFO_DATATYPE *t, void *b, size_t *s) { return CopyInfoBool8(t, b, s, true); },
     INFO_DATATYPE_BOOL8, 1, 1},
    {"SizeT", [](INFO_DATATYPE *t, void *b, size_t *s) { return CopyInfoSizeT(t, b, s, size_t(1) << 40); },
     INFO_DATATYPE_SIZET, 8, uint64_t(1) << 40},
    {"Ptr", [](INFO_DATATYPE *t, void *b, size_t *s) { return CopyInfoPtr(t, b, s, &kMarker); },
     INFO_DATATYPE_PTR, 8, reinterpret_cast<uintptr_t>(&kMarker)},
};

// Builds the number byte by byte, so it can read from an odd address: the bytes EF BE give 0xEF |
// 0xBE << 8 = 0xBEEF. The copied bytes are in the machine's own order, so the expected values hold
// on a little-endian host.
uint64_t ReadLittle(const unsigned char *p, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

} // namespace

TEST_F(CopyInfo, NumericSizeQueryAnswersTypeAndWidth)
{
    for (const NumericCase &c : kNumeric) {
        SCOPED_TRACE(c.name);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        // A start value that matches no width, so a size left unwritten is noticed.
        size_t size = 999;
        EXPECT_EQ(c.copy(&type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.width);
    }
}

// The value lands at an odd address: the consumer's buffer promises no
// alignment, and UBSan flags a typed store there.
TEST_F(CopyInfo, NumericExactFitWritesValueOnlyWithinWidth)
{
    for (const NumericCase &c : kNumeric) {
        SCOPED_TRACE(c.name);
        // One guard byte in front, room for the widest value, and spare bytes behind. Even at
        // width 8 the byte checked after the value, raw[9], lies inside the array.
        unsigned char raw[1 + 8 + 4];
        std::memset(raw, 0xAA, sizeof raw);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        size_t size = c.width;
        EXPECT_EQ(c.copy(&type, raw + 1, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.width);
        EXPECT_EQ(ReadLittle(raw + 1, c.width), c.bytes);
        EXPECT_EQ(raw[0], 0xAA);
        EXPECT_EQ(raw[1 + c.width], 0xAA) << "wrote past the value";
    }
}

TEST_F(CopyInfo, NumericLargerBufferReportsTheWidth)
{
    // The size goes in as the room available, 64, and must come back as the bytes used, 4.
    unsigned char raw[64] = {};
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = sizeof raw;
    EXPECT_EQ(CopyInfoUInt32(&type, raw, &size, 7), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 4u);
}

TEST_F(CopyInfo, NumericTooSmallLeavesBufferAndSizeAndRecordsTheError)
{
    for (const NumericCase &c : kNumeric) {
        if (c.width == 1)
            continue;  // no smaller buffer than one byte with a non-null pointer
        SCOPED_TRACE(c.name);
        ClearError();
        unsigned char raw[8];
        std::memset(raw, 0x55, sizeof raw);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        // One byte short is the tightest failing case. The size must stay at this value and not be
        // raised to the width needed.
        size_t size = c.width - 1;
        EXPECT_EQ(c.copy(&type, raw, &size), GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, c.width - 1);
        for (unsigned char byte : raw)
            EXPECT_EQ(byte, 0x55);
        ExpectLastError(GC_ERR_BUFFER_TOO_SMALL, kNumericTooSmall);
    }
}

TEST_F(CopyInfo, NumericNullSizePointer)
{
    for (const NumericCase &c : kNumeric) {
        SCOPED_TRACE(c.name);
        // Zeroed, so that the check after the strict call proves nothing was written in any of the
        // eight bytes.
        unsigned char raw[8] = {};
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        ClearError();
        EXPECT_EQ(c.copy(&type, raw, nullptr), GC_ERR_INVALID_PARAMETER);
        ExpectLastError(GC_ERR_INVALID_PARAMETER, kNoSize);
        EXPECT_EQ(ReadLittle(raw, 8), 0u);

        // Relaxed, the value is written on trust; without a buffer it still fails.
        Relax(true);
        EXPECT_EQ(c.copy(&type, raw, nullptr), GC_ERR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ReadLittle(raw, c.width), c.bytes);
        ClearError();
        // With neither a buffer nor a size pointer there is nowhere to put an answer, so relaxed
        // checks do not help.
        EXPECT_EQ(c.copy(&type, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
        ExpectLastError(GC_ERR_INVALID_PARAMETER, kNoSize);
        // The next row begins with the strict call and needs the strict branding back.
        Relax(false);
    }
}

TEST_F(CopyInfo, NullTypePointerFailsUnlessRelaxed)
{
    unsigned char raw[8] = {};
    size_t size = sizeof raw;
    // The buffer and the size are valid in these three calls, so the missing type pointer is the
    // only possible cause of the error.
    ClearError();
    EXPECT_EQ(CopyInfoUInt64(nullptr, raw, &size, 5), GC_ERR_INVALID_PARAMETER);
    ExpectLastError(GC_ERR_INVALID_PARAMETER, kNoType);
    ClearError();
    EXPECT_EQ(CopyInfoString(nullptr, raw, &size, "x"), GC_ERR_INVALID_PARAMETER);
    ExpectLastError(GC_ERR_INVALID_PARAMETER, kNoType);
    ClearError();
    EXPECT_EQ(CopyInfoBuffer(nullptr, raw, &size, "x", 1), GC_ERR_INVALID_PARAMETER);
    ExpectLastError(GC_ERR_INVALID_PARAMETER, kNoType);

    Relax(true);
    // The size is both input and output, so it is set again before each call that is meant to have
    // the full room.
    size = sizeof raw;
    EXPECT_EQ(CopyInfoUInt64(nullptr, raw, &size, 5), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadLittle(raw, 8), 5u);
    EXPECT_EQ(size, 8u);
    size = sizeof raw;
    EXPECT_EQ(CopyInfoString(nullptr, raw, &size, "ab"), GC_ERR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(raw), "ab");
}

struct TextCase
{
    const char *name;
    std::string text;
    size_t room;       // the consumer's size
    GC_ERROR result;
    // On success this is the length needed including the NUL; on failure it is the consumer's
    // size, unchanged.
    size_t sizeAfter;
    const char *copied; // what the buffer holds as a C string afterwards
};

TEST_F(CopyInfo, StringSizeRules)
{
    // "abc" needs 4 bytes, so 4 is the smallest room that works and 3 fails. The text with the
    // embedded NUL has 5 characters and reports 6, though a C string reader sees only "ab".
    const TextCase cases[] = {
        {"exact fit", "abc", 4, GC_ERR_SUCCESS, 4, "abc"},
        {"larger buffer", "abc", 16, GC_ERR_SUCCESS, 4, "abc"},
        {"no room for the NUL", "abc", 3, GC_ERR_BUFFER_TOO_SMALL, 3, "zzzzzzzzzzzzzzz"},
        {"empty text needs one byte", "", 1, GC_ERR_SUCCESS, 1, ""},
        {"embedded NUL copies up to it but reports the whole length",
         std::string("ab\0cd", 5), 6, GC_ERR_SUCCESS, 6, "ab"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        char raw[16];
        // Fifteen z's and a final NUL keep the buffer a valid C string even when nothing is
        // copied, so the failing case can be compared in the same way as the others.
        std::memset(raw, 'z', sizeof raw - 1);
        raw[sizeof raw - 1] = '\0';
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        size_t size = c.room;
        ClearError();
        EXPECT_EQ(CopyInfoString(&type, raw, &size, c.text), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_STREQ(raw, c.copied);
        // The type is checked on success only; what it holds after a failure is left open.
        if (c.result == GC_ERR_SUCCESS) {
            EXPECT_EQ(type, INFO_DATATYPE_STRING);
        } else {
            ExpectLastError(c.result,
                            "A buffer passed to the get-info function is too small to hold given string value.");
        }
    }
}

TEST_F(CopyInfo, StringSizeQueryAndNullSize)
{
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = 0;
    EXPECT_EQ(CopyInfoString(&type, nullptr, &size, "hello"), GC_ERR_SUCCESS);
    // Five letters and the NUL.
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);

    char raw[8];
    // Unlike the numeric copies, a string needs the size pointer even with relaxed checks,
    // although the buffer itself is valid.
    for (bool relaxed : {false, true}) {
        Relax(relaxed);
        ClearError();
        EXPECT_EQ(CopyInfoString(&type, raw, nullptr, "x"), GC_ERR_INVALID_PARAMETER);
        ExpectLastError(GC_ERR_INVALID_PARAMETER, kNoOutputSize);
    }
}

TEST_F(CopyInfo, BufferCopiesExactlyItsBytes)
{
    // The data starts with a zero and has more inside, so a copy that stopped at a NUL would be
    // caught.
    const unsigned char data[5] = {0, 1, 0, 0xFF, 0};
    unsigned char raw[8];
    std::memset(raw, 0xAA, sizeof raw);
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = sizeof raw;
    EXPECT_EQ(CopyInfoBuffer(&type, raw, &size, data, sizeof data), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::memcmp(raw, data, 5), 0);
    // The first byte past the data must keep its fill: no terminator is added, unlike for strings.
    EXPECT_EQ(raw[5], 0xAA);

    size = 0;
    // The length given is larger than the array, which works only because a size query must not
    // read the data.
    EXPECT_EQ(CopyInfoBuffer(&type, nullptr, &size, data, 20), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 20u);

    size = 4;
    ClearError();
    EXPECT_EQ(CopyInfoBuffer(&type, raw, &size, data, 5), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    ExpectLastError(GC_ERR_BUFFER_TOO_SMALL,
                    "A buffer passed to the get-info function is too small to hold given buffer data.");

    // An empty value fits any buffer and copies nothing.
    size = 0;
    // Source pointer null, length 0 and room 0: this must count as a fit, not as a buffer that is
    // too small or a bad pointer.
    EXPECT_EQ(CopyInfoBuffer(&type, raw, &size, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 0u);

    ClearError();
    EXPECT_EQ(CopyInfoBuffer(&type, raw, nullptr, data, 5), GC_ERR_INVALID_PARAMETER);
    ExpectLastError(GC_ERR_INVALID_PARAMETER, kNoOutputSize);
}

TEST_F(CopyInfo, IdStringHasNoTypeAndItsOwnTooSmallText)
{
    // Nine characters and the NUL make 10. Ids have no type pointer, so the size query passes just
    // a null buffer.
    size_t size = 0;
    EXPECT_EQ(CopyIdString(nullptr, &size, "PVX_DEV_1"), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 10u);

    char raw[10];
    std::memset(raw, 'z', sizeof raw);
    // Room for the characters but not for the NUL. Nothing may be copied, not even a shortened id,
    // so the first byte stays 'z'.
    size = 9;
    ClearError();
    EXPECT_EQ(CopyIdString(raw, &size, "PVX_DEV_1"), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(raw[0], 'z');
    ExpectLastError(GC_ERR_BUFFER_TOO_SMALL,
                    "A string buffer passed to the function is too small to hold given string value.");

    size = 10;
    EXPECT_EQ(CopyIdString(raw, &size, "PVX_DEV_1"), GC_ERR_SUCCESS);
    EXPECT_STREQ(raw, "PVX_DEV_1");
    EXPECT_EQ(size, 10u);

    ClearError();
    EXPECT_EQ(CopyIdString(raw, nullptr, "x"), GC_ERR_INVALID_PARAMETER);
    ExpectLastError(GC_ERR_INVALID_PARAMETER, kNoOutputSize);
}

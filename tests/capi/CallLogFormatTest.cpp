/*
 * Pins the exact text that the call-log formatting helpers produce, without loading a producer or
 * writing a log. Name lookups are checked first, then single pointees, typed buffers and port
 * data, and finally the item writer that joins such pieces into one line. Most buffer cases go
 * through a small helper that supplies a type and a size. Cases with absent pointers or a read
 * limit call the formatters directly. The expectations are nearly all whole strings, so a changed
 * space or bracket fails here.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capi/CallLogFormat.h"

using namespace GenTLCore;

namespace {

// Takes type and size by value so that a test can write literals, and passes on their addresses
// because the formatter wants pointers. No read limit is given, so for text and dumps the size
// must stay within the real buffer.
std::string Value(INFO_DATATYPE type, const void *buffer, size_t size)
{
    return FormatBufferValue(buffer, &type, &size);
}

// Takes ints and keeps the low eight bits of each, so 0xff becomes the byte 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

} // namespace

TEST(CallLogNames, ErrorCodesAtTheEdgesOfTheTable)
{
    EXPECT_STREQ(GetErrorCodeName(0), "GC_ERR_SUCCESS");
    EXPECT_STREQ(GetErrorCodeName(-1001), "GC_ERR_ERROR");
    EXPECT_STREQ(GetErrorCodeName(-1009), "GC_ERR_INVALID_PARAMETER");
    EXPECT_STREQ(GetErrorCodeName(-1022), "GC_ERR_BUSY");
    EXPECT_STREQ(GetErrorCodeName(-1023), "GC_ERR_AMBIGUOUS");
    // Both neighbours of the named range are here: -1001 to -1023 have names, so -1000 and -1024
    // must not. A lookup that is off by one at either end fails on one of them.
    for (GC_ERROR unnamed : {1, -1, -1000, -1024, -10000})
        EXPECT_STREQ(GetErrorCodeName(unnamed), "Unknown") << unnamed;
}

// The value is a plain int32_t so that a row can hold numbers no enumerator has, such as 11 or -1
// for TL_INFO.
struct NameCase {
    NameTable table;
    int32_t value;
    const char *name;
};

// The last named value of each table and the first value past it, plus the holes.
const NameCase kNames[] = {
    {NameTable::TL_INFO, 0, "TL_INFO_ID"},
    {NameTable::TL_INFO, 10, "TL_INFO_GENTL_VER_MINOR"},
    {NameTable::TL_INFO, 11, "Unknown"},
    {NameTable::INTERFACE_INFO, 2, "INTERFACE_INFO_TLTYPE"},
    {NameTable::INTERFACE_INFO, 3, "Unknown"},
    {NameTable::DEVICE_INFO, 9, "DEVICE_INFO_TIMESTAMP_FREQUENCY"},
    {NameTable::DEVICE_INFO, 1000, "Unknown"},
    {NameTable::PORT_INFO, 12, "PORT_INFO_PORTNAME"},
    {NameTable::PORT_INFO, 13, "Unknown"},
    {NameTable::EVENT_TYPE, 5, "EVENT_MODULE"},
    {NameTable::EVENT_TYPE, 6, "Unknown"},
    {NameTable::EVENT_INFO, 4, "EVENT_INFO_DATA_SIZE_MAX"},
    {NameTable::EVENT_DATA_INFO, 2, "EVENT_DATA_NUMID"},
    {NameTable::DEVICE_ACCESS, 4, "DEVICE_ACCESS_EXCLUSIVE"},
    {NameTable::DEVICE_ACCESS, 5, "Unknown"},
    {NameTable::STREAM_INFO, 15, "STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR"},
    {NameTable::STREAM_INFO, 16, "Unknown"},
    {NameTable::BUFFER_INFO, 31, "BUFFER_INFO_IS_COMPOSITE"},
    {NameTable::BUFFER_INFO, 32, "Unknown"},
    {NameTable::BUFFER_PART_INFO, 13, "BUFFER_PART_INFO_DATA_PURPOSE_ID"},
    {NameTable::URL_INFO, 10, "URL_INFO_FILENAME"},
    {NameTable::ACQ_QUEUE, 4, "ACQ_QUEUE_ALL_DISCARD"},
    {NameTable::ACQ_START_FLAGS, 0, "ACQ_START_FLAGS_DEFAULT"},
    {NameTable::ACQ_START_FLAGS, 1, "Unknown"},
    {NameTable::ACQ_STOP_FLAGS, 1, "ACQ_STOP_FLAGS_KILL"},
    {NameTable::ACQ_STOP_FLAGS, 2, "Unknown"},
    {NameTable::FLOW_INFO, 0, "FLOW_INFO_SIZE"},
    {NameTable::FLOW_INFO, 1, "Unknown"},
    {NameTable::SEGMENT_INFO, 4, "SEGMENT_INFO_DATA_SIZE"},
    {NameTable::INFO_DATATYPE, 2, "Unknown"},
    {NameTable::INFO_DATATYPE, 14, "INFO_DATATYPE_PTRDIFF"},
    {NameTable::INFO_DATATYPE, 15, "Unknown"},
    {NameTable::TL_INFO, -1, "Unknown"},
};

TEST(CallLogNames, TablesNameTheStandardValuesOnly)
{
    // All rows share this one assertion, so the table number and value are printed to tell which
    // row failed.
    for (const NameCase &c : kNames)
        EXPECT_STREQ(GetValueName(c.table, c.value), c.name) << static_cast<int>(c.table) << " " << c.value;
}

TEST(CallLogFormat, PointeesShowNullOrTheValue)
{
    const uint32_t count = 7;
    // The largest 64-bit value: read as signed it would print as -1.
    const uint64_t size = 18446744073709551615ull;
    void *handle = reinterpret_cast<void *>(0xab0);
    // A pointer to a null handle differs from a null pointer. The first has a value to show and
    // gives "0", the second gives "{ null }".
    void *none = nullptr;
    // With 2 the test shows that any non-zero byte counts as true, not just 1.
    const bool8_t two = 2, zero = 0;
    EXPECT_EQ(FormatPointee(static_cast<const uint32_t *>(nullptr)), "{ null }");
    EXPECT_EQ(FormatPointee(&count), "7");
    EXPECT_EQ(FormatPointee(&size), "18446744073709551615");
    EXPECT_EQ(FormatPointee(&handle), "0xab0");
    EXPECT_EQ(FormatPointee(&none), "0");
    EXPECT_EQ(FormatPointee(&two), "true");
    EXPECT_EQ(FormatPointee(&zero), "false");
}

TEST(CallLogFormat, StringsAreCutAt128BytesAndAtTheFirstNul)
{
    const std::string long200(200, 'a');
    const std::string exact128(128, 'b');
    // The size 201 counts the terminator. After 128 of the 200 characters the text is cut and the
    // dots are added.
    EXPECT_EQ(Value(INFO_DATATYPE_STRING, long200.c_str(), 201), std::string(128, 'a') + "...");
    EXPECT_EQ(Value(INFO_DATATYPE_STRING, exact128.c_str(), 128), exact128);
    // The size decides about the dots, not the text length: with 128 bytes nothing is left over,
    // while with 129 the terminator alone lies past the cut and the dots appear.
    EXPECT_EQ(Value(INFO_DATATYPE_STRING, exact128.c_str(), 129), exact128 + "...");
    EXPECT_EQ(Value(INFO_DATATYPE_STRING, "\0abc", 4), "");
    // All five bytes are within the size, yet the text ends at the NUL in third place.
    EXPECT_EQ(Value(INFO_DATATYPE_STRING, "ab\0cd", 5), "ab");
    // Not NUL-terminated within its size: only the size is shown.
    EXPECT_EQ(Value(INFO_DATATYPE_STRING, "abcdef", 3), "abc");
}

TEST(CallLogFormat, NumericTypesReadTheirWidth)
{
    const int16_t i16 = -2;
    const uint16_t u16 = 65535;
    const int32_t i32 = -5;
    const uint32_t u32 = 4000000000u;
    const int64_t i64 = -9;
    const uint64_t u64 = 18446744073709551615ull;
    const double f64 = 1.0 / 3.0;
    const void *ptr = reinterpret_cast<void *>(0x1234);
    const uint8_t b = 7;
    // The size is 0 in all these calls and the value still appears: without a read limit, a
    // numeric type's width comes from the type alone.
    EXPECT_EQ(Value(INFO_DATATYPE_INT16, &i16, 0), "-2");
    EXPECT_EQ(Value(INFO_DATATYPE_UINT16, &u16, 0), "65535");
    EXPECT_EQ(Value(INFO_DATATYPE_INT32, &i32, 0), "-5");
    EXPECT_EQ(Value(INFO_DATATYPE_UINT32, &u32, 0), "4000000000");
    EXPECT_EQ(Value(INFO_DATATYPE_INT64, &i64, 0), "-9");
    // PTRDIFF reads the same eight bytes as INT64 and keeps the sign, whereas SIZET below follows
    // UINT64.
    EXPECT_EQ(Value(INFO_DATATYPE_PTRDIFF, &i64, 0), "-9");
    EXPECT_EQ(Value(INFO_DATATYPE_UINT64, &u64, 0), "18446744073709551615");
    EXPECT_EQ(Value(INFO_DATATYPE_SIZET, &u64, 0), "18446744073709551615");
    EXPECT_EQ(Value(INFO_DATATYPE_FLOAT64, &f64, 0), "0.333333");
    EXPECT_EQ(Value(INFO_DATATYPE_PTR, &ptr, 0), "0x1234");
    // A BOOL8 buffer prints as a number, and the stored 7 is reduced to 1. FormatPointee writes
    // "true" for the same kind of value.
    EXPECT_EQ(Value(INFO_DATATYPE_BOOL8, &b, 0), "1");
}

TEST(CallLogFormat, OtherTypesAreDumpedUpToEightBytes)
{
    const auto three = Bytes({0x01, 0xab, 0x00});
    const auto ten = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(Value(INFO_DATATYPE_BUFFER, three.data(), 3), "{ 01 ab 00 }");
    // Ten bytes exceed the limit of eight, so the dots stand for the last two. Exactly eight
    // bytes, in the next check, get no dots.
    EXPECT_EQ(Value(INFO_DATATYPE_BUFFER, ten.data(), 10), "{ 01 02 03 04 05 06 07 08 ... }");
    EXPECT_EQ(Value(INFO_DATATYPE_BUFFER, ten.data(), 8), "{ 01 02 03 04 05 06 07 08 }");
    EXPECT_EQ(Value(INFO_DATATYPE_BUFFER, ten.data(), 0), "{ }");
    // A string list is dumped as bytes, so what follows its first NUL stays visible.
    EXPECT_EQ(Value(INFO_DATATYPE_STRINGLIST, three.data(), 3), "{ 01 ab 00 }");
    EXPECT_EQ(Value(INFO_DATATYPE_UNKNOWN, three.data(), 2), "{ 01 ab }");
    // A type number without a name falls back to the dump too.
    EXPECT_EQ(Value(1000, three.data(), 1), "{ 01 }");
}

TEST(CallLogFormat, MissingPointersAreNamedNotRead)
{
    const INFO_DATATYPE text = INFO_DATATYPE_STRING, dump = INFO_DATATYPE_BUFFER;
    const size_t four = 4;
    EXPECT_EQ(FormatBufferValue(nullptr, &text, &four), "{ null }");
    EXPECT_EQ(FormatBufferValue("abc", nullptr, &four), "{ unknown command datatype }");
    // Even text, which could end at its NUL, is not read when the size is missing.
    EXPECT_EQ(FormatBufferValue("abc", &text, nullptr), "{ unknown buffer size }");
    EXPECT_EQ(FormatBufferValue("abc", &dump, nullptr), "{ unknown buffer size }");
}

TEST(CallLogFormat, TypedValueWritesThreeItems)
{
    INFO_DATATYPE type = INFO_DATATYPE_UINT32;
    uint32_t value = 42;
    size_t size = 4;
    EXPECT_EQ(FormatTypedValue(&type, &value, &size), "*piType=6 [INFO_DATATYPE_UINT32], *pBuffer=42, *piSize=4");
    // With everything null the buffer item says "{ null }" and not "{ unknown command datatype }",
    // so the buffer is checked before the type.
    EXPECT_EQ(FormatTypedValue(nullptr, nullptr, nullptr), "*piType={ null }, *pBuffer={ null }, *piSize={ null }");
    type = INFO_DATATYPE_STRINGLIST;
    size = 2;
    // The string list type has the number 2, a hole in the name table, hence "[Unknown]". The
    // bytes of "ab" are 0x61 and 0x62.
    EXPECT_EQ(FormatTypedValue(&type, "ab", &size), "*piType=2 [Unknown], *pBuffer={ 61 62 }, *piSize=2");
}

TEST(CallLogFormat, PortDataShowsIntegersForTwoFourAndEightBytes)
{
    const auto ones = Bytes({0xff, 0xff, 0xff, 0xff});
    // Nine bytes, so that the calls with size 8 and size 9 both stay inside the buffer.
    const auto one = Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0});
    size_t size = 4;
    // The same four bytes are shown twice, as unsigned (U) and as signed (S): all bits set give
    // 4294967295 and -1.
    EXPECT_EQ(FormatPortBuffer(ones.data(), &size), "{ ff ff ff ff } [4294967295U, -1S]");
    EXPECT_EQ(FormatPortBuffer(one.data(), &size), "{ 01 00 00 00 } [1U, 1S]");
    size = 2;
    EXPECT_EQ(FormatPortBuffer(ones.data(), &size), "{ ff ff } [65535U, -1S]");
    size = 8;
    EXPECT_EQ(FormatPortBuffer(one.data(), &size), "{ 01 00 00 00 00 00 00 00 } [1U, 1S]");
    size = 9;
    // Nine bytes match no integer width, so the brackets vanish, and the dump is cut after eight.
    EXPECT_EQ(FormatPortBuffer(one.data(), &size), "{ 01 00 00 00 00 00 00 00 ... }");
    size = 3;
    EXPECT_EQ(FormatPortBuffer(one.data(), &size), "{ 01 00 00 }");
    EXPECT_EQ(FormatPortBuffer(nullptr, &size), "{ null }");
    EXPECT_EQ(FormatPortBuffer(one.data(), nullptr), "{ unknown buffer size }");
}

// A failed call may leave a type and size describing more than the caller's buffer: the
// log reads no further than the read limit. The buffers are heap blocks of exactly the
// caller's size, so a read past them fails under AddressSanitizer.
TEST(CallLogFormat, NeverReadsPastTheReadLimit)
{
    // Read as a little-endian 16-bit number, 0x34 0x12 is 0x1234, or 4660, which the port check
    // below expects.
    std::unique_ptr<uint8_t[]> two(new uint8_t[2]{0x34, 0x12});
    const INFO_DATATYPE u64 = INFO_DATATYPE_UINT64, text = INFO_DATATYPE_STRING, dump = INFO_DATATYPE_BUFFER;
    size_t claimed = 8;
    // A UINT64 needs eight bytes but only two may be read, so the value gives way to a dump of
    // those two.
    EXPECT_EQ(FormatBufferValue(two.get(), &u64, &claimed, 2), "{ 34 12 }");
    EXPECT_EQ(FormatBufferValue(two.get(), &u64, nullptr, 2), "{ unknown buffer size }");
    claimed = 300;
    // The byte 0x34 is the character '4', and 0x12 is passed on as it is. The claimed 300 is cut
    // to 2 before the 128-byte rule applies, so no dots follow.
    EXPECT_EQ(FormatBufferValue(two.get(), &text, &claimed, 2), "4\x12");
    EXPECT_EQ(FormatBufferValue(two.get(), &dump, &claimed, 2), "{ 34 12 }");
    claimed = 4;
    // Width follows the readable bytes: of the claimed four only two count, so the integers are 16
    // bits wide.
    EXPECT_EQ(FormatPortBuffer(two.get(), &claimed, 2), "{ 34 12 } [4660U, 4660S]");
    // The size item still shows the claimed 4, since it reports what the call left behind and not
    // what was read.
    EXPECT_EQ(FormatTypedValue(&u64, two.get(), &claimed, 2),
              "*piType=8 [INFO_DATATYPE_UINT64], *pBuffer={ 34 12 }, *piSize=4");
}

TEST(CallLogItems, JoinsLabelledItems)
{
    std::ostringstream text;
    CallLogItems items(text);
    size_t size = 16;
    // Each call returns the writer, so items can be chained. The separator is written before an
    // item, and the first one goes without.
    items.Pointer("hPort", nullptr).Hex("iAddress", 0xAB0).Decimal("iTimeout", 18446744073709551615ull);
    items.Named("iOpenFlag", 5, NameTable::DEVICE_ACCESS).Named("iInfoCmd", -1, NameTable::TL_INFO);
    items.PointerAndSize("piSize", nullptr).Hex("zero", 0);
    EXPECT_EQ(text.str(), "hPort=0, iAddress=0xab0, iTimeout=18446744073709551615, iOpenFlag=5 [Unknown], "
                          "iInfoCmd=-1 [Unknown], piSize=0 [{ null }], zero=0x0");
    std::ostringstream after;
    // Started with true, the writer puts a comma before its first item as well, to continue a line
    // that already holds some.
    CallLogItems more(after, true);
    more.PointerAndSize("piSize", &size);
    // The address of size differs from run to run, so only the text around it is compared.
    EXPECT_NE(after.str().find(", piSize=0x"), std::string::npos) << after.str();
    EXPECT_NE(after.str().find(" [16]"), std::string::npos) << after.str();
}

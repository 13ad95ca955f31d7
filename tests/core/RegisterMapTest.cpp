// The register map: building (overlaps, gap fillers, bounds, declaration tables) and
// typed access through it (splitting, access checks, partial writes, dispatch, refusals).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/GenTLRegisterMap.h"
#include "core/LastError.h"

using namespace GenTLCore;

namespace {

// Drives the register map through handlers that record each call, then compares the returned code,
// the bytes, the thread's last error and the order of handler calls. A test either takes the
// ready-made layout of TableMap or adds registers to a map of its own; both have to be finalized
// before an access can succeed. The Read and Write helpers carry a byte vector into the map, which
// splits the request by register and calls the handlers for the ids it covers. Handlers work on
// plain per-id containers, so a test presets values or failures there and looks at the same
// containers afterwards.
ThreadErrorRecord LastError()
{
    ThreadErrorRecord record;
    EXPECT_TRUE(GetLastError(record));
    return record;
}

// A map whose handlers keep values per id and log every call, so a test can see which
// handlers ran and in what order.
class RecordingMap : public GenTLRegisterMap
{
public:
    // One entry per logged handler call, as a short tag and the id, for example "r32 1". Tests
    // compare the whole vector, so an extra, missing or reordered call fails them. Access queries
    // are not logged here, only counted.
    std::vector<std::string> calls;
    // One 64-bit slot per id, shared by the 32-bit, int64, float64 and custom word handlers.
    // Handlers index with operator[], so reading an id that was never set yields 0 and creates the
    // entry.
    std::map<uint32_t, uint64_t> numbers;
    std::map<uint32_t, std::string> texts;
    std::map<uint32_t, std::vector<uint8_t>> blobs;
    // Current length per variable-size id. An id without an entry reports 0, so a test has to set
    // this before a write to such a register can succeed.
    std::map<uint32_t, uint64_t> variableSizes;
    // Consulted by the handlers that call Fail: string and uint32 in both directions, int64 read,
    // raw read and the size query. The other handlers succeed whatever is set here.
    std::map<uint32_t, GC_ERROR> failures;   // id -> code a handler of that id returns
    // A single answer for whichever id is asked; a test changes it between accesses to show that
    // the map does not keep an earlier answer.
    RegisterAccess perRegisterAccess = RegAccessRW;
    int accessQueries = 0;

    void Log(const char *what, uint32_t id) { calls.push_back(std::string(what) + " " + std::to_string(id)); }
    // Returns the code preset for the id and records it as the thread's last error, so a test can
    // check that the map passes on both the code and the handler's own text. Write handlers test
    // the result as a condition, which relies on success being 0.
    GC_ERROR Fail(uint32_t id)
    {
        auto f = failures.find(id);
        if (f == failures.end())
            return GC_ERR_SUCCESS;
        SetLastError(f->second, "handler refused");
        return f->second;
    }

    // Counts instead of logging, so a test can expect an empty call list for a request that was
    // refused after the access had been asked.
    RegisterAccess GetRegisterAccess(uint32_t) override
    {
        ++accessQueries;
        return perRegisterAccess;
    }

    GC_ERROR ReadStringRegister(uint32_t id, std::string &v) override
    {
        Log("rs", id);
        v = texts[id];
        return Fail(id);
    }
    GC_ERROR WriteStringRegister(uint32_t id, const std::string &v) override
    {
        Log("ws", id);
        if (GC_ERROR e = Fail(id))
            return e;
        texts[id] = v;
        return 0;
    }
    // The value is set before the failure is looked up, so a failing read still fills v. That lets
    // a test show that the map does not copy the value of a failed read into the caller's buffer.
    GC_ERROR ReadUInt32Register(uint32_t id, uint32_t &v) override
    {
        Log("r32", id);
        v = static_cast<uint32_t>(numbers[id]);
        return Fail(id);
    }
    // The failure check comes before the store: a refused write is logged but leaves the old value
    // in place.
    GC_ERROR WriteUInt32Register(uint32_t id, uint32_t v) override
    {
        Log("w32", id);
        if (GC_ERROR e = Fail(id))
            return e;
        numbers[id] = v;
        return 0;
    }
    GC_ERROR ReadInt64Register(uint32_t id, int64_t &v) override
    {
        Log("ri64", id);
        v = static_cast<int64_t>(numbers[id]);
        return Fail(id);
    }
    GC_ERROR WriteInt64Register(uint32_t id, int64_t v) override
    {
        Log("wi64", id);
        numbers[id] = static_cast<uint64_t>(v);
        return 0;
    }
    GC_ERROR ReadFloat64Register(uint32_t id, double &v) override
    {
        Log("rf64", id);
        // Copies the bit pattern rather than converting the number, so a double written through
        // the map comes back with identical bytes from the shared integer slot.
        std::memcpy(&v, &numbers[id], 8);
        return 0;
    }
    GC_ERROR WriteFloat64Register(uint32_t id, double v) override
    {
        Log("wf64", id);
        std::memcpy(&numbers[id], &v, 8);
        return 0;
    }
    GC_ERROR ReadRawRegister(uint32_t id, std::vector<uint8_t> &v) override
    {
        Log("rraw", id);
        v = blobs[id];
        return Fail(id);
    }
    GC_ERROR WriteRawRegister(uint32_t id, const std::vector<uint8_t> &v) override
    {
        Log("wraw", id);
        blobs[id] = v;
        return 0;
    }
    // Logged like a read or write, which lets tests pin that the size is asked before the first
    // write handler runs.
    GC_ERROR QueryVariableRegisterSize(uint32_t id, uint64_t &size) override
    {
        Log("size", id);
        size = variableSizes[id];
        return Fail(id);
    }
    // The custom handlers use the same storage as the standard ones and differ in their tag, so
    // only the call log tells which side of the id boundary the map chose.
    GC_ERROR ReadCustomUInt32Register(uint32_t id, uint32_t &v) override
    {
        Log("cr32", id);
        v = static_cast<uint32_t>(numbers[id]);
        return 0;
    }
    GC_ERROR WriteCustomUInt32Register(uint32_t id, uint32_t v) override
    {
        Log("cw32", id);
        numbers[id] = v;
        return 0;
    }
    GC_ERROR ReadCustomStringRegister(uint32_t id, std::string &v) override
    {
        Log("crs", id);
        v = texts[id];
        return 0;
    }
};

// Unscoped with a fixed uint32_t base, so the names serve directly as map keys and descriptor ids.
// 9999 and 10000 are neighbours on purpose: they sit on either side of the switch from standard to
// custom handlers.
enum : uint32_t {
    IdWordRW = 1,
    IdWordRO = 2,
    IdWordWO = 3,
    IdTextRW = 4,
    IdTextWO = 5,
    IdShortText = 6,
    IdBlobRW = 7,
    IdInt64 = 8,
    IdFloat64 = 9,
    IdNoHandler = 10,
    IdAsked = 11,
    IdVariable = 12,
    IdLastStandard = 9999,
    IdFirstCustom = 10000,
    IdCustomText = 10001,
};

// Gaps at 0xC..0xF, 0xD0..0xFF, 0x110..0x1FF.
const RegisterDescriptor kTable[] = {
    {IdWordRW, RegTypeUInt32, 0x0, 4, RegAccessRW, 0},
    {IdWordRO, RegTypeUInt32, 0x4, 4, RegAccessRO, 0},
    {IdWordWO, RegTypeUInt32, 0x8, 4, RegAccessWO, 0},
    {IdTextRW, RegTypeString, 0x10, 64, RegAccessRW, 0},
    {IdTextWO, RegTypeString, 0x50, 64, RegAccessWO, 0},
    {IdShortText, RegTypeString, 0x90, 4, RegAccessRO, 0},
    {IdInt64, RegTypeInt64, 0x98, 8, RegAccessRW, 0},
    {IdFloat64, RegTypeFloat64, 0xA0, 8, RegAccessRW, 0},
    {IdNoHandler, RegTypeInt32, 0xA8, 4, RegAccessRW, 0},
    {IdAsked, RegTypeUInt32, 0xAC, 4, RegAccessPerRegister, 0},
    {IdBlobRW, RegTypeRaw, 0xB0, 16, RegAccessRW, 0},
    {IdLastStandard, RegTypeUInt32, 0xC0, 4, RegAccessRW, 0},
    {IdFirstCustom, RegTypeUInt32, 0xC4, 4, RegAccessRW, 0},
    {IdCustomText, RegTypeString, 0xC8, 8, RegAccessRO, 0},
    {IdVariable, RegTypeRaw, 0x100, 16, RegAccessRW, 1},
    {IdWordRW + 100, RegTypeUInt32, 0x200, 4, RegAccessRW, 0},
};

// A finalized map over kTable, usable as soon as it is constructed. Its last register starts at
// 0x200 and is 4 bytes long, so the upper bound is 0x204, which the refusal tables below rely on.
struct TableMap : RecordingMap
{
    TableMap()
    {
        // The table has to go in before the map is finalized, because later additions are ignored.
        AddRegisters(kTable);
        FinalizeRegMap();
    }
};

GC_ERROR Read(GenTLRegisterMap &map, uint64_t address, std::vector<uint8_t> &out, size_t size)
{
    // The 0xEE fill makes bytes the map did not write visible, for instance behind the point where
    // a handler failed. size is this helper's own copy, so the caller does not see a change the
    // map might make to it.
    out.assign(size, 0xEE);
    return map.ReadRegisters(address, out.data(), &size);
}

GC_ERROR Write(GenTLRegisterMap &map, uint64_t address, const std::vector<uint8_t> &bytes)
{
    size_t size = bytes.size();
    return map.WriteRegisters(address, bytes.data(), &size);
}

// Takes the length explicitly because the expected texts contain NUL bytes, at which a plain C
// string conversion would stop.
std::vector<uint8_t> Bytes(const char *text, size_t n)
{
    return std::vector<uint8_t>(text, text + n);
}

} // namespace

// ---------------------------------------------------------------- building

TEST(RegisterMapBuild, OverlapByOneByteIsDroppedAdjacentIsKept)
{
    // Id 1 covers 0x10..0x13. Id 2 starts on its last byte and id 3 (0x0D..0x10) ends on its
    // first, so both are dropped, while 0x14..0x17 and 0x0C..0x0F only touch it and stay.
    RecordingMap map;
    map.AddUInt32Register(0x10, RegAccessRW, 1);
    map.AddUInt32Register(0x13, RegAccessRW, 2);   // shares byte 0x13
    map.AddUInt32Register(0x0D, RegAccessRW, 3);   // shares byte 0x10
    map.AddUInt32Register(0x14, RegAccessRW, 4);   // starts where 1 ends
    map.AddUInt32Register(0x0C, RegAccessRW, 5);   // ends where 1 starts
    map.AddStringRegister(0x10, 4, RegAccessRW, 6); // same range, added later
    ASSERT_EQ(map.GetRegisters().size(), 3u);
    // The registers are in address order although the map is not finalized yet and id 5 was added
    // after 1 and 4.
    EXPECT_EQ(map.GetRegisters()[0]->id, 5u);
    EXPECT_EQ(map.GetRegisters()[1]->id, 1u);
    // Still the numeric type: the string register added later for the same range did not replace
    // the first one.
    EXPECT_EQ(map.GetRegisters()[1]->type, RegTypeUInt32);
    EXPECT_EQ(map.GetRegisters()[2]->id, 4u);
}

TEST(RegisterMapBuild, FinalizeFillsGapsAndSetsBounds)
{
    RecordingMap map;
    // Added with the highest address first, so the gap search has to work on sorted registers.
    map.AddRawRegister(0x100, 4, RegAccessRW, 3, false);
    map.AddRawRegister(0x0, 0x80, RegAccessRW, 1, false);
    map.AddRawRegister(0x80, 0x40, RegAccessRW, 2, false);
    map.FinalizeRegMap();
    EXPECT_EQ(map.GetLowerBound(), 0x0u);
    // The upper bound is exclusive, 0x100 + 4, and does not count the filler that starts there.
    EXPECT_EQ(map.GetUpperBound(), 0x104u);
    const auto &regs = map.GetRegisters();
    // Three registers, the filler for 0xC0..0xFF and a one-byte filler behind the last register.
    // Nothing is inserted between the first two, since 0x0 + 0x80 meets 0x80 exactly.
    ASSERT_EQ(regs.size(), 5u);
    EXPECT_EQ(regs[2]->address, 0xC0u);
    EXPECT_EQ(regs[2]->length, 0x40u);
    EXPECT_FALSE(regs[2]->IsRealRegister());
    EXPECT_EQ(regs[2]->access, RegAccessNA);
    EXPECT_EQ(regs[2]->type, RegTypeGap);
    EXPECT_EQ(regs[4]->address, 0x104u);
    EXPECT_EQ(regs[4]->length, 1u);
    EXPECT_FALSE(regs[4]->IsRealRegister());
    EXPECT_TRUE(regs[3]->IsRealRegister());
}

TEST(RegisterMapBuild, DescriptorsTakeTheirTypesLength)
{
    const RegisterDescriptor table[] = {
        {1, RegTypeUInt32, 0x0, 8, RegAccessRW, 1},   // numeric: length 4, flag cleared
        {2, RegTypeFloat64, 0x10, 2, RegAccessRO, 0}, // numeric: length 8
        {3, RegTypeString, 0x20, 16, RegAccessRO, 1}, // string: flag cleared
        {4, RegTypeRaw, 0x40, 32, RegAccessRO, 1},    // raw: keeps length and flag
        {5, 9, 0x80, 4, RegAccessRO, 0},              // unknown type: skipped
        {6, RegTypeGap, 0x90, 4, RegAccessRO, 0},     // gap fillers are never declared
    };
    RecordingMap map;
    map.AddRegisters(table);
    const auto &regs = map.GetRegisters();
    // The unknown type and the gap type leave no entry at all, so the indices below match the
    // first four rows of the table.
    ASSERT_EQ(regs.size(), 4u);
    EXPECT_EQ(regs[0]->length, 4u);
    EXPECT_FALSE(regs[0]->variableSize);
    EXPECT_EQ(regs[1]->length, 8u);
    EXPECT_EQ(regs[2]->length, 16u);
    EXPECT_FALSE(regs[2]->variableSize);
    EXPECT_EQ(regs[3]->length, 32u);
    EXPECT_TRUE(regs[3]->variableSize);
}

// A register that would end past 2^64 would wrap the map's arithmetic; one of length 0
// covers nothing. Neither may enter the map.
TEST(RegisterMapBuild, RefusesEmptyAndWrappingRegisters)
{
    RecordingMap map;
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    // top - 3 is 2^64 - 4, so adding 8 wraps round to 4. A bounds check on the wrapped end would
    // take it for a low address.
    map.AddRawRegister(top - 3, 8, RegAccessRW, 1, false);
    map.AddRawRegister(top - 3, 4, RegAccessRW, 2, false);  // would end at 2^64
    map.AddStringRegister(0x10, 0, RegAccessRO, 3);
    EXPECT_TRUE(map.GetRegisters().empty());
    map.AddRawRegister(top - 4, 4, RegAccessRW, 4, false);  // no room for the filler behind it
    EXPECT_TRUE(map.GetRegisters().empty());
    // The highest start that works for 4 bytes: the register ends at top - 1, and the one-byte
    // filler there ends at top without wrapping.
    map.AddRawRegister(top - 5, 4, RegAccessRW, 5, false);
    map.FinalizeRegMap();
    EXPECT_EQ(map.GetLowerBound(), top - 5);
    EXPECT_EQ(map.GetUpperBound(), top - 1);
    map.blobs[5] = {1, 2, 3, 4};
    std::vector<uint8_t> out;
    ASSERT_EQ(Read(map, top - 5, out, 4), GC_ERR_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4}));
    // top - 1 is the exclusive upper bound itself. The next read starts on the last valid byte,
    // top - 2, and is refused because its second byte crosses the bound.
    EXPECT_EQ(Read(map, top - 1, out, 1), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(Read(map, top - 2, out, 2), GC_ERR_INVALID_ADDRESS);
}

TEST(RegisterMapBuild, TLHookRunsFlaggedAndNothingIsAddedAfterFinalize)
{
    struct HookMap : RecordingMap
    {
        bool flagSeen = false;
        void AddTLRegisters() override
        {
            // Sampled inside the hook, because the flag is set only while RunAddTLRegisters is
            // running; the test checks afterwards that it is cleared again.
            flagSeen = IsAddingTLRegisters();
            AddUInt32Register(0x4, RegAccessRW, 10000);
        }
    } map;
    map.AddUInt32Register(0x0, RegAccessRW, 1);
    map.RunAddTLRegisters();
    EXPECT_TRUE(map.flagSeen);
    EXPECT_FALSE(map.IsAddingTLRegisters());
    map.FinalizeRegMap();
    map.AddUInt32Register(0x100, RegAccessRW, 2);
    // 0x8 is the end of the hook's register at 0x4. Had the late register at 0x100 been accepted,
    // the bound would be 0x104.
    EXPECT_EQ(map.GetUpperBound(), 0x8u);
    EXPECT_EQ(map.GetRegisters().size(), 3u);   // two registers and the trailing filler
}

TEST(RegisterMapBuild, UnfinalizedAndEmptyMapsRefuseEveryAccess)
{
    RecordingMap map;
    map.AddUInt32Register(0x0, RegAccessRW, 1);
    std::vector<uint8_t> out;
    // The range is fully covered by a readable register, so the missing FinalizeRegMap call is the
    // only reason for the refusal.
    EXPECT_EQ(Read(map, 0x0, out, 4), GC_ERR_INVALID_ADDRESS);
    RecordingMap empty;
    empty.FinalizeRegMap();
    EXPECT_EQ(Read(empty, 0x0, out, 1), GC_ERR_INVALID_ADDRESS);
    EXPECT_TRUE(map.calls.empty());
}

// ---------------------------------------------------------------- reading

TEST(RegisterMapRead, NumericValuesCrossInHostByteOrder)
{
    TableMap map;
    map.numbers[IdWordRW] = 0x11223344;
    map.numbers[IdWordRO] = 0xAABBCCDD;
    std::vector<uint8_t> out;
    // On a little-endian host 0x11223344 lies in memory as 44 33 22 11, so two bytes from offset 1
    // are 33 22. The expected vectors assume that byte order.
    ASSERT_EQ(Read(map, 0x1, out, 2), GC_ERR_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x33, 0x22}));
    ASSERT_EQ(Read(map, 0x0, out, 8), GC_ERR_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA}));
    // The first entry belongs to the two-byte read, the other two to the eight-byte read. A
    // handler delivers its whole value even when the request wants only part of it; the map cuts
    // out the slice.
    EXPECT_EQ(map.calls, (std::vector<std::string>{"r32 1", "r32 1", "r32 2"}));
}

TEST(RegisterMapRead, StringsArePaddedWithNulAndCutAtTheRegisterEnd)
{
    TableMap map;
    map.texts[IdTextRW] = "abc";
    // Eight characters for a four-byte register: the read returns "abcd" without a terminator and
    // without an error.
    map.texts[IdShortText] = "abcdefgh";
    std::vector<uint8_t> out;
    ASSERT_EQ(Read(map, 0x10, out, 16), GC_ERR_SUCCESS);
    EXPECT_EQ(out, Bytes("abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    // Offset 2 into "abc" leaves one character; the remaining three bytes are padding, not an
    // error.
    ASSERT_EQ(Read(map, 0x12, out, 4), GC_ERR_SUCCESS);
    EXPECT_EQ(out, Bytes("c\0\0\0", 4));
    ASSERT_EQ(Read(map, 0x90, out, 4), GC_ERR_SUCCESS);
    EXPECT_EQ(out, Bytes("abcd", 4));
    ASSERT_EQ(Read(map, 0x30, out, 8), GC_ERR_SUCCESS);   // wholly past the text
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0));
}

TEST(RegisterMapRead, RawSliceNeedsEnoughBytesFromTheHandler)
{
    TableMap map;
    // Ten bytes for a register declared with 16, so part of the declared range has no data behind
    // it.
    map.blobs[IdBlobRW] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> out;
    ASSERT_EQ(Read(map, 0xB2, out, 4), GC_ERR_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{2, 3, 4, 5}));
    // Offset 8 plus 4 bytes needs 12, but the handler delivered 10. Unlike strings, raw registers
    // are not padded; the read fails.
    EXPECT_EQ(Read(map, 0xB8, out, 4), GC_ERR_IO);
    EXPECT_EQ(LastError().text, "Failed to read all requested data from raw register");
}

// One refused request and the code and text it must leave behind, shared by the read and write
// tables. why only labels the failing row in the test output.
struct AccessRefusal
{
    const char *why;
    uint64_t address;
    size_t size;
    GC_ERROR code;
    const char *text;
};

// Largest 64-bit address, used to make the end of a request wrap: kTop - 1 plus 4 comes out as 2,
// which looks like a valid low address unless the check allows for overflow.
const uint64_t kTop = std::numeric_limits<uint64_t>::max();

// Addresses refer to kTable. 0xCF is the last byte of the custom text, so two bytes from there
// touch the gap at 0xD0. The range from 0xC for 0x48 bytes starts in a gap and ends inside the
// write-only text at 0x50; the gap is met first and decides the code.
const AccessRefusal kReadRefusals[] = {
    {"one byte of a gap", 0xCF, 2, GC_ERR_INVALID_ADDRESS, "The read request contains invalid addresses."},
    {"whole gap", 0xD0, 0x10, GC_ERR_INVALID_ADDRESS, "The read request contains invalid addresses."},
    {"write-only register", 0x8, 4, GC_ERR_ACCESS_DENIED, "The read request contains unreadable register(s)."},
    {"write-only after readable", 0x4, 8, GC_ERR_ACCESS_DENIED, "The read request contains unreadable register(s)."},
    {"gap before unreadable decides", 0xC, 0x48, GC_ERR_INVALID_ADDRESS,
     "The read request contains invalid addresses."},
    {"one byte at the upper bound", 0x204, 1, GC_ERR_INVALID_ADDRESS,
     "The read request exceeds bounds of the register map."},
    {"end one past the upper bound", 0x201, 4, GC_ERR_INVALID_ADDRESS,
     "The read request exceeds bounds of the register map."},
    {"end wraps past 2^64 into the map", kTop - 1, 4, GC_ERR_INVALID_ADDRESS,
     "The read request exceeds bounds of the register map."},
    {"size near 2^64", 0x0, static_cast<size_t>(kTop), GC_ERR_INVALID_ADDRESS,
     "The read request exceeds bounds of the register map."},
    {"address 2^64 - 1", kTop, 1, GC_ERR_INVALID_ADDRESS, "The read request exceeds bounds of the register map."},
    {"zero size", 0x0, 0, GC_ERR_INVALID_PARAMETER, "The read request of zero size required."},
};

// Catches a refusal that calls a handler first, or returns one code but records another.
TEST(RegisterMapRead, RefusesBeforeAnyHandlerRuns)
{
    for (const AccessRefusal &c : kReadRefusals) {
        SCOPED_TRACE(c.why);
        TableMap map;
        // Only 8 bytes, although some rows ask for far more. That works because a refused request
        // must not touch the buffer, which the last check of the loop confirms through the 0xEE
        // fill.
        std::vector<uint8_t> out(8, 0xEE);
        size_t size = c.size;
        EXPECT_EQ(map.ReadRegisters(c.address, out.data(), &size), c.code);
        EXPECT_EQ(size, c.size) << "the size is never changed here";
        ThreadErrorRecord err = LastError();
        EXPECT_EQ(err.code, c.code);
        EXPECT_EQ(err.text, c.text);
        EXPECT_TRUE(map.calls.empty());
        EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
    }
}

TEST(RegisterMapRead, FailingHandlerStopsTheReadWithItsCode)
{
    TableMap map;
    map.numbers[IdWordRW] = 0x01020304;
    map.failures[IdWordRO] = GC_ERR_IO;
    std::vector<uint8_t> out;
    EXPECT_EQ(Read(map, 0x0, out, 8), GC_ERR_IO);
    EXPECT_EQ(LastError().text, "handler refused");
    // The first register was already copied out when the second handler failed. Its four bytes
    // stay, and the rest of the buffer is untouched.
    EXPECT_EQ(out, (std::vector<uint8_t>{4, 3, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(RegisterMapRead, NullPointersAreRefused)
{
    TableMap map;
    uint8_t byte;
    size_t size = 1;
    // Address and size are valid for a one-byte access, so the null pointer is the only thing that
    // can cause each refusal.
    EXPECT_EQ(map.ReadRegisters(0x0, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(map.ReadRegisters(0x0, &byte, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(map.WriteRegisters(0x0, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(map.WriteRegisters(0x0, &byte, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(map.calls.empty());
}

// ---------------------------------------------------------------- writing

TEST(RegisterMapWrite, StringWritesWholeTerminatedAndPatched)
{
    TableMap map;
    // A terminated text from the first byte needs no read-back: fine on write-only.
    ASSERT_EQ(Write(map, 0x50, Bytes("abc\0", 4)), GC_ERR_SUCCESS);
    EXPECT_EQ(map.texts[IdTextWO], "abc");
    // The whole register: the handler sees all 64 bytes, trailing NULs included.
    std::vector<uint8_t> whole(64, 0);
    whole[0] = 'q';
    ASSERT_EQ(Write(map, 0x50, whole), GC_ERR_SUCCESS);
    EXPECT_EQ(map.texts[IdTextWO], std::string("q") + std::string(63, '\0'));
    // No "rs 5" entry: neither the terminated text nor the whole-register write read the old value
    // back.
    EXPECT_EQ(map.calls, (std::vector<std::string>{"ws 5", "ws 5"}));

    // Two bytes without a terminator would have to keep the rest of the text, which needs a read
    // that this write-only register does not allow.
    EXPECT_EQ(Write(map, 0x50, Bytes("xy", 2)), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(LastError().text, "The partial write request not possible on unreadable  string register "
                                "(read-modify-write needed).");

    map.texts[IdTextRW] = "abcdef";
    ASSERT_EQ(Write(map, 0x10, Bytes("xy", 2)), GC_ERR_SUCCESS);
    EXPECT_EQ(map.texts[IdTextRW], "xycdef");
    // Patching past the end of the text pads the gap with NUL bytes.
    ASSERT_EQ(Write(map, 0x18, Bytes("zz", 2)), GC_ERR_SUCCESS);
    // The write starts at offset 8 while the text has 6 characters, so offsets 6 and 7 become NUL.
    // The explicit length of 10 keeps those NULs in the expected string.
    EXPECT_EQ(map.texts[IdTextRW], std::string("xycdef\0\0zz", 10));
}

TEST(RegisterMapWrite, PartialNumericWriteIsReadPatchWrite)
{
    TableMap map;
    map.numbers[IdWordRW] = 0x11223344;
    map.calls.clear();
    ASSERT_EQ(Write(map, 0x2, {0xAA, 0xBB}), GC_ERR_SUCCESS);
    // The bytes 44 33 22 11 become 44 33 AA BB once offsets 2 and 3 are patched, which reads as
    // 0xBBAA3344.
    EXPECT_EQ(map.numbers[IdWordRW], 0xBBAA3344u);
    EXPECT_EQ(map.calls, (std::vector<std::string>{"r32 1", "w32 1"}));

    // 0x9 is the second byte of the write-only word at 0x8. The other three bytes would have to be
    // read back, so the write is refused.
    EXPECT_EQ(Write(map, 0x9, {0xAA}), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(LastError().text, "The partial write request not possible on unreadable  numeric register "
                                "(read-modify-write needed).");
}

TEST(RegisterMapWrite, WholeWritesSpanRegistersInAddressOrder)
{
    TableMap map;
    std::vector<uint8_t> bytes(16);
    const int64_t i64 = -2;
    const double f64 = 1.5;
    std::memcpy(bytes.data(), &i64, 8);
    std::memcpy(bytes.data() + 8, &f64, 8);
    ASSERT_EQ(Write(map, 0x98, bytes), GC_ERR_SUCCESS);
    // Both registers are covered completely, so neither is read before it is written.
    EXPECT_EQ(map.calls, (std::vector<std::string>{"wi64 8", "wf64 9"}));
    std::vector<uint8_t> back;
    ASSERT_EQ(Read(map, 0x98, back, 16), GC_ERR_SUCCESS);
    EXPECT_EQ(back, bytes);
}

TEST(RegisterMapWrite, RawPartialWriteNeedsEnoughBytesToPatch)
{
    TableMap map;
    map.blobs[IdBlobRW] = std::vector<uint8_t>(10, 0);
    // Offset 8 plus 4 bytes reaches 12, past the 10 bytes the handler holds. The write fails
    // instead of extending the data.
    EXPECT_EQ(Write(map, 0xB8, {1, 2, 3, 4}), GC_ERR_IO);
    EXPECT_EQ(LastError().text, "Failed to read-modify-write all requested data to raw register");
    ASSERT_EQ(Write(map, 0xB4, {1, 2}), GC_ERR_SUCCESS);
    // The data keeps its length of 10 and is not stretched to the declared 16. The zeros at the
    // end also show that the refused write stored nothing.
    EXPECT_EQ(map.blobs[IdBlobRW], (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 0, 0, 0, 0}));
}

// Addresses refer to kTable. The first row covers a writable word followed by a read-only one, so
// writing register by register without checking ahead would already have changed the first. In the
// wrapping row, kTop - 2 plus 8 comes out as 5.
const AccessRefusal kWriteRefusals[] = {
    {"read-write then read-only", 0x0, 8, GC_ERR_ACCESS_DENIED, "The write request contains unwritable register(s)."},
    {"read-only string", 0x90, 4, GC_ERR_ACCESS_DENIED, "The write request contains unwritable register(s)."},
    {"into a gap", 0xB, 2, GC_ERR_INVALID_ADDRESS, "The write request contains invalid addresses."},
    {"past the upper bound", 0x202, 4, GC_ERR_INVALID_ADDRESS, "The write request exceeds bounds of the register map."},
    {"wrapping end", kTop - 2, 8, GC_ERR_INVALID_ADDRESS, "The write request exceeds bounds of the register map."},
    {"zero size", 0x0, 0, GC_ERR_INVALID_PARAMETER, "The write request of zero size required."},
};

TEST(RegisterMapWrite, RefusesBeforeAnyHandlerRuns)
{
    for (const AccessRefusal &c : kWriteRefusals) {
        SCOPED_TRACE(c.why);
        TableMap map;
        std::vector<uint8_t> in(8, 0x5A);
        size_t size = c.size;
        EXPECT_EQ(map.WriteRegisters(c.address, in.data(), &size), c.code);
        ThreadErrorRecord err = LastError();
        EXPECT_EQ(err.code, c.code);
        EXPECT_EQ(err.text, c.text);
        EXPECT_TRUE(map.calls.empty());
    }
}

TEST(RegisterMapWrite, FailureKeepsEarlierRegistersWritten)
{
    TableMap map;
    map.failures[IdLastStandard] = GC_ERR_INVALID_VALUE;
    std::vector<uint8_t> bytes(8, 0x01);
    // 0xBC..0xBF: the raw register's last four bytes (read, patch, write), then id 9999.
    map.blobs[IdBlobRW] = std::vector<uint8_t>(16, 0);
    // Eight bytes from 0xBC cover offsets 12..15 of the raw register and then the word at 0xC0,
    // whose handler refuses. There is no rollback: what was written before the failure stays.
    EXPECT_EQ(Write(map, 0xBC, bytes), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(map.blobs[IdBlobRW][15], 0x01);
    EXPECT_EQ(map.calls, (std::vector<std::string>{"rraw 7", "wraw 7", "w32 9999"}));
}

// ---------------------------------------------------------------- dispatch

TEST(RegisterMapDispatch, Id9999IsStandardAnd10000Custom)
{
    TableMap map;
    map.numbers[IdLastStandard] = 7;
    map.numbers[IdFirstCustom] = 8;
    map.texts[IdCustomText] = "custom";
    std::vector<uint8_t> out;
    // 0xC0..0xCF spans the last standard word, the first custom word and the 8-byte custom text,
    // so one read crosses the boundary. "custom" has six characters and is padded with two NULs.
    ASSERT_EQ(Read(map, 0xC0, out, 16), GC_ERR_SUCCESS);
    EXPECT_EQ(map.calls, (std::vector<std::string>{"r32 9999", "cr32 10000", "crs 10001"}));
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 0, 0, 0, 8, 0, 0, 0, 'c', 'u', 's', 't', 'o', 'm', 0, 0}));
    map.calls.clear();
    ASSERT_EQ(Write(map, 0xC0, {1, 0, 0, 0, 2, 0, 0, 0}), GC_ERR_SUCCESS);
    EXPECT_EQ(map.calls, (std::vector<std::string>{"w32 9999", "cw32 10000"}));
}

TEST(RegisterMapDispatch, MissingHandlersFailWithTheirOwnText)
{
    struct Case
    {
        const char *why;
        RegisterType type;
        uint32_t id;
        bool write;
        const char *text;
    };
    const Case cases[] = {
        {"int32 read", RegTypeInt32, 1, false, "Internal error: unexpected int32 register read access"},
        {"uint32 write", RegTypeUInt32, 1, true, "Internal error: unexpected uint32 register write access"},
        {"raw write", RegTypeRaw, 1, true, "Internal error: unexpected raw register write access"},
        {"float32 custom write", RegTypeFloat32, 10000, true,
         "Internal error: unexpected float32 custom register write access"},
        {"string custom read", RegTypeString, 10000, false,
         "Internal error: unexpected string custom register read access"},
        {"uint64 custom read", RegTypeUInt64, 12345, false,
         "Internal error: unexpected uint64 custom register read access"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The base class itself, without overrides, so each access ends in the default handler,
        // whose text names the type, the direction and whether the id is custom.
        GenTLRegisterMap map;
        // The length fits the type and the request covers the whole register. A partial write
        // would read first and so fail in the read handler instead of the write handler under
        // test.
        map.AddRegister(0x0, c.type == RegTypeUInt64 || c.type == RegTypeRaw ? 8 : 4, RegAccessRW, c.type, c.id,
                        false);
        map.FinalizeRegMap();
        std::vector<uint8_t> bytes(map.GetUpperBound(), 0);
        size_t size = bytes.size();
        GC_ERROR err = c.write ? map.WriteRegisters(0, bytes.data(), &size) : map.ReadRegisters(0, bytes.data(), &size);
        EXPECT_EQ(err, GC_ERR_ERROR);
        EXPECT_EQ(LastError().text, c.text);
    }
}

TEST(RegisterMapDispatch, PerRegisterAccessIsAskedEachTime)
{
    TableMap map;
    std::vector<uint8_t> out;
    map.perRegisterAccess = RegAccessWO;
    EXPECT_EQ(Read(map, 0xAC, out, 4), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(Write(map, 0xAC, {1, 2, 3, 4}), GC_ERR_SUCCESS);
    EXPECT_EQ(Write(map, 0xAD, {9}), GC_ERR_ACCESS_DENIED) << "write-only: no read-back";
    map.perRegisterAccess = RegAccessRW;
    ASSERT_EQ(Read(map, 0xAC, out, 4), GC_ERR_SUCCESS);
    // The four bytes come from the whole write above, so the refused one-byte write at 0xAD
    // changed nothing.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4}));
    map.perRegisterAccess = RegAccessNA;
    EXPECT_EQ(Read(map, 0xAC, out, 4), GC_ERR_ACCESS_DENIED);
    // A lower bound only: this test shows that the access is asked again for later requests, not
    // how often one request asks.
    EXPECT_GE(map.accessQueries, 4);
}

// A variable-size register is sliced by its current length; bytes past it belong to no
// value, and a slice reaching them must be refused rather than spill into the walk.
TEST(RegisterMapDispatch, VariableSizeRegisterWrites)
{
    TableMap map;
    map.variableSizes[IdVariable] = 6;
    // Six bytes match the current size, so this counts as a whole write and needs no read-back,
    // although the register is declared with 16.
    ASSERT_EQ(Write(map, 0x100, {1, 2, 3, 4, 5, 6}), GC_ERR_SUCCESS);
    EXPECT_EQ(map.blobs[IdVariable], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    // Asked once, before any write handler runs.
    EXPECT_EQ(map.calls, (std::vector<std::string>{"size 12", "wraw 12"}));

    // Inside the declared 16 bytes but past the current 6. The second write starts beyond the
    // current end, at offset 8, and is refused the same way.
    EXPECT_EQ(Write(map, 0x100, std::vector<uint8_t>(16, 0)), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(Write(map, 0x108, {1}), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(map.blobs[IdVariable], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    // A current length above the declared one is held to the declared extent.
    map.variableSizes[IdVariable] = 1000;
    // The reported 1000 is cut to the declared 16, so 16 bytes are again a whole write.
    EXPECT_EQ(Write(map, 0x100, std::vector<uint8_t>(16, 7)), GC_ERR_SUCCESS);
    EXPECT_EQ(map.blobs[IdVariable], std::vector<uint8_t>(16, 7));

    map.failures[IdVariable] = GC_ERR_BUSY;
    // The preset failure is hit by the size query, and its code reaches the caller unchanged.
    EXPECT_EQ(Write(map, 0x100, {1}), GC_ERR_BUSY);
}

// A request that reaches past a variable-size register's current length is refused as a
// whole: the register in front of it is not written either.
TEST(RegisterMapDispatch, WritePastAVariableLengthChangesNothing)
{
    RecordingMap map;
    map.AddUInt32Register(0x0, RegAccessRW, 1);
    map.AddRawRegister(0x4, 16, RegAccessRW, 12, true);
    map.FinalizeRegMap();
    map.numbers[1] = 0x11223344;
    map.variableSizes[12] = 2;
    // Four bytes go to the word and four to the raw register, which currently holds only two.
    EXPECT_EQ(Write(map, 0x0, std::vector<uint8_t>(8, 0xAB)), GC_ERR_INVALID_ADDRESS);
    ThreadErrorRecord err = LastError();
    EXPECT_EQ(err.code, GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(err.text, "The write request exceeds the current size of a variable sized register.");
    EXPECT_EQ(map.calls, (std::vector<std::string>{"size 12"}));
    EXPECT_EQ(map.numbers[1], 0x11223344u);

    map.calls.clear();
    ASSERT_EQ(Write(map, 0x0, std::vector<uint8_t>(6, 0xAB)), GC_ERR_SUCCESS);
    // The size is asked before the word is written although the raw register lies behind it. That
    // order is what keeps the word unchanged in the refused case above.
    EXPECT_EQ(map.calls, (std::vector<std::string>{"size 12", "w32 1", "wraw 12"}));
    EXPECT_EQ(map.numbers[1], 0xABABABABu);
    EXPECT_EQ(map.blobs[12], (std::vector<uint8_t>{0xAB, 0xAB}));
}

// A write checks every covered register before the first handler runs and asks the
// access and size hooks once per register: a refusal by a per-register access changes
// nothing, and the walk writes with the answers the checks got.
TEST(RegisterMapDispatch, WriteAsksAccessAndSizeOncePerRegister)
{
    // One request against three adjacent registers: a plain word, a word whose access is asked,
    // and a variable-size raw register. An empty calls list means that neither a handler nor the
    // size query ran.
    struct Case
    {
        const char *why;
        RegisterAccess asked;  // what the per-register access answers
        uint64_t address;
        size_t size;
        GC_ERROR result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"whole write over all three", RegAccessRW, 0x0, 12, GC_ERR_SUCCESS, {"size 12", "w32 1", "w32 20", "wraw 12"}},
        {"partial write of the asked register reads it back", RegAccessRW, 0x5, 1, GC_ERR_SUCCESS, {"r32 20", "w32 20"}},
        {"asked register read-only", RegAccessRO, 0x0, 12, GC_ERR_ACCESS_DENIED, {}},
        {"asked register write-only, whole", RegAccessWO, 0x4, 4, GC_ERR_SUCCESS, {"w32 20"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        RecordingMap map;
        map.AddUInt32Register(0x0, RegAccessRW, 1);
        map.AddUInt32Register(0x4, RegAccessPerRegister, 20);
        map.AddRawRegister(0x8, 16, RegAccessRW, 12, true);
        map.FinalizeRegMap();
        // With a current size of 4, a 12-byte request from 0x0 covers all three registers
        // completely, so no read-back appears in the expected calls.
        map.variableSizes[12] = 4;
        map.perRegisterAccess = c.asked;
        map.numbers[1] = 0x11223344;
        EXPECT_EQ(Write(map, c.address, std::vector<uint8_t>(c.size, 0xAB)), c.result);
        EXPECT_EQ(map.calls, c.calls);
        // One query even for the partial write, which needs both read and write permission: the
        // single answer has to serve for both decisions.
        EXPECT_EQ(map.accessQueries, 1);
        if (c.result != GC_ERR_SUCCESS) {
            EXPECT_EQ(map.numbers[1], 0x11223344u);
        }
    }
}

// A numeric register added by hand with more bytes than its value must not expose or
// overwrite memory beyond the value.
TEST(RegisterMapDispatch, NumericRegisterLongerThanItsValueIsRefusedPastTheValue)
{
    RecordingMap map;
    // AddRegister keeps the given length, unlike a descriptor table, where a numeric type fixes
    // it. That is how a 4-byte value ends up in a 16-byte register.
    map.AddRegister(0x0, 16, RegAccessRW, RegTypeUInt32, 1, false);
    map.FinalizeRegMap();
    map.numbers[1] = 0x01020304;
    std::vector<uint8_t> out;
    ASSERT_EQ(Read(map, 0x0, out, 4), GC_ERR_SUCCESS);
    // The value supplies only bytes 0..3 of the 16 requested, so the access ends in an error
    // rather than copying what lies behind it.
    EXPECT_EQ(Read(map, 0x0, out, 16), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "Internal register access error");
    // Offset 2 plus 8 bytes ends at 10, past the 4-byte value. The refusal comes before the write
    // handler, so the stored number is unchanged.
    EXPECT_EQ(Write(map, 0x2, std::vector<uint8_t>(8, 0)), GC_ERR_ERROR);
    EXPECT_EQ(map.numbers[1], 0x01020304u);
}

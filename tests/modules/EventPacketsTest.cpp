// Event packet checks and splitting, on bytes as devices and consumers send them.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modules/EventPackets.h"

using namespace GenTLCore;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a GEV packet from parts that need not agree. The length field and each item's size field
// are written as given, not computed from the bytes present, so a row can describe a packet that
// lies about itself. Multi-byte fields are big-endian.
Bytes Gev(uint16_t command, uint16_t lengthField, std::vector<std::pair<uint16_t, uint16_t>> items,
          uint8_t flags = 0, uint8_t key = 0x42)
{
    // items: {bytes, size field}
    Bytes p{key, flags, uint8_t(command >> 8), uint8_t(command), uint8_t(lengthField >> 8), uint8_t(lengthField), 0, 1};
    // IDs count up from 0x100 in item order, which gives the first item a known ID for the EventId
    // test.
    uint16_t id = 0x100;
    for (auto [bytes, sizeField] : items) {
        size_t at = p.size();
        p.resize(at + bytes, 0xAB);
        // Items too short for a size field or an ID simply lack it. The row "one byte left over"
        // needs a 1-byte item.
        if (bytes >= 2) {
            p[at] = uint8_t(sizeField >> 8);
            p[at + 1] = uint8_t(sizeField);
        }
        if (bytes >= 4) {
            p[at + 2] = uint8_t(id >> 8);
            // The increment belongs on the low byte, after the high byte was written from the same
            // value.
            p[at + 3] = uint8_t(id++);
        }
    }
    return p;
}

// One packet with the expected verdict of both checks. In the table a packet valid as a single is
// also valid in general, but not the other way round.
struct GevCase {
    const char *why;
    Bytes packet;
    // Limits the whole packet with its header: a 16-byte item makes 24 bytes, so a maximum of 23
    // refuses it.
    uint64_t maxSize;
    bool valid;       // single false
    bool validSingle; // single true
};

const uint16_t C = kGevEventCmd, D = kGevEventDataCmd;

// The two commands follow different rules. With C the items have a fixed size, 16 bytes or 24 with
// the extended ID flag, and the length must be a multiple of it. With D each item states its own
// size, at least 16 or 24, and the sizes must add up exactly: 20 + 20 leaves 4 of 44 bytes over
// and is refused. A size of 0 is accepted for a lone D item, but not for a later one, where a walk
// over the items would stop advancing.
const GevCase kGevCases[] = {
    {"one event", Gev(C, 16, {{16, 16}}), 1500, true, true},
    {"one event, size field 0", Gev(C, 16, {{16, 0}}), 1500, true, true},
    {"two events", Gev(C, 32, {{16, 16}, {16, 16}}), 1500, true, false},
    {"extended ID event", Gev(C, 24, {{24, 24}}, kGevExtendedIdFlag), 1500, true, true},
    {"extended ID with 16-byte item", Gev(C, 16, {{16, 16}}, kGevExtendedIdFlag), 1500, false, false},
    {"length not a multiple of 16", Gev(C, 40, {{16, 16}, {16, 16}, {8, 8}}), 1500, false, false},
    {"first size neither 0 nor 16", Gev(C, 16, {{16, 20}}), 1500, false, false},
    {"length field says more than sent", Gev(C, 32, {{16, 16}}), 1500, false, false},
    {"length field says less than sent", Gev(C, 16, {{16, 16}, {16, 16}}), 1500, false, false},
    {"wrong key", Gev(C, 16, {{16, 16}}, 0, 0x43), 1500, false, false},
    {"wrong command", Gev(0x00C4, 16, {{16, 16}}), 1500, false, false},
    {"header only", Gev(C, 0, {}), 1500, false, false},
    {"shorter than a header", Bytes{0x42, 0, 0, 0xC0}, 1500, false, false},
    {"over maximum", Gev(C, 16, {{16, 16}}), 23, false, false},
    {"maximum 0", Gev(C, 16, {{16, 16}}), 0, false, false},
    {"data, one event sized by length", Gev(D, 40, {{40, 40}}), 1500, true, true},
    {"data, one event size 0", Gev(D, 40, {{40, 0}}), 1500, true, true},
    {"data, 20 + 24", Gev(D, 44, {{20, 20}, {24, 24}}), 1500, true, false},
    {"data, item below 16", Gev(D, 44, {{12, 12}, {32, 32}}), 1500, false, false},
    {"data, item past the end", Gev(D, 44, {{20, 20}, {24, 30}}), 1500, false, false},
    {"data, one byte left over", Gev(D, 41, {{20, 20}, {20, 20}, {1, 0}}), 1500, false, false},
    {"data, sizes short of the length", Gev(D, 44, {{20, 20}, {20, 20}, {4, 0}}), 1500, false, false},
    {"data, extended ID item of 20", Gev(D, 44, {{20, 20}, {24, 24}}, kGevExtendedIdFlag), 1500, false, false},
    {"data, a later size 0 never ends", Gev(D, 44, {{20, 20}, {24, 0}}), 1500, false, false},
};

// Catches a check that reads past the packet or lets through sizes that do not add up.
TEST(GevEventPacket, ValidationTable)
{
    for (const GevCase &c : kGevCases) {
        SCOPED_TRACE(c.why);
        // The same bytes are checked twice, first allowing several events and then demanding
        // exactly one.
        EXPECT_EQ(IsValidGevEventPacket(c.packet.data(), c.packet.size(), c.maxSize, false), c.valid);
        EXPECT_EQ(IsValidGevEventPacket(c.packet.data(), c.packet.size(), c.maxSize, true), c.validSingle);
    }
    // 24 would be a valid length, so the null pointer itself must cause the refusal.
    EXPECT_FALSE(IsValidGevEventPacket(nullptr, 24, 1500, false));
}

TEST(GevEventPacket, SplitsEveryAcceptedMultiEventPacketIntoAcceptedSingles)
{
    for (const GevCase &c : kGevCases) {
        SCOPED_TRACE(c.why);
        // Rows that fail the check are skipped; refusing inconsistent bytes has its own test
        // below.
        if (!c.valid)
            continue;
        EventPacketList singles;
        const bool split = SplitGevEventPacket(c.packet.data(), c.packet.size(), singles);
        // Splitting reports false for a packet that already holds one event and leaves the list
        // empty. A caller has to read this as "use the packet as it is", not as an error.
        EXPECT_EQ(split, !c.validSingle);
        if (!split) {
            EXPECT_TRUE(singles.empty());
            continue;
        }
        uint64_t itemBytes = 0;
        for (const EventPacket &single : singles) {
            EXPECT_TRUE(IsValidGevEventPacket(single.data(), single.size(), c.maxSize, true));
            // Key, flags and command are taken over from the original. The flags matter, as the
            // extended ID flag decides how an item is read.
            EXPECT_TRUE(std::equal(single.begin(), single.begin() + 4, c.packet.begin()));
            // The length field is rewritten to cover the one item, so it differs from the
            // original's.
            EXPECT_EQ(uint64_t(single[4]) << 8 | single[5], single.size() - 8);
            // Sums the items without their copied headers, for comparison with the original's item
            // bytes after the loop.
            itemBytes += single.size() - 8;
        }
        EXPECT_EQ(itemBytes, c.packet.size() - 8) << "every item byte lands in one single";
    }
}

TEST(GevEventPacket, SplitRefusesInconsistentBytes)
{
    // The second item claims 30 bytes where 24 are left, so following its size would read 6 bytes
    // past the packet.
    Bytes pastEnd = Gev(D, 44, {{20, 20}, {24, 30}});
    EventPacketList singles;
    EXPECT_FALSE(SplitGevEventPacket(pastEnd.data(), pastEnd.size(), singles));
    // The header promises 200 bytes after it, but there are 32.
    Bytes lying = Gev(C, 200, {{16, 16}, {16, 16}});
    EXPECT_FALSE(SplitGevEventPacket(lying.data(), lying.size(), singles));
    EXPECT_TRUE(singles.empty());
}

TEST(GevEventPacket, EventIdIsTheFirstItemsId)
{
    Bytes p = Gev(C, 32, {{16, 16}, {16, 16}});
    EXPECT_EQ(GevEventId(p.data(), p.size()), 0x100);
    // The ID occupies bytes 10 and 11, behind the 8-byte header and the item's size field, so 12
    // bytes are the least that can hold it. Zero is the answer for anything shorter.
    EXPECT_EQ(GevEventId(p.data(), 11), 0) << "too short to hold an ID";
}

// Makes a zero-filled packet with the prefix in bytes 0 to 3 and the command in bytes 6 and 7, low
// byte first. Fields that do not fit into a small size are left out.
Bytes U3v(size_t size, uint32_t prefix = kU3vEventPrefix, uint16_t command = kU3vEventCmd)
{
    Bytes p(size, 0);
    for (int i = 0; i < 4 && size_t(i) < size; ++i)
        p[i] = uint8_t(prefix >> (8 * i));
    if (size >= 8) {
        p[6] = uint8_t(command);
        p[7] = uint8_t(command >> 8);
    }
    return p;
}

// The table brackets both limits by one byte: 23 and 24 at the lower end, 64 and 65 at the upper.
// A maximum of 0 admits nothing rather than meaning unlimited.
TEST(U3vEventPacket, ValidationTable)
{
    struct Row { const char *why; Bytes packet; uint64_t maxSize; bool valid; };
    const Row rows[] = {
        {"minimal", U3v(24), 64, true},
        {"at maximum", U3v(64), 64, true},
        {"over maximum", U3v(65), 64, false},
        {"maximum 0", U3v(24), 0, false},
        {"too short", U3v(23), 64, false},
        {"wrong prefix", U3v(24, 0x45563356), 64, false},
        {"wrong command", U3v(24, kU3vEventPrefix, 0x0C02), 64, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(IsValidU3vEventPacket(r.packet.data(), r.packet.size(), r.maxSize), r.valid);
    }
}

TEST(VirtualEventPacket, ValidationTable)
{
    // Goes through the product's append function, so the two malformed packets in the table have
    // to be written out as bytes.
    auto packet = [](uint32_t id, size_t payload) {
        EventPacket p;
        std::vector<uint8_t> bytes(payload, 1);
        AppendVirtualEventPacket(p, id, bytes.data(), bytes.size());
        return p;
    };
    // The largest ID is a parameter because the two users differ: 16 bits for remote devices, 32
    // bits for modules.
    struct Row { const char *why; Bytes packet; uint64_t maxPayload; uint32_t maxId; bool valid; };
    // In the row with the huge maximum, adding the 8 header bytes to UINT64_MAX would wrap to 7
    // and refuse a good 10-byte packet. The row "short" has 7 bytes, one less than a header.
    const Row rows[] = {
        {"empty payload", packet(1, 0), 0, 0xFFFF, true},
        {"payload at maximum", packet(1, 4), 4, 0xFFFF, true},
        {"payload over maximum", packet(1, 5), 4, 0xFFFF, false},
        {"ID 0xFFFF", packet(0xFFFF, 0), 4, 0xFFFF, true},
        {"ID 0x10000 for a remote device", packet(0x10000, 0), 4, 0xFFFF, false},
        {"ID 0x10000 for a module", packet(0x10000, 0), 4, 0xFFFFFFFF, true},
        {"huge maximum cannot wrap", packet(1, 2), UINT64_MAX, 0xFFFF, true},
        {"short", Bytes{0x79, 0x6B, 0x69, 0x76, 1, 0, 0}, 4, 0xFFFF, false},
        {"bad magic", Bytes{0x79, 0x6B, 0x69, 0x77, 1, 0, 0, 0}, 4, 0xFFFF, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(IsValidVirtualEventPacket(r.packet.data(), r.packet.size(), r.maxPayload, r.maxId), r.valid);
    }
    EXPECT_FALSE(IsValidVirtualEventPacket(nullptr, 8, 4, 0xFFFF));
}

} // namespace

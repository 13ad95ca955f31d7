// The event kinds: what each delivers, how large a buffer it needs, how a delivered buffer
// reads back, and which packets the remote-device and module events accept.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/LastError.h"
#include "modules/EventPackets.h"
#include "modules/GenTLErrorEvent.h"
#include "modules/GenTLFeatureChangeEvent.h"
#include "modules/GenTLFeatureInvalidateEvent.h"
#include "modules/GenTLModuleEvent.h"
#include "modules/GenTLRemoteDeviceEventGEV.h"
#include "modules/GenTLRemoteDeviceEventU3V.h"
#include "modules/GenTLVirtualRemoteDeviceEvent.h"

using namespace GenTLCore;

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the text of the current last-error record. Read it straight after the refused call,
// before another refusal can replace the text.
std::string LastErrorText()
{
    ThreadErrorRecord record;
    GetLastError(record);
    return record.text;
}

// Copies by the string's length, not up to the first NUL, so embedded and trailing NULs survive.
// std::string("disk full", 10) takes the 9 letters plus the literal's own terminator and gives 10
// bytes.
Bytes AsBytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Takes the oldest item with a buffer of exactly \a bufferBytes.
GC_ERROR Take(GenTLEvent &event, size_t bufferBytes, Bytes &out)
{
    out.assign(bufferBytes + 1, 0xEE); // one guard byte past the buffer
    // An in/out value: it goes in as the capacity, without the guard byte, and comes back as the
    // number of bytes delivered.
    size_t size = bufferBytes;
    // The zero time-out makes a missing item end in an error instead of blocking the test.
    GC_ERROR err = event.GetEventData(out.data(), &size, 0);
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the buffer";
    // Cuts off the guard byte and any unused tail, so callers can compare whole vectors. After a
    // refusal the result is empty, whatever the call wrote.
    out.resize(err == GC_ERR_SUCCESS ? size : 0);
    return err;
}

// Builds expected packets with the product's own append function. Comparisons with it show that a
// packet arrives unchanged; the byte layout itself is pinned by the BuildVirtualEventPacket test
// below.
Bytes VirtualPacket(uint32_t id, const Bytes &payload)
{
    Bytes packet;
    AppendVirtualEventPacket(packet, id, payload.data(), payload.size());
    return packet;
}

// --- copy-out ---------------------------------------------------------------------------

struct CopyCase {
    // Shown through SCOPED_TRACE, so a failure inside the loop names its row.
    const char *why;
    std::function<std::unique_ptr<GenTLEvent>()> makeAndFire; // registered, one item queued
    Bytes expected;                                           // the delivered bytes
};

// Creates an event and opens it at once, because a GenTLModuleEvent that is not open refuses what
// is fired at it. The constructor arguments are the payload maximum for the packet kinds; the text
// kinds take none.
template <typename E, typename... A>
std::unique_ptr<E> Registered(A... args)
{
    auto event = std::make_unique<E>(args...);
    event->OnOpen();
    return event;
}

// The table holds factories rather than events, so each run of a case starts from a fresh event
// with exactly one queued item. The static vector is built on the first call and then shared by
// reference.
const std::vector<CopyCase> &CopyCases()
{
    static const std::vector<CopyCase> cases = {
        {"error text and NUL",
         [] { auto e = Registered<GenTLErrorEvent>(); e->Fire("disk full"); return std::unique_ptr<GenTLEvent>(std::move(e)); },
         AsBytes(std::string("disk full", 10))},
        {"empty error text is one NUL",
         [] { auto e = Registered<GenTLErrorEvent>(); e->Fire(""); return std::unique_ptr<GenTLEvent>(std::move(e)); },
         Bytes{0}},
        {"feature name and NUL",
         [] { auto e = Registered<GenTLFeatureInvalidateEvent>(); e->Fire("Gain"); return std::unique_ptr<GenTLEvent>(std::move(e)); },
         AsBytes(std::string("Gain", 5))},
        {"name, NUL, value, NUL",
         [] { auto e = Registered<GenTLFeatureChangeEvent>(); e->Fire("Gain", "12"); return std::unique_ptr<GenTLEvent>(std::move(e)); },
         AsBytes(std::string("Gain\0" "12", 8))},
        {"module packet whole",
         [] { auto e = Registered<GenTLModuleEvent>(4); uint8_t p[2] = {1, 2}; e->Fire(0xBBBBBB01, p, 2); return std::unique_ptr<GenTLEvent>(std::move(e)); },
         VirtualPacket(0xBBBBBB01, {1, 2})},
        {"virtual remote packet whole",
         [] {
             // The maximum payload of 16 leaves ample room for the single payload byte, so the
             // size check plays no part in this case.
             auto e = Registered<GenTLVirtualRemoteDeviceEvent>(16);
             Bytes p = VirtualPacket(0xF001, {9});
             // FirePacket takes a finished packet with its header, whereas the module event's Fire
             // takes ID and payload and builds the packet itself.
             e->FirePacket(p.data(), p.size());
             return std::unique_ptr<GenTLEvent>(std::move(e));
         },
         VirtualPacket(0xF001, {9})},
    };
    return cases;
}

// Catches an off-by-one in a kind's size need (the NULs), a write past the consumer's
// buffer, and a refused copy that loses the item.
TEST(EventCopyOut, NeedsExactlyItsBytesAndKeepsTheItemWhenRefused)
{
    for (const CopyCase &c : CopyCases()) {
        SCOPED_TRACE(c.why);
        std::unique_ptr<GenTLEvent> event = c.makeAndFire();
        Bytes got;
        // Without this guard, an empty expectation would make size() - 1 wrap to the largest
        // size_t.
        if (!c.expected.empty()) {
            // One byte short must be refused: 9 bytes for "disk full", which needs 10 with its
            // NUL.
            EXPECT_EQ(Take(*event, c.expected.size() - 1, got), GC_ERR_BUFFER_TOO_SMALL);
            EXPECT_EQ(LastErrorText(), "EventGetData: the buffer is too small to hold the data.");
        }
        // Asks again for the same item with the exact size. It can succeed only if the refusal
        // above left the item in the queue.
        ASSERT_EQ(Take(*event, c.expected.size(), got), GC_ERR_SUCCESS) << LastErrorText();
        EXPECT_EQ(got, c.expected);
    }
}

// A text longer than EVENT_SIZE_MAX could never be taken by any consumer and would block
// the queue for good; it is cut when fired, and what is kept reads back.
TEST(EventCopyOut, OverlongTextsAreCutToFitTheEventSize)
{
    GenTLErrorEvent error;
    error.OnOpen();
    // An overlong text still counts as fired: Fire returns true although most of the 5000
    // characters are dropped.
    ASSERT_TRUE(error.Fire(std::string(5000, 'x')));
    // A second item behind the long one shows that the long one really leaves the queue when
    // taken.
    ASSERT_TRUE(error.Fire("next"));
    Bytes got;
    ASSERT_EQ(Take(error, error.GetEventSizeMax(), got), GC_ERR_SUCCESS);
    // 1023 characters and the terminating NUL make up the full 1024 bytes, so the cut must leave
    // room for the NUL.
    EXPECT_EQ(got.size(), 1024u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(got.data())), std::string(1023, 'x'));
    ASSERT_EQ(Take(error, 1024, got), GC_ERR_SUCCESS) << "the queue head moved on";
    EXPECT_EQ(got, AsBytes(std::string("next", 5)));

    GenTLFeatureInvalidateEvent invalidate;
    invalidate.OnOpen();
    ASSERT_TRUE(invalidate.Fire(std::string(200, 'n')));
    ASSERT_EQ(Take(invalidate, invalidate.GetEventSizeMax(), got), GC_ERR_SUCCESS);
    // The same rule with a limit of 64: 63 characters of the name plus its NUL.
    EXPECT_EQ(got.size(), 64u);

    GenTLFeatureChangeEvent change;
    change.OnOpen();
    ASSERT_TRUE(change.Fire(std::string(100, 'n'), std::string(100, 'v')));
    ASSERT_EQ(Take(change, change.GetEventSizeMax(), got), GC_ERR_SUCCESS);
    // Name and value are cut separately, each to 63 characters and a NUL, so 64 + 64 = 128. A
    // single cut across the joined text would keep the whole 100-character name and shorten the
    // value instead.
    EXPECT_EQ(got.size(), 128u);
    char name[128] = {}, value[128] = {};
    // Both sizes are in/out, so each query needs its own variable holding the full capacity.
    size_t nameSize = sizeof name, valueSize = sizeof value;
    INFO_DATATYPE type = 0;
    // Reads the cut buffer back through the query a consumer would use, which shows that the
    // parser finds the NUL between the two parts where the cut put it.
    ASSERT_EQ(change.GetEventDataInfo(got.data(), got.size(), EVENT_DATA_ID, &type, name, &nameSize), GC_ERR_SUCCESS);
    ASSERT_EQ(change.GetEventDataInfo(got.data(), got.size(), EVENT_DATA_VALUE, &type, value, &valueSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(name), std::string(63, 'n'));
    EXPECT_EQ(std::string(value), std::string(63, 'v'));
}

TEST(EventCopyOut, CutNeverSplitsAUtf8Character)
{
    GenTLErrorEvent error;
    error.OnOpen();
    // 1022 ASCII bytes, then a 2-byte character across the 1023-byte limit.
    ASSERT_TRUE(error.Fire(std::string(1022, 'a') + "\xC3\xA9" + "tail"));
    Bytes got;
    ASSERT_EQ(Take(error, 1024, got), GC_ERR_SUCCESS);
    // The character's first byte would still fit as byte 1023, but its second would fall on byte
    // 1024, which the NUL needs. Both are dropped along with the tail, which leaves 1022 letters
    // and the NUL.
    EXPECT_EQ(got.size(), 1023u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(got.data())), std::string(1022, 'a'));
}

// --- data info ---------------------------------------------------------------------------

struct InfoCase {
    const char *why;
    // Not owned; points to an event that lives in the test function.
    GenTLEvent *event;
    // The bytes as a consumer hands them back. An empty vector stands for a non-null buffer of
    // size zero.
    Bytes buffer;
    EVENT_DATA_INFO_CMD command;
    GC_ERROR code;
    const char *text;      // last error on failure
    INFO_DATATYPE type;    // on success
    Bytes value;           // on success, the bytes written
};

// Uses the host's byte order, because the query is expected to write a native integer and not a
// packet field.
Bytes U64(uint64_t v)
{
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

// The 4-byte counterpart of U64, for answers of type INT32.
Bytes I32(int32_t v)
{
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// Appends the terminating NUL by copying one byte past size(), which c_str() guarantees to be
// there. NULs inside the string are kept too, and the row "change name NUL past 64" depends on
// that.
Bytes Str(const std::string &s)
{
    return Bytes(s.c_str(), s.c_str() + s.size() + 1);
}

// None of these events is opened or fired. Reading a buffer back depends on the bytes passed in
// and the event's limits, not on the queue.
TEST(EventDataInfo, ReadsDeliveredBuffersBackOrRefusesThem)
{
    GenTLErrorEvent error;
    GenTLFeatureInvalidateEvent invalidate;
    GenTLFeatureChangeEvent change;
    // A maximum payload of 4 is what makes the row with five payload bytes fail.
    GenTLModuleEvent module(4);
    GenTLVirtualRemoteDeviceEvent remote(16);

    // Expected where the text inside the buffer is at fault: a missing NUL, or a text beyond its
    // limit. The other message is for a buffer refused as a whole, such as an empty one or a
    // packet with a bad header.
    const char *corrupted = "GetEventDataInfo: corrupted event buffer passed";
    const char *invalid = "GetEventDataInfo: invalid event buffer passed";
    // Exactly the largest allowed size but without a NUL, so a reader that trusted the size alone
    // would run off the end.
    const Bytes noNul1024(1024, 'x');
    Bytes nul1025(1025, 'x');
    // The early NUL makes the text itself readable, so the refusal can come only from the total of
    // 1025 bytes being over 1024.
    nul1025[3] = 0;

    // Some expected values are derived. The numeric error ID is -1001 widened with its sign to 64
    // bits, hence 0xFFFFFFFFFFFFFC17. ID texts are lower-case hexadecimal, padded to four digits
    // for remote devices: 0x1A reads "001a". A packet's value is its ID in little-endian order
    // followed by the payload, so 0x11111101 with {7, 8} gives 01 11 11 11 07 08.
    const InfoCase cases[] = {
        {"error ID", &error, Str("oops"), EVENT_DATA_ID, 0, nullptr, INFO_DATATYPE_INT32, I32(-1001)},
        {"error ID ignores the text", &error, noNul1024, EVENT_DATA_ID, 0, nullptr, INFO_DATATYPE_INT32, I32(-1001)},
        {"error value", &error, Str("oops"), EVENT_DATA_VALUE, 0, nullptr, INFO_DATATYPE_STRING, Str("oops")},
        {"error value without NUL", &error, noNul1024, EVENT_DATA_VALUE, GC_ERR_INVALID_PARAMETER, corrupted, 0, {}},
        {"error value over 1024", &error, nul1025, EVENT_DATA_VALUE, GC_ERR_INVALID_PARAMETER, corrupted, 0, {}},
        {"error numeric ID", &error, Str("oops"), EVENT_DATA_NUMID, 0, nullptr, INFO_DATATYPE_UINT64, U64(0xFFFFFFFFFFFFFC17ull)},
        {"error empty buffer", &error, {}, EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER, invalid, 0, {}},
        {"error unknown command", &error, Str("oops"), 3, GC_ERR_NOT_IMPLEMENTED,
         "GetEventDataInfo: unknown event data info command requested", 0, {}},
        {"invalidate ID", &invalidate, Str("Gain"), EVENT_DATA_ID, 0, nullptr, INFO_DATATYPE_STRING, Str("Gain")},
        {"invalidate ID over 64", &invalidate, Str(std::string(64, 'g')), EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER, corrupted, 0, {}},
        {"invalidate value", &invalidate, Str("Gain"), EVENT_DATA_VALUE, GC_ERR_NOT_AVAILABLE,
         "GetEventDataInfo: feature invalidate event carries no value, just the ID", 0, {}},
        {"invalidate numeric", &invalidate, Str("Gain"), EVENT_DATA_NUMID, GC_ERR_NOT_AVAILABLE,
         "GetEventDataInfo: feature invalidate event ID has no numeric representation", 0, {}},
        {"change ID", &change, AsBytes(std::string("Gain\0" "12", 8)), EVENT_DATA_ID, 0, nullptr, INFO_DATATYPE_STRING, Str("Gain")},
        {"change value", &change, AsBytes(std::string("Gain\0" "12", 8)), EVENT_DATA_VALUE, 0, nullptr, INFO_DATATYPE_STRING, Str("12")},
        {"change without value NUL", &change, AsBytes(std::string("Gain\0" "12", 7)), EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER, corrupted, 0, {}},
        {"change name NUL past 64", &change, Str(std::string(64, 'n') + std::string(1, '\0') + "v"), EVENT_DATA_ID,
         GC_ERR_INVALID_PARAMETER, corrupted, 0, {}},
        {"change numeric", &change, AsBytes(std::string("Gain\0" "12", 8)), EVENT_DATA_NUMID, GC_ERR_NOT_AVAILABLE,
         "GetEventDataInfo: feature change event ID has no numeric representation", 0, {}},
        {"module ID text", &module, VirtualPacket(0xBBBBBB01, {}), EVENT_DATA_ID, 0, nullptr, INFO_DATATYPE_STRING, Str("bbbbbb01")},
        {"module ID above 16 bits", &module, VirtualPacket(0x10000, {}), EVENT_DATA_NUMID, 0, nullptr, INFO_DATATYPE_UINT64, U64(0x10000)},
        {"module value is ID and payload", &module, VirtualPacket(0x11111101, {7, 8}), EVENT_DATA_VALUE, 0, nullptr,
         INFO_DATATYPE_BUFFER, Bytes{1, 0x11, 0x11, 0x11, 7, 8}},
        {"module payload over maximum", &module, VirtualPacket(1, {1, 2, 3, 4, 5}), EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER, invalid, 0, {}},
        {"module bad magic", &module, Bytes{0, 0, 0, 0, 1, 0, 0, 0}, EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER, invalid, 0, {}},
        {"module short", &module, Bytes{0x79, 0x6B, 0x69, 0x76}, EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER, invalid, 0, {}},
        {"remote ID text", &remote, VirtualPacket(0xF001, {}), EVENT_DATA_ID, 0, nullptr, INFO_DATATYPE_STRING, Str("f001")},
        {"remote ID leading zeros", &remote, VirtualPacket(0x1A, {}), EVENT_DATA_ID, 0, nullptr, INFO_DATATYPE_STRING, Str("001a")},
        {"remote value", &remote, VirtualPacket(0x1A, {5, 6}), EVENT_DATA_VALUE, 0, nullptr, INFO_DATATYPE_BUFFER,
         Bytes{0x1A, 0, 0, 0, 5, 6}},
        {"remote ID above 16 bits", &remote, VirtualPacket(0x10000, {}), EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER, invalid, 0, {}},
        {"remote unknown command", &remote, VirtualPacket(1, {}), 7, GC_ERR_NOT_IMPLEMENTED,
         "GetEventDataInfo: unknown event data info command requested", 0, {}},
    };

    for (const InfoCase &c : cases) {
        SCOPED_TRACE(c.why);
        // No row expects -1, so a query that succeeds without setting the type fails the
        // comparison below.
        INFO_DATATYPE type = -1;
        // Larger than any answer in the table, so no row can fail because the output buffer is too
        // small.
        Bytes out(2048, 0xEE);
        size_t size = out.size();
        // An empty vector's data() may be null; pass a real, zero-sized buffer instead.
        const uint8_t dummy = 0;
        const void *buffer = c.buffer.empty() ? &dummy : c.buffer.data();
        GC_ERROR err = c.event->GetEventDataInfo(buffer, c.buffer.size(), c.command, &type, out.data(), &size);
        // Fatal on purpose: the checks that follow read either the error text or the output,
        // depending on the code being the expected one.
        ASSERT_EQ(err, c.code);
        if (err != GC_ERR_SUCCESS) {
            // The text is set just in the rows that expect a failure; in the others it is a null
            // pointer and must not be compared.
            EXPECT_EQ(LastErrorText(), c.text);
            continue;
        }
        EXPECT_EQ(type, c.type);
        // Must hold before the comparison below, which uses size to cut a range out of the output
        // buffer.
        ASSERT_EQ(size, c.value.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + size), c.value);
    }
}

// The call has two faults, a null buffer and the unknown command 99. The expected message shows
// that the buffer is checked before the command, for a text kind, a module packet kind and a GEV
// kind whose maximum size was not set.
TEST(EventDataInfo, NullEventBufferIsRefusedFirst)
{
    GenTLErrorEvent error;
    GenTLModuleEvent module(4);
    GenTLRemoteDeviceEventGEV gev;
    GenTLEvent *events[] = {&error, &module, &gev};
    for (GenTLEvent *event : events) {
        INFO_DATATYPE type = 0;
        char out[16];
        size_t size = sizeof out;
        EXPECT_EQ(event->GetEventDataInfo(nullptr, 8, 99, &type, out, &size), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(LastErrorText(), "GetEventDataInfo: null event buffer passed");
    }
}

// --- firing -------------------------------------------------------------------------------

TEST(ModuleEventFire, AcceptsPayloadsUpToTheMaximum)
{
    GenTLModuleEvent event(4);
    event.OnOpen();
    const uint8_t payload[5] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(event.Fire(0x11111101, payload, 4));
    // The fifth byte exists in the array, so the refusal comes from the maximum of 4 alone.
    EXPECT_FALSE(event.Fire(0x11111101, payload, 5));
    // A null payload is refused as soon as its size is not zero; with size zero, as in the next
    // call, it means an empty payload.
    EXPECT_FALSE(event.Fire(0x11111101, nullptr, 1));
    EXPECT_TRUE(event.Fire(0xDDDDDD01, nullptr, 0));
    EXPECT_EQ(event.GetNumFired(), 2u) << "refused packets are not counted";
    // The 8-byte packet header plus the maximum payload of 4.
    EXPECT_EQ(event.GetEventSizeMax(), 12u);
    // The largest answer is the EVENT_DATA_VALUE one: 4 bytes of ID and 4 of payload, without the
    // magic bytes.
    EXPECT_EQ(event.GetInfoDataSizeMax(), 8u);

    Bytes got;
    ASSERT_EQ(Take(event, 12, got), GC_ERR_SUCCESS);
    EXPECT_EQ(got, VirtualPacket(0x11111101, {1, 2, 3, 4}));
    ASSERT_EQ(Take(event, 12, got), GC_ERR_SUCCESS);
    // The second item had no payload, so just the header comes back. The order also shows that
    // items leave in the order fired.
    EXPECT_EQ(got.size(), 8u);
}

TEST(ModuleEventFire, UnregisteredEventQueuesNothing)
{
    // OnOpen is left out here. An empty payload is otherwise acceptable, so the missing
    // registration is the one reason for the refusal.
    GenTLModuleEvent event(4);
    EXPECT_FALSE(event.Fire(1, nullptr, 0));
    EXPECT_EQ(event.GetNumInQueue(), 0u);
}

TEST(BuildVirtualEventPacket, BuildsLittleEndianPacketOrNothing)
{
    const uint8_t payload[2] = {0xAA, 0xBB};
    // Pins the layout byte by byte: four magic bytes, the ID as 32 bits with the low byte first
    // (0xF001 becomes 01 F0 00 00), then the payload.
    EXPECT_EQ(BuildVirtualEventPacket(0xF001, payload, 2), (Bytes{0x79, 0x6B, 0x69, 0x76, 0x01, 0xF0, 0, 0, 0xAA, 0xBB}));
    EXPECT_EQ(BuildVirtualEventPacket(0xF001, nullptr, 0).size(), 8u);
    // An empty vector signals failure. It cannot be mistaken for a packet, since even one without
    // payload has 8 bytes.
    EXPECT_TRUE(BuildVirtualEventPacket(0xF001, nullptr, 3).empty());
    // A size that would wrap the packet length is refused before the payload is read.
    EXPECT_TRUE(BuildVirtualEventPacket(0xF001, payload, SIZE_MAX).empty());
    // With this maximum no payload counts as too long, which leaves the overflow check as the one
    // that must refuse.
    GenTLModuleEvent unbounded(SIZE_MAX);
    unbounded.OnOpen();
    // Adding the 8 header bytes to SIZE_MAX - 4 would wrap to 3, and the copy would then run far
    // past a tiny buffer.
    EXPECT_FALSE(unbounded.Fire(1, payload, SIZE_MAX - 4));
    EXPECT_EQ(unbounded.GetEventSizeMax(), SIZE_MAX) << "saturates instead of wrapping";
}

TEST(RemoteDeviceEventFire, VirtualPacketsWithinTheMaximumAreQueued)
{
    GenTLVirtualRemoteDeviceEvent event(4);
    event.OnOpen();
    EXPECT_EQ(event.GetEventSizeMax(), 12u);
    EXPECT_EQ(event.GetInfoDataSizeMax(), 8u);
    Bytes ok = BuildVirtualEventPacket(0xF001, "abcd", 4);
    // The builder knows no maximum and makes this packet without complaint; the limit of 4 is
    // applied when it is fired.
    Bytes tooLong = BuildVirtualEventPacket(0xF001, "abcde", 5);
    // Well formed, and a module event would take it, but remote-device IDs must fit in 16 bits.
    Bytes bigId = VirtualPacket(0x10000, {});
    EXPECT_TRUE(event.FirePacket(ok.data(), ok.size()));
    EXPECT_FALSE(event.FirePacket(tooLong.data(), tooLong.size()));
    EXPECT_FALSE(event.FirePacket(bigId.data(), bigId.size()));
    // The size alone would pass as a bare header, so the null pointer has to be checked for
    // itself.
    EXPECT_FALSE(event.FirePacket(nullptr, 8));
    EXPECT_EQ(event.GetNumInQueue(), 1u);
}

// Makes the 8-byte header with command and length in big-endian order. The length counts the bytes
// after the header and is taken as given, so the caller must keep it in step with the items
// appended later.
Bytes GevHeader(uint16_t command, uint16_t length, uint8_t flags = 0)
{
    return Bytes{0x42, flags, uint8_t(command >> 8), uint8_t(command), uint8_t(length >> 8), uint8_t(length), 0x12, 0x34};
}

// One item of \a size bytes whose size field says \a size and whose ID is \a id.
void AppendGevItem(Bytes &packet, uint16_t size, uint16_t id, uint16_t sizeField)
{
    // Remembers where the new item starts, since its four header bytes are written after the
    // packet has grown.
    size_t at = packet.size();
    // Fills the item with the low byte of its ID, so bytes that end up in the wrong single packet
    // show up in a comparison.
    packet.resize(at + size, uint8_t(id));
    packet[at] = uint8_t(sizeField >> 8);
    packet[at + 1] = uint8_t(sizeField);
    packet[at + 2] = uint8_t(id >> 8);
    packet[at + 3] = uint8_t(id);
}

TEST(RemoteDeviceEventFire, GevEventDataPacketIsSplitIntoOnePacketPerEvent)
{
    GenTLRemoteDeviceEventGEV event;
    event.OnOpen();
    // 44 is the sum of the two items below, 20 + 24, without the 8 header bytes.
    Bytes packet = GevHeader(kGevEventDataCmd, 44);
    AppendGevItem(packet, 20, 0x9001, 20);
    AppendGevItem(packet, 24, 0x9002, 24);

    EXPECT_FALSE(event.FirePacket(packet.data(), packet.size())) << "maxSize 0 rejects every packet";
    event.SetMaxSize(1500);
    ASSERT_TRUE(event.FirePacket(packet.data(), packet.size()));
    ASSERT_EQ(event.GetNumInQueue(), 2u);

    Bytes first, second;
    ASSERT_EQ(Take(event, 1500, first), GC_ERR_SUCCESS);
    ASSERT_EQ(Take(event, 1500, second), GC_ERR_SUCCESS);
    // A copy of the header precedes the single item: 8 + 20 = 28 here and 8 + 24 = 32 for the
    // second.
    ASSERT_EQ(first.size(), 28u);
    ASSERT_EQ(second.size(), 32u);
    // Byte 5 is the low byte of the length field. It must be rewritten for each single packet, or
    // both would still claim 44.
    EXPECT_EQ(first[5], 20);
    EXPECT_EQ(second[5], 24);
    // Item bytes are copied unchanged: bytes 8 to 27 of the original go to the first packet and
    // bytes 28 to 51 to the second.
    EXPECT_TRUE(std::equal(packet.begin() + 8, packet.begin() + 28, first.begin() + 8));
    EXPECT_TRUE(std::equal(packet.begin() + 28, packet.end(), second.begin() + 8));

    uint64_t id = 0;
    size_t size = sizeof id;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(event.GetEventDataInfo(second.data(), second.size(), EVENT_DATA_NUMID, &type, &id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(id, 0x9002u);
    char text[8];
    // The previous query stored its own answer length here, so the capacity has to be set again.
    size = sizeof text;
    ASSERT_EQ(event.GetEventDataInfo(second.data(), second.size(), EVENT_DATA_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "9002");
}

TEST(RemoteDeviceEventFire, GevEventCmdSplitStopsAtTheFirstBadItem)
{
    GenTLRemoteDeviceEventGEV event;
    event.SetMaxSize(1500);
    event.OnOpen();
    Bytes packet = GevHeader(kGevEventCmd, 48);
    AppendGevItem(packet, 16, 1, 16);
    AppendGevItem(packet, 16, 2, 99); // only the first item's size is checked as a whole
    AppendGevItem(packet, 16, 3, 0);
    // A false result therefore does not mean that nothing was queued: the first event is already
    // in the queue when the second item's 99 is found to run past the end.
    EXPECT_FALSE(event.FirePacket(packet.data(), packet.size()));
    EXPECT_EQ(event.GetNumInQueue(), 1u) << "items before the bad one are queued";
}

TEST(RemoteDeviceEventFire, U3vPacketsAreCheckedAgainstTheirMaximum)
{
    GenTLRemoteDeviceEventU3V event;
    event.OnOpen();
    // The bytes not set below stay zero; the check does not object to them.
    Bytes packet(32, 0);
    const uint8_t head[] = {0x55, 0x33, 0x56, 0x45, 0, 0, 0x00, 0x0C};
    std::memcpy(packet.data(), head, sizeof head);
    // The ID sits at offset 14 with the low byte first, unlike the big-endian GEV fields.
    packet[14] = 0x34;
    packet[15] = 0x12;
    // The event is open and the packet well formed, but the maximum is still at its initial value,
    // which admits nothing.
    EXPECT_FALSE(event.FirePacket(packet.data(), packet.size()));
    event.SetMaxSize(32);
    // Twelve bytes less than the 32-byte maximum, because the value query leaves out the start of
    // the packet.
    EXPECT_EQ(event.GetInfoDataSizeMax(), 20u);
    EXPECT_TRUE(event.FirePacket(packet.data(), packet.size()));
    uint64_t id = 0;
    size_t size = sizeof id;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(event.GetEventDataInfo(packet.data(), packet.size(), EVENT_DATA_NUMID, &type, &id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(id, 0x1234u);
    // The maximum may change while the event is open and applies to the next packet: 32 bytes are
    // now one too many.
    event.SetMaxSize(31);
    EXPECT_FALSE(event.FirePacket(packet.data(), packet.size()));
}

} // namespace

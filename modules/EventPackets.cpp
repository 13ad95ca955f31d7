/*
 * Checks, splits and builds event packets held as raw bytes: GVCP packets with big-endian fields,
 * USB3 Vision and virtual events with little-endian ones. No state is kept between calls; the
 * functions work on the pointer and size they are given. GVCP validation and splitting share one
 * header check and one item walk, so both read the item boundaries alike. Splitting appends to the
 * caller's list, while the virtual event builder wraps the appending function and turns its
 * exception into an empty packet.
 */
#include "modules/EventPackets.h"

#include <cstring>
#include <limits>
#include <new>

#include "core/TLLogMessage.h"

namespace GenTLCore {

namespace {

uint16_t ReadBe16(const uint8_t *p)
{
    return uint16_t((uint16_t(p[0]) << 8) | p[1]);
}

uint16_t ReadLe16(const uint8_t *p)
{
    return uint16_t(p[0] | (uint16_t(p[1]) << 8));
}

uint32_t ReadLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void WriteBe16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void AppendLe32(EventPacket &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Item size of a GVCP event packet whose 8-byte header is readable.
uint64_t GevItemBytes(const uint8_t *p)
{
    // The flag sits in the packet header, so one item size holds for the whole packet.
    return (p[1] & kGevExtendedIdFlag) ? 24 : 16;
}

// The header facts both validation and splitting rest on: key, command, a length field
// that accounts for every byte. \a size is at least kGevHeaderBytes here.
bool GevHeaderConsistent(const uint8_t *p, uint64_t size)
{
    if (p[0] != kGevEventKey)
        return false;
    const uint16_t command = ReadBe16(p + 2);
    if (command != kGevEventCmd && command != kGevEventDataCmd)
        return false;
    // The length field counts only the bytes after the header: a 24-byte packet must carry 16. A
    // match also bounds the payload to 65535 bytes, so item sizes fit in 16 bits.
    return uint64_t(ReadBe16(p + 4)) + kGevHeaderBytes == size;
}

// Walks the self-sized items of an EVENTDATA_CMD packet: each at least \a itemBytes and no
// longer than what is left, and together exactly \a length bytes.
bool GevDataItemsFit(const uint8_t *items, uint64_t length, uint64_t itemBytes)
{
    uint64_t offset = 0;
    while (offset < length) {
        const uint64_t left = length - offset;
        if (left < 2)
            return false; // not even room for the size field
        const uint64_t itemSize = ReadBe16(items + offset);
        // The lower bound also refuses a size of 0, which would keep the loop from advancing. With
        // itemBytes 16 and length 40, sizes 16 and 24 pass; 16 and 20 leave 4 bytes, too few for
        // another item.
        if (itemSize < itemBytes || itemSize > left)
            return false;
        offset += itemSize;
    }
    return true;
}

void AppendGevSubPacket(EventPacketList &out, const uint8_t *header, const uint8_t *item,
                        uint16_t itemSize)
{
    EventPacket packet(kGevHeaderBytes + itemSize);
    std::memcpy(packet.data(), header, kGevHeaderBytes);
    // The copied header still holds the length of the whole packet; without this the sub-packet
    // would fail GevHeaderConsistent.
    WriteBe16(packet.data() + 4, itemSize);
    std::memcpy(packet.data() + kGevHeaderBytes, item, itemSize);
    out.push_back(std::move(packet));
}

} // namespace

bool IsValidVirtualEventPacket(const void *packet, uint64_t size, uint64_t maxPayloadBytes,
                               uint32_t maxEventId)
{
    // The size test must come first, since the subtraction below would wrap for a shorter packet.
    if (packet == nullptr || size < kVirtualEventHeaderBytes)
        return false;
    // Compare the payload, not size against maxPayloadBytes + 8: that sum can wrap.
    if (size - kVirtualEventHeaderBytes > maxPayloadBytes)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(packet);
    return ReadLe32(p) == kVirtualEventMagic && ReadLe32(p + 4) <= maxEventId;
}

bool IsValidGevEventPacket(const void *packet, uint64_t size, uint64_t maxPacketBytes, bool single)
{
    if (packet == nullptr || size < kGevHeaderBytes || size > maxPacketBytes)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(packet);
    const uint64_t itemBytes = GevItemBytes(p);
    // Guarantees one complete item, which also puts the size field at byte 8 within the packet.
    if (size < itemBytes + kGevHeaderBytes)
        return false;
    if (!GevHeaderConsistent(p, size))
        return false;

    const uint64_t length = size - kGevHeaderBytes;
    const uint64_t firstItemSize = ReadBe16(p + 8);
    if (ReadBe16(p + 2) == kGevEventCmd) {
        // Items of this command have a fixed size, so the field may only be unfilled or equal to
        // it.
        if (firstItemSize != 0 && firstItemSize != itemBytes)
            return false;
        // A length of 40 with 16-byte items leaves 8 bytes over and is refused.
        if (length % itemBytes != 0)
            return false;
        return !single || length == itemBytes;
    }

    // EVENTDATA_CMD: a first size of 0 (devices that leave it unfilled) or of the whole
    // length means one event.
    if (firstItemSize == 0 || firstItemSize == length)
        return true;
    // Here the first item is shorter or longer than the payload, so this cannot be one event.
    if (single)
        return false;
    return GevDataItemsFit(p + kGevHeaderBytes, length, itemBytes);
}

bool SplitGevEventPacket(const void *packet, uint64_t size, EventPacketList &out)
{
    if (packet == nullptr || size < kGevHeaderBytes)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(packet);
    if (!GevHeaderConsistent(p, size))
        return false;
    const uint64_t itemBytes = GevItemBytes(p);
    const uint64_t length = size - kGevHeaderBytes;
    const uint8_t *items = p + kGevHeaderBytes;
    const size_t firstNew = out.size();

    try {
        if (ReadBe16(p + 2) == kGevEventCmd) {
            const uint64_t count = length / itemBytes;
            // Nothing to split; false leaves the list as it was.
            if (count <= 1)
                return false;
            for (uint64_t i = 0; i < count; ++i)
                AppendGevSubPacket(out, p, items + i * itemBytes, uint16_t(itemBytes));
            return true;
        }

        // The header check accepts a length of 0, so the first size field needs its own test.
        if (length < 2)
            return false;
        const uint64_t firstItemSize = ReadBe16(items);
        if (firstItemSize == 0 || firstItemSize == length)
            return false;
        // Re-check the walk here as well: a caller may split bytes it has not validated.
        if (!GevDataItemsFit(items, length, itemBytes))
            return false;
        // The walk above proved the sizes, so offset ends exactly at length. Items of 16 and 24
        // bytes become packets of 24 and 32.
        for (uint64_t offset = 0; offset < length;) {
            const uint16_t itemSize = ReadBe16(items + offset);
            AppendGevSubPacket(out, p, items + offset, itemSize);
            offset += itemSize;
        }
        return true;
    } catch (...) {
        out.resize(firstNew); // no half-split list
        throw;
    }
}

bool IsValidU3vEventPacket(const void *packet, uint64_t size, uint64_t maxPacketBytes)
{
    if (packet == nullptr || size < kU3vMinEventBytes || size > maxPacketBytes)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(packet);
    return ReadLe32(p) == kU3vEventPrefix && ReadLe16(p + 6) == kU3vEventCmd;
}

uint16_t GevEventId(const void *packet, uint64_t size)
{
    // The ID takes bytes 10 and 11. A result of 0 can mean a short packet as well as an ID of 0.
    if (packet == nullptr || size < 12)
        return 0;
    return ReadBe16(static_cast<const uint8_t *>(packet) + 10);
}

uint16_t U3vEventId(const void *packet, uint64_t size)
{
    if (packet == nullptr || size < 16)
        return 0;
    return ReadLe16(static_cast<const uint8_t *>(packet) + 14);
}

namespace {

size_t SaturatingAdd(uint64_t a, uint64_t b)
{
    const uint64_t max = std::numeric_limits<size_t>::max();
    // Comparing with max - b avoids the wrap: adding 8 to max - 3 gives max, not 4. b itself must
    // not exceed max.
    return a > max - b ? max : size_t(a + b);
}

} // namespace

size_t VirtualEventSizeMax(uint64_t maxPayloadBytes)
{
    return SaturatingAdd(maxPayloadBytes, kVirtualEventHeaderBytes);
}

size_t VirtualEventValueSizeMax(uint64_t maxPayloadBytes)
{
    // The value starts inside the header, so only the header bytes from that offset on count.
    return SaturatingAdd(maxPayloadBytes, kVirtualEventHeaderBytes - kVirtualEventValueOffset);
}

uint32_t VirtualEventId(const void *packet, uint64_t size)
{
    if (packet == nullptr || size < kVirtualEventHeaderBytes)
        return 0;
    return ReadLe32(static_cast<const uint8_t *>(packet) + 4);
}

void AppendVirtualEventPacket(EventPacket &out, uint32_t eventId, const void *payload,
                              size_t payloadBytes)
{
    // A size near SIZE_MAX would wrap the sum below into a small reservation.
    if (uint64_t(payloadBytes) > out.max_size() - out.size() - kVirtualEventHeaderBytes)
        throw std::bad_alloc();
    // Reserving everything first means a failed allocation leaves out unchanged, with no partial
    // header in it.
    out.reserve(out.size() + kVirtualEventHeaderBytes + payloadBytes);
    AppendLe32(out, kVirtualEventMagic);
    AppendLe32(out, eventId);
    if (payloadBytes != 0) {
        const uint8_t *bytes = static_cast<const uint8_t *>(payload);
        out.insert(out.end(), bytes, bytes + payloadBytes);
    }
}

EventPacket BuildVirtualEventPacket(uint16_t eventId, const void *payload, size_t payloadBytes)
{
    EventPacket packet;
    // A null payload is accepted only with a size of 0. An empty result means failure, since a
    // built packet has at least its header.
    if (payload == nullptr && payloadBytes != 0) {
        TL_LOG("Event", LogLevelError) << "Rejected invalid virtual remote device event packet" << std::endl;
        return packet;
    }
    try {
        AppendVirtualEventPacket(packet, eventId, payload, payloadBytes);
    } catch (const std::bad_alloc &) {
        return EventPacket();
    }
    return packet;
}

} // namespace GenTLCore

#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace GenTLCore {

/*
 * Event packet formats, as pure functions over caller bytes: no lock, no log, no state.
 * The event classes wrap them; tests and the fuzz target call them directly.
 *
 * Every packet here comes from a device or a consumer: sizes are checked in 64-bit
 * arithmetic before any byte is read, and a packet that does not pass is refused whole.
 */

using EventPacket = std::vector<uint8_t>;
using EventPacketList = std::vector<EventPacket>;

/// First four bytes of the framework's own packet, little-endian ("ykiv" on the wire).
constexpr uint32_t kVirtualEventMagic = 0x76696B79;
/// Magic and 32-bit event ID in front of the payload.
constexpr uint64_t kVirtualEventHeaderBytes = 8;
/// EVENT_DATA_VALUE of a virtual packet is the event ID and the payload: all after the magic.
constexpr uint64_t kVirtualEventValueOffset = 4;
/// Largest event ID a remote-device virtual packet may carry; module events use 32 bits.
constexpr uint32_t kMaxRemoteDeviceEventId = 0xFFFF;

/// GigE Vision GVCP event packets (big-endian).
constexpr uint8_t kGevEventKey = 0x42;
constexpr uint8_t kGevExtendedIdFlag = 0x10;
constexpr uint16_t kGevEventCmd = 0x00C0;
constexpr uint16_t kGevEventDataCmd = 0x00C2;
constexpr uint64_t kGevHeaderBytes = 8;

/// USB3 Vision event packets (little-endian).
constexpr uint32_t kU3vEventPrefix = 0x45563355; // "U3VE"
constexpr uint16_t kU3vEventCmd = 0x0C00;
constexpr uint64_t kU3vMinEventBytes = 24;

/**
 * \brief Check a virtual event packet: magic, 32-bit ID, payload.
 * \param packet The bytes; null is refused.
 * \param size Packet length in bytes.
 * \param maxPayloadBytes Largest payload accepted (the packet may be 8 bytes longer).
 * \param maxEventId Largest event ID accepted (kMaxRemoteDeviceEventId for remote-device
 *        packets, 0xFFFFFFFF for module packets).
 */
bool IsValidVirtualEventPacket(const void *packet, uint64_t size, uint64_t maxPayloadBytes,
                               uint32_t maxEventId);

/// Largest virtual packet for payloads of up to \a maxPayloadBytes (saturates at SIZE_MAX).
size_t VirtualEventSizeMax(uint64_t maxPayloadBytes);

/// Largest EVENT_DATA_VALUE of such a packet: event ID and payload (saturates at SIZE_MAX).
size_t VirtualEventValueSizeMax(uint64_t maxPayloadBytes);

/**
 * \brief Check a GigE Vision EVENT_CMD or EVENTDATA_CMD packet.
 * \param maxPacketBytes Largest packet accepted; 0 refuses every packet.
 * \param single Accept only a packet that carries exactly one event.
 *
 * An item is 16 bytes, or 24 with the extended-ID flag. EVENT_CMD items all have that
 * size; EVENTDATA_CMD items carry their own size, and a packet with several of them must
 * be used up exactly by those sizes.
 */
bool IsValidGevEventPacket(const void *packet, uint64_t size, uint64_t maxPacketBytes, bool single);

/**
 * \brief Split a GigE Vision packet that carries several events into one packet per event.
 * \param[out] out Receives the single-event packets (appended), each the incoming 8-byte
 *             header with its length field set to the item's size, then the item.
 * \return false when the packet needs no splitting (one event), or is not a packet that
 *         could be split (nothing is appended then); true after appending.
 * \throws std::bad_alloc
 */
bool SplitGevEventPacket(const void *packet, uint64_t size, EventPacketList &out);

/// \brief Check a USB3 Vision event packet: 24 bytes up to \a maxPacketBytes, prefix, command.
bool IsValidU3vEventPacket(const void *packet, uint64_t size, uint64_t maxPacketBytes);

/// Event identifier of a GigE Vision packet: its first item's ID (big-endian, offset 10);
/// 0 for a packet too short to hold one.
uint16_t GevEventId(const void *packet, uint64_t size);
/// Event identifier of a USB3 Vision packet (little-endian, offset 14); 0 when too short.
uint16_t U3vEventId(const void *packet, uint64_t size);
/// 32-bit event ID of a virtual packet (little-endian, offset 4); 0 when too short.
uint32_t VirtualEventId(const void *packet, uint64_t size);

/// Appends magic, the 32-bit ID and the payload, little-endian. \throws std::bad_alloc
void AppendVirtualEventPacket(EventPacket &out, uint32_t eventId, const void *payload,
                              size_t payloadBytes);

/**
 * \brief Build a virtual packet for a remote-device event.
 * \return The packet, or an empty vector when \a payload is null with a non-zero size
 *         (an Error line on "Event" says so) or memory runs out. No maximum is applied
 *         here: the event checks it when the packet is fired.
 */
EventPacket BuildVirtualEventPacket(uint16_t eventId, const void *payload, size_t payloadBytes);

} // namespace GenTLCore

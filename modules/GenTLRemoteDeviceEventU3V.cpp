/*
 * Supplies the USB3 Vision rules that the base event class calls while firing and decoding
 * packets. A packet is treated as one event, so nothing is split, and the value is whatever
 * follows the 12 header bytes.
 */
#include "modules/GenTLRemoteDeviceEventU3V.h"

namespace GenTLCore {

namespace {

// Prefix, flags, command, length and request ID in front of EVENT_DATA_VALUE.
constexpr uint64_t kValueOffset = 12;

} // namespace

GenTLRemoteDeviceEventU3V::GenTLRemoteDeviceEventU3V() = default;

GenTLRemoteDeviceEventU3V::~GenTLRemoteDeviceEventU3V() = default;

size_t GenTLRemoteDeviceEventU3V::GetEventSizeMax()
{
    return GetMaxSize();
}

size_t GenTLRemoteDeviceEventU3V::GetInfoDataSizeMax()
{
    const uint64_t max = GetMaxSize();
    // A limit of 20 leaves 8 value bytes; a limit below 12 gives 0 instead of wrapping around.
    return max < kValueOffset ? 0 : max - kValueOffset;
}

// The single flag has no effect, since SplitPacket never produces pieces and the same test fits
// both calls.
bool GenTLRemoteDeviceEventU3V::ValidatePacket(const void *packet, size_t size, bool)
{
    return IsValidU3vEventPacket(packet, size, GetMaxSize());
}

// Returning false makes FirePacket queue the original packet unchanged.
bool GenTLRemoteDeviceEventU3V::SplitPacket(const void *, size_t, EventPacketList &)
{
    return false;
}

uint16_t GenTLRemoteDeviceEventU3V::GetEventID(const void *packet, size_t size)
{
    return U3vEventId(packet, size);
}

std::pair<size_t, size_t> GenTLRemoteDeviceEventU3V::GetValueLocation(const void *, size_t size)
{
    // A 20-byte packet gives offset 12 and length 8; a 5-byte one gives offset 5 and length 0.
    return size < kValueOffset ? std::pair<size_t, size_t>(size, 0)
                               : std::pair<size_t, size_t>(kValueOffset, size - kValueOffset);
}

} // namespace GenTLCore

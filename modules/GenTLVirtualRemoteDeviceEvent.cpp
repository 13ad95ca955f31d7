#include "modules/GenTLVirtualRemoteDeviceEvent.h"

#include <limits>

namespace GenTLCore {

namespace {

// EVENT_DATA_VALUE is the event ID and the payload: everything after the magic.
constexpr uint64_t kValueOffset = 4;

size_t SaturatingAdd(uint64_t a, uint64_t b)
{
    const uint64_t max = std::numeric_limits<size_t>::max();
    return a > max - b ? max : size_t(a + b);
}

} // namespace

GenTLVirtualRemoteDeviceEvent::GenTLVirtualRemoteDeviceEvent(size_t maxPayloadBytes)
{
    SetMaxSize(maxPayloadBytes);
}

GenTLVirtualRemoteDeviceEvent::~GenTLVirtualRemoteDeviceEvent() = default;

size_t GenTLVirtualRemoteDeviceEvent::GetEventSizeMax()
{
    return SaturatingAdd(GetMaxSize(), kVirtualEventHeaderBytes);
}

size_t GenTLVirtualRemoteDeviceEvent::GetInfoDataSizeMax()
{
    return SaturatingAdd(GetMaxSize(), kVirtualEventHeaderBytes - kValueOffset);
}

bool GenTLVirtualRemoteDeviceEvent::ValidatePacket(const void *packet, size_t size, bool)
{
    return IsValidVirtualEventPacket(packet, size, GetMaxSize(), kMaxRemoteDeviceEventId);
}

bool GenTLVirtualRemoteDeviceEvent::SplitPacket(const void *, size_t, EventPacketList &)
{
    return false;
}

uint16_t GenTLVirtualRemoteDeviceEvent::GetEventID(const void *packet, size_t size)
{
    return uint16_t(VirtualEventId(packet, size));
}

std::pair<size_t, size_t> GenTLVirtualRemoteDeviceEvent::GetValueLocation(const void *, size_t size)
{
    return size < kValueOffset ? std::pair<size_t, size_t>(size, 0)
                               : std::pair<size_t, size_t>(kValueOffset, size - kValueOffset);
}

} // namespace GenTLCore

/*
 * Adapts the framework's virtual event packets to the remote-device event interface. The payload
 * limit given to the constructor feeds both the size answers and the packet check, and shared
 * helpers do the parsing.
 */
#include "modules/GenTLVirtualRemoteDeviceEvent.h"

namespace GenTLCore {

GenTLVirtualRemoteDeviceEvent::GenTLVirtualRemoteDeviceEvent(size_t maxPayloadBytes)
{
    SetMaxSize(maxPayloadBytes);
}

GenTLVirtualRemoteDeviceEvent::~GenTLVirtualRemoteDeviceEvent() = default;

size_t GenTLVirtualRemoteDeviceEvent::GetEventSizeMax()
{
    return VirtualEventSizeMax(GetMaxSize());
}

size_t GenTLVirtualRemoteDeviceEvent::GetInfoDataSizeMax()
{
    return VirtualEventValueSizeMax(GetMaxSize());
}

bool GenTLVirtualRemoteDeviceEvent::ValidatePacket(const void *packet, size_t size, bool)
{
    return IsValidVirtualEventPacket(packet, size, GetMaxSize(), kMaxRemoteDeviceEventId);
}

bool GenTLVirtualRemoteDeviceEvent::SplitPacket(const void *, size_t, EventPacketList &)
{
    // Nothing is split and the output list stays untouched.
    return false;
}

uint16_t GenTLVirtualRemoteDeviceEvent::GetEventID(const void *packet, size_t size)
{
    return uint16_t(VirtualEventId(packet, size));
}

std::pair<size_t, size_t> GenTLVirtualRemoteDeviceEvent::GetValueLocation(const void *, size_t size)
{
    // A packet shorter than the value offset gets an empty value at its end, so the unsigned
    // subtraction cannot wrap.
    return size < kVirtualEventValueOffset
               ? std::pair<size_t, size_t>(size, 0)
               : std::pair<size_t, size_t>(kVirtualEventValueOffset, size - kVirtualEventValueOffset);
}

} // namespace GenTLCore

/*
 * Turns packets from the device into queued event items and answers questions about items the
 * consumer hands back. FirePacket validates the whole packet, lets the derived kind split it, and
 * passes the pieces to FireSinglePacket, which validates again and queues a copy. GetEventDataInfo
 * runs the same single-event check before it asks the kind for the ID or value location. The size
 * limit must be set before GEV or U3V packets can pass.
 */
#include "modules/GenTLRemoteDeviceEvent.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "modules/EventText.h"

namespace GenTLCore {

GenTLRemoteDeviceEvent::GenTLRemoteDeviceEvent() : GenTLEventImpl<EventPacket>(false) {}

// Pure virtual in the header, yet derived destructors still call it, so this definition has to
// exist.
GenTLRemoteDeviceEvent::~GenTLRemoteDeviceEvent() = default;

EVENT_TYPE GenTLRemoteDeviceEvent::GetEventType()
{
    return EVENT_REMOTE_DEVICE;
}

void GenTLRemoteDeviceEvent::SetMaxSize(size_t size)
{
    maxSize.store(size, std::memory_order_relaxed);
}

uint64_t GenTLRemoteDeviceEvent::GetMaxSize() const
{
    return maxSize.load(std::memory_order_relaxed);
}

bool GenTLRemoteDeviceEvent::FirePacket(const void *packet, size_t size)
{
    // Passing false lets a packet with several events through here; the pieces face the strict
    // check in FireSinglePacket.
    if (!ValidatePacket(packet, size, false)) {
        TL_LOG("Event", LogLevelError) << "Rejected invalid device event packet" << std::endl;
        return false;
    }
    try {
        EventPacketList singles;
        if (!SplitPacket(packet, size, singles))
            return FireSinglePacket(packet, size);
        bool fired = true;
        for (const EventPacket &single : singles) {
            fired = FireSinglePacket(single.data(), single.size());
            // Pieces queued before a failing one stay queued, so false does not mean that nothing
            // was delivered.
            if (!fired)
                break;
        }
        return fired;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool GenTLRemoteDeviceEvent::FireSinglePacket(const void *packet, size_t size)
{
    if (!ValidatePacket(packet, size, true)) {
        TL_LOG("Event", LogLevelError) << "Rejected invalid device single-event packet" << std::endl;
        return false;
    }
    try {
        const uint8_t *bytes = static_cast<const uint8_t *>(packet);
        // The item owns its bytes, so the caller may reuse its buffer once this returns.
        return PushEvent(EventPacket(bytes, bytes + size));
    } catch (const std::bad_alloc &) {
        return false;
    }
}

GC_ERROR GenTLRemoteDeviceEvent::CopyItemData(const EventPacket &item, void *buffer, size_t *size)
{
    return CopyEventItem(item.data(), item.size(), buffer, size);
}

GC_ERROR GenTLRemoteDeviceEvent::GetEventDataInfo(const void *eventBuffer, size_t eventSize,
                                                  EVENT_DATA_INFO_CMD command, INFO_DATATYPE *type,
                                                  void *outBuffer, size_t *outSize)
{
    if (eventBuffer == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: null event buffer passed");
    // The consumer's copy is checked like a packet from the device before any field is read.
    if (!ValidatePacket(eventBuffer, eventSize, true))
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");
    switch (command) {
    case EVENT_DATA_ID: {
        char id[8];
        // Four lower-case hex digits, zero padded: ID 0x9C40 gives "9c40" and 0x12 gives "0012". A
        // 16-bit ID needs five bytes with the terminator, so it fits the array.
        std::snprintf(id, sizeof id, "%04x", unsigned(GetEventID(eventBuffer, eventSize)));
        return CopyInfoString(type, outBuffer, outSize, id);
    }
    case EVENT_DATA_VALUE: {
        const std::pair<size_t, size_t> location = GetValueLocation(eventBuffer, eventSize);
        return CopyInfoBuffer(type, outBuffer, outSize, static_cast<const uint8_t *>(eventBuffer) + location.first,
                              location.second);
    }
    case EVENT_DATA_NUMID:
        return CopyInfoUInt64(type, outBuffer, outSize, GetEventID(eventBuffer, eventSize));
    default:
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetEventDataInfo: unknown event data info command requested");
    }
}

} // namespace GenTLCore

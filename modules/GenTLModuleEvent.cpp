/*
 * Turns module events into self-contained packets and reads them back for the consumer. Fire packs
 * an event ID and payload and queues the result, CopyItemData hands a queued packet out, and
 * GetEventDataInfo later takes such a buffer from the caller and extracts its ID or value. One
 * payload limit, set at construction, governs the accepted payload, the reported maximum sizes and
 * the check on returned buffers.
 */
#include "modules/GenTLModuleEvent.h"

#include <cstdio>
#include <limits>
#include <new>

#include "modules/EventText.h"

namespace GenTLCore {

GenTLModuleEvent::GenTLModuleEvent(size_t maxPayloadBytes)
    : GenTLEventImpl<EventPacket>(false), maxSize(maxPayloadBytes)
{
}

GenTLModuleEvent::~GenTLModuleEvent() = default;

EVENT_TYPE GenTLModuleEvent::GetEventType()
{
    return EVENT_MODULE;
}

size_t GenTLModuleEvent::GetEventSizeMax()
{
    return VirtualEventSizeMax(maxSize);
}

size_t GenTLModuleEvent::GetInfoDataSizeMax()
{
    return VirtualEventValueSizeMax(maxSize);
}

bool GenTLModuleEvent::Fire(uint32_t eventId, const void *payload, size_t payloadBytes)
{
    // A null payload is legal only with size zero, which gives an event without a value. The limit
    // is inclusive: with a maximum of 8, 8 bytes pass and 9 are refused.
    if (uint64_t(payloadBytes) > maxSize || (payload == nullptr && payloadBytes != 0)) {
        TL_LOG("Event", LogLevelError) << "Rejected invalid module event packet" << std::endl;
        return false;
    }
    // Running out of memory becomes a false return, so it does not unwind into the firing thread.
    try {
        EventPacket packet;
        AppendVirtualEventPacket(packet, eventId, payload, payloadBytes);
        return PushEvent(packet);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

GC_ERROR GenTLModuleEvent::CopyItemData(const EventPacket &item, void *buffer, size_t *size)
{
    return CopyEventItem(item.data(), item.size(), buffer, size);
}

GC_ERROR GenTLModuleEvent::GetEventDataInfo(const void *eventBuffer, size_t eventSize,
                                            EVENT_DATA_INFO_CMD command, INFO_DATATYPE *type,
                                            void *outBuffer, size_t *outSize)
{
    if (eventBuffer == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: null event buffer passed");
    // This must precede every read of the buffer: the value length below is an unsigned
    // subtraction that would wrap for a buffer shorter than the value offset.
    if (!IsValidVirtualEventPacket(eventBuffer, eventSize, maxSize, std::numeric_limits<uint32_t>::max()))
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");
    const uint32_t eventId = VirtualEventId(eventBuffer, eventSize);
    switch (command) {
    case EVENT_DATA_ID: {
        // Eight hex digits and the terminator take 9 of the 12 bytes; ID 0x1F reads "0000001f".
        char id[12];
        std::snprintf(id, sizeof id, "%08x", unsigned(eventId));
        return CopyInfoString(type, outBuffer, outSize, id);
    }
    case EVENT_DATA_VALUE:
        return CopyInfoBuffer(type, outBuffer, outSize, static_cast<const uint8_t *>(eventBuffer) + kVirtualEventValueOffset,
                              eventSize - kVirtualEventValueOffset);
    case EVENT_DATA_NUMID:
        return CopyInfoUInt64(type, outBuffer, outSize, eventId);
    default:
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetEventDataInfo: unknown event data info command requested");
    }
}

} // namespace GenTLCore

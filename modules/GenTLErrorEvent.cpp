/*
 * Queues error texts and hands them out as NUL-ended strings, using the base class for locking,
 * waiting and counting. Fire shortens the text before PushEvent, so each item fits the advertised
 * maximum size. Reading back takes only the text from the consumer's buffer; the error code is the
 * same for every item.
 */
#include "modules/GenTLErrorEvent.h"

#include <new>

#include "modules/EventText.h"

namespace GenTLCore {

// With false, PushEvent refuses texts while no consumer is registered.
GenTLErrorEvent::GenTLErrorEvent() : GenTLEventImpl<ErrorEventData_>(false) {}

GenTLErrorEvent::~GenTLErrorEvent() = default;

EVENT_TYPE GenTLErrorEvent::GetEventType()
{
    return EVENT_ERROR;
}

size_t GenTLErrorEvent::GetEventSizeMax()
{
    return kMaxTextBytes + 1;
}

size_t GenTLErrorEvent::GetInfoDataSizeMax()
{
    return kMaxTextBytes + 1;
}

bool GenTLErrorEvent::Fire(const std::string &text)
{
    // Both the shortened copy and the queue's growth can throw.
    try {
        return PushEvent(ErrorEventData_{TextForEventItem(text, kMaxTextBytes)});
    } catch (const std::bad_alloc &) {
        return false;
    }
}

GC_ERROR GenTLErrorEvent::CopyItemData(const ErrorEventData_ &item, void *buffer, size_t *size)
{
    // The added byte is the NUL: "abc" needs a buffer of 4.
    return CopyEventItem(item.text.c_str(), uint64_t(item.text.size()) + 1, buffer, size);
}

GC_ERROR GenTLErrorEvent::GetEventDataInfo(const void *eventBuffer, size_t eventSize,
                                           EVENT_DATA_INFO_CMD command, INFO_DATATYPE *type,
                                           void *outBuffer, size_t *outSize)
{
    if (eventBuffer == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: null event buffer passed");
    if (eventSize == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");
    switch (command) {
    case EVENT_DATA_ID:
        return CopyInfoInt32(type, outBuffer, outSize, GC_ERR_ERROR);
    case EVENT_DATA_VALUE:
        return CopyEventTextInfo(eventBuffer, eventSize, GetEventSizeMax(), type, outBuffer, outSize);
    case EVENT_DATA_NUMID:
        // Widening through int64_t keeps the sign: -1001 becomes 0xFFFFFFFFFFFFFC17.
        return CopyInfoUInt64(type, outBuffer, outSize, uint64_t(int64_t(GC_ERR_ERROR)));
    default:
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetEventDataInfo: unknown event data info command requested");
    }
}

} // namespace GenTLCore

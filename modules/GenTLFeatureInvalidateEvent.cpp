/*
 * Queues the names of invalidated features and reads them back from delivered buffers. Fire trims
 * the name and pushes it, CopyItemData delivers it with its NUL, and GetEventDataInfo returns it
 * as the event's ID, the one piece of data this event has.
 */
#include "modules/GenTLFeatureInvalidateEvent.h"

#include <new>

#include "modules/EventText.h"

namespace GenTLCore {

GenTLFeatureInvalidateEvent::GenTLFeatureInvalidateEvent()
    : GenTLEventImpl<FeatureInvalidateEventData_>(false)
{
}

GenTLFeatureInvalidateEvent::~GenTLFeatureInvalidateEvent() = default;

EVENT_TYPE GenTLFeatureInvalidateEvent::GetEventType()
{
    return EVENT_FEATURE_INVALIDATE;
}

size_t GenTLFeatureInvalidateEvent::GetEventSizeMax()
{
    // 63 characters and the NUL, 64 bytes in all; GetEventDataInfo uses the same figure as its
    // limit for the text.
    return kMaxNameBytes + 1;
}

size_t GenTLFeatureInvalidateEvent::GetInfoDataSizeMax()
{
    return 0;
}

bool GenTLFeatureInvalidateEvent::Fire(const std::string &featureName)
{
    // Trimming the name and queueing it can allocate. An allocation failure loses the event and
    // returns false instead of throwing into the firing thread.
    try {
        return PushEvent(FeatureInvalidateEventData_{TextForEventItem(featureName, kMaxNameBytes)});
    } catch (const std::bad_alloc &) {
        return false;
    }
}

GC_ERROR GenTLFeatureInvalidateEvent::CopyItemData(const FeatureInvalidateEventData_ &item, void *buffer,
                                                   size_t *size)
{
    // The length counts the NUL, so "Gain" is delivered as 5 bytes.
    return CopyEventItem(item.featureName.c_str(), uint64_t(item.featureName.size()) + 1, buffer, size);
}

GC_ERROR GenTLFeatureInvalidateEvent::GetEventDataInfo(const void *eventBuffer, size_t eventSize,
                                                       EVENT_DATA_INFO_CMD command, INFO_DATATYPE *type,
                                                       void *outBuffer, size_t *outSize)
{
    if (eventBuffer == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: null event buffer passed");
    if (eventSize == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");
    // Only the ID command looks at the buffer's content; the others are refused from the command
    // alone. A known command that this event has no data for gives "not available", an unknown one
    // "not implemented".
    switch (command) {
    case EVENT_DATA_ID:
        return CopyEventTextInfo(eventBuffer, eventSize, GetEventSizeMax(), type, outBuffer, outSize);
    case EVENT_DATA_VALUE:
        return Refuse(GC_ERR_NOT_AVAILABLE,
                               "GetEventDataInfo: feature invalidate event carries no value, just the ID");
    case EVENT_DATA_NUMID:
        return Refuse(GC_ERR_NOT_AVAILABLE,
                               "GetEventDataInfo: feature invalidate event ID has no numeric representation");
    default:
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetEventDataInfo: unknown event data info command requested");
    }
}

} // namespace GenTLCore

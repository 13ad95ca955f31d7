#pragma once

#include <cstddef>
#include <cstdint>

#include "core/GenTL.h"
#include "core/GenTLHandle.h"

namespace GenTLCore {

/**
 * \brief How PushEvent places an item in an event queue.
 *
 * The data stream's buffer handling modes are built on these.
 */
enum EventQueueMode : uint32_t {
    /// Append the item at the tail.
    EventQueueAppend = 0,
    /// The oldest queued item takes the new content and moves to the tail; the new item
    /// itself is not queued. Nothing happens on an empty queue.
    EventQueueOverwriteOldestToTail = 1,
    /// The oldest queued item takes the new content and stays; every other queued item is
    /// handed back to the caller. Nothing happens on an empty queue.
    EventQueueOverwriteOldestReturnOthers = 2,
    /// Every queued item is handed back to the caller, then the item is appended.
    EventQueueReturnAllThenAppend = 3,
};

/**
 * \brief What a consumer holds after GCRegisterEvent: one event type of one module.
 *
 * The C interface looks the handle up, keeps a counted reference for the call and calls
 * these operations without any lock of its own; each event serialises on its own lock.
 */
class GenTLEvent : public GenTLHandle
{
public:
    ~GenTLEvent() override = 0;

    /**
     * \brief EventGetData: take the oldest item, waiting for one if the queue is empty.
     * \param buffer Receives the item; null discards the oldest item instead.
     * \param size In: the buffer's size; out: the bytes written. Not used with a null buffer.
     * \param timeoutMs Longest wait in milliseconds; GENTL_INFINITE waits without limit.
     */
    virtual GC_ERROR GetEventData(void *buffer, size_t *size, uint64_t timeoutMs) = 0;
    /// EventGetDataInfo: read a delivered event buffer (the consumer's copy) back.
    virtual GC_ERROR GetEventDataInfo(const void *eventBuffer, size_t eventSize,
                                      EVENT_DATA_INFO_CMD command, INFO_DATATYPE *type,
                                      void *outBuffer, size_t *outSize) = 0;
    /// EventGetInfo.
    virtual GC_ERROR GetEventInfo(EVENT_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                                  size_t *size) = 0;
    /// EventFlush: discard every queued item. Always 0.
    virtual GC_ERROR FlushEvents() = 0;
    /// EventKill: abort one waiting, or the next, GetEventData. Always 0.
    virtual GC_ERROR KillEvent() = 0;
    /// One of the GenTL EVENT_TYPE values 0 to 5.
    virtual EVENT_TYPE GetEventType() = 0;
};

inline GenTLEvent::~GenTLEvent() = default;

} // namespace GenTLCore

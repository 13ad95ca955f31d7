#pragma once

#include <cstddef>
#include <vector>

#include "core/GenTL.h"
#include "modules/GenTLEventImpl.h"

namespace GenTLCore {

class GenTLBuffer;

/**
 * \brief EVENT_NEW_BUFFER of a data stream, and at the same time the stream's output queue.
 *
 * The acquisition engine puts every filled buffer in; the consumer takes it out with
 * EventGetData, which hands the buffer over (it stops being queued). Items are queued
 * even while nobody has registered the event. An item names a buffer that the stream keeps
 * announced while it is queued (revoking a queued buffer is refused and closing the stream
 * discards the queue first), so the buffer outlives its item.
 *
 * \context The fire operations run on the engine thread, and FireNewBuffer also on a
 * consumer thread flushing the input queue; each takes the event lock inside PushEvent.
 * CopyItemData, DiscardItem and OverwriteItem run under the event lock and take a buffer's
 * lock inside it: event lock, then buffer lock.
 */
class GenTLNewBufferEvent : public GenTLEventImpl<S_EVENT_NEW_BUFFER>
{
public:
    GenTLNewBufferEvent();
    ~GenTLNewBufferEvent() override;

    GC_ERROR GetEventDataInfo(const void *eventBuffer, size_t eventSize, EVENT_DATA_INFO_CMD command,
                              INFO_DATATYPE *type, void *outBuffer, size_t *outSize) override;
    EVENT_TYPE GetEventType() override;
    size_t GetEventSizeMax() override;
    size_t GetInfoDataSizeMax() override;

    /// Queue {buffer, user pointer} at the tail. \return false when out of memory.
    bool FireNewBuffer(GenTLBuffer &buffer, void *userPointer);
    /**
     * \brief Queue {buffer, user pointer} with \a mode; the items the mode takes out of the
     * queue are appended, in queue order, to \a handedBack, and their buffers belong to the
     * caller again (BufferOfItem of each item's BufferHandle).
     * \return whether the item was placed (modes 1 and 2 place nothing on an empty queue);
     *         false also when out of memory, with the queue and \a handedBack as they were
     * \context Engine thread. The room for the handed-back items is made before the queue
     * changes, so no buffer can be lost between queue and caller; a caller that keeps
     * \a handedBack (cleared) from call to call makes the path allocation-free.
     */
    bool FireNewBufferWithMode(GenTLBuffer &buffer, void *userPointer, EventQueueMode mode,
                               ItemList &handedBack);
    /// STREAM_INFO_NUM_DELIVERED restarts: called when an acquisition starts.
    void ResetDeliveredCount();

    /// The buffer of a queued item. Items hold the buffer's address (ItemOfBuffer), so the
    /// data path finds it without a lookup; the consumer's copy of an item carries the
    /// buffer's handle instead (CopyItemData).
    static GenTLBuffer *BufferOfItem(BUFFER_HANDLE itemBuffer);
    static BUFFER_HANDLE ItemOfBuffer(GenTLBuffer &buffer);
    /// The handle value of a buffer (GenTLHandle::GetHandleValue; a buffer is registered
    /// once, so it keeps the value it was announced with).
    static BUFFER_HANDLE HandleOfBuffer(GenTLBuffer &buffer);

protected:
    /// Writes the item and hands its buffer to the consumer (no longer queued).
    GC_ERROR CopyItemData(const S_EVENT_NEW_BUFFER &item, void *buffer, size_t *size) override;
    /// The item's buffer is no longer queued.
    void DiscardItem(S_EVENT_NEW_BUFFER &item) override;
    /// The queued item's buffer takes over the new item's fill; the queued item keeps its
    /// handle and user pointer.
    void OverwriteItem(S_EVENT_NEW_BUFFER &queued, const S_EVENT_NEW_BUFFER &item) override;
};

} // namespace GenTLCore

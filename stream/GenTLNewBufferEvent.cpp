/*
 * Turns filled buffers into event queue items and back. Firing packs a buffer's address and a user
 * pointer into an item and pushes it to the base class's queue. Delivery replaces the address with
 * the buffer's handle, so GetEventDataInfo can answer from the consumer's copy without touching a
 * buffer. Delivering or discarding an item also clears its buffer's queued flag.
 */
#include "stream/GenTLNewBufferEvent.h"

#include <cstring>
#include <new>

#include "core/CopyInfoValue.h"
#include "core/LastError.h"
#include "modules/EventText.h"
#include "stream/GenTLBuffer.h"

namespace GenTLCore {

namespace {

constexpr size_t kNewBufferItemBytes = sizeof(S_EVENT_NEW_BUFFER);
// Two 8-byte pointers give 8 + 8 = 16; a build with 4-byte pointers gets 8 and stops here.
static_assert(kNewBufferItemBytes == 16, "the new-buffer item is a handle and a user pointer");

} // namespace

GenTLNewBufferEvent::GenTLNewBufferEvent() : GenTLEventImpl<S_EVENT_NEW_BUFFER>(true) {}

GenTLNewBufferEvent::~GenTLNewBufferEvent() = default;

GenTLBuffer *GenTLNewBufferEvent::BufferOfItem(BUFFER_HANDLE itemBuffer)
{
    // Retraces ItemOfBuffer's cast through GenTLHandle, whose address inside a GenTLBuffer may
    // differ from the buffer's own. Passing a consumer's handle here would yield a wrong pointer.
    return static_cast<GenTLBuffer *>(static_cast<GenTLHandle *>(itemBuffer));
}

BUFFER_HANDLE GenTLNewBufferEvent::ItemOfBuffer(GenTLBuffer &buffer)
{
    return static_cast<GenTLHandle *>(&buffer);
}

BUFFER_HANDLE GenTLNewBufferEvent::HandleOfBuffer(GenTLBuffer &buffer)
{
    return buffer.GetHandleValue();
}

EVENT_TYPE GenTLNewBufferEvent::GetEventType()
{
    return EVENT_NEW_BUFFER;
}

size_t GenTLNewBufferEvent::GetEventSizeMax()
{
    return kNewBufferItemBytes;
}

size_t GenTLNewBufferEvent::GetInfoDataSizeMax()
{
    // Also covers the 64-bit EVENT_DATA_NUMID result, since the size assertion above implies
    // 8-byte pointers.
    return sizeof(void *);
}

bool GenTLNewBufferEvent::FireNewBuffer(GenTLBuffer &buffer, void *userPointer)
{
    try {
        // A failed allocation becomes a false return, so it does not unwind into the thread that
        // fires.
        return PushEvent(S_EVENT_NEW_BUFFER{ItemOfBuffer(buffer), userPointer});
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool GenTLNewBufferEvent::FireNewBufferWithMode(GenTLBuffer &buffer, void *userPointer, EventQueueMode mode,
                                                ItemList &handedBack)
{
    try {
        return PushEvent(S_EVENT_NEW_BUFFER{ItemOfBuffer(buffer), userPointer}, mode, handedBack);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void GenTLNewBufferEvent::ResetDeliveredCount()
{
    ClearDeliveredCount();
}

GC_ERROR GenTLNewBufferEvent::CopyItemData(const S_EVENT_NEW_BUFFER &item, void *buffer, size_t *size)
{
    GC_ERROR err = GC_ERR_SUCCESS;
    // Returning here leaves the queued flag set, so a buffer whose item was not copied still
    // counts as queued.
    if (!EventBufferFits(size, kNewBufferItemBytes, err))
        return err;
    // The consumer's copy names the buffer by its handle, the queued item by its address.
    GenTLBuffer *delivered = BufferOfItem(item.BufferHandle);
    const S_EVENT_NEW_BUFFER copy{HandleOfBuffer(*delivered), item.pUserPointer};
    std::memcpy(buffer, &copy, kNewBufferItemBytes);
    *size = kNewBufferItemBytes;
    // Comes after the copy, because a buffer may be revoked once it is no longer queued.
    delivered->SetQueued(false);
    return GC_ERR_SUCCESS;
}

void GenTLNewBufferEvent::DiscardItem(S_EVENT_NEW_BUFFER &item)
{
    BufferOfItem(item.BufferHandle)->SetQueued(false);
}

void GenTLNewBufferEvent::OverwriteItem(S_EVENT_NEW_BUFFER &queued, const S_EVENT_NEW_BUFFER &item)
{
    // Only the fill moves between the two buffers; neither queued flag changes here.
    BufferOfItem(queued.BufferHandle)->CopyFilledData(*BufferOfItem(item.BufferHandle));
}

GC_ERROR GenTLNewBufferEvent::GetEventDataInfo(const void *eventBuffer, size_t eventSize,
                                               EVENT_DATA_INFO_CMD command, INFO_DATATYPE *type,
                                               void *outBuffer, size_t *outSize)
{
    if (eventBuffer == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: null event buffer passed");
    // A larger size is accepted: 24 passes and only the first 16 bytes are read, while 15 is
    // refused.
    if (eventSize < kNewBufferItemBytes)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");
    // The consumer's copy may lie anywhere: read it bytewise, never as an aligned record.
    S_EVENT_NEW_BUFFER data;
    std::memcpy(&data, eventBuffer, kNewBufferItemBytes);
    switch (command) {
    case EVENT_DATA_ID:
        return CopyInfoPtr(type, outBuffer, outSize, data.BufferHandle);
    case EVENT_DATA_VALUE:
        return CopyInfoPtr(type, outBuffer, outSize, data.pUserPointer);
    case EVENT_DATA_NUMID:
        // The same handle as EVENT_DATA_ID, given as an integer: a handle of 0x20 reads as 32.
        return CopyInfoUInt64(type, outBuffer, outSize, uint64_t(reinterpret_cast<uintptr_t>(data.BufferHandle)));
    default:
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetEventDataInfo: unknown event data info command requested");
    }
}

} // namespace GenTLCore

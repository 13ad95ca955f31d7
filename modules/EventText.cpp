/*
 * Prepares text for event queues, copies items to consumers and reads returned text back.
 * Producers cut text before queueing; on delivery the size check runs before the copy, so a
 * refused call leaves buffer and size unchanged. Read-back treats the consumer's buffer as
 * unverified and looks for a NUL before building a string.
 */
#include "modules/EventText.h"

#include <cstring>
#include <new>

#include "core/CopyInfoValue.h"
#include "core/LastError.h"

namespace GenTLCore {

std::string TextForEventItem(const std::string &text, size_t maxBytes)
{
    size_t keep = std::strlen(text.c_str());
    if (keep > maxBytes) {
        // With maxBytes 1023 and a three-byte character at offsets 1022 to 1024, text[1023] is a
        // continuation byte, so keep drops to 1022 and the whole character goes.
        keep = maxBytes;
        // text[keep] is the first byte dropped; while it continues a sequence, that
        // sequence started within what we keep.
        for (int backOff = 0; backOff < 3 && keep > 0 && (uint8_t(text[keep]) & 0xC0) == 0x80; ++backOff)
            --keep;
    }
    return text.substr(0, keep);
}

uint64_t FindNul(const void *bytes, uint64_t from, uint64_t limit)
{
    // Also keeps limit - from from wrapping around.
    if (from >= limit)
        return limit;
    const void *nul = std::memchr(static_cast<const uint8_t *>(bytes) + from, 0, limit - from);
    return nul == nullptr ? limit : uint64_t(static_cast<const uint8_t *>(nul) - static_cast<const uint8_t *>(bytes));
}

bool EventBufferFits(const size_t *size, uint64_t needed, GC_ERROR &err)
{
    if (uint64_t(*size) >= needed)
        return true;
    err = GC_ERR_BUFFER_TOO_SMALL;
    SetLastError(err, "EventGetData: the buffer is too small to hold the data.");
    return false;
}

GC_ERROR CopyEventItem(const void *bytes, uint64_t count, void *buffer, size_t *size)
{
    GC_ERROR err = GC_ERR_SUCCESS;
    if (!EventBufferFits(size, count, err))
        return err;
    // memcpy must not get null pointers, even for zero bytes.
    if (count != 0)
        std::memcpy(buffer, bytes, count);
    *size = count;
    return GC_ERR_SUCCESS;
}

GC_ERROR CopyEventTextInfo(const void *eventBuffer, size_t eventSize, size_t eventSizeMax, INFO_DATATYPE *type,
                           void *outBuffer, size_t *outSize)
{
    // The size test comes first, so an oversized claim is refused before any byte is read; size 0
    // fails the NUL test.
    if (eventSize > eventSizeMax || FindNul(eventBuffer, 0, eventSize) == eventSize)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: corrupted event buffer passed");
    try {
        return CopyInfoString(type, outBuffer, outSize, std::string(static_cast<const char *>(eventBuffer)));
    } catch (const std::bad_alloc &) {
        return Refuse(GC_ERR_OUT_OF_MEMORY, "GetEventDataInfo: out of memory");
    }
}

} // namespace GenTLCore

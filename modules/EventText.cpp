#include "modules/EventText.h"

#include <cstring>

#include "core/LastError.h"

namespace GenTLCore {

std::string TextForEventItem(const std::string &text, size_t maxBytes)
{
    size_t keep = std::strlen(text.c_str());
    if (keep > maxBytes) {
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

} // namespace GenTLCore

/*
 * Queues feature name and value pairs and reads them back out of delivered buffers. Fire trims
 * both strings and pushes them as one item, CopyItemData lays that item out as two adjoining C
 * strings, and GetEventDataInfo finds the two strings again by their NULs. The writer and the
 * reader share the 64-byte field limit, so kFieldBytes, kMaxNameBytes and kMaxValueBytes have to
 * change together.
 */
#include "modules/GenTLFeatureChangeEvent.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "modules/EventText.h"

namespace GenTLCore {

namespace {

// Each string of a delivered item, with its NUL, lies within this many bytes.
constexpr uint64_t kFieldBytes = 64;

GC_ERROR RefuseCorrupted()
{
    return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: corrupted event buffer passed");
}

} // namespace

GenTLFeatureChangeEvent::GenTLFeatureChangeEvent() : GenTLEventImpl<FeatureChangeEventData_>(false) {}

GenTLFeatureChangeEvent::~GenTLFeatureChangeEvent() = default;

EVENT_TYPE GenTLFeatureChangeEvent::GetEventType()
{
    return EVENT_FEATURE_CHANGE;
}

size_t GenTLFeatureChangeEvent::GetEventSizeMax()
{
    // Two full fields, 63 characters and a NUL each, make 128 bytes.
    return 2 * kFieldBytes;
}

size_t GenTLFeatureChangeEvent::GetInfoDataSizeMax()
{
    return kFieldBytes;
}

bool GenTLFeatureChangeEvent::Fire(const std::string &featureName, const std::string &value)
{
    // Trimming and queueing can allocate. Running out of memory drops the event and is reported as
    // false, so the exception does not reach the firing thread.
    try {
        return PushEvent(FeatureChangeEventData_{TextForEventItem(featureName, kMaxNameBytes),
                                                 TextForEventItem(value, kMaxValueBytes)});
    } catch (const std::bad_alloc &) {
        return false;
    }
}

GC_ERROR GenTLFeatureChangeEvent::CopyItemData(const FeatureChangeEventData_ &item, void *buffer,
                                               size_t *size)
{
    // The value follows directly after the name's NUL, with no padding to 64 bytes. "Width" and
    // "640" need 6 + 4 = 10 bytes, with the value at offset 6.
    const uint64_t nameBytes = uint64_t(item.featureName.size()) + 1;
    const uint64_t needed = nameBytes + item.value.size() + 1;
    GC_ERROR err = GC_ERR_SUCCESS;
    // Nothing is copied here unless both strings fit; err carries the reason for the refusal.
    if (!EventBufferFits(size, needed, err))
        return err;
    std::memcpy(buffer, item.featureName.c_str(), nameBytes);
    std::memcpy(static_cast<char *>(buffer) + nameBytes, item.value.c_str(), item.value.size() + 1);
    *size = needed;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLFeatureChangeEvent::GetEventDataInfo(const void *eventBuffer, size_t eventSize,
                                                   EVENT_DATA_INFO_CMD command, INFO_DATATYPE *type,
                                                   void *outBuffer, size_t *outSize)
{
    if (eventBuffer == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: null event buffer passed");
    if (eventSize == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");

    // The whole buffer is checked before the command: name NUL within the first 64 bytes,
    // value NUL within the 64 after it, both inside the consumer's buffer.
    const uint64_t size = eventSize;
    // CopyItemData cannot produce more than 128 bytes, so a larger size is refused without looking
    // at the content.
    if (size > 2 * kFieldBytes)
        return RefuseCorrupted();
    const uint64_t nameLimit = std::min(size, kFieldBytes);
    const uint64_t nameEnd = FindNul(eventBuffer, 0, nameLimit);
    // An end equal to the limit means that no NUL was found in the range.
    if (nameEnd == nameLimit)
        return RefuseCorrupted();
    // The limit counts from the end of the name, not from byte 64. For "Width" and "640" in 10
    // bytes, nameEnd is 5 and the limit is min(10, 70) = 10. If the name's NUL is the last byte,
    // the range left for the value is empty.
    const uint64_t valueLimit = std::min(size, nameEnd + 1 + kFieldBytes);
    const uint64_t valueEnd = FindNul(eventBuffer, nameEnd + 1, valueLimit);
    if (valueEnd == valueLimit)
        return RefuseCorrupted();

    const char *text = static_cast<const char *>(eventBuffer);
    try {
        switch (command) {
        case EVENT_DATA_ID:
            return CopyInfoString(type, outBuffer, outSize, std::string(text, nameEnd));
        case EVENT_DATA_VALUE:
            // Both strings are passed on without their NUL. In the example the value starts at 6
            // and valueEnd is 9, which gives 3 characters.
            return CopyInfoString(type, outBuffer, outSize, std::string(text + nameEnd + 1, valueEnd - nameEnd - 1));
        case EVENT_DATA_NUMID:
            return Refuse(GC_ERR_NOT_AVAILABLE,
                                   "GetEventDataInfo: feature change event ID has no numeric representation");
        default:
            return Refuse(GC_ERR_NOT_IMPLEMENTED,
                                   "GetEventDataInfo: unknown event data info command requested");
        }
    } catch (const std::bad_alloc &) {
        // Building the temporary string may throw; the failure is turned into an error code.
        return Refuse(GC_ERR_OUT_OF_MEMORY, "GetEventDataInfo: out of memory");
    }
}

} // namespace GenTLCore

#pragma once

#include <cstddef>
#include <string>

#include "modules/GenTLEventImpl.h"

namespace GenTLCore {

/// One queued error event: the error text.
struct ErrorEventData_ {
    std::string text;
};

/**
 * \brief EVENT_ERROR of a module: each item an error text, delivered as a C string.
 *
 * Raised only through the module's GenTLEventSrc::FireErrorEvent; a stored last error
 * does not raise one.
 */
class GenTLErrorEvent : public GenTLEventImpl<ErrorEventData_>
{
public:
    /// Longest text an item keeps, so that it and its NUL fit EVENT_SIZE_MAX.
    static constexpr size_t kMaxTextBytes = 1023;

    GenTLErrorEvent();
    ~GenTLErrorEvent() override;

    GC_ERROR GetEventDataInfo(const void *eventBuffer, size_t eventSize, EVENT_DATA_INFO_CMD command,
                              INFO_DATATYPE *type, void *outBuffer, size_t *outSize) override;
    EVENT_TYPE GetEventType() override;
    size_t GetEventSizeMax() override;
    size_t GetInfoDataSizeMax() override;

    /**
     * \brief Queue an error text (up to its first NUL).
     *
     * A text longer than kMaxTextBytes is cut to fit: no consumer could ever take an item
     * larger than EVENT_SIZE_MAX, and it would block the queue head for good.
     * \return true when queued; false when not registered or out of memory
     * \context Any thread; takes the event lock.
     */
    bool Fire(const std::string &text);

protected:
    GC_ERROR CopyItemData(const ErrorEventData_ &item, void *buffer, size_t *size) override;
};

} // namespace GenTLCore

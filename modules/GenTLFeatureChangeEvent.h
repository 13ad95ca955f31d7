#pragma once

#include <cstddef>
#include <string>

#include "modules/GenTLEventImpl.h"

namespace GenTLCore {

/// One queued feature-change event: the feature's name and its new value.
struct FeatureChangeEventData_ {
    std::string featureName;
    std::string value;
};

/// EVENT_FEATURE_CHANGE: each item delivered as the name, NUL, the value, NUL.
class GenTLFeatureChangeEvent : public GenTLEventImpl<FeatureChangeEventData_>
{
public:
    /// Longest name and longest value an item keeps: a delivered buffer holds each, with
    /// its NUL, within 64 bytes, which is how GetEventDataInfo reads it back.
    static constexpr size_t kMaxNameBytes = 63;
    static constexpr size_t kMaxValueBytes = 63;

    GenTLFeatureChangeEvent();
    ~GenTLFeatureChangeEvent() override;

    GC_ERROR GetEventDataInfo(const void *eventBuffer, size_t eventSize, EVENT_DATA_INFO_CMD command,
                              INFO_DATATYPE *type, void *outBuffer, size_t *outSize) override;
    EVENT_TYPE GetEventType() override;
    size_t GetEventSizeMax() override;
    size_t GetInfoDataSizeMax() override;

    /// Queue a name and value (each up to its first NUL and cut to 63 bytes so the item
    /// fits EVENT_SIZE_MAX). \return true when queued. \context Any thread; event lock.
    bool Fire(const std::string &featureName, const std::string &value);

protected:
    GC_ERROR CopyItemData(const FeatureChangeEventData_ &item, void *buffer, size_t *size) override;
};

} // namespace GenTLCore

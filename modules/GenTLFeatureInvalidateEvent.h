#pragma once

#include <cstddef>
#include <string>

#include "modules/GenTLEventImpl.h"

namespace GenTLCore {

/// One queued feature-invalidate event: the feature's name.
struct FeatureInvalidateEventData_ {
    std::string featureName;
};

/// EVENT_FEATURE_INVALIDATE: each item a feature name, delivered as a C string.
class GenTLFeatureInvalidateEvent : public GenTLEventImpl<FeatureInvalidateEventData_>
{
public:
    /// Longest name an item keeps, so that it and its NUL fit EVENT_SIZE_MAX.
    static constexpr size_t kMaxNameBytes = 63;

    GenTLFeatureInvalidateEvent();
    ~GenTLFeatureInvalidateEvent() override;

    GC_ERROR GetEventDataInfo(const void *eventBuffer, size_t eventSize, EVENT_DATA_INFO_CMD command,
                              INFO_DATATYPE *type, void *outBuffer, size_t *outSize) override;
    EVENT_TYPE GetEventType() override;
    size_t GetEventSizeMax() override;
    size_t GetInfoDataSizeMax() override;

    /// Queue a feature name (up to its first NUL, cut to kMaxNameBytes so the item fits
    /// EVENT_SIZE_MAX). \return true when queued. \context Any thread; event lock.
    bool Fire(const std::string &featureName);

protected:
    GC_ERROR CopyItemData(const FeatureInvalidateEventData_ &item, void *buffer, size_t *size) override;
};

} // namespace GenTLCore

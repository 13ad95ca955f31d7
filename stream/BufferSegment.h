#pragma once

#include <cstddef>

namespace GenTLCore {

/// One piece of buffer memory: a one-block buffer has one, a composite buffer one per
/// consumer segment, and a GenDC container spread over flows one per flow.
struct BufferSegment
{
    void *base = nullptr;
    size_t size = 0;
};

} // namespace GenTLCore

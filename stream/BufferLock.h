#pragma once

#include "stream/GenTLBuffer.h"

namespace GenTLCore {

/// A buffer's lock for one scope, where the stream changes the buffer's state.
class BufferLock
{
public:
    explicit BufferLock(GenTLBuffer &buffer) : buffer_(buffer) { buffer_.Lock(); }
    ~BufferLock() { buffer_.Unlock(); }
    BufferLock(const BufferLock &) = delete;
    BufferLock &operator=(const BufferLock &) = delete;

private:
    GenTLBuffer &buffer_;
};

} // namespace GenTLCore

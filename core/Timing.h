#pragma once

#include <cstdint>

namespace GenTLCore {

/// Suspends the calling thread for \a milliseconds (nothing for 0 or less). The whole
/// range of the argument is honoured: a signal ends no sleep early.
void SleepMs(int32_t milliseconds) noexcept;

/// Milliseconds since 1970-01-01 UTC on the real-time clock; 0 when it cannot be read.
uint64_t EpochMilliseconds() noexcept;

/// Milliseconds on the monotonic clock (arbitrary origin, never steps): for intervals.
uint64_t MonotonicMilliseconds() noexcept;

} // namespace GenTLCore

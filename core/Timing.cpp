#include "core/Timing.h"

#include <cerrno>

#include <time.h>

namespace GenTLCore {

namespace {

uint64_t ClockMilliseconds(clockid_t clock) noexcept
{
    timespec now;
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

} // namespace

void SleepMs(int32_t milliseconds) noexcept
{
    if (milliseconds <= 0)
        return;
    // Seconds and nanoseconds apart: a microsecond count of a 32-bit millisecond value
    // does not fit in 32 bits (above 35 minutes it would wrap to a short or huge sleep).
    timespec remaining;
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = long(milliseconds % 1000) * 1000000L;
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

uint64_t EpochMilliseconds() noexcept
{
    return ClockMilliseconds(CLOCK_REALTIME);
}

uint64_t MonotonicMilliseconds() noexcept
{
    return ClockMilliseconds(CLOCK_MONOTONIC);
}

} // namespace GenTLCore

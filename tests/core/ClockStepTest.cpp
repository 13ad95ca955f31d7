// Timed waits against a wall clock that jumps. This binary replaces clock_gettime and
// gettimeofday with versions whose real-time reading can be stepped, as an administrator or
// NTP steps it: a wait that takes its deadline from the wall clock then ends at once (clock
// set back) or an hour late (clock set forward). The monotonic clock is passed through.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "core/AbortableCondition.h"
#include "core/ScopedLock.h"
#include "core/Timing.h"

namespace {
std::atomic<long> wallClockStepSeconds{0};
} // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec *ts)
{
    if (syscall(SYS_clock_gettime, clock, ts) != 0)
        return -1;
    if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)
        ts->tv_sec += wallClockStepSeconds.load();
    return 0;
}

extern "C" int gettimeofday(struct timeval *tv, void *)
{
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return -1;
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

using namespace GenTLCore;
using namespace std::chrono_literals;

namespace {

struct OwnedCondition {
    AbortableCondition c;
    OwnedCondition() { c.Init(); }
    ~OwnedCondition() { c.Destroy(); }
};

struct StepGuard {
    explicit StepGuard(long seconds) { wallClockStepSeconds = seconds; }
    ~StepGuard() { wallClockStepSeconds = 0; }
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// The interposer itself must work, or the test below proves nothing.
TEST(WallClockStep, OnlyTheWallClockJumps)
{
    const uint64_t wallBefore = EpochMilliseconds();
    const uint64_t monotonicBefore = MonotonicMilliseconds();
    StepGuard step(3600);
    EXPECT_GE(EpochMilliseconds(), wallBefore + 3600 * 1000);
    EXPECT_LT(MonotonicMilliseconds(), monotonicBefore + 60 * 1000);
}

// Catches a deadline computed on the wall clock: set back, the wait would end at once; set
// forward, it would last an hour (the waiter is released by a signal after 10 s).
TEST(WallClockStep, TimedWaitLastsItsTimeOutWhateverTheWallClockDoes)
{
    for (long stepSeconds : {-3600L, 3600L}) {
        SCOPED_TRACE(stepSeconds);
        StepGuard step(stepSeconds);
        OwnedCondition oc;
        AbortableCondition &c = oc.c;
        bool release = false;   // guarded by c's mutex
        std::promise<double> elapsed;
        std::thread waiter([&] {
            ScopedLock lock(c);
            const auto start = std::chrono::steady_clock::now();
            AbortableCondition::WaitResult r;
            do
                r = c.TimedWait(0.25);
            while (r == AbortableCondition::Woken && !release && SecondsSince(start) < 0.25);
            elapsed.set_value(r == AbortableCondition::TimedOut ? SecondsSince(start) : -1.0);
        });
        std::future<double> result = elapsed.get_future();
        const bool ended = result.wait_for(10s) == std::future_status::ready;
        if (!ended) {
            ScopedLock lock(c);
            release = true;
        }
        c.Signal();
        waiter.join();
        ASSERT_TRUE(ended) << "the wait follows the wall clock forward";
        const double seconds = result.get();
        EXPECT_GE(seconds, 0.249) << "the wait follows the wall clock back";
        EXPECT_LT(seconds, 10.0);
    }
}

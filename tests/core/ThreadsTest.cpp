/*
 * Checks the locking, waiting, thread and sleep primitives of the core library against real
 * threads and real time. The tests start a second thread, bring it to a known point through a
 * promise, an Arrivals counter or a short grace sleep, then act and look at what that thread
 * reports. Helpers that own a mutex or condition create it in their constructor and destroy it in
 * their destructor, so they have to be declared before the locks and threads that use them. State
 * shared between threads is guarded by the lock under test, atomic, or read after a join.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "core/AbortableCondition.h"
#include "core/MemFunThread.h"
#include "core/OsLayer.h"
#include "core/RecursiveMutex.h"
#include "core/ScopedLock.h"
#include "core/SimpleThread.h"
#include "core/Timing.h"

using namespace GenTLCore;
using namespace std::chrono_literals;

namespace {

// Long enough that a loaded CI machine still gets there; only ever waited for in full when
// the code under test is broken.
constexpr auto kEventTimeout = 10s;
// How long a test gives a thread that must stay blocked to (wrongly) get through. A pass
// never depends on it being long enough; a broken lock is simply caught less often.
constexpr auto kGrace = 100ms;

// Uses the steady clock, so a change of the system time during a test can't distort the measured
// interval.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ties the explicit Create and Destroy calls to a scope. Declare it ahead of any ScopedLock or
// Contender on the same mutex: locals are destroyed in reverse order, so the mutex then goes last.
struct OwnedMutex {
    RecursiveMutex mutex;
    OwnedMutex() { RecursiveMutex::Create(mutex); }
    ~OwnedMutex() { RecursiveMutex::Destroy(mutex); }
};

// Does the same for Init and Destroy of a condition. A ScopedLock on c has to be declared after
// this object, so that it unlocks before Destroy runs.
struct OwnedCondition {
    AbortableCondition c;
    OwnedCondition() { c.Init(); }
    ~OwnedCondition() { c.Destroy(); }
};

// A thread that takes the mutex and reports when it has it.
struct Contender {
    std::atomic<bool> acquired{false};
    std::promise<void> acquiredPromise;
    std::future<void> acquiredFuture = acquiredPromise.get_future();
    // Has to stay the last member. Members are initialised in declaration order and the new thread
    // may run at once, so the flag and the promise it writes must already exist.
    std::thread thread;
    // The lambda captures the RecursiveMutex object by value, so the thread locks through its own
    // copy of the handle. The tests rely on that copy meaning the same lock as the caller's.
    explicit Contender(const RecursiveMutex &mutex)
        : thread([this, mutex] {
              RecursiveMutex::Lock(mutex);
              acquired = true;
              acquiredPromise.set_value();
              RecursiveMutex::Unlock(mutex);
          })
    {
    }
    // Returns false if the mutex wasn't obtained within the time-out. It only waits on the future
    // and doesn't take its value, so it may be called again.
    bool WaitAcquired() { return acquiredFuture.wait_for(kEventTimeout) == std::future_status::ready; }
    // Joining blocks until the thread has had the mutex, so a test must undo all its own lock
    // levels before the Contender goes out of scope.
    ~Contender() { thread.join(); }
};

// Counts threads that have reached a point; the test waits for all of them, without polling.
class Arrivals
{
public:
    void Arrive()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        arrived.notify_all();
    }
    // The predicate is checked before sleeping, so arrivals that came before this call count too.
    // The result is false if fewer than expected arrived in time.
    bool WaitFor(int expected)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, kEventTimeout, [&] { return count >= expected; });
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;   // guarded by mutex
};

} // namespace

TEST(RecursiveMutex, WaiterGetsItOnlyAfterTheLastOfNestedUnlocks)
{
    OwnedMutex m;
    ASSERT_FALSE(m.mutex.IsNull());
    // Three locks by the same thread bring the depth to 3. The contender must stay blocked at
    // depths 3, 2 and 1 and get through at 0.
    RecursiveMutex::Lock(m.mutex);
    RecursiveMutex::Lock(m.mutex);
    RecursiveMutex::Lock(m.mutex);
    Contender other(m.mutex);
    std::this_thread::sleep_for(kGrace);
    EXPECT_FALSE(other.acquired);
    EXPECT_EQ(RecursiveMutex::Unlock(m.mutex), OsOk);
    EXPECT_EQ(RecursiveMutex::Unlock(m.mutex), OsOk);
    std::this_thread::sleep_for(kGrace);
    EXPECT_FALSE(other.acquired) << "released before the third unlock";
    EXPECT_EQ(RecursiveMutex::Unlock(m.mutex), OsOk);
    EXPECT_TRUE(other.WaitAcquired());
}

// A stray unlock from another thread must neither free the lock for a third thread nor
// disturb the holder's count.
TEST(RecursiveMutex, UnlockFromNonOwnerChangesNothing)
{
    OwnedMutex m;
    RecursiveMutex::Lock(m.mutex);
    int32_t strayResult = -1;
    // Joined in the same statement, so strayResult can be read below without synchronisation.
    std::thread([&] { strayResult = RecursiveMutex::Unlock(m.mutex); }).join();
    EXPECT_EQ(strayResult, OsErrMutexUnlock);

    // Started only after the stray unlock: had that unlock freed the mutex, this thread would get
    // it during the grace period. The single unlock below must then be enough, which shows that
    // the depth is still 1.
    Contender other(m.mutex);
    std::this_thread::sleep_for(kGrace);
    EXPECT_FALSE(other.acquired) << "a non-owner unlock handed the mutex on";
    EXPECT_EQ(RecursiveMutex::Unlock(m.mutex), OsOk);
    EXPECT_TRUE(other.WaitAcquired());
}

TEST(RecursiveMutex, UnlockOfFreeMutexIsRefusedAndLeavesItUsable)
{
    OwnedMutex m;
    EXPECT_EQ(RecursiveMutex::Unlock(m.mutex), OsErrMutexUnlock);
    // Depth stayed 0: one lock is undone by one unlock, and a second unlock is refused.
    RecursiveMutex::Lock(m.mutex);
    EXPECT_EQ(RecursiveMutex::Unlock(m.mutex), OsOk);
    EXPECT_EQ(RecursiveMutex::Unlock(m.mutex), OsErrMutexUnlock);
    Contender other(m.mutex);
    EXPECT_TRUE(other.WaitAcquired());
}

TEST(RecursiveMutex, NullHandleLocksNothing)
{
    // A default-constructed RecursiveMutex has no underlying lock. Unlock then reports OsOk,
    // whereas a real mutex that nobody holds gives OsErrMutexUnlock.
    RecursiveMutex none;
    RecursiveMutex::Lock(none);
    EXPECT_EQ(RecursiveMutex::Unlock(none), OsOk);
    RecursiveMutex::Destroy(none);
    ScopedLock lock(none);
}

// Counts increments made under the lock by several threads, nesting the lock each time.
TEST(RecursiveMutex, ExcludesOtherThreads)
{
    OwnedMutex m;
    // Deliberately a plain long: only the mutex keeps the increments apart, so failed exclusion
    // can show up as lost updates. Four threads times 2000 rounds gives the 8000 expected below.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ScopedLock outer(m.mutex);
                // Destroyed before outer, which takes the depth from 2 to 1. The mutex becomes
                // free only when outer goes.
                ScopedLock inner(m.mutex);
                ++counter;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counter, 8000);
}

TEST(OsCondition, WaitRefusesARecursiveMutex)
{
    OwnedMutex m;
    OsHandle cond = nullptr;
    ASSERT_EQ(OsCondCreate(&cond), OsOk);
    // The caller owns the mutex here, so the refusals below come from its being recursive and not
    // from a missing lock. Both waits must return instead of sleeping.
    RecursiveMutex::Lock(m.mutex);
    EXPECT_EQ(OsCondWait(cond, m.mutex.Handle()), OsErrMutexUnlock);
    EXPECT_EQ(OsCondTimedWait(cond, m.mutex.Handle(), 0.01), OsErrMutexUnlock);
    RecursiveMutex::Unlock(m.mutex);
    EXPECT_EQ(OsCondDestroy(cond), OsOk);
}

TEST(AbortableCondition, WaitIsWokenBySignal)
{
    OwnedCondition oc;
    AbortableCondition &c = oc.c;
    bool ready = false;  // guarded by c's mutex
    std::promise<AbortableCondition::WaitResult> result;
    std::thread waiter([&] {
        ScopedLock lock(c);
        AbortableCondition::WaitResult r = AbortableCondition::Woken;
        // If the signal comes before this thread gets the lock, ready is already true, the wait is
        // skipped and r keeps its initial Woken. Either order of the two threads therefore passes.
        while (!ready && r == AbortableCondition::Woken)
            r = c.Wait();
        result.set_value(r);
    });
    {
        ScopedLock lock(c);
        ready = true;
    }
    // Signalling after the unlock loses nothing, because ready was changed under the lock: the
    // waiter either sees it before sleeping or is already asleep and gets the signal.
    c.Signal();
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(kEventTimeout), std::future_status::ready);
    EXPECT_EQ(future.get(), AbortableCondition::Woken);
    waiter.join();
}

TEST(AbortableCondition, TimedWaitReturnsTimedOutNotBefore)
{
    OwnedCondition oc;
    ScopedLock lock(oc.c);
    auto start = std::chrono::steady_clock::now();
    AbortableCondition::WaitResult r;
    // Spurious wake-ups return Woken; with nobody signalling only those can interrupt.
    do
        r = oc.c.TimedWait(0.25);
    while (r == AbortableCondition::Woken && SecondsSince(start) < 0.25);
    EXPECT_EQ(r, AbortableCondition::TimedOut);
    // The bound is 1 ms below the 0.25 s asked for, to allow for rounding in the clocks and the
    // deadline.
    EXPECT_GE(SecondsSince(start), 0.249);
}

TEST(AbortableCondition, ZeroTimeOutReturnsAtOnce)
{
    OwnedCondition oc;
    ScopedLock lock(oc.c);
    EXPECT_EQ(oc.c.TimedWait(0.0), AbortableCondition::TimedOut);
}

// A negative, non-numeric or huge time-out is an infinite wait: it neither returns at once
// (an overflowed deadline lies in the past) nor fails.
TEST(AbortableCondition, UnboundedTimeOutsWaitUntilSignalled)
{
    // Each value would go wrong in a plain conversion to a deadline. For example, 1e19 seconds
    // exceeds the largest signed 64-bit number, about 9.22e18, and NaN makes every ordered
    // comparison false.
    const struct {
        const char *why;
        double seconds;
    } cases[] = {
        {"negative", -1.0},
        {"beyond time_t", 1e19},
        {"GENTL_INFINITE milliseconds as seconds", 18446744073709551.615},
        {"huge", 1e300},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.why);
        OwnedCondition oc;
        AbortableCondition &c = oc.c;
        bool ready = false;  // guarded by c's mutex
        std::atomic<bool> done{false};
        std::promise<AbortableCondition::WaitResult> result;
        std::thread waiter([&] {
            ScopedLock lock(c);
            AbortableCondition::WaitResult r = AbortableCondition::Woken;
            while (!ready && r == AbortableCondition::Woken)
                r = c.TimedWait(tc.seconds);
            // Set only after the loop ends, so a wait that times out, fails or aborts early is
            // seen as done after the grace period. A spurious Woken just waits again.
            done = true;
            result.set_value(r);
        });
        std::this_thread::sleep_for(kGrace);
        EXPECT_FALSE(done) << "the wait ended without a signal";
        {
            ScopedLock lock(c);
            ready = true;
        }
        c.Signal();
        auto future = result.get_future();
        ASSERT_EQ(future.wait_for(kEventTimeout), std::future_status::ready);
        EXPECT_EQ(future.get(), AbortableCondition::Woken);
        waiter.join();
    }
}

TEST(AbortableCondition, KillBeforeWaitAbortsExactlyOneWait)
{
    OwnedCondition oc;
    ScopedLock lock(oc.c);
    // Nobody is waiting yet, so the abort is stored in pendingAborts, and the next Wait takes it
    // back to 0 without sleeping.
    oc.c.Kill();
    EXPECT_EQ(oc.c.Wait(), AbortableCondition::Aborted);
    EXPECT_EQ(oc.c.pendingAborts, 0);
    // With the abort used up, a further wait has to run its full 0.05 s. A leftover abort would
    // end it with Aborted instead.
    auto start = std::chrono::steady_clock::now();
    AbortableCondition::WaitResult r;
    do
        r = oc.c.TimedWait(0.05);
    while (r == AbortableCondition::Woken && SecondsSince(start) < 0.05);
    EXPECT_EQ(r, AbortableCondition::TimedOut) << "the abort was not consumed";
}

TEST(AbortableCondition, TwoKillsEndTwoWaitsCurrentOrLater)
{
    OwnedCondition oc;
    AbortableCondition &c = oc.c;
    std::promise<AbortableCondition::WaitResult> first;
    Arrivals waiting;
    std::thread waiter([&] {
        ScopedLock lock(c);
        // Reported while holding c's lock. The test can't take that lock until Wait gives it up,
        // so no sleep is needed to know the waiter is inside.
        waiting.Arrive();
        AbortableCondition::WaitResult r;
        do
            r = c.Wait();
        while (r == AbortableCondition::Woken);
        first.set_value(r);
    });
    ASSERT_TRUE(waiting.WaitFor(1));
    {
        ScopedLock lock(c);  // taken only once the waiter sleeps inside Wait
        // Two kills with one waiter: the waiter uses one and leaves pendingAborts at 1, which the
        // TimedWait further down uses.
        c.Kill();
        c.Kill();
    }
    auto future = first.get_future();
    ASSERT_EQ(future.wait_for(kEventTimeout), std::future_status::ready);
    EXPECT_EQ(future.get(), AbortableCondition::Aborted);
    waiter.join();

    ScopedLock lock(c);
    // A bounded wait, so a lost kill shows as TimedOut instead of hanging the test.
    EXPECT_EQ(c.TimedWait(5.0), AbortableCondition::Aborted) << "second kill lost";
    EXPECT_EQ(c.pendingAborts, 0);
    EXPECT_FALSE(c.ConsumeAbort());
}

TEST(AbortableCondition, AbortAllEndsEveryWaitUntilReset)
{
    OwnedCondition oc;
    AbortableCondition &c = oc.c;
    constexpr int kWaiters = 3;
    Arrivals waiting;
    std::atomic<int> aborted{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            ScopedLock lock(c);
            waiting.Arrive();
            AbortableCondition::WaitResult r;
            do
                r = c.Wait();
            while (r == AbortableCondition::Woken);
            if (r == AbortableCondition::Aborted)
                ++aborted;
        });
    EXPECT_TRUE(waiting.WaitFor(kWaiters));
    {
        ScopedLock lock(c);  // taken only once every waiter sleeps inside Wait
        c.AbortAll();
    }
    for (std::thread &t : waiters)
        t.join();
    EXPECT_EQ(aborted, kWaiters);

    ScopedLock lock(c);
    // Unlike Kill, AbortAll isn't used up by the waits it ends: this later wait and both
    // ConsumeAbort calls still see it.
    EXPECT_EQ(c.Wait(), AbortableCondition::Aborted);
    EXPECT_TRUE(c.ConsumeAbort());
    EXPECT_TRUE(c.ConsumeAbort()) << "abort-all must not be consumed";
    // Adds a single pending abort on top of the abort-all state, so that the checks after Reset
    // show both are cleared.
    c.Kill();
    c.Reset();
    EXPECT_FALSE(c.ConsumeAbort());
    EXPECT_EQ(c.TimedWait(0.0), AbortableCondition::TimedOut);
}

TEST(AbortableCondition, UninitialisedReportsError)
{
    // Init is deliberately not called. Lock, Signal and Unlock must be harmless in this state, and
    // both waits must return Error instead of blocking.
    AbortableCondition c;
    c.Lock();
    EXPECT_EQ(c.Wait(), AbortableCondition::Error);
    EXPECT_EQ(c.TimedWait(0.1), AbortableCondition::Error);
    c.Signal();
    c.Unlock();
}

namespace {

// Records what Run sees and keeps the thread alive until the test sets release. Set it before
// Join, or Join never returns; set before Start, it lets Run finish at once.
class ProbeThread : public SimpleThread
{
public:
    std::atomic<int> runs{0};
    std::atomic<bool> signalsBlocked{false};
    std::promise<void> release;
    // A shared future, because it can be waited on repeatedly: once release is set, later runs of
    // the same object pass straight through.
    std::shared_future<void> released = release.get_future().share();

protected:
    void Run() override
    {
        sigset_t mask;
        // With a null new set the call changes nothing and only reads the calling thread's mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        signalsBlocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                         sigismember(&mask, SIGUSR1) == 1 && sigismember(&mask, SIGPIPE) == 1;
        ++runs;
        released.wait();
    }
};

} // namespace

TEST(SimpleThread, RunsWithEverySignalBlockedAndStartsOnlyOnce)
{
    ProbeThread t;
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.Start()) << "second start of a running thread";
    t.release.set_value();
    t.Join();
    EXPECT_FALSE(t.IsRunning());
    // Still 1, so the refused second start didn't run the thread function again.
    EXPECT_EQ(t.runs, 1);
    EXPECT_TRUE(t.signalsBlocked);
}

TEST(SimpleThread, StartsAgainAfterJoin)
{
    ProbeThread t;
    t.release.set_value();
    ASSERT_TRUE(t.Start());
    t.Join();
    ASSERT_TRUE(t.Start());
    t.Join();
    EXPECT_EQ(t.runs, 2);
    t.Join();  // not running: nothing
}

TEST(SimpleThread, StoredSchedulingIsNotCheckedBeforeStart)
{
    ProbeThread t;
    t.release.set_value();
    // A priority no policy accepts: stored as it is, refused by the system only at Start,
    // which must still succeed.
    EXPECT_TRUE(t.SetSchedParams(SCHED_RR, 10000));
    // Starts at -1, which none of the expected results equals, so a getter that writes nothing is
    // noticed.
    int32_t policy = -1, priority = -1;
    EXPECT_TRUE(t.GetSchedParams(policy, priority));
    EXPECT_EQ(policy, SCHED_RR);
    EXPECT_EQ(priority, 10000);
    EXPECT_TRUE(t.Start());
    t.Join();
    t.ClearSchedParams();
    EXPECT_TRUE(t.GetSchedParams(policy, priority));
    EXPECT_EQ(policy, 0);
    EXPECT_EQ(priority, 0);
}

TEST(SimpleThread, RaisePriorityAboveTimeSharingCallerStoresRoundRobinOne)
{
    int callerPolicy = 0;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &callerPolicy, &param), 0);
    if (callerPolicy != SCHED_OTHER)
        GTEST_SKIP() << "test runner does not run under the time-sharing policy";
    ProbeThread t;
    EXPECT_TRUE(t.RaisePriorityAboveCaller());
    int32_t policy = -1, priority = -1;
    EXPECT_TRUE(t.GetSchedParams(policy, priority));
    EXPECT_EQ(policy, SCHED_RR);
    // The time-sharing policy has static priority 0 on Linux, so the stored value is 0 + 1 = 1.
    // The thread is never started; only the stored parameters are checked.
    EXPECT_EQ(priority, param.sched_priority + 1);
}

TEST(SimpleThread, RunningThreadReportsItsCurrentScheduling)
{
    int callerPolicy = 0;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &callerPolicy, &param), 0);
    ProbeThread t;
    ASSERT_TRUE(t.Start());
    int32_t policy = -1, priority = -1;
    EXPECT_TRUE(t.GetSchedParams(policy, priority));
    EXPECT_EQ(policy, callerPolicy);  // inherited, nothing stored
    EXPECT_EQ(priority, param.sched_priority);
    // Released only after the query, as the thread must be running for its actual scheduling to be
    // reported.
    t.release.set_value();
    t.Join();
}

namespace {

struct Owner {
    std::atomic<int> calls{0};
    void Loop() { ++calls; }
};

} // namespace

TEST(MemFunThread, RunsTheOwnersMemberFunction)
{
    // Declared before the thread object, which is given its address and calls Loop on it, so it
    // outlives the thread.
    Owner owner;
    MemFunThread thread(&owner, &Owner::Loop);
    ASSERT_TRUE(thread.HasExecutor());
    ASSERT_TRUE(thread.Start());
    thread.Join();
    // The executor survives a run: the second start calls Loop again and brings calls to 2.
    ASSERT_TRUE(thread.Start());
    thread.Join();
    EXPECT_EQ(owner.calls, 2);
}

TEST(MemFunThread, WithoutExecutorRunsNothing)
{
    // With a null executor Start still succeeds, and the thread ends without calling anything.
    MemFunThread thread(nullptr);
    ASSERT_TRUE(thread.Start());
    thread.Join();
}

TEST(SleepMs, SuspendsAtLeastTheGivenTime)
{
    auto start = std::chrono::steady_clock::now();
    SleepMs(500);
    EXPECT_GE(SecondsSince(start), 0.499);
    start = std::chrono::steady_clock::now();
    SleepMs(0);
    // Negative times must return at once like zero. Read as an unsigned 32-bit count, -5 would be
    // 4,294,967,291 ms, almost 50 days.
    SleepMs(-5);
    EXPECT_LT(SecondsSince(start), 5.0);
}

namespace {
// Must be a real handler, though empty: an ignored signal wouldn't interrupt the sleep, and the
// default action of SIGUSR2 ends the process.
void IgnoreSignal(int) {}
} // namespace

// A signal handler interrupting the sleep must not end it early.
TEST(SleepMs, ResumesAfterASignal)
{
    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    std::promise<void> started;
    double slept = 0;
    std::thread sleeper([&] {
        auto start = std::chrono::steady_clock::now();
        started.set_value();
        SleepMs(400);
        slept = SecondsSince(start);
    });
    started.get_future().wait();
    // Likely inside the sleep by then; a signal that comes earlier passes the test too.
    std::this_thread::sleep_for(50ms);
    // Directed at the sleeping thread; a signal sent to the whole process could be handled by
    // another one. The handle is valid because the thread hasn't been joined yet.
    pthread_kill(sleeper.native_handle(), SIGUSR2);
    sleeper.join();
    // Signal actions belong to the whole process, so the old one is put back for later tests,
    // after the join so that the sleeper no longer needs the handler.
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_GE(slept, 0.399);
}

// 4,294,968 ms times 1000 wraps a 32-bit microsecond count to 704 us.
TEST(SleepMs, LongSleepDoesNotWrapToAShortOne)
{
    // Static, because the detached thread outlives this function and would otherwise write to a
    // dead local. The sleep lasts about 71.6 minutes, too long to join.
    static std::atomic<bool> returned{false};
    std::thread([] {
        SleepMs(4294968);
        returned = true;
    }).detach();
    // Far longer than the 704 us of a wrapped count, so a wrapped sleep would have returned by
    // now.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(returned);
}

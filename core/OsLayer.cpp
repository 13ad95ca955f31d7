/*
 * Wraps POSIX mutexes, conditions, threads and plain allocation behind opaque handles and integer
 * result codes. A handle points at the primitive inside a tagged heap block, so plain lock and
 * wait calls pass it straight to pthreads, while destroy and the recursive mutex calls step back
 * to the block's start. The recursive mutex is built from an ordinary mutex, a condition, a depth
 * and an owner. Handles are not checked for null, and each must go back to the destroy function of
 * its own kind.
 */
#include "core/OsLayer.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

namespace GenTLCore {

namespace {

enum : uint32_t {
    KindMutex = 2,
    KindRecursiveMutex = 3,
    KindCondition = 20,
};

struct MutexBlock {
    uint32_t kind;
    pthread_mutex_t mutex;
};

// The inner mutex guards only the fields below it and is released before lock and unlock return.
// Holding the recursive mutex means that depth is above 0 and owner is the holding thread.
struct RecursiveMutexBlock {
    uint32_t kind;
    pthread_mutex_t inner;
    pthread_cond_t released;
    int32_t depth;       // 0 when free
    pthread_t owner;     // meaningful only while depth > 0
};

struct CondBlock {
    uint32_t kind;
    pthread_cond_t cond;
};

// Every handle is the address of the block's first primitive; the kind tag is found at
// the same distance before it in every block.
constexpr size_t kPrimitiveOffset = offsetof(MutexBlock, mutex);
// KindOf reads the tag without knowing the block's type. A field added ahead of the primitive in
// just one struct would make it read the wrong bytes, so the build stops instead.
static_assert(offsetof(RecursiveMutexBlock, inner) == kPrimitiveOffset, "kind tag offset");
static_assert(offsetof(CondBlock, cond) == kPrimitiveOffset, "kind tag offset");
static_assert(std::is_same<pthread_t, unsigned long>::value, "thread handle cell holds a pthread_t");

// With a 4-byte tag and a primitive aligned to 8 bytes the offset is 8, so a handle of 0x1008 has
// its tag at 0x1000. The handle must come from one of the create functions here.
uint32_t KindOf(OsHandle handle)
{
    return *reinterpret_cast<const uint32_t *>(static_cast<const char *>(handle) - kPrimitiveOffset);
}

template <typename Block>
Block *BlockOf(OsHandle handle)
{
    return reinterpret_cast<Block *>(static_cast<char *>(handle) - kPrimitiveOffset);
}

// Timed waits use the monotonic clock: a wall-clock step (NTP, an operator) must not turn
// a 250 ms time-out into an hour or into nothing.
bool InitMonotonicCond(pthread_cond_t *cond)
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return false;
    // The condition is initialised only if the clock could be set. On false there is no condition
    // to destroy, so callers free just what they made themselves.
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    return ok;
}

// Beyond this a deadline is treated as no deadline. About 31 million years: far past any
// real time-out, far below where seconds + clock seconds could overflow time_t.
constexpr double kLongestFiniteWaitSeconds = 1e15;

struct ThreadStart {
    OsThreadRoutine routine;
    void *argument;
};

void *ThreadTrampoline(void *raw)
{
    // The start block belongs to the new thread. It is copied and freed before the routine runs,
    // so it does not leak even if the routine ends the thread without returning.
    ThreadStart start = *static_cast<ThreadStart *>(raw);
    delete static_cast<ThreadStart *>(raw);
    start.routine(start.argument);
    return nullptr;
}

} // namespace

int32_t OsMutexCreate(OsHandle *mutex)
{
    *mutex = nullptr;
    MutexBlock *block = new (std::nothrow) MutexBlock;
    if (block == nullptr)
        return OsErrNoMemory;
    block->kind = KindMutex;
    if (pthread_mutex_init(&block->mutex, nullptr) != 0) {
        delete block;
        return OsErrMutexInit;
    }
    *mutex = &block->mutex;
    return OsOk;
}

int32_t OsMutexLock(OsHandle mutex)
{
    return pthread_mutex_lock(static_cast<pthread_mutex_t *>(mutex)) == 0 ? OsOk : OsErrMutexLock;
}

int32_t OsMutexUnlock(OsHandle mutex)
{
    return pthread_mutex_unlock(static_cast<pthread_mutex_t *>(mutex)) == 0 ? OsOk : OsErrMutexUnlock;
}

int32_t OsMutexDestroy(OsHandle mutex)
{
    MutexBlock *block = BlockOf<MutexBlock>(mutex);
    if (pthread_mutex_destroy(&block->mutex) != 0)
        return OsErrMutexDestroy;
    delete block;
    return OsOk;
}

int32_t OsRecursiveMutexCreate(OsHandle *mutex)
{
    *mutex = nullptr;
    RecursiveMutexBlock *block = new (std::nothrow) RecursiveMutexBlock;
    if (block == nullptr)
        return OsErrNoMemory;
    block->kind = KindRecursiveMutex;
    block->depth = 0;
    block->owner = 0;
    if (pthread_mutex_init(&block->inner, nullptr) != 0) {
        delete block;
        return OsErrCondInit;
    }
    if (!InitMonotonicCond(&block->released)) {
        pthread_mutex_destroy(&block->inner);
        delete block;
        return OsErrCondInit;
    }
    *mutex = &block->inner;
    return OsOk;
}

int32_t OsRecursiveMutexLock(OsHandle mutex)
{
    RecursiveMutexBlock *block = BlockOf<RecursiveMutexBlock>(mutex);
    if (pthread_mutex_lock(&block->inner) != 0)
        return OsErrMutexLock;
    pthread_t self = pthread_self();
    // The holder only counts up. Locking twice brings depth to 2; the first unlock leaves 1 and
    // wakes nobody, the second reaches 0 and frees the mutex.
    if (block->depth > 0 && pthread_equal(block->owner, self)) {
        ++block->depth;
    } else {
        // The wait gives up the inner mutex while asleep, which lets the holder get in to unlock.
        // Depth is tested again after each wake, since a wake can be spurious or another thread
        // may have taken the mutex first.
        while (block->depth > 0) {
            if (pthread_cond_wait(&block->released, &block->inner) != 0) {
                pthread_mutex_unlock(&block->inner);
                return OsErrCondWait;
            }
        }
        block->owner = self;
        block->depth = 1;
    }
    return pthread_mutex_unlock(&block->inner) == 0 ? OsOk : OsErrMutexUnlock;
}

int32_t OsRecursiveMutexUnlock(OsHandle mutex)
{
    RecursiveMutexBlock *block = BlockOf<RecursiveMutexBlock>(mutex);
    if (pthread_mutex_lock(&block->inner) != 0)
        return OsErrMutexLock;
    // Only the holder may release: a stray unlock from another thread (or of a free mutex)
    // would otherwise hand the lock to a third thread while its holder is still inside.
    if (block->depth <= 0 || !pthread_equal(block->owner, pthread_self())) {
        pthread_mutex_unlock(&block->inner);
        return OsErrMutexUnlock;
    }
    if (--block->depth == 0) {
        block->owner = 0;
        // One wake is enough, because only one waiter could take the mutex anyway.
        if (pthread_cond_signal(&block->released) != 0) {
            pthread_mutex_unlock(&block->inner);
            return OsErrCondSignal;
        }
    }
    return pthread_mutex_unlock(&block->inner) == 0 ? OsOk : OsErrMutexUnlock;
}

int32_t OsRecursiveMutexDestroy(OsHandle mutex)
{
    RecursiveMutexBlock *block = BlockOf<RecursiveMutexBlock>(mutex);
    if (pthread_mutex_destroy(&block->inner) != 0)
        return OsErrMutexDestroy;
    if (pthread_cond_destroy(&block->released) != 0)
        return OsErrCondDestroy;
    delete block;
    return OsOk;
}

int32_t OsCondCreate(OsHandle *cond)
{
    *cond = nullptr;
    CondBlock *block = new (std::nothrow) CondBlock;
    if (block == nullptr)
        return OsErrNoMemory;
    block->kind = KindCondition;
    if (!InitMonotonicCond(&block->cond)) {
        delete block;
        return OsErrCondInit;
    }
    *cond = &block->cond;
    return OsOk;
}

int32_t OsCondWait(OsHandle cond, OsHandle mutex)
{
    // The inner mutex of a recursive mutex is never held across calls; waiting on it would
    // release a lock the caller does not hold.
    if (KindOf(mutex) == KindRecursiveMutex)
        return OsErrMutexUnlock;
    int rc = pthread_cond_wait(static_cast<pthread_cond_t *>(cond), static_cast<pthread_mutex_t *>(mutex));
    return rc == 0 ? OsOk : OsErrCondWait;
}

int32_t OsCondTimedWait(OsHandle cond, OsHandle mutex, double seconds)
{
    // Tested here as well, because a finite wait does not pass through OsCondWait.
    if (KindOf(mutex) == KindRecursiveMutex)
        return OsErrMutexUnlock;
    // Written so that NaN also lands here.
    if (!(seconds >= 0.0) || seconds > kLongestFiniteWaitSeconds)
        return OsCondWait(cond, mutex);

    timespec now;
    // Must be the same clock InitMonotonicCond gave the condition, since the deadline is an
    // absolute time on it.
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return OsErrCondWait;
    double whole = std::floor(seconds);
    long fractionNs = static_cast<long>((seconds - whole) * 1e9);
    // Keeps the fraction under one second. The sum with now.tv_nsec is then at most 1999999998, so
    // a single carry below brings it into the range pthreads accepts.
    if (fractionNs > 999999999L)
        fractionNs = 999999999L;
    timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(whole);
    deadline.tv_nsec = now.tv_nsec + fractionNs;
    // Waiting 2.75 s from 10 s 600000000 ns gives 12 s 1350000000 ns, which the carry turns into
    // 13 s 350000000 ns.
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    // The mutex is held again on return, after a time-out too. A wake may be spurious, so callers
    // have to test their own condition again.
    int rc = pthread_cond_timedwait(static_cast<pthread_cond_t *>(cond), static_cast<pthread_mutex_t *>(mutex),
                                    &deadline);
    if (rc == 0)
        return OsOk;
    return rc == ETIMEDOUT ? OsErrTimeout : OsErrCondWait;
}

int32_t OsCondSignal(OsHandle cond)
{
    return pthread_cond_signal(static_cast<pthread_cond_t *>(cond)) == 0 ? OsOk : OsErrCondSignal;
}

int32_t OsCondBroadcast(OsHandle cond)
{
    return pthread_cond_broadcast(static_cast<pthread_cond_t *>(cond)) == 0 ? OsOk : OsErrCondSignal;
}

int32_t OsCondDestroy(OsHandle cond)
{
    CondBlock *block = BlockOf<CondBlock>(cond);
    if (pthread_cond_destroy(&block->cond) != 0)
        return OsErrCondDestroy;
    delete block;
    return OsOk;
}

int32_t OsThreadHandleCreate(OsThreadHandle *thread)
{
    *thread = static_cast<OsThreadHandle>(std::calloc(1, sizeof(unsigned long)));
    return *thread != nullptr ? OsOk : OsErrNoMemory;
}

// Pairs with the calloc and malloc in this file. Blocks of mutexes and conditions come from new
// and must go through their destroy functions.
int32_t OsFree(void *block)
{
    std::free(block);
    return OsOk;
}

int32_t OsThreadCreate(OsThreadHandle thread, void *argument, OsThreadRoutine routine)
{
    ThreadStart *start = new (std::nothrow) ThreadStart{routine, argument};
    if (start == nullptr)
        return OsErrNoMemory;
    pthread_t id;
    // On success the trampoline frees the start block; on failure no thread exists to do so and it
    // is deleted here. The cell is written only after success, and the new routine may already be
    // running by then.
    if (pthread_create(&id, nullptr, ThreadTrampoline, start) != 0) {
        delete start;
        return OsErrThreadCreate;
    }
    *thread = id;
    return OsOk;
}

int32_t OsThreadJoin(OsThreadHandle thread)
{
    return pthread_join(static_cast<pthread_t>(*thread), nullptr) == 0 ? OsOk : OsErrThreadJoin;
}

int32_t OsThreadSetSched(OsThreadHandle thread, int32_t policy, int32_t priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(static_cast<pthread_t>(*thread), policy, &param) == 0 ? OsOk : OsErrSchedParams;
}

int32_t OsThreadGetSched(OsThreadHandle thread, int32_t *policy, int32_t *priority)
{
    int p = 0;
    sched_param param{};
    // The outputs are written only on success, so a failed query leaves the caller's values alone.
    if (pthread_getschedparam(static_cast<pthread_t>(*thread), &p, &param) != 0)
        return OsErrSchedParams;
    *policy = p;
    *priority = param.sched_priority;
    return OsOk;
}

int32_t OsGetCallerSched(int32_t *policy, int32_t *priority)
{
    // A local cell is enough, as OsThreadGetSched only reads the id from it.
    unsigned long self = pthread_self();
    return OsThreadGetSched(&self, policy, priority);
}

void OsBlockAllSignals()
{
    sigset_t all;
    sigfillset(&all);
    // Threads created later by this thread inherit the mask. SIGKILL and SIGSTOP cannot be
    // blocked; the system ignores them in the set.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// For size 0 the C library may return null, which is then reported as OsErrNoMemory.
int32_t OsAllocate(size_t size, void **block)
{
    *block = std::malloc(size);
    return *block != nullptr ? OsOk : OsErrNoMemory;
}

} // namespace GenTLCore

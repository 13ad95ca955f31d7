#pragma once

#include <cstddef>
#include <cstdint>

namespace GenTLCore {

/**
 * \file
 * The thin layer over POSIX threads that every framework lock, wait and thread stands on.
 *
 * Mutexes and conditions are heap blocks that start with a 32-bit kind tag; a handle is the
 * address of the block's (first) POSIX primitive, so the kind sits just before it and a
 * wait can refuse a mutex of the wrong kind. Nothing here logs or sets the last error: each
 * operation returns one of the codes below (0 on success).
 */

/// Opaque handle of a mutex or condition block made by this layer.
using OsHandle = void *;

/// Cell holding one POSIX thread id; 0 until a thread is created through it.
using OsThreadHandle = unsigned long *;

/// Body of a thread made by OsThreadCreate.
using OsThreadRoutine = void (*)(void *argument);

enum OsResult : int32_t {
    OsOk = 0,
    OsErrThreadCreate = 2970,
    OsErrThreadJoin = 2972,
    OsErrMutexInit = 2973,
    OsErrMutexDestroy = 2974,
    OsErrMutexLock = 2975,
    /// Also: a recursive mutex unlocked by a thread that does not hold it, and a
    /// condition wait asked with a recursive mutex.
    OsErrMutexUnlock = 2976,
    OsErrCondSignal = 2977,
    OsErrCondWait = 2978,
    OsErrCondInit = 2979,
    OsErrCondDestroy = 2980,
    OsErrNoMemory = 6001,
    OsErrTimeout = 9400,
    OsErrSchedParams = 10001,
};

int32_t OsMutexCreate(OsHandle *mutex);
int32_t OsMutexLock(OsHandle mutex);
int32_t OsMutexUnlock(OsHandle mutex);
int32_t OsMutexDestroy(OsHandle mutex);

/// Makes a recursive mutex: free (depth 0, no owner).
int32_t OsRecursiveMutexCreate(OsHandle *mutex);
/// Takes the mutex; the holding thread may take it again any number of times.
int32_t OsRecursiveMutexLock(OsHandle mutex);
/**
 * Releases one level of the mutex. A thread that does not hold it (also: the mutex is
 * free) changes nothing and gets OsErrMutexUnlock. The release that brings the depth to 0
 * wakes one waiting thread.
 */
int32_t OsRecursiveMutexUnlock(OsHandle mutex);
int32_t OsRecursiveMutexDestroy(OsHandle mutex);

/// Makes a condition whose timed waits run on the monotonic clock, so a step of the wall
/// clock neither stretches nor cuts a time-out.
int32_t OsCondCreate(OsHandle *cond);
/// Waits without time-out; \a mutex must be a plain mutex held by the caller (a recursive
/// one is refused with OsErrMutexUnlock).
int32_t OsCondWait(OsHandle cond, OsHandle mutex);
/**
 * Waits at most \a seconds (measured on the monotonic clock) with \a mutex held by the
 * caller. A negative or NaN time, or one too large for the clock, waits without time-out.
 * \return OsOk when woken (also spuriously), OsErrTimeout at the time-out, OsErrCondWait
 *         or OsErrMutexUnlock on failure
 */
int32_t OsCondTimedWait(OsHandle cond, OsHandle mutex, double seconds);
int32_t OsCondSignal(OsHandle cond);
int32_t OsCondBroadcast(OsHandle cond);
int32_t OsCondDestroy(OsHandle cond);

int32_t OsThreadHandleCreate(OsThreadHandle *thread);
/// Releases a block made by OsAllocate or OsThreadHandleCreate; always OsOk.
int32_t OsFree(void *block);
/// Starts a joinable thread that runs \a routine with \a argument.
int32_t OsThreadCreate(OsThreadHandle thread, void *argument, OsThreadRoutine routine);
int32_t OsThreadJoin(OsThreadHandle thread);
int32_t OsThreadSetSched(OsThreadHandle thread, int32_t policy, int32_t priority);
int32_t OsThreadGetSched(OsThreadHandle thread, int32_t *policy, int32_t *priority);
int32_t OsGetCallerSched(int32_t *policy, int32_t *priority);
/// Blocks every signal in the calling thread.
void OsBlockAllSignals();
int32_t OsAllocate(size_t size, void **block);

} // namespace GenTLCore

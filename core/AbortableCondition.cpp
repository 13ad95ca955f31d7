/*
 * Puts one wait on an OS condition that can be ended early, by a counter for single waiters or a
 * flag for all. Both public waits go through WaitOnce, which asks ConsumeAbort before and after
 * sleeping. Init must come before the first wait and Destroy after the last.
 */
#include "core/AbortableCondition.h"

namespace GenTLCore {

void AbortableCondition::Init() noexcept
{
    mutex = nullptr;
    cond = nullptr;
    pendingAborts = 0;
    abortAll = false;
    if (OsMutexCreate(&mutex) != OsOk)
        mutex = nullptr;
    // Without a condition the mutex goes too, and Lock and Unlock then do nothing.
    if (OsCondCreate(&cond) != OsOk) {
        cond = nullptr;
        if (mutex != nullptr)
            OsMutexDestroy(mutex);
        mutex = nullptr;
    }
}

void AbortableCondition::Destroy() noexcept
{
    if (mutex != nullptr)
        OsMutexDestroy(mutex);
    mutex = nullptr;
    if (cond != nullptr)
        OsCondDestroy(cond);
    cond = nullptr;
}

void AbortableCondition::Lock() noexcept
{
    if (mutex != nullptr)
        OsMutexLock(mutex);
}

void AbortableCondition::Unlock() noexcept
{
    if (mutex != nullptr)
        OsMutexUnlock(mutex);
}

void AbortableCondition::Signal() noexcept
{
    if (cond != nullptr)
        OsCondSignal(cond);
}

AbortableCondition::WaitResult AbortableCondition::Wait() noexcept
{
    return WaitOnce(false, -1.0);
}

AbortableCondition::WaitResult AbortableCondition::TimedWait(double seconds) noexcept
{
    return WaitOnce(true, seconds);
}

AbortableCondition::WaitResult AbortableCondition::WaitOnce(bool timed, double seconds) noexcept
{
    if (cond == nullptr || mutex == nullptr)
        return Error;
    // Takes an abort posted while nobody slept; its signal woke no one, so sleeping first would
    // miss it.
    if (ConsumeAbort())
        return Aborted;
    int32_t rc = timed ? OsCondTimedWait(cond, mutex, seconds) : OsCondWait(cond, mutex);
    // Checked before rc, so an abort wins over a time-out: with pendingAborts at 1 and rc
    // OsErrTimeout, the result is Aborted and the counter drops to 0.
    if (ConsumeAbort())
        return Aborted;
    if (rc == OsOk)
        return Woken;
    return rc == OsErrTimeout ? TimedOut : Error;
}

void AbortableCondition::Kill() noexcept
{
    ++pendingAborts;
    if (cond != nullptr)
        OsCondSignal(cond);
}

void AbortableCondition::AbortAll() noexcept
{
    abortAll = true;
    if (cond != nullptr)
        OsCondBroadcast(cond);
}

void AbortableCondition::Reset() noexcept
{
    abortAll = false;
    pendingAborts = 0;
}

bool AbortableCondition::ConsumeAbort() noexcept
{
    if (abortAll)
        return true;
    if (pendingAborts > 0) {
        --pendingAborts;
        return true;
    }
    return false;
}

} // namespace GenTLCore

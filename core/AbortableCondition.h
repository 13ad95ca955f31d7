#pragma once

#include <cstdint>

#include "core/OsLayer.h"

namespace GenTLCore {

/**
 * \brief A plain mutex and a condition with an abort counter and an abort-all switch.
 *
 * The wait primitive of the event queues and of the product's stream queues. Its mutex
 * guards pendingAborts, abortAll and whatever state the owner waits on. A plain record:
 * the owner calls Init() once before use and Destroy() once at the end.
 *
 * Waits measure time-outs on the monotonic clock. Every wait is one wait: a wake-up for
 * any reason, spurious ones included, returns Woken and the caller checks its own state.
 */
struct AbortableCondition {
    enum WaitResult : uint32_t {
        Woken = 0,
        TimedOut = 1,
        Aborted = 2,
        /// No mutex or condition, or the wait itself failed.
        Error = 3,
    };

    /// Plain (kind 2) mutex; null when making it failed.
    OsHandle mutex = nullptr;
    /// Null when making it failed; then mutex is null too.
    OsHandle cond = nullptr;
    /// Kill() calls not yet consumed by a waiter.
    int32_t pendingAborts = 0;
    /// Every wait ends with Aborted until Reset().
    bool abortAll = false;

    /// Clears the fields and makes the mutex and the condition.
    void Init() noexcept;
    void Destroy() noexcept;

    void Lock() noexcept;
    void Unlock() noexcept;
    /// Wakes one waiter. Needs no lock.
    void Signal() noexcept;

    /**
     * \brief Waits until signalled.
     * \return Woken, Aborted (a pending Kill was consumed, or abortAll), or Error
     * \context Mutex held by the caller; released while waiting.
     */
    WaitResult Wait() noexcept;
    /**
     * \brief Waits at most \a seconds; a negative time waits without time-out.
     * \return Woken, TimedOut, Aborted or Error
     * \context Mutex held by the caller; released while waiting.
     */
    WaitResult TimedWait(double seconds) noexcept;

    /// Ends exactly one current or future wait with Aborted. Mutex held.
    void Kill() noexcept;
    /// Ends every current and future wait with Aborted until Reset(). Mutex held.
    void AbortAll() noexcept;
    /// Clears abortAll and the pending aborts. Mutex held.
    void Reset() noexcept;
    /**
     * \brief For a waiter that found work before waiting: is an abort due?
     * \return true when abortAll is set (nothing consumed) or a pending abort was consumed
     * \context Mutex held.
     */
    bool ConsumeAbort() noexcept;

private:
    WaitResult WaitOnce(bool timed, double seconds) noexcept;
};

} // namespace GenTLCore

#pragma once

#include <cstdint>

#include "core/OsLayer.h"
#include "core/RecursiveMutex.h"

namespace GenTLCore {

/**
 * \brief A framework thread: starts with every signal blocked, may carry a scheduling
 * policy and priority, and runs Run().
 *
 * Start, Join, IsRunning and the scheduling operations take this object's mutex for their
 * whole run. Join holds it while it waits for the thread, so Run() must not call any of
 * them on its own object. The destructor neither stops nor joins: owners make Run() return
 * and call Join() before the object (or what Run() uses) goes.
 */
class SimpleThread
{
public:
    SimpleThread() noexcept;
    virtual ~SimpleThread();

    SimpleThread(const SimpleThread &) = delete;
    SimpleThread &operator=(const SimpleThread &) = delete;

    /**
     * \brief Starts a thread that blocks every signal and then calls Run().
     * \return false when there is no thread handle, the thread is already running or it
     *         could not be created. Stored scheduling values are applied to the new thread;
     *         a refusal of those by the system does not fail the start.
     */
    bool Start() noexcept;
    /// Waits for the running thread to end; nothing when it is not running.
    void Join() noexcept;

    /**
     * \brief Stores a scheduling policy and priority for this thread.
     * \return when running, whether applying them now succeeded; otherwise true (they are
     *         applied at the next Start, passed to the system as they are)
     */
    bool SetSchedParams(int32_t policy, int32_t priority) noexcept;
    /**
     * \brief Stores the caller's priority + 1, with the caller's policy when it is SCHED_FIFO
     * or SCHED_RR, else SCHED_RR.
     * \return false when the caller's values cannot be read (nothing stored); otherwise as
     *         SetSchedParams
     */
    bool RaisePriorityAboveCaller() noexcept;
    /// Not running: the stored values (0, 0 when none) and true. Running: the thread's
    /// current values, false when they cannot be read.
    bool GetSchedParams(int32_t &policy, int32_t &priority) noexcept;
    /// Forgets the stored values; a running thread keeps its current scheduling.
    void ClearSchedParams() noexcept;
    /// Applies the stored values to the thread now, without lock or running check.
    bool ApplyStoredSchedParams() noexcept;

    bool IsRunning() noexcept;

protected:
    /// The body of the thread; runs on the new thread with every signal blocked.
    virtual void Run() = 0;

private:
    static void ThreadRoutine(void *self);

    OsThreadHandle thread_ = nullptr;
    bool running_ = false;
    RecursiveMutex mutex_;  // guards every field below and running_
    int32_t policy_ = 0;
    int32_t priority_ = 0;
    bool hasScheduling_ = false;
};

/// Whether thread scheduling values can be applied here: always true on this platform.
bool IsThreadSchedulingImplemented() noexcept;

} // namespace GenTLCore

/*
 * Runs a subclass's Run() on an OS thread and keeps its scheduling values between runs. Start sets
 * running_, which stays set until Join even after Run() has returned, so a restart needs a Join
 * first. Scheduling values are stored under the mutex and reach the system at once while running_
 * is set, otherwise at the next Start.
 */
#include "core/SimpleThread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include "core/ScopedLock.h"

namespace GenTLCore {

SimpleThread::SimpleThread() noexcept
{
    if (OsThreadHandleCreate(&thread_) != OsOk)
        thread_ = nullptr;
    RecursiveMutex::Create(mutex_);
}

SimpleThread::~SimpleThread()
{
    if (thread_ != nullptr)
        OsFree(thread_);
    RecursiveMutex::Destroy(mutex_);
}

void SimpleThread::ThreadRoutine(void *self)
{
    OsBlockAllSignals();
    static_cast<SimpleThread *>(self)->Run();
}

bool SimpleThread::Start() noexcept
{
    ScopedLock lock(mutex_);
    if (thread_ == nullptr || running_)
        return false;
    // The new thread inherits the creator's mask: blocking here too closes the window
    // between its creation and its own OsBlockAllSignals, where a process signal (SIGINT
    // of the consumer, say) could be delivered to our thread instead of the consumer's.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    bool masked = pthread_sigmask(SIG_BLOCK, &all, &previous) == 0;
    int32_t rc = OsThreadCreate(thread_, this, &SimpleThread::ThreadRoutine);
    // Only a successful call filled previous, so only then can the caller's mask be restored.
    if (masked)
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != OsOk)
        return false;
    running_ = true;
    // The thread already exists, so Run() may begin before these values take effect.
    if (hasScheduling_)
        OsThreadSetSched(thread_, policy_, priority_);
    return true;
}

void SimpleThread::Join() noexcept
{
    ScopedLock lock(mutex_);
    if (thread_ == nullptr || !running_)
        return;
    // A concurrent Join waits on the mutex, then finds running_ false, so the thread is joined
    // once.
    OsThreadJoin(thread_);
    running_ = false;
}

bool SimpleThread::SetSchedParams(int32_t policy, int32_t priority) noexcept
{
    ScopedLock lock(mutex_);
    policy_ = policy;
    priority_ = priority;
    hasScheduling_ = true;
    // A refusal returns false but keeps the values stored for the next Start.
    if (running_)
        return ApplyStoredSchedParams();
    return true;
}

bool SimpleThread::RaisePriorityAboveCaller() noexcept
{
    ScopedLock lock(mutex_);
    int32_t policy = 0;
    int32_t priority = 0;
    if (OsGetCallerSched(&policy, &priority) != OsOk)
        return false;
    // A SCHED_OTHER caller at priority 0 gives SCHED_RR at 1; SCHED_FIFO at 10 gives SCHED_FIFO at
    // 11.
    if (policy != SCHED_FIFO && policy != SCHED_RR)
        policy = SCHED_RR;
    policy_ = policy;
    priority_ = priority + 1;
    hasScheduling_ = true;
    if (running_)
        return ApplyStoredSchedParams();
    return true;
}

bool SimpleThread::GetSchedParams(int32_t &policy, int32_t &priority) noexcept
{
    ScopedLock lock(mutex_);
    if (!running_) {
        policy = hasScheduling_ ? policy_ : 0;
        priority = hasScheduling_ ? priority_ : 0;
        return true;
    }
    return OsThreadGetSched(thread_, &policy, &priority) == OsOk;
}

void SimpleThread::ClearSchedParams() noexcept
{
    ScopedLock lock(mutex_);
    policy_ = 0;
    priority_ = 0;
    hasScheduling_ = false;
}

bool SimpleThread::ApplyStoredSchedParams() noexcept
{
    // The handle exists from construction, so non-null does not mean started; the setters test
    // running_ first.
    return thread_ != nullptr && OsThreadSetSched(thread_, policy_, priority_) == OsOk;
}

bool SimpleThread::IsRunning() noexcept
{
    ScopedLock lock(mutex_);
    return running_;
}

bool IsThreadSchedulingImplemented() noexcept
{
    return true;
}

} // namespace GenTLCore

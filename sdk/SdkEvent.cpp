/*
 * Builds an event from a mutex, a condition variable, a flag and a broadcast counter. Setting and
 * broadcasting change their field under the mutex and notify after letting it go. Both waits lock
 * first and then share WaitSdkEventLocked, which sleeps until the flag is set or, where the caller
 * gave a count, the counter has moved.
 */
#include "sdk/SdkEvent.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace {

// Runs with the event's mutex held. With \a since, a broadcast count other
// than *since ends the wait too, leaving the flag as it is.
int WaitSdkEventLocked(SdkEvent *event, uint64_t timeoutMs, const uint64_t *since = nullptr)
{
    auto broadcast = [event, since] { return since && event->broadcasts != *since; };
    if (!event->signalled && !broadcast()) {
        if (timeoutMs == 0)
            return kSdkEventTimeout;
        if (timeoutMs == kSdkEventInfinite) {
            // The test repeats after a wake-up because a condition wait may return without cause,
            // or another waiter may have taken an auto-reset setting first.
            while (!event->signalled && !broadcast()) {
                int rc = pthread_cond_wait(&event->cond, &event->mutex);
                if (rc != 0)
                    return rc;
            }
        } else {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // One deadline for the whole wait: spurious wake-ups must not restart it.
            timespec deadline{};
            uint64_t seconds = timeoutMs / 1000;
            // With 900000000 in now.tv_nsec and a time-out of 1500 ms, nanos comes to 1400000000
            // and carries one second: seconds 2, nanos 400000000, within the range
            // pthread_cond_timedwait accepts.
            uint64_t nanos = uint64_t(now.tv_nsec) + (timeoutMs % 1000) * 1000000ull;
            seconds += nanos / 1000000000ull;
            nanos %= 1000000000ull;
            // Clamp absurd time-outs instead of letting tv_sec wrap negative.
            const uint64_t maxSeconds = uint64_t(1) << 40;
            if (seconds > maxSeconds)
                seconds = maxSeconds;
            deadline.tv_sec = now.tv_sec + time_t(seconds);
            deadline.tv_nsec = long(nanos);
            while (!event->signalled && !broadcast()) {
                int rc = pthread_cond_timedwait(&event->cond, &event->mutex, &deadline);
                if (rc != 0)
                    return rc;
            }
        }
    }
    if (broadcast())
        return 0;  // an auto-reset setting stays for a waiter of the setting
    if (event->autoReset)
        event->signalled = false;
    return 0;
}

// Locks the event's mutex for a wait: only tried when the wait is a poll.
bool LockForWait(SdkEvent *event, uint64_t timeoutMs)
{
    // A mutex held elsewhere makes the poll fail, which the callers report as a time-out even if
    // the flag is set.
    if (timeoutMs == 0)
        return pthread_mutex_trylock(&event->mutex) == 0;
    pthread_mutex_lock(&event->mutex);
    return true;
}

} // namespace

SdkEvent *CreateSdkEvent(int manualReset, int initiallySignalled)
{
    SdkEvent *event = new (std::nothrow) SdkEvent;
    if (!event)
        return nullptr;
    pthread_condattr_init(&event->condAttr);
    // Must precede pthread_cond_init and match the clock the deadline is read from: against the
    // default wall clock, a monotonic deadline would normally be long past and end the wait at
    // once.
    pthread_condattr_setclock(&event->condAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&event->cond, &event->condAttr);
    pthread_mutex_init(&event->mutex, nullptr);
    event->autoReset = manualReset == 0;
    event->signalled = false;
    event->broadcasts = 0;
    if (initiallySignalled)
        SetSdkEvent(event);
    return event;
}

int WaitSdkEvent(SdkEvent *event, uint64_t timeoutMs)
{
    if (!LockForWait(event, timeoutMs))
        return kSdkEventTimeout;
    int rc = WaitSdkEventLocked(event, timeoutMs);
    pthread_mutex_unlock(&event->mutex);
    return rc;
}

int WaitSdkEventSince(SdkEvent *event, uint64_t timeoutMs, uint64_t broadcasts)
{
    if (!LockForWait(event, timeoutMs))
        return kSdkEventTimeout;
    int rc = WaitSdkEventLocked(event, timeoutMs, &broadcasts);
    pthread_mutex_unlock(&event->mutex);
    return rc;
}

uint64_t SdkEventBroadcasts(SdkEvent *event)
{
    pthread_mutex_lock(&event->mutex);
    const uint64_t broadcasts = event->broadcasts;
    pthread_mutex_unlock(&event->mutex);
    return broadcasts;
}

int SetSdkEvent(SdkEvent *event)
{
    pthread_mutex_lock(&event->mutex);
    bool autoReset = event->autoReset;
    event->signalled = true;
    // Notifying after the unlock loses no wake-up: the flag changed under the mutex, so a waiter
    // either sees it before sleeping or is already waiting on the condition.
    pthread_mutex_unlock(&event->mutex);
    if (autoReset)
        pthread_cond_signal(&event->cond);
    else
        pthread_cond_broadcast(&event->cond);
    return 0;
}

int BroadcastSdkEvent(SdkEvent *event)
{
    pthread_mutex_lock(&event->mutex);
    ++event->broadcasts;
    pthread_mutex_unlock(&event->mutex);
    // Wakes all even on an auto-reset event: a single signal could go to a plain WaitSdkEvent,
    // which would just sleep on.
    pthread_cond_broadcast(&event->cond);
    return 0;
}

int ResetSdkEvent(SdkEvent *event)
{
    pthread_mutex_lock(&event->mutex);
    event->signalled = false;
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int DestroySdkEvent(SdkEvent *event)
{
    pthread_cond_destroy(&event->cond);
    pthread_condattr_destroy(&event->condAttr);
    pthread_mutex_destroy(&event->mutex);
    delete event;
    return 0;
}

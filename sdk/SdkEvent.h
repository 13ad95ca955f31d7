#pragma once

#include <pthread.h>

#include <cstdint>

/**
 * The SDK's portable event: one flag that threads set, reset and wait for.
 *
 * An auto-reset event lets exactly one waiter through per setting; a
 * manual-reset event stays set until ResetSdkEvent. Waits run on the
 * monotonic clock, so changes of the wall clock never shorten or stretch them.
 * Results are 0 or a platform thread error number; 110 (ETIMEDOUT) is a
 * time-out and callers compare against 110 itself.
 */
struct SdkEvent
{
    pthread_cond_t cond;
    pthread_condattr_t condAttr;  // kept for the event's life, destroyed with it
    pthread_mutex_t mutex;        // guards signalled
    bool autoReset;
    bool signalled;
    // How often BroadcastSdkEvent woke every waiter; under the mutex. A count,
    // not a flag, so that no reset can take a broadcast back.
    uint64_t broadcasts;
};

/// Time-out value that waits without limit (a signed -1 widened to 64 bits).
constexpr uint64_t kSdkEventInfinite = ~uint64_t(0);

/// Time-out result of WaitSdkEvent (the platform's ETIMEDOUT).
constexpr int kSdkEventTimeout = 110;

/**
 * \brief Create an event, cleared unless initiallySignalled is non-zero.
 * \param manualReset 0 gives an auto-reset event, non-zero a manual-reset one
 * \return the new event (owned by the caller), or null when memory runs out
 */
SdkEvent *CreateSdkEvent(int manualReset, int initiallySignalled);

/**
 * \brief Wait until the event is signalled.
 * \param timeoutMs 0 polls without ever blocking, not even on the mutex;
 *        kSdkEventInfinite waits without limit; any other value waits at most
 *        that many milliseconds.
 * \return 0 signalled (an auto-reset event is cleared by this waiter), 110 time-out,
 *         or the error number of the condition wait
 */
int WaitSdkEvent(SdkEvent *event, uint64_t timeoutMs);

/**
 * \brief Wait until the event is signalled or broadcast to.
 *
 * As WaitSdkEvent, and it also ends (with 0) once the event's broadcast count
 * differs from \a broadcasts, the count the caller took with
 * SdkEventBroadcasts before it last looked at what it waits for. A broadcast
 * leaves the flag as it is: an auto-reset setting stays for another waiter.
 */
int WaitSdkEventSince(SdkEvent *event, uint64_t timeoutMs, uint64_t broadcasts);

/// The event's broadcast count now, for WaitSdkEventSince.
uint64_t SdkEventBroadcasts(SdkEvent *event);

/// Sets the event and wakes one waiter (auto-reset) or all (manual-reset). Returns 0.
int SetSdkEvent(SdkEvent *event);

/**
 * \brief Wake every thread that waits with WaitSdkEventSince from a count
 * taken before this call, without touching the flag. Returns 0.
 *
 * For news every waiter must see whatever it waits for (the connection
 * closing, a table that arrived): a setting wakes one waiter of an auto-reset
 * event, and a ResetSdkEvent between the setting and the waiter's turn
 * erases it, where a broadcast stays counted.
 */
int BroadcastSdkEvent(SdkEvent *event);

/// Clears the event without waking anyone. Returns 0.
int ResetSdkEvent(SdkEvent *event);

/// Frees the event; no thread may wait on it any more. Returns 0.
int DestroySdkEvent(SdkEvent *event);

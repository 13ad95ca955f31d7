#pragma once

#include <atomic>
#include <cstdint>

#include "sdk/SdkEvent.h"

/**
 * \brief The readers waiting on one of a connection's data events, so that
 * the FIFO's writer sets the event only when a reader waits.
 *
 * Setting an event costs the writer a lock and, with a reader waiting, a
 * wake-up; a reader that keeps up finds the next entry when it looks and
 * needs none. The protocol: a reader that found nothing counts itself
 * (Wait), then looks once more, and waits only when that finds nothing
 * either; the writer publishes its entries and then asks (Notify) whether a
 * reader is counted. Each side has a sequentially consistent fence between
 * its store and its load, so at least one of them sees the other: an entry
 * stored between the reader's first look and its counting is found by the
 * second look, one stored after finds the reader counted. The writer's
 * fence comes once for all the entries it stored before asking, not once
 * per entry. A setting the second look made needless stays
 * on the event and ends a later wait at once; readers look again after
 * every wake-up. One setting wakes one reader: a woken reader that finds
 * entries while other readers are counted sets the event again for the
 * next, so several readers waiting on one block all get its entries.
 *
 * Why no reader is missed: one counted before the writer asked is in the
 * count the writer saw, which happened before the setting and so before the
 * woken reader's decrement, which reads that count or a later one; one
 * counted after the writer's fence finds the entries on its own look.
 *
 * News that every reader must see (the connection closing, a table that
 * arrived) comes as a broadcast (BroadcastSdkEvent), not as a setting: the
 * reader takes the event's broadcast count before its look, so a broadcast
 * after that count ends its wait, and one before it is seen by the look.
 * No reset of the event takes a broadcast back.
 */
class WaitingReaders
{
public:
    enum class Wake {
        Ready,      ///< the look after counting found what the reader waits for; no wait
        Signalled,  ///< the event was set, or broadcast to
        TimedOut,   ///< the time-out passed
        Failed,     ///< the wait failed (a platform error number)
    };

    /**
     * \brief Count the caller as waiting, look with \a ready, and wait on
     * \a event for at most \a timeoutMs (kSdkEventInfinite: no limit) when
     * it finds nothing.
     *
     * \a ready looks for everything the reader waits for, broadcast news
     * included. \context A reader's thread, with no lock held that the writer
     * takes.
     */
    template <typename Ready>
    Wake Wait(SdkEvent *event, uint64_t timeoutMs, Ready &&ready)
    {
        count.fetch_add(1);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const uint64_t broadcasts = SdkEventBroadcasts(event);
        if (ready()) {
            count.fetch_sub(1);
            return Wake::Ready;
        }
        const int rc = WaitSdkEventSince(event, timeoutMs, broadcasts);
        const int others = count.fetch_sub(1) - 1;
        if (rc == 0) {
            // The writer sets the event once for all the entries it stored,
            // and the event wakes one reader: while others wait and entries
            // are there, this one passes the wake-up on (at worst one reader
            // wakes to find the entries taken, and waits again).
            if (others > 0 && ready())
                SetSdkEvent(event);
            return Wake::Signalled;
        }
        return rc == kSdkEventTimeout ? Wake::TimedOut : Wake::Failed;
    }

    /**
     * \brief After the writer has published one or more entries: set
     * \a event when a reader is counted.
     * \return Whether it set the event.
     */
    bool Notify(SdkEvent *event)
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (count.load(std::memory_order_relaxed) == 0)
            return false;
        SetSdkEvent(event);
        return true;
    }

    /// Readers counted now.
    int Count() const { return count.load(); }

private:
    std::atomic<int> count{0};
};

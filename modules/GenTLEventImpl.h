#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/AbortableCondition.h"
#include "core/CopyInfoValue.h"
#include "core/GenTL.h"
#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/RingQueue.h"
#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "core/Timing.h"
#include "modules/GenTLEvent.h"

namespace GenTLCore {

/**
 * \brief The event queue behind every event kind: a FIFO of items of type T, a wait object
 * on which EventGetData blocks, a registration flag and two counters.
 *
 * The kinds define what an item is and how it is copied out (CopyItemData) and read back
 * (GetEventDataInfo). Producers put items in with PushEvent from any thread; consumers
 * take them out with GetEventData.
 *
 * \context The event lock is the mutex of waitObject. Every operation holds it for its
 * whole run; GetEventData gives it up only while it waits. Under it the kind's
 * CopyItemData, DiscardItem and OverwriteItem run (the new-buffer event takes a buffer's
 * lock there: event lock, then buffer lock). No module lock is taken under it.
 */
template <typename T>
class GenTLEventImpl : public GenTLEvent
{
public:
    using ItemList = std::vector<T>;

    /// \param alwaysQueue Queue pushed items even while no consumer has registered.
    explicit GenTLEventImpl(bool alwaysQueue);
    ~GenTLEventImpl() override = 0;

    std::string GetID() override;
    /// Registration: clears pending kills and abort-all, restarts EVENT_NUM_FIRED.
    GC_ERROR OnOpen() override;
    /// Unregistration: wakes every waiter with an abort and discards the queued items.
    GC_ERROR OnClose() override;

    GC_ERROR GetEventData(void *buffer, size_t *size, uint64_t timeoutMs) override;
    GC_ERROR GetEventInfo(EVENT_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                          size_t *size) override;
    GC_ERROR FlushEvents() override;
    GC_ERROR KillEvent() override;

    /// EVENT_SIZE_MAX: the largest buffer GetEventData can fill.
    virtual size_t GetEventSizeMax() = 0;
    /// EVENT_INFO_DATA_SIZE_MAX: the largest value GetEventDataInfo returns.
    virtual size_t GetInfoDataSizeMax() = 0;

    /**
     * \brief Queue one item.
     * \param mode How the item is placed (EventQueueMode).
     * \param[out] handedBack Receives, appended in queue order, the items that modes 2 and
     *             3 take out of the queue; the caller owns them now (no DiscardItem).
     * \return true when the item was placed (for modes 1 and 2: its content went to the
     *         oldest queued item). false when the event is not registered and does not
     *         always queue, when modes 1 and 2 find the queue empty, or for an unknown
     *         mode; nothing changed then.
     * \throws std::bad_alloc with the queue and \a handedBack as they were; the fire
     *         operations turn it into false.
     * \context Any thread; takes the event lock and wakes one waiting GetEventData.
     */
    bool PushEvent(const T &item, EventQueueMode mode, ItemList &handedBack);
    /// PushEvent in mode 0 (append).
    bool PushEvent(const T &item);

    size_t GetNumInQueue();
    /// Items queued since the last registration (EVENT_NUM_FIRED).
    uint64_t GetNumFired();
    /// Items handed out with their data by GetEventData.
    uint64_t GetNumDelivered();

protected:
    /**
     * \brief Copy one queued item into a consumer buffer.
     * \param[in,out] size In: the buffer's size; out, on success: the bytes written.
     * \return 0, or a code already stored with SetLastError; the item then stays queued.
     * \context Consumer thread in GetEventData, event lock held.
     */
    virtual GC_ERROR CopyItemData(const T &item, void *buffer, size_t *size) = 0;
    /// An item leaves the queue undelivered (flush, unregistration, EventGetData without a
    /// buffer). Event lock held. Default: nothing.
    virtual void DiscardItem(T &item);
    /// Give a queued item the content of a new one (modes 1 and 2). Event lock held.
    /// Default: assignment.
    virtual void OverwriteItem(T &queued, const T &item);

    /// Passes every queued item, oldest first, to DiscardItem and empties the queue.
    /// Event lock held.
    void DiscardAll();
    /// deliveredCount = 0 under the event lock.
    void ClearDeliveredCount();

private:
    // Waits until an item is queued, the time-out has passed on the monotonic clock, or an
    // abort arrives. Event lock held; released while waiting.
    AbortableCondition::WaitResult WaitForItem(uint64_t timeoutMs);

    RingQueue<T> queue;    // oldest at the front; no size limit; keeps its capacity
    const bool alwaysQueue;
    bool registered = false;
    uint64_t firedCount = 0;
    uint64_t deliveredCount = 0;
    // Its mutex is the event lock, guarding every field above and its own abort state.
    AbortableCondition waitObject;
};

template <typename T>
GenTLEventImpl<T>::GenTLEventImpl(bool alwaysQueue) : alwaysQueue(alwaysQueue)
{
    // A wait object whose making failed leaves null handles: locks do nothing and every
    // wait reports an internal failure, which GetEventData passes on.
    waitObject.Init();
}

template <typename T>
GenTLEventImpl<T>::~GenTLEventImpl()
{
    waitObject.Destroy();
}

template <typename T>
std::string GenTLEventImpl<T>::GetID()
{
    return MakeEventName(uint32_t(GetEventType()));
}

template <typename T>
GC_ERROR GenTLEventImpl<T>::OnOpen()
{
    ScopedLock lock(waitObject);
    registered = true;
    firedCount = 0;
    waitObject.Reset();
    return GC_ERR_SUCCESS;
}

template <typename T>
GC_ERROR GenTLEventImpl<T>::OnClose()
{
    ScopedLock lock(waitObject);
    registered = false;
    waitObject.AbortAll();
    DiscardAll();
    return GC_ERR_SUCCESS;
}

template <typename T>
AbortableCondition::WaitResult GenTLEventImpl<T>::WaitForItem(uint64_t timeoutMs)
{
    // One wait may end without an item for us: a spurious wake-up, or another waiter took
    // the item that woke us. Keep waiting for what is left of the time-out, so a timed call
    // ends with an item, an abort or the time-out, never early with nothing.
    if (timeoutMs == GENTL_INFINITE) {
        for (;;) {
            AbortableCondition::WaitResult result = waitObject.Wait();
            if (result != AbortableCondition::Woken || !queue.empty())
                return result;
        }
    }
    const uint64_t startMs = MonotonicMilliseconds();
    for (;;) {
        if (!queue.empty())
            return AbortableCondition::Woken;
        const uint64_t elapsedMs = MonotonicMilliseconds() - startMs;
        // The time-out is judged by our own clock: the wait's clock may round the other way.
        // A spent time-out returns without a wait: an expired wait still costs a system call,
        // and consumers poll with a time-out of 0. A broken wait object reports itself all
        // the same.
        if (elapsedMs >= timeoutMs)
            return waitObject.cond != nullptr && waitObject.mutex != nullptr ? AbortableCondition::TimedOut
                                                                             : AbortableCondition::Error;
        AbortableCondition::WaitResult result = waitObject.TimedWait(double(timeoutMs - elapsedMs) / 1000.0);
        if (result != AbortableCondition::Woken && result != AbortableCondition::TimedOut)
            return result;
    }
}

template <typename T>
GC_ERROR GenTLEventImpl<T>::GetEventData(void *buffer, size_t *size, uint64_t timeoutMs)
{
    ScopedLock lock(waitObject);
    // A kill or an unregistration wins over queued items.
    if (waitObject.ConsumeAbort())
        return Refuse(GC_ERR_ABORT, "GetEventData: event was in aborted state");
    if (buffer != nullptr && size == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetEventData: invalid buffer size pointer.");

    if (queue.empty()) {
        switch (WaitForItem(timeoutMs)) {
        case AbortableCondition::Woken:
            break;
        case AbortableCondition::TimedOut:
            return Refuse(GC_ERR_TIMEOUT, "GetEventData: wait operation timed out");
        case AbortableCondition::Aborted:
            return Refuse(GC_ERR_ABORT, "GetEventData: wait operation aborted");
        default:
            return Refuse(GC_ERR_ERROR, "GetEventData: internal failure during wait operation");
        }
        if (queue.empty()) // WaitForItem returns Woken only with an item; kept as a guard
            return Refuse(GC_ERR_NO_DATA, "GetEventData: there are no data in the queue");
    }

    if (buffer != nullptr) {
        GC_ERROR err = CopyItemData(queue.front(), buffer, size);
        if (err != GC_ERR_SUCCESS)
            return err; // the item stays at the front for a call with a larger buffer
        ++deliveredCount;
    } else {
        DiscardItem(queue.front());
    }
    queue.pop_front();
    return GC_ERR_SUCCESS;
}

template <typename T>
GC_ERROR GenTLEventImpl<T>::GetEventInfo(EVENT_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                                         size_t *size)
{
    switch (command) {
    case EVENT_EVENT_TYPE:
        return CopyInfoInt32(type, buffer, size, GetEventType());
    case EVENT_NUM_IN_QUEUE:
        return CopyInfoSizeT(type, buffer, size, GetNumInQueue());
    case EVENT_NUM_FIRED:
        return CopyInfoUInt64(type, buffer, size, GetNumFired());
    case EVENT_SIZE_MAX:
        return CopyInfoSizeT(type, buffer, size, GetEventSizeMax());
    case EVENT_INFO_DATA_SIZE_MAX:
        return CopyInfoSizeT(type, buffer, size, GetInfoDataSizeMax());
    default:
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetEventInfo: unknown event info command requested");
    }
}

template <typename T>
GC_ERROR GenTLEventImpl<T>::FlushEvents()
{
    ScopedLock lock(waitObject);
    if (!queue.empty()) {
        TL_LOG("Event", LogLevelDebug) << "Flushing " << queue.size() << " events" << std::endl;
    }
    DiscardAll();
    return GC_ERR_SUCCESS;
}

template <typename T>
GC_ERROR GenTLEventImpl<T>::KillEvent()
{
    ScopedLock lock(waitObject);
    waitObject.Kill();
    return GC_ERR_SUCCESS;
}

template <typename T>
bool GenTLEventImpl<T>::PushEvent(const T &item, EventQueueMode mode, ItemList &handedBack)
{
    ScopedLock lock(waitObject);
    if (!registered && !alwaysQueue)
        return false;

    // Every mode makes its allocations before it changes anything, so a std::bad_alloc
    // leaves the queue as it was and no item is lost between queue and caller.
    const size_t handedBackBefore = handedBack.size();
    switch (mode) {
    case EventQueueAppend:
        queue.push_back(item);
        break;
    case EventQueueOverwriteOldestToTail: {
        if (queue.empty())
            return false;
        T moved(queue.front());
        OverwriteItem(moved, item);
        queue.push_back(std::move(moved));
        queue.pop_front();
        break;
    }
    case EventQueueOverwriteOldestReturnOthers: {
        if (queue.empty())
            return false;
        handedBack.reserve(handedBackBefore + queue.size() - 1);
        OverwriteItem(queue.front(), item);
        for (size_t i = 1; i < queue.size(); ++i)
            handedBack.push_back(std::move(queue[i]));
        while (queue.size() > 1)
            queue.pop_back();
        break;
    }
    case EventQueueReturnAllThenAppend: {
        const size_t oldCount = queue.size();
        handedBack.reserve(handedBackBefore + oldCount);
        queue.push_back(item);
        for (size_t i = 0; i < oldCount; ++i) {
            handedBack.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        break;
    }
    default:
        return false;
    }

    const size_t returnedCount = handedBack.size() - handedBackBefore;
    if (returnedCount != 0) {
        TL_LOG("Event", LogLevelDebug) << "Returning " << returnedCount << " events" << std::endl;
    }
    ++firedCount;
    waitObject.Signal();
    return true;
}

template <typename T>
bool GenTLEventImpl<T>::PushEvent(const T &item)
{
    ItemList unused;
    return PushEvent(item, EventQueueAppend, unused);
}

template <typename T>
size_t GenTLEventImpl<T>::GetNumInQueue()
{
    ScopedLock lock(waitObject);
    return queue.size();
}

template <typename T>
uint64_t GenTLEventImpl<T>::GetNumFired()
{
    ScopedLock lock(waitObject);
    return firedCount;
}

template <typename T>
uint64_t GenTLEventImpl<T>::GetNumDelivered()
{
    ScopedLock lock(waitObject);
    return deliveredCount;
}

template <typename T>
void GenTLEventImpl<T>::DiscardItem(T &)
{
}

template <typename T>
void GenTLEventImpl<T>::OverwriteItem(T &queued, const T &item)
{
    queued = item;
}

template <typename T>
void GenTLEventImpl<T>::DiscardAll()
{
    for (size_t i = 0; i < queue.size(); ++i)
        DiscardItem(queue[i]);
    queue.clear();
}

template <typename T>
void GenTLEventImpl<T>::ClearDeliveredCount()
{
    ScopedLock lock(waitObject);
    deliveredCount = 0;
}

} // namespace GenTLCore

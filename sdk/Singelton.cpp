#include "sdk/Singelton.h"

#include <algorithm>
#include <new>
#include <thread>
#include <type_traits>

#include "sdk/EthernetInterface.h"
#include "sdk/SdkFork.h"

// Calls may still run at the process's exit, after the static destructors
// began: the table they find must not have been destroyed.
static_assert(std::is_trivially_destructible<Singelton>::value, "the connection table outlives every caller");

Singelton &Singelton::getInstance()
{
    static Singelton instance;
    return instance;
}

int Singelton::FindSlot(const void *handle, ScannerSlotLocks **found) const
{
    if (!handle || m_bEnded.load())
        return -1;
    const int count = m_iSlotCount.load();
    for (int i = 0; i < count && i < kSlotCount; ++i) {
        ScannerSlotLocks *locks = m_pSlotLocks[i].load();
        if (locks && locks->owner.load() == handle) {
            if (found)
                *found = locks;
            return i;
        }
    }
    return -1;
}

int Singelton::FindFreeSlot() const
{
    for (int i = 0; i < kSlotCount; ++i)
        if (!m_pScanner[i].load())
            return i;
    return -1;
}

ScannerSlotLocks *Singelton::SlotLocksForConnect(int slot)
{
    ScannerSlotLocks *locks = m_pSlotLocks[slot].load();
    if (locks && !SdkFork::Inherited(locks->generation))
        return locks;
    // The table's own block is untouched until its slot's first connect, in
    // whichever process that comes. One that an earlier generation used may
    // be held by a thread of another process: never used again here.
    locks = locks ? new (std::nothrow) ScannerSlotLocks() : &m_slotLocks[slot];
    if (!locks)
        return nullptr;
    locks->generation = SdkFork::Generation();
    m_pSlotLocks[slot] = locks;
    return locks;
}

void *Singelton::NewHandle()
{
    // 2^63 connects do not happen: the count never comes round to an old one.
    return reinterpret_cast<void *>(static_cast<uintptr_t>(kFirstHandle + m_uiHandlesMade++));
}

COstrek *Singelton::ConnectionOf(const void *handle) const
{
    ScannerSlotLocks *locks = nullptr;
    const int slot = FindSlot(handle, &locks);
    if (slot < 0)
        return nullptr;
    COstrek *connection = m_pScanner[slot].load();
    // The owner again: a disconnect or connect may have changed the slot.
    return locks->owner.load() == handle ? connection : nullptr;
}

bool Singelton::WaitForCallsToLeave(EndBound &bound) const
{
    // Sequentially consistent: with the store of m_bEnded before it and SdkCall's add and
    // look, one total order (see SdkCall).
    while (m_iCallsInProgress.load(std::memory_order_seq_cst) != 0 || bound.IsACallbackRunning()) {
        bound.ExtendWhileACallbackRuns();
        if (bound.HasPassed())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EndBound::IsACallbackRunning() const
{
    return m_bWhileCallbacksRun && EthernetInterface::ApplicationCallbacksRunningElsewhere() > 0;
}

void EndBound::ExtendWhileACallbackRuns()
{
    if (IsACallbackRunning())
        m_deadline = std::max(m_deadline, Clock::now() + m_span);
}

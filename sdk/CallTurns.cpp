/*
 * Queues calls in a doubly linked list in arrival order and puts each to sleep until nothing ahead
 * of it blocks its turn. A Call links itself at the tail when constructed and unlinks when
 * destroyed; both turn checks scan from the front up to that call. One mutex guards links, flags
 * and holder, and changes that may unblock a call end in WakeLocked.
 */
#include "sdk/CallTurns.h"

namespace {

// The innermost place the thread holds; each names the one it stands inside.
thread_local CallTurns::Call *t_current = nullptr;

} // namespace

CallTurns::Call::Call(CallTurns &turns, int family) : m_turns(turns), m_family(family)
{
    {
        std::lock_guard<std::mutex> lock(turns.m_mutex);
        m_pPrevious = turns.m_pLast;
        (m_pPrevious ? m_pPrevious->m_pNext : turns.m_pFirst) = this;
        turns.m_pLast = this;
    }
    m_pOuter = t_current;
    t_current = this;
}

CallTurns::Call::~Call()
{
    // Restoring the outer place is right only if a thread's places end in reverse order, on that
    // thread.
    t_current = m_pOuter;
    std::lock_guard<std::mutex> lock(m_turns.m_mutex);
    (m_pPrevious ? m_pPrevious->m_pNext : m_turns.m_pFirst) = m_pNext;
    (m_pNext ? m_pNext->m_pPrevious : m_turns.m_pLast) = m_pPrevious;
    m_turns.WakeLocked();
}

void CallTurns::Call::WaitForFamilyTurn()
{
    std::unique_lock<std::mutex> lock(m_turns.m_mutex);
    m_wake.wait(lock, [&] { return m_turns.HasFamilyTurn(*this); });
}

CallTurns::Call *CallTurns::CurrentCall()
{
    for (Call *call = t_current; call; call = call->m_pOuter)
        if (&call->m_turns == this)
            return call;
    return nullptr;
}

bool CallTurns::HasFamilyTurn(const Call &call) const
{
    if (call.m_family == kNoFamily)
        return true;
    // The call must be linked, or the scan runs off the end. With families 1, 2, 1 queued, the
    // third waits for the first only.
    for (const Call *before = m_pFirst; before != &call; before = before->m_pNext)
        if (before->m_family == call.m_family)
            return false;
    return true;
}

bool CallTurns::MayTakeExchange(const Call &call) const
{
    // Needed besides the scan: a later call may hold the turn while an earlier one asks again.
    if (m_pHolder)
        return false;
    for (const Call *before = m_pFirst; before != &call; before = before->m_pNext)
        if (!before->m_bPassedExchange)
            return false;
    return true;
}

int CallTurns::TakeExchange(Call &call, const std::function<bool()> &closing)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_pHolder && m_holderThread == std::this_thread::get_id())
        return ++m_iDepth;
    // A second exchange of the call stands in line as the first did.
    call.m_bPassedExchange = false;
    call.m_wake.wait(lock, [&] { return MayTakeExchange(call) || closing(); });
    // An available turn wins over closing.
    if (!MayTakeExchange(call)) {
        // Still linked, the call would otherwise block later exchanges until it returns.
        call.m_bPassedExchange = true;
        WakeLocked();
        return 0;
    }
    m_pHolder = &call;
    m_holderThread = std::this_thread::get_id();
    m_iDepth = 1;
    return 1;
}

void CallTurns::ReleaseExchange()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_iDepth > 0)
        return;
    // The holder's place is still taken: it returns only after this.
    m_pHolder->m_bPassedExchange = true;
    m_pHolder = nullptr;
    m_holderThread = std::thread::id();
    WakeLocked();
}

void CallTurns::WakeAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WakeLocked();
}

// The mutex keeps each listed call, and its condition variable, alive while notified.
void CallTurns::WakeLocked()
{
    // Few calls stand in line on one connection: each looks again.
    for (Call *call = m_pFirst; call; call = call->m_pNext)
        call->m_wake.notify_one();
}

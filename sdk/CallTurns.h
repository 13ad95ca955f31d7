#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

/**
 * The turns of the calls on one connection that may ask the sensor for
 * answers (Ostrek_GetInfo, Ostrek_ReadData, Ostrek_WriteData), handed over
 * in the order the calls came.
 *
 * A call takes its place when it comes (Call), before it waits for anything.
 * It then waits for its family's turn (one call of a family at a time: until
 * every call of its family that came before it has returned) and, when it
 * asks the sensor, for the exchange turn (one exchange at a time, whatever
 * the family: until every call that came before it has taken and given back
 * the exchange turn, or returned without it). So a call waits only for calls
 * that came before it. One that came before and has not yet decided whether
 * it asks the sensor (it waits for its family's turn, or runs without an
 * exchange: a plain write, a read that finds the cache young enough after
 * all) holds up the exchanges of the later ones until it decides; without
 * that, a later call of another family could take the exchange turn while an
 * earlier one waited for its family's. A read that asks the sensor nothing
 * takes no place here (the facade answers it beside the turns).
 *
 * Each waiting call sleeps on a condition variable of its own, woken when a
 * call leaves, passes the exchange or gives it back; nothing spins. Lives in
 * the slot's lock block, so a call may take its place before it knows
 * whether the connection is still there: trivially destructible (the table
 * outlives every caller), it keeps no condition variable itself.
 */
class CallTurns
{
public:
    /// The family of a place taken for one exchange only (a connection used
    /// without the facade): it waits for no family.
    static constexpr int kNoFamily = -1;

    /// A call's place, from its coming to its return; lives on its thread's stack.
    class Call
    {
    public:
        /// The call comes: it stands behind every call that came before it.
        Call(CallTurns &turns, int family);
        /// The call returns: the calls behind it no longer wait for it.
        ~Call();
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;

        /// Waits until every call of its family that came before it has returned.
        void WaitForFamilyTurn();

    private:
        friend class CallTurns;
        CallTurns &m_turns;
        const int m_family;
        bool m_bPassedExchange = false;  // gave the exchange turn back; under the turns' mutex
        Call *m_pNext = nullptr;         // the call that came after it; under the turns' mutex
        Call *m_pPrevious = nullptr;
        Call *m_pOuter = nullptr;        // the thread's call before this one (CurrentCall)
        std::condition_variable m_wake;  // notified under the turns' mutex
    };

    /// The calling thread's place among these turns, or null.
    Call *CurrentCall();

    /**
     * \brief Takes the exchange turn for \a call, the calling thread's place:
     * once no other thread holds it and every call that came before has
     * passed it. The thread that holds it takes it again (an exchange inside
     * another is part of it).
     * \param closing Looked at under the turns' mutex at each wake-up: true
     * ends the wait (WakeAll wakes it to look).
     * \return How many times the thread holds it now (1: the outermost
     * exchange); 0 when \a closing ended the wait.
     */
    int TakeExchange(Call &call, const std::function<bool()> &closing);
    /// Gives the exchange turn back once (the last time: the call that took
    /// it has passed it). \context The thread that holds it.
    void ReleaseExchange();
    /// Wakes every waiting call to look at its closing condition.
    void WakeAll();

private:
    /// Whether \a call has its family's turn. \context Under m_mutex.
    bool HasFamilyTurn(const Call &call) const;
    /// Whether \a call may take the exchange turn. \context Under m_mutex.
    bool MayTakeExchange(const Call &call) const;
    /// Wakes the waiting calls to look again. \context Under m_mutex.
    void WakeLocked();

    std::mutex m_mutex;  // guards everything below and the calls' links
    Call *m_pFirst = nullptr;  // the calls in the order they came
    Call *m_pLast = nullptr;
    Call *m_pHolder = nullptr;  // the call that holds the exchange turn
    std::thread::id m_holderThread;
    int m_iDepth = 0;
};

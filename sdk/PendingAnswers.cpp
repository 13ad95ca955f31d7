#include "sdk/PendingAnswers.h"

#include <algorithm>

uint64_t PendingAnswers::Add(Kind kind, uint64_t nowMs)
{
    if (m_count == kCapacity)
        PopFront();
    const uint64_t id = m_uiNextId++;
    m_ring[(m_head + m_count) % kCapacity] = Request{id, nowMs, kind};
    ++m_count;
    return id;
}

uint64_t PendingAnswers::Answer(Kind kind, uint64_t nowMs, uint64_t reply)
{
    // A request that was lost before this answer came is not what it answers.
    TakeLost(nowMs);
    m_lastAnswerMs[static_cast<size_t>(kind)] = nowMs;
    size_t first = 0;
    while (first < m_count && At(first).kind != kind)
        ++first;
    if (first == m_count)
        return 0;
    const uint64_t id = At(first).id;
    bool alone = true;
    for (size_t later = first + 1; later < m_count && alone; ++later)
        alone = At(later).kind != kind;
    for (size_t n = 0; n <= first; ++n)
        PopFront();
    if (alone)
        m_outcomes[id % kOutcomes] = Outcome{id, reply};
    return id;
}

uint64_t PendingAnswers::LossDue(const Request &request) const
{
    return std::max(request.sentMs, m_lastAnswerMs[static_cast<size_t>(request.kind)]) + kLostAfterMs;
}

size_t PendingAnswers::TakeLost(uint64_t nowMs)
{
    // The kinds have clocks of their own: a lost request may stand behind
    // one of the other kind that still waits. The others keep their order.
    size_t kept = 0;
    for (size_t n = 0; n < m_count; ++n) {
        const Request request = At(n);
        if (nowMs <= LossDue(request))
            At(kept++) = request;
    }
    const size_t lost = m_count - kept;
    m_count = kept;
    return lost;
}

uint64_t PendingAnswers::LossDueMs() const
{
    uint64_t due = kNever;
    for (size_t n = 0; n < m_count; ++n)
        due = std::min(due, LossDue(At(n)));
    return due;
}

void PendingAnswers::Clear()
{
    m_head = 0;
    m_count = 0;
}

bool PendingAnswers::Has(Kind kind) const
{
    for (size_t n = 0; n < m_count; ++n)
        if (At(n).kind == kind)
            return true;
    return false;
}

bool PendingAnswers::IsSettled(uint64_t id) const
{
    if (id >= m_uiNextId)
        return false;
    // Pending requests stand in the order of their ids (0 is none's).
    for (size_t n = 0; n < m_count && At(n).id <= id; ++n)
        if (At(n).id == id)
            return false;
    return true;
}

bool PendingAnswers::WasAnswered(uint64_t id, uint64_t *reply) const
{
    const Outcome &outcome = m_outcomes[id % kOutcomes];
    if (id == 0 || !IsSettled(id) || outcome.id != id)
        return false;
    if (reply)
        *reply = outcome.reply;
    return true;
}

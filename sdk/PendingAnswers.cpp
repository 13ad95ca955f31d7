#include "sdk/PendingAnswers.h"

uint64_t PendingAnswers::Add(Kind kind)
{
    if (m_count == kCapacity)
        PopFront();
    const uint64_t id = m_uiNextId++;
    m_ring[(m_head + m_count) % kCapacity] = Request{id, kind};
    ++m_count;
    return id;
}

uint64_t PendingAnswers::Answer(Kind kind, uint64_t reply)
{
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
    // Pending requests stand in the order of their ids, and only the oldest
    // ones leave.
    return id < m_uiNextId && (m_count == 0 || id < At(0).id);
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

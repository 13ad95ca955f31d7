#include "sdk/PendingAnswers.h"

#include <algorithm>
#include <cstring>

uint64_t PendingAnswers::Add(Kind kind, uint64_t nowMs, const char *text, size_t textLength)
{
    if (m_count == kCapacity) {
        Record(At(0), kNever);
        PopFront();
    }
    // Its answer would settle every pending request of the other kind: a
    // loss is counted from the first such request behind it.
    for (size_t n = 0; n < m_count; ++n) {
        Request &request = At(n);
        if (request.kind != kind && request.fenceMs == kNever)
            request.fenceMs = nowMs;
    }
    const uint64_t id = m_uiNextId++;
    Request &request = m_ring[(m_head + m_count) % kCapacity];
    request = Request{id, nowMs, kNever, kind, {}};
    size_t length = 0;
    while (text && length < textLength && length < kTextBytes && text[length] != '\r' && text[length] != '\0')
        ++length;
    if (length)
        std::memcpy(request.text, text, length);
    ++m_count;
    return id;
}

uint64_t PendingAnswers::Answer(Kind kind, uint64_t nowMs, uint64_t reply)
{
    // A request that was lost before this answer came is not what it answers.
    TakeLost(nowMs);
    m_came[static_cast<size_t>(kind)] = true;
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
    if (m_came[static_cast<size_t>(Other(request.kind))] || request.fenceMs == kNever)
        return kNever;
    return request.fenceMs + kLostAfterMs;
}

void PendingAnswers::Record(const Request &request, uint64_t fenceMs)
{
    Lost lost{request.kind, request.sentMs, fenceMs, {}};
    std::memcpy(lost.text, request.text, sizeof lost.text);
    m_lost.push_back(lost);
}

size_t PendingAnswers::TakeLost(uint64_t nowMs)
{
    // The kinds are given up apart: a lost request may stand behind one of
    // the other kind that is still pending. The others keep their order.
    size_t kept = 0;
    for (size_t n = 0; n < m_count; ++n) {
        const Request request = At(n);
        const uint64_t due = LossDue(request);
        if (due == kNever || nowMs <= due)
            At(kept++) = request;
        else
            Record(request, request.fenceMs);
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

void PendingAnswers::TakeLostRecords(std::vector<Lost> &out)
{
    out.insert(out.end(), m_lost.begin(), m_lost.end());
    m_lost.clear();
}

void PendingAnswers::Clear()
{
    m_head = 0;
    m_count = 0;
    m_came = {};
}

PendingAnswers::Step PendingAnswers::NextStep(Kind kind) const
{
    if (!Has(kind))
        return Step::Settled;
    const Kind other = Other(kind);
    // Where the sensor answers the other kind but has not answered this one
    // on this link, a pending request of the other kind may be lost, and
    // only time can give it up.
    if (HasCome(kind) || !HasCome(other) || !Has(other))
        return Step::AskOther;
    // Lost once a request of this kind behind it has waited the bound: is
    // there one behind the last of them?
    for (size_t n = m_count; n-- > 0;)
        if (At(n).kind == other)
            return At(n).fenceMs == kNever ? Step::AskSame : Step::Wait;
    return Step::Wait;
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

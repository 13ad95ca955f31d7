#include "sdk/PendingAnswers.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies up to PendingAnswers::kTextBytes of a request's text, to its first CR or NUL.
void KeepText(char (&to)[PendingAnswers::kTextBytes + 1], const char *text, size_t textLength)
{
    size_t length = 0;
    while (text && length < textLength && length < PendingAnswers::kTextBytes && text[length] != '\r' &&
           text[length] != '\0')
        ++length;
    std::memset(to, 0, sizeof to);
    if (length)
        std::memcpy(to, text, length);
}

} // namespace

uint64_t PendingAnswers::Add(Kind kind, uint64_t nowMs, const char *text, size_t textLength)
{
    ++m_uiChanges;
    if (m_count == kCapacity) {
        GiveUp(At(0), kNever, nowMs);
        RemoveAt(0);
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
    request = Request{id, nowMs, kNever, kind, {}, {}};
    KeepText(request.text, text, textLength);
    ++m_count;
    return id;
}

uint64_t PendingAnswers::Answer(Kind kind, uint64_t nowMs, uint64_t number)
{
    // A request that was lost before this answer came is not what it answers.
    TakeLost(nowMs);
    ++m_uiChanges;
    const Kind other = Other(kind);
    if (!m_came[Index(kind)]) {
        m_came[Index(kind)] = true;
        // Where this kind never came, a doubt of the other kind was ended by
        // time; now that it comes, its answers can end it for certain.
        Doubt &otherDoubt = m_doubt[Index(other)];
        otherDoubt.owed += otherDoubt.assumedLost;
        otherDoubt.assumedLost = 0;
    }
    Last &last = m_last[Index(kind)];
    ++last.count;
    last.atMs = nowMs;
    last.number = number;
    Doubt &doubt = m_doubt[Index(kind)];
    const uint32_t owed = doubt.owed;

    size_t first = 0;
    while (first < m_count && At(first).kind != kind)
        ++first;
    if (first == m_count) {
        // None of its kind pending: the late answer of a request given up,
        // or one no one asked for.
        if (owed)
            --doubt.owed;
        return 0;
    }
    const Request credited = At(first);
    bool alone = true;
    for (size_t later = first + 1; later < m_count; ++later) {
        if (At(later).kind != kind)
            continue;
        // This answer may have been that one's: should that one be given
        // up, the request the sensor never answered may be this one.
        std::memcpy(At(later).earlier, credited.text, sizeof credited.text);
        alone = false;
        break;
    }
    if (owed) {
        // It may be the late answer of a request given up, which went out
        // before everything pending: it settles nothing of the other kind,
        // and the answer still owed may be this one's.
        RemoveAt(first);
        doubt.lastOwingId = std::max(doubt.lastOwingId, credited.id);
    } else {
        for (size_t n = 0; n < first; ++n)
            Settle(At(n), Outcome{Outcome::How::Skipped});
        if (first > 0 && m_skippedMs[Index(other)] == kNever)
            m_skippedMs[Index(other)] = nowMs;
        m_head = (m_head + first + 1) % kCapacity;
        m_count -= first + 1;
        // Every request before it is answered or never will be, the given-up
        // ones of the other kind among them.
        Doubt &otherDoubt = m_doubt[Index(other)];
        if (otherDoubt.owed && otherDoubt.lastOwingId < credited.id)
            otherDoubt = Doubt{};
    }
    Settle(credited, Outcome{Outcome::How::Credited, alone, owed, last.count, number});
    return credited.id;
}

uint64_t PendingAnswers::LossDue(const Request &request) const
{
    const Kind other = Other(request.kind);
    if (m_came[Index(other)] || m_skippedMs[Index(other)] == kNever || request.fenceMs == kNever)
        return kNever;
    // Counted from the skip too: before it, the silence may have been a
    // link that stalled.
    return std::max(request.fenceMs, m_skippedMs[Index(other)]) + kLostAfterMs;
}

void PendingAnswers::GiveUp(const Request &request, uint64_t fenceMs, uint64_t nowMs)
{
    Lost lost{request.id, request.kind, request.sentMs, fenceMs, {}, {}};
    std::memcpy(lost.text, request.text, sizeof lost.text);
    std::memcpy(lost.earlier, request.earlier, sizeof lost.earlier);
    m_lost.push_back(lost);
    Settle(request, Outcome{Outcome::How::GivenUp});
    Doubt &doubt = m_doubt[Index(request.kind)];
    ++doubt.owed;
    doubt.lastOwingId = std::max(doubt.lastOwingId, request.id);
    doubt.lastGivenUpMs = nowMs;
    doubt.lookPassed = false;
}

void PendingAnswers::Settle(const Request &request, Outcome outcome)
{
    m_records[request.id % kRecords] = Record{request.id, outcome};
}

void PendingAnswers::RemoveAt(size_t index)
{
    for (size_t n = index; n + 1 < m_count; ++n)
        At(n) = At(n + 1);
    --m_count;
}

size_t PendingAnswers::TakeLost(uint64_t nowMs)
{
    // The kinds are given up apart: a lost request may stand behind one of
    // the other kind that is still pending. The others keep their order.
    size_t kept = 0;
    for (size_t n = 0; n < m_count; ++n) {
        const Request request = At(n);
        const uint64_t due = LossDue(request);
        if (due == kNever || nowMs <= due) {
            At(kept++) = request;
        } else {
            GiveUp(request, request.fenceMs, nowMs);
            ++m_uiGivenUpByTime;
        }
    }
    const size_t lost = m_count - kept;
    m_count = kept;
    if (lost)
        ++m_uiChanges;
    // Where the other kind came, its answers will end a doubt; where it
    // never did, nothing but time can, until it comes after all.
    for (Kind kind : {Kind::Reply, Kind::Sync}) {
        Doubt &doubt = m_doubt[Index(kind)];
        if (doubt.owed && doubt.lookPassed && !m_came[Index(Other(kind))] &&
            nowMs >= doubt.lastGivenUpMs + kLostAfterMs) {
            doubt.assumedLost += doubt.owed;
            doubt.owed = 0;
            ++m_uiChanges;
        }
    }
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
    ++m_uiChanges;
    for (size_t n = 0; n < m_count; ++n)
        Settle(At(n), Outcome{Outcome::How::Cleared});
    m_head = 0;
    m_count = 0;
    m_came = {};
    m_skippedMs.fill(kNever);
    m_doubt = {};
}

PendingAnswers::Step PendingAnswers::NextStep(Kind kind) const
{
    const Kind other = Other(kind);
    const bool ownInDoubt = LateOwed(kind) > 0;
    const bool otherInDoubt = LateOwed(other) > 0;
    if (!Has(kind)) {
        // Where the other kind comes, its answer to a request behind the
        // given-up ones ends the doubt first: the query's own answer is then
        // known for its own.
        if (ownInDoubt && !otherInDoubt && HasCome(other))
            return Step::AskOther;
        return Step::Settled;
    }
    // While a kind is in doubt, its answers settle nothing of the other kind.
    if (otherInDoubt && !ownInDoubt)
        return Step::AskSame;
    if (!Has(other))
        return Step::AskOther;
    // Where its kind came and the other never did but was seen skipped, a
    // request of its kind whose answer took a pending one's place could only
    // be given up by time (before that skip, only such an answer can show
    // one); where its kind never came, the same holds for one of the other
    // kind. One of the two is always allowed.
    const bool sameAllowed = HasCome(other) || !HasCome(kind) || !HasSkipped(other);
    const bool otherAllowed = HasCome(kind);
    // A run of the other kind in front goes with an answer of its own kind.
    // A run of its own kind goes with an answer of the other kind, where that
    // kind comes (or its requests can be given up); where nothing is known
    // of it yet, a request of its own kind behind the run makes it turn.
    const bool preferSame = At(0).kind == other ? !ownInDoubt : !(HasCome(other) || HasSkipped(other));
    if (preferSame)
        return sameAllowed ? Step::AskSame : Step::AskOther;
    return otherAllowed ? Step::AskOther : Step::AskSame;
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

PendingAnswers::Outcome PendingAnswers::OutcomeOf(uint64_t id) const
{
    if (id == 0)
        return Outcome{};
    if (!IsSettled(id))
        return Outcome{Outcome::How::Pending};
    const Record &record = m_records[id % kRecords];
    return record.id == id ? record.outcome : Outcome{};
}

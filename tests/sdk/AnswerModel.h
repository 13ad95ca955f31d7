#pragma once

// A sensor and a connection's queries in virtual time. The queries run the connection's own
// code (RunQuery over AnswerQuery and PendingAnswers); only the sensor and the clock are the
// model's. The sensor answers requests one after the other, in the order they came, each
// `paceMs` after the later of its arrival and the answer before it, as its sort and the plan
// allow; it knows which request each answer really answers, so a query that takes another's
// answer for its own is caught, and it knows what it did on each link, so a request given up
// where the rules do not allow it is caught too.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sdk/AnswerQuery.h"
#include "sdk/PendingAnswers.h"

namespace AnswerModel {

using Kind = PendingAnswers::Kind;
constexpr Kind R = Kind::Reply;
constexpr Kind S = Kind::Sync;

inline size_t Index(Kind kind)
{
    return static_cast<size_t>(kind);
}

enum class Sort : uint8_t {
    Both,           // answers both kinds
    NoSync,         // never sends a sync container
    RepliesStop,    // sends one reply on the connection (the descriptor), none after
};

inline const char *SortName(Sort sort)
{
    switch (sort) {
    case Sort::Both: return "both kinds";
    case Sort::NoSync: return "no sync containers";
    case Sort::RepliesStop: return "no replies after the descriptor";
    }
    return "?";
}

// What the sensor does with a request.
enum class Fate : uint8_t { Answer, Lose, Hold };

class Model
{
public:
    struct Options
    {
        Sort sort = Sort::Both;
        uint64_t paceMs = 20;
        uint64_t holdMs = 20000;  // a held answer waits this much more, and everything behind it
        // The fates of the first requests the sensor gets (then every request is answered).
        std::vector<Fate> fates;
        // Or, when set, the fate of the nth request of each kind (from 1) sent before
        // `faultsUntilMs`, and how long a held one is held.
        struct Planned
        {
            Fate fate = Fate::Answer;
            uint64_t holdMs = 0;
        };
        std::function<Planned(Kind, int nth)> plan;
        uint64_t faultsUntilMs = UINT64_MAX;
    };

    explicit Model(Options options) : m_options(std::move(options)) { LinkUp(); }

    /// The link goes down and comes up again: answers on their way are gone.
    void LinkUp()
    {
        m_inFlight.clear();
        m_busyUntilMs = m_nowMs;
        ++m_link;
        m_came[0] = m_came[1] = false;
        m_skipMs[0] = m_skipMs[1] = UINT64_MAX;
        m_skippedId[0] = m_skippedId[1] = UINT64_MAX;
        m_answers.Clear();
        m_lastFaultMs = std::max(m_lastFaultMs, m_nowMs);
        Send(AnswerQuery::kAskedAtLinkUp);
    }

    /// A query of \a kind now, run to its end. \return its outcome.
    AnswerQuery::Outcome Query(Kind kind)
    {
        AnswerQuery query(kind, m_nowMs + kQueryWaitMs);
        Io io{*this, kind};
        const AnswerQuery::Outcome outcome = RunQuery(query, io);
        ++m_queries;
        if (outcome == AnswerQuery::Outcome::Answered) {
            const uint64_t own = query.OwnId();
            if (query.Number() != own && std::find(m_givenUp.begin(), m_givenUp.end(), query.Number()) == m_givenUp.end())
                m_wrongNotGivenUp.push_back(query.Number());
            if (query.Number() != own)
                m_wrong.push_back(std::string(kind == R ? "reply" : "sync") + " query at " + std::to_string(m_nowMs) +
                                  " ms took the answer to request " + std::to_string(query.Number()) +
                                  " for its own " + std::to_string(own));
        }
        return outcome;
    }
    /// A request the application writes itself: no one waits for its answer.
    void Write(Kind kind)
    {
        Send(kind);
        m_lastFaultMs = std::max(m_lastFaultMs, m_nowMs);
    }
    /// Lets time pass: answers come, losses fall due.
    void Pass(uint64_t ms) { RunUntil(UINT64_MAX, m_nowMs + ms); }

    uint64_t NowMs() const { return m_nowMs; }
    /// When the last fault was over: a lost request went out, a held answer came, a link
    /// came up, the application wrote.
    uint64_t LastFaultMs() const { return m_lastFaultMs; }
    /// Whether a held answer or any answer is still on its way.
    bool HoldPending() const
    {
        for (const Flight &f : m_inFlight)
            if (f.held)
                return true;
        return false;
    }
    const std::vector<std::string> &Wrong() const { return m_wrong; }
    const std::vector<std::string> &BadGuesses() const { return m_badGuesses; }
    /// Answers taken for another request's that were not the late answer of a request given up.
    const std::vector<uint64_t> &WrongNotGivenUp() const { return m_wrongNotGivenUp; }
    uint64_t Guesses() const { return m_answers.GivenUpByTime(); }
    uint64_t Requests() const { return m_requests; }
    uint64_t Queries() const { return m_queries; }
    /// Whether the sensor sends answers of \a kind on the current link from now on.
    bool Sends(Kind kind) const
    {
        if (kind == S)
            return m_options.sort != Sort::NoSync;
        return m_options.sort != Sort::RepliesStop || !m_replied;
    }
    /// Whether the sensor lost or held a request of \a kind on the current link.
    bool FaultOnLink(Kind kind) const { return m_faultOnLink[Index(kind)] == m_link; }
    /// Whether the sensor answered a reply on the current link.
    bool RepliedOnLink() const { return m_repliedOnLink == m_link; }
    const PendingAnswers &Answers() const { return m_answers; }

    static constexpr uint64_t kQueryWaitMs = 1000;

private:
    struct Flight
    {
        uint64_t atMs;
        uint64_t id;  // the request it really answers
        Kind kind;
        bool held;
    };

    struct Io
    {
        Model &model;
        Kind kind;
        template <typename F>
        AnswerQuery::Action Look(F &&look)
        {
            model.TakeLost();
            return look(model.m_answers, model.m_nowMs);
        }
        uint64_t Ask(Kind asked) { return model.Send(asked); }
        uint64_t SendOwn() { return model.Send(kind); }
        bool Wait(uint64_t changes, uint64_t untilMs)
        {
            model.RunUntil(changes, untilMs);
            return true;
        }
    };

    uint64_t Send(Kind kind)
    {
        const uint64_t id = m_answers.Add(kind, m_nowMs);
        ++m_requests;
        const int nth = ++m_sentOfKind[Index(kind)];
        Fate fate = m_requests <= m_options.fates.size() ? m_options.fates[m_requests - 1] : Fate::Answer;
        uint64_t holdMs = m_options.holdMs;
        if (m_options.plan && m_nowMs < m_options.faultsUntilMs) {
            const Options::Planned planned = m_options.plan(kind, nth);
            fate = planned.fate;
            holdMs = planned.holdMs;
        }
        const bool ignored = kind == S ? m_options.sort == Sort::NoSync
                                       : m_options.sort == Sort::RepliesStop && m_replied;
        if (fate == Fate::Lose || ignored) {
            if (fate == Fate::Lose)
                m_lastFaultMs = std::max(m_lastFaultMs, m_nowMs);
            if (fate == Fate::Lose)
                m_faultOnLink[Index(kind)] = m_link;
            m_skippedId[Index(kind)] = std::min(m_skippedId[Index(kind)], id);
            return id;
        }
        if (kind == R)
            m_replied = true, m_repliedOnLink = m_link;
        const bool held = fate == Fate::Hold;
        if (held)
            m_faultOnLink[Index(kind)] = m_link;
        m_busyUntilMs = std::max(m_busyUntilMs, m_nowMs) + m_options.paceMs + (held ? holdMs : 0);
        m_inFlight.push_back(Flight{m_busyUntilMs, id, kind, held});
        return id;
    }

    void TakeLost()
    {
        const uint64_t before = m_answers.GivenUpByTime();
        m_answers.TakeLost(m_nowMs);
        if (m_answers.GivenUpByTime() != before)
            CheckGuesses();
    }

    // A request is given up by time only on a link where the sensor sent no answer of the
    // other kind, and skipped a request of the other kind before a request it answered.
    void CheckGuesses()
    {
        std::vector<PendingAnswers::Lost> lost;
        m_answers.TakeLostRecords(lost);
        for (const PendingAnswers::Lost &l : lost) {
            m_givenUp.push_back(l.id);
            if (l.fenceMs == PendingAnswers::kNever)
                continue;  // given up for want of room
            const Kind other = PendingAnswers::Other(l.kind);
            if (m_came[Index(other)] || m_skipMs[Index(other)] > m_nowMs)
                m_badGuesses.push_back(std::string("a ") + PendingAnswers::KindName(l.kind) + " request was given up at " +
                                       std::to_string(m_nowMs) + " ms where the " +
                                       PendingAnswers::KindName(other) +
                                       (m_came[Index(other)] ? " kind came on the link" : " kind was never seen skipped"));
        }
    }

    // Delivers answers and takes losses in time order until the answers changed from
    // \a changes or \a untilMs comes.
    void RunUntil(uint64_t changes, uint64_t untilMs)
    {
        for (;;) {
            TakeLost();
            if (m_answers.Changes() != changes && changes != UINT64_MAX)
                return;
            uint64_t next = untilMs;
            if (!m_inFlight.empty())
                next = std::min(next, m_inFlight.front().atMs);
            const uint64_t due = m_answers.LossDueMs();
            if (due != PendingAnswers::kNever)
                next = std::min(next, due + 1);
            if (next > untilMs || (next == untilMs && m_nowMs >= untilMs)) {
                m_nowMs = std::max(m_nowMs, untilMs);
                return;
            }
            m_nowMs = std::max(m_nowMs, next);
            while (!m_inFlight.empty() && m_inFlight.front().atMs <= m_nowMs) {
                const Flight f = m_inFlight.front();
                m_inFlight.pop_front();
                Deliver(f);
            }
        }
    }

    void Deliver(const Flight &f)
    {
        if (f.held)
            m_lastFaultMs = std::max(m_lastFaultMs, m_nowMs);
        TakeLost();
        m_came[Index(f.kind)] = true;
        // A request of the link the sensor skipped before this one is a skip seen now.
        for (Kind kind : {R, S})
            if (m_skippedId[Index(kind)] < f.id)
                m_skipMs[Index(kind)] = std::min(m_skipMs[Index(kind)], m_nowMs);
        m_answers.Answer(f.kind, m_nowMs, f.id);
    }

    Options m_options;
    PendingAnswers m_answers;
    uint64_t m_nowMs = 1;
    uint64_t m_busyUntilMs = 0;
    uint64_t m_link = 0;
    uint64_t m_requests = 0;
    int m_sentOfKind[2] = {0, 0};
    uint64_t m_queries = 0;
    uint64_t m_lastFaultMs = 0;
    bool m_replied = false;
    uint64_t m_repliedOnLink = 0;
    uint64_t m_faultOnLink[2] = {0, 0};
    bool m_came[2] = {false, false};  // on this link
    uint64_t m_skipMs[2] = {UINT64_MAX, UINT64_MAX};  // when a skip of each kind was first seen on this link
    uint64_t m_skippedId[2] = {UINT64_MAX, UINT64_MAX};  // the first request of each kind skipped on this link
    std::deque<Flight> m_inFlight;
    std::vector<std::string> m_wrong;
    std::vector<std::string> m_badGuesses;
    std::vector<uint64_t> m_givenUp;          // requests given up, by time or for room
    std::vector<uint64_t> m_wrongNotGivenUp;  // answers taken for another's that answered no given-up request
};

} // namespace AnswerModel

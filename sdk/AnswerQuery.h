#pragma once

#include <cstdint>

#include "sdk/PendingAnswers.h"

/**
 * One query's way to its own answer, decided step by step from the pending
 * requests (PendingAnswers): what it asks the sensor for before its own
 * request, when it sends its own, and which answer it may take for its own.
 * The connection runs it (COstrek::Ask), and so do the tests' models of a
 * sensor, through RunQuery: the decisions and their order are this file's
 * alone.
 *
 * Before its own request, while a request of its kind is pending (an earlier
 * query that gave up, a request of the application's, one whose answer may
 * have been taken for another's), it asks for what PendingAnswers::NextStep
 * says, one request at a time: at once, and again once the answer to what
 * it asked for last may have come (it is settled, or stands first among the
 * pending requests, or an answer of its kind came since it went out: taken
 * for an earlier request's, it may have been its own), until none of its
 * kind is pending. Each answer settles some of what is pending, so a sensor
 * that answers settles it all after a few; a backlog of answers on their way
 * gets at most one request for each answer of the kind asked for, so it
 * drains; a sensor that answers nothing gets one request from each query. Then it sends its own request and waits for it to be settled. Its
 * answer is its own when it was taken for it alone; while its kind is in
 * doubt (a request given up may still be answered), the answer may be that
 * one's, with its own right behind: it takes the last answer of its kind to
 * come once as many came behind it as may stand before its own, or once
 * none came for PendingAnswers::kLateLookMs.
 */
class AnswerQuery
{
public:
    using Kind = PendingAnswers::Kind;

    /// How a query ended: with its own answer, or why not.
    enum class Outcome : uint8_t {
        Answered,
        NoAnswer,          ///< its request went out; no answer came for it in time
        Skipped,           ///< the sensor answered a later request, not this one
        FenceUnanswered,   ///< nothing it asked for first came in time
        EarlierUnsettled,  ///< answers came, but an earlier request's may still come
        NotKnownOwn,       ///< an answer came, but it may be an earlier request's
        MaybeLate,         ///< an answer came while its kind was in doubt; its look behind it did not end in time
        LinkUp,            ///< the link went down: its request will not be answered
        Closing,           ///< the connection is closing
        OwnThread,         ///< asked from the connection's own read-data callback
    };

    /// What the runner does next.
    struct Action
    {
        enum class Type : uint8_t { Send, Wait, Done };
        Type type = Type::Done;
        Kind kind = Kind::Reply;  ///< Send: the kind asked for
        bool own = false;         ///< Send: the query's own request (else one asked first)
        uint64_t changes = 0;     ///< Wait: until PendingAnswers::Changes differs from this,
        uint64_t untilMs = 0;     ///< or this time comes
        Outcome outcome = Outcome::Answered;  ///< Done
    };

    /// What the connection asks for the moment a link comes up: a sensor that
    /// sends sync containers shows it before any query needs to know, and on
    /// a link that stalls from its start nothing is answered before it.
    static constexpr Kind kAskedAtLinkUp = Kind::Sync;

    /// A query for an answer of \a kind, which must come by \a deadlineMs.
    AnswerQuery(Kind kind, uint64_t deadlineMs);
    /// A query whose own request \a ownId went out already, with nothing
    /// asked first (an exchange inside another, which asked first).
    AnswerQuery(Kind kind, uint64_t ownId, uint64_t deadlineMs);

    /// The next step at \a nowMs. \context Under the lock that guards \a answers.
    Action Next(PendingAnswers &answers, uint64_t nowMs);
    /// Its own request went out as \a id (0: it did not go out).
    void OwnSent(uint64_t id);
    /// What it asked for first went out as \a id (0: it did not go out).
    void AskSent(uint64_t id) { m_uiAsked = id; }

    Kind QueryKind() const { return m_kind; }
    /// The id of its own request; 0 until it went out.
    uint64_t OwnId() const { return m_uiOwn; }
    /// Answered: the number of the answer taken for its own (a reply's in the
    /// connection's count of replies).
    uint64_t Number() const { return m_uiNumber; }

private:
    enum class Phase : uint8_t { Settling, Sending, Awaiting };
    static Action Done(Outcome outcome);
    static Action Wait(const PendingAnswers &answers, uint64_t untilMs);
    Action Settling(PendingAnswers &answers, uint64_t nowMs);
    Action Awaiting(PendingAnswers &answers, uint64_t nowMs);

    Kind m_kind;
    uint64_t m_uiDeadlineMs;
    Phase m_phase;
    bool m_bAsked = false;
    uint64_t m_uiAsked = 0;                  // the last request it asked for first; 0 none went out
    Kind m_askedKind = Kind::Reply;          // its kind,
    uint64_t m_uiAskedKindAnswers = 0;       // and the answers of that kind when it went out
    uint64_t m_uiAnswersWhenFirstAsked = 0;  // AnswerCount() then
    uint64_t m_uiOwn = 0;
    uint64_t m_uiNumber = 0;
};

/**
 * \brief Runs \a query to its end through \a io, which stands for the
 * connection (or a model of it):
 *   Action io.Look(f): runs f(PendingAnswers &, uint64_t nowMs) under the
 *     answers' lock, the requests lost by then given up first, and returns
 *     what f returned;
 *   uint64_t io.Ask(Kind): sends a request of that kind of the connection's
 *     own; its id (0 when it did not go out);
 *   uint64_t io.SendOwn(): sends the query's own request; its id (0 when it
 *     did not go out);
 *   bool io.Wait(uint64_t changes, uint64_t untilMs): returns once the
 *     answers changed from \a changes, \a untilMs came, or a loss fell due;
 *     false when the connection closes.
 */
template <typename Io>
AnswerQuery::Outcome RunQuery(AnswerQuery &query, Io &io)
{
    for (;;) {
        const AnswerQuery::Action action =
            io.Look([&query](PendingAnswers &answers, uint64_t nowMs) { return query.Next(answers, nowMs); });
        switch (action.type) {
        case AnswerQuery::Action::Type::Done:
            return action.outcome;
        case AnswerQuery::Action::Type::Send:
            if (action.own)
                query.OwnSent(io.SendOwn());
            else
                query.AskSent(io.Ask(action.kind));
            break;
        case AnswerQuery::Action::Type::Wait:
            if (!io.Wait(action.changes, action.untilMs))
                return AnswerQuery::Outcome::Closing;
            break;
        }
    }
}

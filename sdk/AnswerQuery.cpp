#include "sdk/AnswerQuery.h"

#include <algorithm>

AnswerQuery::AnswerQuery(Kind kind, uint64_t deadlineMs)
    : m_kind(kind), m_uiDeadlineMs(deadlineMs), m_phase(Phase::Settling)
{
}

AnswerQuery::AnswerQuery(Kind kind, uint64_t ownId, uint64_t deadlineMs)
    : m_kind(kind), m_uiDeadlineMs(deadlineMs), m_phase(Phase::Awaiting), m_uiOwn(ownId)
{
}

AnswerQuery::Action AnswerQuery::Done(Outcome outcome)
{
    Action action;
    action.type = Action::Type::Done;
    action.outcome = outcome;
    return action;
}

AnswerQuery::Action AnswerQuery::Wait(const PendingAnswers &answers, uint64_t untilMs)
{
    Action action;
    action.type = Action::Type::Wait;
    action.changes = answers.Changes();
    action.untilMs = untilMs;
    return action;
}

void AnswerQuery::OwnSent(uint64_t id)
{
    m_uiOwn = id;
    m_phase = Phase::Awaiting;
}

AnswerQuery::Action AnswerQuery::Next(PendingAnswers &answers, uint64_t nowMs)
{
    switch (m_phase) {
    case Phase::Settling:
        return Settling(answers, nowMs);
    case Phase::Sending:
        // Its own request is on its way (OwnSent ends this phase).
        return Done(Outcome::NoAnswer);
    case Phase::Awaiting:
        return Awaiting(answers, nowMs);
    }
    return Done(Outcome::NoAnswer);
}

AnswerQuery::Action AnswerQuery::Settling(PendingAnswers &answers, uint64_t nowMs)
{
    const PendingAnswers::Step step = answers.NextStep(m_kind);
    if (step == PendingAnswers::Step::Settled) {
        m_phase = Phase::Sending;
        Action action;
        action.type = Action::Type::Send;
        action.kind = m_kind;
        action.own = true;
        return action;
    }
    if (nowMs >= m_uiDeadlineMs)
        return Done(!m_bAsked || answers.AnswerCount() == m_uiAnswersWhenFirstAsked ? Outcome::FenceUnanswered
                                                                                      : Outcome::EarlierUnsettled);
    // One request at a time; the next once the last one's answer may have
    // come: it is settled, or stands first, or an answer of its kind came
    // since it went out (that answer, taken for an earlier request's, may
    // have been its own). A sensor that answers nothing gets one request
    // from each query; a backlog of answers on their way gets at most one
    // for each answer of the kind asked for, so it drains.
    if (m_bAsked && (m_uiAsked == 0 || !(answers.IsSettled(m_uiAsked) || answers.IsFirst(m_uiAsked) ||
                                         answers.AnswerCount(m_askedKind) != m_uiAskedKindAnswers)))
        return Wait(answers, m_uiDeadlineMs);
    if (!m_bAsked)
        m_uiAnswersWhenFirstAsked = answers.AnswerCount();
    m_bAsked = true;
    Action action;
    action.type = Action::Type::Send;
    action.kind = step == PendingAnswers::Step::AskOther ? PendingAnswers::Other(m_kind) : m_kind;
    m_askedKind = action.kind;
    m_uiAskedKindAnswers = answers.AnswerCount(action.kind);
    return action;
}

AnswerQuery::Action AnswerQuery::Awaiting(PendingAnswers &answers, uint64_t nowMs)
{
    if (m_uiOwn == 0)
        return Done(Outcome::NoAnswer);
    const PendingAnswers::Outcome outcome = answers.OutcomeOf(m_uiOwn);
    using How = PendingAnswers::Outcome::How;
    switch (outcome.how) {
    case How::Pending:
        return nowMs >= m_uiDeadlineMs ? Done(Outcome::NoAnswer) : Wait(answers, m_uiDeadlineMs);
    case How::Cleared:
        return Done(Outcome::LinkUp);
    case How::Skipped:
        return Done(Outcome::Skipped);
    case How::GivenUp:
        return Done(Outcome::NoAnswer);
    case How::Forgotten:
        return Done(Outcome::NotKnownOwn);
    case How::Credited:
        break;
    }
    if (!outcome.alone)
        return Done(Outcome::NotKnownOwn);
    if (outcome.lateOwed == 0) {
        m_uiNumber = outcome.number;
        return Done(Outcome::Answered);
    }
    // Its kind was in doubt: the answer may be the late one of a request
    // given up, its own behind it. Every answer of its kind since came with
    // none of its kind pending: its own is the last of them once as many
    // came as may stand before it, or once the sensor fell quiet.
    const uint64_t behind = answers.AnswerCount(m_kind) - outcome.index;
    if (behind >= outcome.lateOwed) {
        m_uiNumber = answers.LastNumber(m_kind);
        return Done(Outcome::Answered);
    }
    // Where answers of the other kind come, they will end the doubt (the
    // next query asks for one first); only where none can is it ended by
    // time. Answers of either kind on their way (the sensor answers in
    // order) may stand before its own: the look ends once none came for a
    // while.
    const Kind other = PendingAnswers::Other(m_kind);
    if (answers.HasCome(other) && answers.LateOwed(other) == 0)
        return nowMs >= m_uiDeadlineMs ? Done(Outcome::MaybeLate) : Wait(answers, m_uiDeadlineMs);
    const uint64_t lookEndMs =
        std::max(answers.LastAnswerMs(Kind::Reply), answers.LastAnswerMs(Kind::Sync)) + PendingAnswers::kLateLookMs;
    if (nowMs >= lookEndMs) {
        answers.NoteLateLookPassed(m_kind);
        m_uiNumber = answers.LastNumber(m_kind);
        return Done(Outcome::Answered);
    }
    if (nowMs >= m_uiDeadlineMs)
        return Done(Outcome::MaybeLate);
    return Wait(answers, std::min(lookEndMs, m_uiDeadlineMs));
}

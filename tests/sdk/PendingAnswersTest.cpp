// Which request an answer of the sensor's answers: the sensor answers in order, some answers
// never come, and none names its request.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/PendingAnswers.h"

namespace {

using Kind = PendingAnswers::Kind;
using How = PendingAnswers::Outcome::How;
constexpr Kind R = Kind::Reply;
constexpr Kind S = Kind::Sync;

// The bound Ostrek.h promises, as a number: a constant changed by mistake fails here.
constexpr uint64_t kLost = 15000;

// Whether request \a id is known to have had its own answer: taken for it alone, its kind
// not in doubt.
bool KnownAnswered(const PendingAnswers &pending, uint64_t id)
{
    const PendingAnswers::Outcome outcome = pending.OutcomeOf(id);
    return outcome.how == How::Credited && outcome.alone && outcome.lateOwed == 0;
}

// Events at times: "R"/"S" sends a request (named by its position among the sends, from
// 1), "r"/"s" is an answer that comes (numbered by its place among all events).
struct Step
{
    uint64_t atMs;
    char event;
};

std::vector<uint64_t> Play(PendingAnswers &pending, const std::vector<Step> &steps)
{
    std::vector<uint64_t> ids;
    for (size_t n = 0; n < steps.size(); ++n) {
        const Step &step = steps[n];
        switch (step.event) {
        case 'R': ids.push_back(pending.Add(R, step.atMs)); break;
        case 'S': ids.push_back(pending.Add(S, step.atMs)); break;
        case 'r': pending.Answer(R, step.atMs, 100 + n); break;
        case 's': pending.Answer(S, step.atMs, 100 + n); break;
        }
    }
    return ids;
}

// The same, all at time 0.
std::vector<uint64_t> Play(PendingAnswers &pending, const char *events)
{
    std::vector<Step> steps;
    for (const char *e = events; *e; ++e)
        steps.push_back(Step{0, *e});
    return Play(pending, steps);
}

bool Contains(const std::vector<int> &positions, int position)
{
    return std::find(positions.begin(), positions.end(), position) != positions.end();
}

struct Case
{
    const char *name;
    const char *events;
    std::vector<int> answered;  // the requests known answered, by position
};

const Case kCases[] = {
    {"answers in order", "RrSsRr", {1, 2, 3}},
    {"a late answer is the late request's", "RSrsRr", {1, 2, 3}},
    {"a reply never comes: a sync asked after it says so", "RSsRr", {2, 3}},
    {"a sync never comes: a reply asked after it says so", "SRrSs", {2, 3}},
    {"two of a kind pending: neither is known answered by the first answer", "RRr", {}},
    {"two of a kind pending: the second is known answered by its answer, the first never", "RRrr", {2}},
    {"the first of two never answered: its answer is taken for the second's, unknown", "SRRrSs", {4}},
    {"an answer no request asked for changes nothing", "rRr", {1}},
    {"a reply after two syncs settles both; a sync then answers nothing", "SSRrs", {3}},
};

} // namespace

TEST(PendingAnswers, TakesEachAnswerForTheEarliestRequestItCanAnswer)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.events);
        PendingAnswers pending;
        const std::vector<uint64_t> ids = Play(pending, c.events);
        for (size_t n = 0; n < ids.size(); ++n)
            EXPECT_EQ(KnownAnswered(pending, ids[n]), Contains(c.answered, int(n + 1))) << "request " << n + 1;
    }
}

// What a waiter looks at: whether its request is still pending, what became of it, and the
// number of the answer taken for it.
TEST(PendingAnswers, SaysWhatBecameOfEachRequest)
{
    PendingAnswers pending;
    EXPECT_FALSE(pending.Has(R));
    const uint64_t reply = pending.Add(R, 0);
    const uint64_t fence = pending.Add(S, 0);
    EXPECT_NE(reply, 0u);
    EXPECT_GT(fence, reply);
    EXPECT_EQ(pending.OutcomeOf(reply).how, How::Pending);
    // The fence's answer: the reply before it will never come.
    EXPECT_EQ(pending.Answer(S, 0), fence);
    EXPECT_EQ(pending.OutcomeOf(reply).how, How::Skipped);
    EXPECT_TRUE(pending.HasSkipped(R));
    EXPECT_TRUE(KnownAnswered(pending, fence));
    EXPECT_FALSE(pending.Has(R));
    EXPECT_EQ(pending.Count(), 0u);
    // The reply's number stays with the request it answered.
    const uint64_t next = pending.Add(R, 0);
    EXPECT_EQ(pending.Answer(R, 0, 7), next);
    EXPECT_EQ(pending.OutcomeOf(next).number, 7u);
    EXPECT_EQ(pending.LastNumber(R), 7u);
    // A request not made yet is not settled; id 0 is no request's.
    EXPECT_FALSE(pending.IsSettled(next + 1));
    EXPECT_EQ(pending.OutcomeOf(0).how, How::Forgotten);
}

// A link up: what was asked on the old link is never answered, an answer after it answers
// nothing of before, and nothing learnt of the old link holds on the new one.
TEST(PendingAnswers, ClearGivesUpEveryPendingRequestAndWhatTheLinkShowed)
{
    PendingAnswers pending;
    const std::vector<uint64_t> ids = Play(pending, "SRrRS");
    ASSERT_TRUE(pending.HasCome(R));
    ASSERT_TRUE(pending.HasSkipped(S));
    pending.Clear();
    EXPECT_EQ(pending.OutcomeOf(ids[2]).how, How::Cleared);
    EXPECT_EQ(pending.OutcomeOf(ids[3]).how, How::Cleared);
    EXPECT_FALSE(pending.HasCome(R));
    EXPECT_FALSE(pending.HasSkipped(S));
    EXPECT_EQ(pending.Answer(R, 0), 0u);
    const uint64_t c = pending.Add(R, 0);
    EXPECT_GT(c, ids.back());
    EXPECT_EQ(pending.Answer(R, 0), c);
    EXPECT_TRUE(KnownAnswered(pending, c));
}

// More requests pending than it keeps: the oldest are given up (their kind in doubt), and
// the newest still get their answers.
TEST(PendingAnswers, KeepsTheNewestWhenFull)
{
    PendingAnswers pending;
    std::vector<uint64_t> ids;
    for (size_t n = 0; n < PendingAnswers::kCapacity + 3; ++n)
        ids.push_back(pending.Add(S, 0));
    EXPECT_EQ(pending.Count(), PendingAnswers::kCapacity);
    for (size_t n = 0; n < 3; ++n)
        EXPECT_EQ(pending.OutcomeOf(ids[n]).how, How::GivenUp) << n;
    EXPECT_FALSE(pending.IsSettled(ids[3]));
    EXPECT_EQ(pending.LateOwed(S), 3u);
    const uint64_t reply = pending.Add(R, 0);
    EXPECT_EQ(pending.Answer(R, 0), reply);
    EXPECT_TRUE(KnownAnswered(pending, reply));
    EXPECT_EQ(pending.Count(), 0u);
    EXPECT_EQ(pending.LateOwed(S), 0u) << "a reply behind them settles them all";
}

namespace {

// At the end time, which requests are still pending and which are known answered, by
// position among the sends.
struct TimedCase
{
    const char *name;
    std::vector<Step> steps;
    uint64_t endMs;
    std::vector<int> pending;
    std::vector<int> answered;
};

// "S" at 0 and "R" at 1 answered at 10 shows the sensor skipping sync requests (the reply
// came, the sync request before it got nothing); the mirror shows it skipping replies.
const TimedCase kTimedCases[] = {
    {"syncs skipped and none came: a reply is given up 15 s after the first sync request behind it",
     {{0, 'S'}, {1, 'R'}, {10, 'r'}, {20, 'R'}, {1000, 'S'}, {2000, 'S'}}, 1000 + kLost + 1, {4, 5}, {2}},
    {"... and not a millisecond before",
     {{0, 'S'}, {1, 'R'}, {10, 'r'}, {20, 'R'}, {1000, 'S'}, {2000, 'S'}}, 1000 + kLost, {3, 4, 5}, {2}},
    {"no sync came and none was seen skipped (a link stalled from its start): time gives nothing up",
     {{0, 'S'}, {1, 'R'}, {1000, 'S'}}, 100 * kLost, {1, 2, 3}, {}},
    {"nothing of the other kind behind it: time gives nothing up",
     {{0, 'S'}, {1, 'R'}, {10, 'r'}, {20, 'R'}, {20, 'R'}}, 100 * kLost, {3, 4}, {2}},
    {"the skip seen only after a stall: counted from the skip",
     {{0, 'S'}, {1, 'R'}, {2, 'R'}, {3, 'S'}, {20000, 'r'}}, 20000 + kLost, {3, 4}, {}},
    {"... and given up a millisecond later",
     {{0, 'S'}, {1, 'R'}, {2, 'R'}, {3, 'S'}, {20000, 'r'}}, 20000 + kLost + 1, {4}, {}},
    {"the other kind came on this link: its answer decides, however late",
     {{0, 'S'}, {10, 's'}, {100, 'R'}, {200, 'S'}, {60000, 'r'}}, 60000, {3}, {1, 2}},
    {"answers of its own kind restart no clock: a backlog's last one goes 15 s after the fence",
     {{0, 'S'}, {1, 'R'}, {10, 'r'}, {20, 'R'}, {20, 'R'}, {100, 'S'}, {14000, 'r'}}, 100 + kLost + 1, {5}, {2}},
    {"the mirror: replies skipped and none came, a sync is given up 15 s after the reply request behind it",
     {{0, 'R'}, {1, 'S'}, {10, 's'}, {20, 'S'}, {500, 'R'}}, 500 + kLost + 1, {4}, {2}},
};

} // namespace

// A request is given up by time only where no evidence can come: the sensor never sent the
// other kind on this link and was seen to skip a request of it, and a request of that kind
// behind it waited 15 s (counted from the skip where that was seen later). Catches a lost
// request kept for good (a sensor that never sends the fence's kind), one given up while the
// other kind's answer may still settle it (a stalled link: its late answer would be taken for
// the next query's), and a clock that answers of its own kind restart.
TEST(PendingAnswers, GivesUpARequestByTimeOnlyWhereNoEvidenceCanCome)
{
    for (const TimedCase &c : kTimedCases) {
        SCOPED_TRACE(c.name);
        PendingAnswers pending;
        const std::vector<uint64_t> ids = Play(pending, c.steps);
        pending.TakeLost(c.endMs);
        for (size_t n = 0; n < ids.size(); ++n) {
            const int position = int(n + 1);
            EXPECT_EQ(!pending.IsSettled(ids[n]), Contains(c.pending, position)) << "request " << position;
            EXPECT_EQ(KnownAnswered(pending, ids[n]), Contains(c.answered, position)) << "request " << position;
        }
        EXPECT_EQ(pending.Count(), c.pending.size());
    }
}

// When the next request is due to be given up: a waiter and the transport wake then.
TEST(PendingAnswers, SaysWhenTheNextRequestIsDueToBeGivenUp)
{
    PendingAnswers pending;
    EXPECT_EQ(pending.LossDueMs(), PendingAnswers::kNever);
    Play(pending, {{0, 'S'}, {1, 'R'}, {10, 'r'}});  // sync requests are skipped
    pending.Add(R, 200);
    EXPECT_EQ(pending.LossDueMs(), PendingAnswers::kNever) << "nothing behind it yet";
    pending.Add(S, 500);
    EXPECT_EQ(pending.LossDueMs(), 500 + kLost) << "the reply, from the sync request behind it";
    pending.Add(R, 5000);
    EXPECT_EQ(pending.TakeLost(500 + kLost), 0u);
    EXPECT_EQ(pending.TakeLost(500 + kLost + 1), 1u) << "the first reply";
    EXPECT_EQ(pending.LossDueMs(), PendingAnswers::kNever) << "replies came: the sync waits for evidence";
    pending.Add(S, 6000);
    pending.Answer(S, 6010);  // syncs come on this link now: nothing is given up by time
    pending.Add(R, 7000);
    pending.Add(S, 7000);
    EXPECT_EQ(pending.LossDueMs(), PendingAnswers::kNever);
}

// What is kept of a request given up, for the log line that names it.
TEST(PendingAnswers, KeepsWhatEachGivenUpRequestAskedAndWhen)
{
    PendingAnswers pending;
    Play(pending, {{0, 'S'}, {1, 'R'}, {10, 'r'}});
    const char first[] = "GetSettings=2\r";
    pending.Add(R, 50, first, sizeof first - 1);
    const char settings[] = "GetSettings=1\rGetSettings=2\r";
    const uint64_t id = pending.Add(R, 100, settings, sizeof settings - 1);
    // An answer taken for the first while the second stood behind it: the one the sensor
    // never answered may be either.
    pending.Answer(R, 120);
    const char sync[] = "SetRequestSyncContainer\r";
    pending.Add(S, 250, sync, sizeof sync - 1);
    pending.TakeLost(250 + kLost + 1);
    std::vector<PendingAnswers::Lost> lost;
    pending.TakeLostRecords(lost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].id, id);
    EXPECT_STREQ(lost[0].text, "GetSettings=1");
    EXPECT_STREQ(lost[0].earlier, "GetSettings=2");
    EXPECT_EQ(lost[0].kind, R);
    EXPECT_EQ(lost[0].sentMs, 100u);
    EXPECT_EQ(lost[0].fenceMs, 250u);
    pending.TakeLostRecords(lost);
    EXPECT_EQ(lost.size(), 1u) << "each record is taken once";

    // A long text is cut; one given up for want of room has no fence time.
    PendingAnswers full;
    const std::string longText(100, 'x');
    for (size_t n = 0; n <= PendingAnswers::kCapacity; ++n)
        full.Add(S, n, longText.c_str(), longText.size());
    std::vector<PendingAnswers::Lost> dropped;
    full.TakeLostRecords(dropped);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(std::string(dropped[0].text), longText.substr(0, PendingAnswers::kTextBytes));
    EXPECT_STREQ(dropped[0].earlier, "");
    EXPECT_EQ(dropped[0].fenceMs, PendingAnswers::kNever);
}

namespace {

using NextStep = PendingAnswers::Step;

// Before a query of a kind sends its own request: events as in kCases, then the step.
struct StepCase
{
    const char *name;
    const char *events;
    Kind kind;
    NextStep step;
};

const StepCase kStepCases[] = {
    {"none of its kind pending", "RrS", R, NextStep::Settled},
    {"one pending, none of the other kind: a fence", "R", R, NextStep::AskOther},
    {"both kinds came, the other kind in front: one of its own kind takes that run", "SsRrSR", R,
     NextStep::AskSame},
    {"both kinds came, its own kind in front: a fence takes that run", "SsRrRS", R, NextStep::AskOther},
    {"replies came, syncs skipped, a sync in front: a fence, no reply whose answer could take the owed one's place",
     "SRrSR", R, NextStep::AskOther},
    {"replies came, syncs never did, a reply in front: a sync query asks for a sync, not for the descriptor", "RrRS",
     S, NextStep::AskSame},
    {"neither kind came (the descriptor from the cache): a sync query asks for no descriptor", "RS", S,
     NextStep::AskSame},
    {"its own kind in front, nothing known of the other: one of its own kind behind the run turns it", "SsSR", S,
     NextStep::AskSame},
};

} // namespace

// What a query asks for first. Catches a request whose answer would take the place of a
// pending one that only time can give up (on a sensor without sync containers, sync queries
// asking for the descriptor behind a lost reply request kept it alive for good), and a step
// that can never settle (a fence of a kind that may never come, while its own kind would).
TEST(PendingAnswers, AsksForWhatSettlesWithoutKeepingALostRequestAlive)
{
    for (const StepCase &c : kStepCases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.events);
        PendingAnswers pending;
        Play(pending, c.events);
        EXPECT_EQ(int(pending.NextStep(c.kind)), int(c.step));
    }
}

namespace {

// A link where sync requests are skipped (no sync container ever came), with a reply
// request X given up by time: its kind is in doubt, one answer owed.
struct GivenUpReply
{
    PendingAnswers pending;
    uint64_t given = 0;
    static constexpr uint64_t kGivenUpMs = 100 + kLost + 1;

    GivenUpReply()
    {
        Play(pending, {{0, 'S'}, {1, 'R'}, {10, 'r'}});
        given = pending.Add(R, 20);
        pending.Add(S, 100);
        pending.TakeLost(kGivenUpMs);
    }
};

} // namespace

// A request given up by time may still be answered: its kind stays in doubt until evidence
// shows its answer came or cannot come. Catches a late answer taken for a later request's
// (the chain of shifted answers after a guess) and a doubt that never ends.
TEST(PendingAnswers, ARequestGivenUpPutsItsKindInDoubtUntilEvidenceEndsIt)
{
    {
        SCOPED_TRACE("the late answer, with nothing of its kind pending");
        GivenUpReply link;
        ASSERT_EQ(link.pending.OutcomeOf(link.given).how, How::GivenUp);
        ASSERT_EQ(link.pending.LateOwed(R), 1u);
        EXPECT_EQ(link.pending.Answer(R, 20000, 9), 0u);
        EXPECT_EQ(link.pending.LateOwed(R), 0u);
    }
    {
        SCOPED_TRACE("an answer taken for a later request is not known its own, and settles no sync request");
        GivenUpReply link;
        const uint64_t sync = link.pending.Add(S, 16000);
        const uint64_t next = link.pending.Add(R, 16000);
        EXPECT_EQ(link.pending.Answer(R, 16010, 9), next);
        EXPECT_FALSE(KnownAnswered(link.pending, next));
        EXPECT_EQ(link.pending.OutcomeOf(next).lateOwed, 1u);
        EXPECT_FALSE(link.pending.IsSettled(sync)) << "the answer may be the given-up one's, older than the sync";
        // The one behind it, with nothing of its kind pending: the count is right again.
        EXPECT_EQ(link.pending.Answer(R, 16030, 10), 0u);
        EXPECT_EQ(link.pending.LateOwed(R), 0u);
        EXPECT_EQ(link.pending.LastNumber(R), 10u);
    }
    {
        SCOPED_TRACE("a sync container to a request sent after it: whatever was owed came or never will");
        GivenUpReply link;
        link.pending.Add(S, 16000);
        EXPECT_NE(link.pending.Answer(S, 16020), 0u);
        EXPECT_EQ(link.pending.LateOwed(R), 0u);
    }
    {
        SCOPED_TRACE("where no sync ever came, time ends it once a query looked behind an answer");
        GivenUpReply link;
        // A sync request older than the given-up reply: its answer, should it come, shows
        // nothing of that reply.
        PendingAnswers &p = link.pending;
        p.Clear();
        Play(p, {{0, 'S'}, {1, 'R'}, {10, 'r'}, {15, 'S'}});
        link.given = p.Add(R, 20);
        p.Add(S, 100);
        p.TakeLost(GivenUpReply::kGivenUpMs);
        ASSERT_EQ(p.LateOwed(R), 1u);
        link.pending.TakeLost(GivenUpReply::kGivenUpMs + kLost);
        EXPECT_EQ(link.pending.LateOwed(R), 1u) << "no look yet";
        link.pending.NoteLateLookPassed(R);
        link.pending.TakeLost(GivenUpReply::kGivenUpMs + kLost - 1);
        EXPECT_EQ(link.pending.LateOwed(R), 1u) << "not before 15 s after it was given up";
        link.pending.TakeLost(GivenUpReply::kGivenUpMs + kLost);
        EXPECT_EQ(link.pending.LateOwed(R), 0u);
        // Sync containers come after all: their answers can end the doubt for certain now.
        link.pending.Answer(S, 40010);
        EXPECT_EQ(link.pending.LateOwed(R), 1u) << "back in doubt: the first sync answered an older request";
        link.pending.Answer(S, 40030);
        EXPECT_EQ(link.pending.LateOwed(R), 0u) << "the second answered one sent after the given-up reply";
    }
    {
        SCOPED_TRACE("a link up");
        GivenUpReply link;
        link.pending.Clear();
        EXPECT_EQ(link.pending.LateOwed(R), 0u);
    }
    {
        SCOPED_TRACE("while replies are in doubt, a sync query asks for a sync container, whose answer ends it");
        GivenUpReply link;
        link.pending.Add(S, 16000);
        EXPECT_EQ(int(link.pending.NextStep(S)), int(NextStep::AskSame));
    }
}

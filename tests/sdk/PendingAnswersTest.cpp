// Which request an answer of the sensor's answers: the sensor answers in order, some answers
// never come, and none names its request.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sdk/PendingAnswers.h"

namespace {

using Kind = PendingAnswers::Kind;
constexpr Kind R = Kind::Reply;
constexpr Kind S = Kind::Sync;

// A case: requests go out and answers come, in the order written; "R"/"S" sends a request
// (named by its position among the sends, from 1), "r"/"s" is an answer that comes. Then
// each request is known answered or not.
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
        std::vector<uint64_t> ids;
        for (const char *e = c.events; *e; ++e) {
            switch (*e) {
            case 'R': ids.push_back(pending.Add(R, 0)); break;
            case 'S': ids.push_back(pending.Add(S, 0)); break;
            case 'r': pending.Answer(R, 0, 100 + ids.size()); break;
            case 's': pending.Answer(S, 0); break;
            }
        }
        for (size_t n = 0; n < ids.size(); ++n) {
            const bool expected =
                std::find(c.answered.begin(), c.answered.end(), int(n + 1)) != c.answered.end();
            EXPECT_EQ(pending.WasAnswered(ids[n]), expected) << "request " << n + 1;
        }
    }
}

// What a waiter and a fence look at: whether its request is still pending, and whether one
// of a kind is.
TEST(PendingAnswers, SettlesRequestsOldestFirst)
{
    PendingAnswers pending;
    EXPECT_FALSE(pending.Has(R));
    const uint64_t reply = pending.Add(R, 0);
    const uint64_t fence = pending.Add(S, 0);
    EXPECT_NE(reply, 0u);
    EXPECT_GT(fence, reply);
    EXPECT_TRUE(pending.Has(R));
    EXPECT_FALSE(pending.IsSettled(reply));
    // The fence's answer: the reply before it will never come.
    EXPECT_EQ(pending.Answer(S, 0), fence);
    EXPECT_TRUE(pending.IsSettled(reply));
    EXPECT_FALSE(pending.WasAnswered(reply));
    EXPECT_TRUE(pending.WasAnswered(fence));
    EXPECT_FALSE(pending.Has(R));
    EXPECT_EQ(pending.Count(), 0u);
    // The reply's number stays with the request it answered.
    const uint64_t next = pending.Add(R, 0);
    EXPECT_EQ(pending.Answer(R, 0, 7), next);
    uint64_t number = 0;
    EXPECT_TRUE(pending.WasAnswered(next, &number));
    EXPECT_EQ(number, 7u);
    // A request not made yet is not settled.
    EXPECT_FALSE(pending.IsSettled(next + 1));
    EXPECT_FALSE(pending.WasAnswered(0));
}

// A link up: what was asked on the old link is never answered; an answer after it answers
// nothing of before.
TEST(PendingAnswers, ClearGivesUpEveryPendingRequest)
{
    PendingAnswers pending;
    const uint64_t a = pending.Add(R, 0);
    const uint64_t b = pending.Add(S, 0);
    pending.Clear();
    EXPECT_TRUE(pending.IsSettled(a));
    EXPECT_TRUE(pending.IsSettled(b));
    EXPECT_FALSE(pending.WasAnswered(a));
    EXPECT_EQ(pending.Answer(R, 0), 0u);
    const uint64_t c = pending.Add(R, 0);
    EXPECT_GT(c, b);
    EXPECT_EQ(pending.Answer(R, 0), c);
    EXPECT_TRUE(pending.WasAnswered(c));
}

// More requests pending than it keeps: the oldest are given up, and the newest still get
// their answers.
TEST(PendingAnswers, KeepsTheNewestWhenFull)
{
    PendingAnswers pending;
    std::vector<uint64_t> ids;
    for (size_t n = 0; n < PendingAnswers::kCapacity + 3; ++n)
        ids.push_back(pending.Add(S, 0));
    EXPECT_EQ(pending.Count(), PendingAnswers::kCapacity);
    for (size_t n = 0; n < 3; ++n)
        EXPECT_TRUE(pending.IsSettled(ids[n])) << n;
    EXPECT_FALSE(pending.IsSettled(ids[3]));
    const uint64_t reply = pending.Add(R, 0);
    EXPECT_EQ(pending.Answer(R, 0), reply);
    EXPECT_TRUE(pending.WasAnswered(reply));
    EXPECT_EQ(pending.Count(), 0u);
}

namespace {

// The bound Ostrek.h promises, as a number: a constant changed by mistake fails here.
constexpr uint64_t kLost = 15000;

// A timed case: at each step's time (ms) a request goes out ("R"/"S") or an answer comes
// ("r"/"s"); then, at the end time, which requests are still pending and which are known
// answered, by position among the sends.
struct TimedStep
{
    uint64_t atMs;
    char event;
};
struct TimedCase
{
    const char *name;
    std::vector<TimedStep> steps;
    uint64_t endMs;
    std::vector<int> pending;
    std::vector<int> answered;
};

const TimedCase kTimedCases[] = {
    {"no sync ever came: a reply is given up 15 s after the first sync request behind it",
     {{0, 'R'}, {1000, 'S'}, {2000, 'S'}}, 1000 + kLost + 1, {2, 3}, {}},
    {"... and not a millisecond before", {{0, 'R'}, {1000, 'S'}, {2000, 'S'}}, 1000 + kLost, {1, 2, 3}, {}},
    {"nothing of the other kind behind it: time gives nothing up", {{0, 'R'}, {0, 'R'}}, 100 * kLost, {1, 2}, {}},
    {"the other kind came on this link: its answer decides, however late",
     {{0, 'S'}, {10, 's'}, {100, 'R'}, {200, 'S'}, {60000, 'r'}}, 60000, {3}, {1, 2}},
    {"the other kind came only after the request: still no loss by time",
     {{0, 'R'}, {100, 'S'}, {5000, 'S'}, {5020, 's'}}, 100 * kLost, {3}, {}},
    {"answers of its own kind restart no clock: a backlog's last one goes 15 s after the fence",
     {{0, 'R'}, {0, 'R'}, {100, 'S'}, {14000, 'r'}}, 100 + kLost + 1, {3}, {}},
    {"an answer after the loss, where the other kind never came, is taken for the next request's",
     {{0, 'R'}, {10, 'S'}, {20000, 'R'}, {20010, 'r'}}, 20010, {}, {3}},
    {"the mirror: no reply ever came, a sync is given up 15 s after the reply request behind it",
     {{0, 'S'}, {500, 'R'}}, 500 + kLost + 1, {2}, {}},
    {"after the lost one, a request of its kind is known answered again",
     {{0, 'R'}, {1000, 'S'}, {1000 + kLost + 1, 'R'}, {1000 + kLost + 21, 'r'}}, 1000 + kLost + 21, {}, {3}},
};

} // namespace

// A request is taken for lost by time only where no evidence can come: the sensor never sent
// the other kind on this link, and a request of that kind behind it waited 15 s. Catches a
// lost request kept for good (a sensor that never sends the fence's kind), one given up while
// the other kind's answer may still settle it (a stalled link: its late answer would be taken
// for the next query's), and a clock that answers of its own kind restart (an application
// asking every few seconds kept a lost request alive).
TEST(PendingAnswers, TakesARequestForLostOnlyWhereTheOtherKindNeverCame)
{
    for (const TimedCase &c : kTimedCases) {
        SCOPED_TRACE(c.name);
        PendingAnswers pending;
        std::vector<uint64_t> ids;
        for (const TimedStep &step : c.steps) {
            switch (step.event) {
            case 'R': ids.push_back(pending.Add(R, step.atMs)); break;
            case 'S': ids.push_back(pending.Add(S, step.atMs)); break;
            case 'r': pending.Answer(R, step.atMs); break;
            case 's': pending.Answer(S, step.atMs); break;
            }
        }
        pending.TakeLost(c.endMs);
        for (size_t n = 0; n < ids.size(); ++n) {
            const int position = int(n + 1);
            const bool stillPending =
                std::find(c.pending.begin(), c.pending.end(), position) != c.pending.end();
            const bool answered = std::find(c.answered.begin(), c.answered.end(), position) != c.answered.end();
            EXPECT_EQ(!pending.IsSettled(ids[n]), stillPending) << "request " << position;
            EXPECT_EQ(pending.WasAnswered(ids[n]), answered) << "request " << position;
        }
        EXPECT_EQ(pending.Count(), c.pending.size());
    }
}

// When the next request is due to be taken for lost: a waiter and the transport wake then.
TEST(PendingAnswers, SaysWhenTheNextRequestIsDueToBeTakenForLost)
{
    PendingAnswers pending;
    EXPECT_EQ(pending.LossDueMs(), PendingAnswers::kNever);
    pending.Add(R, 200);
    EXPECT_EQ(pending.LossDueMs(), PendingAnswers::kNever) << "nothing behind it yet";
    pending.Add(S, 500);
    EXPECT_EQ(pending.LossDueMs(), 500 + kLost) << "the reply, from the sync request behind it";
    pending.Add(R, 5000);
    EXPECT_EQ(pending.TakeLost(500 + kLost), 0u);
    EXPECT_EQ(pending.TakeLost(500 + kLost + 1), 1u) << "the first reply";
    EXPECT_EQ(pending.LossDueMs(), 5000 + kLost) << "the sync, from the reply request behind it";
    EXPECT_EQ(pending.TakeLost(5000 + kLost + 1), 1u);
    EXPECT_EQ(pending.LossDueMs(), PendingAnswers::kNever) << "the last reply has nothing behind it";
    pending.Add(S, 6000);
    pending.Answer(S, 6010);  // syncs come on this link now: nothing is given up by time
    pending.Add(S, 7000);
    EXPECT_EQ(pending.LossDueMs(), PendingAnswers::kNever);
}

// What is kept of a request given up, for the log line that names it.
TEST(PendingAnswers, KeepsWhatEachLostRequestAskedAndWhen)
{
    PendingAnswers pending;
    const char settings[] = "GetSettings=1\rGetSettings=2\r";
    pending.Add(R, 100, settings, sizeof settings - 1);
    const char sync[] = "SetRequestSyncContainer\r";
    pending.Add(S, 250, sync, sizeof sync - 1);
    pending.TakeLost(250 + kLost + 1);
    std::vector<PendingAnswers::Lost> lost;
    pending.TakeLostRecords(lost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_STREQ(lost[0].text, "GetSettings=1");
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
    EXPECT_EQ(dropped[0].fenceMs, PendingAnswers::kNever);
}

namespace {

using Step = PendingAnswers::Step;

// Before a query of a kind sends its own request: events as in kCases, then the step.
struct StepCase
{
    const char *name;
    const char *events;
    Kind kind;
    Step step;
};

const StepCase kStepCases[] = {
    {"none of its kind pending", "RrS", R, Step::Settled},
    {"one pending, nothing came yet: a fence", "R", R, Step::AskOther},
    {"both kinds came, both lost: a fence, whose answer settles the reply", "SsRrRS", R, Step::AskOther},
    {"its own kind never came, the other has none pending: a fence", "RrS", S, Step::AskOther},
    {"its own kind never came, a reply pending with a sync behind it: wait for the loss", "RrRS", S, Step::Wait},
    {"its own kind never came, a reply pending with none behind it: a sync of its own behind it", "RrSR", S,
     Step::AskSame},
    {"the mirror: replies never came, a sync pending with none behind it", "SsRS", R, Step::AskSame},
};

} // namespace

// Whether a query asks for a fence, for a request of its own kind, or for nothing. Catches a
// fence whose answer would be taken for a lost request's that only time can give up: on a
// sensor without sync containers, sync queries asking for the descriptor behind a lost reply
// request kept it alive for good.
TEST(PendingAnswers, AsksForAFenceOnlyWhereItsAnswerCannotKeepALostRequestAlive)
{
    for (const StepCase &c : kStepCases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.events);
        PendingAnswers pending;
        for (const char *e = c.events; *e; ++e) {
            switch (*e) {
            case 'R': pending.Add(R, 0); break;
            case 'S': pending.Add(S, 0); break;
            case 'r': pending.Answer(R, 0); break;
            case 's': pending.Answer(S, 0); break;
            }
        }
        EXPECT_EQ(int(pending.NextStep(c.kind)), int(c.step));
    }
}

namespace {

// A sensor and a connection's queries in virtual time, driven as the connection drives
// PendingAnswers: a query takes the steps NextStep gives, asks for at most one request before
// its own, waits up to 1000 ms in all, and wakes when a loss falls due. The sensor answers in
// order, 20 ms each, as its kind and the plan allow; it knows which request each answer
// really answers, so a query that takes another's answer for its own is caught.
class Model
{
public:
    struct Sensor
    {
        bool replies = true;  // sends replies at all
        bool syncs = true;    // sends sync containers at all
    };
    // What becomes of the n-th request of a kind the sensor gets (from 1): lost, or held longer.
    struct Fault
    {
        Kind kind;
        int nth;
        bool lost;
        uint64_t holdMs;
    };

    /// Faults hit only requests sent before \a faultsUntilMs.
    Model(Sensor sensor, std::vector<Fault> faults, uint64_t faultsUntilMs = UINT64_MAX)
        : m_sensor(sensor), m_faults(std::move(faults)), m_faultsUntilMs(faultsUntilMs)
    {
    }

    /// A query of \a kind at the current time. \return whether it got its own answer; a
    /// wrong one is counted in Wrong().
    bool Query(Kind kind)
    {
        const uint64_t deadline = m_nowMs + 1000;
        bool asked = false;
        for (;;) {
            m_pending.TakeLost(m_nowMs);
            const Step step = m_pending.NextStep(kind);
            if (step == Step::Settled)
                break;
            if (!asked && step != Step::Wait) {
                Send(step == Step::AskOther ? PendingAnswers::Other(kind) : kind);
                asked = true;
            }
            if (!RunUntil(deadline, [&] {
                    const Step now = m_pending.NextStep(kind);
                    return now == Step::Settled || (!asked && now != Step::Wait);
                }))
                return false;
        }
        const uint64_t id = Send(kind);
        if (!RunUntil(deadline, [&] { return m_pending.IsSettled(id); }))
            return false;
        if (!m_pending.WasAnswered(id))
            return false;
        if (m_answerOf[id] != id)
            m_wrong.push_back("request " + std::to_string(id) + " took the answer to request " +
                              std::to_string(m_answerOf[id]) + " at " + std::to_string(m_nowMs) + " ms");
        return true;
    }
    /// A request no one waits for (the application's own).
    void Write(Kind kind) { Send(kind); }
    /// Lets time pass: answers come, losses fall due.
    void Pass(uint64_t ms)
    {
        RunUntil(m_nowMs + ms, [] { return false; });
    }
    uint64_t NowMs() const { return m_nowMs; }
    /// When the last request a fault hit went out.
    uint64_t LastFaultMs() const { return m_lastFaultMs; }
    const std::vector<std::string> &Wrong() const { return m_wrong; }

private:
    struct Answer
    {
        uint64_t atMs;
        uint64_t id;
        Kind kind;
    };

    uint64_t Send(Kind kind)
    {
        const uint64_t id = m_pending.Add(kind, m_nowMs);
        const int nth = ++m_received[static_cast<size_t>(kind)];
        uint64_t holdMs = 0;
        for (const Fault &f : m_faults)
            if (f.kind == kind && f.nth == nth && m_nowMs < m_faultsUntilMs) {
                m_lastFaultMs = m_nowMs;
                if (f.lost)
                    return id;
                holdMs = f.holdMs;
            }
        // One request after the other: each answer waits for the one before.
        m_busyUntilMs = std::max(m_busyUntilMs, m_nowMs) + 20 + holdMs;
        if (kind == Kind::Reply ? m_sensor.replies : m_sensor.syncs)
            m_answers.push_back(Answer{m_busyUntilMs, id, kind});
        return id;
    }
    // Runs answers and losses in time order until \a done holds (true) or \a untilMs (false).
    template <typename Done>
    bool RunUntil(uint64_t untilMs, Done done)
    {
        for (;;) {
            m_pending.TakeLost(m_nowMs);
            if (done())
                return true;
            uint64_t next = untilMs;
            if (!m_answers.empty())
                next = std::min(next, m_answers.front().atMs);
            const uint64_t due = m_pending.LossDueMs();
            if (due != PendingAnswers::kNever)
                next = std::min(next, due + 1);
            if (next >= untilMs && m_nowMs >= untilMs)
                return false;
            m_nowMs = std::max(m_nowMs, std::min(next, untilMs));
            while (!m_answers.empty() && m_answers.front().atMs <= m_nowMs) {
                const Answer a = m_answers.front();
                m_answers.pop_front();
                const uint64_t credited = m_pending.Answer(a.kind, m_nowMs);
                if (credited)
                    m_answerOf[credited] = a.id;
            }
        }
    }

    Sensor m_sensor;
    std::vector<Fault> m_faults;
    uint64_t m_faultsUntilMs;
    PendingAnswers m_pending;
    uint64_t m_nowMs = 1;
    uint64_t m_busyUntilMs = 0;
    uint64_t m_lastFaultMs = 0;
    int m_received[2] = {0, 0};  // requests of each kind so far
    std::deque<Answer> m_answers;
    std::map<uint64_t, uint64_t> m_answerOf;  // request credited -> request really answered
    std::vector<std::string> m_wrong;
};

struct ModelCase
{
    const char *name;
    Model::Sensor sensor;
    std::vector<Model::Fault> faults;
    // Queries: a sync query every syncEveryMs (0 never), reply queries back to back between
    // them (or the other way round), and the application's own reply requests every
    // writeEveryMs until writesUntilMs.
    Kind polled;
    uint64_t otherEveryMs;
    uint64_t writeEveryMs;
    uint64_t writesUntilMs;
    // Queries of the polled kind answer again at most this long after the last fault's or
    // write's time (0: not checked).
    uint64_t recoveredWithinMs;
};

const ModelCase kModelCases[] = {
    {"both kinds: a lost reply request", {true, true}, {{R, 2, true, 0}}, R, 1000, 0, 0, 2000},
    {"both kinds: a lost reply request and the sync fence behind it", {true, true},
     {{R, 2, true, 0}, {S, 2, true, 0}}, R, 1000, 0, 0, 3000},
    {"both kinds: a reply held 60 s, everything behind it waiting", {true, true}, {{R, 2, false, 60000}}, R, 1000,
     0, 0, 62000},
    {"both kinds: a reply held 15.6 s, sync queries every 0.3 s", {true, true}, {{R, 2, false, 15600}}, R, 300, 0, 0,
     17000},
    {"both kinds: a sync held 20 s, reply queries every 0.3 s", {true, true}, {{S, 2, false, 20000}}, S, 300, 0, 0,
     22000},
    {"no syncs: a lost reply request, a sync query every second", {true, false}, {{R, 1, true, 0}}, R, 1000, 0, 0,
     17000},
    {"no syncs: a lost reply request, the sync queries polled, a reply query every second", {true, false},
     {{R, 1, true, 0}}, S, 1000, 0, 0, 0},
    {"no replies: a lost sync request, a reply query every second", {false, true}, {{S, 1, true, 0}}, S, 1000, 0, 0,
     17000},
    {"no syncs: the application asks every 0.5 s for 8 s behind a lost reply request", {true, false},
     {{R, 1, true, 0}}, R, 0, 500, 8000, 17000},
    {"no syncs: the application asks every 20 s behind a lost reply request", {true, false}, {{R, 1, true, 0}}, R, 0,
     20000, 60000, 37000},
};

} // namespace

// Queries against sensors that lose, hold or never send answers, in virtual time, driven as
// the connection drives the steps: no query ever takes another request's answer, and the
// queries of a kind the sensor answers get their own again within the bound Ostrek.h gives
// (the cases' last column; 15 s, and 1 s of a query's wait, after the first query that found
// the request owed). Catches a fence that keeps a lost request alive, a loss by time where
// the other kind's answer decides, and a step that can never go on (both kinds lost).
TEST(PendingAnswersModel, NoQueryTakesAnothersAnswerAndEachKindAnswersAgainInTime)
{
    for (const ModelCase &c : kModelCases) {
        SCOPED_TRACE(c.name);
        Model model(c.sensor, c.faults);
        const Kind other = PendingAnswers::Other(c.polled);
        uint64_t nextOtherMs = 1, nextWriteMs = 1, lastWriteMs = 0;
        // When the polled kind's queries first got their own answer after the last fault and
        // the last write.
        uint64_t firstOwnAfterMs = 0;
        while (model.NowMs() < 120000) {
            if (c.writeEveryMs && model.NowMs() >= nextWriteMs && model.NowMs() < c.writesUntilMs) {
                model.Write(R);
                lastWriteMs = model.NowMs();
                nextWriteMs = lastWriteMs + c.writeEveryMs;
            }
            if (c.otherEveryMs && model.NowMs() >= nextOtherMs) {
                model.Query(other);
                nextOtherMs = model.NowMs() + c.otherEveryMs;
            }
            const uint64_t askedMs = model.NowMs();
            const bool own = model.Query(c.polled);
            if (!own || askedMs <= std::max(model.LastFaultMs(), lastWriteMs))
                firstOwnAfterMs = 0;
            else if (!firstOwnAfterMs)
                firstOwnAfterMs = askedMs;
            model.Pass(1);
        }
        const uint64_t quietFromMs = std::max(model.LastFaultMs(), lastWriteMs);
        EXPECT_TRUE(model.Wrong().empty()) << model.Wrong().size() << " wrong, the first: " << model.Wrong()[0];
        if (c.recoveredWithinMs) {
            ASSERT_NE(firstOwnAfterMs, 0u) << "never answered again";
            EXPECT_LE(firstOwnAfterMs - quietFromMs, c.recoveredWithinMs);
        }
    }
}

// A thousand random walks: a sensor of each sort (both kinds, no sync containers, no replies)
// loses requests at random in the first 40 s (and, where it sends both kinds, holds some
// answers up to 30 s, everything behind them waiting), while queries of both kinds come at
// random and the application writes requests of its own. No query ever takes another's
// answer, and in the last 20 s of the two minutes each kind the sensor sends is answered
// again. The old fence step fails it (no syncs: replies never answered again), and so does a
// loss counted from the request's own send (held answers taken for later requests').
TEST(PendingAnswersModel, RandomLossesAndHoldsNeverGiveAWrongAnswerAndEachKindAnswersAgain)
{
    constexpr int kSeeds = 1000;
    int failures = 0;
    for (int seed = 1; seed <= kSeeds && failures < 5; ++seed) {
        std::mt19937 random(seed);
        const int sort = int(random() % 3);
        const Model::Sensor sensor{sort != 2, sort != 1};
        std::vector<Model::Fault> faults;
        for (Kind kind : {R, S})
            for (int nth = 3; nth < 200; ++nth) {
                const unsigned roll = random() % 100;
                if (roll < 8)
                    faults.push_back({kind, nth, true, 0});
                else if (roll < 12 && sort == 0)
                    faults.push_back({kind, nth, false, 1000 + random() % 29000});
            }
        Model model(sensor, faults, 40000);
        bool ownLate[2] = {false, false};  // each kind's own answer in the last 20 s
        while (model.NowMs() < 120000) {
            const unsigned roll = random() % 10;
            if (roll == 0 && model.NowMs() < 40000)
                model.Write(random() % 2 ? R : S);
            const Kind kind = random() % 2 ? R : S;
            const uint64_t askedMs = model.NowMs();
            if (model.Query(kind) && askedMs >= 100000)
                ownLate[static_cast<size_t>(kind)] = true;
            model.Pass(random() % 1500);
        }
        std::string why;
        if (!model.Wrong().empty())
            why = std::to_string(model.Wrong().size()) + " wrong, the first: " + model.Wrong()[0];
        if (sensor.replies && !ownLate[0])
            why += " replies never answered again;";
        if (sensor.syncs && !ownLate[1])
            why += " sync containers never answered again;";
        if (!why.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " (sensor sort " << sort << "):" << why << " last fault at "
                          << model.LastFaultMs();
        }
    }
}

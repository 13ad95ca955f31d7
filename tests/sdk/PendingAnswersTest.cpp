// Which request an answer of the sensor's answers: the sensor answers in order, some answers
// never come, and none names its request.

#include <gtest/gtest.h>

#include <algorithm>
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

constexpr uint64_t kLost = PendingAnswers::kLostAfterMs;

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
    {"a reply that never comes, and the sensor never sends a sync: the fences stay, the reply goes",
     {{0, 'R'}, {1000, 'S'}, {2000, 'S'}}, kLost + 1, {2, 3}, {}},
    {"a reply at the bound is still its request's", {{0, 'R'}, {kLost, 'r'}}, kLost, {}, {1}},
    {"a reply after the bound answers the next request", {{0, 'R'}, {10, 'R'}, {kLost + 1, 'r'}}, kLost + 1, {},
     {2}},
    {"the mirror: a sync that never comes, replies never come either", {{0, 'S'}, {500, 'R'}}, kLost + 1, {2}, {}},
    {"each answer of its kind restarts the clock of the next: a slow sensor's backlog",
     {{0, 'R'}, {0, 'R'}, {0, 'R'}, {kLost - 1, 'r'}, {2 * kLost - 2, 'r'}, {3 * kLost - 3, 'r'}}, 3 * kLost, {},
     {3}},
    {"an answer of the other kind restarts no clock", {{0, 'S'}, {100, 'R'}, {200, 's'}}, kLost + 101, {}, {1}},
    {"after the lost one, a request of its kind is known answered again",
     {{0, 'R'}, {1000, 'S'}, {kLost + 1, 'R'}, {kLost + 21, 'r'}}, kLost + 21, {}, {3}},
};

} // namespace

// A request that has had no answer of its kind for kLostAfterMs is taken for lost, whatever
// the other kind does; one answered within it is its own. Catches a lost request kept for
// good (a sensor that never sends the fence's kind), one given up while its answer may still
// come, and a clock the other kind restarts.
TEST(PendingAnswers, TakesARequestForLostWhenNoAnswerOfItsKindCameForTheBound)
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

// When the next request is due to be taken for lost: a waiter wakes then.
TEST(PendingAnswers, SaysWhenTheNextRequestIsDueToBeTakenForLost)
{
    PendingAnswers pending;
    EXPECT_EQ(pending.LossDueMs(), PendingAnswers::kNever);
    pending.Add(S, 500);
    pending.Add(R, 200);
    EXPECT_EQ(pending.LossDueMs(), 200 + kLost);
    pending.Answer(S, 4000);  // settles the sync only: the reply's clock runs on
    EXPECT_EQ(pending.LossDueMs(), 200 + kLost);
    pending.Add(R, 5000);
    EXPECT_EQ(pending.TakeLost(200 + kLost + 1), 1u);
    EXPECT_EQ(pending.LossDueMs(), 5000 + kLost);
    EXPECT_EQ(pending.TakeLost(5000 + kLost + 1), 1u);
    EXPECT_EQ(pending.LossDueMs(), PendingAnswers::kNever);
}

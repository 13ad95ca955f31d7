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
            case 'R': ids.push_back(pending.Add(R)); break;
            case 'S': ids.push_back(pending.Add(S)); break;
            case 'r': pending.Answer(R, 100 + ids.size()); break;
            case 's': pending.Answer(S); break;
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
    const uint64_t reply = pending.Add(R);
    const uint64_t fence = pending.Add(S);
    EXPECT_NE(reply, 0u);
    EXPECT_GT(fence, reply);
    EXPECT_TRUE(pending.Has(R));
    EXPECT_FALSE(pending.IsSettled(reply));
    // The fence's answer: the reply before it will never come.
    EXPECT_EQ(pending.Answer(S), fence);
    EXPECT_TRUE(pending.IsSettled(reply));
    EXPECT_FALSE(pending.WasAnswered(reply));
    EXPECT_TRUE(pending.WasAnswered(fence));
    EXPECT_FALSE(pending.Has(R));
    EXPECT_EQ(pending.Count(), 0u);
    // The reply's number stays with the request it answered.
    const uint64_t next = pending.Add(R);
    EXPECT_EQ(pending.Answer(R, 7), next);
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
    const uint64_t a = pending.Add(R);
    const uint64_t b = pending.Add(S);
    pending.Clear();
    EXPECT_TRUE(pending.IsSettled(a));
    EXPECT_TRUE(pending.IsSettled(b));
    EXPECT_FALSE(pending.WasAnswered(a));
    EXPECT_EQ(pending.Answer(R), 0u);
    const uint64_t c = pending.Add(R);
    EXPECT_GT(c, b);
    EXPECT_EQ(pending.Answer(R), c);
    EXPECT_TRUE(pending.WasAnswered(c));
}

// More requests pending than it keeps: the oldest are given up, and the newest still get
// their answers.
TEST(PendingAnswers, KeepsTheNewestWhenFull)
{
    PendingAnswers pending;
    std::vector<uint64_t> ids;
    for (size_t n = 0; n < PendingAnswers::kCapacity + 3; ++n)
        ids.push_back(pending.Add(S));
    EXPECT_EQ(pending.Count(), PendingAnswers::kCapacity);
    for (size_t n = 0; n < 3; ++n)
        EXPECT_TRUE(pending.IsSettled(ids[n])) << n;
    EXPECT_FALSE(pending.IsSettled(ids[3]));
    const uint64_t reply = pending.Add(R);
    EXPECT_EQ(pending.Answer(R), reply);
    EXPECT_TRUE(pending.WasAnswered(reply));
    EXPECT_EQ(pending.Count(), 0u);
}

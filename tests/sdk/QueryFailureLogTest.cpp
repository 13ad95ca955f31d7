// Which failed queries the SDK's log names: each call and reason once per run of failures of
// its kind, then counts, so that a sensor that answers nothing for an hour, or never sends one
// kind, costs a few lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/QueryFailureLog.h"

namespace {

const char kNoReply[] = "no reply within 1000 ms";
const char kOwed[] = "an earlier request's reply is still owed";
const char kNoSync[] = "no sync container within 1000 ms";
constexpr size_t kReply = 0;
constexpr size_t kSync = 1;

struct Event
{
    uint64_t atMs;
    size_t kind;
    const char *call;
    const char *why;  // null: answered
};

std::vector<std::string> Lines(const std::vector<Event> &events)
{
    QueryFailureLog log;
    std::vector<std::string> lines;
    for (const Event &e : events)
        log.Note(e.kind, e.kind == kReply ? "reply" : "sync container", e.call, e.why, e.atMs, lines);
    return lines;
}

} // namespace

// The first failure of each call and reason in a run is written, naming both; the same again
// is only counted; an answered query of its kind ends the run with the count, and the next
// failure is written again. Catches a line per failure (the flood) and a run that never ends.
TEST(QueryFailureLog, WritesEachCallAndReasonOncePerRunAndTheCountWhenItEnds)
{
    const std::vector<std::string> lines = Lines({
        {0, kReply, "GetInfo settings1 (reply)", kNoReply},
        {1000, kReply, "GetInfo settings1 (reply)", kOwed},
        {2000, kReply, "GetInfo settings1 (reply)", kOwed},
        {3000, kReply, "GetInfo settings2 (reply)", kOwed},
        {4000, kReply, "GetInfo settings1 (reply)", kOwed},
        {5000, kReply, "GetInfo settings1 (reply)", nullptr},
        {6000, kReply, "GetInfo settings1 (reply)", nullptr},
        {7000, kReply, "GetInfo settings1 (reply)", kOwed},
    });
    EXPECT_EQ(lines, std::vector<std::string>({
                         "GetInfo settings1 (reply) failed: no reply within 1000 ms",
                         "GetInfo settings1 (reply) failed: an earlier request's reply is still owed",
                         "GetInfo settings2 (reply) failed: an earlier request's reply is still owed",
                         "GetInfo settings1 (reply) answered again, after 5 failed queries in 5 s",
                         "GetInfo settings1 (reply) failed: an earlier request's reply is still owed",
                     }));
}

// A sensor without sync containers: sync queries fail for good while the settings queries
// in between are answered. Their run goes on: one line, not one per sync query. Catches a
// run that an answer of the other kind ends (24 lines for 12 sync queries between 12 settings
// queries, 600 in ten minutes).
TEST(QueryFailureLog, AnAnswerOfTheOtherKindEndsNoRun)
{
    std::vector<Event> events;
    for (uint64_t n = 0; n < 12; ++n) {
        events.push_back({n * 2000, kSync, "GetInfo sync (sync container)", kNoSync});
        events.push_back({n * 2000 + 1000, kReply, "GetInfo settings1 (reply)", nullptr});
    }
    EXPECT_EQ(Lines(events), std::vector<std::string>({"GetInfo sync (sync container) failed: no sync container "
                                                       "within 1000 ms"}));
}

// A sensor that never answers: a query a second for ten minutes writes the first failure and
// then one count a minute, not six hundred lines.
TEST(QueryFailureLog, AnEndlessRunWritesOneCountAMinute)
{
    QueryFailureLog log;
    std::vector<std::string> lines;
    for (uint64_t t = 0; t < 600000; t += 1000)
        log.Note(kSync, "sync container", "GetInfo sync (sync container)", kNoSync, t, lines);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "GetInfo sync (sync container) failed: no sync container within 1000 ms");
    EXPECT_EQ(lines[1], "60 more failed queries for a sync container, repeats of the failures above, in 60 s; "
                        "still failing");
    EXPECT_EQ(lines[9], lines[1]);
    log.Note(kSync, "sync container", "GetInfo sync (sync container)", nullptr, 600000, lines);
    EXPECT_EQ(lines.back(), "GetInfo sync (sync container) answered again, after 600 failed queries in 600 s");
}

// The rule by which queries take answers for their own, proved on every small case: the
// connection's own decisions (RunQuery, AnswerQuery, PendingAnswers) against a modelled
// sensor in virtual time (tests/sdk/AnswerModel.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/AnswerModel.h"

using namespace AnswerModel;

namespace {

// How soon each kind the sensor sends answers again once the faults are over, as Ostrek.h
// states it: where the sensor sent both kinds on the link, within the queries of 3 s; where
// a request had to be given up by time, 15 s after the first request of the other kind that
// went out behind it, plus the look behind the first answer and the waits of the queries
// under way.
constexpr uint64_t kBothKindsFailedQueries = 1;
constexpr uint64_t kOneKindAgainMs = PendingAnswers::kLostAfterMs + 4000;

constexpr Fate kFates[] = {Fate::Answer, Fate::Lose, Fate::Hold};
constexpr Sort kSorts[] = {Sort::Both, Sort::NoSync, Sort::RepliesStop};

const char *FateLetter(Fate fate)
{
    return fate == Fate::Answer ? "a" : fate == Fate::Lose ? "l" : "h";
}

// One small case: what the sensor does with its first requests, the queries' kinds in
// order, and what else happens between them.
struct Case
{
    Sort sort;
    std::vector<Fate> fates;
    std::vector<Kind> queries;
    bool pauses;          // a pause after each query (one thread), or none (two threads)
    int linkUpBefore;     // the link comes up again before this query (-1 never)
    int writeKind;        // the application writes a request of this kind (-1 none) before query 2
    uint64_t paceMs = 20;
    uint64_t holdMs = 20000;

    std::string Name() const
    {
        std::string name = std::string(SortName(sort)) + ", fates ";
        for (Fate f : fates)
            name += FateLetter(f);
        name += ", queries ";
        for (Kind k : queries)
            name += k == R ? "R" : "S";
        name += pauses ? ", with pauses" : ", back to back";
        if (linkUpBefore >= 0)
            name += ", link up before query " + std::to_string(linkUpBefore + 1);
        if (writeKind >= 0)
            name += std::string(", the application asks for a ") + (writeKind == 0 ? "reply" : "sync container");
        name += ", pace " + std::to_string(paceMs) + " ms, held " + std::to_string(holdMs) + " ms";
        return name;
    }
};

// What a case showed; empty when it kept both promises.
struct Stats
{
    uint64_t mostFailed = 0;      // where nothing was given up by time
    uint64_t slowestAgainMs = 0;  // where something was, queries back to back
};

std::string RunCase(const Case &c, Stats *stats = nullptr)
{
    Model::Options options;
    options.sort = c.sort;
    options.fates = c.fates;
    options.paceMs = c.paceMs;
    options.holdMs = c.holdMs;
    Model model(options);
    // For each kind, counted from when the faults were over (a held answer's coming, a link
    // up and the application's write among them; each starts the count anew): the queries
    // that failed before one was answered, and when that one ended.
    uint64_t faultsOverMs = model.LastFaultMs();
    uint64_t failed[2] = {0, 0};
    uint64_t firstMs[2] = {0, 0};  // when its first query after the faults began
    uint64_t againMs[2] = {0, 0};  // how long after that one was answered
    auto query = [&](Kind kind) {
        const uint64_t askedMs = model.NowMs();
        const bool answered = model.Query(kind) == AnswerQuery::Outcome::Answered;
        if (model.LastFaultMs() != faultsOverMs) {
            faultsOverMs = model.LastFaultMs();
            failed[0] = failed[1] = firstMs[0] = firstMs[1] = againMs[0] = againMs[1] = 0;
            return;
        }
        if (askedMs <= faultsOverMs || againMs[Index(kind)])
            return;
        if (!firstMs[Index(kind)])
            firstMs[Index(kind)] = askedMs;
        if (answered)
            againMs[Index(kind)] = std::max<uint64_t>(model.NowMs() - firstMs[Index(kind)], 1);
        else
            ++failed[Index(kind)];
    };
    for (size_t q = 0; q < c.queries.size(); ++q) {
        if (c.linkUpBefore == int(q))
            model.LinkUp();
        if (c.writeKind >= 0 && q == 1)
            model.Write(c.writeKind == 0 ? R : S);
        query(c.queries[q]);
        if (c.pauses)
            model.Pass(1500);
    }
    // Then queries of both kinds in turn, until each kind the sensor sends answered again
    // after the faults were over (a held answer may still be on its way: its coming ends
    // them).
    auto checked = [&](Kind kind) {
        if (!model.Sends(kind))
            return false;
        // A sensor that stopped replying on a link where it replied is broken: once a sync
        // request of the link was lost or held, nothing tells which request a sync container
        // answers (Ostrek.h says so).
        if (kind == S && c.sort == Sort::RepliesStop && model.RepliedOnLink() && model.FaultOnLink(S))
            return false;
        return true;
    };
    // A minute after the faults were over, every hold of the plan long done.
    const uint64_t capMs = model.NowMs() + 10 * c.holdMs + 120000;
    Kind next = R;
    while (model.NowMs() < std::min(capMs, model.LastFaultMs() + 60000) || model.HoldPending()) {
        const bool done = (!checked(R) || againMs[0]) && (!checked(S) || againMs[1]);
        if (done && !model.HoldPending())
            break;
        query(next);
        next = next == R ? S : R;
        if (c.pauses)
            model.Pass(1500);
    }
    std::string why;
    // No answer is ever taken for another's where no request was given up by time, nor
    // where the link stalled only once; elsewhere at most one for each request given up,
    // and where it stalled twice only such a request's late answer.
    const size_t holds = size_t(std::count(c.fates.begin(), c.fates.end(), Fate::Hold));
    const size_t allowedWrong = model.Guesses() == 0 || holds <= 1 ? 0 : size_t(model.Guesses());
    if (model.Wrong().size() > allowedWrong || (holds <= 2 && !model.WrongNotGivenUp().empty()))
        why += std::to_string(model.Wrong().size()) + " wrong answers (" + std::to_string(model.Guesses()) +
               " requests given up by time), the first: " + model.Wrong()[0] + "; ";
    if (!model.BadGuesses().empty())
        why += model.BadGuesses()[0] + "; ";
    for (Kind kind : {R, S}) {
        if (!checked(kind))
            continue;
        const char *name = PendingAnswers::KindName(kind);
        const uint64_t ms = againMs[Index(kind)];
        if (!ms) {
            why += std::string(name) + " queries never answered again; ";
            continue;
        }
        if (model.Guesses() == 0 && failed[Index(kind)] > kBothKindsFailedQueries)
            why += std::string(name) + " queries answered again only after " + std::to_string(failed[Index(kind)]) +
                   " failed; ";
        if (model.Guesses() != 0 && !c.pauses && ms > kOneKindAgainMs)
            why += std::string(name) + " queries answered again only " + std::to_string(ms) +
                   " ms after the first of them after the faults; ";
        if (stats) {
            if (model.Guesses() == 0)
                stats->mostFailed = std::max(stats->mostFailed, failed[Index(kind)]);
            else if (!c.pauses)
                stats->slowestAgainMs = std::max(stats->slowestAgainMs, ms);
        }
    }
    return why;
}

// Every case of the sizes given, or every stride-th of them (a slower build samples), shared
// out among threads: each case is a model of its own.
struct Sweep
{
    int requests = 6;
    int queries = 6;
    uint64_t stride = 1;
    std::atomic<uint64_t> cases{0};

    void Each(const std::function<void(const Case &)> &check)
    {
        uint64_t fateCount = 1;
        for (int n = 0; n < requests; ++n)
            fateCount *= 3;
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                uint64_t index = 0;
                for (Sort sort : kSorts)
                    for (uint64_t fateCode = 0; fateCode < fateCount; ++fateCode)
                        for (uint32_t order = 0; order < (1u << queries); ++order)
                            for (bool pauses : {false, true})
                                for (int linkUp = -1; linkUp < queries; ++linkUp)
                                    for (int write = -1; write < 2; ++write) {
                                        const uint64_t n = index++;
                                        if (n % stride || (n / stride) % threads != t)
                                            continue;
                                        Case c{sort, {}, {}, pauses, linkUp, write};
                                        for (uint64_t code = fateCode, r = 0; r < uint64_t(requests); ++r, code /= 3)
                                            c.fates.push_back(kFates[code % 3]);
                                        for (int q = 0; q < queries; ++q)
                                            c.queries.push_back(order & (1u << q) ? S : R);
                                        ++cases;
                                        check(c);
                                    }
            });
        for (std::thread &worker : workers)
            worker.join();
    }
};

uint64_t StrideFromEnvironment(uint64_t fallback)
{
    const char *text = std::getenv("POVIX_ANSWER_MODEL_STRIDE");
    const long value = text ? std::atol(text) : 0;
    return value > 0 ? uint64_t(value) : fallback;
}

#ifdef NDEBUG
constexpr uint64_t kDefaultStride = 1;
#else
// Unoptimised and sanitised builds run a sample of the same cases: every 29th.
constexpr uint64_t kDefaultStride = 29;
#endif

} // namespace

// The first six requests of a link each answered, lost or held 20 s (everything behind it
// waiting), six queries of the two kinds in every order, back to back (two threads) or with
// pauses (one thread), a link up before any of them or none, the application's own request
// of either kind or none, on each sort of sensor. No query takes another request's answer,
// no request is given up by time where Ostrek.h says none is, and each kind the sensor sends
// answers again within the bound Ostrek.h states once the faults are over.
TEST(AnswerModel, EverySmallCaseKeepsBothPromises)
{
    Sweep sweep;
    sweep.stride = StrideFromEnvironment(kDefaultStride);
    const auto start = std::chrono::steady_clock::now();
    std::mutex mutex;  // guards what follows
    uint64_t failures = 0;
    Stats stats;
    std::vector<std::string> first;
    sweep.Each([&](const Case &c) {
        Stats own;
        const std::string why = RunCase(c, &own);
        std::lock_guard<std::mutex> lock(mutex);
        stats.mostFailed = std::max(stats.mostFailed, own.mostFailed);
        stats.slowestAgainMs = std::max(stats.slowestAgainMs, own.slowestAgainMs);
        if (!why.empty() && ++failures <= 5)
            first.push_back(c.Name() + ": " + why);
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("answer model: %llu cases (every %llu of 729 request fates x %d query orders x 2 pacings x %d "
                "link ups x 3 writes x 3 sensors) in %.1f s; at most %llu failed queries of a kind after the "
                "faults where nothing was given up by time, at most %llu ms to an answer where something was\n",
                (unsigned long long)sweep.cases.load(), (unsigned long long)sweep.stride, 1 << sweep.queries,
                sweep.queries + 1, seconds, (unsigned long long)stats.mostFailed,
                (unsigned long long)stats.slowestAgainMs);
    for (const std::string &line : first)
        ADD_FAILURE() << line;
    EXPECT_EQ(failures, 0u);
}

namespace {

using Planned = Model::Options::Planned;

// A sensor that loses or holds the nth request of a kind (from 1; the sync request of the
// link up is the first sync), queried as the columns say.
struct PlanCase
{
    const char *name;
    Sort sort;
    Kind faultKind;
    int nth;
    Fate fate;
    uint64_t holdMs;
    // Queries: those of `polled` back to back, one of the other kind every otherEveryMs (0
    // never), the application's own reply requests every writeEveryMs until writesUntilMs.
    Kind polled;
    uint64_t otherEveryMs;
    uint64_t writeEveryMs;
    uint64_t writesUntilMs;
    // The polled kind's queries answer again at most this long after the first of them
    // after the last fault or write (0: none is, the sensor never sends that kind).
    uint64_t againWithinMs;
};

const PlanCase kPlanCases[] = {
    {"both kinds: a lost reply request", Sort::Both, R, 2, Fate::Lose, 0, R, 1000, 0, 0, 2000},
    {"both kinds: a reply held 60 s, everything behind it waiting", Sort::Both, R, 2, Fate::Hold, 60000, R, 1000, 0, 0,
     2000},
    {"both kinds: a reply held 15.6 s, sync queries every 0.3 s", Sort::Both, R, 2, Fate::Hold, 15600, R, 300, 0, 0,
     2000},
    {"both kinds: a sync held 20 s, reply queries every 0.3 s", Sort::Both, S, 2, Fate::Hold, 20000, S, 300, 0, 0,
     2000},
    {"both kinds: the link-up sync held 20 s, reply queries every 0.3 s", Sort::Both, S, 1, Fate::Hold, 20000, R, 300,
     0, 0, 2000},
    {"both kinds: the link-up sync lost", Sort::Both, S, 1, Fate::Lose, 0, S, 1000, 0, 0, 2000},
    {"no syncs: a lost reply request, a sync query every second", Sort::NoSync, R, 2, Fate::Lose, 0, R, 1000, 0, 0,
     kOneKindAgainMs},
    {"no syncs: a reply held 20 s, a sync query every second", Sort::NoSync, R, 2, Fate::Hold, 20000, R, 1000, 0, 0,
     kOneKindAgainMs},
    {"no syncs: a lost reply request, the sync queries polled, a reply query every second", Sort::NoSync, R, 2,
     Fate::Lose, 0, S, 1000, 0, 0, 0},
    {"no replies: a lost sync request, a reply query every second", Sort::RepliesStop, S, 2, Fate::Lose, 0, S, 1000, 0,
     0, 0},
    {"no syncs: the application asks every 0.5 s for 8 s behind a lost reply request", Sort::NoSync, R, 1, Fate::Lose,
     0, R, 0, 500, 8000, kOneKindAgainMs},
    {"no syncs: the application asks every 20 s behind a lost reply request", Sort::NoSync, R, 1, Fate::Lose, 0, R, 0,
     20000, 60000, kOneKindAgainMs},
};

} // namespace

// Sensors that lose, hold or never send answers, queried for two minutes as the table says.
// No query takes another's answer, and the polled kind answers again within the bound
// Ostrek.h gives, counted from its first query after the last fault (or the application's
// last write).
TEST(AnswerModel, PlannedFaultsKeepBothPromises)
{
    for (const PlanCase &c : kPlanCases) {
        SCOPED_TRACE(c.name);
        Model::Options options;
        options.sort = c.sort;
        options.plan = [&c](Kind kind, int nth) {
            return kind == c.faultKind && nth == c.nth ? Planned{c.fate, c.holdMs} : Planned{};
        };
        Model model(options);
        const Kind other = PendingAnswers::Other(c.polled);
        uint64_t nextOtherMs = 1, nextWriteMs = 1, lastWriteMs = 0;
        uint64_t firstAfterMs = 0, againMs = 0, quietFromMs = 0;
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
            const uint64_t quiet = std::max(model.LastFaultMs(), lastWriteMs);
            if (quiet != quietFromMs)
                quietFromMs = quiet, firstAfterMs = againMs = 0;
            const uint64_t askedMs = model.NowMs();
            const bool own = model.Query(c.polled) == AnswerQuery::Outcome::Answered;
            if (askedMs > quietFromMs && !firstAfterMs)
                firstAfterMs = askedMs;
            if (own && firstAfterMs && !againMs)
                againMs = model.NowMs() - firstAfterMs;
            model.Pass(1);
        }
        EXPECT_TRUE(model.Wrong().empty()) << model.Wrong().size() << " wrong, the first: " << model.Wrong()[0];
        EXPECT_TRUE(model.BadGuesses().empty()) << model.BadGuesses()[0];
        if (c.againWithinMs) {
            ASSERT_NE(againMs, 0u) << "never answered again";
            EXPECT_LE(againMs, c.againWithinMs);
        }
    }
}

// A thousand random walks: a sensor of each sort loses requests at random in the first 40 s
// and holds some answers up to 30 s (everything behind them waiting), while queries of both
// kinds come at random and the application writes requests of its own. Where nothing was
// given up by time, no query takes another's answer; where something was, at most one for
// each; and in the last 20 s of the two minutes each kind the sensor sends is answered again.
TEST(AnswerModel, RandomLossesAndHoldsKeepBothPromises)
{
    constexpr int kSeeds = 1000;
    int failures = 0;
    for (int seed = 1; seed <= kSeeds && failures < 5; ++seed) {
        std::mt19937 random(seed);
        const Sort sort = kSorts[random() % 3];
        std::vector<Planned> plan[2];
        for (Kind kind : {R, S})
            for (int nth = 1; nth < 400; ++nth) {
                const unsigned roll = random() % 100;
                if (roll < 8)
                    plan[Index(kind)].push_back(Planned{Fate::Lose, 0});
                else if (roll < 12)
                    plan[Index(kind)].push_back(Planned{Fate::Hold, 1000 + random() % 29000});
                else
                    plan[Index(kind)].push_back(Planned{});
            }
        Model::Options options;
        options.sort = sort;
        options.faultsUntilMs = 40000;
        options.plan = [&plan](Kind kind, int nth) {
            const std::vector<Planned> &p = plan[Index(kind)];
            return size_t(nth) <= p.size() ? p[size_t(nth) - 1] : Planned{};
        };
        Model model(options);
        bool ownLate[2] = {false, false};  // each kind's own answer in the last 20 s
        while (model.NowMs() < 120000) {
            if (random() % 10 == 0 && model.NowMs() < 40000)
                model.Write(random() % 2 ? R : S);
            const Kind kind = random() % 2 ? R : S;
            const uint64_t askedMs = model.NowMs();
            if (model.Query(kind) == AnswerQuery::Outcome::Answered && askedMs >= 100000)
                ownLate[Index(kind)] = true;
            model.Pass(random() % 1500);
        }
        std::string why;
        const size_t allowed = size_t(model.Guesses());
        if (model.Wrong().size() > allowed)
            why += std::to_string(model.Wrong().size()) + " wrong (" + std::to_string(allowed) +
                   " given up by time), the first: " + model.Wrong()[0] + ";";
        if (!model.BadGuesses().empty())
            why += " " + model.BadGuesses()[0] + ";";
        for (Kind kind : {R, S})
            if (model.Sends(kind) && !ownLate[Index(kind)] &&
                !(sort == Sort::RepliesStop && kind == S && model.RepliedOnLink() && model.FaultOnLink(S)))
                why += std::string(" ") + PendingAnswers::KindName(kind) + " queries never answered again;";
        if (!why.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " (" << SortName(sort) << "):" << why;
        }
    }
}

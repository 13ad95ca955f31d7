// The rule by which queries take answers for their own, proved on every small case: the
// connection's own decisions (RunQuery, AnswerQuery, PendingAnswers) against a modelled
// sensor in virtual time (tests/sdk/AnswerModel.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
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

// Every case of the sizes given, or every stride-th of them (a slower build samples).
struct Sweep
{
    int requests = 6;
    int queries = 6;
    uint64_t stride = 1;
    uint64_t cases = 0;
    uint64_t failures = 0;
    Stats stats;

    void Each(const std::function<void(const Case &)> &check)
    {
        uint64_t fateCount = 1;
        for (int n = 0; n < requests; ++n)
            fateCount *= 3;
        uint64_t index = 0;
        for (Sort sort : kSorts)
            for (uint64_t fateCode = 0; fateCode < fateCount; ++fateCode)
                for (uint32_t order = 0; order < (1u << queries); ++order)
                    for (bool pauses : {false, true})
                        for (int linkUp = -1; linkUp < queries; ++linkUp)
                            for (int write = -1; write < 2; ++write) {
                                if (index++ % stride)
                                    continue;
                                Case c{sort, {}, {}, pauses, linkUp, write};
                                for (uint64_t code = fateCode, n = 0; n < uint64_t(requests); ++n, code /= 3)
                                    c.fates.push_back(kFates[code % 3]);
                                for (int q = 0; q < queries; ++q)
                                    c.queries.push_back(order & (1u << q) ? S : R);
                                ++cases;
                                check(c);
                            }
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
    std::vector<std::string> first;
    sweep.Each([&](const Case &c) {
        const std::string why = RunCase(c, &sweep.stats);
        if (why.empty())
            return;
        if (++sweep.failures <= 5)
            first.push_back(c.Name() + ": " + why);
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("answer model: %llu cases (every %llu of %d request fates x %d query orders x 2 pacings x %d "
                "link ups x 3 writes x 3 sensors) in %.1f s; at most %llu failed queries of a kind after the "
                "faults where nothing was given up by time, at most %llu ms to an answer where something was\n",
                (unsigned long long)sweep.cases, (unsigned long long)sweep.stride, 729, 1 << sweep.queries,
                sweep.queries + 1, seconds, (unsigned long long)sweep.stats.mostFailed,
                (unsigned long long)sweep.stats.slowestAgainMs);
    for (const std::string &line : first)
        ADD_FAILURE() << line;
    EXPECT_EQ(sweep.failures, 0u);
}

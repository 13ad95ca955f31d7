/*
 * Sorts the outcome of a query into new failure, repeat or answer and appends at most one line to
 * the caller's list, from counters kept per kind.
 */
#include "sdk/QueryFailureLog.h"

#include <algorithm>

void QueryFailureLog::Note(size_t kind, const char *kindName, const std::string &call, const char *why,
                           uint64_t nowMs, std::vector<std::string> &lines)
{
    if (kind >= kKinds)
        return;
    Run &run = m_runs[kind];
    if (!why) {
        if (run.failed == 0)
            return;
        lines.push_back(call + " answered again, after " + std::to_string(run.failed) + " failed queries in " +
                        std::to_string((nowMs - run.startMs) / 1000) + " s");
        // Forgets the written texts too, so the next run names the same failure afresh.
        run = Run{};
        return;
    }
    if (run.failed++ == 0) {
        run.startMs = nowMs;
        run.countWrittenMs = nowMs;
    }
    std::string key = call + " failed: " + why;
    if (std::find(run.written.begin(), run.written.end(), key) == run.written.end()) {
        lines.push_back(key);
        run.written.push_back(std::move(key));
        // Leaves before the summary test, so a count that is due waits for the next repeat.
        return;
    }
    ++run.unwritten;
    if (nowMs - run.countWrittenMs >= kSummaryEveryMs) {
        lines.push_back(std::to_string(run.unwritten) + " more failed queries for a " + kindName +
                        ", repeats of the failures above, in " +
                        std::to_string((nowMs - run.countWrittenMs) / 1000) + " s; still failing");
        run.unwritten = 0;
        run.countWrittenMs = nowMs;
    }
}

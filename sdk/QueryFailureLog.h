#pragma once

#include <cstdint>
#include <string>
#include <vector>

/**
 * Which failed queries of a connection the log names, so that a sensor that
 * answers nothing for an hour costs a few lines, not one per query.
 *
 * A failure is written the first time its call fails for its reason in a
 * run of failures (the queries since the last one that was answered); the
 * same call failing for the same reason again in that run is only counted.
 * The count is written when the run ends (a query is answered) and, while
 * it goes on, at most once every kSummaryEveryMs. So a run writes at most
 * one line per call and reason, and one line a minute.
 *
 * Times are milliseconds of one monotonic clock, given by the caller.
 * Nothing here is locked: the connection guards it.
 */
class QueryFailureLog
{
public:
    static constexpr uint64_t kSummaryEveryMs = 60000;

    /**
     * \brief A query ended at \a nowMs.
     * \param call What was called ("GetInfo settings1"), with its kind.
     * \param why Why it failed; null when it was answered.
     * \param lines Takes the lines to write now, if any.
     */
    void Note(const std::string &call, const char *why, uint64_t nowMs, std::vector<std::string> &lines);

private:
    std::vector<std::string> m_written;  // "call: why" of this run's lines
    uint64_t m_uiFailed = 0;             // failures in this run
    uint64_t m_uiUnwritten = 0;          // counted since the last line that gave a count
    uint64_t m_uiRunStartMs = 0;
    uint64_t m_uiCountWrittenMs = 0;     // when a count was last written (or the run began)
};

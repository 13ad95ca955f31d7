#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/**
 * Which failed queries of a connection the log names, so that a sensor that
 * answers nothing for an hour, or never sends one kind of answer, costs a
 * few lines, not one per query.
 *
 * The failures of each kind of answer (reply, sync container) form runs of
 * their own: from the first failure of the kind to the next query of that
 * kind that is answered; an answer of the other kind ends nothing (on a
 * sensor without sync containers the sync queries fail for good while the
 * replies come). A failure is written the first time its call fails for its
 * reason in its run; the same call failing for the same reason again in
 * that run is only counted. The count is written when the run ends and,
 * while it goes on, at most once every kSummaryEveryMs. So a run writes at
 * most one line per call and reason, and one line a minute.
 *
 * Times are milliseconds of one monotonic clock, given by the caller.
 * Nothing here is locked: the connection guards it.
 */
class QueryFailureLog
{
public:
    static constexpr uint64_t kSummaryEveryMs = 60000;
    static constexpr size_t kKinds = 2;

    /**
     * \brief A query for an answer of kind \a kind (below kKinds, named
     * \a kindName in the count line) ended at \a nowMs.
     * \param call What was called ("GetInfo settings1 (reply)").
     * \param why Why it failed; null when it was answered.
     * \param lines Takes the lines to write now, if any.
     */
    void Note(size_t kind, const char *kindName, const std::string &call, const char *why, uint64_t nowMs,
              std::vector<std::string> &lines);

private:
    struct Run
    {
        std::vector<std::string> written;  // "call: why" of this run's lines
        uint64_t failed = 0;               // failures in this run
        uint64_t unwritten = 0;            // counted since the last line that gave a count
        uint64_t startMs = 0;
        uint64_t countWrittenMs = 0;       // when a count was last written (or the run began)
    };
    std::array<Run, kKinds> m_runs;
};

#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace GenTLCore {
namespace PovixTL {

class SensorClock;

/// What a typed read learns about the value it read (numbers as the logs show them).
enum class ReadbackResult : int32_t {
    Timeout = -1,     // differs, and the write is one second old or older
    Repeat = 0,       // differs, and the write is younger: read again
    NoReadback = 1,   // no pending write of this feature
    Match = 2,        // confirms the newest pending write of this feature
};

/// One write that a later read of its feature should confirm.
struct PendingWrite
{
    std::string feature;
    float value;
    int64_t writeTime;  // ns, the SensorControl clock
};

/// The feature of a command: "ROI1WidthX" from "SetROI1WidthX=96\r" and "GetROI1WidthX\r".
std::string ExtractFeatureName(const std::string &command);

/// A value rounded to a step: the multiple at or below it and the next one above.
struct SteppedValue
{
    int32_t lower;
    int32_t upper;
    bool stepped;  // false for a step of 1 or less: lower = upper = the value, truncated
};
SteppedValue RoundToStep(float value, float step);

/**
 * \brief The writes of recent typed sensor writes, waiting to be confirmed by a read.
 *
 * A sensor applies a setting late and may move it to its own granularity, so a read of a
 * feature just written is compared with the write, repeated while the write is younger than
 * one second, and given up after that.
 *
 * \context No lock: used by the command channel on the thread that runs it.
 */
class ReadbackChecker
{
public:
    explicit ReadbackChecker(SensorClock &clock) : clock_(&clock) {}

    /// Appends {feature of \a command, \a value, now}.
    void RecordWrite(const std::string &command, float value);
    /**
     * \brief Compares \a valueRead with the newest pending write of the command's feature.
     *
     * Match and Timeout erase that write and every older one (of any feature); Repeat and
     * NoReadback change nothing.
     */
    ReadbackResult CheckReadback(const std::string &command, float valueRead);
    /// ROI1WidthX (step 16) and ROI1OffsetX (step 32) also match the neighbouring multiples.
    static bool ValuesMatch(const std::string &feature, float written, float read);

    const std::deque<PendingWrite> &Pending() const { return pending_; }

private:
    SensorClock *clock_;
    std::deque<PendingWrite> pending_;  // oldest first
};

} // namespace PovixTL
} // namespace GenTLCore

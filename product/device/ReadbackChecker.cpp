/*
 * Pairs typed sensor writes with the reads that confirm them. A write and a read meet through the
 * feature name cut from their command texts, so both must reduce to the same string. Writes queue
 * in call order with the clock's time, and a read is judged first by value, then by the write's
 * age. A write must therefore be recorded before the read that should confirm it.
 */
#include "product/device/ReadbackChecker.h"

#include <cmath>
#include <ostream>

#include "core/TLLogMessage.h"
#include "product/device/SensorNumbers.h"
#include "product/device/SensorSdk.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

constexpr float kTolerance = 0.0001f;
constexpr int64_t kReadbackLimitNs = 999999999;  // a write this old still gets a repeat

const char *CheckText(ReadbackResult r)
{
    switch (r) {
    case ReadbackResult::NoReadback: return "Check State NoReadback:";
    case ReadbackResult::Match: return "Check State found:";
    case ReadbackResult::Repeat: return "Check State Repeat:";
    default: return "Check State found but Timeout:";
    }
}

} // namespace

std::string ExtractFeatureName(const std::string &command)
{
    std::string name = command;
    if (name.compare(0, 3, "Set") == 0 || name.compare(0, 3, "Get") == 0)
        name.erase(0, 3);
    const size_t eq = name.find('=');
    if (eq != std::string::npos)
        name.erase(eq);
    // Matters for a command without '=', such as a read; otherwise the cut above has already
    // removed the ending.
    const size_t cr = name.find('\r');
    if (cr != std::string::npos)
        name.erase(cr);
    TL_LOG("LowLevel", LogLevelDebug) << "extracted Feature Name: " << name << std::endl;
    return name;
}

SteppedValue RoundToStep(float value, float step)
{
    // Negated so that a NaN step also lands here instead of reaching the division.
    if (!(step > 1)) {
        const int32_t v = TruncateToInt32(value);
        return SteppedValue{v, v, false};
    }
    // With value 100 and step 16, the quotient 6.25 gives q = 6, so lower is 96 and upper 112.
    const int32_t q = TruncateToInt32(value / step);
    const int32_t lower = TruncateToInt32(float(q) * step);
    // In 64 bits: a lower multiple near the top of the range plus the step would overflow.
    const int32_t upper = TruncateToInt32(double(int64_t(TruncateToInt32(step)) + lower));
    return SteppedValue{lower, upper, true};
}

bool ReadbackChecker::ValuesMatch(const std::string &feature, float written, float read)
{
    float step = 0;
    if (feature == "ROI1WidthX")
        step = 16;
    else if (feature == "ROI1OffsetX")
        step = 32;
    if (step == 0)
        return std::fabs(written - read) <= kTolerance;
    // A ROI1WidthX written as 100 is confirmed by a read of 96, 112 or 100 itself.
    const SteppedValue s = RoundToStep(written, step);
    return std::fabs(read - float(s.lower)) < kTolerance || std::fabs(read - float(s.upper)) < kTolerance ||
           std::fabs(read - written) < kTolerance;
}

void ReadbackChecker::RecordWrite(const std::string &command, float value)
{
    const std::string feature = ExtractFeatureName(command);
    pending_.push_back(PendingWrite{feature, value, clock_->NowNs()});
    TL_LOG("LowLevel", LogLevelDebug) << "Register write command:" << feature << " " << value << std::endl;
}

ReadbackResult ReadbackChecker::CheckReadback(const std::string &command, float valueRead)
{
    const std::string feature = ExtractFeatureName(command);
    auto found = pending_.end();
    // Searches backwards, so a feature written twice is judged by its latest value; found stays at
    // end() when nothing matches.
    for (auto it = pending_.end(); it != pending_.begin();) {
        --it;
        if (it->feature == feature) {
            found = it;
            break;
        }
    }
    ReadbackResult result;
    if (found == pending_.end()) {
        result = ReadbackResult::NoReadback;
    } else if (ValuesMatch(feature, found->value, valueRead)) {
        result = ReadbackResult::Match;
        pending_.erase(pending_.begin(), found + 1);
    } else if (clock_->NowNs() - found->writeTime <= kReadbackLimitNs) {
        result = ReadbackResult::Repeat;
    } else {
        result = ReadbackResult::Timeout;
        pending_.erase(pending_.begin(), found + 1);
    }
    TL_LOG("LowLevel", LogLevelDebug) << CheckText(result) << feature << " " << valueRead << std::endl;
    return result;
}

} // namespace PovixTL
} // namespace GenTLCore

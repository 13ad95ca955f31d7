#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>

namespace GenTLCore {

/// Level of one log message; the header shows its word.
enum LogLevel : uint32_t {
    LogLevelAlways = 1,   // "*": whenever logging is on at all
    LogLevelError = 2,    // "Error"
    LogLevelWarning = 3,  // "Warning"
    LogLevelInfo = 4,     // "Info"
    LogLevelDebug = 5,    // "Debug"
    LogLevelTrace = 6,    // "Trace"
};

/**
 * Process-wide log level: a message of level L is written only when this is at least L.
 * 0 (nothing logged) when the library loads; written only by LoggerInit while no consumer
 * call runs, read by everyone without a lock.
 */
extern std::atomic<uint64_t> CurrentLogLevel;

/// Whether a message of \a level is to be built at all.
inline bool IsLogLevelOn(uint32_t level) noexcept
{
    return CurrentLogLevel.load(std::memory_order_relaxed) >= level;
}

/// The header word of \a level: "*", "Error", "Warning", "Info", "Debug", "Trace" or "?".
const char *LogLevelWord(uint32_t level) noexcept;

/**
 * \brief One log line: a fixed-width header, then the caller's text, written to standard
 * error in one output operation when the object is destroyed.
 *
 * Header: category left-aligned in 12 columns, level word left-aligned in 8, calling
 * thread id right-aligned in 8, milliseconds since the epoch right-aligned in 16, four
 * blanks (widths are minimums). The caller streams the text and ends it with std::endl.
 * The line is cut at its first NUL character. A null category leaves the whole line empty.
 *
 * Test the level first (TL_LOG does) so that nothing is formatted while logging is off.
 */
class TLLogMessage : public std::ostringstream
{
public:
    TLLogMessage(const char *category, uint32_t level);
    ~TLLogMessage() override;
};

} // namespace GenTLCore

/// Builds and writes a log line only when the level is on:
///   TL_LOG("Stream", GenTLCore::LogLevelInfo) << "started" << std::endl;
#define TL_LOG(category, level)                   \
    if (!::GenTLCore::IsLogLevelOn(level)) {      \
    } else                                        \
        ::GenTLCore::TLLogMessage((category), (level))

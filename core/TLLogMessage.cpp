#include "core/TLLogMessage.h"

#include <cstdio>
#include <iomanip>
#include <string>

#include <pthread.h>

#include "core/Timing.h"

namespace GenTLCore {

std::atomic<uint64_t> CurrentLogLevel{0};

const char *LogLevelWord(uint32_t level) noexcept
{
    switch (level) {
    case LogLevelAlways:
        return "*";
    case LogLevelError:
        return "Error";
    case LogLevelWarning:
        return "Warning";
    case LogLevelInfo:
        return "Info";
    case LogLevelDebug:
        return "Debug";
    case LogLevelTrace:
        return "Trace";
    default:
        return "?";
    }
}

TLLogMessage::TLLogMessage(const char *category, uint32_t level)
{
    // A null category sets the stream's bad state, so everything after it is dropped too.
    *this << std::left << std::setw(12) << category << std::setw(8) << LogLevelWord(level) << std::right
          << std::setw(8) << static_cast<unsigned long>(pthread_self()) << std::setw(16) << EpochMilliseconds()
          << "    ";
}

TLLogMessage::~TLLogMessage()
{
    try {
        std::string text = str();
        // One C string: the line ends at its first NUL.
        const char *line = text.c_str();
        std::fputs(line, stderr);
    } catch (...) {
        // Losing a log line must never take the caller down.
    }
}

} // namespace GenTLCore

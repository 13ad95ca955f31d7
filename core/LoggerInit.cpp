/*
 * Turns two environment variables into the process-wide log level and resets it to 0 at the end.
 * The single instance is published through an atomic pointer, so the mutex is taken only while
 * that pointer is null.
 */
#include "core/LoggerInit.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <string>

#include "core/GenTLBranding.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

namespace {

std::atomic<LoggerInit *> instance{nullptr};
std::mutex instanceMaking;  // serialises making the instance only

// The variable's value, or null when it is absent (an unnamed variable is absent).
const char *ReadVariable(const std::string &name)
{
    return name.empty() ? nullptr : std::getenv(name.c_str());
}

} // namespace

LoggerInit *LoggerInit::Instance()
{
    LoggerInit *current = instance.load(std::memory_order_acquire);
    if (current != nullptr)
        return current;
    std::lock_guard<std::mutex> lock(instanceMaking);
    // Another thread may have made the instance while this one waited for the mutex.
    current = instance.load(std::memory_order_acquire);
    if (current == nullptr) {
        current = new (std::nothrow) LoggerInit;
        // A failed allocation stores null, so the next call tries again.
        instance.store(current, std::memory_order_release);
    }
    return current;
}

LoggerInit::~LoggerInit()
{
    // Clears the pointer only if it still refers to this object.
    LoggerInit *self = this;
    instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void LoggerInit::Initialize(const StaticInitContext &context)
{
    if (!context.branding)
        return;
    const char *logging = ReadVariable(context.branding->GetLoggingEnvVar());
    // Text without a leading number, such as "yes", converts to 0 and leaves logging off.
    if (logging == nullptr || std::strtoul(logging, nullptr, 0) == 0)
        return;
    const char *level = ReadVariable(context.branding->GetLogLevelEnvVar());
    if (level == nullptr)
        return;
    unsigned long value = std::strtoul(level, nullptr, 0);
    // All bits set: "-1", or a number too large to convert.
    if (value == std::numeric_limits<unsigned long>::max())
        return;
    CurrentLogLevel.store(value, std::memory_order_relaxed);
}

void LoggerInit::Finalize()
{
    CurrentLogLevel.store(0, std::memory_order_relaxed);
}

} // namespace GenTLCore

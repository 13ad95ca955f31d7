#pragma once

#include "core/StaticInitializationHelper.h"

namespace GenTLCore {

/**
 * \brief Sets CurrentLogLevel from the two environment variables the branding names.
 *
 * Logging stays off (the level keeps its value) unless the logging variable exists and
 * holds a non-zero number; then the level variable, when it exists and converts to
 * anything but all bits set, becomes the level. Numbers convert as C's strtoul with base
 * 0 (decimal, "0x" hexadecimal, leading-zero octal).
 */
class LoggerInit : public StaticInitializationHelper
{
public:
    /// The process-wide instance, made on first call (thread-safe); null without memory.
    static LoggerInit *Instance();
    ~LoggerInit() override;

    void Initialize(const StaticInitContext &context) override;
    /// Switches logging off (level 0).
    void Finalize() override;

private:
    LoggerInit() = default;
};

} // namespace GenTLCore

#pragma once

// sdk-loss-check's command line: one table of its arguments, from which the program reads the
// command line and writes its usage, and the tools' tests take what each argument refuses.

#include <string>
#include <vector>

#include "tests/tools/ToolArguments.h"

namespace PovixTools {

/// What sdk-loss-check's command line sets.
struct LossCheckCommandLine
{
    long long sensors = 8;
    long long seconds = 20;
    long long lineTimeUs = 100;
    long long columns = 2048;
};

/// The positional arguments in their order, each bound to its field of \p line (which must
/// outlive the table).
inline std::vector<Argument> LossCheckArguments(LossCheckCommandLine &line)
{
    const LossCheckCommandLine defaults;
    auto whole = [](const char *name, const std::string &help, long long low, long long high, long long &field,
                    long long byDefault) {
        return Argument{name, "", help + ", {takes} (default " + std::to_string(byDefault) + ")",
                        std::to_string(low) + " to " + std::to_string(high),
                        [low, high, &field](const char *v) { return ParseWhole(v, low, high, field); }};
    };
    return {
        whole("sensors", "simulated sensors", 1, 64, line.sensors, defaults.sensors),
        whole("seconds", "how long they stream", 1, 3600, line.seconds, defaults.seconds),
        whole("lineTimeUs", "line time in microseconds", 1, 1000000, line.lineTimeUs, defaults.lineTimeUs),
        whole("columns", "points per profile", 16, 2048, line.columns, defaults.columns),
    };
}

/// The whole usage text.
inline std::string LossCheckUsage()
{
    LossCheckCommandLine defaults;
    return "usage: sdk-loss-check [sensors] [seconds] [lineTimeUs] [columns]\n"
           "Simulated sensors on loopback stream linearised profiles into this process through the\n"
           "Ostrek SDK, one reader thread each; then every container each sensor sent must be read or\n"
           "counted as lost by the SDK.\n" +
           UsageLines(LossCheckArguments(defaults), 12) +
           UsageLines({{"--help", "", "print this and exit", "", nullptr}}, 12) +
           "Exit status 0 when every sensor balances, 1 otherwise, 2 for bad arguments.\n";
}

} // namespace PovixTools

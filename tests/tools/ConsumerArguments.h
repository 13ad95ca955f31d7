#pragma once

// povix-consumer's command line: one table of its options, from which the consumer reads the
// command line and writes its usage, and the tools' tests take what each option refuses.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/ToolArguments.h"

namespace PovixTools {

/// What povix-consumer's command line sets.
struct ConsumerCommandLine
{
    std::string cti;
    std::string device;   // empty: the first free one
    long long frames = 20;
    double lineRate = 1000;
    long long height = 100;
    long long discoveryMs = 1000;
};

/// The producer's file: the one positional argument, which comes first.
inline std::vector<Argument> ConsumerFile(ConsumerCommandLine &line)
{
    return {{"<PovixTL.cti>", "", "the GenTL producer to load (first)", "", [&line](const char *v) {
                 line.cti = v;
                 return true;
             }}};
}

/// The options, each bound to its field of \p line (which must outlive the table).
inline std::vector<Argument> ConsumerOptions(ConsumerCommandLine &line)
{
    const ConsumerCommandLine defaults;
    auto whole = [](long long low, long long &field) {
        return [low, &field](const char *v) { return ParseWhole(v, low, LLONG_MAX, field); };
    };
    return {
        {"--device", "ID", "the device to open, {takes} (default: the first\nfree one)",
         "a device ID or \"#ip#A.B.C.D\"",
         [&line](const char *v) {
             const std::string id = v;
             uint32_t address = 0;
             if (id.empty() || (id.rfind("#ip#", 0) == 0 && !ParseIpv4(id.c_str() + 4, address)))
                 return false;
             line.device = id;
             return true;
         }},
        {"--frames", "N", "frames to receive, {takes} (default " + std::to_string(defaults.frames) + ")",
         "a whole number, at least 2", whole(2, line.frames)},
        {"--line-rate", "HZ", "AcquisitionLineRate, {takes} (default " + std::to_string(int(defaults.lineRate)) + ")",
         "a rate in Hz above 0",
         [&line](const char *v) {
             char *end = nullptr;
             const double rate = std::strtod(v, &end);
             if (end == v || *end != '\0' || !(rate > 0) || !std::isfinite(rate))
                 return false;
             line.lineRate = rate;
             return true;
         }},
        {"--height", "PROFILES", "profiles per frame, {takes} (default " + std::to_string(defaults.height) + ")",
         "a whole number, at least 1", whole(1, line.height)},
        {"--discovery-ms", "MS",
         "discovery time-out of each device list update, up to five until the\nsensor is listed: {takes} (default " +
             std::to_string(defaults.discoveryMs) + ")",
         "milliseconds, at least 0", whole(0, line.discoveryMs)},
    };
}

/// The whole usage text.
inline std::string ConsumerUsage()
{
    ConsumerCommandLine defaults;
    return "usage: povix-consumer <PovixTL.cti> [--device ID] [--frames N] [--line-rate HZ]\n"
           "                      [--height PROFILES] [--discovery-ms MS]\n"
           "Loads the GenTL producer with dlopen, lists the sensors it discovers, opens one, sets the\n"
           "line rate and the frame height, streams frames and prints their rates and some values.\n" +
           UsageLines(ConsumerFile(defaults), 20) + UsageLines(ConsumerOptions(defaults), 20) +
           UsageLines({{"--help", "", "print this and exit", "", nullptr}}, 20);
}

} // namespace PovixTools

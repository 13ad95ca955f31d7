/*
 * Binds each option of the speed measurement to a field of one settings struct, so that parsing
 * and help text come from the same table. SpeedArguments builds the table around a caller's
 * struct: an entry's function checks the word given and writes the field only when it accepts it.
 * SpeedUsage builds the same table around a throwaway struct, just to print it. Fields whose
 * options are not given keep the defaults set in the struct.
 */
#pragma once

// e2e-speed's command line: one table of its options, from which the program reads the command
// line and writes its usage, and the tools' tests take what each option refuses.

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/ToolArguments.h"

namespace PovixTools {

/// What e2e-speed's command line sets.
struct SpeedCommandLine
{
    bool replay = true;
    int rate = 50000;
    // One sensor runs on loopback, several get a namespace each. Their last address byte is 11 +
    // i, so the table's limit of 200 ends at 210, still within a byte.
    int sensors = 1;
    int lineTimeUs = 1;
    // Also the length of the bare receiver's window in replay mode; with the sim source the
    // simulator alone is timed for half of it, but at least 2 s.
    int seconds = 10;
    int width = 2048;
    int rows = 500;
    // With 500 rows, 16 buffers hold 8000 profiles, or 160 ms of stream at 50000 profiles/s.
    int buffers = 16;
};

/// The options, each bound to its field of \p line (which must outlive the table).
inline std::vector<Argument> SpeedArguments(SpeedCommandLine &line)
{
    // A fresh struct, so the help texts show the built-in defaults whatever the caller's line
    // already holds.
    const SpeedCommandLine defaults;
    auto whole = [](int low, int high, int &field) {
        // The reference captured is to the caller's field itself, so it stays valid after whole
        // returns.
        return [low, high, &field](const char *v) {
            long long n = 0;
            if (!ParseWhole(v, low, high, n))
                return false;
            field = int(n);
            return true;
        };
    };
    // This text only describes the range; the bounds passed to whole enforce it, so change both
    // together.
    const std::string toMax = " to " + std::to_string(INT_MAX);
    return {
        {"--source", "sim|replay",
         "{takes} (default replay): sim, the simulator makes each\ncontainer at line time T; replay, containers "
         "built before the\nrun, sent at rate P",
         "sim or replay",
         [&line](const char *v) {
             if (std::strcmp(v, "sim") != 0 && std::strcmp(v, "replay") != 0)
                 return false;
             line.replay = std::strcmp(v, "replay") == 0;
             return true;
         }},
        {"--rate", "P",
         "replayed profiles per second per sensor, {takes}\n(default " + std::to_string(defaults.rate) +
             "; 0: as fast as the connection takes them)",
         "0" + toMax, whole(0, INT_MAX, line.rate)},
        {"--line-time-us", "T",
         "the simulator's line time with --source sim, {takes}\n(default " + std::to_string(defaults.lineTimeUs) +
             ")",
         "1" + toMax, whole(1, INT_MAX, line.lineTimeUs)},
        {"--sensors", "N", "simulated sensors, {takes} (default " + std::to_string(defaults.sensors) + ")",
         "1 to 200", whole(1, 200, line.sensors)},
        {"--seconds", "S", "measured time, {takes} (default " + std::to_string(defaults.seconds) + ")", "1" + toMax,
         whole(1, INT_MAX, line.seconds)},
        {"--width", "W", "points per profile, {takes} (default " + std::to_string(defaults.width) + ")",
         "16" + toMax, whole(16, INT_MAX, line.width)},
        {"--rows", "R", "profiles per frame, {takes} (default " + std::to_string(defaults.rows) + ")", "1" + toMax,
         whole(1, INT_MAX, line.rows)},
        {"--buffers", "B", "consumer buffers, {takes} (default " + std::to_string(defaults.buffers) + ")",
         "2" + toMax, whole(2, INT_MAX, line.buffers)},
        {"--help", "", "print this and exit", "", nullptr},
    };
}

/// The whole usage text.
inline std::string SpeedUsage()
{
    SpeedCommandLine defaults;
    return "usage: e2e-speed [--source sim|replay] [--rate P] [--line-time-us T] [--sensors N]\n"
           "                 [--seconds S] [--width W] [--rows R] [--buffers B]\n"
           "Profiles per second, lost profiles and processor time per profile of PovixTL.cti end to\n"
           "end, against simulated sensors in network namespaces (needs root). POVIX_E2E_CTI names\n"
           "another build of PovixTL.cti to measure.\n" +
           UsageLines(SpeedArguments(defaults), 21);
}

} // namespace PovixTools

#pragma once

// ostrek-demo's command line: one table of its arguments, from which the demo reads the
// command line and writes its usage, and the tools' tests take what each argument refuses.
// Included from beside it (the demo is also built on its own against the installed SDK).

#include <string>
#include <vector>

#include "ToolArguments.h"

namespace PovixTools {

/// What ostrek-demo's command line sets.
struct DemoCommandLine
{
    std::string ip = "127.0.0.1";
    std::string port = "32001";
    int profiles = 500;
    int lineTimeUs = 500;
};

/// The positional arguments in their order, each bound to its field of \p line (which must
/// outlive the table). The address and port are those Ostrek_Connect takes, so a command line
/// it would refuse is refused here, before anything starts.
inline std::vector<Argument> DemoArguments(DemoCommandLine &line)
{
    auto positive = [](int &field) {
        return [&field](const char *v) {
            long long n = 0;
            if (!ParseWhole(v, 1, 100000000, n))
                return false;
            field = int(n);
            return true;
        };
    };
    const DemoCommandLine defaults;
    return {
        {"ip", "", "the sensor's address, {takes} (default " + defaults.ip + ")", "a dotted-decimal IPv4 address",
         [&line](const char *v) {
             uint32_t address = 0;
             if (!ParseIpv4(v, address))
                 return false;
             line.ip = v;
             return true;
         }},
        {"port", "", "its TCP port, {takes} (default " + defaults.port + ")", "1 to 65535",
         [&line](const char *v) {
             // Digits only: "+80" or " 80" is no port the SDK takes.
             long long n = 0;
             if (!(*v >= '0' && *v <= '9') || !ParseWhole(v, 1, 65535, n))
                 return false;
             line.port = v;
             return true;
         }},
        {"profiles", "", "profiles to read, {takes} (default " + std::to_string(defaults.profiles) + ")",
         "a whole number, 1 to 100000000", positive(line.profiles)},
        {"lineTimeUs", "", "line time in microseconds, {takes} (default " + std::to_string(defaults.lineTimeUs) + ")",
         "a whole number, 1 to 100000000", positive(line.lineTimeUs)},
    };
}

/// The whole usage text.
inline std::string DemoUsage()
{
    DemoCommandLine defaults;
    return "usage: ostrek-demo [ip] [port] [profiles] [lineTimeUs]\n"
           "Connects to a sensor over TCP through the Ostrek SDK's flat functions, sets the line time,\n"
           "reads the profiles and prints the rate they came at, a few points and any profiles lost.\n" +
           UsageLines(DemoArguments(defaults), 12) +
           UsageLines({{"--help", "", "print this and exit", "", nullptr}}, 12) +
           "Exit status 0 when every profile came, 1 otherwise, 2 for bad arguments.\n"
           "A simulated sensor to try it with: povix-sim --address 127.0.0.1 --port 32001\n";
}

} // namespace PovixTools

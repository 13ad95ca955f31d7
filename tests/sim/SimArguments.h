#pragma once

// povix-sim's command line: one table of its options, from which main() reads the command
// line and writes the usage, and the tools' tests take what each option refuses.

#include <string>
#include <vector>

#include "tests/sim/SensorSimulator.h"
#include "tests/sim/SimKova.h"
#include "tests/tools/ToolArguments.h"

namespace PovixSim {

/// What povix-sim's command line sets.
struct SimCommandLine
{
    SimulatorConfig config;
    std::string lineTimeUs;   // empty: the sensor's default
    bool verbose = false;
    KovaConfig kova;          // its identity's SensorIdentity part is the sensor's, see main()
    bool kovaOn = false;      // --kova or any --kova-... option
};

/// The options, each bound to its field of \p line (which must outlive the table).
std::vector<PovixTools::Argument> SimArguments(SimCommandLine &line);

/// The whole usage text, the options' lines from SimArguments.
std::string SimUsage();

} // namespace PovixSim

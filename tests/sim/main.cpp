// povix-sim: the simulated sensor as a stand-alone server, for trying the
// producer or an application by hand. Serves until SIGINT or SIGTERM.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tests/sim/SensorSimulator.h"
#include "tests/sim/SimDescriptor.h"
#include "tests/sim/SimKova.h"
#include "tests/tools/ToolArguments.h"

namespace {

std::string UsageText()
{
    const std::string lineTime = PovixSim::DefaultSettings().at("AcquisitionLineTime");
    return "usage: povix-sim [--address A] [--port P] [--linearised] [--line-time-us N] [--verbose]\n"
           "                 [--kova] [--kova-... ...]\n"
           "A simulated sensor: serves the sensor connection on TCP (commands, profiles) and, with\n"
           "--kova, answers discovery on UDP 32003, until SIGINT or SIGTERM.\n"
           "  --address A        IPv4 address to listen on (default 127.0.0.1)\n"
           "  --port P           TCP port (default 32001; 0 picks a free one)\n"
           "  --linearised       send profiles linearised by the sensor (0x021A0602)\n"
           "  --line-time-us N   starting AcquisitionLineTime in microseconds, at least 1 (default " +
           lineTime + ")\n"
           "  --verbose          print every command received\n"
           "  --help             print this and exit\n" +
           PovixSim::KovaUsage();
}

}  // namespace

int main(int argc, char **argv)
{
    using namespace PovixTools;
    const std::string usageText = UsageText();
    const char *usage = usageText.c_str();
    PovixSim::SimulatorConfig config;
    std::string lineTime;
    bool verbose = false;
    PovixSim::KovaConfig kova;
    bool kovaOn = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool valued = a == "--address" || a == "--port" || a == "--line-time-us";
        if (valued && i + 1 >= argc)
            return MissingValue(argv[i], usage);
        std::string problem;
        long long number = 0;
        if (const int k = PovixSim::ParseKovaOption(argc, argv, i, kova, kovaOn, problem)) {
            if (k < 0)
                return RefuseArguments(problem, usage);
        } else if (a == "--address") {
            config.address = argv[++i];
        } else if (a == "--port") {
            if (!ParseWhole(argv[++i], 0, 65535, number))
                return BadValue("--port", argv[i], "0 to 65535", usage);
            config.port = uint16_t(number);
        } else if (a == "--linearised") {
            config.profileKind = PovixSim::ProfileKind::Linearised;
        } else if (a == "--line-time-us") {
            if (!ParseWhole(argv[++i], 1, 0xFFFFFFFFll, number))
                return BadValue("--line-time-us", argv[i], "microseconds, 1 to 4294967295", usage);
            lineTime = argv[i];
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            return UnknownOption(argv[i], usage);
        }
    }

    // Signals are taken synchronously by this thread; the simulator's thread
    // inherits the blocked mask and never sees them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    PovixSim::SensorSimulator sim(config);
    if (!lineTime.empty())
        sim.SetSetting("AcquisitionLineTime", lineTime);
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "povix-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("povix-sim listening on %s:%u\n", config.address.c_str(), unsigned(sim.Port()));
    std::unique_ptr<PovixSim::SimKova> kovaSim;
    if (kovaOn) {
        if (kova.identity.ipAddress.empty())
            kova.identity.ipAddress = config.address;
        // CONNECTED while a host is connected, as a sensor says it.
        kova.hostConnected = [&sim] { return sim.HostConnected(); };
        kovaSim.reset(new PovixSim::SimKova(kova));
        if (!kovaSim->Start(&error)) {
            std::fprintf(stderr, "povix-sim: KOVA: %s\n", error.c_str());
            return 1;
        }
        std::printf("povix-sim answers KOVA on UDP %u as %s\n", unsigned(kova.port), kova.identity.ipAddress.c_str());
    }
    std::fflush(stdout);

    // The printer blocks on the command log; Stop() releases it.
    std::atomic<bool> stopping{false};
    std::thread printer;
    if (verbose) {
        printer = std::thread([&sim, &stopping] {
            size_t printed = 0;
            for (;;) {
                const bool more = sim.WaitForCommandCount(printed + 1, 3600 * 1000);
                auto commands = sim.Commands();
                for (; printed < commands.size(); ++printed) {
                    std::string t = commands[printed].text;
                    if (!t.empty() && t.back() == '\r')
                        t.pop_back();
                    std::printf("[%llu] %s\n", (unsigned long long)commands[printed].session, t.c_str());
                }
                std::fflush(stdout);
                if (!more && stopping)
                    break;
            }
        });
    }
    int sig = 0;
    sigwait(&set, &sig);
    stopping = true;
    if (kovaSim)
        kovaSim->Stop();
    sim.Stop();
    if (printer.joinable())
        printer.join();
    return 0;
}

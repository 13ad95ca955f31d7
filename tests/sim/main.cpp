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
#include "tests/sim/SimArguments.h"
#include "tests/sim/SimKova.h"
#include "tests/tools/ToolArguments.h"

int main(int argc, char **argv)
{
    const std::string usage = PovixSim::SimUsage();
    PovixSim::SimCommandLine line;
    const int status = PovixTools::ReadArguments(argc, argv, PovixSim::SimArguments(line), {}, usage.c_str());
    if (status >= 0)
        return status;   // --help, or a refused command line
    PovixSim::SimulatorConfig &config = line.config;
    PovixSim::KovaConfig &kova = line.kova;
    // One sensor: the connection says who it is as the discovery reply does.
    config.identity = static_cast<const PovixSim::SensorIdentity &>(kova.identity);

    // Signals are taken synchronously by this thread; the simulator's thread
    // inherits the blocked mask and never sees them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    PovixSim::SensorSimulator sim(config);
    if (!line.lineTimeUs.empty())
        sim.SetSetting("AcquisitionLineTime", line.lineTimeUs);
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "povix-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("povix-sim listening on %s:%u\n", config.address.c_str(), unsigned(sim.Port()));
    std::unique_ptr<PovixSim::SimKova> kovaSim;
    if (line.kovaOn) {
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
    if (line.verbose) {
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

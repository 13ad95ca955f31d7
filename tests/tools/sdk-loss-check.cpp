// The SDK's whole check under load: several simulated sensors stream
// linearised profiles at a short line time into one process, one reader
// thread per sensor, for a while; then every container each sensor sent must
// be read or counted by the SDK (full FIFO, reset, wire error), and the
// picture-counter gaps the readers saw must be exactly the counted ones.
//
//   sdk-loss-check [sensors] [seconds] [lineTimeUs] [columns]
//   (defaults 8 20 100 2048)
//
// Exit status 0 when every sensor balances; 1 otherwise; 2 for bad arguments.

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/LossAccounting.h"
#include "tests/tools/ToolArguments.h"

namespace {

const char kUsage[] =
    "usage: sdk-loss-check [sensors] [seconds] [lineTimeUs] [columns]\n"
    "Simulated sensors on loopback stream linearised profiles into this process through the\n"
    "Ostrek SDK, one reader thread each; then every container each sensor sent must be read or\n"
    "counted as lost by the SDK.\n"
    "  sensors     simulated sensors, 1 to 64 (default 8)\n"
    "  seconds     how long they stream, 1 to 3600 (default 20)\n"
    "  lineTimeUs  line time in microseconds, 1 to 1000000 (default 100)\n"
    "  columns     points per profile, 16 to 2048 (default 2048)\n"
    "  --help      print this and exit\n"
    "Exit status 0 when every sensor balances, 1 otherwise, 2 for bad arguments.\n";

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    long long sensorCount = 8, seconds = 20, lineTimeUs = 100, columns = 2048;
    struct Argument
    {
        const char *name;
        long long low, high;
        long long &value;
    };
    const Argument arguments[] = {{"sensors", 1, 64, sensorCount},
                                  {"seconds", 1, 3600, seconds},
                                  {"lineTimeUs", 1, 1000000, lineTimeUs},
                                  {"columns", 16, 2048, columns}};
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && !std::isdigit(static_cast<unsigned char>(argv[i][1])))
            return PovixTools::UnknownOption(argv[i], kUsage);
        if (i > 4)
            return PovixTools::RefuseArguments(std::string("too many arguments: ") + argv[i], kUsage);
        const Argument &a = arguments[i - 1];
        if (!PovixTools::ParseWhole(argv[i], a.low, a.high, a.value)) {
            const std::string range = std::to_string(a.low) + " to " + std::to_string(a.high);
            return PovixTools::BadValue(a.name, argv[i], range.c_str(), kUsage);
        }
    }

    std::vector<std::unique_ptr<losscheck::SensorStream>> sensors;
    for (long long n = 0; n < sensorCount; ++n) {
        sensors.push_back(std::make_unique<losscheck::SensorStream>(uint32_t(lineTimeUs), uint32_t(columns)));
        std::string error;
        if (!sensors.back()->Open(error)) {
            std::fprintf(stderr, "sensor %lld: %s\n", n, error.c_str());
            return 1;
        }
    }
    std::printf("%lld sensors, %lld s at a line time of %lld us, %lld columns of linearised profiles\n", sensorCount,
                seconds, lineTimeUs, columns);
    const auto start = std::chrono::steady_clock::now();
    for (auto &s : sensors)
        s->Start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (auto &s : sensors)
        s->StopAcquisition();
    const double acquired = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Whatever is still on its way is read or counted within a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto &s : sensors)
        while (!s->Drained() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));

    bool balanced = true;
    losscheck::SensorCounts total;
    std::printf("%6s %10s %10s %8s %10s %10s %10s %6s %8s  %s\n", "sensor", "sent", "read", "invalid", "gaps",
                "dropped", "discarded", "wire", "failed", "balance");
    for (size_t n = 0; n < sensors.size(); ++n) {
        const losscheck::SensorCounts c = sensors[n]->Finish();
        sensors[n]->Stop();
        const bool ok = c.Balanced() && c.failedReads == 0;
        balanced = balanced && ok;
        std::printf("%6zu %10llu %10llu %8llu %10llu %10llu %10llu %6llu %8llu  %s\n", n,
                    (unsigned long long)c.sent, (unsigned long long)c.read, (unsigned long long)c.invalid,
                    (unsigned long long)c.gapProfiles, (unsigned long long)c.dropped,
                    (unsigned long long)c.discarded, (unsigned long long)c.wire, (unsigned long long)c.failedReads,
                    ok ? "every gap counted" : "NOT BALANCED");
        total.sent += c.sent;
        total.read += c.read;
        total.gapProfiles += c.gapProfiles;
        total.dropped += c.dropped;
    }
    std::printf("total: %llu sent (%.0f/s per sensor over %.1f s), %llu read, %llu in gaps, %llu dropped\n",
                (unsigned long long)total.sent, double(total.sent) / double(sensorCount) / acquired, acquired,
                (unsigned long long)total.read, (unsigned long long)total.gapProfiles,
                (unsigned long long)total.dropped);
    std::printf("%s\n", balanced ? "every picture-counter gap is accounted for" : "some gaps are NOT accounted for");
    return balanced ? 0 : 1;
}

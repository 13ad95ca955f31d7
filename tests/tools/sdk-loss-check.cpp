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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/LossAccounting.h"
#include "tests/tools/LossCheckArguments.h"

int main(int argc, char **argv)
{
    const std::string usage = PovixTools::LossCheckUsage();
    PovixTools::LossCheckCommandLine line;
    const int status = PovixTools::ReadArguments(argc, argv, {}, PovixTools::LossCheckArguments(line), usage.c_str());
    if (status >= 0)
        return status;
    const long long sensorCount = line.sensors, seconds = line.seconds, lineTimeUs = line.lineTimeUs,
                    columns = line.columns;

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

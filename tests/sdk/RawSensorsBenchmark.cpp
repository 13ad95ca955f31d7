// Eight sensors sending raw profiles (2048 points, linearised here with the
// sensor's table) at a 100 us line time, read by this one process for 20 s
// through Ostrek_GetXZIExtended, one reading thread per sensor, as an
// application reads them. The simulators run as povix-sim processes of their
// own, so the process's CPU time is the SDK's and the readers'.
//
// Reported: profiles per second and sensor, profiles lost (gaps in the
// picture counters: a full FIFO drops what arrives), the cores this process
// used (user + system time over wall time) and its CPU time per profile.
// Goal at 100 us: nothing lost, under 2 cores. The run at 1 ms shows the cost
// per profile with the machine less busy. Not a CI test: it needs the
// machine for itself to mean anything.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/Ostrek.h"
#include "tests/ProcessUsage.h"

namespace {

constexpr int kSensors = 8;
constexpr int kColumns = 2048;
constexpr int kMeasureSeconds = 20;

// One povix-sim process on a free loopback port, stopped with SIGTERM.
class SimProcess
{
public:
    bool Start(bool linearised)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            if (linearised)
                execl(POVIX_SIM_PATH, POVIX_SIM_PATH, "--port", "0", "--linearised", static_cast<char *>(nullptr));
            else
                execl(POVIX_SIM_PATH, POVIX_SIM_PATH, "--port", "0", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        if (m_pid < 0) {
            close(out[0]);
            return false;
        }
        // "povix-sim listening on 127.0.0.1:PORT"
        std::string line;
        char ch = 0;
        while (line.size() < 200 && read(out[0], &ch, 1) == 1 && ch != '\n')
            line += ch;
        close(out[0]);
        const size_t colon = line.rfind(':');
        if (line.find("listening") == std::string::npos || colon == std::string::npos)
            return false;
        m_port = line.substr(colon + 1);
        return true;
    }
    ~SimProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    std::string m_port;
};

struct Reader
{
    void *handle = nullptr;
    std::atomic<bool> counting{false};
    std::atomic<long> profiles{0};
    std::atomic<long> lost{0};
    std::thread thread;

    void Run(const std::atomic<bool> &stop)
    {
        std::vector<double> x(kColumns), z(kColumns);
        std::vector<int> intensity(kColumns), width(kColumns);
        int last = -1;
        while (!stop.load()) {
            int pc = -1;
            const int n = Ostrek_GetXZIExtended(handle, x.data(), z.data(), intensity.data(), width.data(), kColumns,
                                                nullptr, nullptr, 100, nullptr, 0, &pc);
            if (n <= 0)
                continue;
            if (counting.load()) {
                ++profiles;
                if (last >= 0)
                    lost += (pc - last - 1) & 0xFFFF;  // 16-bit counter
            }
            last = pc;
        }
    }
};

bool WaitReady(void *handle)
{
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (Ostrek_GetConnectStatus(handle, &status) == 0 && status == 3)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Arguments: the line time in microseconds; 1 for sensors that linearise
// their profiles themselves, for comparison.
void BM_EightSensors(benchmark::State &state)
{
    SimProcess sims[kSensors];
    Reader readers[kSensors];
    for (int i = 0; i < kSensors; ++i) {
        if (!sims[i].Start(state.range(1) != 0)) {
            state.SkipWithError("povix-sim did not start");
            return;
        }
        std::string port = sims[i].Port();
        const char ip[] = "127.0.0.1";
        readers[i].handle = Ostrek_Connect(ip, port.data(), 0);
        if (!readers[i].handle || !WaitReady(readers[i].handle)) {
            state.SkipWithError("sensor not ready");
            return;
        }
    }
    std::atomic<bool> stop{false};
    for (Reader &r : readers)
        r.thread = std::thread([&r, &stop] { r.Run(stop); });
    for (Reader &r : readers) {
        std::string lineTime = "SetAcquisitionLineTime=" + std::to_string(state.range(0)) + "\r";
        const char start[] = "SetAcquisitionStart\r";
        Ostrek_WriteData(r.handle, lineTime.c_str(), int(lineTime.size()));
        Ostrek_WriteData(r.handle, start, int(std::strlen(start)));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every sensor running

    double cpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        for (Reader &r : readers)
            r.counting = true;
        const double cpuStart = ProcessCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        for (Reader &r : readers)
            r.counting = false;
        cpu = ProcessCpuSeconds() - cpuStart;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    for (Reader &r : readers) {
        const char stopCommand[] = "SetAcquisitionStop\r";
        Ostrek_WriteData(r.handle, stopCommand, int(std::strlen(stopCommand)));
    }
    stop = true;
    long profiles = 0;
    long lost = 0;
    long slowest = -1;
    for (Reader &r : readers) {
        r.thread.join();
        Ostrek_Disconnect(r.handle);
        profiles += r.profiles;
        lost += r.lost;
        slowest = slowest < 0 ? r.profiles.load() : std::min(slowest, r.profiles.load());
    }
    state.counters["profiles/s per sensor"] = double(profiles) / kSensors / wall;
    state.counters["slowest sensor profiles/s"] = double(slowest) / wall;
    state.counters["lost"] = double(lost);
    state.counters["lost %"] = 100.0 * double(lost) / double(profiles + lost);
    state.counters["cores"] = cpu / wall;
    state.counters["CPU us per profile"] = profiles > 0 ? cpu * 1e6 / double(profiles) : 0.0;
}

} // namespace

BENCHMARK(BM_EightSensors)
    ->ArgNames({"line_us", "linearised"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Profiles per second through Ostrek_GetXZIExtended (linearised profiles, and
// raw profiles linearised with the table) and Ostrek_GetRangeImage, for 2048
// points per profile. Goals on one core: 50,000 linearised profiles per
// second, and raw ones at no less than 60 % of the linearised rate of the same
// run (compare them with --benchmark_enable_random_interleaving on a busy
// machine). Every profile here is the same, so the raw ones always find the
// cubics of their row cells made (see LinDatWindow); the eight-sensor run
// (sdk_raw_sensors_benchmark) shows a changing scene.
//
// The connection is real and ready (table from the simulator), then the
// simulator stalls and the benchmark hands containers to the connection's
// reception itself, outside the timed part: what is timed is the read path
// (FIFO, decode, linearisation, point writing), not loopback TCP.

#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/Singelton.h"
#include "tests/sim/SensorSimulator.h"

using namespace PovixSim;

namespace {

constexpr int kColumns = 2048;
constexpr int kBatch = 1000;

bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class QuietLink
{
public:
    explicit QuietLink(ProfileKind kind, bool image = false)
    {
        SimulatorConfig config;
        config.port = 0;
        config.profileKind = kind;
        sim = std::make_unique<SensorSimulator>(config);
        if (!sim->Start())
            return;
        std::string port = std::to_string(sim->Port());
        const char ip[] = "127.0.0.1";
        handle = Ostrek_Connect(ip, port.data(), 0);
        if (!handle)
            return;
        if (!WaitUntil([this] {
                int status = 0;
                return Ostrek_GetConnectStatus(handle, &status) == 0 && status == 3;
            }))
            return;
        const char request[] = "get_xmldescriptorexpert\r";
        Ostrek_WriteData(handle, request, int(std::strlen(request)));
        if (!WaitUntil([this] { return !Connection().XmlDataCash().m_strPixelXMax.empty(); }))
            return;
        // One container through the real link first: the reception is then
        // synchronised on container starts.
        sim->QueueDataContainers(1);
        if (!WaitUntil([this] { return Connection().Fifo().EntryCount() == 1; }))
            return;
        sim->SetStalled(true);
        Ostrek_ResetDllFiFo(handle);
        ContainerSpec spec = sim->CurrentSpec();
        spec.pictureCounter = 100;
        if (image) {
            // A full 2048 x 2048 camera image (4 MiB).
            spec.imageMode = true;
            spec.geometry.widthX = 2048;
            spec.geometry.heightZ = 2048;
        }
        container = BuildDataContainer(spec);
        ok = true;
    }
    ~QuietLink()
    {
        if (handle)
            Ostrek_Disconnect(handle);
    }

    COstrek &Connection() { return *Singelton::getInstance().ConnectionOf(handle); }

    // Hands n copies of the container to the reception, as received blocks.
    void Feed(int n)
    {
        for (int i = 0; i < n; ++i)
            Connection().EthTCPClientReceivedData(reinterpret_cast<const char *>(container.data()),
                                                  unsigned(container.size()));
    }

    std::unique_ptr<SensorSimulator> sim;
    void *handle = nullptr;
    Bytes container;
    bool ok = false;
};

void ReadProfiles(benchmark::State &state, ProfileKind kind, bool sorted)
{
    QuietLink link(kind);
    if (!link.ok) {
        state.SkipWithError("simulator link not ready");
        return;
    }
    link.Connection().SetSortingX(sorted);
    std::vector<double> x(kColumns), z(kColumns);
    std::vector<int> intensity(kColumns), width(kColumns);
    int64_t profiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        link.Feed(kBatch);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            const int n = Ostrek_GetXZIExtended(link.handle, x.data(), z.data(), intensity.data(), width.data(),
                                                kColumns, nullptr, nullptr, 0, nullptr, 0, nullptr);
            if (n != kColumns) {
                state.SkipWithError("short profile");
                return;
            }
            benchmark::DoNotOptimize(x.data());
        }
        profiles += kBatch;
    }
    state.SetItemsProcessed(profiles);
    state.counters["profiles/s"] = benchmark::Counter(double(profiles), benchmark::Counter::kIsRate);
}

void BM_LinearisedProfiles(benchmark::State &state) { ReadProfiles(state, ProfileKind::Linearised, false); }
void BM_RawProfilesWithTable(benchmark::State &state) { ReadProfiles(state, ProfileKind::Raw, false); }
void BM_RawProfilesSortedByX(benchmark::State &state) { ReadProfiles(state, ProfileKind::Raw, true); }

// A profile read takes one container, whose values the live reads then give;
// false (the benchmark skipped) when the link is not ready.
bool TakeOneProfile(QuietLink &link, benchmark::State &state)
{
    if (!link.ok) {
        state.SkipWithError("simulator link not ready");
        return false;
    }
    std::vector<double> x(kColumns), z(kColumns);
    link.Feed(1);
    if (Ostrek_GetXZIExtended(link.handle, x.data(), z.data(), nullptr, nullptr, kColumns, nullptr, nullptr, 0,
                              nullptr, 0, nullptr) != kColumns) {
        state.SkipWithError("no profile");
        return false;
    }
    return true;
}

// The live values an acquisition reads with every profile (time stamp,
// temperature, scanner state of the last decoded container), per read.
void BM_LiveValueReads(benchmark::State &state)
{
    QuietLink link(ProfileKind::Linearised);
    if (!TakeOneProfile(link, state))
        return;
    char names[3][20] = {"GetTimestamp", "GetTemperature", "GetScannerState\r"};
    char answer[64];
    int64_t reads = 0;
    for (auto _ : state) {
        for (char *name : names) {
            if (Ostrek_ReadData(link.handle, name, answer, int(sizeof answer), -1) != 0) {
                state.SkipWithError("live read failed");
                return;
            }
            benchmark::DoNotOptimize(answer);
        }
        reads += 3;
    }
    state.SetItemsProcessed(reads);
}

// The read an acquisition makes with every profile (the last profile's time
// stamp, cacheMode -1), per read, beside a bare reference in the same run: a
// short lock and the value's decimal text, the least such a read can cost.
// With argument 1 another thread's read waits for the stalled sensor's reply
// all the while, one whole wait after the other: the profile's read must not
// wait for it, and costs what it costs on a quiet connection.
void BM_RowTimestampRead(benchmark::State &state)
{
    QuietLink link(ProfileKind::Linearised);
    if (!TakeOneProfile(link, state))
        return;
    std::atomic<bool> done{false};
    std::atomic<long> waits{0};
    std::thread waiting;
    if (state.range(0) == 1) {
        waiting = std::thread([&] {
            char value[64];
            while (!done) {
                Ostrek_ReadData(link.handle, "GetTemperature", value, int(sizeof value), 0);
                ++waits;
            }
        });
    }
    constexpr int kReads = 1000;
    char answer[64];
    std::mutex bareLock;
    uint32_t bareValue = 123456789;
    double readNs = 0, bareNs = 0;
    int64_t reads = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            if (Ostrek_ReadData(link.handle, "GetTimestamp", answer, int(sizeof answer), -1) != 0) {
                state.SkipWithError("live read failed");
                break;
            }
            benchmark::DoNotOptimize(answer);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            std::lock_guard<std::mutex> lock(bareLock);
            const std::to_chars_result r = std::to_chars(answer, answer + sizeof answer - 1, bareValue++);
            *r.ptr = 0;
            benchmark::DoNotOptimize(answer);
        }
        const auto t2 = std::chrono::steady_clock::now();
        readNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        bareNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        reads += kReads;
    }
    done = true;
    if (waiting.joinable())
        waiting.join();
    state.SetItemsProcessed(reads);
    state.counters["read_ns"] = reads > 0 ? readNs / double(reads) : 0.0;
    state.counters["bare_ns"] = reads > 0 ? bareNs / double(reads) : 0.0;
    state.counters["ratio"] = bareNs > 0 ? readNs / bareNs : 0.0;
    if (state.range(0) == 1)
        state.counters["waits_1s"] = double(waits.load());
}

// Camera images of 4 MiB through Ostrek_GetImage, beside a memcpy of the
// image bytes in the same run.
void BM_ImageReads(benchmark::State &state)
{
    QuietLink link(ProfileKind::Raw, true);
    if (!link.ok) {
        state.SkipWithError("simulator link not ready");
        return;
    }
    const size_t imageBytes = size_t(2048) * 2048;
    // The buffer must hold the whole image part, its 16 header bytes too.
    std::vector<char> image(imageBytes + kImageDataOffset), copy(imageBytes);
    double readNs = 0, copyNs = 0;
    int64_t images = 0;
    for (auto _ : state) {
        state.PauseTiming();
        link.Feed(4);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 4; ++i) {
            const int got = Ostrek_GetImage(link.handle, image.data(), int(image.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, 0);
            if (got != int(imageBytes)) {
                state.SkipWithError(("no image: " + std::to_string(got)).c_str());
                return;
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < 4; ++i) {
            std::memcpy(copy.data(), image.data(), imageBytes);
            benchmark::ClobberMemory();
        }
        const auto t2 = std::chrono::steady_clock::now();
        readNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        copyNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        images += 4;
    }
    state.counters["read_us"] = readNs / double(images) / 1000.0;
    state.counters["memcpy_us"] = copyNs / double(images) / 1000.0;
    state.counters["ratio"] = copyNs > 0 ? readNs / copyNs : 0.0;
}

void BM_RangeImage(benchmark::State &state)
{
    QuietLink link(ProfileKind::Linearised);
    if (!link.ok) {
        state.SkipWithError("simulator link not ready");
        return;
    }
    const int rows = 100;
    link.Connection().m_iRangeImageNrProfiles = rows;
    std::vector<unsigned short> image(size_t(kColumns) * rows);
    int64_t profiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        link.Feed(rows * 10);
        state.ResumeTiming();
        for (int i = 0; i < 10; ++i) {
            bool gap = false;
            if (Ostrek_GetRangeImage(link.handle, image.data(), int(image.size()), 0, &gap, nullptr, nullptr,
                                     nullptr) != 0) {
                state.SkipWithError("range image failed");
                return;
            }
            benchmark::DoNotOptimize(image.data());
        }
        profiles += rows * 10;
    }
    state.SetItemsProcessed(profiles);
    state.counters["profiles/s"] = benchmark::Counter(double(profiles), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_LinearisedProfiles)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawProfilesWithTable)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawProfilesSortedByX)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RangeImage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LiveValueReads);
BENCHMARK(BM_RowTimestampRead)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_ImageReads)->Unit(benchmark::kMicrosecond);

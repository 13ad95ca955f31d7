// The profile read's two point stages, each beside a memcpy of the same bytes
// in the same run: the decoder (the container walk, the kept part copy and the
// decode of 2048 points into the connection's record) against a copy of the
// profile part it decodes, and the point writing (record to the caller's x, z,
// intensity and peak-width arrays) against a copy of the bytes it writes.
//
// Each iteration times the stage and its copy alternately, so both see the
// same machine; the counter "ratio" is stage time over copy time. The goal is
// a small ratio: each point is touched once, with no field tests and no
// clearing in the loop. The record's shape sets the floor: every decoded echo
// is a 40-byte record in a 160-byte column, so 6 bytes read become 40 written.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/ContainerDecoder.h"
#include "sdk/ContainerReception.h"
#include "sdk/ProfilePoints.h"
#include "tests/sim/SimProtocol.h"
#include "tests/sim/SimScene.h"

using namespace PovixSim;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 16;  // stage and copy runs per timed round

Bytes Container(ProfileKind kind)
{
    ContainerSpec spec;
    spec.pictureCounter = 100;
    spec.profileKind = kind;
    return BuildDataContainer(spec);
}

// Times kRounds runs of stage() and of copy() alternately and reports the
// time per run of each and their ratio.
template <typename Stage, typename Copy>
void StageAgainstCopy(benchmark::State &state, Stage &&stage, Copy &&copy, size_t copyBytes)
{
    double stageNs = 0, copyNs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i)
            stage();
        const auto t1 = Clock::now();
        for (int i = 0; i < kRounds; ++i)
            copy();
        const auto t2 = Clock::now();
        stageNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        copyNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        runs += kRounds;
    }
    state.counters["stage_ns"] = stageNs / double(runs);
    state.counters["memcpy_ns"] = copyNs / double(runs);
    state.counters["ratio"] = copyNs > 0 ? stageNs / copyNs : 0.0;
    state.counters["bytes"] = double(copyBytes);
}

// A profile container of 2048 points, where its profile part lies, and a
// decoder with its records after one decode of it.
struct DecodedProfile
{
    Bytes container;
    size_t partAt = 0;
    size_t partBytes = 0;
    ContainerDecoder decoder;
    std::unique_ptr<_DECODEDSCAN> scan{new _DECODEDSCAN()};
    _DECODEDIMAGE image{};

    /// False (and the benchmark skipped) when the container does not decode.
    bool Make(benchmark::State &state, ProfileKind kind)
    {
        container = Container(kind);
        const uint32_t partId = kind == ProfileKind::Raw ? PARTID_PROFILE_RAW : PARTID_PROFILE_LIN;
        partAt = FindPart(container.data(), container.size(), partId);
        if (partAt != size_t(-1)) {
            partBytes = GetU32At(container.data() + partAt + 4);
            decoder.ZephScannerContainerDecode(container.data(), container.size(), scan.get(), &image);
        }
        if (partAt == size_t(-1) || !scan->valid || scan->ColumnCount != kMaxColumns) {
            state.SkipWithError("profile not decoded");
            return false;
        }
        return true;
    }
};

// The decoder against a copy of the profile part it decodes.
void Decode(benchmark::State &state, ProfileKind kind)
{
    DecodedProfile p;
    if (!p.Make(state, kind))
        return;
    std::vector<uint8_t> copyTarget(p.partBytes);
    StageAgainstCopy(
        state,
        [&] {
            p.decoder.ZephScannerContainerDecode(p.container.data(), p.container.size(), p.scan.get(), &p.image);
            benchmark::DoNotOptimize(p.scan.get());
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(copyTarget.data(), p.container.data() + p.partAt, p.partBytes);
            benchmark::DoNotOptimize(copyTarget.data());
            benchmark::ClobberMemory();
        },
        p.partBytes);
}

void BM_DecodeLinearised(benchmark::State &state) { Decode(state, ProfileKind::Linearised); }
void BM_DecodeRaw(benchmark::State &state) { Decode(state, ProfileKind::Raw); }

// The point writing of a linearised profile (one echo per column) into the
// arrays the caller gives, against a copy of as many bytes as it writes.
void WritePoints(benchmark::State &state, bool withWidth)
{
    DecodedProfile p;
    if (!p.Make(state, ProfileKind::Linearised))
        return;
    const _DECODEDSCAN *scan = p.scan.get();
    std::vector<double> x(kMaxColumns), z(kMaxColumns);
    std::vector<int> intensity(kMaxColumns), width(kMaxColumns);
    const ProfilePointArrays out{x.data(), z.data(), intensity.data(), withWidth ? width.data() : nullptr};
    const size_t bytes = size_t(kMaxColumns) * (2 * sizeof(double) + (withWidth ? 2 : 1) * sizeof(int));
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    const uint8_t echoes = p.decoder.EchoSelection();
    StageAgainstCopy(
        state,
        [&] {
            benchmark::DoNotOptimize(WriteProfilePointsInOrder(*scan, echoes, out, kMaxColumns));
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        },
        bytes);
}

// The profile read's whole point work in column order: the decode of a
// linearised profile with the caller's x, z and intensity arrays (written in
// the decoder's pass), against a copy of the part read and the bytes written.
void BM_DecodeLinearisedWithPoints(benchmark::State &state)
{
    DecodedProfile p;
    if (!p.Make(state, ProfileKind::Linearised))
        return;
    std::vector<double> x(kMaxColumns), z(kMaxColumns);
    std::vector<int> intensity(kMaxColumns);
    const size_t outBytes = size_t(kMaxColumns) * (2 * sizeof(double) + sizeof(int));
    std::vector<uint8_t> from(outBytes, 1), to(outBytes), partCopy(p.partBytes);
    int points = 0;
    StageAgainstCopy(
        state,
        [&] {
            DirectPoints direct;
            direct.arrays = ProfilePointArrays{x.data(), z.data(), intensity.data(), nullptr};
            direct.capacity = kMaxColumns;
            p.decoder.ZephScannerContainerDecode(p.container.data(), p.container.size(), p.scan.get(), &p.image,
                                                 &direct);
            points = direct.written >= 0
                         ? direct.written
                         : WriteProfilePointsInOrder(*p.scan, p.decoder.EchoSelection(), direct.arrays, kMaxColumns);
            benchmark::DoNotOptimize(points);
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(partCopy.data(), p.container.data() + p.partAt, p.partBytes);
            std::memcpy(to.data(), from.data(), outBytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        },
        p.partBytes + outBytes);
    if (points != kMaxColumns)
        state.SkipWithError("short profile");
}

// x, z and intensity: what the product's acquisition asks for.
void BM_WritePointsXZI(benchmark::State &state) { WritePoints(state, false); }
void BM_WritePointsXZIW(benchmark::State &state) { WritePoints(state, true); }

} // namespace

BENCHMARK(BM_DecodeLinearised);
BENCHMARK(BM_DecodeRaw);
BENCHMARK(BM_DecodeLinearisedWithPoints);
BENCHMARK(BM_WritePointsXZI);
BENCHMARK(BM_WritePointsXZIW);

// Speed of the frame path: the profile conversion per range format and width, and the
// buffer fill (multi-part and GenDC, chunk data on and off) beside a plain memcpy of the
// same bytes in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/SharedPtr.h"
#include "product/device/FrameFiller.h"
#include "product/device/GenDCPayload.h"
#include "product/device/GenTLBufferPovix.h"
#include "product/device/PayloadLayout.h"
#include "product/device/ProfileConversion.h"
#include "product/device/ScanConfig.h"

namespace GenTLCore {
namespace PovixTL {
namespace {

constexpr uint32_t kRows = 64;

const uint32_t kFormats[] = {PixelFormatCoord3D_ABC32f, PixelFormatCoord3D_ABC16, PixelFormatMono16};

ScanConfig &ConfigFor(ScanConfig &config, uint32_t format)
{
    for (int c = 0; c < 3; ++c) {
        Scan3dAxisSettings &axis = config.scan3d[ScanConfig::FormatIndex(format)][c];
        axis.scale = c == 0 ? 0.05f : 0.01f;
        axis.offset = c == 0 ? -70.0f : 100.0f;
        axis.axisMin = c == 0 ? -70.0f : 100.0f;
        axis.axisMax = c == 0 ? 70.0f : 500.0f;
    }
    return config;
}

// Profile data of W x H points, Mono10 intensity and Coord3D_ABC32f range.
void ConfigureFrames(ScanConfig &config, uint32_t width, uint32_t height, bool chunk, bool genDC)
{
    config.regions[0].mode = 0;
    config.regions[1].mode = 1;
    config.regions[1].width = width;
    config.regions[1].height = height;
    config.chunkModeActive = chunk;
    config.genDCStreaming = genDC;
}

// One profile across the field of view with a gentle slope in z, a few empty points.
void MakeProfile(uint32_t width, std::vector<double> &x, std::vector<double> &z, std::vector<int32_t> &intensity)
{
    x.resize(width);
    z.resize(width);
    intensity.resize(width);
    for (uint32_t k = 0; k < width; ++k) {
        const bool empty = k % 97 == 0;
        x[k] = empty ? 0.0 : -64.0 + 128.0 * k / width;
        z[k] = empty ? 0.0 : 200.0 + 0.01 * k;
        intensity[k] = int32_t(k & 1023);
    }
}

void Conversion(benchmark::State &state)
{
    const uint32_t format = kFormats[state.range(0)];
    const uint32_t width = uint32_t(state.range(1));
    ScanConfig config;
    const ConversionPlan plan = MakeConversionPlan(ConfigFor(config, format), format, width, kRows);
    std::vector<double> x, z;
    std::vector<int32_t> intensity;
    MakeProfile(width, x, z, intensity);
    const size_t n = size_t(width) * kRows;
    std::vector<uint16_t> intensityMap(n);
    std::vector<PointABC32f> abc32f(format == PixelFormatCoord3D_ABC32f ? n : 0);
    std::vector<PointABC16> abc16(format == PixelFormatCoord3D_ABC16 ? n : 0);
    std::vector<uint16_t> range(format == PixelFormatMono16 ? n : 0);
    const FrameTargets targets{intensityMap.data(), abc32f.data(), abc16.data(), range.data()};
    uint32_t row = 0;
    for (auto _ : state) {
        ConvertProfile(plan, x.data(), z.data(), intensity.data(), width, row, float(row), targets);
        row = row + 1 == kRows ? 0 : row + 1;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width);
    state.counters["points_per_s"] =
        benchmark::Counter(double(state.iterations()) * width, benchmark::Counter::kIsRate);
    static const char *const names[] = {"Coord3D_ABC32f", "Coord3D_ABC16", "Mono16"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(Conversion)->ArgsProduct({{0, 1, 2}, {640, 1280, 2560}});

// One frame of 2048 x 500 points (Mono10 + Coord3D_ABC32f, 14 MB) from the profiles to a
// consumer buffer, as the acquisition thread makes it: every row converted into the frame
// arrays and either copied into the buffer right after its conversion (arg 1, the buffer
// waited when the frame began) or the whole frame copied after its last row (arg 0). Eight
// buffers in turn, so the consumer's memory is as cold as a real consumer's.
void FrameToBuffer(benchmark::State &state)
{
    constexpr uint32_t kWidth = 2048;
    constexpr uint32_t kHeight = 500;
    constexpr size_t kBuffers = 8;
    const bool placed = state.range(0) != 0;
    ScanConfig config;
    ConfigFor(config, PixelFormatCoord3D_ABC32f);
    ConfigureFrames(config, kWidth, kHeight, true, true);
    const std::vector<uint64_t> flows = ComputeStreamFlowSizes(config);
    const ConversionPlan plan = MakeConversionPlan(config, PixelFormatCoord3D_ABC32f, kWidth, kHeight);
    std::vector<double> x, z;
    std::vector<int32_t> intensity;
    MakeProfile(kWidth, x, z, intensity);
    const size_t n = size_t(kWidth) * kHeight;
    std::vector<uint16_t> intensityMap(n);
    std::vector<PointABC32f> points(n);
    const FrameTargets targets{intensityMap.data(), points.data(), nullptr, nullptr};
    std::vector<std::vector<uint8_t>> memory;
    std::vector<SharedPtr<GenTLBufferPovix>> buffers;
    for (size_t i = 0; i < kBuffers; ++i) {
        memory.emplace_back(ComputePayloadSize(config), 0);
        buffers.push_back(MakeShared<GenTLBufferPovix>(memory.back().data(), memory.back().size(), nullptr, false,
                                                       SharedPtr<StreamTag>()));
    }
    AcquiredFrame frame;
    static_cast<StreamLayout &>(frame) = SnapshotStreamLayout(config);
    frame.profileMode = true;
    frame.intensityMap = {intensityMap.data(), n};
    frame.pointsABC32f = {points.data(), n};
    const StreamLayout layout = frame;
    FrameFiller filler;
    FillSizes sizes;
    uint64_t frameId = 0;
    for (auto _ : state) {
        GenTLBufferPovix &buffer = *buffers[frameId % kBuffers];
        static_cast<StreamLayout &>(frame) = layout;
        frame.rowsPlacedAt = nullptr;
        const RowPlacement placement = placed ? filler.Place(buffer, frame, flows) : RowPlacement();
        for (uint32_t row = 0; row < kHeight; ++row) {
            ConvertProfile(plan, x.data(), z.data(), intensity.data(), kWidth, row, float(row), targets);
            if (placement.data != nullptr)
                CopyPlacedRow(placement, frame, row);
        }
        frame.rowsPlacedAt = placement.data;
        filler.Fill(sizes, buffer, frame, flows, ++frameId);
        benchmark::ClobberMemory();
    }
    state.counters["us_per_profile"] =
        benchmark::Counter(double(state.iterations()) * kHeight, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(placed ? "rows placed as converted" : "frame copied after");
}
BENCHMARK(FrameToBuffer)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A frame of 2560 x 200 points, Mono10 intensity and Coord3D_ABC32f range (7 MB).
struct FillRig
{
    static constexpr uint32_t kWidth = 2560;
    static constexpr uint32_t kHeight = 200;
    ScanConfig config;
    std::vector<uint16_t> intensity;
    std::vector<PointABC32f> points;
    std::vector<uint8_t> memory;
    SharedPtr<GenTLBufferPovix> buffer;
    std::vector<uint64_t> flows;
    AcquiredFrame frame;

    FillRig(bool genDC, bool chunk)
        : intensity(size_t(kWidth) * kHeight, 0x155), points(size_t(kWidth) * kHeight, PointABC32f{1, 2, 3})
    {
        ConfigureFrames(config, kWidth, kHeight, chunk, genDC);
        flows = ComputeStreamFlowSizes(config);
        memory.assign(ComputePayloadSize(config), 0);
        buffer = MakeShared<GenTLBufferPovix>(memory.data(), memory.size(), nullptr, false, SharedPtr<StreamTag>());
        static_cast<StreamLayout &>(frame) = SnapshotStreamLayout(config);
        frame.profileMode = true;
        frame.intensityMap = {intensity.data(), intensity.size()};
        frame.pointsABC32f = {points.data(), points.size()};
    }
};

void Fill(benchmark::State &state)
{
    FillRig rig(state.range(0) != 0, state.range(1) != 0);
    FrameFiller filler;
    FillSizes sizes;
    uint64_t filled = 0;
    uint64_t frameId = 0;
    const StreamLayout layout = rig.frame;
    for (auto _ : state) {
        static_cast<StreamLayout &>(rig.frame) = layout;
        filled = filler.Fill(sizes, *rig.buffer, rig.frame, rig.flows, ++frameId);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * filled));
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(state.range(0) ? "GenDC" : "multi-part") + (state.range(1) ? ", chunk" : ""));
}
BENCHMARK(Fill)->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();

// The same bytes as the fill above, with one memcpy per component.
void Memcpy(benchmark::State &state)
{
    FillRig rig(false, false);
    const size_t intensityBytes = rig.intensity.size() * 2;
    const size_t pointBytes = rig.points.size() * sizeof(PointABC32f);
    for (auto _ : state) {
        std::memcpy(rig.memory.data(), rig.intensity.data(), intensityBytes);
        std::memcpy(rig.memory.data() + intensityBytes, rig.points.data(), pointBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * (intensityBytes + pointBytes)));
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Memcpy)->UseRealTime();

} // namespace
} // namespace PovixTL
} // namespace GenTLCore

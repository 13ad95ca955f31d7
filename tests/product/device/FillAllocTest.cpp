// The product's part of the frame path allocates nothing once warmed up: converting
// profiles and filling buffers as single image, multi-part or GenDC, with and without chunk
// data, makes no heap allocation per profile or frame.

// First (see there).
#include "tests/product/device/PayloadTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

#include "product/device/FrameFiller.h"
#include "product/device/GenDCPayload.h"
#include "product/device/PayloadLayout.h"
#include "product/device/ProfileConversion.h"
#include "tests/stream/AllocationCounter.h"

namespace GenTLCore {
namespace PovixTL {
namespace {

using namespace Testing;

// One payload shape to measure. With genDC false, intensity adds a second component to the range
// data, which is what turns a single image into a multi-part payload.
struct AllocCase
{
    const char *name;
    bool intensity;
    uint32_t rangeFormat;
    bool chunk;
    bool genDC;
};

const AllocCase kCases[] = {
    {"single image Mono16", false, PixelFormatMono16, true, false},
    {"multi-part ABC32f", true, PixelFormatCoord3D_ABC32f, false, false},
    {"multi-part ABC16 chunk", true, PixelFormatCoord3D_ABC16, true, false},
    {"GenDC ABC32f chunk", true, PixelFormatCoord3D_ABC32f, true, true},
    {"GenDC Mono16", true, PixelFormatMono16, false, true},
};

TEST(FillAllocation, ConversionAndFillAllocateNothingPerFrame)
{
    GenTLCore::Testing::InstallBranding(MakeShared<PayloadBranding>());
    for (const AllocCase &c : kCases) {
        SCOPED_TRACE(c.name);
        LayoutChoice choice;
        choice.width = 64;
        choice.height = 8;
        choice.intensity = c.intensity;
        choice.rangeFormat = c.rangeFormat;
        choice.chunk = c.chunk;
        choice.genDC = c.genDC;
        ScanConfig config;
        ConfigureProfiles(config, choice);
        // Only axes 0 and 2 are set, for every format. The profile points below, x from -9.0 to
        // 6.75 and z at 150, lie inside the last pair of each: -10 to 10 and 100 to 200.
        for (auto &format : config.scan3d) {
            format[0] = Scan3dAxisSettings{0.5f, 0, 1, -10, -100, 100, -10, 10};
            format[2] = Scan3dAxisSettings{0.25f, 0, 1, 100, 0, 1000, 100, 200};
        }
        const std::vector<uint64_t> flows = ComputeStreamFlowSizes(config);
        const ConversionPlan plan = MakeConversionPlan(config, c.rangeFormat, 64, 8);
        FrameArrays arrays(64 * 8);
        // The targets are raw pointers into the arrays, so the arrays must outlive them and keep
        // their size of 64 x 8 = 512 points.
        FrameTargets targets{arrays.intensity.data(), arrays.abc32f.data(), arrays.abc16.data(), arrays.range.data()};
        std::vector<double> x(64), z(64, 150.0);
        std::vector<int32_t> intensity(64, 7);
        for (size_t k = 0; k < x.size(); ++k)
            x[k] = -9.0 + 0.25 * double(k);
        const StreamLayout layout = SnapshotStreamLayout(config);
        PoisonedBuffer pb(ComputePayloadSize(config));
        FrameFiller filler;
        FillSizes sizes;
        // Converts all eight rows into the shared arrays, then fills the same buffer again.
        // Whatever needs preparing once, such as the flow size vector and the plan, stays outside,
        // or it would be counted for each frame.
        auto frame = [&](uint64_t id) {
            for (uint32_t row = 0; row < 8; ++row)
                ConvertProfile(plan, x.data(), z.data(), intensity.data(), uint32_t(x.size()), row, float(row),
                               targets);
            AcquiredFrame f = ProfileFrame(layout, arrays);
            return filler.Fill(sizes, *pb.buffer, f, flows, id);
        };
        // The non-zero result matters too: a fill that gave up early could also pass as free of
        // allocations.
        ASSERT_NE(frame(1), 0u);  // warm-up: the GenDC describer sets its builder up once
        const uint64_t before = GenTLCore::Testing::allocationCount.load();
        // Ids 2 to 50 make 49 fills and 392 profile conversions, so a single allocation in any of
        // them breaks the expected zero.
        for (uint64_t id = 2; id <= 50; ++id)
            frame(id);
        EXPECT_EQ(GenTLCore::Testing::allocationCount.load() - before, 0u);
    }
    GenTLCore::Testing::RemoveBranding();
}

} // namespace
} // namespace PovixTL
} // namespace GenTLCore

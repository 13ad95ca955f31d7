// SensorControl: the frame arrays and the conversion of each profile into them.

#include "product/device/SensorControl.h"

#include <algorithm>

namespace GenTLCore {
namespace PovixTL {

namespace {

// Frees the array's memory too: an acquisition in another format or mode must not keep
// the largest frame it ever had.
template <typename T>
void Release(std::vector<T> &v)
{
    std::vector<T>().swap(v);
}

// The SDK copies a camera image only into a buffer that holds its whole image part: the
// pixels and the 16 bytes that come before them in the part.
constexpr size_t kImagePartPreambleBytes = 16;

} // namespace

void SensorControl::ResizeAcquisitionBuffers()
{
    const StreamLayout &l = setup.layout;
    const size_t width = size_t(l.width);
    const size_t n = width * size_t(l.height);  // the setup keeps every array below 2^31 bytes
    if (!setup.profileMode) {
        Release(intensityMap);
        Release(pointsABC32f);
        Release(pointsABC16);
        Release(rangeMap);
        image.resize(n + kImagePartPreambleBytes);
        // The FIFO drain reads profiles into these even in image mode.
        if (profileX.empty()) {
            profileX.resize(1);
            profileZ.resize(1);
            profileIntensity.resize(1);
        }
        return;
    }
    Release(image);
    profileX.resize(width);
    profileZ.resize(width);
    profileIntensity.resize(width);
    intensityMap.resize(n);
    switch (l.rangeFormat) {
    case PixelFormatMono16:
        Release(pointsABC32f);
        Release(pointsABC16);
        rangeMap.resize(n);
        break;
    case PixelFormatCoord3D_ABC16:
        Release(pointsABC32f);
        Release(rangeMap);
        pointsABC16.resize(n);
        break;
    default:  // Coord3D_ABC32f: the start refuses any other format
        Release(pointsABC16);
        Release(rangeMap);
        pointsABC32f.resize(n);
        break;
    }
}

void SensorControl::StoreProfile(int32_t count, int32_t row, float y, const AcquiredFrame &frame,
                                 const RowPlacement &placement)
{
    if (count <= 0 || row <= 0)
        return;
    const ConversionPlan &plan = setup.plan;
    const size_t n = size_t(plan.width) * plan.rows;
    FrameTargets targets;
    targets.intensityMap = intensityMap.size() >= n ? intensityMap.data() : nullptr;
    targets.pointsABC32f = pointsABC32f.size() >= n ? pointsABC32f.data() : nullptr;
    targets.pointsABC16 = pointsABC16.size() >= n ? pointsABC16.data() : nullptr;
    targets.rangeMap = rangeMap.size() >= n ? rangeMap.data() : nullptr;
    // The SDK writes at most the arrays' capacity; a larger count would read beyond them.
    const uint32_t points = std::min<uint32_t>(uint32_t(count), uint32_t(profileX.size()));
    ConvertProfile(plan, profileX.data(), profileZ.data(), profileIntensity.data(), points, uint32_t(row - 1), y,
                   targets);
    // While it is in the cache, the row goes on into the buffer the frame is placed in.
    if (placement.data != nullptr && uint32_t(row - 1) < plan.rows)
        CopyPlacedRow(placement, frame, uint64_t(row - 1));
}

} // namespace PovixTL
} // namespace GenTLCore

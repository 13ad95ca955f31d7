#include "product/device/ProfileConversion.h"

#include <algorithm>
#include <cstring>

// The point loops below are plain loops with no branch and no field test inside, which the
// compiler vectorises. The Coord3D formats store three interleaved lanes per point, which
// needs byte shuffles (SSSE3) to vectorise, so each loop is also built for the x86-64-v2 and
// -v3 levels and the loader picks the best the processor runs; the plain x86-64 build stays
// for older processors. The file is compiled without floating-point contraction, so every
// build computes the same values. Not under ThreadSanitizer: the loader runs the clones'
// resolvers before the sanitizer's runtime is set up, and instrumented resolvers crash there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define POVIX_POINT_LOOP __attribute__((target_clones("default", "arch=x86-64-v2", "arch=x86-64-v3")))
#else
#define POVIX_POINT_LOOP
#endif

namespace GenTLCore {
namespace PovixTL {

namespace {

// Points converted per block of the Mono16 conversion: its columns and values are worked
// out for a block at a time (vectorised), then placed in point order.
constexpr uint32_t kMono16Block = 256;

// Truncates toward zero into 32 bits: the clamps first bring NaN (to the lowest value) and
// anything beyond the 32-bit range inside it, so the conversion is defined for every input.
inline int32_t Truncated32(double v)
{
    v = v >= -2147483648.0 ? v : -2147483648.0;
    v = v <= 2147483647.0 ? v : 2147483647.0;
    return int32_t(v);
}

inline uint16_t Low16OfTruncated(double v)
{
    return uint16_t(Truncated32(v));
}

// The SDK's marker of a point without a measurement (the sensor's raw 0, whichever side
// linearised) or without a place on its table: x and z both 0. Such a point has no position.
inline bool Missing(double x, double z)
{
    return (x == 0.0) & (z == 0.0);
}

// Bounds of the valid points, copied out of the plan so the loops keep them in registers.
struct Bounds
{
    double minA, maxA, minC, maxC;

    bool Valid(double x, double z) const
    {
        // Bitwise: one mask per point, no branch.
        return !Missing(x, z) & (x >= minA) & (x <= maxA) & (z >= minC) & (z <= maxC);
    }
};

POVIX_POINT_LOOP
void ConvertIntensities(const int32_t *__restrict intensity, uint32_t points, uint16_t *__restrict out)
{
    for (size_t k = 0; k < points; ++k)
        out[k] = uint16_t(intensity[k]);
}

POVIX_POINT_LOOP
void ConvertABC32f(const double *__restrict x, const double *__restrict z, uint32_t points, float y,
                   PointABC32f *__restrict out)
{
    // float(double(y)) is y: the select runs on doubles like the other two lanes. A missing
    // point is the invalid value, +0 in each lane: adding +0 turns a -0 into +0 and leaves
    // every other value as it is.
    const double yd = y;
    for (size_t k = 0; k < points; ++k) {
        const double xv = x[k];
        const double zv = z[k];
        const double yv = Missing(xv, zv) ? 0.0 : yd;
        out[k].x = float(xv + 0.0);
        out[k].y = float(yv);
        out[k].z = float(zv + 0.0);
    }
}

POVIX_POINT_LOOP
void ConvertABC16(const ConversionPlan &plan, const double *__restrict x, const double *__restrict z,
                  uint32_t points, float y, PointABC16 *__restrict out)
{
    const Bounds bounds{plan.minA, plan.maxA, plan.minC, plan.maxC};
    const double offsetA = plan.offsetA, inverseScaleA = plan.inverseScaleA;
    const double offsetC = plan.offsetC, inverseScaleC = plan.inverseScaleC;
    const uint16_t b = Low16OfTruncated(double(y));
    for (size_t k = 0; k < points; ++k) {
        const double xv = x[k];
        const double zv = z[k];
        const bool valid = bounds.Valid(xv, zv);
        const uint16_t a = Low16OfTruncated((xv - offsetA) * inverseScaleA);
        const uint16_t c = Low16OfTruncated((zv - offsetC) * inverseScaleC);
        out[k].x = valid ? a : uint16_t(0);
        out[k].y = valid ? b : uint16_t(0);
        out[k].z = valid ? c : uint16_t(0);
    }
}

// Columns (-1: dropped) and range values of up to kMono16Block points.
POVIX_POINT_LOOP
void Mono16Columns(const ConversionPlan &plan, const double *__restrict x, const double *__restrict z,
                   uint32_t points, int32_t *__restrict columns, uint16_t *__restrict ranges)
{
    const Bounds bounds{plan.minA, plan.maxA, plan.minC, plan.maxC};
    const double offsetA = plan.offsetA, inverseScaleA = plan.inverseScaleA;
    const double offsetC = plan.offsetC, inverseScaleC = plan.inverseScaleC;
    const double width = double(plan.width);
    for (size_t k = 0; k < points; ++k) {
        const double xv = x[k];
        const double zv = z[k];
        const double v = (xv - offsetA) * inverseScaleA;
        // Rounded half away from zero (adding -0.5 is subtracting 0.5); the test on the
        // rounded value drops NaN too. A kept value lies in (-1, width), so its truncation
        // fits 32 bits and is the column.
        const double r = v + (v >= 0.0 ? 0.5 : -0.5);
        // A missing point has no column: it is dropped, and leaves the point on the column
        // of X = 0 alone.
        const bool inside = (r > -1.0) & (r < width) & !Missing(xv, zv);
        const int32_t column = int32_t(inside ? r : 0.0);
        const uint16_t range = Low16OfTruncated((zv - offsetC) * inverseScaleC);
        columns[k] = inside ? column : -1;
        ranges[k] = bounds.Valid(xv, zv) ? range : uint16_t(0);
    }
}

void ConvertMono16(const ConversionPlan &plan, const double *x, const double *z, const int32_t *intensity,
                   uint32_t points, uint16_t *rangeOut, uint16_t *intensityOut)
{
    int32_t columns[kMono16Block];
    uint16_t ranges[kMono16Block];
    for (uint32_t first = 0; first < points; first += kMono16Block) {
        const uint32_t n = std::min(kMono16Block, points - first);
        Mono16Columns(plan, x + first, z + first, n, columns, ranges);
        // In point order: points on the same column overwrite each other.
        for (uint32_t k = 0; k < n; ++k) {
            const int32_t column = columns[k];
            if (column < 0)
                continue;
            rangeOut[column] = ranges[k];
            intensityOut[column] = uint16_t(intensity[first + k]);
        }
    }
}

} // namespace

ConversionPlan MakeConversionPlan(const ScanConfig &config, uint32_t rangeFormat, uint32_t width, uint32_t rows)
{
    ConversionPlan plan;
    plan.rangeFormat = rangeFormat;
    plan.width = width;
    plan.rows = rows;
    const Scan3dAxisSettings &a = config.scan3d[ScanConfig::FormatIndex(rangeFormat)][0];
    const Scan3dAxisSettings &c = config.scan3d[ScanConfig::FormatIndex(rangeFormat)][2];
    plan.offsetA = a.offset;
    plan.inverseScaleA = 1.0 / double(a.scale);
    plan.minA = a.axisMin;
    plan.maxA = a.axisMax;
    plan.offsetC = c.offset;
    plan.inverseScaleC = 1.0 / double(c.scale);
    plan.minC = c.axisMin;
    plan.maxC = c.axisMax;
    return plan;
}

void ConvertProfile(const ConversionPlan &plan, const double *x, const double *z, const int32_t *intensity,
                    uint32_t points, uint32_t row, float y, const FrameTargets &targets)
{
    if (row >= plan.rows || targets.intensityMap == nullptr)
        return;
    const uint32_t w = plan.width;
    points = std::min(points, w);
    const size_t base = size_t(row) * w;
    uint16_t *intensityRow = targets.intensityMap + base;
    switch (plan.rangeFormat) {
    case PixelFormatCoord3D_ABC32f:
        if (targets.pointsABC32f == nullptr)
            return;
        ConvertABC32f(x, z, points, y, targets.pointsABC32f + base);
        std::memset(static_cast<void *>(targets.pointsABC32f + base + points), 0, (w - points) * sizeof(PointABC32f));
        break;
    case PixelFormatCoord3D_ABC16:
        if (targets.pointsABC16 == nullptr)
            return;
        ConvertABC16(plan, x, z, points, y, targets.pointsABC16 + base);
        std::memset(static_cast<void *>(targets.pointsABC16 + base + points), 0, (w - points) * sizeof(PointABC16));
        break;
    case PixelFormatMono16:
        if (targets.rangeMap == nullptr)
            return;
        std::memset(targets.rangeMap + base, 0, size_t(w) * 2);
        std::memset(intensityRow, 0, size_t(w) * 2);
        ConvertMono16(plan, x, z, intensity, points, targets.rangeMap + base, intensityRow);
        return;
    default:
        return;
    }
    ConvertIntensities(intensity, points, intensityRow);
    std::memset(intensityRow + points, 0, size_t(w - points) * 2);
}

} // namespace PovixTL
} // namespace GenTLCore

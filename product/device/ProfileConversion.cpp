#include "product/device/ProfileConversion.h"

#include <algorithm>
#include <cstring>

namespace GenTLCore {
namespace PovixTL {

namespace {

// Truncates toward zero into 32 bits and keeps the low 16: the clamps first bring NaN (to
// the lowest value) and anything beyond the 32-bit range inside it, so the conversion is
// defined for every input.
inline uint16_t Low16OfTruncated(double v)
{
    v = v >= -2147483648.0 ? v : -2147483648.0;
    v = v <= 2147483647.0 ? v : 2147483647.0;
    return uint16_t(int32_t(v));
}

inline bool IsValidPoint(const ConversionPlan &plan, double x, double z)
{
    return !(x == 0.0 && z == 0.0) && x >= plan.minA && x <= plan.maxA && z >= plan.minC && z <= plan.maxC;
}

void ConvertABC32f(const double *x, const double *z, const int32_t *intensity, uint32_t points, float y,
                   PointABC32f *out, uint16_t *intensityOut)
{
    for (uint32_t k = 0; k < points; ++k) {
        const double xv = x[k];
        const double zv = z[k];
        out[k].x = float(xv);
        out[k].y = (xv == 0.0 && zv == 0.0) ? 0.0f : y;
        out[k].z = float(zv);
    }
    for (uint32_t k = 0; k < points; ++k)
        intensityOut[k] = uint16_t(intensity[k]);
}

void ConvertABC16(const ConversionPlan &plan, const double *x, const double *z, const int32_t *intensity,
                  uint32_t points, float y, PointABC16 *out, uint16_t *intensityOut)
{
    const uint16_t b = Low16OfTruncated(double(y));
    for (uint32_t k = 0; k < points; ++k) {
        const double xv = x[k];
        const double zv = z[k];
        if (IsValidPoint(plan, xv, zv)) {
            out[k].x = Low16OfTruncated((xv - plan.offsetA) * plan.inverseScaleA);
            out[k].y = b;
            out[k].z = Low16OfTruncated((zv - plan.offsetC) * plan.inverseScaleC);
        } else {
            out[k] = PointABC16{0, 0, 0};
        }
        intensityOut[k] = uint16_t(intensity[k]);
    }
}

void ConvertMono16(const ConversionPlan &plan, const double *x, const double *z, const int32_t *intensity,
                   uint32_t points, uint16_t *rangeOut, uint16_t *intensityOut)
{
    const double columns = double(plan.width);
    for (uint32_t k = 0; k < points; ++k) {
        const double xv = x[k];
        const double zv = z[k];
        const double v = (xv - plan.offsetA) * plan.inverseScaleA;
        // Rounded half away from zero; the test on the rounded value drops NaN too.
        const double r = v >= 0.0 ? v + 0.5 : v - 0.5;
        if (!(r > -1.0 && r < columns))
            continue;
        const uint32_t column = uint32_t(int64_t(r));
        rangeOut[column] = IsValidPoint(plan, xv, zv) ? Low16OfTruncated((zv - plan.offsetC) * plan.inverseScaleC) : 0;
        intensityOut[column] = uint16_t(intensity[k]);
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
        ConvertABC32f(x, z, intensity, points, y, targets.pointsABC32f + base, intensityRow);
        std::memset(static_cast<void *>(targets.pointsABC32f + base + points), 0, (w - points) * sizeof(PointABC32f));
        break;
    case PixelFormatCoord3D_ABC16:
        if (targets.pointsABC16 == nullptr)
            return;
        ConvertABC16(plan, x, z, intensity, points, y, targets.pointsABC16 + base, intensityRow);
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
    std::memset(intensityRow + points, 0, size_t(w - points) * 2);
}

} // namespace PovixTL
} // namespace GenTLCore

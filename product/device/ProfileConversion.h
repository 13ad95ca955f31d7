#pragma once

/*
 * Conversion of one laser profile (X and Z in millimetres as 64-bit floats, intensity as a
 * signed 32-bit value per point) into one row of a frame in the range format:
 *
 *   Coord3D_ABC32f  {x, y, z} as floats, {0, 0, 0} (+0 bit for bit) for a missing point;
 *                   no range test;
 *   Coord3D_ABC16   {(x - A.offset) / A.scale, y, (z - C.offset) / C.scale}, each truncated
 *                   toward zero, low 16 bits; {0, 0, 0} for an invalid point;
 *   Mono16          a range map: column round((x - A.offset) / A.scale) (halves away from
 *                   zero) receives the low 16 bits of (z - C.offset) / C.scale truncated, or 0
 *                   for an invalid point; missing points and points outside the row are
 *                   dropped, later points overwrite earlier ones, columns no point reaches
 *                   stay 0.
 *
 * 0 is the invalid value the device states for every coordinate (Scan3dInvalidDataValue).
 * A point is missing when x and z are both exactly 0: the SDK's marker of a column the
 * sensor sent without a measurement (its raw 0), whichever side linearised the profile, or
 * of a point its table does not place; it has no position, so in Mono16 no column either.
 * A point is invalid (ABC16, Mono16) when it is missing, or x lies outside [A.axisMin,
 * A.axisMax] or z outside [C.axisMin, C.axisMax] (NaN included). Every format also writes
 * the low 16 bits of the intensity into the intensity map (Mono16: at the point's column).
 *
 * Everything that does not change within a frame (format, width, scales as reciprocals,
 * bounds) is decided once in a ConversionPlan, so the point loops hold no format test, no
 * division and no lock. Values beyond the 32-bit range are clamped before they are
 * converted (NaN to the lowest), so a wild scale cannot make a conversion undefined.
 */

#include <cstddef>
#include <cstdint>

#include "product/device/AcquiredFrame.h"
#include "product/device/ScanConfig.h"

namespace GenTLCore {
namespace PovixTL {

/// The per-frame decisions of the profile conversion.
struct ConversionPlan
{
    uint32_t rangeFormat = 0;  // PFNC; another value converts nothing
    uint32_t width = 0;        // points per row: the row stride
    uint32_t rows = 0;         // rows the frame arrays hold
    double offsetA = 0, inverseScaleA = 0, minA = 0, maxA = 0;
    double offsetC = 0, inverseScaleC = 0, minC = 0, maxC = 0;
};

/// The plan for \a rangeFormat from the configuration's Scan3d values of that format.
ConversionPlan MakeConversionPlan(const ScanConfig &config, uint32_t rangeFormat, uint32_t width, uint32_t rows);

/// Where one frame's rows go: W × rows entries each; the range array of another format may
/// be null.
struct FrameTargets
{
    uint16_t *intensityMap = nullptr;
    PointABC32f *pointsABC32f = nullptr;
    PointABC16 *pointsABC16 = nullptr;
    uint16_t *rangeMap = nullptr;
};

/**
 * \brief Converts one profile into row \a row (counted from 0) of the frame.
 * \param points The points the profile holds; more than the width are not converted.
 * \param y The row's Y coordinate (Coord3D_ABC32f as is, Coord3D_ABC16 truncated).
 *
 * Entries of the row beyond \a points are cleared (a short profile leaves no stale points
 * of an earlier one); a Mono16 row is cleared before the points are placed. A row beyond
 * the plan's rows writes nothing.
 */
void ConvertProfile(const ConversionPlan &plan, const double *x, const double *z, const int32_t *intensity,
                    uint32_t points, uint32_t row, float y, const FrameTargets &targets);

} // namespace PovixTL
} // namespace GenTLCore

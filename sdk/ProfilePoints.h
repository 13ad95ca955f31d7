#pragma once

#include <cstdint>

#include "sdk/DecodedScan.h"

/// The caller's arrays of a profile read; each may be null and is then not written.
struct ProfilePointArrays
{
    double *x = nullptr;
    double *z = nullptr;
    int *intensity = nullptr;
    int *peakWidth = nullptr;
};

/**
 * \brief Write the points of a decoded profile in column order: for each of
 * the columns 0 to ColumnCount - 1 (at most 2048), one point per echo of
 * \a echoes (bit k for echo k + 1) in ascending order: x, z (the linearised
 * values), intensity (strength) and peak width (width).
 * \return The points written, at most \a capacity (0 for a capacity below 1);
 * further points are dropped.
 */
int WriteProfilePointsInOrder(const _DECODEDSCAN &scan, uint8_t echoes, const ProfilePointArrays &out,
                              int capacity);

/**
 * \brief Write the points of column \a column (the echoes of \a echoes) at
 * point index \a t on, while \a t stays below \a capacity.
 * \return The point index behind the last point written.
 */
int WriteColumnPoints(const _DECODEDSCAN &scan, int32_t column, uint8_t echoes, const ProfilePointArrays &out,
                      int t, int capacity);

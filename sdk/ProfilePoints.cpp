/*
 * Flattens the selected echoes of a decoded scan into the caller's parallel arrays, where one
 * running point index, passed in and handed back column by column, keeps the values of a point at
 * the same place in each.
 */
#include "sdk/ProfilePoints.h"

#include <algorithm>

namespace {

void PutPoint(const ProfilePointArrays &out, const _DECODEDECHO &echo, int at)
{
    if (out.x)
        out.x[at] = echo.x;
    if (out.z)
        out.z[at] = echo.z;
    if (out.intensity)
        out.intensity[at] = int(echo.strength);
    if (out.peakWidth)
        out.peakWidth[at] = int(echo.width);
}

} // namespace

int WriteColumnPoints(const _DECODEDSCAN &scan, int32_t column, uint8_t echoes, const ProfilePointArrays &out,
                      int t, int capacity)
{
    const _DECODEDCOLUMN &c = scan.Column[column];
    for (int k = 0; k < kMaxEchoes && t < capacity; ++k) {
        // The index moves only for a selected echo: with echoes = 2, echo[1] lands at t and
        // echo[0] leaves no gap.
        if ((echoes >> k) & 1)
            PutPoint(out, c.echo[k], t++);
    }
    return t;
}

int WriteProfilePointsInOrder(const _DECODEDSCAN &scan, uint8_t echoes, const ProfilePointArrays &out,
                              int capacity)
{
    // A negative ColumnCount writes nothing and returns 0 on either path.
    const int32_t count = std::min<int32_t>(scan.ColumnCount, kMaxColumns);
    if (echoes == 1) {
        // One echo per column, the common case: one pass over the columns
        // without the per-point echo walk.
        const int32_t n = std::max<int32_t>(0, std::min<int32_t>(count, capacity));
        for (int32_t c = 0; c < n; ++c)
            PutPoint(out, scan.Column[c].echo[0], c);
        return n;
    }
    int t = 0;
    for (int32_t c = 0; c < count && t < capacity; ++c)
        t = WriteColumnPoints(scan, c, echoes, out, t, capacity);
    return t;
}

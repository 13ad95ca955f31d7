/*
 * Finds pixels for millimetre edges by trying table points through a callback and keeping the
 * nearest, so no inverse of the table is needed. One pass down the middle column picks two rows,
 * then one pass along each of those rows picks its columns, at most widthZ + 2 * widthX
 * evaluations. The caller's window is written only on success.
 */
#include "sdk/PixelConversion.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kMaxPixels = 65536;

// The index whose value is nearest to target, or -1 when none was inside.
// Ties go to the lowest index.
struct Nearest
{
    double target;
    int index = -1;
    double distance = 0.0;

    void Offer(int candidate, double value)
    {
        const double d = std::fabs(value - target);
        // The index test must come first: distance starts at 0, which no candidate could beat.
        if (index < 0 || d < distance) {
            index = candidate;
            distance = d;
        }
    }
};

} // namespace

double TrapezHalfWidth(double widthAtStart, double widthAtEnd, double range, double depth)
{
    // Widths 100 and 200 over range 50 give 50 + 50 / 50 * 25 = 75 at depth 25.
    return widthAtStart / 2 + ((widthAtEnd - widthAtStart) / 2) / range * depth;
}

int ConvertMmToPixWindow(const LinDatType &table, const LinearizePoint &linearize, double x1, double z1, double x2,
                         double z2, PixelWindow &window)
{
    const double zStart = table.z_start;
    const double zRange = table.z_range;
    const double widthAtStart = table.x_range_at_start;
    const double widthAtEnd = table.x_range_at_end;
    const int widthX = table.rangeValues[1];
    const int widthZ = table.rangeValues[2];
    // The table comes from the sensor: a zero range would divide by zero in
    // the half width, a huge size would make the search endless.
    for (double v : {x1, z1, x2, z2, zStart, zRange, widthAtStart, widthAtEnd})
        if (!std::isfinite(v))
            return -1;
    if (!(zRange > 0.0) || widthX < 1 || widthX > kMaxPixels || widthZ < 1 || widthZ > kMaxPixels)
        return -1;

    if (z1 > z2)
        std::swap(z1, z2);
    if (x1 > x2)
        std::swap(x1, x2);
    z1 = std::max(z1, zStart);
    z2 = std::min(zStart + zRange, z2);

    const double h1 = TrapezHalfWidth(widthAtStart, widthAtEnd, zRange, z1 - zStart);
    const double h2 = TrapezHalfWidth(widthAtStart, widthAtEnd, zRange, z2 - zStart);
    // The field of view is symmetric about x = 0: with half width 75, edges -100 and 20 become -75
    // and 20.
    const double a1 = std::max(-h1, x1), b1 = std::min(h1, x2);
    const double a2 = std::max(-h2, x1), b2 = std::min(h2, x2);

    Nearest rowA{z1}, rowB{z2};
    const double middle = widthX / 2;
    for (int row = 0; row < widthZ; ++row) {
        double x = 0.0, z = 0.0;
        if (linearize(middle, row, &x, &z) == 0) {
            rowA.Offer(row, z);
            rowB.Offer(row, z);
        }
    }
    // Both searches were offered the same rows, so this test covers rowB too.
    if (rowA.index < 0)
        return -1;

    auto columnsOnRow = [&](int row, double left, double right, Nearest &first, Nearest &second) {
        first.target = left;
        second.target = right;
        for (int column = 0; column < widthX; ++column) {
            double x = 0.0, z = 0.0;
            if (linearize(column, row, &x, &z) == 0) {
                first.Offer(column, x);
                second.Offer(column, x);
            }
        }
        return first.index >= 0;
    };
    // The zero targets are placeholders that columnsOnRow replaces before its first Offer.
    Nearest h{0}, j{0}, k{0}, i{0};
    if (!columnsOnRow(rowB.index, a2, b2, h, j) || !columnsOnRow(rowA.index, a1, b1, k, i))
        return -1;

    // Keeps the columns common to both rows: 100-500 and 200-600 give 200-500. Without overlap,
    // 100-200 and 300-400 give 100-400.
    int left = std::max(k.index, h.index);
    int right = std::min(i.index, j.index);
    if (left > right) {
        left = std::min(k.index, h.index);
        right = std::max(i.index, j.index);
        // Still crossed when x falls as columns rise: lefts 400 and 500, rights 100 and 50 end as
        // 100-400.
        if (left > right)
            std::swap(left, right);
    }
    if (widthX == 1280) {
        left += 16;
        right += 16;
    }
    window.columnStart = left;
    window.columnEnd = right;
    window.rowStart = std::min(rowA.index, rowB.index) - 12;
    window.rowEnd = std::max(rowA.index, rowB.index) + 20;
    return 0;
}

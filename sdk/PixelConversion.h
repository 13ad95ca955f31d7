#pragma once

#include <functional>

#include "sdk/LinDat.h"

/// The sensor pixel window found for a window in millimetres.
struct PixelWindow
{
    int columnStart = 0;
    int rowStart = 0;
    int columnEnd = 0;
    int rowEnd = 0;
};

/// One table evaluation: (column, row) -> x, z; 0 inside the table.
using LinearizePoint = std::function<int(double column, double row, double *x, double *z)>;

/// Half width of a trapezoid widthAtStart wide at depth 0 and widthAtEnd wide
/// at depth range: widthAtStart / 2 + ((widthAtEnd - widthAtStart) / 2) / range * depth.
double TrapezHalfWidth(double widthAtStart, double widthAtEnd, double range, double depth);

/**
 * \brief Search the pixel window that covers (x1, z1)-(x2, z2) in millimetres.
 * \param table The table's range information (z_start, z_range, x ranges,
 *        widthX in rangeValues[1], widthZ in rangeValues[2]).
 * \param linearize Evaluates the same table point by point.
 * \return 0 with \a window filled; -1 when no window can be found: no point
 * of the table inside, a window or range that is not a finite number, a zero
 * or negative depth range, or a column or row count outside 1 to 65536.
 *
 * Rows: along the middle column, the rows nearest in Z to the window's two
 * depths; columns: on each of those rows, the columns nearest in X to the
 * window's edges clamped to the field of view. The row window is widened by
 * 12 above and 20 below; on a 1280-column sensor both columns move by 16.
 */
int ConvertMmToPixWindow(const LinDatType &table, const LinearizePoint &linearize, double x1, double z1, double x2,
                         double z2, PixelWindow &window);

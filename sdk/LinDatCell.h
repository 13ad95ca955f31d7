#pragma once

/**
 * \brief The cell of u among ascending knots[0..n] (n >= 1), by bisection.
 *
 * u is known to lie inside [knots[0], knots[n]] (or to be NaN). A value on an
 * inner knot lands in the cell this bisection reaches first and the last knot
 * in the last cell; the table evaluation and its precomputed form both search
 * with this one function, so they agree on every border.
 */
inline int FindKnotCell(int n, const double *knots, double u)
{
    int lo = 0;
    int hi = n;
    for (;;) {
        const int mid = (lo + hi) / 2;
        if (u < knots[mid])
            hi = mid;
        else if (mid + 1 <= n && u > knots[mid + 1])
            lo = mid;
        else
            return mid;
    }
}

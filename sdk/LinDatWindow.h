#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/DecodedScan.h"
#include "sdk/LinDat.h"

/**
 * \brief Calls linearize(c, column, row, x, z) for every present echo of a
 * raw profile with a measurement, at its sensor coordinates in the profile's
 * linearisation window; an echo on row 0 is no measurement and gets x = z = 0.
 *
 * \a echoes is the decoder's echo selection (bit k for echo k + 1): the
 * decoder marks just these echoes present, so the others are not looked at,
 * which keeps the walk off most of the record's memory. The points come echo
 * by echo, each echo's along the columns, where a sensor's rows change slowly.
 */
template <typename LinearizePoint>
void ForEachRawPoint(_DECODEDSCAN &scan, uint8_t echoes, LinearizePoint &&linearize)
{
    const int32_t count = std::min<int32_t>(scan.ColumnCount, kMaxColumns);
    const double columnStep = double(scan.ColumnStep) + 1.0;
    const double columnOffset = scan.ColumnOffset;
    const double rowStep = double(scan.RowStep) + 1.0;
    const double rowOffset = scan.RowOffset;
    for (int k = 0; k < kMaxEchoes; ++k) {
        if (!((echoes >> k) & 1))
            continue;
        for (int32_t c = 0; c < count; ++c) {
            _DECODEDECHO &echo = scan.Column[c].echo[k];
            if (!echo.present)
                continue;
            if (echo.zPixel == 0.0) {
                echo.x = 0.0;
                echo.z = 0.0;
                continue;
            }
            linearize(c, columnStep * c + columnOffset, echo.zPixel * rowStep + rowOffset, &echo.x, &echo.z);
        }
    }
}

/**
 * \brief A linearisation table prepared for one linearisation window: the
 * evaluation of raw profiles.
 *
 * The column coordinate of a raw point depends only on its column index and
 * the window, (column step + 1) * c + column offset, so most of Linearize's
 * work is the same for every profile. Prepare() does the column part once per
 * table and window: per column and surface the column cell and du. The patch
 * of the point's row cell reduced to a cubic in dv is then kept per column
 * (X and Z side by side in one cache line), made when a point first needs
 * that column's cubic for another row cell: a sensor's rows move little from
 * one profile to the next, so most points find it made, and a profile reads
 * 128 KiB of cubics in column order, however many row cells the table has.
 * A point then costs a row-cell lookup, mostly no more than a check that it
 * lies in the row cell of the point before, and one cubic per surface.
 *
 * The results are Linearize's: the same code, the same outputs written or
 * left alone, the same cells on every knot; the values agree to rounding
 * only, as the sum is taken in another order. Points the prepared form does
 * not settle at once (on a knot, outside, a column outside either surface)
 * go to Linearize itself.
 *
 * Not thread-safe: its owner guards it with the table's lock, calls Reserve()
 * whenever the table is replaced and Release() when it is freed; the window
 * reads the table's own patches. Only Reserve() allocates; Prepare() and the
 * evaluation do not.
 */
class LinDatWindow
{
public:
    /// Columns a profile holds: the window is prepared for c = 0 to kColumns - 1.
    static constexpr int kColumns = kMaxColumns;

    /**
     * \brief Size the arrays for a newly parsed table and forget the window.
     * \return false when the table gets no prepared form (a surface that is
     * not valid or has no cell, no memory): Prepare() then answers false and
     * the caller evaluates with Linearize.
     */
    bool Reserve(const LinDatType &table);

    /// Free the arrays (the table is being freed); Prepare() answers false.
    void Release();

    /**
     * \brief Make the evaluation answer for this window on \a table, the
     * table last given to Reserve(). Recomputes only when the window changed.
     * \return false when Reserve() gave no prepared form.
     */
    bool Prepare(LinDatType &table, uint32_t columnStep, uint32_t columnOffset);

    /**
     * \brief Linearise a raw profile: for every point of ForEachRawPoint,
     * what Linearize(column, row, &x, &z, table) writes. Only after Prepare()
     * answered true, for the profile's window.
     */
    void LinearizeProfile(_DECODEDSCAN &scan, uint8_t echoes);

    /**
     * \brief Linearize(column, row, x, z, table) for column c of the prepared
     * window, 0 <= c < kColumns, \a column being that column's coordinate.
     * Only after Prepare() answered true.
     * \return 0; 1 outside the surface (x written only when Z is outside).
     */
    int Linearize(int32_t c, double column, double row, double *x, double *z);

private:
    /// Row-cell guess for the rows of one bucket: the cell of the bucket's
    /// start, j, and the knots around it.
    struct Bucket
    {
        double knots[3];  ///< knots j, j + 1, j + 2 (NaN past the last knot)
        int64_t cell;     ///< j
    };

    /**
     * One surface's row cells: a uniform grid of buckets over the row knots,
     * no wider than the closest two distinct knots, so a bucket holds at most
     * one knot and the cell of its start is right or one short.
     */
    struct RowCells
    {
        double first = 0.0;
        double scale = 0.0;  ///< buckets per unit of row
        uint32_t lastBucket = 0;
        std::vector<Bucket> buckets;

        void Reserve(const MatType &m);
    };

    /// The row cell a surface's last point fell in; the next point of a
    /// profile mostly falls in it too. Starts empty (no v lies inside).
    struct LastCell
    {
        double lower = 1.0;
        double upper = 0.0;
        int64_t cell = -1;
    };

    /**
     * The evaluation as plain values, copied out of the window for one
     * profile: the stores into the profile cannot alias them, so they stay
     * in registers.
     */
    struct Rows
    {
        const Bucket *buckets;
        double first;
        double scale;
        uint32_t lastBucket;

        /// Make \a cell the row cell of \a v; false unless v lies strictly
        /// inside it (on a knot, outside or NaN the bisection must decide).
        bool Find(double v, LastCell &cell) const
        {
            if (cell.lower < v && v < cell.upper)
                return true;
            // The bucket index is only a guess, checked below. The SSE2
            // conversion gives 0x80000000 for NaN and values out of range,
            // where a plain cast would be undefined; the bound catches it.
            uint32_t b = uint32_t(_mm_cvttsd_si32(_mm_set_sd((v - first) * scale)));
            b = b < lastBucket ? b : lastBucket;
            const Bucket &k = buckets[b];
            const int up = v >= k.knots[1];
            cell.lower = k.knots[up];
            cell.upper = k.knots[up + 1];
            cell.cell = k.cell + up;
            return cell.lower < v && v < cell.upper;
        }
    };

    /// Per column: the cubics in dv of one row cell, (X, Z) per power of dv.
    struct alignas(64) ColumnCubics
    {
        double pairs[8];
    };

    /// Per column and surface: where its column cell's patches are and du.
    struct ColumnCell
    {
        const double *patches;  ///< the table's row table entry of the column cell
        double du;
    };

    struct Evaluation
    {
        Rows x;
        Rows z;
        ColumnCubics *cubics;
        int32_t *cubicCellX;  ///< per column: the row cell its X cubic is for, -1 none
        int32_t *cubicCellZ;
        const ColumnCell *columnX;
        const ColumnCell *columnZ;
        const uint8_t *columnInside;
        LinDatType *table;
        LastCell cellX;
        LastCell cellZ;

        /// The cubic in dv of patch row cell j at this column's du:
        /// a[l] = sum over k of p[4k + l] du^k, written every second double.
        static void MakeCubic(const ColumnCell &column, int64_t j, double *a)
        {
            const double *p = column.patches + size_t(j) * 16;
            const double du = column.du;
            for (int l = 0; l < 4; ++l)
                a[2 * l] = ((p[12 + l] * du + p[8 + l]) * du + p[4 + l]) * du + p[l];
        }

        /// X and Z on the same row knots: one cell search, and both cubics in
        /// one pass of two-lane arithmetic.
        bool EvaluateShared(int32_t c, double v, double *xOut, double *zOut)
        {
            if (!columnInside[c] || !x.Find(v, cellX))
                return false;
            double *a = cubics[c].pairs;
            if (cubicCellX[c] != cellX.cell) {
                MakeCubic(columnX[c], cellX.cell, a);
                MakeCubic(columnZ[c], cellX.cell, a + 1);
                cubicCellX[c] = int32_t(cellX.cell);
            }
            // (a0 + a1 dv) + (a2 + a3 dv) dv^2: a shorter chain than Horner's.
            const __m128d d = _mm_set1_pd(v - cellX.lower);
            const __m128d d2 = _mm_mul_pd(d, d);
            const __m128d high = _mm_add_pd(_mm_mul_pd(_mm_load_pd(a + 6), d), _mm_load_pd(a + 4));
            const __m128d low = _mm_add_pd(_mm_mul_pd(_mm_load_pd(a + 2), d), _mm_load_pd(a));
            const __m128d r = _mm_add_pd(_mm_mul_pd(high, d2), low);
            _mm_storel_pd(xOut, r);
            _mm_storeh_pd(zOut, r);
            return true;
        }

        bool EvaluateSeparate(int32_t c, double v, double *xOut, double *zOut)
        {
            if (!columnInside[c] || !x.Find(v, cellX) || !z.Find(v, cellZ))
                return false;
            double *a = cubics[c].pairs;
            if (cubicCellX[c] != cellX.cell) {
                MakeCubic(columnX[c], cellX.cell, a);
                cubicCellX[c] = int32_t(cellX.cell);
            }
            if (cubicCellZ[c] != cellZ.cell) {
                MakeCubic(columnZ[c], cellZ.cell, a + 1);
                cubicCellZ[c] = int32_t(cellZ.cell);
            }
            const double dvx = v - cellX.lower;
            const double dvz = v - cellZ.lower;
            *xOut = ((a[6] * dvx + a[4]) * dvx + a[2]) * dvx + a[0];
            *zOut = ((a[7] * dvz + a[5]) * dvz + a[3]) * dvz + a[1];
            return true;
        }
    };

    Evaluation MakeEvaluation();
    void PrepareSurface(const MatType &m, ColumnCell *columns, double columnStep, double columnOffset);

    bool m_bReserved = false;
    bool m_bPrepared = false;
    bool m_bSharedRows = false;  // X and Z on the same row knots
    uint32_t m_uiColumnStep = 0;
    uint32_t m_uiColumnOffset = 0;
    LinDatType *m_pTable = nullptr;  // the prepared table, for the points the prepared form does not settle
    RowCells m_rowsX;
    RowCells m_rowsZ;
    std::vector<ColumnCubics> m_cubics;
    std::vector<int32_t> m_cubicCellX;
    std::vector<int32_t> m_cubicCellZ;
    std::vector<ColumnCell> m_columnX;
    std::vector<ColumnCell> m_columnZ;
    std::vector<uint8_t> m_columnInside;  ///< per column: inside the column knots of both surfaces
};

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
 * work is the same for every profile. Prepare() does it once per table and
 * window: per column the column cell and du, and the patches of that column
 * cell reduced to cubics in dv, one per row cell. A point then costs a
 * row-cell lookup, mostly no more than a check that it lies in the row cell
 * of the point before, and one cubic per surface.
 *
 * The results are Linearize's: the same code, the same outputs written or
 * left alone, the same cells on every knot; the values agree to rounding
 * only, as the sum is taken in another order. Points the prepared form does
 * not settle at once (on a knot, outside, a column outside either surface)
 * go to Linearize itself.
 *
 * Not thread-safe: its owner guards it with the table's lock, calls Reserve()
 * whenever the table is replaced and Release() when it is freed. Only Reserve()
 * allocates; Prepare() and the evaluation do not.
 */
class LinDatWindow
{
public:
    /// Columns a profile holds: the window is prepared for c = 0 to kColumns - 1.
    static constexpr int kColumns = kMaxColumns;
    /// Row cells up to which a surface gets the prepared form (64 KiB per row cell and surface).
    static constexpr int kMaxRowCells = 128;

    /**
     * \brief Size the arrays for a newly parsed table and forget the window.
     * \return false when the table gets no prepared form (a surface that is
     * not valid or has no cell, more than kMaxRowCells row cells, no memory):
     * Prepare() then answers false and the caller evaluates with Linearize.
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
    void LinearizeProfile(_DECODEDSCAN &scan, uint8_t echoes) const;

    /**
     * \brief Linearize(column, row, x, z, table) for column c of the prepared
     * window, 0 <= c < kColumns, \a column being that column's coordinate.
     * Only after Prepare() answered true.
     * \return 0; 1 outside the surface (x written only when Z is outside).
     */
    int Linearize(int32_t c, double column, double row, double *x, double *z) const;

private:
    /**
     * Row-cell guess for the rows of one bucket: the knots around the cell of
     * the bucket's start, j, and where that cell's cubics begin.
     */
    struct Bucket
    {
        double knots[3];  ///< knots j, j + 1, j + 2 (NaN past the last knot)
        int64_t offset;   ///< j * cell stride of the cubic layout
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

        void Reserve(const MatType &m, size_t cellStride);
    };

    /// The row cell a surface's last point fell in; the next point of a
    /// profile mostly falls in it too. Starts empty (no v lies inside).
    struct LastCell
    {
        double lower = 1.0;
        double upper = 0.0;
        int64_t offset = 0;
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
        int64_t cellStride;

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
            cell.offset = k.offset + (up ? cellStride : 0);
            return cell.lower < v && v < cell.upper;
        }
    };

    struct Evaluation
    {
        Rows x;
        Rows z;
        const double *cubicsX;  ///< column 0's cubics
        const double *cubicsZ;
        size_t columnStride;
        const uint8_t *columnInside;
        LinDatType *table;
        LastCell cellX;
        LastCell cellZ;

        /// Evaluate with one row-cell search for both surfaces (shared row knots).
        bool EvaluateShared(int32_t c, double v, double *xOut, double *zOut)
        {
            if (!columnInside[c] || !x.Find(v, cellX))
                return false;
            // X and Z interleaved: both cubics in one pass of two-lane arithmetic.
            const double *a = cubicsX + size_t(c) * columnStride + cellX.offset;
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
            const double *a = cubicsX + size_t(c) * columnStride + cellX.offset;
            const double *b = cubicsZ + size_t(c) * columnStride + cellZ.offset;
            const double dvx = v - cellX.lower;
            const double dvz = v - cellZ.lower;
            *xOut = ((a[3] * dvx + a[2]) * dvx + a[1]) * dvx + a[0];
            *zOut = ((b[3] * dvz + b[2]) * dvz + b[1]) * dvz + b[0];
            return true;
        }
    };

    struct alignas(64) CacheLine
    {
        double values[8];
    };

    Evaluation MakeEvaluation() const;
    void PrepareSurface(const MatType &m, double *cubics, size_t powerStride, double columnStep,
                        double columnOffset);

    bool m_bReserved = false;
    bool m_bPrepared = false;
    uint32_t m_uiColumnStep = 0;
    uint32_t m_uiColumnOffset = 0;
    LinDatType *m_pTable = nullptr;  // the prepared table, for the points the prepared form does not settle
    // Both surfaces on the same row knots: one cell search per point, and the
    // X and Z cubics of a cell interleaved in one cache line, (X, Z) per power.
    // Otherwise each surface has its own cubics, four doubles per cell.
    bool m_bSharedRows = false;
    // Cubics are stored row cell major, [row cell][column]: a profile whose
    // rows change slowly along the columns walks through memory in order.
    size_t m_uiColumnStride = 0;  // doubles from one column to the next
    size_t m_uiZBase = 0;         // where the Z cubics begin
    RowCells m_rowsX;
    RowCells m_rowsZ;
    std::vector<CacheLine> m_cubicLines;
    std::vector<uint8_t> m_columnInside;  ///< per column: inside the column knots of both surfaces
};

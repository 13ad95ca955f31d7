/*
 * Answers Linearize for points on a fixed grid of columns, doing the column search once per window
 * rather than once per point. Reserve sizes the arrays and builds a row grid for each surface,
 * then Prepare places the columns of one window; LinearizeProfile and Linearize need both to have
 * succeeded. A point the prepared form does not answer goes to the table's own Linearize, whose
 * result stands. Pointers into the table are kept but not owned, so its arrays must stay allocated
 * and unchanged until Release or the next Reserve.
 */
#include "sdk/LinDatWindow.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "sdk/LinDatCell.h"

namespace {

constexpr uint32_t kMaxBuckets = 4096;

// What xyintv1 finds a cell in at all. On any other surface Linearize
// answers every point at once, and needs no prepared form.
bool HasCells(const MatType &m)
{
    return m.valid && m.nx >= 1 && m.ny >= 1 && m.columnKnots && m.rowKnots && m.rowTable;
}

} // namespace

// Lays even buckets over the row knots, scale being buckets per unit of row, and notes in each the
// cell where it starts. Knots 0, 2, 3, 8 have range 8 and closest gap 1, giving 8 buckets: those
// starting at 0 and 1 get cell 0, the one at 2 gets cell 1, the other five cell 2.
void LinDatWindow::RowCells::Reserve(const MatType &m)
{
    const int32_t n = m.ny;
    const double *knots = m.rowKnots;
    first = knots[0];
    const double range = knots[n] - first;
    double closest = range;
    for (int32_t k = 0; k < n; ++k) {
        const double gap = knots[k + 1] - knots[k];
        // Repeated knots pass the ascending test with a gap of 0, which must not become the
        // divisor below.
        if (gap > 0.0)
            closest = std::min(closest, gap);
    }
    // Knots closer than the grid allows, or a range no grid of doubles spans,
    // only send more points to the bisection.
    uint32_t count = 1;
    scale = 0.0;
    if (std::isfinite(range) && range > 0.0) {
        // Below the cap a bucket is no wider than the closest gap, so at most one knot value lies
        // inside it. The cap comes before the cast because the quotient may not fit a uint32_t.
        count = uint32_t(std::min<double>(kMaxBuckets, std::max<double>(n, std::ceil(range / closest))));
        scale = count / range;
        if (!std::isfinite(scale)) {
            count = 1;
            scale = 0.0;
        }
    }
    buckets.resize(count);
    lastBucket = count - 1;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int32_t j = 0;
    for (uint32_t b = 0; b < count; ++b) {
        // The last cell whose lower knot does not lie above the bucket's start.
        const double start = scale > 0.0 ? first + b / scale : first;
        while (j + 1 < n && knots[j + 1] <= start)
            ++j;
        // The last cell has no third knot; NaN takes its place because no row compares as below or
        // above it.
        buckets[b] = Bucket{{knots[j], knots[j + 1], j + 2 <= n ? knots[j + 2] : nan}, j};
    }
}

bool LinDatWindow::Reserve(const LinDatType &table)
{
    Release();
    if (!HasCells(table.x) || !HasCells(table.z))
        return false;
    const size_t n = size_t(table.x.ny);
    // Knots equal bit for bit put a row in the same cell of both surfaces, so one search can serve
    // X and Z.
    m_bSharedRows = table.x.ny == table.z.ny &&
                    std::memcmp(table.x.rowKnots, table.z.rowKnots, (n + 1) * sizeof(double)) == 0;
    const size_t columns = size_t(kColumns);
    try {
        m_rowsX.Reserve(table.x);
        m_rowsZ.Reserve(table.z);
        m_cubics.resize(columns);
        m_cubicCellX.assign(columns, -1);
        m_cubicCellZ.assign(columns, -1);
        m_columnX.resize(columns);
        m_columnZ.resize(columns);
        m_columnInside.assign(columns, 0);
    } catch (const std::bad_alloc &) {
        Release();
        return false;
    }
    m_bReserved = true;
    return true;
}

void LinDatWindow::Release()
{
    m_bReserved = false;
    m_bPrepared = false;
    m_pTable = nullptr;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<Bucket>().swap(m_rowsX.buckets);
    std::vector<Bucket>().swap(m_rowsZ.buckets);
    std::vector<ColumnCubics>().swap(m_cubics);
    std::vector<int32_t>().swap(m_cubicCellX);
    std::vector<int32_t>().swap(m_cubicCellZ);
    std::vector<ColumnCell>().swap(m_columnX);
    std::vector<ColumnCell>().swap(m_columnZ);
    std::vector<uint8_t>().swap(m_columnInside);
}

void LinDatWindow::PrepareSurface(const MatType &m, ColumnCell *columns, double columnStep, double columnOffset)
{
    for (int32_t c = 0; c < kColumns; ++c) {
        // The column exactly as ForEachRawPoint computes it.
        const double u = columnStep * c + columnOffset;
        if (u < m.columnKnots[0] || u > m.columnKnots[m.nx]) {
            // Either surface may clear the flag and neither sets it, so a column stays inside only
            // when X and Z both cover it. Prepare therefore sets all flags before the two calls.
            m_columnInside[size_t(c)] = 0;
            columns[c] = ColumnCell{nullptr, 0.0};
            continue;
        }
        const int i = FindKnotCell(m.nx, m.columnKnots, u);
        columns[c] = ColumnCell{m.rowTable[i], u - m.columnKnots[i]};
    }
}

// The table must be the one given to Reserve, as the row grids come from there. A repeated call is
// recognised by address, step and offset alone, not by the table's contents.
bool LinDatWindow::Prepare(LinDatType &table, uint32_t columnStep, uint32_t columnOffset)
{
    if (!m_bReserved)
        return false;
    if (m_bPrepared && &table == m_pTable && columnStep == m_uiColumnStep && columnOffset == m_uiColumnOffset)
        return true;
    // With columnStep 1 and columnOffset 100, index 5 stands for column 2 * 5 + 100 = 110.
    const double step = double(columnStep) + 1.0;
    const double offset = columnOffset;
    m_columnInside.assign(size_t(kColumns), 1);
    PrepareSurface(table.x, m_columnX.data(), step, offset);
    PrepareSurface(table.z, m_columnZ.data(), step, offset);
    // The cubics kept so far belong to the previous window.
    m_cubicCellX.assign(size_t(kColumns), -1);
    m_cubicCellZ.assign(size_t(kColumns), -1);
    m_pTable = &table;
    m_uiColumnStep = columnStep;
    m_uiColumnOffset = columnOffset;
    m_bPrepared = true;
    return true;
}

LinDatWindow::Evaluation LinDatWindow::MakeEvaluation()
{
    return Evaluation{
        Rows{m_rowsX.buckets.data(), m_rowsX.first, m_rowsX.scale, m_rowsX.lastBucket},
        Rows{m_rowsZ.buckets.data(), m_rowsZ.first, m_rowsZ.scale, m_rowsZ.lastBucket},
        m_cubics.data(),
        m_cubicCellX.data(),
        m_cubicCellZ.data(),
        m_columnX.data(),
        m_columnZ.data(),
        m_columnInside.data(),
        m_pTable,
        LastCell(),
        LastCell(),
    };
}

void LinDatWindow::LinearizeProfile(_DECODEDSCAN &scan, uint8_t echoes)
{
    Evaluation e = MakeEvaluation();
    if (m_bSharedRows)
        ForEachRawPoint(scan, echoes, [&e](int32_t c, double column, double row, double *x, double *z) {
            // The result is dropped: a point outside the X surface leaves x and z as they were,
            // one outside Z alone sets only x.
            if (!e.EvaluateShared(c, row, x, z))
                ::Linearize(column, row, x, z, e.table);
        });
    else
        ForEachRawPoint(scan, echoes, [&e](int32_t c, double column, double row, double *x, double *z) {
            if (!e.EvaluateSeparate(c, row, x, z))
                ::Linearize(column, row, x, z, e.table);
        });
}

// The prepared path goes by c and the fallback by column, so column must be the prepared window's
// value for c.
int LinDatWindow::Linearize(int32_t c, double column, double row, double *x, double *z)
{
    Evaluation e = MakeEvaluation();
    if (m_bSharedRows ? e.EvaluateShared(c, row, x, z) : e.EvaluateSeparate(c, row, x, z))
        return 0;
    return ::Linearize(column, row, x, z, e.table);
}

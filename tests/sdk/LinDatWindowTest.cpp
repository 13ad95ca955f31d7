// The prepared form of a linearisation table against Linearize, point by
// point: whole tables (the simulator's and distorted ones whose patches do not
// join, so a point put in the wrong cell is far off), every column of several
// windows, rows across the range, on and beside every knot, and outside.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sdk/LinDat.h"
#include "sdk/LinDatWindow.h"
#include "tests/sdk/LinDatTestUtil.h"
#include "tests/sim/SimScene.h"

using namespace lindattest;

namespace {

constexpr double kTolerance = 1e-9;  // mm
constexpr double kUntouched = -777.0;

struct Knots
{
    std::vector<double> columns;
    std::vector<double> rows;
};

// Deterministic values in [-1, 1).
class Noise
{
public:
    explicit Noise(uint64_t seed) : m_state(seed) {}
    double Next()
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return double(m_state >> 11) / double(1ull << 52) - 1.0;
    }

private:
    uint64_t m_state;
};

// A surface of independent patches: a base in mm plus terms of a few mm over
// a cell, different in every patch, so neighbouring patches disagree on their
// common border by millimetres.
Bytes DistortedSurface(const Knots &k, double base, uint64_t seed)
{
    Noise noise(seed);
    Bytes b;
    const int32_t nx = int32_t(k.columns.size()) - 1;
    const int32_t ny = int32_t(k.rows.size()) - 1;
    Put(b, nx);
    Put(b, ny);
    for (double v : k.columns)
        Put(b, v);
    for (double v : k.rows)
        Put(b, v);
    for (int32_t i = 0; i <= nx; ++i) {
        const double width = i < nx ? std::max(1.0, k.columns[size_t(i) + 1] - k.columns[size_t(i)]) : 1.0;
        for (int32_t j = 0; j <= ny; ++j) {
            const double height = j < ny ? std::max(1.0, k.rows[size_t(j) + 1] - k.rows[size_t(j)]) : 1.0;
            for (int kk = 0; kk < 4; ++kk)
                for (int l = 0; l < 4; ++l) {
                    const double term = 5.0 * noise.Next() / (std::pow(width, kk) * std::pow(height, l));
                    Put(b, kk == 0 && l == 0 ? base + 10.0 * noise.Next() : term);
                }
        }
    }
    return b;
}

Bytes DistortedTable(const Knots &x, const Knots &z, uint64_t seed)
{
    Bytes t = Magic();
    Record(t, 2, RangeInfo());
    Bytes surfaces = DistortedSurface(x, -20.0, seed);
    const Bytes zs = DistortedSurface(z, 150.0, seed * 7 + 1);
    surfaces.insert(surfaces.end(), zs.begin(), zs.end());
    Record(t, 3, surfaces);
    return t;
}

// Uneven cells, a knot given twice (a cell of no width) on both axes, knots
// that are not whole numbers, and a table ending just past column 2049.
const Knots kDistorted = {{-3, 0, 100, 100, 300.25, 512, 800, 1024, 1500, 2050},
                          {-2.5, 0, 64, 64, 200, 400.5, 512, 700, 1024}};
// Z on its own knots: narrower in the columns (some columns lie inside X
// only) and other rows.
const Knots kOtherZ = {{10, 400, 900, 1700}, {5, 100, 333, 600, 900.75, 1100}};
const Knots kLastRowMoved = {kDistorted.columns, {-2.5, 0, 64, 64, 200, 400.5, 512, 700, 1020}};

// Fifty-nine row cells, three of them a thousandth of a row wide: more than the
// row-cell grid resolves, so some guesses miss and the bisection decides.
Knots ManyRowCells()
{
    Knots k{{0, 700, 1400, 2100}, {}};
    for (int j = 0; j < 57; ++j)
        k.rows.push_back(j * 18.0 - 5.0);
    k.rows.insert(k.rows.begin() + 30, {517.001, 517.002, 517.003});
    return k;
}

struct TableCase
{
    const char *name;
    Bytes bytes;
};

std::vector<TableCase> TableCases()
{
    return {
        {"simulator's table", PovixSim::BuildLin1ddTable(PovixSim::AffineMap(), PovixSim::TableLayout())},
        {"distorted, shared row knots", DistortedTable(kDistorted, kDistorted, 11)},
        {"distorted, Z on other knots", DistortedTable(kDistorted, kOtherZ, 12)},
        {"distorted, Z rows differ in the last knot", DistortedTable(kDistorted, kLastRowMoved, 13)},
        {"distorted, many row cells", DistortedTable(ManyRowCells(), ManyRowCells(), 14)},
    };
}

struct Window
{
    uint32_t step;
    uint32_t offset;
};

// The default window, every second column from 3 (most columns beyond the
// tables), wider steps; from one to the next only the step or only the
// offset changes too.
const Window kWindows[] = {{0, 0}, {1, 3}, {2, 3}, {2, 17}, {0, 0}};

// Rows on and beside every knot of both surfaces, in the middle of every
// cell, outside at both ends, and not numbers at all.
std::vector<double> RowsToTry(const LinDatType &t)
{
    std::vector<double> rows = {-1e9, -3.0, 0.5, 1023.999, 1500.0, 1e9,
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
    for (const MatType *m : {&t.x, &t.z}) {
        for (int32_t j = 0; j <= m->ny; ++j) {
            const double k = m->rowKnots[j];
            rows.insert(rows.end(), {k, std::nextafter(k, -1e300), std::nextafter(k, 1e300), k - 0.25, k + 0.25});
            if (j < m->ny)
                rows.push_back((k + m->rowKnots[j + 1]) / 2);
        }
    }
    return rows;
}

bool SameOutput(double fast, double reference)
{
    if (std::isnan(reference))
        return std::isnan(fast);
    return std::fabs(fast - reference) <= kTolerance;
}

struct Parsed
{
    LinDatType t{};
    ~Parsed() { FreeLinDat(&t); }
    // Parses into the same record each time, as a connection does.
    void Parse(Bytes bytes)
    {
        FreeLinDat(&t);
        bool type7 = false;
        ASSERT_EQ(ReadLinDatBuffer(reinterpret_cast<char *>(bytes.data()), bytes.size(), &t, type7), 0);
    }
};

} // namespace

// Catches a cell chosen differently from the bisection (on a knot, on a
// doubled knot), a point outside written to, a column outside either surface,
// and a prepared form left over from an earlier window or table: one window
// object and one table record serve every case in turn.
TEST(LinDatWindow, EveryPointAsLinearizeGivesIt)
{
    Parsed table;
    LinDatWindow window;
    for (const TableCase &tc : TableCases()) {
        SCOPED_TRACE(tc.name);
        ASSERT_NO_FATAL_FAILURE(table.Parse(tc.bytes));
        ASSERT_TRUE(window.Reserve(table.t));
        const std::vector<double> rows = RowsToTry(table.t);
        for (const Window &w : kWindows) {
            SCOPED_TRACE("column step " + std::to_string(w.step) + ", offset " + std::to_string(w.offset));
            ASSERT_TRUE(window.Prepare(table.t, w.step, w.offset));
            int inside = 0;
            int outside = 0;
            for (int32_t c = 0; c < LinDatWindow::kColumns; ++c) {
                const double column = (double(w.step) + 1.0) * c + double(w.offset);
                for (double row : rows) {
                    double rx = kUntouched, rz = kUntouched, fx = kUntouched, fz = kUntouched;
                    const int expected = Linearize(column, row, &rx, &rz, &table.t);
                    const int result = window.Linearize(c, column, row, &fx, &fz);
                    if (result != expected || !SameOutput(fx, rx) || !SameOutput(fz, rz)) {
                        ADD_FAILURE() << "column " << c << " row " << row << ": result " << result << " (" << fx
                                      << ", " << fz << "), Linearize " << expected << " (" << rx << ", " << rz
                                      << ")";
                        return;
                    }
                    (expected == 0 ? inside : outside) += 1;
                }
            }
            EXPECT_GT(inside, 1000);
            EXPECT_GT(outside, 1000);
        }
    }
}

namespace {

// Raw profiles whose rows are exactly the given values: row step 1 (stored
// as 0) and row offset 0 make row = zPixel.
struct Scans
{
    std::vector<std::unique_ptr<_DECODEDSCAN>> scans;

    void Add(uint32_t columnStep, uint32_t columnOffset, int32_t columns, uint8_t echoes,
             const std::function<double(int32_t c, int k)> &row)
    {
        auto scan = std::make_unique<_DECODEDSCAN>();
        std::memset(static_cast<void *>(scan.get()), 0, sizeof(_DECODEDSCAN));
        scan->valid = 1;
        scan->ColumnStep = columnStep;
        scan->ColumnOffset = columnOffset;
        scan->ColumnCount = columns;
        for (int32_t c = 0; c < columns; ++c)
            for (int k = 0; k < kMaxEchoes; ++k) {
                _DECODEDECHO &e = scan->Column[c].echo[k];
                e.present = (echoes >> k) & 1;
                e.zPixel = row(c, k);
                e.x = kUntouched;
                e.z = kUntouched;
            }
        scans.push_back(std::move(scan));
    }
};

} // namespace

// The profile walk keeps the row cell of the point before; catches a kept cell
// trusted for a point outside it: rows that stay in a cell, step to the next,
// jump across the table, land on knots and leave it, echo by echo.
TEST(LinDatWindow, ProfilesAsLinearizeGivesThem)
{
    Parsed table;
    LinDatWindow window;
    for (const TableCase &tc : TableCases()) {
        SCOPED_TRACE(tc.name);
        ASSERT_NO_FATAL_FAILURE(table.Parse(tc.bytes));
        ASSERT_TRUE(window.Reserve(table.t));
        const std::vector<double> rows = RowsToTry(table.t);
        const size_t n = rows.size();
        for (const Window &w : kWindows) {
            SCOPED_TRACE("column step " + std::to_string(w.step) + ", offset " + std::to_string(w.offset));
            Scans s;
            // Slow sweeps across the whole row range, one per echo.
            s.Add(w.step, w.offset, kMaxColumns, 0x0F, [](int32_t c, int k) { return -40.0 + (c + 300 * k) * 0.53; });
            // Every row to try, in many columns, in a new order per scan.
            for (size_t shift = 0; shift < n; shift += std::max<size_t>(4, n / 12))
                s.Add(w.step, w.offset, kMaxColumns, 0x0F,
                      [&](int32_t c, int k) { return rows[(size_t(c) * 7 + size_t(k) + shift) % n]; });
            // Fewer columns and not every echo selected.
            s.Add(w.step, w.offset, 1500, 0x0A, [&](int32_t c, int k) { return rows[(size_t(c) * 3 + size_t(k)) % n]; });
            for (size_t i = 0; i < s.scans.size(); ++i) {
                _DECODEDSCAN &fast = *s.scans[i];
                auto reference = std::make_unique<_DECODEDSCAN>(fast);
                const uint8_t echoes = i + 1 == s.scans.size() ? 0x0A : 0x0F;
                ForEachRawPoint(*reference, echoes, [&](int32_t, double column, double row, double *x, double *z) {
                    Linearize(column, row, x, z, &table.t);
                });
                ASSERT_TRUE(window.Prepare(table.t, w.step, w.offset));
                window.LinearizeProfile(fast, echoes);
                for (int32_t c = 0; c < kMaxColumns; ++c)
                    for (int k = 0; k < kMaxEchoes; ++k) {
                        const _DECODEDECHO &f = fast.Column[c].echo[k];
                        const _DECODEDECHO &r = reference->Column[c].echo[k];
                        if (!SameOutput(f.x, r.x) || !SameOutput(f.z, r.z)) {
                            ADD_FAILURE() << "scan " << i << " column " << c << " echo " << k << " row " << f.zPixel
                                          << ": (" << f.x << ", " << f.z << "), Linearize (" << r.x << ", " << r.z
                                          << ")";
                            return;
                        }
                    }
            }
        }
    }
}

// Tables the prepared form leaves to Linearize: their Prepare answers false,
// and a window that had a table forgets it.
TEST(LinDatWindow, TablesWithoutAPreparedForm)
{
    const Knots singleColumnKnot = {{0}, {0, 512, 1024}};
    Bytes noZ = Magic();
    Record(noZ, 3, DistortedSurface(kDistorted, 0.0, 3));  // the Z block is missing
    struct Case
    {
        const char *why;
        Bytes bytes;
        int parse;
    };
    const Case cases[] = {
        {"X surface without a cell", DistortedTable(singleColumnKnot, kDistorted, 6), 0},
        {"no valid Z surface", noZ, 3},
    };
    Parsed table;
    LinDatWindow window;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_NO_FATAL_FAILURE(table.Parse(TableCases()[1].bytes));
        ASSERT_TRUE(window.Reserve(table.t));
        ASSERT_TRUE(window.Prepare(table.t, 0, 0));

        FreeLinDat(&table.t);
        Bytes bytes = c.bytes;
        bool type7 = false;
        ASSERT_EQ(ReadLinDatBuffer(reinterpret_cast<char *>(bytes.data()), bytes.size(), &table.t, type7), c.parse);
        EXPECT_FALSE(window.Reserve(table.t));
        EXPECT_FALSE(window.Prepare(table.t, 0, 0));
    }
    window.Release();
    EXPECT_FALSE(window.Prepare(table.t, 0, 0));
}

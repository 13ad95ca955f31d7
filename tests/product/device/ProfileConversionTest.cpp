// The profile conversion into the three range formats, row by row.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "product/device/ProfileConversion.h"
#include "product/device/ScanConfig.h"

namespace GenTLCore {
namespace PovixTL {
namespace {

// One frame of W x rows entries per array, pre-filled with a marker that shows entries the
// conversion did not write.
struct Frame
{
    static constexpr uint16_t kMark = 0xA5A5;
    uint32_t width, rows;
    std::vector<uint16_t> intensity;
    std::vector<PointABC32f> abc32f;
    std::vector<PointABC16> abc16;
    std::vector<uint16_t> range;

    Frame(uint32_t w, uint32_t r)
        : width(w), rows(r), intensity(size_t(w) * r, kMark), abc32f(size_t(w) * r, PointABC32f{-1, -1, -1}),
          abc16(size_t(w) * r, PointABC16{kMark, kMark, kMark}), range(size_t(w) * r, kMark)
    {
    }
    FrameTargets Targets() { return FrameTargets{intensity.data(), abc32f.data(), abc16.data(), range.data()}; }
};

// A: offset -10, scale 0.5, axis [-10, 10]; C: offset 100, scale 0.25, axis [100, 200]. The
// quotients below are exact in binary, so no result sits on a rounding edge.
ConversionPlan Plan(uint32_t format, uint32_t width, uint32_t rows)
{
    ScanConfig config;
    Scan3dAxisSettings &a = config.scan3d[ScanConfig::FormatIndex(format)][0];
    Scan3dAxisSettings &c = config.scan3d[ScanConfig::FormatIndex(format)][2];
    a.offset = -10;
    a.scale = 0.5f;
    a.axisMin = -10;
    a.axisMax = 10;
    c.offset = 100;
    c.scale = 0.25f;
    c.axisMin = 100;
    c.axisMax = 200;
    return MakeConversionPlan(config, format, width, rows);
}

void Convert(const ConversionPlan &plan, Frame &f, const std::vector<double> &x, const std::vector<double> &z,
             const std::vector<int32_t> &intensity, uint32_t row, float y)
{
    ConvertProfile(plan, x.data(), z.data(), intensity.data(), uint32_t(x.size()), row, y, f.Targets());
}

TEST(ProfileConversion, ABC32fKeepsMillimetresAndClearsYOfEmptyPoints)
{
    Frame f(4, 2);
    Convert(Plan(PixelFormatCoord3D_ABC32f, 4, 2), f, {0, 0, 1.5, 1e9}, {0, 7.25, 2.5, -3}, {0x12345, 2, 3, -1}, 1,
            4.5f);
    // Row 1 starts at entry 4; x = z = 0 gives y 0, x = 0 alone keeps it; no range test.
    EXPECT_EQ(f.abc32f[4].y, 0.0f);
    EXPECT_EQ(f.abc32f[4].x, 0.0f);
    EXPECT_EQ(f.abc32f[5].y, 4.5f);
    EXPECT_EQ(f.abc32f[5].z, 7.25f);
    EXPECT_EQ(f.abc32f[6].x, 1.5f);
    EXPECT_EQ(f.abc32f[6].z, 2.5f);
    EXPECT_EQ(f.abc32f[7].x, 1e9f);
    EXPECT_EQ(f.intensity[4], 0x2345);  // the low 16 bits
    EXPECT_EQ(f.intensity[7], 0xFFFF);
    EXPECT_EQ(f.abc32f[0].x, -1.0f);    // row 0 untouched
    EXPECT_EQ(f.intensity[0], Frame::kMark);
}

struct ABC16Case
{
    const char *name;
    double x, z;
    float y;
    PointABC16 expected;
};

const ABC16Case kABC16[] = {
    {"inside", 0.5, 150, 2.9f, {21, 2, 200}},            // (0.5 + 10) / 0.5, y truncated, 50 / 0.25
    {"negative y truncates toward zero", 0.5, 150, -0.5f, {21, 0, 200}},
    {"on axisMax of A and C", 10, 200, 1, {40, 1, 400}},
    {"on axisMin of A and C", -10, 100, 1, {0, 1, 0}},
    {"just above axisMax of A", 10.000001, 150, 1, {0, 0, 0}},
    {"just below axisMin of C", 0, 99.999999, 1, {0, 0, 0}},
    {"x and z both 0", 0, 0, 1, {0, 0, 0}},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), 150, 1, {0, 0, 0}},
    {"y beyond 16 bits keeps its low bits", 0.5, 150, 65537.0f, {21, 1, 200}},
};

TEST(ProfileConversion, ABC16ScalesValidPointsAndZeroesInvalidOnes)
{
    for (const ABC16Case &c : kABC16) {
        SCOPED_TRACE(c.name);
        Frame f(1, 1);
        Convert(Plan(PixelFormatCoord3D_ABC16, 1, 1), f, {c.x}, {c.z}, {77}, 0, c.y);
        EXPECT_EQ(f.abc16[0].x, c.expected.x);
        EXPECT_EQ(f.abc16[0].y, c.expected.y);
        EXPECT_EQ(f.abc16[0].z, c.expected.z);
        EXPECT_EQ(f.intensity[0], 77);  // written, valid or not
    }
}

// A scale of 0 (a sensor that never sent one) or extreme values must not make a conversion
// undefined; the sanitizer build checks this.
TEST(ProfileConversion, DegenerateScalesStayDefined)
{
    ScanConfig config;
    Scan3dAxisSettings &a = config.scan3d[1][0];
    Scan3dAxisSettings &c = config.scan3d[1][2];
    a.axisMin = c.axisMin = -1e30f;
    a.axisMax = c.axisMax = 1e30f;
    a.scale = c.scale = 0;
    config.scan3d[2][0] = a;
    config.scan3d[2][2] = c;
    const ConversionPlan plan = MakeConversionPlan(config, PixelFormatCoord3D_ABC16, 3, 1);
    Frame f(3, 1);
    Convert(plan, f, {0, 1, -1e20}, {1, 0, 1e20}, {1, 2, 3}, 0, 3e10f);
    EXPECT_EQ(f.abc16[0].x, 0);       // 0 x inf is NaN: clamped to the lowest, low bits 0
    EXPECT_EQ(f.abc16[1].x, 0xFFFF);  // +inf clamped to 2^31 - 1
    EXPECT_EQ(f.abc16[2].x, 0);       // -inf clamped to -2^31
    const ConversionPlan mono = MakeConversionPlan(config, PixelFormatMono16, 3, 1);
    Convert(mono, f, {0, 1, -1e20}, {1, 0, 1e20}, {1, 2, 3}, 0, 0);
}

struct Mono16Case
{
    const char *name;
    double x;
    int column;   // -1: dropped
    uint16_t range;
};

// W 8; column = (x + 10) / 0.5 rounded half away from zero.
const Mono16Case kMono16[] = {
    {"column 3", -8.5, 3, 200},
    {"half rounds up", -8.25, 4, 200},     // 3.5
    {"quotient -0.4 goes to column 0 (below axisMin: range 0)", -10.2, 0, 0},
    {"quotient -0.5 rounds to -1: dropped", -10.25, -1, 0},
    {"quotient 7.4 is the last column", -6.3, 7, 200},
    {"quotient rounding to W is dropped", -6.25, -1, 0},
};

TEST(ProfileConversion, Mono16PlacesPointsByColumn)
{
    for (const Mono16Case &c : kMono16) {
        SCOPED_TRACE(c.name);
        Frame f(8, 1);
        Convert(Plan(PixelFormatMono16, 8, 1), f, {c.x}, {150}, {9}, 0, 0);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(f.range[k], k == c.column ? c.range : 0) << k;
            EXPECT_EQ(f.intensity[k], k == c.column ? 9 : 0) << k;
        }
    }
}

TEST(ProfileConversion, Mono16WritesRangeZeroForInvalidPointsAndLaterPointsWin)
{
    Frame f(8, 1);
    // x = z = 0: a missing point, dropped (Mono16PointWithoutAMeasurementTakesNoColumn); an
    // invalid z still places the intensity; two points on column 2: the later wins.
    Convert(Plan(PixelFormatMono16, 8, 1), f, {-9, -9, -7, 0}, {150, 120, 300, 0}, {1, 2, 3, 4}, 0, 0);
    EXPECT_EQ(f.range[2], 80);      // (120 - 100) / 0.25, the second point
    EXPECT_EQ(f.intensity[2], 2);
    EXPECT_EQ(f.range[6], 0);       // z = 300 beyond axisMax
    EXPECT_EQ(f.intensity[6], 3);
}

// x = z = 0 is the SDK's point without a measurement (the sensor's raw 0) or without a place
// on its table: it has no column, so it leaves the point on the column of X = 0 alone. (It
// once wrote range 0 and its intensity there, taking the place of that point.)
TEST(ProfileConversion, Mono16PointWithoutAMeasurementTakesNoColumn)
{
    Frame f(24, 1);  // X = 0 is column 20
    Convert(Plan(PixelFormatMono16, 24, 1), f, {0.1, 0, -9, 0}, {150, 0, 150, 0}, {5, 0, 6, 7}, 0, 0);
    EXPECT_EQ(f.range[20], 200);
    EXPECT_EQ(f.intensity[20], 5);
    EXPECT_EQ(f.range[2], 200);
    EXPECT_EQ(f.intensity[2], 6);
    for (int k = 0; k < 24; ++k) {
        if (k != 2 && k != 20) {
            EXPECT_EQ(f.range[k], 0) << k;
            EXPECT_EQ(f.intensity[k], 0) << k;
        }
    }
}

// The invalid value is 0 in each coordinate, bit for bit: a negative zero from the SDK comes
// out as +0, so a consumer's comparison or a byte compare finds it.
TEST(ProfileConversion, ABC32fInvalidPointIsZeroBitForBit)
{
    Frame f(2, 1);
    Convert(Plan(PixelFormatCoord3D_ABC32f, 2, 1), f, {-0.0, 0.0}, {0.0, -0.0}, {1, 2}, 0, 4.5f);
    const PointABC32f zero{0.0f, 0.0f, 0.0f};
    EXPECT_EQ(std::memcmp(&f.abc32f[0], &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&f.abc32f[1], &zero, sizeof zero), 0);
}

TEST(ProfileConversion, RowsLandAtTheirOffsetAndRowsBeyondTheFrameAreIgnored)
{
    Frame f(1024, 3);
    const ConversionPlan plan = Plan(PixelFormatCoord3D_ABC32f, 1024, 3);
    std::vector<double> x(1024, 1.0), z(1024, 2.0);
    std::vector<int32_t> intensity(1024, 5);
    Convert(plan, f, x, z, intensity, 2, 1.0f);
    EXPECT_EQ(f.intensity[2047], Frame::kMark);
    EXPECT_EQ(f.intensity[2048], 5);
    EXPECT_EQ(f.intensity[3071], 5);
    EXPECT_EQ(f.abc32f[2048].z, 2.0f);
    Convert(plan, f, x, z, intensity, 3, 1.0f);  // no row 3: nothing written, no overrun
}

// A profile with fewer points than the width leaves no point of an earlier profile in its
// row; one with more is cut at the width.
TEST(ProfileConversion, ShortProfilesClearTheRestOfTheirRow)
{
    const uint32_t formats[] = {PixelFormatCoord3D_ABC32f, PixelFormatCoord3D_ABC16, PixelFormatMono16};
    for (uint32_t format : formats) {
        SCOPED_TRACE(format);
        Frame f(4, 1);
        const ConversionPlan plan = Plan(format, 4, 1);
        Convert(plan, f, {-9, -8, -7, -6, -5}, {150, 150, 150, 150, 150}, {1, 2, 3, 4, 5}, 0, 1);
        Convert(plan, f, {-10}, {150}, {9}, 0, 1);
        for (int k = 1; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(f.intensity[k], 0);
            if (format == PixelFormatCoord3D_ABC32f) {
                EXPECT_EQ(f.abc32f[k].x, 0.0f);
                EXPECT_EQ(f.abc32f[k].y, 0.0f);
            } else if (format == PixelFormatCoord3D_ABC16) {
                EXPECT_EQ(f.abc16[k].x, 0);
                EXPECT_EQ(f.abc16[k].y, 0);
            } else {
                EXPECT_EQ(f.range[k], 0);
            }
        }
    }
}

// Rows long enough for the vectorised loops, with every kind of point at every position
// within a vector: each entry must equal what the conversion's rules give for its point
// alone, bit for bit, whichever instruction set the loops run on.
TEST(ProfileConversion, LongRowsGiveEachPointsOwnValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // {x, z}: inside, on and beyond the bounds, empty, x = 0 alone, NaN, infinities, halves.
    const double kPoints[][2] = {{0.5, 150},   {10, 200},  {-10, 100}, {10.000001, 150}, {0, 99.999999},
                                 {0, 0},       {0, 150},   {nan, 150}, {0.5, nan},       {inf, 150},
                                 {-8.25, 120}, {-6.25, 130}, {-10.2, 110}, {-10.25, 140}, {3.3, 187.7},
                                 {-1e20, 1e20}, {-9.75, 199.99}};
    const size_t kinds = sizeof kPoints / sizeof kPoints[0];
    const uint32_t width = 2053;  // not a multiple of any vector length
    std::vector<double> x(width), z(width);
    std::vector<int32_t> intensity(width);
    for (uint32_t k = 0; k < width; ++k) {
        // Kinds in a stride coprime to the count, so each kind meets every lane.
        x[k] = kPoints[(k * 7) % kinds][0];
        z[k] = kPoints[(k * 7) % kinds][1];
        intensity[k] = int32_t(k * 2654435761u);
    }
    const float y = 12.75f;
    const uint32_t formats[] = {PixelFormatCoord3D_ABC32f, PixelFormatCoord3D_ABC16, PixelFormatMono16};
    for (uint32_t format : formats) {
        SCOPED_TRACE(format);
        // Mono16 places points by column: a width of 40 keeps every column within reach.
        const uint32_t w = format == PixelFormatMono16 ? 40 : width;
        const ConversionPlan plan = Plan(format, w, 2);
        Frame f(w, 2);
        ConvertProfile(plan, x.data(), z.data(), intensity.data(), w, 1, y, f.Targets());
        auto truncated16 = [](double v) {
            v = v >= -2147483648.0 ? v : -2147483648.0;
            v = v <= 2147483647.0 ? v : 2147483647.0;
            return uint16_t(int32_t(v));
        };
        auto valid = [&plan](double xv, double zv) {
            return !(xv == 0.0 && zv == 0.0) && xv >= plan.minA && xv <= plan.maxA && zv >= plan.minC &&
                   zv <= plan.maxC;
        };
        std::vector<uint16_t> range(w, 0), placed(w, 0);
        for (uint32_t k = 0; k < w; ++k) {
            const double xv = x[k], zv = z[k];
            const double a = (xv - plan.offsetA) * plan.inverseScaleA;
            const double c = (zv - plan.offsetC) * plan.inverseScaleC;
            const size_t at = size_t(w) + k;
            if (format == PixelFormatCoord3D_ABC32f) {
                const PointABC32f expected{float(xv), xv == 0.0 && zv == 0.0 ? 0.0f : y, float(zv)};
                ASSERT_EQ(std::memcmp(&f.abc32f[at], &expected, sizeof expected), 0) << k;
                ASSERT_EQ(f.intensity[at], uint16_t(intensity[k])) << k;
            } else if (format == PixelFormatCoord3D_ABC16) {
                const bool ok = valid(xv, zv);
                ASSERT_EQ(f.abc16[at].x, ok ? truncated16(a) : 0) << k;
                ASSERT_EQ(f.abc16[at].y, ok ? truncated16(y) : 0) << k;
                ASSERT_EQ(f.abc16[at].z, ok ? truncated16(c) : 0) << k;
                ASSERT_EQ(f.intensity[at], uint16_t(intensity[k])) << k;
            } else {
                const double r = a >= 0.0 ? a + 0.5 : a - 0.5;
                if (r > -1.0 && r < double(w)) {
                    range[size_t(int64_t(r))] = valid(xv, zv) ? truncated16(c) : 0;
                    placed[size_t(int64_t(r))] = uint16_t(intensity[k]);
                }
            }
        }
        if (format == PixelFormatMono16)
            for (uint32_t k = 0; k < w; ++k) {
                ASSERT_EQ(f.range[w + k], range[k]) << k;
                ASSERT_EQ(f.intensity[w + k], placed[k]) << k;
            }
    }
}

} // namespace
} // namespace PovixTL
} // namespace GenTLCore

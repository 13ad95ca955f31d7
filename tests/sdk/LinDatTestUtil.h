#pragma once

// "LIN1DD" table images built by hand for the tests: surfaces that describe
// an affine map, so every linearised point is known exactly.

#include <cstdint>
#include <cstring>
#include <vector>

namespace lindattest {

using Bytes = std::vector<uint8_t>;

template <typename T> void Put(Bytes &b, T v)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    b.insert(b.end(), raw, raw + sizeof(T));
}

/// value(u, v) = base + perU * u + perV * v, as patches over the given knots.
struct Affine
{
    double base, perU, perV;
};

inline Bytes SurfaceBlock(const std::vector<double> &uKnots, const std::vector<double> &vKnots, Affine f)
{
    Bytes b;
    const int32_t nx = int32_t(uKnots.size()) - 1;
    const int32_t ny = int32_t(vKnots.size()) - 1;
    Put(b, nx);
    Put(b, ny);
    for (double k : uKnots)
        Put(b, k);
    for (double k : vKnots)
        Put(b, k);
    // (nx + 1) x (ny + 1) patches; the last row and column are never
    // evaluated, but the format carries them.
    for (int32_t i = 0; i <= nx; ++i) {
        for (int32_t j = 0; j <= ny; ++j) {
            double c[16] = {};
            c[0] = f.base + f.perU * uKnots[size_t(i)] + f.perV * vKnots[size_t(j)];
            c[4] = f.perU;  // du^1 dv^0
            c[1] = f.perV;  // du^0 dv^1
            for (double v : c)
                Put(b, v);
        }
    }
    return b;
}

inline void Record(Bytes &b, int32_t type, const Bytes &payload)
{
    Put(b, type);
    Put(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
}

inline Bytes Magic()
{
    return Bytes{'L', 'I', 'N', '1', 'D', 'D', 0, 0x2A};
}

inline Bytes RangeInfo()
{
    Bytes r;
    Put(r, 100.0f);   // z_start
    Put(r, 250.0f);   // z_range
    Put(r, 80.0f);    // x_range_at_start
    Put(r, 160.0f);   // x_range_at_end
    const int32_t values[7] = {0, 2048, 1024, 0, 0, 0, 0};  // widthX, widthZ second and third
    for (int32_t v : values)
        Put(r, v);
    return r;
}

/// Column 0..2048 and row 0..1024: x = -40 + 0.05 u + 0.001 v, z = 100 + 0.2 v + 0.002 u (mm).
constexpr Affine kX = {-40.0, 0.05, 0.001};
constexpr Affine kZ = {100.0, 0.2, 0.002};

inline Bytes AffineTable(bool withType7 = false)
{
    Bytes t = Magic();
    Bytes serial;
    Put(serial, uint64_t(123456789012ull));
    Record(t, 1, serial);
    Record(t, 2, RangeInfo());
    const std::vector<double> u = {0, 300, 512, 1024, 1500, 2048};
    const std::vector<double> v = {0, 256, 700, 1024};
    Bytes surfaces = SurfaceBlock(u, v, kX);
    Bytes z = SurfaceBlock(u, v, kZ);
    surfaces.insert(surfaces.end(), z.begin(), z.end());
    Record(t, 3, surfaces);
    if (withType7)
        Record(t, 7, Bytes{1, 2, 3});
    return t;
}

} // namespace lindattest

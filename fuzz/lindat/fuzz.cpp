// Arbitrary "LIN1DD" table images into ReadLinDatBuffer, then evaluation of
// whatever was loaded.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/LinDat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> bytes(data, data + size);
    LinDatType table{};
    bool type7 = false;
    ReadLinDatBuffer(bytes.data(), bytes.size(), &table, type7);
    const double points[][2] = {{0, 0}, {1.5, 2.5}, {1024, 512}, {-1, 3}, {1e300, 1}};
    for (const auto &p : points) {
        double x = 0, z = 0;
        Linearize(p[0], p[1], &x, &z, &table);
    }
    FreeLinDat(&table);
    return 0;
}

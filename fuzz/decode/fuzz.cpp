// Arbitrary containers into the container decoder, one decoder across
// inputs so the kept scale part carries over as it does on a connection.
//
// Input: byte 0 picks the mode (bit 0: make the first word CONTAINERID and the
// total size the real size, so the part walk gets going; bit 1: the older
// strength-width layout; bit 2: a profile read's arrays for the decoder to
// write the points into, bits 3 to 5 their capacity and bits 6 and 7 which
// arrays are given); the rest is the container.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/ContainerDecoder.h"
#include "sdk/ContainerReception.h"
#include "sdk/ProfilePoints.h"

namespace {

struct State
{
    ContainerDecoder decoder;
    std::unique_ptr<_DECODEDSCAN> scan{new _DECODEDSCAN()};
    _DECODEDIMAGE image{};
};

// A profile read's arrays, each exactly as long as the capacity (so a point
// written beyond it is reported), or absent.
struct PointArrays
{
    std::vector<double> x, z;
    std::vector<int> intensity, width;

    PointArrays(int capacity, unsigned given)
    {
        const size_t n = size_t(std::max(capacity, 0));
        if (given & 1)
            x.assign(n, -7.0);
        if (given & 2)
            z.assign(n, -7.0);
        if (given & 4)
            intensity.assign(n, -7);
        if (given & 8)
            width.assign(n, -7);
    }

    ProfilePointArrays Arrays(unsigned given)
    {
        return ProfilePointArrays{(given & 1) ? x.data() : nullptr, (given & 2) ? z.data() : nullptr,
                                  (given & 4) ? intensity.data() : nullptr, (given & 8) ? width.data() : nullptr};
    }

    bool operator==(const PointArrays &o) const
    {
        // Bit for bit: the values may be NaN.
        auto same = [](const auto &a, const auto &b) {
            return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
        };
        return same(x, o.x) && same(z, o.z) && same(intensity, o.intensity) && same(width, o.width);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static State *state = new State();
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    // An exact-size copy: a read one byte past the container is reported.
    std::vector<uint8_t> container(data + 1, data + size);
    if ((mode & 1) && container.size() >= 8) {
        const uint32_t id = CONTAINERID;
        const uint32_t total = uint32_t(container.size());
        std::memcpy(container.data(), &id, 4);
        std::memcpy(container.data() + 4, &total, 4);
    }
    state->decoder.SetLegacyLayout(mode & 2);
    const bool withPoints = mode & 4;
    static const int kCapacities[8] = {-1, 0, 1, 3, 64, 1000, kMaxColumns - 1, kMaxColumns};
    static const unsigned kGiven[4] = {0xF, 0x7, 0x2, 0x9};
    const int capacity = kCapacities[(mode >> 3) & 7];
    const unsigned given = kGiven[mode >> 6];
    PointArrays direct(capacity, given);
    DirectPoints points;
    points.arrays = direct.Arrays(given);
    points.capacity = capacity;
    state->decoder.ZephScannerContainerDecode(container.data(), container.size(), state->scan.get(),
                                              &state->image, withPoints ? &points : nullptr);
    // The points the decoder wrote are those the read would write from the
    // record, and only a record the read takes has them.
    if (points.written >= 0) {
        if (!withPoints || !state->scan->valid || state->scan->ColumnCount > kMaxColumns)
            __builtin_trap();
        PointArrays fromRecord(capacity, given);
        const int n = WriteProfilePointsInOrder(*state->scan, state->decoder.EchoSelection(),
                                                fromRecord.Arrays(given), capacity);
        if (n != points.written || !(fromRecord == direct))
            __builtin_trap();
    }

    // Use what a reader would use, so an uninitialised or out-of-range value
    // shows up under the sanitizers.
    const _DECODEDSCAN &scan = *state->scan;
    volatile double sink = 0;
    if (scan.valid && scan.ColumnCount <= kMaxColumns) {
        const uint8_t selection = state->decoder.EchoSelection();
        for (int32_t c = 0; c < scan.ColumnCount; ++c)
            for (int k = 0; k < kMaxEchoes; ++k)
                if ((selection >> k) & 1)
                    sink = sink + scan.Column[c].echo[k].x + scan.Column[c].echo[k].z +
                           scan.Column[c].echo[k].strength + scan.Column[c].echo[k].width;
    }
    // An image record an input that was not decoded left valid has no part
    // to hand out (it lay in that earlier input); a decoded one must.
    uint32_t first = 0;
    if (container.size() >= 4)
        std::memcpy(&first, container.data(), 4);
    const bool decoded = container.size() > 15 && first == CONTAINERID;
    if (decoded && state->image.valid && !state->decoder.ImagePart())
        __builtin_trap();
    if (state->image.valid && state->decoder.ImagePart()) {
        const uint32_t length = state->decoder.ImagePartLength();
        if (length < kImageDataOffset || length > kImagePartKeepBytes)
            __builtin_trap();
        sink = sink + state->decoder.ImagePart()[length - 1];
    }
    (void)sink;
    return 0;
}

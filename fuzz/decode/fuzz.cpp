// Arbitrary containers into the container decoder, one decoder across
// inputs so the kept scale part carries over as it does on a connection.
//
// Input: byte 0 picks the mode (bit 0: make the first word CONTAINERID and the
// total size the real size, so the part walk gets going; bit 1: the older
// strength-width layout); the rest is the container.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/ContainerDecoder.h"
#include "sdk/ContainerReception.h"

namespace {

struct State
{
    ContainerDecoder decoder;
    std::unique_ptr<_DECODEDSCAN> scan{new _DECODEDSCAN()};
    _DECODEDIMAGE image{};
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
    state->decoder.ZephScannerContainerDecode(container.data(), container.size(), state->scan.get(),
                                              &state->image);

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

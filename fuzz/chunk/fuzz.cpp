// Feeds hostile chunk trailers to the chunk walkers and ParseChunkTrailers.
//
// Input: byte 0 holds the flags (bit 0 big-endian, bit 1 clear the leading trailer); the
// rest is the block, copied into an exactly sized heap block so that a read before its
// start or past its end shows under AddressSanitizer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stream/ChunkTrailers.h"

using namespace GenTLCore;

namespace {

void Check(bool ok)
{
    if (!ok)
        abort();
}

// A successful walk lists chunks that tile the block from its end back to its start.
void CheckTiles(const std::vector<SINGLE_CHUNK_DATA> &list, size_t length)
{
    uint64_t end = length;
    for (const SINGLE_CHUNK_DATA &c : list) {
        Check(c.ChunkOffset >= 0);
        Check(uint64_t(c.ChunkOffset) + c.ChunkLength + 8 == end);
        end = uint64_t(c.ChunkOffset);
    }
    Check(end == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool bigEndian = data[0] & 1;
    const bool clearLeading = data[0] & 2;
    std::vector<uint8_t> block(data + 1, data + size);
    const BufferSegment segment{block.empty() ? nullptr : block.data(), block.size()};

    std::vector<SINGLE_CHUNK_DATA> gev, u3v, gendc;
    const GC_ERROR gevErr = WalkChunkListGEV(segment, block.size(), block.size(), gev);
    const GC_ERROR u3vErr = WalkChunkListU3V(segment, block.size(), block.size(), u3v);
    const GC_ERROR gendcErr = WalkChunkListGenDC(segment.base, block.size(), gendc);
    Check(gevErr == GC_ERR_SUCCESS || gevErr == GC_ERR_PARSING_CHUNK_DATA);
    Check(u3vErr == gendcErr && u3v.size() == gendc.size());
    if (gevErr == GC_ERR_SUCCESS)
        CheckTiles(gev, block.size());
    if (u3vErr == GC_ERR_SUCCESS)
        CheckTiles(u3v, block.size());

    // A shorter payload than the block must not read past it either.
    std::vector<SINGLE_CHUNK_DATA> part;
    WalkChunkListU3V(segment, block.size(), block.size() / 2, part);

    std::vector<uint8_t> copy = block;
    size_t leading = 0xDEAD;
    const bool parsed = ParseChunkTrailers(copy.empty() ? nullptr : copy.data(), copy.size(), bigEndian,
                                           clearLeading, leading);
    const bool walked = (bigEndian ? gevErr : u3vErr) == GC_ERR_SUCCESS;
    if (!clearLeading)
        Check(parsed == walked);
    if (!parsed) {
        Check(leading == 0xDEAD && copy == block);
        return 0;
    }
    Check(leading <= copy.size());
    if (copy.empty())
        return 0;
    // After a successful parse the chunks behind the leading part walk as little-endian.
    std::vector<SINGLE_CHUNK_DATA> after;
    Check(WalkChunkListGenDC(copy.data() + leading, copy.size() - leading, after) == GC_ERR_SUCCESS);
    CheckTiles(after, copy.size() - leading);
    return 0;
}

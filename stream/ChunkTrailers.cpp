/*
 * Finds chunks by walking their trailers from the end of a block to its start, since only the last
 * trailer's place is known beforehand. The three list walkers share one loop and differ in byte
 * order, bounds checks and error text; they turn a failed walk or a failed allocation into an
 * error code. The in-place parser repeats the walk on its own, because it has to validate the
 * whole block before it changes a byte. The answering function sits on top: it gets its list
 * through callbacks and copies it to the consumer only when every check has passed.
 */
#include "stream/ChunkTrailers.h"

#include <cstring>
#include <new>

#include "core/LastError.h"

namespace GenTLCore {

namespace {

// The 64-bit type keeps sums with a 32-bit chunk length from wrapping.
constexpr uint64_t TrailerBytes = 8;

// Builds the word byte by byte, so p needs no alignment and the host's byte order plays no part.
// The bytes 00 00 01 00 give 256 big-endian and 65536 little-endian. The casts come before the
// shifts because a uint8_t would be promoted to a signed int, whose sign bit a shift by 24 can
// reach.
uint32_t ReadWord(const uint8_t *p, bool bigEndian)
{
    if (bigEndian)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void WriteWordLE(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Appends the chunks of [base, base + length) from the last to the first. True when the
// trailers tile the block exactly.
bool WalkTrailers(const uint8_t *base, size_t length, bool bigEndian, std::vector<SINGLE_CHUNK_DATA> &list)
{
    // Bytes not yet walked, which is also the end offset of the next chunk's trailer. With 28
    // bytes and a last length of 4, the step is 12 and the entry gets offset 16; a length of 8 in
    // the trailer before it then steps 16 to exactly 0.
    uint64_t remaining = length;
    while (remaining != 0) {
        // Fewer than 8 bytes left cannot hold a trailer, and reading one would reach in front of
        // base.
        if (remaining < TrailerBytes)
            return false;
        // The length word comes from the device. length + 8 in 32 bits wraps for a length
        // near 4 GiB and would pass the check below, then step far outside the block.
        const uint64_t chunkLength = ReadWord(base + remaining - 4, bigEndian);
        if (remaining < chunkLength + TrailerBytes)
            return false;
        const uint64_t id = ReadWord(base + remaining - 8, bigEndian);
        // The identifier has to be read before this step; afterwards remaining is the offset of
        // the chunk's data, which is what the list entry needs.
        remaining -= chunkLength + TrailerBytes;
        list.push_back(SINGLE_CHUNK_DATA{id, ptrdiff_t(remaining), size_t(chunkLength)});
    }
    return true;
}

GC_ERROR WalkSegment(const BufferSegment &firstSegment, size_t dataSize, size_t payloadLength, bool bigEndian,
                     std::vector<SINGLE_CHUNK_DATA> &list)
{
    // Both limits matter: the segment bounds the memory that may be read, and dataSize keeps the
    // walk out of bytes that the fill did not deliver.
    if (payloadLength > dataSize || payloadLength > firstSegment.size)
        return Refuse(GC_ERR_ERROR, "GetBufferChunkData: reported chunk data size overflows the buffer");
    // Tested before the base pointer, so an empty layout succeeds with an empty result even on a
    // segment without memory.
    if (payloadLength == 0)
        return GC_ERR_SUCCESS;
    const char *layoutError = bigEndian ? "GetBufferChunkData: invalid GEV chunk data layout discovered"
                                        : "GetBufferChunkData: invalid U3V chunk data layout discovered";
    if (!firstSegment.base)
        return Refuse(GC_ERR_PARSING_CHUNK_DATA, layoutError);
    // Growing the list can throw, and the failure has to leave as an error code like the others.
    try {
        if (!WalkTrailers(static_cast<const uint8_t *>(firstSegment.base), payloadLength, bigEndian, list))
            return Refuse(GC_ERR_PARSING_CHUNK_DATA, layoutError);
    } catch (const std::bad_alloc &) {
        return Refuse(GC_ERR_OUT_OF_MEMORY, "GetBufferChunkData: out of memory for the chunk list");
    }
    return GC_ERR_SUCCESS;
}

} // namespace

GC_ERROR WalkChunkListGEV(const BufferSegment &firstSegment, size_t dataSize, size_t payloadLength,
                          std::vector<SINGLE_CHUNK_DATA> &list)
{
    return WalkSegment(firstSegment, dataSize, payloadLength, true, list);
}

GC_ERROR WalkChunkListU3V(const BufferSegment &firstSegment, size_t dataSize, size_t payloadLength,
                          std::vector<SINGLE_CHUNK_DATA> &list)
{
    return WalkSegment(firstSegment, dataSize, payloadLength, false, list);
}

GC_ERROR WalkChunkListGenDC(const void *data, size_t length, std::vector<SINGLE_CHUNK_DATA> &list)
{
    if (length == 0)
        return GC_ERR_SUCCESS;
    const char *layoutError = "GetBufferChunkData: invalid GenDC chunk data layout discovered";
    if (!data)
        return Refuse(GC_ERR_PARSING_CHUNK_DATA, layoutError);
    try {
        if (!WalkTrailers(static_cast<const uint8_t *>(data), length, false, list))
            return Refuse(GC_ERR_PARSING_CHUNK_DATA, layoutError);
    } catch (const std::bad_alloc &) {
        return Refuse(GC_ERR_OUT_OF_MEMORY, "GetBufferChunkData: out of memory for the chunk list");
    }
    return GC_ERR_SUCCESS;
}

bool ParseChunkTrailers(void *data, size_t length, bool bigEndian, bool clearLeadingTrailer, size_t &leadingSize)
{
    // An empty block is valid even when data is null, hence the test before the pointer check.
    if (length == 0) {
        leadingSize = 0;
        return true;
    }
    if (length < TrailerBytes || !data)
        return false;
    uint8_t *base = static_cast<uint8_t *>(data);

    // First pass only reads, so a block that fails is left exactly as it was.
    uint64_t remaining = length;
    bool hasLeading = false;
    for (;;) {
        if (remaining < TrailerBytes)
            return false;
        const uint64_t chunkLength = ReadWord(base + remaining - 4, bigEndian);
        if (remaining < chunkLength + TrailerBytes)
            return false;
        // This chunk reaches the block's start, so it is the leading part. Stopping before the
        // subtraction leaves its full size in remaining. Take 100 image bytes, their trailer, 4
        // chunk bytes and a trailer, 120 in all: the first step leaves 108, which equals 100 + 8,
        // so leadingSize becomes 108 and bytes 100 to 107 are zeroed.
        if (clearLeadingTrailer && remaining == chunkLength + TrailerBytes) {
            hasLeading = true;
            break;
        }
        remaining -= chunkLength + TrailerBytes;
        if (remaining == 0)
            break;
    }
    // remaining: the bytes in front of the counted chunks, the leading part or nothing.

    if (bigEndian) {
        // The second pass needs no checks, as the first one has validated the same length words.
        // Both words are read before they are overwritten, because the step back needs the length
        // in its old order. The loop ends at remaining and so leaves the leading trailer alone. A
        // repeated big-endian call would misread the rewritten trailers.
        uint64_t end = length;
        while (end > remaining) {
            uint8_t *trailer = base + end - TrailerBytes;
            const uint32_t id = ReadWord(trailer, true);
            const uint32_t chunkLength = ReadWord(trailer + 4, true);
            WriteWordLE(trailer, id);
            WriteWordLE(trailer + 4, chunkLength);
            end -= uint64_t(chunkLength) + TrailerBytes;
        }
    }
    if (hasLeading)
        std::memset(base + remaining - TrailerBytes, 0, TrailerBytes);
    leadingSize = hasLeading ? size_t(remaining) : 0;
    return true;
}

GC_ERROR AnswerBufferChunkData(bool hasAccessibleData, const std::function<GC_ERROR(bool *)> &containsChunkData,
                               const std::function<GC_ERROR(std::vector<SINGLE_CHUNK_DATA> &)> &getChunkData,
                               SINGLE_CHUNK_DATA *chunks, size_t *count)
{
    // Checked first because both the capacity test and the result go through count.
    if (!count)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetBufferChunkData: invalid number-of_chunks pointer");
    if (!hasAccessibleData)
        return Refuse(GC_ERR_NOT_AVAILABLE,
                      "GetBufferChunkData: attempt to query data-related info about a buffer which contains no "
                      "data or is currently owned by the acquisition engine");
    bool hasChunks = false;
    GC_ERROR err = containsChunkData(&hasChunks);
    if (err != GC_ERR_SUCCESS)
        return err;
    if (!hasChunks)
        return Refuse(GC_ERR_NO_DATA, "GetBufferChunkData: no valid chunk data in the buffer");

    std::vector<SINGLE_CHUNK_DATA> list;
    err = getChunkData(list);
    if (err != GC_ERR_SUCCESS)
        return err;

    const size_t n = list.size();
    if (chunks) {
        // Tested before any write, so array and count stay as they were. The needed number comes
        // from a call with null chunks.
        if (*count < n)
            return Refuse(GC_ERR_BUFFER_TOO_SMALL,
                          "GetBufferChunkData: the buffer is not sufficient for the complete chunk data.");
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (n != 0)
            std::memcpy(chunks, list.data(), n * sizeof(SINGLE_CHUNK_DATA));
    }
    *count = n;
    return GC_ERR_SUCCESS;
}

} // namespace GenTLCore

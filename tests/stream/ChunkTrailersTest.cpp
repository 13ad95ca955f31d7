/*
 * Builds chunk blocks byte by byte and checks the code that reads them from the end backwards,
 * trailer by trailer. The walk tests turn a block into a chunk list, the parse tests rewrite
 * trailers in place, and the query tests run the consumer-facing answer over a fake buffer whose
 * list hook uses the same walk. Helpers lay out well-formed chunks, while a hand-written Chunk can
 * carry a length that contradicts its data. Failures are compared with the thread's last error,
 * which several tests seed first so that a stale record cannot pass for a new one.
 */
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "core/LastError.h"
#include "stream/ChunkTrailers.h"

using namespace GenTLCore;

namespace {

// Data and claimed length are separate so that a test can build a trailer that lies about the
// bytes in front of it.
struct Chunk
{
    uint32_t id;
    std::vector<uint8_t> data;
    uint32_t lengthWord;   // what the trailer claims
};

// Shifts instead of copying memory, so the bytes come out the same whatever the host's own byte
// order.
void PutWord(std::vector<uint8_t> &b, uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) {
        // For v = 0x11 the big-endian shifts 24, 16, 8, 0 give 00 00 00 11; the little-endian
        // shifts 0, 8, 16, 24 give 11 00 00 00.
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        b.push_back(uint8_t(v >> shift));
    }
}

// Chunks in memory order, each its data then its trailer {id, length}.
std::vector<uint8_t> Block(std::initializer_list<Chunk> chunks, bool bigEndian)
{
    std::vector<uint8_t> b;
    for (const Chunk &c : chunks) {
        // Empty data adds nothing here, so a chunk of length 0 takes up only the 8 bytes of its
        // trailer.
        b.insert(b.end(), c.data.begin(), c.data.end());
        PutWord(b, c.id, bigEndian);
        PutWord(b, c.lengthWord, bigEndian);
    }
    return b;
}

// A chunk whose trailer tells the truth. Its data repeats the low byte of the id: 0x11223344 fills
// with 0x44.
Chunk Sized(uint32_t id, uint32_t length)
{
    return Chunk{id, std::vector<uint8_t>(length, uint8_t(id)), length};
}

// Points at the vector's own memory, so the vector must outlive the segment and must not be
// resized while the segment is in use.
BufferSegment Segment(std::vector<uint8_t> &bytes)
{
    return BufferSegment{bytes.data(), bytes.size()};
}

ThreadErrorRecord LastError()
{
    ThreadErrorRecord record;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. Without a record the test fails but carries on with a default one.
    EXPECT_TRUE(GetLastError(record));
    return record;
}

// The offset is where the chunk's data begins, counted from the start of the walked block, not
// where its trailer is.
void ExpectChunk(const SINGLE_CHUNK_DATA &c, uint64_t id, ptrdiff_t offset, size_t length)
{
    EXPECT_EQ(c.ChunkID, id);
    EXPECT_EQ(c.ChunkOffset, offset);
    EXPECT_EQ(c.ChunkLength, length);
}

} // namespace

TEST(ChunkTrailerWalk, LittleEndianBlockListsChunksFromLastToFirst)
{
    // Chunk A (4 bytes, trailer {0x11, 4}) then chunk B (4 bytes, trailer {0x22, 4}).
    std::vector<uint8_t> block = Block({Sized(0x11, 4), Sized(0x22, 4)}, false);
    // Each chunk takes 4 data bytes and 8 trailer bytes, so two make 24.
    ASSERT_EQ(block.size(), 24u);

    std::vector<SINGLE_CHUNK_DATA> u3v;
    ASSERT_EQ(WalkChunkListU3V(Segment(block), block.size(), block.size(), u3v), GC_ERR_SUCCESS);
    ASSERT_EQ(u3v.size(), 2u);
    // The last trailer fills bytes 16 to 23 and its length 4 puts the data at 12. The next trailer
    // then ends at 12, fills 4 to 11, and puts its data at 0.
    ExpectChunk(u3v[0], 0x22, 12, 4);
    ExpectChunk(u3v[1], 0x11, 0, 4);

    std::vector<SINGLE_CHUNK_DATA> gendc;
    ASSERT_EQ(WalkChunkListGenDC(block.data(), block.size(), gendc), GC_ERR_SUCCESS);
    ASSERT_EQ(gendc.size(), 2u);
    ExpectChunk(gendc[0], 0x22, 12, 4);
    ExpectChunk(gendc[1], 0x11, 0, 4);
}

TEST(ChunkTrailerWalk, BigEndianBlockReadsTheSameChunks)
{
    // The block is 24 + 8 + 11 = 43 bytes. Walking back gives 43 - 8 - 3 = 32, then 32 - 8 - 0 =
    // 24, then 24 - 8 - 16 = 0. The id 0xA0000001 has its top bit set, so a sign extension into
    // the 64-bit ChunkID would show.
    std::vector<uint8_t> block = Block({Sized(0xA0000001, 16), Sized(7, 0), Sized(0x12345678, 3)}, true);
    std::vector<SINGLE_CHUNK_DATA> list;
    ASSERT_EQ(WalkChunkListGEV(Segment(block), block.size(), block.size(), list), GC_ERR_SUCCESS);
    ASSERT_EQ(list.size(), 3u);
    ExpectChunk(list[0], 0x12345678, 32, 3);
    // A chunk without data is still listed, at the offset where its trailer starts.
    ExpectChunk(list[1], 7, 24, 0);
    ExpectChunk(list[2], 0xA0000001, 0, 16);

    // Read as little-endian, the length 3 becomes 0x03000000, which does not fit.
    list.clear();
    EXPECT_EQ(WalkChunkListU3V(Segment(block), block.size(), block.size(), list), GC_ERR_PARSING_CHUNK_DATA);
}

TEST(ChunkTrailerWalk, LittleEndianBytesFailTheBigEndianWalk)
{
    // The last length is stored as 04 00 00 00. Read big-endian it is 0x04000000, far more than
    // the 24 bytes there are, so the walk fails on its first trailer and the list stays empty.
    std::vector<uint8_t> block = Block({Sized(0x11, 4), Sized(0x22, 4)}, false);
    std::vector<SINGLE_CHUNK_DATA> list;
    EXPECT_EQ(WalkChunkListGEV(Segment(block), block.size(), block.size(), list), GC_ERR_PARSING_CHUNK_DATA);
    EXPECT_TRUE(list.empty());
    ThreadErrorRecord e = LastError();
    EXPECT_EQ(e.code, GC_ERR_PARSING_CHUNK_DATA);
    EXPECT_EQ(e.text, "GetBufferChunkData: invalid GEV chunk data layout discovered");
}

TEST(ChunkTrailerWalk, WalksOnlyThePayloadLengthItIsGiven)
{
    // Image data that is not chunk data may follow the layout; nothing past it is read.
    std::vector<uint8_t> block = Block({Sized(0x11, 4), Sized(0x22, 4)}, false);
    // Adds 16 bytes of 0xEE behind the 24 bytes of chunks. A walk starting at byte 40 would read
    // 0xEEEEEEEE as the length and fail.
    block.resize(40, 0xEE);
    std::vector<SINGLE_CHUNK_DATA> list;
    ASSERT_EQ(WalkChunkListU3V(Segment(block), block.size(), 24, list), GC_ERR_SUCCESS);
    EXPECT_EQ(list.size(), 2u);

    list.clear();
    // A payload of 0 is a success without chunks, and the GenDC walk then accepts a null pointer
    // too.
    EXPECT_EQ(WalkChunkListU3V(Segment(block), block.size(), 0, list), GC_ERR_SUCCESS);
    EXPECT_EQ(WalkChunkListGenDC(nullptr, 0, list), GC_ERR_SUCCESS);
    EXPECT_TRUE(list.empty());
}

TEST(ChunkTrailerWalk, RefusesLayoutsThatDoNotTileTheBlock)
{
    struct Case {
        const char *why;
        std::vector<uint8_t> block;
        size_t dataSize;        // 0: the block's size
        size_t payloadLength;   // 0: the block's size
        GC_ERROR code;
        // How many chunks the U3V walk has already appended when it meets the bad spot; it works
        // from the end, so chunks behind the fault are counted.
        size_t chunksBeforeFailure;
    };
    std::vector<uint8_t> two = Block({Sized(0x11, 4), Sized(0x22, 4)}, false);
    std::vector<uint8_t> leadingJunk = two;
    // Both chunks are found first; then 3 bytes remain, too few for an 8-byte trailer.
    leadingJunk.insert(leadingJunk.begin(), {1, 2, 3});
    // The reach case has 12 bytes and claims 5: 12 - 8 - 5 = -1, one byte before the block. In the
    // last row the payload of 24 exceeds the data size of 20, which is a plain error and not a
    // parsing one.
    const Case cases[] = {
        {"payload of 7 bytes", two, 0, 7, GC_ERR_PARSING_CHUNK_DATA, 0},
        {"length reaching before the block", Block({Chunk{0x11, {1, 2, 3, 4}, 5}}, false), 0, 0,
         GC_ERR_PARSING_CHUNK_DATA, 0},
        {"three bytes in front of the first chunk", leadingJunk, 0, 0, GC_ERR_PARSING_CHUNK_DATA, 2},
        // A 32-bit length + 8 wraps to 0..7 for these and would step outside the block.
        {"length 0xFFFFFFF8", Block({Chunk{0x11, {1, 2, 3, 4}, 0xFFFFFFF8}}, false), 0, 0,
         GC_ERR_PARSING_CHUNK_DATA, 0},
        {"length 0xFFFFFFFC", Block({Chunk{0x11, {1, 2, 3, 4}, 0xFFFFFFFC}}, false), 0, 0,
         GC_ERR_PARSING_CHUNK_DATA, 0},
        {"length 0xFFFFFFFF behind a good chunk", Block({Chunk{0x11, {}, 0xFFFFFFFF}, Sized(0x22, 4)}, false), 0, 0,
         GC_ERR_PARSING_CHUNK_DATA, 1},
        {"payload beyond the data size", two, 20, 24, GC_ERR_ERROR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Exactly sized heap memory: an overread shows under AddressSanitizer.
        std::vector<uint8_t> block = c.block;
        // Zero stands for the whole block, so a row cannot ask for a real size of 0.
        const size_t dataSize = c.dataSize ? c.dataSize : block.size();
        const size_t payload = c.payloadLength ? c.payloadLength : block.size();
        std::vector<SINGLE_CHUNK_DATA> list;
        // Resets the record so that the code left by the previous row cannot satisfy this row's
        // check.
        SetLastError(GC_ERR_SUCCESS, "none");
        EXPECT_EQ(WalkChunkListU3V(Segment(block), dataSize, payload, list), c.code);
        EXPECT_EQ(LastError().code, c.code);
        // What was found before the failure stays for the caller to discard.
        EXPECT_EQ(list.size(), c.chunksBeforeFailure);
        // The GenDC walk takes no separate data size, so the row that fails only on that size is
        // left out.
        if (c.code == GC_ERR_PARSING_CHUNK_DATA) {
            list.clear();
            EXPECT_EQ(WalkChunkListGenDC(block.data(), payload, list), c.code);
            EXPECT_EQ(LastError().text, "GetBufferChunkData: invalid GenDC chunk data layout discovered");
        }
    }
}

TEST(ChunkTrailerWalk, PayloadBeyondTheSegmentIsRefusedBeforeReading)
{
    std::vector<uint8_t> block = Block({Sized(0x11, 4)}, true);
    std::vector<SINGLE_CHUNK_DATA> list;
    // The segment admits to 8 bytes while the payload is 12, so the walk must compare against the
    // segment as well as the data size, which does match here.
    EXPECT_EQ(WalkChunkListGEV(BufferSegment{block.data(), 8}, block.size(), block.size(), list), GC_ERR_ERROR);
    // Data size and payload agree with each other, but there is no memory behind them; the refusal
    // has to come before the pointer is used.
    EXPECT_EQ(WalkChunkListGEV(BufferSegment{nullptr, 0}, 100, 12, list), GC_ERR_ERROR);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(LastError().text, "GetBufferChunkData: reported chunk data size overflows the buffer");
}

TEST(ChunkTrailerParse, LeadingImageTrailerIsClearedAndMeasured)
{
    // 100 bytes of image data with its own trailer {0x99, 100}, then one 4-byte chunk.
    const std::vector<uint8_t> original = Block({Sized(0x99, 100), Sized(0x11, 4)}, false);
    ASSERT_EQ(original.size(), 120u);

    std::vector<uint8_t> block = original;
    // An arbitrary start value, so that both 108 here and 0 further down prove the output was
    // written.
    size_t leading = 12345;
    ASSERT_TRUE(ParseChunkTrailers(block.data(), block.size(), false, true, leading));
    // The leading part is 100 data bytes plus its own 8-byte trailer. Only those 8 bytes are
    // zeroed, and the chunk behind them stays as it was.
    EXPECT_EQ(leading, 108u);
    for (size_t i = 100; i < 108; ++i)
        EXPECT_EQ(block[i], 0) << i;
    EXPECT_TRUE(std::equal(block.begin() + 108, block.end(), original.begin() + 108));

    block = original;
    leading = 12345;
    ASSERT_TRUE(ParseChunkTrailers(block.data(), block.size(), false, false, leading));
    EXPECT_EQ(leading, 0u);
    // With clearing off, little-endian trailers need no change and no leading part is reported.
    EXPECT_EQ(block, original);
}

TEST(ChunkTrailerParse, BigEndianTrailersAreRewrittenInHostOrder)
{
    // The parts take 18, 12 and 10 bytes, so the leading one ends at 18.
    std::vector<uint8_t> block = Block({Sized(0x99, 10), Sized(0x11223344, 4), Sized(0x55, 2)}, true);
    size_t leading = 1;
    ASSERT_TRUE(ParseChunkTrailers(block.data(), block.size(), true, true, leading));
    EXPECT_EQ(leading, 18u);
    // Data bytes stay and only trailer words change. The expected words are little-endian, so the
    // comparison presumes a little-endian host.
    EXPECT_EQ(block, Block({Chunk{0, std::vector<uint8_t>(10, 0x99), 0}, Sized(0x11223344, 4), Sized(0x55, 2)},
                           false));

    // The rewritten block now walks as little-endian chunk data behind the leading part.
    std::vector<SINGLE_CHUNK_DATA> list;
    ASSERT_EQ(WalkChunkListGenDC(block.data() + leading, block.size() - leading, list), GC_ERR_SUCCESS);
    ASSERT_EQ(list.size(), 2u);
    // Offsets now count from the end of the leading part, so this chunk is at 0 and not at 18.
    ExpectChunk(list[1], 0x11223344, 0, 4);

    std::vector<uint8_t> all = Block({Sized(1, 3), Sized(2, 5)}, true);
    ASSERT_TRUE(ParseChunkTrailers(all.data(), all.size(), true, false, leading));
    EXPECT_EQ(leading, 0u);
    // Without clearing, the first trailer is converted like the second instead of being zeroed.
    EXPECT_EQ(all, Block({Sized(1, 3), Sized(2, 5)}, false));
}

TEST(ChunkTrailerParse, FailureLeavesBlockAndLeadingSizeUntouched)
{
    struct Case {
        const char *why;
        std::vector<uint8_t> block;
        bool bigEndian;
        bool clearLeading;
    };
    std::vector<uint8_t> junkInFront = Block({Sized(0x11, 4), Sized(0x22, 4)}, true);
    junkInFront.insert(junkInFront.begin(), 5, 0);
    // The last two rows fail only after good trailers have been passed. A parser that rewrote
    // while walking would leave those changed, so the layout has to be checked in full before the
    // first write. In the last row 0xFFFFFFF9 + 8 wraps to 1 in 32 bits.
    const Case cases[] = {
        {"7 bytes", std::vector<uint8_t>(7, 0), false, false},
        {"length reaching before the block", Block({Chunk{0x11, {1, 2}, 3}}, true), true, false},
        {"five bytes in front of the first chunk", junkInFront, true, false},
        {"wrapping length behind good chunks", Block({Chunk{1, {}, 0xFFFFFFF9}, Sized(2, 4)}, true), true, true},
    };
    SetLastError(GC_ERR_IO, "earlier: failure");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> block = c.block;
        size_t leading = 777;
        EXPECT_FALSE(ParseChunkTrailers(block.data(), block.size(), c.bigEndian, c.clearLeading, leading));
        EXPECT_EQ(leading, 777u);
        EXPECT_EQ(block, c.block);
    }
    // Its failures are results only: the thread's last error stays what it was.
    EXPECT_EQ(LastError().code, GC_ERR_IO);
    size_t leading = 777;
    // An empty block is valid even as a null pointer and with clearing requested; the leading size
    // becomes 0.
    EXPECT_TRUE(ParseChunkTrailers(nullptr, 0, true, true, leading));
    EXPECT_EQ(leading, 0u);
}

namespace {

// A buffer as the chunk query sees it: its state and its two hooks.
struct FakeChunkBuffer
{
    bool accessible = true;
    GC_ERROR containsError = GC_ERR_SUCCESS;
    bool contains = true;
    GC_ERROR listError = GC_ERR_SUCCESS;
    // Three chunks of 12, 16 and 8 bytes, 36 in all; the last has no data.
    std::vector<uint8_t> block = Block({Sized(1, 4), Sized(2, 8), Sized(3, 0)}, false);
    // Counts both hooks together, so 0 means that neither ran.
    int hookCalls = 0;

    GC_ERROR Query(SINGLE_CHUNK_DATA *chunks, size_t *count)
    {
        return AnswerBufferChunkData(
            accessible,
            [this](bool *has) {
                ++hookCalls;
                *has = contains;
                // The flag is set even when an error is returned, so a caller that ignored the
                // error would go on as if there were chunks.
                return containsError;
            },
            [this](std::vector<SINGLE_CHUNK_DATA> &list) {
                ++hookCalls;
                if (listError != GC_ERR_SUCCESS)
                    return listError;
                return WalkChunkListU3V(Segment(block), block.size(), block.size(), list);
            },
            chunks, count);
    }
};

} // namespace

TEST(BufferChunkQuery, AnswersSizeQueriesAndCopiesWhenTheArrayIsLargeEnough)
{
    FakeChunkBuffer buffer;
    size_t count = 0;
    // A null array asks only for the number of chunks.
    ASSERT_EQ(buffer.Query(nullptr, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);

    SINGLE_CHUNK_DATA chunks[5] = {};
    count = 5;
    ASSERT_EQ(buffer.Query(chunks, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);
    ExpectChunk(chunks[0], 3, 28, 0);
    ExpectChunk(chunks[1], 2, 12, 8);
    ExpectChunk(chunks[2], 1, 0, 4);
    // The array has room for five, and the entries behind the third stay as they were.
    ExpectChunk(chunks[3], 0, 0, 0);
}

TEST(BufferChunkQuery, RefusesWithTheRightCodeAndWritesNothing)
{
    struct Case {
        const char *why;
        bool nullCount;
        bool accessible;
        GC_ERROR containsError;
        bool contains;
        GC_ERROR listError;
        size_t capacity;
        GC_ERROR code;
        const char *text;   // null: the hook's own error, not recorded here
    };
    // The first row breaks two rules at once, a null count and no accessible data, which fixes
    // their order: the pointer is checked first.
    const Case cases[] = {
        {"null count, even without data", true, false, GC_ERR_SUCCESS, true, GC_ERR_SUCCESS, 5, GC_ERR_INVALID_PARAMETER,
         "GetBufferChunkData: invalid number-of_chunks pointer"},
        {"no accessible data", false, false, GC_ERR_SUCCESS, true, GC_ERR_SUCCESS, 5, GC_ERR_NOT_AVAILABLE,
         "GetBufferChunkData: attempt to query data-related info about a buffer which contains no data or is "
         "currently owned by the acquisition engine"},
        {"contains-chunk hook fails", false, true, GC_ERR_IO, true, GC_ERR_SUCCESS, 5, GC_ERR_IO, nullptr},
        {"no chunk data", false, true, GC_ERR_SUCCESS, false, GC_ERR_SUCCESS, 5, GC_ERR_NO_DATA,
         "GetBufferChunkData: no valid chunk data in the buffer"},
        {"chunk list hook fails", false, true, GC_ERR_SUCCESS, true, GC_ERR_PARSING_CHUNK_DATA, 5,
         GC_ERR_PARSING_CHUNK_DATA, nullptr},
        {"array of two for three chunks", false, true, GC_ERR_SUCCESS, true, GC_ERR_SUCCESS, 2,
         GC_ERR_BUFFER_TOO_SMALL, "GetBufferChunkData: the buffer is not sufficient for the complete chunk data."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        FakeChunkBuffer buffer;
        buffer.accessible = c.accessible;
        buffer.containsError = c.containsError;
        buffer.contains = c.contains;
        buffer.listError = c.listError;
        SINGLE_CHUNK_DATA chunks[5];
        // A byte pattern that makes a stray write visible: an untouched 64-bit id reads back as
        // 0xABABABABABABABAB.
        std::memset(chunks, 0xAB, sizeof chunks);
        size_t count = c.capacity;
        SetLastError(GC_ERR_SUCCESS, "none");
        EXPECT_EQ(buffer.Query(chunks, c.nullCount ? nullptr : &count), c.code);
        if (c.text) {
            ThreadErrorRecord e = LastError();
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.text, c.text);
        }
        // Too small an array leaves the count at 2; the needed 3 is not reported through it.
        EXPECT_EQ(count, c.capacity);
        for (const SINGLE_CHUNK_DATA &e : chunks)
            EXPECT_EQ(e.ChunkID, 0xABABABABABABABABu);
        // These two refusals must come before the hooks are asked anything.
        if (c.nullCount || !c.accessible) {
            EXPECT_EQ(buffer.hookCalls, 0);
        }
    }
}

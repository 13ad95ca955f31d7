// Part, segment, stacked and chunk information of a buffer, and the refusals of each.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "BufferTestUtil.h"

using namespace GenTLCore;
using namespace GenTLCore::Testing;

namespace {

using BufferInfo = BufferTest;

// ---------------------------------------------------------------------------------------
// Multi-part.

// With multi-part support off the answer comes before any pointer or state is looked at.
TEST_F(BufferInfo, PartQueriesAreRefusedFirstWithoutMultiPartSupport)
{
    // Each call passes a null result pointer, which earns GC_ERR_INVALID_PARAMETER in the tests
    // that install multi-part support. Getting GC_ERR_NOT_IMPLEMENTED here shows that the support
    // check comes first.
    TestBuffer buffer(nullptr, 16);
    EXPECT_EQ(buffer.GetNumBufferParts(nullptr), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text,
              "GetNumBufferParts: this transport layer implementation does not support multi-part payloads.");
    EXPECT_EQ(buffer.GetBufferPartInfo(0, BUFFER_PART_INFO_BASE, nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text,
              "GetBufferPartInfo: this transport layer implementation does not support multi-part payloads.");
    EXPECT_EQ(buffer.GetBufferPartInfoStacked(nullptr, 0), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text,
              "GetBufferPartInfoStacked: this transport layer implementation does not support multi-part payloads.");
}

// Pins the order of refusals with support on: a null count pointer is refused before the buffer's
// state is looked at, and a valid pointer then gets GC_ERR_NOT_AVAILABLE until a delivery. After
// it the count is 2, as given to the constructor.
TEST_F(BufferInfo, PartQueriesNeedADeliveredBuffer)
{
    Install(true);
    uint8_t memory[64];
    MultiPartBuffer buffer(memory, sizeof(memory), 2);
    uint32_t count = 0;
    EXPECT_EQ(buffer.GetNumBufferParts(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "GetNumBufferParts: invalid num_parts pointer");
    EXPECT_EQ(buffer.GetNumBufferParts(&count), GC_ERR_NOT_AVAILABLE);

    // Pointer, size and type are all valid, so the buffer's state is the only thing left to
    // refuse.
    uint64_t value = 0;
    size_t size = sizeof(value);
    INFO_DATATYPE type = 0;
    // Custom commands too: the product never sees a query about a buffer in transit.
    for (BUFFER_PART_INFO_CMD command : {BUFFER_PART_INFO_CMD(BUFFER_PART_INFO_REGION_ID), BUFFER_PART_INFO_CMD(BUFFER_PART_INFO_CUSTOM_ID), BUFFER_PART_INFO_CMD(14)}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(buffer.GetBufferPartInfo(0, command, &type, &value, &size), GC_ERR_NOT_AVAILABLE);
        EXPECT_EQ(LastError().text, "GetBufferPartInfo: attempt to query data-related info about a buffer which "
                                    "contains no data or is currently owned by the acquisition engine");
    }

    Deliver(buffer, Fill(64, 64));
    ASSERT_EQ(buffer.GetNumBufferParts(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
}

TEST_F(BufferInfo, PartCommandsReachTheirGetters)
{
    Install(true);
    uint8_t memory[64];
    MultiPartBuffer buffer(memory, sizeof(memory), 2);
    Deliver(buffer, Fill(64, 64));

    // For rows that expect a failure, type and value are not compared and stay 0.
    struct Row
    {
        const char *name;
        BUFFER_PART_INFO_CMD command;
        uint32_t part;
        GC_ERROR code;
        INFO_DATATYPE type;
        uint64_t value;
    };
    // The two legacy rows pass a bare number and expect the same answer as the named command above
    // them. Both spellings must keep reaching the same getter.
    const Row rows[] = {
        {"region", BUFFER_PART_INFO_REGION_ID, 1, GC_ERR_SUCCESS, INFO_DATATYPE_UINT64, 101},
        {"region, legacy number", 3300, 1, GC_ERR_SUCCESS, INFO_DATATYPE_UINT64, 101},
        {"purpose", BUFFER_PART_INFO_DATA_PURPOSE_ID, 0, GC_ERR_SUCCESS, INFO_DATATYPE_UINT64, 200},
        {"purpose, legacy number", 3301, 0, GC_ERR_SUCCESS, INFO_DATATYPE_UINT64, 200},
        {"data size", BUFFER_PART_INFO_DATA_SIZE, 1, GC_ERR_SUCCESS, INFO_DATATYPE_SIZET, 20},
        // The getter checks the index; the largest index a consumer can pass is no overrun.
        {"index past the parts", BUFFER_PART_INFO_DATA_SIZE, 0xFFFFFFFFu, GC_ERR_INVALID_INDEX, 0, 0},
        // A getter the product left alone.
        {"width, not overridden", BUFFER_PART_INFO_WIDTH, 0, GC_ERR_ERROR, 0, 0},
        {"unknown", 14, 0, GC_ERR_NOT_IMPLEMENTED, 0, 0},
        {"custom, hook default", BUFFER_PART_INFO_CUSTOM_ID, 0, GC_ERR_NOT_IMPLEMENTED, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Output, size and type start afresh for each row, because the call writes to them and a
        // leftover from one row could hide a failure in the next.
        uint8_t out[8] = {};
        size_t size = sizeof(out);
        INFO_DATATYPE type = 0;
        ASSERT_EQ(buffer.GetBufferPartInfo(row.part, row.command, &type, out, &size), row.code);
        // Inside the loop a refusal is checked by its code alone; the texts of two of them are
        // compared after it.
        if (row.code != GC_ERR_SUCCESS) {
            EXPECT_EQ(LastError().code, row.code);
            continue;
        }
        // Only size bytes are copied, the number the call reported. Where size_t is narrower than
        // 64 bits, the zeroed upper bytes of value still give the right number on a little-endian
        // host.
        uint64_t value = 0;
        std::memcpy(&value, out, size);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(value, row.value);
    }

    uint64_t value = 0;
    size_t size = sizeof(value);
    INFO_DATATYPE type = 0;
    // An unknown command and a known command whose getter fails are different refusals: the first
    // gives GC_ERR_NOT_IMPLEMENTED, the second GC_ERR_ERROR with a general text.
    EXPECT_EQ(buffer.GetBufferPartInfo(0, 14, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "GetBufferPartInfo: unknown buffer info command requested");
    EXPECT_EQ(buffer.GetBufferPartInfo(0, BUFFER_PART_INFO_WIDTH, &type, &value, &size), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "Internal error during multi-part info querying");
}

// ---------------------------------------------------------------------------------------
// Stacked queries: one result per entry, the thread's last error untouched.

TEST_F(BufferInfo, StackedBufferInfoAnswersEachEntryAndKeepsTheLastError)
{
    uint8_t memory[64];
    TestBuffer buffer(memory, sizeof(memory));
    // The filled size (50) and the data size (40) differ on purpose, so that an answer taken from
    // the wrong field shows up below.
    Deliver(buffer, Fill(50, 40));
    // A marker: were a failing entry to record its error as a single query does, this code and
    // text would be overwritten.
    SetLastError(GC_ERR_TIMEOUT, "EventGetData: earlier failure");

    size_t dataSize = 0, sizeFilled = 0;
    uint64_t unknown = 0;
    // Byte-packed records: the second and third entries' fields are misaligned for their
    // types (UBSan reports an access through a misaligned pointer).
    DS_BUFFER_INFO_STACKED entries[3] = {};
    entries[0].iInfoCmd = BUFFER_INFO_DATA_SIZE;
    entries[0].pBuffer = &dataSize;
    entries[0].iSize = sizeof(dataSize);
    // 32 is a command the buffer does not know. It sits between two good entries, so the third
    // answer proves that a refusal does not end the walk.
    entries[1].iInfoCmd = 32;
    entries[1].pBuffer = &unknown;
    entries[1].iSize = sizeof(unknown);
    entries[2].iInfoCmd = BUFFER_INFO_SIZE_FILLED;
    entries[2].pBuffer = &sizeFilled;
    entries[2].iSize = sizeof(sizeFilled);

    // The call as a whole succeeds although one entry fails; a caller has to read iResult of each
    // entry to learn about that.
    ASSERT_EQ(buffer.GetBufferInfoStacked(entries, 3), GC_ERR_SUCCESS);
    EXPECT_EQ(entries[0].iResult, GC_ERR_SUCCESS);
    EXPECT_EQ(entries[1].iResult, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(entries[2].iResult, GC_ERR_SUCCESS);
    EXPECT_EQ(entries[0].iType, INFO_DATATYPE_SIZET);
    EXPECT_EQ(dataSize, 40u);
    EXPECT_EQ(sizeFilled, 50u);
    EXPECT_EQ(size_t(entries[2].iSize), sizeof(size_t));
    EXPECT_EQ(LastError().code, GC_ERR_TIMEOUT);
    EXPECT_EQ(LastError().text, "EventGetData: earlier failure");

    // A refusal of the whole call, unlike one of a single entry, does replace the thread's last
    // error.
    EXPECT_EQ(buffer.GetBufferInfoStacked(nullptr, 3), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "GetBufferInfoStacked: invalid info_stacked pointer");
    EXPECT_EQ(buffer.GetBufferInfoStacked(entries, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "GetBufferInfoStacked: zero infos requested");
}

TEST_F(BufferInfo, StackedPartInfoAnswersEachEntry)
{
    Install(true);
    uint8_t memory[64];
    MultiPartBuffer buffer(memory, sizeof(memory), 2);
    Deliver(buffer, Fill(64, 64));
    // Clears the last error, so that the failing middle entry would be noticed if it left its own
    // code there.
    SetLastError(GC_ERR_SUCCESS, "No Error");

    uint64_t region = 0, purpose = 0, bad = 0;
    DS_BUFFER_PART_INFO_STACKED entries[3] = {};
    // The fields are part index, command, type, result, output pointer and output size. Type and
    // result start at 0 and are filled in by the call.
    entries[0] = {1, BUFFER_PART_INFO_REGION_ID, 0, 0, &region, sizeof(region)};
    // The buffer has two parts, so index 7 is refused for this entry alone.
    entries[1] = {7, BUFFER_PART_INFO_REGION_ID, 0, 0, &bad, sizeof(bad)};
    entries[2] = {0, 3301, 0, 0, &purpose, sizeof(purpose)};
    ASSERT_EQ(buffer.GetBufferPartInfoStacked(entries, 3), GC_ERR_SUCCESS);
    EXPECT_EQ(entries[0].iResult, GC_ERR_SUCCESS);
    EXPECT_EQ(entries[1].iResult, GC_ERR_INVALID_INDEX);
    EXPECT_EQ(entries[2].iResult, GC_ERR_SUCCESS);
    EXPECT_EQ(region, 101u);
    EXPECT_EQ(purpose, 200u);
    EXPECT_EQ(LastError().code, GC_ERR_SUCCESS);

    EXPECT_EQ(buffer.GetBufferPartInfoStacked(nullptr, 1), GC_ERR_INVALID_PARAMETER);
    // The texts are compared whole, down to the closing full stop, which the matching text of
    // GetBufferInfoStacked does not have.
    EXPECT_EQ(LastError().text, "GetBufferPartInfoStacked: invalid info_stacked pointer.");
    EXPECT_EQ(buffer.GetBufferPartInfoStacked(entries, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "GetBufferPartInfoStacked: zero infos requested");
}

// ---------------------------------------------------------------------------------------
// Segments.

const char *const kVirtualIndexText =
    "GetBufferSegmentInfo: invalid segment index, exceeding number of virtual segments in contiguous buffer";
// Which of the two texts appears depends on how the buffer was built, from one block or from a
// list of segments, and not on the index.
const char *const kRealIndexText =
    "GetBufferSegmentInfo: invalid segment index, exceeding number of real segments in composite buffer";

// Asks for a segment's base address. The returned type and size are dropped, so callers check only
// the code and the pointer.
GC_ERROR SegmentPointer(GenTLBuffer &buffer, uint32_t index, void *&out)
{
    size_t size = sizeof(out);
    INFO_DATATYPE type = 0;
    return buffer.GetBufferSegmentInfo(index, SEGMENT_INFO_BASE, &type, &out, &size);
}

// Offers room for a size_t whatever the command, which is enough to provoke a refusal. A
// successful SEGMENT_INFO_IS_INCOMPLETE answers with a bool8_t, so the composite test below makes
// that call itself.
GC_ERROR SegmentValue(GenTLBuffer &buffer, uint32_t index, SEGMENT_INFO_CMD command, size_t &out)
{
    size_t size = sizeof(out);
    INFO_DATATYPE type = 0;
    return buffer.GetBufferSegmentInfo(index, command, &type, &out, &size);
}

TEST_F(BufferInfo, OneBlockBufferHasAVirtualSegmentPerPartFill)
{
    uint8_t memory[200];
    TestBuffer buffer(memory, sizeof(memory));
    uint32_t count = 0;
    void *base = nullptr;
    size_t value = 0;

    // Before a fill: one segment, the block itself; its data is not there yet.
    ASSERT_EQ(buffer.GetNumBufferSegments(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(SegmentPointer(buffer, 0, base), GC_ERR_SUCCESS);
    EXPECT_EQ(base, memory);
    ASSERT_EQ(SegmentValue(buffer, 0, SEGMENT_INFO_SIZE, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, sizeof(memory));
    EXPECT_EQ(SegmentValue(buffer, 0, SEGMENT_INFO_DATA_SIZE, value), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(SegmentValue(buffer, 1, SEGMENT_INFO_SIZE, value), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(LastError().text, kVirtualIndexText);
    EXPECT_EQ(SegmentValue(buffer, 0, 5, value), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "GetBufferSegmentInfo: unknown segment info command requested");

    // An unknown completeness has to be reported as GC_ERR_NOT_AVAILABLE; answering either yes or
    // no would claim something the fill does not say.
    BufferPartFill unknown = Piece(50, 50, 50);
    unknown.completenessUnknown = true;
    // Segments follow one another in the block: the first piece covers bytes 0 to 99, so the
    // second starts at memory + 100 and is 50 long. The first one's data size is 90, less than the
    // 100 bytes it spans.
    Deliver(buffer, Fill(150, 150), {Piece(100, 90, 100), unknown});
    ASSERT_EQ(buffer.GetNumBufferSegments(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(SegmentPointer(buffer, 1, base), GC_ERR_SUCCESS);
    EXPECT_EQ(base, memory + 100);
    ASSERT_EQ(SegmentValue(buffer, 1, SEGMENT_INFO_SIZE, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 50u);
    ASSERT_EQ(SegmentValue(buffer, 0, SEGMENT_INFO_DATA_SIZE, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 90u);
    EXPECT_EQ(SegmentValue(buffer, 1, SEGMENT_INFO_IS_INCOMPLETE, value), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(LastError().text, "GetBufferSegmentInfo: completeness of the segment is unknown");
    EXPECT_EQ(SegmentValue(buffer, 2, SEGMENT_INFO_BASE, value), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(LastError().text, kVirtualIndexText);
    // The largest index checks that the bounds test does not wrap, as a comparison of index + 1
    // with the count would.
    EXPECT_EQ(SegmentValue(buffer, 0xFFFFFFFFu, SEGMENT_INFO_SIZE, value), GC_ERR_INVALID_INDEX);
    // A negative command must fall through to the unknown case like any other number without a
    // meaning.
    EXPECT_EQ(SegmentValue(buffer, 0, -1, value), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(SegmentValue(buffer, 0, SEGMENT_INFO_CUSTOM_ID, value), GC_ERR_NOT_IMPLEMENTED);

    // Queued again: back to the one block.
    buffer.SetQueued(true);
    ASSERT_EQ(buffer.GetNumBufferSegments(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer.GetNumBufferSegments(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "GetNumBufferSegments: invalid num_segments pointer");
}

// The product's extents could lay the virtual segments out past the block; the consumer
// is never told of memory outside it.
TEST_F(BufferInfo, VirtualSegmentsStayInsideTheBlock)
{
    uint8_t memory[100];
    TestBuffer buffer(memory, sizeof(memory));
    const size_t huge = std::numeric_limits<size_t>::max();
    // The block has 100 bytes. The first piece takes 80, and the second wants 40 but gets the 20
    // that are left. The third and fourth start at the end with nothing. The huge extent tests for
    // overflow: added to a position of 100 it would wrap to 99, and the fourth segment would land
    // back inside the block.
    Deliver(buffer, Fill(100, 100), {Piece(80, 80, 80), Piece(40, 40, 40), Piece(0, 0, huge), Piece(0, 0, 8)});
    void *base = nullptr;
    size_t value = 0;
    ASSERT_EQ(SegmentValue(buffer, 1, SEGMENT_INFO_SIZE, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 20u);
    for (uint32_t i = 2; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(SegmentPointer(buffer, i, base), GC_ERR_SUCCESS);
        // One past the last byte is a valid address to form, and the size of 0 tells the consumer
        // that nothing may be read there.
        EXPECT_EQ(base, memory + 100);
        ASSERT_EQ(SegmentValue(buffer, i, SEGMENT_INFO_SIZE, value), GC_ERR_SUCCESS);
        EXPECT_EQ(value, 0u);
    }
}

TEST_F(BufferInfo, CompositeBufferAnswersItsRealSegments)
{
    // The sizes differ (64 and 32), so a mixed-up segment cannot pass, and the total of 96 can
    // only be their sum.
    uint8_t a[64], b[32];
    TestBuffer buffer(std::vector<BufferSegment>{{a, sizeof(a)}, {b, sizeof(b)}});
    uint32_t count = 0;
    ASSERT_EQ(buffer.GetNumBufferSegments(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);

    void *base = nullptr;
    size_t size = sizeof(base);
    INFO_DATATYPE type = 0;
    // The memory is in separate pieces, so there is no single base address to give; the consumer
    // has to ask segment by segment.
    EXPECT_EQ(buffer.GetBufferInfo(BUFFER_INFO_BASE, &type, &base, &size), GC_ERR_NO_DATA);
    EXPECT_EQ(LastError().text, "GetBufferInfo: base address query not applicable for composite buffers");
    bool8_t composite = 0;
    // The size is both input and output, so it is set again to the room of the new variable before
    // each direct call.
    size = sizeof(composite);
    ASSERT_EQ(buffer.GetBufferInfo(BUFFER_INFO_IS_COMPOSITE, &type, &composite, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(composite, 1);
    size_t total = 0;
    size = sizeof(total);
    ASSERT_EQ(buffer.GetBufferInfo(BUFFER_INFO_SIZE, &type, &total, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(total, 96u);
    EXPECT_EQ(buffer.GetConsumerMemory(), nullptr);

    // Base and size of a real segment come from the list given at construction, so they are
    // answered before any delivery.
    ASSERT_EQ(SegmentPointer(buffer, 1, base), GC_ERR_SUCCESS);
    EXPECT_EQ(base, b);
    size_t value = 0;
    EXPECT_EQ(SegmentValue(buffer, 2, SEGMENT_INFO_SIZE, value), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(LastError().text, kRealIndexText);

    // Filled with one piece only: the second segment's fill is missing.
    Deliver(buffer, Fill(64, 64), {Piece(64, 60, 64, false)});
    // The segment's own size is still known although its fill is missing. Only the data-related
    // query on it fails, further down.
    ASSERT_EQ(SegmentValue(buffer, 1, SEGMENT_INFO_SIZE, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 32u);
    ASSERT_EQ(SegmentValue(buffer, 0, SEGMENT_INFO_DATA_SIZE, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 60u);
    bool8_t incomplete = 0;
    size = sizeof(incomplete);
    // The piece was made with false as its last argument, which comes back here as incomplete = 1.
    ASSERT_EQ(buffer.GetBufferSegmentInfo(0, SEGMENT_INFO_IS_INCOMPLETE, &type, &incomplete, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(incomplete, 1);
    // Segment 1 exists but has no fill, which is GC_ERR_ERROR; segment 2 does not exist at all,
    // which is GC_ERR_INVALID_INDEX. The index has to be judged against the real segments, not
    // against the number of fills.
    EXPECT_EQ(SegmentValue(buffer, 1, SEGMENT_INFO_DATA_SIZE, value), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "GetBufferSegmentInfo: missing info about given buffer segment");
    EXPECT_EQ(SegmentValue(buffer, 2, SEGMENT_INFO_DATA_SIZE, value), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(SegmentValue(buffer, 0, 5, value), GC_ERR_NOT_IMPLEMENTED);
}

// ---------------------------------------------------------------------------------------
// Chunk data.

void PutLE32(uint8_t *at, uint32_t value)
{
    // Writes the lowest byte first, so 0x11 becomes 11 00 00 00. Going byte by byte keeps the
    // result independent of the host's byte order and of the alignment of the address.
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// The little-endian worked example: chunk A (4 bytes, id 0x11) then chunk B (4 bytes,
// id 0x22), each followed by its trailer: 24 bytes.
void WriteTwoChunks(uint8_t *block)
{
    // Chunk A has its data at 0 to 3, its id at 4 to 7 and its length at 8 to 11; chunk B repeats
    // this from 12 on. The length counts the data without the 8-byte trailer.
    std::memset(block, 0xAA, 4);
    PutLE32(block + 4, 0x11);
    PutLE32(block + 8, 4);
    std::memset(block + 12, 0xBB, 4);
    PutLE32(block + 16, 0x22);
    PutLE32(block + 20, 4);
}

// Fixture with the worked example in place and not yet delivered. Googletest builds a new one for
// each test, so a test may change the bytes or the product's answers without affecting the others.
class ChunkBuffer : public BufferInfo
{
protected:
    void SetUp() override
    {
        BufferInfo::SetUp();
        WriteTwoChunks(memory);
        buffer.product.containsChunks = true;
        // Tells the walk where the last trailer ends. It must match the 24 bytes written above,
        // since the chunks are found from the end backwards.
        buffer.product.chunkPayloadLength = 24;
    }

    // Larger than the 24 bytes of chunks, so that a payload length can be wrong without leaving
    // the array; 65 is the first length past it.
    uint8_t memory[64] = {};
    TestBuffer buffer{memory, sizeof(memory)};
};

// The walk starts at byte 24. The trailer at 16 to 23 gives id 0x22 and length 4, so the data
// starts at 16 - 4 = 12. From there the trailer at 4 to 11 gives id 0x11 and offset 4 - 4 = 0,
// where the walk ends.
TEST_F(ChunkBuffer, ListsTheWorkedExampleLastChunkFirst)
{
    Deliver(buffer, Fill(24, 24));
    size_t count = 0;
    // A null list asks only for the number of chunks, which a consumer needs first to size its
    // array.
    ASSERT_EQ(buffer.GetBufferChunkData(nullptr, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);

    SINGLE_CHUNK_DATA chunks[5] = {};
    // With room for one of two chunks nothing is written, not even the first, and count keeps the
    // caller's 1 instead of the number needed.
    count = 1;
    EXPECT_EQ(buffer.GetBufferChunkData(chunks, &count), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(LastError().text, "GetBufferChunkData: the buffer is not sufficient for the complete chunk data.");
    EXPECT_EQ(chunks[0].ChunkID, 0u);

    // On input count is the room in the array, on output the number of entries written, so 5
    // becomes 2.
    count = 5;
    ASSERT_EQ(buffer.GetBufferChunkData(chunks, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(chunks[0].ChunkID, 0x22u);
    EXPECT_EQ(chunks[0].ChunkOffset, 12);
    EXPECT_EQ(chunks[0].ChunkLength, 4u);
    EXPECT_EQ(chunks[1].ChunkID, 0x11u);
    EXPECT_EQ(chunks[1].ChunkOffset, 0);
    EXPECT_EQ(chunks[1].ChunkLength, 4u);
}

TEST_F(ChunkBuffer, RefusesInStateOrder)
{
    // An arbitrary value that must survive the refusals below.
    size_t count = 3;
    // The count pointer is checked before the buffer's state.
    EXPECT_EQ(buffer.GetBufferChunkData(nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "GetBufferChunkData: invalid number-of_chunks pointer");
    EXPECT_EQ(buffer.GetBufferChunkData(nullptr, &count), GC_ERR_NOT_AVAILABLE);
    // Filled but still queued: the data is there, yet the buffer is not the consumer's to read, so
    // the answer stays GC_ERR_NOT_AVAILABLE.
    buffer.SetQueued(true);
    buffer.SetFilled(Fill(24, 24));
    EXPECT_EQ(buffer.GetBufferChunkData(nullptr, &count), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(count, 3u);

    // With the state no longer in the way, the missing chunk data is what gets reported. This
    // check comes after those of the pointer and the state.
    buffer.SetQueued(false);
    buffer.product.containsChunks = false;
    EXPECT_EQ(buffer.GetBufferChunkData(nullptr, &count), GC_ERR_NO_DATA);
    EXPECT_EQ(LastError().text, "GetBufferChunkData: no valid chunk data in the buffer");
}

// The payload length comes from the product, the trailers from the device.
TEST_F(ChunkBuffer, LayoutFailuresReachTheConsumerAndWriteNothing)
{
    struct Row
    {
        const char *why;
        size_t dataSize;
        size_t payloadLength;
        GC_ERROR code;
    };
    // The first two rows fail on the bounds of the payload: 24 is more than the 20 bytes of data,
    // and 65 more than the 64-byte block. The others fail in the walk. 7 bytes cannot hold an
    // 8-byte trailer. With 20, the trailer is read from bytes 12 to 19, where the length word is
    // 0x22 = 34, more than the 12 bytes before it.
    const Row rows[] = {
        {"payload past the data size", 20, 24, GC_ERR_ERROR},
        {"payload past the segment", 100, 65, GC_ERR_ERROR},
        {"not even one trailer", 24, 7, GC_ERR_PARSING_CHUNK_DATA},
        {"remainder that is no whole chunk", 24, 20, GC_ERR_PARSING_CHUNK_DATA},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        buffer.product.chunkPayloadLength = row.payloadLength;
        Deliver(buffer, Fill(row.dataSize, row.dataSize));
        SINGLE_CHUNK_DATA chunks[4] = {};
        size_t count = 4;
        EXPECT_EQ(buffer.GetBufferChunkData(chunks, &count), row.code);
        // The caller's count and array must be as they were, so that a half-read list is not
        // mistaken for a result.
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(chunks[0].ChunkID, 0u);
    }
    // This is the text left by the last row of the table, so a row added at the end has to fail in
    // the walk too.
    EXPECT_EQ(LastError().text, "GetBufferChunkData: invalid U3V chunk data layout discovered");

    // A trailer whose length reaches before the block.
    PutLE32(memory + 20, 0xFFFFFFF0u);
    // The loop left 20 here. With 24 the walk reads the changed trailer, whose length is far above
    // the 16 bytes in front of it; subtracting before comparing would wrap around.
    buffer.product.chunkPayloadLength = 24;
    Deliver(buffer, Fill(24, 24));
    size_t count = 0;
    EXPECT_EQ(buffer.GetBufferChunkData(nullptr, &count), GC_ERR_PARSING_CHUNK_DATA);
}

TEST_F(ChunkBuffer, OtherLayoutsReadTheSameBytesTheirOwnWay)
{
    Deliver(buffer, Fill(24, 24));
    std::vector<SINGLE_CHUNK_DATA> list;
    // Big-endian, the first length word reads 0x04000000: far more than the block.
    EXPECT_EQ(buffer.GetChunkListGEV(24, list), GC_ERR_PARSING_CHUNK_DATA);
    EXPECT_EQ(LastError().text, "GetBufferChunkData: invalid GEV chunk data layout discovered");
    EXPECT_TRUE(list.empty());

    // GenDC chunk data: the same little-endian walk over any block, offsets from its start.
    list.clear();
    // Passes chunk B alone, 4 bytes of data and its trailer. Its offset is now 0 and not 12,
    // because it counts from the pointer given and not from the buffer's base.
    ASSERT_EQ(GenTLBuffer::GetChunkListGenDC(memory + 12, 12, list), GC_ERR_SUCCESS);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ChunkID, 0x22u);
    EXPECT_EQ(list[0].ChunkOffset, 0);
    list.clear();
    // Cut at 20 bytes, the block ends in the middle of chunk B's trailer. The id 0x22 is then read
    // as a length of 34, with only 12 bytes before it.
    EXPECT_EQ(GenTLBuffer::GetChunkListGenDC(memory, 20, list), GC_ERR_PARSING_CHUNK_DATA);
    EXPECT_EQ(LastError().text, "GetBufferChunkData: invalid GenDC chunk data layout discovered");
}

} // namespace

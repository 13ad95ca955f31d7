// Golden payload layouts: a frame of known contents is filled into a product buffer the way
// the acquisition thread does it, and read back only as a consumer would, through the
// framework's buffer and part information, its chunk walker (DSGetBufferChunkData) and
// GenDCView. Every base, size, format, purpose and region id a consumer uses is checked.

// First (see there).
#include "tests/product/device/PayloadTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "product/device/FrameFiller.h"
#include "product/device/GenDCPayload.h"
#include "product/device/PayloadLayout.h"
#include "stream/ChunkTrailers.h"
#include "stream/FlowMappingTable.h"
#include "stream/GenDCView.h"

namespace GenTLCore {
namespace PovixTL {
namespace {

using namespace Testing;

class PayloadTest : public ::testing::Test
{
protected:
    void SetUp() override { GenTLCore::Testing::InstallBranding(MakeShared<PayloadBranding>()); }
    void TearDown() override { GenTLCore::Testing::RemoveBranding(); }
};

enum class Payload { SingleImage, MultiPart, GenDC };

struct GoldenCase
{
    const char *name;
    Payload payload;
    uint32_t rangeFormat;
    bool chunk;
    size_t filledSize;    // worked out by hand from the layout, W 4, H 3
    size_t payloadSize;   // the buffer's capacity: ComputePayloadSize
};

constexpr uint32_t kABC32f = PixelFormatCoord3D_ABC32f;
constexpr uint32_t kABC16 = PixelFormatCoord3D_ABC16;
constexpr uint32_t kMono16 = PixelFormatMono16;

// N = 12 points. Single image (range only): copy N x 12/6/2; with chunks C = N x 12 = 144
// plus 8 + 3 x 12 + 60. Multi-part: copy N x (2 + 12/6/2); C = N x 14 = 168 plus 104.
// GenDC: flow 0 = 424 (two images and metadata) or 296, data = copy, or C + 36 + 60.
const GoldenCase kGolden[] = {
    {"single ABC32f", Payload::SingleImage, kABC32f, false, 144, 144},
    {"single ABC32f chunk", Payload::SingleImage, kABC32f, true, 248, 348},
    {"single ABC16", Payload::SingleImage, kABC16, false, 72, 144},
    {"single ABC16 chunk", Payload::SingleImage, kABC16, true, 248, 348},
    {"single Mono16", Payload::SingleImage, kMono16, false, 24, 144},
    {"single Mono16 chunk", Payload::SingleImage, kMono16, true, 248, 348},
    {"multi-part ABC32f", Payload::MultiPart, kABC32f, false, 168, 168},
    {"multi-part ABC32f chunk", Payload::MultiPart, kABC32f, true, 272, 372},
    {"multi-part ABC16", Payload::MultiPart, kABC16, false, 96, 168},
    {"multi-part ABC16 chunk", Payload::MultiPart, kABC16, true, 272, 372},
    {"multi-part Mono16", Payload::MultiPart, kMono16, false, 48, 168},
    {"multi-part Mono16 chunk", Payload::MultiPart, kMono16, true, 272, 372},
    {"GenDC ABC32f", Payload::GenDC, kABC32f, false, 168 + 296, 168 + 296},
    {"GenDC ABC32f chunk", Payload::GenDC, kABC32f, true, 264 + 424, 372 + 424},
    {"GenDC ABC16", Payload::GenDC, kABC16, false, 96 + 296, 168 + 296},
    {"GenDC ABC16 chunk", Payload::GenDC, kABC16, true, 264 + 424, 372 + 424},
    {"GenDC Mono16", Payload::GenDC, kMono16, false, 48 + 296, 168 + 296},
    {"GenDC Mono16 chunk", Payload::GenDC, kMono16, true, 264 + 424, 372 + 424},
};

// The scan configuration of a golden case: W 4, H 3, its payload type, range format and chunk
// switch.
void ConfigureGolden(ScanConfig &config, const GoldenCase &c)
{
    LayoutChoice choice;
    choice.intensity = c.payload != Payload::SingleImage;
    choice.rangeFormat = c.rangeFormat;
    choice.chunk = c.chunk;
    choice.genDC = c.payload == Payload::GenDC;
    ConfigureProfiles(config, choice);
}

const void *RangeBytes(const FrameArrays &a, uint32_t format)
{
    switch (format) {
    case PixelFormatCoord3D_ABC32f: return a.abc32f.data();
    case PixelFormatCoord3D_ABC16: return a.abc16.data();
    default: return a.range.data();
    }
}

size_t RangeSize(uint32_t format)
{
    return format == kABC32f ? 12 : format == kABC16 ? 6 : 2;
}

// The non-GenDC chunk trailer as the framework's walker lists it, last chunk first, and the
// values at the offsets it names.
void ExpectTrailer(GenTLBufferPovix &b, const uint8_t *base, size_t imageArea, bool scan3d)
{
    const std::vector<SINGLE_CHUNK_DATA> chunks = ChunkList(b);
    const size_t expected = scan3d ? 5 : 4;
    ASSERT_EQ(chunks.size(), expected);
    size_t i = 0;
    if (scan3d) {
        EXPECT_EQ(chunks[i].ChunkID, 0xF000BAAAu);
        EXPECT_EQ(chunks[i].ChunkLength, 52u);
        EXPECT_EQ(chunks[i].ChunkOffset, ptrdiff_t(imageArea + 8 + 36));
        const uint8_t *block = base + chunks[i].ChunkOffset;
        EXPECT_EQ(F32At(block + 4), 1.0f);
        EXPECT_EQ(F32At(block + 8), 1.0f);
        EXPECT_EQ(F32At(block + 12), 1.0f);
        EXPECT_EQ(F32At(block + 32), 180.0f);
        EXPECT_EQ(F32At(block + 48), 5.0f);  // sqrt(4 x 4 + 3 x 3)
        ++i;
    }
    const struct { uint32_t id; uint32_t value; } entries[] = {
        {0xF000BAADu, 0x5Au}, {0xF000BAACu, 0xFFFFFFFEu}, {0xF000BAABu, 0x01020304u}};
    for (const auto &e : entries) {
        EXPECT_EQ(chunks[i].ChunkID, e.id);
        EXPECT_EQ(chunks[i].ChunkLength, 4u);
        EXPECT_EQ(U32At(base + chunks[i].ChunkOffset), e.value);
        ++i;
    }
    EXPECT_EQ(chunks[i].ChunkID, 0xDEADBEEFu);
    EXPECT_EQ(chunks[i].ChunkOffset, 0);
    EXPECT_EQ(chunks[i].ChunkLength, imageArea);
}

// Catches a layout a consumer cannot follow: a part base or size that misses the data, a
// wrong format or purpose, a trailer that does not walk back to offset 0, a descriptor
// whose parts point elsewhere, or a write beyond the buffer.
TEST_F(PayloadTest, GoldenLayoutsReadBackThroughTheFrameworkReaders)
{
    for (const GoldenCase &c : kGolden) {
        SCOPED_TRACE(c.name);
        ScanConfig config;
        ConfigureGolden(config, c);
        ASSERT_EQ(ComputePayloadSize(config), c.payloadSize);
        const std::vector<uint64_t> flows = ComputeStreamFlowSizes(config);

        FrameArrays arrays(12);
        AcquiredFrame frame = ProfileFrame(SnapshotStreamLayout(config), arrays);
        PoisonedBuffer pb(c.payloadSize);
        GenTLBufferPovix &b = *pb.buffer;
        FillSizes sizes;
        FrameFiller filler;
        EXPECT_EQ(filler.Fill(sizes, b, frame, flows, 7), c.filledSize);
        EXPECT_TRUE(pb.GuardIntact());

        EXPECT_EQ(InfoSize(b, BUFFER_INFO_SIZE_FILLED), c.filledSize);
        EXPECT_FALSE(InfoBool(b, BUFFER_INFO_IS_INCOMPLETE));
        uint64_t frameId = 0;
        EXPECT_EQ(Info(b, BUFFER_INFO_FRAMEID, frameId), GC_ERR_SUCCESS);
        EXPECT_EQ(frameId, 7u);
        const size_t n = 12;
        const size_t rangeBytes = n * RangeSize(c.rangeFormat);
        const uint8_t *base = pb.Base();

        if (c.payload == Payload::SingleImage) {
            EXPECT_EQ(InfoSize(b, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_IMAGE));
            uint64_t format = 0;
            EXPECT_EQ(Info(b, BUFFER_INFO_PIXELFORMAT, format), GC_ERR_SUCCESS);
            EXPECT_EQ(format, c.rangeFormat);
            EXPECT_EQ(InfoSize(b, BUFFER_INFO_WIDTH), 4u);
            EXPECT_EQ(InfoSize(b, BUFFER_INFO_HEIGHT), 3u);
            EXPECT_EQ(InfoSize(b, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), 3u);
            EXPECT_EQ(InfoSize(b, BUFFER_INFO_IMAGEOFFSET), 0u);
            EXPECT_TRUE(InfoBool(b, BUFFER_INFO_IMAGEPRESENT));
            EXPECT_EQ(std::memcmp(base, RangeBytes(arrays, c.rangeFormat), rangeBytes), 0);
            uint32_t parts = 0;
            EXPECT_EQ(b.GetNumBufferParts(&parts), GC_ERR_NO_DATA);
        } else if (c.payload == Payload::MultiPart) {
            EXPECT_EQ(InfoSize(b, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_MULTI_PART));
            EXPECT_FALSE(InfoBool(b, BUFFER_INFO_IMAGEPRESENT));
            uint32_t parts = 0;
            ASSERT_EQ(b.GetNumBufferParts(&parts), GC_ERR_SUCCESS);
            ASSERT_EQ(parts, 2u);
            const struct { size_t offset; size_t size; uint32_t format; int32_t type; uint64_t purpose; const void *data; }
                expected[] = {{0, 2 * n, PixelFormatMono10, PART_DATATYPE_2D_IMAGE, 1, arrays.intensity.data()},
                              {2 * n, rangeBytes, c.rangeFormat, PART_DATATYPE_3D_IMAGE, 4,
                               RangeBytes(arrays, c.rangeFormat)}};
            for (uint32_t p = 0; p < 2; ++p) {
                SCOPED_TRACE(p);
                void *partBase = nullptr;
                size_t partSize = 0, width = 0, height = 0, delivered = 0;
                uint64_t format = 0, purpose = 0, region = 0, ns = 0;
                size_t type = 0;
                ASSERT_EQ(PartInfo(b, p, BUFFER_PART_INFO_BASE, partBase), GC_ERR_SUCCESS);
                ASSERT_EQ(PartInfo(b, p, BUFFER_PART_INFO_DATA_SIZE, partSize), GC_ERR_SUCCESS);
                ASSERT_EQ(PartInfo(b, p, BUFFER_PART_INFO_DATA_FORMAT, format), GC_ERR_SUCCESS);
                ASSERT_EQ(PartInfo(b, p, BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE, ns), GC_ERR_SUCCESS);
                ASSERT_EQ(PartInfo(b, p, BUFFER_PART_INFO_DATA_TYPE, type), GC_ERR_SUCCESS);
                ASSERT_EQ(PartInfo(b, p, BUFFER_PART_INFO_DATA_PURPOSE_ID, purpose), GC_ERR_SUCCESS);
                ASSERT_EQ(PartInfo(b, p, BUFFER_PART_INFO_REGION_ID, region), GC_ERR_SUCCESS);
                ASSERT_EQ(PartInfo(b, p, BUFFER_PART_INFO_WIDTH, width), GC_ERR_SUCCESS);
                ASSERT_EQ(PartInfo(b, p, BUFFER_PART_INFO_HEIGHT, height), GC_ERR_SUCCESS);
                ASSERT_EQ(PartInfo(b, p, BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT, delivered), GC_ERR_SUCCESS);
                EXPECT_EQ(partBase, base + expected[p].offset);
                EXPECT_EQ(partSize, expected[p].size);
                EXPECT_EQ(format, expected[p].format);
                EXPECT_EQ(ns, uint64_t(PIXELFORMAT_NAMESPACE_PFNC_32BIT));
                EXPECT_EQ(type, size_t(expected[p].type));
                EXPECT_EQ(purpose, expected[p].purpose);
                EXPECT_EQ(region, 1u);
                EXPECT_EQ(width, 4u);
                EXPECT_EQ(height, 3u);
                EXPECT_EQ(delivered, 3u);
                EXPECT_EQ(std::memcmp(partBase, expected[p].data, expected[p].size), 0);
            }
        } else {
            EXPECT_EQ(InfoSize(b, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_GENDC));
            const uint64_t flow0 = c.chunk ? 424 : 296;
            ASSERT_EQ(flows.size(), 2u);
            EXPECT_EQ(flows[0], flow0);
            uint32_t segments = 0;
            ASSERT_EQ(b.GetNumBufferSegments(&segments), GC_ERR_SUCCESS);
            ASSERT_EQ(segments, 2u);
            void *flow1Base = nullptr;
            size_t segSize = 0, seg0Filled = 0;
            INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
            segSize = sizeof(flow1Base);
            ASSERT_EQ(b.GetBufferSegmentInfo(1, SEGMENT_INFO_BASE, &type, &flow1Base, &segSize), GC_ERR_SUCCESS);
            EXPECT_EQ(flow1Base, base + flow0);
            segSize = sizeof(seg0Filled);
            ASSERT_EQ(b.GetBufferSegmentInfo(0, SEGMENT_INFO_SIZE_FILLED, &type, &seg0Filled, &segSize),
                      GC_ERR_SUCCESS);

            GenDCView view = MakeGenDCView(b);
            ASSERT_TRUE(view.IsValid());
            EXPECT_EQ(view.GetDescriptorSize(), flow0);
            EXPECT_EQ(seg0Filled, flow0);
            const std::vector<GenDCComponent> &comps = view.GetComponents();
            ASSERT_EQ(comps.size(), c.chunk ? 3u : 2u);
            const struct { uint64_t typeId; uint32_t format; uint64_t offset; uint64_t size; const void *data; }
                expected[] = {{1, PixelFormatMono10, 0, 2 * n, arrays.intensity.data()},
                              {4, c.rangeFormat, 2 * n, rangeBytes, RangeBytes(arrays, c.rangeFormat)}};
            for (size_t k = 0; k < 2; ++k) {
                SCOPED_TRACE(k);
                ASSERT_EQ(comps[k].parts.size(), 1u);
                const GenDCPart &part = comps[k].parts[0];
                EXPECT_EQ(comps[k].typeId, expected[k].typeId);
                EXPECT_EQ(comps[k].format, expected[k].format);
                EXPECT_EQ(part.format, expected[k].format);
                EXPECT_EQ(part.headerType, 0x4200);
                EXPECT_EQ(part.sizeX, 4u);
                EXPECT_EQ(part.sizeY, 3u);
                EXPECT_EQ(part.flowId, 1u);
                EXPECT_EQ(part.flowOffset, expected[k].offset);
                EXPECT_EQ(part.dataOffset, flow0 + expected[k].offset);
                EXPECT_EQ(part.dataSize, expected[k].size);
                ASSERT_FALSE(part.unmapped);
                EXPECT_EQ(std::memcmp(part.mappedAddress, expected[k].data, expected[k].size), 0);
            }
            if (c.chunk) {
                const GenDCPart &meta = comps[2].parts[0];
                EXPECT_EQ(comps[2].typeId, 0x8001u);
                EXPECT_EQ(meta.headerType, 0x4000);
                EXPECT_EQ(meta.dataOffset, flow0 + 168);
                EXPECT_EQ(meta.dataSize, 36u);
                std::vector<SINGLE_CHUNK_DATA> entries;
                ASSERT_EQ(WalkChunkListGenDC(meta.mappedAddress, size_t(meta.dataSize), entries), GC_ERR_SUCCESS);
                ASSERT_EQ(entries.size(), 3u);
                EXPECT_EQ(entries[0].ChunkID, 0xF000BAADu);
                EXPECT_EQ(entries[1].ChunkID, 0xF000BAACu);
                EXPECT_EQ(entries[2].ChunkID, 0xF000BAABu);
                const uint8_t *m = static_cast<const uint8_t *>(meta.mappedAddress);
                EXPECT_EQ(U32At(m + entries[2].ChunkOffset), 0x01020304u);
                // The Scan3d block follows the metadata part.
                EXPECT_EQ(U32At(m + 36 + 52), 0xF000BAAAu);
                EXPECT_EQ(U32At(m + 36 + 56), 52u);
            }
            bool chunk = false;
            EXPECT_EQ(b.ContainsChunkData(&chunk), GC_ERR_NO_DATA);
            size_t chunkCount = 0;
            EXPECT_EQ(b.GetBufferChunkData(nullptr, &chunkCount), GC_ERR_NO_DATA);
            continue;
        }

        EXPECT_EQ(InfoBool(b, BUFFER_INFO_CONTAINS_CHUNKDATA), c.chunk);
        size_t chunkPayload = 0;
        if (c.chunk) {
            EXPECT_EQ(Info(b, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, chunkPayload), GC_ERR_SUCCESS);
            EXPECT_EQ(chunkPayload, c.filledSize);
            ExpectTrailer(b, base, c.payload == Payload::SingleImage ? 144 : 168, true);
        } else {
            EXPECT_EQ(Info(b, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, chunkPayload), GC_ERR_NOT_AVAILABLE);
        }
    }
}

// Rows placed into the buffer as they are converted must give the consumer the same bytes
// as the copy of the whole frame afterwards: in every payload layout, for a whole frame and
// for one cut short (its range rows then move up to follow its intensities). Catches a part
// that starts at the height's offset instead of the rows', or a row placed elsewhere.
TEST_F(PayloadTest, PlacedRowsGiveTheBytesOfTheCopiedFrame)
{
    for (const GoldenCase &c : kGolden) {
        for (uint64_t rows : {uint64_t(3), uint64_t(2), uint64_t(1)}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(rows);
            ScanConfig config;
            ConfigureGolden(config, c);
            const std::vector<uint64_t> flows = ComputeStreamFlowSizes(config);
            FrameArrays arrays(12);
            FrameFiller filler;
            FillSizes copiedSizes, placedSizes;

            AcquiredFrame copied = ProfileFrame(SnapshotStreamLayout(config), arrays);
            copied.lineCount = rows;
            PoisonedBuffer a(c.payloadSize);
            const uint64_t copiedFill = filler.Fill(copiedSizes, *a.buffer, copied, flows, 5);

            AcquiredFrame placed = ProfileFrame(SnapshotStreamLayout(config), arrays);
            PoisonedBuffer b(c.payloadSize);
            const RowPlacement placement = filler.Place(*b.buffer, placed, flows);
            ASSERT_NE(placement.data, nullptr);
            for (uint64_t r = 0; r < rows; ++r)
                CopyPlacedRow(placement, placed, r);
            placed.rowsPlacedAt = placement.data;
            placed.lineCount = rows;
            EXPECT_EQ(filler.Fill(placedSizes, *b.buffer, placed, flows, 5), copiedFill);
            EXPECT_EQ(placedSizes.dataSize, copiedSizes.dataSize);
            EXPECT_EQ(placedSizes.descriptorSize, copiedSizes.descriptorSize);
            EXPECT_TRUE(b.GuardIntact());

            // What a consumer reads: the frame data, then (after the image area, which may
            // hold unwritten bytes) the chunk data; with GenDC the descriptor flow first.
            const size_t flow0 = flows.empty() ? 0 : size_t(flows[0]);
            const size_t data = size_t(12 / 3 * rows * CopyBytesPerPoint(copied));
            const size_t area = c.chunk ? size_t(ImageAreaSize(copied)) : data;
            const size_t end = size_t(copiedSizes.dataSize);
            EXPECT_EQ(std::memcmp(a.Base(), b.Base(), flow0), 0);
            EXPECT_EQ(std::memcmp(a.Base() + flow0, b.Base() + flow0, data), 0);
            EXPECT_EQ(std::memcmp(a.Base() + flow0 + area, b.Base() + flow0 + area, end - area), 0);
        }
    }
}

// A buffer that cannot take the whole frame gets no placement: the fill trims the copy.
TEST_F(PayloadTest, RowsArePlacedOnlyWhereTheWholeFrameFits)
{
    LayoutChoice choice;
    ScanConfig config;
    ConfigureProfiles(config, choice);
    FrameArrays arrays(12);
    const AcquiredFrame frame = ProfileFrame(SnapshotStreamLayout(config), arrays);
    FrameFiller filler;
    PoisonedBuffer whole(ComputePayloadSize(config));
    EXPECT_NE(filler.Place(*whole.buffer, frame, {}).data, nullptr);
    PoisonedBuffer tight(ComputePayloadSize(config) - 101);  // one byte short of 3 x 56 + 104
    EXPECT_EQ(filler.Place(*tight.buffer, frame, {}).data, nullptr);
    FrameArrays fewer(8);  // arrays that hold only two rows
    EXPECT_EQ(filler.Place(*whole.buffer, ProfileFrame(SnapshotStreamLayout(config), fewer), {}).data, nullptr);
}

// A 2D frame is one Mono8 image; the trailer starts right after its W x L bytes.
TEST_F(PayloadTest, CameraImageIsAMono8ImageWithTheTrailerRightAfterIt)
{
    std::vector<uint8_t> image(10);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(0x80 + i);
    AcquiredFrame frame;
    frame.width = 5;
    frame.height = 2;
    frame.lineCount = 2;
    frame.chunkModeActive = true;
    frame.scan3dChunk = true;
    frame.pictureCounterChunk = frame.encoderChunk = frame.userIOChunk = true;
    frame.intensityEnabled = true;
    frame.intensityFormat = PixelFormatMono8;
    frame.image = {image.data(), image.size()};
    PoisonedBuffer pb(10 + 204);
    FillSizes sizes;
    FrameFiller filler;
    EXPECT_EQ(filler.Fill(sizes, *pb.buffer, frame, {}, 1), 10u + 8 + 36);
    GenTLBufferPovix &b = *pb.buffer;
    EXPECT_EQ(InfoSize(b, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_IMAGE));
    uint64_t format = 0;
    EXPECT_EQ(Info(b, BUFFER_INFO_PIXELFORMAT, format), GC_ERR_SUCCESS);
    EXPECT_EQ(format, uint64_t(PixelFormatMono8));
    EXPECT_EQ(InfoSize(b, BUFFER_INFO_WIDTH), 5u);
    EXPECT_EQ(InfoSize(b, BUFFER_INFO_HEIGHT), 2u);
    EXPECT_EQ(std::memcmp(pb.Base(), image.data(), 10), 0);
    uint32_t parts = 0;
    EXPECT_EQ(b.GetNumBufferParts(&parts), GC_ERR_NO_DATA);
    const std::vector<SINGLE_CHUNK_DATA> chunks = ChunkList(b);
    ASSERT_EQ(chunks.size(), 4u);  // no Scan3d block without range data
    EXPECT_EQ(chunks[3].ChunkID, 0xDEADBEEFu);
    EXPECT_EQ(chunks[3].ChunkLength, 10u);
}

// The image area counts W x L x B even where less was copied, and a frame cut short by the
// time-out uses its rows everywhere except in the Scan3d block's diagonal.
TEST_F(PayloadTest, ShortFrameUsesItsRowsAndTheTrailerStaysAtTheImageArea)
{
    LayoutChoice choice;
    choice.rangeFormat = kABC16;
    ScanConfig config;
    ConfigureProfiles(config, choice);
    FrameArrays arrays(12);
    AcquiredFrame frame = ProfileFrame(SnapshotStreamLayout(config), arrays);
    frame.lineCount = 2;
    frame.incomplete = true;
    PoisonedBuffer pb(ComputePayloadSize(config));
    FillSizes sizes;
    FrameFiller filler;
    // 8 points: 8 x 8 bytes copied, image area 8 x 14 = 112, then 8 + 36 + 60.
    EXPECT_EQ(filler.Fill(sizes, *pb.buffer, frame, {}, 1), 112u + 104);
    GenTLBufferPovix &b = *pb.buffer;
    EXPECT_TRUE(InfoBool(b, BUFFER_INFO_IS_INCOMPLETE));
    EXPECT_FALSE(InfoBool(b, BUFFER_INFO_DATA_LARGER_THAN_BUFFER));
    size_t height = 0, delivered = 0, size1 = 0;
    void *base1 = nullptr;
    EXPECT_EQ(PartInfo(b, 1, BUFFER_PART_INFO_HEIGHT, height), GC_ERR_SUCCESS);
    EXPECT_EQ(PartInfo(b, 1, BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT, delivered), GC_ERR_SUCCESS);
    EXPECT_EQ(PartInfo(b, 1, BUFFER_PART_INFO_BASE, base1), GC_ERR_SUCCESS);
    EXPECT_EQ(PartInfo(b, 1, BUFFER_PART_INFO_DATA_SIZE, size1), GC_ERR_SUCCESS);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(base1, pb.Base() + 16);
    EXPECT_EQ(size1, 48u);
    EXPECT_EQ(std::memcmp(base1, arrays.abc16.data(), 48), 0);
    ExpectTrailer(b, pb.Base(), 112, true);

    // The same frame as a GenDC container describes two rows.
    config.genDCStreaming = true;
    const std::vector<uint64_t> flows = ComputeStreamFlowSizes(config);
    AcquiredFrame dcFrame = ProfileFrame(SnapshotStreamLayout(config), arrays);
    dcFrame.lineCount = 2;
    PoisonedBuffer dc(ComputePayloadSize(config));
    ASSERT_NE(filler.Fill(sizes, *dc.buffer, dcFrame, flows, 2), 0u);
    GenDCView view = MakeGenDCView(*dc.buffer);
    ASSERT_TRUE(view.IsValid());
    ASSERT_EQ(view.GetComponents().size(), 3u);
    EXPECT_EQ(view.GetComponents()[1].parts[0].sizeY, 2u);
    EXPECT_EQ(view.GetComponents()[1].parts[0].dataSize, 48u);
    EXPECT_EQ(view.GetComponents()[2].parts[0].flowOffset, 112u);
}

struct TightCase
{
    const char *name;
    bool chunk;
    bool genDC;
    size_t capacity;      // bytes of the buffer
    uint64_t rows;        // whole rows that fit with the chunk data
    size_t filledSize;
};

// W 4, H 3, Mono10 + ABC32f: a row is 4 x 14 = 56 bytes; the chunk data 104 (GenDC 96).
const TightCase kTight[] = {
    {"plain, two rows", false, false, 2 * 56 + 55, 2, 112},
    {"plain, no row", false, false, 55, 0, 0},
    {"chunk, one row", true, false, 56 + 104 + 55, 1, 56 + 104},
    {"chunk, trailer alone does not fit", true, false, 103, 0, 0},
    {"GenDC, one row", true, true, 424 + 56 + 96, 1, 424 + 56 + 96},
    {"GenDC, descriptor does not fit", true, true, 423, 0, 0},
};

// Catches a fill that trusts the payload size: a buffer smaller than the frame (the layout
// changed behind the start's size check) gets the whole rows that fit, is marked incomplete
// and larger than buffer, and nothing is written past its end.
TEST_F(PayloadTest, FrameLargerThanTheBufferKeepsWholeRowsAndIsMarked)
{
    for (const TightCase &c : kTight) {
        SCOPED_TRACE(c.name);
        LayoutChoice choice;
        choice.chunk = c.chunk;
        choice.genDC = c.genDC;
        ScanConfig config;
        ConfigureProfiles(config, choice);
        const std::vector<uint64_t> flows = ComputeStreamFlowSizes(config);
        FrameArrays arrays(12);
        AcquiredFrame frame = ProfileFrame(SnapshotStreamLayout(config), arrays);
        PoisonedBuffer pb(c.capacity);
        FillSizes sizes;
        FrameFiller filler;
        EXPECT_EQ(filler.Fill(sizes, *pb.buffer, frame, flows, 1), c.filledSize);
        EXPECT_EQ(frame.lineCount, c.rows);
        EXPECT_TRUE(pb.GuardIntact());
        GenTLBufferPovix &b = *pb.buffer;
        EXPECT_TRUE(InfoBool(b, BUFFER_INFO_IS_INCOMPLETE));
        EXPECT_TRUE(InfoBool(b, BUFFER_INFO_DATA_LARGER_THAN_BUFFER));
        EXPECT_EQ(b.GetAcquiredInfo().height, c.rows);
        if (c.genDC && c.rows != 0) {
            GenDCView view = MakeGenDCView(b);
            ASSERT_TRUE(view.IsValid());
            EXPECT_EQ(view.GetComponents()[0].parts[0].sizeY, c.rows);
        } else if (c.chunk && c.rows != 0) {
            ExpectTrailer(b, pb.Base(), 56 * c.rows, true);
        }
    }
}

// A range format without a frame array (none of the three) must not make the copy read a
// missing or empty array: the frame delivers no rows and is incomplete.
TEST_F(PayloadTest, FrameWithoutTheArrayOfItsFormatDeliversNoRows)
{
    LayoutChoice choice;
    choice.rangeFormat = PixelFormatMono8;
    choice.chunk = false;
    ScanConfig config;
    ConfigureProfiles(config, choice);
    FrameArrays arrays(12);
    AcquiredFrame frame = ProfileFrame(SnapshotStreamLayout(config), arrays);
    PoisonedBuffer pb(ComputePayloadSize(config));
    FillSizes sizes;
    FrameFiller filler;
    EXPECT_EQ(filler.Fill(sizes, *pb.buffer, frame, {}, 1), 0u);
    EXPECT_EQ(frame.lineCount, 0u);
    EXPECT_TRUE(InfoBool(*pb.buffer, BUFFER_INFO_IS_INCOMPLETE));
}

// A Mono8 intensity format on a profile frame counts 1 byte per intensity in B while the
// copy writes 2: the trailer must still start behind the copied data.
TEST_F(PayloadTest, Mono8ProfileIntensityNeverLetsTheTrailerOverwriteData)
{
    LayoutChoice choice;
    choice.intensityFormat = PixelFormatMono8;
    ScanConfig config;
    ConfigureProfiles(config, choice);
    FrameArrays arrays(12);
    AcquiredFrame frame = ProfileFrame(SnapshotStreamLayout(config), arrays);
    PoisonedBuffer pb(4096);
    FillSizes sizes;
    FrameFiller filler;
    filler.Fill(sizes, *pb.buffer, frame, {}, 1);
    EXPECT_EQ(std::memcmp(pb.Base() + 24, arrays.abc32f.data(), 144), 0);
    ExpectTrailer(*pb.buffer, pb.Base(), 168, true);
}

// GenDC switched on after the run's flows were taken (none): the frame is filled as the
// run's buffers were sized, without GenDC, and never reads a flow of an empty list.
TEST_F(PayloadTest, GenDCAskedForWithoutFlowsIsFilledWithoutGenDC)
{
    LayoutChoice choice;
    ScanConfig config;
    ConfigureProfiles(config, choice);
    const size_t capacity = ComputePayloadSize(config);
    config.genDCStreaming = true;
    FrameArrays arrays(12);
    AcquiredFrame frame = ProfileFrame(SnapshotStreamLayout(config), arrays);
    ASSERT_TRUE(frame.genDC);
    PoisonedBuffer pb(capacity);
    FillSizes sizes;
    FrameFiller filler;
    EXPECT_EQ(filler.Fill(sizes, *pb.buffer, frame, {}, 1), 272u);
    EXPECT_EQ(InfoSize(*pb.buffer, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_MULTI_PART));
    ExpectTrailer(*pb.buffer, pb.Base(), 168, true);
}

struct PayloadSizeCase
{
    const char *name;
    int32_t profileMode, imageMode;
    bool imageComponent;
    bool chunk, genDC;
    uint64_t expected;
};

// Scan3dExtraction0 640 x 100 (Mono10 + ABC32f), Region0 320 x 200.
const PayloadSizeCase kPayloadSizes[] = {
    {"profiles, chunk", 1, 0, true, true, false, 640 * 100 * 14 + 204},
    {"profiles, no chunk", 1, 1, true, false, false, 640 * 100 * 14},
    {"profiles, GenDC", 1, 0, true, true, true, 640 * 100 * 14 + 204 + 424},
    {"profiles while Region0 is off too", 0, 0, true, false, false, 640 * 100 * 14},
    {"image", 0, 1, true, true, false, 320 * 200 + 204},
    {"image, component off, chunk", 0, 1, false, true, false, 204},
    {"image, component off", 0, 1, false, false, false, 0},
};

TEST_F(PayloadTest, PayloadSizeFollowsTheActiveRegion)
{
    for (const PayloadSizeCase &c : kPayloadSizes) {
        SCOPED_TRACE(c.name);
        ScanConfig config;
        config.regions[1].mode = c.profileMode;
        config.regions[1].width = 640;
        config.regions[1].height = 100;
        config.regions[0].mode = c.imageMode;
        config.regions[0].width = 320;
        config.regions[0].height = 200;
        config.regions[0].components[0].enable = c.imageComponent;
        config.chunkModeActive = c.chunk;
        config.genDCStreaming = c.genDC;
        EXPECT_EQ(ComputePayloadSize(config), c.expected);
    }
}

// Sizes are 64-bit and saturate: a huge geometry gives a payload size no buffer meets rather
// than a wrapped small one that would let a short buffer pass the start's check.
TEST_F(PayloadTest, HugeGeometrySaturatesInsteadOfWrapping)
{
    ScanConfig config;
    LayoutChoice choice;
    choice.width = 0xFFFFFFFFu;
    choice.height = 0xFFFFFFFFu;
    ConfigureProfiles(config, choice);
    EXPECT_EQ(ComputePayloadSize(config), UINT64_MAX);
    choice.width = 0x40000000u;
    choice.height = 0x40;
    ConfigureProfiles(config, choice);
    EXPECT_EQ(ComputePayloadSize(config), uint64_t(0x40000000u) * 0x40 * 14 + 204);
}

// Flow mapping table and prefetch descriptor, as a consumer reads them before streaming.
TEST_F(PayloadTest, FlowTableAndPrefetchDescriptorDescribeTheLargestFrame)
{
    ScanConfig config;
    LayoutChoice choice;
    choice.width = 640;
    choice.height = 100;
    ConfigureProfiles(config, choice);
    EXPECT_TRUE(ComputeStreamFlowSizes(config).empty());
    EXPECT_TRUE(BuildFlowMappingTable(config).empty());
    EXPECT_TRUE(BuildPrefetchDescriptor(config).empty());
    EXPECT_EQ(ComputeMaxDescriptorSize(config), 0u);

    config.genDCStreaming = true;
    const std::vector<uint8_t> table = BuildFlowMappingTable(config);
    ASSERT_EQ(table.size(), 32u);
    EXPECT_EQ(U32At(&table[0]), 0x7000u);
    EXPECT_EQ(U32At(&table[4]), 32u);
    EXPECT_EQ(U32At(&table[8]), 1u);
    EXPECT_EQ(U32At(&table[12]), 2u);
    EXPECT_EQ(ParseFlowMappingTable(table), (std::vector<uint64_t>{424, 640 * 100 * 14 + 204}));

    const std::vector<uint8_t> prefetch = BuildPrefetchDescriptor(config);
    ASSERT_EQ(prefetch.size(), 424u);
    GenDCView view(BufferSegment{const_cast<uint8_t *>(prefetch.data()), prefetch.size()});
    ASSERT_TRUE(view.IsValid());
    ASSERT_EQ(view.GetComponents().size(), 3u);
    EXPECT_EQ(view.GetComponents()[1].parts[0].sizeY, 100u);
    EXPECT_EQ(view.GetComponents()[1].parts[0].dataOffset, 424u + 640 * 100 * 2);
    EXPECT_EQ(view.GetComponents()[2].parts[0].flowOffset, 640u * 100 * 14);
    // Container id 0 and VariableFields 0x37 (container header bytes 16 and 24).
    EXPECT_EQ(U32At(&prefetch[16]), 0u);
    EXPECT_EQ(prefetch[24], 0x37);

    // A frame's descriptor: its own id, VariableFields 0 and its line count.
    std::vector<uint8_t> frameDescriptor(424, 0);
    StreamLayout shortFrame = SnapshotStreamLayout(config);
    shortFrame.lineCount = 60;
    ASSERT_EQ(BuildGenDCDescriptor(frameDescriptor.data(), shortFrame, 9, 0, ComputeStreamFlowSizes(config)), 424u);
    GenDCView frameView(BufferSegment{frameDescriptor.data(), frameDescriptor.size()});
    ASSERT_TRUE(frameView.IsValid());
    EXPECT_EQ(frameView.GetComponents()[1].parts[0].sizeY, 60u);
    EXPECT_EQ(U32At(&frameDescriptor[16]), 9u);
    EXPECT_EQ(frameDescriptor[24], 0);
}

// With Scan3dExtraction0 Off (2D images), the prefetch descriptor still follows the profile
// region's geometry, a Mono8 intensity and that region's range component.
TEST_F(PayloadTest, PrefetchDescriptorOfTheImageRegion)
{
    ScanConfig config;
    LayoutChoice choice;
    choice.rangeFormat = kMono16;
    choice.genDC = true;
    choice.chunk = false;
    ConfigureProfiles(config, choice);
    config.regions[1].mode = 0;
    config.regions[0].mode = 1;
    const std::vector<uint8_t> prefetch = BuildPrefetchDescriptor(config);
    GenDCView view(BufferSegment{const_cast<uint8_t *>(prefetch.data()), prefetch.size()});
    ASSERT_TRUE(view.IsValid());
    ASSERT_EQ(view.GetComponents().size(), 2u);
    EXPECT_EQ(view.GetComponents()[0].format, uint32_t(PixelFormatMono8));
    EXPECT_EQ(view.GetComponents()[0].parts[0].dataSize, 12u);
    EXPECT_EQ(view.GetComponents()[1].format, uint32_t(PixelFormatMono16));
    EXPECT_EQ(view.GetComponents()[1].parts[0].flowOffset, 12u);
}

} // namespace
} // namespace PovixTL
} // namespace GenTLCore

/*
 * Exercises the writing and reading of GenDC containers in memory, byte by byte. A GenDCBuilder
 * collects components and parts and emits a descriptor, which the tests either inspect field by
 * field or hand to a GenDCView that parses it and maps its parts onto memory. Builder output thus
 * serves as the expected value in the round trips and as the raw material that the refusal tests
 * spoil. Further tests cover the flow mapping table, which carries the flow sizes, and the lookup
 * that turns a list of plane formats into one planar format. Views point into vectors owned by the
 * test, so those vectors must stay alive and unresized while a view is in use.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "stream/FlowMappingTable.h"
#include "stream/GenDCBuilder.h"
#include "stream/GenDCView.h"
#include "stream/PlanarFormatTable.h"

using namespace GenTLCore;

namespace {

constexpr uint32_t Mono8 = 0x01080001;
constexpr uint32_t Mono16 = 0x01100007;
constexpr uint32_t Coord3D_A32f = 0x012000BD;
constexpr uint32_t Coord3D_B32f = 0x012000BE;
constexpr uint32_t Coord3D_C32f = 0x012000BF;
constexpr uint32_t Coord3D_ABC32f_Planar = 0x026000C1;

// Reads a little-endian number by starting at the highest byte and shifting down to the lowest,
// whatever the host's byte order. The bytes 47 4E 44 43 read as 0x43444E47. Access goes through
// at(), so an offset beyond the vector throws and fails the test instead of reading stray memory.
// At most 8 bytes fit the result.
uint64_t Field(const std::vector<uint8_t> &b, size_t offset, unsigned bytes)
{
    uint64_t v = 0;
    for (unsigned i = bytes; i > 0; --i)
        v = (v << 8) | b.at(offset + i - 1);
    return v;
}

// The inverse of Field: writes the lowest byte first and silently drops whatever does not fit in
// the given width. Writing 0x7001 in 2 bytes stores 01 70. It changes bytes in place and never
// grows the vector; at() throws if the field lies outside.
void SetField(std::vector<uint8_t> &b, size_t offset, uint64_t v, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i, v >>= 8)
        b.at(offset + i) = uint8_t(v);
}

// Wraps the vector's memory without copying it. Take the segment only after the last resize,
// because a reallocation would leave its pointer dangling.
BufferSegment Segment(std::vector<uint8_t> &bytes)
{
    return BufferSegment{bytes.data(), bytes.size()};
}

} // namespace

TEST(GenDCBuilderDescriptor, EmptyBuilderWritesABareContainerHeader)
{
    GenDCBuilder b;
    std::vector<uint8_t> d = b.BuildDescriptor();
    ASSERT_EQ(d.size(), 56u);
    // The signature is compared both as a number and as characters, which pins down the byte order
    // of the file format as well as of Field.
    EXPECT_EQ(Field(d, 0, 4), 0x43444E47u);
    EXPECT_EQ(std::memcmp(d.data(), "GNDC", 4), 0);
    EXPECT_EQ(Field(d, 4, 3), 1u);   // 1.0.0
    EXPECT_EQ(Field(d, 8, 2), 0x1000u);
    EXPECT_EQ(Field(d, 12, 4), 56u);
    EXPECT_EQ(Field(d, 32, 8), 0u);
    EXPECT_EQ(Field(d, 40, 8), 0u);
    EXPECT_EQ(Field(d, 48, 4), 56u);
    EXPECT_EQ(Field(d, 52, 4), 0u);
}

// The sizes add up as follows: 56 bytes of container header plus one 8-byte component offset put
// the component at 64; its 48 bytes plus one 8-byte part offset put the part at 120; the 56-byte
// image part header ends the descriptor at 176.
TEST(GenDCBuilderDescriptor, SinglePartComponentLaysOutHeadersAndOffsets)
{
    GenDCBuilder b;
    b.SetContainerId(0x1122334455667788);
    b.SetVariableFields(0xABCD);
    b.SetContainerFlags(0x81);
    b.SetComponentIds(3, 4, 5);
    b.SetTimestamp(0x0102030405060708);
    ASSERT_TRUE(b.AddSinglePartComponent(200, 640 * 480, 1, 640, 480, 10, 20, Mono8));
    ASSERT_EQ(b.GetDescriptorSize(), 176u);
    std::vector<uint8_t> d = b.BuildDescriptor();
    ASSERT_EQ(d.size(), 176u);

    EXPECT_EQ(Field(d, 10, 2), 0x81u);
    EXPECT_EQ(Field(d, 12, 4), 64u);
    EXPECT_EQ(Field(d, 16, 8), 0x1122334455667788u);
    EXPECT_EQ(Field(d, 24, 2), 0xABCDu);
    EXPECT_EQ(Field(d, 32, 8), 640u * 480u);   // data size
    EXPECT_EQ(Field(d, 40, 8), 200u);          // data offset
    EXPECT_EQ(Field(d, 48, 4), 176u);
    EXPECT_EQ(Field(d, 52, 4), 1u);
    EXPECT_EQ(Field(d, 56, 8), 64u);           // component offset

    const size_t c = 64;
    EXPECT_EQ(Field(d, c + 0, 2), 0x2000u);
    EXPECT_EQ(Field(d, c + 4, 4), 56u);
    EXPECT_EQ(Field(d, c + 10, 2), 3u);
    EXPECT_EQ(Field(d, c + 12, 2), 4u);
    EXPECT_EQ(Field(d, c + 14, 2), 5u);
    EXPECT_EQ(Field(d, c + 16, 4), 10u);
    EXPECT_EQ(Field(d, c + 20, 4), 20u);
    EXPECT_EQ(Field(d, c + 24, 8), 0x0102030405060708u);
    EXPECT_EQ(Field(d, c + 32, 8), 1u);
    EXPECT_EQ(Field(d, c + 40, 4), Mono8);
    EXPECT_EQ(Field(d, c + 46, 2), 1u);
    EXPECT_EQ(Field(d, c + 48, 8), 120u);      // part offset

    const size_t p = 120;
    EXPECT_EQ(Field(d, p + 0, 2), 0x4200u);
    EXPECT_EQ(Field(d, p + 4, 4), 56u);
    EXPECT_EQ(Field(d, p + 8, 4), Mono8);
    EXPECT_EQ(Field(d, p + 14, 2), 0u);
    // The offset inside the flow and the offset inside the container are both 200 here, because
    // flow 0 starts at container offset 0. The next test uses flow 1, where the two differ.
    EXPECT_EQ(Field(d, p + 16, 8), 200u);
    EXPECT_EQ(Field(d, p + 24, 8), 640u * 480u);
    EXPECT_EQ(Field(d, p + 32, 8), 200u);
    EXPECT_EQ(Field(d, p + 40, 4), 640u);
    EXPECT_EQ(Field(d, p + 44, 4), 480u);
}

// Flow 1 starts behind the 1000 bytes of flow 0, so a part at 16 in that flow has the
// container-wide data offset 1000 + 16 = 1016. The part itself keeps the offset 16 counted from
// its flow.
TEST(GenDCBuilderDescriptor, MetadataPartInSecondFlowCountsFromThatFlowsStart)
{
    GenDCBuilder b;
    b.SetFlowSizes({1000, 2000});
    ASSERT_TRUE(b.SelectFlow(1));
    ASSERT_TRUE(b.AddMetadataComponent(16, 204));
    const GenDCPart &part = b.GetComponents().at(0).parts.at(0);
    EXPECT_EQ(part.flowId, 1u);
    EXPECT_EQ(part.flowOffset, 16u);
    EXPECT_EQ(part.dataOffset, 1016u);

    std::vector<uint8_t> d = b.BuildDescriptor();
    ASSERT_EQ(d.size(), 56u + 8 + 48 + 8 + 64);
    // Follows the descriptor's own links: the only component sits at 64, and its first part offset
    // comes after 48 fixed bytes.
    const size_t p = Field(d, 64 + 48, 8);
    EXPECT_EQ(Field(d, p + 0, 2), 0x4000u);
    EXPECT_EQ(Field(d, p + 4, 4), 64u);
    EXPECT_EQ(Field(d, p + 8, 4), 0x01080116u);
    EXPECT_EQ(Field(d, p + 14, 2), 1u);
    EXPECT_EQ(Field(d, p + 40, 8), 204u);
    // The caller passes no type id for metadata; the builder supplies this one.
    EXPECT_EQ(Field(d, 64 + 32, 8), 0x8001u);
}

// Flow offsets are running sums of the sizes before them, so {5, 6, 7} gives {0, 5, 11} and the
// last size does not show. A refused selection leaves the current flow as it was.
TEST(GenDCBuilderFlows, SelectFlowNeedsADeclaredFlowUnlessImplicitFlowsAreAllowed)
{
    GenDCBuilder b;
    b.SetFlowSizes({1000, 2000});
    EXPECT_EQ(b.GetFlowOffsets(), (std::vector<uint64_t>{0, 1000}));
    EXPECT_FALSE(b.SelectFlow(2));
    EXPECT_EQ(b.GetCurrentFlowId(), 0u);
    ASSERT_TRUE(b.SelectFlow(1));
    EXPECT_EQ(b.GetCurrentFlowOffset(), 1000u);

    // From here on an undeclared flow can be selected. Having no declared position, it counts from
    // offset 0 rather than from the 3000 bytes of the declared flows.
    b.AllowImplicitFlows();
    ASSERT_TRUE(b.SelectFlow(2));
    EXPECT_EQ(b.GetCurrentFlowId(), 2u);
    EXPECT_EQ(b.GetCurrentFlowOffset(), 0u);

    // Even without declared sizes there is one flow, starting at 0.
    b.SetFlowSizes({});
    EXPECT_EQ(b.GetFlowOffsets(), (std::vector<uint64_t>{0}));
    b.SetFlowSizes({5, 6, 7});
    EXPECT_EQ(b.GetFlowOffsets(), (std::vector<uint64_t>{0, 5, 11}));
}

// A component format of 0 asks the builder to derive the format from the plane formats. That works
// only if the list matches a known layout in the right order, so B before A is refused just like a
// single plane. A refusal must leave the builder untouched, which the empty component list and the
// bare 56-byte descriptor size show.
TEST(GenDCBuilderComponents, ComponentFormatZeroTakesThePlanarFormatOrRefuses)
{
    struct Case {
        const char *why;
        std::vector<uint64_t> offsets;
        std::vector<uint32_t> formats;
        bool added;
        uint32_t componentFormat;
    };
    const Case cases[] = {
        {"ABC32f planes", {0, 100, 200}, {Coord3D_A32f, Coord3D_B32f, Coord3D_C32f}, true, Coord3D_ABC32f_Planar},
        {"AC32f planes", {0, 100}, {Coord3D_A32f, Coord3D_C32f}, true, 0x024000C3},
        {"RGB8 planes", {0, 1, 2}, {0x010800C9, 0x010800CD, 0x010800D1}, true, 0x02180021},
        {"planes out of order", {0, 100}, {Coord3D_B32f, Coord3D_A32f}, false, 0},
        {"one plane only", {0}, {Coord3D_A32f}, false, 0},
        {"lists of different length", {0, 100}, {Coord3D_A32f, Coord3D_B32f, Coord3D_C32f}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        GenDCBuilder b;
        EXPECT_EQ(b.AddComponent(c.offsets, 100, 4, 10, 10, 0, 0, c.formats, 0), c.added);
        if (c.added) {
            ASSERT_EQ(b.GetComponents().size(), 1u);
            EXPECT_EQ(b.GetComponents()[0].format, c.componentFormat);
            EXPECT_EQ(b.GetComponents()[0].parts.size(), c.offsets.size());
        } else {
            EXPECT_TRUE(b.GetComponents().empty());
            EXPECT_EQ(b.GetDescriptorSize(), 56u);
        }
    }
    // Lists of different length are refused even with an explicit component format.
    GenDCBuilder b;
    EXPECT_FALSE(b.AddComponent({0, 1}, 1, 1, 1, 1, 0, 0, {Mono8}, Mono8));
    EXPECT_FALSE(b.AddComponent1D({0}, 1, 1, 1, {Mono8, Mono8}, Mono8));
    EXPECT_TRUE(b.GetComponents().empty());
}

// The part count is a 2-byte field in the component header, so 0xFFFF is the largest value it can
// hold. 0x10000 parts would be written as a count of 0, hence the refusal.
TEST(GenDCBuilderComponents, MorePartsThanTheHeaderCanCountAreRefused)
{
    GenDCBuilder b;
    std::vector<uint64_t> offsets(0x10000, 0);
    std::vector<uint32_t> formats(0x10000, Mono8);
    EXPECT_FALSE(b.AddComponent(offsets, 1, 1, 1, 1, 0, 0, formats, Mono8));
    EXPECT_TRUE(b.GetComponents().empty());
}

// The part in flow 0 moves from 0 to 176, while the one in flow 1 stays at 100 + 8 = 108. The data
// then starts at the smaller offset, 108, and ends at the farther end: 176 + 50 = 226 against 108
// + 40 = 148. The call does not move the start of flow 1, so a caller who lengthens flow 0 has to
// declare the new sizes as well.
TEST(GenDCBuilderComponents, OffsetFlowZeroPartsMovesOnlyFlowZero)
{
    GenDCBuilder b;
    b.SetFlowSizes({100, 100});
    ASSERT_TRUE(b.AddSinglePartComponent(0, 50, 1, 50, 1, 0, 0, Mono8));
    ASSERT_TRUE(b.SelectFlow(1));
    ASSERT_TRUE(b.AddSinglePartComponent1D(8, 40, 2, 20, Mono16));
    b.OffsetFlowZeroParts(176);
    const GenDCPart &p0 = b.GetComponents()[0].parts[0];
    const GenDCPart &p1 = b.GetComponents()[1].parts[0];
    EXPECT_EQ(p0.flowOffset, 176u);
    EXPECT_EQ(p0.dataOffset, 176u);
    EXPECT_EQ(p1.flowOffset, 8u);
    EXPECT_EQ(p1.dataOffset, 108u);
    EXPECT_EQ(b.GetDataOffset(), 108u);
    EXPECT_EQ(b.GetDataEnd(), 226u);
}

// A table is a 16-byte header followed by 8 bytes per flow, so two flows take 32 bytes. A table
// without flows is just the header and parses to an empty list, the same result that a refused
// table gives.
TEST(FlowMappingTableFormat, WritesAndReadsBackTheFlowSizes)
{
    std::vector<uint8_t> t = WriteFlowMappingTable({100, 200});
    ASSERT_EQ(t.size(), 32u);
    EXPECT_EQ(Field(t, 0, 2), 0x7000u);
    EXPECT_EQ(Field(t, 2, 2), 0u);
    EXPECT_EQ(Field(t, 4, 4), 32u);
    EXPECT_EQ(Field(t, 8, 4), 1u);
    EXPECT_EQ(Field(t, 12, 4), 2u);
    EXPECT_EQ(Field(t, 16, 8), 100u);
    EXPECT_EQ(Field(t, 24, 8), 200u);
    EXPECT_EQ(ParseFlowMappingTable(t), (std::vector<uint64_t>{100, 200}));

    std::vector<uint8_t> empty = WriteFlowMappingTable({});
    EXPECT_EQ(empty.size(), 16u);
    EXPECT_TRUE(ParseFlowMappingTable(empty).empty());
}

TEST(FlowMappingTableFormat, RefusesBytesThatAreNotATable)
{
    const std::vector<uint8_t> good = WriteFlowMappingTable({100, 200});
    struct Case {
        const char *why;
        std::function<void(std::vector<uint8_t> &)> spoil;
    };
    // The good table has 32 bytes and a count of 2. A count of 3 needs 16 + 3 * 8 = 40 bytes, and
    // cutting the table to 31 bytes leaves its last size incomplete; both must be refused before
    // any size is read.
    const Case cases[] = {
        {"15 bytes", [](std::vector<uint8_t> &t) { t.resize(15); }},
        {"header type 0x7001", [](std::vector<uint8_t> &t) { SetField(t, 0, 0x7001, 2); }},
        {"count needs one more size", [](std::vector<uint8_t> &t) { SetField(t, 12, 3, 4); }},
        {"count one entry short of the bytes", [](std::vector<uint8_t> &t) { t.resize(31); }},
        // 16 + 8 * 0x20000000 wraps to 16 in 32 bits and would let the loop run wild.
        {"count that wraps a 32-bit size", [](std::vector<uint8_t> &t) { SetField(t, 12, 0x20000000, 4); }},
        {"largest count", [](std::vector<uint8_t> &t) { SetField(t, 12, 0xFFFFFFFF, 4); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Works on a fresh copy, so that one case's damage does not carry over into the next.
        std::vector<uint8_t> t = good;
        c.spoil(t);
        EXPECT_TRUE(ParseFlowMappingTable(t).empty());
    }
}

namespace {

// A frame the way the product lays one out over three flows: a planar point cloud in flow 0
// (behind the descriptor), a range line in flow 1 and chunk metadata in flow 2.
struct ThreeFlowContainer
{
    // The size of flow 0 is a placeholder until the constructor knows the descriptor's length.
    // Flow 1 holds 600 two-byte values, and flow 2 has room for the metadata, which ends at 16 +
    // 204 = 220.
    std::vector<uint64_t> flowSizes{0, 3 * 400, 256};
    GenDCBuilder builder;
    std::vector<uint8_t> descriptor;
    std::vector<std::vector<uint8_t>> flows;

    // The order of the steps matters. All components must be added before the descriptor size is
    // asked for, since each one lengthens the descriptor; the offsets and flow sizes must be final
    // before the descriptor is built, since it records the offsets.
    ThreeFlowContainer()
    {
        builder.SetContainerId(77);
        builder.SetComponentIds(1, 2, 3);
        builder.SetTimestamp(123456789);
        builder.SetFlowSizes(flowSizes);
        EXPECT_TRUE(builder.AddComponent({0, 400, 800}, 400, 4, 100, 1, 0, 0,
                                         {Coord3D_A32f, Coord3D_B32f, Coord3D_C32f}, 0));
        builder.SetComponentIds(1, 2, 4);
        EXPECT_TRUE(builder.SelectFlow(1));
        EXPECT_TRUE(builder.AddSinglePartComponent1D(0, 1200, 6, 600, Mono16));
        EXPECT_TRUE(builder.SelectFlow(2));
        EXPECT_TRUE(builder.AddMetadataComponent(16, 204));
        // Flow 0 holds the descriptor followed by the planes: move its parts behind it.
        const uint64_t descriptorBytes = builder.GetDescriptorSize();
        // Moving the parts changes offset values but not the descriptor's length, so the size
        // taken just before stays right. Here it is 560 bytes: 80 for the container header with
        // three offsets, 240 for the planar component, and 120 for each of the other two.
        builder.OffsetFlowZeroParts(descriptorBytes);
        flowSizes[0] = descriptorBytes + 1200;
        builder.SetFlowSizes(flowSizes);
        descriptor = builder.BuildDescriptor();
        for (uint64_t size : flowSizes)
            flows.emplace_back(size, 0);
        std::memcpy(flows[0].data(), descriptor.data(), descriptor.size());
        // Fills the data with a pattern that depends on flow and position, so that a wrong address
        // shows up as a wrong byte. In flow 0 it starts behind the descriptor, which it would
        // otherwise overwrite. Values wrap at 256.
        for (size_t f = 0; f < flows.size(); ++f)
            for (size_t i = (f == 0 ? descriptor.size() : 0); i < flows[f].size(); ++i)
                flows[f][i] = uint8_t(f * 50 + i);
    }

    // The position in the list is the flow id, so the order must be kept. The segments point into
    // this object's flows, which must outlive any view built on them.
    std::vector<BufferSegment> Segments()
    {
        std::vector<BufferSegment> s;
        for (std::vector<uint8_t> &f : flows)
            s.push_back(Segment(f));
        return s;
    }
};

// Compares what the descriptor carries, not where the parts were mapped, so builder components can
// be compared with parsed ones. The ASSERT macros leave only this helper; the calling test runs on
// after such a failure.
void ExpectSameComponents(const std::vector<GenDCComponent> &got, const std::vector<GenDCComponent> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t j = 0; j < got.size(); ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(got[j].typeId, want[j].typeId);
        EXPECT_EQ(got[j].format, want[j].format);
        EXPECT_EQ(got[j].regionOffsetX, want[j].regionOffsetX);
        EXPECT_EQ(got[j].regionOffsetY, want[j].regionOffsetY);
        EXPECT_EQ(got[j].groupId, want[j].groupId);
        EXPECT_EQ(got[j].sourceId, want[j].sourceId);
        EXPECT_EQ(got[j].regionId, want[j].regionId);
        EXPECT_EQ(got[j].timestamp, want[j].timestamp);
        ASSERT_EQ(got[j].parts.size(), want[j].parts.size());
        for (size_t i = 0; i < got[j].parts.size(); ++i) {
            const GenDCPart &g = got[j].parts[i];
            const GenDCPart &w = want[j].parts[i];
            EXPECT_EQ(g.headerType, w.headerType);
            EXPECT_EQ(g.flowId, w.flowId);
            EXPECT_EQ(g.flowOffset, w.flowOffset);
            EXPECT_EQ(g.dataOffset, w.dataOffset);
            EXPECT_EQ(g.dataSize, w.dataSize);
            EXPECT_EQ(g.format, w.format);
            // The reader takes sizes only from the 1D and image part layouts.
            if (w.headerType != GenDCPartMetadata) {
                EXPECT_EQ(g.sizeX, w.sizeX);
                EXPECT_EQ(g.sizeY, w.sizeY);
                EXPECT_EQ(g.paddingX, w.paddingX);
            }
        }
    }
}

} // namespace

TEST(GenDCRoundTrip, ContainerOverFlowsParsesBackToItsComponentsPartsAndFlows)
{
    ThreeFlowContainer c;
    // The flow sizes travel in the flow mapping table.
    std::vector<uint64_t> sizes = ParseFlowMappingTable(WriteFlowMappingTable(c.flowSizes));
    ASSERT_EQ(sizes, c.flowSizes);

    GenDCView view(c.Segments());
    ASSERT_TRUE(view.IsValid());
    EXPECT_FALSE(view.IsSingleBlock());
    EXPECT_EQ(view.GetDescriptorSize(), c.descriptor.size());
    ExpectSameComponents(view.GetComponents(), c.builder.GetComponents());

    for (const GenDCComponent &comp : view.GetComponents())
        for (const GenDCPart &part : comp.parts) {
            EXPECT_FALSE(part.unmapped);
            EXPECT_EQ(part.mappedSize, part.dataSize);
            // With several flows, a part is addressed by its flow's memory and its offset in that
            // flow; the container-wide data offset plays no role.
            EXPECT_EQ(part.mappedAddress, c.flows.at(part.flowId).data() + part.flowOffset);
        }
    // The second plane's first byte is the byte the test wrote there.
    const GenDCPart &planeB = view.GetComponents()[0].parts[1];
    // The plane starts at 560 + 400 = 960 in flow 0, where the pattern stored 960 modulo 256 =
    // 192.
    EXPECT_EQ(*static_cast<uint8_t *>(planeB.mappedAddress), uint8_t(c.descriptor.size() + 400));

    std::vector<GenDCPart> meta = view.GetMetadataParts();
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0].dataSize, 204u);
    EXPECT_EQ(meta[0].flowId, 2u);

    // Parsing again must neither depend on nor disturb what the constructor already stored.
    GenDCParseResult again = view.Parse();
    EXPECT_TRUE(again.valid);
    ExpectSameComponents(again.components, view.GetComponents());
}

TEST(GenDCRoundTrip, SingleBlockContainerMapsPartsByDataOffset)
{
    GenDCBuilder b;
    ASSERT_TRUE(b.AddSinglePartComponent(0, 64, 1, 8, 8, 0, 0, Mono8));
    ASSERT_TRUE(b.AddSinglePartComponent(64, 128, 6, 8, 8, 0, 0, Mono16));
    const uint64_t descriptorBytes = b.GetDescriptorSize();
    // Must come before GetDataEnd. The descriptor takes 72 + 2 * 112 = 296 bytes, so the moved
    // parts end at 296 + 64 + 128 = 488, which becomes the block size. Without the move the block
    // would be 192 bytes, and WriteDescriptor, which gets only a pointer, would write past it.
    b.OffsetFlowZeroParts(descriptorBytes);
    std::vector<uint8_t> block(b.GetDataEnd(), 0);
    b.WriteDescriptor(block.data());

    GenDCView view(Segment(block));
    ASSERT_TRUE(view.IsValid());
    ExpectSameComponents(view.GetComponents(), b.GetComponents());
    EXPECT_EQ(view.GetComponents()[1].parts[0].mappedAddress, block.data() + descriptorBytes + 64);
    EXPECT_EQ(view.GetContainerSize(), descriptorBytes + 192);

    // A composite buffer's segments are flows; a one-block buffer is read as one block.
    EXPECT_TRUE(MakeGenDCView({Segment(block)}, false).IsSingleBlock());
    // The flag decides, not the number of segments: a single segment can still be a list of one
    // flow.
    EXPECT_FALSE(MakeGenDCView({Segment(block)}, true).IsSingleBlock());
}

// The container size is the farthest part end, not the sum of the flow sizes: the image ends at
// 200 + 100 = 300, the metadata at 1000 + 16 + 204 = 1220.
TEST(GenDCViewMapping, ContainerSizeCoversTheFarthestPart)
{
    GenDCBuilder b;
    b.SetFlowSizes({1000, 2000});
    ASSERT_TRUE(b.AddSinglePartComponent(200, 100, 1, 10, 10, 0, 0, Mono8));
    ASSERT_TRUE(b.SelectFlow(1));
    ASSERT_TRUE(b.AddMetadataComponent(16, 204));
    std::vector<uint8_t> d = b.BuildDescriptor();
    // Pads the descriptor to the declared size of flow 0, so that the image part lies within its
    // memory. The segment is taken only afterwards, as the resize may move the bytes.
    d.resize(1000);
    std::vector<uint8_t> flow1(2000);
    GenDCView view(std::vector<BufferSegment>{Segment(d), Segment(flow1)});
    ASSERT_TRUE(view.IsValid());
    EXPECT_EQ(view.GetContainerSize(), 1220u);

    // The same descriptor read as one 1000-byte block: the metadata lies beyond it.
    GenDCView block(Segment(d));
    ASSERT_TRUE(block.IsValid());
    const GenDCPart &meta = block.GetComponents()[1].parts[0];
    EXPECT_TRUE(meta.unmapped);
    EXPECT_EQ(meta.mappedAddress, nullptr);
    EXPECT_FALSE(block.GetComponents()[0].parts[0].unmapped);
}

TEST(GenDCViewMapping, PartsOutsideTheirMemoryAreUnmappedWithoutInvalidatingTheDescriptor)
{
    struct Case {
        const char *why;
        uint16_t flowId;
        uint64_t flowOffset;
        uint64_t dataSize;
        bool unmapped;
    };
    // Flow 1 has 300 bytes. An offset of 301 is outside even for an empty part. The last two cases
    // overflow 64 bits when offset and size are added: 8 plus the huge size comes to 3, which a
    // plain comparison of the sum with 300 would accept.
    const Case cases[] = {
        {"fits flow 1 exactly", 1, 0, 300, false},
        {"one byte past flow 1", 1, 1, 300, true},
        {"offset past flow 1", 1, 301, 0, true},
        {"flow 3 of two flows", 3, 0, 1, true},
        {"offset that wraps an address", 1, ~uint64_t(0) - 8, 16, true},
        {"size that wraps an address", 1, 8, ~uint64_t(0) - 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        GenDCBuilder b;
        // No flow sizes are declared here, so selecting flow 1 or 3 would fail without this.
        b.AllowImplicitFlows();
        ASSERT_TRUE(b.SelectFlow(c.flowId));
        ASSERT_TRUE(b.AddSinglePartComponent1D(c.flowOffset, c.dataSize, 1, 1, Mono8));
        std::vector<uint8_t> d = b.BuildDescriptor();
        std::vector<uint8_t> flow1(300);
        GenDCView view(std::vector<BufferSegment>{Segment(d), Segment(flow1)});
        ASSERT_TRUE(view.IsValid());
        const GenDCPart &part = view.GetComponents().at(0).parts.at(0);
        EXPECT_EQ(part.unmapped, c.unmapped);
        // An unmapped part still reports its declared size, so callers must look at the flag or
        // the address before touching the data.
        EXPECT_EQ(part.mappedSize, c.dataSize);
        EXPECT_EQ(part.mappedAddress, c.unmapped ? nullptr : flow1.data() + c.flowOffset);
    }
}

// The part's end, 2^64 - 9 + 16, would wrap to 7. The size must stick at the maximum instead, so
// that it cannot pass for a tiny container.
TEST(GenDCViewMapping, ContainerSizeSaturatesOnAWrappingPart)
{
    GenDCBuilder b;
    ASSERT_TRUE(b.AddSinglePartComponent1D(~uint64_t(0) - 8, 16, 1, 1, Mono8));
    std::vector<uint8_t> d = b.BuildDescriptor();
    GenDCView view(Segment(d));
    ASSERT_TRUE(view.IsValid());
    EXPECT_EQ(view.GetContainerSize(), std::numeric_limits<uint64_t>::max());
}

// Empty offset and format lists have equal length, so the builder accepts them and counts the
// component in the header. The view drops it, so an index into the view's components need not
// match the index in the descriptor: type 2 is third in the bytes but second in the view.
TEST(GenDCViewMapping, ComponentWithoutPartsIsLeftOut)
{
    GenDCBuilder b;
    ASSERT_TRUE(b.AddSinglePartComponent(0, 4, 1, 2, 2, 0, 0, Mono8));
    ASSERT_TRUE(b.AddComponent({}, 0, 9, 0, 0, 0, 0, {}, Mono8));
    ASSERT_TRUE(b.AddSinglePartComponent1D(4, 4, 2, 4, Mono8));
    std::vector<uint8_t> d = b.BuildDescriptor();
    EXPECT_EQ(Field(d, 52, 4), 3u);
    GenDCView view(Segment(d));
    ASSERT_TRUE(view.IsValid());
    ASSERT_EQ(view.GetComponents().size(), 2u);
    EXPECT_EQ(view.GetComponents()[0].typeId, 1u);
    EXPECT_EQ(view.GetComponents()[1].typeId, 2u);
}

namespace {

// A descriptor with an image, a 1D and a metadata component, laid out as the builder
// writes it: component offsets at 56.., part offsets inside each component.
std::vector<uint8_t> ValidDescriptor()
{
    GenDCBuilder b;
    EXPECT_TRUE(b.AddSinglePartComponent(0, 16, 1, 4, 4, 0, 0, Mono8));
    EXPECT_TRUE(b.AddSinglePartComponent1D(16, 8, 2, 4, Mono16));
    EXPECT_TRUE(b.AddMetadataComponent(24, 8));
    return b.BuildDescriptor();
}

// Reads the position from the descriptor itself, so it follows any offset a test has already
// overwritten. Fetch it before spoiling the table entry.
size_t ComponentOffset(const std::vector<uint8_t> &d, size_t j)
{
    return size_t(Field(d, 56 + 8 * j, 8));
}

// Gives the component's first part only, through the first entry of its part offset table.
size_t PartOffset(const std::vector<uint8_t> &d, size_t j)
{
    return size_t(Field(d, ComponentOffset(d, j) + 48, 8));
}

} // namespace

TEST(GenDCViewParse, RefusesHostileDescriptors)
{
    struct Case {
        const char *why;
        std::function<void(std::vector<uint8_t> &)> spoil;
    };
    // With 432 bytes, many cases miss by the smallest step: a component header at 385 needs 48
    // bytes and ends at 433, as does a part's 40 common bytes at 393. The count 0xE0000000 times 8
    // is 0 in 32 bits, so its table would seem to end at 56. Likewise a component offset of 2^64 -
    // 17 plus 48 wraps to 31.
    const Case cases[] = {
        {"55 bytes", [](std::vector<uint8_t> &d) { d.resize(55); }},
        {"wrong signature", [](std::vector<uint8_t> &d) { d[0] = 'X'; }},
        {"wrong container header type", [](std::vector<uint8_t> &d) { SetField(d, 8, 0x1001, 2); }},
        {"descriptor size beyond the block", [](std::vector<uint8_t> &d) { SetField(d, 48, d.size() + 1, 4); }},
        {"component table beyond the block", [](std::vector<uint8_t> &d) { SetField(d, 52, d.size() / 8, 4); }},
        {"component count whose table wraps 32 bits", [](std::vector<uint8_t> &d) { SetField(d, 52, 0xE0000000, 4); }},
        {"component header past the end", [](std::vector<uint8_t> &d) { SetField(d, 56, d.size() - 47, 8); }},
        {"component offset that wraps", [](std::vector<uint8_t> &d) { SetField(d, 56, ~uint64_t(0) - 16, 8); }},
        {"wrong component header type", [](std::vector<uint8_t> &d) { SetField(d, ComponentOffset(d, 0), 0x2001, 2); }},
        {"part offset table past the end",
         [](std::vector<uint8_t> &d) {
             // The last component's part offset table reaches one entry beyond the block.
             const size_t co = ComponentOffset(d, 2);
             // Counts the entries that fit behind the component's 48 fixed bytes and adds one.
             SetField(d, co + 46, (d.size() - co - 48) / 8 + 1, 2);
         }},
        {"part header past the end", [](std::vector<uint8_t> &d) { SetField(d, ComponentOffset(d, 0) + 48, d.size() - 39, 8); }},
        {"part offset that wraps", [](std::vector<uint8_t> &d) { SetField(d, ComponentOffset(d, 0) + 48, ~uint64_t(0) - 8, 8); }},
        {"part type below 0x4000", [](std::vector<uint8_t> &d) { SetField(d, PartOffset(d, 0), 0x3FFF, 2); }},
        {"part type above 0x4FFF", [](std::vector<uint8_t> &d) { SetField(d, PartOffset(d, 0), 0x5000, 2); }},
        {"image part header size below 56", [](std::vector<uint8_t> &d) { SetField(d, PartOffset(d, 0) + 4, 55, 4); }},
        {"1D part header size below 64", [](std::vector<uint8_t> &d) { SetField(d, PartOffset(d, 1) + 4, 63, 4); }},
        {"1D part cut by the block end",
         [](std::vector<uint8_t> &d) {
             // Point the 1D part at the last 40 bytes: its common fields fit, its 64 bytes don't.
             SetField(d, 48, d.size(), 4);
             SetField(d, ComponentOffset(d, 1) + 48, d.size() - 40, 8);
             // Type and header size are made valid at the new place, so that only the check
             // against the block end can refuse the part: 392 + 64 = 456 lies beyond 432.
             SetField(d, d.size() - 40, 0x4100, 2);
             SetField(d, d.size() - 36, 64, 4);
         }},
        {"image part cut by the block end",
         [](std::vector<uint8_t> &d) {
             SetField(d, ComponentOffset(d, 0) + 48, d.size() - 48, 8);
             // As above, but for an image part: 384 + 56 = 440 lies beyond 432.
             SetField(d, d.size() - 48, 0x4200, 2);
             SetField(d, d.size() - 44, 56, 4);
         }},
        {"components sharing one long part table",
         [](std::vector<uint8_t> &d) {
             // Every component points at the first one, whose part table fills the block up
             // to one image part header at its end: each entry is a well-formed part, yet
             // honest descriptors cannot hold that many part references.
             const size_t first = ComponentOffset(d, 0);
             const size_t part = d.size() - 56;
             // Saved before the table is filled, because the table runs over the original part
             // header.
             std::vector<uint8_t> header(d.begin() + PartOffset(d, 0), d.begin() + PartOffset(d, 0) + 56);
             std::copy(header.begin(), header.end(), d.begin() + part);
             // With the first component at 80 and the part at 376 this gives (376 - 80 - 48) / 8 =
             // 31 entries. Shared by three components, they make 93 part references in 432 bytes.
             const size_t entries = (part - first - 48) / 8;
             for (size_t i = 0; i < entries; ++i)
                 SetField(d, first + 48 + 8 * i, part, 8);
             SetField(d, first + 46, entries, 2);
             // Bytes 64 and 72 hold the offsets of the second and third components.
             SetField(d, 64, first, 8);
             SetField(d, 72, first, 8);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> d = ValidDescriptor();
        // Shows that the untouched descriptor is accepted, so a later refusal is due to the
        // spoiling alone.
        ASSERT_TRUE(GenDCView(Segment(d)).IsValid());
        // A case may shrink the vector, which keeps its old allocation; reading past the new end
        // would go unnoticed there, so the view gets a copy.
        c.spoil(d);
        // Exactly sized heap memory: an overread shows under AddressSanitizer.
        std::vector<uint8_t> exact(d);
        GenDCView view(Segment(exact));
        EXPECT_FALSE(view.IsValid());
        EXPECT_EQ(view.GetDescriptorSize(), 0u);
        EXPECT_TRUE(view.GetComponents().empty());
        EXPECT_EQ(view.GetContainerSize(), 0u);
        EXPECT_TRUE(view.GetMetadataParts().empty());
    }
}

TEST(GenDCViewParse, RefusesMissingMemory)
{
    EXPECT_FALSE(GenDCView(BufferSegment{}).IsValid());
    EXPECT_FALSE(GenDCView(std::vector<BufferSegment>{}).IsValid());
    // A view built from no segments still holds one flow entry, yet it is not valid.
    EXPECT_EQ(GenDCView(std::vector<BufferSegment>{}).GetFlows().size(), 1u);
    std::vector<uint8_t> d = ValidDescriptor();
    EXPECT_FALSE(GenDCView(BufferSegment{nullptr, d.size()}).IsValid());
}

// The view takes the tables at their fixed positions instead of trusting the header sizes, so even
// a container header size of 1 or a component header size of 0 changes nothing.
TEST(GenDCViewParse, IgnoresFieldsItDoesNotNeed)
{
    // Version, flags, header sizes and the container's data size and offset are not checked.
    std::vector<uint8_t> d = ValidDescriptor();
    SetField(d, 4, 0x020304, 3);
    SetField(d, 10, 0xFFFF, 2);
    SetField(d, 12, 1, 4);
    SetField(d, 32, ~uint64_t(0), 8);
    SetField(d, 40, ~uint64_t(0), 8);
    SetField(d, ComponentOffset(d, 0) + 4, 0, 4);
    GenDCView view(Segment(d));
    EXPECT_TRUE(view.IsValid());
    EXPECT_EQ(view.GetComponents().size(), 3u);
}

TEST(PlanarFormats, TableHoldsTheFourteenKnownLayouts)
{
    EXPECT_EQ(GetPlanarFormatTable().size(), 14u);
    uint32_t f = 0xDEAD;
    EXPECT_TRUE(LookupPlanarFormat({0x011000B6, 0x011000B7, 0x011000B8}, f));
    EXPECT_EQ(f, 0x023000BAu);
    EXPECT_TRUE(LookupPlanarFormat({0x010A00D5, 0x010A00D7}, f));
    EXPECT_EQ(f, 0x021400F1u);
    f = 0xDEAD;
    // Two of the three planes are not enough: the whole list has to match. A failed lookup leaves
    // the output as it was.
    EXPECT_FALSE(LookupPlanarFormat({0x011000B6, 0x011000B7}, f));
    EXPECT_FALSE(LookupPlanarFormat({}, f));
    EXPECT_EQ(f, 0xDEADu);
}

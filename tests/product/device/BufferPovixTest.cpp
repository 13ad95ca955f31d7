// The product buffer's answers per payload type, through the framework's information calls:
// what each payload type answers, and which questions it refuses with which code and text.

// First (see there).
#include "tests/product/device/PayloadTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "product/device/FrameFiller.h"
#include "product/device/GenDCPayload.h"
#include "product/device/PayloadLayout.h"

namespace GenTLCore {
namespace PovixTL {
namespace {

using namespace Testing;

// Fills one buffer per payload type with the same small frame and checks what the buffer answers
// to information queries, part queries and a copy. The enumerators double as array indexes: the
// fixture's buffers, the expected answers in the table and the loops from 0 to 2 rely on the order
// single image, multi-part, GenDC. Set-up lays out, sizes and fills the three buffers before each
// test, and the tests then query them through the fixture. Refusals are checked by code and also
// by the text left as the last error, so a reworded message fails here too.
enum Kind { Single = 0, Multi = 1, GenDC = 2 };

// A filled buffer of each payload type, W 4, H 3, chunk mode on.
class BufferPovixTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The branding stays installed for the whole test; TearDown removes it after the three
        // buffers are gone.
        GenTLCore::Testing::InstallBranding(MakeShared<PayloadBranding>());
        for (int k = 0; k < 3; ++k) {
            LayoutChoice choice;
            // The two flags select the payload type: without intensity only the range image
            // remains, which gives the single image; with intensity there are two components,
            // delivered as multi-part, or as GenDC when that flag is set too.
            choice.intensity = k != Single;
            choice.genDC = k == GenDC;
            ScanConfig config;
            ConfigureProfiles(config, choice);
            AcquiredFrame frame = ProfileFrame(SnapshotStreamLayout(config), arrays);
            // The memory is sized from the same configuration that the layout snapshot and the
            // flow sizes come from. A change to the configuration has to come before all three, or
            // the frame and its buffer no longer match.
            buffers[k].reset(new PoisonedBuffer(ComputePayloadSize(config)));
            FillSizes sizes;
            FrameFiller filler;
            // Frame id 5 is what PlainAnswers and CopiedBufferAnswersLikeItsSource expect back, so
            // change it in all three places together.
            filler.Fill(sizes, *buffers[k]->buffer, frame, ComputeStreamFlowSizes(config), 5);
        }
    }
    void TearDown() override
    {
        // Buffers go before the branding, the reverse of the order in SetUp.
        for (auto &b : buffers)
            b.reset();
        GenTLCore::Testing::RemoveBranding();
    }

    GenTLBufferPovix &Buffer(int k) { return *buffers[k]->buffer; }

    // One element for each point of the frame: 4 x 3 = 12.
    FrameArrays arrays{12};
    // Held by pointer because each buffer's size is known only once SetUp has computed its
    // configuration.
    std::unique_ptr<PoisonedBuffer> buffers[3];
};

// What one query should give for one payload type. The text is compared only for a refusal, so the
// empty text beside a success is a filler and not an expectation.
struct Answer
{
    GC_ERROR code;
    const char *text;  // the last error's text when refused
};

constexpr GC_ERROR OK = GC_ERR_SUCCESS;
// In the table below, NO_DATA means that this payload type does not answer the question at buffer
// level, while NOT_AVAILABLE means that the device or implementation does not offer the
// information at all. The chunk layout id of a GenDC buffer is the exception: it has the
// NOT_AVAILABLE text with the NO_DATA code.
constexpr GC_ERROR NO_DATA = GC_ERR_NO_DATA;
constexpr GC_ERROR NOT_AVAILABLE = GC_ERR_NOT_AVAILABLE;

struct InfoCase
{
    const char *name;
    BUFFER_INFO_CMD command;
    Answer answers[3];  // single image, multi-part, GenDC
};

// The texts are compared character by character, so irregular ones must stay as they are, such as
// the double blank in the image offset refusal. The multi-part refusal for y padding differs from
// its neighbours: it does not send the caller to the parts.
const InfoCase kInfo[] = {
    {"timestamp", BUFFER_INFO_TIMESTAMP,
     {{NOT_AVAILABLE, "GetBufferInfo: timestamps not supported by the device"},
      {NOT_AVAILABLE, "GetBufferInfo: timestamps not supported by the device"},
      {NOT_AVAILABLE, "GetBufferInfo: timestamps not supported by the device"}}},
    {"timestamp ns", BUFFER_INFO_TIMESTAMP_NS,
     {{NOT_AVAILABLE, "GetBufferInfo: timestamps not supported by the device"},
      {NOT_AVAILABLE, "GetBufferInfo: timestamps not supported by the device"},
      {NOT_AVAILABLE, "GetBufferInfo: timestamps not supported by the device"}}},
    {"width", BUFFER_INFO_WIDTH,
     {{OK, ""},
      {NO_DATA, "GetBufferInfo: width should be queried per-part for multi-part payload"},
      {NO_DATA, "GetBufferInfo: width should be queried from GenDC descriptor for GenDC payload"}}},
    {"height", BUFFER_INFO_HEIGHT,
     {{OK, ""},
      {NO_DATA, "GetBufferInfo: height should be queried per-part for multi-part payload"},
      {NO_DATA, "GetBufferInfo: height should be queried from GenDC descriptor for GenDC payload"}}},
    {"x offset", BUFFER_INFO_XOFFSET,
     {{OK, ""},
      {NO_DATA, "GetBufferInfo: x-offset should be queried per-part for multi-part payload"},
      {NO_DATA, "GetBufferInfo: x-offset should be queried from GenDC descriptor for GenDC payload"}}},
    {"y offset", BUFFER_INFO_YOFFSET,
     {{OK, ""},
      {NO_DATA, "GetBufferInfo: y-offset should be queried per-part for multi-part payload"},
      {NO_DATA, "GetBufferInfo: y-offset should be queried from GenDC descriptor for GenDC payload"}}},
    {"x padding", BUFFER_INFO_XPADDING,
     {{OK, ""},
      {NO_DATA, "GetBufferInfo: x-padding should be queried per-part for multi-part payload"},
      {NO_DATA, "GetBufferInfo: x-padding should be queried from GenDC descriptor for GenDC payload"}}},
    {"y padding", BUFFER_INFO_YPADDING,
     {{OK, ""},
      {NO_DATA, "GetBufferInfo: y-padding not available for multi-part payload"},
      {NO_DATA, "GetBufferInfo: y-padding should be queried from GenDC descriptor for GenDC payload"}}},
    {"delivered height", BUFFER_INFO_DELIVERED_IMAGEHEIGHT,
     {{OK, ""},
      {NO_DATA, "GetBufferInfo: delivered-height should be queried per-part for multi-part payload"},
      {NO_DATA, "GetBufferInfo: delivered-height should be queried from GenDC descriptor for GenDC payload"}}},
    {"image offset", BUFFER_INFO_IMAGEOFFSET,
     {{OK, ""},
      {NO_DATA, "GetBufferInfo: image offset query not supported  for multi-part and GenDC payloads"},
      {NO_DATA, "GetBufferInfo: image offset query not supported  for multi-part and GenDC payloads"}}},
    {"pixel format", BUFFER_INFO_PIXELFORMAT,
     {{OK, ""},
      {NO_DATA, "GetBufferInfo: pixel format should be queried per-part for multi-part payload"},
      {NO_DATA, "GetBufferInfo: pixel format should be queried from GenDC descriptor for GenDC payload"}}},
    {"pixel format namespace", BUFFER_INFO_PIXELFORMAT_NAMESPACE,
     {{OK, ""},
      {NO_DATA, "GetBufferInfo: pixel format namespace should be queried per-part for multi-part payload"},
      {NO_DATA,
       "GetBufferInfo: pixel format namespace should be queried from GenDC descriptor for GenDC payload"}}},
    {"chunk payload size", BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE,
     {{OK, ""},
      {OK, ""},
      {NO_DATA, "GetBufferInfo: chunk payload size query not applicable for GenDC payload, find chunk location "
                "based on the GenDC descriptor info."}}},
    {"chunk layout id", BUFFER_INFO_CHUNKLAYOUTID,
     {{NOT_AVAILABLE, "GetBufferInfo: chunk layout ID not supported by the device"},
      {NOT_AVAILABLE, "GetBufferInfo: chunk layout ID not supported by the device"},
      {NO_DATA, "GetBufferInfo: chunk layout ID not supported by the device"}}},
    {"file name", BUFFER_INFO_FILENAME,
     {{NOT_AVAILABLE, "GetBufferInfo: file payload not supported by this implementation"},
      {NOT_AVAILABLE, "GetBufferInfo: file payload not supported by this implementation"},
      {NOT_AVAILABLE, "GetBufferInfo: file payload not supported by this implementation"}}},
    {"contains chunk data", BUFFER_INFO_CONTAINS_CHUNKDATA,
     {{OK, ""},
      {OK, ""},
      {NO_DATA, "GetBufferInfo: chunk-data should be handled fully by the consumer for GenDC payloads"}}},
    {"frame id", BUFFER_INFO_FRAMEID, {{OK, ""}, {OK, ""}, {OK, ""}}},
    {"endianness", BUFFER_INFO_PIXEL_ENDIANNESS, {{OK, ""}, {OK, ""}, {OK, ""}}},
};

// Catches a refusal that returns one code but records another text, or an answer where the
// payload type has none.
TEST_F(BufferPovixTest, BufferInfoAnswersOrRefusesPerPayloadType)
{
    for (const InfoCase &c : kInfo) {
        for (int k = 0; k < 3; ++k) {
            // Names the query and the payload index in a failure message, since all the
            // combinations share the same few assertions.
            SCOPED_TRACE(std::string(c.name) + " / payload " + std::to_string(k));
            // Large enough for the values asked for here; the value itself is not checked, only
            // the code. Buffer, size and type start afresh for each query, so nothing carries over
            // from the one before.
            uint8_t value[64] = {};
            size_t size = sizeof(value);
            INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
            // Clears the last error first. Neighbouring rows can expect the same code and text, as
            // the two timestamp rows do, and a leftover from the previous query would otherwise
            // pass for a refusal that recorded nothing.
            SetLastError(GC_ERR_SUCCESS, "");
            EXPECT_EQ(Buffer(k).GetBufferInfo(c.command, &type, value, &size), c.answers[k].code);
            if (c.answers[k].code != GC_ERR_SUCCESS) {
                // The returned code and the recorded code are set apart from each other, so both
                // are compared.
                EXPECT_EQ(LastErrorCode(), c.answers[k].code);
                EXPECT_EQ(LastErrorText(), c.answers[k].text);
            }
        }
    }
}

TEST_F(BufferPovixTest, PlainAnswers)
{
    // In the order of the Kind enumerators, as k indexes it.
    const size_t payloadTypes[] = {PAYLOAD_TYPE_IMAGE, PAYLOAD_TYPE_MULTI_PART, PAYLOAD_TYPE_GENDC};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(InfoSize(Buffer(k), BUFFER_INFO_PAYLOADTYPE), payloadTypes[k]);
        // Only the single image counts as an image at buffer level; the other two types still
        // answer the query, with false.
        EXPECT_EQ(InfoBool(Buffer(k), BUFFER_INFO_IMAGEPRESENT), k == Single);
        int32_t endianness = 0;
        EXPECT_EQ(Info(Buffer(k), BUFFER_INFO_PIXEL_ENDIANNESS, endianness), GC_ERR_SUCCESS);
        EXPECT_EQ(endianness, PIXELENDIANNESS_LITTLE);
        uint64_t frameId = 0;
        EXPECT_EQ(Info(Buffer(k), BUFFER_INFO_FRAMEID, frameId), GC_ERR_SUCCESS);
        EXPECT_EQ(frameId, 5u);
    }
    uint64_t ns = 0;
    // Asked of the single image alone, because the other two types refuse this query with NO_DATA.
    EXPECT_EQ(Info(Buffer(Single), BUFFER_INFO_PIXELFORMAT_NAMESPACE, ns), GC_ERR_SUCCESS);
    EXPECT_EQ(ns, uint64_t(PIXELFORMAT_NAMESPACE_PFNC_32BIT));
}

// Part queries: only a multi-part buffer has parts, and only two.
TEST_F(BufferPovixTest, PartQueriesNeedAMultiPartBufferAndAValidIndex)
{
    const BUFFER_PART_INFO_CMD commands[] = {
        BUFFER_PART_INFO_BASE,         BUFFER_PART_INFO_DATA_SIZE,  BUFFER_PART_INFO_DATA_TYPE,
        BUFFER_PART_INFO_DATA_FORMAT,  BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE,
        BUFFER_PART_INFO_WIDTH,        BUFFER_PART_INFO_HEIGHT,     BUFFER_PART_INFO_XOFFSET,
        BUFFER_PART_INFO_YOFFSET,      BUFFER_PART_INFO_XPADDING,   BUFFER_PART_INFO_SOURCE_ID,
        BUFFER_PART_INFO_REGION_ID,    BUFFER_PART_INFO_DATA_PURPOSE_ID,
        BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT};
    for (BUFFER_PART_INFO_CMD command : commands) {
        SCOPED_TRACE(command);
        // The size is shared by the four calls for a command. The three refusals come first and
        // the one answered call last, so a size written back by the answer is not passed to
        // another call.
        uint8_t value[16];
        size_t size = sizeof(value);
        INFO_DATATYPE type;
        for (int k : {Single, GenDC}) {
            EXPECT_EQ(Buffer(k).GetBufferPartInfo(0, command, &type, value, &size), GC_ERR_NO_DATA);
            EXPECT_EQ(LastErrorText(), "GetBufferPartInfo: buffer does not contain multi-part payload");
        }
        // Index 2 is the first one past the end, as the two parts have indexes 0 and 1; the last
        // valid index is tried right after it.
        EXPECT_EQ(Buffer(Multi).GetBufferPartInfo(2, command, &type, value, &size), GC_ERR_INVALID_INDEX);
        EXPECT_EQ(LastErrorText(), "GetBufferPartInfo: invalid part index, exceeding number of reported parts.");
        EXPECT_EQ(Buffer(Multi).GetBufferPartInfo(1, command, &type, value, &size), GC_ERR_SUCCESS);
    }
    uint32_t parts = 0;
    for (int k : {Single, GenDC}) {
        // The part count is refused as well, rather than answered with 0.
        EXPECT_EQ(Buffer(k).GetNumBufferParts(&parts), GC_ERR_NO_DATA);
        EXPECT_EQ(LastErrorText(), "GetNumBufferParts: buffer does not contain multi-part payload");
    }
    // Starting at 9 shows that the zeros expected below were really written by the queries.
    size_t source = 9, xOffset = 9;
    uint64_t sourceId = 9;
    EXPECT_EQ(PartInfo(Buffer(Multi), 0, BUFFER_PART_INFO_SOURCE_ID, sourceId), GC_ERR_SUCCESS);
    EXPECT_EQ(PartInfo(Buffer(Multi), 1, BUFFER_PART_INFO_XOFFSET, xOffset), GC_ERR_SUCCESS);
    // Here source receives the x padding; the source id is in sourceId.
    EXPECT_EQ(PartInfo(Buffer(Multi), 1, BUFFER_PART_INFO_XPADDING, source), GC_ERR_SUCCESS);
    EXPECT_EQ(sourceId, 0u);
    EXPECT_EQ(xOffset, 0u);
    EXPECT_EQ(source, 0u);
}

// Without chunk mode there is no chunk payload size; the buffer says so with -1014.
TEST_F(BufferPovixTest, NoChunkDataWithoutChunkMode)
{
    LayoutChoice choice;
    // Uses its own configuration and buffer, since the fixture's three are all filled with chunk
    // mode on.
    choice.chunk = false;
    ScanConfig config;
    ConfigureProfiles(config, choice);
    AcquiredFrame frame = ProfileFrame(SnapshotStreamLayout(config), arrays);
    PoisonedBuffer pb(ComputePayloadSize(config));
    FillSizes sizes;
    FrameFiller filler;
    filler.Fill(sizes, *pb.buffer, frame, {}, 1);
    // Whether there is chunk data is still a valid question and gets false; only the size of that
    // data is refused.
    EXPECT_FALSE(InfoBool(*pb.buffer, BUFFER_INFO_CONTAINS_CHUNKDATA));
    size_t chunkSize = 0;
    EXPECT_EQ(Info(*pb.buffer, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, chunkSize), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(LastErrorText(), "GetBufferInfo: chunk payload size available only for chunk-based payload types");
}

// The framework's buffer copy (overwrite handling modes) carries the acquired record along,
// and only from another product buffer.
TEST_F(BufferPovixTest, CopiedBufferAnswersLikeItsSource)
{
    // As large as the source, so the whole payload fits.
    PoisonedBuffer target(Buffer(Multi).GetTotalSize());
    target.buffer->CopyFilledData(Buffer(Multi));
    EXPECT_EQ(InfoSize(*target.buffer, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_MULTI_PART));
    void *base = nullptr;
    EXPECT_EQ(PartInfo(*target.buffer, 1, BUFFER_PART_INFO_BASE, base), GC_ERR_SUCCESS);
    // Part 1 follows the intensity of part 0: 12 points of 2 bytes are 24 bytes. Measuring from
    // the target's own base shows that the copy points into its own memory; an address carried
    // over from the source would fail here.
    EXPECT_EQ(base, target.Base() + 24);
    EXPECT_EQ(target.buffer->GetAcquiredInfo().frameId, 5u);
}

} // namespace
} // namespace PovixTL
} // namespace GenTLCore

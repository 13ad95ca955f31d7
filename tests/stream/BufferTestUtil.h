#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../core/TestBranding.h"
#include "core/LastError.h"
#include "stream/GenTLBuffer.h"
#include "stream/StreamTag.h"

namespace GenTLCore {
namespace Testing {

/// A branding with the buffer's two switches and a transport layer type to answer.
class BufferBranding : public TestBranding
{
public:
    // Both switches are off by default and are set through BufferTest::Install.
    bool multiPart = false;
    bool filledHook = false;

    bool IsMultiPartSupported() const override { return multiPart; }
    bool CallsBufferFilledHook() const override { return filledHook; }
    std::string GetTLType() const override { return "Custom"; }
};

// Answers with fixed text, so buffers sharing a tag get log names that differ only by their
// number. It matches no probe.
class TestStreamTag : public StreamTag
{
public:
    std::string GetID() override { return "S"; }
    std::string GetStreamNumber() override { return "0"; }
    std::string GetDisplayName() override { return "Stream 0"; }
    bool MatchesProbe(const std::string &, const std::string &) override { return false; }
};

/// The product values of one fill, as a product buffer keeps them.
struct ProductFill
{
    uint64_t timestampNs = 0;
    uint64_t timestamp = 0;
    size_t width = 0;
    size_t height = 0;
    uint64_t frameId = 0;
    PAYLOADTYPE_INFO_ID payloadType = PAYLOAD_TYPE_UNKNOWN;
    uint64_t pixelFormat = 0;
    bool containsChunks = false;
    size_t chunkPayloadLength = 0; // walked with little-endian trailers
};

/**
 * A product buffer: answers its getters from a ProductFill, walks little-endian chunk
 * trailers and counts its hook calls. Set \a failingGetter to make the width getter refuse.
 */
class TestBuffer : public GenTLBuffer
{
public:
    // A null base asks the framework to allocate the memory. The base class takes the user pointer
    // before the auxiliary flag, the reverse of the order here, which lets tests leave the rarer
    // user pointer out.
    TestBuffer(void *base, size_t size, bool auxiliary = false, SharedPtr<StreamTag> tag = {},
               void *user = nullptr)
        : GenTLBuffer(base, size, user, auxiliary, std::move(tag))
    {
    }
    // Builds a composite buffer over the caller's segments. It gets an empty tag, and the
    // segments' memory must outlive the buffer's use of it.
    TestBuffer(const std::vector<BufferSegment> &segmentList, void *user = nullptr)
        : GenTLBuffer(segmentList, user, {})
    {
    }

    // The getters read product at the time of the call, so a test may change a value after
    // construction and see it in the next query.
    GC_ERROR GetTimestampNs(uint64_t *v) override { return Answer(v, product.timestampNs); }
    GC_ERROR GetTimestamp(uint64_t *v) override { return Answer(v, product.timestamp); }
    GC_ERROR GetWidth(size_t *v) override
    {
        // Returns before anything is written, so the caller's value stays as it was.
        if (failingGetter)
            return Refuse(GC_ERR_IO, "GetBufferInfo: width unknown");
        return Answer(v, product.width);
    }
    GC_ERROR GetHeight(size_t *v) override { return Answer(v, product.height); }
    // The offsets and paddings are four different constants, 1 to 4, so an answer taken from the
    // wrong getter is recognised.
    GC_ERROR GetXOffset(size_t *v) override { return Answer(v, size_t(1)); }
    GC_ERROR GetYOffset(size_t *v) override { return Answer(v, size_t(2)); }
    GC_ERROR GetXPadding(size_t *v) override { return Answer(v, size_t(3)); }
    GC_ERROR GetYPadding(size_t *v) override { return Answer(v, size_t(4)); }
    GC_ERROR GetDeliveredImageHeight(size_t *v) override { return Answer(v, product.height); }
    GC_ERROR GetFrameID(uint64_t *v) override { return Answer(v, product.frameId); }
    GC_ERROR GetImagePresent(bool *v) override { return Answer(v, true); }
    GC_ERROR GetImageOffset(size_t *v) override { return Answer(v, size_t(0)); }
    GC_ERROR GetPayloadType(PAYLOADTYPE_INFO_ID *v) override { return Answer(v, product.payloadType); }
    GC_ERROR GetPixelFormat(uint64_t *v) override { return Answer(v, product.pixelFormat); }
    GC_ERROR GetPixelFormatNamespace(PIXELFORMAT_NAMESPACE_ID *v) override
    {
        return Answer(v, PIXELFORMAT_NAMESPACE_ID(PIXELFORMAT_NAMESPACE_PFNC_32BIT));
    }
    GC_ERROR GetDeliveredChunkPayloadSize(size_t *v) override { return Answer(v, product.chunkPayloadLength); }
    GC_ERROR GetChunkLayoutID(uint64_t *v) override { return Answer(v, uint64_t(7)); }
    GC_ERROR GetFileName(std::string *v) override { return Answer(v, std::string("frame.raw")); }
    GC_ERROR GetPixelEndianness(PIXELENDIANNESS_ID *v) override
    {
        return Answer(v, PIXELENDIANNESS_ID(PIXELENDIANNESS_LITTLE));
    }
    GC_ERROR ContainsChunkData(bool *v) override { return Answer(v, product.containsChunks); }

    void CopyProductInfo(GenTLBuffer &source) override
    {
        ++copyProductCalls;
        // The cast is unchecked, so the source has to be a TestBuffer too. The whole record is
        // copied, while the call counters and failingGetter stay the destination's own.
        product = static_cast<TestBuffer &>(source).product;
    }
    void OnMemoryResized() override { ++resizedCalls; }
    void OnFilled() override { ++filledCalls; }
    GC_ERROR GetChunkData(std::vector<SINGLE_CHUNK_DATA> &list) override
    {
        // The length comes from product and not from the fill, so a test must set it to match the
        // chunk bytes it wrote.
        return GetChunkListU3V(product.chunkPayloadLength, list);
    }

    // Public so that tests can set the values directly, without setters.
    ProductFill product;
    bool failingGetter = false;
    int copyProductCalls = 0;
    int resizedCalls = 0;
    int filledCalls = 0;

private:
    // The two type parameters let a value be converted to the type the getter returns. The pointer
    // must be valid, as it is written without a check.
    template <typename T, typename V>
    static GC_ERROR Answer(T *out, V value)
    {
        *out = value;
        return GC_ERR_SUCCESS;
    }
};

/// A product buffer with multi-part answers: \a parts parts, each getter checking the
/// index; region and purpose IDs are 100 + index and 200 + index.
class MultiPartBuffer : public TestBuffer
{
public:
    // The member is initialised from the parameter of the same name. The count is only what the
    // getters report; it does not divide the memory.
    MultiPartBuffer(void *base, size_t size, uint32_t parts) : TestBuffer(base, size), parts(parts) {}

    GC_ERROR GetNumParts(uint32_t *count) override
    {
        *count = parts;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR GetPartRegionID(uint32_t part, uint64_t *v) override
    {
        // Valid indexes run from 0 to parts - 1. The check comes before the write, so a refused
        // call leaves the output alone.
        if (part >= parts)
            return Refuse(GC_ERR_INVALID_INDEX, "GetBufferPartInfo: invalid part index");
        *v = 100 + part;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR GetPartPurposeID(uint32_t part, uint64_t *v) override
    {
        if (part >= parts)
            return Refuse(GC_ERR_INVALID_INDEX, "GetBufferPartInfo: invalid part index");
        *v = 200 + part;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR GetPartSize(uint32_t part, size_t *v) override
    {
        // Sizes grow with the index, 10, 20, 30 and so on, so each part can be told from its
        // neighbours.
        if (part >= parts)
            return Refuse(GC_ERR_INVALID_INDEX, "GetBufferPartInfo: invalid part index");
        *v = 10 * (part + 1);
        return GC_ERR_SUCCESS;
    }

private:
    uint32_t parts;
};

// The filled size comes before the data size. Both are plain size_t, so swapped arguments would
// compile without complaint.
inline BufferFillInfo Fill(size_t sizeFilled, size_t dataSize, bool complete = true, bool larger = false)
{
    BufferFillInfo fill;
    fill.sizeFilled = sizeFilled;
    fill.dataSize = dataSize;
    fill.complete = complete;
    fill.dataLargerThanBuffer = larger;
    return fill;
}

// The extent is the room the piece takes up in the source and decides where the next one starts.
// It may exceed the data: Piece(50, 50, 100) holds 50 bytes but moves the next piece on by 100.
inline BufferPartFill Piece(size_t sizeFilled, size_t dataSize, size_t extent, bool complete = true,
                            bool larger = false)
{
    BufferPartFill piece;
    piece.sizeFilled = sizeFilled;
    piece.dataSize = dataSize;
    piece.extent = extent;
    piece.complete = complete;
    piece.dataLargerThanPiece = larger;
    return piece;
}

/// Installs a BufferBranding for one test and removes it afterwards.
class BufferTest : public ::testing::Test
{
protected:
    void SetUp() override { Install(); }
    // GoogleTest runs this even after a failed ASSERT in the test body, so no branding is left
    // behind for the next test.
    void TearDown() override { RemoveBranding(); }

    // May be called again inside a test to replace the branding from SetUp. The switches are set
    // before it is installed, so it is never in force half configured.
    void Install(bool multiPart = false, bool filledHook = false)
    {
        SharedPtr<BufferBranding> branding(new BufferBranding);
        branding->multiPart = multiPart;
        branding->filledHook = filledHook;
        InstallBranding(branding);
    }

    static ThreadErrorRecord LastError()
    {
        // Returns a copy, so a later call that changes the thread's record does not alter what the
        // test is comparing.
        ThreadErrorRecord record;
        GetLastError(record);
        return record;
    }

    /// Runs the buffer through a fill to the delivered state.
    static void Deliver(GenTLBuffer &buffer, const BufferFillInfo &fill, const std::vector<BufferPartFill> &parts = {})
    {
        // Queuing must come first because it discards any fill, and dequeuing last because the
        // data queries are refused until then. With no pieces given, the fill describes the buffer
        // as a whole.
        buffer.SetQueued(true);
        buffer.SetFilledParts(fill, parts);
        buffer.SetQueued(false);
    }
};

} // namespace Testing
} // namespace GenTLCore

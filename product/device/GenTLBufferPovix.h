#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/SharedPtr.h"
#include "product/device/AcquiredFrame.h"
#include "stream/GenTLBuffer.h"
#include "stream/StreamTag.h"

namespace GenTLCore {
namespace PovixTL {

/// What the acquisition recorded about one fill: the answers of the buffer's information.
struct AcquiredBufferInfo
{
    uint64_t frameId = 0;      // the acquisition loop's frame counter, 1 for a run's first frame
    uint64_t width = 0;        // points per row
    uint64_t height = 0;       // rows delivered
    uint64_t filledSize = 0;   // bytes filled
    bool hasChunkData = false;
    bool isMultiPart = false;  // intensity and range, without GenDC
    bool isGenDC = false;
    uint32_t pixelFormat = 0;  // single image: the format of its data
    // Multi-part: part 0 the intensities, part 1 the range data, back to back from the base.
    uint32_t partFormats[2] = {0, 0};
    uint64_t partSizes[2] = {0, 0};
};

/**
 * \brief The buffer record of a fill of \a frame (after the fill trimmed it).
 * \param genDC Whether the fill wrote a GenDC container (the run's choice, see the stream).
 *
 * A single image reports the real format of its data: Mono8 for a 2D image, the intensity
 * component's format (16-bit values) or the range format for a profile frame with one
 * component.
 */
AcquiredBufferInfo MakeAcquiredBufferInfo(const AcquiredFrame &frame, uint64_t frameId, uint64_t filledSize,
                                          bool genDC);

/**
 * \brief The product's buffer: answers the buffer and part information of a filled buffer
 * from what the acquisition recorded (SetAcquiredInfo), for the three payload types: single
 * image, multi-part (intensity then range) and GenDC.
 *
 * Questions that belong to another payload type are refused with GC_ERR_NO_DATA and a text
 * that says where to ask instead.
 *
 * \context SetAcquiredInfo runs on the acquisition thread while it owns the buffer, before
 * the fill is published under the buffer lock; the queries run under the buffer lock on
 * consumer threads (the framework refuses them while the buffer is queued).
 */
class GenTLBufferPovix : public GenTLBuffer
{
public:
    GenTLBufferPovix(void *base, size_t size, void *userPointer, bool auxiliary, SharedPtr<StreamTag> tag);
    GenTLBufferPovix(const std::vector<BufferSegment> &segments, void *userPointer, SharedPtr<StreamTag> tag);
    ~GenTLBufferPovix() override;

    void SetAcquiredInfo(const AcquiredBufferInfo &info);
    const AcquiredBufferInfo &GetAcquiredInfo() const { return acquired; }

    GC_ERROR GetTimestampNs(uint64_t *value) override;
    GC_ERROR GetTimestamp(uint64_t *value) override;
    GC_ERROR GetWidth(size_t *value) override;
    GC_ERROR GetHeight(size_t *value) override;
    GC_ERROR GetXOffset(size_t *value) override;
    GC_ERROR GetYOffset(size_t *value) override;
    GC_ERROR GetXPadding(size_t *value) override;
    GC_ERROR GetYPadding(size_t *value) override;
    GC_ERROR GetDeliveredImageHeight(size_t *value) override;
    GC_ERROR GetFrameID(uint64_t *value) override;
    GC_ERROR GetImagePresent(bool *value) override;
    GC_ERROR GetImageOffset(size_t *value) override;
    GC_ERROR GetPayloadType(PAYLOADTYPE_INFO_ID *value) override;
    GC_ERROR GetPixelFormat(uint64_t *value) override;
    GC_ERROR GetPixelFormatNamespace(PIXELFORMAT_NAMESPACE_ID *value) override;
    GC_ERROR GetDeliveredChunkPayloadSize(size_t *value) override;
    GC_ERROR GetChunkLayoutID(uint64_t *value) override;
    GC_ERROR GetFileName(std::string *value) override;
    GC_ERROR GetPixelEndianness(PIXELENDIANNESS_ID *value) override;
    GC_ERROR ContainsChunkData(bool *value) override;

    GC_ERROR GetNumParts(uint32_t *count) override;
    GC_ERROR GetPartBase(uint32_t part, void **value) override;
    GC_ERROR GetPartSize(uint32_t part, size_t *value) override;
    GC_ERROR GetPartDataType(uint32_t part, PARTDATATYPE_ID *value) override;
    GC_ERROR GetPartDataFormat(uint32_t part, uint64_t *value) override;
    GC_ERROR GetPartDataFormatNamespace(uint32_t part, uint64_t *value) override;
    GC_ERROR GetPartWidth(uint32_t part, size_t *value) override;
    GC_ERROR GetPartHeight(uint32_t part, size_t *value) override;
    GC_ERROR GetPartXOffset(uint32_t part, size_t *value) override;
    GC_ERROR GetPartYOffset(uint32_t part, size_t *value) override;
    GC_ERROR GetPartXPadding(uint32_t part, size_t *value) override;
    GC_ERROR GetPartSourceID(uint32_t part, uint64_t *value) override;
    GC_ERROR GetPartRegionID(uint32_t part, uint64_t *value) override;
    GC_ERROR GetPartPurposeID(uint32_t part, uint64_t *value) override;
    GC_ERROR GetPartDeliveredImageHeight(uint32_t part, size_t *value) override;

    /// Takes the acquired record of another product buffer; anything else changes nothing.
    void CopyProductInfo(GenTLBuffer &source) override;
    void OnMemoryResized() override;
    GC_ERROR GetChunkData(std::vector<SINGLE_CHUNK_DATA> &list) override;

private:
    // GC_ERR_SUCCESS for a multi-part buffer and a part index 0 or 1; else the refusal.
    GC_ERROR CheckPart(uint32_t part);
    // The refusal of a whole-buffer query of a multi-part or GenDC buffer.
    GC_ERROR RefuseForPayload(const char *multiPartText, const char *genDCText);

    AcquiredBufferInfo acquired;
};

} // namespace PovixTL
} // namespace GenTLCore

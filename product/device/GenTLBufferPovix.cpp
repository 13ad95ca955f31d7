/*
 * Answers the consumer's buffer and part queries from one record, the AcquiredBufferInfo that the
 * acquisition thread stores before it publishes a fill. The record tells three payloads apart: a
 * plain image, two parts (intensity and range), or a GenDC container. Queries about the image as a
 * whole are answered for a plain image and refused with GC_ERR_NO_DATA for the other two. Part
 * queries go through CheckPart first and succeed only for the two-part payload. No getter looks at
 * the pixels; only the chunk list is taken from the buffer's contents.
 */
#include "product/device/GenTLBufferPovix.h"

#include "core/LastError.h"
#include "core/TLLogMessage.h"
#include "product/device/PayloadLayout.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

const char *const kNotMultiPart = "GetBufferPartInfo: buffer does not contain multi-part payload";
const char *const kTimestamps = "GetBufferInfo: timestamps not supported by the device";
const char *const kImageOffset = "GetBufferInfo: image offset query not supported  for multi-part and GenDC payloads";
const char *const kChunkLayoutId = "GetBufferInfo: chunk layout ID not supported by the device";
const char *const kGenDCChunkData = "chunk-data should be handled fully by the consumer for GenDC payloads";

// Serves the log text only; a format without a case of its own is logged as Mono16.
const char *FormatLogName(uint64_t format)
{
    switch (format) {
    case PixelFormatMono8: return "[Buffer]PFNC_Mono8 Get Part ";
    case PixelFormatMono10: return "[Buffer]PFNC_Mono10 Get Part ";
    case PixelFormatCoord3D_ABC32f: return "[Buffer]PFNC_Coord3D_ABC32f Get Part ";
    case PixelFormatCoord3D_ABC16: return "[Buffer]PFNC_Coord3D_ABC16 Get Part ";
    default: return "[Buffer]PFNC_Mono16 Get Part ";
    }
}

} // namespace

// Condenses a filled frame into the record the getters read. It has to run after the fill, since
// height is taken from lineCount, which the fill lowers when rows do not fit: a frame of 1000 rows
// cut to 600 is recorded with height 600.
AcquiredBufferInfo MakeAcquiredBufferInfo(const AcquiredFrame &frame, uint64_t frameId, uint64_t filledSize,
                                          bool genDC)
{
    AcquiredBufferInfo info;
    info.frameId = frameId;
    info.width = frame.width > 0 ? uint64_t(frame.width) : 0;
    info.height = frame.lineCount;
    info.filledSize = filledSize;
    info.hasChunkData = frame.chunkModeActive;
    info.isGenDC = genDC;
    // Two parts need a profile frame with both components. GenDC rules this out, so isMultiPart
    // and isGenDC are not both set, and the getters can test them in either order.
    info.isMultiPart = frame.profileMode && frame.intensityEnabled && frame.rangeEnabled && !genDC;
    // A 2D image takes the intensity format whatever the switches say; a profile frame takes the
    // range format only when intensity is off.
    if (!frame.profileMode || frame.intensityEnabled)
        info.pixelFormat = frame.intensityFormat;
    else
        info.pixelFormat = frame.rangeFormat;
    const uint64_t points = MulSaturated(info.width, info.height);
    info.partFormats[0] = frame.intensityFormat;
    info.partFormats[1] = frame.rangeFormat;
    // Filled in for every payload, though only the part queries read them. For 1000 × 10 points
    // the intensity part has 20000 bytes and an ABC32f range part, at 12 bytes per point, 120000.
    info.partSizes[0] = MulSaturated(points, 2);
    info.partSizes[1] = MulSaturated(points, RangeBytesPerPoint(frame.rangeFormat));
    return info;
}

GenTLBufferPovix::GenTLBufferPovix(void *base, size_t size, void *userPointer, bool auxiliary,
                                   SharedPtr<StreamTag> tag)
    : GenTLBuffer(base, size, userPointer, auxiliary, tag)
{
}

GenTLBufferPovix::GenTLBufferPovix(const std::vector<BufferSegment> &segments, void *userPointer,
                                   SharedPtr<StreamTag> tag)
    : GenTLBuffer(segments, userPointer, tag)
{
}

GenTLBufferPovix::~GenTLBufferPovix() = default;

// Replaces the whole record, so nothing of the previous frame remains. It takes no lock itself;
// FrameFiller calls it before publishing, while the acquisition thread still owns the buffer.
void GenTLBufferPovix::SetAcquiredInfo(const AcquiredBufferInfo &info)
{
    acquired = info;
}

// Expects the caller to have found a two-part or GenDC payload already. For a plain image it would
// give the multi-part text.
GC_ERROR GenTLBufferPovix::RefuseForPayload(const char *multiPartText, const char *genDCText)
{
    return Refuse(GC_ERR_NO_DATA, acquired.isGenDC ? genDCText : multiPartText);
}

// Refused for every payload, with the output left unwritten.
GC_ERROR GenTLBufferPovix::GetTimestampNs(uint64_t *)
{
    return Refuse(GC_ERR_NOT_AVAILABLE, kTimestamps);
}

GC_ERROR GenTLBufferPovix::GetTimestamp(uint64_t *)
{
    return Refuse(GC_ERR_NOT_AVAILABLE, kTimestamps);
}

// Only a plain image has one width for the whole buffer. The output is written only on success, as
// in the getters that follow.
GC_ERROR GenTLBufferPovix::GetWidth(size_t *value)
{
    if (acquired.isMultiPart || acquired.isGenDC)
        return RefuseForPayload("GetBufferInfo: width should be queried per-part for multi-part payload",
                                "GetBufferInfo: width should be queried from GenDC descriptor for GenDC payload");
    *value = size_t(acquired.width);
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Get Image Width : " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

// Reports the rows present in the buffer, which may be fewer than the configured height.
GC_ERROR GenTLBufferPovix::GetHeight(size_t *value)
{
    if (acquired.isMultiPart || acquired.isGenDC)
        return RefuseForPayload("GetBufferInfo: height should be queried per-part for multi-part payload",
                                "GetBufferInfo: height should be queried from GenDC descriptor for GenDC payload");
    *value = size_t(acquired.height);
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Get Image Height : " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

// A plain image is reported without an offset in either direction; the position is not part of the
// record.
GC_ERROR GenTLBufferPovix::GetXOffset(size_t *value)
{
    if (acquired.isMultiPart || acquired.isGenDC)
        return RefuseForPayload("GetBufferInfo: x-offset should be queried per-part for multi-part payload",
                                "GetBufferInfo: x-offset should be queried from GenDC descriptor for GenDC payload");
    *value = 0;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetYOffset(size_t *value)
{
    if (acquired.isMultiPart || acquired.isGenDC)
        return RefuseForPayload("GetBufferInfo: y-offset should be queried per-part for multi-part payload",
                                "GetBufferInfo: y-offset should be queried from GenDC descriptor for GenDC payload");
    *value = 0;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetXPadding(size_t *value)
{
    if (acquired.isMultiPart || acquired.isGenDC)
        return RefuseForPayload("GetBufferInfo: x-padding should be queried per-part for multi-part payload",
                                "GetBufferInfo: x-padding should be queried from GenDC descriptor for GenDC payload");
    *value = 0;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetYPadding(size_t *value)
{
    if (acquired.isMultiPart || acquired.isGenDC)
        return RefuseForPayload("GetBufferInfo: y-padding not available for multi-part payload",
                                "GetBufferInfo: y-padding should be queried from GenDC descriptor for GenDC payload");
    *value = 0;
    return GC_ERR_SUCCESS;
}

// Equal to GetHeight, because the recorded height is already the number of rows left after
// trimming.
GC_ERROR GenTLBufferPovix::GetDeliveredImageHeight(size_t *value)
{
    if (acquired.isMultiPart || acquired.isGenDC)
        return RefuseForPayload(
            "GetBufferInfo: delivered-height should be queried per-part for multi-part payload",
            "GetBufferInfo: delivered-height should be queried from GenDC descriptor for GenDC payload");
    *value = size_t(acquired.height);
    return GC_ERR_SUCCESS;
}

// Answered for every payload. With GenDC this is also the container id, since FrameFiller passes
// the same counter to both.
GC_ERROR GenTLBufferPovix::GetFrameID(uint64_t *value)
{
    *value = acquired.frameId;
    return GC_ERR_SUCCESS;
}

// False for two parts and for GenDC, although both may carry image data: it is then reached
// through the parts or the descriptor.
GC_ERROR GenTLBufferPovix::GetImagePresent(bool *value)
{
    *value = !acquired.isMultiPart && !acquired.isGenDC;
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Get Image Present: " << int(*value) << std::endl;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetImageOffset(size_t *value)
{
    // One text covers both refused payloads, so this calls Refuse directly instead of choosing
    // through RefuseForPayload.
    if (acquired.isMultiPart || acquired.isGenDC)
        return Refuse(GC_ERR_NO_DATA, kImageOffset);
    *value = 0;
    return GC_ERR_SUCCESS;
}

// Chunk data does not change the type: a plain image with chunks still reports an image, and
// ContainsChunkData tells the difference.
GC_ERROR GenTLBufferPovix::GetPayloadType(PAYLOADTYPE_INFO_ID *value)
{
    if (acquired.isGenDC)
        *value = PAYLOAD_TYPE_GENDC;
    else if (acquired.isMultiPart)
        *value = PAYLOAD_TYPE_MULTI_PART;
    else
        *value = PAYLOAD_TYPE_IMAGE;
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Payload Type : " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

// For a profile frame with range only, this is the range format, as chosen in
// MakeAcquiredBufferInfo.
GC_ERROR GenTLBufferPovix::GetPixelFormat(uint64_t *value)
{
    if (acquired.isMultiPart || acquired.isGenDC)
        return RefuseForPayload(
            "GetBufferInfo: pixel format should be queried per-part for multi-part payload",
            "GetBufferInfo: pixel format should be queried from GenDC descriptor for GenDC payload");
    *value = acquired.pixelFormat;
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] PixelFormat : " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetPixelFormatNamespace(PIXELFORMAT_NAMESPACE_ID *value)
{
    if (acquired.isMultiPart || acquired.isGenDC)
        return RefuseForPayload(
            "GetBufferInfo: pixel format namespace should be queried per-part for multi-part payload",
            "GetBufferInfo: pixel format namespace should be queried from GenDC descriptor for GenDC payload");
    *value = PIXELFORMAT_NAMESPACE_PFNC_32BIT;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetDeliveredChunkPayloadSize(size_t *value)
{
    // Tested before hasChunkData, which may be set for a GenDC frame as well. The codes differ: no
    // data for GenDC, not available for a frame without chunks.
    if (acquired.isGenDC)
        return Refuse(GC_ERR_NO_DATA, "GetBufferInfo: chunk payload size query not applicable for GenDC payload, "
                                      "find chunk location based on the GenDC descriptor info.");
    if (!acquired.hasChunkData)
        return Refuse(GC_ERR_NOT_AVAILABLE,
                      "GetBufferInfo: chunk payload size available only for chunk-based payload types");
    *value = size_t(acquired.filledSize);
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Get Chunk Payload Size: " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

// Refused for every payload; only the error code depends on GenDC.
GC_ERROR GenTLBufferPovix::GetChunkLayoutID(uint64_t *)
{
    return Refuse(acquired.isGenDC ? GC_ERR_NO_DATA : GC_ERR_NOT_AVAILABLE, kChunkLayoutId);
}

GC_ERROR GenTLBufferPovix::GetFileName(std::string *)
{
    return Refuse(GC_ERR_NOT_AVAILABLE, "GetBufferInfo: file payload not supported by this implementation");
}

GC_ERROR GenTLBufferPovix::GetPixelEndianness(PIXELENDIANNESS_ID *value)
{
    *value = PIXELENDIANNESS_LITTLE;
    return GC_ERR_SUCCESS;
}

// Gives no answer for GenDC, even when the frame was taken with chunk mode on.
GC_ERROR GenTLBufferPovix::ContainsChunkData(bool *value)
{
    if (acquired.isGenDC)
        return Refuse(GC_ERR_NO_DATA, std::string("GetBufferInfo: ") + kGenDCChunkData);
    *value = acquired.hasChunkData;
    return GC_ERR_SUCCESS;
}

// GenDC is refused here too, since isMultiPart is false for it. The fixed count of 2 goes with the
// index limit in CheckPart and the two entries of partSizes and partFormats.
GC_ERROR GenTLBufferPovix::GetNumParts(uint32_t *count)
{
    if (!acquired.isMultiPart)
        return Refuse(GC_ERR_NO_DATA, "GetNumBufferParts: buffer does not contain multi-part payload");
    *count = 2;
    return GC_ERR_SUCCESS;
}

// Gatekeeper of the part queries: the callers index the two-entry arrays of the record right after
// it. The payload is tested before the index, so part 5 of a plain image gives GC_ERR_NO_DATA, and
// part 5 of a two-part payload GC_ERR_INVALID_INDEX.
GC_ERROR GenTLBufferPovix::CheckPart(uint32_t part)
{
    if (!acquired.isMultiPart)
        return Refuse(GC_ERR_NO_DATA, kNotMultiPart);
    if (part >= 2)
        return Refuse(GC_ERR_INVALID_INDEX, "GetBufferPartInfo: invalid part index, exceeding number of reported parts.");
    return GC_ERR_SUCCESS;
}

// The range part follows the intensity part without a gap. For 1000 × 10 points it starts 20000
// bytes after the base. Both parts are addressed from the first segment.
GC_ERROR GenTLBufferPovix::GetPartBase(uint32_t part, void **value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    uint8_t *base = static_cast<uint8_t *>(GetFirstSegmentBase());
    *value = part == 0 ? base : base + acquired.partSizes[0];
    return GC_ERR_SUCCESS;
}

// Computed from the points and the format, so chunk data behind the parts is not counted.
GC_ERROR GenTLBufferPovix::GetPartSize(uint32_t part, size_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = size_t(acquired.partSizes[part]);
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Get Part " << part << " Size: " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetPartDataType(uint32_t part, PARTDATATYPE_ID *value)
{
    // Adds a log entry at the always-on level for a bad index; the refusal itself comes from
    // CheckPart below.
    if (acquired.isMultiPart && part >= 2) {
        TL_LOG("TLErr", LogLevelAlways) << "[Buffer] PartData wrong Index" << std::endl;
    }
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = part == 0 ? PART_DATATYPE_2D_IMAGE : PART_DATATYPE_3D_IMAGE;
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] PartData" << part << (part == 0 ? " is 2D Image" : " is 3D Image")
                                    << std::endl;
    return GC_ERR_SUCCESS;
}

// Index 0 is the intensity and 1 the range, the same order as in partSizes and in memory.
GC_ERROR GenTLBufferPovix::GetPartDataFormat(uint32_t part, uint64_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = acquired.partFormats[part];
    TL_LOG("Buffer", LogLevelDebug) << FormatLogName(*value) << part << " DataFormat: " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetPartDataFormatNamespace(uint32_t part, uint64_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = PIXELFORMAT_NAMESPACE_PFNC_32BIT;
    return GC_ERR_SUCCESS;
}

// Both parts have the same width, as each holds one element per point of the same frame.
GC_ERROR GenTLBufferPovix::GetPartWidth(uint32_t part, size_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = size_t(acquired.width);
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Get Part " << part << " Width: " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

// The rows present after trimming, the same for both parts.
GC_ERROR GenTLBufferPovix::GetPartHeight(uint32_t part, size_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = size_t(acquired.height);
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Get Part " << part << " Height: " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetPartXOffset(uint32_t part, size_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = 0;
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Get Part " << part << " X Offset: " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetPartYOffset(uint32_t part, size_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = 0;
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Get Part " << part << " Y Offset: " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

// Rows lie back to back: the part sizes are plain products of points and bytes per point, with no
// room for padding.
GC_ERROR GenTLBufferPovix::GetPartXPadding(uint32_t part, size_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = 0;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBufferPovix::GetPartSourceID(uint32_t part, uint64_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = 0;
    return GC_ERR_SUCCESS;
}

// Both parts report the same region, since they describe the same points.
GC_ERROR GenTLBufferPovix::GetPartRegionID(uint32_t part, uint64_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = 1;
    return GC_ERR_SUCCESS;
}

// The same numbers as the component type ids in the GenDC descriptor, so both payloads name
// intensity and range alike.
GC_ERROR GenTLBufferPovix::GetPartPurposeID(uint32_t part, uint64_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = part == 0 ? 1 : 4;  // Intensity, Range
    return GC_ERR_SUCCESS;
}

// Equal to GetPartHeight, because the record holds a single row count.
GC_ERROR GenTLBufferPovix::GetPartDeliveredImageHeight(uint32_t part, size_t *value)
{
    GC_ERROR err = CheckPart(part);
    if (err != GC_ERR_SUCCESS)
        return err;
    *value = size_t(acquired.height);
    TL_LOG("Buffer", LogLevelDebug) << "[Buffer] Get Part " << part << " Delivered Height: " << *value << std::endl;
    return GC_ERR_SUCCESS;
}

// Takes over the record as a whole, so the payload flags stay consistent with the sizes and
// formats. A source of another class leaves this buffer's record unchanged.
void GenTLBufferPovix::CopyProductInfo(GenTLBuffer &source)
{
    if (GenTLBufferPovix *other = dynamic_cast<GenTLBufferPovix *>(&source))
        acquired = other->acquired;
}

// Nothing to update: the record holds sizes and offsets but no address, and GetPartBase asks for
// the base on each call.
void GenTLBufferPovix::OnMemoryResized()
{
}

GC_ERROR GenTLBufferPovix::GetChunkData(std::vector<SINGLE_CHUNK_DATA> &list)
{
    if (acquired.isGenDC)
        return Refuse(GC_ERR_NO_DATA, std::string("GetBufferChunkData: ") + kGenDCChunkData);
    // Passes the filled size rather than the buffer's, because U3V chunks are found from the end
    // of the payload backwards; starting at the end of a larger buffer would read bytes that are
    // not a trailer.
    return GetChunkListU3V(size_t(acquired.filledSize), list);
}

} // namespace PovixTL
} // namespace GenTLCore

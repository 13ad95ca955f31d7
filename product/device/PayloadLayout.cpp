/*
 * Works out how many bytes a frame takes in a consumer buffer and writes it there: the frame data
 * first, then, with chunk mode on, the chunk trailer. The size functions run on the scan
 * configuration or on a StreamLayout; the fill functions pass an AcquiredFrame to the same
 * helpers, so reserved and written sizes follow one arithmetic. FillPayload trims the frame,
 * copies it and then appends the trailer, and this order matters because the copying functions
 * check no capacity themselves. PlaceRows and CopyPlacedRow offer a second path that writes rows
 * one at a time, which CopyImageData completes when rowsPlacedAt is its destination.
 */
#include "product/device/PayloadLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "product/device/GenDCPayload.h"
#include "product/device/GenTLBufferPovix.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// The platform is little-endian (x86-64), so a plain store writes the wire order.
inline void StoreU32(uint8_t *p, uint32_t value)
{
    // memcpy also serves addresses that are not a multiple of 4: after a 5 × 3 Mono8 image the
    // trailer starts at offset 15.
    std::memcpy(p, &value, 4);
}

inline void StoreF32(uint8_t *p, float value)
{
    std::memcpy(p, &value, 4);
}

uint64_t AddSaturated(uint64_t a, uint64_t b)
{
    // Comparing a with the room left above b avoids forming the sum that might wrap; kU64Max - b
    // itself cannot.
    return a > kU64Max - b ? kU64Max : a + b;
}

uint64_t Points(const StreamLayout &layout)
{
    // A width of 0 or below counts as no points, since a negative one cast directly would become a
    // huge number. The product uses lineCount rather than height, so trimming a frame also shrinks
    // every size derived from here.
    const uint64_t w = layout.width > 0 ? uint64_t(layout.width) : 0;
    return MulSaturated(w, layout.lineCount);
}

uint32_t ChunkEntryCount(const StreamLayout &layout)
{
    // The Scan3d block is left out because it has a length of its own; ChunkTrailerSize adds it
    // separately.
    return uint32_t(layout.pictureCounterChunk) + uint32_t(layout.encoderChunk) + uint32_t(layout.userIOChunk);
}

bool HasScan3dChunk(const StreamLayout &layout)
{
    // ChunkTrailerSize and AppendChunkData both ask here, which keeps the reserved room and the
    // written block in agreement.
    return layout.scan3dChunk && layout.rangeEnabled;
}

// Rows the frame's own arrays hold for every enabled component; a component without its
// array holds none. A frame of width 0 has nothing to copy and no limit here.
uint64_t RowsAvailable(const AcquiredFrame &frame)
{
    if (frame.width <= 0)
        return frame.lineCount;
    const uint64_t w = uint64_t(frame.width);
    // Starting from lineCount and only taking minimums means the result never exceeds the rows the
    // frame claims.
    uint64_t rows = frame.lineCount;
    if (!frame.profileMode) {
        if (frame.intensityEnabled)
            rows = std::min<uint64_t>(rows, frame.image.data ? frame.image.count / w : 0);
        return rows;
    }
    // The integer division drops a partial row: 2500 values at width 1000 count as 2 rows.
    if (frame.intensityEnabled)
        rows = std::min<uint64_t>(rows, frame.intensityMap.data ? frame.intensityMap.count / w : 0);
    if (frame.rangeEnabled) {
        uint64_t held = 0;
        switch (frame.rangeFormat) {
        case PixelFormatCoord3D_ABC32f:
            held = frame.pointsABC32f.data ? frame.pointsABC32f.count : 0;
            break;
        case PixelFormatCoord3D_ABC16:
            held = frame.pointsABC16.data ? frame.pointsABC16.count : 0;
            break;
        // CopyPlacedRow and CopyImageData also read rangeMap for any other format. The three
        // switches must choose alike, or the rows would be checked against a different array than
        // the one copied.
        default:
            held = frame.rangeMap.data ? frame.rangeMap.count : 0;
            break;
        }
        rows = std::min<uint64_t>(rows, held / w);
    }
    return rows;
}

} // namespace

uint64_t MulSaturated(uint64_t a, uint64_t b)
{
    // Dividing first detects the overflow without causing it, and a != 0 guards the division. For
    // a = 2^40 and b = 2^24, kU64Max / a is 2^24 - 1, so b is too large and the result saturates.
    if (a != 0 && b > kU64Max / a)
        return kU64Max;
    return a * b;
}

uint32_t RangeBytesPerPoint(uint32_t rangeFormat)
{
    switch (rangeFormat) {
    case PixelFormatCoord3D_ABC32f: return 12;
    case PixelFormatCoord3D_ABC16: return 6;
    default: return 2;
    }
}

uint32_t LayoutBytesPerPoint(const StreamLayout &layout)
{
    // This is the reserved size, which can exceed what is copied: a 16-bit intensity with a Mono16
    // range gives 14 here but 4 in CopyBytesPerPoint.
    uint32_t b = 0;
    if (layout.intensityEnabled)
        b += layout.intensityFormat == PixelFormatMono8 ? 1 : 2;
    if (layout.rangeEnabled)
        b += 12;
    return b;
}

uint32_t CopyBytesPerPoint(const AcquiredFrame &frame)
{
    if (!frame.profileMode)
        return frame.intensityEnabled ? 1 : 0;
    return (frame.intensityEnabled ? 2 : 0) + (frame.rangeEnabled ? RangeBytesPerPoint(frame.rangeFormat) : 0);
}

FrameDataSize ComputeFrameDataSize(const StreamLayout &layout)
{
    const uint32_t b = LayoutBytesPerPoint(layout);
    // For 1000 points by 500 lines with a 16-bit intensity and range data this gives 1000 × 500 ×
    // 14 = 7,000,000 bytes.
    return FrameDataSize{MulSaturated(Points(layout), b), b};
}

uint64_t ImageAreaSize(const AcquiredFrame &frame)
{
    // The copied bytes win when a profile has Mono8 intensity and no range: the layout counts 1
    // byte per point, yet 2 are copied.
    return MulSaturated(Points(frame), std::max(LayoutBytesPerPoint(frame), CopyBytesPerPoint(frame)));
}

uint64_t ChunkEntryBytes(const StreamLayout &layout)
{
    // An entry is three 4-byte fields, data, id and length, exactly as the entry lambda in
    // AppendChunkData stores them.
    return layout.chunkModeActive ? 12u * ChunkEntryCount(layout) : 0;
}

uint64_t ChunkTrailerSize(const StreamLayout &layout)
{
    if (!layout.chunkModeActive)
        return 0;
    // FitFrameToCapacity reserves exactly this much, so it must change together with
    // AppendChunkData. With everything enabled it is 8 + 36 + 60 = 104 bytes, or 96 with GenDC.
    return (layout.genDC ? 0 : 8) + ChunkEntryBytes(layout) + (HasScan3dChunk(layout) ? 8 + kScan3dChunkDataBytes : 0);
}

uint64_t ComputeMaxDataSize(const ScanConfig &config)
{
    const RegionSettings &profile = config.regions[1];
    const RegionSettings &image = config.regions[0];
    uint64_t size = 0;
    // Profile data takes precedence when both regions are on, and is also assumed when both are
    // off.
    if (profile.mode == 1 || image.mode == 0) {
        const uint64_t perPoint = (profile.components[0].enable ? 2 : 0) + (profile.components[1].enable ? 12 : 0);
        size = MulSaturated(MulSaturated(profile.width, profile.height), perPoint);
    } else {
        const uint64_t perPoint = image.components[0].enable ? 1 : 0;
        size = MulSaturated(MulSaturated(image.width, image.height), perPoint);
    }
    // The size may already be saturated here, so a plain addition could wrap it to a small number.
    if (config.chunkModeActive)
        size = AddSaturated(size, kChunkRoomBytes);
    TL_LOG("Stream", LogLevelDebug) << "[BDataStream] Compute Max Data Size:" << size << std::endl;
    return size;
}

StreamLayout SnapshotStreamLayout(const ScanConfig &config)
{
    StreamLayout layout;
    layout.width = config.regions[1].width;
    layout.height = config.regions[1].height;
    layout.lineCount = uint64_t(layout.height);
    layout.chunkModeActive = config.IsChunkModeActive();
    {
        ScopedLock lock(config.GetConfigMutex());
        layout.scan3dChunk = config.chunkScan3dEnabled;
    }
    layout.pictureCounterChunk = config.IsChunkPictureCounterEnabled();
    layout.encoderChunk = config.IsChunkEncoderEnabled();
    layout.userIOChunk = config.IsChunkUserIOEnabled();
    layout.genDC = config.IsGenDCStreaming();
    {
        // The mode and the components chosen by it are read under one hold of the mutex, so a
        // writer that takes it cannot change them between two reads.
        ScopedLock lock(config.GetConfigMutex());
        if (config.regions[1].mode == 1) {
            layout.intensityEnabled = config.IsIntensityEnabled();
            layout.intensityFormat = config.GetIntensityFormat();
        } else {
            layout.intensityEnabled = true;
            layout.intensityFormat = PixelFormatMono8;
        }
        layout.rangeEnabled = config.IsRangeEnabled();
        layout.rangeFormat = config.GetRangeFormat();
    }
    TL_LOG("Stream", LogLevelDebug) << "[BDataStream] GetMaxScenConfig - width:" << layout.width
                                    << " height: " << layout.height << " ChunkActive:" << int(layout.chunkModeActive)
                                    << " Intensity enable:" << int(layout.intensityEnabled)
                                    << " Range enable:" << int(layout.rangeEnabled) << " GenDC:" << int(layout.genDC)
                                    << std::endl;
    return layout;
}

uint64_t ComputePayloadSize(const ScanConfig &config)
{
    // One hold spans both parts, so the data size and the descriptor size describe the same
    // configuration.
    ScopedLock lock(config.GetConfigMutex());
    uint64_t size = ComputeMaxDataSize(config);
    if (config.genDCStreaming)
        size = AddSaturated(size, ComputeMaxDescriptorSize(config));
    return size;
}

bool FitFrameToCapacity(AcquiredFrame &frame, uint64_t capacity)
{
    // The trailer depends on the switches and not on lineCount, so it stays valid while rows are
    // trimmed below.
    const uint64_t trailer = ChunkTrailerSize(frame);
    // The image chunk's length is a 32-bit field: an image area beyond it could not be
    // described, so it counts as not fitting.
    if (frame.chunkModeActive && !frame.genDC)
        capacity = std::min<uint64_t>(capacity, 0xFFFFFFFFu);
    if (trailer > capacity) {
        frame.lineCount = 0;
        frame.incomplete = true;
        frame.truncated = true;
        return false;
    }
    uint64_t rows = RowsAvailable(frame);
    if (frame.width > 0) {
        // With chunk mode on the trailer starts after the whole image area, so each row is charged
        // the larger size. At width 1000 with a 16-bit intensity and a Mono16 range, that is
        // 14,000 bytes per row instead of 4,000.
        const uint32_t perPoint = frame.chunkModeActive
                                      ? std::max(LayoutBytesPerPoint(frame), CopyBytesPerPoint(frame))
                                      : CopyBytesPerPoint(frame);
        const uint64_t rowBytes = MulSaturated(uint64_t(frame.width), perPoint);
        // The subtraction cannot wrap because a trailer beyond the capacity has already returned.
        // With no component enabled rowBytes is 0 and the division is skipped. A capacity of
        // 100,104 with a trailer of 104 and 14,000 bytes per row leaves 7 rows.
        if (rowBytes != 0 && (capacity - trailer) / rowBytes < rows) {
            rows = (capacity - trailer) / rowBytes;
            frame.truncated = true;
        }
    }
    // Too few rows in the arrays end up here as well, so incomplete covers both causes while
    // truncated is set only for a lack of buffer space.
    if (rows < frame.lineCount) {
        frame.lineCount = rows;
        frame.incomplete = true;
    }
    // This is true even when no row is left: the trailer still fits, and FillPayload still appends
    // it with chunk mode on.
    return true;
}

RowPlacement PlaceRows(uint8_t *data, uint64_t capacity, const AcquiredFrame &frame)
{
    RowPlacement placement;
    if (data == nullptr || !frame.profileMode || frame.width <= 0 || frame.height <= 0)
        return placement;
    // The fit is tried on a copy because FitFrameToCapacity changes the frame it is given.
    AcquiredFrame whole = frame;
    whole.lineCount = uint64_t(frame.height);
    // The row count needs its own test, since a frame that was merely trimmed still returns true.
    if (!FitFrameToCapacity(whole, capacity) || whole.lineCount != uint64_t(frame.height))
        return placement;
    const size_t w = size_t(frame.width);
    placement.data = data;
    if (frame.intensityEnabled) {
        placement.intensity = data;
        placement.intensityRowBytes = w * 2;
    }
    if (frame.rangeEnabled) {
        // The offset uses the full height because the final row count may turn out smaller. For
        // 1000 × 500 with intensities the range rows begin at byte 1,000,000.
        placement.range = data + (frame.intensityEnabled ? w * 2 * size_t(frame.height) : 0);
        placement.rangeRowBytes = w * RangeBytesPerPoint(frame.rangeFormat);
    }
    return placement;
}

void CopyPlacedRow(const RowPlacement &placement, const AcquiredFrame &frame, uint64_t row)
{
    // This counts points, not bytes: each array has one element per point, so the typed pointers
    // scale it. Nothing checks the row here; the caller must keep it below the frame's height and
    // within the arrays.
    const size_t first = size_t(row) * size_t(frame.width);
    if (placement.intensity != nullptr)
        std::memcpy(placement.intensity + row * placement.intensityRowBytes, frame.intensityMap.data + first,
                    placement.intensityRowBytes);
    if (placement.range == nullptr)
        return;
    const void *source = nullptr;
    switch (frame.rangeFormat) {
    case PixelFormatCoord3D_ABC16: source = frame.pointsABC16.data + first; break;
    case PixelFormatCoord3D_ABC32f: source = frame.pointsABC32f.data + first; break;
    default: source = frame.rangeMap.data + first; break;
    }
    std::memcpy(placement.range + row * placement.rangeRowBytes, source, placement.rangeRowBytes);
}

uint64_t CopyImageData(uint8_t *destination, const AcquiredFrame &frame)
{
    const uint64_t n = Points(frame);
    // A frame of no rows may come without arrays: nothing to copy, and no null source.
    if (n == 0)
        return 0;
    // Two null pointers would compare equal, hence the separate test of the destination.
    if (frame.profileMode && frame.rowsPlacedAt == destination && destination != nullptr) {
        // The rows are in place for the frame's height: only a shorter frame's range rows
        // move up to follow its intensities (the two ranges may overlap).
        const uint64_t rows = frame.lineCount;
        const uint64_t height = uint64_t(frame.height);
        const uint64_t w = uint64_t(frame.width);
        // With one component the data already starts at the destination and nothing moves. For
        // 1000 × 500 placed and 300 rows received, Coord3D_ABC32f range data moves from byte
        // 1,000,000 to 600,000; its 3,600,000 bytes overlap, which memmove allows and memcpy does
        // not.
        if (frame.intensityEnabled && frame.rangeEnabled && rows < height)
            std::memmove(destination + w * 2 * rows, destination + w * 2 * height,
                         size_t(w * rows * RangeBytesPerPoint(frame.rangeFormat)));
        return n * CopyBytesPerPoint(frame);
    }
    if (!frame.profileMode) {
        if (!frame.intensityEnabled)
            return 0;
        std::memcpy(destination, frame.image.data, n);
        TL_LOG("Stream", LogLevelDebug) << "FillPayload Intensity in 2d. Data size:" << n << std::endl;
        return n;
    }
    // The write position advances past each part, so the range data directly follows the
    // intensities of the trimmed row count.
    uint8_t *d = destination;
    if (frame.intensityEnabled) {
        std::memcpy(d, frame.intensityMap.data, n * 2);
        d += n * 2;
        TL_LOG("Stream", LogLevelDebug) << "FillPayload Intensity in profile mode. Data size (uint16_t):"
                                        << frame.intensityMap.count << std::endl;
    }
    if (frame.rangeEnabled) {
        switch (frame.rangeFormat) {
        case PixelFormatCoord3D_ABC16:
            std::memcpy(d, frame.pointsABC16.data, n * 6);
            d += n * 6;
            TL_LOG("Stream", LogLevelDebug) << "FillPayload 3D. Data size (uint16_t):" << n * 6 << std::endl;
            break;
        case PixelFormatCoord3D_ABC32f:
            std::memcpy(d, frame.pointsABC32f.data, n * 12);
            d += n * 12;
            TL_LOG("Stream", LogLevelDebug) << "FillPayload 3D. Data size (float):" << n * 12 << std::endl;
            break;
        default:
            std::memcpy(d, frame.rangeMap.data, n * 2);
            d += n * 2;
            TL_LOG("Stream", LogLevelDebug) << "FillPayload 3D. Data size (uint16_t):" << n << std::endl;
            break;
        }
    }
    return uint64_t(d - destination);
}

uint64_t AppendChunkData(uint8_t *destination, const AcquiredFrame &frame)
{
    TL_LOG("Stream", LogLevelDebug) << "Adding Chunk Data" << std::endl;
    if (!frame.chunkModeActive)
        return 0;
    const uint64_t area = ImageAreaSize(frame);
    uint8_t *p = destination + area;
    // The 32-bit length loses nothing, because FitFrameToCapacity caps the capacity at 0xFFFFFFFF
    // in exactly this case.
    if (!frame.genDC) {
        StoreU32(p, kChunkIdImage);
        StoreU32(p + 4, uint32_t(area));
        p += 8;
    }
    // Capturing p by reference lets each call advance it, so a disabled entry leaves no gap in the
    // chain.
    auto entry = [&p](uint32_t data, uint32_t id) {
        StoreU32(p, data);
        StoreU32(p + 4, id);
        StoreU32(p + 8, 4);
        p += 12;
    };
    if (frame.pictureCounterChunk)
        entry(uint32_t(frame.lastProfile.pictureCounter), kChunkIdPictureCounter);
    if (frame.encoderChunk)
        entry(frame.lastProfile.encoder, kChunkIdEncoder);
    if (frame.userIOChunk)
        entry(frame.lastProfile.userIO, kChunkIdUserIO);
    if (HasScan3dChunk(frame)) {
        // The first four bytes are read only through a dummy register; zero rather than
        // whatever the consumer's memory held.
        std::memset(p, 0, kScan3dChunkDataBytes);
        // The scales and offsets of coordinates A, B and C the frame was converted with, so
        // a consumer decodes each buffer with its own values even when they changed while
        // the acquisition ran.
        for (int k = 0; k < 3; ++k) {
            StoreF32(p + 4 + 4 * k, frame.scan3d.scale[k]);
            StoreF32(p + 16 + 4 * k, frame.scan3d.offset[k]);
        }
        StoreF32(p + 32, 180.0f);
        // The diagonal uses the frame's height and not lineCount, so trimming does not change it:
        // 1000 × 500 gives about 1118.03 even when fewer rows are delivered.
        const uint64_t w = frame.width > 0 ? uint64_t(frame.width) : 0;
        const uint64_t h = frame.height > 0 ? uint64_t(frame.height) : 0;
        StoreF32(p + 48, std::sqrt(float(w * w + h * h)));
        StoreU32(p + 52, kChunkIdScan3d);
        StoreU32(p + 56, uint32_t(kScan3dChunkDataBytes));
        p += kScan3dChunkDataBytes + 8;
    }
    // The image area is not part of the result; FillPayload adds it.
    return uint64_t(p - (destination + area));
}

uint64_t FillPayload(FillSizes &sizes, uint8_t *base, uint64_t capacity, AcquiredFrame &frame)
{
    uint64_t size = 0;
    // The null test comes first, so without memory nothing is fitted or copied and the frame is
    // marked like one that does not fit.
    if (base != nullptr && FitFrameToCapacity(frame, capacity)) {
        size = CopyImageData(base, frame);
        // The copied size is replaced here because the trailer sits after the whole area:
        // 2,000,000 bytes copied may lie in an area of 7,000,000.
        if (frame.chunkModeActive)
            size = ImageAreaSize(frame) + AppendChunkData(base, frame);
    } else {
        frame.lineCount = 0;
        frame.incomplete = true;
        frame.truncated = true;
    }
    sizes.dataSize = size;
    return size;
}

uint64_t FillPayload(FillSizes &sizes, GenTLBufferPovix &buffer, AcquiredFrame &frame)
{
    if (buffer.IsComposite())
        return FillPayload(sizes, static_cast<uint8_t *>(buffer.GetFirstSegmentBase()), buffer.GetFirstSegmentSize(),
                           frame);
    return FillPayload(sizes, static_cast<uint8_t *>(buffer.GetBase()), buffer.GetTotalSize(), frame);
}

} // namespace PovixTL
} // namespace GenTLCore

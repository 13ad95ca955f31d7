#pragma once

/*
 * Payload sizes and the layout of a frame in a consumer buffer without GenDC.
 *
 * Layout (offsets from the buffer's base, little-endian; W = width, L = lineCount):
 *
 *   profile frame   intensities, 2 bytes per point (W × L values, the intensity component's
 *                   format, Mono10 as the sensor delivers 10-bit strengths), when enabled;
 *                   then the range data, W × L points in the range format (12, 6 or 2 bytes
 *                   per point for Coord3D_ABC32f, Coord3D_ABC16, Mono16), when enabled.
 *                   With both components this is a two-part payload, intensity first.
 *   2D frame        the W × L Mono8 image bytes.
 *
 * With chunk mode on, the image area is C = W × L × B bytes (B, the layout bytes per point,
 * counts 12 for any range format, so C may exceed what was copied) and the chunk trailer
 * follows it, read backwards from the end of the filled data:
 *
 *   C         u32 0xDEADBEEF    the image area as the first chunk of the chain,
 *   C + 4     u32 C             so the walk ends exactly at offset 0
 *   then, each when enabled, {u32 data, u32 id, u32 4}: picture counter 0xF000BAAB,
 *   encoder 0xF000BAAC, user IO 0xF000BAAD; then with range data the 52-byte Scan3d block,
 *   id 0xF000BAAA, length 52: at 4, 8, 12 the f32 scales and at 16, 20, 24 the f32 offsets
 *   of coordinates A, B, C the frame was converted with, 180.0 at 32, the diagonal
 *   sqrt(W² + H²) at 48, zero elsewhere.
 *
 * Every size is formed in 64 bits; a frame that the buffer cannot hold is trimmed to the
 * rows that fit (with its chunk data) and reported incomplete, never written past the end.
 */

#include <cstddef>
#include <cstdint>

#include "product/device/AcquiredFrame.h"
#include "product/device/ScanConfig.h"

namespace GenTLCore {
namespace PovixTL {

class GenTLBufferPovix;

constexpr uint32_t kChunkIdImage = 0xDEADBEEF;
constexpr uint32_t kChunkIdScan3d = 0xF000BAAA;
constexpr uint32_t kChunkIdPictureCounter = 0xF000BAAB;
constexpr uint32_t kChunkIdEncoder = 0xF000BAAC;
constexpr uint32_t kChunkIdUserIO = 0xF000BAAD;
/// Data bytes of the Scan3d chunk; with its id and length it takes 60.
constexpr uint64_t kScan3dChunkDataBytes = 52;
/// Room the payload size reserves for the chunk data (the largest trailer takes 104).
constexpr uint64_t kChunkRoomBytes = 204;
/// Largest part (one component of one frame) the product lays out: every copy length and
/// part size stays below 2^31, so a start with a larger layout is refused.
constexpr uint64_t kMaxPartBytes = 0x7FFFFFFF;

/// Bytes of one range point as copied: 12 Coord3D_ABC32f, 6 Coord3D_ABC16, 2 otherwise.
uint32_t RangeBytesPerPoint(uint32_t rangeFormat);

/// The layout bytes per point B: intensity 1 for Mono8, else 2; range 12 whatever its format.
uint32_t LayoutBytesPerPoint(const StreamLayout &layout);

/// Bytes per point the copy writes: a 2D frame 1 (0 with intensity off); a profile frame 2
/// for the intensity plus RangeBytesPerPoint for the range, each when enabled.
uint32_t CopyBytesPerPoint(const AcquiredFrame &frame);

struct FrameDataSize
{
    uint64_t bytes;          // W × L × B
    uint32_t bytesPerPoint;  // B
};

/// W × L × B and B. Pure.
FrameDataSize ComputeFrameDataSize(const StreamLayout &layout);

/**
 * \brief Where the chunk data of \a frame starts: W × L × B, or W × L × the copied bytes per
 * point when that is larger (a profile frame with a Mono8 intensity format, which the start
 * refuses), so the chunk data can never overwrite frame data.
 */
uint64_t ImageAreaSize(const AcquiredFrame &frame);

/// Bytes of chunk data after the image area: 0 with chunk mode off; else 8 for the image
/// chunk (not with GenDC), 12 per enabled counter, encoder and user IO entry, 60 for the
/// Scan3d block when it is wanted and range data is present.
uint64_t ChunkTrailerSize(const StreamLayout &layout);

/// The metadata bytes a GenDC descriptor covers: 12 per enabled counter, encoder and user
/// IO entry, 0 with chunk mode off.
uint64_t ChunkEntryBytes(const StreamLayout &layout);

/**
 * \brief The largest image area plus the chunk room, from the scan configuration.
 *
 * Profile data (Scan3dExtraction0 On, or Region0 Off): its width × height × (2 for the
 * intensity + 12 for the range, each when enabled); else Region0's width × height, 1 byte
 * per pixel when its component is enabled. Plus kChunkRoomBytes with chunk mode on.
 * Saturates at the largest 64-bit value instead of wrapping, so no buffer passes the check.
 *
 * \context Takes no lock; ComputePayloadSize holds the configuration's mutex around it.
 */
uint64_t ComputeMaxDataSize(const ScanConfig &config);

/**
 * \brief The layout of the largest frame the configuration produces: Scan3dExtraction0's
 * width and height (lineCount = height), the switches, and the components (Mono8
 * intensity while Scan3dExtraction0 is Off; the range component always from it).
 * \context Takes the configuration's mutex around each switch it reads.
 */
StreamLayout SnapshotStreamLayout(const ScanConfig &config);

/// ComputeMaxDataSize, plus the maximum GenDC descriptor size with GenDC streaming on, under
/// the configuration's mutex. The remote device's PayloadSize and the stream's payload size.
uint64_t ComputePayloadSize(const ScanConfig &config);

/**
 * \brief Trims \a frame to what \a capacity bytes and its own arrays hold.
 *
 * lineCount becomes the number of whole rows whose data, together with the chunk data
 * (ChunkTrailerSize), fits into \a capacity and whose entries the frame's arrays hold
 * (a missing array holds none); fewer rows than before set incomplete.
 * \return false when not even the chunk data fits: nothing may be written then
 */
bool FitFrameToCapacity(AcquiredFrame &frame, uint64_t capacity);

/**
 * \brief Where the rows of a profile frame go in a buffer while they are converted, so each
 * row is copied once while it is still in the cache rather than the whole frame after it.
 *
 * The parts are laid out for the frame's full height: row r of the intensities at
 * intensity + r × W × 2, row r of the range data at range + r × W × range bytes (range lies
 * after the H rows of intensities). A frame that ends with fewer rows has its range rows
 * moved next to its intensities by CopyImageData.
 */
struct RowPlacement
{
    uint8_t *data = nullptr;       // the frame data's start; null: rows are not placed
    uint8_t *intensity = nullptr;  // null without intensities
    uint8_t *range = nullptr;      // null without range data
    size_t intensityRowBytes = 0;
    size_t rangeRowBytes = 0;
};

/**
 * \brief The placement of \a frame's rows at \a data, which holds \a capacity bytes: active
 * only for a profile frame whose every row (its full height) and chunk data fit, so the fill
 * never has to trim a placed frame.
 * \param frame Its layout and arrays as the acquisition will fill them (lineCount aside).
 */
RowPlacement PlaceRows(uint8_t *data, uint64_t capacity, const AcquiredFrame &frame);

/// Copies row \a row (from 0) of the frame arrays to where \a placement puts it.
void CopyPlacedRow(const RowPlacement &placement, const AcquiredFrame &frame, uint64_t row);

/**
 * \brief Copies the frame's data to \a destination: the image bytes, or the intensities and
 * then the range data, each with one block copy. When the frame's rows were placed at
 * \a destination while they were converted (rowsPlacedAt), only the range rows of a frame
 * shorter than its height move next to the intensities.
 * \return the bytes of frame data at \a destination: W × L × CopyBytesPerPoint
 * \context The frame must have passed FitFrameToCapacity for the destination.
 */
uint64_t CopyImageData(uint8_t *destination, const AcquiredFrame &frame);

/**
 * \brief Writes the chunk data at destination + ImageAreaSize: the image chunk (not with
 * GenDC), the enabled entries and the Scan3d block.
 * \return the bytes written after the image area; 0 with chunk mode off
 */
uint64_t AppendChunkData(uint8_t *destination, const AcquiredFrame &frame);

/**
 * \brief The fill without GenDC into \a capacity bytes at \a base.
 *
 * Trims the frame (FitFrameToCapacity), copies the data and, with chunk mode on, appends
 * the chunk data. sizes.dataSize = the result.
 * \return the filled size: the copied bytes, or with chunk mode the image area plus the
 *         chunk data; 0 when nothing fits
 */
uint64_t FillPayload(FillSizes &sizes, uint8_t *base, uint64_t capacity, AcquiredFrame &frame);

/// FillPayload into the buffer's memory (its first segment for a composite buffer).
uint64_t FillPayload(FillSizes &sizes, GenTLBufferPovix &buffer, AcquiredFrame &frame);

/// Saturating a × b for sizes: the largest 64-bit value instead of a wrapped product.
uint64_t MulSaturated(uint64_t a, uint64_t b);

} // namespace PovixTL
} // namespace GenTLCore

#pragma once

#include <cstddef>
#include <cstdint>

#include "product/device/ScanConfig.h"

namespace GenTLCore {
namespace PovixTL {

/// One point of a Coord3D_ABC32f frame: X, Y, Z as 32-bit floats.
struct PointABC32f
{
    float x, y, z;
};

/// One point of a Coord3D_ABC16 frame: A, B, C as unsigned 16-bit values.
struct PointABC16
{
    uint16_t x, y, z;
};

/**
 * \brief What a frame looks like in a consumer buffer: geometry, components and the chunk
 * and GenDC switches.
 *
 * SnapshotStreamLayout takes it from the scan configuration (the largest frame); an
 * AcquiredFrame carries the same fields for one frame. The size, layout and descriptor
 * functions read only these fields.
 */
struct StreamLayout
{
    int64_t width = 0;           // points per row (profile points, or image columns)
    int64_t height = 0;          // configured rows per frame
    uint64_t lineCount = 0;      // rows present; a snapshot has height
    bool chunkModeActive = false;
    bool scan3dChunk = false;
    bool pictureCounterChunk = false;
    bool encoderChunk = false;
    bool userIOChunk = false;
    bool intensityEnabled = false;
    uint32_t intensityFormat = 0;  // PFNC
    bool rangeEnabled = false;
    uint32_t rangeFormat = 0;      // PFNC
    bool genDC = false;
};

/// The Scan3d scale and offset of coordinates A, B and C (index 0 to 2) of the range format
/// that one frame was converted with; a coordinate reads value × scale + offset.
struct Scan3dFrameValues
{
    float scale[3] = {1, 1, 1};
    float offset[3] = {0, 0, 0};
};

/// A read-only view of one frame array: \a count elements from \a data.
template <typename T>
struct FrameArray
{
    const T *data = nullptr;
    size_t count = 0;
};

/**
 * \brief One acquired frame: its layout, its side values and views of the arrays that hold
 * its data.
 *
 * The acquisition thread owns one record for the life of its thread; SensorControl's
 * AcquireFrame fills it, the payload fill reads it (and trims lineCount when the buffer
 * cannot hold every row). The views point into SensorControl's frame arrays and stay valid
 * while the acquisition thread holds SensorControl's frame lock.
 */
struct AcquiredFrame : StreamLayout
{
    /// Some rows or points of the frame are missing: a frame cut short by the time-out, a
    /// profile with fewer points than the width, a gap in the picture counter, or rows the
    /// buffer could not hold. The buffer is then reported incomplete.
    bool incomplete = false;
    /// Rows were cut because the buffer could not hold them (set by the fill).
    bool truncated = false;
    /// The side values of the frame's last profile (the chunk values).
    ProfileState lastProfile;
    /// The Scan3d values its points were converted with (the Scan3d chunk block).
    Scan3dFrameValues scan3d;
    /// Profile frame (true) or 2D camera image (false).
    bool profileMode = false;
    /// Where every row of this frame was copied as it was converted (RowPlacement): the
    /// fill then copies nothing more to that destination. Null: the rows are only in the
    /// arrays.
    const uint8_t *rowsPlacedAt = nullptr;
    FrameArray<uint8_t> image;               // image mode
    FrameArray<uint16_t> intensityMap;       // profile mode
    FrameArray<uint16_t> rangeMap;           // profile mode, Mono16
    FrameArray<PointABC32f> pointsABC32f;    // profile mode, Coord3D_ABC32f
    FrameArray<PointABC16> pointsABC16;      // profile mode, Coord3D_ABC16
};

/// The sizes of the last fill; zero before the first.
struct FillSizes
{
    uint64_t dataSize = 0;        // bytes of frame data (and chunk data) written
    uint64_t descriptorSize = 0;  // GenDC descriptor bytes; 0 without GenDC
};

} // namespace PovixTL
} // namespace GenTLCore

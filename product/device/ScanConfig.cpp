/*
 * Holds the settings of an opened sensor and answers for whatever the current selectors point at.
 * A selector setter checks its range first, and later getters and setters use the stored value as
 * an array index without checking again. Trigger locks, scale limits and geometry maxima are
 * worked out from the stored settings at each call, so they follow whatever was written last.
 * Writes to the Scan3d scale, offset and coordinate source also raise a counter, by which a reader
 * notices that it must fetch the values again.
 */
#include "product/device/ScanConfig.h"

#include <string>

#include "core/LastError.h"
#include "core/ScopedLock.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// A selector outside its range is refused with the code a register gives for a bad value;
// the stored selector stays a valid index.
GC_ERROR RefuseSelector(const char *name, int32_t value, int32_t count)
{
    // The upper bound is printed as count - 1 because count is the array size: a trigger selector
    // of 5 gives "SetTriggerSelector: 5 is outside 0 to 2".
    const std::string text = std::string("Set") + name + ": " + std::to_string(value) + " is outside 0 to " +
                             std::to_string(count - 1);
    return Refuse(GC_ERR_INVALID_PARAMETER, text);
}

bool InRange(int32_t value, int32_t count) { return value >= 0 && value < count; }

// sensorPixels / decimation - used, never below 0: a decimation of 0 (a sensor step of
// 65535) counts as 1, and a region larger than the sensor leaves no room rather than
// wrapping round to a huge maximum.
uint64_t Room(uint64_t sensorPixels, uint16_t decimation, uint64_t used)
{
    // Integer division drops the remainder before the used part is taken off: 2048 pixels at
    // decimation 2 with 100 used leave 924, and with 1100 used leave 0.
    const uint64_t pixels = sensorPixels / (decimation == 0 ? 1u : uint64_t(decimation));
    return pixels > used ? pixels - used : 0;
}

} // namespace

// The order of the push_back calls is the component index: in region 1 entry 0 is the intensity
// and entry 1 the range, and the accessors index them without a size check. The mutex comes last,
// so an allocation that throws before it leaves no mutex behind, as the destructor would not run.
ScanConfig::ScanConfig()
{
    triggers[TriggerAcquisitionActive].source = TriggerSourceLine4;
    regions[0].mode = 1;
    regions[0].components.push_back(ComponentSettings{true, PixelFormatMono8});
    regions[1].height = 1;
    regions[1].components.push_back(ComponentSettings{true, PixelFormatMono10});
    regions[1].components.push_back(ComponentSettings{true, PixelFormatCoord3D_ABC32f});
    RecursiveMutex::Create(configMutex);
}

ScanConfig::~ScanConfig() { RecursiveMutex::Destroy(configMutex); }

// The stored choice survives a visit to region 0: with 1 stored, this reads 0 there and 1 again
// once region 1 is selected.
int32_t ScanConfig::GetComponentSelector() const { return regionSelector == 0 ? 0 : componentSelector; }

GC_ERROR ScanConfig::SetComponentSelector(int32_t value)
{
    // The range is checked before the region, so a bad value is refused even while region 0 is
    // selected and nothing would be stored.
    if (!InRange(value, kComponentCount))
        return RefuseSelector("ComponentSelector", value, kComponentCount);
    if (regionSelector != 0)
        componentSelector = value;
    return GC_ERR_SUCCESS;
}

GC_ERROR ScanConfig::SetChunkComponentSelector(int32_t value)
{
    if (!InRange(value, kComponentCount))
        return RefuseSelector("ChunkComponentSelector", value, kComponentCount);
    chunkComponentSelector = value;
    return GC_ERR_SUCCESS;
}

GC_ERROR ScanConfig::SetTriggerSelector(int32_t value)
{
    if (!InRange(value, kTriggerCount))
        return RefuseSelector("TriggerSelector", value, kTriggerCount);
    triggerSelector = value;
    return GC_ERR_SUCCESS;
}

GC_ERROR ScanConfig::SetScan3dCoordinateSelector(int32_t value)
{
    if (!InRange(value, kCoordinateCount))
        return RefuseSelector("Scan3dCoordinateSelector", value, kCoordinateCount);
    scan3dCoordinateSelector = value;
    return GC_ERR_SUCCESS;
}

GC_ERROR ScanConfig::SetScan3dCoordinateSource(int32_t value)
{
    if (!InRange(value, kCoordinateSourceCount))
        return RefuseSelector("Scan3dCoordinateSource", value, kCoordinateSourceCount);
    if (scan3dCoordinateSelector == 1) {
        ScopedLock lock(configMutex);
        scan3dCoordinateSource = value;
        // Raised after the value and under the same lock, so a reader that sees the new count and
        // then takes the mutex finds the new source.
        scan3dChanges.fetch_add(1, std::memory_order_release);
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR ScanConfig::SetLineSelector(int32_t value)
{
    if (!InRange(value, kLineCount))
        return RefuseSelector("LineSelector", value, kLineCount);
    lineSelector = value;
    return GC_ERR_SUCCESS;
}

GC_ERROR ScanConfig::SetEncoderSelector(int32_t value)
{
    if (!InRange(value, kEncoderCount))
        return RefuseSelector("EncoderSelector", value, kEncoderCount);
    encoderSelector = value;
    return GC_ERR_SUCCESS;
}

// The lock covers this one read only, as in the switch accessors below; two calls in a row may see
// settings from different moments.
bool ScanConfig::IsChunkModeActive() const
{
    ScopedLock lock(configMutex);
    return chunkModeActive;
}

void ScanConfig::SetChunkModeActive(bool on)
{
    ScopedLock lock(configMutex);
    chunkModeActive = on;
}

bool ScanConfig::IsChunkPictureCounterEnabled() const
{
    ScopedLock lock(configMutex);
    return chunkPictureCounterEnabled;
}

void ScanConfig::SetChunkPictureCounterEnabled(bool on)
{
    ScopedLock lock(configMutex);
    chunkPictureCounterEnabled = on;
}

bool ScanConfig::IsChunkEncoderEnabled() const
{
    ScopedLock lock(configMutex);
    return chunkEncoderEnabled;
}

void ScanConfig::SetChunkEncoderEnabled(bool on)
{
    ScopedLock lock(configMutex);
    chunkEncoderEnabled = on;
}

bool ScanConfig::IsChunkUserIOEnabled() const
{
    ScopedLock lock(configMutex);
    return chunkUserIOEnabled;
}

void ScanConfig::SetChunkUserIOEnabled(bool on)
{
    ScopedLock lock(configMutex);
    chunkUserIOEnabled = on;
}

bool ScanConfig::IsGenDCStreaming() const
{
    ScopedLock lock(configMutex);
    return genDCStreaming;
}

void ScanConfig::SetGenDCStreaming(bool on)
{
    ScopedLock lock(configMutex);
    genDCStreaming = on;
}

bool ScanConfig::IsComponentEnabled() const
{
    ScopedLock lock(configMutex);
    // Region 0 has a single component while componentSelector may still hold 1, so the index is
    // fixed at 0 here.
    if (regionSelector == 0)
        return regions[0].components[0].enable;
    return regions[1].components[componentSelector].enable;
}

uint32_t ScanConfig::GetPixelFormat() const
{
    ScopedLock lock(configMutex);
    if (regionSelector == 0)
        return regions[0].components[0].pixelFormat;
    return regions[1].components[componentSelector].pixelFormat;
}

void ScanConfig::SetComponentEnabled(bool on)
{
    ScopedLock lock(configMutex);
    regions[1].components[componentSelector].enable = on;
}

void ScanConfig::SetPixelFormat(uint32_t pfnc)
{
    ScopedLock lock(configMutex);
    regions[1].components[componentSelector].pixelFormat = pfnc;
}

// Each of the two triggers reports the other's mode: while AcquisitionActive is on, FrameStart
// reads as locked, and the reverse.
bool ScanConfig::GetTriggerModeLock() const
{
    switch (triggerSelector) {
    case TriggerAcquisitionActive: return triggers[TriggerFrameStart].mode;
    case TriggerFrameStart: return triggers[TriggerAcquisitionActive].mode;
    default: return false;
    }
}

bool ScanConfig::IsLineInput(int32_t lineNumber) const
{
    // Checked before the subtraction, so that 0 or a number above 4 cannot index outside the
    // array.
    if (lineNumber < 1 || lineNumber > kLineCount)
        return false;
    return lines[lineNumber - 1].mode == 0;
}

int32_t ScanConfig::FormatIndex(uint32_t pfnc)
{
    switch (pfnc) {
    case PixelFormatCoord3D_ABC16: return 1;
    case PixelFormatMono16: return 2;
    default: return 0;
    }
}

const Scan3dAxisSettings &ScanConfig::SelectedAxis() const
{
    // The record follows the range component's format, whichever region or component is selected,
    // so changing that format switches the values seen for the same coordinate.
    return scan3d[FormatIndex(GetRangeFormat())][scan3dCoordinateSelector];
}

Scan3dAxisSettings &ScanConfig::SelectedAxis()
{
    return scan3d[FormatIndex(GetRangeFormat())][scan3dCoordinateSelector];
}

void ScanConfig::SetScan3dCoordinateScale(float value)
{
    Scan3dAxisSettings &r = SelectedAxis();
    // Written as a negated "inside" test because every comparison with NaN is false; testing for
    // "outside" would let NaN through.
    if (!(value >= r.scaleMin && value <= r.scaleMax))
        return;
    ScopedLock lock(configMutex);
    // Coordinate 1 keeps one scale across the range formats, so a later format change does not
    // bring back an older one. The others change only the record of the current format.
    if (scan3dCoordinateSelector == 1) {
        for (auto &format : scan3d)
            format[1].scale = value;
    } else {
        r.scale = value;
    }
    // Reached only by an accepted value; a refused one has returned above and causes no new fetch.
    scan3dChanges.fetch_add(1, std::memory_order_release);
}

void ScanConfig::SetScan3dCoordinateOffset(float value)
{
    Scan3dAxisSettings &r = SelectedAxis();
    if (!(value >= r.offsetMin && value <= r.offsetMax))
        return;
    ScopedLock lock(configMutex);
    if (scan3dCoordinateSelector == 1) {
        for (auto &format : scan3d)
            format[1].offset = value;
    } else {
        r.offset = value;
    }
    scan3dChanges.fetch_add(1, std::memory_order_release);
}

bool ScanConfig::GetScaleOffsetLock() const
{
    // Coordinate 0 is free only in Mono16, coordinate 1 in every format, and coordinate 2 in none.
    switch (scan3dCoordinateSelector) {
    case 0: return GetRangeFormat() != PixelFormatMono16;
    case 1: return false;
    default: return true;
    }
}

ProfileState ScanConfig::GetLastProfile() const
{
    // The copy is complete before the lock is released, so its fields all come from the same
    // SetLastProfile call.
    ScopedLock lock(configMutex);
    return lastProfile;
}

void ScanConfig::SetLastProfile(const ProfileState &state)
{
    ScopedLock lock(configMutex);
    lastProfile = state;
}

uint32_t ScanConfig::GetWidthMax()
{
    widthMax = Room(sensorWidth, decimationHorizontal, regions[0].offsetX);
    // Only the returned value is doubled; the member keeps the plain one. With 2048 pixels,
    // decimation 1 and offset 0, widthMax holds 2048 while the call returns 4096.
    if (regionSelector == 1 && signalEnable == 3)
        return uint32_t(widthMax * 2);
    return uint32_t(widthMax);
}

uint32_t ScanConfig::GetROI1HeightMax()
{
    heightMax = Room(sensorHeight, decimationVertical, regions[0].offsetY);
    return uint32_t(heightMax);
}

uint32_t ScanConfig::GetOffsetXMax()
{
    // Counterpart of the width limit, with width and offset exchanged: 2048 pixels at decimation 2
    // and a width of 1000 leave an offset of at most 24.
    offsetXMax = Room(sensorWidth, decimationHorizontal, regions[0].width);
    return uint32_t(offsetXMax);
}

uint32_t ScanConfig::GetOffsetYMax()
{
    offsetYMax = Room(sensorHeight, decimationVertical, regions[0].height);
    return uint32_t(offsetYMax);
}

} // namespace PovixTL
} // namespace GenTLCore

// Geometry, region of interest, decimation, field of view and line rate.

#include <algorithm>
#include <cmath>
#include <ostream>

#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "product/device/SensorControl.h"
#include "product/device/SensorNumbers.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

constexpr uint32_t kRegionPauseMs = 300;
constexpr uint32_t kMaxFpsUnknown = 4000;
constexpr uint64_t kMinimumRegionSide = 32;
// The consumer's region of each axis in SensorControl::regionRequests.
constexpr int kHorizontalRequest = 0;
constexpr int kVerticalRequest = 1;
// The most points the SDK delivers for one profile (2048 columns, up to 4 echoes). The
// per-profile arrays are never made larger, whatever width the sensor reports.
constexpr uint64_t kMaxProfilePoints = 2048 * 4;

bool UsableLength(float v) { return std::isfinite(v) && v > 0; }

} // namespace

int32_t SensorControl::ReadSensorWidth()
{
    uint64_t v = 0;
    const int32_t r = ReadFeatureULong("GetPixelXMax", v);
    if (r == 0)
        scanConfig->sensorWidth = v;
    return r;
}

int32_t SensorControl::ReadSensorHeight()
{
    uint64_t v = 0;
    const int32_t r = ReadFeatureULong("GetPixelZMax", v);
    if (r == 0)
        scanConfig->sensorHeight = v;
    return r;
}

namespace {

// A step of -1 or 65535 makes a decimation of 0, which the limits and the decimation writes
// would divide by: refused, the previous decimation stays.
int32_t StoreDecimation(int32_t result, int32_t step, uint16_t &decimation, const char *what)
{
    if (result != 0)
        return result;
    const uint16_t d = uint16_t(step + 1);
    if (d == 0) {
        TL_LOG("TLErr", LogLevelAlways) << what << " step " << step << " from the sensor gives decimation 0; kept "
                                        << decimation << std::endl;
        return -5;
    }
    decimation = d;
    return 0;
}

} // namespace

int32_t SensorControl::ReadDecimationHorizontal()
{
    int32_t step = 0;
    const int32_t r = ReadFeatureInt("GetROI1StepX", step);
    return StoreDecimation(r, step, scanConfig->decimationHorizontal, "ROI1StepX");
}

int32_t SensorControl::ReadDecimationVertical()
{
    int32_t step = 0;
    const int32_t r = ReadFeatureInt("GetROI1StepZ", step);
    return StoreDecimation(r, step, scanConfig->decimationVertical, "ROI1StepZ");
}

int32_t SensorControl::ReadWidth()
{
    uint64_t v = 0;
    const int32_t r = ReadFeatureULong("GetROI1WidthX", v);
    if (r == 0) {
        ScanConfig &c = *scanConfig;
        c.regions[0].width = uint32_t(v);
        c.regions[1].width = uint32_t(c.signalEnable == 3 ? v * 2 : v);
    }
    return r;
}

int32_t SensorControl::ReadRoiHeight()
{
    uint64_t v = 0;
    const int32_t r = ReadFeatureULong("GetROI1HeightZ", v);
    if (r == 0)
        scanConfig->regions[0].height = uint32_t(v);
    return r;
}

int32_t SensorControl::ReadAmountProfiles()
{
    uint64_t v = 0;
    const int32_t r = ReadFeatureULong("GetAmountProfilesY", v);
    if (r == 0)
        scanConfig->regions[1].height = v == 0 ? 1 : uint32_t(v);
    return r;
}

int32_t SensorControl::ReadHeight()
{
    return scanConfig->GetRegionSelector() != 0 ? ReadAmountProfiles() : ReadRoiHeight();
}

int32_t SensorControl::ReadOffsetX()
{
    uint32_t v = 0;
    const int32_t r = ReadFeatureUInt("GetROI1OffsetX", v);
    if (r == 0)
        scanConfig->regions[0].offsetX = v;
    return r;
}

int32_t SensorControl::ReadOffsetY()
{
    uint32_t v = 0;
    const int32_t r = ReadFeatureUInt("GetROI1OffsetZ", v);
    if (r == 0)
        scanConfig->regions[0].offsetY = v;
    return r;
}

int32_t SensorControl::ReadMaxFps()
{
    ScopedLock lock(controlMutex);
    uint32_t v = 0;
    const int32_t r = ReadFeatureUInt("GetMaxFps", v);
    if (r == OSTREK_READDATAFEATURENOTDEFINED) {
        scanConfig->maxFps = kMaxFpsUnknown;
        return 0;
    }
    if (r != 0)
        return r;
    if (v == 0) {
        // Every line time would exceed a maximum of 0 and its inverse is infinite.
        TL_LOG("TLErr", LogLevelAlways) << "MaxFps 0 from the sensor ignored; kept " << scanConfig->maxFps
                                        << std::endl;
        return -5;
    }
    scanConfig->maxFps = v;
    return 0;
}

int32_t SensorControl::ReadLineRate()
{
    ScopedLock lock(controlMutex);
    float t = 0;
    const int32_t r = ReadFeatureFloat("GetAcquisitionLineTime", t);
    if (r != 0)
        return r;
    if (!UsableLength(t)) {
        TL_LOG("TLErr", LogLevelAlways) << "Line time " << t << " from the sensor ignored" << std::endl;
        return -5;
    }
    ReadMaxFps();
    ScanConfig &c = *scanConfig;
    // A maximum of 0 is not known yet (its read failed): there is nothing to compare with.
    if (c.maxFps != 0 && 1000000.0 / double(t) > double(c.maxFps)) {
        TL_LOG("Control", LogLevelDebug)
            << " AcquisitionLinerate is greater than maxFps, so set AcquisitionLinerate = maxFps: " << c.maxFps
            << std::endl;
        const float limited = float(1000000.0 / double(c.maxFps));
        // A sensor that refuses the limited line time still runs at its own.
        c.lineTime = WriteFeatureInt("SetAcquisitionLineTime", TruncateToInt32(limited)) ? limited : t;
    } else {
        c.lineTime = t;
    }
    TL_LOG("Control", LogLevelDebug) << "Read Acquisition LineTime" << c.lineTime << std::endl;
    return 0;
}

bool SensorControl::WriteLineRate(float rate)
{
    ScopedLock lock(controlMutex);
    if (!UsableLength(rate)) {
        // A rate below 1 reaches here as 0: its line time would be infinite.
        TL_LOG("TLErr", LogLevelAlways) << "Write Acquisition FrameRate " << rate << " refused" << std::endl;
        return false;
    }
    // The sensor takes whole microseconds: the line time it runs at is the one sent.
    const int32_t lineTime = TruncateToInt32(1000000.0 / double(rate));
    if (!WriteFeatureInt("SetAcquisitionLineTime", lineTime))
        return false;
    scanConfig->lineTime = float(lineTime);
    TL_LOG("Control", LogLevelDebug) << "Write Acquisition FrameRate" << rate << std::endl;
    return true;
}

// The region writes store their value, and pause for the sensor to apply it, only once the
// sensor has taken the command: a refused one leaves the region as the sensor has it.

bool SensorControl::WriteRoiHeight(uint64_t value)
{
    ScopedLock lock(controlMutex);
    if (!WriteFeatureULong("SetROI1HeightZ", value))
        return false;
    regionRequests[kVerticalRequest].valid = false;
    scanConfig->regions[0].height = uint32_t(value);
    return true;
}

bool SensorControl::WriteHeight(uint64_t value)
{
    ScopedLock lock(controlMutex);
    if (scanConfig->GetRegionSelector() != 0) {
        if (!WriteFeatureULong("SetAmountProfilesY", value))
            return false;
        // As on a read: a frame has at least one profile.
        scanConfig->regions[1].height = value == 0 ? 1 : uint32_t(value);
    } else if (!WriteRoiHeight(value)) {
        return false;
    }
    clock->SleepMs(kRegionPauseMs);
    return true;
}

bool SensorControl::WriteWidth(uint64_t value)
{
    ScopedLock lock(controlMutex);
    if (!WriteFeatureULong("SetROI1WidthX", value))
        return false;
    regionRequests[kHorizontalRequest].valid = false;
    ScanConfig &c = *scanConfig;
    c.regions[0].width = uint32_t(value);
    c.regions[1].width = uint32_t(c.signalEnable == 3 ? value * 2 : value);
    clock->SleepMs(kRegionPauseMs);
    ReadWidth();  // the sensor keeps whole columns of its own granularity
    return true;
}

bool SensorControl::WriteOffsetX(uint64_t value)
{
    ScopedLock lock(controlMutex);
    if (!WriteFeatureULong("SetROI1OffsetX", value))
        return false;
    regionRequests[kHorizontalRequest].valid = false;
    scanConfig->regions[0].offsetX = uint32_t(value);
    clock->SleepMs(kRegionPauseMs);
    ReadOffsetX();  // the sensor keeps an offset of its own granularity
    return true;
}

bool SensorControl::WriteOffsetY(uint64_t value)
{
    ScopedLock lock(controlMutex);
    if (!WriteFeatureULong("SetROI1OffsetZ", value))
        return false;
    regionRequests[kVerticalRequest].valid = false;
    scanConfig->regions[0].offsetY = uint32_t(value);
    clock->SleepMs(kRegionPauseMs);
    return true;
}

namespace {

bool UsableDecimation(int32_t d, const char *what)
{
    if (d >= 1 && d <= 65535)
        return true;
    // 0 divides by zero in the ratio and sends a step of -1; more does not fit 16 bits.
    TL_LOG("TLErr", LogLevelAlways) << what << " " << d << " refused" << std::endl;
    return false;
}

} // namespace

// One axis of the region that a decimation rescales: its step command, the decimation, the
// sensor's pixels and the size and offset of Region0 it changes, the writes that send them,
// and the consumer's region of the axis (regionRequests).
struct SensorControl::DecimationAxis
{
    const char *feature;
    const char *stepCommand;
    uint16_t ScanConfig::*decimation;
    uint64_t ScanConfig::*sensorPixels;
    uint32_t RegionSettings::*size;
    uint32_t RegionSettings::*offset;
    bool (SensorControl::*writeSize)(uint64_t);
    bool (SensorControl::*writeOffset)(uint64_t);
    int request;
};

namespace {

const SensorControl::DecimationAxis kHorizontal = {
    "DecimationHorizontal",        "SetROI1StepX",          &ScanConfig::decimationHorizontal,
    &ScanConfig::sensorWidth,      &RegionSettings::width,  &RegionSettings::offsetX,
    &SensorControl::WriteWidth,    &SensorControl::WriteOffsetX, kHorizontalRequest,
};
const SensorControl::DecimationAxis kVertical = {
    "DecimationVertical",          "SetROI1StepZ",          &ScanConfig::decimationVertical,
    &ScanConfig::sensorHeight,     &RegionSettings::height, &RegionSettings::offsetY,
    &SensorControl::WriteRoiHeight, &SensorControl::WriteOffsetY, kVerticalRequest,
};

} // namespace

// A decimation change is one change of the region (step, then size and offset rescaled), so a
// refusal puts back what the sensor took of it, newest first: a retry then rescales the
// region again, and the sensor never keeps a new step with a size that was meant for the old
// one (and may not fit the new). Each write stores only what the sensor took, so a put-back
// the sensor refuses too leaves the store true.
//
// The region is rescaled from the consumer's region in the sensor's pixels: the one the last
// change rescaled while no size or offset was written since, else the region as it stands.
// So a change back gives the consumer's region again rather than a rescaled rescale (a side
// raised to the minimum would double). The size keeps the minimum of 32 as far as the sensor
// has the pixels, and the offset moves in as far as the region needs to stay on the sensor.
// controlMutex held.
bool SensorControl::WriteDecimation(const DecimationAxis &axis, int32_t d)
{
    if (!UsableDecimation(d, axis.feature))
        return false;
    ScanConfig &c = *scanConfig;
    uint16_t &decimation = c.*axis.decimation;
    RegionSettings &region = c.regions[0];
    RegionRequest &request = regionRequests[axis.request];
    const RegionRequest previousRequest = request;
    const uint16_t previous = decimation;
    const uint32_t previousSize = region.*axis.size;
    // A decimation never read counts as 1.
    const uint64_t scale = previous == 0 ? 1 : previous;
    const RegionRequest wanted =
        request.valid ? request : RegionRequest{true, region.*axis.size * scale, region.*axis.offset * scale};
    // A refused step leaves the region alone: scaling it for a decimation the sensor does not
    // use would make it wrong.
    if (!WriteFeatureInt(axis.stepCommand, d - 1))
        return false;
    decimation = uint16_t(d);
    // 0 while the sensor's size is not known: then nothing bounds the region.
    const uint64_t pixels = c.*axis.sensorPixels / uint64_t(d);
    uint64_t size = std::max(wanted.size / uint64_t(d), kMinimumRegionSide);
    uint64_t offset = wanted.offset / uint64_t(d);
    if (pixels != 0) {
        size = std::min(size, pixels);
        offset = std::min(offset, pixels - size);
    }
    const bool sizeTaken = (this->*axis.writeSize)(size);
    if (sizeTaken && (this->*axis.writeOffset)(offset)) {
        request = wanted;
        return true;
    }
    if ((!sizeTaken || (this->*axis.writeSize)(previousSize)) &&
        WriteFeatureInt(axis.stepCommand, int32_t(previous) - 1))
        decimation = previous;
    request = previousRequest;
    return false;
}

bool SensorControl::WriteDecimationHorizontal(int32_t d)
{
    ScopedLock lock(controlMutex);
    return WriteDecimation(kHorizontal, d);
}

bool SensorControl::WriteDecimationVertical(int32_t d)
{
    ScopedLock lock(controlMutex);
    return WriteDecimation(kVertical, d);
}

void SensorControl::ReadGeometry()
{
    ScanConfig &c = *scanConfig;
    int32_t signal = 0;
    if (ReadFeatureInt("GetSignalEnable", signal) == 0)
        c.signalEnable = signal;
    ReadSensorWidth();
    ReadSensorHeight();
    ReadDecimationHorizontal();
    ReadDecimationVertical();
    ReadWidth();
    ReadRoiHeight();
    ReadAmountProfiles();
    ReadOffsetX();
    ReadOffsetY();
    c.GetWidthMax();
    c.GetROI1HeightMax();
    c.GetOffsetXMax();
    c.GetOffsetYMax();
    const size_t points = size_t(std::min<uint64_t>(c.regions[1].width, kMaxProfilePoints));
    profileX.resize(points);
    profileZ.resize(points);
    profileIntensity.resize(points);
}

void SensorControl::ReadFieldOfView()
{
    ScanConfig &c = *scanConfig;
    float w = 0, z0 = 0, r = 0, p = 0;
    ReadFeatureFloat("GetFieldWidthXEnd", w);
    ReadFeatureFloat("GetWorkingRangeZStart", z0);
    ReadFeatureFloat("GetMeasuringRangeZ", r);
    ReadFeatureFloat("GetFieldWidthXStart", c.fieldWidthXStart);
    ReadFeatureFloat("GetPixelXMax", p);

    const float h = w * 0.5f;
    const float z1 = r + z0;
    const float r1 = z1 - z0;
    for (int f = 0; f < kRangeFormatCount; ++f) {
        Scan3dAxisSettings &b = c.scan3d[f][1];
        b.scale = 0.01f;
        b.scaleMin = 0.00001f;
        b.scaleMax = 10.0f;
        b.offset = 0;
        b.offsetMin = -1000.0f;
        b.offsetMax = 1000.0f;
        b.axisMin = 0;
        b.axisMax = 0;
    }
    // A failed read counts as 0, and a width or range of 0 would make a scale of 0 (or, for
    // the pixel count, an infinite one) that the conversion divides by: such an axis keeps
    // its previous records.
    if (UsableLength(w) && UsableLength(p)) {
        const float scales[] = {1.0f, 2 * h / 65535.0f, 2 * h / p};
        const float scaleMins[] = {1.0f, 2 * h / 65535.0f, 0.01f / p};
        const float offsets[] = {0, -h, -h};
        const float offsetMaxs[] = {0, -h, h - 0.01f};
        for (int f = 0; f < kRangeFormatCount; ++f) {
            Scan3dAxisSettings &a = c.scan3d[f][0];
            a.scale = scales[f];
            a.scaleMin = scaleMins[f];
            a.scaleMax = scales[f];
            a.offset = offsets[f];
            a.offsetMin = offsets[f];
            a.offsetMax = offsetMaxs[f];
            a.axisMin = -h;
            a.axisMax = h;
        }
    } else {
        TL_LOG("TLErr", LogLevelAlways) << "Field width " << w << " or pixel count " << p
                                        << " from the sensor unusable; X scales kept" << std::endl;
    }
    if (UsableLength(r) && UsableLength(r1) && std::isfinite(z0)) {
        for (int f = 0; f < kRangeFormatCount; ++f) {
            Scan3dAxisSettings &cz = c.scan3d[f][2];
            const float scale = f == 0 ? 1.0f : r1 / 65535.0f;
            const float offset = f == 0 ? 0.0f : z0;
            cz.scale = cz.scaleMin = cz.scaleMax = scale;
            cz.offset = cz.offsetMin = cz.offsetMax = offset;
            cz.axisMin = z0;
            cz.axisMax = z1;
        }
    } else {
        TL_LOG("TLErr", LogLevelAlways) << "Measuring range " << r << " from the sensor unusable; Z scales kept"
                                        << std::endl;
    }
}

} // namespace PovixTL
} // namespace GenTLCore

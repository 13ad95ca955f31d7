// The remote device's numeric writes. Each value is checked against the feature's limits in
// the description before it reaches the sensor or the scan configuration (a raw port write
// never passed through them); a write the sensor refuses is logged by the command channel and
// still succeeds, except RegionMode and ExposureTime.

#include <cfloat>
#include <cstdio>
#include <ostream>

#include "core/LastError.h"
#include "core/TLLogMessage.h"
#include "product/device/GenTLRemoteDevicePovix.h"
#include "product/device/RemoteDeviceRegisterChecks.h"
#include "product/device/RemoteDeviceRegisterTable.h"
#include "product/device/SensorNumbers.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

constexpr uint64_t kMinimumRoiSide = 32;
constexpr uint64_t kMaxProfilesPerFrame = 10000;
constexpr uint64_t kZeph1DecimationMax = 1280;
constexpr uint64_t kDecimationMax = 2;

// An enumeration or flag-like feature that goes to the sensor through one SensorControl
// write: its codes run from minimum to maximum.
struct CodeWrite
{
    uint32_t id;
    const char *feature;
    uint32_t minimum;
    uint32_t maximum;
};

const CodeWrite kCodeWrites[] = {
    {RegTriggerSource, "TriggerSource", TriggerSourceLine1, TriggerSourceSoftware},
    {RegTriggerDivider, "TriggerDivider", 1, 1000},
    {RegLineMode, "LineMode", 0, 1},
    {RegLineSource, "LineSource", 0, 1},
    {RegUserOutputValue, "UserOutputValue", 0, 1},
    {RegOutputFunction, "OutputFunction", 0, 2},
    {RegEncoderSourceA, "EncoderSourceA", 0, 1},
    {RegEncoderSourceB, "EncoderSourceB", 0, 1},
    {RegEncoderOutputMode, "EncoderOutputMode", 0, 4},
    {RegEncoderResetSource, "EncoderResetSource", 0, kLineCount},
    {RegEncoderResetActivation, "EncoderResetActivation", 0, 2},
    {RegSignalEnable, "SignalEnable", 1, 3},
    {RegSignalSelection, "SignalSelection", 0, 3},
    {RegSignalWidthMin, "SignalWidthMin", 0, 63},
    {RegSignalWidthMax, "SignalWidthMax", 0, 63},
    {RegSignalStrengthMin, "SignalStrengthMin", 0, 1023},
};

const CodeWrite *FindCodeWrite(uint32_t id)
{
    for (const CodeWrite &w : kCodeWrites)
        if (w.id == id)
            return &w;
    return nullptr;
}

// A float feature the sensor takes as whole microseconds.
struct TimeWrite
{
    uint32_t id;
    const char *feature;
    const char *command;
    float maximum;
};

const TimeWrite kTimeWrites[] = {
    {RegTriggerDelay, "TriggerDelay", "SetTriggerDelay", 5000.0f},
    {RegTimerDuration, "TimerDuration", "SetSyncOut", 100000.0f},
    {RegTimerDelay, "TimerDelay", "SetSyncOutDelay", 100000.0f},
};

// The pixel formats a component can carry: the 2D image is always Mono8, the profiles'
// intensity Mono10, their range one of the three 3D formats.
bool IsFormatOf(int32_t region, int32_t component, uint32_t pfnc)
{
    if (region == 0)
        return pfnc == PixelFormatMono8;
    if (component == 0)
        return pfnc == PixelFormatMono10;
    return pfnc == PixelFormatCoord3D_ABC32f || pfnc == PixelFormatCoord3D_ABC16 || pfnc == PixelFormatMono16;
}

std::string Hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

} // namespace

GC_ERROR GenTLRemoteDevicePovix::WriteCustomUInt32Register(uint32_t id, uint32_t value)
{
    if (const CodeWrite *w = FindCodeWrite(id)) {
        GC_ERROR err = CheckRange(w->feature, uint64_t(value), w->minimum, w->maximum);
        if (err == GC_ERR_SUCCESS && id == RegSignalEnable)
            err = CheckLayoutUnlocked(w->feature);  // FirstAndSecond doubles the profile width
        if (err != GC_ERR_SUCCESS)
            return err;
        return WriteSensorUInt32(id, value);
    }
    return WriteLocalUInt32(id, value);
}

// The checked enumeration codes of kCodeWrites, on to their SensorControl operation.
GC_ERROR GenTLRemoteDevicePovix::WriteSensorUInt32(uint32_t id, uint32_t value)
{
    SensorControl &control = *sensorControl;
    const int32_t code = int32_t(value);  // checked: far below 2^31
    switch (id) {
    case RegTriggerSource: control.WriteTriggerSource(code); break;
    case RegTriggerDivider: control.WriteFeatureUInt("SetTriggerEncoderStep", value - 1); break;
    case RegLineMode: control.WriteLineMode(code); break;
    case RegLineSource: control.WriteLineSource(code); break;
    case RegUserOutputValue: control.WriteUserOutputValue(code); break;
    case RegOutputFunction: control.WriteOutputFunction(code); break;
    case RegEncoderSourceA: control.WriteEncoderSourceA(code); break;
    case RegEncoderSourceB: control.WriteEncoderSourceB(code); break;
    case RegEncoderOutputMode: control.WriteFeatureUInt("SetEncoderTriggerFunction", value); break;
    case RegEncoderResetSource: return control.WriteEncoderResetSource(code);
    case RegEncoderResetActivation: control.WriteEncoderResetActivation(code); break;
    case RegSignalEnable: control.WriteSignalEnable(code); break;
    case RegSignalSelection: control.WriteFeatureUInt("SetSignalSelection", value); break;
    case RegSignalWidthMin: control.WriteFeatureUInt("SetSignalWidthMin", value); break;
    case RegSignalWidthMax: control.WriteFeatureUInt("SetSignalWidthMax", value); break;
    case RegSignalStrengthMin: control.WriteFeatureUInt("SetSignalStrengthMin", value); break;
    default: return UnknownRegister(id, "uint32", true);
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLRemoteDevicePovix::WriteLocalUInt32(uint32_t id, uint32_t value)
{
    SensorControl &control = *sensorControl;
    ScanConfig &c = *scanConfig;
    const bool on = value != 0;
    // Selectors are checked by their setters; a value above 2^31 - 1 arrives negative there.
    const int32_t selector = int32_t(value);
    GC_ERROR err = GC_ERR_SUCCESS;
    switch (id) {
    case RegWidth:
        if ((err = CheckLayoutUnlocked("Width")) != GC_ERR_SUCCESS ||
            (err = CheckRange("Width", uint64_t(value), kMinimumRoiSide, c.GetWidthMax())) != GC_ERR_SUCCESS)
            return err;
        control.WriteWidth(value);
        break;
    case RegHeight: {
        const bool profiles = c.GetRegionSelector() != 0;
        if ((err = CheckLayoutUnlocked("Height")) != GC_ERR_SUCCESS ||
            (err = CheckRange("Height", uint64_t(value), profiles ? 1 : kMinimumRoiSide,
                              profiles ? kMaxProfilesPerFrame : c.GetROI1HeightMax())) != GC_ERR_SUCCESS)
            return err;
        control.WriteHeight(value);
        break;
    }
    case RegOffsetX:
        if ((err = CheckRange("OffsetX", uint64_t(value), 0, c.GetOffsetXMax())) != GC_ERR_SUCCESS)
            return err;
        control.WriteOffsetX(value);
        break;
    case RegOffsetY:
        if ((err = CheckRange("OffsetY", uint64_t(value), 0, c.GetOffsetYMax())) != GC_ERR_SUCCESS)
            return err;
        control.WriteOffsetY(value);
        break;
    case RegDecimationHorizontal:
        if ((err = CheckLayoutUnlocked("DecimationHorizontal")) != GC_ERR_SUCCESS ||
            (err = CheckRange("DecimationHorizontal", uint64_t(value), 1,
                              control.IsZeph1Device() ? kZeph1DecimationMax : kDecimationMax)) != GC_ERR_SUCCESS)
            return err;
        control.WriteDecimationHorizontal(int32_t(value));
        break;
    case RegDecimationVertical:
        if ((err = CheckLayoutUnlocked("DecimationVertical")) != GC_ERR_SUCCESS ||
            (err = CheckRange("DecimationVertical", uint64_t(value), 1, kDecimationMax)) != GC_ERR_SUCCESS)
            return err;
        control.WriteDecimationVertical(int32_t(value));
        break;
    case RegRegionMode:
        if ((err = CheckLayoutUnlocked("RegionMode")) != GC_ERR_SUCCESS)
            return err;
        if (!control.SetCameraMode(on)) {
            TL_LOG("TLErr", LogLevelError) << "change RegionMode failed." << std::endl;
            return Refuse(GC_ERR_ERROR, "change RegionMode failed.");
        }
        break;
    case RegPixelFormat: return WritePixelFormat(value);
    case RegComponentEnable:
        if ((err = CheckLayoutUnlocked("ComponentEnable")) != GC_ERR_SUCCESS)
            return err;
        c.SetComponentEnabled(on);
        break;
    case RegChunkModeActive:
        if ((err = CheckLayoutUnlocked("ChunkModeActive")) != GC_ERR_SUCCESS)
            return err;
        c.SetChunkModeActive(on);
        break;
    case RegGenDCStreamingMode:
        if ((err = CheckLayoutUnlocked("GenDCStreamingMode")) != GC_ERR_SUCCESS)
            return err;
        c.SetGenDCStreaming(on);
        break;
    case RegChunkPictureCounterEnabled:
        if ((err = CheckLayoutUnlocked("ChunkEnable")) != GC_ERR_SUCCESS)
            return err;
        c.SetChunkPictureCounterEnabled(on);
        break;
    case RegChunkEncoderEnabled:
        if ((err = CheckLayoutUnlocked("ChunkEnable")) != GC_ERR_SUCCESS)
            return err;
        c.SetChunkEncoderEnabled(on);
        break;
    case RegChunkUserIOEnabled:
        if ((err = CheckLayoutUnlocked("ChunkEnable")) != GC_ERR_SUCCESS)
            return err;
        c.SetChunkUserIOEnabled(on);
        break;
    case RegAcquisitionStart:
        // A layout the frames cannot carry is refused there; a start command the sensor
        // refuses is only logged.
        return control.StartAcquisition();
    case RegAcquisitionStop: control.StopAcquisition(); break;
    case RegTriggerSoftware: control.TriggerSoftware(); break;
    case RegComponentSelector: return c.SetComponentSelector(selector);
    case RegChunkComponentSelector: return c.SetChunkComponentSelector(selector);
    case RegTriggerSelector: return c.SetTriggerSelector(selector);
    case RegScan3dCoordinateSelector: return c.SetScan3dCoordinateSelector(selector);
    case RegScan3dCoordinateSource: return c.SetScan3dCoordinateSource(selector);
    case RegLineSelector: return c.SetLineSelector(selector);
    case RegEncoderSelector: return c.SetEncoderSelector(selector);
    case RegRegionSelector: control.SetRegionSelector(selector); break;
    case RegTriggerMode: control.WriteTriggerMode(on); break;
    case RegLineInverter: control.WriteLineInverter(on); break;
    case RegInputLoad: control.WriteInputLoad(on); break;
    case RegEncoderReset: control.SendCommand("SetResetEncoder"); break;
    case RegDeviceReset: control.ResetSettings(); break;
    case RegAcquisitionMode:
    case RegDeviceFeaturePersistenceStart:
    case RegDeviceFeaturePersistenceEnd:
    case RegDeviceRegistersStreamingStart:
    case RegDeviceRegistersStreamingEnd:
        break;  // nothing to do: one mode, nothing persisted, no register streaming
    default: return UnknownRegister(id, "uint32", true);
    }
    return GC_ERR_SUCCESS;
}

// The format goes to the component that PixelFormat reads: Region0's 2D image, whose format
// is fixed, or the selected component of the profiles. Writing Region0's Mono8 must not land
// in a profile component, where the range would become Mono8 and no frame could start.
GC_ERROR GenTLRemoteDevicePovix::WritePixelFormat(uint32_t value)
{
    ScanConfig &c = *scanConfig;
    GC_ERROR err = CheckLayoutUnlocked("PixelFormat");
    if (err != GC_ERR_SUCCESS)
        return err;
    const int32_t region = c.GetRegionSelector();
    const int32_t component = c.GetComponentSelector();
    if (!IsFormatOf(region, component, value))
        return Refuse(GC_ERR_INVALID_PARAMETER, "PixelFormat: " + Hex32(value) + " is not a format of the selected component");
    if (region != 0)
        c.SetPixelFormat(value);
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLRemoteDevicePovix::WriteCustomInt32Register(uint32_t id, int32_t)
{
    return UnknownRegister(id, "int32", true);
}

GC_ERROR GenTLRemoteDevicePovix::WriteCustomFloat32Register(uint32_t id, float value)
{
    SensorControl &control = *sensorControl;
    ScanConfig &c = *scanConfig;
    GC_ERROR err = GC_ERR_SUCCESS;
    for (const TimeWrite &w : kTimeWrites) {
        if (w.id != id)
            continue;
        if ((err = CheckRange(w.feature, value, 0.0f, w.maximum)) != GC_ERR_SUCCESS)
            return err;
        control.WriteFeatureInt(w.command, TruncateToInt32(value));
        return GC_ERR_SUCCESS;
    }
    switch (id) {
    case RegAcquisitionLineRate: {
        // MaxFps is 0 only while the sensor never answered it: no upper limit is known then.
        const float maximum = c.maxFps != 0 ? float(c.maxFps) : FLT_MAX;
        if ((err = CheckRange("AcquisitionLineRate", value, 1.0f, maximum)) != GC_ERR_SUCCESS)
            return err;
        control.WriteLineRate(float(TruncateToInt32(value)));
        return GC_ERR_SUCCESS;
    }
    case RegExposureTime:
        if ((err = CheckRange("ExposureTime", value, 10.0f, 100000.0f)) != GC_ERR_SUCCESS)
            return err;
        if (!control.WriteFeatureInt("SetExposureTime", TruncateToInt32(value)))
            return Refuse(GC_ERR_ERROR, "Sending Command to Sensor failed.");
        control.SendCommand("SetCameraRegistersUpdateForce");
        return GC_ERR_SUCCESS;
    case RegScan3dCoordinateScale:
        // The conversion divides by the scale: 0 is never taken, whatever the limits say.
        if ((err = CheckRange("Scan3dCoordinateScale", value, c.GetScan3dCoordinateScaleMin(),
                              c.GetScan3dCoordinateScaleMax())) != GC_ERR_SUCCESS)
            return err;
        if (value == 0.0f)
            return Refuse(GC_ERR_INVALID_PARAMETER, "Scan3dCoordinateScale: 0 is no scale");
        c.SetScan3dCoordinateScale(value);
        return GC_ERR_SUCCESS;
    case RegScan3dCoordinateOffset:
        if ((err = CheckRange("Scan3dCoordinateOffset", value, c.GetScan3dCoordinateOffsetMin(),
                              c.GetScan3dCoordinateOffsetMax())) != GC_ERR_SUCCESS)
            return err;
        c.SetScan3dCoordinateOffset(value);
        return GC_ERR_SUCCESS;
    default: return UnknownRegister(id, "float32", true);
    }
}

} // namespace PovixTL
} // namespace GenTLCore

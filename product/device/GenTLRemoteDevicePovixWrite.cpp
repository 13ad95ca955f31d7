// The remote device's numeric writes. Each value is checked against the values the
// description offers for its register now (RemoteDeviceRegisterDomains and its conditions,
// the tables the description is generated from) before it reaches the sensor or the scan
// configuration: a raw port write never passed through the description's limits, nor its
// availabilities and locks. A write one of whose commands the sensor refused answers
// GC_ERR_ERROR (AnswerSensorWrites), and the operations leave the store saying what the
// sensor holds: they put back or record what the sensor took before the refusal (see
// SensorControl).

#include <ostream>

#include "core/LastError.h"
#include "core/TLLogMessage.h"
#include "product/device/GenTLRemoteDevicePovix.h"
#include "product/device/RemoteDeviceRegisterChecks.h"
#include "product/device/RemoteDeviceRegisterDomains.h"
#include "product/device/RemoteDeviceRegisterTable.h"
#include "product/device/SensorNumbers.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// A float feature the sensor takes as whole microseconds.
struct TimeWrite
{
    uint32_t id;
    const char *command;
};

const TimeWrite kTimeWrites[] = {
    {RegTriggerDelay, "SetTriggerDelay"},
    {RegTimerDuration, "SetSyncOut"},
    {RegTimerDelay, "SetSyncOutDelay"},
};

// The registers whose writes change the frame layout, with the feature that opens their
// refusal. SignalEnable's FirstAndSecond doubles the profile width.
struct LayoutWrite
{
    uint32_t id;
    const char *feature;
};

const LayoutWrite kLayoutWrites[] = {
    {RegWidth, "Width"},
    {RegHeight, "Height"},
    {RegDecimationHorizontal, "DecimationHorizontal"},
    {RegDecimationVertical, "DecimationVertical"},
    {RegRegionMode, "RegionMode"},
    {RegPixelFormat, "PixelFormat"},
    {RegComponentEnable, "ComponentEnable"},
    {RegChunkModeActive, "ChunkModeActive"},
    {RegGenDCStreamingMode, "GenDCStreamingMode"},
    {RegChunkPictureCounterEnabled, "ChunkEnable"},
    {RegChunkEncoderEnabled, "ChunkEnable"},
    {RegChunkUserIOEnabled, "ChunkEnable"},
    {RegSignalEnable, "SignalEnable"},
};

} // namespace

bool GenTLRemoteDevicePovix::StoredValue(uint32_t id, double &value)
{
    switch (id) {
    case RegMaxFps:
        // 0 only while the sensor never answered it: no maximum is known then.
        if (scanConfig->maxFps == 0)
            return false;
        value = scanConfig->maxFps;
        return true;
    case RegRegionSelector:
    case RegWidthMax:
    case RegROI1HeightMax:
    case RegOffsetXMax:
    case RegOffsetYMax:
    case RegDecimationHorizontalMax: {
        uint32_t v = 0;
        if (ReadLocalUInt32(id, v) != GC_ERR_SUCCESS)
            return false;
        value = v;
        return true;
    }
    case RegScan3dCoordinateScaleMin:
    case RegScan3dCoordinateScaleMax:
    case RegScan3dCoordinateOffsetMin:
    case RegScan3dCoordinateOffsetMax: {
        float v = 0;
        if (ReadLocalFloat32(id, v) != GC_ERR_SUCCESS)
            return false;
        value = v;
        return true;
    }
    default: return false;  // the sensor's (SignalWidthMin and SignalWidthMax)
    }
}

GC_ERROR GenTLRemoteDevicePovix::CheckDomain(uint32_t id, double value)
{
    const RegisterDomain *domain = FindRegisterDomain(id);
    if (domain == nullptr)
        return GC_ERR_SUCCESS;
    return CheckDomainValue(*domain, value,
                            [this](uint32_t bound, double &v) { return StoredValue(bound, v); });
}

bool GenTLRemoteDevicePovix::ReadConditionRegister(uint32_t id, int64_t &value)
{
    uint32_t v = 0;
    if (ReadCustomUInt32Register(id, v) != GC_ERR_SUCCESS)
        return false;
    value = v;
    return true;
}

GC_ERROR GenTLRemoteDevicePovix::CheckWrite(uint32_t id, double value)
{
    GC_ERROR err = CheckDomain(id, value);
    if (err != GC_ERR_SUCCESS)
        return err;
    for (const LayoutWrite &w : kLayoutWrites) {
        if (w.id == id && (err = CheckLayoutUnlocked(w.feature)) != GC_ERR_SUCCESS)
            return err;
    }
    const RegisterDomain *domain = FindRegisterDomain(id);
    if (domain == nullptr)
        return GC_ERR_SUCCESS;
    // The conditions' registers are read as a consumer reads them, but the check sends nothing.
    SensorControl::ReadsOnly checkReads(*sensorControl);
    return CheckDomainConditions(*domain, value,
                                 [this](uint32_t input, int64_t &v) { return ReadConditionRegister(input, v); });
}

GC_ERROR GenTLRemoteDevicePovix::AnswerSensorWrites(uint64_t refusedBefore, GC_ERROR result)
{
    if (result == GC_ERR_SUCCESS && SensorControl::RefusedWritesOnThisThread() != refusedBefore)
        return RefuseSensorWrite();
    return result;
}

GC_ERROR GenTLRemoteDevicePovix::WriteCustomUInt32Register(uint32_t id, uint32_t value)
{
    const uint64_t refused = SensorControl::RefusedWritesOnThisThread();
    return AnswerSensorWrites(refused, WriteUInt32(id, value));
}

GC_ERROR GenTLRemoteDevicePovix::WriteCustomFloat32Register(uint32_t id, float value)
{
    const uint64_t refused = SensorControl::RefusedWritesOnThisThread();
    return AnswerSensorWrites(refused, WriteFloat32(id, value));
}

GC_ERROR GenTLRemoteDevicePovix::WriteUInt32(uint32_t id, uint32_t value)
{
    const GC_ERROR err = CheckWrite(id, double(value));
    if (err != GC_ERR_SUCCESS)
        return err;
    SensorControl &control = *sensorControl;
    ScanConfig &c = *scanConfig;
    const bool on = value != 0;
    // Every enumeration and number is within its domain now: far below 2^31.
    const int32_t code = int32_t(value);
    switch (id) {
    case RegWidth: control.WriteWidth(value); break;
    case RegHeight: control.WriteHeight(value); break;
    case RegOffsetX: control.WriteOffsetX(value); break;
    case RegOffsetY: control.WriteOffsetY(value); break;
    case RegDecimationHorizontal: control.WriteDecimationHorizontal(code); break;
    case RegDecimationVertical: control.WriteDecimationVertical(code); break;
    case RegRegionMode:
        if (!control.SetCameraMode(on)) {
            TL_LOG("TLErr", LogLevelError) << "change RegionMode failed." << std::endl;
            return Refuse(GC_ERR_ERROR, "change RegionMode failed.");
        }
        break;
    case RegPixelFormat:
        // The format goes to the component that PixelFormat reads: Region0's 2D image, whose
        // format is fixed (its Mono8 is the one entry offered there), or the selected
        // component of the profiles. Region0's Mono8 must not land in a profile component,
        // where the range would become Mono8 and no frame could start.
        if (c.GetRegionSelector() != 0)
            c.SetPixelFormat(value);
        break;
    case RegComponentEnable: c.SetComponentEnabled(on); break;
    case RegChunkModeActive: c.SetChunkModeActive(on); break;
    case RegGenDCStreamingMode: c.SetGenDCStreaming(on); break;
    case RegChunkPictureCounterEnabled: c.SetChunkPictureCounterEnabled(on); break;
    case RegChunkEncoderEnabled: c.SetChunkEncoderEnabled(on); break;
    case RegChunkUserIOEnabled: c.SetChunkUserIOEnabled(on); break;
    case RegAcquisitionStart: return control.StartAcquisition();
    case RegAcquisitionStop: control.StopAcquisition(); break;
    case RegTriggerSoftware: control.TriggerSoftware(); break;
    case RegComponentSelector: return c.SetComponentSelector(code);
    case RegChunkComponentSelector: return c.SetChunkComponentSelector(code);
    case RegTriggerSelector: return c.SetTriggerSelector(code);
    case RegScan3dCoordinateSelector: return c.SetScan3dCoordinateSelector(code);
    case RegScan3dCoordinateSource: return c.SetScan3dCoordinateSource(code);
    case RegLineSelector: return c.SetLineSelector(code);
    case RegEncoderSelector: return c.SetEncoderSelector(code);
    case RegRegionSelector: control.SetRegionSelector(code); break;
    case RegTriggerMode: control.WriteTriggerMode(on); break;
    case RegTriggerSource: control.WriteTriggerSource(code); break;
    case RegTriggerDivider: control.WriteFeatureUInt("SetTriggerEncoderStep", value - 1); break;
    case RegLineMode: control.WriteLineMode(code); break;
    case RegLineInverter: control.WriteLineInverter(on); break;
    case RegLineSource: control.WriteLineSource(code); break;
    case RegUserOutputValue: control.WriteUserOutputValue(code); break;
    case RegOutputFunction: control.WriteOutputFunction(code); break;
    case RegInputLoad: control.WriteInputLoad(on); break;
    case RegEncoderSourceA: control.WriteEncoderSourceA(code); break;
    case RegEncoderSourceB: control.WriteEncoderSourceB(code); break;
    case RegEncoderOutputMode: control.WriteFeatureUInt("SetEncoderTriggerFunction", value); break;
    case RegEncoderResetSource: return control.WriteEncoderResetSource(code);
    case RegEncoderResetActivation: control.WriteEncoderResetActivation(code); break;
    case RegEncoderReset: control.SendCommand("SetResetEncoder"); break;
    case RegSignalEnable: control.WriteSignalEnable(code); break;
    case RegSignalSelection: control.WriteFeatureUInt("SetSignalSelection", value); break;
    case RegSignalWidthMin: control.WriteFeatureUInt("SetSignalWidthMin", value); break;
    case RegSignalWidthMax: control.WriteFeatureUInt("SetSignalWidthMax", value); break;
    case RegSignalStrengthMin: control.WriteFeatureUInt("SetSignalStrengthMin", value); break;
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

GC_ERROR GenTLRemoteDevicePovix::WriteCustomInt32Register(uint32_t id, int32_t)
{
    return UnknownRegister(id, "int32", true);
}

GC_ERROR GenTLRemoteDevicePovix::WriteFloat32(uint32_t id, float value)
{
    const GC_ERROR err = CheckWrite(id, double(value));
    if (err != GC_ERR_SUCCESS)
        return err;
    SensorControl &control = *sensorControl;
    ScanConfig &c = *scanConfig;
    for (const TimeWrite &w : kTimeWrites) {
        if (w.id == id) {
            control.WriteFeatureInt(w.command, TruncateToInt32(value));
            return GC_ERR_SUCCESS;
        }
    }
    switch (id) {
    case RegAcquisitionLineRate: control.WriteLineRate(float(TruncateToInt32(value))); return GC_ERR_SUCCESS;
    case RegExposureTime:
        // No register update after a refused exposure time.
        if (!control.WriteFeatureInt("SetExposureTime", TruncateToInt32(value)))
            return RefuseSensorWrite();
        control.SendCommand("SetCameraRegistersUpdateForce");
        return GC_ERR_SUCCESS;
    case RegScan3dCoordinateScale:
        // The conversion divides by the scale: 0 is never taken, whatever the limits say.
        if (value == 0.0f)
            return Refuse(GC_ERR_INVALID_PARAMETER, "Scan3dCoordinateScale: 0 is no scale");
        c.SetScan3dCoordinateScale(value);
        return GC_ERR_SUCCESS;
    case RegScan3dCoordinateOffset: c.SetScan3dCoordinateOffset(value); return GC_ERR_SUCCESS;
    default: return UnknownRegister(id, "float32", true);
    }
}

} // namespace PovixTL
} // namespace GenTLCore

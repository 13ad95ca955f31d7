// The remote device's numeric reads. A sensor-backed read either refreshes a scan
// configuration value through its SensorControl operation and answers that value, or reads
// the sensor feature directly; both report a failed sensor read through ReportReadError.

#include <algorithm>

#include "core/LastError.h"
#include "product/device/GenDCPayload.h"
#include "product/device/GenTLRemoteDevicePovix.h"
#include "product/device/PayloadLayout.h"
#include "product/device/RemoteDeviceRegisterDomains.h"
#include "product/device/RemoteDeviceRegisterTable.h"
#include "product/device/SensorNumbers.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// Ceilings for the answer of RegDecimationHorizontalMax in ReadLocalUInt32. Once a sensor width is
// stored, the answer can be lower than the ceiling, never higher.
constexpr uint32_t kZeph1DecimationMax = 1280;
constexpr uint32_t kDecimationMax = 2;

// A read straight from a sensor feature: command and the label of its error text.
struct DirectRead
{
    uint32_t id;
    const char *command;
    // Used only in the text ReportReadError builds ("Read <label> from ... failed with code ...");
    // it takes no part in the lookup or the command.
    const char *label;
};

// ReadCustomUInt32Register searches this table before anything else, so an id listed here never
// reaches the switches further down, even if one of them has a case for it. The value goes from
// the sensor straight into the caller's variable; no scan configuration field is copied.
const DirectRead kDirectUInt32Reads[] = {
    {RegLineStatusAll, "GetIOState", "LineStatursAll"},
    {RegEncoderOutputMode, "GetEncoderTriggerFunction", "EncoderOutputMode"},
    {RegSignalSelection, "GetSignalSelection", "SignalSelection"},
    {RegSignalWidthMin, "GetSignalWidthMin", "SignalWidthMin"},
    {RegSignalWidthMax, "GetSignalWidthMax", "SignalWidtMax"},
    {RegSignalStrengthMin, "GetSignalStrengthMin", "StrengthMin"},
};

// The float counterpart, searched first by ReadCustomFloat32Register. An entry suits only a
// feature whose float value is answered unchanged: ExposureTime is read as an integer and
// AcquisitionLineRate is computed, so both have their own cases instead.
const DirectRead kDirectFloat32Reads[] = {
    {RegTriggerDelay, "GetTriggerDelay", "TriggerDelay"},
    {RegTimerDuration, "GetSyncOut", "TimerDuration"},
    {RegTimerDelay, "GetSyncOutDelay", "TimerDelay"},
    {RegDeviceTemperature, "GetTemperature", "DeviceTemperature"},
};

// N is deduced from the array, so an entry can be added to either table without a count to keep in
// step. The pointer returned refers to a table with static lifetime and stays valid.
template <size_t N>
const DirectRead *FindDirectRead(const DirectRead (&table)[N], uint32_t id)
{
    for (const DirectRead &r : table)
        if (r.id == id)
            return &r;
    // Null is no error here: it tells the caller that the register is answered in another way.
    return nullptr;
}

uint32_t Flag(bool on) { return on ? 1 : 0; }

} // namespace

// Tries the sources in a fixed order: the direct table, the trigger divider, the reads that
// refresh the scan configuration, and last the local values. Only the last stage refuses an
// unknown id, so a new register has to be placed in exactly one of them, or the earlier stage
// wins.
GC_ERROR GenTLRemoteDevicePovix::ReadCustomUInt32Register(uint32_t id, uint32_t &value)
{
    if (const DirectRead *r = FindDirectRead(kDirectUInt32Reads, id))
        return ReportReadError(sensorControl->ReadFeatureUInt(r->command, value), r->label);
    if (id == RegTriggerDivider) {
        // The sensor counts the pulses it skips; the feature counts the divider. The failed
        // read's value is answered plus one too, though the consumer never sees it.
        const int32_t r = sensorControl->ReadFeatureUInt("GetTriggerEncoderStep", value);
        // A sensor step of 0 (no pulse skipped) reads as divider 1, a step of 3 as divider 4. The
        // write side has to apply the opposite shift for a value to read back as written.
        value += 1;
        return ReportReadError(r, "TriggerDivider");
    }
    GC_ERROR result = GC_ERR_SUCCESS;
    // True means that the id belonged to this stage, not that the read succeeded. A failed sensor
    // read also returns here with its error in result, and must not fall through to the local
    // values, which would refuse the id as unknown.
    if (ReadSensorUInt32(id, value, result))
        return result;
    return ReadLocalUInt32(id, value);
}

// Form 1 reads: the SensorControl operation refreshes the scan configuration, whose value is
// copied out whatever the operation returned. False for an id that is not one of them.
bool GenTLRemoteDevicePovix::ReadSensorUInt32(uint32_t id, uint32_t &value, GC_ERROR &result)
{
    SensorControl &control = *sensorControl;
    ScanConfig &c = *scanConfig;
    // RegionSelector is always 0 or 1: its setter stores nothing else.
    const RegionSettings &region = c.regions[c.GetRegionSelector()];
    // Each case sets both the status and the label for the shared exit below the switch. A case
    // that left the label null would make the std::string parameter of ReportReadError be built
    // from a null pointer, which is undefined.
    int32_t r = 0;
    const char *label = nullptr;
    switch (id) {
    case RegWidth:
        r = control.ReadWidth();
        // The order matters: region is a reference into the scan configuration, so copying after
        // the sensor call picks up the width that call has just refreshed. Copying first would
        // answer the previous one. The other cases follow the same pattern.
        value = region.width;
        label = "Width";
        break;
    case RegHeight:
        r = control.ReadHeight();
        value = region.height;
        label = "Height";
        break;
    case RegMaxFps:
        r = control.ReadMaxFps();
        value = c.maxFps;
        label = "MaxFps";
        break;
    case RegDecimationHorizontal:
        r = control.ReadDecimationHorizontal();
        value = c.decimationHorizontal;
        label = "DecimationHorizontal";
        break;
    case RegDecimationVertical:
        r = control.ReadDecimationVertical();
        value = c.decimationVertical;
        label = "DecimationVertical";
        break;
    case RegSensorWidth:
        r = control.ReadSensorWidth();
        value = uint32_t(c.sensorWidth);
        label = "SensorWidth";
        break;
    case RegSensorHeight:
        r = control.ReadSensorHeight();
        value = uint32_t(c.sensorHeight);
        label = "SensorHeight";
        break;
    case RegOffsetX:
        r = control.ReadOffsetX();
        // Offsets are taken from region 0 whatever RegionSelector says, unlike Width and Height,
        // which follow the selector.
        value = c.regions[0].offsetX;
        label = "OffsetX";
        break;
    case RegOffsetY:
        r = control.ReadOffsetY();
        value = c.regions[0].offsetY;
        label = "OffsetY";
        break;
    case RegLineMode:
        r = control.ReadLineMode();
        // GetSelectedLine follows LineSelector, so this register and the other line registers
        // below answer for whichever line is selected at the time of the read.
        value = uint32_t(c.GetSelectedLine().mode);
        label = "LineMode";
        break;
    case RegLineInverter:
        r = control.ReadLineInverter();
        value = Flag(c.GetSelectedLine().inverter);
        label = "LineInverter";
        break;
    // One I/O state read serves the register, and LineSelector then picks the entry of the
    // selected line. RegLineStatusAll does not use this array: it answers the sensor's GetIOState
    // value directly.
    case RegLineStatus:
        r = control.ReadIoState();
        value = c.lineStatus[c.GetLineSelector()];
        label = "LineStatus";
        break;
    case RegLineSource:
        r = control.ReadLineSource();
        value = uint32_t(c.GetSelectedLine().source);
        label = "LineSource";
        break;
    case RegUserOutputValue:
        r = control.ReadUserOutputValue();
        value = uint32_t(c.GetSelectedLine().userOutputValue);
        label = "UserOutputValue";
        break;
    case RegOutputFunction:
        r = control.ReadOutputFunction();
        value = uint32_t(c.GetSelectedLine().outputFunction);
        label = "OutputFunction";
        break;
    case RegInputLoad:
        r = control.ReadInputLoad();
        value = Flag(c.GetSelectedLine().inputLoad);
        label = "InputLoad";
        break;
    case RegSignalEnable:
        r = control.ReadSignalEnable();
        value = uint32_t(c.signalEnable);
        label = "SignalEnable";
        break;
    default:
        // No sensor command has been sent and neither value nor result has been touched, so the
        // caller can go on to the local values.
        return false;
    }
    result = ReportReadError(r, label);
    return true;
}

// Reads that report no sensor failure: scan configuration values, computed values,
// constants and the SensorControl queries that answer the register value themselves.
GC_ERROR GenTLRemoteDevicePovix::ReadLocalUInt32(uint32_t id, uint32_t &value)
{
    SensorControl &control = *sensorControl;
    ScanConfig &c = *scanConfig;
    switch (id) {
    case RegPayloadSize: {
        // The layout saturates instead of wrapping; a size the register cannot carry is no
        // size at all (a buffer of its low 32 bits would be too small).
        const uint64_t size = ComputePayloadSize(c);
        // UINT32_MAX itself still passes. One byte more, 4294967296, would become 0 in the cast
        // below.
        if (size > UINT32_MAX)
            return Refuse(GC_ERR_ERROR, "PayloadSize: " + std::to_string(size) + " bytes exceed the register");
        value = uint32_t(size);
        break;
    }
    // The whole table is built just to measure it, so the length agrees with the bytes
    // ReadCustomRawRegister builds from the same configuration. With GenDC off the table is empty
    // and the length is 0. The descriptor length works the same way.
    case RegGenDCFlowMappingTableLength: value = uint32_t(BuildFlowMappingTable(c).size()); break;
    case RegGenDCDescriptorLength: value = uint32_t(BuildPrefetchDescriptor(c).size()); break;
    case RegRegionMode: value = uint32_t(c.regions[c.GetRegionSelector()].mode); break;
    case RegAcquisitionMode: value = 1; break;  // Continuous, the only mode
    case RegChunkModeActive: value = Flag(c.IsChunkModeActive()); break;
    case RegComponentEnable: value = Flag(c.IsComponentEnabled()); break;
    case RegDecimationHorizontalMax: {
        // Never so far that the sensor's columns no longer hold the narrowest region Width
        // offers: its minimum would exceed its maximum.
        const uint32_t most = control.IsZeph1Device() ? kZeph1DecimationMax : kDecimationMax;
        // The lookup result is dereferenced unchecked, so RegWidth must keep its entry in the
        // domain table, with its minimum held there as a number.
        const uint64_t narrowest = uint64_t(FindRegisterDomain(RegWidth)->min.bound.value);
        // The zero tests come first because they guard the division; without a stored sensor width
        // the plain ceiling is answered. The division rounds down so that the narrowest region
        // still fits: 1000 columns and a narrowest width of 300 give 3, as 3 * 300 = 900 fits and
        // 4 * 300 = 1200 does not. A ceiling of 2 then lowers the answer to 2. The outer max turns
        // a quotient of 0 into 1, so the maximum is never below 1.
        value = c.sensorWidth == 0 || narrowest == 0
                    ? most
                    : uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(most, c.sensorWidth / narrowest)));
        break;
    }
    case RegPixelFormat: value = c.GetPixelFormat(); break;
    case RegComponentSelector: value = uint32_t(c.GetComponentSelector()); break;
    case RegChunkComponentSelector: value = uint32_t(c.GetChunkComponentSelector()); break;
    case RegChunkScan3dOutputMode: value = 1; break;  // the only output mode
    case RegGenDCStreamingMode: value = Flag(c.IsGenDCStreaming()); break;
    case RegTriggerSoftware: value = 0; break;
    case RegChunkPictureCounterEnabled: value = Flag(c.IsChunkPictureCounterEnabled()); break;
    case RegChunkEncoderEnabled: value = Flag(c.IsChunkEncoderEnabled()); break;
    case RegChunkUserIOEnabled: value = Flag(c.IsChunkUserIOEnabled()); break;
    case RegTriggerSelector: value = uint32_t(c.GetTriggerSelector()); break;
    case RegTriggerMode: value = Flag(control.ReadTriggerMode()); break;
    case RegTriggerSource: value = uint32_t(control.ReadTriggerSource()); break;
    case RegRegionSelector: value = uint32_t(c.GetRegionSelector()); break;
    case RegWidthMax: value = c.GetWidthMax(); break;
    case RegROI1HeightMax: value = c.GetROI1HeightMax(); break;
    case RegOffsetXMax: value = c.GetOffsetXMax(); break;
    case RegOffsetYMax: value = c.GetOffsetYMax(); break;
    case RegScan3dCoordinateSelector: value = uint32_t(c.GetScan3dCoordinateSelector()); break;
    case RegScan3dCoordinateSource: value = uint32_t(c.GetScan3dCoordinateSource()); break;
    case RegTriggerModeLock: value = Flag(control.IsTriggerModeLocked()); break;
    case RegTriggerActivation: value = 0; break;
    case RegLineSelector: value = uint32_t(c.GetLineSelector()); break;
    case RegEncoderSelector: value = uint32_t(c.GetEncoderSelector()); break;
    case RegEncoderSourceA: value = Flag(control.ReadEncoderSourceA()); break;
    case RegEncoderSourceB: value = Flag(control.ReadEncoderSourceB()); break;
    case RegEncoderResetSource: value = uint32_t(control.ReadEncoderResetSource()); break;
    case RegEncoderResetActivation: value = uint32_t(control.ReadEncoderResetActivation()); break;
    case RegLine1TriggerSourceAvailable:
    case RegLine2TriggerSourceAvailable:
    case RegLine3TriggerSourceAvailable:
    case RegLine4TriggerSourceAvailable:
        value = Flag(control.IsLineTriggerSourceAvailable(int32_t(id - RegLine1TriggerSourceAvailable) + 1));
        break;
    case RegLine1ResetSourceAvailable:
    case RegLine2ResetSourceAvailable:
    case RegLine3ResetSourceAvailable:
    case RegLine4ResetSourceAvailable:
        // The same id arithmetic, counted from the first reset source id, so these four ids must
        // stay consecutive too.
        value = Flag(control.IsLineResetSourceAvailable(int32_t(id - RegLine1ResetSourceAvailable) + 1));
        break;
    case RegLine1EncoderSourceAvailable:
    case RegLine2EncoderSourceAvailable:
        value = Flag(control.IsLineEncoderSourceAvailable(int32_t(id - RegLine1EncoderSourceAvailable) + 1));
        break;
    case RegLineOutputAvailable: value = Flag(control.IsLineOutputAvailable()); break;
    case RegScan3dScaleOffsetLock: value = Flag(c.GetScaleOffsetLock()); break;
    // The end of the chain for uint32 reads: an id gets here only after the direct table, the
    // divider test and ReadSensorUInt32 have all passed it over.
    default: return UnknownRegister(id, "uint32", false);
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLRemoteDevicePovix::ReadCustomInt32Register(uint32_t id, int32_t &value)
{
    // The encoder value is the only int32 register that can be read, so a single test replaces a
    // switch.
    if (id != RegEncoderValue)
        return UnknownRegister(id, "int32", false);
    value = scanConfig->GetEncoderValue();
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLRemoteDevicePovix::ReadCustomFloat32Register(uint32_t id, float &value)
{
    SensorControl &control = *sensorControl;
    ScanConfig &c = *scanConfig;
    if (const DirectRead *r = FindDirectRead(kDirectFloat32Reads, id))
        return ReportReadError(control.ReadFeatureFloat(r->command, value), r->label);
    switch (id) {
    case RegAcquisitionLineRate: {
        // Outside profile mode the answer is a constant success, and no line rate is requested
        // from the sensor.
        if (!control.IsProfileMode()) {
            // The camera image has no line rate.
            value = 1.0f;
            return GC_ERR_SUCCESS;
        }
        // Must run before the computation, which uses the line time this call refreshes. The line
        // time is in microseconds: 300 gives 1000000 / 300 = 3333.33, answered as 3333 because the
        // fraction is cut off.
        const int32_t r = control.ReadLineRate();
        // A stored line time of 0 (never read) gives an infinite rate, which saturates.
        value = float(TruncateToInt32(1000000.0 / double(c.lineTime)));
        return ReportReadError(r, "AcquisitionLineRate");
    }
    case RegExposureTime: {
        // Starts at 0 so that the conversion to float has a defined input even if the read stores
        // nothing.
        int32_t us = 0;
        const int32_t r = control.ReadFeatureInt("GetExposureTime", us);
        value = float(us);
        return ReportReadError(r, "ExposureTime");
    }
    // Whatever needs no sensor read is left to ReadLocalFloat32, which also refuses unknown ids.
    default: return ReadLocalFloat32(id, value);
    }
}

GC_ERROR GenTLRemoteDevicePovix::ReadLocalFloat32(uint32_t id, float &value)
{
    const ScanConfig &c = *scanConfig;
    switch (id) {
    case RegScan3dCoordinateScale: value = c.GetScan3dCoordinateScale(); break;
    case RegScan3dCoordinateOffset: value = c.GetScan3dCoordinateOffset(); break;
    case RegScan3dCoordinateScaleMin: value = c.GetScan3dCoordinateScaleMin(); break;
    case RegScan3dCoordinateScaleMax: value = c.GetScan3dCoordinateScaleMax(); break;
    case RegScan3dCoordinateOffsetMin: value = c.GetScan3dCoordinateOffsetMin(); break;
    case RegScan3dCoordinateOffsetMax: value = c.GetScan3dCoordinateOffsetMax(); break;
    case RegScan3dAxisMin: value = c.GetScan3dAxisMin(); break;
    case RegScan3dAxisMax: value = c.GetScan3dAxisMax(); break;
    // The start limits lie symmetrically around 0, half the start field width to each side: a
    // width of 100 gives -50 here and 50 for the maximum.
    case RegScan3dAxisMinStart: value = -0.5f * c.fieldWidthXStart; break;
    case RegScan3dAxisMaxStart: value = 0.5f * c.fieldWidthXStart; break;
    default: return UnknownRegister(id, "float32", false);
    }
    return GC_ERR_SUCCESS;
}

} // namespace PovixTL
} // namespace GenTLCore

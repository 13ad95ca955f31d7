/*
 * Holds the remote device's register map as one constant table and offers two ways to read it: a
 * copied list of the bare descriptors, and a lookup of a full row by register id. Both take the
 * table as their only data, so a register's address, length, access and node name are stated once,
 * here. The table holds no current register values, only what describes each register. The row
 * position carries meaning: the lookup computes it from the id and never searches, so the ids,
 * their first value, the count and the row order have to change together. Nothing here is written
 * at run time, and no call has to come before another.
 */
#include "product/device/RemoteDeviceRegisterTable.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// Short name for the optional third initializer of a row, so the rows that need it stay readable.
// Four rows carry it: LineStatus_Val, LineStatusAll_Val, EncoderValue_Val and
// DeviceTemperature_Val, and all four are RegAccessRO. A row that leaves it out gets the default
// of that member, so a new register whose value the sensor changes by itself must name it
// explicitly; nothing in the table derives it from the access or the type.
constexpr RegisterValueSource BySensor = RegisterValueSource::Sensor;

} // namespace

// id, type, address, length, access, variable size; node name; the value's source where the
// sensor changes it by itself.
const RemoteDeviceRegister RemoteDeviceRegisterTable[RemoteDeviceRegisterCount] = {
    {{RegWidth, RegTypeUInt32, 0x50000000, 4, RegAccessRW, 0}, "Width_Val"},
    {{RegHeight, RegTypeUInt32, 0x50000004, 4, RegAccessRW, 0}, "Height_Val"},
    {{RegAcquisitionLineRate, RegTypeFloat32, 0x50000008, 4, RegAccessRW, 0}, "AcquisitionLineRate_Val"},
    {{RegMaxFps, RegTypeUInt32, 0x50002008, 4, RegAccessRO, 0}, "MaxFps_Val"},
    {{RegPayloadSize, RegTypeUInt32, 0x5000000C, 4, RegAccessRO, 0}, "PayloadSize_Val"},
    {{RegRegionMode, RegTypeUInt32, 0x50000F10, 4, RegAccessRW, 0}, "RegionMode_Val"},
    {{RegAcquisitionMode, RegTypeUInt32, 0x50000F20, 4, RegAccessRW, 0}, "AcquisitionMode_Val"},
    {{RegExposureTime, RegTypeFloat32, 0x50000F24, 4, RegAccessRW, 0}, "ExposureTime_Val"},
    {{RegAcquisitionStart, RegTypeUInt32, 0x50000010, 4, RegAccessWO, 0}, "AcquisitionStart_Val"},
    {{RegAcquisitionStop, RegTypeUInt32, 0x50000014, 4, RegAccessWO, 0}, "AcquisitionStop_Val"},
    {{RegChunkModeActive, RegTypeUInt32, 0x50000018, 4, RegAccessRW, 0}, "ChunkModeActive_Val"},
    {{RegComponentEnable, RegTypeUInt32, 0x50000020, 4, RegAccessRW, 0}, "ComponentEnable_Val"},
    {{RegDecimationHorizontal, RegTypeUInt32, 0x500001F0, 4, RegAccessRW, 0}, "DecimationHorizontal_Val"},
    {{RegDecimationHorizontalMax, RegTypeUInt32, 0x5000F1F0, 4, RegAccessRW, 0}, "DecimationHorizontalMax_Val"},
    {{RegDecimationVertical, RegTypeUInt32, 0x500001F4, 4, RegAccessRW, 0}, "DecimationVertical_Val"},
    {{RegPixelFormat, RegTypeUInt32, 0x50000024, 4, RegAccessRW, 0}, "PixelFormat_Val"},
    {{RegComponentSelector, RegTypeUInt32, 0x50000028, 4, RegAccessRW, 0}, "ComponentSelector_Val"},
    {{RegChunkComponentSelector, RegTypeUInt32, 0x50021700, 4, RegAccessRW, 0}, "ChunkComponentSelector_Val"},
    {{RegChunkScan3dOutputMode, RegTypeUInt32, 0x50021704, 4, RegAccessRW, 0}, "ChunkScan3dOutputMode_Val"},
    {{RegDeviceFeaturePersistenceStart, RegTypeUInt32, 0x50000030, 4, RegAccessWO, 0}, "DeviceFeaturePersistenceStart_Val"},
    {{RegDeviceFeaturePersistenceEnd, RegTypeUInt32, 0x50000034, 4, RegAccessWO, 0}, "DeviceFeaturePersistenceEnd_Val"},
    {{RegDeviceRegistersStreamingStart, RegTypeUInt32, 0x50000038, 4, RegAccessWO, 0}, "DeviceRegistersStreamingStart_Val"},
    {{RegDeviceRegistersStreamingEnd, RegTypeUInt32, 0x5000003C, 4, RegAccessWO, 0}, "DeviceRegistersStreamingEnd_Val"},
    {{RegGenDCStreamingMode, RegTypeUInt32, 0x50000044, 4, RegAccessRW, 0}, "GenDCStreamingMode_Val"},
    {{RegGenDCFlowMappingTableLength, RegTypeUInt32, 0x50000048, 4, RegAccessRO, 0}, "GenDCFlowMappingTable_Len"},
    {{RegGenDCDescriptorLength, RegTypeUInt32, 0x5000004C, 4, RegAccessRO, 0}, "GenDCDescriptor_Len"},
    {{RegTriggerSoftware, RegTypeUInt32, 0x50000F28, 4, RegAccessRW, 0}, "TriggerSoftware_Val"},
    {{RegChunkPictureCounterEnabled, RegTypeUInt32, 0x50000F32, 4, RegAccessRW, 0}, "ChunkPictureCounterEnabled_Val"},
    {{RegChunkEncoderEnabled, RegTypeUInt32, 0x50000F36, 4, RegAccessRW, 0}, "ChunkEncoderEnabled_Val"},
    {{RegChunkUserIOEnabled, RegTypeUInt32, 0x50000F3A, 4, RegAccessRW, 0}, "ChunkUserIOEnabled_Val"},
    {{RegTriggerSelector, RegTypeUInt32, 0x50000F46, 4, RegAccessRW, 0}, "TriggerSelector_Val"},
    {{RegTriggerMode, RegTypeUInt32, 0x50000F3E, 4, RegAccessRW, 0}, "TriggerMode_Val"},
    {{RegTriggerSource, RegTypeUInt32, 0x50000F42, 4, RegAccessRW, 0}, "TriggerSource_Val"},
    {{RegRegionSelector, RegTypeUInt32, 0x50000F4A, 4, RegAccessRW, 0}, "RegionSelector_Val"},
    {{RegSensorWidth, RegTypeUInt32, 0x50001FFE, 4, RegAccessRO, 0}, "SensorWidth_Val"},
    {{RegSensorHeight, RegTypeUInt32, 0x50002FFE, 4, RegAccessRO, 0}, "SensorHeight_Val"},
    {{RegWidthMax, RegTypeUInt32, 0x50000F4E, 4, RegAccessRO, 0}, "WidthMax_Val"},
    {{RegROI1HeightMax, RegTypeUInt32, 0x50000F52, 4, RegAccessRO, 0}, "ROI1HeightMax_Val"},
    {{RegOffsetX, RegTypeUInt32, 0x50000F56, 4, RegAccessRW, 0}, "OffsetX_Val"},
    {{RegOffsetXMax, RegTypeUInt32, 0x50001F56, 4, RegAccessRO, 0}, "OffsetXMax_Val"},
    {{RegOffsetYMax, RegTypeUInt32, 0x50001F5A, 4, RegAccessRO, 0}, "OffsetYMax_Val"},
    {{RegOffsetY, RegTypeUInt32, 0x50000F5A, 4, RegAccessRW, 0}, "OffsetY_Val"},
    {{RegScan3dCoordinateSelector, RegTypeUInt32, 0x50000F5E, 4, RegAccessRW, 0}, "Scan3dCoordinateSelector_Val"},
    {{RegScan3dCoordinateScale, RegTypeFloat32, 0x50000F62, 4, RegAccessRW, 0}, "Scan3dCoordinateScale_Val"},
    {{RegScan3dCoordinateOffset, RegTypeFloat32, 0x50000F66, 4, RegAccessRW, 0}, "Scan3dCoordinateOffset_Val"},
    {{RegScan3dCoordinateScaleMin, RegTypeFloat32, 0x500016FC, 4, RegAccessRO, 0}, "Scan3dCoordinateScaleMin_Val"},
    {{RegScan3dCoordinateScaleMax, RegTypeFloat32, 0x50001780, 4, RegAccessRO, 0}, "Scan3dCoordinateScaleMax_Val"},
    {{RegScan3dCoordinateOffsetMin, RegTypeFloat32, 0x50001784, 4, RegAccessRO, 0}, "Scan3dCoordinateOffsetMin_Val"},
    {{RegScan3dCoordinateOffsetMax, RegTypeFloat32, 0x50001788, 4, RegAccessRO, 0}, "Scan3dCoordinateOffsetMax_Val"},
    {{RegScan3dCoordinateSource, RegTypeUInt32, 0x50000F6A, 4, RegAccessRW, 0}, "Scan3dCoordinateSource_Val"},
    {{RegTriggerModeLock, RegTypeUInt32, 0x500018E4, 4, RegAccessRO, 0}, "TriggerMode_FrameStAcqAct_LockCal"},
    {{RegTriggerActivation, RegTypeUInt32, 0x50000F6E, 4, RegAccessRO, 0}, "TriggerActivation_Val"},
    {{RegTriggerDelay, RegTypeFloat32, 0x50000F72, 4, RegAccessRW, 0}, "TriggerDelay_Val"},
    {{RegTriggerDivider, RegTypeUInt32, 0x50000F76, 4, RegAccessRW, 0}, "TriggerDivider_Val"},
    {{RegLineSelector, RegTypeUInt32, 0x50000F7A, 4, RegAccessRW, 0}, "LineSelector_Val"},
    {{RegLineMode, RegTypeUInt32, 0x50000F7E, 4, RegAccessRW, 0}, "LineMode_Val"},
    {{RegLineInverter, RegTypeUInt32, 0x50000F82, 4, RegAccessRW, 0}, "LineInverter_Val"},
    {{RegLineStatus, RegTypeUInt32, 0x50000F86, 4, RegAccessRO, 0}, "LineStatus_Val", BySensor},
    {{RegLineStatusAll, RegTypeUInt32, 0x50000F8A, 4, RegAccessRO, 0}, "LineStatusAll_Val", BySensor},
    {{RegLineSource, RegTypeUInt32, 0x50000F8E, 4, RegAccessRW, 0}, "LineSource_Val"},
    {{RegUserOutputValue, RegTypeUInt32, 0x50000F92, 4, RegAccessRW, 0}, "UserOutputValue_Val"},
    {{RegOutputFunction, RegTypeUInt32, 0x50000F96, 4, RegAccessRW, 0}, "OutputFunction_Val"},
    {{RegInputLoad, RegTypeUInt32, 0x50000F9A, 4, RegAccessRW, 0}, "InputLoad_Val"},
    {{RegTimerDuration, RegTypeFloat32, 0x50000F9E, 4, RegAccessRW, 0}, "TimerDuration_Val"},
    {{RegTimerDelay, RegTypeFloat32, 0x50000FA2, 4, RegAccessRW, 0}, "TimerDelay_Val"},
    {{RegEncoderSelector, RegTypeUInt32, 0x50000FA6, 4, RegAccessRW, 0}, "EncoderSelector_Val"},
    {{RegEncoderSourceA, RegTypeUInt32, 0x50000FAA, 4, RegAccessRW, 0}, "EncoderSourceA_Val"},
    {{RegEncoderSourceB, RegTypeUInt32, 0x50000FAE, 4, RegAccessRW, 0}, "EncoderSourceB_Val"},
    {{RegEncoderOutputMode, RegTypeUInt32, 0x50000FB2, 4, RegAccessRW, 0}, "EncoderOutputMode_Val"},
    {{RegEncoderResetSource, RegTypeUInt32, 0x50000FB6, 4, RegAccessRW, 0}, "EncoderResetSource_Val"},
    {{RegEncoderResetActivation, RegTypeUInt32, 0x50000FBA, 4, RegAccessRW, 0}, "EncoderResetActivation_Val"},
    {{RegEncoderReset, RegTypeUInt32, 0x50000FBE, 4, RegAccessWO, 0}, "EncoderReset_Val"},
    {{RegEncoderValue, RegTypeInt32, 0x50000FC2, 4, RegAccessRO, 0}, "EncoderValue_Val", BySensor},
    {{RegSignalEnable, RegTypeUInt32, 0x50000FC6, 4, RegAccessRW, 0}, "SignalEnable_Val"},
    {{RegSignalSelection, RegTypeUInt32, 0x50000FCA, 4, RegAccessRW, 0}, "SignalSelection_Val"},
    {{RegSignalWidthMin, RegTypeUInt32, 0x50000FCE, 4, RegAccessRW, 0}, "SignalWidthMin_Val"},
    {{RegSignalWidthMax, RegTypeUInt32, 0x50000FD2, 4, RegAccessRW, 0}, "SignalWidthMax_Val"},
    {{RegSignalStrengthMin, RegTypeUInt32, 0x50000FD6, 4, RegAccessRW, 0}, "SignalStrengthMin_Val"},
    {{RegDeviceUserID, RegTypeString, 0x50001700, 128, RegAccessRW, 0}, "DeviceUserID_Val"},
    {{RegDeviceVendorName, RegTypeString, 0x50000FDA, 128, RegAccessRO, 0}, "DeviceVendorName_Val"},
    {{RegDeviceModelName, RegTypeString, 0x50001102, 128, RegAccessRO, 0}, "DeviceModelName_Val"},
    {{RegDeviceVersion, RegTypeString, 0x5000122A, 128, RegAccessRO, 0}, "DeviceVersion_Val"},
    {{RegDeviceFirmwareVersion, RegTypeString, 0x50001352, 128, RegAccessRO, 0}, "DeviceFirmwareVersion_Val"},
    {{RegDeviceSerialNumber, RegTypeString, 0x5000147A, 128, RegAccessRO, 0}, "DeviceSerialNumber_Val"},
    {{RegDeviceTemperature, RegTypeFloat32, 0x500015A2, 4, RegAccessRO, 0}, "DeviceTemperature_Val", BySensor},
    {{RegDeviceReset, RegTypeUInt32, 0x500015A6, 4, RegAccessWO, 0}, "DeviceReset_Val"},
    {{RegAsciiCommand, RegTypeString, 0x500015AA, 128, RegAccessWO, 0}, "AsciiCommand_Val"},
    {{RegScan3dAxisMin, RegTypeFloat32, 0x500016D2, 4, RegAccessRO, 0}, "Scan3dAxisMin_Val"},
    {{RegScan3dAxisMax, RegTypeFloat32, 0x500016D6, 4, RegAccessRO, 0}, "Scan3dAxisMax_Val"},
    {{RegScan3dAxisMinStart, RegTypeFloat32, 0x500016DA, 4, RegAccessRO, 0}, "Scan3dAxisMinStart_Val"},
    {{RegScan3dAxisMaxStart, RegTypeFloat32, 0x500016DE, 4, RegAccessRO, 0}, "Scan3dAxisMaxStart_Val"},
    {{RegLine1TriggerSourceAvailable, RegTypeUInt32, 0x500016E2, 4, RegAccessRO, 0}, "Line1_TriggerSource_Avail_Calc"},
    {{RegLine2TriggerSourceAvailable, RegTypeUInt32, 0x500016E6, 4, RegAccessRO, 0}, "Line2_TriggerSource_Avail_Calc"},
    {{RegLine3TriggerSourceAvailable, RegTypeUInt32, 0x500016EA, 4, RegAccessRO, 0}, "Line3_TriggerSource_Avail_Calc"},
    {{RegLine4TriggerSourceAvailable, RegTypeUInt32, 0x500016EE, 4, RegAccessRO, 0}, "Line4_TriggerSource_Avail_Calc"},
    {{RegLine1ResetSourceAvailable, RegTypeUInt32, 0x500017DA, 4, RegAccessRO, 0}, "Line1_ResetSource_Avail_Calc"},
    {{RegLine2ResetSourceAvailable, RegTypeUInt32, 0x500017DE, 4, RegAccessRO, 0}, "Line2_ResetSource_Avail_Calc"},
    {{RegLine3ResetSourceAvailable, RegTypeUInt32, 0x500017E2, 4, RegAccessRO, 0}, "Line3_ResetSource_Avail_Calc"},
    {{RegLine4ResetSourceAvailable, RegTypeUInt32, 0x500017E6, 4, RegAccessRO, 0}, "Line4_ResetSource_Avail_Calc"},
    {{RegLine1EncoderSourceAvailable, RegTypeUInt32, 0x500018DA, 4, RegAccessRO, 0}, "Line1_EncoderSource_Avail_Calc"},
    {{RegLine2EncoderSourceAvailable, RegTypeUInt32, 0x500018DE, 4, RegAccessRO, 0}, "Line2_EncoderSource_Avail_Calc"},
    {{RegLineOutputAvailable, RegTypeUInt32, 0x500016F4, 4, RegAccessRO, 0}, "LineOutput_Avail_Calc"},
    {{RegScan3dScaleOffsetLock, RegTypeUInt32, 0x500016F8, 4, RegAccessRO, 0}, "Scan3dCoordinateScaleOffsetIncMono16_LockCalc"},
    {{RegGenDCFlowMappingTable, RegTypeRaw, 0x50005000, 256, RegAccessRO, 1}, "GenDCFlowMappingTable"},
    {{RegGenDCDescriptor, RegTypeRaw, 0x50006000, 4096, RegAccessRO, 1}, "GenDCDescriptor"},
};

// Builds a new vector on each call by walking the table from its first row to its last, and keeps
// no copy between calls. The result has RemoteDeviceRegisterCount elements in table order, so the
// element at index i describes the same register as row i: index 0 is Width_Val at 0x50000000,
// index 1 is Height_Val at 0x50000004. That order follows the ids and not the addresses:
// MaxFps_Val at 0x50002008 comes before PayloadSize_Val at 0x5000000C, so code that needs
// ascending addresses has to sort the result itself.
std::vector<RegisterDescriptor> RemoteDeviceRegisterDescriptors()
{
    // Starts empty and is filled by appending. Constructing it with a size instead would put that
    // many default elements in front of the real ones.
    std::vector<RegisterDescriptor> descriptors;
    // The final size is known beforehand, since the loop appends exactly one element for each row
    // of an array of this length. Reserving it means one allocation and no moving of elements
    // while the vector grows. It changes only the capacity, so the result would be the same
    // without it.
    descriptors.reserve(RemoteDeviceRegisterCount);
    // The row is taken by reference, so only its descriptor is copied, and the node name and the
    // value source stay behind in the table. A caller that needs those two has to go through
    // FindRemoteDeviceRegister with the register's id. No row is filtered out: write-only commands
    // and the two variable size rows at the end, GenDCFlowMappingTable with length 256 and
    // GenDCDescriptor with length 4096, are included like the others.
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable)
        descriptors.push_back(r.descriptor);
    // Returned by value, so the caller owns the list and may reorder or change it without touching
    // the table or the result of another call.
    return descriptors;
}

// Finds a row in constant time by using the distance of the id from FirstRemoteDeviceRegisterId as
// the index. The first id gives row 0, Width_Val, and the id two above it gives row 2,
// AcquisitionLineRate_Val. An id below the first or past the last gives null, so callers have to
// test the result before using it. The lower bound is tested first, so the subtraction in the
// second test is reached only when it cannot go below zero. A distance equal to
// RemoteDeviceRegisterCount is already outside, because the last valid index is one less.
const RemoteDeviceRegister *FindRemoteDeviceRegister(uint32_t id)
{
    // The table is ordered by id without a gap.
    if (id < FirstRemoteDeviceRegisterId || id - FirstRemoteDeviceRegisterId >= RemoteDeviceRegisterCount)
        return nullptr;
    // The pointer leads into the constant table itself and not to a copy, so it stays valid as
    // long as the table exists and must not be freed. The id stored in the row is not compared
    // with the one asked for: a row inserted out of id order would make this return a neighbouring
    // register's row for each id that shifted, without any error. A new register therefore belongs
    // at the position its id gives it.
    return &RemoteDeviceRegisterTable[id - FirstRemoteDeviceRegisterId];
}

} // namespace PovixTL
} // namespace GenTLCore

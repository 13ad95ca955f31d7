#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Register.h"

namespace GenTLCore {
namespace PovixTL {

/// Ids of the remote device's registers, 15001 to 15105 without a gap.
enum RemoteDeviceRegisterId : uint32_t {
    RegWidth = 15001,
    RegHeight = 15002,
    RegAcquisitionLineRate = 15003,
    RegMaxFps = 15004,
    RegPayloadSize = 15005,
    RegRegionMode = 15006,
    RegAcquisitionMode = 15007,
    RegExposureTime = 15008,
    RegAcquisitionStart = 15009,
    RegAcquisitionStop = 15010,
    RegChunkModeActive = 15011,
    RegComponentEnable = 15012,
    RegDecimationHorizontal = 15013,
    RegDecimationHorizontalMax = 15014,
    RegDecimationVertical = 15015,
    RegPixelFormat = 15016,
    RegComponentSelector = 15017,
    RegChunkComponentSelector = 15018,
    RegChunkScan3dOutputMode = 15019,
    RegDeviceFeaturePersistenceStart = 15020,
    RegDeviceFeaturePersistenceEnd = 15021,
    RegDeviceRegistersStreamingStart = 15022,
    RegDeviceRegistersStreamingEnd = 15023,
    RegGenDCStreamingMode = 15024,
    RegGenDCFlowMappingTableLength = 15025,
    RegGenDCDescriptorLength = 15026,
    RegTriggerSoftware = 15027,
    RegChunkPictureCounterEnabled = 15028,
    RegChunkEncoderEnabled = 15029,
    RegChunkUserIOEnabled = 15030,
    RegTriggerSelector = 15031,
    RegTriggerMode = 15032,
    RegTriggerSource = 15033,
    RegRegionSelector = 15034,
    RegSensorWidth = 15035,
    RegSensorHeight = 15036,
    RegWidthMax = 15037,
    RegROI1HeightMax = 15038,
    RegOffsetX = 15039,
    RegOffsetXMax = 15040,
    RegOffsetYMax = 15041,
    RegOffsetY = 15042,
    RegScan3dCoordinateSelector = 15043,
    RegScan3dCoordinateScale = 15044,
    RegScan3dCoordinateOffset = 15045,
    RegScan3dCoordinateScaleMin = 15046,
    RegScan3dCoordinateScaleMax = 15047,
    RegScan3dCoordinateOffsetMin = 15048,
    RegScan3dCoordinateOffsetMax = 15049,
    RegScan3dCoordinateSource = 15050,
    RegTriggerModeLock = 15051,
    RegTriggerActivation = 15052,
    RegTriggerDelay = 15053,
    RegTriggerDivider = 15054,
    RegLineSelector = 15055,
    RegLineMode = 15056,
    RegLineInverter = 15057,
    RegLineStatus = 15058,
    RegLineStatusAll = 15059,
    RegLineSource = 15060,
    RegUserOutputValue = 15061,
    RegOutputFunction = 15062,
    RegInputLoad = 15063,
    RegTimerDuration = 15064,
    RegTimerDelay = 15065,
    RegEncoderSelector = 15066,
    RegEncoderSourceA = 15067,
    RegEncoderSourceB = 15068,
    RegEncoderOutputMode = 15069,
    RegEncoderResetSource = 15070,
    RegEncoderResetActivation = 15071,
    RegEncoderReset = 15072,
    RegEncoderValue = 15073,
    RegSignalEnable = 15074,
    RegSignalSelection = 15075,
    RegSignalWidthMin = 15076,
    RegSignalWidthMax = 15077,
    RegSignalStrengthMin = 15078,
    RegDeviceUserID = 15079,
    RegDeviceVendorName = 15080,
    RegDeviceModelName = 15081,
    RegDeviceVersion = 15082,
    RegDeviceFirmwareVersion = 15083,
    RegDeviceSerialNumber = 15084,
    RegDeviceTemperature = 15085,
    RegDeviceReset = 15086,
    RegAsciiCommand = 15087,
    RegScan3dAxisMin = 15088,
    RegScan3dAxisMax = 15089,
    RegScan3dAxisMinStart = 15090,
    RegScan3dAxisMaxStart = 15091,
    RegLine1TriggerSourceAvailable = 15092,
    RegLine2TriggerSourceAvailable = 15093,
    RegLine3TriggerSourceAvailable = 15094,
    RegLine4TriggerSourceAvailable = 15095,
    RegLine1ResetSourceAvailable = 15096,
    RegLine2ResetSourceAvailable = 15097,
    RegLine3ResetSourceAvailable = 15098,
    RegLine4ResetSourceAvailable = 15099,
    RegLine1EncoderSourceAvailable = 15100,
    RegLine2EncoderSourceAvailable = 15101,
    RegLineOutputAvailable = 15102,
    RegScan3dScaleOffsetLock = 15103,
    RegGenDCFlowMappingTable = 15104,
    RegGenDCDescriptor = 15105,
};

/// Whether a register's value can change while nothing is written to the device.
enum class RegisterValueSource : uint8_t {
    /// The device's settings and what they determine: the value changes only with a write,
    /// of the register itself or of one whose write it follows (RegisterInputs).
    Settings,
    /// What the sensor measures or receives (its temperature, its lines' levels, the encoder
    /// count): the sensor changes it by itself, so no consumer may keep a value read before.
    Sensor,
};

/**
 * \brief One register of the remote device: its declaration for the register map, the
 * name of the description's register node at the same address and where its value comes
 * from.
 *
 * The remote device description's register nodes are generated from this table, so the
 * node and the map entry cannot disagree in address, length, access or sign (int32 is the
 * only signed type), and a node is cached as its access and its value's source allow.
 * Numeric registers are 4 bytes, little-endian; string registers 128 bytes; the two raw
 * registers are of variable size up to their length.
 */
struct RemoteDeviceRegister {
    RegisterDescriptor descriptor;
    const char *nodeName;
    RegisterValueSource source = RegisterValueSource::Settings;
};

constexpr size_t RemoteDeviceRegisterCount = 105;
constexpr uint32_t FirstRemoteDeviceRegisterId = RegWidth;

/// Every register of the remote device, ordered by id. Many addresses are multiples of two
/// only: the register map places registers by address and length alone.
extern const RemoteDeviceRegister RemoteDeviceRegisterTable[RemoteDeviceRegisterCount];

/// The declarations in table order, as GenTLRegisterMap::AddRegisters takes them.
std::vector<RegisterDescriptor> RemoteDeviceRegisterDescriptors();

/// The entry of \a id, or null for an id outside 15001-15105.
const RemoteDeviceRegister *FindRemoteDeviceRegister(uint32_t id);

} // namespace PovixTL
} // namespace GenTLCore

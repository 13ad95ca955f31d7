// The remote device object: construction, its register table, the read-error texts, the
// string and raw registers and the paths shared by all typed handlers.

#include "product/device/GenTLRemoteDevicePovix.h"

#include <ostream>

#include "core/LastError.h"
#include "core/TLLogMessage.h"
#include "product/device/GenDCPayload.h"
#include "product/device/RemoteDeviceRegisterChecks.h"
#include "product/device/RemoteDeviceRegisterTable.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

constexpr uint32_t kVendorNamePauseMs = 200;

std::string MakeDeviceType(const SharedPtr<DeviceTag> &tag)
{
    if (!tag)
        return std::string();
    return tag->GetModel() + "_" + tag->GetSerialNumber();
}

// The text a sensor read code adds to the read error, and the GenTL code it becomes.
struct ReadCode
{
    int32_t code;
    const char *text;
    GC_ERROR error;
};

const ReadCode kReadCodes[] = {
    {GENTL_READDATA_READBACKTIMEOUT, "-6: GENTL_READDATA_READBACKTIMEOUT.", GC_ERR_ABORT},
    {OSTREK_READDATAFAILED, "-5:OSTREK_READDATAFAILED.", GC_ERR_NO_DATA},
    {OSTREK_READDATANOSCAN, "-4:OSTREK_READDATANOSCAN.", GC_ERR_NO_DATA},
    {OSTREK_READDATAFEATURENOTDEFINED, "-3:OSTREK_READDATAFEATURENOTDEFINED.", GC_ERR_ABORT},
    {OSTREK_READDATANOTSUPPORTEDMODE, "-2:OSTREK_READDATANOTSUPPORTEDMODE.", GC_ERR_NO_DATA},
    {OSTREK_READDATASMALLBUFFER, "-1:OSTREK_READDATASMALLBUFFER.", GC_ERR_ABORT},
};

// The longest text a string register takes: its length in the table.
uint64_t StringRegisterLength(uint32_t id)
{
    const RemoteDeviceRegister *r = FindRemoteDeviceRegister(id);
    return r != nullptr ? r->descriptor.length : 0;
}

} // namespace

GenTLRemoteDevicePovix::GenTLRemoteDevicePovix(SharedPtr<DeviceTag> tag, SharedPtr<SensorControl> control,
                                               SharedPtr<ScanConfig> config)
    : GenTLVirtualRemoteDevice(tag), sensorControl(std::move(control)), scanConfig(std::move(config))
{
    // Members and base are released by the language if this throws (out of memory).
    if (sensorControl)
        sensorControl->SetDeviceType(MakeDeviceType(tag));
}

GenTLRemoteDevicePovix::~GenTLRemoteDevicePovix() = default;

void GenTLRemoteDevicePovix::AddTLRegisters()
{
    const std::vector<RegisterDescriptor> descriptors = RemoteDeviceRegisterDescriptors();
    AddRegisters(descriptors.data(), descriptors.size());
}

GC_ERROR GenTLRemoteDevicePovix::ReportReadError(int32_t code, const std::string &label)
{
    if (code == 0)
        return GC_ERR_SUCCESS;
    std::string codeText = std::to_string(code);
    GC_ERROR error = GC_ERR_ABORT;
    for (const ReadCode &c : kReadCodes) {
        if (c.code == code) {
            codeText = c.text;
            error = c.error;
            break;
        }
    }
    const std::string device = sensorControl ? sensorControl->GetDeviceType() : std::string();
    return Refuse(error, "Read " + label + " from " + device + " failed with code " + codeText);
}

GC_ERROR GenTLRemoteDevicePovix::UnknownRegister(uint32_t id, const char *typeWord, bool write)
{
    TL_LOG("TLErr", LogLevelDebug) << "unknown id:" << id << std::endl;
    return Refuse(GC_ERR_ERROR, std::string("Internal error: cannot identify the remote device custom ") + typeWord +
                                    (write ? " register to be written" : " register to be read"));
}

GC_ERROR GenTLRemoteDevicePovix::CheckLayoutUnlocked(const char *feature)
{
    // The sensor acquires or a stream takes frames: the frames and the consumer's buffers
    // were sized with the values in force at the start.
    if (sensorControl->IsLayoutLocked())
        return Refuse(GC_ERR_ACCESS_DENIED,
                      std::string(feature) + ": the frame layout cannot change while the acquisition runs");
    return GC_ERR_SUCCESS;
}

// ---- strings ----

GC_ERROR GenTLRemoteDevicePovix::ReadCustomStringRegister(uint32_t id, std::string &value)
{
    SensorControl &control = *sensorControl;
    switch (id) {
    case RegDeviceUserID: {
        int32_t r = control.ReadFeatureString("GetUserString", value);
        if (r == OSTREK_READDATAFEATURENOTDEFINED) {
            // A sensor without a user string: the register reads empty.
            TL_LOG("TLErr", LogLevelDebug) << "DeviceUserID is not available" << std::endl;
            r = 0;
        }
        return ReportReadError(r, "DeviceUserID");
    }
    case RegDeviceVendorName:
        control.Clock().SleepMs(kVendorNamePauseMs);
        return ReportReadError(control.ReadFeatureString("GetProducer", value), "DeviceVendorName");
    case RegDeviceModelName:
        return ReportReadError(control.ReadFeatureString("GetOrderNumber", value), "DeiveModelName");
    case RegDeviceVersion:
        return ReportReadError(control.ReadFeatureString("GetProductVersion", value), "DeviceVersion");
    case RegDeviceFirmwareVersion:
        return ReportReadError(control.ReadFeatureString("GetFirmwareVersion", value), "DeviceFirmwareVersion");
    case RegDeviceSerialNumber:
        return ReportReadError(control.ReadFeatureString("GetSerialNumber", value), "DeviceSerialNumber");
    default:
        return UnknownRegister(id, "string", false);
    }
}

GC_ERROR GenTLRemoteDevicePovix::WriteCustomStringRegister(uint32_t id, const std::string &value)
{
    const uint64_t refused = SensorControl::RefusedWritesOnThisThread();
    return AnswerSensorWrites(refused, WriteString(id, value));
}

GC_ERROR GenTLRemoteDevicePovix::WriteString(uint32_t id, const std::string &value)
{
    const char *feature = nullptr;
    std::string prefix;
    switch (id) {
    case RegDeviceUserID:
        feature = "DeviceUserID";
        prefix = "SetUserString=";
        break;
    case RegAsciiCommand:
        feature = "AsciiCommand";
        break;
    default:
        return UnknownRegister(id, "string", true);
    }
    // A write of the whole register arrives with the NULs that pad the text.
    const std::string text = value.substr(0, value.find('\0'));
    GC_ERROR err = CheckCommandText(feature, text, StringRegisterLength(id));
    if (err != GC_ERR_SUCCESS)
        return err;
    sensorControl->SendCommand(prefix + text);
    return GC_ERR_SUCCESS;
}

// ---- raw GenDC registers ----

GC_ERROR GenTLRemoteDevicePovix::ReadCustomRawRegister(uint32_t id, std::vector<uint8_t> &value)
{
    // Built anew from the current configuration on every read; empty with GenDC off.
    switch (id) {
    case RegGenDCFlowMappingTable:
        value = BuildFlowMappingTable(*scanConfig);
        return GC_ERR_SUCCESS;
    case RegGenDCDescriptor:
        value = BuildPrefetchDescriptor(*scanConfig);
        return GC_ERR_SUCCESS;
    default:
        return UnknownRegister(id, "raw", false);
    }
}

GC_ERROR GenTLRemoteDevicePovix::QueryVariableCustomRegisterSize(uint32_t id, uint64_t &size)
{
    std::vector<uint8_t> bytes;
    switch (id) {
    case RegGenDCFlowMappingTable:
    case RegGenDCDescriptor: {
        GC_ERROR err = ReadCustomRawRegister(id, bytes);
        if (err != GC_ERR_SUCCESS)
            return err;
        size = bytes.size();
        return GC_ERR_SUCCESS;
    }
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: unexpected variable sized custom register size query");
    }
}

} // namespace PovixTL
} // namespace GenTLCore

/*
 * Answers identity and port queries for the remote device's port from the shared device tag. The
 * constructor derives the ID once and stores it, while vendor, model and version are read from the
 * tag at each query. The access answers come from the lost state and writability instead, so they
 * also work without a tag.
 */
#include "modules/GenTLRemoteDevice.h"

#include <ostream>

#include "core/BrandingControl.h"
#include "core/CopyInfoValue.h"
#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

GenTLRemoteDevice::GenTLRemoteDevice(SharedPtr<DeviceTag> tag) : deviceTag(std::move(tag))
{
    // The stored ID is built from the tag's device ID, vendor and model together, whereas the log
    // name starts from the tag's device ID alone.
    if (deviceTag) {
        const std::string model = deviceTag->GetModel();
        const std::string vendor = deviceTag->GetVendor();
        remoteDeviceId = MakeDeviceId(deviceTag->GetDeviceID(), vendor, model);
        return;
    }
    TL_LOG("Assert", LogLevelInfo) << "Remote device not fully constructed due to an internal error." << std::endl;
    // Without a tag the ID stays empty, and the lost mark makes the port report itself as not
    // available.
    MarkLost();
}

GenTLRemoteDevice::~GenTLRemoteDevice() = default;

std::string GenTLRemoteDevice::GetID()
{
    return remoteDeviceId;
}

std::string GenTLRemoteDevice::GetLogName()
{
    return MakeRemoteDeviceLogName(deviceTag ? deviceTag->GetDeviceID() : std::string());
}

GC_ERROR GenTLRemoteDevice::GetPortInfoImpl(PORT_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size)
{
    // A port built without a tag (an internal failure) still answers, with empty texts.
    DeviceTag *tag = deviceTag.Get();
    switch (command) {
    case PORT_INFO_ID:
        return CopyInfoString(type, buffer, size, GetID());
    case PORT_INFO_VENDOR:
        return CopyInfoString(type, buffer, size, tag ? tag->GetVendor() : std::string());
    case PORT_INFO_MODEL:
        return CopyInfoString(type, buffer, size, tag ? tag->GetModel() : std::string());
    case PORT_INFO_TLTYPE:
        return CopyInfoString(type, buffer, size, GetBranding()->GetTLType());
    case PORT_INFO_MODULE:
        return CopyInfoString(type, buffer, size, "Device");
    case PORT_INFO_LITTLE_ENDIAN:
        // Both endian answers derive from one test, so exactly one of them is true.
        return CopyInfoBool8(type, buffer, size, IsLittleEndian());
    case PORT_INFO_BIG_ENDIAN:
        return CopyInfoBool8(type, buffer, size, !IsLittleEndian());
    case PORT_INFO_ACCESS_READ:
        return CopyInfoBool8(type, buffer, size, !IsLost());
    case PORT_INFO_ACCESS_WRITE:
        // Being lost overrides writability. A reachable read-only port answers read true, write
        // false, not available false; once lost, it answers false, false, true.
        return CopyInfoBool8(type, buffer, size, !IsLost() && IsWritable());
    case PORT_INFO_ACCESS_NA:
        return CopyInfoBool8(type, buffer, size, IsLost());
    case PORT_INFO_ACCESS_NI:
        return CopyInfoBool8(type, buffer, size, false);
    case PORT_INFO_VERSION:
        return CopyInfoString(type, buffer, size, tag ? tag->GetVersion() : std::string());
    case PORT_INFO_PORTNAME:
        return CopyInfoString(type, buffer, size, "Device");
    default:
        // Unknown commands are refused before any output is written here.
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetPortInfo: unknown port info command requested for remote device");
    }
}

} // namespace GenTLCore

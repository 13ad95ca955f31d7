/*
 * Backs the remote device's port with a register map held in this process. Init declares the XML
 * register, lets the product add its own, finalizes the map and announces the XML as a local port
 * URL; port reads and writes then go straight to the map. The XML text is not kept here: it is
 * fetched from the branding again whenever its register is read.
 */
#include "modules/GenTLVirtualRemoteDevice.h"

#include "core/BrandingControl.h"
#include "core/GenTLRegMapPort.h"
#include "core/Identifiers.h"
#include "core/LastError.h"

namespace GenTLCore {

GenTLVirtualRemoteDevice::GenTLVirtualRemoteDevice(SharedPtr<DeviceTag> tag) : GenTLRemoteDevice(std::move(tag))
{
}

GenTLVirtualRemoteDevice::~GenTLVirtualRemoteDevice() = default;

void GenTLVirtualRemoteDevice::Init()
{
    const GenTLBranding *branding = GetBranding();
    const std::string xml = branding->GetRemoteDeviceXml();
    // The length is fixed here, while ReadStringRegister fetches the text anew, so the branding
    // has to keep returning XML of this size.
    AddStringRegister(XmlRegisterAddress, xml.size(), RegAccessRO, RemoteDeviceXmlRegisterId);
    RunAddTLRegisters();
    FinalizeRegMap();
    SetPortURLs({MakeLocalXmlPortURLInfo(branding->GetRemoteDeviceXmlFileName(), xml,
                                         branding->GetRemoteDeviceXmlSha1())});
}

GC_ERROR GenTLVirtualRemoteDevice::ReadPortImpl(uint64_t address, void *buffer, size_t *size)
{
    return ReadRegisters(address, buffer, size);
}

GC_ERROR GenTLVirtualRemoteDevice::WritePortImpl(uint64_t address, const void *buffer, size_t *size)
{
    return WriteRegisters(address, buffer, size);
}

bool GenTLVirtualRemoteDevice::IsLittleEndian()
{
    return IsHostLittleEndian();
}

bool GenTLVirtualRemoteDevice::IsWritable()
{
    return true;
}

GC_ERROR GenTLVirtualRemoteDevice::ReadStringRegister(uint32_t id, std::string &value)
{
    if (id != RemoteDeviceXmlRegisterId)
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the remote device string register to be read");
    value = GetBranding()->GetRemoteDeviceXml();
    return GC_ERR_SUCCESS;
}

} // namespace GenTLCore

/*
 * Connects the remote device's port to the product's own hooks: Init turns the manifest table into
 * port URLs, and port reads and writes are forwarded with their arguments and result codes
 * unchanged.
 */
#include "modules/GenTLGenuineRemoteDevice.h"

#include <ostream>

#include "core/TLLogMessage.h"

namespace GenTLCore {

GenTLGenuineRemoteDevice::GenTLGenuineRemoteDevice(SharedPtr<DeviceTag> tag) : GenTLRemoteDevice(std::move(tag))
{
}

GenTLGenuineRemoteDevice::~GenTLGenuineRemoteDevice() = default;

void GenTLGenuineRemoteDevice::Init()
{
    const std::vector<PortURLInfo> manifest = GetManifestTable();
    // An empty manifest is logged but does not stop Init; the empty list is still installed.
    if (manifest.empty()) {
        TL_LOG("Assert", LogLevelInfo) << "Remote device manifest table is reported empty " << std::endl;
    }
    SetPortURLs(manifest);
}

GC_ERROR GenTLGenuineRemoteDevice::ReadPortImpl(uint64_t address, void *buffer, size_t *size)
{
    return ReadDeviceMemory(address, buffer, size);
}

GC_ERROR GenTLGenuineRemoteDevice::WritePortImpl(uint64_t address, const void *buffer, size_t *size)
{
    return WriteDeviceMemory(address, buffer, size);
}

} // namespace GenTLCore

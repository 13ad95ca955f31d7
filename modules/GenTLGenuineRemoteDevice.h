#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/GenTLPort.h"
#include "modules/GenTLRemoteDevice.h"

namespace GenTLCore {

/**
 * \brief A remote device whose reads and writes reach real device memory and whose XML
 * locations come from the device's manifest table.
 *
 * For products whose devices carry their own GenApi description; the product supplies the
 * manifest and the memory access, and answers endianness and writability.
 */
class GenTLGenuineRemoteDevice : public GenTLRemoteDevice
{
public:
    explicit GenTLGenuineRemoteDevice(SharedPtr<DeviceTag> tag);
    ~GenTLGenuineRemoteDevice() override;

    /// Installs the manifest entries as the port's URLs (none when the manifest is empty).
    void Init() override;
    GC_ERROR ReadPortImpl(uint64_t address, void *buffer, size_t *size) override;
    GC_ERROR WritePortImpl(uint64_t address, const void *buffer, size_t *size) override;

    /// The device's manifest entries; asked once, by Init, under the handle lock.
    virtual std::vector<PortURLInfo> GetManifestTable() = 0;
    /// Port reads and writes, passed on unchanged, under the handle lock.
    virtual GC_ERROR ReadDeviceMemory(uint64_t address, void *buffer, size_t *size) = 0;
    virtual GC_ERROR WriteDeviceMemory(uint64_t address, const void *buffer, size_t *size) = 0;
};

} // namespace GenTLCore

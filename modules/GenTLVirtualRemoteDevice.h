#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/GenTLRegisterMap.h"
#include "modules/GenTLRemoteDevice.h"

namespace GenTLCore {

/// Register id of the remote device's GenApi XML at XmlRegisterAddress.
constexpr uint32_t RemoteDeviceXmlRegisterId = 5001;

/**
 * \brief A remote device whose address space is a register map it holds itself: the base
 * of the product's remote device.
 *
 * The framework declares one register, the device XML at 0xF0000000; the product adds its
 * feature registers (ids FirstCustomRegisterId and up) in AddTLRegisters and answers them
 * through the custom handlers, which run under this port's handle lock on the consumer
 * thread of the port call.
 */
class GenTLVirtualRemoteDevice : public GenTLRemoteDevice, public GenTLRegisterMap
{
public:
    explicit GenTLVirtualRemoteDevice(SharedPtr<DeviceTag> tag);
    ~GenTLVirtualRemoteDevice() override;

    /// Builds the map (XML register, the product's registers) and the port URL.
    void Init() override;
    GC_ERROR ReadPortImpl(uint64_t address, void *buffer, size_t *size) override;
    GC_ERROR WritePortImpl(uint64_t address, const void *buffer, size_t *size) override;
    bool IsLittleEndian() override;
    bool IsWritable() override;

    /// Id 5001: the branding's remote device XML; any other id fails with -1001.
    GC_ERROR ReadStringRegister(uint32_t id, std::string &value) override;
};

} // namespace GenTLCore

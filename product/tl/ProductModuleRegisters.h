#pragma once

// The product's own registers on the interface port (ids 12001-12008) and the local device
// port (ids 13001-13003). The modules add them from these tables, and the GenApi
// descriptions name them with the node names given here.

#include <cstdint>

#include "core/Register.h"

namespace GenTLCore {
namespace PovixTL {

enum ProductRegisterId : uint32_t {
    RegDeviceIPAddress = 12001,
    RegDeviceSubnetMask = 12002,
    RegDeviceGateway = 12003,
    RegDeviceMACAddress = 12004,
    RegDeviceForceIP = 12005,
    RegDeviceForceIPAddress = 12006,
    RegDeviceForceSubnetMask = 12007,
    RegDeviceForceGateway = 12008,

    RegConnectionStatus = 13001,
    RegUpdateConnectionStatus = 13002,
    RegEventNotification = 13003,
};

struct ProductRegister {
    RegisterDescriptor descriptor;
    const char *nodeName;
};

const ProductRegister kInterfaceProductRegisters[] = {
    {{RegDeviceIPAddress, RegTypeUInt32, 0x5FFFFF04, 4, RegAccessRW, 0}, "DeviceIPAddress_Val"},
    {{RegDeviceSubnetMask, RegTypeUInt32, 0x5FFFFF0C, 4, RegAccessRW, 0}, "DeviceSubnetMask_Val"},
    {{RegDeviceGateway, RegTypeUInt32, 0x5FFFFF10, 4, RegAccessRW, 0}, "DeviceGateway_Val"},
    {{RegDeviceMACAddress, RegTypeUInt64, 0x5FFFFF14, 8, RegAccessRW, 0}, "DeviceMACAddress_Val"},
    {{RegDeviceForceIP, RegTypeUInt32, 0x5FFFFF1C, 4, RegAccessRW, 0}, "DeviceForceIP_Val"},
    {{RegDeviceForceIPAddress, RegTypeUInt32, 0x5FFFFF20, 4, RegAccessRW, 0}, "DeviceForceIPAddress_Val"},
    {{RegDeviceForceSubnetMask, RegTypeUInt32, 0x5FFFFF24, 4, RegAccessRW, 0}, "DeviceForceSubnetMask_Val"},
    {{RegDeviceForceGateway, RegTypeUInt32, 0x5FFFFF28, 4, RegAccessRW, 0}, "DeviceForceGateway_Val"},
};

const ProductRegister kLocalDeviceProductRegisters[] = {
    {{RegConnectionStatus, RegTypeUInt32, 0x50000000, 4, RegAccessRO, 0}, "ConnectionStatus_Val"},
    {{RegUpdateConnectionStatus, RegTypeUInt32, 0x50000004, 4, RegAccessWO, 0}, "UpdateConnectionStatus_Val"},
    {{RegEventNotification, RegTypeUInt32, 0x50000114, 4, RegAccessRW, 0}, "EventNotification_Val"},
};

} // namespace PovixTL
} // namespace GenTLCore

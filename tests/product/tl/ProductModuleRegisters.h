#pragma once

// The product's own registers on the interface and local device ports, as the product's
// interface and local device will declare them (ids 12001-12008 and 13001-13003). The
// framework's fake modules do not have them, so the descriptions are checked against this
// table until the product's modules exist.

#include <cstdint>

#include "core/Register.h"

namespace GenTLCore {
namespace Testing {

struct ProductRegister {
    RegisterDescriptor descriptor;
    const char *nodeName;
};

const ProductRegister kInterfaceProductRegisters[] = {
    {{12001, RegTypeUInt32, 0x5FFFFF04, 4, RegAccessRW, 0}, "DeviceIPAddress_Val"},
    {{12002, RegTypeUInt32, 0x5FFFFF0C, 4, RegAccessRW, 0}, "DeviceSubnetMask_Val"},
    {{12003, RegTypeUInt32, 0x5FFFFF10, 4, RegAccessRW, 0}, "DeviceGateway_Val"},
    {{12004, RegTypeUInt64, 0x5FFFFF14, 8, RegAccessRW, 0}, "DeviceMACAddress_Val"},
    {{12005, RegTypeUInt32, 0x5FFFFF1C, 4, RegAccessRW, 0}, "DeviceForceIP_Val"},
    {{12006, RegTypeUInt32, 0x5FFFFF20, 4, RegAccessRW, 0}, "DeviceForceIPAddress_Val"},
    {{12007, RegTypeUInt32, 0x5FFFFF24, 4, RegAccessRW, 0}, "DeviceForceSubnetMask_Val"},
    {{12008, RegTypeUInt32, 0x5FFFFF28, 4, RegAccessRW, 0}, "DeviceForceGateway_Val"},
};

const ProductRegister kLocalDeviceProductRegisters[] = {
    {{13001, RegTypeUInt32, 0x50000000, 4, RegAccessRO, 0}, "ConnectionStatus_Val"},
    {{13002, RegTypeUInt32, 0x50000004, 4, RegAccessWO, 0}, "UpdateConnectionStatus_Val"},
    {{13003, RegTypeUInt32, 0x50000114, 4, RegAccessRW, 0}, "EventNotification_Val"},
};

} // namespace Testing
} // namespace GenTLCore

#pragma once

// Every value each enumeration's register can hold, as the registers' owners give them:
// a value without an entry makes every read of the feature fail in a consumer.

#include <cstdint>
#include <vector>

#include "product/device/RemoteDeviceRegisterDomains.h"
#include "product/device/RemoteDeviceRegisterTable.h"

namespace GenTLCore {
namespace Testing {

struct EnumerationDomain {
    const char *enumeration;
    const char *registerNode;  ///< the register the enumeration reads
    std::vector<int64_t> values;
};

// The module descriptions' enumerations on registers of the framework and the product.
inline const std::vector<EnumerationDomain> &InterfaceEnumerationDomains()
{
    static const std::vector<EnumerationDomain> domains = {
        {"DeviceAccessStatus", "DeviceAccessStatus_Val", {0, 1, 2, 3, 4, 5, 6}},
    };
    return domains;
}

inline const std::vector<EnumerationDomain> &LocalDeviceEnumerationDomains()
{
    // An open device reads 5 or 6, a closed one 0; the connection flag and the
    // notification switch read 0 or 1.
    static const std::vector<EnumerationDomain> domains = {
        {"DeviceAccessStatus", "DeviceAccessStatus_Val", {0, 5, 6}},
        {"EventNotification", "EventNotification_Val", {0, 1}},
        {"DeviceConnectionStatus", "ConnectionStatus_Val", {0, 1}},
    };
    return domains;
}

inline const std::vector<EnumerationDomain> &DataStreamEnumerationDomains()
{
    static const std::vector<EnumerationDomain> domains = {
        {"StreamBufferHandlingMode", "StreamBufferHandlingMode_Val", {0, 1, 2}},
    };
    return domains;
}

// The remote device's enumerations on registers: the entries of the register domains, the
// table the description is generated from and the write handlers check against, so a
// register never holds a value its enumeration lacks.
inline const std::vector<EnumerationDomain> &RemoteDeviceEnumerationDomains()
{
    static const std::vector<EnumerationDomain> domains = [] {
        std::vector<EnumerationDomain> list;
        for (const PovixTL::RegisterDomain &d : PovixTL::RemoteDeviceRegisterDomains()) {
            if (d.kind != PovixTL::DomainKind::Enumeration)
                continue;
            for (const PovixTL::RegisterFeature &feature : d.features)
                list.push_back({feature.name, PovixTL::FindRemoteDeviceRegister(d.registerId)->nodeName,
                                PovixTL::DomainValues(d)});
        }
        return list;
    }();
    return domains;
}

} // namespace Testing
} // namespace GenTLCore

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/GenTLSystem.h"
#include "product/device/SensorSdk.h"

namespace GenTLCore {
namespace PovixTL {

/**
 * \brief The product's system module, "Povix3D_GenTL_1_6", with exactly one interface
 * ("Interface", a GenTLInterfacePovix). Everything else is the framework's system.
 *
 * \context The hooks run under the system's module lock (the framework's).
 */
class GenTLSystemPovix : public GenTLSystem
{
public:
    /// \param sdk, clock Handed to the interface and so to every device it makes; both must
    ///        outlive the system (the process's own by default).
    explicit GenTLSystemPovix(SensorSdk &sdk = SystemSensorSdk(), SensorClock &clock = SystemSensorClock());

    /// "Povix3D_GenTL_1_6": TL_INFO_ID and the system ID register.
    std::string GetID() override;
    /// No product commands: -1003 "GetTLInfo: unknown system info command requested".
    GC_ERROR GetCustomTLInfo(TL_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size) override;
    /// Replaces the list with one new InterfaceTagPovix; 0.
    GC_ERROR DiscoverInterfaces(std::vector<SharedPtr<InterfaceTag>> &candidates, uint64_t timeoutMs) override;
    /// A GenTLInterfacePovix on \a candidate; empty for a record that is not the product's.
    SharedPtr<GenTLInterface> CreateInterface(SharedPtr<InterfaceTag> candidate) override;

private:
    SensorSdk &sdk;
    SensorClock &clock;
};

} // namespace PovixTL
} // namespace GenTLCore

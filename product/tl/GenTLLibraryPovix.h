#pragma once

#include "modules/GenTLLibrary.h"
#include "product/device/SensorSdk.h"

namespace GenTLCore {
namespace PovixTL {

/**
 * \brief The product's library object: no process lock, no infrastructure of its own to
 * start or end, and a new GenTLSystemPovix for each GCInitLib.
 *
 * The load-time bootstrap makes the one object through CreateLibrary; tests make their own
 * with a scripted SDK and clock.
 */
class GenTLLibraryPovix : public GenTLLibrary
{
public:
    /// \param sdk, clock What every device of this library talks to and times with; both
    ///        must outlive the library (the process's own by default).
    explicit GenTLLibraryPovix(SensorSdk &sdk = SystemSensorSdk(), SensorClock &clock = SystemSensorClock());

    /// False: GCInitLib takes no lock file.
    bool UsesProcessLock() override;
    /// True; nothing to start.
    bool InitTLSpecific() override;
    /// True; nothing to end.
    bool CloseTLSpecific() override;
    /// Nothing: the framework's banner says it all.
    void OnInitBanner() override;
    SharedPtr<GenTLSystem> CreateSystem() override;

private:
    SensorSdk &sdk;
    SensorClock &clock;
};

} // namespace PovixTL
} // namespace GenTLCore

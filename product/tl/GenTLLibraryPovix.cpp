/*
 * Gives the framework a new GenTLSystemPovix for each CreateSystem() call, passing on the SDK and
 * clock it was built with; the remaining hooks do no work.
 */
#include "product/tl/GenTLLibraryPovix.h"

#include "product/tl/GenTLSystemPovix.h"

namespace GenTLCore {
namespace PovixTL {

GenTLLibraryPovix::GenTLLibraryPovix(SensorSdk &sdkRef, SensorClock &clockRef) : sdk(sdkRef), clock(clockRef) {}

bool GenTLLibraryPovix::UsesProcessLock() { return false; }

bool GenTLLibraryPovix::InitTLSpecific() { return true; }

bool GenTLLibraryPovix::CloseTLSpecific() { return true; }

void GenTLLibraryPovix::OnInitBanner() {}

SharedPtr<GenTLSystem> GenTLLibraryPovix::CreateSystem() { return MakeShared<GenTLSystemPovix>(sdk, clock); }

} // namespace PovixTL
} // namespace GenTLCore

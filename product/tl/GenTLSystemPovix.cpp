/*
 * Answers the framework's system hooks for the product: discovery puts one freshly made interface
 * record on the list, and creation turns such a record into the interface module, passing on the
 * SDK and clock references kept since construction.
 */
#include "product/tl/GenTLSystemPovix.h"

#include "core/LastError.h"
#include "product/tl/GenTLInterfacePovix.h"
#include "product/tl/InterfaceTagPovix.h"

namespace GenTLCore {
namespace PovixTL {

GenTLSystemPovix::GenTLSystemPovix(SensorSdk &sdkRef, SensorClock &clockRef) : sdk(sdkRef), clock(clockRef) {}

std::string GenTLSystemPovix::GetID() { return "Povix3D_GenTL_1_6"; }

GC_ERROR GenTLSystemPovix::GetCustomTLInfo(TL_INFO_CMD, INFO_DATATYPE *, void *, size_t *)
{
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetTLInfo: unknown system info command requested");
}

GC_ERROR GenTLSystemPovix::DiscoverInterfaces(std::vector<SharedPtr<InterfaceTag>> &candidates, uint64_t)
{
    candidates.clear();
    candidates.push_back(MakeShared<InterfaceTagPovix>());
    return GC_ERR_SUCCESS;
}

SharedPtr<GenTLInterface> GenTLSystemPovix::CreateInterface(SharedPtr<InterfaceTag> candidate)
{
    // The cast leaves the pointer empty for a foreign record, so the test below also covers an
    // empty candidate.
    SharedPtr<InterfaceTagPovix> tag = candidate.DynamicCast<InterfaceTagPovix>();
    if (!tag)
        return {};
    return MakeShared<GenTLInterfacePovix>(std::move(tag), sdk, clock);
}

} // namespace PovixTL
} // namespace GenTLCore

/*
 * Connects the library and system hooks to one FakeWorld, passed from library to system to
 * interface, so a test changes behaviour and reads counters in one place.
 */
#include "tests/fake/FakeLibrary.h"

#include "tests/fake/FakeInterface.h"
#include "tests/fake/FakeTags.h"

namespace GenTLCore {
namespace Fake {

GC_ERROR FakeSystem::DiscoverInterfaces(std::vector<SharedPtr<InterfaceTag>> &candidates, uint64_t timeoutMs)
{
    std::lock_guard<std::recursive_mutex> lock(world->Mutex());
    world->lastInterfaceTimeoutMs = timeoutMs;
    ++world->interfaceDiscoveries;
    // The time-out and the count are stored before this check, so a refused discovery is counted
    // too.
    if (world->discoverInterfacesError != GC_ERR_SUCCESS)
        return world->discoverInterfacesError;
    for (const FakeInterfaceInfo &info : world->interfaces)
        candidates.push_back(MakeShared<FakeInterfaceTag>(info));
    return GC_ERR_SUCCESS;
}

SharedPtr<GenTLInterface> FakeSystem::CreateInterface(SharedPtr<InterfaceTag> candidate)
{
    // The ID is read before candidate is moved into the new interface below.
    if (world->failCreateInterface.count(candidate->GetID()) != 0)
        return {};
    return MakeShared<FakeInterface>(std::move(candidate), world);
}

bool FakeLibrary::UsesProcessLock()
{
    return world->usesProcessLock;
}

bool FakeLibrary::InitTLSpecific()
{
    world->Record("InitTLSpecific");
    return world->initTLSpecificResult;
}

bool FakeLibrary::CloseTLSpecific()
{
    world->Record("CloseTLSpecific");
    return world->closeTLSpecificResult;
}

void FakeLibrary::OnInitBanner()
{
    world->Record("OnInitBanner");
}

SharedPtr<GenTLSystem> FakeLibrary::CreateSystem()
{
    // An empty pointer simulates a product that cannot create its system.
    if (!world->makeSystem)
        return {};
    return MakeShared<FakeSystem>(world);
}

} // namespace Fake
} // namespace GenTLCore

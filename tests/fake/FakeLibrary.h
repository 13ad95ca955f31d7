#pragma once

#include <string>
#include <vector>

#include "modules/GenTLLibrary.h"
#include "modules/GenTLSystem.h"
#include "tests/fake/FakeWorld.h"

namespace GenTLCore {
namespace Fake {

/// The fake product's system: reports the script's interfaces and makes FakeInterfaces.
class FakeSystem : public GenTLSystem
{
public:
    explicit FakeSystem(SharedPtr<FakeWorld> world) : world(std::move(world)) {}

    GC_ERROR DiscoverInterfaces(std::vector<SharedPtr<InterfaceTag>> &candidates, uint64_t timeoutMs) override;
    SharedPtr<GenTLInterface> CreateInterface(SharedPtr<InterfaceTag> candidate) override;

private:
    SharedPtr<FakeWorld> world;
};

/// The fake product's library: hook answers and the system come from the world.
class FakeLibrary : public GenTLLibrary
{
public:
    explicit FakeLibrary(SharedPtr<FakeWorld> world) : world(std::move(world)) {}

    bool UsesProcessLock() override;
    bool InitTLSpecific() override;
    bool CloseTLSpecific() override;
    void OnInitBanner() override;
    SharedPtr<GenTLSystem> CreateSystem() override;

private:
    SharedPtr<FakeWorld> world;
};

} // namespace Fake
} // namespace GenTLCore

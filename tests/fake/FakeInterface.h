#pragma once

#include <string>
#include <vector>

#include "modules/GenTLInterface.h"
#include "tests/fake/FakeWorld.h"

namespace GenTLCore {
namespace Fake {

/// The fake product's interface: enumerates its script entry's devices, answers direct
/// probes for the "ip" key and makes FakeLocalDevices.
class FakeInterface : public GenTLInterface
{
public:
    FakeInterface(SharedPtr<InterfaceTag> tag, SharedPtr<FakeWorld> world);

    GC_ERROR EnumerateDevices(std::vector<SharedPtr<DeviceTag>> &candidates, uint64_t timeoutMs) override;
    GC_ERROR ProbeSpecificDevice(const std::string &key, const std::string &value,
                                 SharedPtr<DeviceTag> &found) override;
    SharedPtr<GenTLLocalDevice> CreateLocalDevice(SharedPtr<DeviceTag> candidate) override;

private:
    SharedPtr<FakeWorld> world;
    std::string tagId;
};

} // namespace Fake
} // namespace GenTLCore

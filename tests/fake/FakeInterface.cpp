/*
 * Answers the framework's device discovery and opening from the shared FakeWorld. The interface
 * remembers its ID and looks up its entry on each enumeration or direct probe, so a change to the
 * script shows in the next call.
 */
#include "tests/fake/FakeInterface.h"

#include "tests/fake/FakeLocalDevice.h"
#include "tests/fake/FakeTags.h"

namespace GenTLCore {
namespace Fake {

// A null tag gives an empty ID. The tag goes to the base as a copy because it is read again for
// tagId.
FakeInterface::FakeInterface(SharedPtr<InterfaceTag> tag, SharedPtr<FakeWorld> world)
    : GenTLInterface(tag), world(std::move(world)), tagId(tag ? tag->GetID() : std::string())
{
}

GC_ERROR FakeInterface::EnumerateDevices(std::vector<SharedPtr<DeviceTag>> &candidates, uint64_t timeoutMs)
{
    std::lock_guard<std::recursive_mutex> lock(world->Mutex());
    world->lastDeviceTimeoutMs = timeoutMs;
    ++world->deviceEnumerations;
    if (world->enumerateDevicesError != GC_ERR_SUCCESS)
        return world->enumerateDevicesError;
    // An interface missing from the script reports success with no candidates, not an error.
    if (FakeInterfaceInfo *info = world->FindInterface(tagId)) {
        for (const FakeDeviceInfo &device : info->devices)
            candidates.push_back(MakeShared<FakeDeviceTag>(device));
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeInterface::ProbeSpecificDevice(const std::string &key, const std::string &value,
                                            SharedPtr<DeviceTag> &found)
{
    if (!world->directProbeImplemented)
        return GenTLInterface::ProbeSpecificDevice(key, value, found);
    std::lock_guard<std::recursive_mutex> lock(world->Mutex());
    ++world->directProbes;
    world->Record("ProbeSpecificDevice:" + key + "=" + value);
    if (FakeInterfaceInfo *info = world->FindInterface(tagId)) {
        for (const FakeDeviceInfo &device : info->devices) {
            // Compares the address alone, whatever the key; the first match wins. Without a match,
            // found stays as it was and the result is still success.
            if (device.ip == value) {
                found = MakeShared<FakeDeviceTag>(device);
                break;
            }
        }
    }
    return GC_ERR_SUCCESS;
}

SharedPtr<GenTLLocalDevice> FakeInterface::CreateLocalDevice(SharedPtr<DeviceTag> candidate)
{
    // An ID listed here yields an empty pointer, which simulates a failed creation.
    if (world->failCreateDevice.count(candidate->GetDeviceID()) != 0)
        return {};
    return MakeShared<FakeLocalDevice>(std::move(candidate), world);
}

} // namespace Fake
} // namespace GenTLCore

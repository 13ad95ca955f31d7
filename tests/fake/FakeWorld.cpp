/*
 * Holds the hook log and edits the scripted interfaces and devices. The log methods and the two
 * Remove methods lock the same recursive mutex, so a test already holding it through Mutex() can
 * call them.
 */
#include "tests/fake/FakeWorld.h"

#include <algorithm>

#include "tests/fake/FakeStream.h"


namespace GenTLCore {
namespace Fake {

FakeWorld::FakeWorld() = default;

void FakeWorld::Record(const std::string &line)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    calls.push_back(line);
}

std::vector<std::string> FakeWorld::Calls()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return calls;
}

void FakeWorld::ClearCalls()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    calls.clear();
}

void FakeWorld::UseStreamingEngine()
{
    // The lambda captures nothing, and each call builds a new stream and tag, so streams are not
    // shared between openings.
    makeStreams = [](const std::string &deviceId) {
        return std::vector<SharedPtr<GenTLDataStream>>{
            MakeShared<FakeDataStream>(MakeShared<FakeEngineTag>(deviceId, "0"))};
    };
}

// Takes no lock and returns a pointer into the vector, or null for an unknown ID. Adding or
// removing interfaces can invalidate it.
FakeInterfaceInfo *FakeWorld::FindInterface(const std::string &id)
{
    for (FakeInterfaceInfo &info : interfaces) {
        if (info.id == id)
            return &info;
    }
    return nullptr;
}

void FakeWorld::RemoveDevice(const std::string &deviceId)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (FakeInterfaceInfo &info : interfaces) {
        // An unknown ID erases an empty range; the remaining devices keep their order.
        info.devices.erase(std::remove_if(info.devices.begin(), info.devices.end(),
                                          [&](const FakeDeviceInfo &d) { return d.id == deviceId; }),
                           info.devices.end());
    }
}

void FakeWorld::RemoveInterface(const std::string &interfaceId)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    interfaces.erase(std::remove_if(interfaces.begin(), interfaces.end(),
                                    [&](const FakeInterfaceInfo &i) { return i.id == interfaceId; }),
                     interfaces.end());
}

} // namespace Fake
} // namespace GenTLCore

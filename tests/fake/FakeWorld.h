#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/GenTL.h"
#include "core/SharedPtr.h"

namespace GenTLCore {

class GenTLDataStream;

namespace Fake {

/// One device as the fake discovery engine reports it.
struct FakeDeviceInfo
{
    std::string id;
    std::string vendor = "FakeVendor";
    std::string model = "FakeModel";
    std::string serial;
    std::string version = "1.0";
    std::string userId = "user";
    std::string manufacturerInfo = "made for tests";
    std::string ip;              // value of the direct-probe key
    bool userIdAvailable = true;
    bool unreachable = false;
    bool free = true;
    uint32_t tlVersionMajor = 1;
    uint32_t tlVersionMinor = 6;
};

/// One interface as the fake system's discovery engine reports it, with its devices.
struct FakeInterfaceInfo
{
    std::string id;
    std::string displayName;
    std::vector<FakeDeviceInfo> devices;
};

/**
 * \brief The scripted world the fake product discovers, and the log of the product hooks
 * it ran.
 *
 * Tests say which interfaces and devices are present (adding, removing and changing
 * entries between discoveries makes them lost and found), inject failures, and read back
 * which hooks ran in which order. Every fake object holds the world through SharedPtr.
 *
 * \context The fake hooks run on consumer threads under framework locks; the world's own
 * mutex guards its fields, so a test may change the script from another thread.
 */
class FakeWorld
{
public:
    FakeWorld();

    /// Present interfaces, in the order the engine reports them.
    std::vector<FakeInterfaceInfo> interfaces;

    /// Library hook answers.
    bool usesProcessLock = false;
    bool initTLSpecificResult = true;
    bool closeTLSpecificResult = true;
    bool makeSystem = true;

    /// Results of the engines; non-zero fails the discovery with this code.
    GC_ERROR discoverInterfacesError = GC_ERR_SUCCESS;
    GC_ERROR enumerateDevicesError = GC_ERR_SUCCESS;
    /// Tag IDs whose factory returns an empty object.
    std::set<std::string> failCreateInterface;
    std::set<std::string> failCreateDevice;
    /// Device tag ID -> code OpenDevice returns.
    std::map<std::string, GC_ERROR> openDeviceError;
    /// Run by every device's open hook before it answers, with the device's tag ID: on the
    /// opening thread, under the library lock and the device's handle lock, not under the
    /// world's mutex. A test may wait there. Set it before any open.
    std::function<void(const std::string &deviceId)> onOpenDevice;
    /// The interface answers ProbeSpecificDevice (else the framework's default refusal).
    bool directProbeImplemented = true;

    /// Per-device hook answers (all devices).
    bool hasDataStreams = true;
    bool makeRemoteDevice = true;
    bool hasMessageChannel = true;
    bool makeRemoteDeviceEvent = true;
    uint64_t timestampFrequency = 1000000000;
    GC_ERROR messageChannelStartError = GC_ERR_SUCCESS;
    /// Event-thread scheduling hooks: what a query answers, what a set answers, and every
    /// (policy, priority) pair a set was given.
    bool eventPriorityQueryResult = false;
    int32_t queriedEventPolicy = 1;
    int32_t queriedEventPriority = 10;
    bool eventPrioritySetResult = true;
    std::vector<std::pair<int32_t, int32_t>> appliedEventPriorities;
    /// What the fake remote device's close hook returns.
    GC_ERROR remoteDeviceCloseResult = GC_ERR_SUCCESS;

    /**
     * \brief Makes the data streams of an opening device (CreateDataStreams).
     *
     * Unset (the default): one FakeTreeStream per device. Tests set it to use the fake
     * streaming engine, or to return none, or two with one ID.
     */
    std::function<std::vector<SharedPtr<GenTLDataStream>>(const std::string &deviceId)> makeStreams;

    /// Sets makeStreams to the fake streaming engine: one FakeDataStream per device, tag
    /// ID the device's tag ID, stream number "0" (stream ID "<prefix>_STM0_<device>").
    void UseStreamingEngine();

    /// Timeouts the engines were last called with.
    uint64_t lastInterfaceTimeoutMs = 0;
    uint64_t lastDeviceTimeoutMs = 0;
    int interfaceDiscoveries = 0;
    int deviceEnumerations = 0;
    int directProbes = 0;

    /// Appends one line to the hook log ("OpenDevice:<device>", "CloseDevice:null", ...).
    void Record(const std::string &line);
    std::vector<std::string> Calls();
    void ClearCalls();

    FakeInterfaceInfo *FindInterface(const std::string &id);
    /// Removes the device from every interface of the script.
    void RemoveDevice(const std::string &deviceId);
    void RemoveInterface(const std::string &interfaceId);

    /// The world's mutex, for a test that changes the script while hooks may run.
    std::recursive_mutex &Mutex() { return mutex; }

private:
    std::recursive_mutex mutex;
    std::vector<std::string> calls;
};

} // namespace Fake
} // namespace GenTLCore

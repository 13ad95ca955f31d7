#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/GenTLLocalDevice.h"
#include "modules/GenTLVirtualRemoteDevice.h"
#include "modules/GenTLVirtualRemoteDeviceEvent.h"
#include "tests/fake/FakeWorld.h"

namespace GenTLCore {
namespace Fake {

/// Register of the fake remote device: a read-write word at this address.
constexpr uint64_t FakeRemoteWordAddress = 0x1000;

/// The fake remote device: the framework's XML register plus one custom read-write word.
/// Its close is recorded in the world's hook log.
class FakeRemoteDevice : public GenTLVirtualRemoteDevice
{
public:
    FakeRemoteDevice(SharedPtr<DeviceTag> tag, SharedPtr<FakeWorld> world);

    GC_ERROR OnClose() override;
    void AddTLRegisters() override;
    GC_ERROR ReadCustomUInt32Register(uint32_t id, uint32_t &value) override;
    GC_ERROR WriteCustomUInt32Register(uint32_t id, uint32_t value) override;

    int openCount = 0;

    GC_ERROR OnOpen() override;

private:
    SharedPtr<FakeWorld> world;
    uint32_t word = 0;
};

/// The fake device's remote-device event (virtual packets); its close is recorded.
class FakeRemoteDeviceEvent : public GenTLVirtualRemoteDeviceEvent
{
public:
    explicit FakeRemoteDeviceEvent(SharedPtr<FakeWorld> world);
    GC_ERROR OnClose() override;

private:
    SharedPtr<FakeWorld> world;
};

/**
 * \brief The fake product's local device: every hook answers from the world and records
 * itself in the hook log. Its data streams come from the world's makeStreams.
 */
class FakeLocalDevice : public GenTLLocalDevice
{
public:
    FakeLocalDevice(SharedPtr<DeviceTag> tag, SharedPtr<FakeWorld> world);

    SharedPtr<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() override;
    SharedPtr<GenTLRemoteDevice> CreateRemoteDevice() override;
    std::vector<SharedPtr<GenTLDataStream>> CreateDataStreams() override;
    GC_ERROR OpenDevice(uint32_t accessFlags) override;
    void CloseDevice(DeviceTag *tag) override;
    bool HasDataStreams() override;
    bool HasMessageChannel() override;
    GC_ERROR GetTimestampFrequency(uint64_t *frequency) override;
    std::string GetUserDefinedName() override;
    GC_ERROR StartMessageChannel(GenTLRemoteDeviceEvent *event) override;
    bool StopMessageChannel() override;
    bool SetEventThreadPriority(int32_t policy, int32_t priority) override;
    bool GetEventThreadPriority(int32_t *policy, int32_t *priority) override;

    /// The tag's device ID (the world's name for this device).
    std::string TagId();

private:
    SharedPtr<FakeWorld> world;
};

} // namespace Fake
} // namespace GenTLCore

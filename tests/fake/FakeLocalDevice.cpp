/*
 * Implements the device-level hooks by reading their answers from the shared FakeWorld and logging
 * many of the calls there. The local device creates the remote device, its event and the data
 * streams, and passes the same world to those it builds itself, so their closes land in the same
 * log as its own opens and closes. Entries carry the device ID where one is at hand, which lets a
 * test check the order of calls across several devices.
 */
#include "tests/fake/FakeLocalDevice.h"

#include "core/LastError.h"
#include "stream/GenTLDataStream.h"
#include "tests/fake/FakeTreeStream.h"

namespace GenTLCore {
namespace Fake {

namespace {

// Takes the first ID of the custom range; the read and write hooks below compare against it to
// recognise the fake word.
constexpr uint32_t FakeRemoteWordId = FirstCustomRegisterId;

} // namespace

FakeRemoteDevice::FakeRemoteDevice(SharedPtr<DeviceTag> tag, SharedPtr<FakeWorld> world)
    : GenTLVirtualRemoteDevice(std::move(tag)), world(std::move(world))
{
}

GC_ERROR FakeRemoteDevice::OnOpen()
{
    ++openCount;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeRemoteDevice::OnClose()
{
    world->Record("RemoteDeviceClose");
    return world->remoteDeviceCloseResult;
}

void FakeRemoteDevice::AddTLRegisters()
{
    // Ties the address to the ID: an access to FakeRemoteWordAddress reaches the custom hooks with
    // FakeRemoteWordId.
    AddUInt32Register(FakeRemoteWordAddress, RegAccessRW, FakeRemoteWordId);
}

GC_ERROR FakeRemoteDevice::ReadCustomUInt32Register(uint32_t id, uint32_t &value)
{
    // Other IDs go to the base, so its own answer for them is kept.
    if (id != FakeRemoteWordId)
        return GenTLVirtualRemoteDevice::ReadCustomUInt32Register(id, value);
    value = word;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeRemoteDevice::WriteCustomUInt32Register(uint32_t id, uint32_t value)
{
    if (id != FakeRemoteWordId)
        return GenTLVirtualRemoteDevice::WriteCustomUInt32Register(id, value);
    word = value;
    return GC_ERR_SUCCESS;
}

FakeRemoteDeviceEvent::FakeRemoteDeviceEvent(SharedPtr<FakeWorld> world)
    : GenTLVirtualRemoteDeviceEvent(64), world(std::move(world))
{
}

GC_ERROR FakeRemoteDeviceEvent::OnClose()
{
    world->Record("RemoteDeviceEventClose");
    return GenTLVirtualRemoteDeviceEvent::OnClose();
}

FakeLocalDevice::FakeLocalDevice(SharedPtr<DeviceTag> tag, SharedPtr<FakeWorld> world)
    : GenTLLocalDevice(std::move(tag)), world(std::move(world))
{
}

// Gives an empty string when the device has no tag, so the log entries can be built in that case
// too.
std::string FakeLocalDevice::TagId()
{
    return GetDeviceTag() ? GetDeviceTag()->GetDeviceID() : std::string();
}

SharedPtr<GenTLRemoteDeviceEvent> FakeLocalDevice::CreateRemoteDeviceEvent()
{
    if (!world->makeRemoteDeviceEvent)
        return {};
    return MakeShared<FakeRemoteDeviceEvent>(world);
}

SharedPtr<GenTLRemoteDevice> FakeLocalDevice::CreateRemoteDevice()
{
    world->Record("CreateRemoteDevice:" + TagId());
    if (!world->makeRemoteDevice)
        return {};
    return MakeShared<FakeRemoteDevice>(GetDeviceTag(), world);
}

std::vector<SharedPtr<GenTLDataStream>> FakeLocalDevice::CreateDataStreams()
{
    world->Record("CreateDataStreams:" + TagId());
    // Without a stream factory the device still offers one stream, tagged with the device's own
    // ID.
    if (!world->makeStreams)
        return {MakeShared<FakeTreeStream>(MakeShared<FakeStreamTag>(TagId()), world)};
    return world->makeStreams(TagId());
}

// Logs the attempt before deciding, so a refused open appears too: device "cam" opened with flags
// 3 gives "OpenDevice:cam:3".
GC_ERROR FakeLocalDevice::OpenDevice(uint32_t accessFlags)
{
    world->Record("OpenDevice:" + TagId() + ":" + std::to_string(accessFlags));
    // Runs before the error lookup, so the callback can still set or clear the error for this very
    // open.
    if (world->onOpenDevice)
        world->onOpenDevice(TagId());
    auto it = world->openDeviceError.find(TagId());
    // An entry holding GC_ERR_SUCCESS counts the same as no entry.
    if (it != world->openDeviceError.end() && it->second != GC_ERR_SUCCESS)
        return Refuse(it->second, "DeviceOpen: the fake device refuses to open");
    return GC_ERR_SUCCESS;
}

void FakeLocalDevice::CloseDevice(DeviceTag *tag)
{
    // The tag may be null and is then logged as "null".
    world->Record("CloseDevice:" + (tag ? tag->GetDeviceID() : std::string("null")));
}

bool FakeLocalDevice::HasDataStreams()
{
    return world->hasDataStreams;
}

bool FakeLocalDevice::HasMessageChannel()
{
    return world->hasMessageChannel;
}

GC_ERROR FakeLocalDevice::GetTimestampFrequency(uint64_t *frequency)
{
    *frequency = world->timestampFrequency;
    return GC_ERR_SUCCESS;
}

std::string FakeLocalDevice::GetUserDefinedName()
{
    return GetDeviceTag() ? GetDeviceTag()->GetUserID() : std::string();
}

GC_ERROR FakeLocalDevice::StartMessageChannel(GenTLRemoteDeviceEvent *)
{
    world->Record("StartMessageChannel:" + TagId());
    // The start was logged above, so a refused start leaves an entry as well.
    if (world->messageChannelStartError != GC_ERR_SUCCESS)
        return Refuse(world->messageChannelStartError, "RegisterEvent: the fake channel refuses to start");
    return GC_ERR_SUCCESS;
}

bool FakeLocalDevice::StopMessageChannel()
{
    world->Record("StopMessageChannel:" + TagId());
    return true;
}

bool FakeLocalDevice::SetEventThreadPriority(int32_t policy, int32_t priority)
{
    // Each request is kept in order, even when the scripted result reports failure.
    world->appliedEventPriorities.emplace_back(policy, priority);
    return world->eventPrioritySetResult;
}

bool FakeLocalDevice::GetEventThreadPriority(int32_t *policy, int32_t *priority)
{
    // On failure both outputs keep the caller's values.
    if (!world->eventPriorityQueryResult)
        return false;
    *policy = world->queriedEventPolicy;
    *priority = world->queriedEventPriority;
    return true;
}

} // namespace Fake
} // namespace GenTLCore

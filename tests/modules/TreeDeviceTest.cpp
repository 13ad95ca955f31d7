// The local device (open sequence and its rollback, close, information, registers, the
// message channel) and its remote device port.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modules/EventPackets.h"
#include "tests/fake/FakeLocalDevice.h"
#include "tests/fake/FakeStream.h"
#include "tests/fake/FakeTags.h"
#include "tests/fake/FakeTreeStream.h"
#include "tests/modules/TreeFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::Fake;

namespace {

// Fixture with one interface and one device that is listed but not yet opened. `object` is the
// device object itself, so registers and info can be checked before an open and after a close;
// `device` is the consumer's handle and is filled when a test calls Open().
class LocalDevice : public TreeFixture
{
protected:
    // The list update has to come before ListedDevice, which asks the interface for dev0 by its
    // id.
    void SetUp() override
    {
        TreeFixture::SetUp();
        AddInterface("if0");
        device0 = &AddDevice("if0", "dev0");
        itf = OpenInterface("if0");
        bool8_t changed = 0;
        EXPECT_EQ(consumer->IFUpdateDeviceList(itf, &changed, 0), GC_ERR_SUCCESS);
        object = ListedDevice();
    }

    // Yields the object without opening it: the access status still reads READWRITE, not one of
    // the OPEN values, until Open() is called. The interface is locked by hand because DevOpen is
    // called on it directly instead of through the consumer. The checks are EXPECT because ASSERT
    // needs a function that returns void.
    SharedPtr<GenTLLocalDevice> ListedDevice()
    {
        // The interface hands out the listed object; its open goes through the pool.
        SharedPtr<GenTLInterface> interfaceObject = Object<GenTLInterface>(itf);
        SharedPtr<GenTLLocalDevice> device;
        interfaceObject->Lock();
        EXPECT_EQ(interfaceObject->DevOpen(DeviceId("dev0").c_str(), DEVICE_ACCESS_CONTROL, device),
                  GC_ERR_SUCCESS);
        interfaceObject->Unlock();
        return device;
    }

    // Returns the code instead of asserting on it, so that tests of refused opens can use it too.
    // Each call passes the same `device` member, so a reopen replaces the earlier handle.
    GC_ERROR Open(uint32_t access = DEVICE_ACCESS_CONTROL)
    {
        return consumer->IFOpenDevice(itf, DeviceId("dev0").c_str(), access, &device);
    }

    // Goes to the object and not through a consumer handle, so it works on a closed device. The
    // start value 0xFFFF keeps a read that succeeds without storing anything from passing as 0.
    uint32_t ReadWord(uint64_t address)
    {
        uint32_t value = 0xFFFF;
        size_t size = sizeof value;
        EXPECT_EQ(object->ReadPort(address, &value, &size), GC_ERR_SUCCESS);
        return value;
    }
    void WriteWord(uint64_t address, uint32_t value)
    {
        size_t size = sizeof value;
        EXPECT_EQ(object->WritePort(address, &value, &size), GC_ERR_SUCCESS);
    }
    // The register is read at its full length and then cut at the first NUL by c_str(). For
    // example, 64 bytes holding "SN-dev0" and a terminator come back as 7 characters. The 'x' fill
    // makes bytes that were never written show up in the comparison.
    std::string ReadText(uint64_t address, size_t length)
    {
        std::string text(length, 'x');
        size_t size = length;
        EXPECT_EQ(object->ReadPort(address, &text[0], &size), GC_ERR_SUCCESS);
        return text.c_str();
    }
    // Status as the info command reports it. It can differ from register 0x280: a closed, free
    // device gives READWRITE here and 0 there.
    int32_t AccessStatus()
    {
        int32_t status = -1;
        size_t size = sizeof status;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(object->GetDeviceInfo(DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        return status;
    }

    FakeDeviceInfo *device0 = nullptr;
    void *itf = nullptr;
    void *device = nullptr;
    SharedPtr<GenTLLocalDevice> object;
};

// Catches a remote device made before the streams, or an open that forgets either.
TEST_F(LocalDevice, OpenMakesStreamsThenRemoteDevice)
{
    ASSERT_EQ(Open(), GC_ERR_SUCCESS);
    const int open = CallIndex("OpenDevice:dev0:" + std::to_string(DEVICE_ACCESS_CONTROL));
    const int streams = CallIndex("CreateDataStreams:dev0");
    const int remote = CallIndex("CreateRemoteDevice:dev0");
    // CallIndex gives -1 for a call that was not recorded. Without this check a missing open would
    // count as earlier than the streams and the first comparison below would pass.
    ASSERT_GE(open, 0);
    EXPECT_LT(open, streams);
    EXPECT_LT(streams, remote);

    uint32_t count = 0;
    EXPECT_EQ(object->GetNumDataStreams(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    char id[64] = {};
    size_t size = sizeof id;
    EXPECT_EQ(object->GetDataStreamID(0, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(id), StreamId("dev0"));
    // A null buffer asks only for the size, which includes the terminating NUL, hence the + 1.
    size = 0;
    EXPECT_EQ(object->GetDataStreamID(0, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, StreamId("dev0").size() + 1);
    // One stream means index 0 is the last valid one, so 1 already lies past the end.
    EXPECT_EQ(object->GetDataStreamID(1, id, &size), GC_ERR_INVALID_INDEX);
    void *stream = nullptr;
    EXPECT_EQ(consumer->DevOpenDataStream(device, "#stream#dev0", &stream), GC_ERR_SUCCESS);
    void *other = nullptr;
    // Same device part but a different middle part: the whole id has to match, not just its
    // ending.
    EXPECT_EQ(consumer->DevOpenDataStream(device, "#colour#dev0", &other), GC_ERR_INVALID_ID);
    EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    EXPECT_EQ(ReadWord(0x280), uint32_t(DEVICE_ACCESS_STATUS_OPEN_READWRITE));
}

// One open mode with the two answers expected while it is open: `status` from the info command and
// `reg` from register 0x280. They are kept apart because they come by different paths and do not
// agree on a closed device.
struct AccessCase {
    uint32_t flags;
    int32_t status;
    uint32_t reg;
};

TEST_F(LocalDevice, AccessStatusFollowsTheOpenMode)
{
    const AccessCase cases[] = {
        {DEVICE_ACCESS_READONLY, DEVICE_ACCESS_STATUS_OPEN_READONLY, DEVICE_ACCESS_STATUS_OPEN_READONLY},
        {DEVICE_ACCESS_EXCLUSIVE, DEVICE_ACCESS_STATUS_OPEN_READWRITE, DEVICE_ACCESS_STATUS_OPEN_READWRITE},
        {DEVICE_ACCESS_NONE, DEVICE_ACCESS_STATUS_UNKNOWN, 0},
    };
    // Before an open the info command tells what access could be had, while the register stays 0.
    EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_READWRITE);
    EXPECT_EQ(ReadWord(0x280), 0u);
    for (const AccessCase &c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(Open(c.flags), GC_ERR_SUCCESS);
        EXPECT_EQ(AccessStatus(), c.status);
        EXPECT_EQ(ReadWord(0x280), c.reg);
        // Closing inside the loop lets the next mode start from a closed device.
        ASSERT_EQ(consumer->DevClose(device), GC_ERR_SUCCESS);
    }
    // No new object is fetched after this change: the list update has to carry the new state into
    // the object held since SetUp.
    device0->free = false;
    bool8_t changed = 0;
    ASSERT_EQ(consumer->IFUpdateDeviceList(itf, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_BUSY);
}

// Catches an unreachable device handed to the product, and a refused open undone twice.
TEST_F(LocalDevice, RefusedOpensLeaveTheDeviceClosed)
{
    // First refusal: the product's own open fails. Its error code must reach the consumer
    // unchanged, and neither the streams nor a close may follow.
    world->openDeviceError["dev0"] = GC_ERR_TIMEOUT;
    EXPECT_EQ(Open(), GC_ERR_TIMEOUT);
    EXPECT_FALSE(object->IsOpen());
    EXPECT_EQ(CallCount("CloseDevice:null"), 0) << "the product undoes its own failed open";
    EXPECT_EQ(CallIndex("CreateDataStreams:dev0"), -1);
    world->openDeviceError.clear();

    // Second refusal: the device is known to be unreachable, so the framework has to say no before
    // the product's OpenDevice is called.
    device0->unreachable = true;
    bool8_t changed = 0;
    ASSERT_EQ(consumer->IFUpdateDeviceList(itf, &changed, 0), GC_ERR_SUCCESS);
    // Drops the first attempt's records, so that the -1 expected below speaks for the second
    // attempt alone.
    world->ClearCalls();
    EXPECT_EQ(Open(), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(LastError().text, "DeviceOpen: the device is currently not accessible");
    EXPECT_EQ(CallIndex("OpenDevice:dev0:" + std::to_string(DEVICE_ACCESS_CONTROL)), -1);
    EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_NOACCESS);
}

// One missing part per case. `why` is printed with a failure to tell which case it was.
struct RollbackCase {
    const char *why;
    bool noStreams;
    bool noRemote;
};

// Catches a half-open device (streams without a remote device, or the reverse) and an open
// whose failure is not undone in the product.
TEST_F(LocalDevice, OpenRollsBackWhenSomethingIsMissing)
{
    const RollbackCase cases[] = {
        {"no stream although streams are expected", true, false},
        {"no remote device", false, true},
    };
    for (const RollbackCase &c : cases) {
        SCOPED_TRACE(c.why);
        // The single CloseDevice expected below is counted per case; with the first case's record
        // kept, the second would count 2.
        world->ClearCalls();
        // Both switches are set in each round, so the empty stream list of the first case does not
        // carry over into the second, where only the remote device may be missing.
        world->makeRemoteDevice = !c.noRemote;
        if (c.noStreams)
            world->makeStreams = [](const std::string &) { return std::vector<SharedPtr<GenTLDataStream>>(); };
        else
            world->makeStreams = nullptr;
        EXPECT_EQ(Open(), GC_ERR_OUT_OF_MEMORY);
        // Here the product's open succeeded and a later step failed, so it must be undone exactly
        // once. A rollback is recorded as CloseDevice:null, an ordinary close as CloseDevice:dev0.
        EXPECT_EQ(CallCount("CloseDevice:null"), 1);
        EXPECT_FALSE(object->IsOpen());
        // Starts at a value other than 0, so the 0 below must have been written by the call. It
        // shows that no streams stay listed after the rollback.
        uint32_t count = 7;
        EXPECT_EQ(object->GetNumDataStreams(&count), GC_ERR_SUCCESS);
        EXPECT_EQ(count, 0u);
        SharedPtr<GenTLRemoteDevice> remote;
        EXPECT_EQ(object->DevGetPort(remote), GC_ERR_ERROR);
        EXPECT_EQ(LastError().text, "DevGetPort: no remote device instantiated for this local device");
    }
    world->makeRemoteDevice = true;
    world->makeStreams = nullptr;
    EXPECT_EQ(Open(), GC_ERR_SUCCESS) << "a rolled-back device opens again";
}

// The product hands over three entries: a stream, a null pointer and a second stream with the same
// id. The null is skipped and the repeated id dropped, which leaves a count of 1.
TEST_F(LocalDevice, StreamsWithOneIdEnterOnce)
{
    SharedPtr<FakeWorld> w = world;
    world->makeStreams = [w](const std::string &id) {
        return std::vector<SharedPtr<GenTLDataStream>>{
            MakeShared<FakeTreeStream>(MakeShared<FakeStreamTag>(id), w), SharedPtr<GenTLDataStream>(),
            MakeShared<FakeTreeStream>(MakeShared<FakeStreamTag>(id), w)};
    };
    ASSERT_EQ(Open(), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(object->GetNumDataStreams(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
}

// A device that declares no streams differs from one that declares them and delivers none: this
// open succeeds and never asks for streams, while the empty list in
// OpenRollsBackWhenSomethingIsMissing fails the open.
TEST_F(LocalDevice, DeviceWithoutStreams)
{
    world->hasDataStreams = false;
    ASSERT_EQ(Open(), GC_ERR_SUCCESS);
    EXPECT_EQ(CallIndex("CreateDataStreams:dev0"), -1);
    void *stream = nullptr;
    // Stream calls answer NOT_IMPLEMENTED here, not an invalid id or index, because the device has
    // no streams at all. The stream id register stays readable and gives an empty text.
    EXPECT_EQ(consumer->DevOpenDataStream(device, nullptr, &stream), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "StmOpen: no data stream available for this device");
    char id[64];
    size_t size = sizeof id;
    EXPECT_EQ(object->GetDataStreamID(0, id, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(ReadText(0x10000010, 128), "");
}

// Nothing is opened in this test, so these commands must answer on a closed device.
TEST_F(LocalDevice, InfoCommands)
{
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    char text[128] = {};
    size_t size = sizeof text;
    EXPECT_EQ(object->GetDeviceInfo(DEVICE_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(text), "FakeVendor FakeModel (" + DeviceId("dev0") + ")");
    // The size goes in as capacity and comes out as the length used, so it is set again before
    // each call that reuses the buffer.
    size = sizeof text;
    EXPECT_EQ(object->GetDeviceInfo(DEVICE_INFO_USER_DEFINED_NAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "user");
    uint64_t frequency = 0;
    size = sizeof frequency;
    EXPECT_EQ(object->GetDeviceInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(frequency, world->timestampFrequency);
    for (uint32_t bad : {10u, 999u, 1000u}) {
        SCOPED_TRACE(bad);
        size = sizeof text;
        EXPECT_EQ(object->GetDeviceInfo(bad, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(LastError().text, "GetDeviceInfo: unknown device info command requested");
    }

    // Without a user id the info command reports NOT_AVAILABLE instead of an empty text, and
    // register 0x284 reads 0.
    device0->userIdAvailable = false;
    bool8_t changed = 0;
    ASSERT_EQ(consumer->IFUpdateDeviceList(itf, &changed, 0), GC_ERR_SUCCESS);
    size = sizeof text;
    EXPECT_EQ(object->GetDeviceInfo(DEVICE_INFO_USER_DEFINED_NAME, &type, text, &size), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(ReadWord(0x284), 0u);
}

// Catches a stream selector that reads past the stream list.
TEST_F(LocalDevice, Registers)
{
    ASSERT_EQ(Open(), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadText(0x0, 128), DeviceId("dev0"));
    EXPECT_EQ(ReadText(0x80, 64), "SN-dev0");
    EXPECT_EQ(ReadText(0x1C0, 64), "made for tests");
    EXPECT_EQ(ReadWord(0x10000000), 1u);
    // With one stream only index 0 is valid. Writing 5 is accepted as a port write, yet the
    // selector reads back 0, and the id register that depends on it still gives the first stream's
    // id.
    WriteWord(0x10000004, 5);
    EXPECT_EQ(ReadWord(0x10000004), 0u);
    EXPECT_EQ(ReadText(0x10000010, 128), StreamId("dev0"));
    EXPECT_EQ(ReadWord(0x0F000000), 0u);
    EXPECT_EQ(ReadWord(0x20000000), 0u) << "no TL-specific event thread priority";

    int32_t priority = 0;
    size_t size = sizeof priority;
    EXPECT_EQ(object->ReadPort(0x2000000C, &priority, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(priority, EventThreadValueUnset);
    // The write itself succeeds, but nothing may reach the product.
    WriteWord(0x20000010, 1);
    EXPECT_TRUE(world->appliedEventPriorities.empty()) << "the branding offers no event thread priority";
}

// The same device under a branding that offers event thread priorities: register 0x20000000 reads
// 1 here and 0 in the plain fixture.
class LocalDeviceEventPriority : public LocalDevice
{
protected:
    void ConfigureBranding(FakeBranding &b) override { b.eventThreadPriority = true; }
};

// Catches written values that are lost before they are applied, and unset values applied
// although the product could have told them.
TEST_F(LocalDeviceEventPriority, ApplyPassesWrittenAndQueriedValues)
{
    EXPECT_EQ(ReadWord(0x20000000), 1u);
    EXPECT_EQ(ReadWord(0x20000004), 1u);
    int32_t priority = 5;
    size_t size = sizeof priority;
    ASSERT_EQ(object->WritePort(0x2000000C, &priority, &size), GC_ERR_SUCCESS);
    world->eventPriorityQueryResult = true;
    WriteWord(0x20000010, 1);
    ASSERT_EQ(world->appliedEventPriorities.size(), 1u);
    EXPECT_EQ(world->appliedEventPriorities[0], std::make_pair(world->queriedEventPolicy, 5));

    // The end of register streaming applies them too; a read takes the product's value.
    world->queriedEventPriority = 42;
    int32_t read = 0;
    // The product now says 42, and this read returns that instead of the 5 written earlier. It
    // also replaces the stored value, which is why the second apply passes 42.
    ASSERT_EQ(object->ReadPort(0x2000000C, &read, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(read, 42);
    WriteWord(0x0E000008, 1);
    WriteWord(0x0E00000C, 1);
    // The two writes together add one entry, taking the count from 1 to 2, so only one of them
    // applies the values.
    ASSERT_EQ(world->appliedEventPriorities.size(), 2u);
    EXPECT_EQ(world->appliedEventPriorities[1], std::make_pair(world->queriedEventPolicy, 42));

    // Losing the channel takes effect at once: the register falls to 0 and the apply write leaves
    // the count at 2.
    world->hasMessageChannel = false;
    EXPECT_EQ(ReadWord(0x20000000), 0u);
    WriteWord(0x20000010, 1);
    EXPECT_EQ(world->appliedEventPriorities.size(), 2u) << "nothing to apply without a channel";
}

// Catches a channel started or stopped at the wrong time, and a close that forgets it.
TEST_F(LocalDevice, MessageChannelFollowsRemoteDeviceEventRegistration)
{
    ASSERT_EQ(Open(), GC_ERR_SUCCESS);
    void *event = nullptr;
    ASSERT_EQ(consumer->GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    EXPECT_EQ(CallCount("StartMessageChannel:dev0"), 1);
    const EventPacket packet = BuildVirtualEventPacket(0x1234, "\x01\x02", 2);
    EXPECT_TRUE(object->FireRemoteDeviceEvent(packet.data(), packet.size()));
    uint8_t data[64] = {};
    size_t size = sizeof data;
    ASSERT_EQ(Object<GenTLEvent>(event)->GetEventData(data, &size, 1000), GC_ERR_SUCCESS);
    // The packet must come out byte for byte as it was fired, with its own length and not that of
    // the 64-byte buffer.
    EXPECT_EQ(size, packet.size());
    EXPECT_EQ(std::memcmp(data, packet.data(), packet.size()), 0);

    ASSERT_EQ(consumer->GCUnregisterEvent(device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_EQ(CallCount("StopMessageChannel:dev0"), 1);
    ASSERT_EQ(consumer->GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    // Cleared after the second registration, so the stop counted below can only come from
    // DevClose. It has to precede CloseDevice, or the channel would still run on a device already
    // closed.
    world->ClearCalls();
    ASSERT_EQ(consumer->DevClose(device), GC_ERR_SUCCESS);
    EXPECT_EQ(CallCount("StopMessageChannel:dev0"), 1);
    EXPECT_LT(CallIndex("StopMessageChannel:dev0"), CallIndex("CloseDevice:dev0"));

    // Without a channel only the remote device event is refused; the error event registers as
    // usual.
    world->hasMessageChannel = false;
    ASSERT_EQ(Open(), GC_ERR_SUCCESS);
    EXPECT_EQ(consumer->GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(LastError().text, "RegisterEvent: the message channel not available on this device.");
    EXPECT_EQ(consumer->GCRegisterEvent(device, EVENT_ERROR, &event), GC_ERR_SUCCESS);
}

// The fault: a device whose product made no remote-device event dereferenced null when
// the consumer registered EVENT_REMOTE_DEVICE or the product fired one.
TEST_F(LocalDevice, MissingRemoteDeviceEventIsRefusedNotDereferenced)
{
    // Set before the new device is built. The fixture's own object was made in SetUp, too early
    // for this switch, so the test needs a second device.
    world->makeRemoteDeviceEvent = false;
    FakeDeviceInfo info = *device0;
    // An id of its own keeps this device's recorded calls apart from those of dev0.
    info.id = "dev9";
    SharedPtr<FakeLocalDevice> bare = MakeShared<FakeLocalDevice>(MakeShared<FakeDeviceTag>(info), world);
    // Built directly and not through an interface, so the test initialises it itself.
    bare->EnsureInitialized();
    EXPECT_FALSE(bare->GetRemoteDeviceEvent());
    SharedPtr<GenTLEvent> event;
    EXPECT_NE(bare->RegisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_SUCCESS);
    EXPECT_FALSE(event);
    // The hook is also called directly, so that its own check is tested even if RegisterEvent
    // refuses before reaching it.
    EXPECT_EQ(bare->OnRegisterEvent(EVENT_REMOTE_DEVICE), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(CallCount("StartMessageChannel:dev9"), 0);
    const EventPacket packet = BuildVirtualEventPacket(1, nullptr, 0);
    EXPECT_FALSE(bare->FireRemoteDeviceEvent(packet.data(), packet.size()));
    EXPECT_EQ(bare->RegisterEvent(EVENT_ERROR, event), GC_ERR_SUCCESS);
}

// The product hook takes any stream: here the fake streaming engine's, with buffers the
// consumer announced, all of which DevClose removes before the stream and the device.
TEST_F(LocalDevice, DevCloseTakesAnnouncedBuffersWithTheStream)
{
    // Has to come before Open, because the open is what creates the streams.
    world->UseStreamingEngine();
    ASSERT_EQ(Open(), GC_ERR_SUCCESS);
    // The baseline already includes the open device. The stream and three buffers then add 4, and
    // after DevClose the device is gone too, which gives the baseline minus 1.
    const size_t poolWithDevice = library->GetPoolSize();
    void *stream = nullptr;
    ASSERT_EQ(consumer->DevOpenDataStream(device, StreamId("dev0").c_str(), &stream), GC_ERR_SUCCESS);
    // This reference keeps the stream object alive past DevClose, so its closed state can still be
    // asked for.
    SharedPtr<GenTLDataStream> streamObject = Object<GenTLDataStream>(stream);
    for (int i = 0; i < 3; ++i) {
        SharedPtr<GenTLBuffer> buffer;
        ASSERT_EQ(streamObject->AllocAndAnnounceBuffer(64, nullptr, buffer), GC_ERR_SUCCESS);
        void *handle = nullptr;
        // Opens the buffer and enters it in the handle pool with the stream as parent, the link
        // checked just below.
        ASSERT_EQ(library->OpenRegister(buffer, stream, &handle), GC_ERR_SUCCESS);
        void *parent = nullptr;
        ASSERT_EQ(library->GetParent(handle, &parent), GC_ERR_SUCCESS);
        EXPECT_EQ(parent, stream);
    }
    EXPECT_EQ(library->GetPoolSize(), poolWithDevice + 4);
    ASSERT_EQ(consumer->DevClose(device), GC_ERR_SUCCESS);
    EXPECT_FALSE(streamObject->IsOpen());
    EXPECT_EQ(library->GetPoolSize(), poolWithDevice - 1);
    // The stream's handle went with the device, so a late close by the consumer is refused as an
    // invalid handle.
    EXPECT_EQ(consumer->DSClose(stream), GC_ERR_INVALID_HANDLE);
}

// Adds an open device and its remote port, held both as consumer handle `port` and as object
// `remote`. A fatal failure in SetUp keeps the test body from running with either of them unset.
class RemoteDevicePort : public LocalDevice
{
protected:
    void SetUp() override
    {
        LocalDevice::SetUp();
        ASSERT_EQ(Open(), GC_ERR_SUCCESS);
        ASSERT_EQ(consumer->DevGetPort(device, &port), GC_ERR_SUCCESS);
        remote = Object<GenTLPort>(port);
    }

    // Takes the port as a parameter, so the same helper serves the opened remote device and one
    // built on the stack.
    std::string InfoText(PORT_INFO_CMD command, GenTLPort &p)
    {
        char text[256] = {};
        size_t size = sizeof text;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(p.GetPortInfo(command, &type, text, &size), GC_ERR_SUCCESS);
        return text;
    }
    // The start value 7 is neither true nor false as the port would report it. If the call stored
    // nothing, the result would be true and an expected false would fail.
    bool InfoBool(PORT_INFO_CMD command, GenTLPort &p)
    {
        bool8_t value = 7;
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(p.GetPortInfo(command, &type, &value, &size), GC_ERR_SUCCESS);
        return value != 0;
    }

    void *port = nullptr;
    SharedPtr<GenTLPort> remote;
};

TEST_F(RemoteDevicePort, InfoAndXml)
{
    EXPECT_EQ(InfoText(PORT_INFO_MODULE, *remote), "Device");
    EXPECT_EQ(InfoText(PORT_INFO_PORTNAME, *remote), "Device");
    EXPECT_EQ(InfoText(PORT_INFO_ID, *remote), DeviceId("dev0"));
    EXPECT_EQ(InfoText(PORT_INFO_VERSION, *remote), "1.0");
    EXPECT_TRUE(InfoBool(PORT_INFO_ACCESS_WRITE, *remote));
    char text[8];
    size_t size = sizeof text;
    INFO_DATATYPE type;
    EXPECT_EQ(remote->GetPortInfo(13, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "GetPortInfo: unknown port info command requested for remote device");

    // The XML is read as raw bytes through the port with a buffer of exactly its size, so there is
    // no terminator to allow for.
    const std::string xml = branding->GetRemoteDeviceXml();
    std::string read(xml.size(), '\0');
    size = read.size();
    ASSERT_EQ(consumer->GCReadPort(port, 0xF0000000, &read[0], &size), GC_ERR_SUCCESS);
    EXPECT_EQ(read, xml);
    uint32_t urls = 0;
    EXPECT_EQ(remote->GetNumPortURLs(&urls), GC_ERR_SUCCESS);
    EXPECT_EQ(urls, 1u);

    uint32_t word = 0xCAFE;
    size = sizeof word;
    ASSERT_EQ(consumer->GCWritePort(port, FakeRemoteWordAddress, &word, &size), GC_ERR_SUCCESS);
    // Cleared between write and read, so the value compared must have come back from the device.
    word = 0;
    ASSERT_EQ(consumer->GCReadPort(port, FakeRemoteWordAddress, &word, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(word, 0xCAFEu);
}

// The fault: a remote device built without a tag read through the null tag for its texts.
TEST_F(RemoteDevicePort, WithoutATagAnswersEmptyTextsAndNoAccess)
{
    // The empty pointer stands for the missing tag. Texts must then be empty rather than an error,
    // and the access flags must agree with each other: no read, no write, and not available set.
    FakeRemoteDevice bare(SharedPtr<DeviceTag>(), world);
    bare.EnsureInitialized();
    EXPECT_TRUE(bare.IsLost());
    EXPECT_EQ(InfoText(PORT_INFO_VENDOR, bare), "");
    EXPECT_EQ(InfoText(PORT_INFO_MODEL, bare), "");
    EXPECT_EQ(InfoText(PORT_INFO_VERSION, bare), "");
    EXPECT_EQ(InfoText(PORT_INFO_ID, bare), "");
    EXPECT_FALSE(InfoBool(PORT_INFO_ACCESS_READ, bare));
    EXPECT_FALSE(InfoBool(PORT_INFO_ACCESS_WRITE, bare));
    EXPECT_TRUE(InfoBool(PORT_INFO_ACCESS_NA, bare));
    EXPECT_EQ(bare.GetLogName(), "FAKE_RMT_");
}

} // namespace

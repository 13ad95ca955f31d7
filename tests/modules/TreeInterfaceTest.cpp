// The interface module: device discovery (publishing, non-publishing, direct probe), lost
// and found devices, IFOpenDevice's lookup, and the interface registers.

#include <gtest/gtest.h>

#include <string>

#include "tests/modules/TreeFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::Fake;

namespace {

// Drives one opened interface, if0, against a fake world and checks which devices it lists, opens,
// loses and finds again. Tests edit the world's device list, and the interface learns of the edit
// through a later discovery: Update publishes the result, while Open of an unlisted ID discovers
// without changing the published count. The itf handle goes through the consumer's GenTL calls,
// and object is the same module reached directly for port and info calls. SetUp must add the
// interface before opening it, since the update inside OpenInterface is what makes it known.
class InterfaceModule : public TreeFixture
{
protected:
    void SetUp() override
    {
        TreeFixture::SetUp();
        AddInterface("if0", "Port Zero");
        itf = OpenInterface("if0");
        object = Object<GenTLInterface>(itf);
    }

    // Starts from 0xFFFF so that a call which reports success without writing the count cannot
    // pass for a real 0.
    uint32_t Count()
    {
        uint32_t count = 0xFFFF;
        EXPECT_EQ(consumer->IFGetNumDevices(itf, &count), GC_ERR_SUCCESS);
        return count;
    }
    // Publishing run. The flag starts at 7, neither 0 nor 1, so a success that leaves it unwritten
    // fails the caller's comparison.
    bool8_t Update()
    {
        bool8_t changed = 7;
        EXPECT_EQ(consumer->IFUpdateDeviceList(itf, &changed, 100), GC_ERR_SUCCESS);
        return changed;
    }
    // Returns the code instead of asserting it, because many tests expect the open to be refused.
    GC_ERROR Open(const std::string &id, void **device, uint32_t access = DEVICE_ACCESS_CONTROL)
    {
        return consumer->IFOpenDevice(itf, id.c_str(), access, device);
    }
    // Reads a four-byte register. The 0xFFFF start value means an expected 0 has to come from the
    // port.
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
    // The 'x' fill makes an expected empty text depend on a terminator the port wrote. Returning
    // through c_str() cuts at the first NUL, so padding in a 128-byte register does not take part
    // in the comparison.
    std::string ReadText(uint64_t address, size_t length)
    {
        std::string text(length, 'x');
        size_t size = length;
        EXPECT_EQ(object->ReadPort(address, &text[0], &size), GC_ERR_SUCCESS);
        return text.c_str();
    }
    // Asks the interface by device ID, without opening the device, so it shows what the last
    // discovery stored for it.
    std::string SerialOf(const std::string &deviceId)
    {
        char text[64] = {};
        size_t size = sizeof text;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(object->GetDeviceInfo(deviceId.c_str(), DEVICE_INFO_SERIAL_NUMBER, &type, text, &size),
                  GC_ERR_SUCCESS);
        return text;
    }

    void *itf = nullptr;
    SharedPtr<GenTLInterface> object;
};

TEST_F(InterfaceModule, InfoCommands)
{
    char text[128] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(object->GetInterfaceInfo(INTERFACE_INFO_TLTYPE, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Custom");
    // The size argument holds the buffer's capacity going in and can come back as the length used,
    // so it is reset before the next call.
    size = sizeof text;
    EXPECT_EQ(object->GetInterfaceInfo(INTERFACE_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    // The display name is joined with the composed ID, here "Port Zero (FAKE_if0)".
    EXPECT_EQ(std::string(text), "Port Zero (" + InterfaceId("if0") + ")");
    size = sizeof text;
    EXPECT_EQ(object->GetInterfaceInfo(3, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
    size = sizeof text;
    EXPECT_EQ(object->GetInterfaceInfo(1000, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "GetInterfaceInfo: unknown interface info command requested");
    // The system answers for an interface named by ID, with no interface handle involved.
    SharedPtr<GenTLSystem> system = Object<GenTLSystem>(systemHandle);
    size = sizeof text;
    EXPECT_EQ(system->GetInterfaceInfo(InterfaceId("if0").c_str(), INTERFACE_INFO_ID, &type, text, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(text), InterfaceId("if0"));
}

// Catches a changed flag that is always set, objects re-created by an update, and a tag
// that keeps stale values.
TEST_F(InterfaceModule, UpdateKeepsObjectsAndRefreshesTheirTags)
{
    std::string id;
    // Opening the interface updated the interface list but not the devices, so nothing is
    // published yet and index 0 is already out of range.
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(consumer->IFGetDeviceID(itf, 0, id), GC_ERR_INVALID_INDEX);
    AddDevice("if0", "dev0");
    AddDevice("if0", "dev1");
    EXPECT_EQ(Update(), 1);
    ASSERT_EQ(Count(), 2u);
    void *device = nullptr;
    ASSERT_EQ(Open(DeviceId("dev1"), &device), GC_ERR_SUCCESS);
    SharedPtr<GenTLLocalDevice> before = Object<GenTLLocalDevice>(device);

    // Only a property changes, not the set of IDs. The update must therefore report 0 and still
    // refresh the stored serial.
    world->FindInterface("if0")->devices[1].serial = "SN-new";
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(SerialOf(DeviceId("dev1")), "SN-new");
    // Compares object identity: the open handle must lead to the same object after the update.
    EXPECT_EQ(Object<GenTLLocalDevice>(device), before);
    ASSERT_EQ(consumer->IFGetDeviceID(itf, 1, id), GC_ERR_SUCCESS);
    EXPECT_EQ(id, DeviceId("dev1"));
}

// Catches an open of an unlisted ID that publishes it or skips the rediscovery.
TEST_F(InterfaceModule, OpeningAnUnlistedDeviceDiscoversWithoutPublishing)
{
    AddDevice("if0", "dev0");
    Update();
    AddDevice("if0", "late");
    void *device = nullptr;
    // "late" was added after the update, so this open has to run its own discovery, with the
    // branding's timeout as checked next.
    ASSERT_EQ(Open(DeviceId("late"), &device), GC_ERR_SUCCESS);
    EXPECT_EQ(world->lastDeviceTimeoutMs, branding->discoveryTimeoutMs);
    // Still dev0 alone, although "late" is now open: the count moves with a publishing run.
    EXPECT_EQ(Count(), 1u);
    void *other = nullptr;
    EXPECT_EQ(Open(DeviceId("late"), &other), GC_ERR_RESOURCE_IN_USE) << "a device opens once";
    EXPECT_EQ(Open("nothing", &other), GC_ERR_INVALID_ID);
    EXPECT_EQ(LastError().text, "DevOpen: invalid device ID, no such device exists");
}

// Catches probe IDs matched without the tag, and direct-probe keys that enumerate instead.
TEST_F(InterfaceModule, ProbeIdsSelectOrProbeDirectly)
{
    AddDevice("if0", "dev0");
    FakeDeviceInfo &unlisted = AddDevice("if0", "dev1");
    // Copied before pop_back, which destroys the element that unlisted refers to. As the second
    // device it was given 10.0.0.2.
    const std::string ip = unlisted.ip;
    world->FindInterface("if0")->devices.pop_back();
    Update();

    void *device = nullptr;
    // The form is #key#value: the key picks the property, and the value must match dev0's serial.
    ASSERT_EQ(Open("#serial#SN-dev0", &device), GC_ERR_SUCCESS);
    EXPECT_EQ(Object<GenTLLocalDevice>(device)->GetID(), DeviceId("dev0"));

    // The device appears only to a direct probe of its address.
    FakeDeviceInfo hidden;
    hidden.id = "dev1";
    hidden.serial = "SN-dev1";
    hidden.ip = ip;
    world->FindInterface("if0")->devices.push_back(hidden);
    // Taken after Update, so a rise at the later check could only come from the probe open.
    const int enumerations = world->deviceEnumerations;
    void *probed = nullptr;
    ASSERT_EQ(Open("#ip#" + ip, &probed), GC_ERR_SUCCESS);
    EXPECT_EQ(world->directProbes, 1);
    EXPECT_EQ(world->deviceEnumerations, enumerations) << "a direct key must not enumerate";
    EXPECT_EQ(Object<GenTLLocalDevice>(probed)->GetID(), DeviceId("dev1"));
    // The probed device is open but unpublished, so the count still covers dev0 alone.
    EXPECT_EQ(Count(), 1u);
}

// The fault: a direct probe reports one candidate and marked every other device lost,
// so an open, working device was refused its port and streams.
TEST_F(InterfaceModule, DirectProbeLeavesOtherDevicesAlone)
{
    AddDevice("if0", "dev0");
    AddDevice("if0", "dev1");
    Update();
    void *device = nullptr;
    ASSERT_EQ(Open(DeviceId("dev0"), &device), GC_ERR_SUCCESS);
    SharedPtr<GenTLLocalDevice> open = Object<GenTLLocalDevice>(device);

    // Added to the world after the update, so the interface has not seen it before the probe.
    FakeDeviceInfo hidden;
    hidden.id = "dev2";
    hidden.ip = "192.168.7.7";
    world->FindInterface("if0")->devices.push_back(hidden);
    void *probed = nullptr;
    ASSERT_EQ(Open("#ip#192.168.7.7", &probed), GC_ERR_SUCCESS);

    EXPECT_FALSE(open->IsLost());
    void *port = nullptr;
    // Port and stream are both tried because a device wrongly marked lost would be refused here,
    // even with its handle open.
    EXPECT_EQ(consumer->DevGetPort(device, &port), GC_ERR_SUCCESS);
    void *stream = nullptr;
    EXPECT_EQ(consumer->DevOpenDataStream(device, StreamId("dev0").c_str(), &stream), GC_ERR_SUCCESS);
    void *closed = nullptr;
    EXPECT_EQ(Open(DeviceId("dev1"), &closed), GC_ERR_SUCCESS) << "a listed closed device stays openable";
    // The one enumeration is the Update at the start. The probe and the opens of listed devices
    // add none.
    EXPECT_EQ(world->deviceEnumerations, 1) << "and needs no rediscovery";
}

// A product without direct probing yields GC_ERR_ERROR with its own text, which keeps it distinct
// from an ID that was looked for and not found.
TEST_F(InterfaceModule, DirectProbeWithoutProductSupportFails)
{
    world->directProbeImplemented = false;
    void *device = nullptr;
    EXPECT_EQ(Open("#ip#10.0.0.9", &device), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "Attempt to direct probe a device, but direct probing not fully implemented.");
}

// The fault: a publishing run that removed dead devices and then failed left the old
// count, so index lookups went past the list's end.
TEST_F(InterfaceModule, FailedPublishingRunKeepsTheCountWithinTheList)
{
    AddDevice("if0", "dev0");
    AddDevice("if0", "dev1");
    Update();
    world->RemoveDevice("dev0");
    void *device = nullptr;
    ASSERT_EQ(Open("unknown", &device), GC_ERR_INVALID_ID);  // marks dev0 lost, publishes nothing
    ASSERT_EQ(Count(), 2u);

    AddDevice("if0", "broken");
    world->failCreateDevice.insert("broken");
    bool8_t changed = 7;
    // The run first drops the lost dev0, taking the list from two to one, and then fails to create
    // "broken". The count has to follow the removal although the run as a whole failed.
    EXPECT_EQ(consumer->IFUpdateDeviceList(itf, &changed, 0), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(changed, 7);
    const uint32_t count = Count();
    EXPECT_EQ(count, 1u);
    for (uint32_t i = 0; i < count; ++i) {
        std::string id;
        EXPECT_EQ(consumer->IFGetDeviceID(itf, i, id), GC_ERR_SUCCESS) << i;
    }
    // A selector past the end is clamped to the last index: with one device left, 9 becomes 0,
    // which is dev1.
    WriteWord(0x10000008, 9);
    EXPECT_EQ(ReadWord(0x10000008), 0u);
    EXPECT_EQ(ReadText(0x10000010, 128), DeviceId("dev1"));
}

// Catches a lost open device that disappears from under its handle, or one that is still
// openable while lost.
TEST_F(InterfaceModule, DeviceLostWhileOpen)
{
    AddDevice("if0", "dev0");
    Update();
    void *device = nullptr;
    ASSERT_EQ(Open(DeviceId("dev0"), &device), GC_ERR_SUCCESS);
    // Kept so the lost state can be read from the object itself after the published count has
    // dropped to 0.
    SharedPtr<GenTLLocalDevice> object0 = Object<GenTLLocalDevice>(device);
    world->RemoveDevice("dev0");
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(Count(), 0u);
    EXPECT_TRUE(object0->IsLost());
    void *port = nullptr;
    EXPECT_EQ(consumer->DevGetPort(device, &port), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(LastError().text, "DevGetPort: the device is marked as inaccessible, refusing to open the remote port");

    ASSERT_EQ(consumer->DevClose(device), GC_ERR_SUCCESS);
    // Closing does not take the lost device off the list, so it is found and refused with access
    // denied. After the next publishing run the same ID is invalid.
    EXPECT_EQ(Open(DeviceId("dev0"), &device), GC_ERR_ACCESS_DENIED);
    Update();  // the closed, lost device leaves the list
    EXPECT_EQ(Open(DeviceId("dev0"), &device), GC_ERR_INVALID_ID);
}

// The fault: a device lost, found again while open (the clear waits for the close), then
// lost again read "not lost" after its close.
TEST_F(InterfaceModule, LostFoundLostStaysLostAfterClose)
{
    AddDevice("if0", "dev0");
    Update();
    void *device = nullptr;
    ASSERT_EQ(Open(DeviceId("dev0"), &device), GC_ERR_SUCCESS);
    SharedPtr<GenTLLocalDevice> object0 = Object<GenTLLocalDevice>(device);

    world->RemoveDevice("dev0");
    Update();
    AddDevice("if0", "dev0");
    Update();
    EXPECT_TRUE(object0->IsLost()) << "found again, but still lost while its handle is open";
    world->RemoveDevice("dev0");
    Update();
    ASSERT_EQ(consumer->DevClose(device), GC_ERR_SUCCESS);
    EXPECT_TRUE(object0->IsLost());
    // Any refusal will do here; the point is that the second loss outlives the close.
    EXPECT_NE(Open(DeviceId("dev0"), &device), GC_ERR_SUCCESS);

    // Found while open and closed before being lost again: the close clears it.
    AddDevice("if0", "dev0");
    Update();
    ASSERT_EQ(Open(DeviceId("dev0"), &device), GC_ERR_SUCCESS);
    SharedPtr<GenTLLocalDevice> object1 = Object<GenTLLocalDevice>(device);
    world->RemoveDevice("dev0");
    Update();
    AddDevice("if0", "dev0");
    Update();
    // The device was found again while open, and no loss followed, so the waiting clear takes
    // effect at this close.
    ASSERT_EQ(consumer->DevClose(device), GC_ERR_SUCCESS);
    EXPECT_FALSE(object1->IsLost());
}

// Catches selected-device registers that read a device that is not published.
TEST_F(InterfaceModule, SelectedDeviceRegisters)
{
    // With nothing published, these registers must read as zero or empty text instead of failing
    // the read.
    EXPECT_EQ(ReadWord(0x1000000C), 0u);
    EXPECT_EQ(ReadWord(0x10000190), 0u);
    EXPECT_EQ(ReadWord(0x10000194), 0u);
    EXPECT_EQ(ReadText(0x10000010, 128), "");
    EXPECT_EQ(ReadText(0x10000090, 64), "");
    EXPECT_EQ(ReadWord(0x100), 0u) << "TLVersionsAvailable with the TL type Custom";

    AddDevice("if0", "dev0");
    FakeDeviceInfo &busy = AddDevice("if0", "dev1");
    // Set through the reference into the world's list before the run below, so that discovery
    // picks up both values. Adding another device first could move the element.
    busy.free = false;
    busy.model = "Busy Model";
    // Writing 1 here runs a publishing update, using the branding's timeout as the caller supplies
    // none.
    WriteWord(0x10000000, 1);
    EXPECT_EQ(world->lastDeviceTimeoutMs, branding->discoveryTimeoutMs);
    EXPECT_EQ(ReadWord(0x10000004), 2u);
    // Clamped to the last of two devices, so 5 reads back as 1 and the registers below describe
    // dev1.
    WriteWord(0x10000008, 5);
    EXPECT_EQ(ReadWord(0x10000008), 1u);
    EXPECT_EQ(ReadText(0x10000010, 128), DeviceId("dev1"));
    EXPECT_EQ(ReadText(0x100000D0, 64), "Busy Model");
    EXPECT_EQ(ReadText(0x10000110, 64), "SN-dev1");
    EXPECT_EQ(ReadWord(0x1000000C), uint32_t(DEVICE_ACCESS_STATUS_BUSY));
    EXPECT_EQ(ReadWord(0x10000190), 1u);
    EXPECT_EQ(ReadWord(0x10000198), 6u);
}

// The device is still in the world, so a count of 0 shows that the published list does not survive
// a close. The new handle goes into itf, which Count uses.
TEST_F(InterfaceModule, ReopenedInterfaceStartsWithNoDevices)
{
    AddDevice("if0", "dev0");
    Update();
    ASSERT_EQ(consumer->IFClose(itf), GC_ERR_SUCCESS);
    ASSERT_EQ(consumer->TLOpenInterface(systemHandle, InterfaceId("if0").c_str(), &itf), GC_ERR_SUCCESS);
    EXPECT_EQ(Count(), 0u);
}

} // namespace

// The product's library, system and interface as the framework drives them (through the
// tests' consumer, on the scripted SDK): the system's identity and its one interface, the
// interface's probe, the device records it hands out and the selected device's registers.
// The interface's KOVA discovery and DeviceForceIP run against simulated sensors in
// InterfaceNetnsTest.cpp; here a canned discovery stands in for the network.

// First (see there).
#include "tests/product/tl/PovixBrandedTest.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BrandingControl.h"
#include "core/LastError.h"
#include "core/SharedPtr.h"
#include "core/StaticInitializationHelper.h"
#include "product/tl/GenTLBrandingPovix.h"
#include "product/tl/GenTLInterfacePovix.h"
#include "product/tl/GenTLLibraryPovix.h"
#include "product/tl/GenTLLocalDevicePovix.h"
#include "product/tl/GenTLSystemPovix.h"
#include "product/tl/InterfaceTagPovix.h"
#include "product/tl/ProductModuleRegisters.h"
#include "tests/fake/FakeConsumer.h"
#include "tests/product/tl/ProductBrandedTree.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/SensorScript.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;
using GenTLCore::Testing::CannedInterfacePovix;

namespace {

DeviceRecord Sensor(const std::string &serial, const std::string &ip, uint32_t ipNumber)
{
    DeviceRecord r = Testing::SensorRecord("7730", serial, ip, ipNumber);
    r.userString = "sensor " + serial;
    // The remainder keeps the address's last octet, so 0x0A000005 gives the MAC 0x02504F560005.
    // Two sensors whose addresses end in the same octet would share a MAC.
    r.macAddress = 0x02504F560000ull + ipNumber % 256;
    return r;
}

// Common base of the two fixtures below. The default sensor is scripted before a derived SetUp
// builds anything on the SDK.
class Branded : public Testing::PovixBrandedTest
{
protected:
    void SetUp() override
    {
        PovixBrandedTest::SetUp();
        ScriptDefaultSensor(sdk);
    }

    // As a base-class member it is destroyed after the derived fixtures' members, so it outlives
    // the library or interface built with it.
    ScriptedSdk sdk;
};

// Brings the library up as a consumer would: initialize, open the system, then turn the returned
// handle into the object behind it. Tests can then compare what the consumer calls report with the
// object itself.
class ProductSystem : public Branded
{
protected:
    void SetUp() override
    {
        Branded::SetUp();
        library = MakeShared<GenTLLibraryPovix>(sdk, sdk.Clock());
        consumer = new Fake::FakeConsumer(*library);
        // A failed assertion here leaves SetUp early and skips the test body, but TearDown still
        // runs. The library and the consumer are therefore created before the first assertion.
        ASSERT_EQ(library->InitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(consumer->TLOpen(&systemHandle), GC_ERR_SUCCESS);
        ASSERT_EQ(library->GetHandleOfType(systemHandle, system), GC_ERR_SUCCESS);
    }
    void TearDown() override
    {
        // Teardown runs against the order of SetUp: the system reference goes first, then the
        // library is closed. The consumer was built on a reference to the library, so it is
        // deleted before the library is released.
        system.Reset();
        (void)library->CloseLib();
        delete consumer;
        library.Reset();
        Branded::TearDown();
    }

    SharedPtr<GenTLLibraryPovix> library;
    // Owned by the fixture through a plain pointer. It starts as null, so the delete in TearDown
    // is harmless if SetUp never got that far.
    Fake::FakeConsumer *consumer = nullptr;
    void *systemHandle = nullptr;
    SharedPtr<GenTLSystem> system;
};

// Builds the interface directly, without a library or system around it. Tests fill the records,
// call Update and then use the registers through the port or the handlers.
class ProductInterface : public Branded
{
protected:
    void SetUp() override
    {
        Branded::SetUp();
        // The tests change the records after this call and expect the next Update to find them, so
        // the interface has to work on this very vector and not on a snapshot.
        itf = MakeShared<CannedInterfacePovix>(MakeShared<InterfaceTagPovix>(), records, sdk, sdk.Clock());
        // No system drives this object, so the fixture has it initialized before a test touches
        // its registers.
        itf->EnsureInitialized();
    }
    void TearDown() override
    {
        // Released here, not in the fixture's destructor, so that the interface is gone before the
        // base fixture tears down.
        itf.Reset();
        Branded::TearDown();
    }

    // Runs one discovery over the current records. The changed flag is dropped; callers look at
    // the result code and at the registers.
    GC_ERROR Update()
    {
        bool8_t changed = 0;
        return itf->UpdateDeviceList(&changed, 0);
    }
    GC_ERROR Read32(uint64_t address, uint32_t &value)
    {
        // The size goes in as the buffer's capacity and can be rewritten by the call, so each
        // access starts from a fresh local. The helpers hand back only the code, not the size.
        size_t size = sizeof value;
        return itf->ReadPort(address, &value, &size);
    }
    GC_ERROR Write32(uint64_t address, uint32_t value)
    {
        size_t size = sizeof value;
        return itf->WritePort(address, &value, &size);
    }
    GC_ERROR Read64(uint64_t address, uint64_t &value)
    {
        size_t size = sizeof value;
        return itf->ReadPort(address, &value, &size);
    }
    // Makes the device at this index the one that later device register accesses concern. The
    // index follows the order of the records, starting at 0.
    GC_ERROR Select(uint32_t index) { return Write32(0x10000008, index); }

    std::vector<DeviceRecord> records;   // what the discovery finds
    // Declared after the records, so it would also be destroyed before them.
    SharedPtr<CannedInterfacePovix> itf;
};

// Looks an address up by register id, so the tests don't repeat the table's addresses. An unknown
// id marks the test as failed but returns 0 and carries on, because a fatal assertion can't be
// used in a function that returns a value.
uint64_t AddressOf(uint32_t id)
{
    for (const ProductRegister &r : kInterfaceProductRegisters)
        if (r.descriptor.id == id)
            return r.descriptor.address;
    ADD_FAILURE() << "no register " << id;
    return 0;
}

} // namespace

// Calls the hooks on a library that was never initialized, so the answers checked here don't
// depend on InitLib.
TEST(ProductLibrary, Hooks)
{
    GenTLLibraryPovix library;
    EXPECT_FALSE(library.UsesProcessLock());
    EXPECT_TRUE(library.InitTLSpecific());
    EXPECT_TRUE(library.CloseTLSpecific());
    SharedPtr<GenTLSystem> system = library.CreateSystem();
    ASSERT_TRUE(system);
    EXPECT_NE(system.DynamicCast<GenTLSystemPovix>(), nullptr);
    // Each call makes a new system. The first one is still held at this point, so the second can't
    // pass for it by reusing its address.
    EXPECT_NE(library.CreateSystem(), system);
}

TEST_F(ProductSystem, IdentityAndCustomInfo)
{
    char text[128] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(system->GetTLInfo(TL_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Povix3D_GenTL_1_6");
    // The reported size counts the terminating null: 17 characters and 1 make 18.
    EXPECT_EQ(size, 18u);

    for (uint32_t command : {1000u, 1001u, 4000u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(command);
        // The query above left 18 in the size. Restoring the full capacity keeps a short buffer
        // from being the reason for a refusal.
        size = sizeof text;
        EXPECT_EQ(system->GetTLInfo(TL_INFO_CMD(command), &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
        // Copied straight after the call, before another call on this thread can replace the
        // record.
        const ThreadErrorRecord error = LastError();
        EXPECT_EQ(error.code, GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(error.text, "GetTLInfo: unknown system info command requested");
    }
}

// Every discovery finds the one interface again: the same object stays published.
TEST_F(ProductSystem, OneInterfaceThatStays)
{
    bool8_t changed = 0;
    ASSERT_EQ(consumer->TLUpdateInterfaceList(systemHandle, &changed, 0), GC_ERR_SUCCESS);
    // The first update publishes the interface and so reports a change; the second one below finds
    // nothing new and must report none.
    EXPECT_TRUE(changed);
    uint32_t count = 0;
    ASSERT_EQ(consumer->TLGetNumInterfaces(systemHandle, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    std::string id;
    ASSERT_EQ(consumer->TLGetInterfaceID(systemHandle, 0, id), GC_ERR_SUCCESS);
    // The framework's interface ID: the branding's prefix and the record's "Interface".
    EXPECT_EQ(id, "Povix3D_GenTL_Interface");
    void *itfHandle = nullptr;
    ASSERT_EQ(consumer->TLOpenInterface(systemHandle, id.c_str(), &itfHandle), GC_ERR_SUCCESS);
    SharedPtr<GenTLInterface> first;
    // Holding this reference keeps the object alive through the second update, so the pointer
    // comparison further down proves identity and not just a reused address.
    ASSERT_EQ(library->GetHandleOfType(itfHandle, first), GC_ERR_SUCCESS);
    EXPECT_NE(first.DynamicCast<GenTLInterfacePovix>(), nullptr);
    // A find result of 0 means the name begins with this text; what may follow it is left open.
    EXPECT_EQ(first->GetDisplayName().find("Povix3D GenTL Interface"), 0u);

    ASSERT_EQ(consumer->TLUpdateInterfaceList(systemHandle, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_FALSE(changed);
    ASSERT_EQ(consumer->TLGetNumInterfaces(systemHandle, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(system->GetSelectedInterface(), first.Get());

    // No probe key finds it.
    void *other = nullptr;
    EXPECT_NE(consumer->TLOpenInterface(systemHandle, "#ip#Interface", &other), GC_ERR_SUCCESS);
    EXPECT_NE(consumer->TLOpenInterface(systemHandle, "#id#Interface", &other), GC_ERR_SUCCESS);
    // The interface handle is closed before TearDown closes the library.
    EXPECT_EQ(consumer->IFClose(itfHandle), GC_ERR_SUCCESS);
}

TEST(ProductInterfaceTag, AnswersAndSameness)
{
    InterfaceTagPovix tag, other;
    EXPECT_EQ(tag.GetID(), "Interface");
    EXPECT_EQ(tag.GetDisplayName(), "Povix3D GenTL Interface");
    // Two tags built separately count as the same interface, so sameness does not rest on object
    // identity. A null argument is answered with false.
    EXPECT_TRUE(tag.IsSameInterface(&other));
    EXPECT_FALSE(tag.IsSameInterface(nullptr));
    EXPECT_FALSE(tag.MatchesProbe("ip", "Interface"));
    EXPECT_FALSE(tag.MatchesProbe("", ""));
}

// The "ip" probe: any case of the key, a well-formed address; anything else is refused with
// a code and a text, never an exception.
TEST_F(ProductInterface, DirectProbe)
{
    struct Case {
        const char *key, *value;
        GC_ERROR code;
        // Null in the success rows, where it is not read.
        const char *text;
    };
    // The bad values each break one rule: 256 exceeds an octet, the empty text has no octets, 010
    // has a leading zero and the last has a trailing newline. That newline shows up as a question
    // mark in the error text.
    const Case cases[] = {
        {"ip", "10.0.0.5", GC_ERR_SUCCESS, nullptr},
        {"IP", "192.168.100.1", GC_ERR_SUCCESS, nullptr},
        {"mac", "10.0.0.5", GC_ERR_INVALID_PARAMETER, "Unsupported probe key: mac"},
        {"Serial", "1", GC_ERR_INVALID_PARAMETER, "Unsupported probe key: Serial"},
        {"ip", "10.0.0.256", GC_ERR_INVALID_PARAMETER, "Invalid probe value for ip: 10.0.0.256"},
        {"ip", "", GC_ERR_INVALID_PARAMETER, "Invalid probe value for ip: "},
        {"ip", "010.0.0.5", GC_ERR_INVALID_PARAMETER, "Invalid probe value for ip: 010.0.0.5"},
        {"ip", "10.0.0.5\n", GC_ERR_INVALID_PARAMETER, "Invalid probe value for ip: 10.0.0.5?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Fresh for each row, so a tag found by an earlier row can't hide a refusal that sets
        // nothing.
        SharedPtr<DeviceTag> found;
        EXPECT_EQ(itf->ProbeSpecificDevice(c.key, c.value, found), c.code);
        if (c.code == GC_ERR_SUCCESS) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->GetDeviceID(), std::string("ip_") + c.value);
            EXPECT_TRUE(found->MatchesProbe("ip", c.value));
            // No discovery has run in this test, so the tag from the probe is enough to create a
            // device.
            SharedPtr<GenTLLocalDevice> device = itf->CreateLocalDevice(found);
            EXPECT_NE(device.DynamicCast<GenTLLocalDevicePovix>(), nullptr);
        } else {
            EXPECT_FALSE(found);
            EXPECT_EQ(LastError().text, c.text);
        }
    }
    // The framework's path: a probe with a bad value fails the device open with the code.
    SharedPtr<GenTLLocalDevice> device;
    // The open is called with the interface locked. The checks up to the unlock are non-fatal,
    // because a fatal one would return with the lock still held.
    itf->Lock();
    EXPECT_EQ(itf->DevOpen("#ip#300.1.1.1", DEVICE_ACCESS_CONTROL, device), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "Invalid probe value for ip: 300.1.1.1");
    // Not a probe key of the product: an ID that names no device.
    EXPECT_EQ(itf->DevOpen("#gw#10.0.0.1", DEVICE_ACCESS_CONTROL, device), GC_ERR_INVALID_ID);
    itf->Unlock();
    EXPECT_FALSE(device);
}

// The selected device's network values, and what the force registers do without a network.
TEST_F(ProductInterface, SelectedDeviceRegisters)
{
    records = {Sensor("100001", "10.0.0.5", 0x0A000005), Sensor("100002", "10.0.0.6", 0x0A000006)};
    // The records become devices only through an update, so it has to come before the first
    // selection.
    ASSERT_EQ(Update(), GC_ERR_SUCCESS);
    for (uint32_t index : {0u, 1u}) {
        SCOPED_TRACE(index);
        ASSERT_EQ(Select(index), GC_ERR_SUCCESS);
        const DeviceRecord &r = records[index];
        uint32_t value = 0;
        ASSERT_EQ(Read32(AddressOf(RegDeviceIPAddress), value), GC_ERR_SUCCESS);
        EXPECT_EQ(value, r.ipAddress);
        ASSERT_EQ(Read32(AddressOf(RegDeviceSubnetMask), value), GC_ERR_SUCCESS);
        EXPECT_EQ(value, r.subnetMask);
        ASSERT_EQ(Read32(AddressOf(RegDeviceGateway), value), GC_ERR_SUCCESS);
        EXPECT_EQ(value, r.gateway);
        uint64_t mac = 0;
        ASSERT_EQ(Read64(AddressOf(RegDeviceMACAddress), mac), GC_ERR_SUCCESS);
        EXPECT_EQ(mac, r.macAddress);
        // The force values start as the record's.
        ASSERT_EQ(Read32(AddressOf(RegDeviceForceIPAddress), value), GC_ERR_SUCCESS);
        EXPECT_EQ(value, r.ipAddress);
        ASSERT_EQ(Read32(AddressOf(RegDeviceForceSubnetMask), value), GC_ERR_SUCCESS);
        EXPECT_EQ(value, r.subnetMask);
        ASSERT_EQ(Read32(AddressOf(RegDeviceForceGateway), value), GC_ERR_SUCCESS);
        EXPECT_EQ(value, r.gateway);
    }
    // Force values are kept per device, unchecked.
    ASSERT_EQ(Select(0), GC_ERR_SUCCESS);
    const struct {
        uint32_t id, value;
    } writes[] = {{RegDeviceForceIPAddress, 0xC0A80A0A}, {RegDeviceForceSubnetMask, 0}, {RegDeviceForceGateway, 1}};
    for (const auto &w : writes) {
        ASSERT_EQ(Write32(AddressOf(w.id), w.value), GC_ERR_SUCCESS);
        uint32_t value = 0;
        ASSERT_EQ(Read32(AddressOf(w.id), value), GC_ERR_SUCCESS);
        EXPECT_EQ(value, w.value);
    }
    ASSERT_EQ(Select(1), GC_ERR_SUCCESS);
    uint32_t value = 0;
    ASSERT_EQ(Read32(AddressOf(RegDeviceForceIPAddress), value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0x0A000006u);

    // Rediscovery at a new address: the open goes there, the registers keep the number.
    records[1].ipAddressText = "10.0.0.66";
    // The number has to match the text set above: 0x42 is 66. The serial stays the same, so the
    // record still describes the same sensor.
    records[1].ipAddress = 0x0A000042;
    ASSERT_EQ(Update(), GC_ERR_SUCCESS);
    ASSERT_EQ(Read32(AddressOf(RegDeviceIPAddress), value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0x0A000006u);
    // Device 1 is still selected from before the update. The pointer is only borrowed here and is
    // not released.
    GenTLLocalDevicePovix *device = dynamic_cast<GenTLLocalDevicePovix *>(itf->GetSelectedDevice());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetTagPovix()->GetIpAddressText(), "10.0.0.66");
}

// Ids the handlers do not serve, and every handler without a selected device.
TEST_F(ProductInterface, RefusedAccesses)
{
    // The handlers are called directly in most of this test, so an id can be tried on a handler of
    // the wrong width, which the port would not do by address.
    const char *readText = "Internal error: cannot identify the interface custom uint32 register to be read";
    const char *writeText = "Internal error: cannot identify the interface custom uint32 register to be written";
    uint32_t value = 0;
    uint64_t wide = 0;
    std::string text;

    // Empty list: "Invalid Device", after the id check.
    EXPECT_EQ(itf->ReadCustomUInt32Register(RegDeviceIPAddress, value), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "Invalid Device");
    EXPECT_EQ(itf->ReadCustomUInt64Register(RegDeviceMACAddress, wide), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "Invalid Device");
    for (uint32_t id : {uint32_t(RegDeviceForceIP), uint32_t(RegDeviceForceGateway)}) {
        EXPECT_EQ(itf->WriteCustomUInt32Register(id, 1), GC_ERR_ERROR);
        EXPECT_EQ(LastError().text, "Invalid Device");
    }

    records = {Sensor("100001", "10.0.0.5", 0x0A000005)};
    ASSERT_EQ(Update(), GC_ERR_SUCCESS);
    // DeviceForceIP can be written but not read, so its id is unknown to the read handler.
    EXPECT_EQ(itf->ReadCustomUInt32Register(RegDeviceForceIP, value), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, readText);
    EXPECT_EQ(itf->ReadCustomUInt32Register(RegDeviceMACAddress, value), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, readText);
    // The 64-bit handler refuses with the same text as the 32-bit one, so one expected string
    // serves both.
    EXPECT_EQ(itf->ReadCustomUInt64Register(RegDeviceIPAddress, wide), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, readText);
    // The device's current network values are read-only; writes are accepted only for their force
    // counterparts.
    for (uint32_t id : {uint32_t(RegDeviceIPAddress), uint32_t(RegDeviceSubnetMask), uint32_t(RegDeviceGateway)}) {
        EXPECT_EQ(itf->WriteCustomUInt32Register(id, 1), GC_ERR_ERROR);
        EXPECT_EQ(LastError().text, writeText);
    }
    EXPECT_EQ(itf->ReadCustomStringRegister(RegDeviceIPAddress, text), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "Internal error: cannot identify the interface custom string register to be read");
    // A write of the MAC register reaches the framework's default.
    uint64_t mac = 1;
    size_t size = sizeof mac;
    EXPECT_EQ(itf->WritePort(AddressOf(RegDeviceMACAddress), &mac, &size), GC_ERR_ERROR);
    // Reading DeviceForceIP through the port fails too.
    EXPECT_NE(Read32(AddressOf(RegDeviceForceIP), value), GC_ERR_SUCCESS);
}

// Checks that each row of the product's table has arrived in the interface's register list with
// the same address, width and access.
TEST_F(ProductInterface, RegistersOnThePort)
{
    for (const ProductRegister &r : kInterfaceProductRegisters) {
        SCOPED_TRACE(r.nodeName);
        // Points into the interface's own list. The search has no early exit, so the last entry
        // with the id would win if there were several.
        const Register *found = nullptr;
        for (const auto &entry : itf->GetRegisters())
            found = entry->id == r.descriptor.id ? entry.get() : found;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->address, r.descriptor.address);
        EXPECT_EQ(found->length, r.descriptor.type == RegTypeUInt64 ? 8u : 4u);
        // Compared as numbers, so the two sides must give each access mode the same value.
        EXPECT_EQ(uint32_t(found->access), uint32_t(r.descriptor.access));
    }
    EXPECT_TRUE(itf->PrepareTLFeaturePersistence());
    EXPECT_TRUE(itf->EndTLFeaturePersistence());
    EXPECT_TRUE(itf->PrepareTLRegisterStreaming());
    EXPECT_TRUE(itf->EndTLRegisterStreaming());
}

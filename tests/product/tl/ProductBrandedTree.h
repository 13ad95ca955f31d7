/*
 * Runs the product's module tree on canned discovery by overriding one factory per level: the
 * library creates the canned system, the system the canned interface, and the interface turns a
 * vector of records into device tags. The records, the scripted SDK and its clock belong to the
 * fixture and pass down the chain by reference. SetUp installs the branding, scripts the sensor,
 * fills one record and creates the library and its consumer, but opens nothing. A test then calls
 * OpenSystem or OpenTree, which keep both the consumer's handle and the module object behind it.
 * TearDown drops those objects before it closes the library.
 */
#pragma once

// The product's module tree (library, system, interface, local device, remote device, data
// stream) under the product branding, driven through the tests' consumer: each module serves
// the product's description, file name and digest. The sensor is the scripted SDK, and the
// interface's discovery answers from a list of records instead of the network (everything
// else is the product's own code).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/BrandingControl.h"
#include "core/SharedPtr.h"
#include "core/StaticInitializationHelper.h"
#include "modules/GenTLInterface.h"
#include "modules/GenTLLibrary.h"
#include "modules/GenTLLocalDevice.h"
#include "modules/GenTLRemoteDevice.h"
#include "modules/GenTLSystem.h"
#include "product/tl/DeviceTagPovix.h"
#include "product/tl/GenTLBrandingPovix.h"
#include "product/tl/GenTLInterfacePovix.h"
#include "product/tl/GenTLLibraryPovix.h"
#include "product/tl/GenTLSystemPovix.h"
#include "product/tl/InterfaceTagPovix.h"
#include "stream/GenTLDataStream.h"
#include "tests/core/TestBranding.h"
#include "tests/fake/FakeConsumer.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/SensorScript.h"

namespace GenTLCore {
namespace Testing {

/// The product's interface with a discovery that answers from \a records.
class CannedInterfacePovix : public PovixTL::GenTLInterfacePovix
{
public:
    // The vector is bound by reference, not copied, so a record that a test adds to the fixture's
    // list later is found by the next enumeration.
    CannedInterfacePovix(SharedPtr<PovixTL::InterfaceTagPovix> tag, const std::vector<PovixTL::DeviceRecord> &records,
                         PovixTL::SensorSdk &sdk, PovixTL::SensorClock &clock)
        : GenTLInterfacePovix(std::move(tag), sdk, clock), records(records)
    {
    }
    // Ignores the timeout and answers at once; an empty record list is a successful search that
    // found nothing.
    GC_ERROR EnumerateDevices(std::vector<SharedPtr<DeviceTag>> &candidates, uint64_t) override
    {
        // The caller's vector may still hold an earlier result, and without this the devices would
        // be appended to it.
        candidates.clear();
        for (const PovixTL::DeviceRecord &r : records)
            candidates.push_back(MakeShared<PovixTL::DeviceTagPovix>(r));
        return GC_ERR_SUCCESS;
    }

private:
    const std::vector<PovixTL::DeviceRecord> &records;   // the fixture's, which outlives the tree
};

class CannedSystemPovix : public PovixTL::GenTLSystemPovix
{
public:
    CannedSystemPovix(const std::vector<PovixTL::DeviceRecord> &records, PovixTL::SensorSdk &sdk,
                      PovixTL::SensorClock &clock)
        : GenTLSystemPovix(sdk, clock), records(records), sdk(sdk), clock(clock)
    {
    }
    // Takes over only the last step of opening an interface: the tag comes from the product
    // system's own interface list, which is not replaced here.
    SharedPtr<GenTLInterface> CreateInterface(SharedPtr<InterfaceTag> candidate) override
    {
        SharedPtr<PovixTL::InterfaceTagPovix> tag = candidate.DynamicCast<PovixTL::InterfaceTagPovix>();
        // A tag of another type yields an empty pointer instead of an interface without a tag.
        if (!tag)
            return {};
        return MakeShared<CannedInterfacePovix>(std::move(tag), records, sdk, clock);
    }

private:
    const std::vector<PovixTL::DeviceRecord> &records;
    // The base class gets the same SDK and clock in the constructor; these references are kept so
    // that CreateInterface can hand them on.
    PovixTL::SensorSdk &sdk;
    PovixTL::SensorClock &clock;
};

class CannedLibraryPovix : public PovixTL::GenTLLibraryPovix
{
public:
    CannedLibraryPovix(const std::vector<PovixTL::DeviceRecord> &records, PovixTL::SensorSdk &sdk,
                       PovixTL::SensorClock &clock)
        : GenTLLibraryPovix(sdk, clock), records(records), sdk(sdk), clock(clock)
    {
    }
    SharedPtr<GenTLSystem> CreateSystem() override { return MakeShared<CannedSystemPovix>(records, sdk, clock); }

private:
    const std::vector<PovixTL::DeviceRecord> &records;
    PovixTL::SensorSdk &sdk;
    PovixTL::SensorClock &clock;
};

class ProductBrandedTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The branding goes in before the library is created and comes out after the library is
        // released, so it covers the tree's whole life.
        InstallBranding(MakeShared<PovixTL::GenTLBrandingPovix>());
        PovixTL::Scripted::ScriptDefaultSensor(sdk);
        PovixTL::DeviceRecord sensor;
        sensor.articleNumber = "12345";
        sensor.serialNumber = "678";
        sensor.ipAddressText = "10.0.0.1";
        // The same address as the text above, with the first octet in the top byte: 0x0A is 10 and
        // the lowest byte is 1. Change both together.
        sensor.ipAddress = 0x0A000001;
        sensor.subnetMask = 0xFFFFFF00;
        sensor.gateway = 0x0A0000FE;
        sensor.macAddress = 0x02504F560001ull;
        sensor.userString = "sensor";
        sensor.inSubnet = true;
        devices.push_back(sensor);
        library = MakeShared<CannedLibraryPovix>(devices, sdk, sdk.Clock());
        consumer = new Fake::FakeConsumer(*library);
    }

    // Also runs after a test that opened nothing or stopped halfway, so each step has to cope with
    // modules that were never opened.
    void TearDown() override
    {
        system.Reset();
        itf.Reset();
        device.Reset();
        remote.Reset();
        stream.Reset();
        // False when the test never called InitLib or has already closed the library itself.
        if (library->IsInitialized())
            (void)library->CloseLib();
        // The consumer was built on a reference to the library, so it goes while the library still
        // exists.
        delete consumer;
        library.Reset();
        RemoveBranding();
    }

    /// InitLib and TLOpen.
    void OpenSystem()
    {
        // A failed ASSERT_EQ returns from this helper only, not from the test that called it.
        ASSERT_EQ(library->InitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(consumer->TLOpen(&systemHandle), GC_ERR_SUCCESS);
        ASSERT_EQ(library->GetHandleOfType(systemHandle, system), GC_ERR_SUCCESS);
    }

    /// Everything below the system: the interface list and the interface, its device
    /// list and the device (read-write), the remote device port and the data stream.
    void OpenTree()
    {
        OpenSystem();
        bool8_t changed = 0;
        // The changed flag is required by the call but not checked here or for the device list.
        ASSERT_EQ(consumer->TLUpdateInterfaceList(systemHandle, &changed, 0), GC_ERR_SUCCESS);
        std::string id;
        ASSERT_EQ(consumer->TLGetInterfaceID(systemHandle, 0, id), GC_ERR_SUCCESS);
        ASSERT_EQ(consumer->TLOpenInterface(systemHandle, id.c_str(), &interfaceHandle), GC_ERR_SUCCESS);
        ASSERT_EQ(library->GetHandleOfType(interfaceHandle, itf), GC_ERR_SUCCESS);
        ASSERT_EQ(consumer->IFUpdateDeviceList(interfaceHandle, &changed, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(consumer->IFGetDeviceID(interfaceHandle, 0, id), GC_ERR_SUCCESS);
        ASSERT_EQ(consumer->IFOpenDevice(interfaceHandle, id.c_str(), DEVICE_ACCESS_CONTROL, &deviceHandle),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(library->GetHandleOfType(deviceHandle, device), GC_ERR_SUCCESS);
        ASSERT_EQ(consumer->DevGetPort(deviceHandle, &remoteHandle), GC_ERR_SUCCESS);
        ASSERT_EQ(library->GetHandleOfType(remoteHandle, remote), GC_ERR_SUCCESS);
        // The size goes in as the capacity of the buffer. The ID is asked of the device object
        // directly, not through the consumer.
        char streamId[256] = {};
        size_t size = sizeof streamId;
        ASSERT_EQ(device->GetDataStreamID(0, streamId, &size), GC_ERR_SUCCESS);
        ASSERT_EQ(consumer->DevOpenDataStream(deviceHandle, streamId, &streamHandle), GC_ERR_SUCCESS);
        ASSERT_EQ(library->GetHandleOfType(streamHandle, stream), GC_ERR_SUCCESS);
    }

    // Declared before the library, as the records are: members are destroyed in reverse order, so
    // both outlive the modules that refer to them.
    PovixTL::Scripted::ScriptedSdk sdk;
    std::vector<PovixTL::DeviceRecord> devices;   // what the interface's discovery finds
    SharedPtr<CannedLibraryPovix> library;
    Fake::FakeConsumer *consumer = nullptr;
    void *systemHandle = nullptr;
    void *interfaceHandle = nullptr;
    void *deviceHandle = nullptr;
    void *remoteHandle = nullptr;
    void *streamHandle = nullptr;
    SharedPtr<GenTLSystem> system;
    SharedPtr<GenTLInterface> itf;
    SharedPtr<GenTLLocalDevice> device;
    SharedPtr<GenTLRemoteDevice> remote;
    SharedPtr<GenTLDataStream> stream;
};

} // namespace Testing
} // namespace GenTLCore

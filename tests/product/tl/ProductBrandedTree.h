#pragma once

// The framework's modules, made by the fake product, under the product's branding: each
// module serves the product's description, file name and digest as the real producer will.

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
#include "product/tl/GenTLBrandingPovix.h"
#include "stream/GenTLDataStream.h"
#include "tests/fake/FakeConsumer.h"
#include "tests/fake/FakeLibrary.h"
#include "tests/fake/FakeWorld.h"

namespace GenTLCore {
namespace Testing {

class ProductBrandedTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StaticInitContext context;
        context.branding = MakeShared<PovixTL::GenTLBrandingPovix>();
        BrandingControl::Instance()->Initialize(context);
        world = MakeShared<Fake::FakeWorld>();
        Fake::FakeDeviceInfo device;
        device.id = "12345_678";
        device.serial = "678";
        device.ip = "10.0.0.1";
        world->interfaces.push_back({"if0", "if0-display", {device}});
        library = MakeShared<Fake::FakeLibrary>(world);
        consumer = new Fake::FakeConsumer(*library);
    }

    void TearDown() override
    {
        if (library->IsInitialized())
            (void)library->CloseLib();
        delete consumer;
        library.Reset();
        delete BrandingControl::Instance();
    }

    /// InitLib and TLOpen.
    void OpenSystem()
    {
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
        char streamId[256] = {};
        size_t size = sizeof streamId;
        ASSERT_EQ(device->GetDataStreamID(0, streamId, &size), GC_ERR_SUCCESS);
        ASSERT_EQ(consumer->DevOpenDataStream(deviceHandle, streamId, &streamHandle), GC_ERR_SUCCESS);
        ASSERT_EQ(library->GetHandleOfType(streamHandle, stream), GC_ERR_SUCCESS);
    }

    SharedPtr<Fake::FakeWorld> world;
    SharedPtr<Fake::FakeLibrary> library;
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

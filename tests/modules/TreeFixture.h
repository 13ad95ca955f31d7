#pragma once

// A fake product under a library, driven the way the exported GenTL functions drive it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/BrandingControl.h"
#include "core/LastError.h"
#include "tests/fake/FakeBranding.h"
#include "tests/fake/FakeConsumer.h"
#include "tests/fake/FakeLibrary.h"
#include "tests/fake/FakeWorld.h"

namespace GenTLCore {
namespace Fake {

class TreeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        branding = MakeShared<FakeBranding>();
        ConfigureBranding(*branding);
        InstallFakeBranding(branding);
        world = MakeShared<FakeWorld>();
        library = MakeShared<FakeLibrary>(world);
        consumer = new FakeConsumer(*library);
    }

    void TearDown() override
    {
        if (library->IsInitialized())
            (void)library->CloseLib();
        delete consumer;
        library.Reset();
        world->makeStreams = nullptr;  // a test's factory may hold the world itself
        delete BrandingControl::Instance();
    }

    virtual void ConfigureBranding(FakeBranding &) {}

    static ThreadErrorRecord LastError()
    {
        ThreadErrorRecord record;
        EXPECT_TRUE(GetLastError(record));
        return record;
    }

    FakeInterfaceInfo &AddInterface(const std::string &id, const std::string &display = "")
    {
        world->interfaces.push_back({id, display.empty() ? id + "-display" : display, {}});
        return world->interfaces.back();
    }

    FakeDeviceInfo &AddDevice(const std::string &itf, const std::string &id)
    {
        FakeInterfaceInfo *info = world->FindInterface(itf);
        EXPECT_NE(info, nullptr);
        FakeDeviceInfo device;
        device.id = id;
        device.serial = "SN-" + id;
        device.ip = "10.0.0." + std::to_string(info->devices.size() + 1);
        info->devices.push_back(device);
        return info->devices.back();
    }

    /// The device ID the framework composes for a fake device.
    static std::string DeviceId(const std::string &id) { return "FAKE_DEV_" + id; }
    static std::string StreamId(const std::string &id) { return "FAKE_STM0_" + id; }
    static std::string InterfaceId(const std::string &id) { return "FAKE_" + id; }

    /// InitLib and TLOpen; the system handle.
    void *OpenSystem()
    {
        EXPECT_EQ(library->InitLib(), GC_ERR_SUCCESS);
        void *system = nullptr;
        EXPECT_EQ(consumer->TLOpen(&system), GC_ERR_SUCCESS);
        return system;
    }

    /// The system, an update, and the interface opened; its handle.
    void *OpenInterface(const std::string &itf)
    {
        systemHandle = OpenSystem();
        bool8_t changed = 0;
        EXPECT_EQ(consumer->TLUpdateInterfaceList(systemHandle, &changed, 0), GC_ERR_SUCCESS);
        void *handle = nullptr;
        EXPECT_EQ(consumer->TLOpenInterface(systemHandle, InterfaceId(itf).c_str(), &handle), GC_ERR_SUCCESS);
        return handle;
    }

    /// The object of a handle, through the library's typed lookup.
    template <typename T>
    SharedPtr<T> Object(void *handle)
    {
        SharedPtr<T> object;
        EXPECT_EQ(library->GetHandleOfType(handle, object), GC_ERR_SUCCESS);
        return object;
    }

    /// Index of \a call in the hook log, or -1.
    int CallIndex(const std::string &call)
    {
        const std::vector<std::string> calls = world->Calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == call)
                return static_cast<int>(i);
        }
        return -1;
    }

    int CallCount(const std::string &call)
    {
        int n = 0;
        for (const std::string &c : world->Calls())
            n += c == call ? 1 : 0;
        return n;
    }

    SharedPtr<FakeBranding> branding;
    SharedPtr<FakeWorld> world;
    SharedPtr<FakeLibrary> library;
    FakeConsumer *consumer = nullptr;
    void *systemHandle = nullptr;
};

} // namespace Fake
} // namespace GenTLCore

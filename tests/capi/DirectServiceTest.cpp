// The direct service in this process, over the fake product's library: the failure paths
// a consumer cannot provoke through the loaded producer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capi/GenTLSrvDirect.h"
#include "core/LastError.h"
#include "tests/fake/FakeBranding.h"
#include "tests/fake/FakeLibrary.h"
#include "tests/fake/FakeStream.h"
#include "tests/fake/FakeWorld.h"

using namespace GenTLCore;

namespace {

// A system whose discovery engine throws what a test asks for.
class ThrowingSystem : public Fake::FakeSystem
{
public:
    ThrowingSystem(SharedPtr<Fake::FakeWorld> world, int *kind) : FakeSystem(std::move(world)), kind(kind) {}

    GC_ERROR DiscoverInterfaces(std::vector<SharedPtr<InterfaceTag>> &candidates, uint64_t timeoutMs) override
    {
        if (*kind == 1)
            throw std::bad_alloc();
        if (*kind == 2)
            throw std::runtime_error("engine failure");
        return FakeSystem::DiscoverInterfaces(candidates, timeoutMs);
    }

private:
    int *kind;
};

class ThrowingLibrary : public Fake::FakeLibrary
{
public:
    ThrowingLibrary(SharedPtr<Fake::FakeWorld> world, int *kind) : FakeLibrary(world), world(world), kind(kind) {}

    SharedPtr<GenTLSystem> CreateSystem() override { return MakeShared<ThrowingSystem>(world, kind); }

private:
    SharedPtr<Fake::FakeWorld> world;
    int *kind;
};

class RelaxedBranding : public Fake::FakeBranding
{
public:
    bool relaxed = false;
    bool IsParameterCheckRelaxed() const override { return relaxed; }
};

struct LastError {
    GC_ERROR code = GC_ERR_SUCCESS;
    std::string text;
};

LastError ReadLastError(GenTLSrv &service)
{
    LastError error;
    char text[256] = {};
    size_t size = sizeof text;
    EXPECT_EQ(service.GCGetLastError(&error.code, text, &size), GC_ERR_SUCCESS);
    error.text = text;
    return error;
}

/// The handles of a consumer that has walked down to an open data stream.
struct OpenTree {
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    std::string streamId;
};

std::string FirstId(const std::function<GC_ERROR(char *, size_t *)> &query)
{
    char text[256] = {};
    size_t size = sizeof text;
    EXPECT_EQ(query(text, &size), GC_ERR_SUCCESS);
    return text;
}

void OpenDown(GenTLSrv &service, OpenTree &t)
{
    ASSERT_EQ(service.TLOpen(&t.system), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(service.TLUpdateInterfaceList(t.system, &changed, 0), GC_ERR_SUCCESS);
    const std::string iface = FirstId([&](char *b, size_t *s) { return service.TLGetInterfaceID(t.system, 0, b, s); });
    ASSERT_EQ(service.TLOpenInterface(t.system, iface.c_str(), &t.iface), GC_ERR_SUCCESS);
    ASSERT_EQ(service.IFUpdateDeviceList(t.iface, &changed, 0), GC_ERR_SUCCESS);
    const std::string device = FirstId([&](char *b, size_t *s) { return service.IFGetDeviceID(t.iface, 0, b, s); });
    ASSERT_EQ(service.IFOpenDevice(t.iface, device.c_str(), DEVICE_ACCESS_CONTROL, &t.device), GC_ERR_SUCCESS);
    t.streamId = FirstId([&](char *b, size_t *s) { return service.DevGetDataStreamID(t.device, 0, b, s); });
    ASSERT_EQ(service.DevOpenDataStream(t.device, t.streamId.c_str(), &t.stream), GC_ERR_SUCCESS);
}

} // namespace

// Nothing unwinds out of the service into the C exports: an exception nothing below caught
// becomes a code, recorded with the function's name.
TEST(DirectService, ExceptionsBecomeCodes)
{
    int kind = 0;
    SharedPtr<Fake::FakeWorld> world = MakeShared<Fake::FakeWorld>();
    world->interfaces.push_back({"IF0", "Fake interface", {}});
    GenTLSrvDirect service(MakeShared<ThrowingLibrary>(world, &kind), true);
    ASSERT_EQ(service.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(service.TLOpen(&system), GC_ERR_SUCCESS);

    kind = 1;
    bool8_t changed = 0;
    EXPECT_EQ(service.TLUpdateInterfaceList(system, &changed, 0), GC_ERR_OUT_OF_MEMORY);
    LastError error = ReadLastError(service);
    EXPECT_EQ(error.code, GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(error.text, "TLUpdateInterfaceList: out of memory");

    kind = 2;
    EXPECT_EQ(service.TLUpdateInterfaceList(system, &changed, 0), GC_ERR_ERROR);
    error = ReadLastError(service);
    EXPECT_EQ(error.code, GC_ERR_ERROR);
    EXPECT_EQ(error.text, "TLUpdateInterfaceList: unexpected internal failure");

    // The library is still usable afterwards.
    kind = 0;
    EXPECT_EQ(service.TLUpdateInterfaceList(system, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(service.GCCloseLib(), GC_ERR_SUCCESS);
}

TEST(DirectService, ClosesAnInitialisedLibraryWhenItGoesIfAsked)
{
    SharedPtr<Fake::FakeWorld> world = MakeShared<Fake::FakeWorld>();
    world->interfaces.push_back({"IF0", "Fake interface", {}});
    int callbacks = 0;
    static int *counter;
    counter = &callbacks;
    {
        GenTLSrvDirect service(MakeShared<Fake::FakeLibrary>(world), true, [] { ++*counter; });
        ASSERT_EQ(service.GCInitLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(callbacks, 1);
        EXPECT_EQ(service.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
        EXPECT_EQ(callbacks, 1);
        TL_HANDLE system = nullptr;
        ASSERT_EQ(service.TLOpen(&system), GC_ERR_SUCCESS);
        world->ClearCalls();
    }
    EXPECT_EQ(world->Calls(), std::vector<std::string>{"CloseTLSpecific"});
}

// The query's own failures go to the log only: the error asked about stays. A relaxed
// branding lets it answer without an initialised library and without a code pointer.
TEST(DirectService, LastErrorQueryUnderStrictAndRelaxedBranding)
{
    SharedPtr<RelaxedBranding> branding = MakeShared<RelaxedBranding>();
    Fake::InstallFakeBranding(branding);
    SharedPtr<Fake::FakeWorld> world = MakeShared<Fake::FakeWorld>();
    GenTLSrvDirect service(MakeShared<Fake::FakeLibrary>(world), false);
    GC_ERROR code = 1;
    size_t size = 0;
    EXPECT_EQ(service.GCGetLastError(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(code, 1);

    branding->relaxed = true;
    SetLastError(GC_ERR_IO, "Op: broken");
    ASSERT_EQ(service.GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_IO);
    EXPECT_EQ(size, std::string("Op: broken").size() + 1);
    code = 1;
    EXPECT_EQ(service.GCGetLastError(&code, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_IO);
    char text[32];
    size = sizeof text;
    EXPECT_EQ(service.GCGetLastError(nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Op: broken");
    EXPECT_EQ(service.GCGetLastError(&code, text, nullptr), GC_ERR_INVALID_PARAMETER);

    branding->relaxed = false;
    ASSERT_EQ(service.GCInitLib(), GC_ERR_SUCCESS);
    SetLastError(GC_ERR_IO, "Op: broken");
    EXPECT_EQ(service.GCGetLastError(nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(service.GCGetLastError(&code, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(ReadLastError(service).code, GC_ERR_IO);
    EXPECT_EQ(service.GCCloseLib(), GC_ERR_SUCCESS);
}

// A buffer announced on a stream that another thread closes (and opens again) after the
// announcement looked the stream up and before it registers the buffer: the announcement is
// refused and undone. Registered under the closed handle, the buffer would be reached by no
// close of the stream and stay until the library closes.
TEST(DirectService, AnnouncingOnAStreamClosedMeanwhileIsRefused)
{
    struct Case {
        const char *name;
        bool producerMemory;  // DSAllocAndAnnounceBuffer, else DSAnnounceBuffer
        bool reopen;          // the other thread opens the stream again
    };
    const Case cases[] = {
        {"DSAnnounceBuffer, the stream opened again", false, true},
        {"DSAllocAndAnnounceBuffer, the stream opened again", true, true},
        {"DSAnnounceBuffer, the stream left closed", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedPtr<Fake::FakeWorld> world = MakeShared<Fake::FakeWorld>();
        Fake::FakeDeviceInfo device;
        device.id = "DEV0";
        device.serial = "S0";
        world->interfaces.push_back({"IF0", "Fake interface", {device}});
        SharedPtr<Fake::FakeDataStream> engine;
        world->makeStreams = [&engine](const std::string &deviceId) {
            engine = MakeShared<Fake::FakeDataStream>(MakeShared<Fake::FakeEngineTag>(deviceId, "0"));
            return std::vector<SharedPtr<GenTLDataStream>>{engine};
        };
        SharedPtr<Fake::FakeLibrary> library = MakeShared<Fake::FakeLibrary>(world);
        GenTLSrvDirect service(library, true);
        ASSERT_EQ(service.GCInitLib(), GC_ERR_SUCCESS);
        OpenTree t;
        ASSERT_NO_FATAL_FAILURE(OpenDown(service, t));
        const size_t handlesWithoutStream = library->GetPoolSize() - 1;

        // The announcement stops as it makes the buffer, when it has looked the stream up.
        std::promise<void> made;
        std::promise<void> resume;
        std::future<void> madeNow = made.get_future();
        std::shared_future<void> resumeNow = resume.get_future().share();
        std::atomic<bool> armed{true};
        engine->onCreateBuffer = [&made, &resumeNow, &armed] {
            if (!armed.exchange(false))
                return;
            made.set_value();
            resumeNow.wait();
        };
        std::vector<uint8_t> memory(1024);
        BUFFER_HANDLE buffer = nullptr;
        GC_ERROR announced = GC_ERR_SUCCESS;
        LastError error;
        std::thread announcer([&] {
            announced = c.producerMemory
                            ? service.DSAllocAndAnnounceBuffer(t.stream, memory.size(), nullptr, &buffer)
                            : service.DSAnnounceBuffer(t.stream, memory.data(), memory.size(), nullptr, &buffer);
            error = ReadLastError(service);
        });
        EXPECT_EQ(madeNow.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // The library lock, held across the other thread's calls, keeps the registration
        // waiting until they are done.
        library->Lock();
        resume.set_value();
        EXPECT_EQ(service.DSClose(t.stream), GC_ERR_SUCCESS);
        DS_HANDLE reopened = nullptr;
        if (c.reopen) {
            EXPECT_EQ(service.DevOpenDataStream(t.device, t.streamId.c_str(), &reopened), GC_ERR_SUCCESS);
        }
        const size_t handles = library->GetPoolSize();
        library->Unlock();
        announcer.join();

        EXPECT_EQ(announced, GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(error.code, GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(error.text, "Open/Register: the parent handle was closed meanwhile.");
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(library->GetPoolSize(), handles);
        if (c.reopen) {
            INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
            size_t announcedCount = 1;
            size_t size = sizeof announcedCount;
            EXPECT_EQ(service.DSGetInfo(reopened, STREAM_INFO_NUM_ANNOUNCED, &type, &announcedCount, &size),
                      GC_ERR_SUCCESS);
            EXPECT_EQ(announcedCount, 0u);
            EXPECT_EQ(service.DSClose(reopened), GC_ERR_SUCCESS);
        }
        // Closing the stream left no handle behind.
        EXPECT_EQ(library->GetPoolSize(), handlesWithoutStream);
        EXPECT_EQ(service.GCCloseLib(), GC_ERR_SUCCESS);
    }
}

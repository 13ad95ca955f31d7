// The direct service in this process, over the fake product's library: the failure paths
// a consumer cannot provoke through the loaded producer.

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capi/GenTLSrvDirect.h"
#include "core/LastError.h"
#include "tests/fake/FakeBranding.h"
#include "tests/fake/FakeLibrary.h"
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

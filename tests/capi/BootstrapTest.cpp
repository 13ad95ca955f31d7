// The bootstrap linked into this test program: its static initialiser has built the service
// from the factories below before main, as it does when the library loads. The release is
// called here by hand, as the unload would.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capi/GenTLSrv.h"
#include "capi/LibraryBootstrap.h"
#include "capi/ProductFactories.h"
#include "core/GenTL.h"
#include "tests/fake/FakeBranding.h"
#include "tests/fake/FakeLibrary.h"
#include "tests/fake/FakeWorld.h"

namespace GenTLCore {

namespace {

class ClosingBranding : public Fake::FakeBranding
{
public:
    bool CloseLibraryOnUnload() const override { return true; }
};

SharedPtr<Fake::FakeWorld> &World()
{
    static SharedPtr<Fake::FakeWorld> world = MakeShared<Fake::FakeWorld>();
    return world;
}

} // namespace

SharedPtr<GenTLBranding> CreateBranding()
{
    return MakeShared<ClosingBranding>();
}

SharedPtr<GenTLLibrary> CreateLibrary()
{
    return MakeShared<Fake::FakeLibrary>(World());
}

} // namespace GenTLCore

using namespace GenTLCore;

// One test: the release happens once per process.
TEST(Bootstrap, ReleaseClosesTheLibraryAndLateCallsFindNoService)
{
    GenTLSrv *active = GenTLSrvInstance.load();
    ASSERT_NE(active, nullptr);
    ProductFactories other;
    other.createBranding = &CreateBranding;
    other.createLibrary = &CreateLibrary;
    EXPECT_EQ(GetGenTLSrv(other), active) << "the service is built once";

    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    World()->ClearCalls();

    // The unload: the consumer left the library initialised with the system open.
    ReleaseLibraryStatics();
    EXPECT_EQ(World()->Calls(), std::vector<std::string>{"CloseTLSpecific"});

    // Calls after the release reach no deleted service.
    EXPECT_EQ(GCInitLib(), GC_ERR_ERROR);
    uint32_t count = 0;
    EXPECT_EQ(TLGetNumInterfaces(system, &count), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
}

// Destroying a StaticInitContext needs the library class complete. Until it exists the
// contexts here never hold a library, so nothing is ever deleted through the incomplete type.
#if __has_include("core/GenTLLibrary.h")
#include "core/GenTLLibrary.h"
#else
#pragma GCC diagnostic ignored "-Wdelete-incomplete"
#endif

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/BrandingControl.h"
#include "core/DefaultBranding.h"
#include "core/StaticInitializationHelper.h"

using namespace GenTLCore;

namespace {

// A product branding that reports its own end.
class CountedBranding : public DefaultBranding
{
public:
    // Keeps a reference to the caller's counter, so that counter must outlive the last reference
    // to the branding, even one held by the control until TearDown.
    CountedBranding(const char *vendor, std::atomic<int> &destroyed) : vendor_(vendor), destroyed_(destroyed) {}
    // Runs when the last SharedPtr goes, so the count tells released brandings from merely
    // replaced ones.
    ~CountedBranding() override { ++destroyed_; }
    std::string GetVendorName() const override { return vendor_; }

private:
    std::string vendor_;
    std::atomic<int> &destroyed_;
};

// Every test starts and ends without a BrandingControl, as a freshly loaded library.
class BrandingControlTest : public ::testing::Test
{
protected:
    // Instance() makes a control when there is none, so this may create one just to delete it. The
    // deletion has to clear the singleton, because the next Instance() call must build a fresh
    // control instead of returning the old address.
    void SetUp() override { delete BrandingControl::Instance(); }
    void TearDown() override { delete BrandingControl::Instance(); }

    // Outlives TearDown, which releases the last installed branding.
    std::atomic<int> destroyed{0};

    // Takes the branding by value and moves it on, so a temporary passed in ends up owned by the
    // returned context alone. That context dies at the end of the caller's statement, and from
    // then on only the control's own reference keeps the branding alive.
    static StaticInitContext ContextWith(SharedPtr<GenTLBranding> branding)
    {
        StaticInitContext context;
        context.branding = std::move(branding);
        return context;
    }
};

} // namespace

TEST(DefaultBranding, AnswersEmptyFalseAndZero)
{
    const GenTLBranding &b = *DefaultBranding::Instance();
    // Twenty bytes is the length of a SHA-1 digest: the default answers a full-length digest of
    // zeros, not an empty vector.
    const std::vector<uint8_t> zeroDigest(20, 0);
    // The getters with parameters get non-empty arguments, so a default that passed one of them
    // through would fail here.
    for (const std::string &text :
         {b.GetTLType(), b.GetLoggingEnvVar(), b.GetLogLevelEnvVar(), b.GetVendorName(), b.GetModelName(),
          b.GetTLVersion(), b.GetIdPrefix(), b.GetCustomDeviceId("id", "vendor", "model"),
          b.GetCustomStreamId("tag", "0"), b.GetDisplayName(), b.GetInterfaceDisplayName("if", "name"),
          b.GetDeviceDisplayName("id", "vendor", "model"), b.GetLockFileName(), b.GetSystemXml(),
          b.GetInterfaceXml(), b.GetDeviceXml(), b.GetDataStreamXml(), b.GetRemoteDeviceXml(),
          b.GetSystemXmlFileName(), b.GetInterfaceXmlFileName(), b.GetDeviceXmlFileName(),
          b.GetDataStreamXmlFileName(), b.GetRemoteDeviceXmlFileName(), b.GetRemoteDeviceXmlFilePrefix()})
        EXPECT_EQ(text, "");
    for (bool flag : {b.SpareFlagA(), b.SpareFlagB(), b.IsMultiPartSupported(), b.IsCompositeBufferSupported(),
                      b.HasTLSpecificStreamThreadPriority(), b.HasTLSpecificEventThreadPriority(),
                      b.IsParameterCheckRelaxed(), b.CloseLibraryOnUnload(), b.AllowAnnounceDuringAcquisition(),
                      b.AcceptStopWhenNotStarted(), b.CallsBufferFilledHook()})
        EXPECT_FALSE(flag);
    EXPECT_EQ(b.GetInterfaceTLVersionMajor(), 0u);
    EXPECT_EQ(b.GetInterfaceTLVersionMinor(), 0u);
    EXPECT_EQ(b.GetDiscoveryTimeout(), 0u);
    EXPECT_EQ(b.GetDefaultAuxBufferCount(), 0u);
    EXPECT_EQ(b.GetXmlVersionMajor(), 0);
    EXPECT_EQ(b.GetXmlVersionMinor(), 0);
    EXPECT_EQ(b.GetXmlVersionSubMinor(), 0);
    for (const std::vector<uint8_t> &digest : {b.GetSystemXmlSha1(), b.GetInterfaceXmlSha1(), b.GetDeviceXmlSha1(),
                                               b.GetDataStreamXmlSha1(), b.GetRemoteDeviceXmlSha1()})
        EXPECT_EQ(digest, zeroDigest);
    EXPECT_EQ(b.GetProbeIdSeparator(), '\0');
    // Both argument values are asked, as either could select a list of its own.
    EXPECT_TRUE(b.GetDeviceProbeKeys(true).empty());
    EXPECT_TRUE(b.GetDeviceProbeKeys(false).empty());
    EXPECT_TRUE(b.GetInterfaceProbeKeys().empty());
    EXPECT_TRUE(b.GetStreamProbeKeys().empty());
}

TEST_F(BrandingControlTest, AnswersWithTheDefaultBeforeAnyIsInstalled)
{
    // Asked before the singletons were made: GetBranding makes its control itself.
    EXPECT_EQ(GetBranding(), DefaultBranding::Instance());
    ASSERT_NE(BrandingControl::Instance(), nullptr);
    // Installed() tells "no product branding" apart from the default that GetBranding falls back
    // to.
    EXPECT_EQ(BrandingControl::Instance()->Installed(), nullptr);
}

TEST_F(BrandingControlTest, SecondBrandingReplacesAndReleasesTheFirst)
{
    BrandingControl *control = BrandingControl::Instance();
    ASSERT_NE(control, nullptr);
    // The count runs 0, 1, 2 through this test: nothing is released while the first is installed,
    // one at the replacement, and the second when the control is deleted.
    control->Initialize(ContextWith(MakeShared<CountedBranding>("first", destroyed)));
    EXPECT_EQ(GetBranding()->GetVendorName(), "first");
    EXPECT_EQ(destroyed, 0) << "the control must keep its own reference";

    control->Initialize(ContextWith(MakeShared<CountedBranding>("second", destroyed)));
    EXPECT_EQ(destroyed, 1) << "the first branding was not released at once";
    EXPECT_EQ(GetBranding()->GetVendorName(), "second");

    // From here `control` dangles. The GetBranding call below makes a new control, and that is the
    // one TearDown deletes.
    delete control;
    EXPECT_EQ(destroyed, 2) << "deleting the control must release the product branding";
    EXPECT_EQ(GetBranding(), DefaultBranding::Instance());
}

TEST_F(BrandingControlTest, ABrandingHeldElsewhereOutlivesItsReplacement)
{
    // The test's own reference keeps the count at 0 when the control drops its copy. Both
    // brandings end later, "kept" with the test body and "next" in TearDown, while the fixture's
    // counter still exists.
    SharedPtr<GenTLBranding> kept = MakeShared<CountedBranding>("kept", destroyed);
    BrandingControl::Instance()->Initialize(ContextWith(kept));
    BrandingControl::Instance()->Initialize(ContextWith(MakeShared<CountedBranding>("next", destroyed)));
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(kept->GetVendorName(), "kept");
    EXPECT_EQ(GetBranding()->GetVendorName(), "next");
}

TEST_F(BrandingControlTest, FirstUseFromManyThreadsMakesOneInstance)
{
    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread writes its own element without a lock and
    // nothing reallocates under it.
    std::vector<BrandingControl *> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    // Holds the threads back until all are started, so their first calls to Instance() overlap as
    // far as possible. SetUp left no control, so the creation itself is contended.
    std::atomic<bool> go{false};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            seen[i] = BrandingControl::Instance();
            GetBranding()->GetVendorName();
        });
    go = true;
    for (std::thread &t : threads)
        t.join();
    std::set<BrandingControl *> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 1u);
    // Eight null pointers would also collapse to one distinct value, so the size check alone is
    // not enough.
    EXPECT_NE(*distinct.begin(), nullptr);
}

// State and hooks of the handle base: open/close, lost/found, one-time initialisation.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/GenTLHandle.h"

using namespace GenTLCore;

namespace {

// Records what the base class does to its hooks: how often each one runs and what state it sees
// meanwhile. The results are preset by the test, so it can make a hook refuse or throw.
class TestHandle : public GenTLHandle
{
public:
    std::string GetID() override { return "test-handle"; }
    GC_ERROR OnOpen() override
    {
        ++openCalls;
        sawLockedOpen = true;
        return openResult;
    }
    GC_ERROR OnClose() override
    {
        ++closeCalls;
        // Calls back into the base while a close is under way, so IsOpen has to be usable from
        // inside the hook.
        openDuringClose = IsOpen();
        return closeResult;
    }
    void OnLost() override
    {
        ++lostCalls;
        lostDuringHook = IsLost();
    }
    void Init() override
    {
        // Counted before the throw, so a failed attempt shows in initCalls too.
        ++initCalls;
        if (throwInInit)
            throw std::runtime_error("init failed");
    }

    GC_ERROR openResult = GC_ERR_SUCCESS;
    GC_ERROR closeResult = GC_ERR_SUCCESS;
    bool throwInInit = false;
    int openCalls = 0, closeCalls = 0, lostCalls = 0, initCalls = 0;
    // The two flags read in the hooks start with the value the tests don't expect, so a hook that
    // never ran fails the check.
    bool sawLockedOpen = false, openDuringClose = true, lostDuringHook = false;
};

} // namespace

TEST(HandleOpenClose, RefusedOpenLeavesObjectClosedAndPassesCode)
{
    TestHandle h;
    h.openResult = GC_ERR_RESOURCE_IN_USE;
    EXPECT_EQ(h.OpenHandle(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_FALSE(h.IsOpen());
    h.openResult = GC_ERR_SUCCESS;
    EXPECT_EQ(h.OpenHandle(), GC_ERR_SUCCESS);
    EXPECT_TRUE(h.IsOpen());
    // The refused attempt and the repeated one both reached the hook: a refusal is not remembered.
    EXPECT_EQ(h.openCalls, 2);
}

TEST(HandleOpenClose, FailingCloseStillClosesAndReturnsHookCode)
{
    TestHandle h;
    ASSERT_EQ(h.OpenHandle(), GC_ERR_SUCCESS);
    h.closeResult = GC_ERR_IO;
    EXPECT_EQ(h.CloseHandle(), GC_ERR_IO);
    EXPECT_FALSE(h.IsOpen());
    EXPECT_FALSE(h.openDuringClose) << "the open flag is cleared before the hook runs";
}

TEST(HandleLostFound, OpenObjectStaysLostUntilClosed)
{
    TestHandle h;
    ASSERT_EQ(h.OpenHandle(), GC_ERR_SUCCESS);
    h.MarkLost();
    EXPECT_EQ(h.lostCalls, 1);
    EXPECT_TRUE(h.lostDuringHook);
    // On an open object this only leaves a clear pending, which CloseHandle carries out below.
    h.MarkFound();
    EXPECT_TRUE(h.IsLost()) << "the consumer still holds the lost instance";
    EXPECT_TRUE(h.IsOpen());
    h.CloseHandle();
    EXPECT_FALSE(h.IsLost());
}

TEST(HandleLostFound, ClosedObjectIsFoundAtOnce)
{
    TestHandle h;
    h.MarkLost();
    EXPECT_TRUE(h.IsLost());
    // With no open instance there is no later close to wait for, so the flag drops here.
    h.MarkFound();
    EXPECT_FALSE(h.IsLost());
}

// Catches a pending clear surviving a second loss: the close would then make an object
// that discovery last saw gone look present.
TEST(HandleLostFound, LostAgainAfterFoundStaysLostAfterClose)
{
    TestHandle h;
    ASSERT_EQ(h.OpenHandle(), GC_ERR_SUCCESS);
    h.MarkLost();
    h.MarkFound();
    // The second loss must cancel the clear left pending by MarkFound.
    h.MarkLost();
    h.CloseHandle();
    EXPECT_TRUE(h.IsLost());
}

TEST(HandleLostFound, FoundWhenNotLostChangesNothing)
{
    TestHandle h;
    ASSERT_EQ(h.OpenHandle(), GC_ERR_SUCCESS);
    h.MarkFound();
    h.CloseHandle();
    EXPECT_FALSE(h.IsLost());
    EXPECT_FALSE(h.IsOpen());
}

TEST(HandleInit, RunsOnceAndAgainAfterAnException)
{
    TestHandle h;
    h.throwInInit = true;
    EXPECT_THROW(h.EnsureInitialized(), std::runtime_error);
    EXPECT_FALSE(h.IsInitialized());
    h.throwInInit = false;
    h.EnsureInitialized();
    h.EnsureInitialized();
    // One call that threw and one that succeeded; the third EnsureInitialized found the work done.
    EXPECT_EQ(h.initCalls, 2);
    EXPECT_TRUE(h.IsInitialized());
}

TEST(HandleInit, LogNameDefaultsToId)
{
    TestHandle h;
    // TestHandle supplies no log name, so the base falls back to GetID.
    EXPECT_EQ(h.GetLogName(), "test-handle");
}

// The frame path must not allocate: once warmed up, a delivery cycle (fill, engine thread,
// new-buffer event, EventGetData, DSGetBufferInfo, requeue) makes no heap allocation on
// any thread, in every buffer handling mode. Catches a per-buffer allocation that the
// benchmark would only show as a number.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "DeliveryRig.h"

namespace GenTLCore {
namespace Testing {
namespace {

struct AllocCase {
    const char *why;
    uint32_t mode;
    uint32_t auxCount;
};

TEST(DeliveryAllocation, NoHeapAllocationPerDeliveredBuffer)
{
    const AllocCase cases[] = {
        {"OldestFirst", BufferHandlingOldestFirst, 0},
        {"OldestFirst dropping into auxiliary buffers", BufferHandlingOldestFirst, 3},
        {"OldestFirstOverwrite with auxiliary buffers", BufferHandlingOldestFirstOverwrite, 3},
        {"NewestOnly handing older buffers back", BufferHandlingNewestOnly, 3},
    };
    for (const AllocCase &c : cases) {
        SCOPED_TRACE(c.why);
        const uint64_t beforeSetUp = allocationCount.load();
        DeliveryRig rig(1024, c.mode, c.auxCount);
        ASSERT_GT(allocationCount.load(), beforeSetUp) << "the counting allocator is not in use";
        ASSERT_TRUE(rig.Start());
        uint64_t frameId = 0;
        uint64_t lastFrame = 0;
        for (int i = 0; i < 256; ++i) {
            ASSERT_TRUE(rig.Cycle(frameId)) << "warm-up cycle " << i;
        }
        const uint64_t before = allocationCount.load();
        for (int i = 0; i < 2000; ++i) {
            ASSERT_TRUE(rig.Cycle(frameId)) << "cycle " << i;
            EXPECT_GT(frameId, lastFrame) << "cycle " << i;
            lastFrame = frameId;
        }
        const uint64_t allocations = allocationCount.load() - before;
        EXPECT_EQ(allocations, 0u) << "over 2000 delivered buffers";
        ASSERT_TRUE(rig.Stop());
    }
}

} // namespace
} // namespace Testing
} // namespace GenTLCore

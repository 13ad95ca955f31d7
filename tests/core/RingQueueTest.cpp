#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/RingQueue.h"

using GenTLCore::RingQueue;

// Catches items lost or reordered when the ring wraps and when it grows while wrapped.
TEST(RingQueue, KeepsOrderAcrossWrapAndGrowth)
{
    RingQueue<int> q;
    int next = 0, expected = 0;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 7 + round; ++i)
            q.push_back(next++);
        for (int i = 0; i < 5 + round; ++i) {
            ASSERT_FALSE(q.empty());
            EXPECT_EQ(q.front(), expected++);
            q.pop_front();
        }
    }
    ASSERT_EQ(q.size(), size_t(next - expected));
    for (size_t i = 0; i < q.size(); ++i)
        EXPECT_EQ(q[i], expected + int(i));
    q.pop_back();
    EXPECT_EQ(q[q.size() - 1], next - 2);
}

// The point of the ring: a queue that cycles items stops allocating once it is big enough.
TEST(RingQueue, CyclingDoesNotGrowTheCapacity)
{
    RingQueue<int> q;
    for (int i = 0; i < 40; ++i)
        q.push_back(i);
    const size_t capacity = q.capacity();
    for (int i = 0; i < 100000; ++i) {
        q.pop_front();
        q.push_back(i);
    }
    q.clear();
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.capacity(), capacity);
}

// Popped slots release what the item owned at once, not when the slot is reused.
TEST(RingQueue, PoppedItemsAreReleased)
{
    auto owned = std::make_shared<int>(1);
    RingQueue<std::shared_ptr<int>> q;
    q.push_back(owned);
    q.push_back(owned);
    EXPECT_EQ(owned.use_count(), 3);
    q.pop_front();
    q.pop_back();
    EXPECT_EQ(owned.use_count(), 1);
}

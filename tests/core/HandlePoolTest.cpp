// The handle pool: ordering of children by handle value, references kept and released.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HandlePool.h"

using namespace GenTLCore;

namespace {

class CountedHandle : public GenTLHandle
{
public:
    explicit CountedHandle(int *alive) : alive(alive) { ++*alive; }
    ~CountedHandle() override { --*alive; }
    std::string GetID() override { return "h"; }

private:
    int *alive;
};

// Catches children listed in insertion order, or parentless entries taken for children of
// a null parent.
TEST(HandlePool, ChildrenComeInAscendingHandleOrder)
{
    int alive = 0;
    HandlePool pool;
    std::vector<SharedPtr<GenTLHandle>> objects;
    for (int i = 0; i < 5; ++i)
        objects.push_back(MakeShared<CountedHandle>(&alive));
    void *parent = HandlePool::HandleOf(objects[0].Get());
    ASSERT_TRUE(pool.Insert(parent, nullptr, objects[0]));
    for (int i = 4; i >= 1; --i)
        ASSERT_TRUE(pool.Insert(HandlePool::HandleOf(objects[i].Get()), parent, objects[i]));

    const std::vector<void *> children = pool.ChildrenOf(parent);
    ASSERT_EQ(children.size(), 4u);
    for (size_t i = 1; i < children.size(); ++i)
        EXPECT_LT(reinterpret_cast<uintptr_t>(children[i - 1]), reinterpret_cast<uintptr_t>(children[i]));
    EXPECT_TRUE(pool.ChildrenOf(nullptr).empty());
    EXPECT_FALSE(pool.Insert(parent, nullptr, objects[0])) << "a handle entered twice";
}

// Catches a pool that leaks its reference or drops an object still held elsewhere.
TEST(HandlePool, PoolReferenceKeepsObjectUntilRemoved)
{
    int alive = 0;
    HandlePool pool;
    void *handle = nullptr;
    {
        SharedPtr<GenTLHandle> object = MakeShared<CountedHandle>(&alive);
        handle = HandlePool::HandleOf(object.Get());
        pool.Insert(handle, nullptr, object);
    }
    EXPECT_EQ(alive, 1);
    SharedPtr<GenTLHandle> held = pool.Find(handle)->object;
    pool.Remove(handle);
    EXPECT_FALSE(pool.Contains(handle));
    EXPECT_EQ(alive, 1) << "a lookup's reference must outlive the removal";
    held.Reset();
    EXPECT_EQ(alive, 0);

    SharedPtr<GenTLHandle> another = MakeShared<CountedHandle>(&alive);
    pool.Insert(HandlePool::HandleOf(another.Get()), nullptr, another);
    another.Reset();
    pool.Clear();
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(pool.Empty());
}

} // namespace

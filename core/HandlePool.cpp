/*
 * Stores each handle under its integer value, together with its parent and an owning reference.
 * Insert moves the reference in, and Remove and Clear let it go only after the map has been
 * updated. An entry pointer from Find stays valid until that entry is removed.
 */
#include "core/HandlePool.h"

#include <utility>

namespace GenTLCore {

namespace {

uintptr_t Key(const void *handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

} // namespace

PoolEntry *HandlePool::Find(void *handle)
{
    auto it = entries.find(Key(handle));
    return it == entries.end() ? nullptr : &it->second;
}

bool HandlePool::Contains(void *handle) const
{
    return entries.count(Key(handle)) != 0;
}

bool HandlePool::Insert(void *handle, void *parent, SharedPtr<GenTLHandle> object)
{
    PoolEntry entry;
    entry.parent = parent;
    entry.object = std::move(object);
    return entries.emplace(Key(handle), std::move(entry)).second;
}

void HandlePool::Remove(void *handle)
{
    auto it = entries.find(Key(handle));
    if (it == entries.end())
        return;
    // Out of the map first: the object's destructor may run when the reference goes, and
    // must not find a half-removed entry.
    SharedPtr<GenTLHandle> object = std::move(it->second.object);
    entries.erase(it);
}

std::vector<void *> HandlePool::ChildrenOf(void *parent) const
{
    std::vector<void *> children;
    for (const auto &entry : entries) {
        // A null parent matches nothing, so entries registered without a parent are not reported
        // as children.
        if (entry.second.parent == parent && parent != nullptr)
            children.push_back(reinterpret_cast<void *>(entry.first));
    }
    return children;
}

void HandlePool::Clear()
{
    std::map<uintptr_t, PoolEntry> dropped;
    dropped.swap(entries);
}

} // namespace GenTLCore

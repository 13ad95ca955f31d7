#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/GenTLHandle.h"
#include "core/SharedPtr.h"

namespace GenTLCore {

/// One registered handle: the handle it was registered under and the pool's reference.
struct PoolEntry
{
    void *parent = nullptr;
    SharedPtr<GenTLHandle> object;
};

/**
 * \brief Every handle handed to the consumer, with its parent handle and an owning
 * reference, ordered by handle value.
 *
 * A handle value is the number the object holds (GenTLHandle::GetHandleValue). The pool's reference
 * keeps an object alive while it is registered; references handed out by lookups keep it
 * alive after its removal until they are released.
 *
 * \context No lock of its own: the library guards it with the library lock.
 */
class HandlePool
{
public:
    /// The handle value of \a object (GenTLHandle::GetHandleValue).
    static void *HandleOf(GenTLHandle *object) { return object->GetHandleValue(); }

    /// The entry of \a handle, or null when it is not registered.
    PoolEntry *Find(void *handle);
    bool Contains(void *handle) const;
    /// Enters \a handle; false (nothing changed) when it is already registered.
    bool Insert(void *handle, void *parent, SharedPtr<GenTLHandle> object);
    /// Removes the entry, releasing the pool's reference (which may destroy the object).
    void Remove(void *handle);
    /// The handles registered under \a parent, in ascending handle-value order.
    std::vector<void *> ChildrenOf(void *parent) const;
    /// Drops every entry without closing anything.
    void Clear();
    size_t Size() const { return entries.size(); }
    bool Empty() const { return entries.empty(); }

private:
    std::map<uintptr_t, PoolEntry> entries;
};

} // namespace GenTLCore

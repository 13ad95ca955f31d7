/*
 * Forwards each operation to the OS layer after a null check; a failed creation is recorded only
 * as a null handle, which later calls test.
 */
#include "core/RecursiveMutex.h"

namespace GenTLCore {

void RecursiveMutex::Create(RecursiveMutex &mutex) noexcept
{
    if (OsRecursiveMutexCreate(&mutex.handle_) != OsOk)
        mutex.handle_ = nullptr;
}

void RecursiveMutex::Destroy(const RecursiveMutex &mutex) noexcept
{
    if (mutex.handle_ != nullptr)
        OsRecursiveMutexDestroy(mutex.handle_);
}

void RecursiveMutex::Lock(const RecursiveMutex &mutex) noexcept
{
    if (mutex.handle_ != nullptr)
        OsRecursiveMutexLock(mutex.handle_);
}

int32_t RecursiveMutex::Unlock(const RecursiveMutex &mutex) noexcept
{
    // OsOk for a null handle does not prove anything was locked.
    return mutex.handle_ != nullptr ? OsRecursiveMutexUnlock(mutex.handle_) : OsOk;
}

} // namespace GenTLCore

#pragma once

#include <cstdint>

#include "core/OsLayer.h"

namespace GenTLCore {

/**
 * \brief Handle of the recursive mutex that locks every framework object.
 *
 * A plain value (the address of an OS-layer block); a null handle stands for a mutex whose
 * making failed, and then locking and unlocking do nothing. Owners keep the handle by
 * value, call Create() in their constructor and Destroy() once in their destructor; take
 * and release it through ScopedLock where a scope fits.
 *
 * The holding thread may lock it again any number of times and must unlock it as often.
 * An unlock from a thread that does not hold it changes nothing and returns
 * OsErrMutexUnlock.
 */
class RecursiveMutex
{
public:
    RecursiveMutex() noexcept = default;

    /// Makes the mutex; \a mutex stays null when that fails.
    static void Create(RecursiveMutex &mutex) noexcept;
    /// Destroys the mutex when not null. The handle keeps its value: call it once.
    static void Destroy(const RecursiveMutex &mutex) noexcept;
    /// Takes the mutex, blocking while another thread holds it. Failures are dropped.
    static void Lock(const RecursiveMutex &mutex) noexcept;
    /// Releases one level. \return 0, or OsErrMutexUnlock when the caller does not hold it
    static int32_t Unlock(const RecursiveMutex &mutex) noexcept;

    bool IsNull() const noexcept { return handle_ == nullptr; }
    OsHandle Handle() const noexcept { return handle_; }

private:
    OsHandle handle_ = nullptr;
};

} // namespace GenTLCore

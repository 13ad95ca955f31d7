#pragma once

#include "core/AbortableCondition.h"
#include "core/RecursiveMutex.h"

namespace GenTLCore {

/**
 * \brief Holds a RecursiveMutex, or the mutex of an AbortableCondition, for one scope.
 *
 * The lock is released on the thread that took it, when the scope ends. A null mutex
 * makes this a no-op, like the mutex operations themselves.
 */
class ScopedLock
{
public:
    explicit ScopedLock(const RecursiveMutex &mutex) noexcept : mutex_(mutex) { RecursiveMutex::Lock(mutex_); }
    explicit ScopedLock(AbortableCondition &condition) noexcept : condition_(&condition) { condition_->Lock(); }

    ~ScopedLock()
    {
        if (condition_ != nullptr)
            condition_->Unlock();
        else
            RecursiveMutex::Unlock(mutex_);
    }

    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;

private:
    RecursiveMutex mutex_;
    AbortableCondition *condition_ = nullptr;
};

} // namespace GenTLCore

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace GenTLCore {

/**
 * \brief The framework's reference-counted owning pointer.
 *
 * A pointer plus a separately allocated 64-bit count, changed atomically. The object is
 * deleted through its (virtual) destructor when the last owner lets go. Copies of one
 * SharedPtr instance may be used from different threads; one instance itself is not
 * guarded (like std::shared_ptr).
 */
template <typename T>
class SharedPtr
{
public:
    SharedPtr() noexcept = default;
    SharedPtr(std::nullptr_t) noexcept {}

    /// Takes ownership of \a object. Throws std::bad_alloc after deleting \a object when
    /// the count cannot be allocated, so the object never leaks.
    explicit SharedPtr(T *object)
    {
        if (object == nullptr)
            return;
        try {
            count_ = new std::atomic<uint64_t>(1);
        } catch (...) {
            delete object;
            throw;
        }
        object_ = object;
    }

    SharedPtr(const SharedPtr &other) noexcept : object_(other.object_), count_(other.count_) { Acquire(); }
    SharedPtr(SharedPtr &&other) noexcept : object_(other.object_), count_(other.count_)
    {
        other.object_ = nullptr;
        other.count_ = nullptr;
    }

    template <typename U>
    SharedPtr(const SharedPtr<U> &other) noexcept : object_(other.object_), count_(other.count_)
    {
        Acquire();
    }
    template <typename U>
    SharedPtr(SharedPtr<U> &&other) noexcept : object_(other.object_), count_(other.count_)
    {
        other.object_ = nullptr;
        other.count_ = nullptr;
    }

    ~SharedPtr() { Release(); }

    SharedPtr &operator=(const SharedPtr &other) noexcept
    {
        SharedPtr(other).Swap(*this);
        return *this;
    }
    SharedPtr &operator=(SharedPtr &&other) noexcept
    {
        SharedPtr(std::move(other)).Swap(*this);
        return *this;
    }
    template <typename U>
    SharedPtr &operator=(const SharedPtr<U> &other) noexcept
    {
        SharedPtr(other).Swap(*this);
        return *this;
    }

    void Reset() noexcept { SharedPtr().Swap(*this); }
    void Reset(T *object) { SharedPtr(object).Swap(*this); }

    void Swap(SharedPtr &other) noexcept
    {
        std::swap(object_, other.object_);
        std::swap(count_, other.count_);
    }

    T *Get() const noexcept { return object_; }
    T *operator->() const noexcept { return object_; }
    T &operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    /// Number of owners; 0 for an empty pointer.
    uint64_t UseCount() const noexcept { return count_ ? count_->load(std::memory_order_acquire) : 0; }

    /// A further reference to the same object as \a U when the object is one (run-time
    /// class test), sharing this pointer's count; empty otherwise.
    template <typename U>
    SharedPtr<U> DynamicCast() const noexcept
    {
        SharedPtr<U> result;
        if (U *cast = dynamic_cast<U *>(object_)) {
            result.object_ = cast;
            result.count_ = count_;
            result.Acquire();
        }
        return result;
    }

    /// The same object as \a U without a run-time test; the caller knows the class.
    template <typename U>
    SharedPtr<U> StaticCast() const noexcept
    {
        SharedPtr<U> result;
        result.object_ = static_cast<U *>(object_);
        result.count_ = count_;
        result.Acquire();
        return result;
    }

private:
    template <typename U>
    friend class SharedPtr;

    void Acquire() noexcept
    {
        if (count_ != nullptr)
            count_->fetch_add(1, std::memory_order_relaxed);
    }

    void Release() noexcept
    {
        if (count_ != nullptr && count_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete object_;
            delete count_;
        }
        object_ = nullptr;
        count_ = nullptr;
    }

    T *object_ = nullptr;
    std::atomic<uint64_t> *count_ = nullptr;
};

template <typename T, typename U>
bool operator==(const SharedPtr<T> &a, const SharedPtr<U> &b) noexcept
{
    return a.Get() == b.Get();
}
template <typename T, typename U>
bool operator!=(const SharedPtr<T> &a, const SharedPtr<U> &b) noexcept
{
    return a.Get() != b.Get();
}
template <typename T>
bool operator==(const SharedPtr<T> &a, std::nullptr_t) noexcept
{
    return a.Get() == nullptr;
}
template <typename T>
bool operator!=(const SharedPtr<T> &a, std::nullptr_t) noexcept
{
    return a.Get() != nullptr;
}

/// Makes a T owned by a SharedPtr. Throws std::bad_alloc like new; callers at the C
/// boundary catch it where they allocate.
template <typename T, typename... Args>
SharedPtr<T> MakeShared(Args &&...args)
{
    return SharedPtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace GenTLCore

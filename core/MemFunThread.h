#pragma once

#include <new>

#include "core/SimpleThread.h"

namespace GenTLCore {

/**
 * \brief A SimpleThread that runs one member function of its owner.
 *
 * The owner makes it with itself and the member function, starts it, and joins it before
 * tearing down what the member function uses.
 */
class MemFunThread : public SimpleThread
{
public:
    class ThreadExecutor
    {
    public:
        virtual ~ThreadExecutor() = default;
        virtual void Execute() = 0;
    };

    template <typename T>
    class MemFunThreadExecutor : public ThreadExecutor
    {
    public:
        MemFunThreadExecutor(T *object, void (T::*function)()) noexcept : function_(function), object_(object) {}
        void Execute() override { (object_->*function_)(); }

    private:
        void (T::*function_)();
        T *object_;
    };

    /// Takes ownership of \a executor, which may be null (then the thread does nothing).
    explicit MemFunThread(ThreadExecutor *executor) noexcept : executor_(executor) {}

    /// Runs object->function on the thread. Without memory for the executor the thread
    /// does nothing; HasExecutor() tells.
    template <typename T>
    MemFunThread(T *object, void (T::*function)()) noexcept
        : executor_(new (std::nothrow) MemFunThreadExecutor<T>(object, function))
    {
    }

    ~MemFunThread() override;

    bool HasExecutor() const noexcept { return executor_ != nullptr; }

protected:
    void Run() override;

private:
    ThreadExecutor *executor_;  // owned
};

} // namespace GenTLCore

#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace GenTLCore {

/**
 * \brief A first-in first-out queue over a ring that keeps its capacity.
 *
 * std::deque frees a block each time it empties one and allocates a new one later, so a
 * queue that cycles items (the new-buffer event on the delivery path) keeps allocating.
 * This ring only allocates when it grows beyond every size it had before; in steady state
 * pushes and pops allocate nothing. T must be default-constructible and movable.
 *
 * Not thread-safe: the owner guards it.
 */
template <typename T>
class RingQueue
{
public:
    bool empty() const noexcept { return count_ == 0; }
    size_t size() const noexcept { return count_; }
    size_t capacity() const noexcept { return slots_.size(); }

    /// Oldest item; the queue must not be empty.
    T &front() noexcept { return slots_[head_]; }
    const T &front() const noexcept { return slots_[head_]; }

    /// Item \a i counted from the oldest; i < size().
    T &operator[](size_t i) noexcept { return slots_[Wrap(head_ + i)]; }
    const T &operator[](size_t i) const noexcept { return slots_[Wrap(head_ + i)]; }

    /// Appends a copy. Throws std::bad_alloc when the ring must grow and cannot; the queue
    /// is then unchanged.
    void push_back(const T &item)
    {
        ReserveOneMore();
        slots_[Wrap(head_ + count_)] = item;
        ++count_;
    }
    void push_back(T &&item)
    {
        ReserveOneMore();
        slots_[Wrap(head_ + count_)] = std::move(item);
        ++count_;
    }

    /// Makes room for \a total items without allocating again until then (same guarantee
    /// as push_back).
    void reserve(size_t total)
    {
        if (total > slots_.size())
            Grow(total);
    }

    /// Removes the oldest item; the queue must not be empty. Its slot is reset to T() so
    /// whatever the item owned is released now.
    void pop_front() noexcept
    {
        slots_[head_] = T();
        head_ = Wrap(head_ + 1);
        --count_;
    }

    /// Removes the newest item; the queue must not be empty.
    void pop_back() noexcept
    {
        --count_;
        slots_[Wrap(head_ + count_)] = T();
    }

    /// Removes every item, keeping the capacity.
    void clear() noexcept
    {
        while (count_ != 0)
            pop_front();
        head_ = 0;
    }

private:
    size_t Wrap(size_t index) const noexcept { return index >= slots_.size() ? index - slots_.size() : index; }

    void ReserveOneMore()
    {
        if (count_ == slots_.size())
            Grow(count_ + 1);
    }

    void Grow(size_t atLeast)
    {
        size_t newCapacity = slots_.empty() ? 16 : slots_.size() * 2;
        while (newCapacity < atLeast)
            newCapacity *= 2;
        std::vector<T> grown(newCapacity);  // may throw; nothing has changed yet
        for (size_t i = 0; i < count_; ++i)
            grown[i] = std::move((*this)[i]);
        slots_.swap(grown);
        head_ = 0;
    }

    std::vector<T> slots_;
    size_t head_ = 0;   // index of the oldest item
    size_t count_ = 0;
};

} // namespace GenTLCore

#pragma once
// A fixed-capacity FIFO of the most recent values, allocated once: pushing past
// the limit drops the oldest, and nothing allocates after construction.
#include <cstddef>
#include <vector>

namespace ladderscope {

template <class T>
class BoundedWindow {
public:
    explicit BoundedWindow(std::size_t limit) : slots_(limit + 1), limit_(limit) {}

    // Appends `value`; returns true and stores the dropped oldest value in
    // `dropped` when the window was already full.
    bool push(T value, T& dropped) {
        slots_[(head_ + count_) % slots_.size()] = value;
        if (count_ < limit_) {
            ++count_;
            return false;
        }
        dropped = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        return true;
    }
    void push(T value) {
        T ignored{};
        push(value, ignored);
    }

    std::size_t size() const noexcept { return count_; }
    std::size_t capacity() const noexcept { return slots_.capacity(); }
    // i = 0 is the oldest value.
    const T& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }

    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < count_; ++i) f((*this)[i]);
    }

private:
    std::vector<T> slots_;  // one spare slot: the append happens before the trim
    std::size_t limit_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace ladderscope

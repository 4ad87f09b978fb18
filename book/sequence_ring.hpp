#pragma once
// A FIFO whose elements keep the sequence number they were pushed with, so
// that others can point at an element by number for as long as it is queued.
// The storage grows by doubling and never shrinks: once it has grown to what
// a load needs, pushing and popping allocate nothing.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ladderscope {

template <class T>
class SequenceRing {
public:
    // Appends `value` and returns its number: one more than the last push's.
    std::uint64_t push(T value) {
        if (end_ - begin_ == slots_.size()) grow();
        slots_[slot(end_)] = std::move(value);
        return end_++;
    }

    bool empty() const noexcept { return begin_ == end_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
    // Numbers [front_number(), end_number()) are queued.
    std::uint64_t front_number() const noexcept { return begin_; }
    std::uint64_t end_number() const noexcept { return end_; }
    bool holds(std::uint64_t number) const noexcept { return number >= begin_ && number < end_; }

    T& front() { return slots_[slot(begin_)]; }
    // The element numbered `number`; holds(number) must be true.
    T& at(std::uint64_t number) { return slots_[slot(number)]; }
    const T& at(std::uint64_t number) const { return slots_[slot(number)]; }

    void pop_front() noexcept { ++begin_; }
    // Empties the ring; numbering goes on from where it was.
    void clear() noexcept { begin_ = end_; }

private:
    std::size_t slot(std::uint64_t number) const noexcept {
        return static_cast<std::size_t>(number) & (slots_.size() - 1);
    }

    void grow() {
        std::vector<T> larger(slots_.empty() ? 64 : slots_.size() * 2);
        const std::size_t mask = larger.size() - 1;
        for (std::uint64_t n = begin_; n != end_; ++n) larger[static_cast<std::size_t>(n) & mask] = std::move(at(n));
        slots_ = std::move(larger);
    }

    std::vector<T> slots_;  // a power of two long
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = 0;
};

}  // namespace ladderscope

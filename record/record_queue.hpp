#pragma once
// A bounded queue between one producer thread and one consumer thread, with
// no lock: the slots are made once, and pushing or popping moves one value
// and publishes one index. A push into a full queue fails at once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ladderscope {

template <class T>
class RecordQueue {
public:
    explicit RecordQueue(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

    // Producer only. False, leaving `value` as it was, when the queue is full.
    bool try_push(T& value) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == slots_.size()) return false;
        slots_[tail % slots_.size()] = std::move(value);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer only. False when the queue is empty.
    bool try_pop(T& out) {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        out = std::move(slots_[head % slots_.size()]);
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Exact from either side when the other is idle; a snapshot otherwise.
    std::size_t size() const noexcept {
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) - head);
    }
    std::size_t capacity() const noexcept { return slots_.size(); }

private:
    std::vector<T> slots_;
    alignas(64) std::atomic<std::uint64_t> head_{0};  // next to pop; written by the consumer
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // next to push; written by the producer
};

}  // namespace ladderscope

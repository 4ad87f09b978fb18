#pragma once
// A bounded queue between one producer thread and one consumer thread, with
// no lock: the slots are made once, and pushing or popping moves one value
// and publishes one index. A push into a full queue fails at once. Each side
// keeps the other's index as it last read it and reads it again only when
// the queue looks full (or empty): the index's cache line then passes
// between the two threads once per lap, not once per value.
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
        if (tail - seen_head_ == slots_.size()) {
            seen_head_ = head_.load(std::memory_order_acquire);
            if (tail - seen_head_ == slots_.size()) return false;
        }
        slots_[tail % slots_.size()] = std::move(value);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Producer only. Like try_push, but `fill(slot)` writes the value into
    // its slot in place (over what the slot last held, so that its storage
    // is reused); false, without calling it, when the queue is full.
    template <class Fill>
    bool try_fill(Fill&& fill) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - seen_head_ == slots_.size()) {
            seen_head_ = head_.load(std::memory_order_acquire);
            if (tail - seen_head_ == slots_.size()) return false;
        }
        fill(slots_[tail % slots_.size()]);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer only. False when the queue is empty.
    bool try_pop(T& out) {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (head == seen_tail_) {
            seen_tail_ = tail_.load(std::memory_order_acquire);
            if (head == seen_tail_) return false;
        }
        out = std::move(slots_[head % slots_.size()]);
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Producer only: how full the queue is by the producer's last reading of
    // the consumer's index, read again first. Never less than the true fill.
    std::size_t fill_seen_by_producer() noexcept {
        seen_head_ = head_.load(std::memory_order_acquire);
        return static_cast<std::size_t>(tail_.load(std::memory_order_relaxed) - seen_head_);
    }
    // Producer only: as above without reading the consumer's index again
    // (free: nothing passes between the threads).
    std::size_t fill_last_seen_by_producer() const noexcept {
        return static_cast<std::size_t>(tail_.load(std::memory_order_relaxed) - seen_head_);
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
    std::uint64_t seen_tail_ = 0;                     // the consumer's last reading of tail_
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // next to push; written by the producer
    std::uint64_t seen_head_ = 0;                     // the producer's last reading of head_
};

}  // namespace ladderscope

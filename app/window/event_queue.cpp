#include "app/window/event_queue.hpp"

#include <iterator>
#include <utility>

namespace ladderscope::window {

EventQueue::EventQueue(std::function<void()> wake, std::size_t capacity)
    : wake_(std::move(wake)), capacity_(capacity == 0 ? 1 : capacity) {}

void EventQueue::push(std::string name, std::string payload_json) noexcept {
    bool wake = false;
    try {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= capacity_) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(QueuedEvent{std::move(name), std::move(payload_json)});
        wake = !std::exchange(wake_pending_, true);
    } catch (...) {
        std::lock_guard lock(mutex_);
        ++dropped_;
        return;
    }
    if (wake) {
        try {
            wake_();
        } catch (...) {
            // Without a wake-up the batch stays queued; the next push retries.
            std::lock_guard lock(mutex_);
            wake_pending_ = false;
        }
    }
}

EventQueue::Batch EventQueue::take_all() {
    Batch batch;
    std::lock_guard lock(mutex_);
    batch.events.reserve(queue_.size());
    std::move(queue_.begin(), queue_.end(), std::back_inserter(batch.events));
    queue_.clear();
    batch.dropped = std::exchange(dropped_, 0);
    wake_pending_ = false;
    return batch;
}

}  // namespace ladderscope::window

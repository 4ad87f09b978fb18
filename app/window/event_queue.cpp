#include "app/window/event_queue.hpp"

#include <iterator>
#include <utility>

namespace ladderscope::window {

EventQueue::EventQueue(std::function<void()> wake, std::size_t capacity)
    : wake_(std::move(wake)), capacity_(capacity == 0 ? 1 : capacity) {}

EventQueue::EventQueue(std::function<void()> wake, std::size_t capacity, std::function<void()> wake_later,
                       std::function<bool(std::string_view name)> urgent)
    : EventQueue(std::move(wake), capacity) {
    wake_later_ = std::move(wake_later);
    urgent_ = std::move(urgent);
}

void EventQueue::push(std::string name, std::string payload_json) noexcept {
    const std::function<void()>* wake = nullptr;
    try {
        const bool urgent = !wake_later_ || !urgent_ || urgent_(name);
        std::lock_guard lock(mutex_);
        if (queue_.size() >= capacity_) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(QueuedEvent{std::move(name), std::move(payload_json)});
        if (urgent && pending_ != Pending::now) {
            pending_ = Pending::now;
            wake = &wake_;
        } else if (!urgent && pending_ == Pending::none) {
            pending_ = Pending::later;
            wake = &wake_later_;
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        ++dropped_;
        return;
    }
    if (wake) {
        try {
            (*wake)();
        } catch (...) {
            // Without a wake-up the batch stays queued; the next push retries.
            std::lock_guard lock(mutex_);
            pending_ = Pending::none;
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
    pending_ = Pending::none;
    return batch;
}

}  // namespace ladderscope::window

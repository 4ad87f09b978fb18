#pragma once
// The hand-over of events from the core's thread to the window's thread.
// Pushing never blocks on the window (a short lock, no waiting) and keeps the
// emit order; the window takes everything queued in one go. The wake-up is
// asked for once per batch, not once per event, so a burst of events costs
// one hop to the window's thread.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ladderscope::window {

struct QueuedEvent {
    std::string name;
    std::string payload_json;
};

class EventQueue {
public:
    // `wake` is called (on the pushing thread, outside the lock) when a push
    // finds no batch pending; it must arrange for take_all() to run soon.
    // Beyond `capacity` queued events the oldest are dropped and counted:
    // a window that stops draining must not make the core's memory grow.
    EventQueue(std::function<void()> wake, std::size_t capacity);

    // As above, and events that can wait a little: an event for which
    // `urgent` is false calls `wake_later` instead, which must arrange for
    // take_all() to run within a bounded time, and an urgent event that
    // follows wakes at once and takes the waiting ones along. Each batch is
    // one repaint of the page, so events that arrive between two urgent ones
    // ride with the next instead of costing a batch of their own.
    EventQueue(std::function<void()> wake, std::size_t capacity, std::function<void()> wake_later,
               std::function<bool(std::string_view name)> urgent);

    // Queues one event. Never throws (an event that cannot be queued is
    // counted as dropped).
    void push(std::string name, std::string payload_json) noexcept;

    struct Batch {
        std::vector<QueuedEvent> events;  // in push order
        std::size_t dropped = 0;          // lost since the previous batch
    };
    // Everything queued, oldest first; the next push asks for a new wake-up.
    Batch take_all();

private:
    std::function<void()> wake_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::deque<QueuedEvent> queue_;
    std::size_t dropped_ = 0;
    enum class Pending { none, later, now };
    Pending pending_ = Pending::none;
    std::function<void()> wake_later_;
    std::function<bool(std::string_view)> urgent_;
};

}  // namespace ladderscope::window

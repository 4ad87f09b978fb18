#pragma once
// Which events go to the page at once and which wait for the next depth
// tick, for every shell alike. Each delivery of events is a repaint of the
// page: trades and the health report come between the depth ticks, trades
// many times a second, so they wait for the next tick's depth update and
// ride with it instead of costing a repaint of their own; when the book is
// quiet and no update comes, they go a moment after that tick, so never more
// than a tick and a bit late. Everything else (depth updates, connection
// changes) goes at once and takes along whatever waited.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace ladderscope::window {

// How many events a shell queues for the page at most: far more than a
// second of every event the core sends, reached only when the window's
// thread has stopped draining (the oldest are then dropped and counted).
inline constexpr std::size_t event_queue_capacity = 10000;

// False for the events that may wait for the next depth update.
bool is_urgent_event(std::string_view name) noexcept;

// How long from `now` until the waiting events go without an update: the
// next depth tick, and the time the core takes to build and hand over that
// tick's update.
std::chrono::milliseconds wait_after_next_tick(std::chrono::steady_clock::time_point now);

}  // namespace ladderscope::window

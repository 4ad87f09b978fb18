#pragma once
// Things to do at given times, on one executor: each datagram the relay
// delays waits here until its moment. Equal times keep their order.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ladderscope::impair {

class DelayQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit DelayQueue(const boost::asio::any_io_executor& executor);
    DelayQueue(const DelayQueue&) = delete;
    DelayQueue& operator=(const DelayQueue&) = delete;

    // Runs `release` at `at` (at once, from the executor, when `at` has
    // passed). Call on the executor's thread.
    void push(Clock::time_point at, std::function<void()> release);
    std::size_t size() const { return items_.size(); }
    // Forgets everything waiting; nothing more runs.
    void clear();

private:
    struct Item {
        Clock::time_point at;
        std::uint64_t order;
        std::function<void()> release;
    };
    struct Later {
        bool operator()(const Item& a, const Item& b) const {
            return a.at != b.at ? a.at > b.at : a.order > b.order;
        }
    };
    void arm();
    void release_due();

    boost::asio::steady_timer timer_;
    std::priority_queue<Item, std::vector<Item>, Later> items_;
    std::uint64_t next_order_ = 0;
    bool armed_ = false;
    Clock::time_point armed_at_{};
};

}  // namespace ladderscope::impair

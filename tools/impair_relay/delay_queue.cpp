#include "tools/impair_relay/delay_queue.hpp"

namespace ladderscope::impair {

DelayQueue::DelayQueue(const boost::asio::any_io_executor& executor) : timer_(executor) {}

void DelayQueue::push(Clock::time_point at, std::function<void()> release) {
    items_.push(Item{at, next_order_++, std::move(release)});
    if (!armed_ || at < armed_at_) arm();
}

void DelayQueue::clear() {
    items_ = {};
    armed_ = false;
    timer_.cancel();
}

void DelayQueue::arm() {
    if (items_.empty()) {
        armed_ = false;
        return;
    }
    armed_ = true;
    armed_at_ = items_.top().at;
    // Setting the expiry cancels a wait in progress; its handler sees the
    // abort and leaves the new wait alone.
    timer_.expires_at(armed_at_);
    timer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        release_due();
    });
}

void DelayQueue::release_due() {
    const auto now = Clock::now();
    while (!items_.empty() && items_.top().at <= now) {
        // Taken out before it runs: a release may push again.
        auto release = std::move(const_cast<Item&>(items_.top()).release);
        items_.pop();
        release();
    }
    arm();
}

}  // namespace ladderscope::impair

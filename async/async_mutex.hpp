#pragma once
// A lock that coroutines await without blocking the thread, granted in request
// order. A waiter that is cancelled leaves the queue.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/async_event.hpp"

namespace ladderscope {

class AsyncMutex {
public:
    explicit AsyncMutex(const boost::asio::any_io_executor& executor) : released_(executor) {}

    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : mutex_(m) {}
        Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                mutex_ = std::exchange(o.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (mutex_) std::exchange(mutex_, nullptr)->unlock();
        }

    private:
        AsyncMutex* mutex_ = nullptr;
    };

    boost::asio::awaitable<void> lock() {
        if (!locked_ && queue_.empty()) {
            locked_ = true;
            co_return;
        }
        const std::uint64_t ticket = next_ticket_++;
        queue_.push_back(ticket);
        try {
            while (locked_ || queue_.front() != ticket) co_await released_.wait();
        } catch (...) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
            released_.notify_all();
            throw;
        }
        queue_.pop_front();
        locked_ = true;
    }

    // Locks and returns a guard that unlocks when it goes.
    boost::asio::awaitable<Guard> scoped_lock() {
        co_await lock();
        co_return Guard(this);
    }

    void unlock() {
        locked_ = false;
        released_.notify_all();
    }

private:
    bool locked_ = false;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
    AsyncEvent released_;
};

}  // namespace ladderscope

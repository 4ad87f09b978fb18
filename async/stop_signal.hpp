#pragma once
// A single-value broadcast cell holding a boolean, false when created. The
// owner sets it; every watcher can wait for a change and read the value.
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/async_event.hpp"

namespace ladderscope {

namespace detail {
struct StopCell {
    explicit StopCell(const boost::asio::any_io_executor& ex) : changed(ex) {}
    bool value = false;
    std::uint64_t version = 0;
    AsyncEvent changed;
};
}  // namespace detail

// One watcher's view of the cell; each copy remembers which change it saw last.
class StopWatcher {
public:
    StopWatcher() = default;

    bool value() const { return cell_ && cell_->value; }
    // True when the cell changed since this watcher last looked (mark_seen).
    bool has_changed() const { return cell_ && cell_->version != seen_; }
    // Reads the value and remembers the current change as seen.
    bool mark_seen() {
        seen_ = cell_->version;
        return cell_->value;
    }
    // Suspends until has_changed(); consumes nothing, so it is safe to race.
    // A cancelled wait ends quietly.
    boost::asio::awaitable<void> wait_changed() {
        while (!has_changed()) {
            const bool woken = co_await cell_->changed.wait_quiet();
            if (!woken) break;
        }
    }
    // Suspends until the value is true (returns at once when it already is).
    boost::asio::awaitable<void> wait_stopped() {
        while (!value()) co_await cell_->changed.wait();
    }

private:
    friend class StopSignal;
    explicit StopWatcher(std::shared_ptr<detail::StopCell> cell) : cell_(std::move(cell)), seen_(cell_->version) {}
    std::shared_ptr<detail::StopCell> cell_;
    std::uint64_t seen_ = 0;
};

// The owning side of the cell.
class StopSignal {
public:
    explicit StopSignal(const boost::asio::any_io_executor& executor)
        : cell_(std::make_shared<detail::StopCell>(executor)) {}

    void set(bool value) {
        cell_->value = value;
        ++cell_->version;
        cell_->changed.notify_all();
    }
    void stop() { set(true); }
    StopWatcher watch() const { return StopWatcher(cell_); }

private:
    std::shared_ptr<detail::StopCell> cell_;
};

}  // namespace ladderscope

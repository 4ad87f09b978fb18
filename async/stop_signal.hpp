#pragma once
// A single-value broadcast cell holding a boolean, false when created. The
// owner sets it; every watcher can wait for a change and read the value.
// Copies of the owner are one owner: when the last copy goes while the value
// is false, that counts as a stop (the value turns true), because no stop can
// come any more and a watcher must not wait for it forever.
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/async_event.hpp"

namespace ladderscope {

namespace detail {
struct StopCell {
    explicit StopCell(const boost::asio::any_io_executor& ex) : changed(ex) {}
    void set(bool v) {
        value = v;
        ++version;
        changed.notify_all();
    }
    bool value = false;
    std::uint64_t version = 0;
    AsyncEvent changed;
};

// Shared by the copies of one StopSignal; the last copy to go stops the cell.
struct StopOwner {
    explicit StopOwner(const boost::asio::any_io_executor& ex) : cell(std::make_shared<StopCell>(ex)) {}
    ~StopOwner() {
        // A cell that is already stopped is left alone: the drop is no second change.
        if (!cell->value) cell->set(true);
    }
    StopOwner(const StopOwner&) = delete;
    StopOwner& operator=(const StopOwner&) = delete;
    std::shared_ptr<StopCell> cell;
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
        : owner_(std::make_shared<detail::StopOwner>(executor)) {}

    void set(bool value) { owner_->cell->set(value); }
    void stop() { set(true); }
    StopWatcher watch() const { return StopWatcher(owner_->cell); }

private:
    std::shared_ptr<detail::StopOwner> owner_;
};

}  // namespace ladderscope

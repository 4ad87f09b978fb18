#pragma once
// Bounded multi-producer, single-consumer channel for the coroutines of one
// executor (the core's runtime thread).
//
// - A send waits while the channel is full and fails only when the receiver
//   is gone.
// - The receiver sees the close once every Sender copy has been dropped, and
//   only after it has taken every value that was sent before that.
// - A receiver may have each value stamped as it enters (its arrival): the
//   stamp is made by the receiver's own function, on the sender's call, and
//   travels beside the value.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/arrival_stamp.hpp"
#include "async/async_event.hpp"

namespace ladderscope {

namespace detail {

template <class T>
struct ChannelState {
    ChannelState(const boost::asio::any_io_executor& ex, std::size_t cap)
        : capacity(cap), readable(ex), writable(ex) {}

    std::deque<T> buffer;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::size_t wake_at = 1;  // buffered values that wake the receiver
    AsyncEvent readable;      // enough values arrived, or the last sender went away
    AsyncEvent writable;  // room appeared or the receiver went away
    // Stamps the value just entered; the stamps are those of the newest
    // values (the ones that entered before a stamper was set have none).
    std::function<ArrivalStamp(const T&)> stamper;
    std::deque<ArrivalStamp> stamps;
};

// Keeps the sender count: the last one to go closes the channel.
template <class T>
struct SenderToken {
    explicit SenderToken(std::shared_ptr<ChannelState<T>> s) : state(std::move(s)) { ++state->senders; }
    ~SenderToken() {
        if (--state->senders == 0) state->readable.notify_all();
    }
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
    std::shared_ptr<ChannelState<T>> state;
};

}  // namespace detail

template <class T>
class Receiver;

enum class TrySend { sent, full, closed };

template <class T>
class Sender {
public:
    Sender() = default;

    // Waits for room; false when the receiver is gone (the value is dropped)
    // or this sender was reset.
    boost::asio::awaitable<bool> send(T value) {
        for (;;) {
            switch (try_send(value)) {
                case TrySend::sent: co_return true;
                case TrySend::closed: co_return false;
                case TrySend::full: break;
            }
            co_await token_->state->writable.wait();
        }
    }

    // Sends without waiting. Moves from `value` only when the result is
    // `sent`, so on `full` the caller still holds it for a waiting send.
    TrySend try_send(T& value) {
        if (!token_) return TrySend::closed;
        auto& s = *token_->state;
        if (!s.receiver_alive) return TrySend::closed;
        if (s.buffer.size() >= s.capacity) return TrySend::full;
        s.buffer.push_back(std::move(value));
        if (s.stamper) s.stamps.push_back(s.stamper(s.buffer.back()));
        if (s.buffer.size() >= s.wake_at) s.readable.notify_all();
        return TrySend::sent;
    }
    TrySend try_send(T&& value) { return try_send(value); }

    // Waits until the receiver has taken every value sent so far, or is gone.
    // A cancelled wait ends quietly, so it is safe to race.
    boost::asio::awaitable<void> wait_taken() {
        while (token_ && token_->state->receiver_alive && !token_->state->buffer.empty()) {
            const bool woken = co_await token_->state->writable.wait_quiet();
            if (!woken) co_return;
        }
    }

    bool receiver_alive() const { return token_ && token_->state->receiver_alive; }
    explicit operator bool() const { return token_ != nullptr; }
    // Drops this copy; the channel closes when the last copy goes.
    void reset() { token_.reset(); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(const boost::asio::any_io_executor&, std::size_t);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state)
        : token_(std::make_shared<detail::SenderToken<T>>(std::move(state))) {}

    std::shared_ptr<detail::SenderToken<T>> token_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    enum class Status { value, empty, closed };

    // Takes a waiting value without suspending.
    Status try_receive(T& out) {
        ArrivalStamp ignored;
        return try_receive(out, ignored);
    }
    // The same, with the value's stamp (a default one when it has none).
    Status try_receive(T& out, ArrivalStamp& stamp) {
        auto& s = *state_;
        if (!s.buffer.empty()) {
            if (s.stamps.size() == s.buffer.size()) {
                stamp = s.stamps.front();
                s.stamps.pop_front();
            } else {
                stamp = ArrivalStamp{};
            }
            out = std::move(s.buffer.front());
            s.buffer.pop_front();
            s.writable.notify_all();
            return Status::value;
        }
        return s.senders == 0 ? Status::closed : Status::empty;
    }

    // The stamp of the value that try_receive would take next: none when no
    // value waits, a default one when that value has none.
    std::optional<ArrivalStamp> next_stamp() const {
        const auto& s = *state_;
        if (s.buffer.empty()) return std::nullopt;
        return s.stamps.size() == s.buffer.size() ? s.stamps.front() : ArrivalStamp{};
    }

    // Stamps every value that enters from now on with `stamper`'s result,
    // called on the sender's thread right after the value entered.
    void stamp_arrivals(std::function<ArrivalStamp(const T&)> stamper) { state_->stamper = std::move(stamper); }

    // Suspends until a value waits or the channel has closed; consumes nothing, so it is safe to race. A
    // cancelled wait ends quietly.
    boost::asio::awaitable<void> wait_ready() { return wait_for(1); }

    // Suspends until at least `count` values wait (at most the capacity is
    // asked for) or the channel has closed. Lets a consumer that drains in
    // batches wake once per batch instead of once per value. Consumes
    // nothing, so it is safe to race; a cancelled wait ends quietly.
    boost::asio::awaitable<void> wait_for(std::size_t count) {
        auto& s = *state_;
        count = std::max<std::size_t>(1, std::min(count, s.capacity));
        s.wake_at = count;
        while (s.buffer.size() < count && s.senders != 0) {
            const bool woken = co_await s.readable.wait_quiet();
            if (!woken) break;
        }
        s.wake_at = 1;
    }

    // The next value, or nothing once the channel has closed and drained.
    boost::asio::awaitable<std::optional<T>> receive() {
        for (;;) {
            T value;
            switch (try_receive(value)) {
                case Status::value: co_return std::optional<T>(std::move(value));
                case Status::closed: co_return std::nullopt;
                case Status::empty: co_await state_->readable.wait(); break;
            }
        }
    }

    std::size_t size() const { return state_->buffer.size(); }
    explicit operator bool() const { return state_ != nullptr; }

    // A view of the values waiting in the channel, for another party (it
    // keeps the channel's state only as long as the receiver does).
    class Waiting {
    public:
        Waiting() = default;
        // Calls `f(value, stamp)` for each waiting value, oldest first; a
        // value that entered before the stamper was set has a default stamp.
        template <class F>
        void for_each(F&& f) const {
            const auto s = state_.lock();
            if (!s) return;
            const std::size_t unstamped = s->buffer.size() - s->stamps.size();
            for (std::size_t i = 0; i < s->buffer.size(); ++i) {
                f(s->buffer[i], i < unstamped ? ArrivalStamp{} : s->stamps[i - unstamped]);
            }
        }

    private:
        friend class Receiver;
        explicit Waiting(std::weak_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
        std::weak_ptr<detail::ChannelState<T>> state_;
    };
    Waiting waiting() const { return Waiting(state_); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(const boost::asio::any_io_executor&, std::size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (!state_) return;
        state_->receiver_alive = false;
        state_->buffer.clear();
        state_->stamps.clear();
        state_->stamper = nullptr;
        state_->writable.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel holding at most `capacity` values, bound to `executor`.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(const boost::asio::any_io_executor& executor, std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(executor, capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ladderscope

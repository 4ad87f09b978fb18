#pragma once
// A stream layer for under a WebSocket that can hold its writes back: while
// corked, every write (the WebSocket layer's own ones too: a pong, a close
// reply) is kept in order in one buffer and completes at once; uncork()
// writes what was held in one write, and what is held meanwhile after it,
// then lets writes through again. So a batch of frames goes out in one write
// without ever writing beside the WebSocket layer: at most one write of the
// layer below is in progress at any time, and frames are never interleaved.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace ladderscope::relay_sim {

template <class Next>
class CorkedStream {
public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit CorkedStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                if (!corked_) {
                    next_.async_write_some(b, std::move(handler));
                    return;
                }
                const std::size_t n = boost::asio::buffer_size(b);
                const std::size_t at = held_.size();
                held_.resize(at + n);
                boost::asio::buffer_copy(boost::asio::buffer(held_.data() + at, n), b);
                auto ex = boost::asio::get_associated_executor(handler, next_.get_executor());
                boost::asio::post(ex, [handler = std::move(handler), n]() mutable {
                    std::move(handler)(boost::system::error_code{}, n);
                });
            },
            token, buffers);
    }

    // From now on writes are held. Call it before the first write of a
    // batch, which (made through the WebSocket layer) waits for any write of
    // that layer still in progress.
    void cork() noexcept { corked_ = true; }
    bool corked() const noexcept { return corked_; }
    // The bytes held, to append whole frames to (only while corked, and only
    // after a write through the WebSocket layer has completed since cork()).
    std::vector<std::uint8_t>& held() noexcept { return held_; }

    // Writes what is held (and what is held while that is written), then
    // lets writes through again. The error of the first write that failed.
    boost::asio::awaitable<boost::system::error_code> uncork() {
        boost::system::error_code failed;
        while (!held_.empty() && !failed) {
            writing_.swap(held_);
            held_.clear();
            auto [ec, n] = co_await boost::asio::async_write(next_, boost::asio::buffer(writing_),
                                                             boost::asio::as_tuple(boost::asio::use_awaitable));
            failed = ec;
            writing_.clear();
        }
        held_.clear();
        corked_ = false;
        co_return failed;
    }

private:
    Next next_;
    bool corked_ = false;
    std::vector<std::uint8_t> held_;
    std::vector<std::uint8_t> writing_;
};

// The WebSocket layer's closing handshake on the layer below.
template <class Next>
void teardown(boost::beast::role_type role, CorkedStream<Next>& stream, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, CorkedStream<Next>& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace ladderscope::relay_sim

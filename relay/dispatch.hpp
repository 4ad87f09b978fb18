#pragma once
// Turns a decoded relay message into feed records on the session's channels.
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "contract/feed_records.hpp"
#include "relay/l2_message.hpp"

namespace ladderscope {

// Sends the records of `message` in order, waiting for channel room. Returns
// false as soon as a receiving side is gone (the rest is not sent).
boost::asio::awaitable<bool> dispatch_message(const L2Message& message, FeedSenders& senders);

// The same without waiting: the outcome when every record went without a
// wait, or nothing when one would have to wait (a full channel; a snapshot is
// always left to dispatch_message). Nothing has been sent when it returns
// nothing. Saves the coroutine frame of dispatch_message on the common path.
std::optional<bool> try_dispatch_message(const L2Message& message, FeedSenders& senders);

// Whether the message changes the book (a depth change or a snapshot); for
// the health counters.
inline bool carries_depth(const L2Message& message) noexcept {
    return std::holds_alternative<l2::Depth>(message) || std::holds_alternative<l2::Snapshot>(message);
}

// The depth operation of a relay "depth" message.
DepthOperation to_depth_operation(const l2::Depth& depth);

}  // namespace ladderscope

#pragma once
// The authentication exchange of a QUIC connection to the relay, which the
// relay client and the tunnel share: a new bidirectional stream, the auth
// line with the key, and the relay's one reply line (its length and UTF-8
// rules applied). Whether the reply accepts is the caller's question: each
// reports a refusal in its own words.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "quic/connection.hpp"

namespace ladderscope {

struct QuicAuthExchange {
    quic::StreamId stream = -1;  // the stream that carried it; still open
    std::string reply;           // the reply line, without its LF
};

boost::asio::awaitable<Expected<QuicAuthExchange>> exchange_auth_line(quic::Connection& conn,
                                                                      const std::string& api_key);

}  // namespace ladderscope

#include "relay/quic_auth.hpp"

#include <utility>

#include "relay/control_messages.hpp"
#include "relay/read_line.hpp"

namespace ladderscope {

boost::asio::awaitable<Expected<QuicAuthExchange>> exchange_auth_line(quic::Connection& conn,
                                                                      const std::string& api_key) {
    auto stream = co_await conn.open_bidi_stream();
    if (!stream) co_return make_error(stream.error());
    auto sent = co_await conn.write_all(*stream, auth_line(api_key));
    if (!sent) co_return make_error(sent.error());
    auto read = co_await conn.read_line(*stream, kMaxLineBytes);
    if (!read) co_return make_error(read.error());
    auto reply = checked_reply_line(std::move(*read));
    if (!reply) co_return make_error(reply.error());
    co_return QuicAuthExchange{*stream, std::move(*reply)};
}

}  // namespace ladderscope

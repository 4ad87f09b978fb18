#include "tools/relay_sim/script_runner.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tools/l2_encoding/l2_encoder.hpp"

namespace ladderscope::relay_sim {
namespace {

std::size_t count_of(const ClientRequests& r, step::Inbound what) {
    switch (what) {
        case step::Inbound::subscription: return r.subscribed.size() + r.luld_subscribed.size();
        case step::Inbound::text: return r.texts;
        case step::Inbound::pong_frame: return r.pong_frames;
    }
    return 0;
}

}  // namespace

boost::asio::awaitable<ScriptEnd> run_script(RelayPeer& peer, const std::vector<ScriptStep>& steps) {
    namespace asio = boost::asio;
    for (const auto& s : steps) {
        bool ok = true;
        if (const auto* e = std::get_if<step::SendEnvelope>(&s)) {
            ok = co_await peer.send_data(encode_envelope(e->envelope), e->carrier);
        } else if (const auto* b = std::get_if<step::SendBinary>(&s)) {
            ok = co_await peer.send_data(b->bytes, b->carrier);
        } else if (const auto* f = std::get_if<step::SendStreamFrame>(&s)) {
            ok = co_await peer.send_stream_frame(f->declared_length, f->bytes);
        } else if (const auto* t = std::get_if<step::SendText>(&s)) {
            ok = co_await peer.send_text(t->text);
        } else if (const auto* p = std::get_if<step::SendPingFrame>(&s)) {
            ok = co_await peer.send_ping_frame(p->payload);
        } else if (const auto* a = std::get_if<step::Await>(&s)) {
            const auto what = a->what;
            const auto count = a->count;
            ok = co_await peer.wait_until([&](const ClientRequests& r) { return count_of(r, what) >= count; });
        } else if (const auto* d = std::get_if<step::Pause>(&s)) {
            asio::steady_timer timer(co_await asio::this_coro::executor, d->duration);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        } else if (std::holds_alternative<step::Close>(s)) {
            co_await peer.close();
            co_return ScriptEnd::ended;
        } else if (std::holds_alternative<step::Drop>(s)) {
            peer.drop();
            co_return ScriptEnd::ended;
        } else if (std::holds_alternative<step::StreamMarket>(s)) {
            co_return ScriptEnd::market;
        } else if (std::holds_alternative<step::GoSilent>(s)) {
            // Like the end of the steps: the connection stays open until the
            // client leaves, only now without a word to it.
            peer.go_silent();
            co_return ScriptEnd::finished;
        }
        if (!ok) co_return ScriptEnd::client_gone;
    }
    co_return ScriptEnd::finished;
}

}  // namespace ladderscope::relay_sim

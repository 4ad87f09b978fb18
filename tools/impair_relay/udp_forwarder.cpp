#include "tools/impair_relay/udp_forwarder.hpp"

#include <array>
#include <chrono>
#include <map>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tools/impair_relay/delay_queue.hpp"

namespace ladderscope::impair {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kSessionIdle = std::chrono::seconds(60);
constexpr auto kSweepEvery = std::chrono::seconds(10);
// More datagrams than this waiting at once: new ones are dropped (and
// counted), so that a flood cannot make the relay grow without bound.
constexpr std::size_t kMaxWaiting = 200'000;
constexpr std::size_t kMaxDatagram = 65'536;

struct Session {
    explicit Session(const asio::any_io_executor& executor) : upstream(executor) {}
    udp::socket upstream;  // connected to the target
    udp::endpoint client;
    Clock::time_point last_heard = Clock::now();
};

}  // namespace

struct UdpForwarder::State : std::enable_shared_from_this<State> {
    State(const asio::any_io_executor& ex, const udp::endpoint& listen_at, const udp::endpoint& to, Impairment& imp,
          PathCounts& c)
        : executor(ex), listen(ex, listen_at), target(to), impairment(imp), counts(c), queue(ex), sweep(ex) {}

    asio::any_io_executor executor;
    udp::socket listen;
    udp::endpoint target;
    Impairment& impairment;
    PathCounts& counts;
    DelayQueue queue;
    asio::steady_timer sweep;
    std::map<udp::endpoint, std::shared_ptr<Session>> sessions;
    bool stopped = false;

    // The datagram meets the impairment; `send` hands it on when its time comes.
    template <class Send>
    void pass(DirectionCounts& d, std::string bytes, Send send) {
        ++d.packets;
        d.bytes += bytes.size();
        const DatagramFate fate = impairment.next_datagram();
        if (fate.dropped) {
            ++d.dropped;
            return;
        }
        if (fate.held_back) ++d.held_back;
        if (fate.delay.count() == 0 && queue.size() == 0) {
            send(bytes, d);
            return;
        }
        if (queue.size() >= kMaxWaiting) {
            ++d.overflow;
            return;
        }
        queue.push(Clock::now() + fate.delay,
                   [send, &d, bytes = std::move(bytes)]() mutable { send(bytes, d); });
    }

    static void count_send(DirectionCounts& d, const boost::system::error_code& ec) {
        if (ec) ++d.send_errors;
        else ++d.forwarded;
    }

    std::shared_ptr<Session> session_of(const udp::endpoint& client) {
        auto& slot = sessions[client];
        if (slot) return slot;
        auto session = std::make_shared<Session>(executor);
        session->client = client;
        boost::system::error_code ec;
        session->upstream.open(target.protocol(), ec);
        if (!ec) session->upstream.connect(target, ec);
        if (ec) {
            sessions.erase(client);
            return nullptr;
        }
        ++counts.sessions;
        slot = session;
        asio::co_spawn(executor, from_target(shared_from_this(), session), asio::detached);
        return session;
    }

    static asio::awaitable<void> from_clients(std::shared_ptr<State> self) {
        std::array<char, kMaxDatagram> buffer;
        udp::endpoint from;
        for (;;) {
            auto [ec, n] = co_await self->listen.async_receive_from(asio::buffer(buffer), from,
                                                                     asio::as_tuple(asio::use_awaitable));
            if (self->stopped) co_return;
            if (ec) continue;  // e.g. a refusal reported for an earlier send
            auto session = self->session_of(from);
            if (!session) continue;
            session->last_heard = Clock::now();
            self->pass(self->counts.to_server, std::string(buffer.data(), n),
                       [session](const std::string& bytes, DirectionCounts& d) {
                           boost::system::error_code sec;
                           session->upstream.send(asio::buffer(bytes), 0, sec);
                           count_send(d, sec);
                       });
        }
    }

    static asio::awaitable<void> from_target(std::shared_ptr<State> self, std::shared_ptr<Session> session) {
        std::array<char, kMaxDatagram> buffer;
        for (;;) {
            auto [ec, n] =
                co_await session->upstream.async_receive(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            if (self->stopped || !session->upstream.is_open()) co_return;
            if (ec == asio::error::operation_aborted) co_return;
            if (ec) continue;  // the target is not there (yet): ICMP refusals come back as errors
            session->last_heard = Clock::now();
            self->pass(self->counts.to_client, std::string(buffer.data(), n),
                       [weak = std::weak_ptr<State>(self), client = session->client](const std::string& bytes,
                                                                                      DirectionCounts& d) {
                           auto state = weak.lock();
                           if (!state || state->stopped) return;
                           boost::system::error_code sec;
                           state->listen.send_to(asio::buffer(bytes), client, 0, sec);
                           count_send(d, sec);
                       });
        }
    }

    static asio::awaitable<void> forget_quiet(std::shared_ptr<State> self) {
        for (;;) {
            self->sweep.expires_after(kSweepEvery);
            auto [ec] = co_await self->sweep.async_wait(asio::as_tuple(asio::use_awaitable));
            if (ec || self->stopped) co_return;
            const auto now = Clock::now();
            for (auto it = self->sessions.begin(); it != self->sessions.end();) {
                if (now - it->second->last_heard > kSessionIdle) {
                    boost::system::error_code ignored;
                    it->second->upstream.close(ignored);
                    it = self->sessions.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
};

UdpForwarder::UdpForwarder(const asio::any_io_executor& executor, const udp::endpoint& listen,
                           const udp::endpoint& target, Impairment& impairment, PathCounts& counts)
    : state_(std::make_shared<State>(executor, listen, target, impairment, counts)) {}

UdpForwarder::~UdpForwarder() = default;

udp::endpoint UdpForwarder::local_endpoint() const { return state_->listen.local_endpoint(); }

void UdpForwarder::start() {
    asio::co_spawn(state_->executor, State::from_clients(state_), asio::detached);
    asio::co_spawn(state_->executor, State::forget_quiet(state_), asio::detached);
}

void UdpForwarder::stop() {
    auto& s = *state_;
    s.stopped = true;
    s.queue.clear();
    boost::system::error_code ignored;
    s.listen.close(ignored);
    s.sweep.cancel();
    for (auto& [client, session] : s.sessions) session->upstream.close(ignored);
    s.sessions.clear();
}

}  // namespace ladderscope::impair

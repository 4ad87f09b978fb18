#include "support/core_fixture.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>

#include "session/feed_session.hpp"

namespace ladderscope::testing {

boost::json::value RecordedEvent::json() const { return boost::json::parse(payload); }

void RecordingEmitter::emit(std::string_view event, std::string payload_json) noexcept {
    events.push_back({std::string(event), std::move(payload_json)});
}

std::size_t RecordingEmitter::count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const RecordedEvent& e) { return e.name == name; }));
}

std::vector<RecordedEvent> RecordingEmitter::named(std::string_view name) const {
    std::vector<RecordedEvent> out;
    for (const auto& e : events) {
        if (e.name == name) out.push_back(e);
    }
    return out;
}

std::vector<std::string> RecordingEmitter::names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
}

Expected<void> FakeWindow::set_always_on_top(bool enabled) {
    if (refuse_with) return make_error(*refuse_with);
    always_on_top = enabled;
    return {};
}

Expected<void> FakeWindow::close() {
    if (refuse_with) return make_error(*refuse_with);
    ++close_calls;
    return {};
}

Transports ScriptedRelay::transports(bool with_quic) {
    auto relay = [this](RelayTransportStart start) -> boost::asio::awaitable<void> {
        auto run = std::make_shared<Run>(Run{std::move(start)});
        runs.push_back(run);
        co_await run->start.stop.wait_stopped();
        run->ended = true;
        run->start.senders = {};  // the real clients drop their senders on the way out
    };
    Transports t;
    t.run_ws = relay;
    if (with_quic) t.run_quic = relay;
    t.start_tunnel = [this](TunnelStart start) -> boost::asio::awaitable<Expected<TunnelListener>> {
        tunnels.push_back({std::move(start), std::make_shared<TunnelAdmission>()});
        if (tunnel_error) co_return make_error(*tunnel_error);
        co_return TunnelListener{tunnel_address, tunnels.back().admission};
    };
    t.connect_gateway = [this](GatewayStart start) -> boost::asio::awaitable<Expected<GatewayFeeds>> {
        const auto executor = co_await boost::asio::this_coro::executor;
        auto channels = make_feed_channels(executor);
        gateways.push_back({std::move(start), std::move(channels.senders)});
        if (gateway_error) co_return make_error(*gateway_error);
        auto& r = channels.receivers;
        co_return GatewayFeeds{std::move(r.depth), std::move(r.trade), std::move(r.volume), std::move(r.company)};
    };
    return t;
}

CoreFixture::CoreFixture() {
    state = std::make_unique<AppState>(io.get_executor(), initial_state());
    app = std::make_unique<AppContext>(AppContext{*state, emitter, credentials, relay.transports(), &window});
}

CoreFixture::~CoreFixture() {
    // End every task before the state goes, as the process would at exit.
    run(stop_session(*app));
    settle();
}

InitialState CoreFixture::initial_state() const {
    InitialState init;
    init.settings = ConnectionSettings{"wss://relay.test/api/ws/l2", "ws", "quic://relay.test:4433",
                                       "quic://relay.test:4433", "", std::nullopt};
    init.depth = 10;
    init.ibkr_rows = 10;
    init.luld_enabled = false;
    return init;
}

bool CoreFixture::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    io.restart();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        io.run_one_for(std::chrono::milliseconds(10));
        io.restart();
    }
    return true;
}

void CoreFixture::run(boost::asio::awaitable<void> task) {
    bool finished = false;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
        finished = true;
        if (e) std::rethrow_exception(e);
    });
    if (!run_until([&] { return finished; })) throw std::runtime_error("coroutine did not finish in time");
}

void CoreFixture::settle() {
    io.restart();
    io.poll();
}

}  // namespace ladderscope::testing

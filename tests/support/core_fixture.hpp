#pragma once
// A headless core for tests: the runtime in the test thread, a recording
// emitter, a fake main window, an in-memory key store and scripted transports.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "contract/app_context.hpp"
#include "contract/credential_store.hpp"
#include "contract/event_emitter.hpp"
#include "contract/window_handle.hpp"

namespace ladderscope::testing {

struct RecordedEvent {
    std::string name;
    std::string payload;  // JSON text
    boost::json::value json() const;
};

class RecordingEmitter : public EventEmitter {
public:
    void emit(std::string_view event, std::string payload_json) noexcept override;
    std::vector<RecordedEvent> events;
    std::size_t count(std::string_view name) const;
    std::vector<RecordedEvent> named(std::string_view name) const;
    // The names in emit order, for sequence checks.
    std::vector<std::string> names() const;
    void clear() { events.clear(); }
};

class FakeWindow : public WindowHandle {
public:
    void set_title(std::string title) override { titles.push_back(std::move(title)); }
    Expected<void> set_always_on_top(bool enabled) override;
    Expected<void> close() override;
    std::vector<std::string> titles;
    std::optional<bool> always_on_top;
    int close_calls = 0;
    std::optional<std::string> refuse_with;  // the window system's refusal text
};

// Stands in for the relay clients: records each start, keeps the running one
// reachable so a test can feed its channels, and ends when its stop signal
// turns true. Also stands in for the tunnel and the gateway behind it: each
// start is recorded and answered with `tunnel_address` and a fresh admission
// list (or `tunnel_error`), then with four channels whose sending sides stay
// here (or `gateway_error`).
class ScriptedRelay {
public:
    struct Run {
        RelayTransportStart start;
        bool ended = false;
    };
    struct TunnelRun {
        TunnelStart start;
        std::shared_ptr<TunnelAdmission> admission;
    };
    struct GatewayRun {
        GatewayStart start;
        FeedSenders senders;  // depth, trade, volume and company only
    };
    Transports transports(bool with_quic = true);
    // The newest start (running or not).
    Run& current() { return *runs.back(); }
    std::vector<std::shared_ptr<Run>> runs;

    boost::asio::ip::tcp::endpoint tunnel_address{boost::asio::ip::make_address("127.0.0.1"), 40001};
    std::optional<std::string> tunnel_error;
    std::optional<std::string> gateway_error;
    std::vector<TunnelRun> tunnels;
    std::vector<GatewayRun> gateways;
};

class CoreFixture : public ::testing::Test {
protected:
    CoreFixture();
    ~CoreFixture() override;

    InitialState initial_state() const;
    // Runs the runtime until `done` holds or `timeout` passes; false on timeout.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Runs a coroutine to completion on the runtime and returns its value.
    template <class T>
    T run(boost::asio::awaitable<T> task);
    void run(boost::asio::awaitable<void> task);
    // Lets every ready handler run (no waiting).
    void settle();

    boost::asio::io_context io;
    RecordingEmitter emitter;
    FakeWindow window;
    InMemoryCredentialStore credentials;
    ScriptedRelay relay;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppContext> app;
};

template <class T>
T CoreFixture::run(boost::asio::awaitable<T> task) {
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        if (e) std::rethrow_exception(e);
        result = std::move(value);
    });
    const bool finished = run_until([&] { return result.has_value(); });
    if (!finished) throw std::runtime_error("coroutine did not finish in time");
    return std::move(*result);
}

}  // namespace ladderscope::testing

#pragma once
// The desktop program's wiring minus the window, for the loopback
// benchmarks: the runtime on the calling thread, the real relay transports,
// a key store in memory, and the events to the benchmark's own emitter.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/commands.hpp"
#include "bench/run_until.hpp"
#include "contract/app_context.hpp"
#include "contract/credential_store.hpp"
#include "relay/relay_transports.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace ladderscope::bench {

// The simulator's relay, over WebSocket or over QUIC.
inline ConnectionSettings relay_settings(bool websocket, const relay_sim::RelaySim& sim) {
    return websocket ? ConnectionSettings{sim.url(), "ws", "", "", "", std::nullopt}
                     : ConnectionSettings{"", "quic", sim.quic_url(), "", "", std::nullopt};
}

struct HeadlessCore {
    HeadlessCore(ConnectionSettings settings, EventEmitter& emitter)
        : state(io.get_executor(), initial_with(std::move(settings))),
          app{state, emitter, credentials, relay_transports()} {}

    // Starts "connect" for `symbol` at depth 10; `started` holds its outcome once it has one.
    void connect(const std::string& symbol) {
        boost::asio::co_spawn(io, commands::connect(app, ConnectArgs{symbol, 10}),
                              [this](std::exception_ptr e, Expected<void> r) {
                                  if (e) std::rethrow_exception(e);
                                  started = std::move(r);
                              });
    }

    // Ends the session's tasks while the state they use is still there: runs
    // "disconnect" to its end, then the loop for `linger`, so that the client
    // sees the stop signal and closes.
    void disconnect(std::chrono::milliseconds linger) {
        bool stopped = false;
        boost::asio::co_spawn(io, commands::disconnect(app), [&](std::exception_ptr) { stopped = true; });
        run_until(io, [&] { return stopped; }, std::chrono::seconds(5));
        run_until(io, [] { return false; }, linger);
    }

    boost::asio::io_context io{1};
    AppState state;
    InMemoryCredentialStore credentials;
    AppContext app;
    std::optional<Expected<void>> started;

private:
    static InitialState initial_with(ConnectionSettings settings) {
        InitialState initial;
        initial.settings = std::move(settings);
        return initial;
    }
};

}  // namespace ladderscope::bench

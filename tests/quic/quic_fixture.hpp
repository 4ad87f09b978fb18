#pragma once
// Loopback QUIC for the tests: a listener with a certificate from the test
// CA, clients that trust that CA through an explicit file, and a runner that
// drives one scenario coroutine on a private io_context with a hang guard.
#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "async/stop_signal.hpp"
#include "quic/connection.hpp"
#include "quic/listener.hpp"
#include "support/test_ca.hpp"

namespace ladderscope::quic::testing {

namespace asio = boost::asio;
using udp = asio::ip::udp;

inline const std::vector<std::string> kAlpn{"ladderscope-test"};
// Named, so that no braced temporary is passed into a coroutine (g++ 12).
inline const ConnectionOptions kDefaultOptions{};

enum class Family { v4, v6 };
inline void PrintTo(Family family, std::ostream* os) { *os << (family == Family::v4 ? "IPv4" : "IPv6"); }

inline udp::endpoint loopback(Family family) {
    return udp::endpoint(family == Family::v4 ? asio::ip::make_address("127.0.0.1") : asio::ip::make_address("::1"),
                         0);
}

inline std::string host_of(Family family) { return family == Family::v4 ? "127.0.0.1" : "::1"; }

inline ServerConfig server_config(std::vector<std::string> alpn = kAlpn) {
    const auto& pki = ladderscope::testing::test_pki();
    ServerConfig config;
    config.cert_pem = pki.server_cert_pem;
    config.key_pem = pki.server_key_pem;
    config.alpn = std::move(alpn);
    return config;
}

inline TrustConfig test_trust() {
    TrustConfig trust;
    trust.extra_ca_file = ladderscope::testing::test_pki().ca_file;
    trust.use_ssl_cert_file = false;
    return trust;
}

// Runs `scenario` to its end; a scenario that has not ended after `guard`
// is a hang and fails the test instead of blocking the suite.
template <class T>
T run(asio::io_context& ctx, asio::awaitable<T> scenario, std::chrono::seconds guard = std::chrono::seconds(60)) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(ctx, std::move(scenario), [&](std::exception_ptr e, T value) {
        failure = e;
        result.emplace(std::move(value));
    });
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!result && std::chrono::steady_clock::now() < deadline) ctx.run_one_for(std::chrono::milliseconds(100));
    if (failure) std::rethrow_exception(failure);
    if (!result) throw std::runtime_error("scenario did not finish: hang");
    return std::move(*result);
}

// A bound listener on the loopback address of `family`, or a failed test.
inline Listener listen(asio::io_context& ctx, Family family, ServerConfig config = server_config()) {
    auto listener = Listener::bind(ctx.get_executor(), loopback(family), std::move(config));
    if (!listener) throw std::runtime_error(listener.error());
    return std::move(*listener);
}

inline asio::awaitable<Expected<Connection>> connect_to(udp::endpoint remote, std::string name,
                                                        StopWatcher stop, std::vector<std::string> alpn = kAlpn,
                                                        ConnectionOptions options = kDefaultOptions) {
    auto executor = co_await asio::this_coro::executor;
    auto trust = test_trust();
    auto result = co_await connect(executor, remote, std::move(name), std::move(alpn), std::move(trust),
                                   std::move(stop), options);
    co_return result;
}

struct Pair {
    Connection client;
    Connection server;
    std::string error;
};

// A connected client and the server side of the same connection.
inline asio::awaitable<Pair> connect_pair(Listener* listener, Family family,
                                         ConnectionOptions options = kDefaultOptions) {
    const auto executor = co_await asio::this_coro::executor;
    StopSignal stop(executor);
    Pair pair;
    auto client = co_await connect_to(listener->local_endpoint(), host_of(family), stop.watch(), kAlpn, options);
    if (!client) {
        pair.error = client.error();
        co_return pair;
    }
    auto server = co_await listener->accept();
    if (!server) {
        pair.error = server.error();
        co_return pair;
    }
    pair.client = std::move(*client);
    pair.server = std::move(*server);
    co_return pair;
}

}  // namespace ladderscope::quic::testing

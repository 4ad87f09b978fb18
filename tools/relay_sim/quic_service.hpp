#pragma once
// What the simulator's two QUIC endpoints share: the UDP listener with the
// simulator's identity, a record per connection, the auth line and its
// answer on the client's first bidirectional stream (with the scripted
// stall, refusal and reply), and closing every connection on stop. Each
// endpoint says what follows an accepted auth line.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "quic/connection.hpp"
#include "tools/relay_sim/endpoint.hpp"

namespace ladderscope::relay_sim {

struct AuthenticatedConnection {
    quic::Connection conn;
    quic::StreamId control = -1;  // the stream that carried the auth line
    std::uint64_t id = 0;         // its record
    std::optional<ConnectionScript> script;
};

// Serves one connection after its auth line was accepted; the record ends
// when it returns.
using ServeAuthenticated = std::function<boost::asio::awaitable<void>(AuthenticatedConnection)>;

// `kind` names the endpoint in the log ("QUIC", "tunnel").
std::unique_ptr<Endpoint> make_quic_service(boost::asio::io_context& io, std::shared_ptr<SimShared> shared,
                                            std::uint16_t port, std::string alpn, std::string kind,
                                            ServeAuthenticated serve);

}  // namespace ladderscope::relay_sim

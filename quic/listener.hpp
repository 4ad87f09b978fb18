#pragma once
// The server side: one UDP socket shared by every connection made on it,
// packets routed to their connection by connection ID. Used by the relay
// simulator and the tests.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/expected.hpp"
#include "quic/connection.hpp"

namespace ladderscope::quic {

namespace detail {
struct ListenerState;
}

struct ServerConfig {
    std::string cert_pem;  // the chain, leaf first
    std::string key_pem;
    std::vector<std::string> alpn;
    ConnectionOptions options;
};

// Reads a PEM file whole, for ServerConfig.
Expected<std::string> read_pem_file(const std::string& path);

class Listener {
public:
    Listener();
    // Stops reading the socket: connections made on it hear nothing more and
    // end by idle time-out unless closed first.
    ~Listener();
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;

    static Expected<Listener> bind(const boost::asio::any_io_executor& executor,
                                   const boost::asio::ip::udp::endpoint& endpoint, ServerConfig config);

    // The next connection whose handshake completed.
    boost::asio::awaitable<Expected<Connection>> accept();
    boost::asio::ip::udp::endpoint local_endpoint() const;
    void close();

private:
    std::shared_ptr<detail::ListenerState> state_;
};

}  // namespace ladderscope::quic

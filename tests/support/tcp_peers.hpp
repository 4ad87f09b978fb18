#pragma once
// Plain TCP peers for the tunnel's tests and benchmark: a backend that echoes
// (or swallows) what it receives, and the gateway client's way into the
// tunnel: bind, register with the tunnel's admission list, then connect.
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/expected.hpp"
#include "contract/tunnel_admission.hpp"

namespace ladderscope::testing {

// A TCP server on 127.0.0.1 that serves every connection until it ends,
// counting what it received. Echo mode sends everything back and passes the
// end of stream on; sink mode only reads.
class TcpBackend {
public:
    enum class Mode { echo, sink };
    TcpBackend(const boost::asio::any_io_executor& executor, Mode mode);
    ~TcpBackend();
    boost::asio::ip::tcp::endpoint endpoint() const;
    std::uint64_t bytes_received() const;
    std::uint64_t connections_ended() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Connects to `listener` the way the viewer's gateway client does.
boost::asio::awaitable<Expected<boost::asio::ip::tcp::socket>> connect_admitted(
    boost::asio::any_io_executor executor, boost::asio::ip::tcp::endpoint listener,
    std::shared_ptr<TunnelAdmission> admission);

}  // namespace ladderscope::testing

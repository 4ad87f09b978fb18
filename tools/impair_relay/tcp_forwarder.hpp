#pragma once
// The TCP side of the impairment relay: each accepted connection gets one to
// the target, and the bytes of each direction are handed on in order, each
// chunk after the impairment's delay (a later chunk never overtakes an
// earlier one). Packet loss on a TCP path is the kernel's business (a
// packet filter's random drop), not this relay's: TCP then retransmits.
// An end of stream is passed on once what came before it has gone; a reset
// or error closes both sides.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tools/impair_relay/impairment.hpp"
#include "tools/impair_relay/path_counts.hpp"

namespace ladderscope::impair {

class TcpForwarder {
public:
    // Binds and listens on `listen`; throws boost::system::system_error when
    // it cannot. `impairment` and `counts` must outlive the forwarder.
    TcpForwarder(const boost::asio::any_io_executor& executor, const boost::asio::ip::tcp::endpoint& listen,
                 const boost::asio::ip::tcp::endpoint& target, Impairment& impairment, PathCounts& counts);
    ~TcpForwarder();
    TcpForwarder(const TcpForwarder&) = delete;
    TcpForwarder& operator=(const TcpForwarder&) = delete;

    boost::asio::ip::tcp::endpoint local_endpoint() const;
    void start();
    // Stops accepting and closes every connection; call on the executor.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ladderscope::impair

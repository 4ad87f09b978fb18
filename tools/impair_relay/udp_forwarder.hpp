#pragma once
// The UDP side of the impairment relay: datagrams from each client address
// go to the target from a socket of that client's own, the target's answers
// go back to the client, and each datagram in either direction meets the
// impairment on its way (lost, delayed, held back). A client address quiet
// for a minute is forgotten.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "tools/impair_relay/impairment.hpp"
#include "tools/impair_relay/path_counts.hpp"

namespace ladderscope::impair {

class UdpForwarder {
public:
    // Binds `listen`; throws boost::system::system_error when it cannot.
    // `impairment` and `counts` must outlive the forwarder.
    UdpForwarder(const boost::asio::any_io_executor& executor, const boost::asio::ip::udp::endpoint& listen,
                 const boost::asio::ip::udp::endpoint& target, Impairment& impairment, PathCounts& counts);
    ~UdpForwarder();
    UdpForwarder(const UdpForwarder&) = delete;
    UdpForwarder& operator=(const UdpForwarder&) = delete;

    boost::asio::ip::udp::endpoint local_endpoint() const;
    // Starts forwarding (on the executor).
    void start();
    // Closes every socket and forgets what waits; call on the executor.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ladderscope::impair

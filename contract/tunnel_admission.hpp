#pragma once
// Who may use the tunnel's local listener. The tunnel forwards every TCP
// connection it accepts, under the user's API key, to a broker gateway that
// can place orders, so it serves only the viewer's own gateway client and no
// other local process. The client binds its socket first, registers the
// socket's local address here, and then connects; the tunnel admits a peer
// only when its address and port were registered, and forgets the entry as
// it admits it (one connection per registration).
//
// Everything here runs on the core's single executor (the tunnel's accept
// loop and the gateway client both do), so nothing is locked.
#include <cstddef>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace ladderscope {

class TunnelAdmission {
public:
    // Registers the local address of a bound, not yet connected socket. The
    // socket must be bound to the listener's own address (the loopback
    // address), since that is the peer address the listener will see.
    void admit(const boost::asio::ip::tcp::endpoint& client);
    // Drops a registration that will not be used (the connect failed), so
    // that no other process can take the port over and be let in.
    void withdraw(const boost::asio::ip::tcp::endpoint& client);
    // True when `peer` was registered; the registration is used up by this.
    bool take(const boost::asio::ip::tcp::endpoint& peer);

    std::size_t pending() const { return admitted_.size(); }

private:
    std::vector<boost::asio::ip::tcp::endpoint> admitted_;
};

}  // namespace ladderscope

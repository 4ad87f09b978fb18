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
#include <deque>
#include <optional>
#include <string>
#include <utility>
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

    // The tunnel could not serve an admitted client (its auth, the service
    // or the QUIC connection failed) and closed it: why, for that client,
    // which sees only the close. The last few are kept.
    void note_failure(const boost::asio::ip::tcp::endpoint& client, std::string why);
    // The failure noted for `client`, once.
    std::optional<std::string> take_failure(const boost::asio::ip::tcp::endpoint& client);

    static constexpr std::size_t kFailuresKept = 16;

private:
    std::vector<boost::asio::ip::tcp::endpoint> admitted_;
    std::deque<std::pair<boost::asio::ip::tcp::endpoint, std::string>> failures_;
};

}  // namespace ladderscope

// Opening a client connection: a socket on the wildcard address of the
// remote's family, a verified TLS 1.3 handshake, and the stop signal raced
// against it so a shutdown never waits for a silent server.
#include <boost/asio/ip/udp.hpp>

#include "async/wait_any.hpp"
#include "quic/connection.hpp"
#include "quic/core.hpp"
#include "quic/tls.hpp"

namespace ladderscope::quic {

namespace {

boost::asio::awaitable<void> wait_stop(StopWatcher stop) { co_await stop.wait_changed(); }

}  // namespace

boost::asio::awaitable<Expected<Connection>> connect(boost::asio::any_io_executor executor,
                                                     boost::asio::ip::udp::endpoint remote,
                                                     std::string server_name, std::vector<std::string> alpn,
                                                     TrustConfig trust, StopWatcher stop,
                                                     ConnectionOptions options, CloseKind* failure) {
    using boost::asio::ip::udp;
    CloseKind ignored = CloseKind::open;
    CloseKind& why = failure ? *failure : ignored;
    why = CloseKind::socket;
    if (alpn.empty()) co_return make_error("connect failed: no ALPN protocol given");
    auto socket = std::make_shared<udp::socket>(executor);
    boost::system::error_code ec;
    socket->open(remote.protocol(), ec);
    if (!ec) socket->bind(udp::endpoint(remote.protocol(), 0), ec);
    if (!ec) socket->non_blocking(true, ec);
    udp::endpoint local;
    if (!ec) local = socket->local_endpoint(ec);
    if (ec) co_return make_error("connect failed: socket: " + ec.message());

    auto core = std::make_shared<detail::Core>(executor, detail::Role::client, socket, local, remote, options);
    auto credentials = detail::client_credentials(trust);
    if (!credentials) co_return make_error("connect failed: " + credentials.error());
    auto session = detail::setup_client_session(*core, *credentials, server_name, alpn);
    if (!session) co_return make_error("connect failed: " + session.error());
    auto started = core->start_client();
    if (!started) co_return make_error("connect failed: " + started.error());
    core->start_reading();
    core->write();

    for (;;) {
        if (core->handshake_done) co_return Connection(core);
        if (core->closed) {
            why = core->close_kind;
            co_return make_error("connect failed: " + core->close_text);
        }
        if (stop.has_changed()) {
            why = CloseKind::stopped;
            core->close_application(0, "", CloseKind::stopped, std::string(connect_stopped));
            co_return make_error(std::string(connect_stopped));
        }
        auto on_core = detail::wait_for_change(core);
        auto on_stop = wait_stop(stop);
        co_await wait_any(std::move(on_core), std::move(on_stop));
    }
}

}  // namespace ladderscope::quic

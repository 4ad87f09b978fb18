#include "relay/quic_url.hpp"

#include <charconv>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr std::string_view kScheme = "quic://";

// "1.2.3.4:443" or "[::1]:443" with a valid port, and nothing else.
std::optional<udp::endpoint> socket_address_literal(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (ec || address.is_v6() != text.starts_with('[')) return std::nullopt;
    // A literal's port has digits only: "+443" is left to the host:port path.
    if (port.empty() || port.front() == '+') return std::nullopt;
    const auto number = parse_quic_port(port);
    if (!number) return std::nullopt;
    return udp::endpoint(address, *number);
}

}  // namespace

Expected<std::uint16_t> parse_quic_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return make_error("cannot parse integer from empty string");
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return make_error("invalid digit found in string");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) return make_error("number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(value);
}

asio::awaitable<Expected<QuicTarget>> resolve_quic_url(std::string url, FeedFault* fault) {
    FeedFault ignored = FeedFault::none;
    FeedFault& kind = fault ? *fault : ignored;
    kind = FeedFault::bad_setting;
    const std::string_view text(url);
    if (!text.starts_with(kScheme)) co_return make_error("QUIC URL must start with quic://");
    const std::string_view rest = text.substr(kScheme.size());

    if (auto literal = socket_address_literal(rest)) {
        kind = FeedFault::none;
        co_return QuicTarget{*literal, literal->address().to_string()};
    }

    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) co_return make_error("QUIC URL must include port: " + std::string(rest));
    const std::string host(rest.substr(0, colon));
    const std::string port_text(rest.substr(colon + 1));
    const auto port = parse_quic_port(port_text);
    if (!port) co_return make_error("Invalid port '" + port_text + "': " + port.error());

    kind = FeedFault::unreachable;
    udp::resolver resolver(co_await asio::this_coro::executor);
    auto [ec, results] =
        co_await resolver.async_resolve(host, std::to_string(*port), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return make_error("DNS resolution failed for '" + host + "': " + ec.message());
    if (results.empty()) co_return make_error("No addresses found for '" + host + "'");
    kind = FeedFault::none;
    co_return QuicTarget{results.begin()->endpoint(), host};
}

}  // namespace ladderscope

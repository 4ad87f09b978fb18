/*
 * Checks how a QUIC URL becomes a socket address, a port and a server name, or an exact error
 * text. Each case goes through one helper that runs the resolving coroutine to its end on an
 * io_context of its own, so no state passes between cases. Address literals and localhost cover
 * success; malformed URLs and a reserved unknown name cover failure.
 */
#include "relay/quic_url.hpp"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace ladderscope {
namespace {

// Blocks until the coroutine is done: run() returns once the io_context has no work left, and by
// then the handler has filled result. An exception from the coroutine is rethrown in the handler
// and leaves through run(), so it fails the test instead of passing for an error value.
Expected<QuicTarget> resolve(const std::string& url) {
    boost::asio::io_context io;
    std::optional<Expected<QuicTarget>> result;
    boost::asio::co_spawn(io, resolve_quic_url(url), [&](std::exception_ptr e, Expected<QuicTarget> r) {
        if (e) std::rethrow_exception(e);
        result = std::move(r);
    });
    io.run();
    if (!result) throw std::runtime_error("resolve_quic_url did not finish");
    return std::move(*result);
}

TEST(ResolveQuicUrl, AddressLiteralsNeedNoResolution) {
    struct Case {
        const char* url;
        const char* address;
        std::uint16_t port;
        const char* server_name;
    };
    // The brackets around an IPv6 literal separate its colons from the port's and appear in
    // neither the address nor the server name. Ports 0 and 65535 are the two ends of the 16-bit
    // range.
    constexpr Case cases[] = {
        {"quic://127.0.0.1:4433", "127.0.0.1", 4433, "127.0.0.1"},
        {"quic://[::1]:4433", "::1", 4433, "::1"},
        {"quic://203.0.113.5:0", "203.0.113.5", 0, "203.0.113.5"},
        {"quic://[2001:db8::1]:65535", "2001:db8::1", 65535, "2001:db8::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto got = resolve(c.url);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->address.address().to_string(), c.address);
        EXPECT_EQ(got->address.port(), c.port);
        EXPECT_EQ(got->server_name, c.server_name);
    }
}

TEST(ResolveQuicUrl, HostNamesAreResolvedAndKeepTheirName) {
    struct Case {
        const char* url;
        std::uint16_t port;
    };
    // A leading plus sign is accepted in the port, so "+4434" gives 4434. The address may be IPv4
    // or IPv6, hence the loopback check below.
    constexpr Case cases[] = {{"quic://localhost:4433", 4433}, {"quic://localhost:+4434", 4434}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto got = resolve(c.url);
        ASSERT_TRUE(got) << got.error();
        EXPECT_TRUE(got->address.address().is_loopback());
        EXPECT_EQ(got->address.port(), c.port);
        EXPECT_EQ(got->server_name, "localhost");
    }
}

TEST(ResolveQuicUrl, ErrorTexts) {
    struct Case {
        const char* url;
        const char* error;
    };
    // The scheme is case-sensitive, and everything after the host's colon is taken as the port, so
    // "4433/l2" is a bad number and not a port with a path.
    constexpr Case cases[] = {
        {"wss://203.0.113.5:4433", "QUIC URL must start with quic://"},
        {"QUIC://203.0.113.5:4433", "QUIC URL must start with quic://"},
        {"quic://203.0.113.5", "QUIC URL must include port: 203.0.113.5"},
        {"quic://", "QUIC URL must include port: "},
        {"quic://203.0.113.5:99999", "Invalid port '99999': number too large to fit in target type"},
        {"quic://relay.test:", "Invalid port '': cannot parse integer from empty string"},
        {"quic://relay.test:44a", "Invalid port '44a': invalid digit found in string"},
        {"quic://relay.test:4433/l2", "Invalid port '4433/l2': invalid digit found in string"},
        {"quic://[::1]:-1", "Invalid port '-1': invalid digit found in string"},
        {"quic://relay.test:+", "Invalid port '+': cannot parse integer from empty string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto got = resolve(c.url);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(ResolveQuicUrl, AnUnknownHostNamesTheHost) {
    // The .invalid domain is reserved and never resolves. Only the prefix is compared, because the
    // rest of the text depends on the system's resolver.
    const auto got = resolve("quic://no-such-host.invalid:4433");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("DNS resolution failed for 'no-such-host.invalid': ")) << got.error();
}

}  // namespace
}  // namespace ladderscope

// Connection set-up against our own listener on loopback: what is accepted,
// what is refused and why, and a stop that ends a connect nobody answers.
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "quic_fixture.hpp"
#include "support/test_platform.hpp"

namespace ladderscope::quic::testing {
namespace {

struct Outcome {
    bool connected = false;
    std::string error;
    std::string client_alpn;
    std::string server_alpn;
};

asio::awaitable<Outcome> handshake(Listener* listener, std::string name, std::vector<std::string> alpn) {
    const auto executor = co_await asio::this_coro::executor;
    StopSignal stop(executor);
    Outcome out;
    auto client = co_await connect_to(listener->local_endpoint(), std::move(name), stop.watch(), std::move(alpn));
    if (!client) {
        out.error = client.error();
        co_return out;
    }
    out.connected = true;
    out.client_alpn = client->alpn();
    auto server = co_await listener->accept();
    if (server) out.server_alpn = server->alpn();
    co_return out;
}

class Handshake : public ::testing::TestWithParam<Family> {};

TEST_P(Handshake, CompletesWithCertificateFromTestCa) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const Outcome out = run(ctx, handshake(&listener, host_of(GetParam()), kAlpn));
    ASSERT_TRUE(out.connected) << out.error;
    EXPECT_EQ(out.client_alpn, kAlpn.front());
    EXPECT_EQ(out.server_alpn, kAlpn.front());
}

TEST_P(Handshake, PicksTheProtocolBothSidesKnow) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam(), server_config({"other", "ladderscope-test"}));
    const Outcome out = run(ctx, handshake(&listener, host_of(GetParam()), {"nope", "ladderscope-test"}));
    ASSERT_TRUE(out.connected) << out.error;
    EXPECT_EQ(out.client_alpn, "ladderscope-test");
}

struct Refusal {
    const char* name;
    const char* cert_pem_field;  // which test certificate the server shows
    const char* server_name;     // empty: the loopback address itself
    std::vector<std::string> server_alpn;
    const char* expected;  // text the client's error contains
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }


std::string cert_of(const std::string& which) {
    const auto& pki = ladderscope::testing::test_pki();
    if (which == "other") return pki.other_host_cert_pem;
    if (which == "untrusted") return pki.untrusted_cert_pem;
    return pki.server_cert_pem;
}

std::string key_of(const std::string& which) {
    const auto& pki = ladderscope::testing::test_pki();
    if (which == "other") return pki.other_host_key_pem;
    if (which == "untrusted") return pki.untrusted_key_pem;
    return pki.server_key_pem;
}

class Refused : public ::testing::TestWithParam<std::tuple<Family, Refusal>> {};

TEST_P(Refused, WithAClearError) {
    const auto& [family, refusal] = GetParam();
    asio::io_context ctx;
    ServerConfig config = server_config(refusal.server_alpn);
    config.cert_pem = cert_of(refusal.cert_pem_field);
    config.key_pem = key_of(refusal.cert_pem_field);
    auto listener = listen(ctx, family, config);
    const std::string name = *refusal.server_name ? refusal.server_name : host_of(family);
    const Outcome out = run(ctx, handshake(&listener, name, kAlpn));
    RecordProperty("error", out.error);
    EXPECT_FALSE(out.connected);
    EXPECT_NE(out.error.find(refusal.expected), std::string::npos) << out.error;
}

const Refusal kRefusals[] = {
    {"CertificateForAnotherName", "other", "", kAlpn, "certificate verification failed"},
    {"WrongServerName", "server", "other.invalid", kAlpn, "certificate verification failed"},
    {"UnknownAuthority", "untrusted", "", kAlpn, "certificate verification failed"},
    {"NoCommonProtocol", "server", "", {"something-else"}, "TLS alert"},
};

INSTANTIATE_TEST_SUITE_P(Loopback, Handshake, ::testing::Values(Family::v4, Family::v6),
                         [](const auto& case_info) { return case_info.param == Family::v4 ? "IPv4" : "IPv6"; });

INSTANTIATE_TEST_SUITE_P(Loopback, Refused, ::testing::Combine(::testing::Values(Family::v4, Family::v6),
                                                               ::testing::ValuesIn(kRefusals)),
                         [](const auto& case_info) {
                             return std::string(std::get<1>(case_info.param).name) +
                                    (std::get<0>(case_info.param) == Family::v4 ? "_IPv4" : "_IPv6");
                         });

// Junk on the listener's port (short, long-header lookalikes, empty) is
// ignored without harm to the connections that follow.
asio::awaitable<Outcome> junk_then_handshake(Listener* listener, Family family) {
    const auto executor = co_await asio::this_coro::executor;
    udp::socket junk(executor, loopback(family));
    const std::vector<std::string> payloads{
        "", "x", std::string(1200, '\xc0'), std::string(1200, '\x40'), std::string("\xc3\x00\x00\x00\x01\x14", 6),
        std::string(3, '\xff'),
    };
    for (const auto& p : payloads)
        co_await junk.async_send_to(asio::buffer(p), listener->local_endpoint(), asio::use_awaitable);
    auto out = co_await handshake(listener, host_of(family), kAlpn);
    co_return out;
}

TEST_P(Handshake, SurvivesJunkOnThePort) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const Outcome out = run(ctx, junk_then_handshake(&listener, GetParam()));
    ASSERT_TRUE(out.connected) << out.error;
    EXPECT_EQ(out.server_alpn, kAlpn.front());
}

struct TrustCase {
    const char* name;
    bool env_names_ca;       // SSL_CERT_FILE points at the test CA
    bool use_env;
    const char* extra_file;  // "ca": the test CA; else a literal path
    const char* expected;    // empty: connects; else text the error contains
};
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }


asio::awaitable<Outcome> handshake_with_trust(Listener* listener, TrustConfig trust) {
    const auto executor = co_await asio::this_coro::executor;
    StopSignal stop(executor);
    Outcome out;
    // Every argument named first: g++ 12 mishandles temporaries made inside a co_await.
    const udp::endpoint remote = listener->local_endpoint();
    std::string name = "127.0.0.1";
    std::vector<std::string> alpn = kAlpn;
    StopWatcher watcher = stop.watch();
    auto client = co_await connect(executor, remote, std::move(name), std::move(alpn), std::move(trust),
                                   std::move(watcher));
    out.connected = client.has_value();
    if (!client) out.error = client.error();
    co_return out;
}

class Trust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(Trust, SourcesAddToTheSystemRoots) {
    const TrustCase& c = GetParam();
    if (c.env_names_ca)
        ladderscope::testing::trust_test_ca();
    else
        ladderscope::testing::set_env("SSL_CERT_FILE", "/nonexistent/ladderscope-ca.pem");
    TrustConfig trust;
    trust.use_ssl_cert_file = c.use_env;
    const std::string extra = c.extra_file;
    trust.extra_ca_file = extra == "ca" ? ladderscope::testing::test_pki().ca_file : extra;
    asio::io_context ctx;
    auto listener = listen(ctx, Family::v4);
    const Outcome out = run(ctx, handshake_with_trust(&listener, trust));
    ladderscope::testing::set_env("SSL_CERT_FILE", std::nullopt);
    if (*c.expected == '\0') {
        EXPECT_TRUE(out.connected) << out.error;
    } else {
        EXPECT_FALSE(out.connected);
        EXPECT_NE(out.error.find(c.expected), std::string::npos) << out.error;
    }
}

const TrustCase kTrustCases[] = {
    {"EnvironmentFile", true, true, "", ""},
    {"EnvironmentIgnoredWhenAsked", true, false, "", "issuer is unknown"},
    {"UnreadableEnvironmentFileIsSkipped", false, true, "ca", ""},
    {"SystemRootsAlone", false, true, "", "issuer is unknown"},
    {"MissingExtraFile", false, false, "/nonexistent/extra-ca.pem", "loading CA file"},
};

INSTANTIATE_TEST_SUITE_P(Loopback, Trust, ::testing::ValuesIn(kTrustCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Stops once the client's first Initial has reached the silent peer.
asio::awaitable<void> stop_on_first_packet(udp::socket* silent, StopSignal stop) {
    std::vector<char> buf(65536);
    udp::endpoint from;
    co_await silent->async_receive_from(asio::buffer(buf), from, asio::use_awaitable);
    stop.stop();
}

asio::awaitable<std::string> connect_until_stopped(Family family) {
    const auto executor = co_await asio::this_coro::executor;
    udp::socket silent(executor, loopback(family));
    StopSignal stop(executor);
    asio::co_spawn(executor, stop_on_first_packet(&silent, stop), asio::detached);
    auto result = co_await connect_to(silent.local_endpoint(), host_of(family), stop.watch());
    co_return result ? std::string("connected") : result.error();
}

TEST(ConnectStop, EndsAHandshakeNobodyAnswers) {
    for (const Family family : {Family::v4, Family::v6}) {
        asio::io_context ctx;
        // The guard is well inside the handshake time-out, so only the stop can end it in time.
        const std::string error = run(ctx, connect_until_stopped(family), std::chrono::seconds(5));
        EXPECT_EQ(error, connect_stopped);
    }
}

}  // namespace
}  // namespace ladderscope::quic::testing

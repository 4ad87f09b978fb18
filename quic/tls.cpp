// GnuTLS for QUIC. ngtcp2's crypto helper installs the secret, handshake
// and transport-parameter hooks; this file chooses what is trusted and
// offered.
#include "quic/tls.hpp"

#include <cstdlib>
#include <fstream>

#include <boost/asio/ip/address.hpp>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "quic/core.hpp"

namespace ladderscope::quic::detail {
namespace {

// TLS 1.3 is the only version QUIC carries; the compat mode's
// middlebox disguise has no place in QUIC either.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

std::string gnutls_text(int rv) { return gnutls_strerror(rv); }

Expected<Credentials> allocate() {
    gnutls_certificate_credentials_t raw = nullptr;
    const int rv = gnutls_certificate_allocate_credentials(&raw);
    if (rv < 0) return make_error("TLS credentials: " + gnutls_text(rv));
    return Credentials(raw, gnutls_certificate_free_credentials);
}

bool readable(const char* path) { return path && *path && std::ifstream(path).good(); }

std::vector<gnutls_datum_t> alpn_datums(const std::vector<std::string>& alpn) {
    std::vector<gnutls_datum_t> out;
    for (const auto& p : alpn)
        out.push_back(gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(p.data())),
                                     static_cast<unsigned>(p.size())});
    return out;
}

Expected<void> common_setup(Core& core, const Credentials& credentials, const std::vector<std::string>& alpn) {
    int rv = gnutls_priority_set_direct(core.session, kPriority, nullptr);
    if (rv < 0) return make_error("TLS priority: " + gnutls_text(rv));
    gnutls_session_set_ptr(core.session, &core.conn_ref);
    rv = gnutls_credentials_set(core.session, GNUTLS_CRD_CERTIFICATE, credentials.get());
    if (rv < 0) return make_error("TLS credentials: " + gnutls_text(rv));
    auto datums = alpn_datums(alpn);
    rv = gnutls_alpn_set_protocols(core.session, datums.data(), static_cast<unsigned>(datums.size()),
                                   GNUTLS_ALPN_MANDATORY);
    if (rv < 0) return make_error("TLS ALPN: " + gnutls_text(rv));
    core.credentials = credentials;
    core.alpn_offered = alpn;
    return {};
}

}  // namespace

Expected<Credentials> client_credentials(const TrustConfig& trust) {
    auto credentials = allocate();
    if (!credentials) return credentials;
    gnutls_certificate_credentials_t raw = credentials->get();
    int rv = gnutls_certificate_set_x509_system_trust(raw);
    if (rv < 0) return make_error("loading the system trust store failed: " + gnutls_text(rv));
    const char* env = trust.use_ssl_cert_file ? std::getenv("SSL_CERT_FILE") : nullptr;
    if (readable(env)) {
        rv = gnutls_certificate_set_x509_trust_file(raw, env, GNUTLS_X509_FMT_PEM);
        if (rv < 0) return make_error(std::string("loading SSL_CERT_FILE ") + env + " failed: " + gnutls_text(rv));
    }
    if (!trust.extra_ca_file.empty()) {
        rv = gnutls_certificate_set_x509_trust_file(raw, trust.extra_ca_file.c_str(), GNUTLS_X509_FMT_PEM);
        if (rv < 0) return make_error("loading CA file " + trust.extra_ca_file + " failed: " + gnutls_text(rv));
    }
    return credentials;
}

Expected<Credentials> server_credentials(const std::string& cert_pem, const std::string& key_pem) {
    auto credentials = allocate();
    if (!credentials) return credentials;
    const gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(cert_pem.data())),
                              static_cast<unsigned>(cert_pem.size())};
    const gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                             static_cast<unsigned>(key_pem.size())};
    const int rv = gnutls_certificate_set_x509_key_mem(credentials->get(), &cert, &key, GNUTLS_X509_FMT_PEM);
    if (rv < 0) return make_error("loading the server certificate failed: " + gnutls_text(rv));
    return credentials;
}

Expected<void> setup_client_session(Core& core, Credentials credentials, const std::string& server_name,
                                    const std::vector<std::string>& alpn) {
    int rv = gnutls_init(&core.session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rv < 0) return make_error("TLS session: " + gnutls_text(rv));
    if (ngtcp2_crypto_gnutls_configure_client_session(core.session) != 0)
        return make_error("TLS session: QUIC configuration failed");
    auto common = common_setup(core, credentials, alpn);
    if (!common) return common;
    core.server_name = server_name;
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(server_name, ec);
    const bool ip_literal = !ec;
    // SNI carries host names only; an IP literal is still verified.
    if (!ip_literal) {
        rv = gnutls_server_name_set(core.session, GNUTLS_NAME_DNS, core.server_name.data(), core.server_name.size());
        if (rv < 0) return make_error("TLS server name: " + gnutls_text(rv));
    }
    gnutls_session_set_verify_cert(core.session, core.server_name.c_str(), 0);
    return {};
}

Expected<void> setup_server_session(Core& core, Credentials credentials, const std::vector<std::string>& alpn) {
    int rv = gnutls_init(&core.session, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rv < 0) return make_error("TLS session: " + gnutls_text(rv));
    if (ngtcp2_crypto_gnutls_configure_server_session(core.session) != 0)
        return make_error("TLS session: QUIC configuration failed");
    return common_setup(core, credentials, alpn);
}

}  // namespace ladderscope::quic::detail

#pragma once
// GnuTLS sessions set up for QUIC (TLS 1.3 only, ALPN mandatory) and bound
// to a Core through its ngtcp2_crypto_conn_ref.
#include <memory>
#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include "base/expected.hpp"
#include "quic/connection.hpp"

namespace ladderscope::quic::detail {

struct Core;
using Credentials = std::shared_ptr<gnutls_certificate_credentials_st>;

// The client's trust: system roots plus the extra CA files of `trust`.
Expected<Credentials> client_credentials(const TrustConfig& trust);
// A server certificate chain and its key, both PEM text.
Expected<Credentials> server_credentials(const std::string& cert_pem, const std::string& key_pem);

// Fill core.session; `server_name` is checked against the certificate.
Expected<void> setup_client_session(Core& core, Credentials credentials, const std::string& server_name,
                                    const std::vector<std::string>& alpn);
Expected<void> setup_server_session(Core& core, Credentials credentials, const std::vector<std::string>& alpn);

}  // namespace ladderscope::quic::detail

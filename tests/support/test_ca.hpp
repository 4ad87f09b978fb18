#pragma once
// A certificate authority made at test time, with server certificates signed
// by it, so that TLS tests run real verification on loopback.
#include <string>

namespace ladderscope::testing {

struct TestPki {
    std::string ca_file;          // the CA certificate (PEM) on disk
    std::string server_cert_pem;  // for 127.0.0.1, ::1 and localhost
    std::string server_key_pem;
    std::string other_host_cert_pem;  // same CA, but only for "other.invalid"
    std::string other_host_key_pem;
    std::string untrusted_cert_pem;  // for 127.0.0.1 and localhost, by an unknown CA
    std::string untrusted_key_pem;
};

// Made once per process (EC P-256 keys, valid from an hour ago for a day).
const TestPki& test_pki();

// Points SSL_CERT_FILE at the test CA, so that TLS client contexts created
// afterwards trust it.
void trust_test_ca();

}  // namespace ladderscope::testing

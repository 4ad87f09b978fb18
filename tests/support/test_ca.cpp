#include "support/test_ca.hpp"

#include "support/test_platform.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ladderscope::testing {
namespace {

struct Deleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Signed by `issuer` / `issuer_key`, or self-signed when they are null.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
               const char* alt_names) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (alt_names) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    if (issuer) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return cert;
}

std::string to_pem(X509* cert) {
    std::unique_ptr<BIO, Deleter> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, Deleter> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

TestPki make_pki() {
    TestPki pki;
    const Key ca_key = new_key();
    const Cert ca = make_cert(ca_key.get(), "Ladderscope Test CA", 1, nullptr, nullptr, nullptr);

    const Key server_key = new_key();
    const Cert server = make_cert(server_key.get(), "localhost", 2, ca.get(), ca_key.get(),
                                  "DNS:localhost,IP:127.0.0.1,IP:::1");
    pki.server_cert_pem = to_pem(server.get());
    pki.server_key_pem = to_pem(server_key.get());

    const Key other_key = new_key();
    const Cert other = make_cert(other_key.get(), "other.invalid", 3, ca.get(), ca_key.get(), "DNS:other.invalid");
    pki.other_host_cert_pem = to_pem(other.get());
    pki.other_host_key_pem = to_pem(other_key.get());

    const Key rogue_key = new_key();
    const Cert rogue_ca = make_cert(rogue_key.get(), "Rogue CA", 4, nullptr, nullptr, nullptr);
    const Key untrusted_key = new_key();
    const Cert untrusted = make_cert(untrusted_key.get(), "localhost", 5, rogue_ca.get(), rogue_key.get(),
                                     "DNS:localhost,IP:127.0.0.1,IP:::1");
    pki.untrusted_cert_pem = to_pem(untrusted.get());
    pki.untrusted_key_pem = to_pem(untrusted_key.get());

    const auto path = std::filesystem::temp_directory_path() /
                      ("ladderscope-test-ca-" + std::to_string(process_id()) + ".pem");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << to_pem(ca.get());
    pki.ca_file = path.string();
    return pki;
}

}  // namespace

const TestPki& test_pki() {
    // The path outlives every static object, so the exit hook can use it.
    static char ca_path[4096];
    static const TestPki pki = [] {
        TestPki made = make_pki();
        made.ca_file.copy(ca_path, sizeof ca_path - 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove(ca_path, ignored);
        });
        return made;
    }();
    return pki;
}

void trust_test_ca() {
    set_env("SSL_CERT_FILE", test_pki().ca_file);
}

}  // namespace ladderscope::testing

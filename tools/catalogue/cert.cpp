/*
 * Creates a self-signed P-256 certificate and its private key, and writes both as PEM files unless
 * both already exist. ensure_certificate builds the certificate, adds its extensions through
 * add_ext, and signs it with SHA-256. It then writes the key before the certificate through
 * write_pem, which stages each file under a .tmp name and renames it into place. Failures come
 * back as text, and ssl_error adds the reason OpenSSL queued.
 */
#include "cert.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace corvane::catalogue {
namespace {

std::string ssl_error(const char* what) {
    char buf[256];
    // Only the first queued error is read; any later ones stay in the thread's queue.
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

bool add_ext(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool write_pem(const std::string& path, mode_t mode, auto&& write) {
    // Renaming a finished temporary file means a half-written file never appears under the final
    // path, where the exists check in ensure_certificate would accept it.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    ::chmod(tmp.c_str(), mode);
    bool ok = write(f);
    // fclose runs even when the write failed, so the handle is always released. A failed flush on
    // close also counts as failure.
    ok = (std::fclose(f) == 0) && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

std::string ensure_certificate(const std::string& cert_path, const std::string& key_path) {
    // Nothing happens only when both files exist. If either is missing, both are regenerated as a
    // matching pair.
    if (std::filesystem::exists(cert_path) && std::filesystem::exists(key_path))
        return {};

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key)
        return ssl_error("key generation failed");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509* c = cert.get();
    // The value 2 means X.509 version 3, which the extensions below need.
    X509_set_version(c, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial positive when it is read as a signed ASN.1
    // integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // Validity starts a day back to tolerate clocks running slightly behind, and lasts 3650 days.
    X509_gmtime_adj(X509_getm_notBefore(c), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 10L * 365 * 24 * 3600);
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Corvane"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(c, name);
    // Order matters here. The subject key identifier must exist before keyid:always copies it into
    // the authority key identifier. CA:TRUE with keyCertSign lets a client trust this single
    // certificate as its own root.
    if (!add_ext(c, NID_basic_constraints, "critical,CA:TRUE") ||
        !add_ext(c, NID_subject_key_identifier, "hash") ||
        !add_ext(c, NID_authority_key_identifier, "keyid:always") ||
        !add_ext(c, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !add_ext(c, NID_ext_key_usage, "serverAuth") ||
        !add_ext(c, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,IP:::1,DNS:catalogue.test")) {
        return ssl_error("certificate extension failed");
    }
    if (X509_sign(c, key.get(), EVP_sha256()) == 0)
        return ssl_error("signing failed");

    // The key goes first, with mode 0600. If the certificate write then fails, the next call finds
    // it missing and makes a fresh pair.
    if (!write_pem(key_path, 0600, [&](FILE* f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        })) {
        return "cannot write " + key_path;
    }
    if (!write_pem(cert_path, 0644, [&](FILE* f) { return PEM_write_X509(f, c) == 1; })) {
        return "cannot write " + cert_path;
    }
    return {};
}

}  // namespace corvane::catalogue

/*
 * Makes, checks and fingerprints the PEM certificate and private key that TLS is served with. For
 * the gateway's own pair, ensureSelfSignedCertificate tests the files through pairProblem, moves
 * aside what it cannot use and has generateSelfSignedCertificate build a new pair. A pair set by
 * the operator goes through the same test but is only reported on. No state is kept between calls:
 * each one reads the files again, and failures come back as false, an empty optional or a problem
 * text.
 */
#include "tls/TlsCertificate.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "platform/BoundedFileRead.h"
#include "platform/SystemInfo.h"
#include "platform/LogText.h"

namespace ostrel::tls {

namespace {

namespace fs = std::filesystem;

// One deleter with an overload per OpenSSL type, so Owned<T> frees each object with its matching
// function; a type without an overload does not compile.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// The PEM text of a regular file: a pipe or a device in the file's place (the certs
// folder sits beside the project file) would hold the start or be read without end.
template <class T, class Read>
Owned<T> readPem(const std::string& path, Read read) {
    auto text = platform::readBoundedRegularFile(path);
    if (!text) return nullptr;
    Owned<T> object;
    // The BIO reads straight from `text` without copying it, so it lives only inside this if
    // statement and is gone before the text is wiped.
    if (Owned<BIO> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size()))); bio)
        object.reset(read(bio.get(), nullptr, nullptr, nullptr));
    // The text may be a private key. OPENSSL_cleanse is not optimized away as a plain memset
    // before a free could be, and it also runs when parsing failed.
    OPENSSL_cleanse(text->data(), text->size());
    return object;
}

Owned<X509> readCertificate(const std::string& path) { return readPem<X509>(path, PEM_read_bio_X509); }

Owned<EVP_PKEY> readPrivateKey(const std::string& path) { return readPem<EVP_PKEY>(path, PEM_read_bio_PrivateKey); }

// Why the pair on disk cannot be served, or nothing when it can: the key
// matches and the certificate is valid now. The text goes into log lines and
// the start's refusal, so the paths (settings) are escaped and cut short.
std::optional<std::string> pairProblem(const std::string& certPath, const std::string& keyPath) {
    const std::string certName = platform::sanitizedForLog(certPath), keyName = platform::sanitizedForLog(keyPath);
    auto cert = readCertificate(certPath);
    if (!cert) return "the certificate '" + certName + "' cannot be read as PEM";
    auto key = readPrivateKey(keyPath);
    if (!key) return "the private key '" + keyName + "' cannot be read as an unencrypted PEM key";
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return "the key '" + keyName + "' does not belong to the certificate '" + certName + "'";
    // The comparison gives -1 for a time that has passed, 1 for one still ahead and 0 for one it
    // cannot read, so an unreadable end date counts as expired too.
    if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0)
        return "the certificate '" + certName + "' has expired";
    return std::nullopt;
}

// Moves a file aside under a name of its own so a replaced pair is kept.
void keepAside(const std::string& path, const std::string& stamp) {
    std::error_code ec;
    // symlink_status looks at the link itself: a dangling link still counts as a file, and the
    // rename below moves the link, not its target.
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    std::string target = path + ".replaced-" + stamp;
    // The stamp has a resolution of one second and rename would overwrite an existing target, so a
    // taken name gets "-1", then "-2" and so on.
    for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n) target = path + ".replaced-" + stamp + "-" + std::to_string(n);
    fs::rename(path, target, ec);
    if (ec)
        spdlog::warn("[RestServer] Could not keep '{}' aside as '{}': {}", platform::sanitizedForLog(path),
                     platform::sanitizedForLog(target), ec.message());
    else
        spdlog::warn("[RestServer] Kept the replaced file '{}' as '{}'.", platform::sanitizedForLog(path),
                     platform::sanitizedForLog(target));
}

// Adds one extension written in OpenSSL's configuration syntax. The certificate is passed as both
// issuer and subject because it signs itself; "hash" for the key identifier is computed from its
// public key, which must therefore be set first.
bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext appends (-1) a copy, so `ext` is still freed here.
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
        spdlog::error("[RestServer] Could not build certificate extension '{}'", platform::sanitizedForLog(value));
        return false;
    }
    return true;
}

// Copies the text out, since the pointer leads into the BIO's own buffer. An empty string means
// nothing was written to it.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// The result is parsed as a comma-separated list, so a host name goes in only when made of
// letters, digits, '-' and '.'. "gw-1.lan" adds ",DNS:gw-1.lan"; "my_host" leaves just the three
// loopback names.
std::string subjectAltNamesFor(const std::string& hostName) {
    std::string sans = "DNS:localhost,IP:127.0.0.1,IP:::1";
    if (hostName.empty() || hostName == "localhost") return sans;
    for (unsigned char c : hostName) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return sans;
    }
    return sans + ",DNS:" + hostName;
}

std::string buildSubjectAltNames() {
    return subjectAltNamesFor(platform::hostName());
}

// Builds and signs everything in memory and touches the two files only at the end, so a failure
// before that leaves an existing pair as it was.
bool generateSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
    const fs::path certFolder = fs::path(certPath).parent_path();
    if (!certFolder.empty()) {
        std::error_code ec;
        if (!fs::exists(certFolder, ec)) {
            fs::create_directories(certFolder, ec);
            if (ec) {
                spdlog::error("[RestServer] Cannot create cert directory '{}': {}",
                              platform::sanitizedForLog(certFolder.string()), ec.message());
                return false;
            }
        }
    }

    Owned<EVP_PKEY_CTX> kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!kctx) {
        spdlog::error("[RestServer] EVP_PKEY_CTX_new_id failed");
        return false;
    }
    EVP_PKEY* rawKey = nullptr;
    if (EVP_PKEY_keygen_init(kctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(kctx.get(), 2048) <= 0 ||
        EVP_PKEY_keygen(kctx.get(), &rawKey) <= 0) {
        spdlog::error("[RestServer] RSA key generation failed");
        return false;
    }
    Owned<EVP_PKEY> key(rawKey);

    Owned<X509> cert(X509_new());
    if (!cert) return false;
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    std::random_device rd;
    // The serial stays positive and fits a 32-bit signed integer.
    std::uniform_int_distribution<long> serial(1, 2147483647L);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial(rd));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // 365 days of 86400 seconds, counted from now.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 31536000L);
    X509_set_pubkey(cert.get(), key.get());
    // This pointer leads into the certificate, so the entry added below changes it directly. The
    // issuer name is a copy and must be set after that, or it would lack the CN.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Ostrel Kestor"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);

    const std::string sans = buildSubjectAltNames();
    // CA:TRUE with keyCertSign lets a client import this certificate as its own trust root;
    // pathlen:0 allows no further CA below it.
    if (!addExtension(cert.get(), NID_subject_alt_name, sans.c_str()) ||
        !addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign") ||
        !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(cert.get(), NID_subject_key_identifier, "hash")) {
        return false;
    }
    // The signature covers all fields and extensions, so nothing may be changed after it.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        spdlog::error("[RestServer] X509_sign failed");
        return false;
    }

    Owned<BIO> certBio(BIO_new(BIO_s_mem()));
    Owned<BIO> keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1) {
        spdlog::error("[RestServer] Cannot open cert output file '{}'", platform::sanitizedForLog(certPath));
        return false;
    }
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    const std::string keyText = bioText(keyBio.get());
    if (keyText.empty()) {
        spdlog::error("[RestServer] Could not serialize the TLS private key");
        return false;
    }
    // Key first: a certificate never stands next to a key it does not match
    // for longer than one rename, and the next start notices a mismatch.
    try {
        platform::writeFileAtomic(keyPath, keyText, true);
        platform::restrictToOwner(keyPath);
    } catch (const std::exception& e) {
        spdlog::error("[RestServer] Cannot write key output file '{}': {}", platform::sanitizedForLog(keyPath),
                      platform::sanitizedForLog(e.what()));
        return false;
    }
    // If this write fails the new key is already in place; the next ensureSelfSignedCertificate
    // finds a lone or mismatched key and makes a new pair.
    try {
        platform::writeFileAtomic(certPath, bioText(certBio.get()), false);
    } catch (const std::exception& e) {
        spdlog::error("[RestServer] Cannot open cert output file '{}'", platform::sanitizedForLog(certPath));
        return false;
    }
    spdlog::warn(
        "[RestServer] Generated self-signed TLS certificate → '{}'. Replace with a CA-signed cert before production "
        "deployment.",
        platform::sanitizedForLog(certPath));
    // Read back from the file just written; if that fails, only this log line is missing.
    if (auto fp = certificateFingerprint(certPath)) {
        spdlog::info("[RestServer] New TLS certificate SHA-256 fingerprint: {}", *fp);
    }
    return true;
}

bool ensureSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
    if (certPath.empty() || keyPath.empty()) return false;
    const bool certThere = fs::exists(fs::symlink_status(certPath));
    const bool keyThere = fs::exists(fs::symlink_status(keyPath));
    if (certThere && keyThere) {
        const auto problem = pairProblem(certPath, keyPath);
        if (!problem) return true;
        spdlog::warn("[RestServer] The TLS pair cannot be served: {}; making a new pair.", *problem);
    }
    // Reached with an unusable pair or with only one of the files: a single half is never
    // completed, both are made anew. keepAside skips the one that is missing.
    if (certThere || keyThere) {
        // One stamp serves both files, so a replaced pair can be recognized by its names;
        // "unknown" remains if the time cannot be converted.
        char stamp[32] = "unknown";
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        if (gmtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
        keepAside(certPath, stamp);
        keepAside(keyPath, stamp);
    }
    return generateSelfSignedCertificate(certPath, keyPath);
}

std::optional<std::string> configuredCertificateProblem(const std::string& certPath, const std::string& keyPath) {
    if (certPath.empty() || keyPath.empty()) return "kestor.tlsCertPath and kestor.tlsKeyPath must both be set";
    return pairProblem(certPath, keyPath);
}

std::optional<std::string> certificateFingerprint(const std::string& certPath) {
    auto cert = readCertificate(certPath);
    if (!cert) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest is taken over the certificate's binary (DER) form, so line breaks or text around
    // the PEM block do not change it.
    if (X509_digest(cert.get(), EVP_sha256(), digest, &len) != 1) return std::nullopt;
    std::string out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Each byte becomes two hex digits, high half first: 0x3F gives "3F". The 32 bytes of SHA-256
    // make 64 digits and 31 colons, 95 characters.
    for (unsigned int i = 0; i < len; ++i) {
        if (i) out += ':';
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace ostrel::tls

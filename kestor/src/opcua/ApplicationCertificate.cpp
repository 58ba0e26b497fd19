/*
 * Provides the gateway's OPC UA application certificate and private key, and reads facts out of
 * DER certificates. At startup of a pair, files already in place are checked and reused or
 * refused; otherwise a self-signed pair is built in memory and then written to disk. A
 * process-wide mutex covers that whole sequence, so concurrent callers cannot both generate.
 * Failures are returned as false or an empty optional, and those met while preparing a pair are
 * also reported through the caller's line callback or the log.
 */
#include "opcua/ApplicationCertificate.h"

#include <array>
#include <format>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "platform/LogText.h"

namespace ostrel::opcua {
namespace {

namespace fs = std::filesystem;

// Turns an OpenSSL free function into a deleter type without state, so the owning pointers below
// stay as small as raw ones and release their object on every early return.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

// 1,825 times 86,400 seconds; the value also fits a 32-bit long.
constexpr long kValiditySeconds = 157'680'000;  // 1,825 days

std::mutex& certificateMutex() {
    // A function-local static is initialized once, on first use, even when several threads arrive
    // together.
    static std::mutex m;
    return m;
}

X509Ptr parseDer(std::string_view der) {
    if (der.empty()) return nullptr;
    // d2i_X509 moves the pointer it is given past what it parsed, so it gets a local one. It
    // returns null for bytes that do not parse, which callers see as an empty pointer.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// DER first (what we write), PEM for operator-provided files.
X509Ptr parseCertificate(const std::string& bytes) {
    // The failed DER attempt is not an error yet; only when PEM fails too is the result null.
    if (auto cert = parseDer(bytes)) return cert;
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    return bio ? X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) : nullptr;
}

// Tries PEM first, the form generated keys are written in, and then DER. The BIO reads straight
// from `bytes` without copying, so the string must outlive it.
PkeyPtr parseKey(const std::string& bytes) {
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) return nullptr;
    if (PkeyPtr key{PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)}) return key;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size())));
}

// Why an existing pair is unusable, or nothing when it is a matching pair.
std::optional<std::string> pairProblem(const std::string& certPath, const std::string& keyPath) {
    const auto certBytes = tryReadFileBytes(certPath);
    const auto keyBytes = tryReadFileBytes(keyPath);
    if (!certBytes || !keyBytes) return "a file cannot be read";
    auto cert = parseCertificate(*certBytes);
    if (!cert) return "the certificate does not parse";
    auto key = parseKey(*keyBytes);
    if (!key) return "the private key does not parse";
    // Compares the public key in the certificate with that of the private key. Both files can
    // parse well and still belong to different pairs.
    if (X509_check_private_key(cert.get(), key.get()) != 1) return "the private key does not match the certificate";
    return std::nullopt;
}

bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it is self-signed. The flags
    // value 0 asks for a normal build of the extension, not a syntax test.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    // X509_add_ext stores a copy, at the end of the list for -1, so `ext` is still owned here and
    // is freed whether or not adding worked.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A line of preparing a pair: to `lines` when given, else to the log.
void tell(const CertificateLines& lines, bool failure, const std::string& line, const std::string& cause = {}) {
    // The callback gets the line and a cause, which is the line itself when none is given. The log
    // branches never show the cause.
    if (lines) lines(failure, line, cause.empty() ? line : cause);
    else if (failure) spdlog::error("{}", line);
    else spdlog::info("{}", line);
}

bool createParent(const std::string& path, const CertificateLines& lines) {
    const auto parent = fs::path(path).parent_path();
    // A bare file name has no parent, so there is nothing to create.
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    // The error code decides, not the return value: create_directories also returns false when the
    // directory already exists.
    if (ec) {
        tell(lines, true, std::format("[OpcUaCert] cannot create directory '{}': {}",
                                      platform::sanitizedForLog(parent.string()), ec.message()));
        return false;
    }
    return true;
}

}  // namespace

// An empty file gives an empty string, while a path that is empty or cannot be opened gives
// nothing, so callers can tell the two apart.
std::optional<std::string> tryReadFileBytes(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hashes the bytes as given without parsing them, so non-empty input need not be a certificate to
// get a result. The 32 digest bytes become 64 lowercase hex digits, high half first: 0xA7 gives
// "a7".
std::optional<std::string> derFingerprintSha256(std::string_view der) {
    if (der.empty()) return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
        return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

std::optional<std::string> certificateSubject(std::string_view der) {
    auto cert = parseDer(der);
    if (!cert) return std::nullopt;
    std::array<char, 512> buffer{};
    // With a buffer supplied, OpenSSL writes into it and allocates nothing. A longer subject is
    // cut to 511 characters plus the terminating zero.
    if (!X509_NAME_oneline(X509_get_subject_name(cert.get()), buffer.data(), static_cast<int>(buffer.size())))
        return std::nullopt;
    return std::string(buffer.data());
}

std::optional<std::string> certificateApplicationUri(std::string_view der) {
    auto cert = parseDer(der);
    if (!cert) return std::nullopt;
    // Returns a newly allocated list, which NamesPtr frees, or null when the certificate has no
    // such extension.
    NamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return std::nullopt;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        // Other kinds of names, such as DNS names and IP addresses, are passed over; the first URI
        // found is the answer.
        if (name->type != GEN_URI) continue;
        const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
        // Built from pointer and length, because an ASN.1 string carries its own length and may
        // contain zero bytes.
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                           static_cast<std::size_t>(ASN1_STRING_length(uri)));
    }
    return std::nullopt;
}

// Builds the pair in memory and touches no file. Each checked step that fails reports one line and
// returns nothing, with the owning pointers freeing what was made so far.
std::optional<GeneratedCertificate> generateApplicationCertificate(const std::string& applicationUri,
                                                                   const std::string& commonName,
                                                                   const CertificateLines& lines) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!ctx) {
        tell(lines, true, "[OpcUaCert] EVP_PKEY_CTX_new_id failed.");
        return std::nullopt;
    }
    EVP_PKEY* rawKey = nullptr;
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &rawKey) != 1) {
        tell(lines, true, "[OpcUaCert] RSA-2048 key generation failed.");
        return std::nullopt;
    }
    // Ownership is taken straight after generation, so every later return frees the key.
    PkeyPtr key(rawKey);
    X509Ptr cert(X509_new());
    if (!cert) {
        tell(lines, true, "[OpcUaCert] X509_new failed.");
        return std::nullopt;
    }
    // The version field counts from zero, so 2 means X.509 v3, the version that allows the
    // extensions added below.
    X509_set_version(cert.get(), 2);
    std::array<unsigned char, 8> serial{};
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) {
        tell(lines, true, "[OpcUaCert] RAND_bytes failed while generating a serial number.");
        return std::nullopt;
    }
    // Clears the top bit so the serial fits in eight bytes as a positive DER integer: a first byte
    // of 0xF3 becomes 0x73, where 0xF3 would need a zero byte in front.
    serial[0] &= 0x7F;
    BnPtr bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    if (!bn) {
        tell(lines, true, "[OpcUaCert] BN_bin2bn failed while generating a serial number.");
        return std::nullopt;
    }
    // Given an existing integer, this fills the certificate's own serial number and returns that
    // same object, so there is nothing to free.
    ASN1_INTEGER* serialNumber = BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    if (!serialNumber) {
        tell(lines, true, "[OpcUaCert] BN_to_ASN1_INTEGER failed while generating a serial number.");
        return std::nullopt;
    }
    // Both ends of the validity are offsets in seconds from the current time.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), key.get());
    // This pointer belongs to the certificate, so the entries added through it change the subject
    // in place and it must not be freed.
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Ostrel"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-issued. The name is copied here,
    // so both entries have to be in it already.
    X509_set_issuer_name(cert.get(), subject);
    // OPC UA expects the application URI in the subject alternative name;
    // certificateApplicationUri reads it back from there.
    const std::string san = "URI:" + applicationUri;
    if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,dataEncipherment") ||
        !addExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") ||
        !addExtension(cert.get(), NID_subject_alt_name, san.c_str())) {
        tell(lines, true,
             "[OpcUaCert] failed to add one or more required X.509v3 extensions "
             "(BasicConstraints/KeyUsage/ExtendedKeyUsage/SubjectAltName).");
        return std::nullopt;
    }
    // The signature covers all the fields set above, so any change to them has to come before this
    // call. Success is the signature's length, not 1, hence the comparison with zero.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        tell(lines, true, "[OpcUaCert] X509_sign failed.");
        return std::nullopt;
    }
    GeneratedCertificate out;
    // With a null output this only measures the encoding, so the string can be sized before the
    // second call fills it.
    const int derLength = i2d_X509(cert.get(), nullptr);
    if (derLength <= 0) {
        tell(lines, true, "[OpcUaCert] i2d_X509 (DER encoding) failed.");
        return std::nullopt;
    }
    out.certificateDer.resize(static_cast<std::size_t>(derLength));
    // i2d_X509 advances this pointer as it writes, so it is kept apart from the string's own data.
    auto* p = reinterpret_cast<unsigned char*>(out.certificateDer.data());
    if (i2d_X509(cert.get(), &p) != derLength) {
        tell(lines, true, "[OpcUaCert] i2d_X509 (DER encoding) failed.");
        return std::nullopt;
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so parseKey can later read the key without asking for one.
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        tell(lines, true, "[OpcUaCert] failed to PEM-encode the generated private key.");
        return std::nullopt;
    }
    char* data = nullptr;
    // The data stays inside the BIO and is not zero-terminated, so it is copied by length before
    // the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || !data) {
        tell(lines, true, "[OpcUaCert] PEM-encoded private key is empty.");
        return std::nullopt;
    }
    out.privateKeyPem.assign(data, static_cast<std::size_t>(size));
    return out;
}

bool ensureApplicationCertificate(const std::string& certPath, const std::string& keyPath,
                                  const std::string& applicationUri, const std::string& commonName,
                                  const CertificateLines& lines) {
    if (certPath.empty() || keyPath.empty()) {
        tell(lines, true,
             "[OpcUaCert] cannot ensure an application certificate — certPath/keyPath must both be non-empty.");
        return false;
    }
    std::lock_guard lock(certificateMutex());
    std::error_code ec;
    // Both files must exist for the reuse path. When either is absent, a new pair is generated and
    // written to both paths.
    if (fs::exists(certPath, ec) && fs::exists(keyPath, ec)) {
        // A pair that is not one is never replaced: it may be the operator's, and a new pair
        // would silently change the identity the servers trust.
        if (auto problem = pairProblem(certPath, keyPath)) {
            const std::string line = std::format(
                "[OpcUaCert] certificate '{}' and key '{}' are not a usable pair ({}) — refusing them; "
                "fix or remove both files.",
                platform::sanitizedForLog(certPath), platform::sanitizedForLog(keyPath),
                platform::sanitizedForLog(*problem));
            tell(lines, true, line);
            return false;
        }
        const std::string line = std::format("[OpcUaCert] reusing existing application certificate '{}' / '{}'.",
                                             platform::sanitizedForLog(certPath), platform::sanitizedForLog(keyPath));
        tell(lines, false, line);
        return true;
    }
    auto generated = generateApplicationCertificate(applicationUri, commonName, lines);
    if (!generated) return false;
    // Directories are made only after generation has succeeded, so a failed generation leaves the
    // disk as it was.
    if (!createParent(certPath, lines) || !createParent(keyPath, lines)) return false;
    // Each write names a temporary file of its own: the cause leaves that name out.
    const auto write = [&](const std::string& path, std::string_view bytes, bool ownerOnly, const char* what) {
        // Turns an exception from the write into a reported line and a false result, so the caller
        // sees a plain failure.
        try {
            platform::writeFileAtomic(path, bytes, ownerOnly);
            return true;
        } catch (const std::exception& e) {
            const auto line = [&](std::string_view why) {
                return std::format("[OpcUaCert] failed writing {} to '{}': {}", what, platform::sanitizedForLog(path),
                                   platform::sanitizedForLog(why));
            };
            tell(lines, true, line(e.what()), line(platform::withoutTemporaryNames(e.what())));
            return false;
        }
    };
    // The key goes first: if it cannot be written, no certificate is written without its key. If
    // only the certificate write fails and none was there before, the next call finds the pair
    // incomplete and generates again.
    if (!write(keyPath, generated->privateKeyPem, true, "private key")) return false;
    if (!write(certPath, generated->certificateDer, false, "certificate")) return false;
    // Goes to the log even when a line callback is given, unlike the other lines of this function.
    spdlog::warn(
        "[OpcUaCert] generated self-signed OPC-UA application certificate → '{}' (applicationUri='{}', "
        "commonName='{}'). Replace with a CA-issued or manually provisioned certificate if this gateway must "
        "interoperate with a site's own PKI policy.",
        platform::sanitizedForLog(certPath), platform::sanitizedForLog(applicationUri),
        platform::sanitizedForLog(commonName));
    return true;
}

}  // namespace ostrel::opcua

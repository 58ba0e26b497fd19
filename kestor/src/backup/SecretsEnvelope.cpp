/*
 * Seals backup secrets under a passphrase into a JSON envelope and opens such an envelope again.
 * Both directions derive an AES-256 key from passphrase, salt and iteration count, then run GCM
 * with a label as associated data. The label and the envelope's text fields are built from the
 * same constants, so sealing and opening must agree on them byte for byte. Derived keys and the
 * cipher work buffers are wiped on every return path through their destructors.
 */
#include "backup/SecretsEnvelope.h"

#include <climits>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace ostrel::backup {

namespace {

using nlohmann::json;

// These two names are written into the envelope, compared on opening and included in the
// authenticated label. Changing either makes existing envelopes unopenable.
constexpr const char* kKdfName = "PBKDF2-HMAC-SHA256";
constexpr const char* kCipherName = "AES-256-GCM";
// Sealing uses these sizes, and opening rejects a salt, nonce or tag of any other length.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kKeyBytes = 32;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// A derived key that is wiped however the scope is left.
struct DerivedKey {
    unsigned char bytes[kKeyBytes] = {};
    ~DerivedKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// A work buffer that is wiped however the scope is left.
struct WipedBuffer {
    std::vector<unsigned char> bytes;
    explicit WipedBuffer(std::size_t size) : bytes(size) {}
    ~WipedBuffer() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

bool deriveKey(std::string_view passphrase, const unsigned char* salt, std::size_t saltSize, std::int64_t iterations,
               DerivedKey& key) {
    // OpenSSL takes the length and the count as int, so larger values are refused before the casts
    // below could change them. A count of zero or less is refused too.
    if (passphrase.size() > static_cast<std::size_t>(INT_MAX) || iterations <= 0 || iterations > INT_MAX) return false;
    return PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt, static_cast<int>(saltSize),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(kKeyBytes), key.bytes) == 1;
}

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The envelope's count when it is a JSON integer within the range opened.
std::optional<std::int64_t> openableIterations(const json& envelope) {
    if (!envelope.is_object()) return std::nullopt;
    const auto it = envelope.find("iterations");
    if (it == envelope.end() || !it->is_number_integer()) return std::nullopt;
    // A JSON integer above the signed 64-bit range is held unsigned, and 18446744073709551615
    // would convert to -1. The upper bound is therefore tested before the conversion to a signed
    // value.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxOpenIterations))
        return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < kMinOpenIterations || v > kMaxOpenIterations) return std::nullopt;
    return v;
}

}  // namespace

// Text authenticated along with the ciphertext but not encrypted. Since it carries the iteration
// count, an envelope opens only with the count it was sealed with. The exact spelling is part of
// the format.
std::string backupSecretsLabel(std::int64_t iterations) {
    return std::string("ostrel-backup-secrets|1|") + kKdfName + "|" + kCipherName + "||" + std::to_string(iterations);
}

// Overwrites the characters but keeps the length, so the text does not become empty.
// OPENSSL_cleanse is used because a plain memset before destruction may be optimised away.
void wipeText(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

// Anything but a string member of an object reads as empty text, so callers need no separate shape
// checks and nothing throws.
std::string textMember(const json& value, std::string_view name) {
    if (!value.is_object()) return {};
    const auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string base64Encode(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Every started group of 3 bytes becomes 4 characters: a 16-byte salt gives 4 * ((16 + 2) / 3)
    // = 24.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // The block encoder writes a closing NUL beyond the characters.
    std::vector<unsigned char> buffer(out.size() + 1);
    const int n = EVP_EncodeBlock(buffer.data(), bytesOf(bytes), static_cast<int>(bytes.size()));
    out.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.empty()) return std::string();
    if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    // The block decoder counts padding as decoded zero bytes, so they are subtracted afterwards.
    // "YQ==" decodes to 3 bytes, and removing 2 for the padding leaves the single byte "a".
    std::size_t padding = 0;
    if (text[text.size() - 1] == '=') ++padding;
    if (text[text.size() - 2] == '=') ++padding;
    WipedBuffer buffer(text.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(buffer.bytes.data(), bytesOf(text), static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) < padding) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buffer.bytes.data()), static_cast<std::size_t>(n) - padding);
}

BackupSecretsStatus sealBackupSecrets(std::string_view passphrase, std::string_view plaintext, json& out) {
    // The margin keeps the buffer size, plaintext plus tag, within int as well.
    if (plaintext.size() > static_cast<std::size_t>(INT_MAX - 64)) return BackupSecretsStatus::SecretsError;
    unsigned char salt[kSaltBytes];
    unsigned char nonce[kNonceBytes];
    // GCM must not see the same key and nonce twice. A fresh salt gives each seal its own key even
    // when the passphrase repeats, and the nonce is drawn anew as well.
    if (RAND_bytes(salt, sizeof salt) != 1 || RAND_bytes(nonce, sizeof nonce) != 1)
        return BackupSecretsStatus::SecretsError;
    DerivedKey key;
    if (!deriveKey(passphrase, salt, sizeof salt, kSealIterations, key)) return BackupSecretsStatus::SecretsError;

    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return BackupSecretsStatus::SecretsError;
    const std::string label = backupSecretsLabel(kSealIterations);
    // GCM ciphertext is as long as the plaintext. The extra bytes also keep the buffer non-empty
    // for an empty plaintext, so its pointer is not null, which OpenSSL would take as a request to
    // add associated data.
    WipedBuffer sealed(plaintext.size() + kTagBytes);
    unsigned char tag[kTagBytes];
    int produced = 0;
    int last = 0;
    int ignored = 0;
    // The order matters: cipher first, then nonce length, then key and nonce. The update with a
    // null output feeds the label as associated data and has to precede the plaintext. The tag
    // exists only after the final call.
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &ignored, bytesOf(label), static_cast<int>(label.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), sealed.bytes.data(), &produced, bytesOf(plaintext),
                          static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), sealed.bytes.data() + produced, &last) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
    if (!ok) return BackupSecretsStatus::SecretsError;

    const std::string_view ciphertext(reinterpret_cast<const char*>(sealed.bytes.data()),
                                      static_cast<std::size_t>(produced + last));
    // `out` is replaced only once every step has succeeded. Salt, nonce and count are stored in
    // clear because opening needs them to derive the key again.
    out = json{{"mode", "encrypted"},
               {"version", 1},
               {"kdf", kKdfName},
               {"iterations", kSealIterations},
               {"cipher", kCipherName},
               {"salt", base64Encode({reinterpret_cast<const char*>(salt), sizeof salt})},
               {"nonce", base64Encode({reinterpret_cast<const char*>(nonce), sizeof nonce})},
               {"ciphertext", base64Encode(ciphertext)},
               {"tag", base64Encode({reinterpret_cast<const char*>(tag), sizeof tag})}};
    return BackupSecretsStatus::Ok;
}

BackupSecretsStatus openSecretsEnvelope(std::string_view passphrase, const json& envelope, std::string& out) {
    if (textMember(envelope, "kdf") != kKdfName || textMember(envelope, "cipher") != kCipherName)
        return BackupSecretsStatus::SecretsMalformed;
    const auto iterations = openableIterations(envelope);
    if (!iterations) return BackupSecretsStatus::SecretsMalformed;
    const auto salt = base64Decode(textMember(envelope, "salt"));
    const auto nonce = base64Decode(textMember(envelope, "nonce"));
    const auto ciphertext = base64Decode(textMember(envelope, "ciphertext"));
    const auto tag = base64Decode(textMember(envelope, "tag"));
    // A missing member decodes to zero bytes, so the length checks also reject an absent salt,
    // nonce or tag. An empty ciphertext passes, as an empty plaintext seals to one.
    if (!salt || !nonce || !ciphertext || !tag || salt->size() != kSaltBytes || nonce->size() != kNonceBytes ||
        tag->size() != kTagBytes || ciphertext->size() > static_cast<std::size_t>(INT_MAX - 64))
        return BackupSecretsStatus::SecretsMalformed;

    DerivedKey key;
    if (!deriveKey(passphrase, bytesOf(*salt), salt->size(), *iterations, key)) return BackupSecretsStatus::SecretsError;

    // Rebuilt from the envelope's own count, so an altered count changes both the key and the
    // label and the tag check fails.
    const std::string label = backupSecretsLabel(*iterations);
    WipedBuffer opened(ciphertext->size() + kTagBytes);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int produced = 0;
    int last = 0;
    int ignored = 0;
    // The control call takes a non-const pointer, hence a copy of the tag.
    std::string expectedTag = *tag;
    // Mirrors the sealing order, except that the expected tag is set before the final call, which
    // is where it is compared.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce->size()), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, bytesOf(*nonce)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &ignored, bytesOf(label), static_cast<int>(label.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), opened.bytes.data(), &produced, bytesOf(*ciphertext),
                          static_cast<int>(ciphertext->size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), expectedTag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), opened.bytes.data() + produced, &last) == 1;
    // A failed tag check cannot tell a wrong passphrase from altered data, so both give this
    // status. The decrypted bytes are not authenticated until the final call succeeds, which is
    // why `out` stays untouched up to here.
    if (!ok) return BackupSecretsStatus::PassphraseWrong;
    out.assign(reinterpret_cast<const char*>(opened.bytes.data()), static_cast<std::size_t>(produced + last));
    return BackupSecretsStatus::Ok;
}

}  // namespace ostrel::backup

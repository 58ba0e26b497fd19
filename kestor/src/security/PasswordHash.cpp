/*
 * Derives, formats and checks stored password hashes with OpenSSL. hashPassword draws a salt,
 * derives a key and joins both as hex; verifyPasswordHash splits that text at the colon, derives
 * again with the stored salt and compares raw bytes. A failed derivation throws while hashing but
 * counts as a mismatch while verifying.
 */
#include "security/PasswordHash.h"

#include <cstdlib>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

namespace ostrel::security {

std::string hexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that bytes from 0x80 up do not become negative indexes: 0xA7 gives "a7".
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::string hexDecode(std::string_view hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    // Written as i + 1 because size() - 1 would wrap around on empty text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], '\0'};
        out.push_back(static_cast<char>(static_cast<unsigned char>(std::strtoul(pair, nullptr, 16))));
    }
    return out;
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt) {
    unsigned char key[kDerivedKeyBytes];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          kPbkdf2Iterations, EVP_sha256(), sizeof key, key) != 1)
        throw std::runtime_error("[AuthManager] PBKDF2 hashing failed");
    std::string out(reinterpret_cast<const char*>(key), sizeof key);
    // A plain memset of a buffer about to go out of scope could be optimized away; this call is
    // not.
    OPENSSL_cleanse(key, sizeof key);
    return out;
}

std::string hashPassword(std::string_view password) {
    unsigned char salt[16];
    if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("[AuthManager] failed to generate random salt");
    // The raw salt bytes go into the derivation, not their hex text, which is why
    // verifyPasswordHash decodes the salt first.
    const std::string saltBytes(reinterpret_cast<const char*>(salt), sizeof salt);
    return hexEncode(saltBytes) + ":" + hexEncode(pbkdf2Sha256(password, saltBytes));
}

bool isStoredPasswordForm(std::string_view stored) {
    // The size test must come first: it makes reading index 32 valid.
    if (stored.size() != 32 + 1 + 2 * kDerivedKeyBytes || stored[32] != ':') return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (i == 32) continue;
        const char c = stored[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Empty texts are settled first, since an empty view may carry a null pointer.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool verifyPasswordHash(std::string_view password, std::string_view stored) {
    const auto colon = stored.find(':');
    if (stored.empty() || colon == std::string_view::npos) {
        spdlog::warn("[AuthManager] malformed password hash in user store");
        return false;
    }
    const std::string salt = hexDecode(stored.substr(0, colon));
    // Comparing decoded bytes means that upper-case hex digits in the stored text match as well.
    const std::string expected = hexDecode(stored.substr(colon + 1));
    std::string derived;
    try {
        derived = pbkdf2Sha256(password, salt);
    } catch (const std::exception&) {
        return false;
    }
    return expected.size() == kDerivedKeyBytes && constantTimeEquals(derived, expected);
}

}  // namespace ostrel::security

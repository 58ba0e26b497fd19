/*
 * Generates and checks one-time codes and recovery codes, and encodes secrets for authenticator
 * apps. verify normalizes the typed code, turns the time into a step and compares the code with
 * the hotp values of the neighbouring steps. Nothing is remembered between calls: the caller has
 * to keep the step verify returns and pass it back as lastStep, or the same code would be accepted
 * again.
 */
#include "security/Totp.h"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace ostrel::security::Totp {

namespace {

constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Leaves out i, l, o and u. normalizeRecoveryCode reads the first three as the digits they
// resemble and refuses u. The 32 characters let five random bits pick one.
constexpr char kRecovery[] = "0123456789abcdefghjkmnpqrstvwxyz";

const EVP_MD* digestOf(TotpAlgorithm algorithm) {
    switch (algorithm) {
        case TotpAlgorithm::sha256: return EVP_sha256();
        case TotpAlgorithm::sha512: return EVP_sha512();
        default: return EVP_sha1();
    }
}

}  // namespace

std::string generateSecret() {
    unsigned char bytes[20];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("[Totp] failed to generate a random secret");
    std::string out(reinterpret_cast<const char*>(bytes), sizeof bytes);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return out;
}

std::string base32Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole characters: 20 bytes are 160 bits, and (160 + 4) / 5 gives 32.
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        // Bits already written are not cleared; they move up and the mask with 31 hides them.
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(kBase32[(buffer >> bits) & 31]);
        }
    }
    // The remaining bits are filled with zeros on the right and no "=" is added: the byte 0xFF
    // gives 11111 and 11100, so "74".
    if (bits > 0) out.push_back(kBase32[(buffer << (5 - bits)) & 31]);
    return out;
}

std::optional<std::string> base32Decode(std::string_view text) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '-') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a';
        else if (c >= '2' && c <= '7') v = c - '2' + 26;
        // Once a "=" was seen, only further padding, spaces and hyphens may follow.
        if (v < 0 || padding) return std::nullopt;
        buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Five or more bits left over mean a surplus character: a lone "A" leaves 5 and is refused,
    // while "74" carries 10 bits, yields 0xFF and leaves 2.
    if (bits >= 5) return std::nullopt;
    return out;
}

std::uint32_t hotp(std::string_view key, std::uint64_t counter, int digits, TotpAlgorithm algorithm) {
    unsigned char message[8];
    // Fills the message from the end, so the counter is hashed with its highest byte first, as
    // HOTP requires.
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(counter & 0xFF);
        counter >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The offset below is at most 15, so the four reads end at index 18 at the latest; a digest of
    // at least 20 bytes keeps them inside.
    if (!HMAC(digestOf(algorithm), key.data(), static_cast<int>(key.size()), message, sizeof message, mac, &len) ||
        len < 20)
        throw std::runtime_error("[Totp] HMAC failed");
    const unsigned offset = mac[len - 1] & 0x0F;
    const std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                                (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    // Ten to the power of digits, which fits 32 bits only up to nine digits. With six, 1234567890
    // is cut to 567890.
    std::uint32_t modulus = 1;
    for (int i = 0; i < digits; ++i) modulus *= 10;
    return value % modulus;
}

// Restores the leading zeros a number loses: 4711 at width 6 becomes "004711". A longer number is
// not shortened.
std::string formatCode(std::uint32_t value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

std::optional<std::string> normalizeCode(std::string_view code) {
    std::string out;
    for (char c : code) {
        if (c == ' ') continue;
        if (c < '0' || c > '9') return std::nullopt;
        out.push_back(c);
    }
    if (out.size() != static_cast<std::size_t>(kDigits)) return std::nullopt;
    return out;
}

// Accepts the codes of the previous, current and next step, so the clocks may differ by about one
// period, and returns the step that matched.
std::optional<std::uint64_t> verify(std::string_view key, std::string_view code, std::int64_t unixSeconds,
                                    std::uint64_t lastStep) {
    const auto normalized = normalizeCode(code);
    if (!normalized || key.empty()) return std::nullopt;
    const std::uint64_t step = unixSeconds < 0 ? 0 : static_cast<std::uint64_t>(unixSeconds) / kPeriodSeconds;
    std::optional<std::uint64_t> match;
    // Every candidate is computed and compared, whatever the outcome.
    for (std::uint64_t candidate = step == 0 ? 0 : step - 1; candidate <= step + 1; ++candidate) {
        const std::string expected = formatCode(hotp(key, candidate, kDigits, TotpAlgorithm::sha1), kDigits);
        // Both texts are kDigits long, one checked by normalizeCode and the other padded by
        // formatCode, so the comparison stays in bounds.
        const bool equal = CRYPTO_memcmp(expected.data(), normalized->data(), expected.size()) == 0;
        // Refuses used steps: with lastStep 100 the code of step 100 fails, while that of 101
        // still passes.
        if (equal && candidate > lastStep && !match) match = candidate;
    }
    return match;
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a two-byte UTF-8 character such as C3 A4 becomes "%C3%A4".
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// The algorithm, digits and period named here must stay those verify uses, or an app would show
// codes that never match. The secret is inserted unescaped, so it must already be base32.
std::string provisioningUri(std::string_view issuer, std::string_view accountName, std::string_view base32Secret) {
    const std::string escapedIssuer = percentEncode(issuer);
    return "otpauth://totp/" + escapedIssuer + ":" + percentEncode(accountName) + "?secret=" +
           std::string(base32Secret) + "&issuer=" + escapedIssuer + "&algorithm=SHA1&digits=" +
           std::to_string(kDigits) + "&period=" + std::to_string(kPeriodSeconds);
}

std::string generateRecoveryCode() {
    unsigned char bytes[10];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("[Totp] failed to generate a recovery code");
    std::string out;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // 256 is a multiple of 32, so the mask favours no character; ten of them carry 50 random
        // bits.
        out.push_back(kRecovery[bytes[i] & 31]);
        if (i == 4) out.push_back('-');
    }
    OPENSSL_cleanse(bytes, sizeof bytes);
    return out;
}

// The result has no hyphen, unlike the text from generateRecoveryCode, so a generated code needs
// the same treatment before the two are compared.
std::optional<std::string> normalizeRecoveryCode(std::string_view code) {
    std::string out;
    for (char c : code) {
        if (c == '-' || c == ' ') continue;
        // Lower-casing comes first so that I, L and O also reach the replacements below.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == 'i' || c == 'l') c = '1';
        if (c == 'o') c = '0';
        if (std::string_view(kRecovery).find(c) == std::string_view::npos) return std::nullopt;
        out.push_back(c);
    }
    if (out.size() != 10) return std::nullopt;
    return out;
}

}  // namespace ostrel::security::Totp

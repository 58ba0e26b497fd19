/*
 * Builds and recognises placeholders that stand for secrets in request text, and swaps them for
 * the values at send time. A placeholder is the opening, a name, a colon, the process nonce and
 * the closing; parsePlaceholderAt is the one place that decides whether a text is one, and
 * collecting, substituting and percent-encoding all rely on it. Text to be percent-encoded has to
 * be encoded with its placeholders kept before substituteSecrets runs, since an encoded
 * placeholder is no longer recognised.
 */
#include "outbound/SecretPlaceholder.h"

#include <fcntl.h>
#include <sys/random.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace ostrel::api {

// Accepts 1 to 64 ASCII characters. The colon must stay excluded, because parsePlaceholderAt ends
// the name at the first one.
bool isValidSecretName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string outboundSecretStoreName(std::string_view name) { return "outbound-" + std::string(name); }

// Drawn once, on first use, and constant until the process ends, so a placeholder made by an
// earlier process is left as plain text.
const std::string& secretPlaceholderNonce() {
    static const std::string nonce = [] {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        for (int i = 0; i < 16; ++i) {
            std::uint32_t value = 0;
            // Repeats after an interrupted or short read; a digit is made only from a complete
            // value, whose top four bits pick it.
            while (::getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
            }
            out += kHex[value >> 28];
        }
        return out;
    }();
    return nonce;
}

std::string makeSecretPlaceholder(std::string_view name) {
    return std::string(kPlaceholderOpening) + std::string(name) + ":" + secretPlaceholderNonce() +
           std::string(kPlaceholderClosing);
}

// Returns the match only when the whole form stands at `p`. Lengths are in bytes: for the name
// "db" it is 17 + 2 + 1 + 16 + 3 = 39.
std::optional<PlaceholderMatch> parsePlaceholderAt(std::string_view text, std::size_t p) {
    // Also keeps the substr calls in range, since substr throws when it starts past the end.
    if (text.size() <= p + kPlaceholderOpening.size()) return std::nullopt;
    if (text.substr(p, kPlaceholderOpening.size()) != kPlaceholderOpening) return std::nullopt;
    const std::size_t nameStart = p + kPlaceholderOpening.size();
    const std::size_t colon = text.find(':', nameStart);
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(nameStart, colon - nameStart);
    if (!isValidSecretName(name)) return std::nullopt;
    const std::string& nonce = secretPlaceholderNonce();
    if (text.substr(colon + 1, nonce.size()) != nonce) return std::nullopt;
    if (text.substr(colon + 1 + nonce.size(), kPlaceholderClosing.size()) != kPlaceholderClosing) return std::nullopt;
    return PlaceholderMatch{kPlaceholderOpening.size() + name.size() + 1 + nonce.size() + kPlaceholderClosing.size(),
                            std::string(name)};
}

// Gives each name once, in order of first appearance.
std::vector<std::string> collectPlaceholderNames(std::string_view text) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while ((pos = text.find(kPlaceholderOpening, pos)) != std::string_view::npos) {
        if (auto m = parsePlaceholderAt(text, pos)) {
            if (std::find(names.begin(), names.end(), m->name) == names.end()) names.push_back(m->name);
            pos += m->length;
        } else {
            // Skips only the opening, so a valid placeholder inside the text after a broken one is
            // still found.
            pos += kPlaceholderOpening.size();
        }
    }
    return names;
}

bool containsPlaceholderOpening(std::string_view text) {
    return text.find(kPlaceholderOpening) != std::string_view::npos;
}

std::string jsonEscapeContents(std::string_view text) {
    // The replace handler turns invalid UTF-8 into U+FFFD where dump would otherwise throw.
    const std::string dumped =
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Drops the quotes that dump puts around the string: a"b is dumped as "a\"b" and returned as
    // a\"b.
    return dumped.substr(1, dumped.size() - 2);
}

// Works in one pass from left to right. An inserted value is not scanned again, so a secret that
// contains placeholder text does not pull in another secret.
std::string substituteSecrets(std::string_view text, SecretEncoding encoding, const SecretLookup& lookup) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text.find(kPlaceholderOpening, pos);
        if (at == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, at - pos));
        const auto m = parsePlaceholderAt(text, at);
        if (!m) {
            out.append(kPlaceholderOpening);
            pos = at + kPlaceholderOpening.size();
            continue;
        }
        const auto value = lookup ? lookup(m->name) : std::nullopt;
        // A name without a value, or an empty lookup, leaves the placeholder as written.
        if (!value) {
            out.append(text.substr(at, m->length));
        } else if (encoding == SecretEncoding::JsonString) {
            out += jsonEscapeContents(*value);
        } else if (encoding == SecretEncoding::Percent) {
            out += percentEncode(*value, false);
        } else {
            out += *value;
        }
        pos = at + m->length;
    }
}

// Encodes all but ASCII letters, digits and four marks: "a b/" becomes "a%20b%2F".
std::string percentEncode(std::string_view text, bool keepPlaceholders) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (keepPlaceholders) {
            if (auto m = parsePlaceholderAt(text, i)) {
                out.append(text.substr(i, m->length));
                i += m->length;
                continue;
            }
        }
        // Unsigned, because a negative char would give a negative index into kHex.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        ++i;
    }
    return out;
}

}  // namespace ostrel::api

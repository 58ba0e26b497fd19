#pragma once
// Secret placeholders: texts that name an outbound secret and carry this
// process's nonce; the sender puts the value in at send time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::api {

inline constexpr std::string_view kPlaceholderOpening = "\xE2\x9F\xA6ostrel-secret:";  // U+27E6 + "ostrel-secret:"
inline constexpr std::string_view kPlaceholderClosing = "\xE2\x9F\xA7";                // U+27E7

enum class SecretEncoding { Raw = 0, JsonString = 1, Percent = 2 };

bool isValidSecretName(std::string_view name);
std::string outboundSecretStoreName(std::string_view name);

const std::string& secretPlaceholderNonce();
std::string makeSecretPlaceholder(std::string_view name);

struct PlaceholderMatch {
    std::size_t length = 0;
    std::string name;
};
std::optional<PlaceholderMatch> parsePlaceholderAt(std::string_view text, std::size_t position);
std::vector<std::string> collectPlaceholderNames(std::string_view text);
bool containsPlaceholderOpening(std::string_view text);

using SecretLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::string substituteSecrets(std::string_view text, SecretEncoding encoding, const SecretLookup& lookup);

std::string percentEncode(std::string_view text, bool keepPlaceholders);

// The contents of a JSON string literal for `text`, invalid UTF-8 as U+FFFD.
std::string jsonEscapeContents(std::string_view text);

}  // namespace ostrel::api

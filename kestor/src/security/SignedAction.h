#pragma once
// The kinds of signed actions and what a signature means, with the text forms
// the signature chain stores.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::security {

enum class SignedActionKind : std::int32_t { tagWrite = 0, resourceChange = 1 };
enum class SignatureMeaning : std::int32_t { approved = 0, reviewed = 1, responsibility = 2 };

// Exact, case-sensitive, whole-string matches.
std::optional<SignedActionKind> parseSignedActionKind(std::string_view text);
std::optional<SignatureMeaning> parseSignatureMeaning(std::string_view text);
// Empty for any number outside the enumeration.
std::string signedActionKindName(SignedActionKind kind);
std::string signatureMeaningName(SignatureMeaning meaning);

}  // namespace ostrel::security

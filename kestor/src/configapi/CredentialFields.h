#pragma once
// Credential fields kept in clear inside a configuration document, and their
// redaction for replies that show the document.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::configapi {

// The redaction mark: three U+2022 characters.
inline constexpr const char* kRedactionMark = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// JSON pointers of credential fields that hold a non-empty text other than the mark.
std::vector<std::string> plainCredentialPaths(const nlohmann::json& document);

// The project file's text with every such field replaced by the mark, written
// as the gateway writes the file; the text unchanged when none is found or it
// is not a JSON object.
std::string maskPlainCredentialsInText(const std::string& text);

}  // namespace ostrel::configapi

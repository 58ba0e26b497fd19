#pragma once
// The project file's text as it may be shown to a client: every credential
// kept in clear replaced by the redaction mark.

#include <optional>
#include <string>

namespace ostrel::backup {

// Written as the gateway writes the project file; the text unchanged when it
// holds no clear credential or is not a JSON object.
std::string maskPlainCredentialsInText(const std::string& text);
// The same, but nothing for a text that is not JSON: where its credentials are
// cannot be told, so it must not be shown at all.
std::optional<std::string> maskPlainCredentialsForShowing(const std::string& text);

}  // namespace ostrel::backup

#pragma once
// The project file's text as it may be shown to a client: every credential
// kept in clear replaced by the redaction mark.

#include <string>

namespace ostrel::backup {

// Written as the gateway writes the project file; the text unchanged when it
// holds no clear credential or is not a JSON object.
std::string maskPlainCredentialsInText(const std::string& text);

}  // namespace ostrel::backup

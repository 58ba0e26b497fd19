#pragma once
// Texts for the SMS and voice provider held to its documented length limits: over them the
// provider refuses the message, and the page is lost.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::api {

// The provider counts characters as UTF-16 code units (a character beyond U+FFFF is two).
inline constexpr std::size_t kSmsBodyMaxCharacters = 1600;
inline constexpr std::size_t kTwimlMaxCharacters = 4000;

// The body as it is when within the limit; otherwise cut at a character boundary and ended
// with "…", the whole within the limit.
std::string smsBodyWithinLimit(std::string_view body);

// The call's TwiML document speaking the message, within the limit once escaped: control bytes
// are spoken as blanks (XML does not allow them), and a message too long is cut as above.
std::string callTwiml(std::string_view message);

}  // namespace ostrel::api

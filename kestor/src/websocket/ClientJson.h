#pragma once
// JSON that a client sent (a WebSocket message or a request body), read so
// that no input can raise past the caller: nesting is bounded, and text that
// is not UTF-8 (directly or through \u escapes) is refused rather than
// echoed back later.

#include <cstddef>
#include <string>
#include <string_view>

namespace Json {
class Value;
}

namespace ostrel::api {

inline constexpr std::size_t kMaxClientJsonDepth = 128;

enum class ClientJsonError { None, NotJson, TooDeep, NotUtf8 };

// Never throws. On failure `out` is null and the error says why.
ClientJsonError parseClientJson(std::string_view text, Json::Value& out);

// "Invalid JSON", "JSON nested too deeply", "Invalid UTF-8".
std::string clientJsonErrorText(ClientJsonError error);

}  // namespace ostrel::api

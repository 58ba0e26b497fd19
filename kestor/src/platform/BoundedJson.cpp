#include "platform/BoundedJson.h"

namespace ostrel::platform {

nlohmann::json parseBoundedJson(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return nlohmann::json(nlohmann::json::value_t::discarded);
        } else if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    return nlohmann::json::parse(text, nullptr, false, false);
}

}  // namespace ostrel::platform

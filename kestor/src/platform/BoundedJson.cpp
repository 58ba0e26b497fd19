/*
 * Bounds JSON in both directions. Text is scanned for its nesting before the parser sees it, and a
 * dump goes through a sink that stops the serializer part way once its output would pass the cap.
 * The scan needs only a counter and two flags, so deep input costs it no stack.
 */
#include "platform/BoundedJson.h"

#include <memory>

namespace ostrel::platform {

namespace {

// Unwinds the serializer from inside a write; dumpWithin catches this type alone, so the
// serializer's own errors still reach the caller.
struct PastTheCap {};

// Collects what the serializer writes and gives up past the cap.
class CappedText final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit CappedText(std::size_t cap) : cap_(cap) {}
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, std::size_t length) override {
        // text never exceeds cap_, so the subtraction cannot wrap. With a cap of 10 and 8 bytes
        // held, 2 more fit and 3 throw.
        if (length > cap_ - text.size()) throw PastTheCap{};
        text.append(s, length);
    }
    std::string text;

private:
    std::size_t cap_;
};

}  // namespace

bool nestsDeeperThan(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // An escape covers one character, so an escaped quote does not end the string and
            // brackets after it stay uncounted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            // [[1]] reaches depth 2: it passes with maxDepth 2 and stops at the second bracket
            // with maxDepth 1.
            if (++depth > maxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    return false;
}

nlohmann::json parseBoundedJson(std::string_view text, std::size_t maxDepth) {
    if (nestsDeeperThan(text, maxDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
    // No callback, no exceptions, no comments accepted: a syntax error also comes back as a
    // discarded value.
    return nlohmann::json::parse(text, nullptr, false, false);
}

std::optional<std::string> dumpWithin(const nlohmann::json& value, int indent, std::size_t maxBytes,
                                      nlohmann::json::error_handler_t handler) {
    auto out = std::make_shared<CappedText>(maxBytes);
    try {
        nlohmann::detail::serializer<nlohmann::json> serializer(out, ' ', handler);
        if (indent >= 0) serializer.dump(value, true, false, static_cast<unsigned int>(indent));
        else serializer.dump(value, false, false, 0);
    } catch (const PastTheCap&) {
        return std::nullopt;
    }
    return std::move(out->text);
}

}  // namespace ostrel::platform

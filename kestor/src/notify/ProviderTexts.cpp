#include "notify/ProviderTexts.h"

#include "notify/GraphemeBoundaries.h"
#include "platform/TextCodecs.h"

#include <algorithm>

namespace ostrel::api {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // one code unit

// Bytes of the character starting at `pos`: a lead byte without its continuation bytes counts
// as a character of its own, so a cut never falls inside a well-formed one.
std::size_t characterBytes(std::string_view text, std::size_t pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    const std::size_t n = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n == 1 || pos + n > text.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    return n;
}

std::size_t utf16Units(std::size_t bytes) { return bytes == 4 ? 2 : 1; }

// The longest head of the text whose cost, with "…" after it, stays within `limit`, or the
// whole text when it fits as it is. `cost` gives the code units one character takes. `next`
// gives where the piece starting at a position ends: a character, or a whole cluster, so that
// no mark is parted from its letter.
template <typename Cost, typename Next>
std::string_view headWithin(std::string_view text, std::size_t limit, Cost cost, Next next, bool& cut) {
    std::size_t total = 0, fitting = 0, pos = 0;
    cut = false;
    while (pos < text.size()) {
        const std::size_t end = next(text, pos);
        for (std::size_t at = pos; at < end;) {
            const std::size_t n = std::min(characterBytes(text, at), end - at);
            total += cost(text.substr(at, n));
            at += n;
        }
        if (total + 1 <= limit) fitting = end;  // room left for "…"
        if (total > limit) {
            cut = true;
            return text.substr(0, fitting);
        }
        pos = end;
    }
    return text;
}

// Cut between clusters; a first cluster too long on its own for the limit (a letter under
// thousands of marks) is cut between characters instead of leaving nothing.
template <typename Cost>
std::string_view headWithin(std::string_view text, std::size_t limit, Cost cost, bool& cut) {
    GraphemeBoundaries clusters(text);
    const auto head = headWithin(text, limit, cost, [&](std::string_view, std::size_t p) { return clusters.after(p); }, cut);
    if (!cut || !head.empty()) return head;
    return headWithin(text, limit, cost, [](std::string_view t, std::size_t p) { return p + characterBytes(t, p); },
                      cut);
}

}  // namespace

std::string smsBodyWithinLimit(std::string_view body) {
    bool cut = false;
    const auto head =
        headWithin(body, kSmsBodyMaxCharacters, [](std::string_view c) { return utf16Units(c.size()); }, cut);
    return cut ? std::string(head) + std::string(kEllipsis) : std::string(head);
}

std::string callTwiml(std::string_view message) {
    constexpr std::string_view kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Response><Say>";
    constexpr std::string_view kTail = "</Say></Response>";
    std::string spoken(message);
    for (auto& c : spoken)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    // Counted as the provider reads it: escaped, inside the document.
    const auto escapedUnits = [](std::string_view c) -> std::size_t {
        switch (c[0]) {
        case '&': return 5;
        case '<':
        case '>': return 4;
        case '"':
        case '\'': return 6;
        default: return utf16Units(c.size());
        }
    };
    bool cut = false;
    const auto head = headWithin(spoken, kTwimlMaxCharacters - kHead.size() - kTail.size(), escapedUnits, cut);
    std::string said = platform::xmlEscape(head);
    if (cut) said += kEllipsis;
    return std::string(kHead) + said + std::string(kTail);
}

}  // namespace ostrel::api

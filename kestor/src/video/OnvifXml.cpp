/*
 * Reads elements, attributes and hosts by scanning text, without building a tree. Namespace
 * prefixes are skipped, not resolved, so an element is found whatever prefix the camera chose.
 * findXmlElement() pairs an opening tag with the next closing tag of the same name, using the
 * small matchers above it; extractElement() adds unescaping. Matches are views into the caller's
 * text, so that text must outlive them.
 */
#include "video/OnvifXml.h"

#include <openssl/evp.h>

namespace ostrel::video {

namespace {

// Decides both what may form a prefix and where a name ends.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Position just after "[prefix:]name" starting at `at`, or npos.
std::size_t matchQualifiedName(std::string_view text, std::size_t at, std::string_view name) {
    // Requires at to be no greater than the text size, or substr throws. What follows the name is
    // not checked here: "Uri" also matches the start of "UriList", and openingTagEnd() has to turn
    // that down.
    if (text.substr(at, name.size()) == name) {
        // Without a prefix; the prefixed reading below may also fit.
        const std::size_t plain = at + name.size();
        // The name can itself be the prefix: in "PTZ:PTZ" the plain reading would stop at 3, in
        // front of the colon, while the prefixed one gives 7.
        std::size_t r = at;
        while (r < text.size() && isWordChar(text[r])) ++r;
        if (r > at && r < text.size() && text[r] == ':' && text.substr(r + 1, name.size()) == name)
            return r + 1 + name.size();
        return plain;
    }
    std::size_t r = at;
    while (r < text.size() && isWordChar(text[r])) ++r;
    if (r > at && r < text.size() && text[r] == ':' && text.substr(r + 1, name.size()) == name)
        return r + 1 + name.size();
    return std::string_view::npos;
}

// Position just after "</[prefix:]name>" at `at`, or npos.
std::size_t matchClosingTag(std::string_view text, std::size_t at, std::string_view name) {
    if (text.substr(at, 2) != "</") return std::string_view::npos;
    const std::size_t after = at + 2;
    // Try the prefixed reading first, then the bare one, as either may close.
    std::size_t r = after;
    while (r < text.size() && isWordChar(text[r])) ++r;
    // With "tt:Uri" in the closing tag and at 0, r stops at 4 and the result is 4 + 2 + 3 = 9,
    // just past the tag. The ">" must follow the name directly, so a longer name does not match.
    if (r > after && r < text.size() && text[r] == ':' && text.substr(r + 1, name.size()) == name &&
        r + 1 + name.size() < text.size() && text[r + 1 + name.size()] == '>')
        return r + 2 + name.size();
    if (text.substr(after, name.size()) == name && after + name.size() < text.size() &&
        text[after + name.size()] == '>')
        return after + name.size() + 1;
    return std::string_view::npos;
}

// The first ">" at or after a position, remembered: a reply of many openings
// that never end is scanned once, not once for each of them.
struct NextGreater {
    // The start of the last search, npos before the first one. The answer holds for positions from
    // here up to the found ">", or for all later ones if none was found. Use one object for one
    // text only.
    std::size_t from = std::string_view::npos;
    std::size_t at = std::string_view::npos;
    std::size_t after(std::string_view text, std::size_t pos) {
        // After a search from 5 that found 40, a question for 12 is answered from memory, while 41
        // or 3 starts a new search.
        if (from == std::string_view::npos || pos < from || (at != std::string_view::npos && at < pos)) {
            from = pos;
            at = text.find('>', pos);
        }
        return at;
    }
};

// Where the opening tag's ">" is, given the position after the name; npos when the tail does not fit.
std::size_t openingTagEnd(std::string_view text, std::size_t afterName, TagTail tail, NextGreater& greater) {
    if (afterName >= text.size()) return std::string_view::npos;
    const char next = text[afterName];
    if (next == '>') return afterName;
    // A ">" right after the name suits every tail and was handled above. Spaced also lets a blank
    // follow, Boundary any character that cannot continue the name, and Bare nothing else.
    const bool fits = tail == TagTail::Spaced ? isXmlBlank(next) : tail == TagTail::Boundary && !isWordChar(next);
    if (!fits) return std::string_view::npos;
    return greater.after(text, afterName);
}

}  // namespace

std::optional<XmlElementMatch> findXmlElement(std::string_view text, std::string_view name, TagTail tail,
                                              std::size_t from) {
    // Shared by all openings tried in this one search, which is what keeps the scan for ">" from
    // being repeated.
    NextGreater greater;
    for (std::size_t p = text.find('<', from); p != std::string_view::npos; p = text.find('<', p + 1)) {
        const std::size_t afterName = matchQualifiedName(text, p + 1, name);
        if (afterName == std::string_view::npos) continue;
        const std::size_t gt = openingTagEnd(text, afterName, tail, greater);
        if (gt == std::string_view::npos) continue;
        const std::size_t contentBegin = gt + 1;
        // The first closing tag with this name ends the content; elements of the same name nested
        // inside are not counted.
        for (std::size_t c = text.find("</", contentBegin); c != std::string_view::npos; c = text.find("</", c + 1)) {
            const std::size_t end = matchClosingTag(text, c, name);
            if (end == std::string_view::npos) continue;
            // The attributes part is everything between the name and the ">", including the
            // leading blank. The last value is the position after the closing tag, where a caller
            // can resume.
            return XmlElementMatch{p, text.substr(afterName, gt - afterName),
                                   text.substr(contentBegin, c - contentBegin), end};
        }
        // No closing tag after this opening means none after a later one either.
        return std::nullopt;
    }
    return std::nullopt;
}

// Tests only the given position and does not search. The result is where the content starts, so
// calls can be chained, as serviceAddress() does to step from a service to its address.
std::size_t matchOpeningTag(std::string_view text, std::size_t at, std::string_view name, TagTail tail) {
    if (at >= text.size() || text[at] != '<') return std::string_view::npos;
    const std::size_t afterName = matchQualifiedName(text, at + 1, name);
    if (afterName == std::string_view::npos) return std::string_view::npos;
    NextGreater greater;
    const std::size_t gt = openingTagEnd(text, afterName, tail, greater);
    return gt == std::string_view::npos ? gt : gt + 1;
}

std::string xmlUnescape(std::string_view text) {
    std::string s(text);
    // The ampersand must come last. "&amp;lt;" stands for the text "&lt;"; replacing the ampersand
    // first would let a later pass turn that into "<". Other entities, numeric ones included, stay
    // as they are.
    static constexpr std::pair<std::string_view, char> kPasses[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    for (const auto& [entity, ch] : kPasses) {
        std::string out;
        out.reserve(s.size());
        std::size_t i = 0;
        for (std::size_t hit = s.find(entity); hit != std::string::npos; hit = s.find(entity, i)) {
            out.append(s, i, hit - i);
            out += ch;
            i = hit + entity.size();
        }
        out.append(s, i, std::string::npos);
        s = std::move(out);
    }
    return s;
}

std::string extractElement(std::string_view xml, std::string_view name) {
    const auto match = findXmlElement(xml, name, TagTail::Spaced);
    // A missing element and an empty one both give an empty string, so callers cannot tell them
    // apart.
    return match ? xmlUnescape(match->content) : std::string();
}

std::string urlHost(std::string_view url) {
    if (const auto sep = url.find("://"); sep != std::string_view::npos) url.remove_prefix(sep + 3);
    // The path and query are cut off before the search for "@", so an "@" in them is not taken for
    // the end of a user name.
    std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        // The brackets of an IPv6 address stay in the result, so a port can be appended to it
        // directly.
        return std::string(close == std::string_view::npos ? authority : authority.substr(0, close + 1));
    }
    const auto first = authority.find(':');
    // A single colon separates a port: "u:p@cam:80" is "cam:80" by now and gives "cam". Several
    // colons mean an IPv6 address without brackets, which is returned whole.
    if (first != std::string_view::npos && authority.find(':', first + 1) == std::string_view::npos)
        return std::string(authority.substr(0, first));
    return std::string(authority);
}

// Finds only the form with double quotes and no blanks around the equals sign. The value is
// returned as written, still escaped, and the last match wins when there are several.
std::optional<std::string_view> quotedAttribute(std::string_view attributes, std::string_view attribute) {
    const std::string needle = std::string(attribute) + "=\"";
    std::optional<std::string_view> found;
    for (std::size_t p = attributes.find(needle); p != std::string_view::npos; p = attributes.find(needle, p + 1)) {
        // Skips longer names that merely end in this one, such as "mytoken" when looking for
        // "token".
        if (p > 0 && isWordChar(attributes[p - 1])) continue;
        const std::size_t valueBegin = p + needle.size();
        const std::size_t close = attributes.find('"', valueBegin);
        if (close == std::string_view::npos) continue;
        found = attributes.substr(valueBegin, close - valueBegin);
    }
    return found;
}

}  // namespace ostrel::video

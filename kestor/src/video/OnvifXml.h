#pragma once
// The small text tools with which ONVIF replies are read. Replies come from
// the network, so they are searched with linear scanners (no regex engine,
// no recursion): one element of a given local name with any prefix, the
// shortest content up to the first closing tag of that local name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/TextCodecs.h"

namespace ostrel::video {

// What may follow the local name in an opening tag.
enum class TagTail {
    Bare,      // only ">"
    Spaced,    // ">" or a blank and attributes up to ">"
    Boundary,  // ">" or any non-word character and attributes up to ">"
};

struct XmlElementMatch {
    std::size_t begin = 0;         // the opening "<"
    std::string_view attributes;   // between the local name and ">"
    std::string_view content;      // between the tags
    std::size_t end = 0;           // just after the closing ">"
};

// The first element of local `name` at or after `from`.
std::optional<XmlElementMatch> findXmlElement(std::string_view text, std::string_view name, TagTail tail,
                                              std::size_t from = 0);

// Just after the ">" of an opening tag of local `name` that starts at `at`, or npos.
std::size_t matchOpeningTag(std::string_view text, std::size_t at, std::string_view name, TagTail tail);

using platform::xmlEscape;
std::string xmlUnescape(std::string_view text);
// Content of the first element, unescaped; empty when there is none.
std::string extractElement(std::string_view xml, std::string_view name);
using platform::trimWhitespace;
// Host of a URL or address, IPv6 literals with their brackets.
std::string urlHost(std::string_view url);
using platform::base64Encode;
// The value of `attribute="..."` in an opening tag's attribute text (the last
// one that starts at a word boundary), or nothing.
std::optional<std::string_view> quotedAttribute(std::string_view attributes, std::string_view attribute);

}  // namespace ostrel::video

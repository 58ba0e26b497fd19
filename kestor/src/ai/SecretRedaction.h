#pragma once
// Removes credentials from text that leaves the gateway towards a language
// model or goes into its logs: JSON credential members, bearer tokens, JSON
// Web Tokens, MCP key tokens, cloud API keys, credential assignments, user
// and password in URLs, and long runs of token characters. Each rule is a
// hand-written scanner over the whole text, so a credential is found wherever
// it sits and the cost stays linear in the text's length.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::ai {

inline constexpr std::string_view kRedactedMarker = "[REDACTED]";

std::string redactSecrets(std::string_view text);
// The seven credential rules, in their order, once each.
std::string redactPatterns(std::string_view text);
// Every run of 256 or more token characters becomes the marker.
std::string redactLongRuns(std::string_view text);
// How often the marker stands in the text: model output that brings more of them than the text it
// replaces would write the marker over what the model was not shown.
std::size_t redactionMarkerCount(std::string_view text);

}  // namespace ostrel::ai

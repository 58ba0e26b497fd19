#pragma once
// TURN passwords in the relay's ICE server addresses ("turn:user:password@host"):
// clients see the mask in their place and send it back to keep the stored one.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::video {

// `url` with the password of its user part replaced by the mask; unchanged when it has none.
std::string maskedIceServer(std::string_view url);
// The section as a client may see it: every "iceServers" text masked.
nlohmann::json maskedRelaySection(nlohmann::json section);
// Puts back, in a submitted section, every masked password from the entry of `stored`
// (the section as saved) that masks to the same text. Returns one sentence when an entry
// names a password the gateway does not hold; empty otherwise.
std::string restoreMaskedIceServers(nlohmann::json& submitted, const nlohmann::json& stored);

}  // namespace ostrel::video

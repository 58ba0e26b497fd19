#pragma once
// TURN passwords in the relay's ICE server addresses ("turn:user:password@host"):
// clients, backups and the history view show the mask in their place, and a
// masked address sent back takes the stored one it stands for.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::config {

// `url` with the password of its user part replaced by the mask; unchanged when it has none.
std::string maskedIceServer(std::string_view url);
// True when the password of `url` is the mask itself.
bool holdsMaskedIcePassword(std::string_view url);
// The section as a client may see it: every "iceServers" text masked.
nlohmann::json maskedRelaySection(nlohmann::json section);
// The text of `stored` (a list of addresses) that `masked`, an address holding the
// mask, stands for; nullptr when the list holds none.
const nlohmann::json* storedIceServerFor(std::string_view masked, const nlohmann::json& stored);
// Puts back, in a submitted section, every masked password from the entry of `stored`
// (the section as saved) that masks to the same text. Returns one sentence when an entry
// names a password the gateway does not hold; empty otherwise.
std::string restoreMaskedIceServers(nlohmann::json& submitted, const nlohmann::json& stored);

}  // namespace ostrel::config

#pragma once
// TURN passwords in the relay's ICE server addresses ("turn:user:password@host"):
// clients, backups and the history view show the mask in their place, and a
// masked address sent back takes the stored one it stands for.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::config {

// `url` with the password of its user part replaced by the mask; unchanged when it has none.
std::string maskedIceServer(std::string_view url);
// True when the password of `url` is the mask itself.
bool holdsMaskedIcePassword(std::string_view url);
// The section as a client may see it: every "iceServers" text masked.
nlohmann::json maskedRelaySection(nlohmann::json section);
// What a masked address of a submitted list stands for in `stored` (the list as saved).
struct StoredIceServer {
    const nlohmann::json* text = nullptr;  // null: not found, or not told apart
    bool ambiguous = false;  // stored passwords of that address differ and their count changed
};
// Per entry of `submitted` (a list of addresses): for one holding the mask, the stored text
// it stands for. Stored passwords that differ yet mask the same go back in their order, so
// none is lost to another; when the list no longer holds as many, which one went is unknown.
std::vector<StoredIceServer> storedIceServersFor(const nlohmann::json& submitted, const nlohmann::json& stored);
// Puts back, in a submitted section, every masked password from the entry of `stored`
// (the section as saved) it stands for. Returns one sentence when an entry names a password
// the gateway does not hold or cannot tell apart; empty otherwise.
std::string restoreMaskedIceServers(nlohmann::json& submitted, const nlohmann::json& stored);

}  // namespace ostrel::config

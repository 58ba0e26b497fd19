/*
 * Hides the passwords inside ICE server addresses and later puts the stored ones back when a
 * client returns a masked address. Everything rests on one parser that finds the password's
 * position; masking, the test for the mask and the matching all use it, so they agree on what a
 * password is. On the way back, submitted addresses are matched to stored ones by their masked
 * text, and the section is changed only after every masked entry has found its match. A failure is
 * returned as a sentence for the user, and an empty string means success.
 */
#include "config/IceServerCredentials.h"

#include <algorithm>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "config/SecretReferences.h"

namespace ostrel::config {

using nlohmann::json;

namespace {

// Where the password of `url` lies, when it has one.
struct PasswordSpan {
    std::size_t at = 0;
    std::size_t size = 0;
};

// Gives the position in `url` itself, not in the cut-out authority. For "turn:bob:pw@host" start
// is 5, the '@' lies at 6 and the ':' at 3 of "bob:pw@host", so the span begins at 5 + 3 + 1 = 9
// and is 6 - 3 - 1 = 2 long.
std::optional<PasswordSpan> passwordIn(std::string_view url) {
    std::size_t start = std::string_view::npos;
    for (std::string_view scheme : {"stun:", "turn:", "turns:"})
        if (url.starts_with(scheme)) start = scheme.size();
    if (start == std::string_view::npos) return std::nullopt;
    if (url.substr(start).starts_with("//")) start += 2;
    // The user part ends at the last '@' before the query: a password may hold an '@' of its own.
    const std::size_t query = url.find('?', start);
    // The query is cut off first, so an '@' in it cannot be taken for the end of the user part.
    const std::string_view authority = url.substr(start, query == std::string_view::npos ? query : query - start);
    const std::size_t userEnd = authority.rfind('@');
    if (userEnd == std::string_view::npos) return std::nullopt;
    // The first ':' ends the user name, so any further ':' belongs to the password. An empty
    // password, as in "turn:bob:@host", counts as none.
    const std::size_t colon = authority.substr(0, userEnd).find(':');
    if (colon == std::string_view::npos || colon + 1 == userEnd) return std::nullopt;
    return PasswordSpan{start + colon + 1, userEnd - colon - 1};
}

}  // namespace

std::string maskedIceServer(std::string_view url) {
    std::string out(url);
    if (const auto span = passwordIn(url)) out.replace(span->at, span->size, credentialMask);
    return out;
}

bool holdsMaskedIcePassword(std::string_view url) {
    const auto span = passwordIn(url);
    return span && url.substr(span->at, span->size) == credentialMask;
}

// Works on its own copy, so the caller's section keeps its passwords. A section or list of another
// type, and entries that are not text, pass through unchanged.
json maskedRelaySection(json section) {
    if (!section.is_object()) return section;
    const auto servers = section.find("iceServers");
    if (servers == section.end() || !servers->is_array()) return section;
    for (auto& server : *servers)
        if (server.is_string()) server = maskedIceServer(server.get_ref<const std::string&>());
    return section;
}

std::vector<StoredIceServer> storedIceServersFor(const json& submitted, const json& stored) {
    // One result per submitted entry at the same index, so the caller can pair them by position.
    // An entry left at its default has no match.
    std::vector<StoredIceServer> out(submitted.is_array() ? submitted.size() : 0);
    if (out.empty() || !stored.is_array()) return out;
    // Stored addresses by the text a client sees; one that holds the mask itself stands for nothing.
    struct Group {
        // These point into `stored` and are handed out in the result, so `stored` must outlive the
        // result and stay unchanged while it is used.
        std::vector<const json*> texts;
        std::size_t asked = 0, given = 0;
        bool alike = true;  // every stored text of the address is the same
    };
    std::map<std::string, Group, std::less<>> groups;
    for (const json& old : stored) {
        if (!old.is_string() || holdsMaskedIcePassword(old.get_ref<const std::string&>())) continue;
        const std::string& text = old.get_ref<const std::string&>();
        // Only addresses with a password differ from their masked form, so those without one form
        // no group.
        if (const std::string masked = maskedIceServer(text); masked != text) groups[masked].texts.push_back(&old);
    }
    // Once per address: done per masked entry, a long list of one address costs entries x texts.
    for (auto& [masked, group] : groups)
        group.alike = std::ranges::all_of(group.texts, [&](const json* t) { return *t == *group.texts.front(); });
    // The requests are counted before any is answered, because whether order can be trusted
    // depends on the total for the address.
    for (const json& server : submitted)
        if (server.is_string())
            if (auto g = groups.find(server.get_ref<const std::string&>()); g != groups.end()) ++g->second.asked;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const json& server = submitted[i];
        if (!server.is_string() || !holdsMaskedIcePassword(server.get_ref<const std::string&>())) continue;
        const auto g = groups.find(server.get_ref<const std::string&>());
        if (g == groups.end()) continue;
        Group& group = g->second;
        // With equal passwords any number of entries can be served. With "turn:a:x@h" and
        // "turn:a:y@h" stored, two masked entries take x and then y in list order, while one or
        // three are ambiguous.
        if (group.alike) out[i].text = group.texts.front();
        else if (group.asked == group.texts.size()) out[i].text = group.texts[group.given++];
        else out[i].ambiguous = true;
    }
    return out;
}

// The first loop only checks and the second only writes, so when an error is returned `submitted`
// is exactly as it came.
std::string restoreMaskedIceServers(json& submitted, const json& stored) {
    if (!submitted.is_object()) return {};
    const auto servers = submitted.find("iceServers");
    if (servers == submitted.end() || !servers->is_array()) return {};
    // Stands in when nothing usable is stored; every masked entry then ends in the "not stored"
    // error.
    static const json none = json::array();
    const json* kept = &none;
    if (stored.is_object())
        if (auto it = stored.find("iceServers"); it != stored.end() && it->is_array()) kept = &*it;
    const auto matches = storedIceServersFor(*servers, *kept);
    for (std::size_t i = 0; i < servers->size(); ++i) {
        json& server = (*servers)[i];
        if (!server.is_string() || !holdsMaskedIcePassword(server.get_ref<const std::string&>())) continue;
        // Stored as it came, the mask would become the relay's password and every viewer would fail.
        if (matches[i].ambiguous)
            return "cameraRelay.iceServers[" + std::to_string(i) +
                   "] holds a masked password that stands for one of several stored for that address; enter the "
                   "password again";
        if (!matches[i].text)
            return "cameraRelay.iceServers[" + std::to_string(i) +
                   "] holds a masked password that is not stored for that address; enter the password again";
    }
    // The stored text is copied into the section, so the section does not depend on `stored`
    // afterwards.
    for (std::size_t i = 0; i < servers->size(); ++i)
        if (matches[i].text) (*servers)[i] = *matches[i].text;
    return {};
}

}  // namespace ostrel::config

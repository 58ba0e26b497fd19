#include "config/IceServerCredentials.h"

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

std::optional<PasswordSpan> passwordIn(std::string_view url) {
    std::size_t start = std::string_view::npos;
    for (std::string_view scheme : {"stun:", "turn:", "turns:"})
        if (url.starts_with(scheme)) start = scheme.size();
    if (start == std::string_view::npos) return std::nullopt;
    if (url.substr(start).starts_with("//")) start += 2;
    // The user part ends at the last '@' before the query: a password may hold an '@' of its own.
    const std::size_t query = url.find('?', start);
    const std::string_view authority = url.substr(start, query == std::string_view::npos ? query : query - start);
    const std::size_t userEnd = authority.rfind('@');
    if (userEnd == std::string_view::npos) return std::nullopt;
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

json maskedRelaySection(json section) {
    if (!section.is_object()) return section;
    const auto servers = section.find("iceServers");
    if (servers == section.end() || !servers->is_array()) return section;
    for (auto& server : *servers)
        if (server.is_string()) server = maskedIceServer(server.get_ref<const std::string&>());
    return section;
}

const json* storedIceServerFor(std::string_view masked, const json& stored) {
    if (!stored.is_array()) return nullptr;
    for (const json& old : stored) {
        if (!old.is_string()) continue;
        const std::string& oldText = old.get_ref<const std::string&>();
        if (oldText != masked && maskedIceServer(oldText) == masked) return &old;
    }
    return nullptr;
}

std::string restoreMaskedIceServers(json& submitted, const json& stored) {
    if (!submitted.is_object()) return {};
    const auto servers = submitted.find("iceServers");
    if (servers == submitted.end() || !servers->is_array()) return {};
    static const json none = json::array();
    const json* kept = &none;
    if (stored.is_object())
        if (auto it = stored.find("iceServers"); it != stored.end() && it->is_array()) kept = &*it;
    for (std::size_t i = 0; i < servers->size(); ++i) {
        json& server = (*servers)[i];
        if (!server.is_string() || !holdsMaskedIcePassword(server.get_ref<const std::string&>())) continue;
        const json* match = storedIceServerFor(server.get_ref<const std::string&>(), *kept);
        // Stored as it came, the mask would become the relay's password and every viewer would fail.
        if (!match)
            return "cameraRelay.iceServers[" + std::to_string(i) +
                   "] holds a masked password that is not stored for that address; enter the password again";
        server = *match;
    }
    return {};
}

}  // namespace ostrel::config

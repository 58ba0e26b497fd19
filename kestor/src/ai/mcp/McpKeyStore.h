#pragma once
// The API keys of outside AI clients and the MCP settings, kept in one
// owner-only JSON file. A key's token is handed out once; only its SHA-256
// digest is stored.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

struct McpApiKey {
    std::string id;
    std::string name;
    std::string role;
    std::string hash;
    std::string createdAt;
    std::string createdBy;
    std::string lastUsedAt;
    std::optional<std::set<std::string>> tools;
    bool allowWrites = false;
    bool enabled = true;
    std::string expiresAt;

    // The API form: never the digest.
    nlohmann::json toJson() const;
    static std::optional<McpApiKey> fromFileJson(const nlohmann::json& value);
};

struct McpSettings {
    static constexpr std::size_t kMaxAllowedOrigins = 32;

    bool enabled = false;
    std::vector<std::string> allowedOrigins;
};

// An allowed origin looks like https://host[:port]: at most 256 bytes, no
// wildcard, no control characters.
bool isAllowedOriginText(const std::string& text);

struct McpKeyRequest {
    std::string name;
    std::string role;
    std::optional<std::set<std::string>> tools;
    bool allowWrites = false;
    std::string createdBy;
    std::string expiresAt;
};

struct McpKeyCreation {
    McpApiKey key;
    std::string token;
};

// The key id of a text of the token form "qzr_<8 hex>_<64 hex>", else nothing.
std::optional<std::string> parseMcpToken(const std::string& text);

class McpKeyStore {
public:
    explicit McpKeyStore(std::filesystem::path path);

    // `nowTicks`: 100-ns ticks since 1970 UTC.
    std::optional<McpApiKey> verify(const std::string& token, std::int64_t nowTicks);
    // The creation, or the sentence that refuses it.
    std::variant<McpKeyCreation, std::string> addKey(const McpKeyRequest& request);
    std::optional<McpApiKey> findKey(const std::string& id) const;
    // Sorted by name, ignoring ASCII case.
    std::vector<McpApiKey> listKeys() const;
    // False when there is no such key or the file could not be written (the key then stays).
    bool revoke(const std::string& id);
    bool setEnabled(const std::string& id, bool enabled);
    bool setSettings(const McpSettings& settings);
    McpSettings settings() const;
    std::string loadError() const;

private:
    void load();
    bool save();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::map<std::string, McpApiKey> keys_;
    McpSettings settings_;
    std::string loadError_;
    std::map<std::string, std::int64_t> lastPersist_;
};

}  // namespace ostrel::ai

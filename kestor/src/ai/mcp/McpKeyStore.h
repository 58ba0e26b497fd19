#pragma once
// The API keys of outside AI clients and the MCP settings, kept in one
// owner-only JSON file. A key's token is handed out once; only its SHA-256
// digest is stored.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
    // Writes the file's whole text; throws on failure. Empty = the atomic owner-only write.
    using FileWriter = std::function<void(const std::filesystem::path& path, const std::string& text)>;

    explicit McpKeyStore(std::filesystem::path path, FileWriter writer = {});
    ~McpKeyStore();
    McpKeyStore(const McpKeyStore&) = delete;
    McpKeyStore& operator=(const McpKeyStore&) = delete;

    // `nowTicks`: 100-ns ticks since 1970 UTC. The key's last use is kept in memory;
    // the store's writer puts it in the file within kFlushEvery, and at stop.
    std::optional<McpApiKey> verify(const std::string& token, std::int64_t nowTicks);
    // Writes the last uses not yet in the file, on the caller's thread.
    void flush();
    // Ends the writer, then flushes; again at each call (the destructor's included).
    void stop();

    static constexpr std::chrono::seconds kFlushEvery{60};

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
    using Keys = std::map<std::string, McpApiKey>;
    using Change = std::function<void(Keys& keys, McpSettings& settings)>;

    void load();
    // Writes the text of the store with `change` made, and makes it in the store once that
    // text is in the file; false (the store as it was) when it could not be written.
    bool commit(const Change& change);  // fileMutex_ held
    std::string fileText() const;       // mutex_ held
    static std::string fileText(const Keys& keys, const McpSettings& settings);
    bool write(const std::string& text);
    void writerLoop();

    std::filesystem::path path_;
    FileWriter writeFile_;
    // Held by whatever writes the file, from taking its text until it is written, so that
    // no older text is written over a newer one; mutex_ is never held for the writing, so
    // a key check never waits for the file.
    std::mutex fileMutex_;
    mutable std::mutex mutex_;
    Keys keys_;
    McpSettings settings_;
    std::string loadError_;
    bool unsaved_ = false;  // last uses newer than the file; mutex_
    bool stopping_ = false;  // mutex_
    std::condition_variable wake_;
    std::thread writer_;
};

}  // namespace ostrel::ai

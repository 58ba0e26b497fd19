/*
 * Keeps the MCP server's API keys and settings in memory and mirrors them to one JSON file, read
 * once at construction. Checking a token works on memory alone and marks the last use as unsaved,
 * which a background thread writes out later. Adding, revoking or switching a key and changing
 * settings go through commit, which writes the file first and changes memory only if that
 * succeeds. fileMutex_ is taken before mutex_ and held across file writes, while mutex_ guards
 * just the memory, so checks continue during a write. If the file cannot be loaded, no key is
 * accepted and nothing is written over it.
 */
#include "ai/mcp/McpKeyStore.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/crypto.h>
#include <spdlog/spdlog.h>

#include "ai/AiStore.h"
#include "ai/ProviderConfig.h"
#include "ai/tools/ReadTools.h"
#include "platform/AtomicFile.h"
#include "platform/LogText.h"
#include "security/CryptoUtils.h"

namespace ostrel::ai {

bool isAllowedOriginText(const std::string& text) {
    return text.size() <= 256 && (text.starts_with("https://") || text.starts_with("http://")) &&
           text.find('*') == std::string::npos && !hasControlChars(text);
}

using nlohmann::json;

namespace {

// The length is checked first, so the loop stays inside the text. Upper-case digits are refused.
bool isLowerHex(const std::string& text, std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Changes A to Z only, whatever the locale, and leaves the bytes of UTF-8 letters as they are.
// Names that differ only in the case of an accented letter therefore count as different.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Removes spaces and tabs only. A line break at either end stays and is then caught by hasControl
// in addKey.
std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The cast matters where char is signed: bytes of UTF-8 letters would be negative there and count
// as below 0x20.
bool hasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Only the absolute ISO-8601 form: "now" and relative times are no expiry.
std::optional<std::int64_t> absoluteTime(const std::string& text) {
    if (text.empty() || text == "now" || text[0] == '-') return std::nullopt;
    return parseTimeArg(text, 0);
}

// Multiplies by 100 to get nanoseconds, so 10,000,000 ticks are one second after the epoch, then
// converts to the clock's own unit. It uses the same tick as nowTicks.
std::chrono::system_clock::time_point fromTicks(std::int64_t ticks) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ticks * 100)));
}

std::int64_t nowTicks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() /
           100;
}

}  // namespace

// Checks the shape and returns the key id, without saying whether the key exists. The layout is 4
// characters of prefix, 8 of id, an underscore at index 12 and 64 of secret from index 13, which
// makes 77. Testing the size first keeps text[12] in range.
std::optional<std::string> parseMcpToken(const std::string& text) {
    if (text.size() != 77 || !text.starts_with("qzr_") || text[12] != '_') return std::nullopt;
    if (!isLowerHex(text, 4, 8) || !isLowerHex(text, 13, 64)) return std::nullopt;
    return text.substr(4, 8);
}

// Leaves out the hash, which fileText adds for the file alone. The prefix shows the id followed by
// an ellipsis and is derived, so it is not read back. For tools, null means no list was set, which
// differs from an empty list.
json McpApiKey::toJson() const {
    json out = json::object();
    out["id"] = id;
    out["name"] = name;
    out["role"] = role;
    out["prefix"] = "qzr_" + id + "_\xE2\x80\xA6";
    out["createdAt"] = createdAt;
    out["createdBy"] = createdBy;
    out["lastUsedAt"] = lastUsedAt;
    out["allowWrites"] = allowWrites;
    out["enabled"] = enabled;
    out["expiresAt"] = expiresAt;
    out["tools"] = tools ? json(*tools) : json(nullptr);
    return out;
}

// Reads one record strictly: a missing optional member keeps its default, but a member of the
// wrong type rejects the whole record.
std::optional<McpApiKey> McpApiKey::fromFileJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    McpApiKey key;
    const std::pair<const char*, std::string*> texts[] = {
        {"id", &key.id},           {"name", &key.name},           {"role", &key.role},
        {"hash", &key.hash},       {"createdAt", &key.createdAt}, {"createdBy", &key.createdBy},
        {"lastUsedAt", &key.lastUsedAt}, {"expiresAt", &key.expiresAt},
    };
    for (const auto& [member, field] : texts) {
        const auto it = value.find(member);
        if (it == value.end()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    // The id must have the form parseMcpToken returns, or no token could ever find this key.
    if (key.id.size() != 8 || !isLowerHex(key.id, 0, 8)) return std::nullopt;
    // These texts may be skipped by the loop above when absent, so this is where a missing hash,
    // name or role is caught. 64 is the length of a SHA-256 digest in hex.
    if (key.hash.size() != 64 || key.name.empty() || key.role.empty()) return std::nullopt;
    for (const auto& [member, field] : {std::pair{"allowWrites", &key.allowWrites}, std::pair{"enabled", &key.enabled}}) {
        const auto it = value.find(member);
        if (it == value.end()) continue;
        if (!it->is_boolean()) return std::nullopt;
        *field = it->get<bool>();
    }
    // Missing and null both leave the list unset. Duplicate names in an array collapse in the set.
    if (const auto it = value.find("tools"); it != value.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        std::set<std::string> tools;
        for (const auto& t : *it) {
            if (!t.is_string()) return std::nullopt;
            tools.insert(t.get<std::string>());
        }
        key.tools = std::move(tools);
    }
    return key;
}

// The writer can be replaced by the caller and must throw to report a failure, as write() expects.
McpKeyStore::McpKeyStore(std::filesystem::path path, FileWriter writer)
    : path_(std::move(path)), writeFile_(std::move(writer)) {
    if (!writeFile_)
        writeFile_ = [](const std::filesystem::path& target, const std::string& text) {
            platform::writeFileAtomic(target, text, true);
        };
    {
        std::lock_guard lock(mutex_);
        load();
    }
    // Started last, so the thread first sees the store with its file loaded and its writer
    // function in place.
    writer_ = std::thread([this] { writerLoop(); });
}

McpKeyStore::~McpKeyStore() { stop(); }

// The flag is set under the mutex, so the writer cannot miss the wake-up between testing it and
// going to sleep. Calling this again, as the destructor may, finds nothing to join.
void McpKeyStore::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
    // Saves last uses recorded since the writer's latest turn, which would otherwise be lost.
    flush();
}

// The file's syncs and rename retries take their time: here, never on a request's thread.
void McpKeyStore::writerLoop() {
    try {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, kFlushEvery, [&] { return stopping_; });
            // When stopping, the pending save is left to the flush in stop().
            if (stopping_ || !unsaved_) continue;
            // flush locks fileMutex_ and then mutex_ itself, so keeping mutex_ here would block
            // this thread on its own lock.
            lock.unlock();
            flush();
            lock.lock();
        }
    } catch (const std::exception& e) {
        spdlog::error("[McpServer] The API key writer stopped: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[McpServer] The API key writer stopped.");
    }
}

// Holds fileMutex_ throughout, so its text cannot overwrite that of a commit made in between.
void McpKeyStore::flush() {
    std::lock_guard file(fileMutex_);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        // Skips the write when nothing is pending, when the store lives in memory only, or when
        // the file failed to load and must keep its content.
        if (!unsaved_ || path_.empty() || !loadError_.empty()) return;
        text = fileText();
        // Cleared together with taking the text, so a key used during the write sets the mark
        // again and is saved next time.
        unsaved_ = false;
    }
    if (write(text)) return;
    std::lock_guard lock(mutex_);
    unsaved_ = true;  // tried again at the next turn
}

// Runs under mutex_, taken by the constructor. A missing file is no error and leaves the defaults:
// no keys.
void McpKeyStore::load() {
    std::error_code ec;
    if (path_.empty() || !std::filesystem::exists(path_, ec)) return;
    try {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const json doc = json::parse(buffer.str(), nullptr, true, false);
        if (!doc.is_object()) throw std::runtime_error("top level is not an object");
        // Settings and keys are gathered in locals and moved into place at the end, so an error
        // halfway leaves no partial state.
        McpSettings settings;
        if (const auto s = doc.find("settings"); s != doc.end()) {
            if (!s->is_object()) throw std::runtime_error("'settings' is not an object");
            if (const auto e = s->find("enabled"); e != s->end()) {
                if (!e->is_boolean()) throw std::runtime_error("'settings.enabled' is not a boolean");
                settings.enabled = e->get<bool>();
            }
            if (const auto o = s->find("allowedOrigins"); o != s->end()) {
                if (!o->is_array()) throw std::runtime_error("'settings.allowedOrigins' is not an array");
                for (const auto& origin : *o) {
                    if (!origin.is_string()) throw std::runtime_error("an allowed origin is not a string");
                    settings.allowedOrigins.push_back(origin.get<std::string>());
                }
            }
        }
        std::map<std::string, McpApiKey> keys;
        if (const auto k = doc.find("keys"); k != doc.end()) {
            if (!k->is_array()) throw std::runtime_error("'keys' is not an array");
            for (const auto& record : *k) {
                auto key = McpApiKey::fromFileJson(record);
                // One bad record fails the whole file. Skipping it would lose that key for good at
                // the next write, since the file is rewritten from memory.
                if (!key) throw std::runtime_error("a key record is malformed");
                keys[key->id] = std::move(*key);
            }
        }
        settings_ = std::move(settings);
        keys_ = std::move(keys);
        spdlog::info("[McpServer] Loaded {} API key(s); MCP is {}.", keys_.size(),
                     settings_.enabled ? "enabled" : "disabled");
    } catch (const std::exception& e) {
        // This text also serves as a flag: while it is set, flush and commit do not write, and
        // addKey quotes it to the caller.
        loadError_ = e.what();
        keys_.clear();
        settings_ = McpSettings{};
        spdlog::error("[McpServer] {} could not be loaded ({}). MCP serves nobody until it is fixed; the file is left "
                      "untouched.",
                      path_.string(), platform::sanitizedForLog(loadError_));
    }
}

// The caller must hold fileMutex_. With a file, the change runs twice, first on copies to build
// the text and then on the live data, so it must give the same result both times and must not move
// from what it captures.
bool McpKeyStore::commit(const Change& change) {
    std::string text;
    bool dueBefore = false;
    {
        std::lock_guard lock(mutex_);
        if (path_.empty()) {
            change(keys_, settings_);
            return true;
        }
        if (!loadError_.empty()) {
            spdlog::error("[McpServer] Refusing to write {}: it failed to load ({}), and writing would discard "
                          "whatever it holds.",
                          path_.string(), platform::sanitizedForLog(loadError_));
            return false;
        }
        Keys keys = keys_;
        McpSettings settings = settings_;
        change(keys, settings);
        text = fileText(keys, settings);
        // Remembers whether last uses were waiting, because clearing the mark is only right if
        // this write succeeds.
        dueBefore = unsaved_;
        unsaved_ = false;  // the text holds every last use so far
    }
    // The sync and rename without mutex_: key checks go on meanwhile.
    const bool written = write(text);
    std::lock_guard lock(mutex_);
    if (!written) {
        // Restores the earlier mark, and keeps one set by a key check during the write.
        unsaved_ = unsaved_ || dueBefore;
        return false;
    }
    // Applied to the live data instead of swapping in the copies, which would undo last uses
    // recorded during the write.
    change(keys_, settings_);
    return true;
}

// Reads the live data without locking, so the caller must hold mutex_.
std::string McpKeyStore::fileText() const { return fileText(keys_, settings_); }

// Works only on its arguments, so commit can render a change before it takes effect. This is where
// the hash joins the record; invalid UTF-8 is replaced rather than making the dump throw.
std::string McpKeyStore::fileText(const Keys& keys, const McpSettings& settings) {
    json records = json::array();
    for (const auto& [id, key] : keys) {
        json record = key.toJson();
        record["hash"] = key.hash;
        records.push_back(std::move(record));
    }
    const json doc = {{"settings", {{"enabled", settings.enabled}, {"allowedOrigins", settings.allowedOrigins}}},
                      {"keys", std::move(records)}};
    return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

// Turns any exception from the writer into false. Callers do not hold mutex_ here, because the
// write may be slow.
bool McpKeyStore::write(const std::string& text) {
    try {
        writeFile_(path_, text);
    } catch (const std::exception& e) {
        spdlog::error("[McpServer] Could not write {}: {}", path_.string(), platform::sanitizedForLog(e.what()));
        return false;
    } catch (...) {
        spdlog::error("[McpServer] Could not write {}.", path_.string());
        return false;
    }
    return true;
}

// Tests shape, existence, hash, enabled state and expiry in turn, and gives the same empty answer
// for each failure. On success the caller gets a copy with the new last use.
std::optional<McpApiKey> McpKeyStore::verify(const std::string& token, std::int64_t now) {
    const auto id = parseMcpToken(token);
    if (!id) return std::nullopt;
    // Hashed before locking to keep the lock short. The digest covers the whole token with its
    // prefix, exactly as addKey computed it.
    const std::string digest = security::CryptoUtils::sha256Hex(token);
    std::lock_guard lock(mutex_);
    const auto it = keys_.find(*id);
    if (it == keys_.end()) return std::nullopt;
    McpApiKey& key = it->second;
    // The comparison takes the same time wherever the digests differ. Lengths are compared first,
    // since it reads digest.size() bytes from both.
    if (digest.size() != key.hash.size() || CRYPTO_memcmp(digest.data(), key.hash.data(), digest.size()) != 0)
        return std::nullopt;
    if (!key.enabled) return std::nullopt;
    if (!key.expiresAt.empty()) {
        const auto expires = absoluteTime(key.expiresAt);
        // An expiry that cannot be read counts as expired, and the key already fails at the exact
        // moment of expiry.
        if (!expires || now >= *expires) return std::nullopt;
    }
    key.lastUsedAt = formatIsoUtc(fromTicks(now));
    // Only a mark in memory; the file is written later by the background thread or with the next
    // commit.
    unsaved_ = true;
    return key;
}

// Returns the new key with its token, or a message saying why not. Cheap checks on the request
// come before any lock.
std::variant<McpKeyCreation, std::string> McpKeyStore::addKey(const McpKeyRequest& request) {
    const std::string name = trimBlanks(request.name);
    if (name.empty() || name.size() > 64) return std::string("A key needs a name of 1 to 64 characters.");
    if (hasControl(name)) return std::string("A key name cannot contain control characters.");
    if (request.role.empty()) return std::string("A key needs a role.");
    if (!request.expiresAt.empty() && !absoluteTime(request.expiresAt))
        return std::string("'expiresAt' must be ISO-8601 UTC, e.g. 2027-01-01T00:00:00Z.");
    // Held from the name check to the commit, so two requests for the same name cannot both pass.
    std::lock_guard file(fileMutex_);
    McpApiKey key;
    std::string token;
    {
        std::lock_guard lock(mutex_);
        if (!loadError_.empty()) return "The key file failed to load (" + loadError_ + "). Fix it before adding keys.";
        // Names are unique regardless of ASCII case, so "Panel" and "panel" clash.
        const std::string lowered = lowerAscii(name);
        for (const auto& [id, existing] : keys_)
            if (lowerAscii(existing.name) == lowered) return "A key named '" + existing.name + "' already exists.";
        // Only a writer adds keys, and fileMutex_ keeps the others out until this one is in.
        do key.id = security::CryptoUtils::randomBytes(4);
        while (keys_.contains(key.id));
    }
    // This fits parseMcpToken only if randomBytes returns lower-case hex: 4 bytes give the 8
    // digits of the id, 32 bytes the 64 of the secret, 77 characters with the fixed parts.
    token = "qzr_" + key.id + "_" + security::CryptoUtils::randomBytes(32);
    key.name = name;
    key.role = request.role;
    // Only the digest is stored. The token itself leaves through the return value and cannot be
    // recovered later.
    key.hash = security::CryptoUtils::sha256Hex(token);
    key.createdAt = formatIsoUtc(fromTicks(nowTicks()));
    key.createdBy = request.createdBy;
    key.tools = request.tools;
    key.allowWrites = request.allowWrites;
    key.expiresAt = request.expiresAt;
    // Copies the key rather than moving it, since commit runs this twice and the key is still
    // needed for the result.
    if (!commit([&key](Keys& keys, McpSettings&) { keys[key.id] = key; }))
        return std::string("The key could not be saved.");
    return McpKeyCreation{std::move(key), token};
}

// Returns a copy, valid after the lock is gone. It takes mutex_, so it must not be called with
// that held; holding fileMutex_ is fine.
std::optional<McpApiKey> McpKeyStore::findKey(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = keys_.find(id);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

// Copies under the lock and sorts after it, so key checks do not wait for the sort.
std::vector<McpApiKey> McpKeyStore::listKeys() const {
    std::vector<McpApiKey> out;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, key] : keys_) out.push_back(key);
    }
    std::sort(out.begin(), out.end(),
              [](const McpApiKey& a, const McpApiKey& b) { return lowerAscii(a.name) < lowerAscii(b.name); });
    return out;
}

// False means either an unknown id or a failed save. After a failed save the key stays in memory
// and still works.
bool McpKeyStore::revoke(const std::string& id) {
    std::lock_guard file(fileMutex_);
    if (!findKey(id)) return false;
    return commit([&id](Keys& keys, McpSettings&) { keys.erase(id); });
}

// The record and its hash are kept, so the same token works again once the key is enabled.
bool McpKeyStore::setEnabled(const std::string& id, bool enabled) {
    std::lock_guard file(fileMutex_);
    if (!findKey(id)) return false;
    return commit([&id, enabled](Keys& keys, McpSettings&) {
        // Uses find because operator[] would create an empty record for an id that is not there.
        if (const auto it = keys.find(id); it != keys.end()) it->second.enabled = enabled;
    });
}

// Replaces all settings at once, so the caller must pass the complete set and not just the changed
// part.
bool McpKeyStore::setSettings(const McpSettings& settings) {
    std::lock_guard file(fileMutex_);
    return commit([&settings](Keys&, McpSettings& current) { current = settings; });
}

McpSettings McpKeyStore::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

// Empty when the file was read without error, and also when there was no file to read.
std::string McpKeyStore::loadError() const {
    std::lock_guard lock(mutex_);
    return loadError_;
}

}  // namespace ostrel::ai

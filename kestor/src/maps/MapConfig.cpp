/*
 * Keeps one process-wide snapshot of the "maps" section with its keys resolved, and replaces it
 * whole whenever the settings change. Readers get the snapshot through a shared pointer, and the
 * first read after a reset fills it from the configuration document. A save validates the body,
 * writes keys and document under the configuration write lock, then installs what it wrote, while
 * documents saved by other paths come in through takeUpMapSettings. Locks nest in one order:
 * configuration write lock, cache lock, wiring lock. Each change of settings also empties the tile
 * cache, so tiles of the former source are not served on.
 */
#include "maps/MapConfig.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SecretReferences.h"
#include "configapi/PendingSecrets.h"
#include "core/TagConfigDocument.h"
#include "maps/MapPack.h"
#include "maps/TileCache.h"
#include "platform/LogText.h"
#include "security/ISecretStore.h"

namespace ostrel::api {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Names under which submitted keys are filed in the secret store.
constexpr const char* kApiKeySecret = "maps-api-key";
constexpr const char* kGoogleKeySecret = "maps-google-api-key";

struct MapWiring {
    std::string configPath;
    std::string mapsFolder;
    // Not owned, and may be null: keys are then resolved with an empty resolver, and a save skips
    // the commit, undo and removal steps.
    security::ISecretStore* secrets = nullptr;
};

// The settings are never changed in place: a save or load swaps in a new
// snapshot, so readers share it without copying.
struct MapSettingsCacheState {
    std::mutex lock;
    std::shared_ptr<const ResolvedMapSettings> settings = std::make_shared<const ResolvedMapSettings>();
    // Kept in its stored form, before keys are resolved, so that takeUpMapSettings can tell by a
    // plain comparison whether a saved document changed anything here.
    json section = json::object();  // the stored "maps" section the settings came from
    bool loaded = false;
};

MapWiring g_mapWiring;
// Innermost of the locks: loadMapSettingsCache's caller asks for the wiring while it holds the
// cache lock, so no code may take the cache lock while holding this one.
std::mutex g_mapWiringLock;
// Set while a map settings save writes the document: the save installs the settings it wrote
// itself, so the take-up its write sets off has nothing to do.
thread_local bool t_savingMapSettings = false;

// A function-local static is built on first use, so the cache is ready even for a caller that runs
// during static initialization.
MapSettingsCacheState& cacheState() {
    static MapSettingsCacheState state;
    return state;
}

// Returns a copy, so callers work with one consistent set of path, folder and store without
// holding the lock during file or store access.
MapWiring mapWiring() {
    std::lock_guard lock(g_mapWiringLock);
    return g_mapWiring;
}

// A missing document, a missing section and a section of the wrong type all give an empty object,
// so callers can look up members without checking the type again.
json sectionOf(const json& document) {
    if (document.is_object()) {
        auto it = document.find("maps");
        if (it != document.end() && it->is_object()) return *it;
    }
    return json::object();
}

// An absent member becomes JSON null, which lets callers treat "absent" and "stored as null"
// alike.
json memberOrNull(const json& section, const char* key) {
    auto it = section.find(key);
    return it == section.end() ? json() : *it;
}

// A reference that cannot be resolved is no error here: the warning is logged under the label, and
// the caller goes on with whatever value came back.
std::string resolvedKey(const json& stored, const security::SecretResolver& resolver, const char* label) {
    auto resolved = config::resolveSecretReference(stored, resolver, label);
    if (!resolved.warning.empty()) spdlog::warn("[MapController] {}", resolved.warning);
    return resolved.value;
}

security::SecretResolver resolverOf(security::ISecretStore* store) {
    return store ? store->resolver() : security::SecretResolver();
}

// hasApiKey and hasGoogleApiKey say that something is stored, not that it could be resolved, so
// code that needs the key itself must also test the string for being empty.
std::shared_ptr<const ResolvedMapSettings> resolvedSettingsOf(const json& section, const MapWiring& wiring) {
    const json apiKey = memberOrNull(section, "apiKey");
    const json googleKey = memberOrNull(section, "googleApiKey");
    ResolvedMapSettings s;
    // Fills only the base part of the derived struct; the two resolved keys are added below.
    static_cast<MapSettings&>(s) = readMapSettings(section, holdsMapKey(apiKey), holdsMapKey(googleKey));
    const auto resolver = resolverOf(wiring.secrets);
    if (s.hasApiKey) s.apiKey = resolvedKey(apiKey, resolver, "maps.apiKey");
    if (s.hasGoogleApiKey) s.googleApiKey = resolvedKey(googleKey, resolver, "maps.googleApiKey");
    return std::make_shared<const ResolvedMapSettings>(std::move(s));
}

// Both locks held by the caller.
void loadMapSettingsCache(MapSettingsCacheState& cache, const MapWiring& wiring) {
    json document;
    try {
        // When this throws, the document stays null, the section becomes an empty object and the
        // defaults apply. The cache still counts as loaded, so the read is not tried again until a
        // reset; a save or take-up can replace the settings before that.
        document = config::loadConfigDocument(wiring.configPath);
    } catch (const std::exception& e) {
        spdlog::warn("[MapController] Cannot read the map settings: {}", platform::sanitizedForLog(e.what()));
    }
    cache.section = sectionOf(document);
    cache.settings = resolvedSettingsOf(cache.section, wiring);
    cache.loaded = true;
}

// No value means the body holds no string under this key. An empty string is passed on as a
// submitted value, which is a different case for the credential functions.
std::optional<std::string> submittedKey(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

void configureMapConfig(const std::string& configPath, const std::string& folder, security::ISecretStore* secretStore) {
    {
        // The inner block releases the wiring lock before the reset takes the cache lock. Holding
        // both here would reverse the order used by mapSettingsSnapshot and could deadlock with
        // it.
        std::lock_guard lock(g_mapWiringLock);
        g_mapWiring = MapWiring{configPath, folder, secretStore};
    }
    resetMapSettingsCache();
}

std::string mapsFolder() {
    std::lock_guard lock(g_mapWiringLock);
    return g_mapWiring.mapsFolder;
}

std::shared_ptr<const ResolvedMapSettings> mapSettingsSnapshot() {
    auto& cache = cacheState();
    {
        std::lock_guard lock(cache.lock);
        // The usual path: once loaded, a reader needs only the cache lock and never waits for a
        // running save.
        if (cache.loaded) return cache.settings;
    }
    // The cache lock was released above because the configuration lock has to come first, as in
    // saveMapSettings. Another thread may have loaded the settings in between, hence the second
    // test of the flag.
    std::lock_guard configLock(core::configWriteMutex());
    std::lock_guard lock(cache.lock);
    if (!cache.loaded) loadMapSettingsCache(cache, mapWiring());
    return cache.settings;
}

ResolvedMapSettings currentMapSettings() {
    return *mapSettingsSnapshot();
}

void resetMapSettingsCache() {
    auto& cache = cacheState();
    std::lock_guard lock(cache.lock);
    cache.loaded = false;
    // Installs default settings instead of a null pointer, so the snapshot can be dereferenced at
    // any time. Readers that still hold the old snapshot keep it alive until they let go.
    cache.settings = std::make_shared<const ResolvedMapSettings>();
    cache.section = json::object();
    TileCache::instance().clear();
}

void takeUpMapSettings(const json& document, bool keysRewritten) {
    if (t_savingMapSettings) return;
    const json section = sectionOf(document);
    auto& cache = cacheState();
    bool changed = false;
    {
        std::lock_guard lock(cache.lock);
        // Not loaded yet: the first reader loads what is stored.
        if (!cache.loaded) return;
        changed = cache.section != section;
        // With keysRewritten the section may be identical, since it holds references while the
        // keys behind them changed, so the settings are resolved again.
        if (!changed && !keysRewritten) return;
    }
    // The keys are resolved outside the cache's lock, which the security headers of every
    // response take; the settings in use stay until the new ones are swapped in whole.
    auto settings = resolvedSettingsOf(section, mapWiring());
    {
        std::lock_guard lock(cache.lock);
        cache.settings = std::move(settings);
        cache.section = section;
    }
    // Done after the cache lock is released, so readers of the settings do not wait while tiles
    // are dropped.
    TileCache::instance().clear();
    if (changed) spdlog::info("[MapController] Map settings taken up from the saved configuration.");
}

// An empty string counts as no key. A secret reference counts as one without being resolved, so
// this needs no access to the store.
bool holdsMapKey(const json& value) {
    return config::isSecretReference(value) || (value.is_string() && !value.get<std::string>().empty());
}

json mapSettingsToJson(const MapSettings& s) {
    // The reply shows a mask where a key is stored and an empty string where none is, so the key
    // itself does not leave through this function.
    const std::string mask(config::credentialMask);
    return json{{"source", mapSourceName(s.source)},
                {"offlinePack", s.offlinePack},
                {"urlTemplate", s.urlTemplate},
                {"attribution", s.attribution},
                {"minZoom", s.minZoom},
                {"maxZoom", s.maxZoom},
                {"maxPackMb", s.maxPackMb},
                {"apiKey", s.hasApiKey ? mask : std::string()},
                {"googleApiKey", s.hasGoogleApiKey ? mask : std::string()},
                {"onlineHosts", s.onlineHosts}};
}

json listMapPacks() {
    json packs = json::array();
    const std::string folder = mapWiring().mapsFolder;
    std::error_code ec;
    // No folder configured, or one that does not exist, gives an empty list and not an error.
    if (folder.empty() || !fs::is_directory(folder, ec)) return packs;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code typeError;
        // An entry whose type cannot be read is skipped like a directory, and the listing goes on.
        if (!entry.is_regular_file(typeError)) continue;
        const std::string name = entry.path().filename().string();
        if (!isPackFileName(name)) continue;
        // Packs that cannot be read are listed too, with valid set to false and the problem text.
        packs.push_back(mapPackInfoToJson(readMapPack(entry.path().string(), "")));
    }
    return packs;
}

bool isUploadedPack(const std::string& name) {
    const std::string folder = mapWiring().mapsFolder;
    // The name is tested before it is joined to the folder, because it can come from a request
    // body.
    if (folder.empty() || !isSafePackFileName(name)) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::path(folder) / name, ec);
}

bool isGoogleMapsConfigured() {
    auto& cache = cacheState();
    std::lock_guard lock(cache.lock);
    // A stored reference that resolved to nothing counts as not configured.
    return cache.loaded && cache.settings->hasGoogleApiKey && !cache.settings->googleApiKey.empty();
}

std::vector<std::string> mapOnlineHosts() {
    auto& cache = cacheState();
    std::lock_guard lock(cache.lock);
    return cache.loaded ? cache.settings->onlineHosts : std::vector<std::string>();
}

MapSaveResult saveMapSettings(const json& body) {
    MapSaveResult result;
    MapSettings next;
    // Validation fills next as it goes; a non-empty message is the refusal text, and nothing has
    // been read or written yet.
    if (auto message = validateMapSettings(body, next); !message.empty()) return {400, message, {}, {}};
    if ((next.source == MapSource::Offline || next.source == MapSource::Vector) && !isUploadedPack(next.offlinePack))
        return {400, "offlinePack '" + next.offlinePack + "' is not uploaded to this gateway", {}, {}};
    const auto submittedApiKey = submittedKey(body, "apiKey");
    const auto submittedGoogleKey = submittedKey(body, "googleApiKey");
    const MapWiring wiring = mapWiring();

    // Held until the function returns, so the cache is swapped in the same order as the documents
    // are written and a second save cannot slip between the two.
    std::lock_guard configLock(core::configWriteMutex());
    // Again under the lock, which a pack delete holds from its check to its unlink.
    if ((next.source == MapSource::Offline || next.source == MapSource::Vector) && !isUploadedPack(next.offlinePack))
        return {400, "offlinePack '" + next.offlinePack + "' is not uploaded to this gateway", {}, {}};
    try {
        json document = config::loadConfigDocument(wiring.configPath);
        const json old = sectionOf(document);
        const json oldApiKey = memberOrNull(old, "apiKey");
        const json oldGoogleKey = memberOrNull(old, "googleApiKey");
        // Collects key writes and removals without touching the real store until commitWrites, so
        // a refusal or an exception before that point leaves the store as it was.
        configapi::PendingSecrets pending(wiring.secrets);
        const auto realResolver = resolverOf(wiring.secrets);
        // Tested against the key that would be in force after the save: either one submitted now
        // or the one already stored.
        if (next.source == MapSource::Provider &&
            config::resolveSubmittedCredential(oldApiKey, submittedApiKey, realResolver, "maps.apiKey").value.empty())
            return {400, "A provider source needs an API key", {}, {}};
        // A body without onlineHosts keeps the stored list, while an empty list in the body
        // replaces it. The two flags passed as false do not matter, as only the hosts are taken
        // from the result.
        if (!body.contains("onlineHosts")) next.onlineHosts = readMapSettings(old, false, false).onlineHosts;

        security::ISecretStore* store = wiring.secrets ? &pending : nullptr;
        const json storedApiKey = config::storeSubmittedCredential(oldApiKey, submittedApiKey, kApiKeySecret, store);
        const json storedGoogleKey =
            config::storeSubmittedCredential(oldGoogleKey, submittedGoogleKey, kGoogleKeySecret, store);
        // New keys are not in the real store yet, so they are resolved through the pending set.
        // Doing it before the commit means that a failure here has nothing to undo.
        const auto pendingResolver = wiring.secrets ? pending.resolver() : security::SecretResolver();
        const std::string apiKey = resolvedKey(storedApiKey, pendingResolver, "maps.apiKey");
        const std::string googleKey = resolvedKey(storedGoogleKey, pendingResolver, "maps.googleApiKey");

        if (!document.is_object()) document = json::object();
        document["maps"] = json{{"source", mapSourceName(next.source)},
                                {"offlinePack", next.offlinePack},
                                {"urlTemplate", next.urlTemplate},
                                {"attribution", next.attribution},
                                {"minZoom", next.minZoom},
                                {"maxZoom", next.maxZoom},
                                {"maxPackMb", next.maxPackMb},
                                {"apiKey", storedApiKey},
                                {"googleApiKey", storedGoogleKey},
                                {"onlineHosts", next.onlineHosts}};
        // New keys reach the store just before the document, and are taken
        // back when it cannot be saved; removals wait for the saved document.
        if (wiring.secrets) pending.commitWrites();
        try {
            // The destructor clears the flag on an exception as well, before the catch block runs.
            // A flag left set would make this thread ignore later take-ups.
            struct Saving {
                Saving() { t_savingMapSettings = true; }
                ~Saving() { t_savingMapSettings = false; }
            } saving;
            config::saveConfigDocument(wiring.configPath, document);
        } catch (...) {
            if (wiring.secrets) pending.undoWrites();
            throw;
        }
        if (wiring.secrets) {
            // The document is already saved at this point, so a removal that fails is only logged
            // and the save still succeeds.
            for (const auto& name : pending.removals()) {
                try {
                    wiring.secrets->remove(name);
                } catch (const std::exception& e) {
                    spdlog::warn("[MapController] Could not erase stored key '{}': {}", name,
                                 platform::sanitizedForLog(e.what()));
                }
            }
        }

        // Taken from what is now stored and not from the body, since a body without keys may leave
        // the old ones in place.
        next.hasApiKey = holdsMapKey(storedApiKey);
        next.hasGoogleApiKey = holdsMapKey(storedGoogleKey);
        {
            auto& cache = cacheState();
            std::lock_guard lock(cache.lock);
            ResolvedMapSettings saved;
            static_cast<MapSettings&>(saved) = next;
            saved.apiKey = apiKey;
            saved.googleApiKey = googleKey;
            cache.settings = std::make_shared<const ResolvedMapSettings>(std::move(saved));
            // Remembers the section just written, so a later take-up of a document with the same
            // section finds no difference.
            cache.section = document["maps"];
            cache.loaded = true;
        }
        TileCache::instance().clear();
        result.sourceName = mapSourceName(next.source);
        spdlog::info("[MapController] Map tile source set to '{}' and applied live - no restart required.",
                     result.sourceName);
        result.reply = json{{"maps", mapSettingsToJson(next)}, {"configured", next.isConfigured()}, {"restartRequired", false}};
        return result;
    } catch (const std::exception& e) {
        return {500, e.what(), {}, "maps"};
    }
}

json runtimeMapConfig() {
    const auto s = currentMapSettings();
    bool configured = s.isConfigured();
    // The pack file can vanish after the settings were saved, so its presence is tested on each
    // call.
    if (configured && (s.source == MapSource::Offline || s.source == MapSource::Vector))
        configured = isUploadedPack(s.offlinePack);
    json reply = {{"source", mapSourceName(s.source)},
                  {"configured", configured},
                  {"attribution", effectiveAttribution(s.source, s.attribution)},
                  {"minZoom", s.minZoom},
                  {"maxZoom", s.maxZoom},
                  {"onlineHosts", s.onlineHosts},
                  {"googleApiKey", s.googleApiKey},
                  {"googleConfigured", s.hasGoogleApiKey && !s.googleApiKey.empty()}};
    if (s.source == MapSource::Vector && configured) {
        // Reads the pack's header anew on each call, so a replaced file shows its own bounds and
        // zooms.
        const auto info = readMapPack((fs::path(mapWiring().mapsFolder) / s.offlinePack).string(), "");
        reply["pack"] = s.offlinePack;
        reply["bounds"] = info.bounds;
        reply["center"] = info.center;
        reply["packMinZoom"] = info.minZoom;
        reply["packMaxZoom"] = info.maxZoom;
    }
    return reply;
}

}  // namespace ostrel::api

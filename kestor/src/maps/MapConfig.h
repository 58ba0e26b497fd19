#pragma once
// The current map settings with their resolved keys, cached for the process,
// and the save of a new "maps" section with the keys in the secret store.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "maps/MapSettings.h"

namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::api {

struct ResolvedMapSettings : MapSettings {
    std::string apiKey;
    std::string googleApiKey;
};

// Where the settings come from; set by the wiring before requests are
// served. Resets the cache (and empties the tile cache).
void configureMapConfig(const std::string& configPath, const std::string& mapsFolder,
                        security::ISecretStore* secretStore);
std::string mapsFolder();

// A copy of the cached settings; the first call after a reset loads them
// from the configuration document under the configuration write lock.
ResolvedMapSettings currentMapSettings();
// The same settings shared, for the per-request paths: never changed in place.
std::shared_ptr<const ResolvedMapSettings> mapSettingsSnapshot();
void resetMapSettingsCache();
// Takes up the "maps" section of a document just saved by any path (a restore, a source
// control change, an applied proposal): when it differs from the one the loaded settings
// came from, they are rebuilt from it; also when it is the same and `keysRewritten` (the
// secret store's keys were written after the document). Said in the log only when the section
// changed. A map settings save's own write is left to it. Never takes the configuration write lock.
void takeUpMapSettings(const nlohmann::json& document, bool keysRewritten = false);

bool holdsMapKey(const nlohmann::json& value);
nlohmann::json mapSettingsToJson(const MapSettings& settings);
// Every pack file of the maps folder with what it says about itself.
nlohmann::json listMapPacks();
// Whether `name` is an existing regular file in the maps folder.
bool isUploadedPack(const std::string& name);

// For the security headers of every response: they only copy the loaded
// settings and never wait for the configuration write lock, which a save
// holds; before the first load they answer as for no map settings.
bool isGoogleMapsConfigured();
std::vector<std::string> mapOnlineHosts();

struct MapSaveResult {
    int status = 200;
    std::string error;       // for a refusal or failure
    nlohmann::json reply;    // for success
    std::string sourceName;  // the audit target
};

// Validates and saves a new "maps" section, moving submitted keys into the
// secret store (written just before the document, undone when it fails;
// removed only after it is saved), then replaces the cache. Holds the
// configuration write lock throughout. Never throws.
MapSaveResult saveMapSettings(const nlohmann::json& body);

// The runtime view the HMI reads.
nlohmann::json runtimeMapConfig();

}  // namespace ostrel::api

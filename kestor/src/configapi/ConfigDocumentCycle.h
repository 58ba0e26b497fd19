#pragma once
// The steps every configuration change shares: load under the config write
// lock, save through the one owner-only path, and small document helpers.

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "configapi/ConfigApiContext.h"

namespace ostrel::configapi {

nlohmann::json loadDocument(const ConfigApiContext& ctx);
// The configuration API's one way to write the document back. The project
// file is owner-only from before its first byte (saveConfigDocument), so no
// restriction is needed afterwards.
void saveConfigDocumentProtected(const ConfigApiContext& ctx, const nlohmann::json& document);

// A settings read of a document that may have been edited by hand: anything that cannot be read
// (the file, or a member of the wrong kind) is logged as "[ConfigController] GET <route> failed"
// and answered 500 "Could not read the configuration".
ConfigReply readSettings(std::string_view route, const std::function<ConfigReply()>& read);

// Names of every {"secret": name} reference in the value.
void collectSecretReferenceNames(const nlohmann::json& value, std::set<std::string>& names);
// True when the folder is empty, equals the path, or is a leading folder of it.
bool pathMatchesPrefix(std::string_view path, std::string_view prefix);
// The first provider entry whose name matches in any letter case ("" when absent), or null.
nlohmann::json* findProviderEntry(nlohmann::json& document, std::string_view provider);
// Adds {"name": "Default", "tags": []} when DEFAULT is asked for and absent (a project's DEFAULT
// counts as present, and leaves the top level without one).
void ensureDefaultProvider(nlohmann::json& document, std::string_view provider);
// A member as text: strings unchanged, null as "", anything else its JSON text.
std::string textOf(const nlohmann::json& value);
// A string member of an object; "" when it is absent, not a string, or `object` is no object.
std::string stringMember(const nlohmann::json& object, const char* name);

}  // namespace ostrel::configapi

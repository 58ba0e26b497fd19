#include "backup/CredentialMask.h"

#include <nlohmann/json.hpp>

#include "backup/BackupSecrets.h"
#include "platform/BoundedJson.h"

namespace ostrel::backup {

std::string maskPlainCredentialsInText(const std::string& text) {
    return maskPlainCredentialsForShowing(text).value_or(text);
}

std::optional<std::string> maskPlainCredentialsForShowing(const std::string& text) {
    // A file from the history or the working copy may nest past what the gateway stores; printing
    // such a document back would exhaust the stack, so it counts as one that cannot be masked.
    nlohmann::json document = platform::parseBoundedJson(text, platform::kMaxStoredJsonDepth);
    if (document.is_discarded()) return std::nullopt;
    if (!document.is_object()) return text;
    const auto places = plainSecretLocations(document);
    if (places.empty()) return text;
    withholdPlainSecrets(document, places);
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ostrel::backup

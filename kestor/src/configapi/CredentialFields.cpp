/*
 * Finds credentials written in clear at a fixed list of places in the document and masks them in
 * its text. Both public functions share the one list in plainCredentialPaths, so a new credential
 * field added there is masked as well.
 */
#include "configapi/CredentialFields.h"

#include <nlohmann/json.hpp>

namespace ostrel::configapi {

namespace {

// A secret reference is an object, not a string, and so is not reported. A pointer that cannot be
// followed counts as holding no credential.
bool holdsPlainCredential(const nlohmann::json& document, const std::string& pointer) {
    try {
        const nlohmann::json::json_pointer p(pointer);
        if (!document.contains(p)) return false;
        const auto& value = document.at(p);
        return value.is_string() && !value.get_ref<const std::string&>().empty() &&
               value.get_ref<const std::string&>() != kRedactionMark;
    } catch (const std::exception&) {
        return false;
    }
}

void addIndexed(const nlohmann::json& document, const std::string& arrayPointer, const std::string& member,
                std::vector<std::string>& out) {
    try {
        const nlohmann::json::json_pointer p(arrayPointer);
        if (!document.contains(p) || !document.at(p).is_array()) return;
        const std::size_t n = document.at(p).size();
        for (std::size_t i = 0; i < n; ++i) {
            // `member` brings its own leading slash and may go deeper: "/deviceConnections", 2 and
            // "/security/password" give "/deviceConnections/2/security/password".
            const std::string pointer = arrayPointer + "/" + std::to_string(i) + member;
            if (holdsPlainCredential(document, pointer)) out.push_back(pointer);
        }
    } catch (const std::exception&) {
    }
}

}  // namespace

std::vector<std::string> plainCredentialPaths(const nlohmann::json& document) {
    std::vector<std::string> out;
    if (!document.is_object()) return out;
    for (const char* pointer :
         {"/smtp/password", "/sms/authToken", "/sso/clientSecret", "/maps/apiKey", "/maps/googleApiKey",
          "/historian/dbPassword"})
        if (holdsPlainCredential(document, pointer)) out.emplace_back(pointer);
    addIndexed(document, "/historian/connections", "/password", out);
    addIndexed(document, "/deviceConnections", "/security/password", out);
    addIndexed(document, "/cameras", "/password", out);
    return out;
}

std::string maskPlainCredentialsInText(const std::string& text) {
    // With exceptions turned off, broken JSON comes back as a discarded value.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return text;
    const auto paths = plainCredentialPaths(document);
    // Returning the input itself keeps its spacing and key order, which parsing and dumping would
    // change.
    if (paths.empty()) return text;
    // Each path was just found in this document, so the assignment replaces a value and never
    // creates a member.
    for (const auto& pointer : paths) document[nlohmann::json::json_pointer(pointer)] = kRedactionMark;
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ostrel::configapi

// The connection configuration routes of HistorianController.
#include <filesystem>
#include <optional>
#include <string>

#include <json/json.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SecretReferences.h"
#include "config/SharedConfigDocument.h"
#include "configapi/PendingSecrets.h"
#include "core/TagConfigDocument.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/HistorianConnectionConfig.h"
#include "historian/SqliteBackend.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"
#include "platform/PortNumber.h"
#include "security/AuditLogger.h"
#include "security/ISecretStore.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/history/HistorianController.h"
#include "server/history/HistorianWiring.h"
#include "core/NameLimits.h"

namespace ostrel::api {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Strings come back without quotes and null as empty text; other values give their JSON form, so
// 5432 becomes "5432" and true becomes "true".
std::string textOf(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

// The fallback stands in for a missing key only. A key that is present with null gives empty text:
// {"host": null} yields "", while {} yields the caller's default.
std::string textField(const json& body, const char* key, const std::string& fallback = {}) {
    const auto it = body.find(key);
    return it == body.end() ? fallback : textOf(*it);
}

// A port the body gives must be one; anything else is the client's mistake, not ours.
bool badPort(const json& body) {
    // A missing port passes, since the callers then use a default or keep the stored one. Code
    // that later reads the port as an integer relies on this check having run.
    const auto it = body.find("port");
    return it != body.end() && !platform::portNumberOf(*it);
}
constexpr const char* kBadPort = "Field 'port' must be a whole number from 1 to 65535";

// Text fields are taken as text, a number or boolean as its text; an array or object would
// be saved as its JSON dump (a connection named ["x"]). The TLS fields have their own check.
std::optional<std::string> badTextField(const json& body) {
    // Stops at the first offending key in this order, so a body with several bad fields is told of
    // one at a time. Missing keys pass here; whether a field is required is for the caller to
    // decide.
    for (const char* key : {"name", "backend", "dbPath", "host", "database", "username", "password"})
        if (const auto it = body.find(key); it != body.end() && it->is_structured())
            return std::string("Field '") + key + "' must be a string";
    return std::nullopt;
}

// Valid JSON that is not an object, such as [] or 5, is refused like a parse failure, so callers
// can use find and contains on the result without checking its type.
std::optional<json> jsonBody(const drogon::HttpRequestPtr& req) {
    auto body = platform::parseBoundedJson(req->body());
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
}

// The routes build nlohmann values but jsonReply takes a jsoncpp value, so the body crosses over
// as text. dump() throws on strings that are not valid UTF-8, which is why the calls sit inside
// the handlers' try blocks.
drogon::HttpResponsePtr reply(int status, const json& body) {
    Json::Value v;
    Json::Reader().parse(body.dump(), v);
    return jsonReply(status, v);
}

// Database paths are checked and opened against this folder. A live registry decides it through
// its buffer file; without one it is the config file's folder, so "conf/a.json" gives "conf" and a
// bare "a.json" gives ".".
fs::path dataFolder() {
    const auto& w = historianWiring();
    if (w.historian && w.historian->registry())
        return fs::path(w.historian->registry()->sharedBuffer().target()).parent_path();
    const fs::path config(w.configPath);
    return config.has_parent_path() ? config.parent_path() : fs::path(".");
}

// The whole document is searched for cleartext credentials, not just the record that changed, so
// one anywhere in it leads to restrictToOwner on the file. Callers hold the config write mutex
// from load to save.
void save(const json& doc) {
    const auto& w = historianWiring();
    config::saveConfigDocument(w.configPath, doc);
    if (config::containsCleartextCredential(doc)) platform::restrictToOwner(fs::path(w.configPath));
}

// The outcome is written as "success" whatever happened, so call this only once the change has
// been saved. Without a logger it does nothing.
void auditHistorianConnection(const TokenClaims& claims, const char* action, const std::string& name, const drogon::HttpRequestPtr& req) {
    if (auto* logger = historianWiring().auditLogger)
        logger->log(claims.username, claims.role, action, name, "success", clientAddress(req));
}

// Returns a reference into doc, so edits through it are what a later save of doc writes. Missing
// levels are created, but a "connections" value that is neither null nor an array is left as it
// is; callers must test is_array() before using it.
json& connectionsOf(json& doc) {
    if (!doc.is_object()) doc = json::object();
    auto& h = doc["historian"];
    if (!h.is_object()) h = json::object();
    auto& c = h["connections"];
    if (c.is_null()) c = json::array();
    return c;
}

// The credential code is given the pending object in place of the real store, so a new secret is
// only staged here and takes effect in saveWithPassword. When no store is wired it gets null
// instead.
json storedPassword(const json& existing, std::optional<std::string> submitted, const std::string& name,
                    configapi::PendingSecrets& pending) {
    security::ISecretStore* store = historianWiring().secretStore ? &pending : nullptr;
    return config::storeSubmittedCredential(existing, submitted, historian::historianPasswordSecretName(name, store), store);
}

// The password goes in just before the document with the host it belongs to, and
// back out when that save fails: a failure leaves the old host with the old password.
void saveWithPassword(const json& doc, configapi::PendingSecrets& pending) {
    pending.commitWrites();
    try {
        save(doc);
    } catch (...) {
        pending.undoWrites();
        throw;
    }
    // Removals wait until the save has succeeded. Done earlier, a failed save would leave the
    // document on disk naming a secret that is already gone.
    if (auto* store = historianWiring().secretStore)
        for (const auto& name : pending.removals()) store->remove(name);
}

// Gives two views of the same list: callers with KestorConfig get the records without their
// password fields, others with DesignerAccess get just the name and backend of each.
void listConnectionsNow(const drogon::HttpRequestPtr& req, const LaneCallback& callback) {
    try {
        const auto& w = historianWiring();
        TokenClaims claims;
        if (auto refusal = requireCapability(w.auth, req, Capability::DesignerAccess, &claims))
            return callback(*refusal);
        // Without a verifier this is false, so the reduced view is the one given.
        const bool full = w.auth && w.auth->hasCapability(claims, Capability::KestorConfig);
        // The shared pointer has to outlive doc and conns, which both point into the document it
        // holds.
        const auto shared = config::sharedConfigDocument(w.configPath);
        const json& doc = *shared;
        json out = json::array();
        // Each level is tested with contains before it is indexed, because operator[] on a const
        // json has no defined result for a missing key. With a level missing the answer is an
        // empty array.
        const json* conns = nullptr;
        if (doc.is_object() && doc.contains("historian") && doc["historian"].is_object() &&
            doc["historian"].contains("connections") && doc["historian"]["connections"].is_array())
            conns = &doc["historian"]["connections"];
        if (conns) {
            for (const auto& c : *conns) {
                if (full && c.is_object()) {
                    // The shared document is const and other readers may hold it, so the password
                    // fields are erased from a copy.
                    json copy = c;
                    copy.erase("password");
                    copy.erase("dbPassword");
                    out.push_back(std::move(copy));
                } else {
                    // An entry that is not an object is listed with empty texts, so the reply has
                    // as many items as the stored array.
                    out.push_back({{"name", c.is_object() ? textField(c, "name") : std::string()},
                                   {"backend", c.is_object() ? textField(c, "backend") : std::string()}});
                }
            }
        }
        callback(reply(200, out));
    } catch (const std::exception& e) {
        callback(internalError("[HistorianController] getConnections failed", e.what()));
    }
}

// Checks the body first, then under the lock checks the name, saves the record and tries to bring
// the connection up. Once saved, a connection that does not come up gives a warning and not an
// error, so the client must not read 201 as "connected".
void addConnectionNow(const drogon::HttpRequestPtr& req, const LaneCallback& callback) {
    try {
        const auto& w = historianWiring();
        TokenClaims claims;
        if (auto refusal = requireCapability(w.auth, req, Capability::KestorConfig, &claims)) return callback(*refusal);
        const auto body = jsonBody(req);
        if (!body) return callback(jsonError(400, "Invalid JSON body"));
        if (auto bad = badTextField(*body)) return callback(jsonError(400, *bad));
        const std::string name = textField(*body, "name");
        const std::string backend = textField(*body, "backend");
        if (name.empty()) return callback(jsonError(400, "Field 'name' is required"));
        if (core::nameTooLong(name)) return callback(jsonError(400, core::nameTooLongMessage("A connection name")));
        // Host, port and TLS fields are not stored for sqlite, so they are not checked for it
        // either.
        if (backend != "sqlite") {
            if (auto bad = historian::validateHistorianTlsFields(*body); !bad.empty())
                return callback(jsonError(400, bad));
            if (badPort(*body)) return callback(jsonError(400, kBadPort));
        }
        const fs::path folder = dataFolder();
        json record = {{"name", name}, {"backend", backend}};
        // Must be declared before the record is built: it collects the password write that
        // saveWithPassword later commits.
        configapi::PendingSecrets pending(w.secretStore);
        if (backend == "sqlite") {
            record["dbPath"] = textField(*body, "dbPath", "history.db");
            if (auto bad = historian::validateHistorianDbPath(record["dbPath"].get<std::string>(), folder); !bad.empty())
                return callback(jsonError(400, bad));
        }
        // Held to the end of the function, so loading, the duplicate check, the save and the live
        // change form one step. With a shorter hold, two requests adding the same name could both
        // pass the check, or one save could overwrite the other's record.
        std::lock_guard lock(core::configWriteMutex());
        json doc = config::loadConfigDocument(w.configPath);
        json& conns = connectionsOf(doc);
        if (!conns.is_array()) return callback(jsonError(500, "historian.connections is not an array"));
        for (const auto& c : conns)
            if (c.is_object() && textField(c, "name") == name) return callback(jsonError(409, "Name already exists"));
        if (backend != "sqlite") {
            record["host"] = textField(*body, "host", "localhost");
            // badPort has already vetted a port that is present. Without one, "postgres" gets 5432
            // and every other backend on this branch gets 3306.
            record["port"] = body->contains("port") ? body->at("port").get<std::int32_t>()
                                                    : (backend == "postgres" ? 5432 : 3306);
            record["database"] = textField(*body, "database", "ostrel_history");
            record["username"] = textField(*body, "username", "ostrel");
            // Stays empty when the body has no password, which is distinct from a password
            // submitted as empty text. There is no earlier credential for a new record, hence the
            // null passed as the existing one.
            std::optional<std::string> submitted;
            if (body->contains("password")) submitted = textField(*body, "password");
            record["password"] = storedPassword(nullptr, submitted, name, pending);
            record["tls"] = textField(*body, "tls", "prefer");
            if (const auto ca = textField(*body, "tlsCaPath"); !ca.empty()) record["tlsCaPath"] = ca;
        }
        // conns refers into doc, so this is the change that the next line saves.
        conns.push_back(record);
        saveWithPassword(doc, pending);
        // The record is saved (201); what did not happen live is said, not hidden.
        std::optional<std::string> reason;
        if (!w.historian || !w.historian->registry()) {
            reason = "no live historian to apply to";
        } else if (auto built = historian::buildHistorianBackend(name, record, backend, folder, w.secretStore)) {
            w.historian->addConnection(name, std::move(built));
            // A connection that is absent from the status map is treated like one that is down.
            const auto status = w.historian->connectionStatus();
            if (const auto it = status.find(name); it == status.end() || !it->second)
                reason = "the new connection could not be opened; its samples are buffered until it connects";
        } else {
            // A null backend from the builder ends up here. The record stays saved all the same.
            reason = "this build has no driver for '" + backend + "'";
        }
        auditHistorianConnection(claims, "CREATE_HISTORIAN_CONNECTION", name, req);
        // Success without a warning is a 201 with no body; a client that parses the reply must
        // allow for that.
        if (!reason) {
            auto resp = drogon::HttpResponse::newHttpResponse();
            resp->setStatusCode(drogon::k201Created);
            return callback(resp);
        }
        callback(reply(201, {{"warning", "Saved, but the new connection could not connect: " + *reason + "."}}));
    } catch (const std::exception& e) {
        callback(internalError("[HistorianController] postConnection failed", e.what()));
    }
}

// The record is found by the name in the route. A name in the body is checked for its type but
// never applied, so this route cannot rename a connection. Fields that the body leaves out keep
// their stored values, apart from those dropped when the backend changes.
void changeConnectionNow(const drogon::HttpRequestPtr& req, const LaneCallback& callback, const std::string& name) {
    try {
        const auto& w = historianWiring();
        TokenClaims claims;
        if (auto refusal = requireCapability(w.auth, req, Capability::KestorConfig, &claims)) return callback(*refusal);
        const auto body = jsonBody(req);
        if (!body) return callback(jsonError(400, "Invalid JSON body"));
        if (auto bad = badTextField(*body)) return callback(jsonError(400, *bad));
        // A body without "backend" is checked too: the stored backend is not known until the
        // document is loaded under the lock below.
        if (textField(*body, "backend") != "sqlite") {
            if (auto bad = historian::validateHistorianTlsFields(*body); !bad.empty())
                return callback(jsonError(400, bad));
        }
        if (badPort(*body)) return callback(jsonError(400, kBadPort));
        const fs::path folder = dataFolder();
        // Covers load, edit, save and the live change, so edits to the same document cannot
        // overwrite one another.
        std::lock_guard lock(core::configWriteMutex());
        json doc = config::loadConfigDocument(w.configPath);
        json& conns = connectionsOf(doc);
        json* record = nullptr;
        if (conns.is_array())
            for (auto& c : conns)
                if (c.is_object() && textField(c, "name") == name) {
                    record = &c;
                    break;
                }
        // Also reached when "connections" is not an array, as the search is then skipped.
        if (!record) return callback(jsonError(404, "Not found"));
        // The body's backend wins, then the stored one, and a record with neither counts as
        // sqlite.
        const std::string backend = body->contains("backend") ? textField(*body, "backend")
                                    : record->contains("backend") ? textField(*record, "backend")
                                                                  : std::string("sqlite");
        (*record)["backend"] = backend;
        // Only remembered here; the secret is removed after the save, since until then the
        // document on disk still refers to it.
        std::optional<std::string> dropSecret;
        configapi::PendingSecrets pending(w.secretStore);
        if (backend == "sqlite") {
            if (body->contains("dbPath")) {
                const std::string dbPath = textField(*body, "dbPath");
                // The record has been edited by now, but only in the local doc, so returning here
                // leaves the file as it was.
                if (auto bad = historian::validateHistorianDbPath(dbPath, folder); !bad.empty())
                    return callback(jsonError(400, bad));
                (*record)["dbPath"] = dbPath;
            }
            if (record->contains("password")) dropSecret = config::secretReferenceName((*record)["password"]);
            // A switch to sqlite drops the server settings for good: switching back later needs
            // the host and the rest to be sent again.
            for (const char* key : {"host", "port", "database", "username", "password", "tls", "tlsCaPath"})
                record->erase(key);
        } else {
            for (const char* key : {"host", "database", "username"})
                if (body->contains(key)) (*record)[key] = textField(*body, key);
            if (body->contains("port")) (*record)["port"] = body->at("port").get<std::int32_t>();
            std::optional<std::string> submitted;
            // Here an empty password counts as not submitted, unlike in addConnectionNow. The list
            // route never returns passwords, so a client that sends back what it read has none to
            // give.
            if (body->contains("password") && !textField(*body, "password").empty())
                submitted = textField(*body, "password");
            const json existing = record->contains("password") ? (*record)["password"] : json();
            (*record)["password"] = storedPassword(existing, submitted, name, pending);
            if (body->contains("tls")) (*record)["tls"] = textField(*body, "tls");
            if (body->contains("tlsCaPath")) {
                const std::string ca = textField(*body, "tlsCaPath");
                // Empty text clears the path, while a missing key leaves the stored one alone.
                if (ca.empty())
                    record->erase("tlsCaPath");
                else
                    (*record)["tlsCaPath"] = ca;
            }
            record->erase("dbPath");
        }
        // Taken after the last edit, so the live change below is given exactly the settings that
        // were saved.
        const json saved = *record;
        saveWithPassword(doc, pending);
        if (w.secretStore && dropSecret) w.secretStore->remove(*dropSecret);
        // A reason means the live switch failed. The file already holds the new settings then, so
        // the answer is still 200, with a warning.
        const auto reason = historian::applyHistorianConnectionChange(w.historian, name, saved, folder, w.secretStore);
        auditHistorianConnection(claims, "UPDATE_HISTORIAN_CONNECTION", name, req);
        json out = json::object();
        if (reason)
            out["warning"] = "Saved, but the new settings could not connect: " + *reason +
                             ". The previous connection is still in use.";
        callback(reply(200, out));
    } catch (const std::exception& e) {
        callback(internalError("[HistorianController] putConnection failed", e.what()));
    }
}

// Changes the document first, and the secret store and the live registry only after the save. If
// the save throws, the connection keeps its record, its password and its live state.
void removeConnectionNow(const drogon::HttpRequestPtr& req, const LaneCallback& callback, const std::string& name) {
    try {
        const auto& w = historianWiring();
        TokenClaims claims;
        if (auto refusal = requireCapability(w.auth, req, Capability::KestorConfig, &claims)) return callback(*refusal);
        std::lock_guard lock(core::configWriteMutex());
        json doc = config::loadConfigDocument(w.configPath);
        // Does not go through connectionsOf, which would create the missing levels; with nothing
        // to delete from, the answer is 404.
        if (!doc.is_object() || !doc.contains("historian") || !doc["historian"].is_object() ||
            !doc["historian"].contains("connections") || !doc["historian"]["connections"].is_array())
            return callback(jsonError(404, "No connections"));
        json& conns = doc["historian"]["connections"];
        std::optional<std::string> secret;
        // Every entry with the name is left out, not just the first: deleting "a" from [a, b, a]
        // keeps [b]. Entries that are not objects are carried over unchanged.
        json kept = json::array();
        bool removed = false;
        for (auto& c : conns) {
            if (c.is_object() && textField(c, "name") == name) {
                if (!removed && c.contains("password")) secret = config::secretReferenceName(c["password"]);
                removed = true;
            } else {
                // Moving empties the entry in conns, so the array is unusable until kept replaces
                // it below. On the 404 return doc is simply discarded.
                kept.push_back(std::move(c));
            }
        }
        if (!removed) return callback(jsonError(404, "Not found"));
        conns = std::move(kept);
        save(doc);
        if (w.secretStore && secret) w.secretStore->remove(*secret);
        if (w.historian && w.historian->registry()) w.historian->registry()->removeConnection(name);
        auditHistorianConnection(claims, "DELETE_HISTORIAN_CONNECTION", name, req);
        callback(reply(200, json::object()));
    } catch (const std::exception& e) {
        callback(internalError("[HistorianController] deleteConnection failed", e.what()));
    }
}

}  // namespace

// The document is read and written on the project lanes, off the event loops.
void HistorianController::getConnections(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // The lambda copies req, a shared pointer, so the request lives until the lane gets to it. Its
    // own callback parameter is the one to answer through; the outer one has been moved away.
    inTurn(ProjectLane::Reads, historianWiring().auth, req, std::move(callback),
           [req](const LaneCallback& callback) { listConnectionsNow(req, callback); });
}

// Changes use the Writes lane. The config write mutex is still taken inside, as it is shared with
// code outside this controller.
void HistorianController::postConnection(const drogon::HttpRequestPtr& req, Callback&& callback) {
    inTurn(ProjectLane::Writes, historianWiring().auth, req, std::move(callback),
           [req](const LaneCallback& callback) { addConnectionNow(req, callback); });
}

// name is copied into the lambda because this function may return before the lambda runs; a
// reference would dangle.
void HistorianController::putConnection(const drogon::HttpRequestPtr& req, Callback&& callback, std::string name) {
    inTurn(ProjectLane::Writes, historianWiring().auth, req, std::move(callback),
           [req, name](const LaneCallback& callback) { changeConnectionNow(req, callback, name); });
}

void HistorianController::deleteConnection(const drogon::HttpRequestPtr& req, Callback&& callback,
                                           std::string name) {
    // The capability check is made inside removeConnectionNow, as in the other routes here, so a
    // new route must make its own.
    inTurn(ProjectLane::Writes, historianWiring().auth, req, std::move(callback),
           [req, name](const LaneCallback& callback) { removeConnectionNow(req, callback, name); });
}

}  // namespace ostrel::api

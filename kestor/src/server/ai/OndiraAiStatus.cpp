// Status, usage and transcripts for administrators, and the controller's wiring.
#include <charconv>
#include <fstream>
#include <limits>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "ai/tools/TranscriptView.h"
#include "ai/validation/Validator.h"
#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "platform/PrivateFiles.h"
#include "server/BlockingWork.h"
#include "backup/AssistantSettingsHooks.h"
#include "server/ai/AiReplies.h"
#include "server/ai/OndiraAiBackup.h"
#include "server/ai/OndiraAiController.h"
#include "tls/StreamHandoff.h"

namespace ostrel::api {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Upper bound on the rows asked of the store for one export; the file's "count" tells how many
// were written.
constexpr std::uint32_t kMaxExportRows = 10000;
// Age after which a file in the export folder is removed by the next export.
constexpr auto kExportFileLifetime = std::chrono::hours(1);

// Reads a whole decimal number, or nothing when the parameter is missing, malformed or too large.
// "-5" gives -5, while "12a", "-" and "--5" give nothing, and so does a 20-digit number because it
// overflows 64 bits. Callers that must tell missing from malformed have to look at the raw text
// themselves.
std::optional<std::int64_t> queryInt(const drogon::HttpRequestPtr& req, const std::string& name) {
    const std::string text = req->getParameter(name);
    if (text.empty()) return std::nullopt;
    std::string_view digits(text);
    // One leading minus is set aside so that the rest can be tested as digits only.
    if (digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return value;
}

// Leaves out the transcript body. The list stays small that way, and the export adds the body
// itself after fitting it to the reader.
json transcriptToJson(const ai::TranscriptRow& r) {
    return {{"id", r.id},
            {"timestamp", r.ts},
            {"principal", r.principal},
            {"role", r.role},
            {"feature", r.feature},
            {"provider", r.provider},
            {"model", r.model},
            {"usage", {{"promptTokens", r.promptTokens}, {"completionTokens", r.completionTokens}}},
            {"result", r.result},
            {"tools", r.tools}};
}

// Describes for the administrator which data each feature may send and where each provider sends
// it. The data classes are fixed text, not derived from what the features do, so a feature that
// starts to send something new needs its entry here updated.
json egressReport(const ai::AiSettings& s) {
    struct Feature {
        const char* id;
        std::vector<std::string> classes;
    };
    const Feature features[] = {
        {"designerAssist",
         {"Your messages", "Scripts, expressions and SQL you share or open", "Screen and component JSON",
          "Tag paths, descriptions and live values it looks up", "Alarm text it looks up"}},
        {"summaries",
         {"Tag values and quality", "Active and recent alarm text", "Short tag history", "Device connection status",
          "Recent audit entries", "Screen text and tag bindings"}},
        {"operatorChat",
         {"Your messages", "Tag values and quality on screens the operator can see", "Alarm text", "Screen text"}},
        {"agents", {"Tag values", "Alarm text and history", "Log lines", "Audit entries", "The agent's instructions"}},
        {"scriptAsk", {"The prompt a script writes", "Whatever data the script passes in (up to 32 KB)"}},
    };
    json list = json::array();
    for (const auto& f : features)
        list.push_back({{"id", f.id},
                        {"label", ai::featureLabel(f.id)},
                        {"enabled", s.features.enabled(f.id)},
                        {"dataClasses", f.classes}});
    json providers = json::array();
    for (const auto& p : s.providers) {
        // Any locality other than Local or Private falls through to the third-party text, so a new
        // kind is described with the strongest wording until it gets its own.
        const char* summary = p.locality == ai::ProviderLocality::Local     ? "Stays on this machine or your local network."
                              : p.locality == ai::ProviderLocality::Private ? "Goes to an endpoint your organization controls."
                                                                            : "Leaves your network for a third party.";
        // The destination is cut down to the host of the base URL, and a provider counts as active
        // when its id is the default provider's.
        providers.push_back({{"id", p.id},
                             {"name", p.name},
                             {"locality", ai::localityName(p.locality)},
                             {"destination", ai::hostOfUrl(p.baseUrl)},
                             {"summary", summary},
                             {"enabled", p.enabled},
                             {"isActive", p.id == s.defaultProviderId}});
    }
    return {{"features", list},
            {"providers", providers},
            {"neverSent",
             {"API keys, passwords, tokens and connection strings (redacted before anything is sent)",
              "Provider keys: they stay in the gateway's secrets store"}},
            {"note", "Nothing is sent to Ostrel. Tools only return what the signed-in person's role could already read."}};
}

// Gives the two files of one export a shared name that does not clash with exports running at the
// same time.
std::string randomName() {
    unsigned char bytes[8] = {};
    RAND_bytes(bytes, sizeof bytes);
    std::string out;
    // The two-digit width keeps leading zeros, so byte 10 becomes "0a" and 8 bytes give 16
    // characters.
    for (unsigned char b : bytes) out += std::format("{:02x}", b);
    return out;
}

// The private folder of transcript exports; stale ones are removed on the way.
fs::path exportFolder(ai::AiService& service) {
    // Exports sit next to the settings file. A bare file name has no parent path, and the system's
    // temporary folder is used then.
    fs::path base = service.settings().path().parent_path();
    if (base.empty()) base = fs::temp_directory_path();
    const fs::path dir = base / "ondira-exports";
    platform::makePrivateDirectory(dir);
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // The error-code forms keep the cleanup from throwing: a folder that cannot be listed ends the
    // loop, and the export goes on.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code timeError;
        const auto when = it->last_write_time(timeError);
        // A file whose age cannot be read is kept. The one-hour margin protects files that a
        // recent export may still be sending.
        if (!timeError && now - when > kExportFileLifetime) fs::remove(it->path(), timeError);
    }
    return dir;
}

}  // namespace

// Connects the controller to the gateway's services at startup. The service pointer is set even
// when it is null, and nothing else is set up in that case.
void OndiraAiController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    setOndiraService(services.aiService);
    if (!services.aiService) return;
    // The assistant gets the gateway's own secret store, and getStatus() reports whether there is
    // one.
    services.aiService->setSecretStore(services.secretStore);
    ai::ValidatorServices checks;
    checks.tagManager = services.tagManager;
    checks.expressionEngine = services.expressionEngine;
    checks.udtManager = services.udtManager;
    checks.scriptEngine = services.scriptEngine;
    checks.explain = ai::makeSqliteExplainProbe(config.historianDbPath, 2000);
    checks.schema = ai::makeSqliteSchemaProbe(config.historianDbPath);
    // Hands over all checks at once, so they have to be filled in before this call.
    services.aiService->validator().setServices(std::move(checks));
    // Has to name the same method and path as the chat route in the controller's method list.
    tls::registerStreamedRoute("POST", "/api/ai/chat");
    // The hooks read the controller's service when they run, not when they were set.
    backup::setAssistantSettingsHooks({[] { return exportAiBackupSection(ondiraService()); },
                                       [](const json& section) { return restoreAiBackupSection(ondiraService(), section); }});
}

void OndiraAiController::getStatus(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    // On false the handler returns without a reply of its own, as the checks have been given the
    // callback. The service is dereferenced right after, so the checks must also have covered a
    // gateway without an assistant.
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService& service = *ondiraService();
    // One snapshot serves the whole reply, so the active provider, the feature switches and the
    // egress report agree even if the settings change meanwhile.
    const auto s = service.settings().snapshot();
    const auto active = s.defaultProvider();
    const auto failed = service.store().failures();
    // Queries that failed since start: budgets and transcripts may be missing what they lost.
    const json failures = failed.count == 0 ? json(nullptr)
                                            : json{{"count", failed.count},
                                                   {"last", platform::sanitizedForLog(failed.last, 300)},
                                                   {"at", failed.at}};
    // Stays null when no default provider is set; "configured" is false in the same case.
    json activeJson = nullptr;
    if (active)
        activeJson = {{"id", active->id},
                      {"name", active->name},
                      {"model", active->model},
                      {"locality", ai::localityName(active->locality)},
                      {"chatOnly", !active->supportsTools}};
    callback(aiJsonReply(200, json{{"configured", active.has_value()},
                                   {"activeProvider", activeJson},
                                   {"features",
                                    {{"designerAssist", s.features.designerAssist},
                                     {"summaries", s.features.summaries},
                                     {"operatorChat", s.features.operatorChat},
                                     {"agents", s.features.agents},
                                     {"scriptAsk", s.features.scriptAsk}}},
                                   {"settingsFileError", service.settings().loadError()},
                                   {"databaseError", service.store().lastError()},
                                   {"databaseFailures", failures},
                                   {"secretsAvailable", service.providers().secretStore() != nullptr},
                                   {"egress", egressReport(s)},
                                   {"restartRequired", false}}));
}

// Reports usage over a number of past days, worked out on a blocking worker.
void OndiraAiController::getUsage(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService& service = *ondiraService();
    // Missing or malformed becomes 30, and the rest is pulled into 1-90: days=0 gives 1 and
    // days=365 gives 90.
    const std::int64_t days = std::clamp<std::int64_t>(queryInt(req, "days").value_or(30), 1, 90);
    // Shared because both the worker and the busy reply need the callback, and it has been moved
    // out of the handler's argument.
    auto shared = std::make_shared<Callback>(std::move(callback));
    // The report reads the database: off the event loop.
    const auto busy = [shared] { (*shared)(aiErrorBody(503, "BUSY", "The gateway is busy; try again shortly.")); };
    // A false return means the work was not queued, so the busy reply is sent from here.
    if (!runBlocking([&service, shared, days] {
            try {
                (*shared)(aiJsonReply(200, service.governor().usageReport(service.settings().snapshot(), static_cast<int>(days))));
            } catch (const std::exception& e) {
                // The log gets the cleaned detail while the client gets a general message that
                // points to the log.
                spdlog::error("[AiService] The usage report failed: {}", platform::sanitizedForLog(e.what()));
                (*shared)(aiErrorBody(500, "INTERNAL", "The usage report failed; the gateway log has the detail."));
            }
        }, BlockingLane::General, busy, userCaller(claims.username)))
        busy();
}

void OndiraAiController::listTranscripts(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService& service = *ondiraService();
    // Missing or malformed becomes 50; limit=500 is cut to 200 and limit=0 raised to 1.
    const auto limit = static_cast<std::uint32_t>(std::clamp<std::int64_t>(queryInt(req, "limit").value_or(50), 1, 200));
    // A malformed value counts as not given and becomes 0. Only the purge refuses bad numbers,
    // because a mistake there deletes data.
    const std::int64_t before = queryInt(req, "before").value_or(0);
    const std::string principal = req->getParameter("principal");
    auto shared = std::make_shared<Callback>(std::move(callback));
    const auto busy = [shared] { (*shared)(aiErrorBody(503, "BUSY", "The gateway is busy; try again shortly.")); };
    if (!runBlocking([&service, shared, limit, before, principal] {
            try {
                // Set by the store when rows could not be read, which an empty result alone would
                // not show.
                bool unread = false;
                json rows = json::array();
                for (const auto& r : service.store().listTranscripts(limit, before, principal, &unread))
                    rows.push_back(transcriptToJson(r));
                // Counts all stored transcripts, not just those matching the filter, so it can be
                // larger than the number of rows a principal has.
                const std::int64_t total = service.store().countTranscripts();
                // A store that could not be read has not said there are none.
                if (unread || total < 0) throw std::runtime_error("the transcripts could not be read");
                (*shared)(aiJsonReply(200, json{{"transcripts", rows},
                                                {"total", total},
                                                {"retentionDays", service.settings().snapshot().transcriptRetentionDays}}));
            } catch (const std::exception& e) {
                spdlog::error("[AiService] Listing transcripts failed: {}", platform::sanitizedForLog(e.what()));
                (*shared)(aiErrorBody(500, "INTERNAL", "Listing transcripts failed; the gateway log has the detail."));
            }
        }, BlockingLane::General, busy, userCaller(claims.username)))
        busy();
}

// Builds the export in two files: the rows first, then the final document with a head in front.
// The head holds the row count, which is known only after the last row has been read, and this way
// the rows need not be kept in memory.
void OndiraAiController::exportTranscripts(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService& service = *ondiraService();
    const std::string from = req->getParameter("from"), to = req->getParameter("to"),
                      principal = req->getParameter("principal");
    // Taken from the request here, because the worker captures only copied values and not the
    // request.
    const std::string address = restPrincipal(claims, req, "rest").clientAddress;
    auto shared = std::make_shared<Callback>(std::move(callback));
    // Written row by row to a private file on a worker, then sent from the file.
    const ai::Principal reader = restPrincipal(claims, req, "rest");
    const auto busy = [shared] { (*shared)(aiErrorBody(503, "BUSY", "The gateway is busy; try again shortly.")); };
    const bool queued = runBlocking([&service, shared, from, to, principal, claims, address, reader] {
        // Declared outside the try block so that the catch below can still remove whatever was
        // created.
        fs::path rowsPath, filePath;
        // A failed export leaves no file behind, whole or partial.
        const auto removeFiles = [&] {
            // Uses the error-code form so that cleanup inside the catch cannot throw. An empty
            // path means the failure came before that file was named.
            std::error_code ec;
            if (!rowsPath.empty()) fs::remove(rowsPath, ec);
            if (!filePath.empty()) fs::remove(filePath, ec);
        };
        try {
            const fs::path dir = exportFolder(service);
            const std::string id = randomName();
            rowsPath = dir / ("rows-" + id + ".part");
            filePath = dir / ("ondira-" + id + ".json");
            std::size_t count = 0;
            {
                // Binary mode keeps line ends untouched, so the sizes compared later are exact
                // byte counts.
                std::ofstream rows(rowsPath, std::ios::binary | std::ios::trunc);
                bool unread = false;
                service.store().queryTranscripts(
                    from, to, principal, kMaxExportRows,
                    [&](const ai::TranscriptRow& r) {
                        json j = transcriptToJson(r);
                        // The body is fitted to the administrator who exports, using the tools and
                        // gates as they are now, and is not copied out as stored.
                        j["body"] = ai::transcriptSeenBy(r.body, reader, service.tools(), service.gates());
                        // The comma goes before every row but the first: three rows give r1,r2,r3
                        // and leave count at 3.
                        if (count++) rows << ',';
                        // Bytes that are not valid UTF-8 are replaced; by default dump() would
                        // throw and one bad row would fail the whole export.
                        rows << j.dump(-1, ' ', false, json::error_handler_t::replace);
                        // Tells the query whether the write held, so a full disk is passed on to
                        // the store's loop.
                        return static_cast<bool>(rows);
                    },
                    &unread);
                // An export cut short by the database is no export of everything asked for.
                if (unread) throw std::runtime_error("the transcripts could not be read");
                // The last bytes reach the file only as it closes: a full disk shows there.
                rows.close();
                if (!rows) throw std::runtime_error("cannot write the export file");
            }
            const std::string exportedAt = ai::formatIsoUtc(service.now());
            {
                const std::string head =
                    "{\"count\":" + std::to_string(count) + ",\"exportedAt\":\"" + exportedAt + "\",\"transcripts\":[";
                std::error_code sizeError;
                // The size is wanted for the check at the end. With no rows it is 0 and the row
                // file is not read at all.
                const std::uintmax_t rowBytes = count > 0 ? fs::file_size(rowsPath, sizeError) : 0;
                if (sizeError) throw std::runtime_error("cannot read the export's rows");
                std::ofstream out(filePath, std::ios::binary | std::ios::trunc);
                out << head;
                // Copying an empty stream buffer would mark the output failed.
                if (count > 0) {
                    std::ifstream rows(rowsPath, std::ios::binary);
                    out << rows.rdbuf();
                }
                out << "]}";
                // Closed by hand so that buffered bytes are on file before the size is read and a
                // failed flush shows in the stream's state.
                out.close();
                // A copy that stopped early marks nothing failed: the size tells.
                const std::uintmax_t written = fs::file_size(filePath, sizeError);
                // The 2 stands for the closing "]}". With a head of 70 bytes and 500 bytes of rows
                // the file must be exactly 572 bytes long.
                if (!out || sizeError || written != head.size() + rowBytes + 2)
                    throw std::runtime_error("cannot write the export file");
            }
            std::error_code ec;
            // Only the row file goes now. The finished file is still needed to send the response,
            // and a later export removes it once it is over an hour old.
            fs::remove(rowsPath, ec);
            // Audited once the file is complete and before it is handed out, so the entry carries
            // the real row count.
            auditAi(&service, claims.username, claims.role, "AI_TRANSCRIPT_EXPORT", "count=" + std::to_string(count),
                    "success", address);
            // The attachment name is left empty because the header below sets its own.
            auto resp = drogon::HttpResponse::newFileResponse(filePath.string(), "", drogon::CT_APPLICATION_JSON);
            // The first ten characters of the ISO time are the date, so an export stamped
            // 2025-03-09T14:30:00Z is named ondira-transcripts-2025-03-09.json.
            resp->addHeader("Content-Disposition",
                            "attachment; filename=\"ondira-transcripts-" + exportedAt.substr(0, 10) + ".json\"");
            resp->addHeader("Cache-Control", "no-store");
            (*shared)(resp);
        } catch (const std::exception& e) {
            removeFiles();
            spdlog::error("[AiService] The transcript export failed: {}", platform::sanitizedForLog(e.what()));
            (*shared)(aiErrorBody(500, "INTERNAL", "The transcript export failed; the gateway log has the detail."));
        }
    }, BlockingLane::General, busy, userCaller(claims.username));
    if (!queued) busy();
}

// Deletes transcripts older than a number of days, or all of them when no number is given, and
// audits both success and failure.
void OndiraAiController::purgeTranscripts(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    ai::AiService& service = *ondiraService();
    // The raw text is kept to tell "not given" from "not a number". A missing or empty parameter
    // means all, while olderThanDays=abc has to be refused, or a typing error would wipe
    // everything.
    const std::string raw = req->getParameter("olderThanDays");
    std::optional<std::int64_t> days;
    if (!raw.empty()) {
        days = queryInt(req, "olderThanDays");
        // Zero is allowed and sets the cutoff to the present moment.
        if (!days || *days < 0 || *days > 3650)
            return callback(aiErrorBody(400, "BAD_REQUEST", "olderThanDays must be a whole number of days, 0-3650."));
    }
    const std::string address = restPrincipal(claims, req, "rest").clientAddress;
    auto shared = std::make_shared<Callback>(std::move(callback));
    const auto busy = [shared] { (*shared)(aiErrorBody(503, "BUSY", "The gateway is busy; try again shortly.")); };
    if (!runBlocking([&service, shared, days, claims, address] {
            std::int64_t removed = 0;
            std::string scope = "all";
            if (days) {
                // The cutoff is a UTC time in ISO text: with 30 days it lies 720 hours before the
                // service's current time.
                removed = service.store().purgeTranscriptsBefore(
                    ai::formatIsoUtc(service.now() - std::chrono::hours(24) * *days));
                scope = "olderThanDays=" + std::to_string(*days);
            } else {
                removed = service.store().purgeTranscripts();
            }
            // The store has logged why; the caller must not read it as nothing left to remove.
            if (removed < 0) {
                // The failed attempt is audited as well, with the scope that was asked for.
                auditAi(&service, claims.username, claims.role, "AI_TRANSCRIPT_PURGE", scope, "failure", address);
                return (*shared)(aiErrorBody(500, "INTERNAL", "Purging transcripts failed; the gateway log has the detail."));
            }
            // Reached only with a count of zero or more, so "removed=0" means that nothing
            // matched.
            auditAi(&service, claims.username, claims.role, "AI_TRANSCRIPT_PURGE",
                    scope + " removed=" + std::to_string(removed), "success", address);
            spdlog::info("[AiService] '{}' purged {} transcript(s) ({}).", platform::sanitizedForLog(claims.username),
                         removed, scope);
            (*shared)(aiJsonReply(200, json{{"removed", removed}}));
        }, BlockingLane::General, busy, userCaller(claims.username)))
        busy();
}

}  // namespace ostrel::api

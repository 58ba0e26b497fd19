/*
 * Lets AI administrators list, read, save and start agents and look through their past runs. Each
 * handler validates the request on the calling thread, copies what it needs, and gives the service
 * and store work to offLoop, which answers when the work throws or cannot be queued. wire connects
 * the agents to project saving, tags and notifications before any of this is used. Unless a check
 * has already answered, the reply goes through a callback shared by the work and its error paths.
 */
#include "server/ai/AgentController.h"

#include <charconv>

#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "ai/ProjectConfigHooks.h"
#include "ai/agents/AgentService.h"
#include "ai/tools/TranscriptView.h"
#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "server/BlockingWork.h"
#include "server/ai/AgentNotificationLink.h"
#include "server/ai/AiReplies.h"
#include "server/projects/ProjectControllerFrame.h"
#include "server/projects/ProjectController.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

constexpr std::size_t kAgentBodyLimit = 256 * 1024;
// Larger than the input limit below, which leaves room for the JSON around the input and for
// escapes; the input itself is measured after parsing.
constexpr std::size_t kRunBodyLimit = 16 * 1024;
// The message in runNow spells this number out, so change both together.
constexpr std::size_t kMaxInputBytes = 4096;

// Accepts a whole decimal number and nothing else: "42" and "-7" pass, while "12a" stops at the
// 'a' and is refused, as are "+5", " 5", an empty text and a value too large for 64 bits.
std::optional<std::int64_t> wholeInteger(const std::string& text) {
    std::int64_t value = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return value;
}

// An absent parameter and a malformed one both give nullopt, so the caller's default covers the
// two alike.
std::optional<std::int64_t> queryInteger(const drogon::HttpRequestPtr& req, const std::string& name) {
    return wholeInteger(req->getParameter(name));
}

// Runs `work` off the event loop in the caller's turn; a full queue or a throw is answered here.
void offLoop(const TokenClaims& claims, const std::shared_ptr<AgentController::Callback>& callback,
             std::function<void()> work) {
    // The work should send its reply as its last step: if something throws after a reply, the
    // handlers below send another through the same callback.
    auto guarded = [callback, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            spdlog::error("[Ondira] Agent request failed: {}", platform::sanitizedForLog(e.what()));
            (*callback)(aiErrorBody(500, "INTERNAL", "The request failed; the gateway log has the detail."));
        } catch (...) {
            (*callback)(aiErrorBody(500, "INTERNAL", "The request failed; the gateway log has the detail."));
        }
    };
    const auto busy = [callback] { (*callback)(aiErrorBody(503, "BUSY", "The gateway is busy; try again shortly.")); };
    if (!runBlocking(guarded, BlockingLane::General, busy, userCaller(claims.username))) busy();
}

}  // namespace

void AgentController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    ai::AiService* service = services.aiService;
    // Without the service, the validator and the notification link are cleared, so neither keeps
    // pointing at agents from an earlier wire.
    if (!service) {
        ProjectController::setProjectAgentValidator({});
        attachNotificationsToAgents(nullptr);
        return;
    }
    ai::AgentService& agents = service->agents();
    // What they keep in a project gives it a new revision; the designers hear of it as of any save.
    agents.setProjectConfigHooks(
        ai::projectConfigHooksFor(config.configPath, [](const std::string& project, const std::string& revision,
                                                        const std::string& savedBy) {
            project_frame::announceProjectSaved(project, revision, savedBy);
        }));
    // The validator keeps the raw service pointer, so the service must live until wire replaces or
    // clears the validator.
    ProjectController::setProjectAgentValidator(
        [service](const json& agent, const TokenClaims& claims) {
            return service->agents().checkProjectAgent(agent, {claims.username, claims.role});
        });
    agents.setTagManager(services.tagManager);
    // Loading and starting come after the hooks, the validator and the tag manager are set, so no
    // agent starts without them. Notifications are attached last, once the agents are running.
    agents.load(true);
    agents.start();
    attachNotificationsToAgents(&agents);
}

void AgentController::list(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    // False means the request has already been dealt with, so the handler just returns. On success
    // claims holds the caller, which offLoop needs to place the work in that user's turn.
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    auto shared = std::make_shared<Callback>(std::move(callback));
    ai::AiService* service = ondiraService();
    offLoop(claims, shared, [service, shared] {
        json agents = json::array();
        for (const auto& d : service->agents().list()) {
            json agent = ai::agentStatusToJson(d);
            // Whether the author is still active is asked for each agent at the time of the
            // request and added to the status JSON here; getOne does the same.
            agent["authorActive"] = service->agents().authorActive(d);
            agents.push_back(std::move(agent));
        }
        // The counters and the settings are read after the list, so they may be slightly newer
        // than the agents shown beside them.
        const auto s = service->agents().stats();
        const auto settings = service->settings().snapshot();
        (*shared)(aiJsonReply(200, json{{"agents", agents},
                                        {"featureEnabled", settings.features.agents},
                                        {"maxRunsPerMinute", settings.agentMaxRunsPerMinute},
                                        {"stats",
                                         {{"started", s.started},
                                          {"droppedByCap", s.droppedByCap},
                                          {"droppedDuplicate", s.droppedDuplicate},
                                          {"refused", s.refused},
                                          {"rcaStarted", s.rcaStarted},
                                          {"rcaDeclined", s.rcaDeclined}}}}));
    });
}

void AgentController::getOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    auto shared = std::make_shared<Callback>(std::move(callback));
    ai::AiService* service = ondiraService();
    offLoop(claims, shared, [service, shared, name] {
        // The load comes before the lookup, so get sees whatever it brings in.
        service->agents().load(false);
        auto d = service->agents().get(name);
        if (!d) return (*shared)(aiErrorBody(404, "NOT_FOUND", "No agent with that name."));
        json agent = ai::agentStatusToJson(*d);
        agent["authorActive"] = service->agents().authorActive(*d);
        (*shared)(aiJsonReply(200, agent));
    });
}

void AgentController::putOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, kAgentBodyLimit, claims)) return;
    auto body = parseAiJsonBody(req);
    // Parsed before callback is moved into shared, as this return still needs it.
    if (!body) return callback(aiErrorBody(400, "BAD_REQUEST", "Body must be JSON."));
    auto shared = std::make_shared<Callback>(std::move(callback));
    ai::AiService* service = ondiraService();
    // The client address is worked out while the request is at hand; the worker gets a plain
    // string for the audit entry.
    const std::string address = restPrincipal(claims, req, "rest").clientAddress;
    offLoop(claims, shared, [service, shared, name, claims, address, body = std::move(*body)] {
        ai::AgentService& agents = service->agents();
        // Must be read before put, since a successful put makes the agent exist either way. It
        // picks the audit action and the status: 200 for an update, 201 for a new agent.
        const bool existed = agents.get(name).has_value();
        const auto result = agents.put(name, body, {claims.username, claims.role});
        std::string target = "agent=" + name;
        // A refused save is audited too, before the reply goes out. For a new agent named pump it
        // is an AI_AGENT_CREATE with "failure" and the target "agent=pump error=" followed by the
        // code.
        if (!result.ok) target += " error=" + result.code;
        auditAi(service, claims.username, claims.role, existed ? "AI_AGENT_UPDATE" : "AI_AGENT_CREATE", target,
                result.ok ? "success" : "failure", address);
        // On failure the status comes from the agent service, and the problems go along so the
        // editor can show what to correct.
        if (result.ok) return (*shared)(aiJsonReply(existed ? 200 : 201, ai::agentStatusToJson(result.definition)));
        (*shared)(aiJsonReply(result.status, json{{"error", result.code},
                                                  {"message", result.message},
                                                  {"problems", result.problems}}));
    });
}

void AgentController::runNow(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, kRunBodyLimit, claims)) return;
    std::string input;
    // The body is optional: without one the agent starts with an empty input.
    if (!req->body().empty()) {
        auto body = parseAiJsonBody(req);
        if (!body || !body->is_object()) return callback(aiErrorBody(400, "BAD_REQUEST", "Body must be a JSON object."));
        // Unknown fields are refused, so a misspelt "input" gives an error and does not start a
        // run without its input.
        for (const auto& [key, value] : body->items())
            if (key != "input") return callback(aiErrorBody(400, "BAD_REQUEST", "Unknown field '" + key + "'."));
        if (auto in = body->find("input"); in != body->end()) {
            // The limit counts bytes, not characters: 2048 letters of two UTF-8 bytes each just
            // fit. get_ref measures the string without copying it.
            if (!in->is_string() || in->get_ref<const std::string&>().size() > kMaxInputBytes)
                return callback(aiErrorBody(400, "BAD_REQUEST", "'input' must be a string of at most 4096 bytes."));
            input = in->get<std::string>();
        }
    }
    auto shared = std::make_shared<Callback>(std::move(callback));
    ai::AiService* service = ondiraService();
    offLoop(claims, shared, [service, shared, name, input, user = claims.username, role = claims.role] {
        service->agents().load(false);
        const auto outcome = service->agents().startManual(name, input, user, role);
        // 202 because the run is accepted, not finished; the client can follow it with the runId.
        if (outcome.ok) return (*shared)(aiJsonReply(202, json{{"accepted", true}, {"agent", name}, {"runId", outcome.runId}}));
        json body = {{"error", outcome.code}, {"message", outcome.message}};
        // A refusal can still concern a recorded run. Zero means there is none, and the field is
        // then left out.
        if (outcome.runId != 0) body["runId"] = outcome.runId;
        (*shared)(aiJsonReply(outcome.status, body));
    });
}

void AgentController::runs(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    // Missing or malformed gives 50, and the rest is clamped to 1 to 200: limit=0 becomes 1 and
    // limit=500 becomes 200. Clamping comes before the cast, so a negative number cannot turn into
    // a huge unsigned one.
    const auto limit = static_cast<std::uint32_t>(std::clamp<std::int64_t>(queryInteger(req, "limit").value_or(50), 1, 200));
    // Absent, malformed and negative values all become 0.
    const std::int64_t before = std::max<std::int64_t>(queryInteger(req, "before").value_or(0), 0);
    const std::string agent = req->getParameter("agent");
    const std::string alarmId = req->getParameter("alarmId");
    auto shared = std::make_shared<Callback>(std::move(callback));
    ai::AiService* service = ondiraService();
    // Captures by value, as the worker may run after this method's locals are gone.
    offLoop(claims, shared, [=] {
        bool unread = false;
        json rows = json::array();
        for (const auto& r : service->store().listAgentRuns(limit, before, agent, alarmId, &unread))
            rows.push_back(ai::agentRunToJson(r));
        // A store that could not be read has not said there are none; it has logged why.
        if (unread) return (*shared)(aiErrorBody(500, "INTERNAL", "Listing agent runs failed; the gateway log has the detail."));
        (*shared)(aiJsonReply(200, json{{"runs", rows},
                                        {"retentionDays", service->settings().snapshot().transcriptRetentionDays}}));
    });
}

void AgentController::getRun(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiAdmin, 0, claims)) return;
    // An id such as "12x" is refused with 400 here, before a worker is taken; 404 is kept for a
    // valid number that matches no run.
    const auto runId = wholeInteger(id);
    if (!runId) return callback(aiErrorBody(400, "BAD_REQUEST", "The run id must be a number."));
    auto shared = std::make_shared<Callback>(std::move(callback));
    ai::AiService* service = ondiraService();
    // The reader is built now from the request and copied in, because the transcript below is
    // prepared for this caller.
    offLoop(claims, shared, [service, shared, runId = *runId, reader = restPrincipal(claims, req, "rest")] {
        // A store that could not be read has not said there is no such run or transcript; it has logged why.
        const auto unread = [&] {
            (*shared)(aiErrorBody(500, "INTERNAL", "Reading the agent run failed; the gateway log has the detail."));
        };
        bool failed = false;
        auto row = service->store().getAgentRun(runId, &failed);
        // Tested before the missing row, so a read error is reported as 500 and not as a run that
        // does not exist.
        if (failed) return unread();
        if (!row) return (*shared)(aiErrorBody(404, "NOT_FOUND", "No run with that id."));
        json j = ai::agentRunToJson(*row);
        // The client gets an array in any case: a stored value of another kind is replaced by an
        // empty one.
        j["outputs"] = row->outputs.is_array() ? row->outputs : json::array();
        // Only a positive id refers to a transcript, so for other runs the store is not asked
        // again.
        if (row->transcriptId > 0) {
            // A transcript removed since (retention, a purge) is left out.
            auto t = service->store().getTranscript(row->transcriptId, &failed);
            if (failed) return unread();
            // The stored body is not sent as it is: transcriptSeenBy makes the view for this
            // reader from the service's tools and gates.
            if (t) j["transcript"] = ai::transcriptSeenBy(t->body, reader, service->tools(), service->gates());
        }
        (*shared)(aiJsonReply(200, j));
    });
}

}  // namespace ostrel::api

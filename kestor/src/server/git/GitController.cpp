/*
 * Answers the HTTP requests that read and change the project repository, from status and diffs to
 * commits, restores, reverts and checkouts. A handler validates the request first, then hands the
 * repository work to a worker: reads go through offLoop, changes through changeOffLoop. The three
 * working-copy writes share one sequence under the config write mutex: snapshot what the caller
 * may not change, write, put that material back, apply it live, announce new revisions and audit.
 * Handlers work on a copy of the shared wiring, so wire() has to run before a request can find a
 * repository.
 */
#include "server/git/GitController.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "backup/CredentialMask.h"
#include "backup/RestoreRules.h"
#include "core/KestorServices.h"
#include "core/TagConfigDocument.h"
#include "notify/AlarmPipelines.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/git/GitReplies.h"
#include "server/projects/ProjectController.h"
#include "server/projects/ProjectControllerFrame.h"
#include "project/ProjectDocument.h"
#include "source_control/ProjectRepository.h"
#include "source_control/WorkingCopyGuard.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

namespace fs = std::filesystem;
using namespace source_control;
using core::notify::stringMemberOrEmpty;

namespace {

// Counted in bytes, not characters, and a message of exactly 16384 bytes still passes. postCommit
// repeats the number in its error text, so change both together.
constexpr std::size_t kMaxCommitMessageBytes = 16384;
// 16 * 1024 * 1024 = 16777216 bytes. getFile tests it once the file is in memory, so it bounds
// what is masked and sent, not what is read.
constexpr std::size_t kMaxShownFileBytes = 16 * 1024 * 1024;
// Larger than the message limit because JSON escaping grows the text: 16384 newlines arrive as
// 32768 bytes of \n escapes and still fit in 65536.
constexpr std::size_t kMaxGitBodyBytes = 64 * 1024;

// The pointers are borrowed. Queued work holds copies of this struct, so the services must outlive
// the tasks, not just the handlers. The order of the members matters to wire(), which fills them
// by position.
struct GitWiring {
    security::AuthManager* auth = nullptr;
    security::AuditLogger* audit = nullptr;
    ProjectRepository* repository = nullptr;
    // Sent to the client in the 503 reply when repository is null, so it must be fit for a user to
    // read.
    std::string unavailableReason;
    std::string configPath;
    WebSocketServer* webSocket = nullptr;
};

// Guards only the copying of g_gitWiring, not the services it points to. Config writes are
// serialised by core::configWriteMutex() instead.
std::mutex g_gitWiringMutex;
GitWiring g_gitWiring;

// Returns a copy so that the lock is released before the request goes on; a later wire() does not
// change a request already under way.
GitWiring gitWiring() {
    std::lock_guard lock(g_gitWiringMutex);
    return g_gitWiring;
}

using Reply = GitController::Callback;

void sendGitReply(const Reply& callback, const GuardReply& reply) {
    callback(nlohmannReply(reply.status, reply.body));
}

void sendGitError(const Reply& callback, int status, const std::string& message) {
    sendGitReply(callback, source_control::errorReply(status, message));
}

// User names, refs, paths and exception texts go through this before they reach the log, since a
// request can choose what they contain.
std::string gitLogText(const std::string& text) {
    return platform::sanitizedForLog(text, 200);
}

// Also used for refs taken from the request, which may be names: "feature/long-name" is logged as
// "feature/long". Text shorter than 12 characters stays whole.
std::string gitShortId(const std::string& id) {
    return gitLogText(id.substr(0, 12));
}

// `reply` answers once; a failure of the work still answers.
void runGuarded(const Reply& reply, const std::function<void(const Reply&)>& work) {
    // The work may throw after it has replied, and the handlers below then cause a second reply;
    // offLoop wraps its callback to drop that one. The exception text goes to the log, while the
    // client gets a fixed sentence.
    try {
        work(reply);
    } catch (const std::exception& e) {
        spdlog::error("[GitController] A request failed: {}", gitLogText(e.what()));
        reply(jsonError(500, "The source-control request failed"));
    } catch (...) {
        spdlog::error("[GitController] A request failed with an unknown error");
        reply(jsonError(500, "The source-control request failed"));
    }
}

// Repository work stays off the event loops, in the caller's turn; the task answers exactly once.
void offLoop(Reply& callback, const TokenClaims& claims, std::function<void(const Reply&)> work) {
    // Both the task and the busy reply need the callback, so it moves to shared ownership. The
    // caller's callback is spent from here on: validation errors have to be sent before offLoop is
    // called.
    auto shared = std::make_shared<Reply>(std::move(callback));
    const auto busy = [shared] { (*shared)(jsonError(503, "The gateway is busy; try again shortly")); };
    const bool queued = runBlocking([shared, work = std::move(work)] {
        // On the heap because std::function copies its target: copies of `once` must see the same
        // flag. It is a plain bool, so the work has to reply from the thread it runs on.
        auto replied = std::make_shared<bool>(false);
        const Reply once = [shared, replied](const drogon::HttpResponsePtr& resp) {
            // If the work sends a 200 and then throws, runGuarded's 500 arrives here second and is
            // dropped.
            if (*replied) return;
            *replied = true;
            (*shared)(resp);
        };
        runGuarded(once, work);
    }, BlockingLane::General, busy, userCaller(claims.username));
    // The work was not accepted and will not run, so without this reply the request would stay
    // unanswered.
    if (!queued) busy();
}

// The changes wait for their audit rows' commit: on the audited lane, so a slow audit
// trail holds up none of the other slow work (sign-ins, log reads, device browsing).
void changeOffLoop(const drogon::HttpRequestPtr& req, const GitWiring& wiring, Reply& callback,
                   std::function<void(const Reply&)> work) {
    // Only the auth pointer is taken from wiring here; the work carries its own copy. As with
    // offLoop, callback is moved away, so handlers finish their validation replies first.
    inTurn(ProjectLane::Audited, wiring.auth, req, std::move(callback),
           [work = std::move(work)](const LaneCallback& reply) { runGuarded(reply, work); });
}

// OPTIONS, the capability check (which gives the caller's claims) and the repository's presence.
bool startReading(const drogon::HttpRequestPtr& req, Reply& callback, bool designerOnly, GitWiring& wiring,
                  TokenClaims& claims) {
    // False means the reply has already been sent and the handler must simply return; wiring and
    // claims are complete only on true. OPTIONS comes before the capability check because a
    // browser's preflight carries no credentials.
    if (answeredOptions(req, callback)) return false;
    wiring = gitWiring();
    // Diffs and file contents show project material and need DesignerAccess. Status, log and
    // branches accept either capability, so a caller with SourceControl alone can list commits but
    // not open them.
    const ErrorResponse denied =
        designerOnly ? requireCapability(wiring.auth, req, Capability::DesignerAccess, &claims)
                     : requireAnyCapability(wiring.auth, req, {Capability::SourceControl, Capability::DesignerAccess},
                                            &claims);
    if (denied) {
        callback(*denied);
        return false;
    }
    // Checked after the capability, so the reason for the outage is told only to callers who may
    // use source control.
    if (!wiring.repository) {
        sendGitError(callback, 503, "Source control is unavailable: " + wiring.unavailableReason);
        return false;
    }
    return true;
}

// Wraps the mask as a function for the repository's diff calls; getFile calls the same mask
// directly. Its result can be empty, when the text cannot be parsed, and then there is no masked
// text to show.
ContentMask credentialMask() {
    return [](std::string text) { return backup::maskPlainCredentialsForShowing(text); };
}

// Without an audit logger the action still goes ahead, just without a row. The handlers call this
// from inside the queued work, once the outcome is known.
void auditGitAction(const GitWiring& wiring, const TokenClaims& claims, const drogon::HttpRequestPtr& req,
           const std::string& action, const std::string& target, bool success) {
    if (!wiring.audit) return;
    wiring.audit->log(claims.username, claims.role, action, target, success ? "success" : "failure",
                      clientAddress(req));
}

void auditWorkingCopyOutcome(const GitWiring& wiring, const TokenClaims& claims, const drogon::HttpRequestPtr& req,
                             const std::string& action, const std::string& target,
                             const WorkingCopyOutcome& outcome) {
    // A dry run changes nothing, so it leaves no row. Any other status except Applied, such as a
    // refusal, is recorded as a failure.
    if (outcome.status == WorkingCopyStatus::DryRun) return;
    auditGitAction(wiring, claims, req, action, target, outcome.status == WorkingCopyStatus::Applied);
}

// Filled by prepareChangingRequest and then copied into the queued task, which may run after the
// handler has returned.
struct ChangingRequest {
    GitWiring wiring;
    TokenClaims claims;
    nlohmann::json body;
    // Off unless the body asks for it: a request without the member really writes.
    bool dryRun = false;
};

// The common start of restore, revert and checkout, with the dry-run flag
// read before any lock is taken.
bool prepareChangingRequest(const drogon::HttpRequestPtr& req, Reply& callback, ChangingRequest& out) {
    // False means a reply has been sent and `out` may be only partly filled. The capability is
    // settled before the body is parsed, so an unauthorised caller costs no parsing.
    if (answeredOptions(req, callback)) return false;
    out.wiring = gitWiring();
    if (auto denied = requireCapability(out.wiring.auth, req, Capability::SourceControl, &out.claims)) {
        callback(*denied);
        return false;
    }
    if (!out.wiring.repository) {
        sendGitError(callback, 503, "Source control is unavailable: " + out.wiring.unavailableReason);
        return false;
    }
    // Needed by the three working-copy writes, which load and save the config by this path.
    // Commits and new branches do not use it and skip this check.
    if (out.wiring.configPath.empty()) {
        sendGitError(callback, 503, "Source control cannot write: no config path");
        return false;
    }
    if (auto refused = refuseLargeBody(req, kMaxGitBodyBytes)) {
        callback(refused);
        return false;
    }
    // Malformed JSON comes back as a discarded value, not as an exception, so it must be tested
    // before a member is looked up.
    out.body = platform::parseBoundedJson(req->body());
    if (out.body.is_discarded() || !out.body.is_object()) {
        sendGitError(callback, 400, "Body must be a JSON object");
        return false;
    }
    // A wrong type is refused rather than ignored: {"dryRun": "true"} holds a string, and falling
    // back to false would perform the write the caller only wanted to preview.
    if (const auto it = out.body.find("dryRun"); it != out.body.end()) {
        if (!it->is_boolean()) {
            sendGitError(callback, 400, "dryRun must be true or false");
            return false;
        }
        out.dryRun = it->get<bool>();
    }
    return true;
}

// Only the agents: the writer may change everything else the write brought, their tools too.
void keepPreviousAgents(nlohmann::json& document, const nlohmann::json& before) {
    // Walks the projects of the new document and pairs them with the old ones by name, so a
    // changed order does no harm. A project that exists only in the old document is not brought
    // back. A document without a projects array is left alone.
    const auto projects = document.is_object() ? document.find("projects") : document.end();
    if (!document.is_object() || projects == document.end() || !projects->is_array()) return;
    for (auto& p : *projects) {
        if (!p.is_object()) continue;
        const auto name = p.find("name");
        backup::keepMember(p, backup::findProjectByName(before, name != p.end() && name->is_string() ? name->get<std::string>() : ""),
                           "agents");
    }
}

// What keep did: the document it saved (null when nothing had to change), or that it failed.
struct KeptMaterial {
    // Also null after a failure, so only `failed` tells "nothing to do" from "could not do it".
    // applyKeptDocument skips null in both cases.
    nlohmann::json document;
    bool failed = false;
};

// What the caller may not change, as it was before a working-copy write.
struct ProtectedMaterialSnapshot {
    // The defaults describe a caller with full rights and a complete snapshot. Dry runs rely on
    // this: they use a default-constructed snapshot, which refuseWithoutSnapshot lets through
    // without reading the config.
    bool hasDesignerAccess = true;
    bool hasAiAdmin = true;
    // Null when no snapshot was taken or the config did not load.
    nlohmann::json before;
    // False only when the config could not be loaded and the caller lacks one of the two rights;
    // the write must then not start.
    bool complete = true;
    // The agent check with the person who writes as author; empty without an assistant.
    project::AgentValidator agentCheck;

    // After an applied write: puts the protected members back, holds agents the
    // write changed to the writer's own rights (the author a commit names is
    // not trusted), and saves.
    KeptMaterial keep(const std::string& configPath, const std::string& user) const {
        // With full rights and no earlier document there is nothing to protect or compare with, as
        // when a broken config is repaired. Full rights with an earlier document go on, because
        // changed agents still have to pass the check below.
        if (hasDesignerAccess && hasAiAdmin && before.is_null()) return {};
        try {
            // Reads what the write has just put on disk. The caller must still hold the config
            // write mutex: another save between this load and the save below would be overwritten.
            nlohmann::json document = config::loadConfigDocument(configPath);
            // Kept as the baseline that shows, after the steps below, whether anything was put
            // back.
            const nlohmann::json written = document;
            std::vector<std::pair<std::string, std::string>> parentless;
            if (!(hasDesignerAccess && hasAiAdmin))
                backup::keepAuthoringMaterial(document, before, hasDesignerAccess, hasAiAdmin, &parentless);
            for (const auto& [name, parent] : parentless)
                spdlog::warn("[GitController] Kept project '{}' after {}'s working-copy write, whose parent '{}' the "
                             "write removed: it is served without the parent's content, and its saves are refused "
                             "until its parent is set again.",
                             gitLogText(name), gitLogText(user), gitLogText(parent));
            // A non-empty result is the reason for the refusal. One refused agent puts back the
            // agents of all projects in the document that keepPreviousAgents can match, not just
            // those of the project at fault; the rest of the write stays.
            if (hasAiAdmin) {
                if (auto refused = project::validateRestoredProjectAgents(document, before, agentCheck); !refused.empty()) {
                    spdlog::warn("[GitController] Kept the previous agents after {}'s working-copy write: {}",
                                 gitLogText(user), gitLogText(refused));
                    keepPreviousAgents(document, before);
                }
            }
            // Equal documents mean that nothing had to go back, so a second save and a second live
            // apply are avoided.
            if (document == written) return {};
            config::saveConfigDocument(configPath, document);
            spdlog::info(
                "[GitController] Kept the agents/authoring material {} may not change when applying their "
                "working-copy write.",
                gitLogText(user));
            return {std::move(document), false};
        } catch (const std::exception& e) {
            // Reported through the flag instead of thrown on: the write has already happened, and
            // an exception would end in runGuarded's general 500, skipping the audit row and the
            // message that tells the caller what stayed.
            spdlog::error("[GitController] Could not carry protected project keys across {}'s working-copy write; "
                          "they stay as written: {}",
                          gitLogText(user), gitLogText(e.what()));
            return {nullptr, true};
        }
    }
};

// The answer to a write whose protected material could not be put back: it is not a success,
// and the caller learns what stayed.
void sendUnprotectedWrite(const Reply& reply) {
    sendGitError(reply, 500,
                 "The change was written, but the agents, assistant tools and authoring material you may not change "
                 "could not be put back: they stay as the written version has them. Ask someone allowed to change "
                 "them to check them.");
}

// Call it with the config write mutex held and before the write; taken later, it would record the
// very changes it is meant to undo.
ProtectedMaterialSnapshot takeProtectedMaterialSnapshot(const GitWiring& wiring, const TokenClaims& claims) {
    ProtectedMaterialSnapshot snapshot;
    // Without an AuthManager both rights count as missing, so the most material is protected.
    snapshot.hasDesignerAccess = wiring.auth && wiring.auth->hasCapability(claims, Capability::DesignerAccess);
    snapshot.hasAiAdmin = wiring.auth && wiring.auth->hasCapability(claims, Capability::AiAdmin);
    snapshot.agentCheck = project_frame::agentValidatorFor(claims);
    try {
        snapshot.before = config::loadConfigDocument(wiring.configPath);
    } catch (const std::exception& e) {
        spdlog::error("[GitController] Could not snapshot the config before a working-copy write: {}",
                      gitLogText(e.what()));
        // Someone with every right may still repair a config that does not load.
        snapshot.complete = snapshot.hasDesignerAccess && snapshot.hasAiAdmin;
    }
    return snapshot;
}

// Without the snapshot the write could change material the caller may not
// touch, with nothing to put it back from: refused before anything is written.
bool refuseWithoutSnapshot(const ProtectedMaterialSnapshot& snapshot, const Reply& callback) {
    // True means the 503 has been sent and the task must stop. It has to come before the first
    // call that writes.
    if (snapshot.complete) return false;
    sendGitError(callback, 503,
              "The gateway could not read its configuration to protect what you may not change, so nothing was "
              "written. Try again in a moment.");
    return true;
}

// The carried-back document takes effect too, so no protected material of the
// written version stays live.
void applyKeptDocument(const GitWiring& wiring, const nlohmann::json& kept) {
    // Null covers both "nothing was put back" and a failed keep; neither leaves a new document to
    // apply.
    if (kept.is_null()) return;
    try {
        ProjectController::applyProjectChangesLive(kept);
        if (wiring.webSocket) wiring.webSocket->broadcastProjectTreeChanged(config::configWriteGeneration());
    } catch (const std::exception& e) {
        // The document is already saved at this point, so a failure to apply it is logged and does
        // not change the reply.
        spdlog::warn("[GitController] The kept material could not be applied live: {}", gitLogText(e.what()));
    }
}

// Designers holding a copy of a project the change gave a new revision learn
// that it is stale, that source control made it so, and at whose request.
void announceStamped(const GitWiring& wiring, const std::vector<std::pair<std::string, std::string>>& stamped,
                     const std::string& user) {
    if (!wiring.webSocket) return;
    for (const auto& [project, revision] : stamped) {
        // Caught per project, so one failed broadcast does not keep the news of the remaining
        // projects from the designers.
        try {
            wiring.webSocket->broadcastProjectSaved(config::configWriteGeneration(), project, revision, user, true);
        } catch (const std::exception& e) {
            spdlog::warn("[GitController] Project '{}' changed; telling the designers failed: {}", gitLogText(project),
                         gitLogText(e.what()));
        }
    }
}

}  // namespace

void GitController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    {
        std::lock_guard lock(g_gitWiringMutex);
        // Filled by position in the order of GitWiring's members. sourceControlError and
        // configPath both land in strings, so swapping those two would still compile and put the
        // error text where the path belongs.
        g_gitWiring = {services.authManager, services.auditLogger, services.projectRepository,
                       services.sourceControlError, config.configPath, services.webSocketServer};
    }
    // Registers how a changed document goes live. It is applied before the broadcast, so a client
    // that reloads on the message meets the new content. applyKeptDocument repeats the same two
    // steps for a document that keep() saved.
    setWorkingCopyLiveApply([ws = services.webSocketServer](const nlohmann::json& document) {
        ProjectController::applyProjectChangesLive(document);
        if (ws) ws->broadcastProjectTreeChanged(config::configWriteGeneration());
    });
}

void GitController::getStatus(const drogon::HttpRequestPtr& req, Callback&& callback) {
    GitWiring wiring;
    TokenClaims claims;
    if (!startReading(req, callback, false, wiring, claims)) return;
    offLoop(callback, claims, [wiring](const Reply& reply) {
        RepositoryResult<RepositoryStatus> status;
        {
            // The working-copy writes hold this mutex from start to finish, so status cannot catch
            // one of them halfway. It is released before the JSON is built.
            std::lock_guard lock(core::configWriteMutex());
            status = wiring.repository->status();
        }
        if (!status) return sendGitReply(reply, repositoryErrorReply(status.error()));
        reply(nlohmannReply(200, repositoryStatusJson(*status)));
    });
}

void GitController::getLog(const drogon::HttpRequestPtr& req, Callback&& callback) {
    GitWiring wiring;
    TokenClaims claims;
    if (!startReading(req, callback, false, wiring, claims)) return;
    // A missing limit becomes 50 and a missing skip 0; text that is not an unsigned number gives
    // an empty result, refused below.
    const auto limit = readUnsignedText(req->getParameter("limit"), 50);
    const auto skip = readUnsignedText(req->getParameter("skip"), 0);
    // The two emptiness tests must stay in front, since *limit is read after them. A limit of 1 or
    // 500 passes, 0 or 501 is refused; skip has no upper bound here.
    if (!limit || !skip || *limit == 0 || *limit > 500)
        return sendGitError(callback, 400, "limit must be 1-500 and skip a non-negative integer");
    offLoop(callback, claims, [wiring, limit = *limit, skip = *skip, path = req->getParameter("path")](const Reply& reply) {
        auto commits = wiring.repository->log(limit, skip, path);
        if (!commits) return sendGitReply(reply, repositoryErrorReply(commits.error()));
        nlohmann::json list = nlohmann::json::array();
        for (const auto& c : *commits) list.push_back(commitInfoJson(c));
        reply(nlohmannReply(200, {{"commits", std::move(list)}}));
    });
}

void GitController::getDiff(const drogon::HttpRequestPtr& req, Callback&& callback) {
    GitWiring wiring;
    TokenClaims claims;
    if (!startReading(req, callback, true, wiring, claims)) return;
    const std::string ref = req->getParameter("ref");
    // Only the exact text "true" counts; uncommitted=1 reads as false.
    const bool uncommitted = req->getParameter("uncommitted") == "true";
    // The two sides are equal just when both or neither were given. ref=abc with uncommitted=true
    // compares true with true and is refused; ref=abc alone compares false with true and goes on.
    if (uncommitted == !ref.empty())
        return sendGitError(callback, 400, "Give exactly one of ref=<commit> or uncommitted=true");
    offLoop(callback, claims, [wiring, ref, uncommitted](const Reply& reply) {
        auto patches = uncommitted ? wiring.repository->diffUncommitted(credentialMask())
                                   : wiring.repository->diffCommit(ref, credentialMask());
        if (!patches) return sendGitReply(reply, repositoryErrorReply(patches.error()));
        reply(nlohmannReply(200, {{"files", filePatchesJson(*patches)}}));
    });
}

void GitController::getFile(const drogon::HttpRequestPtr& req, Callback&& callback) {
    GitWiring wiring;
    TokenClaims claims;
    if (!startReading(req, callback, true, wiring, claims)) return;
    const std::string ref = req->getParameter("ref");
    const std::string path = req->getParameter("path");
    if (ref.empty() || path.empty()) return sendGitError(callback, 400, "ref and path are required");
    offLoop(callback, claims, [wiring, ref, path](const Reply& reply) {
        auto bytes = wiring.repository->readFileAt(ref, path);
        if (!bytes) return sendGitReply(reply, repositoryErrorReply(bytes.error()));
        // Measures the stored bytes, before masking and JSON escaping; the reply itself can be
        // larger.
        if (bytes->size() > kMaxShownFileBytes)
            return sendGitError(reply, 413, "The file is larger than 16 MiB and cannot be shown here.");
        std::string content = std::move(*bytes);
        // Only the paths the repository marks as masked are treated. If masking fails, the content
        // is withheld with a 422, never sent unmasked.
        if (ProjectRepository::isMaskedPath(path, wiring.repository->configFileName())) {
            auto masked = backup::maskPlainCredentialsForShowing(content);
            if (!masked)
                return sendGitError(reply, 422,
                                    "The file is not valid JSON at that commit, so the credentials it may hold cannot "
                                    "be masked; it is not shown.");
            content = std::move(*masked);
        }
        reply(nlohmannReply(200, {{"ref", ref}, {"path", path}, {"content", std::move(content)}}));
    });
}

void GitController::getBranches(const drogon::HttpRequestPtr& req, Callback&& callback) {
    GitWiring wiring;
    TokenClaims claims;
    if (!startReading(req, callback, false, wiring, claims)) return;
    offLoop(callback, claims, [wiring](const Reply& reply) {
        auto branches = wiring.repository->listBranches();
        if (!branches) return sendGitReply(reply, repositoryErrorReply(branches.error()));
        nlohmann::json list = nlohmann::json::array();
        for (const auto& b : *branches) list.push_back(branchInfoJson(b));
        reply(nlohmannReply(200, {{"branches", std::move(list)}}));
    });
}

void GitController::postCommit(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    const GitWiring wiring = gitWiring();
    TokenClaims claims;
    if (auto denied = requireCapability(wiring.auth, req, Capability::SourceControl, &claims)) return callback(*denied);
    if (!wiring.repository)
        return sendGitError(callback, 503, "Source control is unavailable: " + wiring.unavailableReason);
    if (auto refused = refuseLargeBody(req, kMaxGitBodyBytes)) return callback(refused);
    const nlohmann::json body = platform::parseBoundedJson(req->body());
    if (body.is_discarded()) return sendGitError(callback, 400, "Body must be a JSON object with a message");
    if (!body.is_object() || !body.contains("message") || !body["message"].is_string())
        return sendGitError(callback, 400, "message is required and must be a string");
    const std::string message = body["message"].get<std::string>();
    // Refuses a message made only of whitespace, but does not trim others: they are committed just
    // as they were sent.
    if (message.find_first_not_of(" \t\r\n") == std::string::npos)
        return sendGitError(callback, 400, "A commit needs a message");
    if (message.size() > kMaxCommitMessageBytes) return sendGitError(callback, 400, "message is longer than 16384 bytes");
    // Git keeps a message only up to its first NUL; the rest would be lost without a word.
    if (message.find('\0') != std::string::npos)
        return sendGitError(callback, 400, "message cannot hold a NUL character");
    changeOffLoop(req, wiring, callback, [wiring, claims, req, message](const Reply& reply) {
        // The author is the signed-in user from the claims; the body has no say in it.
        auto id = wiring.repository->commit(message, CommitAuthor{claims.username, ""});
        if (!id) {
            // Having nothing to commit is an ordinary answer and leaves no audit row; other errors
            // are recorded as failures, with no target because no commit id exists.
            if (id.error().kind != RepositoryErrorKind::NothingToCommit)
                auditGitAction(wiring, claims, req, "SOURCE_CONTROL_COMMIT", "", false);
            return sendGitReply(reply, repositoryErrorReply(id.error()));
        }
        auditGitAction(wiring, claims, req, "SOURCE_CONTROL_COMMIT", *id, true);
        spdlog::info("[GitController] {} committed {}", gitLogText(claims.username), gitShortId(*id));
        reply(nlohmannReply(201, {{"id", *id}}));
    });
}

void GitController::postBranch(const drogon::HttpRequestPtr& req, Callback&& callback) {
    const GitWiring wiring = gitWiring();
    TokenClaims claims;
    if (auto denied = requireCapability(wiring.auth, req, Capability::SourceControl, &claims)) return callback(*denied);
    if (!wiring.repository)
        return sendGitError(callback, 503, "Source control is unavailable: " + wiring.unavailableReason);
    if (auto refused = refuseLargeBody(req, kMaxGitBodyBytes)) return callback(refused);
    const nlohmann::json body = platform::parseBoundedJson(req->body());
    if (body.is_discarded() || !body.is_object()) return sendGitError(callback, 400, "Body must be a JSON object");
    const std::string name = stringMemberOrEmpty(body, "name");
    std::string at = stringMemberOrEmpty(body, "at");
    // HEAD makes the new branch start at the commit the gateway is on.
    if (at.empty()) at = "HEAD";
    if (name.empty()) return sendGitError(callback, 400, "name is required");
    changeOffLoop(req, wiring, callback, [wiring, claims, req, name, at](const Reply& reply) {
        auto branch = wiring.repository->createBranch(name, at);
        if (!branch) {
            auditGitAction(wiring, claims, req, "SOURCE_CONTROL_BRANCH", name, false);
            return sendGitReply(reply, repositoryErrorReply(branch.error()));
        }
        auditGitAction(wiring, claims, req, "SOURCE_CONTROL_BRANCH", name + " @ " + branch->head, true);
        spdlog::info("[GitController] {} created branch '{}' at {}", gitLogText(claims.username), gitLogText(name),
                     gitShortId(branch->head));
        // Creating a branch does not switch to it, hence current is false; that takes a checkout
        // request.
        reply(nlohmannReply(201, {{"name", branch->name}, {"head", branch->head}, {"current", false}}));
    });
}

void GitController::postRestore(const drogon::HttpRequestPtr& req, Callback&& callback) {
    ChangingRequest request;
    if (!prepareChangingRequest(req, callback, request)) return;
    const std::string ref = stringMemberOrEmpty(request.body, "ref");
    const std::string path = stringMemberOrEmpty(request.body, "path");
    if (ref.empty() || path.empty()) return sendGitError(callback, 400, "ref and path are required");
    bool discard = false;
    if (const auto it = request.body.find("discard"); it != request.body.end()) {
        // Refused for the same reason as a mistyped dryRun: the caller's wish about uncommitted
        // changes must not be guessed.
        if (!it->is_boolean()) return sendGitError(callback, 400, "discard must be true or false");
        discard = it->get<bool>();
    }
    changeOffLoop(req, request.wiring, callback, [request, req, ref, path, discard](const Reply& reply) {
        const auto& w = request.wiring;
        // Held for the whole task. If it were released between the snapshot and keep(), another
        // save could slip in, and keep() would put older material over it.
        std::lock_guard lock(core::configWriteMutex());
        const ProtectedMaterialSnapshot snapshot =
            request.dryRun ? ProtectedMaterialSnapshot{} : takeProtectedMaterialSnapshot(w, request.claims);
        if (refuseWithoutSnapshot(snapshot, reply)) return;
        const LocalCallReply result =
            restoreFileToVersion(*w.repository, w.configPath, ref, path, request.dryRun, discard, true);
        bool unprotected = false;
        // Order matters: protected material goes back to disk first, then goes live, and only then
        // are designers told that their copies are stale.
        if (result.applied) {
            const KeptMaterial kept = snapshot.keep(w.configPath, request.claims.username);
            unprotected = kept.failed;
            applyKeptDocument(w, kept.document);
            announceStamped(w, result.stamped, request.claims.username);
        }
        // A request refused before it reached the guard leaves no row, nor does a dry run. A file
        // that was written while keep() failed is recorded as a failure: applied is true, but so
        // is unprotected.
        if (result.reachedGuard && !result.dryRun)
            auditGitAction(w, request.claims, req, "SOURCE_CONTROL_RESTORE", path + " @ " + ref,
                           result.applied && !unprotected);
        if (result.applied)
            spdlog::info("[GitController] {} restored '{}' to {}", gitLogText(request.claims.username), gitLogText(path),
                         gitShortId(ref));
        // Replaces the prepared response, which knows nothing of the failed keep() and would
        // report success.
        if (unprotected) return sendUnprotectedWrite(reply);
        sendGitReply(reply, result.response);
    });
}

void GitController::postRevert(const drogon::HttpRequestPtr& req, Callback&& callback) {
    ChangingRequest request;
    if (!prepareChangingRequest(req, callback, request)) return;
    const std::string ref = stringMemberOrEmpty(request.body, "ref");
    if (ref.empty()) return sendGitError(callback, 400, "ref is required");
    changeOffLoop(req, request.wiring, callback, [request, req, ref](const Reply& reply) {
        const auto& w = request.wiring;
        std::lock_guard lock(core::configWriteMutex());
        // Worked out under the lock, so the plan matches the files it is about to change.
        auto plan = w.repository->revertChanges(ref);
        if (!plan) {
            // A conflict is recorded as a failed revert unless this is a dry run; other errors at
            // this stage, such as a ref that cannot be found, leave no row.
            if (plan.error().kind == RepositoryErrorKind::Conflict && !request.dryRun)
                auditGitAction(w, request.claims, req, "SOURCE_CONTROL_REVERT", ref, false);
            return sendGitReply(reply, repositoryErrorReply(plan.error()));
        }
        if (plan->empty()) return sendGitError(reply, 409, "Nothing to undo: the gateway no longer has that commit's change");
        const ProtectedMaterialSnapshot snapshot =
            request.dryRun ? ProtectedMaterialSnapshot{} : takeProtectedMaterialSnapshot(w, request.claims);
        if (refuseWithoutSnapshot(snapshot, reply)) return;
        // In Git's notation ref + "^" is the first parent: for abc123 it names the commit just
        // before the one being undone.
        const WorkingCopyOutcome outcome = applyWorkingCopyChange(*w.repository, w.configPath,
                                                                  {std::move(*plan), true, false, {}, {}, true, {ref + "^"}},
                                                                  request.dryRun);
        bool unprotected = false;
        if (outcome.status == WorkingCopyStatus::Applied) {
            const KeptMaterial kept = snapshot.keep(w.configPath, request.claims.username);
            unprotected = kept.failed;
            applyKeptDocument(w, kept.document);
            announceStamped(w, outcome.stamped, request.claims.username);
        }
        // The outcome alone would be logged as a success because its status is Applied, so a
        // failed keep() writes its own failure row instead.
        if (unprotected) auditGitAction(w, request.claims, req, "SOURCE_CONTROL_REVERT", ref, false);
        else auditWorkingCopyOutcome(w, request.claims, req, "SOURCE_CONTROL_REVERT", ref, outcome);
        if (outcome.status == WorkingCopyStatus::Applied)
            spdlog::info("[GitController] {} reverted {} ({} file(s))", gitLogText(request.claims.username),
                         gitShortId(ref), outcome.paths.size());
        if (unprotected) return sendUnprotectedWrite(reply);
        sendGitReply(reply, outcome.response);
    });
}

void GitController::postCheckout(const drogon::HttpRequestPtr& req, Callback&& callback) {
    ChangingRequest request;
    if (!prepareChangingRequest(req, callback, request)) return;
    const std::string branch = stringMemberOrEmpty(request.body, "branch");
    if (branch.empty()) return sendGitError(callback, 400, "branch is required");
    changeOffLoop(req, request.wiring, callback, [request, req, branch](const Reply& reply) {
        const auto& w = request.wiring;
        std::lock_guard lock(core::configWriteMutex());
        // The current branch serves twice: to refuse a switch to itself, and as the place to
        // return to if the write has to be rolled back.
        auto status = w.repository->status();
        if (!status) return sendGitReply(reply, repositoryErrorReply(status.error()));
        if (status->branch == branch) return sendGitError(reply, 409, "The gateway is already on '" + branch + "'");
        auto writes = w.repository->changesToBranch(branch);
        if (!writes) return sendGitReply(reply, repositoryErrorReply(writes.error()));
        // Has to be noted now, because the list is moved into the change below and tells nothing
        // afterwards.
        const bool noFiles = writes->empty();
        const std::string previous = status->branch;
        const ProtectedMaterialSnapshot snapshot =
            request.dryRun ? ProtectedMaterialSnapshot{} : takeProtectedMaterialSnapshot(w, request.claims);
        if (refuseWithoutSnapshot(snapshot, reply)) return;
        ProjectRepository& repository = *w.repository;
        // Passed on as a step so that moving HEAD belongs to the write itself, paired with the
        // rollback step that undoes it.
        const ApplyStep switchToRequestedBranch = [&repository, branch] { return repository.moveHeadToBranch(branch); };
        const RollbackStep switchBackToPreviousBranch = [&repository, previous] {
            // Without a previous branch name there is nothing to move HEAD back to.
            if (previous.empty()) return;
            // A rollback step returns nothing, so the log is the only place where a failed move
            // back shows up.
            if (auto moved = repository.moveHeadToBranch(previous); !moved)
                spdlog::error("[GitController] Could not move HEAD back to '{}': {}", gitLogText(previous),
                              gitLogText(moved.error().message));
        };
        const WorkingCopyOutcome outcome =
            applyWorkingCopyChange(repository, w.configPath, {std::move(*writes), false, true, {}, {}, true, {}}, request.dryRun,
                                   switchToRequestedBranch, switchBackToPreviousBranch);
        bool unprotected = false;
        if (outcome.status == WorkingCopyStatus::Applied) {
            const KeptMaterial kept = snapshot.keep(w.configPath, request.claims.username);
            unprotected = kept.failed;
            applyKeptDocument(w, kept.document);
            announceStamped(w, outcome.stamped, request.claims.username);
        }
        if (unprotected) auditGitAction(w, request.claims, req, "SOURCE_CONTROL_CHECKOUT", branch, false);
        else auditWorkingCopyOutcome(w, request.claims, req, "SOURCE_CONTROL_CHECKOUT", branch, outcome);
        if (outcome.status == WorkingCopyStatus::Applied) {
            spdlog::info("[GitController] {} switched the gateway to branch '{}' ({} file(s))",
                         gitLogText(request.claims.username), gitLogText(branch), outcome.paths.size());
            // Two branches can hold the same files, for instance one just created at HEAD. The
            // switch then writes none, and this broadcast is how clients hear of it.
            if (noFiles && w.webSocket) w.webSocket->broadcastProjectTreeChanged(config::configWriteGeneration());
        }
        if (unprotected) return sendUnprotectedWrite(reply);
        sendGitReply(reply, outcome.response);
    });
}

}  // namespace ostrel::api

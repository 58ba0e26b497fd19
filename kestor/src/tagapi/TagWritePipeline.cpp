#include "tagapi/TagWritePipeline.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/WriteValues.h"

namespace ostrel::api {

namespace {

bool holds(const ITokenVerifier* auth, const TokenClaims& claims, Capability capability) {
    if (!auth) return false;
    try {
        return auth->hasCapability(claims, capability);
    } catch (const std::exception& e) {
        spdlog::error("[TagController] Capability check failed: {}", sanitizedForLog(e.what()));
        return false;
    }
}

// What the checks decided: a refusal (with the action its audit row names, if
// any) or a prepared write.
struct Checked {
    WriteOutcome outcome;
    bool proceed = false;
    const char* failureAction = nullptr;
};

Checked refuse(WriteOutcome outcome, const char* action = nullptr) {
    Checked c;
    c.outcome = std::move(outcome);
    c.failureAction = action;
    return c;
}

// The request's path in the parsed form every check takes; nothing when it is not "[P]path".
using WriteTarget = std::optional<core::ParsedTagPath>;

// Parsed once, here or by the caller; every check and the write take this form.
WriteTarget writeTargetOf(const TagWriteRequest& request) {
    return request.parsedPath ? request.parsedPath : core::parseNormalizedTagPath(request.path);
}

Checked checkTagWrite(const TagWriteServices& services, const TagWriteRequest& request, const WriteTarget& target) {
    core::TagManager* tags = services.tagManager;
    if (!tags) return refuse(makeWriteOutcome(503, "E_UNAVAILABLE", "TagManager not set"));
    const std::string& path = request.path;
    Checked ready;
    ready.proceed = true;
    WriteOutcome& prepared = ready.outcome;
    try {
        // A text that does not parse is in no policy list; the tag manager refuses it below.
        const auto needsAdminFor = [&] { return target ? tagWriteNeedsAdmin(*target) : tagWriteNeedsAdmin(path); };
        const auto publicWriteFor = [&] { return target ? isTagPublicWrite(*target) : isTagPublicWrite(path); };
        const bool needsAdmin = request.enforcePolicy && needsAdminFor();
        const bool checkCapability = needsAdmin || request.signedWrite ||
                                     (request.enforcePolicy && request.checkCapability && !request.anonymous);
        if (checkCapability) {
            const Capability capability = needsAdmin ? Capability::AdminTagWrite : Capability::TagWrite;
            // A tag anyone may write needs no capability from a signed-in caller either.
            const bool publicWrite = !needsAdmin && !request.signedWrite && publicWriteFor();
            if (!publicWrite && !holds(services.authManager, request.claims, capability)) {
                return refuse(makeWriteOutcome(403, "E_FORBIDDEN",
                                               "Writing '" + path + "' requires the " +
                                                   (needsAdmin ? "AdminTagWrite" : "TagWrite") + " capability"),
                              "TAG_WRITE_FORBIDDEN");
            }
        }
        if (request.enforcePolicy && request.anonymous && !request.signedWrite && !publicWriteFor()) {
            return refuse(makeWriteOutcome(403, "E_FORBIDDEN", "Writing '" + path + "' requires signing in"),
                          "TAG_WRITE_FORBIDDEN");
        }
        if (!target) {
            // Refused as every lookup by text refuses it: the tag manager throws and logs why.
            tags->readTag(path);
            return refuse(writeFailedOutcome());
        }
        if (core::isSystemTagPath(*target)) return refuse(makeWriteOutcome(403, "E_READONLY", "SYSTEM tags are read-only"));

        const auto current = tags->readTag(*target);
        if (!current) return refuse(makeWriteOutcome(404, "E_NOT_FOUND", "Tag not found: " + path));

        switch (tags->writeBlockReason(*target)) {
        case core::WriteBlock::ReadOnly:
            return refuse(makeWriteOutcome(403, "E_READONLY", "Tag is read-only (ReadOnly): " + path),
                          "TAG_WRITE_READONLY");
        case core::WriteBlock::CannotWrite:
            return refuse(makeWriteOutcome(403, "E_READONLY", "Tag does not allow writes (CanWrite is false): " + path),
                          "TAG_WRITE_READONLY");
        case core::WriteBlock::Disabled:
            return refuse(makeWriteOutcome(403, "E_DISABLED", "Tag is disabled (Enabled is false): " + path),
                          "TAG_WRITE_DISABLED");
        case core::WriteBlock::Writable: break;
        }

        if (request.enforcePolicy && !request.signedWrite && tags->requiresSignature(*target)) {
            return refuse(
                makeWriteOutcome(403, "SIGNATURE_REQUIRED", "Tag requires an electronic signature to write: " + path),
                "TAG_WRITE_SIGNATURE_REQUIRED");
        }

        const auto high = readEngineeringLimit(*tags, *target, "EngHigh");
        const auto low = readEngineeringLimit(*tags, *target, "EngLow");
        const WriteCheck check = checkWriteRange(request.value, *current, path, low, high);
        if (!check.ok) {
            WriteOutcome refused = makeWriteOutcome(400, check.code, check.message);
            if (!check.bound.empty()) {
                refused.bound = check.bound;
                refused.limit = check.limit;
                refused.attempted = check.attempted;
                if (auto unit = tags->getTagProperty(*target, "EngUnit"))
                    if (const auto* text = std::get_if<std::string>(&*unit)) refused.unit = *text;
            }
            return refuse(std::move(refused),
                          check.code == "E_RANGE" ? "TAG_WRITE_OUT_OF_RANGE" : "TAG_WRITE_BAD_TYPE");
        }

        if (!tags->tryAcquireWrite(*target)) {
            spdlog::warn("[TagController] Write to '{}' throttled — write-rate cap exceeded.", sanitizedForLog(path));
            return refuse(makeWriteOutcome(429, "E_THROTTLED", "Tag write-rate limit exceeded"), "TAG_WRITE_THROTTLED");
        }

        prepared.value = check.value;
        prepared.previous = current->value;
        prepared.oldValueText = tagJsonValue(current->value);
        prepared.newValueText = tagJsonValue(check.value);
        prepared.pending = usesCommandedWrite(services.tagGroupManager, *target);
    } catch (const std::exception& e) {
        // A tag engine that throws while being asked is a failure before anything was written.
        spdlog::error("[TagController] Write to '{}' could not be checked: {}", sanitizedForLog(path),
                      sanitizedForLog(e.what()));
        return refuse(writeFailedOutcome());
    }
    return ready;
}

security::AuditLogger* auditOf(const TagWriteServices& services, const TagWriteRequest& request) {
    return request.audit ? services.auditLogger : nullptr;
}

WriteOutcome notRecorded() {
    return makeWriteOutcome(500, "E_AUDIT", "The write was not recorded, so it was not performed");
}

// The write itself, once its record (if any) is durable. Only a checked write gets here, so
// its path parsed.
WriteOutcome performWrite(const TagWriteServices& services, const TagWriteRequest& request,
                          const core::ParsedTagPath& target, WriteOutcome prepared) {
    core::TagSample sample;
    sample.value = prepared.value;
    sample.quality = core::TagQuality::Good;
    sample.timestamp = core::nowTicks();
    try {
        if (prepared.pending) services.tagManager->commandWriteTag(target, sample);
        else services.tagManager->writeTag(target, sample);
    } catch (const std::exception& e) {
        spdlog::error("[TagController] Write to '{}' failed after policy passed: {}", sanitizedForLog(request.path),
                      sanitizedForLog(e.what()));
        // The success row went first; this row says the write did not happen after all.
        if (auto* log = auditOf(services, request))
            log->logChangeAsync(request.claims.username, request.claims.role, "TAG_WRITE", request.path, "failure",
                                request.clientAddress, prepared.oldValueText, prepared.newValueText, {});
        if (request.onWriteError) request.onWriteError(kWriteFailedReason);
        return writeFailedOutcome();
    }
    return prepared;
}

// The row that follows the success row of a write whose value could not be stored.
TagWriteRequest::FailureRow notStoredRow(const TagWriteRequest& request, const WriteOutcome& written) {
    return [user = request.claims.username, role = request.claims.role, path = request.path,
            address = request.clientAddress, before = written.oldValueText,
            after = written.newValueText](security::AuditLogger& log) {
        log.logChangeAsync(user, role, "TAG_WRITE", path, "failure", address, before, after, {});
    };
}

// A written value whose row could not be stored would come back wrong after a restart: the
// write is answered as failed, and its audit trail says so after the success row.
WriteOutcome notStored(const TagWriteServices& services, const TagWriteRequest& request, const WriteOutcome& written,
                       const char* why) {
    spdlog::error("[TagController] Write to '{}' failed: {}", sanitizedForLog(request.path), why);
    if (auto* log = auditOf(services, request)) notStoredRow(request, written)(*log);
    if (request.onWriteError) request.onWriteError(kWriteFailedReason);
    return writeFailedOutcome();
}

constexpr const char* kRowNotStored = "its value could not be stored to survive a restart";

// A written persistent memory tag is committed before the write is answered.
void afterPersisted(const TagWriteServices& services, const TagWriteRequest& request,
                    const core::ParsedTagPath& target, WriteOutcome outcome,
                    const std::function<void(std::function<void()>)>& resume,
                    const std::function<void(WriteOutcome)>& done) {
    if (outcome.status != 200 || outcome.pending || !services.tagManager || !request.awaitPersisted)
        return done(std::move(outcome));
    // Answered where it is when nothing had to be waited for; from the store's writer through `resume`.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    services.tagManager->whenPersisted(
        target, [returned, caller = std::this_thread::get_id(), resume, done, services, request,
                       outcome = std::move(outcome)](bool stored) {
            auto answer = [done, services, request, outcome, stored] {
                done(stored ? outcome : notStored(services, request, outcome, kRowNotStored));
            };
            if (!returned->load() && std::this_thread::get_id() == caller) return answer();
            resume(std::move(answer));
        });
    returned->store(true);
}

WriteOutcome waitPersisted(const TagWriteServices& services, const TagWriteRequest& request,
                           const core::ParsedTagPath& target, WriteOutcome outcome) {
    if (outcome.status != 200 || outcome.pending || !services.tagManager || !request.awaitPersisted) return outcome;
    // Nothing to wait for: no promise for the write of a tag that is not stored.
    if (!services.tagManager->persistsWrites(target)) return outcome;
    if (request.waitStored) {
        const bool stored = request.waitStored(
            [&](std::function<void(bool)> done) { services.tagManager->whenPersisted(target, std::move(done)); },
            auditOf(services, request) ? notStoredRow(request, outcome) : TagWriteRequest::FailureRow{});
        return stored ? outcome : notStored(services, request, outcome, kRowNotStored);
    }
    // Waited for in full by the callers whose success says the write is done (a signed write, an
    // approved proposal), off every event loop; those that serve others pass `waitStored`.
    auto committed = std::make_shared<std::promise<bool>>();
    auto future = committed->get_future();
    services.tagManager->whenPersisted(target, [committed](bool stored) { committed->set_value(stored); });
    // The store commits within milliseconds; a stuck disk does not hold the writer forever.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return notStored(services, request, outcome, "its value was not confirmed stored within 30 s");
    if (!future.get()) return notStored(services, request, outcome, kRowNotStored);
    return outcome;
}

}  // namespace

namespace {

std::optional<double> engineeringLimitOf(const std::optional<core::TagValue>& value) {
    if (!value || std::holds_alternative<std::string>(*value)) return std::nullopt;
    const auto n = tagValueAsNumber(value);
    if (!n.ok) return std::nullopt;
    return n.number;
}

}  // namespace

std::optional<double> readEngineeringLimit(core::TagManager& tags, const std::string& path, const std::string& name) {
    return engineeringLimitOf(tags.getTagProperty(path, name));
}

std::optional<double> readEngineeringLimit(core::TagManager& tags, const core::ParsedTagPath& path,
                                           const std::string& name) {
    return engineeringLimitOf(tags.getTagProperty(path, name));
}

WriteOutcome executeTagWrite(const TagWriteServices& services, const TagWriteRequest& request) {
    const WriteTarget target = writeTargetOf(request);
    Checked checked = checkTagWrite(services, request, target);
    security::AuditLogger* log = auditOf(services, request);
    if (!checked.proceed) {
        if (log && checked.failureAction)
            log->log(request.claims.username, request.claims.role, checked.failureAction, request.path, "failure",
                     request.clientAddress);
        return checked.outcome;
    }
    if (request.beforeWrite && !request.beforeWrite(checked.outcome)) return notRecorded();
    // The row is durable before the value is written: a write that cannot be
    // recorded is not performed.
    if (log && !log->logChange(request.claims.username, request.claims.role, "TAG_WRITE", request.path,
                               checked.outcome.pending ? "pending" : "success", request.clientAddress,
                               checked.outcome.oldValueText, checked.outcome.newValueText))
        return notRecorded();
    return waitPersisted(services, request, *target, performWrite(services, request, *target, std::move(checked.outcome)));
}

void executeTagWriteAsync(const TagWriteServices& services, TagWriteRequest request, WriteContinuation post,
                          std::function<void(WriteOutcome)> done) {
    const WriteTarget target = writeTargetOf(request);
    Checked checked = checkTagWrite(services, request, target);
    security::AuditLogger* log = auditOf(services, request);
    auto resume = [post](std::function<void()> step) {
        if (post) post(std::move(step));
        else step();
    };
    if (!checked.proceed) {
        if (log && checked.failureAction) {
            log->logAsync(request.claims.username, request.claims.role, checked.failureAction, request.path, "failure",
                          request.clientAddress,
                          [resume, done = std::move(done), outcome = std::move(checked.outcome)](bool) mutable {
                              resume([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
                          });
            return;
        }
        return done(std::move(checked.outcome));
    }
    if (request.beforeWrite && !request.beforeWrite(checked.outcome)) return done(notRecorded());
    if (!log) {
        WriteOutcome written = performWrite(services, request, *target, std::move(checked.outcome));
        return afterPersisted(services, request, *target, std::move(written), resume, done);
    }
    const std::string result = checked.outcome.pending ? "pending" : "success";
    const std::string user = request.claims.username, role = request.claims.role, address = request.clientAddress;
    const std::string path = request.path, oldText = checked.outcome.oldValueText,
                      newText = checked.outcome.newValueText;
    // The step takes the write's state with it: what the audit writer still holds after handing it over is
    // released on the writer's thread, and the caller's answer released there wakes its loop once more.
    log->logChangeAsync(
        user, role, "TAG_WRITE", path, result, address, oldText, newText,
        [resume, done = std::move(done), services, request = std::move(request), target = *target,
         prepared = std::move(checked.outcome)](bool stored) mutable {
            resume([resume, done = std::move(done), services, request = std::move(request), target = std::move(target),
                    prepared = std::move(prepared), stored]() mutable {
                if (!stored) return done(notRecorded());
                afterPersisted(services, request, target, performWrite(services, request, target, std::move(prepared)),
                               resume, done);
            });
        });
}

WriteOutcome TagWritePipeline::executeTagWrite(const TagWriteRequest& request) {
    return api::executeTagWrite(services_, request);
}

}  // namespace ostrel::api

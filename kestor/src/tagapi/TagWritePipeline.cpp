#include "tagapi/TagWritePipeline.h"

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

class Auditor {
public:
    Auditor(const TagWriteServices& services, const TagWriteRequest& request)
        : log_(request.audit ? services.auditLogger : nullptr), request_(request) {}

    void failure(const char* action) const {
        if (log_) log_->log(request_.claims.username, request_.claims.role, action, request_.path, "failure",
                            request_.clientAddress);
    }
    void success(const WriteOutcome& outcome) const {
        if (log_)
            log_->logChange(request_.claims.username, request_.claims.role, "TAG_WRITE", request_.path,
                            outcome.pending ? "pending" : "success", request_.clientAddress, outcome.oldValueText,
                            outcome.newValueText);
    }

private:
    security::AuditLogger* log_;
    const TagWriteRequest& request_;
};

bool holds(const ITokenVerifier* auth, const TokenClaims& claims, Capability capability) {
    if (!auth) return false;
    try {
        return auth->hasCapability(claims, capability);
    } catch (const std::exception& e) {
        spdlog::error("[TagController] Capability check failed: {}", e.what());
        return false;
    }
}

}  // namespace

std::optional<double> readEngineeringLimit(core::TagManager& tags, const std::string& path, const std::string& name) {
    const auto value = tags.getTagProperty(path, name);
    if (!value || std::holds_alternative<std::string>(*value)) return std::nullopt;
    const auto n = tagValueAsNumber(value);
    if (!n.ok) return std::nullopt;
    return n.number;
}

WriteOutcome executeTagWrite(const TagWriteServices& services, const TagWriteRequest& request) {
    core::TagManager* tags = services.tagManager;
    if (!tags) return makeWriteOutcome(503, "E_UNAVAILABLE", "TagManager not set");
    const std::string& path = request.path;
    const Auditor audit(services, request);

    WriteOutcome prepared;
    try {
        const bool needsAdmin = request.enforcePolicy && tagWriteNeedsAdmin(path);
        const bool checkCapability = needsAdmin || request.signedWrite ||
                                     (request.enforcePolicy && request.checkCapability && !request.anonymous);
        if (checkCapability) {
            const Capability capability = needsAdmin ? Capability::AdminTagWrite : Capability::TagWrite;
            // A tag anyone may write needs no capability from a signed-in caller either.
            const bool publicWrite = !needsAdmin && !request.signedWrite && isTagPublicWrite(path);
            if (!publicWrite && !holds(services.authManager, request.claims, capability)) {
                audit.failure("TAG_WRITE_FORBIDDEN");
                return makeWriteOutcome(403, "E_FORBIDDEN",
                                        "Writing '" + path + "' requires the " +
                                            (needsAdmin ? "AdminTagWrite" : "TagWrite") + " capability");
            }
        }
        if (request.enforcePolicy && request.anonymous && !request.signedWrite && !isTagPublicWrite(path)) {
            audit.failure("TAG_WRITE_FORBIDDEN");
            return makeWriteOutcome(403, "E_FORBIDDEN", "Writing '" + path + "' requires signing in");
        }
        if (core::isSystemTagPath(path)) return makeWriteOutcome(403, "E_READONLY", "SYSTEM tags are read-only");

        const auto current = tags->readTag(path);
        if (!current || !tags->hasTag(path)) return makeWriteOutcome(404, "E_NOT_FOUND", "Tag not found: " + path);

        switch (tags->writeBlockReason(path)) {
        case core::WriteBlock::ReadOnly:
            audit.failure("TAG_WRITE_READONLY");
            return makeWriteOutcome(403, "E_READONLY", "Tag is read-only (ReadOnly): " + path);
        case core::WriteBlock::CannotWrite:
            audit.failure("TAG_WRITE_READONLY");
            return makeWriteOutcome(403, "E_READONLY", "Tag does not allow writes (CanWrite is false): " + path);
        case core::WriteBlock::Disabled:
            audit.failure("TAG_WRITE_DISABLED");
            return makeWriteOutcome(403, "E_DISABLED", "Tag is disabled (Enabled is false): " + path);
        case core::WriteBlock::Writable: break;
        }

        if (request.enforcePolicy && !request.signedWrite && tags->requiresSignature(path)) {
            audit.failure("TAG_WRITE_SIGNATURE_REQUIRED");
            return makeWriteOutcome(403, "SIGNATURE_REQUIRED", "Tag requires an electronic signature to write: " + path);
        }

        const auto high = readEngineeringLimit(*tags, path, "EngHigh");
        const auto low = readEngineeringLimit(*tags, path, "EngLow");
        const WriteCheck check = checkWriteRange(request.value, *current, path, low, high);
        if (!check.ok) {
            audit.failure(check.code == "E_RANGE" ? "TAG_WRITE_OUT_OF_RANGE" : "TAG_WRITE_BAD_TYPE");
            WriteOutcome refused = makeWriteOutcome(400, check.code, check.message);
            if (!check.bound.empty()) {
                refused.bound = check.bound;
                refused.limit = check.limit;
                refused.attempted = check.attempted;
                if (auto unit = tags->getTagProperty(path, "EngUnit"))
                    if (const auto* text = std::get_if<std::string>(&*unit)) refused.unit = *text;
            }
            return refused;
        }

        if (!tags->tryAcquireWrite(path)) {
            audit.failure("TAG_WRITE_THROTTLED");
            spdlog::warn("[TagController] Write to '{}' throttled — write-rate cap exceeded.", sanitizedForLog(path));
            return makeWriteOutcome(429, "E_THROTTLED", "Tag write-rate limit exceeded");
        }

        prepared.value = check.value;
        prepared.previous = current->value;
        prepared.oldValueText = tagJsonValue(current->value);
        prepared.newValueText = tagJsonValue(check.value);
        prepared.pending = usesCommandedWrite(services.tagGroupManager, path);
    } catch (const std::exception& e) {
        // A tag engine that throws while being asked is a failure before anything was written.
        spdlog::error("[TagController] Write to '{}' could not be checked: {}", sanitizedForLog(path),
                      sanitizedForLog(e.what()));
        return makeWriteOutcome(500, "E_WRITE_FAILED", std::string("The write failed: ") + e.what());
    }

    if (request.beforeWrite && !request.beforeWrite(prepared)) {
        return makeWriteOutcome(500, "E_AUDIT", "The write was not recorded, so it was not performed");
    }

    core::TagSample sample;
    sample.value = prepared.value;
    sample.quality = core::TagQuality::Good;
    sample.timestamp = core::nowTicks();
    try {
        if (prepared.pending) tags->commandWriteTag(path, sample);
        else tags->writeTag(path, sample);
    } catch (const std::exception& e) {
        spdlog::error("[TagController] Write to '{}' failed after policy passed: {}", sanitizedForLog(path),
                      sanitizedForLog(e.what()));
        if (request.onWriteError) request.onWriteError(e.what());
        return makeWriteOutcome(500, "E_WRITE_FAILED", std::string("The write failed: ") + e.what());
    }
    audit.success(prepared);
    return prepared;
}

WriteOutcome TagWritePipeline::executeTagWrite(const TagWriteRequest& request) {
    return api::executeTagWrite(services_, request);
}

}  // namespace ostrel::api

/*
 * Carries out signed actions: signAndExecute checks passwords and the witness rules in turn, then
 * hands over to runResourceChange or runTagWrite. Apart from an over-long request, each outcome
 * passes through record, which appends to the audit chain first and tells the audit logger second.
 * An ok status coming back from record therefore means that the entry is stored, and both runners
 * wait for it before they let a change happen. Signed writes to one tag path take turns on a
 * shared mutex, and the pipeline pointer is atomic so that it can be replaced while requests run.
 */
#include "security/ESignatureService.h"

#include <format>

#include <spdlog/spdlog.h>

#include "core/ITagWritePipeline.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"

namespace ostrel::security {

namespace {

constexpr const char* kThrottledText = "Too many failed password attempts; try again in a few minutes";

// FNV-1a in 64 bits: XOR first, then multiply, with the product wrapping as unsigned arithmetic
// does. It only picks a lock slot, so a collision costs waiting time, not correctness. Reading
// bytes as unsigned char keeps values above 127 from being sign-extended.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Maps a refusal from the write pipeline. Codes without a case, such as 409 or 503, become failed;
// so would 200, which runTagWrite handles before it gets here.
SignatureStatus statusFromHttp(std::int32_t status) {
    switch (status) {
    case 400: return SignatureStatus::invalid;
    case 403: return SignatureStatus::forbidden;
    case 404: return SignatureStatus::notFound;
    case 429: return SignatureStatus::throttled;
    default: return SignatureStatus::failed;
    }
}

}  // namespace

std::string tagValueText(const core::TagValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // bool has to be tested first, because std::to_string(true) would give "1". For
            // floating point, 21.5 stays "21.5" while 1234567.0 becomes "1.23457e+06".
            if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_floating_point_v<T>) return std::format("{:.6g}", static_cast<double>(v));
            else return std::to_string(v);
        },
        static_cast<const core::TagValueVariant&>(value));
}

ESignatureService::ESignatureService(core::TagManager* tagManager, AuthManager* authManager, AuditLogger* auditLogger,
                                     AuditChain* chain, api::ITagWritePipeline* writePipeline)
    : tagManager_(tagManager),
      authManager_(authManager),
      auditLogger_(auditLogger),
      chain_(chain),
      writePipeline_(writePipeline) {}

// A tag write already running keeps the pointer it loaded, so the previous pipeline must stay
// alive until such writes end. After a null is set, tag writes are refused and recorded as failed.
void ESignatureService::setWritePipeline(api::ITagWritePipeline* pipeline) {
    writePipeline_.store(pipeline);
}

// The status passed in is what the caller wants to report; the one returned is notRecorded instead
// when the chain is null or the append fails. Callers must test the returned status before acting
// on it.
SignatureResult ESignatureService::record(const SignatureRequest& request, SignatureStatus status,
                                          const std::string& message, const Roles& roles, const std::string& oldValue,
                                          const std::string& newValue, bool pending, const std::string& resultText) {
    SignatureResult result;
    if (!chain_) {
        spdlog::error(
            "[ESignature] No TamperEvidentAuditLog wired — refusing to report a signing attempt with no cryptographic "
            "proof it happened.");
        result.status = SignatureStatus::notRecorded;
        result.message = "Audit chain unavailable — action was not recorded.";
        return result;
    }
    const bool ok = status == SignatureStatus::ok;
    ChainEntry entry;
    entry.signerUsername = request.username;
    entry.signerRole = roles.signer;
    entry.witnessUsername = request.witnessUsername;
    entry.witnessRole = roles.witness;
    entry.action = request.action;
    entry.targetPath = request.targetPath;
    entry.meaning = signatureMeaningName(request.meaning);
    entry.comment = request.comment;
    entry.oldValue = oldValue;
    entry.newValue = newValue;
    // The first match wins: an explicit text, then "failure" for a status other than ok, then
    // "pending", then "success". A throttled attempt gives "failure" whatever the pending flag
    // says.
    entry.result = !resultText.empty() ? resultText : !ok ? "failure" : pending ? "pending" : "success";
    // The message enters the chain only as a failure reason; for an ok status it goes back to the
    // caller alone.
    entry.failureReason = ok ? std::string() : message;
    auto stored = chain_->append(std::move(entry));
    if (!stored) {
        result.status = SignatureStatus::notRecorded;
        result.message = "Failed to write the tamper-evident audit record — action was not recorded.";
        return result;
    }
    // Runs after the append, so the audit log does not report an attempt that the chain failed to
    // store. The result text comes from the stored entry because the local one has been moved
    // from.
    if (auditLogger_) {
        auditLogger_->logChange(request.username, roles.signer, ok ? "ESIGNATURE_SIGN_SUCCESS" : "ESIGNATURE_SIGN_FAILED",
                                request.targetPath, stored->result, "", oldValue, newValue);
    }
    result.status = status;
    result.message = message;
    result.record = std::move(stored);
    result.pending = ok && pending;
    return result;
}

// A failed check returns at once, with roles filled only as far as they were proven. A wrong
// signer password leaves both roles empty in the entry; a wrong witness password leaves the
// signer's role set.
SignatureResult ESignatureService::signAndExecute(const SignatureRequest& request) {
    // Refused before anything is recorded: the chain keeps what it is given.
    const auto tooLong = [](const std::string& text, std::size_t limit) { return text.size() > limit; };
    // Limits count bytes and are inclusive: a comment of 2000 bytes passes and one of 2001 is
    // refused. Text with multi-byte characters reaches the limit with fewer characters.
    if (tooLong(request.comment, kMaxSignatureCommentBytes) || tooLong(request.targetPath, kMaxSignatureFieldBytes) ||
        tooLong(request.username, kMaxSignatureFieldBytes) || tooLong(request.witnessUsername, kMaxSignatureFieldBytes)) {
        SignatureResult refused;
        refused.status = SignatureStatus::invalid;
        refused.message = std::format("The comment may hold at most {} bytes, the target path and user names at most {}.",
                                      kMaxSignatureCommentBytes, kMaxSignatureFieldBytes);
        return refused;
    }
    Roles roles;
    if (!authManager_) return record(request, SignatureStatus::failed, "AuthManager not available", roles, {}, {}, false);

    const auto signer = authManager_->verifyPassword(request.username, request.password, request.clientIp);
    if (!signer) {
        if (signer.error() == SignInFailure::throttled) {
            return record(request, SignatureStatus::throttled, kThrottledText, roles, {}, {}, false);
        }
        return record(request, SignatureStatus::signerAuthFailed, "Signer re-authentication failed", roles, {}, {},
                      false);
    }
    // Taken from the verified account for use in the write's claims; chain entries keep the user
    // name as the request gave it.
    roles.signerName = signer->username;
    roles.signer = signer->role;

    // The tag's own rule can add the demand for a witness but cannot cancel one made by the
    // request. Without a tag manager only the request's flag counts, and runTagWrite refuses the
    // write later.
    bool witnessRequired = request.requireWitness;
    if (!witnessRequired && request.action == SignedActionKind::tagWrite && tagManager_) {
        witnessRequired = tagManager_->requiresWitness(core::normalizeTagPath(request.targetPath));
    }
    if (witnessRequired && request.witnessUsername.empty()) {
        return record(request, SignatureStatus::witnessRequired, "This action requires a witness signature", roles, {},
                      {}, false);
    }
    // A witness who is named without being required is still checked in full, so an approved
    // action does not carry a witness name whose password was not verified.
    if (!request.witnessUsername.empty()) {
        if (request.witnessUsername == request.username) {
            return record(request, SignatureStatus::witnessIsSigner, "Witness must be a different user from the signer",
                          roles, {}, {}, false);
        }
        const auto witness =
            authManager_->verifyPassword(request.witnessUsername, request.witnessPassword, request.clientIp);
        if (!witness) {
            if (witness.error() == SignInFailure::throttled) {
                return record(request, SignatureStatus::throttled, kThrottledText, roles, {}, {}, false);
            }
            return record(request, SignatureStatus::witnessAuthFailed, "Witness re-authentication failed", roles, {},
                          {}, false);
        }
        roles.witness = witness->role;
        // The claims come from the verified account, not from the request, so the capability is
        // judged on the witness's actual role. The same capability is asked for resource changes
        // and tag writes.
        TokenClaims witnessClaims;
        witnessClaims.username = witness->username;
        witnessClaims.role = witness->role;
        if (!authManager_->hasCapability(witnessClaims, Capability::AdminTagWrite)) {
            return record(request, SignatureStatus::witnessNotAuthorized,
                          "Witness does not hold the required supervisor-tier capability", roles, {}, {}, false);
        }
    }

    switch (request.action) {
    case SignedActionKind::resourceChange:
        return runResourceChange(request, roles);
    case SignedActionKind::tagWrite:
        return runTagWrite(request, roles);
    }
    // Reached when action holds a number outside the enumerators, for example after a cast from an
    // integer.
    return record(request, SignatureStatus::failed, "Unknown action kind", roles, {}, {}, false);
}

// A change that runs normally leaves two entries: "pending" for the approval, then "success" or
// "failure" for the outcome. The caller gets the second result, so notRecorded can also come back
// after the executor has run.
SignatureResult ESignatureService::runResourceChange(const SignatureRequest& request, const Roles& roles) {
    if (!request.executor) return record(request, SignatureStatus::failed, "No executor for this action", roles, {}, {}, false);
    // The approval is in the chain before the change runs, so no change can
    // happen without its signed record.
    auto approval = record(request, SignatureStatus::ok, "Signed action approved", roles, {}, {}, true);
    if (approval.status != SignatureStatus::ok) return approval;

    ExecutorResult outcome;
    try {
        outcome = request.executor();
    } catch (const std::exception& e) {
        // Turning the exception into a failed outcome lets the approval get its closing entry,
        // with the exception's text as the reason.
        outcome = ExecutorResult{false, e.what(), {}, {}};
    }
    if (outcome.ok) {
        return record(request, SignatureStatus::ok, outcome.message.empty() ? "Signed action executed" : outcome.message,
                      roles, outcome.oldValue, outcome.newValue, false);
    }
    return record(request, SignatureStatus::failed, outcome.message.empty() ? "The action failed" : outcome.message,
                  roles, outcome.oldValue, {}, false);
}

SignatureResult ESignatureService::runTagWrite(const SignatureRequest& request, const Roles& roles) {
    // Loaded once, so the null check and the later call use the same pointer even if
    // setWritePipeline runs in between.
    auto* pipeline = writePipeline_.load();
    if (!tagManager_) return record(request, SignatureStatus::failed, "TagManager not available", roles, {}, {}, false);
    if (!pipeline) return record(request, SignatureStatus::failed, "Tag write path not available", roles, {}, {}, false);

    const std::string path = core::normalizeTagPath(request.targetPath);
    // Equal paths hash to the same one of the 64 mutexes, so signed writes to one tag do not
    // interleave between reading the old value and writing. Normalising comes first, or two
    // spellings of a path could take different locks. The lock is held across the pipeline call
    // and is not recursive: nothing inside that call may start another signed tag write on this
    // thread.
    std::lock_guard slot(writeLocks_[fnv1a(path) % writeLocks_.size()]);

    // The callbacks fill these by reference and they are read after executeTagWrite returns. An
    // empty preWriteResult means that beforeWrite was not called.
    std::optional<SignatureResult> preWriteResult;
    std::optional<SignatureResult> failureResult;
    api::TagWriteRequest write;
    write.path = path;
    write.value = request.value;
    write.claims.username = roles.signerName;
    write.claims.role = roles.signer;
    write.claims.authSource = "local";
    write.clientAddress = request.clientIp;
    write.signedWrite = true;
    write.audit = false;
    // Records old and planned values ahead of the write and returns false when the entry could not
    // be stored. A direct write from 20.5 to 21.5 is entered as "success" with those two texts;
    // one awaiting the device is entered as "pending".
    write.beforeWrite = [&](const api::WriteOutcome& planned) {
        const std::string oldText = planned.previous ? tagValueText(*planned.previous) : std::string();
        preWriteResult = record(request, SignatureStatus::ok,
                                planned.pending ? "Signed action sent; awaiting device confirmation"
                                                : "Signed action executed",
                                roles, oldText, tagValueText(planned.value), planned.pending);
        return preWriteResult->status == SignatureStatus::ok;
    };
    // The entry made by beforeWrite stays as it is, and a "failure" entry follows it. The old
    // value is copied from the first entry so that the two can be matched.
    write.onWriteError = [&](const std::string& error) {
        const std::string oldText = preWriteResult && preWriteResult->record ? preWriteResult->record->oldValue
                                                                               : std::string();
        failureResult = record(request, SignatureStatus::failed,
                               "The signed write failed after it was recorded: " + error, roles, oldText, {}, false);
    };
    const api::WriteOutcome outcome = pipeline->executeTagWrite(write);

    // The order of these tests matters: a completed write returns the entry made before it, and
    // later branches add a new entry only where no callback result already explains the outcome.
    if (outcome.status == 200 && preWriteResult) {
        SignatureResult result = std::move(*preWriteResult);
        result.value = outcome.value;
        return result;
    }
    // Returned as it stands, since recording the refusal would need the same chain that has just
    // failed.
    if (preWriteResult && preWriteResult->status == SignatureStatus::notRecorded) return std::move(*preWriteResult);
    if (failureResult) {
        SignatureResult result = std::move(*failureResult);
        result.code = outcome.code;
        return result;
    }
    // The pipeline reports success but beforeWrite left no result, so the caller is told failed: a
    // write without its signed entry does not count as signed.
    if (outcome.status == 200) {
        return record(request, SignatureStatus::failed, "Signed write finished without a record", roles, {}, {}, false);
    }
    // Covers refusals that neither callback reported. A 404, for instance, is recorded as a
    // "failure" entry with the pipeline's message and returned as notFound along with its code.
    SignatureResult result =
        record(request, statusFromHttp(outcome.status), outcome.message, roles,
               outcome.previous ? tagValueText(*outcome.previous) : std::string(), {}, false);
    result.code = outcome.code;
    return result;
}

}  // namespace ostrel::security

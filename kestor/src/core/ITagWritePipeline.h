#pragma once
// The shared tag-write path (access, read-only and signature rules, value
// coercion and range, rate limit, pre-write hook, the write itself, audit) as
// its callers see it. The tag API provides it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/TagPath.h"
#include "core/TagValue.h"
#include "core/TokenClaims.h"

namespace ostrel::security {
class AuditLogger;
}

namespace ostrel::api {

struct WriteOutcome {
    std::int32_t status = 200;
    std::string code;  // "E_FORBIDDEN", "E_RANGE", "E_AUDIT", "E_WRITE_FAILED", ...; empty on success
    std::string message;
    core::TagValue value;  // on success the value as written, in the tag's type
    bool pending = false;  // commanded: the device has yet to confirm
    std::optional<core::TagValue> previous;
    std::string oldValueText;
    std::string newValueText;
    // An engineering-range refusal: "low" or "high", the limit, the number tried, the tag's EngUnit.
    std::string bound;
    double limit = 0;
    double attempted = 0;
    std::string unit;
};

inline WriteOutcome makeWriteOutcome(std::int32_t status, std::string code, std::string message) {
    WriteOutcome outcome;
    outcome.status = status;
    outcome.code = std::move(code);
    outcome.message = std::move(message);
    return outcome;
}

// What a caller learns when the tag engine throws: the engine's own text may
// name internals, so it goes to the gateway log only.
inline constexpr const char* kWriteFailedReason = "the tag engine reported an error; the gateway log has the detail";
inline WriteOutcome writeFailedOutcome() {
    return makeWriteOutcome(500, "E_WRITE_FAILED", std::string("The write failed: ") + kWriteFailedReason);
}

struct TagWriteRequest {
    std::string path;  // normalised
    // The path as parseNormalizedTagPath gives it, from a caller that parsed it already; the
    // pipeline parses `path` itself when this is empty.
    std::optional<core::ParsedTagPath> parsedPath;
    core::TagValue value;
    TokenClaims claims;
    std::string clientAddress;
    bool signedWrite = false;      // carries a verified electronic signature
    bool audit = true;             // the pipeline writes its own audit rows
    bool enforcePolicy = true;     // the access policy and the signature rule apply
    bool anonymous = false;        // the caller has not signed in
    bool checkCapability = false;  // the caller's front end has not checked TagWrite
    // False: the caller waits for a written persistent memory tag's stored copy itself
    // (TagManager::whenPersisted), and the outcome does not wait for it.
    bool awaitPersisted = true;
    // Set: waits for that stored copy in place of the write's own long wait (executeTagWrite
    // only) and answers false only when the store failed the copy, which fails the write as
    // the long wait does. `watch` hands the store a completion, called once on any thread.
    // `failureRow`, empty when the write is not audited, writes the row the write gets when the
    // store fails the copy, for a failure that comes after the answer.
    using StoredCopyWatch = std::function<void(std::function<void(bool stored)>)>;
    using FailureRow = std::function<void(security::AuditLogger&)>;
    std::function<bool(const StoredCopyWatch& watch, const FailureRow& failureRow)> waitStored;
    // Runs after every check has passed and just before the value is written;
    // false refuses the write (500, "E_AUDIT").
    std::function<bool(const WriteOutcome&)> beforeWrite;
    // Runs with kWriteFailedReason when the tag engine throws during the write.
    std::function<void(const std::string&)> onWriteError;
};

class ITagWritePipeline {
public:
    virtual ~ITagWritePipeline() = default;
    virtual WriteOutcome executeTagWrite(const TagWriteRequest& request) = 0;
};

}  // namespace ostrel::api

#pragma once
// The shared tag-write path (access, read-only and signature rules, value
// coercion and range, rate limit, pre-write audit hook, the write itself)
// as the signed-write service calls it. The tag API provides it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/TagValue.h"
#include "server/ITokenVerifier.h"

namespace ostrel::api {

struct WriteOutcome {
    std::int32_t status = 200;
    std::string code;  // "E_FORBIDDEN", "E_RANGE", "E_AUDIT", "E_WRITE_FAILED", ...
    std::string message;
    core::TagValue value;  // the value written (or to be written)
    bool pending = false;  // commanded: the device has yet to confirm
    std::optional<core::TagValue> previousValue;
};

struct TagWriteRequest {
    std::string path;  // normalised
    core::TagValue value;
    TokenClaims claims;
    std::string clientIp;
    bool isSigned = false;
    bool writeAuditRecord = true;
    bool enforceSignatureRule = true;
    // Runs after every check has passed and before the value is written;
    // false refuses the write (500, "E_AUDIT").
    std::function<bool(const WriteOutcome&)> preWrite;
    // Runs with the error text when writing failed after preWrite agreed.
    std::function<void(const std::string&)> afterFailure;
};

class ITagWritePipeline {
public:
    virtual ~ITagWritePipeline() = default;
    virtual WriteOutcome executeTagWrite(const TagWriteRequest& request) = 0;
};

}  // namespace ostrel::api

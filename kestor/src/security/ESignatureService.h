#pragma once
// Actions carried out under an electronic signature: the signer (and, where
// demanded, a witness) re-enter their password, and every attempt is
// recorded in the tamper-evident chain and the audit trail before it counts.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/TagValue.h"
#include "security/AuditChain.h"
#include "security/SignedAction.h"

namespace ostrel::core {
class TagManager;
}
namespace ostrel::api {
class ITagWritePipeline;
}

namespace ostrel::security {

class AuthManager;
class AuditLogger;

struct ExecutorResult {
    bool ok = false;
    std::string message;
    std::string oldValue;
    std::string newValue;
};

struct SignatureRequest {
    SignedActionKind action = SignedActionKind::tagWrite;
    std::string targetPath;
    core::TagValue value;
    SignatureMeaning meaning = SignatureMeaning::approved;
    std::string comment;
    std::string username;
    std::string password;
    bool requireWitness = false;
    std::string witnessUsername;
    std::string witnessPassword;
    std::string clientIp;
    std::function<ExecutorResult()> executor;
};

enum class SignatureStatus : std::int32_t {
    ok = 0,
    signerAuthFailed = 1,
    witnessRequired = 2,
    witnessAuthFailed = 3,
    witnessIsSigner = 4,
    witnessNotAuthorized = 5,
    notFound = 6,
    failed = 7,
    forbidden = 8,
    invalid = 9,
    throttled = 10,
    notRecorded = 11,
};

struct SignatureResult {
    SignatureStatus status = SignatureStatus::failed;
    std::string message;
    std::optional<ChainEntry> record;
    std::string code;
    bool pending = false;
    std::optional<core::TagValue> value;
};

// Text form of a value for the chain: "true"/"false", decimal integers,
// six significant digits for floating point, strings unchanged.
std::string tagValueText(const core::TagValue& value);

// What a signer types is kept in the chain for good; longer texts are refused.
inline constexpr std::size_t kMaxSignatureCommentBytes = 2000;
inline constexpr std::size_t kMaxSignatureFieldBytes = 1024;

class ESignatureService {
public:
    // None of the pointers is owned; any may be null. Tag writes go through
    // `writePipeline`.
    ESignatureService(core::TagManager* tagManager, AuthManager* authManager, AuditLogger* auditLogger,
                      AuditChain* chain, api::ITagWritePipeline* writePipeline = nullptr);

    void setWritePipeline(api::ITagWritePipeline* pipeline);
    SignatureResult signAndExecute(const SignatureRequest& request);

private:
    struct Roles {
        std::string signerName;  // the account's name as the account store has it
        std::string signer;
        std::string witness;
    };
    SignatureResult record(const SignatureRequest& request, SignatureStatus status, const std::string& message,
                           const Roles& roles, const std::string& oldValue, const std::string& newValue,
                           bool pending, const std::string& resultText = {});
    SignatureResult runResourceChange(const SignatureRequest& request, const Roles& roles);
    SignatureResult runTagWrite(const SignatureRequest& request, const Roles& roles);

    core::TagManager* tagManager_;
    AuthManager* authManager_;
    AuditLogger* auditLogger_;
    AuditChain* chain_;
    std::atomic<api::ITagWritePipeline*> writePipeline_;
    std::array<std::mutex, 64> writeLocks_;
};

}  // namespace ostrel::security

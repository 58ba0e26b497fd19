#pragma once
// The one path by which a value written from outside the tag engine reaches a
// tag: REST writes, scripts, signed executions and approved AI proposals.

#include <optional>
#include <string>

#include "core/ITagWritePipeline.h"
#include "security/ITokenVerifier.h"

namespace ostrel::core {
class TagManager;
class TagGroupManager;
}  // namespace ostrel::core
namespace ostrel::security {
class AuditLogger;
}

namespace ostrel::api {

// Each may be absent: no tag manager gives E_UNAVAILABLE, no verifier fails
// every capability check, no audit logger writes no rows, no group manager
// never sends a commanded write.
struct TagWriteServices {
    core::TagManager* tagManager = nullptr;
    const ITokenVerifier* authManager = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    const core::TagGroupManager* tagGroupManager = nullptr;
};

// Never throws for a refusal or a failure of the tag engine; only what the
// request's callbacks throw passes through.
WriteOutcome executeTagWrite(const TagWriteServices& services, const TagWriteRequest& request);

// A numeric, non-text property of the tag; a limit stored as text counts as absent.
std::optional<double> readEngineeringLimit(core::TagManager& tags, const std::string& path, const std::string& name);

class TagWritePipeline final : public ITagWritePipeline {
public:
    explicit TagWritePipeline(TagWriteServices services) : services_(services) {}
    WriteOutcome executeTagWrite(const TagWriteRequest& request) override;

private:
    TagWriteServices services_;
};

}  // namespace ostrel::api

#pragma once
// The one path by which a value written from outside the tag engine reaches a
// tag: REST writes, scripts, signed executions and approved AI proposals.

#include <functional>
#include <optional>
#include <string>

#include "core/ITagWritePipeline.h"
#include "security/ITokenVerifier.h"

namespace ostrel::core {
class TagManager;
class TagGroupManager;
struct ParsedTagPath;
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
// request's callbacks throw passes through. The write's audit row is durable
// before the value is written; when it cannot be stored the write is refused
// with E_AUDIT. Waits for the audit writer's commit.
WriteOutcome executeTagWrite(const TagWriteServices& services, const TagWriteRequest& request);

// Runs a step on the caller's own thread or loop; empty runs it where it is.
using WriteContinuation = std::function<void(std::function<void()>)>;
// The same write without waiting for the audit writer: the checks run now,
// the rest once the row is committed, on the audit writer's thread handed to
// `post`; `done` gets the outcome (through `post` whenever a row was awaited).
void executeTagWriteAsync(const TagWriteServices& services, TagWriteRequest request, WriteContinuation post,
                          std::function<void(WriteOutcome)> done);

// A numeric, non-text property of the tag; a limit stored as text counts as absent.
std::optional<double> readEngineeringLimit(core::TagManager& tags, const std::string& path, const std::string& name);
std::optional<double> readEngineeringLimit(core::TagManager& tags, const core::ParsedTagPath& path,
                                           const std::string& name);

class TagWritePipeline final : public ITagWritePipeline {
public:
    explicit TagWritePipeline(TagWriteServices services) : services_(services) {}
    WriteOutcome executeTagWrite(const TagWriteRequest& request) override;

private:
    TagWriteServices services_;
};

}  // namespace ostrel::api

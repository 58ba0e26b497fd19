/*
 * Holds what the script functions share: pointers to gateway services, shared senders, call counts
 * and limits. Atomic slots can be read without a lock, so a caller should load a slot once, test
 * that copy for null and keep using it.
 */
#pragma once
// Process-wide slots of the `ostrel` module (internal).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "scripting/CallsInFlight.h"
#include "scripting/ScriptApi.h"
#include "security/LateWriteAudit.h"

namespace ostrel::scripting {

struct NamedQueryContext {
    std::string projectFile;
    std::string defaultDatabase;
};

struct ScriptApiState {
    std::atomic<core::TagManager*> tagManager{nullptr};
    std::atomic<historian::Historian*> historian{nullptr};
    std::atomic<core::AlarmManager*> alarmManager{nullptr};
    std::atomic<security::AuditLogger*> auditLogger{nullptr};
    // `auditLogger` for the rows that come after a write's answer; closed when it is replaced.
    std::atomic<std::shared_ptr<security::LateWriteAudit>> lateAudits;
    std::atomic<bool> allowRawNonQuery{false};
    std::atomic<const api::ITokenVerifier*> verifier{nullptr};
    std::atomic<const core::TagGroupManager*> tagGroups{nullptr};

    // Guards `namedQueries`, whose two strings cannot be swapped atomically; lock it to read as
    // well as to write.
    std::mutex contextMutex;
    std::optional<NamedQueryContext> namedQueries;

    std::atomic<std::shared_ptr<IScriptMailSender>> mail;
    std::atomic<std::shared_ptr<api::OutboundHttp>> outbound;
    std::atomic<std::shared_ptr<IScriptAi>> ai;
    // Raised before the matching slot above is read, so that a detach can wait for calls already
    // using the sender.
    CallsInFlight mailInFlight;
    CallsInFlight outboundInFlight;
    CallsInFlight aiInFlight;

    std::atomic<std::int32_t> blockingLimit{0};
    std::atomic<std::int32_t> blockingCount{0};
};

ScriptApiState& scriptApiState();

}  // namespace ostrel::scripting

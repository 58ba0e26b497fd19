// How one tool call runs: look-up and access, argument check, the caller's
// in-flight limit, the handler on the tool pool under its time limit, the
// response cap, and the one audit row every call leaves.
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include "ai/SecretRedaction.h"
#include "ai/tools/ToolArguments.h"
#include "ai/tools/ToolRegistry.h"
#include "platform/LogText.h"

namespace ostrel::ai {

using nlohmann::json;

// Shared through a shared_ptr by the job's callbacks and a caller waiting in callCancellable, so
// it lives until the last of them lets go. It holds its own copies of the principal, name and
// arguments, because the references given to startCall may be gone by the time a worker runs.
struct ToolRegistry::CallState {
    Principal principal;
    std::string name;
    json arguments;
    Completion done;
    // Taken on entry to startCall, so both the reported milliseconds and the handler's stopAt
    // include the time spent in the queue.
    std::chrono::steady_clock::time_point start;
    // Settled by whoever reports the call: its handler, its time-out, the pool's stop, or a caller
    // that stopped waiting. The handler sees it through `ToolContext::expired`.
    AiWorkPool::Deadline answered;
    // Taken once: by the worker that runs the handler, or by a caller that gave up while the call was
    // still queued, which then gives the caller's slot back at once.
    std::atomic<bool> claimed{false};
    // Set just before the job is submitted. Only a caller that won `claimed` calls it, since
    // otherwise a worker has already taken the work item and the slot goes back with that.
    std::function<void()> freeSlot;
};

namespace {

constexpr std::size_t kAuditArgumentBytes = 300;
// How soon a caller waiting for a tool notices that it was cancelled.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

// Uses the steady clock, so a change of the system time cannot bend a duration. Part milliseconds
// are dropped: 1.9 ms counts as 1.
std::int64_t millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Builds an outcome without data. The elapsed time is left for whoever reports it: finish, report,
// or the local lambdas of callHere and callNested.
ToolCallOutcome refusal(ToolStatus status, std::string code, std::string message) {
    ToolCallOutcome o;
    o.status = status;
    o.code = std::move(code);
    o.message = std::move(message);
    return o;
}

// Redacts the whole text first and cuts afterwards. In the other order the cut could leave half a
// secret that the redaction no longer recognizes.
std::string auditArguments(const json& arguments) {
    std::string text = redactSecrets(compactToolJson(arguments));
    if (text.size() <= kAuditArgumentBytes) return text;
    // Moves the cut back while it points at a UTF-8 continuation byte, so no character is split. A
    // three-byte character at bytes 299 to 301 puts byte 300 in its middle; the cut drops to 299
    // and the character is left out whole.
    std::size_t cut = kAuditArgumentBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "\xE2\x80\xA6";
}

// A free function that takes the sink, so jobs on the pool can write their row from a copy without
// reaching into the registry. Without a sink no row is written.
void writeAudit(const ToolRegistry::AuditSink& sink, const Principal& principal, const std::string& tool,
                const json& arguments, const ToolCallOutcome& outcome, ToolDenial denial) {
    if (!sink) return;
    // The outcome text is the status, with the more exact reason after a slash. A tool outside a
    // key's scope gives "UNKNOWN_TOOL/OUT_OF_SCOPE", though its caller is told only that the tool
    // is unknown.
    std::string result = toolStatusName(outcome.status);
    if (denial != ToolDenial::None) result += "/" + toolDenialName(denial);
    else if (outcome.status == ToolStatus::ToolError && !outcome.code.empty()) result += "/" + outcome.code;
    else if (outcome.status == ToolStatus::Failed && outcome.code == "CANCELLED") result += "/" + outcome.code;
    AuditRow row;
    row.username = principal.label();
    row.role = principal.role;
    row.action = "AI_TOOL_CALL";
    row.target = "tool=" + tool + " surface=" + principal.surface + " outcome=" + result +
                 " ms=" + std::to_string(outcome.elapsedMs) + " bytes=" + std::to_string(outcome.bytes) +
                 " args=" + auditArguments(arguments);
    // Success is decided first, then a denial; what is left, such as a time-out or bad arguments,
    // is a failure.
    row.result = outcome.status == ToolStatus::Ok ? "success" : denial != ToolDenial::None ? "denied" : "failure";
    row.ip = principal.clientAddress;
    // The row is written before the answer is delivered, so an exception let through here would
    // leave the caller without its result.
    try {
        sink(row);
    } catch (...) {
        spdlog::error("[AiService] audit sink threw for tool '{}'", platform::sanitizedForLog(tool));
    }
}

// Hands over the outcome once and does not retry. Exceptions from the completion stop here,
// because it may run on a pool thread, where the caller cannot catch them.
void deliver(const ToolRegistry::Completion& done, ToolCallOutcome outcome, const std::string& tool) {
    if (!done) return;
    try {
        done(std::move(outcome));
    } catch (const std::exception& e) {
        spdlog::error("[AiService] the caller of tool '{}' failed to take its result: {}",
                      platform::sanitizedForLog(tool), platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[AiService] the caller of tool '{}' failed to take its result",
                      platform::sanitizedForLog(tool));
    }
}

// Runs the handler and sorts its result; never throws.
ToolCallOutcome runHandler(const ToolSpec& spec, const json& arguments, ToolContext& context, std::size_t cap) {
    ToolCallOutcome outcome;
    try {
        ToolResult r = spec.handler(arguments, context);
        if (r.ok) {
            // The size is recorded before it is compared, so the audit row of a refused response
            // still shows how large it was. The cap itself is allowed: with a cap of 262144, that
            // many bytes pass and 262145 do not.
            outcome.bytes = compactToolJsonSize(r.data);
            if (outcome.bytes > cap) {
                outcome.status = ToolStatus::ResponseTooLarge;
                outcome.code = "RESPONSE_TOO_LARGE";
                outcome.message = "The response exceeded this tool's " + std::to_string(cap) +
                                  "-byte cap. Narrow the request or lower 'limit'.";
            } else {
                outcome.status = ToolStatus::Ok;
                outcome.data = std::move(r.data);
            }
        } else {
            outcome.status = ToolStatus::ToolError;
            // A tool that fails without a code still gets one, so its audit row reads
            // "TOOL_ERROR/TOOL_ERROR".
            outcome.code = r.code.empty() ? "TOOL_ERROR" : r.code;
            outcome.message = r.message;
        }
    } catch (const std::exception& e) {
        spdlog::warn("[AiService] tool '{}' threw: {}", spec.name, platform::sanitizedForLog(e.what()));
        // Replaces the whole outcome, so nothing set before the throw survives. The exception's
        // text goes to the log only; the caller gets a fixed message.
        outcome = refusal(ToolStatus::Failed, "TOOL_FAILED", "The tool failed. The gateway log has the detail.");
    } catch (...) {
        spdlog::warn("[AiService] tool '{}' threw: {}", spec.name, "a non-standard exception");
        outcome = refusal(ToolStatus::Failed, "TOOL_FAILED", "The tool failed. The gateway log has the detail.");
    }
    return outcome;
}

}  // namespace

// Reports a call from the thread that asked for it. It does not settle `answered` itself, so its
// callers must already know that no one else will report: either no job was accepted, or they won
// the settle.
void ToolRegistry::finish(CallState& state, ToolCallOutcome outcome) const {
    outcome.elapsedMs = millisSince(state.start);
    writeAudit(audit_, state.principal, state.name, state.arguments, outcome, ToolDenial::None);
    deliver(state.done, std::move(outcome), state.name);
}

void ToolRegistry::auditCall(const Principal& principal, const std::string& tool, const json& arguments,
                             const ToolCallOutcome& outcome, ToolDenial denial) const {
    writeAudit(audit_, principal, tool, arguments, outcome, denial);
}

// The state can be dropped here because the job's callbacks hold it too.
void ToolRegistry::callAsync(const Principal& principal, const std::string& name, json arguments, Completion done) {
    (void)startCall(principal, name, std::move(arguments), std::move(done));
}

// Works from the cheapest check to the dearest: access, arguments, the in-flight limit, then the
// queue. Each failing step audits the call, answers through `done` before returning, and gives
// back null. A call refused for access or arguments takes no slot.
std::shared_ptr<ToolRegistry::CallState> ToolRegistry::startCall(const Principal& principal, const std::string& name,
                                                                 json arguments, Completion done) {
    const auto start = std::chrono::steady_clock::now();
    // Held as a shared pointer and captured by the job, so replaceUserTools can drop the tool
    // while its handler is still running.
    const auto spec = find(name);
    const ToolDenial denial = spec ? denialFor(*spec, principal) : ToolDenial::UnknownTool;
    if (denial != ToolDenial::None) {
        // A tool the caller may not use reads like one that does not exist; the audit row tells them apart.
        const ToolCallOutcome outcome = refusal(ToolStatus::UnknownTool, "UNKNOWN_TOOL", "Unknown tool: " + name);
        auditCall(principal, name, arguments, outcome, denial);
        deliver(done, outcome, name);
        return nullptr;
    }
    // Registered tools have an object schema, so absent arguments are checked as an empty object
    // rather than failing as null.
    if (arguments.is_null()) arguments = json::object();
    if (auto failure = validateToolArguments(spec->inputSchema, arguments)) {
        const ToolCallOutcome outcome = refusal(ToolStatus::BadArguments, "BAD_ARGUMENTS", *failure);
        auditCall(principal, name, arguments, outcome, ToolDenial::None);
        deliver(done, outcome, name);
        return nullptr;
    }
    auto state = std::make_shared<CallState>();
    state->principal = principal;
    state->name = name;
    state->arguments = std::move(arguments);
    state->done = std::move(done);
    state->start = start;
    const std::size_t cap = std::min(spec->maxResponseBytes, kMaxToolResponseBytes);

    // The lane's number indexes both limits_ and pools_, so the values of ToolLane must keep the
    // order in which the constructor fills pools_.
    const auto lane = static_cast<std::size_t>(toolLaneOf(principal));
    std::int64_t held = 0;
    // Given back when the work item is gone (run or dropped), or early through freeSlot.
    const auto guard = inFlight_->take(laneCallerKey(principal), limits_[lane], held);
    // No slot means the caller is at its limit in this lane. Nothing was submitted yet, so finish
    // can answer directly.
    if (!guard) {
        finish(*state, refusal(ToolStatus::Busy, "BUSY",
                               "This caller already has " + std::to_string(held) +
                                   " Ondira calls in flight. Wait for one to finish."));
        return nullptr;
    }

    // The sink is copied so that the time-out and drop callbacks need nothing from the registry.
    // The work itself uses `self`, so the registry must outlive every running handler.
    const AuditSink audit = audit_;
    ToolRegistry* self = this;
    // The counterpart of finish for the job's callbacks. Call it only after winning
    // `answered.settle()`, or a call would get two audit rows and two answers.
    const auto report = [audit](CallState& s, ToolCallOutcome outcome) {
        outcome.elapsedMs = millisSince(s.start);
        writeAudit(audit, s.principal, s.name, s.arguments, outcome, ToolDenial::None);
        deliver(s.done, std::move(outcome), s.name);
    };
    AiWorkPool::DeadlineJob job;
    // `guard` is captured only to be held: the caller's slot stays taken for as long as this work
    // item exists, even when the call was already answered as timed out.
    job.work = [spec, state, cap, guard, report, self](AiWorkPool::Deadline& deadline) {
        // Its caller stopped waiting while it was queued.
        if (state->claimed.exchange(true) || state->answered.settled()) return;
        ToolContext context;
        context.principal = state->principal;
        context.responseCap = cap;
        // Points at the call's own `answered`, not at the pool's `deadline` parameter, so the
        // handler also notices a caller that gave up.
        context.deadline = &state->answered;
        context.registry = self;
        // Counted from the start of the call, not of the handler: with a 10 s limit and 3 s in the
        // queue, the handler has 7 s left.
        context.stopAt = state->start + spec->timeout;
        ToolCallOutcome outcome = runHandler(*spec, state->arguments, context, cap);
        // A read the stop cut short may have answered with part of its data. A proposal filed during the
        // stop keeps its answer, so its caller does not file it again.
        if (self->stopping() && spec->toolClass == ToolClass::Read)
            outcome = refusal(ToolStatus::Busy, "BUSY", "Ondira is shutting down.");
        deadline.settle();  // the pool's time-out has nothing left to do
        if (state->answered.settle()) report(*state, std::move(outcome));
    };
    // Answers the caller but does not interrupt the handler, which runs on until it checks
    // `expired()` or ends. Its late result then loses the settle and is dropped.
    job.onTimeout = [spec, state, report] {
        if (state->answered.settle())
            report(*state, refusal(ToolStatus::Timeout, "TIMEOUT",
                                   "The tool did not finish within " + std::to_string(spec->timeout.count()) + " ms."));
    };
    job.budget = spec->timeout;
    // A call still queued when the pool stops is answered, so no caller is left waiting.
    job.onDropped = [state, report] {
        if (state->answered.settle()) report(*state, refusal(ToolStatus::Busy, "BUSY", "Ondira is shutting down."));
    };
    // Turns true once any side has answered, for example after a cancel while the job was queued.
    job.abandoned = [state] { return state->answered.settled(); };
    // Weak: the state outlives the job in the pool's deadline watch, the slot must not.
    state->freeSlot = [slot = std::weak_ptr<CallerCounts::Slot>(guard)] {
        if (const auto held = slot.lock()) held->release();
    };
    const auto submitted = pools_[lane]->submit(std::move(job));
    if (submitted == AiWorkPool::Submit::Accepted) return state;
    // Released before the answer goes out, so a completion that retries at once is not counted
    // against this refused call.
    guard->release();
    finish(*state, refusal(ToolStatus::Busy, "BUSY",
                           submitted == AiWorkPool::Submit::QueueFull ? "Ondira is busy. Retry shortly."
                                                                      : "Ondira is shutting down."));
    return nullptr;
}

// With an empty `cancelled` there is no polling; the thread blocks until the call is answered.
ToolCallOutcome ToolRegistry::call(const Principal& principal, const std::string& name, const json& arguments) {
    return callCancellable(principal, name, arguments, {});
}

ToolCallOutcome ToolRegistry::callCancellable(const Principal& principal, const std::string& name,
                                              const json& arguments, const std::function<bool()>& cancelled) {
    // Shared because std::function needs a target that can be copied, and a promise can only be
    // moved.
    auto promise = std::make_shared<std::promise<ToolCallOutcome>>();
    auto future = promise->get_future();
    const auto state = startCall(principal, name, arguments,
                                 [promise](ToolCallOutcome outcome) { promise->set_value(std::move(outcome)); });
    // A stop or a client that left is not held for the tool's whole time limit.
    if (state && cancelled) {
        // Readiness is tested before `cancelled`, so a result that is already there wins over a
        // cancel. A cancel is noticed after about 20 ms.
        while (future.wait_for(kCancelPoll) != std::future_status::ready) {
            if (!cancelled()) continue;
            // Settling comes first and claiming second, while the worker claims first and then
            // looks at `answered`. Whichever way they interleave, a call given up before the
            // handler starts its check is not run, and just one side reports it.
            if (state->answered.settle()) {
                // Still queued: it never runs, so its slot is free now rather than when a worker reaches it.
                if (!state->claimed.exchange(true)) state->freeSlot();
                finish(*state, refusal(ToolStatus::Failed, "CANCELLED", "The call was canceled."));
            }
            // Otherwise the side that settled it is answering now.
            break;
        }
    }
    try {
        // A future_error means the promise was destroyed without a value, so the completion went
        // away unanswered; that is reported like a stop.
        return future.get();
    } catch (const std::future_error&) {
        return refusal(ToolStatus::Busy, "BUSY", "Ondira is shutting down.");
    }
}

// Runs the handler on the calling thread, so it takes no in-flight slot and no pool watches the
// time. The handler has to notice the limit through `expired()`, and the clock is read again after
// it returns.
ToolCallOutcome ToolRegistry::callHere(const Principal& principal, const std::string& name, const json& arguments,
                                       std::chrono::steady_clock::time_point stopAt, std::function<bool()> cancelled) {
    const auto start = std::chrono::steady_clock::now();
    const auto spec = find(name);
    const ToolDenial denial = spec ? denialFor(*spec, principal) : ToolDenial::UnknownTool;
    const json args = arguments.is_null() ? json::object() : arguments;
    // Every way out goes through here, which gives each call its elapsed time and its one audit
    // row.
    const auto answered = [&](ToolCallOutcome outcome, ToolDenial why) {
        outcome.elapsedMs = millisSince(start);
        auditCall(principal, name, args, outcome, why);
        return outcome;
    };
    if (denial != ToolDenial::None)
        return answered(refusal(ToolStatus::UnknownTool, "UNKNOWN_TOOL", "Unknown tool: " + name), denial);
    if (auto failure = validateToolArguments(spec->inputSchema, args))
        return answered(refusal(ToolStatus::BadArguments, "BAD_ARGUMENTS", *failure), ToolDenial::None);
    const auto own = start + spec->timeout;
    ToolContext context;
    context.principal = principal;
    context.responseCap = std::min(spec->maxResponseBytes, kMaxToolResponseBytes);
    context.registry = this;
    // The earlier limit counts: a tool with 10 s whose caller has 4 s left must stop after 4 s.
    context.stopAt = std::min(stopAt, own);
    context.cancelled = std::move(cancelled);
    if (start >= context.stopAt)
        return answered(refusal(ToolStatus::Timeout, "TIMEOUT", "The caller has no time left for this tool."),
                        ToolDenial::None);
    // Of the late results only a success is turned into a time-out below; an error keeps its own
    // code, which tells the caller more.
    ToolCallOutcome outcome = runHandler(*spec, args, context, context.responseCap);
    // As on the pool, only a read is replaced at a stop. The tool's own time limit holds here too; a result
    // that comes too late is not used.
    if (stopping() && spec->toolClass == ToolClass::Read)
        outcome = refusal(ToolStatus::Busy, "BUSY", "Ondira is shutting down.");
    else if (std::chrono::steady_clock::now() > context.stopAt && outcome.ok())
        outcome = refusal(ToolStatus::Timeout, "TIMEOUT",
                          "The tool did not finish within " + std::to_string(spec->timeout.count()) + " ms.");
    return answered(std::move(outcome), ToolDenial::None);
}

// Answers with a ToolResult because its caller is itself a handler. Outcomes are built here only
// for the audit row, which is why several have no message.
ToolResult ToolRegistry::callNested(const Principal& principal, const std::string& name, const json& arguments,
                                    const std::string& via, std::chrono::steady_clock::time_point stopAt,
                                    std::function<bool()> cancelled) {
    const auto start = std::chrono::steady_clock::now();
    // A user tool "report" that calls "read" is audited as "report>read", so the row shows both.
    const std::string label = via + ">" + name;
    const auto audited = [&](ToolCallOutcome outcome, ToolDenial denial, const json& args) {
        outcome.elapsedMs = millisSince(start);
        auditCall(principal, label, args, outcome, denial);
    };
    // One text for unknown, user-defined and forbidden tools, so the calling tool cannot tell them
    // apart.
    const std::string refused = "this caller may not use '" + name + "'";
    const auto spec = find(name);
    // User-defined tools cannot be nested, which rules out user tools that call themselves or each
    // other without end.
    if (!spec || spec->userDefined) {
        audited(refusal(ToolStatus::UnknownTool, "UNKNOWN_TOOL", {}), ToolDenial::UnknownTool, arguments);
        return ToolResult::error("DENIED", refused);
    }
    if (const ToolDenial denial = denialFor(*spec, principal); denial != ToolDenial::None) {
        audited(refusal(ToolStatus::UnknownTool, "UNKNOWN_TOOL", {}), denial, arguments);
        return ToolResult::error("DENIED", refused);
    }
    const json args = arguments.is_null() ? json::object() : arguments;
    if (auto failure = validateToolArguments(spec->inputSchema, args)) {
        audited(refusal(ToolStatus::BadArguments, "BAD_ARGUMENTS", *failure), ToolDenial::None, args);
        return ToolResult::error("BAD_ARGUMENTS", *failure);
    }
    // The maximum time point stands for no limit.
    if (stopAt != std::chrono::steady_clock::time_point::max() && start >= stopAt) {
        audited(refusal(ToolStatus::Timeout, "TIMEOUT", {}), ToolDenial::None, args);
        return ToolResult::error("TIMEOUT", "the calling tool has no time left");
    }
    ToolContext context;
    context.principal = principal;
    // Whatever a propose or act tool records under this principal shows the tool it came through:
    // surface "chat" becomes "chat:tool:report". The suffix goes at the end, so the "summary:"
    // prefix that toolLaneOf tests is kept.
    if (spec->toolClass != ToolClass::Read) context.principal.surface = principal.surface + ":tool:" + via;
    context.responseCap = std::min(spec->maxResponseBytes, kMaxToolResponseBytes);
    context.registry = this;
    context.stopAt = stopAt;
    context.cancelled = std::move(cancelled);
    ToolResult r;
    try {
        r = spec->handler(args, context);
    } catch (const std::exception& e) {
        spdlog::warn("[AiService] nested tool '{}' threw: {}", name, platform::sanitizedForLog(e.what()));
        audited(refusal(ToolStatus::Failed, "TOOL_FAILED", {}), ToolDenial::None, args);
        return ToolResult::error("TOOL_FAILED", "the tool failed");
    } catch (...) {
        spdlog::warn("[AiService] nested tool '{}' threw: {}", name, "a non-standard exception");
        audited(refusal(ToolStatus::Failed, "TOOL_FAILED", {}), ToolDenial::None, args);
        return ToolResult::error("TOOL_FAILED", "the tool failed");
    }
    if (!r.ok) {
        audited(refusal(ToolStatus::ToolError, r.code, r.message), ToolDenial::None, args);
        return r;
    }
    ToolCallOutcome ok;
    ok.status = ToolStatus::Ok;
    // Measured against the nested tool's own cap, before the calling tool gets to see the data.
    ok.bytes = compactToolJsonSize(r.data);
    if (ok.bytes > context.responseCap) {
        ok.status = ToolStatus::ResponseTooLarge;
        ok.code = "RESPONSE_TOO_LARGE";
        audited(ok, ToolDenial::None, args);
        return ToolResult::error("RESPONSE_TOO_LARGE", "the response exceeded this tool's cap; narrow the request");
    }
    audited(ok, ToolDenial::None, args);
    return r;
}

}  // namespace ostrel::ai

// One call of a user tool: its handler in the strict sandbox with the facade
// through which it reads the plant, the three time limits and the result
// cap, and the compile check every handler passes before it is offered.
#include <algorithm>
#include <future>
#include <utility>

#include "ai/SecretRedaction.h"
#include "ai/tools/ToolArguments.h"
#include "ai/tools/UserToolService.h"
#include "ostrel/core/UserToolFacade.h"
#include "platform/BoundedJson.h"
#include "scripting/ScriptEngine.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// Carries the engine's completion arguments to the waiting thread; error is read only when ok is
// false.
struct HandlerReply {
    std::string result;
    bool ok = false;
    std::string error;
};

// Python's own recursion limit keeps a handler's JSON shallower than this.
constexpr std::size_t kUserToolJsonDepth = 512;
constexpr auto kCompileWait = std::chrono::milliseconds(5000);
// The cache is emptied as a whole once it holds more entries than this.
constexpr std::size_t kCompileCacheSize = 256;
// How soon a running handler's wait notices a stop or a caller that left.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

// Invalid UTF-8 is written as the replacement character; the library's default handling would
// throw here instead.
std::string compactReplacing(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Blocks the calling thread until the handler replies or a limit ends the wait. The handler's work
// is handed to the engine, and its facade calls come back through userToolFacadeCall with the run
// state built here.
ToolResult runUserTool(const std::shared_ptr<UserToolService::Shared>& shared, const UserToolDefinition& definition,
                       const json& arguments, ToolContext& context) {
    // Loaded once, so the null test and the later call use the same pointer.
    scripting::ScriptEngine* engine = shared->engine.load();
    if (!engine) return ToolResult::error("UNAVAILABLE", "The script engine is not running.");

    // Shared with the facade closure, because this function can return on a timeout while the
    // handler still runs. A late facade call then still finds a live state and sees that it has
    // ended.
    auto run = std::make_shared<UserToolRunState>();
    run->principal = context.principal;
    run->tool = definition.name;
    run->registry = shared->registry;
    // Points at a static list, so the pointer outlives the run.
    run->methods = &facadeMethodsFor(definition.toolClass);
    // Nested reads end when the engine would interrupt the handler, or sooner when the caller stops waiting.
    run->stopAt = std::min(context.stopAt, std::chrono::steady_clock::now() +
                                               std::chrono::milliseconds(std::int64_t{definition.timeoutMs}));

    scripting::ScriptEngine::StrictOptions options;
    options.timeoutMs = definition.timeoutMs;
    options.exposeModule = false;
    options.facade = [run](const std::string& method, const std::string& argsJson) {
        return userToolFacadeCall(*run, method, argsJson);
    };
    options.facadeMethods = *run->methods;
    options.handler = "handle";

    std::int64_t held = 0;
    const std::int64_t limit =
        shared->registry ? shared->registry->inFlightLimit(context.principal) : ToolRegistry::kInFlightLimit;
    // Given back at the handler's completion, or when the engine drops the completion without calling it.
    const auto slot = shared->running->take(laneCallerKey(context.principal), limit, held);
    // The count is kept per caller, not per tool, and a refused call never reaches the engine.
    if (!slot)
        return ToolResult::error("BUSY", "This caller already has " + std::to_string(held) +
                                             " tool handlers running in the script engine. Wait for one to finish.");

    // Held by the completion as well, so a completion that arrives after this function has
    // returned still has a promise to set.
    auto promise = std::make_shared<std::promise<HandlerReply>>();
    auto future = promise->get_future();
    auto completion = [promise, slot](const std::string& result, bool ok, const std::string& error) {
        // Released before the promise is set: once the waiting thread wakes, the slot is free, and
        // the caller's next call is not refused because of this one.
        slot->release();
        try {
            promise->set_value(HandlerReply{result, ok, error});
        } catch (const std::future_error&) {
        }
    };
    engine->evaluateStrict(definition.source, compactReplacing(arguments), std::move(options), std::move(completion),
                           scriptCallerFor(*run));

    // The engine ends the handler at its time limit; the wait ends sooner when the caller stops
    // waiting or the gateway stops, and the handler's nested calls end with it.
    const auto waitUntil =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::int64_t{definition.timeoutMs} + 3000);
    // The wait allows 3 seconds beyond the handler's limit, 8000 ms for a limit of 5000, so that
    // the engine's own timeout can be reported first. Each early return sets ended, which refuses
    // further facade calls; the slot stays taken until the completion runs or is dropped.
    while (future.wait_for(kStopPoll) != std::future_status::ready) {
        if (shared->stopping.load()) {
            run->ended = true;
            return ToolResult::error("UNAVAILABLE", "The gateway is shutting down.");
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= waitUntil || now >= context.stopAt) {
            run->ended = true;
            return ToolResult::error("TIMEOUT", "The handler did not finish within " +
                                                    std::to_string(definition.timeoutMs) + " ms.");
        }
        // Tested after the deadlines, so a call whose stopAt has passed is reported as TIMEOUT and
        // not as CANCELLED.
        if (context.expired()) {
            run->ended = true;
            return ToolResult::error("CANCELLED", "The call was canceled.");
        }
    }
    const HandlerReply reply = future.get();
    run->ended = true;
    if (!reply.ok) {
        // The engine reports its time limit only through the error text, so the prefix decides the
        // code.
        const bool timedOut = reply.error.size() >= 8 && reply.error.starts_with("Timeout:");
        // Redaction sees the whole text and the cut to 500 bytes follows. In the other order, a
        // secret split by the cut might no longer be recognized.
        return ToolResult::error(timedOut ? "TIMEOUT" : "HANDLER_ERROR",
                                 truncateWithEllipsis(redactSecrets(reply.error), 500));
    }
    // Measured before parsing: an oversized result is refused without building it.
    if (reply.result.size() > definition.maxResultBytes)
        return ToolResult::error("RESULT_TOO_LARGE", "The handler's result exceeded " +
                                                         std::to_string(definition.maxResultBytes) + " bytes.");
    json value = platform::parseBoundedJson(reply.result, kUserToolJsonDepth);
    if (value.is_discarded())
        return ToolResult::error("BAD_RESULT", "The handler's result is not valid JSON (NaN or Infinity?).");
    // Successful data is always an object: a handler that returns 42 yields {"result": 42}.
    if (value.is_object()) return ToolResult::success(std::move(value));
    return ToolResult::success(json{{"result", std::move(value)}});
}

}  // namespace

// Both lists are built once and live until the program ends, so callers may keep pointers to them.
// The propose list starts as a copy of the read list, which must therefore be declared first.
const std::vector<std::string>& facadeMethodsFor(ToolClass toolClass) {
    static const std::vector<std::string> read(kUserToolFacadeReadMethods.begin(), kUserToolFacadeReadMethods.end());
    static const std::vector<std::string> propose = [] {
        std::vector<std::string> all = read;
        all.insert(all.end(), kUserToolFacadeProposeMethods.begin(), kUserToolFacadeProposeMethods.end());
        return all;
    }();
    return toolClass == ToolClass::Propose ? propose : read;
}

// Has the same "ok" member as the success reply in userToolFacadeCall, so the receiver can tell
// the two apart by it.
std::string facadeErrorReply(const std::string& code, const std::string& message) {
    return compactReplacing(json{{"ok", false}, {"code", code}, {"message", message}});
}

// The limit covers the kept text, and the three dots come on top. With a limit of 2, "aé" (3
// bytes) would be cut inside the é, so the cut steps back to 1 and gives "a...".
std::string truncateWithEllipsis(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t cut = bytes;
    // Never end inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

scripting::ScriptCaller scriptCallerFor(const UserToolRunState& run) {
    scripting::ScriptCaller caller;
    switch (run.principal.kind) {
    case PrincipalKind::User:
        caller.kind = 1;
        caller.anonymous = false;
        caller.user = run.principal.name;
        caller.role = run.principal.role;
        break;
    case PrincipalKind::McpKey:
        caller.kind = 1;
        caller.anonymous = false;
        caller.user = run.principal.label();
        // A key capped by its creator's lesser role writes nothing through a script role.
        caller.role = run.principal.allowWrites && !run.principal.grantorRole ? run.principal.role : std::string();
        break;
    // Other kinds of principal keep the defaults of ScriptCaller.
    default: break;
    }
    return caller;
}

// Answers one facade call with JSON text. Refusals are replies too, so the handler receives a code
// and a message.
std::string userToolFacadeCall(UserToolRunState& run, const std::string& method, const std::string& argsJson) {
    if (run.ended.load()) return facadeErrorReply("UNAVAILABLE", "the call has ended");
    const auto& methods = *run.methods;
    // Checked on each call, although the engine was given the same list. A read tool that names a
    // propose method gets UNKNOWN_METHOD, and such a call does not use up the call limit.
    if (std::find(methods.begin(), methods.end(), method) == methods.end())
        return facadeErrorReply("UNKNOWN_METHOD", "ostrel." + method + " does not exist for this tool");
    // fetch_add returns the count before this call, so exactly kMaxFacadeCalls calls get past this
    // line. Those with bad arguments count as well.
    if (run.calls.fetch_add(1) >= kMaxFacadeCalls)
        return facadeErrorReply("TOO_MANY_CALLS",
                                "a handler may make at most " + std::to_string(kMaxFacadeCalls) + " facade calls");
    const json arguments = platform::parseBoundedJson(argsJson, kUserToolJsonDepth);
    if (arguments.is_discarded()) return facadeErrorReply("BAD_ARGUMENT", "arguments must be JSON-serializable");
    if (!arguments.is_object()) return facadeErrorReply("BAD_ARGUMENT", "arguments must be keyword arguments");
    if (!run.registry) return facadeErrorReply("UNAVAILABLE", "the call has ended");
    // The handler's own wait marks the run ended when its caller leaves or the gateway stops.
    ToolResult result = run.registry->callNested(run.principal, method, arguments, run.tool, run.stopAt,
                                                 [&run] { return run.ended.load(); });
    if (!result.ok) return facadeErrorReply(result.code.empty() ? "TOOL_ERROR" : result.code, result.message);
    std::string reply = compactReplacing(json{{"ok", true}, {"value", std::move(result.data)}});
    // fetch_add returns the old total, so the size is added again to get the new one. The reply
    // that crosses the limit is withheld but stays counted, so later successful reads are refused
    // too.
    if (run.bytes.fetch_add(reply.size()) + reply.size() > kMaxFacadeBytes)
        return facadeErrorReply("TOO_MUCH_DATA", "a handler may read at most 4 MB through the facade");
    return reply;
}

// Uses the same key under which runUserTool takes its slots; the two must stay the same for the
// count to be right.
std::int64_t UserToolService::running(const Principal& principal) const {
    return shared_->running->held(laneCallerKey(principal));
}

ToolSpec UserToolService::makeSpec(const UserToolDefinition& definition) const {
    ToolSpec spec;
    spec.name = definition.name;
    spec.title = definition.name;
    spec.description = definition.description;
    spec.inputSchema = definition.inputSchema;
    spec.toolClass = definition.toolClass;
    // A propose tool needs both capabilities. transcriptSeenBy tests this same list, so it also
    // decides who may see the tool's stored results.
    spec.capabilities = {Capability::RuntimeAccess};
    if (definition.toolClass == ToolClass::Propose) spec.capabilities.push_back(Capability::AiUse);
    spec.maxResponseBytes = static_cast<std::size_t>(definition.maxResultBytes);
    // One second more than the handler's own limit, so 5000 ms becomes 6000.
    spec.timeout = std::chrono::milliseconds(std::int64_t{definition.timeoutMs} + 1000);
    spec.userDefined = true;
    // Captures the shared state and a copy of the definition, not this, so the handler does not
    // depend on the service object or on the caller's definition staying alive.
    spec.handler = [shared = shared_, definition](const json& arguments, ToolContext& context) {
        return runUserTool(shared, definition, arguments, context);
    };
    return spec;
}

// Returns an empty string when the source passes, otherwise the problem to show.
std::string UserToolService::compileProblem(const std::string& source) {
    {
        // The lock covers only the lookup. Held through the check, it would block other users of
        // the mutex for up to 5 seconds. Two threads may therefore check the same source at once,
        // and each stores its result.
        std::lock_guard lock(stateMutex_);
        if (const auto it = compileCache_.find(source); it != compileCache_.end()) return it->second;
    }
    scripting::ScriptEngine* engine = shared_->engine.load();
    // A refusal of an engine that is not up yet must not be cached as the handler's fault.
    if (!engine || !engine->isRunning()) return kEngineNotRunningProblem;
    // Shared with the callback, which may run after this function has given up waiting.
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = promise->get_future();
    engine->checkStrict(source, [promise](bool ok, const std::string& error) {
        try {
            promise->set_value({ok, error});
        } catch (const std::future_error&) {
        }
    });
    // Not cached, so the next call checks the source again.
    if (future.wait_for(kCompileWait) != std::future_status::ready) return "the handler could not be checked in time";
    const auto [ok, error] = future.get();
    std::string problem;
    if (!ok) problem = "handler: " + truncateWithEllipsis(error, 300);
    else if (source.find("def handle") == std::string::npos) problem = "handler: it must define def handle(args, ostrel):";
    std::lock_guard lock(stateMutex_);
    // Tested before the insert, so the cache holds at most 257 entries. Sources dropped here are
    // compiled again when next asked for.
    if (compileCache_.size() > kCompileCacheSize) compileCache_.clear();
    compileCache_[source] = problem;
    return problem;
}

}  // namespace ostrel::ai

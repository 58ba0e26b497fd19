/*
 * Drives a model through repeated calls, running the tools it asks for, until it answers in text,
 * a limit stops it or the run is cut off. Each pass sends the request, appends the reply and one
 * tool message per kept call, and so gives the next pass the results. Reply text, call arguments
 * and tool results go through the redaction hook, if set, before they are stored as messages,
 * while the tools receive the arguments as the model wrote them. The helpers build error results
 * and cut long ones without splitting a UTF-8 character.
 */
#include "ai/ToolLoop.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

using nlohmann::json;

namespace {

// The replace handler puts a substitute character for invalid UTF-8; the default one throws, and a
// tool's odd bytes would then end the whole run.
std::string compactText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// True for an empty text as well.
bool isBlank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
    return true;
}

json toolErrorJson(const std::string& code, const std::string& message) {
    return {{"error", code}, {"message", message}, {"ok", false}};
}

std::string truncateToolResult(const std::string& text, std::uint64_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[cut] is the first byte to be dropped; while it is a continuation byte, its character
    // began earlier and must go whole. For "a" plus a two-byte letter and a limit of 2, cut falls
    // to 1 and 2 bytes are reported as omitted.
    std::size_t cut = static_cast<std::size_t>(maxBytes);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // The note is added on top of maxBytes, so the returned text can be longer than the limit.
    return text.substr(0, cut) + "\u2026[truncated: " + std::to_string(text.size() - cut) + " bytes omitted]";
}

std::string redactedToolResult(const std::string& text, std::uint64_t maxBytes,
                               const std::function<std::string(const std::string&)>& redact) {
    if (!redact) return truncateToolResult(text, maxBytes);
    // Text up to this size is redacted whole and measured afterwards, so the limit applies to the
    // redacted length. Anything larger has only its head redacted, which bounds the cost.
    if (text.size() <= maxBytes + kToolResultGuardBytes) return truncateToolResult(redact(text), maxBytes);
    const auto boundary = [](const std::string& s, std::size_t end) {
        while (end > 0 && end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
        return std::min(end, s.size());
    };
    const std::size_t head = boundary(text, static_cast<std::size_t>(maxBytes) + kToolResultGuardBytes);
    std::string redacted = redact(text.substr(0, head));
    // The cut at head may have split a credential so that redact no longer recognised it. Dropping
    // the last guard bytes removes the place where such a remnant would sit.
    const std::size_t usable = redacted.size() > kToolResultGuardBytes ? redacted.size() - kToolResultGuardBytes : 0;
    // If redaction changed no lengths, a head of maxBytes plus guard leaves maxBytes. If it
    // shortened the head by 100 bytes, 100 fewer are kept, because the guard is still taken off in
    // full.
    const std::size_t cut = boundary(redacted, std::min<std::size_t>(usable, static_cast<std::size_t>(maxBytes)));
    // Adds redacted bytes dropped here to raw bytes never redacted, so the figure is not an exact
    // count of the original text.
    const std::size_t omitted = (redacted.size() - cut) + (text.size() - head);
    redacted.resize(cut);
    return redacted + "\u2026[truncated: " + std::to_string(omitted) + " bytes omitted]";
}

// Goes by what this run really offered, not by the options alone: with an allow list set but
// propose_tag_write not offered, the user is told that proposals are unavailable instead of being
// invited to ask for one.
std::string noAnswerFallback(const ToolLoopOptions& options, const std::set<std::string>& offered) {
    std::string out = "Ondira did not produce an answer to that, and nothing was changed.";
    if (!options.proposeAllowList.empty() && !offered.contains("propose_tag_write"))
        out += " If you asked for a tag to be changed: Ondira cannot propose tag changes on this gateway right now "
               "(proposals are switched off, or tag access is not restricted). An administrator can enable them in "
               "Vestrin > Ondira AI.";
    else if (!options.proposeAllowList.empty())
        out += " If you wanted a change made, name the tag and the value and Ondira will file a proposal for a person "
               "to approve.";
    else
        out += " Ondira can look things up but cannot change anything itself. Try asking again in different words.";
    return out;
}

// Takes the request by value because its tools and messages are rewritten as the run proceeds.
// hooks.call must be set; the other hooks may be empty. A null registry means no tools are
// offered, and the registry is called only for an offered name, so it is never reached through
// null.
ToolLoopResult runToolLoop(IToolRegistry* registry, const Principal& principal, ChatRequest request, bool offerTools,
                           const ToolLoopOptions& options, const ToolLoopHooks& hooks) {
    ToolLoopResult result;
    const auto redact = [&](const std::string& s) { return hooks.redact ? hooks.redact(s) : s; };
    // Without an emit hook the client counts as connected.
    const auto emit = [&](const char* type, json data) {
        return hooks.emit ? hooks.emit(ChatEvent{type, std::move(data)}) : true;
    };
    const auto cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
    // Returns everything gathered so far, including usage, messages and proposal ids, so a failed
    // run still shows what it did.
    const auto fail = [&](std::string code, std::string message) {
        result.ok = false;
        result.code = std::move(code);
        result.message = std::move(message);
        return result;
    };

    std::set<std::string> offered;
    // Only a proposing tool files proposals; a read tool's data naming an id is plant or model text.
    std::set<std::string> proposers;
    // The built-in proposing tools, waited for even when the run is cut off: each validates and files
    // within its time limit, and the run and chat must still name what it filed. A user's proposing
    // tool runs a script whose answer names no proposal, so it is given up with the run.
    std::set<std::string> waitedFor;
    // Tools set by the caller are discarded; the model sees only what passes the filter below.
    request.tools.clear();
    if (offerTools && registry) {
        for (auto& spec : registry->listFor(principal)) {
            // Read tools are always offered. A proposing tool needs allowPropose and, unless the
            // allow list is empty, its name on that list. Tools of other classes are never
            // offered.
            const bool offer = spec.toolClass == ToolClass::Read ||
                               (spec.toolClass == ToolClass::Propose && options.allowPropose &&
                                (options.proposeAllowList.empty() || options.proposeAllowList.contains(spec.name)));
            if (!offer) continue;
            offered.insert(spec.name);
            if (spec.toolClass == ToolClass::Propose) proposers.insert(spec.name);
            if (spec.toolClass == ToolClass::Propose && !spec.userDefined) waitedFor.insert(spec.name);
            request.tools.push_back({spec.name, spec.description, spec.inputSchema});
        }
    }
    const int limit = options.maxSteps < 1 ? 1 : options.maxSteps;
    std::map<std::string, int> validationFailures;
    // Counts over the whole run, while maxCallsPerStep applies to each reply separately.
    std::uint64_t answeredCalls = 0;

    for (int step = 1;; ++step) {
        // With a limit of 3 the model is called three times. Tools asked for in the third reply
        // still run, and the fourth pass stops here before another call.
        if (step > limit)
            return fail("STEP_LIMIT", "The model was still calling tools after " + std::to_string(limit) +
                                          " steps, so the answer was stopped. Try a narrower question.");
        if (cancelled()) return fail("CANCELLED", "The call was canceled.");
        ChatResult r = hooks.call(request);
        result.steps = step;
        // Added before the check for failure, so a failed call's usage counts too.
        result.usage.promptTokens += r.usage.promptTokens;
        result.usage.completionTokens += r.usage.completionTokens;
        result.usage.estimated = result.usage.estimated || r.usage.estimated;
        // An empty reply does not wipe the text of an earlier step, which a later failure can then
        // still return.
        if (!r.text.empty()) result.content = r.text;
        if (!r.ok) {
            // Running out of budget after the first step ends an operator chat as a success with
            // an explanation, since lookups may already have been made. On the first step it is an
            // ordinary failure.
            if (options.operatorChat && step > 1 && r.errorCode == "BUDGET_EXCEEDED") {
                std::string x = "I could not finish this answer: " + r.message;
                if (!result.toolsCalled.empty()) {
                    x += " I had already looked up: ";
                    std::vector<std::string> distinct;
                    // Names each tool once, in the order of first use.
                    for (const auto& t : result.toolsCalled)
                        if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(t);
                    for (std::size_t i = 0; i < distinct.size(); ++i) x += (i ? ", " : "") + distinct[i];
                    x += ".";
                }
                if (r.message.find("administrator") == std::string::npos)
                    x += " Ask your administrator to raise the limit, or try again later.";
                // Sends only the added sentence, set off by a blank line if there is earlier text;
                // result.content below holds both.
                emit("delta", {{"text", (result.content.empty() ? "" : "\n\n") + x}});
                result.ok = true;
                result.content = result.content.empty() ? x : result.content + "\n\n" + x;
                result.finishReason = "budget";
                result.messages.push_back({"assistant", redact(x), {}, {}, json()});
                return result;
            }
            result.finishReason = r.finishReason;
            return fail(r.errorCode, r.message);
        }
        // If no tools were offered, calls the model makes anyway are ignored and its reply is
        // taken as the final answer.
        if (r.toolCalls.empty() || offered.empty()) {
            result.ok = true;
            result.content = r.text;
            if (options.operatorChat && isBlank(result.content)) {
                result.content = noAnswerFallback(options, offered);
                emit("delta", {{"text", result.content}});
            }
            result.finishReason = r.finishReason;
            result.messages.push_back({"assistant", redact(r.text), {}, {}, json()});
            return result;
        }
        ChatMessage a{"assistant", r.text, std::move(r.toolCalls), {}, r.providerBlocks};
        // Calls past the step's cap are dropped, all but one that is answered so the model learns why:
        // a reply of a thousand calls must not become a thousand stored and resent messages.
        if (a.toolCalls.size() > options.maxCallsPerStep + 1) a.toolCalls.resize(options.maxCallsPerStep + 1);
        // A tool message refers to its call by id. Step and index keep the generated ones apart,
        // as in call_2_0 for the first call of step 2.
        for (std::size_t k = 0; k < a.toolCalls.size(); ++k)
            if (a.toolCalls[k].id.empty()) a.toolCalls[k].id = "call_" + std::to_string(step) + "_" + std::to_string(k);
        // Two copies are needed: a keeps the raw arguments for running the tools, b is the
        // redacted one that is resent and stored.
        ChatMessage b = a;
        if (hooks.redact) {
            b.content = hooks.redact(b.content);
            for (auto& c : b.toolCalls) c.arguments = hooks.redact(c.arguments);
        }
        request.messages.push_back(b);
        result.messages.push_back(std::move(b));
        for (std::size_t k = 0; k < a.toolCalls.size(); ++k) {
            const ToolCall& c = a.toolCalls[k];
            json toolResult;
            bool ran = false;
            // Refused calls also get a tool message with their id further down, so the next
            // request leaves no call unanswered.
            if (k >= options.maxCallsPerStep) {
                ++result.failedCalls;
                toolResult = toolErrorJson("TOO_MANY_CALLS", "At most " + std::to_string(options.maxCallsPerStep) +
                                                                 " tool calls are run per step. Ask again if you still "
                                                                 "need this.");
            } else if (answeredCalls >= options.maxCallsPerChat) {
                ++result.failedCalls;
                toolResult = toolErrorJson("TOO_MANY_CALLS", "This conversation has used its " +
                                                                 std::to_string(options.maxCallsPerChat) +
                                                                 " tool calls. Answer with what you have.");
            } else if (!offered.contains(c.name)) {
                // A registered tool that was filtered out above gets the same answer as a name
                // that does not exist, and never reaches the registry.
                ++result.failedCalls;
                toolResult = toolErrorJson("UNKNOWN_TOOL", "Unknown tool: " + c.name);
            } else {
                json args = json::object();
                bool argsOk = true;
                // Empty arguments mean a call without parameters and pass as an empty object. Any
                // other JSON type, such as an array, is refused.
                if (!c.arguments.empty()) {
                    args = parseModelJson(c.arguments);
                    argsOk = args.is_object();
                }
                if (!argsOk) {
                    ++result.failedCalls;
                    toolResult = toolErrorJson("BAD_ARGUMENTS", "The arguments were not a valid JSON object. Send an "
                                                                "object that matches the tool's schema.");
                } else {
                    // A run cut off before a proposal is started (during the model's answer) files none.
                    const bool waited = waitedFor.contains(c.name);
                    // Last chance to stop a waited-for tool: registry->call is given no cancel
                    // hook, unlike callCancellable.
                    if (waited && cancelled()) return fail("CANCELLED", "The call was canceled.");
                    if (!emit("tool_call", {{"name", c.name}})) return fail("CANCELLED", "The client disconnected.");
                    const ToolCallOutcome outcome = waited ? registry->call(principal, c.name, args)
                                                           : registry->callCancellable(principal, c.name, args, hooks.cancelled);
                    ran = true;
                    result.toolsCalled.push_back(c.name);
                    if (outcome.ok()) {
                        if (proposers.contains(c.name) && outcome.data.is_object() && outcome.data.contains("proposalId") &&
                            outcome.data["proposalId"].is_number_integer()) {
                            // Recorded before the emits and cancel checks that follow, so a run
                            // cut off right after still returns the id.
                            result.proposalIds.push_back(outcome.data["proposalId"].get<std::int64_t>());
                            if (hooks.proposed) hooks.proposed(result.proposalIds.back());
                        }
                        toolResult = {{"data", outcome.data}, {"ok", true}};
                    } else {
                        toolResult = toolErrorJson(outcome.code.empty() ? "FAILED" : outcome.code, outcome.message);
                        if (outcome.code == "VALIDATION_FAILED") {
                            std::string path;
                            if (args.contains("path") && args["path"].is_string()) path = args["path"].get<std::string>();
                            // The first failure goes back to the model to correct. Failures are
                            // counted per tool and path over the whole run, so one each for two
                            // paths does not stop it, but a second for the same path does, even
                            // with other calls between.
                            if (++validationFailures[c.name + "|" + path] >= 2) {
                                std::string problems = redact(outcome.message);
                                // Drops the first line of the message, as the text below brings
                                // its own heading. A message of one line is kept whole.
                                if (const auto nl = problems.find('\n'); nl != std::string::npos) problems.erase(0, nl + 1);
                                return fail("VALIDATION_FAILED",
                                            "The assistant's change could not be offered: it failed validation twice, "
                                            "so nothing was proposed. The problems found:\n" +
                                                problems);
                            }
                        }
                    }
                }
            }
            // The limit covers the whole JSON wrapper, so a shortened result is plain text that no
            // longer parses.
            const std::string text = redactedToolResult(compactText(toolResult), options.maxToolResultBytes, hooks.redact);
            const bool okFlag = ran && toolResult.value("ok", false);
            if (!emit("tool_result", {{"name", c.name}, {"ok", okFlag}}))
                return fail("CANCELLED", "The client disconnected.");
            // Refused and failed calls count towards maxCallsPerChat as well, so a model cannot go
            // on repeating bad calls for free.
            ++answeredCalls;
            ChatMessage toolMessage{"tool", text, {}, c.id, json()};
            request.messages.push_back(toolMessage);
            result.messages.push_back(std::move(toolMessage));
            // Checked after the message is stored, so the result of a tool that has already run is
            // kept when the run is cancelled.
            if (cancelled()) return fail("CANCELLED", "The call was canceled.");
        }
    }
}

}  // namespace ostrel::ai

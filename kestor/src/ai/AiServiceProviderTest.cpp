// The administrator's provider test: a plain probe and, for providers that
// take tools, a probe that shows whether the model really calls one.
#include "ai/AiService.h"

#include "security/AuditLogger.h"

namespace ostrel::ai {

// Shared by the work, timeout and drop callbacks of one test, which keep it alive until the last
// of them is gone.
struct AiService::TestRun {
    Principal principal;
    ResolvedProvider provider;
    std::function<void(ProviderTestResult)> onDone;
    std::int64_t deadlineMs = 0;
};

// For tests that never start. It is audited as "denied" and returned directly, without calling
// onDone.
ProviderTestResult AiService::refuseProviderTest(const Principal& principal, const std::string& providerId,
                                                 const std::string& code, const std::string& message) const {
    ProviderTestResult r;
    r.errorCode = code;
    r.message = message;
    audit(principal, "AI_PROVIDER_TEST", "provider=" + providerId + " error=" + code, "denied");
    return r;
}

// Queues the test on the same worker pool as the chats. A returned result is a refusal; an empty
// return means onDone will deliver the result later.
std::optional<ProviderTestResult> AiService::testProviderAsync(const Principal& principal, const std::string& providerId,
                                                               std::function<void(ProviderTestResult)> onDone) {
    if (stopping_.load()) return refuseProviderTest(principal, providerId, "STOPPING", "The gateway is shutting down.");
    const AiSettings settings = settings_->snapshot();
    ResolvedProvider provider = providers_.resolve(settings, providerId);
    if (!provider.ok) return refuseProviderTest(principal, providerId, "NOT_CONFIGURED", provider.error);
    auto run = std::make_shared<TestRun>();
    run->principal = principal;
    run->provider = std::move(provider);
    run->onDone = std::move(onDone);
    // Refers to the provider inside the run, since the local one was moved from above.
    const auto& cfg = run->provider.config;
    // Room for two probes, each with its first attempt and all its retries, plus five seconds.
    // With 2 retries and a timeout of 30000 ms this is 3 * 30000 * 2 + 5000 = 185000 ms. The cast
    // comes first so the arithmetic is done in 64 bits.
    run->deadlineMs = (static_cast<std::int64_t>(cfg.maxRetries) + 1) * cfg.timeoutMs * 2 + 5000;
    // The pool gets three ways to end the test: the work itself, the timeout, and the drop of a
    // job that was still waiting at shutdown. All three lead to finishProviderTest.
    const auto submitted = modelPool_->runWithDeadline(
        [this, run](AiWorkPool::Deadline& deadline) { runProviderTest(run, deadline); },
        [this, run] {
            ProviderTestResult r;
            r.errorCode = "PROVIDER_TIMEOUT";
            r.message = "The test did not finish within " + std::to_string(run->deadlineMs / 1000) + " s.";
            finishProviderTest(*run, std::move(r));
        },
        std::chrono::milliseconds(run->deadlineMs), {},
        [this, run] {
            ProviderTestResult r;
            r.errorCode = "STOPPING";
            r.message = "The gateway is shutting down.";
            finishProviderTest(*run, std::move(r));
        });
    if (submitted == AiWorkPool::Submit::Accepted) return std::nullopt;
    if (submitted == AiWorkPool::Submit::QueueFull)
        return refuseProviderTest(principal, providerId, "BUSY", "Ondira is busy. Try again in a moment.");
    return refuseProviderTest(principal, providerId, "STOPPING", "The gateway is shutting down.");
}

// Sends the plain probe first and the tool probe only if that one succeeded. The result's ok flag
// comes from the plain probe alone, so a provider that answers but cannot call tools still passes,
// with the tool finding reported separately.
void AiService::runProviderTest(const std::shared_ptr<TestRun>& run, AiWorkPool::Deadline& deadline) {
    ProviderTestResult result;
    // Lets a running probe stop once the timeout has answered or the gateway is stopping.
    const CancelCheck cancelled = [this, &deadline] { return deadline.settled() || stopping_.load(); };
    try {
        ChatRequest plain;
        plain.maxTokens = 2048;
        plain.messages.push_back({"user", "Reply with the single word: ok", {}, {}, nlohmann::json()});
        const ChatResult probe = providers_.chat(run->provider, plain, cancelled, {});
        result.ok = probe.ok;
        result.errorCode = probe.errorCode;
        result.message = probe.ok ? "The provider answered." : probe.message;
        result.httpStatus = probe.httpStatus;
        result.latencyMs = probe.elapsedMs;
        if (probe.ok) {
            if (!run->provider.config.supportsTools) {
                result.toolDetail = "This provider is marked chat-only, so tools were not tried.";
            } else {
                ChatRequest withTool;
                withTool.maxTokens = 2048;
                withTool.messages.push_back({"user", "Call the ondira_probe tool now.", {}, {}, nlohmann::json()});
                // The schema is an object without properties, so the model can call the tool
                // without making up arguments.
                withTool.tools.push_back({"ondira_probe", "A connection probe. Takes no arguments.",
                                          nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}}});
                const ChatResult t = providers_.chat(run->provider, withTool, cancelled, {});
                // One requested call is proof enough; the tool is never run.
                if (t.ok && !t.toolCalls.empty()) {
                    result.toolCalling = "supported";
                } else if (t.ok) {
                    // A reply without a call proves nothing either way, so toolCalling keeps its
                    // initial value and just the detail explains what happened. A reply cut off at
                    // its length limit is told apart, because the model may have been about to
                    // call the tool.
                    result.toolDetail = t.finishReason == "length" || t.finishReason == "max_tokens"
                                            ? "Tool call not observed: the probe reply was cut off at its length limit "
                                              "before any tool call."
                                            : "Tool call not observed: the model answered the probe in words instead of "
                                              "calling the tool.";
                } else if (t.errorCode == "PROVIDER_REJECTED" && t.httpStatus >= 400 && t.httpStatus <= 499) {
                    // Set only for a rejection with a 4xx status. A plain request has just worked,
                    // so the offered tool is the likely cause. Other failures, such as a timeout
                    // or a 500, say nothing about tool support and fall to the last branch.
                    result.toolCalling = "unsupported";
                    result.toolDetail = "The provider rejected a request that offered tools (HTTP " +
                                        std::to_string(t.httpStatus) +
                                        "): this model does not support tools. Mark the provider chat-only.";
                } else {
                    result.toolDetail = "The tool-calling check could not finish (" + t.message + ").";
                }
            }
        }
    } catch (const std::exception&) {
        // Starts from a fresh result, so fields already filled by the first probe, including its
        // ok flag, do not mix with the error.
        result = ProviderTestResult{};
        result.errorCode = "INTERNAL";
        result.message = "Ondira failed while testing the provider; the gateway log has the detail.";
    }
    // If the timeout has settled the test first, this result is discarded and onDone is not called
    // again.
    if (deadline.settle()) finishProviderTest(*run, std::move(result));
}

// Audits the result and then delivers it. The model name comes from the configuration, so a
// timed-out test names it too.
void AiService::finishProviderTest(TestRun& run, ProviderTestResult result) {
    result.model = run.provider.config.model;
    std::string target = "provider=" + run.provider.config.id + " model=" + result.model + " tools=" + result.toolCalling;
    if (!result.ok) target += " error=" + result.errorCode;
    audit(run.principal, "AI_PROVIDER_TEST", target, result.ok ? "success" : "failure");
    if (run.onDone) run.onDone(std::move(result));
}

}  // namespace ostrel::ai

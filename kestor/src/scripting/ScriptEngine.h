#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scriptdefs/IScriptEngine.h"
#include "scriptdefs/ProjectScriptSource.h"
#include "scriptdefs/ScriptCaller.h"
#include "scriptdefs/ScriptDefinition.h"

namespace ostrel::core {
class TagManager;
struct TagChangeEvent;
}  // namespace ostrel::core
namespace ostrel::historian {
class Historian;
}

namespace ostrel::scripting {

// The embedded Python interpreter with its scheduler, workers, watchdog and sync
// thread. Python stays behind the implementation, so includers do not compile
// against it.
class ScriptEngine final : public IScriptEngine {
public:
    using ResultCompletion = std::function<void(const std::string& resultJson, bool ok, const std::string& error)>;

    struct StrictOptions {
        std::int64_t timeoutMs = 5000;
        bool exposeModule = false;
        // (method, arguments JSON) -> reply JSON {"ok":..,"value"|"code","message"}
        std::function<std::string(const std::string& method, const std::string& argsJson)> facade;
        std::vector<std::string> facadeMethods;
        std::string handler;
    };
    enum class SyntaxMode : std::int32_t { Module = 0, FunctionBody = 1 };
    struct SyntaxResult {
        bool ok = false;
        bool unavailable = false;
        std::string message;
        std::int32_t line = 0;
        std::int32_t offset = 0;
    };

    ScriptEngine(core::TagManager* tagManager, historian::Historian* historian);
    ~ScriptEngine() override;
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    bool start();
    bool stop();
    bool isRunning() const;
    // A run stuck in native code holds the interpreter: no new script work is taken.
    bool isWedged() const;

    void setSandboxEnabled(bool enabled);
    void setLegacyImports(bool enabled);
    // Files and folders no sandboxed script may open (the data directory with its
    // secrets, accounts, keys and databases).
    void setProtectedPaths(const std::vector<std::string>& paths);
    void setHistorian(historian::Historian* historian);
    void setScriptErrorListener(std::function<void(const std::string& script, const std::string& message)> listener);
    void reportScriptError(const std::string& script, const std::string& message);

    // Gateway event scripts.
    void loadScripts(const std::vector<ScriptDefinition>& definitions);
    void requestSync(std::vector<ScriptDefinition> definitions) override;
    void onTagChange(const core::TagChangeEvent& event);
    void runShutdownScripts();

    // Project library scripts.
    void queueProjectScripts(std::vector<ProjectScriptSource> sources) override;
    bool hasProjectModule(const std::string& name) const override;

    // On-demand evaluations; each completion is called exactly once.
    void evaluateEventScript(const std::string& code, const std::string& selfJson, const std::string& eventJson,
                             EventCompletion completion, const ScriptCaller& caller, bool pipeline) override;
    void evaluateFunctionBody(const std::string& body, const std::string& inputJson, BodyCompletion completion,
                              const ScriptCaller& caller, const std::string& label) override;
    void evaluateReportDataSource(const std::string& code, const std::string& paramsJson, ResultCompletion completion,
                                  const ScriptCaller& caller);
    void evaluateStrict(const std::string& code, const std::string& paramsJson, StrictOptions options,
                        ResultCompletion completion, const ScriptCaller& caller);
    void checkSyntax(const std::string& code, SyntaxMode mode, std::function<void(const SyntaxResult&)> completion);
    void checkStrict(const std::string& code, EventCompletion completion);
    void describeApi(ResultCompletion completion);

    void postUserWork(std::function<void()> work, const ScriptCaller& caller) override;
    void postEngineWork(std::function<void()> work);

    struct Impl;

private:
    // Shared with the engine's threads, so a thread left running after a bounded
    // stop never points at freed memory.
    std::shared_ptr<Impl> impl_;
};

// The caller of the gateway's own work.
ScriptCaller systemScriptCaller();

}  // namespace ostrel::scripting

#pragma once
// The project's own AI tools: kept from the configuration document, stored
// back into it, reloaded when it changes, and registered as tools whose
// Python handlers run in the script engine's strict sandbox.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ProjectConfigHooks.h"
#include "ai/tools/ToolRegistry.h"
#include "ai/tools/UserToolDefinition.h"

#include "scriptdefs/ScriptCaller.h"

namespace ostrel::scripting {
class ScriptEngine;
}

namespace ostrel::ai {

inline constexpr std::size_t kMaxUserTools = 64;
inline constexpr std::int64_t kMaxFacadeCalls = 50;
inline constexpr std::uint64_t kMaxFacadeBytes = 4194304;
inline constexpr const char* kEngineNotRunningProblem =
    "the script engine is not running, so the handler could not be checked";

// What one running handler shares with the facade callback it hands the engine.
struct UserToolRunState {
    Principal principal;
    std::string tool;
    const std::vector<std::string>* methods = nullptr;
    ToolRegistry* registry = nullptr;
    // The handler's own deadline; nested calls get what is left of it.
    std::chrono::steady_clock::time_point stopAt = std::chrono::steady_clock::time_point::max();
    std::atomic<std::int64_t> calls{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> ended{false};
};

class UserToolService {
public:
    // Kept alive by every registered handler, so a running one outlives the service.
    struct Shared {
        std::atomic<scripting::ScriptEngine*> engine{nullptr};
        ToolRegistry* registry = nullptr;
        // Set by stop: a running handler is not waited for any longer.
        std::atomic<bool> stopping{false};
        // Handlers still in the engine per lane and caller (as the registry counts calls in flight). A
        // cancel frees the caller's call at once while its handler runs on to its time limit, so this
        // keeps how many handlers one caller has in the shared interpreter within its call limit.
        std::shared_ptr<CallerCounts> running = std::make_shared<CallerCounts>();
    };
    struct PutResult {
        bool ok = false;
        int status = 200;
        std::string code;
        std::string message;
        std::vector<std::string> problems;
        UserToolDefinition tool;
    };

    explicit UserToolService(ToolRegistry* registry);
    ~UserToolService();
    UserToolService(const UserToolService&) = delete;
    UserToolService& operator=(const UserToolService&) = delete;

    void setProjectConfigHooks(ProjectConfigHooks hooks);
    void setScriptEngine(scripting::ScriptEngine* engine);
    // Rebuilds the list and the registered tools; without `force` only when the
    // configuration moved or a reload is due.
    void load(bool force);
    // The reload thread: load(false) about once a second.
    void start();
    void stop();

    // `savedBy`: the user the change is made for, named to the designers told of it.
    PutResult put(const std::string& name, const nlohmann::json& body, const std::string& savedBy);
    PutResult remove(const std::string& name, const std::string& savedBy);
    std::optional<UserToolDefinition> find(const std::string& name) const;
    std::vector<UserToolDefinition> list();

    ToolSpec makeSpec(const UserToolDefinition& definition) const;
    // Handlers of that caller still in the script engine (for tests and status).
    std::int64_t running(const Principal& principal) const;
    // Empty when the handler compiles under the strict sandbox and defines handle.
    std::string compileProblem(const std::string& source);

private:
    void reloadLoop();
    ProjectConfigHooks hooks() const;

    std::shared_ptr<Shared> shared_;
    std::mutex loadMutex_;
    mutable std::mutex stateMutex_;
    std::vector<UserToolDefinition> tools_;
    std::uint64_t loadedGeneration_ = UINT64_MAX;
    bool reloadNeeded_ = false;
    std::map<std::string, std::string> compileCache_;
    mutable std::mutex hooksMutex_;
    ProjectConfigHooks hooks_;
    std::mutex threadMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The built-in tools a handler of that class may call through its facade.
const std::vector<std::string>& facadeMethodsFor(ToolClass toolClass);
// The stored form plus project, valid, problem and facadeMethods.
nlohmann::json userToolToJson(const UserToolDefinition& definition);
std::string facadeErrorReply(const std::string& code, const std::string& message);
// What ostrel.<method>(...) does inside a handler.
std::string userToolFacadeCall(UserToolRunState& run, const std::string& method, const std::string& argsJson);
scripting::ScriptCaller scriptCallerFor(const UserToolRunState& run);
std::string truncateWithEllipsis(const std::string& text, std::size_t bytes);

}  // namespace ostrel::ai

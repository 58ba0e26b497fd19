// A saved project reaches the script engine while the saver still holds the config
// write lock, and a script sync that needs that lock meanwhile does not hold it up.
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "scriptdefs/IScriptEngine.h"
#include "server/projects/ProjectController.h"
#include "support/TestFiles.h"

namespace ostrel::api {
namespace {

using nlohmann::json;

// Its sync thread reads the project file under the config write lock, as a sync of
// event scripts from their files would.
class SyncingEngine : public scripting::IScriptEngine {
public:
    explicit SyncingEngine(std::string path) : path_(std::move(path)) {}
    ~SyncingEngine() override {
        if (sync_.joinable()) sync_.join();
    }
    void evaluateFunctionBody(const std::string&, const std::string&, BodyCompletion done, const scripting::ScriptCaller&,
                              const std::string&) override {
        done("null", false, "script engine not running");
    }
    void postUserWork(std::function<void()>, const scripting::ScriptCaller&) override {}
    void queueProjectScripts(std::vector<scripting::ProjectScriptSource> sources) override { modules = std::move(sources); }
    void requestSync(std::vector<scripting::ScriptDefinition> scripts) override {
        synced = scripts.size();
        sync_ = std::thread([this, done = std::move(syncDone)]() mutable {
            std::lock_guard lock(core::configWriteMutex());
            done.set_value(config::loadConfigDocument(path_)["projects"].size());
        });
    }
    bool hasProjectModule(const std::string&) const override { return false; }
    void evaluateEventScript(const std::string&, const std::string&, const std::string&, EventCompletion done,
                             const scripting::ScriptCaller&, bool) override {
        done(false, "script engine not running");
    }

    std::vector<scripting::ProjectScriptSource> modules;
    std::size_t synced = 0;
    std::promise<std::size_t> syncDone;

private:
    std::string path_;
    std::thread sync_;
};

TEST(ProjectLiveApply, ASaveAndAScriptSyncDoNotWaitForEachOther) {
    test::TempDir dir;
    const auto path = dir / "ostrel_project.json";
    test::spit(path, R"({"schemaVersion":5})");
    const auto document = json::parse(R"({"schemaVersion":5,"projects":[{"name":"P",
        "projectScripts":[{"name":"pumps","body":"def start(): pass"},{"name":"empty","body":""}],
        "scripts":[{"name":"boot","type":"startup","body":"pass"}]}]})");
    SyncingEngine engine(path);
    auto synced = engine.syncDone.get_future();
    ProjectController::setScriptEngine(&engine);
    {
        std::lock_guard lock(core::configWriteMutex());
        config::saveConfigDocument(path, document);
        ProjectController::applyProjectChangesLive(document);
        ASSERT_EQ(engine.modules.size(), 1u);
        EXPECT_EQ(engine.modules[0].name, "pumps");
        EXPECT_EQ(engine.synced, 1u);
        // The sync waits for the lock, and the save goes on meanwhile.
        EXPECT_EQ(synced.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    }
    ASSERT_EQ(synced.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(synced.get(), 1u);
    ProjectController::setScriptEngine(nullptr);
}

}  // namespace
}  // namespace ostrel::api

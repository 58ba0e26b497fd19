// Named runs of project script functions, with an engine that records what it is asked.
#include <gtest/gtest.h>
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>

#include "core/KestorServices.h"
#include "scriptdefs/IScriptEngine.h"
#include "server/projects/ProjectController.h"
#include "support/TestFiles.h"

namespace ostrel::api {
namespace {

using nlohmann::json;

// Answers on the calling thread and runs no Python, so a test can check the exact text, the caller
// and the number of module lookups. "pumps" is the one module it claims to know.
class RecordingEngine : public scripting::IScriptEngine {
public:
    void evaluateFunctionBody(const std::string& body, const std::string&, BodyCompletion done,
                              const scripting::ScriptCaller& caller, const std::string&) override {
        ran.push_back(body);
        lastCaller = caller;
        done("{\"n\":1}", true, "");
    }
    void postUserWork(std::function<void()>, const scripting::ScriptCaller&) override {}
    void queueProjectScripts(std::vector<scripting::ProjectScriptSource>) override {}
    void requestSync(std::vector<scripting::ScriptDefinition>) override {}
    bool hasProjectModule(const std::string& name) const override {
        ++lookups;
        return name == "pumps";
    }
    void evaluateEventScript(const std::string&, const std::string&, const std::string&, EventCompletion done,
                             const scripting::ScriptCaller&, bool) override {
        done(true, "");
    }
    std::vector<std::string> ran;
    scripting::ScriptCaller lastCaller;
    // Mutable because the lookup that counts itself is a const method.
    mutable int lookups = 0;
};

// The default status of 0 is what run() gives back on a timeout, which fails the status checks of
// the tests.
struct Reply {
    int status = 0;
    std::string body;
};

// The run is answered from the read lane: wait for its one reply.
Reply run(const std::string& reference) {
    // The request carries no Authorization header, so the runs in these tests come from an
    // anonymous caller.
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    // Shared with the callback because the reply may come after the wait below has given up; a
    // promise on this stack would be gone by then.
    auto answered = std::make_shared<std::promise<Reply>>();
    auto reply = answered->get_future();
    // A temporary controller is enough: the configuration and the engine were set through static
    // calls in SetUp.
    ProjectController().runNamedScript(
        req,
        [answered](const drogon::HttpResponsePtr& resp) {
            answered->set_value({resp->statusCode(), std::string(resp->body())});
        },
        reference);
    if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {};
    return reply.get();
}

class NamedScriptRun : public ::testing::Test {
protected:
    void SetUp() override {
        ControllerConfig config;
        config.configPath = dir / "ostrel_project.json";
        ProjectController::wire(core::KestorServices{}, config);
        ProjectController::setScriptEngine(&engine);
    }
    // The controller keeps the engine pointer in static state while the engine is a member of this
    // fixture, so the pointer has to be cleared before the fixture is destroyed.
    void TearDown() override { ProjectController::setScriptEngine(nullptr); }
    void project(bool requireAuth) {
        // The module holds names that got there in different ways: an import, an alias of an
        // imported function, a function imported by name, a public def and an underscore def. Only
        // start() is both defined here and public.
        json doc = {{"schemaVersion", 5},
                    {"projects",
                     {{{"name", "P"},
                       {"requireAuth", requireAuth},
                       // Anonymous runs are off unless the project stores this.
                       {"sharedPageSettings", {{"allowAnonymousScriptRun", true}}},
                       {"projectScripts",
                        {{{"name", "pumps"},
                          {"body", "import os\nsystem = os.system\nfrom shutil import rmtree\n"
                                   "def start():\n    return {'n': 1}\ndef _hidden():\n    pass\n"}}}}}}}};
        test::spit(dir / "ostrel_project.json", doc.dump());
    }
    test::TempDir dir;
    RecordingEngine engine;
};

TEST_F(NamedScriptRun, OnlyFunctionsTheModuleDefinesRun) {
    project(false);
    auto r = run("pumps.start");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true,"result":{"n":1}})");
    ASSERT_EQ(engine.ran.size(), 1u);
    // The module and function names are passed as quoted strings to getattr, and the call's value
    // is returned. The {"n":1} in the reply is what the recording engine handed to its completion.
    EXPECT_EQ(engine.ran[0], R"(return getattr(getattr(ostrel.custom, "pumps"), "start")())");
    EXPECT_TRUE(engine.lastCaller.anonymous);

    // These are the alias, the imported function, the imported module, the underscore function,
    // two attributes a Python module object has anyway, and a reference that names no function.
    for (const auto* refused : {"pumps.system", "pumps.rmtree", "pumps.os", "pumps._hidden", "pumps.__class__",
                                "pumps.__init__", "pumps"}) {
        r = run(refused);
        EXPECT_EQ(r.status, 404) << refused << " " << r.body;
    }
    // Still the one run from above, so the refusals came before the engine was asked to evaluate
    // anything.
    EXPECT_EQ(engine.ran.size(), 1u);
}

TEST_F(NamedScriptRun, AnonymousCallersAreRefusedBeforeAnyModuleLookup) {
    project(true);
    // An existing function, an unknown module and a reference without a function get the same
    // reply, so an anonymous caller cannot learn from it which modules exist.
    for (const auto* reference : {"pumps.start", "nosuch.main", "nosuch"}) {
        const auto r = run(reference);
        EXPECT_EQ(r.status, 401) << reference;
        EXPECT_EQ(r.body,
                  R"({"error":"Run Script from anonymous sessions is disabled for this project — sign in"})");
    }
    // The equal replies alone would not show the order of the checks; the zero count shows that
    // sign-in was decided before the engine was asked about a module.
    EXPECT_EQ(engine.lookups, 0);
    EXPECT_TRUE(engine.ran.empty());
}

// The engine knows "pumps" but not yet the module "pumps.start" that a public project has just
// added: it splits the reference and would run start() of "pumps", which only a project that
// requires sign-in holds. The module that runs is the one whose rules count.
TEST_F(NamedScriptRun, AnonymousCallersCannotReachAModuleTheEngineSplitsTheReferenceTo) {
    const json doc = {
        {"schemaVersion", 5},
        {"projects",
         {{{"name", "Public"},
           {"requireAuth", false},
           {"sharedPageSettings", {{"allowAnonymousScriptRun", true}}},
           {"projectScripts", {{{"name", "pumps.start"}, {"body", "def main():\n    return 1\n"}}}}},
          {{"name", "Private"},
           {"requireAuth", true},
           {"projectScripts", {{{"name", "pumps"}, {"body", "def start():\n    return {'n': 1}\n"}}}}}}}};
    // Written directly because project() stores a single project, and this case needs two with
    // different rules.
    test::spit(dir / "ostrel_project.json", doc.dump());
    const auto r = run("pumps.start");
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.body, R"({"error":"Run Script from anonymous sessions is disabled for this project — sign in"})");
    EXPECT_TRUE(engine.ran.empty());
}

}  // namespace
}  // namespace ostrel::api

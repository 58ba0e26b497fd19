/*
 * Builds the program's one script engine on the first engine() call and hands the same one to each
 * later caller, so whatever a test sets on it stays in force for the tests after it. A googletest
 * environment stops and frees it once the tests have run.
 */
#include "ScriptEngineFixture.h"

#include <mutex>

namespace ostrel::test {

namespace {

std::unique_ptr<scripting::ScriptEngine> g_engine;

class EngineEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_engine) g_engine->stop();
        g_engine.reset();
    }
};

[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace

scripting::ScriptEngine& engine() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_engine = std::make_unique<scripting::ScriptEngine>(nullptr, nullptr);
        // A project library; it runs in the tier of the script that calls it.
        g_engine->queueProjectScripts({{"helpers",
                                        "import json\n"
                                        "def double(x):\n    return x * 2\n"
                                        "def dumps(x):\n    return json.dumps(x)\n"
                                        "def peek(path):\n    return open(path).read()\n"
                                        "def reach(f):\n    return getattr(f, '__globals__')\n"
                                        "limit = 10\n"}});
        // ADD_FAILURE does not leave the lambda, so after a failed start callers still get the
        // engine object.
        if (!g_engine->start()) ADD_FAILURE() << "the script engine did not start";
    });
    return *g_engine;
}

}  // namespace ostrel::test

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
        // A project library: trusted code that may use what the sandbox denies to scripts.
        g_engine->queueProjectScripts({{"helpers",
                                        "import os\n"
                                        "def double(x):\n    return x * 2\n"
                                        "def pid():\n    return os.getpid() > 0\n"
                                        "limit = 10\n"}});
        if (!g_engine->start()) ADD_FAILURE() << "the script engine did not start";
    });
    return *g_engine;
}

}  // namespace ostrel::test

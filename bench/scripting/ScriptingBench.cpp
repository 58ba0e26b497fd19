// Tag-change runs of a one-line script through the engine (queue, worker,
// sandbox tier, watchdog) beside the same code object in a bare loop of the
// embedded interpreter, and the engine again with half its workers parked in a
// waiting call. Then compiling a 1,000-node graph beside reading its JSON text, and a
// detach waiting for the last call in flight beside the 5 ms polling it replaced.
#include <Python.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "scripting/CallsInFlight.h"
#include "scripting/IScriptAi.h"
#include "scripting/ScriptApi.h"
#include "scripting/ScriptEngine.h"
#include "scriptdefs/ScriptGraphCompiler.h"
#include "scripting/ScriptThreadContext.h"

using namespace ostrel;

namespace {

// As many scripts as the largest case spreads its changes over.
constexpr int kScripts = 256;
const char* const kBody = "ostrel.write_tag(out, new_value * 2)";

// An assistant that holds every question until the bench ends.
class ParkedAssistant : public scripting::IScriptAi {
public:
    scripting::ScriptAiResult ask(const scripting::ScriptAiAskRequest&) override {
        std::unique_lock lock(mutex_);
        ++parked_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
        return {true, "", 0, "", ""};
    }
    scripting::ScriptAiResult proposeTagWrite(const std::string&, const std::string&, const std::string&,
                                              const std::string&) override {
        return {};
    }
    void waitParked(int count) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return parked_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int parked_ = 0;
    bool released_ = false;
};

struct Plant {
    std::filesystem::path dir;
    std::unique_ptr<core::TagManager> tags;
    std::unique_ptr<scripting::ScriptEngine> engine;
    std::atomic<std::int64_t> outputs[kScripts] = {};
    int workers = 0;

    Plant() {
        spdlog::set_level(spdlog::level::warn);
        dir = std::filesystem::temp_directory_path() / ("ostrel-bench-scripting-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto bus = std::make_unique<core::EventBus>();
        auto provider = std::make_unique<core::InternalProvider>("DEFAULT", dir / "ostrel_memory.db");
        provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
        tags = std::make_unique<core::TagManager>(std::move(provider), std::move(bus));
        std::vector<scripting::ScriptDefinition> scripts;
        for (int i = 0; i < kScripts; ++i) {
            const std::string n = std::to_string(i);
            tags->registerTagInProvider("DEFAULT", "In" + n, {0.0, core::TagQuality::Good, 0}, false, "");
            tags->registerTagInProvider("DEFAULT", "Out" + n, {0.0, core::TagQuality::Good, 0}, false, "");
            scripting::ScriptDefinition def;
            def.name = "Double" + n;
            def.trigger = scripting::ScriptTrigger::TagChange;
            def.triggerTag = "[DEFAULT]In" + n;
            def.source = "out = '[DEFAULT]Out" + n + "'\n" + kBody;
            scripts.push_back(def);
        }
        tags->subscribeAll([this](const core::TagChangeEvent& e) {
            if (e.fullPath.starts_with("[DEFAULT]Out")) ++outputs[std::stoi(std::string(e.fullPath.substr(12)))];
        });
        engine = std::make_unique<scripting::ScriptEngine>(tags.get(), nullptr);
        engine->loadScripts(scripts);
        engine->start();
        workers = std::clamp<int>(static_cast<int>(std::thread::hardware_concurrency()) * 2, 4, 40);
    }
};

Plant& plant() {
    static Plant* p = new Plant();  // Python cannot start twice in a process: one for all cases
    return *p;
}

// Fires changes round robin over the scripts and waits for their writes; no
// script has more than a few changes waiting, so none is dropped.
void runEngine(benchmark::State& state) {
    Plant& p = plant();
    std::int64_t fired[kScripts] = {};
    std::int64_t base[kScripts];
    std::vector<std::string> inputs;
    for (int i = 0; i < kScripts; ++i) {
        base[i] = p.outputs[i].load();
        inputs.push_back("[DEFAULT]In" + std::to_string(i));
    }
    // Values never repeat across cases, so every write is a change.
    static double value = 1e6;
    // range(0): how many scripts share the stream of changes.
    const int scripts = static_cast<int>(state.range(0));
    int next = 0;
    for (auto _ : state) {
        const int i = next;
        next = (next + 1) % scripts;
        while (fired[i] - (p.outputs[i].load() - base[i]) >= 3) std::this_thread::yield();
        core::TagChange e;
        e.fullPath = inputs[i];
        e.value = value;
        e.quality = core::TagQuality::Good;
        p.engine->onTagChange(e.event());
        ++fired[i];
        value += 1;
    }
    for (int i = 0; i < kScripts; ++i)
        while (p.outputs[i].load() - base[i] < fired[i]) std::this_thread::yield();
    state.SetItemsProcessed(state.iterations());
}

void BM_BareInterpreterLoop(benchmark::State& state) {
    plant();
    scripting::ScriptCallerScope caller(scripting::systemScriptCaller());
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* module = PyImport_ImportModule("ostrel");
    PyDict_SetItemString(globals, "ostrel", module);
    PyObject* out = PyUnicode_FromString("[DEFAULT]Out0");
    PyDict_SetItemString(globals, "out", out);
    PyObject* code = Py_CompileString(kBody, "Double0", Py_file_input);
    double value = 1;
    for (auto _ : state) {
        PyObject* v = PyFloat_FromDouble(value);
        PyDict_SetItemString(globals, "new_value", v);
        Py_DECREF(v);
        PyObject* r = PyEval_EvalCode(code, globals, globals);
        if (!r) {
            PyErr_Print();
            state.SkipWithError("the script failed");
            break;
        }
        Py_DECREF(r);
        value += 1;
    }
    Py_DECREF(code);
    Py_DECREF(out);
    Py_XDECREF(module);
    PyDict_Clear(globals);
    Py_DECREF(globals);
    PyGILState_Release(gil);
    state.SetItemsProcessed(state.iterations());
}

void BM_EngineTagChangeRuns(benchmark::State& state) { runEngine(state); }

void BM_EngineTagChangeRuns_HalfWorkersParked(benchmark::State& state) {
    Plant& p = plant();
    static std::shared_ptr<ParkedAssistant> assistant = [&] {
        auto a = std::make_shared<ParkedAssistant>();
        scripting::ScriptApi::setScriptAi(a);
        for (int i = 0; i < p.workers / 2; ++i)
            p.engine->evaluateFunctionBody("return ostrel.ai.ask('wait')", "null", [](const std::string&, bool, const std::string&) {},
                                           scripting::systemScriptCaller(), "bench");
        a->waitParked(p.workers / 2);
        return a;
    }();
    runEngine(state);
}

// A drawn script of 1,000 nodes: chains of writes fed by nested arithmetic, and
// branches on a tag value whose two ways join again.
std::string graphText() {
    nlohmann::json nodes = nlohmann::json::array(), edges = nlohmann::json::array();
    int next = 0;
    auto add = [&](const std::string& type, nlohmann::json props = nlohmann::json::object()) {
        const std::string id = "n" + std::to_string(next++);
        nodes.push_back({{"id", id}, {"type", type}, {"x", next * 40.0}, {"y", (next % 7) * 30.0}, {"props", props}});
        return id;
    };
    auto flow = [&](const std::string& from, const std::string& to, const char* port = "out") {
        edges.push_back({{"fromNode", from}, {"fromPort", port}, {"toNode", to}, {"toPort", "in"}});
    };
    auto data = [&](const std::string& from, const std::string& to, const char* port) {
        edges.push_back({{"fromNode", from}, {"fromPort", "out"}, {"toNode", to}, {"toPort", port}});
    };
    std::string last = add("start");
    for (int segment = 0; next < 994; ++segment) {
        if (segment % 2 == 0) {
            const std::string write = add("write-tag", {{"path", "[Default]Out" + std::to_string(segment)}});
            const std::string sum = add("add"), product = add("multiply");
            data(sum, write, "value");
            data(add("constant", {{"value", std::to_string(segment)}}), sum, "a");
            data(product, sum, "b");
            data(add("variable", {{"name", "value"}}), product, "a");
            data(add("constant", {{"value", "2.5"}}), product, "b");
            flow(last, write);
            last = write;
        } else {
            const std::string branch = add("if"), compare = add("greater");
            data(compare, branch, "condition");
            data(add("tag-value", {{"path", "[Default]In" + std::to_string(segment)}}), compare, "a");
            data(add("constant", {{"value", "50"}}), compare, "b");
            const std::string high = add("log", {{"message", "high {value}"}, {"level", "warning"}});
            const std::string low = add("expression", {{"variable", "value"}, {"expression", "value + 1"}});
            const std::string join = add("log", {{"message", "checked"}});
            flow(last, branch);
            flow(branch, high, "true");
            flow(branch, low, "false");
            flow(high, join);
            flow(low, join);
            last = join;
        }
    }
    flow(last, add("end"));
    return nlohmann::json{{"nodes", nodes}, {"edges", edges}}.dump();
}

void BM_ReadGraphJson(benchmark::State& state) {
    const std::string text = graphText();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetItemsProcessed(state.iterations());
}

void BM_CompileGraph(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    const nlohmann::json graph = nlohmann::json::parse(graphText());
    for (auto _ : state)
        benchmark::DoNotOptimize(scripting::ScriptGraphCompiler::compile(graph, scripting::ScriptTrigger::Timer, "bench"));
    state.SetItemsProcessed(state.iterations());
}

// A detach waiting for one call in flight that ends as the wait begins: woken as it ends,
// beside the baseline that asked a counter every 5 ms.
void BM_DetachWaitsForTheLastCall(benchmark::State& state) {
    scripting::CallsInFlight calls;
    for (auto _ : state) {
        calls.enter();
        std::thread ending([&] { calls.leave(); });
        calls.waitForNone(std::chrono::seconds(5));
        ending.join();
    }
}

void BM_DetachWaitsForTheLastCall_Polled5ms(benchmark::State& state) {
    std::atomic<std::int32_t> inFlight{0};
    for (auto _ : state) {
        ++inFlight;
        std::thread ending([&] { --inFlight; });
        const auto start = std::chrono::steady_clock::now();
        while (inFlight.load() > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ending.join();
    }
}

}  // namespace

BENCHMARK(BM_DetachWaitsForTheLastCall_Polled5ms)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_DetachWaitsForTheLastCall)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_ReadGraphJson)->MinTime(1.0);
BENCHMARK(BM_CompileGraph)->MinTime(1.0);
BENCHMARK(BM_BareInterpreterLoop)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_EngineTagChangeRuns)->Arg(1)->Arg(4)->Arg(16)->Arg(256)->MinTime(1.0)->UseRealTime();
// The bare loop again after the engine's cases: on a shared host its rate can
// move between cases of one run, and a ratio is then read against both.
BENCHMARK(BM_BareInterpreterLoop)->Name("BM_BareInterpreterLoopAgain")->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_EngineTagChangeRuns_HalfWorkersParked)->Arg(1)->Arg(4)->Arg(16)->MinTime(1.0)->UseRealTime();

int main(int argc, char** argv) {
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) benchmark::AddCustomContext("load_avg", std::to_string(load[0]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The parked calls never return: leave without tearing the interpreter down.
    std::fflush(nullptr);
    std::_Exit(0);
}

/*
 * Keeps one process-wide compiler function behind a mutex and hands each graph to the one
 * installed last.
 */
#include "scriptdefs/BindingGraphCompiler.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <stdexcept>

namespace ostrel::scripting {

namespace {

std::mutex& compilerMutex() {
    static std::mutex m;
    return m;
}

BindingGraphCompiler& installedCompiler() {
    static BindingGraphCompiler compiler;
    return compiler;
}

}  // namespace

void setBindingGraphCompiler(BindingGraphCompiler compiler) {
    std::lock_guard lock(compilerMutex());
    installedCompiler() = std::move(compiler);
}

std::string compileBindingGraph(const nlohmann::json& graph, const std::string& name) {
    BindingGraphCompiler compiler;
    {
        // Only the copy is made under the lock; the compiler runs after it is released, so a long
        // compile holds up neither an install nor another compile.
        std::lock_guard lock(compilerMutex());
        compiler = installedCompiler();
    }
    if (!compiler) throw std::runtime_error("the script graph compiler is not available");
    return compiler(graph, name);
}

}  // namespace ostrel::scripting

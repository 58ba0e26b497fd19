#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/DeviceTagRegistry.h"
#include "core/TagManager.h"
#include "expressions/ExpressionEngine.h"
#include "scriptdefs/ScriptDefinition.h"
#include "udt/UdtManager.h"

namespace ostrel::loader {

// What the configuration loader builds and the bootstrap owns from then on.
// Members are destroyed in reverse: the registry first, the tag manager last,
// so the expression engine never outlives the tags it subscribes to.
struct KestorConfig {
    std::unique_ptr<core::TagManager> tagManager;
    std::unique_ptr<core::ExpressionEngine> expressionEngine;
    // The scripts for the script engine, which takes them when it is built.
    std::vector<scripting::ScriptDefinition> scripts;
    std::vector<std::pair<std::string, std::string>> projectScripts;
    std::unique_ptr<core::UdtManager> udtManager;
    std::unique_ptr<core::DeviceTagRegistry> deviceTagRegistry;

    KestorConfig() = default;
    KestorConfig(KestorConfig&&) noexcept = default;
    KestorConfig& operator=(KestorConfig&&) noexcept = default;
    KestorConfig(const KestorConfig&) = delete;
    KestorConfig& operator=(const KestorConfig&) = delete;
};

}  // namespace ostrel::loader

#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "loader/KestorConfig.h"

namespace ostrel::core {
class InternalProvider;
}

namespace ostrel::loader {

// Turns the project configuration into the running tag engine: providers,
// tags, expressions, device bindings and scripts. Keeps nothing between calls.
class ConfigLoader {
public:
    // allowMissing: when no project file exists and the default cannot be
    // written, go on with the default document instead of failing.
    explicit ConfigLoader(std::string projectFile, bool allowMissing = false);

    // Builds new components on every call. Throws a runtime error of one
    // sentence, or the JSON library's type error for a wrongly typed member.
    KestorConfig load();

    // Registers every declared internal provider, then loads every tag.
    void loadProviders(const nlohmann::json& document, core::TagManager& tagManager,
                       core::ExpressionEngine* expressionEngine, core::DeviceTagRegistry& registry) const;

    // An internal provider with its memory store open; throws when the store
    // cannot be opened. Nothing is registered yet.
    static std::shared_ptr<core::InternalProvider> openInternalProvider(const std::string& name,
                                                                        const std::string& projectFile);
    // Registers and starts an opened provider while the gateway runs.
    static void registerOpenedProvider(const std::string& name, std::shared_ptr<core::InternalProvider> provider,
                                       core::TagManager& tagManager);

private:
    nlohmann::json readDocument();

    std::string projectFile_;
    bool allowMissing_;
};

}  // namespace ostrel::loader

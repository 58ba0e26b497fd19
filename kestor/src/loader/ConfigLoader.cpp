/*
 * Reads the project file, or writes a default one first, and builds the tag engine from it in a
 * fixed sequence. load() takes the document from readDocument(), creates the bus, the DEFAULT
 * provider and the managers, then hands over to loadProviders(), which walks the provider entries
 * once to register providers and again to load their tags. After that come the provider start, the
 * first evaluation of expressions, the UDTs and the scripts. Opening and registering a provider
 * are also available as separate static steps, for use while the gateway runs.
 */
#include "loader/ConfigLoader.h"

#include <filesystem>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "core/HistorySettings.h"
#include "platform/AtomicFile.h"
#include "platform/LogText.h"
#include "loader/ProviderEntries.h"
#include "loader/ScriptEntries.h"
#include "loader/TagDefinitions.h"

namespace ostrel::loader {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every change of an internal provider goes onto the manager's bus.
void publishOnBus(core::InternalProvider& provider, core::EventBus* bus) {
    // The callback keeps the raw bus pointer, so the bus must live at least as long as the
    // provider can report changes; with a null bus the event is dropped.
    provider.setChangeCallback([bus](const core::TagChangeEvent& e) {
        if (bus) bus->publish(e);
    });
}

// True also when the status cannot be read: such a file is never replaced.
bool projectFileExists(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // Permission denied, for example, yields true: readDocument() then goes on to load the file
    // instead of writing the default over it.
    if (ec) return ec != std::errc::no_such_file_or_directory;
    return fs::exists(status);
}

// The names a device tag may refer to. A missing or non-array list gives an empty set, and
// loadTagDefinition() then refuses any device tag.
std::set<std::string> deviceConnectionNames(const json& document) {
    std::set<std::string> names;
    const auto list = document.find("deviceConnections");
    if (list == document.end() || !list->is_array()) return names;
    // A malformed entry is the device manager's to report; it must not stop the load.
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const auto name = entry.find("name");
        if (name != entry.end() && name->is_string() && !name->get<std::string>().empty())
            names.insert(name->get<std::string>());
    }
    return names;
}

}  // namespace

ConfigLoader::ConfigLoader(std::string projectFile, bool allowMissing)
    : projectFile_(std::move(projectFile)), allowMissing_(allowMissing) {}

json ConfigLoader::readDocument() {
    if (!projectFileExists(projectFile_)) {
        spdlog::warn("[ConfigLoader] Config file not found at '{}'. Creating default config.", projectFile_);
        json document = defaultConfigDocument();
        try {
            config::writeProjectFileText(projectFile_,
                                         document.dump(4, ' ', false, json::error_handler_t::strict));
        } catch (const std::exception& e) {
            if (!allowMissing_) throw;
            spdlog::warn(
                "[ConfigLoader] The default config could not be written to '{}' ({}); continuing on the default "
                "document (--allow-missing-config).",
                projectFile_, platform::sanitizedForLog(e.what()));
            return document;
        }
        spdlog::info("[ConfigLoader] Default config successfully written to '{}'.", projectFile_);
    }

    // A default just written is read back through the same call as an existing file, so both take
    // one path from here on.
    json document;
    try {
        document = config::loadConfigDocument(projectFile_);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("ConfigLoader: ") + e.what());
    }

    // The test is for the key, not its content: "tagGroups": [] stays empty, while a document
    // without the key is seeded and saved, so the next start finds it.
    if (document.is_object() && !document.contains("tagGroups")) {
        document["tagGroups"] = seedStarterTagGroups();
        config::saveConfigDocument(projectFile_, document);
        spdlog::info(
            "[ConfigLoader] Seeded starter tag groups ('default-fast' 250 ms, 'default-slow' 5000 ms, "
            "'default-historical' 10000 ms) into a config with no tagGroups key.");
    }
    return document;
}

KestorConfig ConfigLoader::load() {
    const json document = readDocument();

    // The bus comes first because the provider's callback stores its address. Moving the
    // unique_ptr into the tag manager below leaves the bus object where it is, so that address
    // stays valid.
    auto bus = std::make_unique<core::EventBus>();
    const std::string defaultStore = memoryStorePath(projectFile_, "DEFAULT");
    auto defaultProvider = std::make_unique<core::InternalProvider>("DEFAULT", defaultStore);
    publishOnBus(*defaultProvider, bus.get());

    KestorConfig config;
    config.tagManager = std::make_unique<core::TagManager>(std::move(defaultProvider), std::move(bus));
    auto& tags = *config.tagManager;
    config.expressionEngine = std::make_unique<core::ExpressionEngine>(tags, *tags.eventBus());
    config.deviceTagRegistry = std::make_unique<core::DeviceTagRegistry>();

    loadProviders(document, tags, config.expressionEngine.get(), *config.deviceTagRegistry);

    // These steps follow loadProviders() because they work on the providers and expressions it has
    // registered.
    tags.migrateSharedMemoryRows();
    tags.startInternalProviders();
    config.expressionEngine->evaluateAllInitial();

    config.udtManager = std::make_unique<core::UdtManager>(&tags, config.expressionEngine.get(), projectFile_);
    config.udtManager->load();

    config.scripts = loadScripts(document);
    config.projectScripts = loadProjectScripts(document);

    spdlog::info("[ConfigLoader] Kestor configuration loaded successfully.");
    return config;
}

void ConfigLoader::loadProviders(const json& document, core::TagManager& tagManager,
                                 core::ExpressionEngine* expressionEngine, core::DeviceTagRegistry& registry) const {
    if (forEachProvider(document, [](const ConfiguredProvider&) {}) == 0) return;

    const std::set<std::string> deviceNames = deviceConnectionNames(document);

    std::unordered_map<std::string, std::string> seen;  // normalised name -> first name as configured
    std::set<std::string> skipped;                      // normalised names whose store could not be opened
    forEachProvider(document, [&](const ConfiguredProvider& provider) {
        const std::string type = provider.config.value("type", std::string("internal"));
        const auto [it, inserted] = seen.emplace(provider.normalizedName, provider.name);
        // Checked before the type filter below, so entries of any type collide: 'Line1' and
        // 'LINE1' both give LINE1 and the load fails. Two entries without a name collide as well,
        // since both become DEFAULT.
        if (!inserted)
            throw std::runtime_error("ConfigLoader: provider '" + provider.name + "' collides with '" + it->second +
                                     "' (both normalize to '[" + provider.normalizedName +
                                     "]', ADR-002 case-insensitive).");
        // load() has already put DEFAULT into the tag manager. Providers of another type are not
        // registered here, but their tags still go through the second pass.
        if (provider.normalizedName == "DEFAULT" || type != "internal") return;

        // This call sits outside the try, so a name the store cannot use throws and fails the
        // load, whereas a store that cannot be opened costs just this one provider.
        const std::string store = memoryStorePath(projectFile_, provider.name);
        std::shared_ptr<core::InternalProvider> internal;
        try {
            internal = openInternalProvider(provider.name, projectFile_);
        } catch (const std::exception& e) {
            // One provider's store must not keep the whole gateway down.
            spdlog::error("[ConfigLoader] Provider '{}' skipped: its memory store {} could not be opened ({}). Its "
                          "tags are not loaded until the provider is renamed or removed.",
                          platform::sanitizedForLog(provider.name), platform::sanitizedForLog(store),
                          platform::sanitizedForLog(e.what()));
            skipped.insert(provider.normalizedName);
            return;
        }
        publishOnBus(*internal, tagManager.eventBus());
        tagManager.registerProvider(provider.name, internal);
        spdlog::info("[ConfigLoader] Registered internal provider '{}' memory store: {}", provider.name, store);
    });

    const std::vector<std::string> historianConnections = core::historianConnectionNames(document);
    const TagLoadContext context{tagManager, expressionEngine, registry, deviceNames, historianConnections};
    // Tags wait for a second pass so that the first definition already finds each internal
    // provider that could be opened, including those listed after its own.
    forEachProvider(document, [&](const ConfiguredProvider& provider) {
        if (!skipped.contains(provider.normalizedName)) loadTags(provider, context);
    });
}

std::shared_ptr<core::InternalProvider> ConfigLoader::openInternalProvider(const std::string& name,
                                                                           const std::string& projectFile) {
    return std::make_shared<core::InternalProvider>(name, memoryStorePath(projectFile, name));
}

void ConfigLoader::registerOpenedProvider(const std::string& name, std::shared_ptr<core::InternalProvider> provider,
                                          core::TagManager& tagManager) {
    // The callback goes in before registration and start, so changes reported from start() on
    // reach the bus. load() starts its providers together; one added later is started here.
    publishOnBus(*provider, tagManager.eventBus());
    tagManager.registerProvider(name, provider);
    provider->start();
    spdlog::info("[ConfigLoader] Registered internal provider '{}' (live, no restart)",
                 platform::sanitizedForLog(name));
}

}  // namespace ostrel::loader

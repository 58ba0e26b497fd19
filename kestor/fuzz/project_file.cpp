// The project file as the gateway reads it at start-up: the schema migration
// (in memory and on disk, with credentials moved to the secret store), the
// joined document with its project tree, the typed settings readers and
// project inheritance.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "config/ConfigMigration.h"
#include "config/ProjectConfig.h"
#include "config/ProjectInheritance.h"
#include "FuzzSupport.h"
#include "security/ISecretStore.h"

using namespace ostrel;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class MemorySecretStore : public security::ISecretStore {
public:
    std::optional<std::string> get(std::string_view name) const override {
        const auto it = values_.find(std::string(name));
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void put(std::string_view name, std::string_view value) override { values_[std::string(name)] = value; }
    void remove(std::string_view name) override { values_.erase(std::string(name)); }
    std::vector<std::string> listNames() const override {
        std::vector<std::string> names;
        for (const auto& [name, value] : values_) names.push_back(name);
        return names;
    }

private:
    std::map<std::string, std::string> values_;
};

// Readers raise the JSON library's errors for wrongly typed members: start-up
// reports them as a failed load.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (const json::exception&) {
    } catch (const std::runtime_error&) {
    }
}

void readSettings(const config::ProjectConfig& project) {
    guarded([&] { project.historianSettings(); });
    guarded([&] { project.gatewaySettings(); });
    guarded([&] { project.scriptingSettings(); });
    guarded([&] { project.smsSettings(); });
    guarded([&] { project.smtpSettings(); });
    guarded([&] { project.ssoSettings(); });
    guarded([&] { project.legacyUsers(); });
    guarded([&] { project.checkCredentialReferences(); });
}

void resolveProjects(const json& document) {
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return;
    for (const auto& project : *projects) {
        guarded([&] { config::resolveProjectInheritance(document, project); });
        if (project.is_object() && project.contains("name") && project["name"].is_string())
            guarded([&] { config::validateInheritsFrom(document, project["name"].get<std::string>(), ""); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return -1;
    const std::string text(reinterpret_cast<const char*>(data), size);

    // In memory, as a restore of an older backup runs it.
    json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) {
        json copy = parsed;
        guarded([&] { (void)config::migrateConfigDocument(copy, {"smtp.password"}); });
        guarded([&] { config::gatewaySettingsOf(copy); });
        resolveProjects(copy);
    }

    // On disk, as start-up runs it.
    const fs::path dir = fuzz::scratchDir("project_file") / "gateway";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    const fs::path file = dir / "ostrel_kestor.json";
    guarded([&] { config::writeProjectFileText(file, text); });

    MemorySecretStore secrets;
    const auto migrated = config::migrateConfigFile(file, &secrets);
    if (!migrated) return 0;
    guarded([&] {
        const json document = config::loadConfigDocument(file);
        resolveProjects(document);
    });
    auto project = config::ProjectConfig::load(file);
    project.setSecretResolver(secrets.resolver());
    readSettings(project);
    return 0;
}

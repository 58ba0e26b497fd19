/*
 * Turns the project file and the start-up inputs into listener settings, a web root and a hold
 * time. readServerSettings starts from the struct's defaults and overwrites a field only when its
 * value is accepted, so one bad entry does not spoil the others. resolveWebRoot goes through its
 * sources in order and reports which one won, using the caller's folder test.
 */
#include "app/ServerSettings.h"

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace ostrel::app {

namespace {

void readPort(const nlohmann::json& kestor, const char* key, std::uint16_t& out, bool allowZero) {
    const auto it = kestor.find(key);
    if (it == kestor.end()) return;
    if (it->is_number_integer()) {
        // Checked at full width before narrowing: 70000 cast straight to uint16_t would become
        // 4464. A quoted number is not an integer and ends in the warning too.
        const auto v = it->get<std::int64_t>();
        if (v >= (allowZero ? 0 : 1) && v <= 65535) {
            out = static_cast<std::uint16_t>(v);
            return;
        }
    }
    spdlog::warn("[Kestor] kestor.{} {} is not a port; using {}.", key, it->dump(), out);
}

template <class T>
void readValue(const nlohmann::json& kestor, const char* key, T& out) {
    const auto it = kestor.find(key);
    if (it == kestor.end()) return;
    try {
        // get throws on a mismatched type before the assignment, so the default survives.
        out = it->get<T>();
    } catch (const std::exception&) {
        spdlog::warn("[Kestor] kestor.{} has the wrong type; using the default.", key);
    }
}

}  // namespace

ServerSettings readServerSettings(const std::filesystem::path& projectFile) {
    ServerSettings s;
    nlohmann::json doc;
    try {
        std::ifstream in(projectFile, std::ios::binary);
        // A file that cannot be opened gives the defaults silently; one that cannot be parsed
        // gives them with a warning.
        if (!in) return s;
        doc = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        spdlog::warn("[Kestor] Could not read the server settings from '{}': {}", projectFile.string(), e.what());
        return s;
    }
    if (!doc.is_object() || !doc.contains("kestor") || !doc["kestor"].is_object()) return s;
    const auto& k = doc["kestor"];
    readPort(k, "port", s.port, false);
    readPort(k, "httpsPort", s.httpsPort, true);
    readValue(k, "bindAddress", s.bindAddress);
    readValue(k, "tlsCertPath", s.tlsCertPath);
    readValue(k, "tlsKeyPath", s.tlsKeyPath);
    readValue(k, "tlsDisable", s.tlsDisable);
    readValue(k, "httpDisable", s.httpDisable);
    readValue(k, "devMode", s.devMode);
    readValue(k, "devOrigin", s.devOrigin);
    readValue(k, "webDistPath", s.webDistPath);
    return s;
}

std::optional<std::filesystem::path> findInstallResource(
    const std::filesystem::path& programFolder, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& test) {
    // With an empty folder the candidates would be relative and depend on the working directory.
    // For /opt/x/bin and "web" they are /opt/x/share/ostrel/web, then /opt/x/bin/web.
    if (programFolder.empty()) return std::nullopt;
    for (const auto& candidate :
         {programFolder.parent_path() / "share" / "ostrel" / name, programFolder / name}) {
        if (test(candidate)) return candidate;
    }
    return std::nullopt;
}

WebRoot resolveWebRoot(const std::string& commandLine, const std::string& environment, const std::string& configured,
                       const std::filesystem::path& programFolder,
                       const std::function<bool(const std::filesystem::path&)>& isDirectory) {
    // An explicit command-line or environment path wins without a folder test, so a mistyped one
    // is returned as given and does not fall back.
    if (!commandLine.empty()) return {commandLine, WebRootSource::CommandLine};
    if (!environment.empty()) return {environment, WebRootSource::Environment};
    if (!configured.empty() && isDirectory(configured)) return {configured, WebRootSource::Config};
    if (auto installed = findInstallResource(programFolder, "web", isDirectory))
        return {installed->string(), WebRootSource::InstallLayout};
    return {configured, WebRootSource::Config};
}

std::optional<long> startupHoldMs(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // "500ms" reads as 500. Text without leading digits gives 0 and an overflowing number gives
    // the limit of long, and both fail the range test.
    const long ms = std::strtol(text->c_str(), nullptr, 10);
    if (ms < 1 || ms > 600000) return std::nullopt;
    return ms;
}

}  // namespace ostrel::app

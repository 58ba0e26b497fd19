/*
 * Declares the entry points that build a Historian and its backends from configuration, along with
 * helpers for the SQLite path, TLS mode and retention days. Each build function hands its caller
 * sole ownership through a unique_ptr.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "historian/HistoryRecords.h"

namespace ostrel::config {
struct DataPaths;
struct HistorianSettings;
struct HistorianConnectionSettings;
}  // namespace ostrel::config

namespace ostrel::historian {

// Only declared here, so code that destroys a returned unique_ptr must include the full class
// definition, as the default deleter needs a complete type.
class Historian;
class IHistorianBackend;

// Turns the project's historian section into a Historian ready to start.
class HistorianFactory {
public:
    static std::unique_ptr<Historian> build(const config::HistorianSettings& settings, const config::DataPaths& paths);
    static std::unique_ptr<IHistorianBackend> buildBackend(const config::HistorianConnectionSettings& record,
                                                           const std::filesystem::path& baseFolder);
    static std::unique_ptr<IHistorianBackend> defaultSqliteBackend(const std::filesystem::path& baseFolder);
};

std::string resolveSqlitePath(const std::string& dbPath, const std::filesystem::path& baseFolder);
TlsMode parseTlsMode(const config::HistorianConnectionSettings& record);
std::optional<std::int32_t> readRetentionDays(const std::filesystem::path& projectFile);
std::int32_t effectiveRetentionDays(std::int32_t days);

}  // namespace ostrel::historian

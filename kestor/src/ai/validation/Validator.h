#pragma once
// Checks what the assistant drafted before anyone sees it or anything is
// filed: scripts are compiled (never run), SQL is planned on a read-only
// connection, screens are compared with the component catalog, and the names
// a draft uses are compared with what this gateway has.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::core {
class TagManager;
class ExpressionEngine;
class UdtManager;
}  // namespace ostrel::core
namespace ostrel::scripting {
class ScriptEngine;
}

namespace ostrel::ai {

struct SqlProbeResult {
    bool probed = false;
    bool ok = true;
    std::string message;
};

using ExplainProbe = std::function<SqlProbeResult(const std::string& database, const std::string& sql)>;
using SchemaProbe = std::function<std::optional<nlohmann::json>(const std::string& database)>;

struct ValidatorServices {
    core::TagManager* tagManager = nullptr;
    core::ExpressionEngine* expressionEngine = nullptr;
    core::UdtManager* udtManager = nullptr;
    scripting::ScriptEngine* scriptEngine = nullptr;
    ExplainProbe explain;
    SchemaProbe schema;
};

struct ValidationFinding {
    std::int32_t line = 0;  // 1-based; 0: no position
    std::int32_t col = 0;
    std::string message;
};

struct ValidationResult {
    static constexpr std::size_t kMaxFindings = 25;
    bool ok = true;
    std::vector<ValidationFinding> errors;
    std::vector<ValidationFinding> warnings;

    void addError(std::string message, std::int32_t line = 0, std::int32_t col = 0);
    void addWarning(std::string message, std::int32_t line = 0, std::int32_t col = 0);
    void merge(const ValidationResult& other);
    // The errors, one per line, at most `max` of them.
    std::string toText(std::size_t max) const;
    nlohmann::json toJson() const;
};

enum class ScriptShape { Module = 0, Body = 1 };

class Validator {
public:
    static constexpr std::size_t kMaxScriptBytes = 1048576;
    static constexpr std::size_t kMaxSqlBytes = 65536;

    Validator();

    void setServices(ValidatorServices services);
    ValidatorServices services() const;
    nlohmann::json catalog() const;
    std::optional<nlohmann::json> scriptApi() const;

    ValidationResult validateScript(const std::string& text, ScriptShape shape) const;
    ValidationResult validateExpression(const std::string& text) const;
    ValidationResult validateSql(const std::string& sql, const std::string& database,
                                 const std::optional<std::set<std::string>>& declared) const;
    ValidationResult validateUdt(const nlohmann::json& definition) const;
    ValidationResult validateScreen(const nlohmann::json& screen) const;
    ValidationResult validateDraftFile(const std::string& path, const std::string& content) const;

    void checkTagsExist(const std::vector<std::string>& paths, ValidationResult& result) const;

private:
    void checkApiNames(const std::string& text, ValidationResult& result) const;

    mutable std::mutex mutex_;
    ValidatorServices services_;
    nlohmann::json catalog_;
    mutable std::optional<nlohmann::json> apiCache_;
};

// Plans (never runs) SQL on the historian database file, read-only.
ExplainProbe makeSqliteExplainProbe(const std::string& path, std::int64_t limitMs);
SchemaProbe makeSqliteSchemaProbe(const std::string& path);

// 1-based line and byte column of a byte offset.
std::pair<std::int32_t, std::int32_t> lineAndColumn(std::string_view text, std::size_t offset);

}  // namespace ostrel::ai

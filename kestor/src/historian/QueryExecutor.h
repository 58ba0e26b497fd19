#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace ostrel::reporting {

class InvalidQueryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NamedQueryRequest {
    std::string sql;
    std::unordered_map<std::string, nlohmann::json> parameters;
    std::uint64_t maxRows = 50000;
};

// Runs one read-only SELECT of a named query on an open SQLite database.
class QueryExecutor {
public:
    static void validate(std::string_view sql);
    static std::vector<std::string> parameterNames(std::string_view sql);
    static std::string applyLimit(std::string_view sql, std::uint64_t maxRows);
    // At most maxRows rows, also when the text carries a larger LIMIT of its own.
    static std::vector<nlohmann::json> execute(SQLite::Database& db, const NamedQueryRequest& request);

    static std::string stripComments(std::string_view sql);
    static bool containsKeyword(std::string_view sql, std::string_view keyword);
    static std::string encodeBase64(std::string_view bytes);
};

}  // namespace ostrel::reporting

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// A query ended before its last row: its deadline passed, or its caller stopped it.
class QueryInterruptedError : public InvalidQueryError {
public:
    QueryInterruptedError(const std::string& message, bool stopped) : InvalidQueryError(message), stopped_(stopped) {}
    bool stopped() const { return stopped_; }

private:
    bool stopped_;
};

// A query's time when its caller sets no deadline of its own.
inline constexpr std::chrono::seconds kDefaultQueryTime{30};
// The rows one query may bring in when its caller sets no cap of its own.
inline constexpr std::uint64_t kDefaultQueryRows = 50000;
// The values one query may bring in (text and Base64 of blobs, 8 bytes a number).
inline constexpr std::uint64_t kDefaultQueryBytes = 64ull << 20;

struct NamedQueryRequest {
    NamedQueryRequest() = default;
    NamedQueryRequest(std::string text, std::unordered_map<std::string, nlohmann::json> values,
                      std::uint64_t rowCap = kDefaultQueryRows, std::uint64_t byteCap = kDefaultQueryBytes)
        : sql(std::move(text)), parameters(std::move(values)), maxRows(rowCap), maxBytes(byteCap) {}

    std::string sql;
    std::unordered_map<std::string, nlohmann::json> parameters;
    std::uint64_t maxRows = kDefaultQueryRows;
    std::uint64_t maxBytes = kDefaultQueryBytes;  // 0: no cap
    // Unset: kDefaultQueryTime from the start of the run.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::stop_token stop;
};

struct QueryResult {
    // The query's own column names, in its order; a name may repeat.
    std::vector<std::string> labels;
    // The member each column's value is kept under: its label, or for a repeated
    // label the label and "_2", "_3" and so on.
    std::vector<std::string> keys;
    std::vector<nlohmann::json> rows;
    // More rows than maxRows, or more bytes than maxBytes: the rows are cut there.
    bool truncated = false;
};

// Runs one read-only SELECT of a named query on an open SQLite database.
class QueryExecutor {
public:
    static void validate(std::string_view sql);
    static std::vector<std::string> parameterNames(std::string_view sql);
    // dollarQuotes: $tag$...$tag$ is a literal (PostgreSQL); elsewhere "$q$" is a plain name.
    static std::string applyLimit(std::string_view sql, std::uint64_t maxRows, bool dollarQuotes = false);
    // At most maxRows rows, also when the text carries a larger LIMIT of its own.
    // Throws QueryInterruptedError past the deadline or on stop.
    static QueryResult run(SQLite::Database& db, const NamedQueryRequest& request);
    static std::vector<nlohmann::json> execute(SQLite::Database& db, const NamedQueryRequest& request);

    // The member each column is kept under: its name, a repeated name with "_2", "_3" and so on.
    static std::vector<std::string> uniqueColumnKeys(const std::vector<std::string>& labels);

    static std::string stripComments(std::string_view sql, bool dollarQuotes = true);
    static bool containsKeyword(std::string_view sql, std::string_view keyword);
    static std::string encodeBase64(std::string_view bytes);
};

}  // namespace ostrel::reporting

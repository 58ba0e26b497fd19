#pragma once
// What the three history backends share: the value text of the `value`
// column, the statement guards, named parameters and the aggregate SQL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "historian/HistoryRecords.h"

namespace ostrel::historian {

// Characters of the SQL words the checks and the executor look for.
inline bool isSqlBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isSqlWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
inline bool isSqlWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "b:1", "i32:-5", "i64:...", "f:0.1", "d:1e+20", "s:text".
std::string encodeHistoryValue(const core::TagValue& value);
std::optional<core::TagValue> decodeHistoryValue(std::string_view text);
// Shortest text that reads back to the same double ("inf", "nan" written in lower case).
std::string shortestDouble(double value);

// Upper-cased first word after blanks and comments; empty when none.
std::string firstSqlKeyword(std::string_view sql);
// Throws std::runtime_error unless the statement starts with INSERT, UPDATE or DELETE.
void requireWriteSql(const std::string& sql);
// "off", "prefer", "require", "verify-full" or "invalid".
const char* tlsModeName(TlsMode mode);
// SELECT or WITH, and no INTO outside quotes and comments (SELECT ... INTO
// OUTFILE or INTO a new table writes).
bool isReadOnlySql(std::string_view sql);

enum class PlaceholderStyle { Question, Numbered };
// Throws std::runtime_error "missing value for query parameter ':name'".
BoundSql bindNamedParameters(std::string_view sql, const QueryParams& params, PlaceholderStyle style);

std::string castNumberSql(SqlDialect dialect, const std::string& column, int position);
std::string numericValueSql(SqlDialect dialect, const std::string& column);
std::string packedTimestampSql(SqlDialect dialect, const std::string& column);
std::optional<double> unpackFirstLast(std::string_view packed);

// Bucket layout of an aggregated read in whole seconds.
struct BucketLayout {
    std::int64_t startSeconds = 0;
    std::int64_t endSeconds = 0;
    std::int64_t width = 1;
};
BucketLayout bucketLayout(std::int64_t start, std::int64_t end, std::int32_t buckets);

// One row of the grouped aggregate statement, turned into a bucket; nothing
// when the bucket held no numeric value.
struct AggregateRow {
    std::int64_t bucketIndex = 0;
    std::optional<double> minVal, maxVal, avgVal;
    std::int64_t countGood = 0;
    std::int64_t countAny = 0;
    std::int64_t goodCount = 0;
    std::int64_t badCount = 0;
    std::string firstPacked, lastPacked;
};
std::optional<HistoryBucket> bucketFromRow(const AggregateRow& row, const BucketLayout& layout);

// Kind of a result column in typed JSON rows.
enum class ColumnKind : int { Integer = 0, Real = 1, Boolean = 2, Text = 3 };
nlohmann::json jsonValueFromText(ColumnKind kind, std::string_view text);

// Decimal text of a JSON number or value bound as text (shortest round trip for doubles).
std::string jsonParameterText(const nlohmann::json& value);

}  // namespace ostrel::historian

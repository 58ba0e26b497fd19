/*
 * Turns tag values into the prefixed text of a history row and back, and builds or checks the SQL
 * around such rows. One group of helpers works on statements: it finds the first keyword, refuses
 * the wrong kind and swaps named parameters for placeholders. Another writes expressions per
 * dialect and shapes grouped rows into buckets, with bucketLayout giving the widths that
 * bucketFromRow needs. The functions keep no state between calls, and the number parsers report
 * failure as an empty optional.
 */
#include <cerrno>
#include <type_traits>
#include "historian/HistorySql.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ostrel::historian {

namespace {

// Infinities and NaNs get fixed spellings. NaNs are told apart by their raw bits, because a NaN
// compares unequal even to itself. Bit 51 is the top mantissa bit of a double and marks a quiet
// NaN; with it clear the NaN is signalling.
std::string nonFiniteText(double v) {
    const bool negative = std::signbit(v);
    if (std::isinf(v)) return negative ? "-inf" : "inf";
    const auto bits = std::bit_cast<std::uint64_t>(v);
    constexpr std::uint64_t quietBit = 1ULL << 51;
    constexpr std::uint64_t mantissa = (1ULL << 52) - 1;
    if (!(bits & quietBit)) return negative ? "-nan(snan)" : "nan(snan)";
    if (negative && (bits & mantissa) == quietBit) return "nan(ind)";
    return negative ? "-nan" : "nan";
}

template <class T>
std::string shortest(T v) {
    // Only finite values reach to_chars. A float is formatted as a float, so 0.1f gives 0.1 and
    // not the longer digits of its double value.
    if (!std::isfinite(v)) return nonFiniteText(static_cast<double>(v));
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// strtol-like: leading blanks, a sign, digits; stops at the first non-digit.
template <class Int>
std::optional<Int> leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSqlBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t digits = i;
    __int128 value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so the 128-bit value cannot overflow however long the text is.
        // The limit is one above the maximum because the sign is not applied yet: for 32 bits,
        // -2147483648 passes here as 2147483648, and the range check below refuses it without the
        // minus.
        if (value > static_cast<__int128>(std::numeric_limits<Int>::max()) + 1) return std::nullopt;
        ++i;
    }
    if (i == digits) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) return std::nullopt;
    return static_cast<Int>(value);
}

template <class F>
std::optional<F> leadingFloat(std::string_view text) {
    // strtof and strtod need a terminating zero, which a string_view does not promise, so the text
    // is copied first.
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    errno = 0;
    F v;
    if constexpr (std::is_same_v<F, float>)
        v = std::strtof(begin, &end);
    else
        v = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE) return std::nullopt;
    return v;
}

}  // namespace

std::string shortestDouble(double value) {
    return shortest(value);
}

// The prefix keeps the type, so a 5 comes back as the same integer or floating type it was stored
// with. The case numbers are the positions of the types in core::TagValue and must change with
// them.
std::string encodeHistoryValue(const core::TagValue& value) {
    switch (value.index()) {
        case 0: return std::get<bool>(value) ? "b:1" : "b:0";
        case 1: return "i32:" + std::to_string(std::get<std::int32_t>(value));
        case 2: return "i64:" + std::to_string(std::get<std::int64_t>(value));
        case 3: return "f:" + shortest(std::get<float>(value));
        case 4: return "d:" + shortest(std::get<double>(value));
        default: return "s:" + std::get<std::string>(value);
    }
}

std::optional<core::TagValue> decodeHistoryValue(std::string_view text) {
    // Only the first colon splits, so a string that holds colons survives: s:a:b gives back a:b.
    const auto colon = text.find(':');
    if (text.empty() || colon == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = text.substr(0, colon);
    const std::string_view rest = text.substr(colon + 1);
    if (prefix == "b") return core::TagValue(rest == "1");
    if (prefix == "i32") {
        if (auto v = leadingInteger<std::int32_t>(rest)) return core::TagValue(*v);
        return std::nullopt;
    }
    if (prefix == "i64") {
        if (auto v = leadingInteger<std::int64_t>(rest)) return core::TagValue(*v);
        return std::nullopt;
    }
    if (prefix == "f") {
        if (auto v = leadingFloat<float>(rest)) return core::TagValue(*v);
        return std::nullopt;
    }
    if (prefix == "d") {
        if (auto v = leadingFloat<double>(rest)) return core::TagValue(*v);
        return std::nullopt;
    }
    if (prefix == "s") return core::TagValue(std::string(rest));
    return std::nullopt;
}

namespace {

// Index just after blanks and comments starting at i.
std::size_t skipBlanksAndComments(std::string_view sql, std::size_t i) {
    while (i < sql.size()) {
        if (isSqlBlank(sql[i])) {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            const auto nl = sql.find('\n', i);
            i = nl == std::string_view::npos ? sql.size() : nl;
        } else if (sql.substr(i, 2) == "/*") {
            const auto close = sql.find("*/", i + 2);
            i = close == std::string_view::npos ? sql.size() : close + 2;
        } else {
            break;
        }
    }
    return i;
}

}  // namespace

std::string firstSqlKeyword(std::string_view sql) {
    std::size_t i = skipBlanksAndComments(sql, 0);
    std::string word;
    while (i < sql.size() && (std::isalpha(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) {
        word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i]))));
        ++i;
    }
    return word;
}

bool isReadOnlySql(std::string_view sql) {
    const std::string keyword = firstSqlKeyword(sql);
    if (keyword != "SELECT" && keyword != "WITH") return false;
    // A word INTO anywhere outside literals, identifiers and comments makes
    // the statement write (SELECT ... INTO OUTFILE / INTO new_table).
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            // A doubled quote needs no special case: 'it''s' is read as two literals side by side,
            // and both are skipped.
            const auto close = sql.find(c, i + 1);
            if (close == std::string_view::npos) return true;
            i = close + 1;
        } else if (sql.substr(i, 2) == "--" || sql.substr(i, 2) == "/*" || c == '#') {
            if (c == '#' || sql[i] == '-') {
                const auto nl = sql.find('\n', i);
                i = nl == std::string_view::npos ? sql.size() : nl + 1;
            } else {
                const auto close = sql.find("*/", i + 2);
                i = close == std::string_view::npos ? sql.size() : close + 2;
            }
        } else if (isSqlWordStart(c)) {
            std::size_t j = i;
            while (j < sql.size() && isSqlWordChar(sql[j])) ++j;
            // The whole word is taken before comparing, so INTO_LOG or INTO2 does not match.
            const std::string_view word = sql.substr(i, j - i);
            if (word.size() == 4 && std::toupper(static_cast<unsigned char>(word[0])) == 'I' &&
                std::toupper(static_cast<unsigned char>(word[1])) == 'N' &&
                std::toupper(static_cast<unsigned char>(word[2])) == 'T' &&
                std::toupper(static_cast<unsigned char>(word[3])) == 'O')
                return false;
            i = j;
        } else {
            ++i;
        }
    }
    return true;
}

// Copies the statement piece by piece, replaces each :name outside literals, double-quoted names
// and comments, and collects the values in placeholder order. A name used twice is bound twice: :a
// + :a becomes $1 + $2, or ? + ?, with two values. Entries of params that the statement does not
// name are ignored.
BoundSql bindNamedParameters(std::string_view sql, const QueryParams& params, PlaceholderStyle style) {
    BoundSql out;
    out.sql.reserve(sql.size());
    std::size_t i = 0;
    auto copyUntil = [&](std::size_t end) {
        out.sql.append(sql.substr(i, end - i));
        i = end;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'') {
            std::size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == '\'') {
                    if (j + 1 < sql.size() && sql[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            copyUntil(j < sql.size() ? j + 1 : sql.size());
        } else if (c == '"') {
            const auto close = sql.find('"', i + 1);
            copyUntil(close == std::string_view::npos ? sql.size() : close + 1);
        } else if (sql.substr(i, 2) == "--") {
            const auto nl = sql.find('\n', i);
            copyUntil(nl == std::string_view::npos ? sql.size() : nl + 1);
        } else if (sql.substr(i, 2) == "/*") {
            const auto close = sql.find("*/", i + 2);
            copyUntil(close == std::string_view::npos ? sql.size() : close + 2);
        } else if (sql.substr(i, 2) == "::") {
            // Both colons of a PostgreSQL cast go out together; taken singly, the second one in
            // x::text would start a parameter called text.
            copyUntil(i + 2);
        } else if (c == ':' && i + 1 < sql.size() && isSqlWordStart(sql[i + 1])) {
            std::size_t j = i + 1;
            while (j < sql.size() && isSqlWordChar(sql[j])) ++j;
            const std::string name(sql.substr(i + 1, j - i - 1));
            const auto it = params.find(name);
            if (it == params.end()) throw std::runtime_error("missing value for query parameter ':" + name + "'");
            out.values.push_back(it->second);
            if (style == PlaceholderStyle::Question)
                out.sql.push_back('?');
            else
                out.sql += "$" + std::to_string(out.values.size());
            i = j;
        } else {
            out.sql.push_back(c);
            ++i;
        }
    }
    return out;
}

std::string castNumberSql(SqlDialect dialect, const std::string& column, int position) {
    const std::string pos = std::to_string(position);
    switch (dialect) {
        case SqlDialect::SQLite: return "CAST(substr(" + column + ", " + pos + ") AS REAL)";
        case SqlDialect::MariaDB: return "CAST(SUBSTRING(" + column + ", " + pos + ") AS DOUBLE)";
        case SqlDialect::PostgreSQL: return "CAST(SUBSTRING(" + column + " FROM " + pos + ") AS DOUBLE PRECISION)";
    }
    return column;
}

std::string numericValueSql(SqlDialect dialect, const std::string& column) {
    // CASE takes the first branch that matches, so this test must come first: d:inf and f:nan
    // would otherwise match their prefix and be cast.
    std::string s = "CASE WHEN " + column + " LIKE '%nan%' OR " + column + " LIKE '%inf%' THEN NULL";
    // SQL substrings count from 1, so a two-character prefix puts the number at position 3 and the
    // four-character ones below at position 5. b:1 thus counts as 1.
    for (const char* prefix : {"d:", "f:", "b:"})
        s += " WHEN " + column + " LIKE '" + prefix + "%' THEN " + castNumberSql(dialect, column, 3);
    for (const char* prefix : {"i32:", "i64:"})
        s += " WHEN " + column + " LIKE '" + prefix + "%' THEN " + castNumberSql(dialect, column, 5);
    return s + " ELSE NULL END";
}

// Pads the seconds with zeros to twelve digits, so that text order equals time order for values
// from 0 up: unpadded, 999 would sort after 1000.
std::string packedTimestampSql(SqlDialect dialect, const std::string& column) {
    switch (dialect) {
        case SqlDialect::SQLite: return "substr('000000000000' || CAST(" + column + " AS TEXT), -12)";
        case SqlDialect::MariaDB: return "LPAD(CAST(" + column + " AS CHAR), 12, '0')";
        case SqlDialect::PostgreSQL: return "LPAD(" + column + "::text, 12, '0')";
    }
    return column;
}

// Takes what follows the bar: 000000001000|21.5 gives 21.5. That part must be the bare number,
// since a type prefix in front of it would leave nothing to parse.
std::optional<double> unpackFirstLast(std::string_view packed) {
    const auto bar = packed.find('|');
    if (packed.empty() || bar == std::string_view::npos) return std::nullopt;
    return leadingFloat<double>(packed.substr(bar + 1));
}

BucketLayout bucketLayout(std::int64_t start, std::int64_t end, std::int32_t buckets) {
    BucketLayout l;
    l.startSeconds = ticksToSeconds(start);
    l.endSeconds = ticksToSeconds(end);
    // The bucket count and the span are both raised to at least 1, which keeps the division
    // defined and the width positive for an empty or reversed range.
    const std::int64_t n = buckets < 1 ? 1 : buckets;
    std::int64_t span = l.endSeconds - l.startSeconds;
    if (span < 1) span = 1;
    // Rounds up so that n buckets of this width cover the whole span: 100 s in 7 buckets gives
    // (100 + 6) / 7 = 15, and 7 * 15 = 105. Asking for 60 buckets over 10 s gives width 1, so
    // fewer than 60 are used.
    l.width = (span + n - 1) / n;
    if (l.width < 1) l.width = 1;
    return l;
}

std::optional<HistoryBucket> bucketFromRow(const AggregateRow& row, const BucketLayout& layout) {
    if (row.countAny < 1) return std::nullopt;
    HistoryBucket b;
    // Start of the bucket: with a start of 1000 s and a width of 15, index 2 gives 1030 s, which
    // is then turned into ticks.
    b.timestamp = (layout.startSeconds + layout.width * row.bucketIndex) * kTicksPerSecond;
    b.goodCount = row.goodCount;
    b.badCount = row.badCount;
    // With no good value the bucket is still returned, marked Bad and with its two quality counts,
    // while min, max and the others stay empty.
    if (row.countGood < 1) {
        b.quality = core::TagQuality::Bad;
        b.count = 0;
        return b;
    }
    b.quality = core::TagQuality::Good;
    b.count = row.countGood;
    b.min = row.minVal;
    b.max = row.maxVal;
    b.avg = row.avgVal;
    b.first = unpackFirstLast(row.firstPacked);
    b.last = unpackFirstLast(row.lastPacked);
    return b;
}

// A text that does not parse as its column's number is returned as a string instead of being
// dropped, so an integer column holding 9223372036854775808, one above the 64-bit maximum, keeps
// all its digits.
nlohmann::json jsonValueFromText(ColumnKind kind, std::string_view text) {
    switch (kind) {
        case ColumnKind::Integer:
            if (auto v = leadingInteger<std::int64_t>(text)) return *v;
            return std::string(text);
        case ColumnKind::Real:
            if (auto v = leadingFloat<double>(text)) return *v;
            return std::string(text);
        case ColumnKind::Boolean: return text == "t" || text == "true" || text == "1";
        default: return std::string(text);
    }
}

std::string jsonParameterText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    // Tested before the signed case because the library also counts unsigned numbers as integers,
    // and a value above the signed maximum would not survive being read as one.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) return shortestDouble(value.get<double>());
    return value.dump();
}

void requireWriteSql(const std::string& sql) {
    const std::string keyword = firstSqlKeyword(sql);
    if (keyword != "INSERT" && keyword != "UPDATE" && keyword != "DELETE")
        throw std::runtime_error("runNonQuery is restricted to INSERT/UPDATE/DELETE; got '" + keyword + "'");
}

const char* tlsModeName(TlsMode mode) {
    switch (mode) {
        case TlsMode::Off: return "off";
        case TlsMode::Prefer: return "prefer";
        case TlsMode::Require: return "require";
        case TlsMode::VerifyFull: return "verify-full";
        // Also catches numbers outside the enum, so the result is never null.
        default: return "invalid";
    }
}

}  // namespace ostrel::historian

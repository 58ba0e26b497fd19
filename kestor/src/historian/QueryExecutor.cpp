#include <algorithm>
#include "historian/QueryExecutor.h"
#include "historian/HistorySql.h"
#include "historian/SqliteDeadline.h"
#include "platform/LogText.h"

#include <cctype>
#include <map>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <spdlog/spdlog.h>

namespace ostrel::reporting {

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// End of a single-quoted literal starting at i (index after its closing quote), npos when unterminated.
// With backslashEscapes a backslash escapes the character after it (MariaDB, PostgreSQL's E'...').
std::size_t literalEnd(std::string_view s, std::size_t i, bool backslashEscapes = false) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (backslashEscapes && s[j] == '\\') {
            ++j;
            continue;
        }
        if (s[j] != '\'') continue;
        if (j + 1 < s.size() && s[j + 1] == '\'') {
            ++j;
            continue;
        }
        return j + 1;
    }
    return std::string_view::npos;
}

// End of a quoted name starting at i (index after its closing mark), npos when unterminated.
std::size_t quotedNameEnd(std::string_view s, std::size_t i) {
    const char close = s[i] == '[' ? ']' : s[i];
    const auto at = s.find(close, i + 1);
    return at == std::string_view::npos ? at : at + 1;
}

// End of a dollar-quoted body ($$...$$ or $tag$...$tag$) starting at i (index after its closing tag);
// npos when i does not open one or the body is unterminated.
std::size_t dollarBodyEnd(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    if (j < s.size() && historian::isSqlWordStart(s[j]))
        while (j < s.size() && historian::isSqlWordChar(s[j])) ++j;
    if (j >= s.size() || s[j] != '$') return std::string_view::npos;
    const std::string_view tag = s.substr(i, j - i + 1);
    const auto close = s.find(tag, j + 1);
    return close == std::string_view::npos ? close : close + tag.size();
}

bool opensDollarBody(std::string_view s, std::size_t i) {
    return s[i] == '$' && (i == 0 || !historian::isSqlWordChar(s[i - 1])) &&
           dollarBodyEnd(s, i) != std::string_view::npos;
}

// The word or mark at i, after blanks: empty at the end of the text.
std::string tokenAt(std::string_view s, std::size_t i) {
    while (i < s.size() && historian::isSqlBlank(s[i])) ++i;
    if (i >= s.size()) return {};
    if (!historian::isSqlWordStart(s[i])) return std::string(1, s[i]);
    std::size_t j = i;
    while (j < s.size() && historian::isSqlWordChar(s[j])) ++j;
    return upper(s.substr(i, j - i));
}

// Whether LIMIT or FETCH, between the token before it and the one after, is a column or table name
// rather than the clause: one a clause cannot stand beside. Anything else counts as the clause.
bool nameNotClause(const std::string& word, const std::string& before, const std::string& after) {
    if (word == "FETCH" && after != "FIRST" && after != "NEXT") return true;
    static constexpr std::string_view kBeforeName[] = {"SELECT", "DISTINCT", "BY",  "AS",   "FROM",
                                                       "JOIN",   "WHERE",    "AND", "OR",   "NOT",
                                                       "ON",     "HAVING",   "WHEN", "THEN", "ELSE"};
    if (before.size() == 1 && std::string_view(".,=<>+-/%|").find(before[0]) != std::string_view::npos) return true;
    if (std::ranges::find(kBeforeName, before) != std::end(kBeforeName)) return true;
    return after.empty() || after == "," || after == ";" || after == "FROM" || after == "AS";
}

// Whether a comment-free text is a query whose outermost level has no row limit of its own. A LIMIT
// inside parentheses (a sub-query, a common table expression) bounds that part only; a text that is
// no query, or whose WITH leads to a write, is left alone; so is one whose nesting this scan cannot follow
// to the end (a dialect's escapes it does not know), since a misplaced clause would break it.
bool outerQueryUnlimited(std::string_view s, bool dollarQuotes) {
    int depth = 0;
    bool firstWord = true;
    bool kindKnown = false;
    std::string before;  // the token before this one: a word, a mark, or "'" for a literal or quoted name
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (historian::isSqlBlank(c)) {
            ++i;
            continue;
        }
        if (c == '\'') {
            i = literalEnd(s, i);
            if (i == std::string_view::npos) return false;
            before = "'";
        } else if (c == '"' || c == '`' || c == '[') {
            i = quotedNameEnd(s, i);
            if (i == std::string_view::npos) return false;
            before = "'";
        } else if (dollarQuotes && opensDollarBody(s, i)) {
            i = dollarBodyEnd(s, i);
            before = "'";
        } else if (c == '(' || c == ')') {
            depth += c == '(' ? 1 : -1;
            if (depth < 0) return false;
            ++i;
            before = std::string(1, c);
        } else if (historian::isSqlWordStart(c)) {
            std::size_t j = i;
            while (j < s.size() && historian::isSqlWordChar(s[j])) ++j;
            const std::string word = upper(s.substr(i, j - i));
            i = j;
            const std::string wordBefore = std::exchange(before, word);
            if (firstWord) {
                if (word != "SELECT" && word != "WITH") return false;
                firstWord = false;
                kindKnown = word == "SELECT";
                continue;
            }
            if (depth != 0) continue;
            if (!kindKnown) {
                if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE" || word == "MERGE")
                    return false;
                kindKnown = word == "SELECT";
            }
            if ((word == "LIMIT" || word == "FETCH") && !nameNotClause(word, wordBefore, tokenAt(s, i))) return false;
        } else {
            // A number is a value as a name is; any other mark stands for itself.
            before = std::isdigit(static_cast<unsigned char>(c)) ? "0" : std::string(1, c);
            ++i;
        }
    }
    return !firstWord && depth == 0;
}

// Whether every literal of the text ends at the same place whether or not a backslash escapes the
// character after it, as the dialects differ there.
bool backslashReadingsAgree(std::string_view sql, bool dollarQuotes) {
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'') {
            const auto end = literalEnd(sql, i);
            if (end != literalEnd(sql, i, true)) return false;
            if (end == std::string_view::npos) return true;
            i = end;
        } else if (c == '"') {
            const auto close = sql.find('"', i + 1);
            if (close == std::string_view::npos) return true;
            i = close + 1;
        } else if (dollarQuotes && opensDollarBody(sql, i)) {
            i = dollarBodyEnd(sql, i);
        } else if (sql.substr(i, 2) == "--") {
            const auto nl = sql.find('\n', i);
            if (nl == std::string_view::npos) return true;
            i = nl;
        } else if (sql.substr(i, 2) == "/*") {
            const auto close = sql.find("*/", i + 2);
            if (close == std::string_view::npos) return true;
            i = close + 2;
        } else {
            ++i;
        }
    }
    return true;
}

constexpr const char* kBlocked[] = {"PRAGMA", "ATTACH", "DETACH", "INSERT", "UPDATE", "DELETE",
                                    "DROP",   "CREATE", "ALTER",  "REPLACE", "VACUUM"};

}  // namespace

std::string QueryExecutor::stripComments(std::string_view sql, bool dollarQuotes) {
    std::string out;
    out.reserve(sql.size());
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'') {
            const auto end = literalEnd(sql, i);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end;
            out.append(sql.substr(i, stop - i));
            i = stop;
        } else if (c == '"') {
            const auto close = sql.find('"', i + 1);
            const std::size_t stop = close == std::string_view::npos ? sql.size() : close + 1;
            out.append(sql.substr(i, stop - i));
            i = stop;
        } else if (dollarQuotes && opensDollarBody(sql, i)) {
            // A dollar-quoted body is a literal: "--" or "/*" in it opens no comment.
            const auto stop = dollarBodyEnd(sql, i);
            out.append(sql.substr(i, stop - i));
            i = stop;
        } else if (sql.substr(i, 2) == "--") {
            const auto nl = sql.find('\n', i);
            i = nl == std::string_view::npos ? sql.size() : nl;
        } else if (sql.substr(i, 2) == "/*") {
            const auto close = sql.find("*/", i + 2);
            i = close == std::string_view::npos ? sql.size() : close + 2;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

bool QueryExecutor::containsKeyword(std::string_view sql, std::string_view keyword) {
    const std::string want = upper(keyword);
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'') {
            const auto end = literalEnd(sql, i);
            if (end == std::string_view::npos || end >= sql.size()) return false;
            i = end;
        } else if (c == '"') {
            const auto close = sql.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            i = close + 1;
        } else if (historian::isSqlWordStart(c)) {
            std::size_t j = i;
            while (j < sql.size() && historian::isSqlWordChar(sql[j])) ++j;
            if (upper(sql.substr(i, j - i)) == want) return true;
            i = j;
        } else {
            ++i;
        }
    }
    return false;
}

void QueryExecutor::validate(std::string_view sql) {
    const std::string s = stripComments(sql);
    std::size_t a = 0, b = s.size();
    while (a < b && historian::isSqlBlank(s[a])) ++a;
    while (b > a && historian::isSqlBlank(s[b - 1])) --b;
    const std::string_view t(s.data() + a, b - a);
    if (t.empty()) throw InvalidQueryError("QueryExecutor: empty SQL");
    if (t.size() < 6 || upper(t.substr(0, 6)) != "SELECT")
        throw InvalidQueryError("QueryExecutor: only SELECT statements are allowed");
    if (t.size() > 6 && historian::isSqlWordChar(t[6])) throw InvalidQueryError("QueryExecutor: malformed SELECT keyword");
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\'') {
            const auto end = literalEnd(s, i);
            if (end == std::string::npos) break;
            i = end;
        } else if (c == '"') {
            const auto close = s.find('"', i + 1);
            if (close == std::string::npos) break;
            i = close + 1;
        } else if (c == ';') {
            for (std::size_t j = i + 1; j < s.size(); ++j)
                if (!historian::isSqlBlank(s[j])) throw InvalidQueryError("QueryExecutor: statement chaining (;) not allowed");
            break;
        } else {
            ++i;
        }
    }
    for (const char* keyword : kBlocked)
        if (containsKeyword(s, keyword))
            throw InvalidQueryError(std::string("QueryExecutor: blocked keyword '") + keyword + "'");
}

std::vector<std::string> QueryExecutor::parameterNames(std::string_view sql) {
    const std::string s = stripComments(sql);
    std::vector<std::string> names;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'') {
            const auto end = literalEnd(s, i);
            if (end == std::string::npos) break;
            i = end;
        } else if (c == '"') {
            const auto close = s.find('"', i + 1);
            if (close == std::string::npos) break;
            i = close + 1;
        } else if (c == ':' && i + 1 < s.size() && historian::isSqlWordStart(s[i + 1])) {
            std::size_t j = i + 1;
            while (j < s.size() && historian::isSqlWordChar(s[j])) ++j;
            std::string name = s.substr(i + 1, j - i - 1);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
            i = j;
        } else {
            ++i;
        }
    }
    return names;
}

std::string QueryExecutor::applyLimit(std::string_view sql, std::uint64_t maxRows, bool dollarQuotes) {
    // A literal that ends elsewhere where a backslash escapes a quote hides where its comments are.
    if (!backslashReadingsAgree(sql, dollarQuotes)) return std::string(sql);
    // Comments are dropped first, so the clause can never land inside one.
    std::string t = stripComments(sql, dollarQuotes);
    if (!outerQueryUnlimited(t, dollarQuotes)) return std::string(sql);
    std::size_t a = 0, b = t.size();
    while (a < b && historian::isSqlBlank(t[a])) ++a;
    while (b > a && historian::isSqlBlank(t[b - 1])) --b;
    t = t.substr(a, b - a);
    bool semicolon = false;
    if (!t.empty() && t.back() == ';') {
        semicolon = true;
        t.pop_back();
        while (!t.empty() && historian::isSqlBlank(t.back())) t.pop_back();
    }
    t += " LIMIT " + std::to_string(maxRows);
    if (semicolon) t += ";";
    return t;
}

std::string QueryExecutor::encodeBase64(std::string_view bytes) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
        out += table[n & 63];
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::string> QueryExecutor::uniqueColumnKeys(const std::vector<std::string>& labels) {
    std::vector<std::string> keys;
    std::map<std::string, int> seen;
    for (const auto& label : labels) {
        std::string key = label;
        for (int n = ++seen[label]; n > 1 && seen.contains(key); ++n) key = label + "_" + std::to_string(n);
        seen.emplace(key, 1);
        keys.push_back(std::move(key));
    }
    return keys;
}

QueryResult QueryExecutor::run(SQLite::Database& db, const NamedQueryRequest& request) {
    validate(request.sql);
    const auto names = parameterNames(request.sql);
    for (const auto& name : names)
        if (!request.parameters.contains(name))
            throw InvalidQueryError("QueryExecutor: missing value for parameter ':" + name + "'");
    // One row past the cap tells a cut result from a complete one.
    const std::uint64_t limit = request.maxRows == UINT64_MAX ? request.maxRows : request.maxRows + 1;
    const std::string text = applyLimit(request.sql, limit);
    // The text is the project's query: its line breaks must not start log lines of their own.
    spdlog::debug("[QueryExecutor] Executing: {}", platform::sanitizedForLog(text, 500));
    const auto deadline = request.deadline.value_or(std::chrono::steady_clock::now() + kDefaultQueryTime);
    historian::SqliteDeadline guard(db.getHandle(), deadline, request.stop);
    QueryResult result;
    try {
        SQLite::Statement q(db, text);
        for (const auto& name : names) {
            const auto& v = request.parameters.at(name);
            const std::string key = ":" + name;
            const int index = q.getIndex(key.c_str());
            if (index == 0) continue;
            if (v.is_null())
                q.bind(index);
            else if (v.is_string())
                q.bind(index, v.get<std::string>());
            else if (v.is_boolean())
                q.bind(index, v.get<bool>() ? 1 : 0);
            else if (v.is_number_unsigned())
                q.bind(index, static_cast<std::int64_t>(v.get<std::uint64_t>()));
            else if (v.is_number_integer())
                q.bind(index, v.get<std::int64_t>());
            else if (v.is_number_float())
                q.bind(index, v.get<double>());
            else
                throw InvalidQueryError("QueryExecutor: unsupported parameter type for ':" + name + "'");
        }
        const int cols = q.getColumnCount();
        for (int c = 0; c < cols; ++c) result.labels.push_back(q.getColumnName(c));
        result.keys = uniqueColumnKeys(result.labels);
        std::uint64_t bytes = 0;
        while (q.executeStep()) {
            if (result.rows.size() >= request.maxRows) {
                result.truncated = true;
                break;
            }
            nlohmann::json row = nlohmann::json::object();
            std::uint64_t rowBytes = 0;
            for (int c = 0; c < cols; ++c) {
                const auto col = q.getColumn(c);
                nlohmann::json v;
                switch (col.getType()) {
                    case SQLITE_INTEGER: v = col.getInt64(); rowBytes += 8; break;
                    case SQLITE_FLOAT: v = col.getDouble(); rowBytes += 8; break;
                    case SQLITE_TEXT:
                        v = col.getString();
                        rowBytes += static_cast<std::uint64_t>(col.getBytes());
                        break;
                    case SQLITE_BLOB:
                        v = encodeBase64(std::string_view(static_cast<const char*>(col.getBlob()),
                                                          static_cast<std::size_t>(col.getBytes())));
                        rowBytes += v.get_ref<const std::string&>().size();
                        break;
                    default: v = nullptr; break;
                }
                rowBytes += result.keys[static_cast<std::size_t>(c)].size();
                row[result.keys[static_cast<std::size_t>(c)]] = std::move(v);
            }
            if (request.maxBytes != 0 && bytes + rowBytes > request.maxBytes) {
                result.truncated = true;
                break;
            }
            bytes += rowBytes;
            result.rows.push_back(std::move(row));
        }
    } catch (const SQLite::Exception&) {
        if (guard.stopped()) throw QueryInterruptedError("QueryExecutor: the query was stopped", true);
        if (guard.timedOut())
            throw QueryInterruptedError("QueryExecutor: the query did not finish within its time limit", false);
        throw;
    }
    return result;
}

std::vector<nlohmann::json> QueryExecutor::execute(SQLite::Database& db, const NamedQueryRequest& request) {
    return run(db, request).rows;
}

}  // namespace ostrel::reporting

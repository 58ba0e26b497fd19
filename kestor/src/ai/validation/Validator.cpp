/*
 * Validates scripts, expressions, SQL, UDT definitions and draft files, and collects the findings
 * in a ValidationResult. validateDraftFile picks the check from the file's path and merges its
 * result; the other checks can also be called directly. Cheap checks of size and encoding come
 * before the engines and the database are asked. Where such a service is missing or does not
 * answer, the text is left unchecked and stays ok, mostly with a warning saying so. The services,
 * the catalog and the cached script API are read under one mutex and copied out, so slow calls run
 * without the lock.
 */
#include "ai/validation/Validator.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

#include "ai/validation/ComponentCatalogText.h"
#include "core/TagManager.h"
#include "expressions/CompiledExpression.h"
#include "historian/HistorySql.h"
#include "historian/QueryExecutor.h"
#include "platform/BoundedJson.h"
#include "platform/Utf8.h"
#include "scripting/ScriptEngine.h"
#include "udt/UdtManager.h"
#include "platform/LogText.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// Applies to one wait on the scripting engine. validateScript can wait twice, for the syntax check
// and then for an API description not yet cached, so it may block for about ten seconds.
constexpr auto kEngineWait = std::chrono::seconds(5);

// Plain ASCII ranges keep the result independent of the locale. Bytes of multi-byte UTF-8
// characters are not word bytes, so a boundary falls between "a" and a following "é".
bool isWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_';
}

bool isIdentStart(char c) { return isWordByte(c) && !(c >= '0' && c <= '9'); }

json findingJson(const ValidationFinding& f) {
    json j = {{"message", f.message}};
    // Line and column count from 1, so 0 means the position is unknown and the key is left out.
    if (f.line > 0) j["line"] = f.line;
    if (f.col > 0) j["col"] = f.col;
    return j;
}

// Word boundary as a regular expression's \b sees it.
bool wordBoundaryAt(std::string_view text, std::size_t pos) {
    // pos may equal text.size(); both ends of the text count as non-word bytes.
    const bool before = pos > 0 && isWordByte(text[pos - 1]);
    const bool after = pos < text.size() && isWordByte(text[pos]);
    return before != after;
}

// Every whole-word occurrence of `name` replaced, left to right, in one pass.
std::string replaceWholeWord(const std::string& text, const std::string& name, const std::string& with) {
    // An empty name would match without moving i forward, and the loop would not end.
    if (name.empty()) return text;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Both ends of the match must be word boundaries: replacing "a" by "0" in "a + ab" gives
        // "0 + ab". The inserted text is not scanned again.
        if (text.compare(i, name.size(), name) == 0 && wordBoundaryAt(text, i) && wordBoundaryAt(text, i + name.size())) {
            out += with;
            i += name.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

struct DottedName {
    std::size_t offset = 0;
    std::string name;  // "ostrel.a.b"
};

// "ostrel" at a word start followed by one or more ".identifier", left to right, without overlap.
std::vector<DottedName> scanOstrelNames(std::string_view text) {
    std::vector<DottedName> found;
    constexpr std::string_view kRoot = "ostrel";
    std::size_t i = 0;
    while ((i = text.find(kRoot, i)) != std::string_view::npos) {
        if (!wordBoundaryAt(text, i)) {
            ++i;
            continue;
        }
        std::size_t j = i + kRoot.size();
        std::size_t end = j;
        // A segment counts when an identifier start follows the dot. "ostrel.tag.read(x)" gives
        // "ostrel.tag.read", and "ostrel.a.1b" stops at "ostrel.a".
        while (j + 1 < text.size() && text[j] == '.' && isIdentStart(text[j + 1])) {
            j += 2;
            while (j < text.size() && isWordByte(text[j])) ++j;
            end = j;
        }
        // No segment followed, so a bare "ostrel" or "ostrel." is not recorded.
        if (end == i + kRoot.size()) {
            ++i;
            continue;
        }
        found.push_back({i, std::string(text.substr(i, end - i))});
        i = end;
    }
    return found;
}

bool isTagNameByte(char c) { return isWordByte(c) || c == '-' || c == ' '; }

// Quoted "[Provider]path" texts, left to right, without overlap; each once.
std::vector<std::string> scanQuotedTagPaths(std::string_view text) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    std::size_t i = 0;
    while (i < text.size()) {
        const char q = text[i];
        // A candidate starts at a quote directly followed by '['. When a later test fails, the
        // scan moves on by one byte, so a quote inside the rejected text can still open a match.
        if ((q != '"' && q != '\'') || i + 1 >= text.size() || text[i + 1] != '[') {
            ++i;
            continue;
        }
        std::size_t j = i + 2;
        while (j < text.size() && isTagNameByte(text[j])) ++j;
        if (j == i + 2 || j >= text.size() || text[j] != ']') {
            ++i;
            continue;
        }
        ++j;
        const std::size_t restStart = j;
        while (j < text.size() && text[j] != '"' && text[j] != '\'' && text[j] != '\r' && text[j] != '\n') ++j;
        // Needs a non-empty path and a closing quote on the same line; a quote of either kind ends
        // it.
        if (j == restStart || j >= text.size() || (text[j] != '"' && text[j] != '\'')) {
            ++i;
            continue;
        }
        // Leaves out both quotes. For "[default]Pump/Run" with the opening quote at 0, the closing
        // one is at j = 18, so 17 bytes are taken from index 1.
        std::string path(text.substr(i + 1, j - i - 1));
        if (seen.insert(path).second) paths.push_back(std::move(path));
        i = j + 1;
    }
    return paths;
}

}  // namespace

std::pair<std::int32_t, std::int32_t> lineAndColumn(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::int32_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    return {line, static_cast<std::int32_t>(offset - lineStart + 1)};
}

void ValidationResult::addError(std::string message, std::int32_t line, std::int32_t col) {
    // Set before the limit is tested, so a result with a full error list still fails even though
    // the message is dropped.
    ok = false;
    if (errors.size() < kMaxFindings) errors.push_back({line, col, std::move(message)});
}

void ValidationResult::addWarning(std::string message, std::int32_t line, std::int32_t col) {
    if (warnings.size() < kMaxFindings) warnings.push_back({line, col, std::move(message)});
}

void ValidationResult::merge(const ValidationResult& other) {
    // The flag is taken over separately, because the errors behind it may not fit into this list.
    if (!other.ok) ok = false;
    for (const auto& f : other.errors)
        if (errors.size() < kMaxFindings) errors.push_back(f);
    for (const auto& f : other.warnings)
        if (warnings.size() < kMaxFindings) warnings.push_back(f);
}

std::string ValidationResult::toText(std::size_t max) const {
    std::string out;
    for (std::size_t i = 0; i < errors.size() && i < max; ++i) {
        if (i > 0) out += "\n";
        const auto& f = errors[i];
        if (f.line > 0) {
            out += "line " + std::to_string(f.line);
            if (f.col > 0) out += ":" + std::to_string(f.col);
            out += ": ";
        }
        out += f.message;
    }
    if (errors.size() > max) out += "\n... and more";
    return out;
}

json ValidationResult::toJson() const {
    json e = json::array();
    json w = json::array();
    for (const auto& f : errors) e.push_back(findingJson(f));
    for (const auto& f : warnings) w.push_back(findingJson(f));
    return {{"ok", ok}, {"errors", std::move(e)}, {"warnings", std::move(w)}};
}

Validator::Validator() {
    // With exceptions turned off, a failed parse returns a discarded value. The catalog then
    // becomes an empty object, which validateScreen answers with a warning instead of type checks.
    json parsed = json::parse(componentCatalogText(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        spdlog::error("[Ondira] The embedded component catalog could not be parsed; screens cannot be validated.");
        catalog_ = json::object();
    } else {
        catalog_ = std::move(parsed);
    }
}

void Validator::setServices(ValidatorServices services) {
    std::lock_guard lock(mutex_);
    services_ = std::move(services);
    // The cached description came from the previous engine; kept, it would go on answering for the
    // new one.
    apiCache_.reset();
}

// Returns a copy, so a caller can use the services without holding the lock while another thread
// replaces them.
ValidatorServices Validator::services() const {
    std::lock_guard lock(mutex_);
    return services_;
}

json Validator::catalog() const {
    std::lock_guard lock(mutex_);
    return catalog_;
}

std::optional<json> Validator::scriptApi() const {
    {
        // The inner scope releases the lock before services() takes the same mutex, and keeps
        // other threads from waiting while the engine answers.
        std::lock_guard lock(mutex_);
        if (apiCache_) return apiCache_;
    }
    const auto engine = services().scriptEngine;
    if (!engine) return std::nullopt;
    struct Reply {
        std::string text;
        bool ok = false;
    };
    // The promise is shared with the callback, which may run after the wait below has given up and
    // this function has returned. A promise on the stack would be gone by then.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    try {
        engine->describeApi([promise](const std::string& text, bool ok, const std::string&) {
            try {
                // set_value throws if the promise already holds a value; the catch keeps that out
                // of the engine's thread of control.
                promise->set_value({text, ok});
            } catch (...) {
            }
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Failures are not cached, here or below, so the next call asks the engine again.
    if (future.wait_for(kEngineWait) != std::future_status::ready) return std::nullopt;
    const auto reply = future.get();
    if (!reply.ok) return std::nullopt;
    json parsed = json::parse(reply.text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    std::lock_guard lock(mutex_);
    apiCache_ = parsed;
    return parsed;
}

ValidationResult Validator::validateScript(const std::string& text, ScriptShape shape) const {
    ValidationResult r;
    if (text.size() > kMaxScriptBytes) {
        r.addError("The script is over 1 MB.");
        return r;
    }
    if (!platform::isValidUtf8(text)) {
        r.addError("The script is not valid UTF-8 text.");
        return r;
    }
    if (text.find('\0') != std::string::npos) {
        r.addError("The script contains a NUL byte.");
        return r;
    }
    // From here on, a missing, stopped or slow engine leaves just a warning. The result is then ok
    // without a syntax check, and a caller who needs to know must read the warnings.
    const auto engine = services().scriptEngine;
    if (!engine) {
        r.addWarning("The script was not syntax-checked: the scripting engine is not available.");
        return r;
    }
    // Shared for the same reason as in scriptApi: a late answer must still find a live promise.
    auto promise = std::make_shared<std::promise<scripting::ScriptEngine::SyntaxResult>>();
    auto future = promise->get_future();
    try {
        engine->checkSyntax(text,
                            shape == ScriptShape::Body ? scripting::ScriptEngine::SyntaxMode::FunctionBody
                                                       : scripting::ScriptEngine::SyntaxMode::Module,
                            [promise](const scripting::ScriptEngine::SyntaxResult& result) {
                                try {
                                    promise->set_value(result);
                                } catch (...) {
                                }
                            });
    } catch (const std::exception&) {
        r.addWarning("The script was not syntax-checked: the scripting engine is not running.");
        return r;
    }
    if (future.wait_for(kEngineWait) != std::future_status::ready) {
        r.addWarning("The script was not syntax-checked: the scripting engine did not answer in time.");
        return r;
    }
    const auto answer = future.get();
    if (answer.unavailable) {
        r.addWarning("The script was not syntax-checked: the scripting engine is not running.");
        return r;
    }
    if (!answer.ok) {
        r.addError(answer.message.empty() ? "SyntaxError" : answer.message, answer.line, answer.offset);
        return r;
    }
    // Reached with text that parsed. Both scans read the raw text, strings and comments included,
    // and add warnings, so they cannot fail the script.
    checkApiNames(text, r);
    checkTagsExist(scanQuotedTagPaths(text), r);
    return r;
}

void Validator::checkApiNames(const std::string& text, ValidationResult& result) const {
    const auto api = scriptApi();
    // Without an API description the names are passed over silently.
    if (!api || !api->is_object() || !api->contains("entries") || !(*api)["entries"].is_array()) return;
    std::map<std::string, std::string> kinds;
    for (const auto& e : (*api)["entries"])
        if (e.is_object() && e.contains("name") && e["name"].is_string())
            kinds[e["name"].get<std::string>()] =
                e.contains("kind") && e["kind"].is_string() ? e["kind"].get<std::string>() : std::string();
    std::set<std::string> reported;
    for (const auto& match : scanOstrelNames(text)) {
        // Looks up growing prefixes of the name. For "ostrel.tag.read" it tries "ostrel.tag"
        // first, then the whole name, where next is npos and substr takes the rest.
        std::size_t dot = match.name.find('.');
        while (dot != std::string::npos) {
            const std::size_t next = match.name.find('.', dot + 1);
            const std::string prefix = match.name.substr(0, next);
            const auto it = kinds.find(prefix);
            if (it == kinds.end()) {
                // One unknown prefix is reported once for the script, at the place where its first
                // full name starts. Longer prefixes are not tried after that.
                if (reported.insert(prefix).second) {
                    const auto [line, col] = lineAndColumn(text, match.offset);
                    result.addWarning("'" + prefix + "' is not part of this gateway's ostrel scripting API.", line,
                                      col);
                }
                break;
            }
            // What follows a function or namespace entry is not looked up. An entry of another
            // kind, or without one, lets the next longer prefix be checked.
            if (it->second == "function" || it->second == "namespace") break;
            dot = next;
        }
    }
}

void Validator::checkTagsExist(const std::vector<std::string>& paths, ValidationResult& result) const {
    const auto tags = services().tagManager;
    // With no tag manager, existence cannot be judged and no warning is added.
    if (!tags) return;
    for (const auto& path : paths)
        if (!tags->hasTag(path))
            result.addWarning("Tag '" + path + "' does not exist on this gateway (it may be created later).");
}

ValidationResult Validator::validateExpression(const std::string& text) const {
    ValidationResult r;
    // Expressions share the SQL limit rather than the larger one for scripts.
    if (text.size() > kMaxSqlBytes) {
        r.addError("The expression is over 64 KB.");
        return r;
    }
    if (!platform::isValidUtf8(text)) {
        r.addError("The expression is not valid UTF-8 text.");
        return r;
    }
    // The engine is tested for presence alone; the parsing is done by the free function
    // core::validateExpression.
    if (!services().expressionEngine) {
        r.addWarning("The expression was not syntax-checked: the expression engine is not available.");
        return r;
    }
    const auto check = core::validateExpression(text);
    if (check.ok) {
        checkTagsExist(check.references, r);
        return r;
    }
    const std::string message = check.message.empty() ? "The expression could not be parsed." : check.message;
    // A negative position means the parser named no place, so the error carries no line or column.
    if (check.position < 0) r.addError(message);
    else {
        const auto [line, col] = lineAndColumn(text, static_cast<std::size_t>(check.position));
        r.addError(message, line, col);
    }
    return r;
}

ValidationResult Validator::validateSql(const std::string& sql, const std::string& database,
                                        const std::optional<std::set<std::string>>& declared) const {
    ValidationResult r;
    if (sql.size() > kMaxSqlBytes) {
        r.addError("The SQL is over 64 KB.");
        return r;
    }
    if (!platform::isValidUtf8(sql)) {
        r.addError("The SQL is not valid UTF-8 text.");
        return r;
    }
    const std::string keyword = historian::firstSqlKeyword(sql);
    if (keyword != "SELECT" && keyword != "WITH") {
        r.addError("Only a single read-only SELECT (or WITH ... SELECT) statement is allowed. Ondira never proposes "
                   "statements that change data or the schema.");
        return r;
    }
    // The rewritten copy goes to the guard alone; the parameter scan and the database probe get
    // the SQL as it was written.
    std::string guarded = sql;
    if (keyword == "WITH") {
        // The guard accepts statements that begin with SELECT; it still refuses chaining and blocked words.
        std::size_t i = 0;
        // Skips leading blanks and comments to reach the keyword. In "-- a\nWITH t AS ..." the
        // comment moves i to 5, and the four bytes there become "SELECT". The loop bound ensures
        // that four bytes remain to be replaced.
        while (i + 4 <= guarded.size()) {
            if (std::isspace(static_cast<unsigned char>(guarded[i]))) ++i;
            else if (guarded.compare(i, 2, "--") == 0) {
                const auto nl = guarded.find('\n', i);
                i = nl == std::string::npos ? guarded.size() : nl + 1;
            } else if (guarded.compare(i, 2, "/*") == 0) {
                const auto close = guarded.find("*/", i + 2);
                i = close == std::string::npos ? guarded.size() : close + 2;
            } else {
                guarded.replace(i, 4, "SELECT");
                break;
            }
        }
    }
    try {
        reporting::QueryExecutor::validate(guarded);
    } catch (const std::exception& e) {
        std::string message = e.what();
        // Removes the 15 characters of the guard's own prefix, so the message reads on from "The
        // SQL is not allowed: ".
        if (message.starts_with("QueryExecutor: ")) message.erase(0, 15);
        r.addError("The SQL is not allowed: " + message + ".");
        return r;
    }
    // An absent set skips this check, while an empty set means that no parameter is declared and
    // every name used gives a warning.
    if (declared) {
        for (const auto& name : reporting::QueryExecutor::parameterNames(sql))
            if (!declared->contains(name))
                r.addWarning("The SQL uses :" + name + " but the query does not declare a parameter named '" + name +
                             "'.");
    }
    const auto probe = services().explain;
    if (!probe) {
        r.addWarning("The SQL was not checked against the database: no probe is available.");
        return r;
    }
    SqlProbeResult result;
    try {
        result = probe(database, sql);
    } catch (const std::exception& e) {
        result = SqlProbeResult{false, true, e.what()};
    }
    // SQL that was not probed remains ok with a warning; a probe that ran and failed makes it an
    // error.
    if (!result.probed)
        r.addWarning(!result.message.empty()
                         ? result.message
                         : "The SQL was not checked against the database (" + (database.empty() ? "default" : database) +
                               "): only the historian database can be probed.");
    else if (!result.ok)
        r.addError("The database refused the query plan: " + result.message);
    return r;
}

ValidationResult Validator::validateUdt(const json& definition) const {
    ValidationResult r;
    core::UdtDefinition parsed;
    std::vector<std::string> problems;
    bool ok = false;
    try {
        ok = core::UdtManager::parseDefinition(definition, parsed, problems);
    } catch (const std::exception& e) {
        // ok is still false after a throw, so the exception text is reported with the other
        // problems.
        problems.push_back(e.what());
    }
    if (!ok) {
        for (const auto& p : problems) r.addError(p);
        // Makes sure a failed parse leaves at least one error; otherwise the result would count as
        // ok.
        if (problems.empty()) r.addError("The UDT definition could not be read.");
        return r;
    }
    const auto svc = services();
    if (svc.udtManager) {
        std::vector<std::string> errors, warnings;
        svc.udtManager->validateDefinition(parsed, errors, warnings);
        for (const auto& e : errors) r.addError(e);
        for (const auto& w : warnings) r.addWarning(w);
    } else {
        r.addWarning("The UDT was not checked against the existing definitions: the UDT manager is not available.");
    }
    // Errors from the UDT manager do not end the check, so the member expressions are still
    // examined and reported along with them.
    if (!svc.expressionEngine) return r;
    for (const auto& member : parsed.members) {
        if (member.type != "expression" || member.expression.empty()) continue;
        // Other members may be named directly in an expression. Their names are replaced by "0" so
        // that the parser sees a plain value in their place; the member's own name is left as
        // written.
        std::vector<std::string> names;
        for (const auto& other : parsed.members)
            if (!other.name.empty() && other.name != member.name) names.push_back(other.name);
        // Longer names go first, since one may contain another. With members "Flow" and "Flow
        // Rate", replacing "Flow" first would turn "Flow Rate * 2" into "0 Rate * 2"; this order
        // gives "0 * 2".
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        std::string text = member.expression;
        for (const auto& name : names) text = replaceWholeWord(text, name, "0");
        const auto check = core::validateExpression(text);
        if (!check.ok)
            r.addError("Member '" + member.name + "': the expression is not valid: " + check.message);
    }
    return r;
}

ValidationResult Validator::validateDraftFile(const std::string& path, const std::string& content) const {
    ValidationResult r;
    if (content.size() > kMaxScriptBytes) {
        r.addError("The file is over 1 MB.");
        return r;
    }
    if (!platform::isValidUtf8(content)) {
        r.addError("The file is not valid UTF-8 text.");
        return r;
    }
    std::vector<std::string> parts;
    // Splits at every slash and keeps empty parts, so a doubled slash shifts the parts after it.
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // "projects/plant/screens/main.json" has four parts and gives "screens". With fewer parts, or
    // another first part, the folder stays empty and just the general checks apply.
    const std::string folder = parts.size() >= 4 && parts[0] == "projects" ? parts[2] : std::string();
    const bool isJson = path.ends_with(".json");
    const bool isScript = path.ends_with(".py");
    json parsed;
    // Depth is tested on the raw text, before a value is built that the checks below would walk
    // recursively.
    if (isJson && platform::nestsDeeperThan(content, platform::kMaxStoredJsonDepth)) {
        r.addError("The file is not valid JSON: it nests more than " + std::to_string(platform::kMaxStoredJsonDepth) +
                   " levels deep.");
        return r;
    }
    if (isJson) {
        try {
            parsed = json::parse(content);
        } catch (const json::parse_error& e) {
            const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
            const auto [line, col] = lineAndColumn(content, at);
            r.addError(std::string("The file is not valid JSON: ") + e.what(), line, col);
            return r;
        } catch (const std::exception& e) {
            r.addError(std::string("The file is not valid JSON: ") + e.what());
            return r;
        }
    }
    if (folder == "screens" && isJson) {
        r.merge(validateScreen(parsed));
    } else if (folder == "projectScripts" && isScript) {
        r.merge(validateScript(content, ScriptShape::Module));
    } else if (folder == "namedQueries") {
        // Other files in this folder have passed the size and encoding checks, and nothing more is
        // asked of them.
        if (!isJson) return r;
        if (!parsed.is_object()) {
            r.addError("A named query file must be a JSON object.");
            return r;
        }
        if (!parsed.contains("sql") || !parsed["sql"].is_string() || parsed["sql"].get<std::string>().empty()) {
            r.addError("A named query needs a non-empty string 'sql'.");
            return r;
        }
        // The check goes on after this error and the parameter errors below, so the SQL's own
        // findings appear in the same result.
        if (parsed.contains("queryType") && parsed["queryType"].is_string() && parsed["queryType"] != "select")
            r.addError("Ondira only proposes read-only named queries: 'queryType' must be \"select\".");
        // Passed on even when empty, so a query without a parameter list is warned about every
        // :name it uses.
        std::set<std::string> declaredNames;
        if (parsed.contains("parameters")) {
            if (!parsed["parameters"].is_array()) r.addError("'parameters' must be an array.");
            else
                for (const auto& p : parsed["parameters"]) {
                    if (p.is_object() && p.contains("name") && p["name"].is_string())
                        declaredNames.insert(p["name"].get<std::string>());
                    else r.addError("Each parameter needs a string 'name'.");
                }
        }
        const std::string database =
            parsed.contains("database") && parsed["database"].is_string() ? parsed["database"].get<std::string>() : "";
        r.merge(validateSql(parsed["sql"].get<std::string>(), database, declaredNames));
    } else if (isJson && !parsed.is_object() && !parsed.is_array()) {
        r.addError("The file must be a JSON object or array.");
    }
    return r;
}

// Builds a probe that has SQLite plan the query without running it. The path is captured by value,
// and each call opens its own connection, so calls share no database state.
ExplainProbe makeSqliteExplainProbe(const std::string& path, std::int64_t limitMs) {
    return [path, limitMs](const std::string& database, const std::string& sql) {
        SqlProbeResult result;
        // An empty database name means the default one. For another name, or without a path, the
        // result is returned with probed unset, which validateSql turns into a warning.
        if (path.empty() || (!database.empty() && database != "default")) return result;
        try {
            SQLite::Database db(path, SQLite::OPEN_READONLY);
            db.setBusyTimeout(250);
            const auto start = std::chrono::steady_clock::now();
            // Set after the open and before the statement is compiled. A file that cannot be
            // opened thus counts as not probed, whereas an unknown table or a syntax error counts
            // as a refusal by the database.
            result.probed = true;
            SQLite::Statement q(db, "EXPLAIN QUERY PLAN " + sql);
            for (int rows = 0; rows < 1000 && q.executeStep(); ++rows) {
                // The time is tested between rows, so a single slow step is not interrupted. After
                // row 1000 the loop ends without an error, whatever the time.
                if (rows < 999 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
                    result.ok = false;
                    result.message = "The query plan took too long to produce.";
                    break;
                }
            }
        } catch (const std::exception& e) {
            result.ok = false;
            result.message = e.what();
        }
        return result;
    };
}

// Builds a probe that lists up to 500 tables and views with their columns. It gives nullopt for a
// database other than the default one and on any SQLite failure, so a partly built list is not
// returned.
SchemaProbe makeSqliteSchemaProbe(const std::string& path) {
    return [path](const std::string& database) -> std::optional<json> {
        if (path.empty() || (!database.empty() && database != "default")) return std::nullopt;
        try {
            SQLite::Database db(path, SQLite::OPEN_READONLY);
            db.setBusyTimeout(250);
            SQLite::Statement list(db,
                                   "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT "
                                   "LIKE 'sqlite_%' ORDER BY name LIMIT 500");
            json tables = json::array();
            while (list.executeStep()) {
                const std::string name = list.getColumn(0).getString();
                std::string quoted = "\"";
                for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                quoted += "\"";
                // In the rows of table_info, column 1 is the column's name and column 2 its
                // declared type.
                SQLite::Statement info(db, "PRAGMA table_info(" + quoted + ")");
                json columns = json::array();
                while (info.executeStep())
                    columns.push_back({{"name", info.getColumn(1).getString()}, {"type", info.getColumn(2).getString()}});
                tables.push_back({{"name", name}, {"kind", list.getColumn(1).getString()}, {"columns", columns}});
            }
            return json{{"database", "default"}, {"tables", tables}};
        } catch (const std::exception& e) {
            spdlog::debug("[Ondira] Schema probe failed: {}", platform::sanitizedForLog(e.what()));
            return std::nullopt;
        }
    };
}

}  // namespace ostrel::ai

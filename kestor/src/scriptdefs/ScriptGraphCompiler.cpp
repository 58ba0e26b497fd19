#include "scriptdefs/ScriptGraphCompiler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "scriptdefs/ScriptGraph.h"

namespace ostrel::scripting {

namespace {

using Key = std::pair<std::string_view, std::string_view>;

struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(key.first);
        return a ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

// Deeper than this Python itself refuses the program (indentation, parser nesting).
constexpr int kMaxBranchDepth = 90;
constexpr int kMaxDataDepth = 180;
// A data node is written out at every input it feeds, so shared nodes grow the
// text geometrically with depth; past this the graph is refused, not built.
constexpr std::size_t kMaxBodyBytes = 4u << 20;
constexpr double kRunLimitSeconds = 5.0;

// Names, ids and types come from the project file: escaped and cut before they reach a log line.
using platform::sanitizedForLog;

struct TriggerText {
    const char* label;
    const char* head;
    const char* call;
};

TriggerText triggerText(ScriptTrigger trigger) {
    switch (trigger) {
        case ScriptTrigger::Startup: return {"Startup", "def main():", "main()"};
        case ScriptTrigger::Shutdown: return {"Shutdown", "def main():", "main()"};
        case ScriptTrigger::TagChange:
            return {"TagChange", "def on_tag_change(tag_path, new_value, old_value, quality):",
                    "on_tag_change(tag_path, new_value, old_value, quality)"};
        case ScriptTrigger::Timer: break;
    }
    return {"Scheduled", "def on_tick():", "on_tick()"};
}

constexpr TriggerText kBinding{"Binding", "def evaluate(value):", "result = evaluate(value)"};

void appendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    appendEscaped(out, text);
    out += '"';
}

// A comment ends at a line break: one inside would turn the rest into code.
void appendCommentText(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Sign, digits, optional point and digits, optional exponent; a digit on one side of the point.
bool isNumberText(std::string_view t, bool& integral) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    integral = true;
    if (i < t.size() && t[i] == '.') {
        integral = false;
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        integral = false;
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return i == t.size();
}

// The shortest text that reads back as the same double: fixed for moderate
// exponents, else scientific with a signed exponent of at least two digits.
void appendShortestDouble(std::string& out, double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (!text.empty() && text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t ePos = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, ePos))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponentText = text.substr(ePos + 1);
    if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    const int n = static_cast<int>(digits.size());
    const int e = exponent - (n - 1);  // exponent of the last digit
    const bool fixed = n == 1 ? (e >= -3 && e <= 4) : (e >= -(n + 3) && e <= 5);
    if (fixed) {
        if (e >= 0) {
            out += digits;
            out.append(static_cast<std::size_t>(e), '0');
        } else if (n > -e) {
            out.append(digits, 0, static_cast<std::size_t>(n + e));
            out += '.';
            out.append(digits, static_cast<std::size_t>(n + e));
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-e - n), '0');
            out += digits;
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
}

std::string pythonLiteral(std::string_view raw) {
    std::size_t begin = 0, end = raw.size();
    while (begin < end && isSpace(raw[begin])) ++begin;
    while (end > begin && isSpace(raw[end - 1])) --end;
    const std::string_view t = raw.substr(begin, end - begin);
    if (t.empty()) return "\"\"";
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front()) {
        // Quoted as written; a line break inside would end the line, so it is written as its escape.
        std::string out;
        for (const char c : t) {
            if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else out += c;
        }
        return out;
    }
    if (equalsNoCase(t, "true")) return "True";
    if (equalsNoCase(t, "false")) return "False";
    if (equalsNoCase(t, "null") || equalsNoCase(t, "none")) return "None";
    bool integral = false;
    if (isNumberText(t, integral)) {
        const std::string_view digits = t.front() == '+' ? t.substr(1) : t;
        if (integral) {
            std::int64_t number = 0;
            const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (ec == std::errc() && ptr == digits.data() + digits.size()) return std::to_string(number);
        }
        double number = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (ec == std::errc() && std::isfinite(number)) {
            std::string out;
            appendShortestDouble(out, number);
            return out;
        }
    }
    std::string out;
    appendQuoted(out, t);
    return out;
}

// The text of a property: strings as they are, numbers as JSON writes them,
// booleans as Python's; anything else gives the default.
std::string propText(const ScriptGraphNode& node, const char* key, std::string_view fallback) {
    if (!node.props.is_object()) return std::string(fallback);
    const auto it = node.props.find(key);
    if (it == node.props.end()) return std::string(fallback);
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
    if (it->is_number()) return it->dump();
    return std::string(fallback);
}

// Text written into a line of the program as code: a line break in it would end the line
// there and put the rest outside the function.
std::string codeProp(const ScriptGraphNode& node, const char* key, std::string_view fallback) {
    std::string text = propText(node, key, fallback);
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

enum class DataKind : std::uint8_t {
    Unknown, Value, Constant, Variable, TagValue, Random, Binary, Divide, Negate, MathCall, Call1, Call2, Clamp, Lerp,
    MapRange, Compare, Logic, Not, Select,
};

struct DataSpec {
    DataKind kind;
    const char* text;  // operator or function name
};

const std::unordered_map<std::string_view, DataSpec>& dataTable() {
    static const std::unordered_map<std::string_view, DataSpec> table{
        {"value", {DataKind::Value, ""}},
        {"constant", {DataKind::Constant, ""}},
        {"variable", {DataKind::Variable, ""}},
        {"tag-value", {DataKind::TagValue, ""}},
        {"random", {DataKind::Random, ""}},
        {"add", {DataKind::Binary, " + "}},
        {"subtract", {DataKind::Binary, " - "}},
        {"multiply", {DataKind::Binary, " * "}},
        {"divide", {DataKind::Divide, " / "}},
        {"modulo", {DataKind::Divide, " % "}},
        {"power", {DataKind::Divide, " ** "}},
        {"negate", {DataKind::Negate, ""}},
        {"sin", {DataKind::MathCall, "sin"}},
        {"cos", {DataKind::MathCall, "cos"}},
        {"tan", {DataKind::MathCall, "tan"}},
        {"sqrt", {DataKind::MathCall, "sqrt"}},
        {"floor", {DataKind::MathCall, "floor"}},
        {"ceil", {DataKind::MathCall, "ceil"}},
        {"abs", {DataKind::Call1, "abs"}},
        {"round", {DataKind::Call1, "round"}},
        {"min", {DataKind::Call2, "min"}},
        {"max", {DataKind::Call2, "max"}},
        {"clamp", {DataKind::Clamp, ""}},
        {"lerp", {DataKind::Lerp, ""}},
        {"map-range", {DataKind::MapRange, ""}},
        {"greater", {DataKind::Compare, " > "}},
        {"less", {DataKind::Compare, " < "}},
        {"equal", {DataKind::Compare, " == "}},
        {"not-equal", {DataKind::Compare, " != "}},
        {"greater-equal", {DataKind::Compare, " >= "}},
        {"less-equal", {DataKind::Compare, " <= "}},
        {"and", {DataKind::Logic, " and "}},
        {"or", {DataKind::Logic, " or "}},
        {"not", {DataKind::Not, ""}},
        {"select", {DataKind::Select, ""}},
    };
    return table;
}

// Python wants a statement in every block; empty lines and comments are none.
bool hasStatement(std::string_view text) {
    bool lineStart = true;
    for (const char c : text) {
        if (c == '\n') lineStart = true;
        else if (lineStart && c != ' ' && c != '\t' && c != '\r' && c != '\f') {
            if (c != '#') return true;
            lineStart = false;
        }
    }
    return false;
}

bool isBranch(std::string_view type) { return type == "if" || type == "switch"; }
bool endsWalk(std::string_view type) { return type == "end" || type == "return"; }

class GraphCompileState {
public:
    GraphCompileState(const ScriptGraph& graph, const std::string& name) : graph_(graph), name_(name) {
        nodes_.reserve(graph.nodes.size());
        for (const auto& node : graph.nodes) nodes_[node.id] = &node;
        flow_.reserve(graph.links.size());
        data_.reserve(graph.links.size());
        for (const auto& link : graph.links) {
            if (link.toPort == "in") flow_[{link.fromNode, link.fromPort}] = link.toNode;
            else data_[{link.toNode, link.toPort}] = link.fromNode;
        }
    }

    // The first start node of the list among those the table keeps.
    const ScriptGraphNode* startNode() const {
        for (const auto& node : graph_.nodes)
            if (node.type == "start" && nodes_.at(node.id) == &node) return &node;
        return nullptr;
    }

    void walk(std::string_view id, int level, std::string& out) {
        while (!id.empty() && !tooLarge) {
            const auto found = nodes_.find(id);
            if (found == nodes_.end()) return;
            if (std::find(stops_.begin(), stops_.end(), id) != stops_.end()) return;
            if (!emitted_.insert(id).second) {
                spdlog::warn("[ScriptGraphCompiler] Graph '{}': the flow loops back to node '{}'; it is not written again",
                             sanitizedForLog(name_), sanitizedForLog(id));
                return;
            }
            const ScriptGraphNode& node = *found->second;
            const std::string_view type = node.type;
            if (isBranch(type)) {
                id = writeBranch(node, level, out);
                continue;
            }
            writeFlowNode(node, level, out);
            if (endsWalk(type)) return;
            id = next(node.id, "out");
        }
    }

    bool needsMath = false, needsRandom = false, needsTime = false;
    bool tooLarge = false;  // the body passed kMaxBodyBytes; nothing more is written

private:
    std::string_view next(std::string_view id, std::string_view port) const {
        const auto it = flow_.find({id, port});
        return it == flow_.end() ? std::string_view() : it->second;
    }

    static void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 4, ' '); }

    // Writes the if/else and returns the node where both ways meet again, if any.
    std::string_view writeBranch(const ScriptGraphNode& node, int level, std::string& out) {
        const std::string_view onTrue = next(node.id, "true");
        const std::string_view onFalse = next(node.id, "false");
        if (level > kMaxBranchDepth) {
            spdlog::warn("[ScriptGraphCompiler] Graph '{}': branches nest deeper than {} levels at node '{}'; the flow "
                         "ends there",
                         sanitizedForLog(name_), kMaxBranchDepth, sanitizedForLog(node.id));
            indent(out, level);
            out += "pass\n";
            return {};
        }
        // Both ways meet again: the part from there on is written once, after the if/else.
        const std::string_view join = joinOf(onTrue, onFalse);
        indent(out, level);
        out += "if (";
        appendFlowInput(out, node, "condition", "False");
        out += "):\n";
        if (!join.empty()) stops_.push_back(join);
        writeArm(onTrue, level + 1, out);
        indent(out, level);
        out += "else:\n";
        writeArm(onFalse, level + 1, out);
        if (!join.empty()) stops_.pop_back();
        return join;
    }

    void writeArm(std::string_view id, int level, std::string& out) {
        const std::size_t before = out.size();
        walk(id, level, out);
        if (hasStatement(std::string_view(out).substr(before))) return;
        indent(out, level);
        out += "pass\n";
    }

    // The first node that both ways reach, found by widening both searches a step
    // at a time; written and enclosing join nodes are not searched through.
    std::string_view joinOf(std::string_view a, std::string_view b) {
        if (a.empty() || b.empty()) return {};
        std::unordered_map<std::string_view, std::pair<int, int>> seen;  // id -> (steps from a, steps from b)
        std::vector<std::string_view> frontA, frontB, nextFront;
        auto admit = [&](std::string_view id) {
            return !id.empty() && nodes_.contains(id) && !emitted_.contains(id) &&
                   std::find(stops_.begin(), stops_.end(), id) == stops_.end();
        };
        std::string_view best;
        std::pair<int, int> bestSteps{0, 0};
        auto visit = [&](std::string_view id, int steps, bool fromA, std::vector<std::string_view>& front) {
            if (!admit(id)) return;
            auto [it, fresh] = seen.try_emplace(id, -1, -1);
            int& mine = fromA ? it->second.first : it->second.second;
            if (mine >= 0) return;
            mine = steps;
            front.push_back(id);
            const auto [sa, sb] = it->second;
            if (sa < 0 || sb < 0) return;
            if (best.empty() || sa + sb < bestSteps.first + bestSteps.second ||
                (sa + sb == bestSteps.first + bestSteps.second && sa < bestSteps.first)) {
                best = id;
                bestSteps = {sa, sb};
            }
        };
        auto expand = [&](std::vector<std::string_view>& front, int steps, bool fromA) {
            nextFront.clear();
            for (const std::string_view id : front) {
                const ScriptGraphNode& node = *nodes_.at(id);
                if (endsWalk(node.type)) continue;
                if (isBranch(node.type)) {
                    visit(next(id, "true"), steps, fromA, nextFront);
                    visit(next(id, "false"), steps, fromA, nextFront);
                } else {
                    visit(next(id, "out"), steps, fromA, nextFront);
                }
            }
            front.swap(nextFront);
        };
        visit(a, 0, true, frontA);
        visit(b, 0, false, frontB);
        for (int steps = 1; best.empty() && (!frontA.empty() || !frontB.empty()); ++steps) {
            expand(frontA, steps, true);
            expand(frontB, steps, false);
        }
        return best;
    }

    void writeFlowNode(const ScriptGraphNode& node, int level, std::string& out) {
        const std::string_view type = node.type;
        if (type == "start") return;
        if (type == "script") return writeCode(propText(node, "code", ""), level, out);
        indent(out, level);
        if (type == "end") {
            out += "return";
        } else if (type == "read-tag") {
            out += codeProp(node, "variable", "value");
            out += " = ostrel.read_tag(";
            appendQuoted(out, propText(node, "path", ""));
            out += ')';
        } else if (type == "write-tag" || type == "set-property") {
            out += "ostrel.write_tag(";
            appendQuoted(out, propText(node, "path", ""));
            out += ", ";
            appendFlowInput(out, node, "value", "None");
            out += ')';
        } else if (type == "expression") {
            out += codeProp(node, "variable", "value");
            out += " = ";
            appendFlowInput(out, node, "expression", "None");
        } else if (type == "log") {
            const std::string severity = propText(node, "level", "info");
            out += "ostrel.";
            out += severity == "warning" ? "log_warning" : severity == "error" ? "log_error" : "log_info";
            out += "(f";
            appendQuoted(out, propText(node, "message", ""));
            out += ')';
        } else if (type == "delay") {
            needsTime = true;
            out += "time.sleep(";
            const std::size_t at = out.size();
            appendFlowInput(out, node, "seconds", "0");
            warnLongDelay(node, std::string_view(out).substr(at));
            out += ')';
        } else if (type == "call") {
            out += "ostrel.custom.";
            out += codeProp(node, "script", "");
            out += '.';
            out += codeProp(node, "function", "");
            out += '(';
            out += codeProp(node, "args", "");
            out += ')';
        } else if (type == "return") {
            out += "return ";
            appendFlowInput(out, node, "value", "value");
        } else {
            out += "# [ScriptGraphCompiler] unknown node type '";
            appendCommentText(out, type);
            out += '\'';
        }
        out += '\n';
    }

    // A run has a fixed time limit; a constant wait that long can only end in the watchdog.
    void warnLongDelay(const ScriptGraphNode& node, std::string_view seconds) {
        while (!seconds.empty() && seconds.front() == '(') seconds.remove_prefix(1);
        while (!seconds.empty() && seconds.back() == ')') seconds.remove_suffix(1);
        bool integral = false;
        if (!isNumberText(seconds, integral)) return;
        if (seconds.front() == '+') seconds.remove_prefix(1);
        double value = 0;
        std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
        if (!(value >= kRunLimitSeconds)) return;
        spdlog::warn("[ScriptGraphCompiler] Graph '{}': delay node '{}' waits {} s, which reaches the {} s time limit "
                     "of a run; the watchdog will end the run there",
                     sanitizedForLog(name_), sanitizedForLog(node.id), seconds, kRunLimitSeconds);
    }

    // Python ends a line at \n, \r or \r\n: each is a line of its own here, indented.
    void writeCode(const std::string& code, int level, std::string& out) {
        std::string_view rest = code;
        for (;;) {
            const std::size_t end = rest.find_first_of("\r\n");
            const std::string_view line = rest.substr(0, end);
            if (!line.empty()) indent(out, level);
            out += line;
            out += '\n';
            if (end == std::string_view::npos) return;
            const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
            rest.remove_prefix(end + (crlf ? 2 : 1));
        }
    }

    // A linked input in parentheses, else the node's own property.
    void appendFlowInput(std::string& out, const ScriptGraphNode& node, const char* port, std::string_view fallback) {
        const auto link = data_.find({node.id, port});
        if (link == data_.end()) {
            out += codeProp(node, port, fallback);
            return;
        }
        path_.clear();
        out += '(';
        appendData(out, link->second, 0);
        out += ')';
    }

    void appendInput(std::string& out, const ScriptGraphNode& node, const char* port, std::string_view fallback,
                     int depth) {
        const auto link = data_.find({node.id, port});
        if (link == data_.end()) out += fallback;
        else appendData(out, link->second, depth);
    }

    void appendData(std::string& out, std::string_view id, int depth) {
        if (tooLarge) return;
        if (out.size() > kMaxBodyBytes) {
            tooLarge = true;
            return;
        }
        const auto found = nodes_.find(id);
        if (found == nodes_.end()) {
            out += "None";
            return;
        }
        if (!path_.insert(id).second) {
            spdlog::warn("[ScriptGraphCompiler] data cycle through node '{}'", sanitizedForLog(id));
            out += "None";
            return;
        }
        if (depth > kMaxDataDepth) {
            spdlog::warn("[ScriptGraphCompiler] Graph '{}': data nodes nest deeper than {} levels at node '{}'",
                         sanitizedForLog(name_), kMaxDataDepth, sanitizedForLog(id));
            out += "None";
            path_.erase(id);
            return;
        }
        appendDataNode(out, *found->second, depth + 1);
        path_.erase(id);
    }

    void appendDataNode(std::string& out, const ScriptGraphNode& node, int depth) {
        const auto& table = dataTable();
        const auto spec = table.find(node.type);
        if (spec == table.end()) {
            spdlog::warn("[ScriptGraphCompiler] unknown data node '{}'", sanitizedForLog(node.type));
            out += "None";
            return;
        }
        const char* text = spec->second.text;
        auto in = [&](const char* port, std::string_view fallback) { appendInput(out, node, port, fallback, depth); };
        switch (spec->second.kind) {
            case DataKind::Value: out += "value"; break;
            case DataKind::Constant: out += pythonLiteral(propText(node, "value", "0")); break;
            case DataKind::Variable: out += codeProp(node, "name", "value"); break;
            case DataKind::TagValue:
                out += "ostrel.read_tag(";
                appendQuoted(out, propText(node, "path", ""));
                out += ')';
                break;
            case DataKind::Random:
                needsRandom = true;
                out += "random.uniform(";
                out += codeProp(node, "min", "0");
                out += ", ";
                out += codeProp(node, "max", "1");
                out += ')';
                break;
            case DataKind::Binary:
            case DataKind::Divide: {
                const bool divide = spec->second.kind == DataKind::Divide;
                out += '(';
                in("a", "0");
                out += text;
                in("b", divide ? "1" : "0");
                out += ')';
                break;
            }
            case DataKind::Negate:
                out += "(-";
                in("x", "0");
                out += ')';
                break;
            case DataKind::MathCall:
                needsMath = true;
                out += "math.";
                out += text;
                out += '(';
                in("x", "0");
                out += ')';
                break;
            case DataKind::Call1:
                out += text;
                out += '(';
                in("x", "0");
                out += ')';
                break;
            case DataKind::Call2:
                out += text;
                out += '(';
                in("a", "0");
                out += ", ";
                in("b", "0");
                out += ')';
                break;
            case DataKind::Clamp:
                out += "min(max(";
                in("x", "0");
                out += ", ";
                in("min", "0");
                out += "), ";
                in("max", "1");
                out += ')';
                break;
            case DataKind::Lerp:
                out += '(';
                in("a", "0");
                out += " + (";
                in("b", "0");
                out += " - ";
                in("a", "0");
                out += ") * ";
                in("t", "0");
                out += ')';
                break;
            case DataKind::MapRange:
                out += "((";
                in("x", "0");
                out += " - ";
                in("inMin", "0");
                out += ") / (";
                in("inMax", "1");
                out += " - ";
                in("inMin", "0");
                out += ") * (";
                in("outMax", "1");
                out += " - ";
                in("outMin", "0");
                out += ") + ";
                in("outMin", "0");
                out += ')';
                break;
            case DataKind::Compare:
                out += '(';
                in("a", "0");
                out += text;
                in("b", "0");
                out += ')';
                break;
            case DataKind::Logic:
                out += '(';
                in("a", "False");
                out += text;
                in("b", "False");
                out += ')';
                break;
            case DataKind::Not:
                out += "(not ";
                in("x", "False");
                out += ')';
                break;
            case DataKind::Select:
                out += '(';
                in("a", "None");
                out += " if ";
                in("cond", "False");
                out += " else ";
                in("b", "None");
                out += ')';
                break;
            case DataKind::Unknown: out += "None"; break;
        }
    }

    const ScriptGraph& graph_;
    const std::string& name_;
    std::unordered_map<std::string_view, const ScriptGraphNode*> nodes_;
    std::unordered_map<Key, std::string_view, KeyHash> flow_;
    std::unordered_map<Key, std::string_view, KeyHash> data_;
    std::unordered_set<std::string_view> emitted_;
    std::unordered_set<std::string_view> path_;
    std::vector<std::string_view> stops_;  // join nodes of the enclosing branches
};

std::string compileGraph(const ScriptGraph& graph, const TriggerText& text, const std::string& name, bool binding) {
    GraphCompileState state(graph, name);
    const ScriptGraphNode* start = state.startNode();
    if (!start) {
        if (binding) spdlog::warn("[ScriptGraphCompiler] Binding graph '{}' has no Start node", sanitizedForLog(name));
        else spdlog::warn("[ScriptGraphCompiler] Graph '{}' has no Start node \u2014 nothing to compile", sanitizedForLog(name));
        return {};
    }
    std::string body;
    body.reserve(graph.nodes.size() * 48);
    state.walk(start->id, 1, body);
    if (state.tooLarge || body.size() > kMaxBodyBytes) {
        spdlog::warn("[ScriptGraphCompiler] Graph '{}' compiles to more than {} bytes \u2014 nothing to compile",
                     sanitizedForLog(name), kMaxBodyBytes);
        return {};
    }
    if (!hasStatement(body)) body += "    pass\n";

    static constexpr std::string_view kRule = "# ============================================================\n";
    std::string source;
    source.reserve(body.size() + 512);
    source += kRule;
    source += "# ";
    appendCommentText(source, name);
    source += "\n# ";
    source += text.label;
    source += " \u2014 generated from a node graph by Kestor\n";
    source += "# Do not edit: regenerated from the graph on every load.\n";
    source += kRule;
    source += '\n';
    if (state.needsMath) source += "import math\n";
    if (state.needsRandom) source += "import random\n";
    if (state.needsTime) source += "import time\n";
    if (state.needsMath || state.needsRandom || state.needsTime) source += '\n';
    source += text.head;
    source += '\n';
    source += body;
    source += '\n';
    source += text.call;
    source += '\n';
    return source;
}

}  // namespace

std::string ScriptGraphCompiler::compile(const nlohmann::json& graph, ScriptTrigger trigger, const std::string& name) {
    return compileGraph(parseScriptGraph(graph), triggerText(trigger), name, false);
}

std::string ScriptGraphCompiler::compileBinding(const ScriptGraph& graph, const std::string& name) {
    return compileGraph(graph, kBinding, name, true);
}

}  // namespace ostrel::scripting

/*
 * Turns the text of a transform expression into a syntax tree and evaluates that tree against an
 * input value. The text passes through tokenize and then Parser, whose methods call one another
 * from the loosest binding operator down to the tightest. The outcome, a tree or an error, is kept
 * in a mutex-guarded map shared by the whole process, so a repeated text need not be parsed again.
 * evaluateNode then walks the tree recursively and charges the context for steps and text as it
 * goes. Syntax errors, unknown functions and wrong argument counts are found while compiling but
 * thrown only when the compiled result is evaluated.
 */
#include "expressions/TransformLanguage.h"
#include "platform/AsciiText.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace ostrel::core {

namespace {

bool isHex(char c) { return platform::isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNameStart(char c) { return platform::isAsciiLetter(c) || c == '_' || c == '$'; }
bool isNamePart(char c) { return isNameStart(c) || platform::isAsciiDigit(c); }

// Columns count bytes from 1, not characters, so a multi-byte UTF-8 character earlier in the text
// moves the number by more than one.
std::string col(int column) { return " (column " + std::to_string(column) + ")"; }

// Raised both for a '{' outside a string and for a call to tag, so the two spellings of a
// reference give the same E_REF error.
const char* kRefMessage = "references are not available inside a transform; use value";

}  // namespace

// Scans left to right with one branch per token class; each branch either moves i past what it
// read or raises, so the loop always ends. The list closes with one End token, which the parser
// relies on to stop without checking bounds.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        const int column = static_cast<int>(i) + 1;
        if (platform::isAsciiSpace(c)) {
            ++i;
            continue;
        }
        // The opening quote decides which quote closes the string, so the other kind may appear
        // inside unescaped. This test comes before the one for '{', which is why a brace within a
        // string is plain text.
        if (c == '"' || c == '\'') {
            Token t{TokenKind::String, {}, 0.0, column};
            std::size_t j = i + 1;
            bool closed = false;
            while (j < n) {
                char d = text[j];
                if (d == c) {
                    closed = true;
                    ++j;
                    break;
                }
                // A backslash takes the next byte along with it, so an escaped quote does not
                // close the string. Only n and t have a special meaning; another byte stands for
                // itself. A backslash as the very last byte is kept as text, and the string is
                // then reported as unterminated.
                if (d == '\\' && j + 1 < n) {
                    char e = text[j + 1];
                    t.text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                    j += 2;
                    continue;
                }
                t.text.push_back(d);
                ++j;
            }
            if (!closed) raiseLangError("E_SYNTAX", "unterminated string" + col(column));
            tokens.push_back(std::move(t));
            i = j;
            continue;
        }
        if (isNameStart(c)) {
            std::size_t j = i;
            while (j < n && isNamePart(text[j])) ++j;
            tokens.push_back({TokenKind::Name, std::string(text.substr(i, j - i)), 0.0, column});
            i = j;
            continue;
        }
        // A dot starts a number only when a digit follows: .5 is read as 0.5, while a lone dot
        // falls through to the unexpected character error. A sign is never part of the number; the
        // parser handles it as a prefix operator.
        if (platform::isAsciiDigit(c) || (c == '.' && i + 1 < n && platform::isAsciiDigit(text[i + 1]))) {
            std::size_t j = i;
            double value = 0;
            if (c == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
                j = i + 2;
                if (j >= n || !isHex(text[j])) raiseLangError("E_SYNTAX", "bad hex number" + col(column));
                while (j < n && isHex(text[j])) {
                    char h = text[j];
                    // Setting bit 0x20 turns an ASCII capital into its small letter, so 'F' and
                    // 'f' both give 15. The sum is kept in a double, so a long hex number loses
                    // low bits instead of wrapping around. For example, 0x1F gives 1 * 16 + 15 =
                    // 31.
                    int d = platform::isAsciiDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10;
                    value = value * 16 + d;
                    ++j;
                }
            } else {
                while (j < n && platform::isAsciiDigit(text[j])) ++j;
                if (j < n && text[j] == '.') {
                    ++j;
                    while (j < n && platform::isAsciiDigit(text[j])) ++j;
                }
                // The exponent is looked at through k, and j moves only once a digit has been
                // seen. In 2e+3 the whole text is taken; in 2e the 'e' stays unread and the check
                // after the number rejects it.
                if (j < n && (text[j] == 'e' || text[j] == 'E')) {
                    std::size_t k = j + 1;
                    if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
                    if (k < n && platform::isAsciiDigit(text[k])) {
                        while (k < n && platform::isAsciiDigit(text[k])) ++k;
                        j = k;
                    }
                }
                value = decimalTextToDouble(text.substr(i, j - i));
            }
            // Stops a number from running straight into a name, so 12abc is an error at the column
            // where the number starts and not two tokens.
            if (j < n && (platform::isAsciiLetter(text[j]) || platform::isAsciiDigit(text[j]) || text[j] == '_'))
                raiseLangError("E_SYNTAX", "bad number" + col(column));
            tokens.push_back({TokenKind::Number, {}, value, column});
            i = j;
            continue;
        }
        if (c == '^') raiseLangError("E_SYNTAX", "use ** or pow()" + col(column));
        if (c == '{') raiseLangError("E_REF", kRefMessage);
        // Two-character operators must be tried before single ones; otherwise ** would be read as
        // two multiplications and <= as < followed by a stray =. A single =, & or | is in neither
        // list and ends in the error below.
        if (i + 1 < n) {
            std::string_view two = text.substr(i, 2);
            if (two == "**" || two == "==" || two == "!=" || two == "<=" || two == ">=" || two == "&&" ||
                two == "||") {
                tokens.push_back({TokenKind::Operator, std::string(two), 0.0, column});
                i += 2;
                continue;
            }
        }
        if (std::string_view("+-*/%<>!?:,()").find(c) != std::string_view::npos) {
            tokens.push_back({TokenKind::Operator, std::string(1, c), 0.0, column});
            ++i;
            continue;
        }
        raiseLangError("E_SYNTAX", "unexpected '" + std::string(1, c) + "'" + col(column));
    }
    // The End token sits one column past the text, so an error about missing input points just
    // behind the last byte.
    tokens.push_back({TokenKind::End, {}, 0.0, static_cast<int>(n) + 1});
    return tokens;
}

namespace {

// Number tokens carry no source text, so the message shows the value written afresh: 0x10 appears
// as 16. String tokens appear with escapes resolved and without their quotes.
std::string describeToken(const Token& t) {
    if (t.kind == TokenKind::End) return "end of expression";
    if (t.kind == TokenKind::Number) return numberToText(t.number);
    return t.text;
}

// Counts nested calls of parseLevel1 and parsePrefix together, so each pair of parentheses costs
// two. With the outermost pair of calls included, 99 nested parentheses around a number use
// exactly 200 and pass, and one more raises E_SYNTAX.
constexpr int kMaxTransformDepth = 200;

// Covers binary operators only; parsePrefix sets Not and Negate itself, because "-" maps to Sub
// here. A new binary operator needs an entry here as well as in tokenize, in a parser level and in
// evaluateNode.
OpCode opCodeOf(std::string_view op) {
    static constexpr std::pair<std::string_view, OpCode> table[] = {
        {"||", OpCode::Or}, {"&&", OpCode::And}, {"==", OpCode::Eq},  {"!=", OpCode::Ne}, {"<", OpCode::Lt},
        {"<=", OpCode::Le}, {">", OpCode::Gt},   {">=", OpCode::Ge},  {"+", OpCode::Add}, {"-", OpCode::Sub},
        {"*", OpCode::Mul}, {"/", OpCode::Div},  {"%", OpCode::Mod},  {"**", OpCode::Pow},
    };
    for (const auto& [text, code] : table)
        if (text == op) return code;
    return OpCode::None;
}

// Recursive descent parser with one method per precedence level. pos_ only moves forward and never
// passes the End token, since no method consumes that token; this keeps current() within the
// vector. Errors leave by exception, so an instance is good for one parse.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    std::unique_ptr<Node> parseWhole() {
        auto root = parseLevel1();
        // A complete expression can be followed by more tokens, as in "1 2"; without this check
        // the 2 would be silently ignored.
        if (current().kind != TokenKind::End)
            raiseLangError("E_SYNTAX", "unexpected '" + describeToken(current()) + "'" + col(current().column));
        return root;
    }

private:
    struct DepthGuard {
        explicit DepthGuard(int& d) : depth(d) {
            // The check comes before the increment because the destructor does not run when a
            // constructor throws; counting first would leave depth one too high.
            if (depth + 1 > kMaxTransformDepth) raiseLangError("E_SYNTAX", "expression is nested too deeply");
            ++depth;
        }
        ~DepthGuard() { --depth; }
        int& depth;
    };

    const Token& current() const { return tokens_[pos_]; }
    bool isOp(std::string_view op) const {
        return current().kind == TokenKind::Operator && current().text == op;
    }
    // Keywords match in either case, so AND, And and and are the same operator. The operand name
    // value is compared exactly in parsePrimary instead.
    bool isKeyword(std::string_view word) const {
        return current().kind == TokenKind::Name && asciiLower(current().text) == word;
    }
    void expect(std::string_view op) {
        if (!isOp(op))
            raiseLangError("E_SYNTAX", "expected '" + std::string(op) + "' but found '" + describeToken(current()) +
                                           "'" + col(current().column));
        ++pos_;
    }

    static std::unique_ptr<Node> binary(std::string op, int column, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
        auto node = std::make_unique<Node>();
        node->kind = NodeKind::Binary;
        // The code must be looked up before op is moved into the node on the next line, since the
        // moved string may be empty afterwards.
        node->code = opCodeOf(op);
        node->op = std::move(op);
        node->column = column;
        node->children.push_back(std::move(l));
        node->children.push_back(std::move(r));
        return node;
    }

    // Handles the conditional, the loosest level, and is also the entry point for parentheses and
    // call arguments. Both branches call this method again, which makes the operator group to the
    // right: a ? b : c ? d : e means a ? b : (c ? d : e).
    std::unique_ptr<Node> parseLevel1() {
        DepthGuard guard(depth_);
        auto condition = parseOr();
        if (!isOp("?")) return condition;
        const int column = current().column;
        ++pos_;
        auto thenPart = parseLevel1();
        expect(":");
        auto elsePart = parseLevel1();
        auto node = std::make_unique<Node>();
        node->kind = NodeKind::Conditional;
        node->column = column;
        node->children.push_back(std::move(condition));
        node->children.push_back(std::move(thenPart));
        node->children.push_back(std::move(elsePart));
        return node;
    }

    std::unique_ptr<Node> parseOr() {
        auto left = parseAnd();
        while (isOp("||") || isKeyword("or")) {
            const int column = current().column;
            ++pos_;
            // The word form is stored as "||" too, so evaluation has one operator to deal with.
            // Folding the result back into left makes chains group from the left.
            left = binary("||", column, std::move(left), parseAnd());
        }
        return left;
    }

    std::unique_ptr<Node> parseAnd() {
        auto left = parseEquality();
        while (isOp("&&") || isKeyword("and")) {
            const int column = current().column;
            ++pos_;
            left = binary("&&", column, std::move(left), parseEquality());
        }
        return left;
    }

    std::unique_ptr<Node> parseEquality() {
        auto left = parseComparison();
        while (isOp("==") || isOp("!=")) {
            // The operator text and column are copied before pos_ moves, because current() refers
            // to the next token after that.
            std::string op = current().text;
            const int column = current().column;
            ++pos_;
            left = binary(std::move(op), column, std::move(left), parseComparison());
        }
        return left;
    }

    // Chained comparisons are not ranges: 3 > 2 > 1 is read as (3 > 2) > 1, and as compareValues
    // does not order booleans, the result is false.
    std::unique_ptr<Node> parseComparison() {
        auto left = parseAdditive();
        while (isOp("<") || isOp("<=") || isOp(">") || isOp(">=")) {
            std::string op = current().text;
            const int column = current().column;
            ++pos_;
            left = binary(std::move(op), column, std::move(left), parseAdditive());
        }
        return left;
    }

    std::unique_ptr<Node> parseAdditive() {
        auto left = parseMultiplicative();
        while (isOp("+") || isOp("-")) {
            std::string op = current().text;
            const int column = current().column;
            ++pos_;
            // The right operand comes from the tighter level, so 10 - 4 - 3 becomes (10 - 4) - 3 =
            // 3 and not 10 - (4 - 3) = 9.
            left = binary(std::move(op), column, std::move(left), parseMultiplicative());
        }
        return left;
    }

    std::unique_ptr<Node> parseMultiplicative() {
        auto left = parsePrefix();
        while (isOp("*") || isOp("/") || isOp("%")) {
            std::string op = current().text;
            const int column = current().column;
            ++pos_;
            left = binary(std::move(op), column, std::move(left), parsePrefix());
        }
        return left;
    }

    // Signs, negation and powers. A prefix operator takes everything that parsePrefix reads after
    // it, power included, so -2 ** 2 is -(2 ** 2) = -4. It still binds tighter than comparisons:
    // not a == b means (not a) == b.
    std::unique_ptr<Node> parsePrefix() {
        DepthGuard guard(depth_);
        if (isOp("-") || isOp("!") || isKeyword("not")) {
            auto node = std::make_unique<Node>();
            node->kind = NodeKind::Unary;
            node->op = isOp("-") ? "-" : "!";
            node->code = node->op == "-" ? OpCode::Negate : OpCode::Not;
            node->column = current().column;
            ++pos_;
            node->children.push_back(parsePrefix());
            return node;
        }
        auto base = parsePrimary();
        if (isOp("**")) {
            const int column = current().column;
            ++pos_;
            // The exponent is read by parsePrefix, which allows a sign, as in 2 ** -1 = 0.5, and
            // groups to the right: 2 ** 3 ** 2 is 2 ** 9 = 512.
            return binary("**", column, std::move(base), parsePrefix());
        }
        return base;
    }

    std::unique_ptr<Node> parsePrimary() {
        // This reference stays valid while pos_ moves, because tokens_ is not changed after
        // construction.
        const Token& t = current();
        auto node = std::make_unique<Node>();
        node->column = t.column;
        if (t.kind == TokenKind::Number) {
            node->literal = TransformValue::makeNumber(t.number);
            ++pos_;
            return node;
        }
        if (t.kind == TokenKind::String) {
            node->literal = TransformValue::makeText(t.text);
            ++pos_;
            return node;
        }
        if (t.kind == TokenKind::Name) {
            // Looking one token ahead is in bounds because a Name is always followed by at least
            // the End token. The call test comes first, so a name with "(" behind it is looked up
            // as a function even if it is spelled true or value.
            if (tokens_[pos_ + 1].kind == TokenKind::Operator && tokens_[pos_ + 1].text == "(") return parseCall();
            const std::string lower = asciiLower(t.text);
            if (lower == "true" || lower == "false") {
                node->literal = TransformValue::makeBool(lower == "true");
                ++pos_;
                return node;
            }
            // A fresh node is already a literal holding null, so nothing needs to be set.
            if (lower == "null") {
                ++pos_;
                return node;
            }
            if (t.text == "value") {
                node->kind = NodeKind::Input;
                ++pos_;
                return node;
            }
            raiseLangError("E_SYNTAX",
                           "unknown name '" + t.text + "'" + col(t.column) + "; the transform input is value");
        }
        if (isOp("(")) {
            ++pos_;
            auto inner = parseLevel1();
            expect(")");
            // Parentheses leave no node of their own; they only decide the grouping, and so cost
            // nothing when the tree is evaluated.
            return inner;
        }
        raiseLangError("E_SYNTAX", "unexpected '" + describeToken(t) + "'" + col(t.column));
    }

    std::unique_ptr<Node> parseCall() {
        const Token& name = current();
        if (asciiLower(name.text) == "tag") raiseLangError("E_REF", kRefMessage);
        // The node keeps this pointer without owning the entry, and cached trees keep it as long
        // as they live, so entries of the builtin table must not move or be destroyed.
        const BuiltinFunction* fn = findBuiltin(name.text);
        if (!fn) raiseLangError("E_FUNC", "unknown function '" + name.text + "'" + col(name.column));
        auto node = std::make_unique<Node>();
        node->kind = NodeKind::Call;
        node->column = name.column;
        node->function = fn;
        pos_ += 2;  // name and "("
        if (isOp(")")) {
            ++pos_;
        } else {
            // After a comma an argument is required, so max(1,) fails in parsePrimary on the ")"
            // and is not taken as a call with one argument.
            while (true) {
                node->children.push_back(parseLevel1());
                if (isOp(",")) {
                    ++pos_;
                    continue;
                }
                expect(")");
                break;
            }
        }
        const int k = static_cast<int>(node->children.size());
        // Counts are checked here once, not at each evaluation. The evaluator reads children 0 to
        // 2 of if and iif without a test, so it depends on the limits set for them in the builtin
        // table.
        if (k < fn->minArgs || (fn->maxArgs != -1 && k > fn->maxArgs)) {
            std::string allowed;
            if (fn->minArgs == fn->maxArgs) allowed = std::to_string(fn->minArgs);
            else if (fn->maxArgs == -1) allowed = "at least " + std::to_string(fn->minArgs);
            else allowed = std::to_string(fn->minArgs) + " to " + std::to_string(fn->maxArgs);
            raiseLangError("E_ARGS", fn->name + " takes " + allowed + " argument(s), got " + std::to_string(k));
        }
        return node;
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// Turns a LangError into a stored result, so a bad expression is cached like a good one and not
// parsed again on each use. Other exceptions, such as a failed allocation, pass through and
// nothing is cached.
std::shared_ptr<const Compiled> compileUncached(const std::string& text) {
    auto compiled = std::make_shared<Compiled>();
    try {
        auto tokens = tokenize(text);
        // One token means only End was produced, so the text was empty or all whitespace.
        if (tokens.size() == 1) raiseLangError("E_SYNTAX", "expression is empty");
        Parser parser(std::move(tokens));
        compiled->root = parser.parseWhole();
    } catch (const LangError& e) {
        compiled->root.reset();
        compiled->error = e;
    }
    return compiled;
}

struct CompileCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const Compiled>> entries;
};

// A function-local static is created on first use, and the language guarantees that this is safe
// when several threads arrive at once.
CompileCache& compileCache() {
    static CompileCache cache;
    return cache;
}

constexpr std::size_t kCacheLimit = 1024;

// Null operands give a null result, and that test must come before toNumber, which raises on null.
// It also comes before the zero check, so null / 0 is null and not E_DIV0. Only Add treats text as
// text: "5" + 2 is "52", while "5" * 2 is 10.
TransformValue arithmetic(OpCode code, const TransformValue& l, const TransformValue& r) {
    if (code == OpCode::Add) {
        if (l.isText() || r.isText()) return TransformValue::makeText(toText(l) + toText(r));
        if (l.isNull() || r.isNull()) return {};
        return TransformValue::makeNumber(toNumber(l) + toNumber(r));
    }
    if (l.isNull() || r.isNull()) return {};
    const double a = toNumber(l);
    const double b = toNumber(r);
    switch (code) {
        case OpCode::Sub: return TransformValue::makeNumber(a - b);
        case OpCode::Mul: return TransformValue::makeNumber(a * b);
        case OpCode::Pow: return TransformValue::makeNumber(std::pow(a, b));
        case OpCode::Div:
            if (b == 0.0) raiseLangError("E_DIV0", "division by zero");
            return TransformValue::makeNumber(a / b);
        case OpCode::Mod:
            if (b == 0.0) raiseLangError("E_DIV0", "remainder by zero");
            // fmod keeps the sign of the left operand, so -7 % 3 is -1, and it works on fractions:
            // 5.5 % 2 is 1.5.
            return TransformValue::makeNumber(std::fmod(a, b));
        default: break;
    }
    return {};
}

}  // namespace

// The lock is released while compiling, so a long expression does not hold up other threads. Two
// threads may therefore compile the same text; emplace keeps the first result, and the second
// thread returns its own equal copy. The key is the exact text, so 1+1 and 1 + 1 are separate
// entries.
std::shared_ptr<const Compiled> compileExpression(const std::string& text) {
    CompileCache& cache = compileCache();
    {
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(text);
        if (it != cache.entries.end()) return it->second;
    }
    auto compiled = compileUncached(text);
    std::lock_guard lock(cache.mutex);
    // The whole map is dropped at once instead of tracking which entries are old. The test
    // precedes the insert, so the map can reach 1025 entries before the next new text clears it.
    // Callers still holding a result are unaffected, as they share ownership.
    if (cache.entries.size() > kCacheLimit) cache.entries.clear();
    cache.entries.emplace(text, compiled);
    return compiled;
}

std::size_t compileCacheSize() {
    CompileCache& cache = compileCache();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

TransformValue evaluateCompiled(const Compiled& compiled, const EvalContext& context) {
    // Throws a copy, so the stored error stays intact for other users of the same cached entry.
    // Without an error root is set, which the next line depends on.
    if (compiled.error) throw *compiled.error;
    return evaluateNode(*compiled.root, context);
}

TransformValue evaluateCondition(const std::string& text, const EvalContext& context) {
    // The temporary shared pointer lives until the full expression ends, so the tree survives the
    // evaluation even if another thread clears the cache meanwhile.
    return evaluateCompiled(*compileExpression(text), context);
}

// Evaluates children before their parent, except where a branch may be skipped. The operation is
// charged before the work, so a run stops at its limit, and nodes in a branch not taken cost
// nothing.
TransformValue evaluateNode(const Node& node, const EvalContext& context) {
    context.spendOperations();
    switch (node.kind) {
        case NodeKind::Literal:
            // Returning the literal copies its text, so the bytes are charged on each visit, even
            // though the tree holds them only once.
            if (node.literal.isText()) context.spendText(node.literal.text.size());
            return node.literal;
        case NodeKind::Input:
            if (context.input.isText()) context.spendText(context.input.text.size());
            return context.input;
        case NodeKind::Unary: {
            TransformValue v = evaluateNode(*node.children[0], context);
            if (node.code == OpCode::Not) return TransformValue::makeBool(!isTruthyValue(v));
            if (v.isNull()) return {};
            return TransformValue::makeNumber(-toNumber(v));
        }
        case NodeKind::Binary: {
            const OpCode code = node.code;
            // The right side is evaluated only if the left does not settle the result, so x != 0
            // && 1 / x > 2 does not divide by zero. The result is a boolean and not an operand: 5
            // && "a" gives true.
            if (code == OpCode::And) {
                if (!isTruthyValue(evaluateNode(*node.children[0], context))) return TransformValue::makeBool(false);
                return TransformValue::makeBool(isTruthyValue(evaluateNode(*node.children[1], context)));
            }
            if (code == OpCode::Or) {
                if (isTruthyValue(evaluateNode(*node.children[0], context))) return TransformValue::makeBool(true);
                return TransformValue::makeBool(isTruthyValue(evaluateNode(*node.children[1], context)));
            }
            TransformValue l = evaluateNode(*node.children[0], context);
            TransformValue r = evaluateNode(*node.children[1], context);
            switch (code) {
                case OpCode::Eq: return TransformValue::makeBool(valuesEqual(l, r));
                case OpCode::Ne: return TransformValue::makeBool(!valuesEqual(l, r));
                case OpCode::Lt:
                case OpCode::Le:
                case OpCode::Gt:
                // compareValues selects by operator text, so node.op has to stay in step with
                // node.code.
                case OpCode::Ge: return TransformValue::makeBool(compareValues(node.op, l, r));
                case OpCode::Add:
                    // Texts are joined here so that the size can be charged before the joined
                    // string is built. Null joins as empty text: "a" + null is "a".
                    if (l.isText() || r.isText()) {
                        std::string text = toText(l);
                        const std::string right = toText(r);
                        context.spendText(text.size() + right.size());
                        text += right;
                        return TransformValue::makeText(std::move(text));
                    }
                    return arithmetic(code, l, r);
                default: return arithmetic(code, l, r);
            }
        }
        case NodeKind::Conditional:
            return isTruthyValue(evaluateNode(*node.children[0], context)) ? evaluateNode(*node.children[1], context)
                                                                           : evaluateNode(*node.children[2], context);
        case NodeKind::Call: {
            const BuiltinFunction& fn = *node.function;
            // An entry without a callback gets its children unevaluated. Names other than coalesce
            // are run as a conditional, so a new lazy function needs its own branch here.
            if (!fn.callback) {
                if (fn.name == "coalesce") {
                    for (const auto& child : node.children) {
                        TransformValue v = evaluateNode(*child, context);
                        // Only null is skipped; empty text, false and 0 count as values and end
                        // the search. If all arguments are null, so is the result.
                        if (!v.isNull()) return v;
                    }
                    return {};
                }
                // if / iif
                return isTruthyValue(evaluateNode(*node.children[0], context))
                           ? evaluateNode(*node.children[1], context)
                           : evaluateNode(*node.children[2], context);
            }
            std::vector<TransformValue> args;
            args.reserve(node.children.size());
            // Arguments are evaluated in order from the left, and an error in one of them ends the
            // call before the callback runs.
            for (const auto& child : node.children) args.push_back(evaluateNode(*child, context));
            TransformValue result;
            fn.callback(result, args, context);
            if (result.isText()) context.spendText(result.text.size());
            return result;
        }
    }
    return {};
}

}  // namespace ostrel::core

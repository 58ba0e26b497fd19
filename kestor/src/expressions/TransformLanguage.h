#pragma once

#include "expressions/TransformValue.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::core {

using BuiltinCallback = void (*)(TransformValue& result, const std::vector<TransformValue>& args,
                                 const EvalContext& context);

// One entry of the builtin table. if, iif and coalesce have no callback: the
// evaluator runs them itself because their arguments are evaluated lazily.
struct BuiltinFunction {
    std::string name;
    int minArgs = 0;
    int maxArgs = 0;  // -1: no upper limit
    BuiltinCallback callback = nullptr;
};

const std::vector<BuiltinFunction>& builtinFunctionTable();
// Case-insensitive (ASCII) lookup; null when the name is not a builtin.
const BuiltinFunction* findBuiltin(std::string_view name);

enum class TokenKind { Number = 0, String = 1, Name = 2, Operator = 3, End = 4 };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
    double number = 0.0;
    int column = 0;
};

std::vector<Token> tokenize(std::string_view text);

enum class NodeKind { Literal = 0, Input = 1, Unary = 2, Binary = 3, Conditional = 4, Call = 5 };

enum class OpCode : std::uint8_t { None, Not, Negate, Or, And, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div, Mod, Pow };

struct Node {
    NodeKind kind = NodeKind::Literal;
    TransformValue literal;
    std::string op;
    OpCode code = OpCode::None;  // op, resolved once
    int column = 0;
    std::vector<std::unique_ptr<Node>> children;
    const BuiltinFunction* function = nullptr;
};

// Either a syntax tree or the error that compiling raised; immutable once built.
struct Compiled {
    std::unique_ptr<Node> root;
    std::optional<LangError> error;
};

// Served from a process-wide cache keyed by the exact text; never throws LangError.
std::shared_ptr<const Compiled> compileExpression(const std::string& text);
// Re-throws a stored compile error, else evaluates the tree.
TransformValue evaluateCompiled(const Compiled& compiled, const EvalContext& context);
TransformValue evaluateNode(const Node& node, const EvalContext& context);
TransformValue evaluateCondition(const std::string& text, const EvalContext& context);

std::size_t compileCacheSize();

}  // namespace ostrel::core

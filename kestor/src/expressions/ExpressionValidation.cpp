/*
 * Checks an expression without reading any tag. Each reference is first replaced by 0, which lets
 * the numeric check see a plain formula; text expressions go to a bracket and quote scan over
 * their original text instead. The outcome carries either ok or a message.
 */
#include "expressions/CompiledExpression.h"
#include "expressions/ExpressionSyntax.h"

namespace ostrel::core {

namespace {

// Text expressions are interpreted, not compiled: only their quotes and brackets are checked.
ExpressionCheck checkTextExpression(const std::string& text) {
    ExpressionCheck check;
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '{') {
            ++depth;
        } else if (c == ')' || c == '}') {
            // Failing at the first negative depth rejects )( although its brackets balance in
            // number, and gives the position of the offending bracket.
            if (--depth < 0) {
                check.message = "Unbalanced closing bracket.";
                check.position = static_cast<int>(i);
                return check;
            }
        }
    }
    if (quote) check.message = "A string literal is not closed.";
    else if (depth != 0) check.message = "A bracket is not closed.";
    else check.ok = true;
    return check;
}

}  // namespace

ExpressionCheck validateExpression(const std::string& text) {
    auto references = extractTagReferences(text);
    const std::string substituted =
        substituteReferences(text, references, [](const std::string&) { return std::string("0"); });
    ExpressionCheck check;
    if (substituted.find_first_not_of(" \t\r\n") == std::string::npos) {
        check.message = "The expression is empty.";
    } else if (isStringExpression(text)) {
        check = checkTextExpression(text);
    } else {
        check = checkNumericText(substituted);
    }
    // Set after the branches because they overwrite check; a failed check reports its references
    // too.
    check.references = std::move(references);
    return check;
}

}  // namespace ostrel::core

#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::core {

// A numeric expression compiled once with exprtk; its variables (one per input tag)
// are bound to storage inside it. Evaluations are serialised by its own mutex.
class CompiledExpression {
public:
    ~CompiledExpression();
    CompiledExpression(const CompiledExpression&) = delete;
    CompiledExpression& operator=(const CompiledExpression&) = delete;

    bool ok() const { return ok_; }
    // The text handed to the parser: every tag reference replaced by its variable.
    const std::string& compiledText() const { return compiledText_; }
    const std::string& error() const { return error_; }

    // Nothing when the expression did not compile; values are one per input, in order.
    std::optional<double> evaluate(std::span<const double> values);

private:
    friend std::shared_ptr<CompiledExpression> compileNumericExpression(const std::string&,
                                                                        const std::vector<std::string>&);
    CompiledExpression();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
    bool ok_ = false;
    std::string compiledText_;
    std::string error_;
};

// Never null; a text exprtk rejects gives a compiled expression that is not ok.
std::shared_ptr<CompiledExpression> compileNumericExpression(const std::string& text,
                                                             const std::vector<std::string>& inputs);

struct ExpressionCheck {
    bool ok = false;
    std::string message;
    int position = -1;
    std::vector<std::string> references;
};

// The syntax check offered to the APIs; never throws.
ExpressionCheck validateExpression(const std::string& text);

// exprtk's verdict on a numeric text whose tag references are already replaced, with the
// custom functions and constants available; references are left empty.
ExpressionCheck checkNumericText(const std::string& text);

// A numeric text with only the constants pi, epsilon and inf available.
std::optional<double> evaluateConstantExpression(const std::string& text);

}  // namespace ostrel::core

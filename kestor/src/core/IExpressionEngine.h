#pragma once

#include <optional>
#include <string>

namespace ostrel::core {

// What the tag engine needs of the expression engine. Expressions refer to
// other tags as "{[PROVIDER]path}" and subscribe on the event bus themselves.
class IExpressionEngine {
public:
    virtual ~IExpressionEngine() = default;
    virtual void registerExpression(const std::string& tagPath, const std::string& expression) = 0;
    virtual void evaluateInitial(const std::string& tagPath) = 0;
    virtual void unregisterByTagPath(const std::string& tagPath) = 0;
    // Evaluates once without registering; nothing when an input is missing or the text does not compile.
    virtual std::optional<double> evaluateStandalone(const std::string& expression) = 0;
};

}  // namespace ostrel::core

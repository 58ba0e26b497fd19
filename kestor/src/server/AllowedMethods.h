#pragma once
// The "Allow" header of a 405 answer, from the route table.

#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::api {

// One route: its pattern as registered (a literal path, a path with "{n}"
// placeholders, or a regular expression) and a method name ("GET", ...).
using RouteMethod = std::pair<std::string, std::string>;

class AllowedMethods {
public:
    explicit AllowedMethods(const std::vector<RouteMethod>& routes);
    // The methods of every route whose pattern matches the path, in a fixed
    // order and joined by ", "; empty when none matches.
    std::string allowHeader(std::string_view path) const;

private:
    struct Pattern {
        std::string text;
        std::regex expression;
        std::vector<std::string> methods;
    };
    std::vector<Pattern> patterns_;
};

}  // namespace ostrel::api

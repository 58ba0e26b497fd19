// The designer offers the expression functions from its own catalog file; it
// must name exactly the gateway's built-ins, with the same argument counts.
#include "expressions/TransformLanguage.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <utility>

namespace ostrel::core::test {
namespace {

TEST(FunctionCatalog, DesignerCatalogMatchesTheBuiltins) {
    std::ifstream file(ostrel::test::sourceDir() + "/tessan/resources/transform-language/functions.json");
    ASSERT_TRUE(file.good());
    const auto catalog = nlohmann::json::parse(file);
    std::map<std::string, std::pair<int, int>> designer;
    for (const auto& entry : catalog) {
        const std::string name = entry.at("name");
        EXPECT_TRUE(designer.emplace(name, std::pair{entry.at("minArgs").get<int>(), entry.at("maxArgs").get<int>()}).second)
            << name;
        // The signature starts with the name the call template inserts.
        EXPECT_EQ(entry.at("signature").get<std::string>().rfind(name + "(", 0), 0u) << name;
    }
    std::map<std::string, std::pair<int, int>> gateway;
    for (const auto& builtin : builtinFunctionTable()) gateway.emplace(builtin.name, std::pair{builtin.minArgs, builtin.maxArgs});
    EXPECT_EQ(designer, gateway);
}

}  // namespace
}  // namespace ostrel::core::test

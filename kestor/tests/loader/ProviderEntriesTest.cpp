/*
 * Feeds small JSON documents to the provider walk, the memory store path builder and the default
 * document, and compares what comes back. A callback collects what the walk visits into a list, so
 * order and content are checked together, while rejected input shows up as a count of zero, an
 * exception or an error text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "loader/ProviderEntries.h"
#include "support/TestFiles.h"

using namespace ostrel::loader;
using nlohmann::json;

TEST(ProviderEntries, VisitsTopLevelThenProjects) {
    // The 7, the "x" and the object-valued "providers" are passed over without an error, which
    // leaves three entries; the one with no name is visited as DEFAULT.
    const json doc = json::parse(R"({
      "providers": [{"name": "Plant", "defaultHistoryConnection": "h1"}, 7, {"type": "internal"}],
      "projects": [{"providers": [{"name": "line"}]}, {"name": "nop"}, "x", {"providers": {}}]
    })");
    std::vector<std::string> seen;
    const auto count = forEachProvider(doc, [&](const ConfiguredProvider& p) {
        seen.push_back(p.name + "|" + p.normalizedName + "|" + p.defaultHistoryConnection);
    });
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(seen, (std::vector<std::string>{"Plant|PLANT|h1", "DEFAULT|DEFAULT|", "line|LINE|"}));

    EXPECT_EQ(forEachProvider(json::parse(R"({"providers": [1, "a"]})"), [](const ConfiguredProvider&) {}), 0u);
    EXPECT_EQ(forEachProvider(json::array(), [](const ConfiguredProvider&) {}), 0u);
    // An element that is no object is skipped, but an object whose name is not text throws.
    EXPECT_THROW(forEachProvider(json::parse(R"({"providers": [{"name": 5}]})"), [](const ConfiguredProvider&) {}),
                 nlohmann::json::type_error);
}

TEST(ProviderEntries, MemoryStoreBesideTheProjectFile) {
    EXPECT_EQ(memoryStorePath("/srv/k/ostrel_project.json", "default"), "/srv/k/ostrel_memory.db");
    // The provider name enters the file name in upper case, while "default" adds no suffix.
    EXPECT_EQ(memoryStorePath("/srv/k/ostrel_project.json", "Plant-2"), "/srv/k/ostrel_memory_PLANT-2.db");
    EXPECT_EQ(memoryStorePath("ostrel_project.json", "line_1"), "ostrel_memory_LINE_1.db");
    EXPECT_EQ(ostrel::test::errorOf([] { memoryStorePath("p.json", "Line 1"); }),
              "ConfigLoader: provider 'Line 1' has an invalid name for memory-tag persistence — only A-Z, 0-9, '_' "
              "and '-' are allowed.");
}

TEST(ProviderEntries, DefaultDocumentText) {
    const std::string text = defaultConfigDocument().dump(4);
    EXPECT_EQ(json::parse(text)["kestor"], json::parse(R"({"httpsPort":8443,"originCheck":"enforce","port":8080})"));
    // Keys in ascending order, as the writer emits them.
    EXPECT_LT(text.find("\"deviceConnections\""), text.find("\"historian\""));
    EXPECT_LT(text.find("\"scripts\""), text.find("\"tagGroups\""));
    EXPECT_EQ(defaultConfigDocument()["tagGroups"].size(), 3u);
    EXPECT_EQ(seedStarterTagGroups()[2], json::parse(R"({"name":"default-historical","mode":"direct","rateMs":10000})"));
}

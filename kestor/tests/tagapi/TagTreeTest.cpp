#include <gtest/gtest.h>

#include "tagapi/TagTree.h"

using namespace ostrel::api;
using ostrel::api::tag_query_detail::BrowseEntry;
using ostrel::api::tag_query_detail::FlatTag;

namespace {

std::vector<std::string> rows(const std::vector<BrowseEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.kind + " " + e.path + (e.dataType.empty() ? "" : " " + e.dataType) +
                                                (e.udtType.empty() ? "" : " " + e.udtType));
    return out;
}

}  // namespace

TEST(TagTree, BrowseOneLevelAtATime) {
    const std::vector<FlatTag> flat = {{"[DEFAULT]A/B/C", "Float"}, {"[DEFAULT]zeta", "Boolean"},
                                       {"[DEFAULT]Same", "String"}, {"[DEFAULT]Pump1/Speed", "Float"}};
    const std::vector<std::string> folders = {"[DEFAULT]Empty", "[DEFAULT]Same", "[DEFAULT]Zeta"};
    const UdtInstancePairs instances = {{"[DEFAULT]Pump1", "Pump"}, {"[DEFAULT]Pump2", "Pump"}};

    EXPECT_EQ(rows(buildTagTree("", {"SYSTEM", "DEFAULT"}, flat, folders, instances)),
              (std::vector<std::string>{"provider [DEFAULT]", "provider [SYSTEM]"}));
    EXPECT_EQ(rows(buildTagTree("[DEFAULT]", {}, flat, folders, instances)),
              (std::vector<std::string>{"folder [DEFAULT]A", "folder [DEFAULT]Empty", "udtInstance [DEFAULT]Pump1 Pump",
                                        "folder [DEFAULT]Zeta", "tag [DEFAULT]Same String", "tag [DEFAULT]zeta Boolean"}));
    EXPECT_EQ(rows(buildTagTree("[DEFAULT]A", {}, flat, folders, instances)),
              (std::vector<std::string>{"folder [DEFAULT]A/B"}));
    EXPECT_EQ(rows(buildTagTree("[DEFAULT]A/B", {}, flat, folders, instances)),
              (std::vector<std::string>{"tag [DEFAULT]A/B/C Float"}));
    EXPECT_TRUE(buildTagTree("[DEFAULT]A/", {}, flat, folders, instances).empty());
}

TEST(TagTree, SearchMatchesAsciiCaseInsensitivelyAndCapsTagsFirst) {
    std::vector<FlatTag> flat;
    for (int i = 0; i < 550; ++i) flat.push_back({"[DEFAULT]Area/TANK" + std::to_string(1000 + i), "Float"});
    std::vector<std::string> folders;
    for (int i = 0; i < 50; ++i) folders.push_back("[DEFAULT]Area/tanks" + std::to_string(i));
    bool truncated = false;
    auto found = searchTagTree("tank", flat, folders, {}, truncated, 500);
    EXPECT_TRUE(truncated);
    ASSERT_EQ(found.size(), 500u);
    EXPECT_EQ(found[49].kind, "folder");
    EXPECT_EQ(found[50].path, "[DEFAULT]Area/TANK1000");
    EXPECT_EQ(found[50].name, "TANK1000");

    flat.resize(450);
    found = searchTagTree("[default", flat, folders, {}, truncated, 500);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(found.size(), 500u);
    EXPECT_TRUE(searchTagTree("\xC3\xA9t", flat, folders, {}, truncated, 500).empty());
}

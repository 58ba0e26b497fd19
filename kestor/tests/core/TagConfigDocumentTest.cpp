/*
 * Edits a JSON configuration of providers and their tags in place, addressing each tag by a full
 * path such as "[DEFAULT]Tank1/Level". The bracketed part picks the provider without regard to
 * case, and the rest must match a stored path exactly. Lookup, upsert, erase and rename build on
 * that addressing and report failure by null, false or a count of 0. Most tests run several edits
 * on one document, so later checks depend on the earlier steps.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/TagConfigDocument.h"

using namespace ostrel::core;
using nlohmann::json;

namespace {

// The data sets traps: "Plc" and "PLC" differ only in case, "Tank10" begins with the letters of
// "Tank1", "Tank1" is both a tag and a folder, and "Bare" has no tags member.
json sampleDocument() {
    return json::parse(R"({"providers":[
        {"name":"default","tags":[{"path":"Tank1/Level","engUnit":"cm"},{"path":"Tank1/Sub/X"},
                                  {"path":"Tank10/Level"},{"path":"Tank1"}]},
        {"name":"Plc","tags":[{"path":"A","k":1}]},
        {"name":"PLC","tags":[{"path":"A","k":2}]},
        {"name":"Bare"}]})");
}

}  // namespace

TEST(TagConfigDocument, SplitsFullPaths) {
    struct Case { const char* text; bool ok; const char* provider; const char* path; };
    const Case cases[] = {
        {"[DEFAULT]", false, "DEFAULT", ""},
        {"[]Tank", true, "", "Tank"},
        {"DEFAULT]Tank", false, "", ""},
        {"[a]b]c", true, "a", "b]c"},
        {"", false, "", ""},
        {"[abc", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string provider, path;
        EXPECT_EQ(splitTagPath(c.text, provider, path), c.ok) << c.text;
        // After a failed split the outputs are checked just for "[DEFAULT]", where the provider is
        // filled in although the empty path makes the result false.
        if (c.ok || std::string(c.text) == "[DEFAULT]") {
            EXPECT_EQ(provider, c.provider) << c.text;
            EXPECT_EQ(path, c.path) << c.text;
        }
    }
}

TEST(TagConfigDocument, FindsTagsWithProviderCaseIgnoredAndFirstProviderWinning) {
    auto doc = sampleDocument();
    auto* tag = findTagConfig(doc, "[DEFAULT]Tank1/Level");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ((*tag)["engUnit"], "cm");
    auto* plc = findTagConfig(doc, "[plc]A");
    ASSERT_NE(plc, nullptr);
    // Both "Plc" and "PLC" match; the one listed first wins, so k is 1 and not 2.
    EXPECT_EQ((*plc)["k"], 1);
    EXPECT_EQ(findTagConfig(doc, "[DEFAULT]tank1/level"), nullptr);  // paths are case-sensitive
    EXPECT_EQ(findTagConfig(doc, "[NOPE]A"), nullptr);

    EXPECT_EQ(findTagConfig(doc, "[BARE]A"), nullptr);
    // The failed lookup left a mark: the provider without tags now has an empty array, so finding
    // a tag can change the document.
    EXPECT_EQ(doc["providers"][3]["tags"], json::array());
}

TEST(TagConfigDocument, UpsertCreatesThenPatchesAndProtectsNewPath) {
    auto doc = sampleDocument();
    bool created = false;
    // On creation the address decides the path, and the "path" in the patch is ignored.
    ASSERT_TRUE(upsertTagConfig(doc, "[DEFAULT]New/Tag", json{{"engUnit", "m"}, {"path", "Other"}}, &created));
    EXPECT_TRUE(created);
    EXPECT_EQ(doc["providers"][0]["tags"].back(), (json{{"path", "New/Tag"}, {"engUnit", "m"}}));

    // A null in the patch removes the member.
    ASSERT_TRUE(upsertTagConfig(doc, "[DEFAULT]New/Tag", json{{"engUnit", nullptr}}, &created));
    EXPECT_FALSE(created);
    EXPECT_EQ(doc["providers"][0]["tags"].back(), (json{{"path", "New/Tag"}}));

    // For an existing tag a "path" in the patch is applied, so the same patch that was ignored on
    // creation renames the tag here.
    ASSERT_TRUE(upsertTagConfig(doc, "[DEFAULT]New/Tag", json{{"path", "Other"}}));
    EXPECT_NE(findTagConfig(doc, "[DEFAULT]Other"), nullptr);

    // An unknown provider is refused, not created.
    EXPECT_FALSE(upsertTagConfig(doc, "[NOPE]X", json::object(), &created));
    EXPECT_FALSE(created);
}

TEST(TagConfigDocument, MergeReplacesWholeMembers) {
    json target = {{"a", {{"x", 1}, {"y", 2}}}, {"b", 1}};
    mergeConfigPatch(json{{"a", {{"x", 5}}}, {"b", nullptr}, {"c", "n"}}, target);
    // The merge is shallow: the new "a" replaces the old one whole, so "y" is lost.
    EXPECT_EQ(target, (json{{"a", {{"x", 5}}}, {"c", "n"}}));
    // A patch that is not an object changes nothing.
    mergeConfigPatch(json::array({1}), target);
    EXPECT_EQ(target.size(), 2u);
}

TEST(TagConfigDocument, ErasesTagsAndFolders) {
    auto doc = sampleDocument();
    // Removes Tank1/Level and Tank1/Sub/X, the tags below the folder. The tag named Tank1 itself
    // and Tank10/Level stay.
    EXPECT_EQ(eraseTagFolderConfig(doc, "[DEFAULT]Tank1"), 2u);
    EXPECT_EQ(findTagConfig(doc, "[DEFAULT]Tank1/Level"), nullptr);
    EXPECT_NE(findTagConfig(doc, "[DEFAULT]Tank10/Level"), nullptr);
    EXPECT_NE(findTagConfig(doc, "[DEFAULT]Tank1"), nullptr);
    EXPECT_TRUE(eraseTagConfig(doc, "[DEFAULT]Tank1"));
    EXPECT_FALSE(eraseTagConfig(doc, "[DEFAULT]Tank1"));
    EXPECT_EQ(doc["providers"][0]["tags"].size(), 1u);
}

TEST(TagConfigDocument, RenamesTagsAndFolders) {
    json doc = json::parse(R"({"providers":[{"name":"DEFAULT","tags":[
        {"path":"A","v":1},{"path":"A/x"},{"path":"A/y/z"},{"path":"AB/q"}]}]})");
    // A rename cannot move a tag to another provider, while a different case of the same provider
    // name is accepted on the next line.
    EXPECT_FALSE(renameTagConfig(doc, "[DEFAULT]A", "[PLC]A"));
    EXPECT_TRUE(renameTagConfig(doc, "[default]A", "[DEFAULT]B"));
    EXPECT_EQ(doc["providers"][0]["tags"][0], (json{{"path", "B"}, {"v", 1}}));
    EXPECT_FALSE(renameTagConfig(doc, "[DEFAULT]missing", "[DEFAULT]C"));

    // Only the leading folder is swapped, so A/y/z becomes B/C/y/z. AB/q shares the letter but not
    // the folder and stays.
    EXPECT_EQ(renameTagFolderConfig(doc, "[DEFAULT]A", "[DEFAULT]B/C"), 2u);
    EXPECT_EQ(doc["providers"][0]["tags"][1]["path"], "B/C/x");
    EXPECT_EQ(doc["providers"][0]["tags"][2]["path"], "B/C/y/z");
    EXPECT_EQ(doc["providers"][0]["tags"][3]["path"], "AB/q");
    EXPECT_EQ(renameTagFolderConfig(doc, "[DEFAULT]A", "[OTHER]B"), 0u);
}

TEST(TagConfigDocument, MistypedMembersRaiseTheLibraryTypeError) {
    json doc = json::parse(R"({"providers":[{"name":5,"tags":[]}]})");
    EXPECT_THROW(findTagConfig(doc, "[DEFAULT]A"), json::type_error);
}

TEST(TagConfigDocument, ValidatesStoredPaths) {
    // The dot is checked before the brackets, so "a.b[", which breaks both rules, reports this
    // text.
    const std::string dot =
        "Tag path may not contain '.' \u2014 it is reserved for property members, e.g. Tank1/Level.EngHigh (ADR-120)";
    const std::string bracket = "Tag path may not contain '[' or ']' \u2014 those delimit the provider";
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", "Tag path is empty"},
        {"a.b", dot},
        {"a[b", bracket},
        {"/a", "Tag path may not begin or end with '/'"},
        {"a/", "Tag path may not begin or end with '/'"},
        {"a//b", "Tag path may not contain an empty folder segment ('//')"},
        {"a.b[", dot},
        {"Tank1/Level", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(validateTagPath(path), expected) << path;
}

// Each call must return the same mutex, otherwise callers would lock different ones and not
// exclude each other.
TEST(TagConfigDocument, WriteMutexIsOneObject) { EXPECT_EQ(&configWriteMutex(), &configWriteMutex()); }

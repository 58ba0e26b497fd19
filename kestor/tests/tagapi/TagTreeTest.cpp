/*
 * Checks how flat lists of tags, folders and UDT instances become one browse level or a search
 * result, first with lists written by hand and then with a live tag manager. Browse results pass
 * through rows(), which turns entries into strings so that content and order are compared
 * together. The fixture at the end reads each level twice, from the manager's per-folder index and
 * from a walk over all tags, and expects the same rows. It repeats this after renames, removals
 * and new folders, because the index has to follow each of them.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/TagManagerFixture.h"
#include "tagapi/TagTree.h"

using namespace ostrel::api;
using ostrel::api::tag_query_detail::BrowseEntry;
using ostrel::api::tag_query_detail::FlatTag;

namespace {

// A row is the kind, the path and, where set, the data type and UDT type, as in "udtInstance
// [DEFAULT]Pump1 Pump". The order of the entries is kept, so comparing rows checks the sorting as
// well.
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
    // "Same" is both a folder and a tag and is listed once, as the tag. "Zeta" and the tag "zeta"
    // differ in case and both stay.
    const std::vector<std::string> folders = {"[DEFAULT]Empty", "[DEFAULT]Same", "[DEFAULT]Zeta"};
    // Pump1 is implied as a folder by its Speed tag and shows as an instance instead. Pump2 has
    // neither tag nor folder, so no level lists it.
    const UdtInstancePairs instances = {{"[DEFAULT]Pump1", "Pump"}, {"[DEFAULT]Pump2", "Pump"}};

    // The empty path lists the providers, sorted, whatever order they came in.
    EXPECT_EQ(rows(buildTagTree("", {"SYSTEM", "DEFAULT"}, flat, folders, instances)),
              (std::vector<std::string>{"provider [DEFAULT]", "provider [SYSTEM]"}));
    // Folders and instances come first, sorted together, then the tags. A is listed although only
    // the path of a deeper tag names it.
    EXPECT_EQ(rows(buildTagTree("[DEFAULT]", {}, flat, folders, instances)),
              (std::vector<std::string>{"folder [DEFAULT]A", "folder [DEFAULT]Empty", "udtInstance [DEFAULT]Pump1 Pump",
                                        "folder [DEFAULT]Zeta", "tag [DEFAULT]Same String", "tag [DEFAULT]zeta Boolean"}));
    EXPECT_EQ(rows(buildTagTree("[DEFAULT]A", {}, flat, folders, instances)),
              (std::vector<std::string>{"folder [DEFAULT]A/B"}));
    EXPECT_EQ(rows(buildTagTree("[DEFAULT]A/B", {}, flat, folders, instances)),
              (std::vector<std::string>{"tag [DEFAULT]A/B/C Float"}));
    // A trailing slash names no level and gives nothing, not the level without it.
    EXPECT_TRUE(buildTagTree("[DEFAULT]A/", {}, flat, folders, instances).empty());
}

// 550 tags and 50 folders match, 600 in all against a limit of 500. The folders are kept and the
// tags cut to 450, so index 49 is the last folder and index 50 the first tag.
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

    // 450 tags and 50 folders fill the limit exactly, which is not a truncation. The flag is still
    // true from the first search, so the call has to set it back. The query also matches in the
    // provider part of the path.
    flat.resize(450);
    found = searchTagTree("[default", flat, folders, {}, truncated, 500);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(found.size(), 500u);
    EXPECT_TRUE(searchTagTree("\xC3\xA9t", flat, folders, {}, truncated, 500).empty());
}

namespace {

// A level read from the tag manager's per-folder index, as the browse route and the assistant read it.
std::vector<std::string> indexedLevel(ostrel::core::TagManager& tags, const std::string& path,
                                      const UdtInstancePairs& instances) {
    std::vector<std::string> folders;
    std::vector<FlatTag> level;
    // The call returns the tags of this level and fills the folder names through its second
    // argument. The type name is derived from which alternative the sample's value holds.
    for (auto& [tagPath, sample] : tags.listFolderTags(path, folders))
        level.push_back({tagPath, tagDataTypeDisplayName(sample.value.index())});
    return rows(buildTagTree(path, {}, level, folders, instances));
}

// Compares the two ways of reading a level over the whole tree, so a change that leaves the index
// stale shows up at the level concerned.
struct IndexedTree : TagManagerFixture {
    // Every level the tree has: the providers' roots and every folder a tag or made folder implies.
    std::set<std::string> levels() {
        // The roots are put in by hand, so they are compared even when no tag or folder is left
        // under them. A test that uses this must have added SIDE.
        std::set<std::string> out{"[DEFAULT]", "[SIDE]"};
        auto note = [&](const std::string& path) {
            // Adds each prefix that ends before a slash: "[DEFAULT]Area/Tank1/Level" gives
            // "[DEFAULT]Area" and "[DEFAULT]Area/Tank1". The last part is left out, as it is the
            // tag itself; for a made folder the caller adds the full path.
            for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                out.insert(path.substr(0, slash));
        };
        for (const auto& [path, sample] : manager->listAllTags()) note(path);
        for (const auto& folder : manager->listAllFolders()) {
            out.insert(folder);
            note(folder);
        }
        return out;
    }
    // Each level from the index is the level the walk over every tag gives.
    void expectSameAsFullWalk(const UdtInstancePairs& instances) {
        const auto flat = flattenTags(*manager);
        const auto folders = manager->listAllFolders();
        for (const auto& level : levels())
            EXPECT_EQ(indexedLevel(*manager, level, instances), rows(buildTagTree(level, {}, flat, folders, instances)))
                << level;
    }
};

}  // namespace

TEST_F(IndexedTree, OneFolderIsListedFromItsIndexAsTheFullWalkListsIt) {
    addProvider("SIDE");
    // "Same" is a tag with another tag below it, so it has to appear as a tag in its parent and
    // still open as a level.
    for (const char* path : {"Top", "Area/Tank1/Level", "Area/Tank1/Temp", "Area/Tank2/Level", "Area/Pump1/Speed",
                             "Same", "Same/Inner", "Deep/a/b/c/d"})
        addTag(path, 1.0);
    addTag("Line/Motor", true, false, "SIDE");
    manager->createFolder("DEFAULT", "Empty/Child");
    // Area is already implied by its tags; making it as well must not list it twice.
    manager->createFolder("DEFAULT", "Area");
    const UdtInstancePairs instances = {{"[DEFAULT]Area/Pump1", "Pump"}};
    EXPECT_EQ(indexedLevel(*manager, "[DEFAULT]Area", instances),
              (std::vector<std::string>{"udtInstance [DEFAULT]Area/Pump1 Pump", "folder [DEFAULT]Area/Tank1",
                                        "folder [DEFAULT]Area/Tank2"}));
    expectSameAsFullWalk(instances);

    // The index follows every change of the tree.
    manager->renameFolder("[DEFAULT]Area/Tank1", "[DEFAULT]Area/Vessel");
    // This comes before Deep/a is removed, so Deep still holds a tag and stays a level afterwards.
    manager->renameTag("[DEFAULT]Top", "[DEFAULT]Deep/Top");
    manager->removeTag("[DEFAULT]Same/Inner");
    manager->removeFolderCascade("[DEFAULT]Empty");
    manager->removeFolderCascade("[DEFAULT]Deep/a");
    manager->createFolder("DEFAULT", "New");
    expectSameAsFullWalk(instances);
    // levels() names only what exists now, so a leftover under the folder's old name would escape
    // the comparison and is looked for here.
    EXPECT_TRUE(indexedLevel(*manager, "[DEFAULT]Area/Tank1", instances).empty());
    // An unknown provider, and a path with no provider at all, give an empty level and no
    // exception.
    EXPECT_TRUE(indexedLevel(*manager, "[NOPE]", instances).empty());
    EXPECT_TRUE(indexedLevel(*manager, "no provider", instances).empty());
}

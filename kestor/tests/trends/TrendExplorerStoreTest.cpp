/*
 * Runs TrendExplorerStore against real files in a temporary folder and checks both what a call
 * returns and what is left on disk. A test builds its own fixture, so no state passes between
 * tests, and brings the project document into being either through the store or by writing the
 * file directly, which stands in for another program's change. The document is one JSON object per
 * project, with charts keyed by name and notes in an array. The tests cover name and size limits,
 * ownership, corrupt or unreadable files, elements of a wrong type and changes made behind the
 * store's back. Messages are compared literally in many places, so rewording one in the store
 * breaks tests here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Process.h"
#include "support/TestFiles.h"
#include "trends/TrendExplorerStore.h"

namespace ostrel::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The order of the members matters: the store is constructed from the path of `dir`, so `dir` must
// be declared first, and it then also outlives the store. Nothing here creates the store's folder,
// which lets tests check that a refused or read-only call leaves the disk untouched.
struct TrendStoreFixture {
    test::TempDir dir;
    TrendExplorerStore store{fs::path(dir.path())};
    fs::path folder() const { return fs::path(dir.path()) / "trend-explorer"; }
    fs::path file(const std::string& project = "Plant") const { return folder() / (project + ".json"); }
    // Writes past the store, so its next call meets content it did not produce. The folder is
    // created first because the store may not have saved anything yet.
    void put(const std::string& text, const std::string& project = "Plant") const {
        fs::create_directories(folder());
        test::spit(file(project), text);
    }
    json stored(const std::string& project = "Plant") const { return json::parse(test::slurp(file(project))); }
    // The update time is fixed at 1000 and the returned chart is dropped; a test that needs either
    // calls saveChart itself.
    TrendStoreResult save(const std::string& name, const std::string& user, bool developer = false,
                          json config = json{{"a", 1}}) {
        TrendChart chart;
        return store.saveChart("Plant", name, config, user, developer, 1000, chart);
    }
    // The author is fixed as "o", so a later delete as "o" needs no developer flag.
    TrendStoreResult note(double ts, const std::string& text = "t", std::vector<std::string> paths = {},
                          std::int64_t created = 5) {
        TrendNote n;
        return store.addNote("Plant", ts, text, paths, "o", created, n);
    }
    // Needs the folder to exist, since directory_iterator throws on a missing one. The order of
    // the result is unspecified.
    std::vector<fs::path> asideFiles() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(folder()))
            if (e.path().filename().string().starts_with("Plant.json.corrupt-")) found.push_back(e.path());
        return found;
    }
};

TEST(TrendExplorerStore, ProjectNamesThatAreNotPlainFileNamesAreRefused) {
    // Two dots are refused even inside a name, as in "a..b", while a space is fine.
    const std::pair<std::string, bool> cases[] = {
        {"Plant", true},  {"Plant 2", true}, {"", false},    {".", false},  {"..", false},
        {"a..b", false},  {"a/b", false},    {"a\\b", false}, {"c:x", false}, {"a\tb", false},
        {"a\x7f", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(TrendExplorerStore::isSafeProjectName(name), ok) << name;
    TrendStoreFixture f;
    TrendChart chart;
    // The name is checked before anything is written: the refused save does not even create the
    // folder.
    EXPECT_EQ(f.store.saveChart("a..b", "c", json::object(), "o", false, 1, chart).message, "Invalid project name");
    EXPECT_FALSE(fs::exists(f.folder()));
}

TEST(TrendExplorerStore, MissingProjectListsEmptyAndCreatesNothing) {
    TrendStoreFixture f;
    // Both vectors start with one element, so a listing that returned ok without clearing its
    // output would fail the checks below.
    std::vector<TrendChart> charts{TrendChart{}};
    std::vector<TrendNote> notes{TrendNote{}};
    EXPECT_TRUE(f.store.listCharts("Plant", charts).ok());
    EXPECT_TRUE(f.store.listNotes("Plant", std::nullopt, std::nullopt, notes).ok());
    EXPECT_TRUE(charts.empty());
    EXPECT_TRUE(notes.empty());
    EXPECT_FALSE(fs::exists(f.folder()));
}

TEST(TrendExplorerStore, OwnershipDecidesWhoOverwritesAndDeletes) {
    TrendStoreFixture f;
    ASSERT_TRUE(f.save("Boiler", "o").ok());
    auto refused = f.save("Boiler", "p");
    EXPECT_EQ(refused.code, TrendStoreCode::Forbidden);
    EXPECT_EQ(refused.message,
              "A chart with this name belongs to 'o'; only its owner or a developer can overwrite it. Save it under "
              "another name");
    TrendChart chart;
    // A developer's overwrite changes the author but leaves the owner, so "o" does not lose the
    // chart.
    ASSERT_TRUE(f.store.saveChart("Plant", "Boiler", json{{"b", 2}}, "dev", true, 2000, chart).ok());
    EXPECT_EQ(chart.owner, "o");
    EXPECT_EQ(chart.author, "dev");
    // Now "dev" is the chart's last author but passes no developer flag. The refusal shows that
    // authorship gives no right to delete when there is another owner.
    EXPECT_EQ(f.store.deleteChart("Plant", "Boiler", "dev", false).code, TrendStoreCode::Forbidden);
    EXPECT_EQ(f.store.deleteChart("Plant", "Nope", "o", false).message, "Chart not found");

    // The file is compact with sorted keys; a chart with neither owner nor author goes to whoever saves it.
    EXPECT_EQ(test::slurp(f.file()),
              R"({"charts":{"Boiler":{"author":"dev","config":{"b":2},"owner":"o","updated":2000}},"notes":[]})");
    f.put(R"({"charts":{"Old":{"config":{}}},"notes":[],"extra":{"keep":true}})");
    ASSERT_TRUE(f.save("Old", "p").ok());
    EXPECT_EQ(f.stored()["charts"]["Old"]["owner"], "p");
    // A top-level key the store has no use for must survive the rewrite of the whole document.
    EXPECT_EQ(f.stored()["extra"], json({{"keep", true}}));
    EXPECT_TRUE(f.store.deleteChart("Plant", "Old", "p", false).ok());
}

TEST(TrendExplorerStore, CorruptFileListsEmptyAndIsMovedAsideByTheNextChange) {
    // The last one nests a chart's config past the stored depth (a listing copies it).
    const std::string cases[] = {"[]", "{\"charts\":{", "", R"({"notes":{},"charts":[]})", R"({"charts":[]})",
                                 R"({"notes":[],"charts":{"Deep":{"author":"o","config":{"v":)" +
                                     std::string(200000, '[') + std::string(200000, ']') + "}}}}"};
    for (const auto& content : cases) {
        // The trace is cut to 60 characters because the last case is over 400,000 long.
        SCOPED_TRACE(content.substr(0, 60));
        TrendStoreFixture f;
        f.put(content);
        std::vector<TrendChart> charts;
        EXPECT_TRUE(f.store.listCharts("Plant", charts).ok());
        EXPECT_TRUE(charts.empty());
        // Listing reports an empty project but leaves the corrupt bytes where they are; only the
        // save below moves them.
        EXPECT_EQ(test::slurp(f.file()), content);
        ASSERT_TRUE(f.save("Boiler", "o").ok());
        const auto aside = f.asideFiles();
        ASSERT_EQ(aside.size(), 1u);
        // The file set aside keeps the old bytes exactly, so its content can still be recovered by
        // hand. The new document starts afresh with just the saved chart.
        EXPECT_EQ(test::slurp(aside[0]), content);
        EXPECT_EQ(f.stored()["charts"].size(), 1u);
        EXPECT_EQ(f.stored()["notes"], json::array());
    }
}

TEST(TrendExplorerStore, UnreadableFileIsNeverMovedOrOverwritten) {
    TrendStoreFixture f;
    // Reading a directory fails as input, not as JSON. That must give an error even for a listing,
    // unlike corrupt content, which lists as empty.
    fs::create_directories(f.file());  // a folder where the file belongs
    std::vector<TrendChart> charts;
    EXPECT_EQ(f.store.listCharts("Plant", charts).message, "Could not read the Trend Explorer store");
    EXPECT_EQ(f.save("Boiler", "o").message, "Could not read the Trend Explorer store");
    EXPECT_TRUE(fs::is_directory(f.file()));
    EXPECT_TRUE(f.asideFiles().empty());
}

TEST(TrendExplorerStore, CorruptFileStaysWhenNoAsideNameIsFree) {
    TrendStoreFixture f;
    f.put("[]");
    // Every candidate name for the seconds around the change is taken.
    const std::time_t now = std::time(nullptr);
    // Seven seconds are covered, from one before to five after, because the save stamps the name
    // with its own clock reading. The save has to run within that window for the names to collide.
    for (std::time_t t = now - 1; t <= now + 5; ++t) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        char stamp[32];
        // The stamp must match the store's own format, in UTC, or the files made here would block
        // nothing. It takes 16 characters plus the terminator.
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        const std::string base = f.file().string() + ".corrupt-" + stamp;
        test::spit(base, "x");
        // The plain name comes first and the numbering starts at 2, so each second has 100
        // candidates: the base and "-2" to "-100".
        for (int i = 2; i <= 100; ++i) test::spit(base + "-" + std::to_string(i), "x");
    }
    EXPECT_EQ(f.save("Boiler", "o").message,
              "The Trend Explorer store is corrupt and could not be moved aside; nothing was changed");
    EXPECT_EQ(test::slurp(f.file()), "[]");
}

TEST(TrendExplorerStore, InputLimits) {
    // Tells a limit in characters from one in bytes: 80 of these take 160 bytes and are accepted,
    // while one more character is refused.
    const std::string e = "\xC3\xA9";  // two bytes, one character
    std::string name80, name81;
    for (int i = 0; i < 80; ++i) name80 += e;
    name81 = name80 + "x";
    // {"k":"..."} is 8 bytes around the text.
    const json config64k = {{"k", std::string(65536 - 8, 'x')}};
    // One byte more than the case above: 65536 - 7 + 8 = 65537, just past the limit of 65536.
    const json config64k1 = {{"k", std::string(65536 - 7, 'x')}};
    struct ChartCase {
        std::string name;
        json config;
        TrendStoreCode code;
    };
    const ChartCase charts[] = {
        {name80, json::object(), TrendStoreCode::Ok},          {name81, json::object(), TrendStoreCode::InvalidInput},
        {"", json::object(), TrendStoreCode::InvalidInput},    {"a/b", json::object(), TrendStoreCode::InvalidInput},
        {"a\\b", json::object(), TrendStoreCode::InvalidInput}, {"a\x7f", json::object(), TrendStoreCode::InvalidInput},
        {"big", config64k, TrendStoreCode::Ok},                {"bigger", config64k1, TrendStoreCode::InvalidInput},
        {"arr", json::array(), TrendStoreCode::InvalidInput},
    };
    TrendStoreFixture f;
    for (const auto& c : charts) EXPECT_EQ(f.save(c.name, "o", false, c.config).code, c.code) << c.name.size();
    EXPECT_EQ(f.save("bigger", "o", false, config64k1).message, "config exceeds 64 KB");

    // As with the names, 500 characters here are 1000 bytes and still pass.
    std::string text500;
    for (int i = 0; i < 500; ++i) text500 += e;
    struct NoteCase {
        double ts;
        std::string text;
        std::vector<std::string> paths;
        TrendStoreCode code;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 9e15 + 1 is exact in a double, being below 2^53 (about 9.007e15), so it really tests one
    // past the bound. NaN needs its own case because every ordered comparison with it is false.
    // The 20 equal paths show that duplicates are accepted.
    const NoteCase notes[] = {
        {9e15, "t", {}, TrendStoreCode::Ok},
        {-9e15, "t", {}, TrendStoreCode::Ok},
        {9e15 + 1, "t", {}, TrendStoreCode::InvalidInput},
        {inf, "t", {}, TrendStoreCode::InvalidInput},
        {std::nan(""), "t", {}, TrendStoreCode::InvalidInput},
        {1, text500, {}, TrendStoreCode::Ok},
        {1, text500 + "x", {}, TrendStoreCode::InvalidInput},
        {1, "", {}, TrendStoreCode::InvalidInput},
        {1, "t", std::vector<std::string>(20, "p"), TrendStoreCode::Ok},
        {1, "t", std::vector<std::string>(21, "p"), TrendStoreCode::InvalidInput},
        {1, "t", {std::string(512, 'p')}, TrendStoreCode::Ok},
        {1, "t", {std::string(513, 'p')}, TrendStoreCode::InvalidInput},
        {1, "t", {""}, TrendStoreCode::InvalidInput},
    };
    for (const auto& c : notes) EXPECT_EQ(f.note(c.ts, c.text, c.paths).code, c.code) << c.ts << " " << c.text.size();

    // Fractions are cut toward zero: -1.9 becomes -1, where rounding down would give -2.
    TrendNote stored;
    ASSERT_TRUE(f.store.addNote("Plant", 1.9, "t", {}, "o", 1, stored).ok());
    EXPECT_EQ(stored.ts, 1);
    ASSERT_TRUE(f.store.addNote("Plant", -1.9, "t", {}, "o", 1, stored).ok());
    EXPECT_EQ(stored.ts, -1);
}

TEST(TrendExplorerStore, ProjectLimitsStillAllowOverwrites) {
    TrendStoreFixture f;
    json doc = {{"charts", json::object()}, {"notes", json::array()}};
    // Fills the project exactly to its limits, c0 to c199 and 2000 notes, by writing the file once
    // instead of making 2200 store calls.
    for (int i = 0; i < 200; ++i) doc["charts"]["c" + std::to_string(i)] = {{"owner", "o"}, {"config", json::object()}};
    for (int i = 0; i < 2000; ++i) doc["notes"].push_back({{"id", "x" + std::to_string(i)}, {"ts", i}});
    f.put(doc.dump());
    EXPECT_EQ(f.save("new", "o").message, "Chart limit reached (200 per project); delete old charts first");
    // "c7" already exists, so the save replaces it and the count stays at 200.
    EXPECT_TRUE(f.save("c7", "o").ok());
    EXPECT_EQ(f.note(1).message, "Note limit reached (2000 per project); delete old notes first");
}

TEST(TrendExplorerStore, NotesListInTimeOrderAndDeleteFirstMatchOnly) {
    TrendStoreFixture f;
    f.put(R"({"charts":{},"notes":[
        {"id":"a","ts":10,"created":3,"author":"o","text":"first"},
        {"id":"b","ts":10,"created":1,"author":"o","text":"second"},
        {"id":"c","ts":10,"created":3,"author":"o","text":"third"},
        {"id":"a","ts":20,"created":1,"author":"o","text":"dup"},
        {"id":"d","ts":5,"created":1,"text":"anon"},
        7]})");
    std::vector<TrendNote> notes;
    // Both ends of the range are inclusive: 10 to 10 keeps the three notes at 10 and drops those
    // at 5 and 20. The bare 7 is skipped.
    ASSERT_TRUE(f.store.listNotes("Plant", 10, 10, notes).ok());
    std::vector<std::string> ids;
    for (const auto& n : notes) ids.push_back(n.id);
    // Equal times are ordered by creation, so "b" (1) precedes "a" and "c" (both 3), which stay in
    // file order.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c"}));

    // Note "d" has no author, so no ordinary user counts as its author and only a developer can
    // delete it.
    EXPECT_EQ(f.store.deleteNote("Plant", "d", "o", false).message, "Only the note's author or a developer can delete it");
    EXPECT_TRUE(f.store.deleteNote("Plant", "d", "x", true).ok());
    ASSERT_TRUE(f.store.deleteNote("Plant", "a", "o", false).ok());
    const json left = f.stored()["notes"];
    // Six elements less "d" and the first "a" leave b, c, the second "a" and 7. The element that
    // is not a note is kept through both rewrites.
    ASSERT_EQ(left.size(), 4u);
    EXPECT_EQ(left[0]["id"], "b");
    EXPECT_EQ(left[2]["text"], "dup");
    EXPECT_EQ(left[3], 7);
    EXPECT_EQ(f.store.deleteNote("Plant", "zz", "o", true).message, "Note not found");
}

TEST(TrendExplorerStore, ElementOfWrongTypeIsSkippedAndKeptWhileChangesGoOn) {
    TrendStoreFixture f;
    // "Good" has neither a config nor an update time and is still listed: a missing field is
    // tolerated, a field of the wrong type is not.
    f.put(R"({"charts":{"Bad":{"owner":5},"Odd":{"updated":"x"},"Good":{"owner":"o"}},)"
          R"("notes":[{"id":"n1","ts":"x"},{"id":7,"ts":1},{"id":"n2","ts":2,"author":"o"}]})");
    std::vector<TrendChart> charts;
    ASSERT_TRUE(f.store.listCharts("Plant", charts).ok());
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(charts[0].name, "Good");
    std::vector<TrendNote> notes;
    ASSERT_TRUE(f.store.listNotes("Plant", std::nullopt, std::nullopt, notes).ok());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].id, "n2");

    ASSERT_TRUE(f.save("New", "o").ok());
    ASSERT_TRUE(f.note(3).ok());
    ASSERT_TRUE(f.store.deleteNote("Plant", "n2", "o", false).ok());
    const json doc = f.stored();
    EXPECT_EQ(doc["charts"]["Bad"], json({{"owner", 5}}));
    EXPECT_EQ(doc["charts"]["Odd"], json({{"updated", "x"}}));
    EXPECT_EQ(doc["notes"][0], json({{"id", "n1"}, {"ts", "x"}}));
    EXPECT_EQ(doc["notes"][1], json({{"id", 7}, {"ts", 1}}));
    // Three notes, plus the one added, less "n2": the two unreadable ones keep their places at the
    // front.
    EXPECT_EQ(doc["notes"].size(), 3u);
}

TEST(TrendExplorerStore, KeptDocumentFollowsOtherWritersAndWritesTheSameBytes) {
    TrendStoreFixture f;
    // The value holds a non-ASCII letter and a quote, so the byte comparison below also covers
    // UTF-8 output and escaping.
    ASSERT_TRUE(f.save("A", "o", false, json{{"z", 1}, {"s", "\u00e9\"q"}}).ok());
    ASSERT_TRUE(f.save("B", "o").ok());
    ASSERT_TRUE(f.save("A", "o", false, json{{"z", 2}}).ok());
    ASSERT_TRUE(f.store.deleteChart("Plant", "B", "o", false).ok());
    ASSERT_TRUE(f.note(1).ok());
    // After a mix of adds, overwrites and a delete, the file must equal a full parse and dump of
    // itself, so its key order and spacing cannot depend on the path of changes.
    EXPECT_EQ(test::slurp(f.file()), f.stored().dump());

    // Replaced by rename, then rewritten in place with another length.
    const fs::path other = f.folder() / "other.tmp";
    // Written in the same folder, so the rename stays on one file system and replaces the project
    // file in a single step.
    test::spit(other, R"({"charts":{"C":{"owner":"p","config":{"c":1}}},"notes":[],"extra":[1]})");
    fs::rename(other, f.file());
    std::vector<TrendChart> charts;
    ASSERT_TRUE(f.store.listCharts("Plant", charts).ok());
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(charts[0].name, "C");
    f.put(R"({"charts":{"D":{"owner":"p"}},"notes":[]})");
    ASSERT_TRUE(f.store.listCharts("Plant", charts).ok());
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(charts[0].name, "D");
    // Ownership is judged by the file as it is now: "D" belongs to "p" only through the outside
    // write.
    EXPECT_EQ(f.save("D", "o").message.substr(0, 32), "A chart with this name belongs t");
    ASSERT_TRUE(f.save("E", "o").ok());
    // Only "D" and "E" remain; the save builds on the outside content and does not bring back "A"
    // or "C".
    EXPECT_EQ(f.stored()["charts"].size(), 2u);

    // Corruption after good reads must show as an empty list, not as the charts read earlier.
    f.put("{broken");
    ASSERT_TRUE(f.store.listCharts("Plant", charts).ok());
    EXPECT_TRUE(charts.empty());
}

TEST(TrendExplorerStore, NewNoteIdsAreDistinctHexIds) {
    TrendStoreFixture f;
    TrendNote a, b;
    ASSERT_TRUE(f.store.addNote("Plant", 1, "t", {"T/a"}, "o", 9, a).ok());
    // Same time, text, author and creation time as the first note, so equal input must still give
    // distinct ids.
    ASSERT_TRUE(f.store.addNote("Plant", 1, "t", {}, "o", 9, b).ok());
    EXPECT_NE(a.id, b.id);
    for (const auto& id : {a.id, b.id}) {
        ASSERT_EQ(id.size(), 17u);
        // The search starts at index 1: the first character is left unchecked and the 16 after it
        // must be lowercase hex digits.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 1), std::string::npos) << id;
    }
    EXPECT_EQ(TrendExplorerStore::noteToJson(a).dump(),
              R"({"author":"o","created":9,"id":")" + a.id + R"(","tagPaths":["T/a"],"text":"t","ts":1})");
}

}  // namespace
}  // namespace ostrel::api

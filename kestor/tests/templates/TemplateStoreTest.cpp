/*
 * Runs the template store against real files in a temporary folder of each test's own. The tests
 * put shipped and company templates on disk, call the listings, saves and deletes with the roots
 * of that folder, and compare what comes back: ids in order, statuses, exact messages and the
 * files left behind. Listings report a skipped file through an issue list the caller passes in,
 * while saves and deletes answer with a status. Message texts and the order of listed ids are part
 * of what is checked, so changing either in the store fails tests here.
 */
#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/TestFiles.h"
#include "templates/TemplateStore.h"

namespace ostrel::templates {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Members are initialised in the order they are declared, so `dir` has to come first and `roots`
// last: each is built from those above it. Neither template folder is created here, so a test
// starts with both missing until it calls put().
struct Store {
    test::TempDir dir;
    fs::path templates = fs::path(dir.path()) / "templates";
    fs::path shipped = fs::path(dir.path()) / "shipped";
    TemplateRoots roots = makeTemplateRoots(templates, shipped);

    // Creates the folder with its parents when missing, and writes the text unchecked, so a test
    // can plant files the store would refuse to save.
    void put(const fs::path& folder, const std::string& file, const std::string& text) {
        fs::create_directories(folder);
        test::spit(folder / file, text);
    }
    // The least a palette listing accepts: a name and exactly one screen. `value` lands in a
    // string inside the screen's root, where a placeholder such as {{line}} is looked for.
    static std::string screenTemplate(const std::string& name, const std::string& value = "x") {
        // The extra pair of braces after "screens" makes an array holding one object; with one
        // pair fewer the screen itself would become the value.
        return json{{"name", name}, {"screens", {{{"name", "S"}, {"root", {{"v", value}}}}}}}.dump();
    }
};

// Joins id, source and kind into one string, as in "mine/company/project", so that one comparison
// checks all three and the order, and a failure prints readable text.
std::vector<std::string> ids(const std::vector<TemplateSummary>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.id + "/" + t.source + "/" + t.kind);
    return out;
}

TEST(TemplateStore, ListingsSkipBadFilesAndLetShippedTemplatesWin) {
    Store s;
    std::vector<TemplateIssue> issues;
    // Neither folder exists yet: that is an empty listing and not an issue.
    EXPECT_TRUE(listProjectTemplates(s.roots, &issues).empty());
    EXPECT_TRUE(issues.empty());

    s.put(s.shipped, "Boiler.json", R"({"name":"B"})");
    // The ids Boiler and boiler differ in case alone, and both are listed because they come from
    // the same shipped folder. The file calls itself a screen, yet is listed as a project: the
    // folder decides the kind.
    s.put(s.shipped, "boiler.json", R"({"name":"b","template":{"kind":"screen"}})");
    // The text file, the upper-case extension and the folder named old.json below are passed over
    // without an issue. An issue is raised for a .json file that cannot be used.
    s.put(s.shipped, "Readme.txt", "x");
    s.put(s.shipped, "pump.JSON", R"({"name":"p"})");
    fs::create_directories(s.shipped / "old.json");
    s.put(s.shipped, "bad name.json", R"({"name":"x"})");
    s.put(s.shipped, "a.json", "");
    s.put(s.templates / "company", "boiler.json", R"({"name":"c"})");
    // The file claims the source "ostrel" but is listed as "company": the source too comes from
    // the folder it lies in.
    s.put(s.templates / "company", "mine.json", R"({"name":"m","template":{"source":"ostrel"}})");
    s.put(s.templates / "company" / "thumbnails", "mine.png", "not a png");

    const auto projects = listProjectTemplates(s.roots, &issues);
    EXPECT_EQ(ids(projects),
              (std::vector<std::string>{"Boiler/ostrel/project", "boiler/ostrel/project", "mine/company/project"}));
    // The listing goes by the thumbnail file being there, not by its content, so this is true even
    // for bytes that readProjectThumbnail turns down below.
    EXPECT_TRUE(projects[2].hasThumbnail);
    ASSERT_EQ(issues.size(), 3u);
    // Within a folder, issues come in the order the directory yields its files.
    if (issues[0].file != "a.json") std::swap(issues[0], issues[1]);
    EXPECT_EQ(issues[0].file, "a.json");
    EXPECT_TRUE(issues[0].message.starts_with("is not valid JSON: ")) << issues[0].message;
    EXPECT_EQ(issues[1].file, "bad name.json");
    EXPECT_EQ(issues[1].message, "file stem is not a valid template id (allowed: letters, digits, . _ -)");
    // The shipped folder is read first, so the company's issue comes last and the swap above
    // concerns the two shipped files alone. Company files are named with their subfolder.
    EXPECT_EQ(issues[2].file, "company/boiler.json");
    EXPECT_EQ(issues[2].message, "id collides with a shipped template; the shipped one wins");
    // A thumbnail that is not a PNG is no thumbnail.
    EXPECT_EQ(readProjectThumbnail(s.roots, "mine"), "");
}

TEST(TemplateStore, PaletteListingClaimsIdsAcrossFolders) {
    Store s;
    s.put(s.shipped / "components", "Pump.json", Store::screenTemplate("Pump", "{{line}}/Speed"));
    s.put(s.shipped / "screens", "overview.json", Store::screenTemplate("Overview"));
    s.put(s.shipped / "screens", "two.json",
          R"({"name":"Two","screens":[{"name":"a","root":{}},{"name":"b","root":{}}]})");
    // Collides with the shipped Pump although the case, the folder and the kind all differ:
    // components and screens share one set of ids, compared without regard to case.
    s.put(s.templates / "company" / "screens", "pump.json", Store::screenTemplate("pump"));
    s.put(s.templates / "company" / "components", "valve.json",
          R"({"name":"V","template":{"placeholders":["a","b"],"category":"Valves"},
              "screens":[{"name":"S","root":{"x":"{{c}}","y":"{{a}}"}}]})");
    std::vector<TemplateIssue> issues;
    const auto palette = listPaletteTemplates(s.roots, &issues);
    EXPECT_EQ(ids(palette), (std::vector<std::string>{"Pump/ostrel/component", "overview/ostrel/screen",
                                                      "valve/company/component"}));
    // Nothing in Pump.json declares a placeholder; "line" is found in the text "{{line}}/Speed" of
    // its screen.
    EXPECT_EQ(palette[0].placeholders, std::vector<std::string>{"line"});
    // Without a category of its own a component falls under "General" and a screen under
    // "Screens".
    EXPECT_EQ(palette[0].category, "General");
    EXPECT_EQ(palette[1].category, "Screens");
    // The file declares a and b, while its screen uses c and a. The unused b is dropped, the
    // undeclared c is added, and a comes first although c is met first in the screen.
    EXPECT_EQ(palette[2].placeholders, (std::vector<std::string>{"a", "c"}));
    // A listing keeps the screens of the one template asked for, not of all of them.
    EXPECT_TRUE(palette[2].screens.empty());
    const auto withValve = listPaletteTemplates(s.roots, nullptr, "valve");
    EXPECT_EQ(withValve[2].screens.size(), 1u);
    EXPECT_TRUE(withValve[0].screens.empty());
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].file, "screens/two.json");
    EXPECT_EQ(issues[1].file, "company/screens/pump.json");
    // The screen listing does not ask for exactly one screen.
    EXPECT_EQ(ids(listScreenTemplates(s.roots, nullptr)),
              (std::vector<std::string>{"overview/ostrel/screen", "two/ostrel/screen"}));
}

// A file copied into a folder may nest without end; the listings copy and walk what they read.
TEST(TemplateStore, AFileNestedPastTheStoredDepthIsSkippedNotWalked) {
    Store s;
    // Gives a template whose "v" holds `depth` arrays, one inside the other. Four levels lie
    // around them (document, screens, screen, root), so nested(100) is 104 levels deep, well
    // within the 512 allowed.
    const auto nested = [](std::size_t depth) {
        return R"({"name":"Deep","screens":[{"name":"S","root":{"v":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}}]}";
    };
    s.put(s.shipped, "deep.json", nested(200000));
    s.put(s.shipped, "fine.json", nested(100));
    s.put(s.shipped / "components", "deep.json", nested(200000));
    std::vector<TemplateIssue> issues;
    EXPECT_EQ(ids(listProjectTemplates(s.roots, &issues)), std::vector<std::string>{"fine/ostrel/project"});
    // The same issue list is passed again: a listing adds to it and does not clear it, hence the
    // two issues below, one from each call.
    EXPECT_TRUE(listPaletteTemplates(s.roots, &issues).empty());
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].file, "deep.json");
    EXPECT_EQ(issues[0].message, "is not valid JSON: it nests arrays and objects deeper than 512 levels");
    EXPECT_EQ(issues[1].file, "components/deep.json");
}

// Every listing reads every file of the folders: one past the cap (here a template followed by
// blank bytes, which the reader would not look at) is reported, not read into memory.
TEST(TemplateStore, AFilePastTheCapIsSkippedNotRead) {
    Store s;
    s.put(s.shipped, "big.json", R"({"name":"Big"})");
    // One byte past the cap of 64 * 1024 * 1024 = 67108864, the number the message prints.
    fs::resize_file(s.shipped / "big.json", kMaxTemplateFileBytes + 1);  // sparse: no disk taken
    std::vector<TemplateIssue> issues;
    EXPECT_TRUE(listProjectTemplates(s.roots, &issues).empty());
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].file, "big.json");
    EXPECT_EQ(issues[0].message, "is larger than 67108864 bytes");
}

// Thumbnails are files in a folder anyone may copy into: only a regular file of a thumbnail's size is read.
TEST(TemplateStore, AThumbnailThatIsNoRegularFileOrPastTheLimitIsNotRead) {
    Store s;
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    // The 8 signature bytes and the filler add up to exactly kMaxThumbnailBytes, which is still
    // accepted. big.png below has the full count of filler after the signature and so is 8 bytes
    // over.
    s.put(s.shipped / "thumbnails", "fits.png", png + std::string(kMaxThumbnailBytes - png.size(), 'p'));
    s.put(s.shipped / "thumbnails", "big.png", png + std::string(kMaxThumbnailBytes, 'p'));
    EXPECT_EQ(readProjectThumbnail(s.roots, "fits").size(), kMaxThumbnailBytes);
    EXPECT_TRUE(readProjectThumbnail(s.roots, "big").empty());
    // Opening a pipe for reading normally waits for a writer, and none ever comes here: a store
    // that simply opened it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((s.shipped / "thumbnails" / "pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(readProjectThumbnail(s.roots, "pipe"), "");
    // The file is checked as it was opened, and a link is not followed: one swapped in after a
    // check could lead to a pipe.
    fs::create_symlink(s.shipped / "thumbnails" / "fits.png", s.shipped / "thumbnails" / "link.png");
    EXPECT_EQ(readProjectThumbnail(s.roots, "link"), "");
    s.put(s.shipped, "fits.json", R"({"name":"F"})");
    s.put(s.shipped, "link.json", R"({"name":"L"})");
    const auto listed = listProjectTemplates(s.roots, nullptr);
    ASSERT_EQ(ids(listed), (std::vector<std::string>{"fits/ostrel/project", "link/ostrel/project"}));
    EXPECT_TRUE(listed[0].hasThumbnail);
    // The link leads to a thumbnail that is itself accepted, so it is turned down for being a
    // link. The listing and the read have to agree on this, or a preview would be announced that
    // cannot be fetched.
    EXPECT_FALSE(listed[1].hasThumbnail);
}

TEST(TemplateStore, SavesReplaceWholeFilesAndRespectShippedIds) {
    Store s;
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    const auto payload = json::parse(R"({"name":"Boiler Room","screens":[{"name":"S","root":{}}],
        "template":{"layouts":["oculan","tablet",3]},"extra":1})");
    // The third argument allows an existing company template to be replaced, the fourth holds the
    // thumbnail's bytes, empty for none. The id is made from the name: "Boiler Room" becomes
    // "boiler-room".
    auto r = saveProjectTemplate(s.roots, payload, false, png);
    ASSERT_EQ(r.status, TemplateSaveStatus::Ok) << r.message;
    EXPECT_EQ(r.id, "boiler-room");
    EXPECT_FALSE(r.replaced);
    const auto file = s.roots.companyProjects / "boiler-room.json";
    const auto saved = json::parse(test::slurp(file));
    // The stored template block is built by the store, not copied: id, kind, source and thumbnail
    // path are filled in, and of the layouts "tablet" and the number 3 are dropped. Unknown
    // top-level keys such as "extra" go too.
    EXPECT_EQ(saved["template"], json::parse(R"({"id":"boiler-room","kind":"project","source":"company",
        "layouts":["oculan"],"placeholders":[],"thumbnail":"thumbnails/boiler-room.png"})"));
    EXPECT_FALSE(saved.contains("extra"));
    EXPECT_EQ(readProjectThumbnail(s.roots, "boiler-room"), png);

    r = saveProjectTemplate(s.roots, payload, false, "");
    EXPECT_EQ(r.status, TemplateSaveStatus::Conflict);
    EXPECT_EQ(r.message, "A company template 'boiler-room' already exists");
    auto palette = json::parse(R"({"name":"Boiler Room","screens":[{"name":"S","root":{}}],"template":{"kind":"screen"}})");
    // Replacing is allowed in this call, yet it conflicts: the id belongs to a company project,
    // and a palette template may not take it over.
    EXPECT_EQ(savePaletteTemplate(s.roots, palette, true, "").status, TemplateSaveStatus::Conflict);
    r = saveProjectTemplate(s.roots, payload, true, "");
    ASSERT_EQ(r.status, TemplateSaveStatus::Ok);
    EXPECT_TRUE(r.replaced);
    // Replacing without a thumbnail also takes away the old one; otherwise the new template would
    // show the preview of the one it replaced.
    EXPECT_EQ(readProjectThumbnail(s.roots, "boiler-room"), "");

    // "{}" is no usable template, but its file name still claims the id. It holds against a
    // project, in another case ("valve") and with replacing allowed.
    s.put(s.shipped / "components", "Valve.json", "{}");
    r = saveProjectTemplate(s.roots, json::parse(R"({"name":"valve","screens":[{"name":"S","root":{}}]})"), true, "");
    EXPECT_EQ(r.status, TemplateSaveStatus::Conflict);
    EXPECT_EQ(r.message, "'valve' is a Ostrel template id; choose another name");

    // `palette` picks the save function that gets the payload; `message` is the exact refusal
    // expected.
    struct Refusal {
        json payload;
        bool palette;
        std::string message;
    };
    for (const auto& c : std::vector<Refusal>{
             {json::array(), false, "template is not a JSON object"},
             {json::parse(R"({"name":"E","screens":[]})"), false, "a template needs at least one screen"},
             {json::parse(R"({"name":"P","screens":[{"name":"S","root":{}}]})"), true,
              "template.kind must be \"component\" or \"screen\""},
             {json::parse(R"({"name":"P","template":{"kind":"component"},"screens":[{"name":"a","root":{}},{"name":"b","root":{}}]})"),
              true, "a palette template holds exactly one screen"},
             {json::parse(R"({"screens":[{"name":"S","root":{}}]})"), false, "template has no non-empty \"name\""}}) {
        const auto result = c.palette ? savePaletteTemplate(s.roots, c.payload, false, "")
                                      : saveProjectTemplate(s.roots, c.payload, false, "");
        EXPECT_EQ(result.status, TemplateSaveStatus::Invalid) << c.message;
        EXPECT_EQ(result.message, c.message);
    }
    // 600000 bytes are past 512 * 1024 = 524288. Replacing is allowed so that the existing
    // boiler-room is no reason to refuse.
    EXPECT_EQ(saveProjectTemplate(s.roots, payload, true, std::string(600000, 'x')).message,
              "thumbnail is larger than 512 KB");
}

// Indenting multiplies a deeply nested body: under a megabyte sent, past the 64 MB a listing
// reads once stored. Such a save is refused instead of being reported saved and never listed.
TEST(TemplateStore, ASaveThatWouldBeStoredPastTheListingCapIsRefused) {
    Store s;
    json deep = json::array();
    // Sent compactly, each zero takes two bytes with its comma, about 600000 in all. Stored, each
    // stands on a line of its own, 115 levels in: at two spaces a level that is 233 bytes a line,
    // about 69.9 million, past the cap of 67108864. The 115 levels are within the 512 allowed, so
    // the size alone is the reason to refuse.
    for (int i = 0; i < 300000; ++i) deep.push_back(0);
    // Each turn wraps the array in one more. Moving it keeps the 300000 elements from being copied
    // at every level.
    for (int level = 0; level < 110; ++level) deep = json::array({std::move(deep)});
    json payload = {{"name", "Deep"}, {"screens", {{{"name", "S"}, {"root", {{"rows", std::move(deep)}}}}}}};
    ASSERT_LT(payload.dump().size(), 1024u * 1024);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    const auto r = saveProjectTemplate(s.roots, payload, false, png);
    EXPECT_EQ(r.status, TemplateSaveStatus::Invalid);
    EXPECT_EQ(r.message, "template is larger than 67108864 bytes as stored");
    EXPECT_FALSE(fs::exists(s.roots.companyProjects / "deep.json"));
    // The size is checked before anything is written: not even the thumbnail's folder is made,
    // although a valid one was sent.
    EXPECT_FALSE(fs::exists(s.roots.companyProjects / "thumbnails"));
}

TEST(TemplateStore, AThumbnailThatCannotBeMovedIsNotNamed) {
    Store s;
    // A folder where the thumbnail belongs makes the final rename fail.
    fs::create_directories(s.roots.companyProjects / "thumbnails" / "blocked.png" / "inside");
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    const auto r = saveProjectTemplate(
        s.roots, json::parse(R"({"name":"Blocked","screens":[{"name":"S","root":{}}]})"), false, png);
    // A lost preview does not lose the template: the save is Ok, and the stored file leaves the
    // thumbnail key out so that nobody looks for a picture that is not there.
    ASSERT_EQ(r.status, TemplateSaveStatus::Ok) << r.message;
    const auto saved = json::parse(test::slurp(s.roots.companyProjects / "blocked.json"));
    EXPECT_FALSE(saved["template"].contains("thumbnail")) << saved.dump();
    // The thumbnail is first written under a .new name and then renamed; after a failed rename
    // that file must not be left behind.
    EXPECT_FALSE(fs::exists(s.roots.companyProjects / "thumbnails" / "blocked.png.new"));
}

// The thumbnail cannot be moved into place and the file cannot be written again without it: the
// save was asked for a preview it does not have, and says so instead of answering Ok.
TEST(TemplateStore, AThumbnailNeitherMovedNorUnnamedFailsTheSave) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    const auto document = json::parse(R"({"name":"Kiln","screens":[{"name":"S","root":{}}],
        "template":{"id":"kiln","kind":"project","source":"company","layouts":["desktop"],"placeholders":[],
        "thumbnail":"thumbnails/kiln.png"}})");
    for (const bool rewriteFails : {false, true}) {
        SCOPED_TRACE(rewriteFails ? "rewrite fails" : "rewrite works");
        // A fresh store for each run: a kiln.json left by the first would make the second a
        // conflict, as replacing is not allowed in the call.
        Store s;
        const fs::path file = s.roots.companyProjects / "kiln.json";
        int fileRenames = 0;
        platform::AtomicWriteHooks hooks;
        // Waits asked for through the hooks return at once, so failing renames do not slow the
        // test.
        hooks.sleep = [](std::chrono::milliseconds) {};
        hooks.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
            if (to.filename() == "kiln.png") return std::make_error_code(std::errc::io_error);
            // The first rename onto kiln.json, with the thumbnail named in it, goes through. Later
            // ones are the rewrite without that name, and fail in the second run. The count is
            // raised before `rewriteFails` is looked at, so it advances in both runs.
            if (to == file && ++fileRenames > 1 && rewriteFails) return std::make_error_code(std::errc::io_error);
            return platform::replacingRename(from, to);
        };
        // Called below saveProjectTemplate because the hooks are passed in here; the document
        // therefore has to come complete, with its template block and thumbnail path already
        // filled in.
        const auto r = writeCompanyTemplate(s.roots, s.roots.companyProjects, "kiln", document, false, png, hooks);
        EXPECT_FALSE(fs::exists(s.roots.companyProjects / "thumbnails" / "kiln.png.new"));
        EXPECT_EQ(readProjectThumbnail(s.roots, "kiln"), "");
        if (rewriteFails) {
            EXPECT_EQ(r.status, TemplateSaveStatus::IoError);
            EXPECT_EQ(r.message, "could not write the thumbnail");
        } else {
            ASSERT_EQ(r.status, TemplateSaveStatus::Ok) << r.message;
            EXPECT_FALSE(json::parse(test::slurp(file))["template"].contains("thumbnail"));
        }
    }
}

// Each delete status is reached once or more: a company template goes together with its thumbnail,
// a second try finds nothing, a shipped id is refused, and an id with a space is invalid rather
// than not found.
TEST(TemplateStore, DeletesReportWhatHappened) {
    Store s;
    ASSERT_EQ(saveProjectTemplate(s.roots, json::parse(R"({"name":"Mine","screens":[{"name":"S","root":{}}]})"), false,
                                  std::string("\x89PNG\r\n\x1a\n", 8))
                  .status,
              TemplateSaveStatus::Ok);
    s.put(s.shipped, "stock.json", R"({"name":"s"})");
    // The same id in both palette folders, put there directly. One delete removes the component
    // and leaves the screen, so a single call takes away one file at most here.
    s.put(s.templates / "company" / "components", "twin.json", Store::screenTemplate("t"));
    s.put(s.templates / "company" / "screens", "twin.json", Store::screenTemplate("t"));
    EXPECT_EQ(deleteProjectTemplate(s.roots, "mine"), TemplateDeleteStatus::Deleted);
    EXPECT_FALSE(fs::exists(s.roots.companyProjects / "thumbnails" / "mine.png"));
    EXPECT_EQ(deleteProjectTemplate(s.roots, "mine"), TemplateDeleteStatus::NotFound);
    EXPECT_EQ(deleteProjectTemplate(s.roots, "stock"), TemplateDeleteStatus::Shipped);
    EXPECT_EQ(deleteProjectTemplate(s.roots, "bad id"), TemplateDeleteStatus::InvalidId);
    EXPECT_EQ(deletePaletteTemplate(s.roots, "twin"), TemplateDeleteStatus::Deleted);
    EXPECT_FALSE(fs::exists(s.roots.companyComponents / "twin.json"));
    EXPECT_TRUE(fs::exists(s.roots.companyScreens / "twin.json"));
}

}  // namespace
}  // namespace ostrel::templates

/*
 * Stores projects as a tree of files beside the config document and reads them back. A save splits
 * each project into project.json and files for its collections, with "$order" lists keeping the
 * sequence; a load joins them and must give an equal document. Many tests do this on disk through
 * TreeDir, while others run the split, check and reconcile functions on maps from path to content.
 * Where a save is refused, the tests compare the exact error and also that the files on disk are
 * as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "config/ProjectTreeReader.h"
#include "config/ProjectTreeWriter.h"
#include "support/TestFiles.h"

using namespace ostrel::config;
using nlohmann::json;
using ostrel::test::slurp;
using ostrel::test::spit;
namespace fs = std::filesystem;

namespace {

// Handed to the tree reader as the way to load the root document; json::parse throws on malformed
// text.
json readRoot(const fs::path& p) { return json::parse(slurp(p)); }
void writeRoot(const fs::path& p, const json& doc) { spit(p, doc.dump(2)); }

// Keys the files by path, which loses their order and would fold two files of the same path into
// the later one. A test that cares about order must look at set.files itself.
std::map<std::string, std::string> filesOf(const ProjectFileSet& set) {
    std::map<std::string, std::string> out;
    for (const auto& f : set.files) out[f.path] = f.content;
    return out;
}

// A temporary directory with the root document's path in it. Members are initialised in the order
// they are declared, so tmp must stay before root and root before file. Nothing exists at file
// until a test writes it.
struct TreeDir {
    ostrel::test::TempDir tmp;
    fs::path root = tmp.path();
    fs::path file = root / "ostrel_project.json";
    // Yields true when the project tree was written, false when it was left as it is, and the
    // error text when the save was refused. Comparing the result with a bool fails for an error
    // too, so ASSERT_EQ(d.save(doc), true) covers both.
    std::expected<bool, std::string> save(const json& doc) { return writeConfigWithProjectTree(file, doc, writeRoot); }
    std::expected<json, std::string> load() { return readConfigWithProjectTree(file, readRoot); }
};

}  // namespace

TEST(ProjectTree, WriterProducesCanonicalFilesAndSkipsAnUnchangedTree) {
    TreeDir d;
    // A brace list made up of pairs that start with a string becomes a JSON object, another list
    // an array. The extra pair of braces around a project or a screen is what makes an array of
    // one object, so the nesting depth matters here.
    const json doc = {{"schemaVersion", 5},
                      {"projects", {{{"name", "Plant"},
                                     {"description", "Main \xC3\xBC plant"},
                                     {"screens", {{{"name", "Overview"}, {"w", 1}}}},
                                     {"stylesheet", "a{}"}}}}};
    ASSERT_EQ(d.save(doc), true);
    // Compared byte for byte, as the layout itself is under test. Names are left out of the files'
    // content, since the folder and file names carry them. "$order" comes before "description"
    // because keys are sorted and '$' sorts before letters, and the UTF-8 bytes of the description
    // are written without escapes.
    EXPECT_EQ(readFileTree(d.root, "projects").value(),
              (std::map<std::string, std::string>{
                  {"$order.json", "[\n  \"Plant\"\n]\n"},
                  {"Plant/project.json",
                   "{\n  \"$order\": {\n    \"screens\": [\n      \"Overview\"\n    ]\n  },\n"
                   "  \"description\": \"Main \xC3\xBC plant\"\n}\n"},
                  {"Plant/screens/Overview.json", "{\n  \"w\": 1\n}\n"},
                  {"Plant/stylesheet.css", "a{}"},
              }));
    // The root document keeps everything except "projects", which now lives in the tree.
    EXPECT_EQ(readRoot(d.file), json({{"schemaVersion", 5}}));
    EXPECT_EQ(d.load().value(), doc);

    ASSERT_EQ(d.save(doc), false);  // no byte changed: the tree is not rewritten
    EXPECT_EQ(d.save(json{{"schemaVersion", 5}}), false);  // no "projects": tree untouched
    EXPECT_EQ(d.load().value(), doc);

    // An empty list is not the same as no "projects" key: it removes Plant's files and leaves an
    // order file with no names.
    ASSERT_EQ(d.save(json{{"projects", json::array()}}), true);
    EXPECT_EQ(readFileTree(d.root, "projects").value(),
              (std::map<std::string, std::string>{{"$order.json", "[]\n"}}));
}

TEST(ProjectTree, ProjectsSplitIntoTheirCollections) {
    // The projects here have no "name", as projectToFiles works below the project's folder and
    // paths are relative to it.
    struct Case {
        const char* name;
        json project;
        std::map<std::string, std::string> files;  // besides project.json, whose content is given last
        std::string projectJson;
    };
    // A script's string body becomes a .py file, and its other members go to a .json file of the
    // same name if there are any. A body that is no string stays in that .json file. A collection
    // that is not an array stays in project.json, while an empty one leaves just its "$order"
    // entry, which is how the read tells [] from an absent key. A slash in a screen name makes a
    // folder.
    const Case cases[] = {
        {"script body only", {{"projectScripts", {{{"name", "util"}, {"body", "x = 1"}}}}},
         {{"projectScripts/util.py", "x = 1"}}, R"({"$order":{"projectScripts":["util"]}})"},
        {"script with more members",
         {{"projectScripts", {{{"name", "util"}, {"body", "x = 1"}, {"enabled", true}}}}},
         {{"projectScripts/util.py", "x = 1"}, {"projectScripts/util.json", "{\n  \"enabled\": true\n}\n"}},
         R"({"$order":{"projectScripts":["util"]}})"},
        {"script body not a string", {{"projectScripts", {{{"name", "util"}, {"body", 5}}}}},
         {{"projectScripts/util.json", "{\n  \"body\": 5\n}\n"}}, R"({"$order":{"projectScripts":["util"]}})"},
        {"empty screens", {{"screens", json::array()}}, {}, R"({"$order":{"screens":[]}})"},
        {"screens not an array", {{"screens", {{"a", 1}}}}, {}, R"({"screens":{"a":1}})"},
        {"report under reporting", {{"reporting", {{"reports", {{{"name", "Daily"}}}}, {"logo", "l"}}}},
         {{"reporting/Daily.json", "{}\n"}}, R"({"$order":{"reporting.reports":["Daily"]},"reporting":{"logo":"l"}})"},
        {"screen in a folder", {{"screens", {{{"name", "a/b"}}}}}, {{"screens/a/b.json", "{}\n"}},
         R"({"$order":{"screens":["a/b"]}})"},
        {"pages", {{"pages", {1, 2}}}, {{"pages.json", "[\n  1,\n  2\n]\n"}}, R"({})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProjectFileSet set = projectToFiles(c.project);
        ASSERT_TRUE(set.errors.empty()) << set.errors[0];
        auto files = filesOf(set);
        // Compared as parsed JSON, so the cases can give project.json in compact form.
        EXPECT_EQ(json::parse(files["project.json"]), json::parse(c.projectJson));
        files.erase("project.json");
        EXPECT_EQ(files, c.files);
        // Checked on the list itself, because the map has lost the order: project.json comes after
        // the files it lists.
        EXPECT_EQ(set.files.back().path, "project.json");

        // Joining the files must give back exactly the project that was split, including members
        // of an unexpected type.
        auto back = projectFromFiles(std::map<std::string, std::string>(filesOf(set)));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, c.project);
    }
}

TEST(ProjectTree, SaveNamesEveryProblemAndWritesNothing) {
    struct Case {
        std::string projects;
        std::string error;
    };
    // The last case shows that problems are gathered rather than stopping at the first: the empty
    // name at index 2 and the clash of "A" with "a" come in one message. A slash, which a screen
    // name may have, is refused in a pipeline id.
    const Case cases[] = {
        {R"([{}])", "\n  - projects[0] has no string 'name'"},
        {"5", "\n  - 'projects' is not an array"},
        {R"([{"name":"P","alarmPipelines":{"pipelines":[{"id":"a/b"}]}}])",
         "\n  - project 'P': alarmPipelines.pipelines[0]: name 'a/b' may not contain '/'"},
        {R"([{"name":"Plant","screens":[{"name":"S"},{"name":"S"}]}])",
         "\n  - project 'Plant': name collision: the same file is listed twice"},
        {R"([{"name":"P","$order":1}])",
         "\n  - project 'P': project already has a key named '$order', which the file tree reserves"},
        {R"([{"name":"A"},{"name":"a"},{"name":""}])",
         "\n  - projects[2]: empty name\n  - project name collision: folder 'projects/a' and folder 'projects/A' are "
         "one folder on a case-insensitive filesystem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TreeDir d;
        const auto r = d.save(json{{"projects", json::parse(c.projects)}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "the projects cannot be stored:" + c.error);
        // The directory starts out empty, so a refused save must leave neither the tree nor the
        // root document behind.
        EXPECT_FALSE(fs::exists(d.root / "projects"));
        EXPECT_FALSE(fs::exists(d.file));
    }
    // A top-level "screens" list yields one note even when it is empty.
    EXPECT_EQ(splitProjectsFromDocument(json{{"screens", json::array()}}).notes.size(), 1u);
}

// Indenting multiplies a deeply nested screen: under a megabyte saved, past the 64 MB that a load
// reads of a tree file once stored, after which no load of the configuration would succeed.
TEST(ProjectTree, AFilePastWhatALoadReadsBackIsRefusedAndNothingWritten) {
    // Compact, 300,000 zeros with their commas take about 600 KB. In the stored file they sit 113
    // levels deep (root, rows and 111 arrays), so each one takes 226 spaces, a digit, a comma and
    // a line break: 229 bytes, or 68.7 million in all, just past 67,108,864. The depth stays well
    // under the 512 levels that a read accepts, so it is the size that decides.
    json deep = json::array();
    for (int i = 0; i < 300000; ++i) deep.push_back(0);
    for (int level = 0; level < 110; ++level) deep = json::array({std::move(deep)});
    const json project = {{"name", "P"}, {"screens", {{{"name", "Main"}, {"root", {{"rows", std::move(deep)}}}}}}};
    ASSERT_LT(project.dump().size(), 1024u * 1024);
    const json document = {{"projects", {project}}};
    const std::string error =
        "the projects cannot be stored:\n  - project 'P': screens[0] would be stored as a file of more than "
        "67108864 bytes, which the gateway cannot read back";
    // The check can be run without saving and gives the same text as the save below.
    EXPECT_EQ(projectTreeProblems(document), error);
    TreeDir d;
    const auto r = d.save(document);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
    EXPECT_FALSE(fs::exists(d.root / "projects"));
    EXPECT_FALSE(fs::exists(d.file));
}

// Every writer of the configuration saves through here: git restores, backup restores and the
// assistant's changes as well as the designer's saves.
TEST(ProjectTree, ASaveRefusesMembersThatReadsOrTheStartCannotTakeInTheProjectsItWrites) {
    // A project that saves without complaint; each case then replaces or adds a single member. The
    // null "tagGroup" is deliberate, as a null there is accepted.
    const json good = {{"name", "P"}, {"requireAuth", true}, {"stylesheet", "a{}"},
                       {"projectScripts", {{{"name", "m"}, {"body", "x = 1"}}}},
                       {"providers", {{{"name", "Mem"}, {"tags", {{{"path", "a"}, {"tagGroup", nullptr}}}}}}}};
    struct Case {
        const char* member;
        json value;
        std::string error;
    };
    // The byte FF cannot occur in UTF-8, and C3 opens a two-byte character that the quote after it
    // does not complete. Errors inside a list give the index of the entry, down to the tag.
    const Case cases[] = {
        {"requireAuth", "yes", "\"requireAuth\" must be true or false"},
        {"inheritsFrom", 5, "\"inheritsFrom\" must be a string"},
        {"stylesheet", 5, "\"stylesheet\" must be a string"},
        {"stylesheet", "a{\xFF}", "Stylesheet must be UTF-8 text"},
        {"projectScripts", {{{"name", "m"}, {"body", "x = '\xC3'"}}}, "projectScripts[0] \"body\" must be UTF-8 text"},
        {"projectScripts", {{{"name", "m"}, {"body", 5}}}, "projectScripts[0] \"body\" must be a string"},
        {"providers", {{{"name", "Mem"}, {"tags", {{{"path", "a"}, {"dataType", "int"}, {"initialValue", "x"}}}}}},
         "providers[0].tags[0]: \"initialValue\" does not fit the dataType 'int'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TreeDir d;
        // A second, valid project in the same save: it must not be named in the error, nor be
        // written while P is refused.
        const json other = {{"name", "Q"}, {"description", "one"}};
        ASSERT_EQ(d.save(json{{"projects", {good, other}}}), true);
        const auto tree = readFileTree(d.root, "projects").value();
        const std::string file = slurp(d.file);

        json bad = good;
        bad[c.member] = c.value;
        const auto refused = d.save(json{{"projects", {bad, other}}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the projects cannot be stored:\n  - project 'P': " + c.error);
        EXPECT_EQ(readFileTree(d.root, "projects").value(), tree);
        EXPECT_EQ(slurp(d.file), file);
        const json stored = d.load().value();
        // Passing the stored document exempts unchanged projects, but P now differs from its
        // stored form and is still refused.
        EXPECT_EQ(projectTreeProblems(json{{"projects", {bad, other}}}, &stored),
                  "the projects cannot be stored:\n  - project 'P': " + c.error);
    }

    // A project stored so before the check stops no write that leaves it as it is; it is
    // refused once it is written anew.
    TreeDir d;
    json old = good;
    old["requireAuth"] = "yes";
    // A save would refuse this project, so its tree is laid out by hand, with the order file
    // first. projectToFiles splits the project without objecting to the member.
    fs::create_directories(d.root / "projects/P");
    spit(d.root / "projects/$order.json", "[\n  \"P\"\n]\n");
    for (const auto& f : projectToFiles(old).files) {
        fs::create_directories((d.root / "projects/P" / f.path).parent_path());
        spit(d.root / "projects/P" / f.path, f.content);
    }
    // The root document must not have "projects" of its own, or the load would refuse to choose
    // between it and the tree.
    writeRoot(d.file, json::object());
    const json stored = d.load().value();
    ASSERT_EQ(stored["projects"][0], old);
    EXPECT_EQ(projectTreeProblems(stored, &stored), "");
    // Adding Q rewrites the tree, yet P passes since it equals what is stored.
    EXPECT_EQ(d.save(json{{"projects", {old, {{"name", "Q"}}}}}), true);
    EXPECT_EQ(d.load().value()["projects"][1], json({{"name", "Q"}}));
    // The comparison is by whole project: a new description is enough to have the old
    // "requireAuth" checked again.
    old["description"] = "changed";
    EXPECT_EQ(d.save(json{{"projects", {old}}}).error(),
              "the projects cannot be stored:\n  - project 'P': \"requireAuth\" must be true or false");
}

TEST(ProjectTree, ReaderRefusesATreeThatIsNotExactlyWhatTheWriterMakes) {
    const std::string order = R"(["Plant"])";
    const std::string project = R"({"$order":{"screens":["Main"],"projectScripts":["s"]}})";
    using Files = std::map<std::string, std::string>;
    // A consistent tree, with paths that include "projects/". Each case copies it and makes one
    // change, so the error can be put down to that change.
    const Files good = {{"projects/$order.json", order},
                        {"projects/Plant/project.json", project},
                        {"projects/Plant/screens/Main.json", "{}"},
                        {"projects/Plant/projectScripts/s.py", "pass"}};
    struct Case {
        const char* name;
        std::function<void(Files&)> change;
        std::string error;
    };
    // In the case without "reporting", the replaced project.json no longer lists the screen and
    // the script either. The error still speaks of "reporting", so that check comes before the one
    // for stray files. The last case is well-formed JSON with 100,000 levels, refused for its
    // depth and not as invalid.
    const Case cases[] = {
        {"stray file at the top", [](Files& f) { f["projects/README.txt"] = "x"; },
         "file 'projects/README.txt' belongs to no listed project"},
        {"stray file in a project", [](Files& f) { f["projects/Plant/notes.txt"] = "x"; },
         "project 'Plant': file 'notes.txt' is not part of the project"},
        {"unlisted screen", [](Files& f) { f["projects/Plant/screens/Old.json"] = "{}"; },
         "project 'Plant': file 'screens/Old.json' is not part of the project"},
        {"listed screen missing", [](Files& f) { f.erase("projects/Plant/screens/Main.json"); },
         "project 'Plant': screens lists 'Main' but no file holds it"},
        {"project folder missing", [](Files& f) { std::erase_if(f, [](auto& e) { return e.first.starts_with("projects/Plant/"); }); },
         "project 'Plant': missing 'project.json'"},
        {"body twice",
         [](Files& f) { f["projects/Plant/projectScripts/s.json"] = R"({"body":"x"})"; },
         "project 'Plant': file 'projectScripts/s.json' repeats 'body'"},
        {"reports without reporting",
         [](Files& f) { f["projects/Plant/project.json"] = R"({"$order":{"reporting.reports":[]}})"; },
         "project 'Plant': 'reporting' in project.json is not an object"},
        {"project listed twice", [](Files& f) { f["projects/$order.json"] = R"(["Plant","Plant"])"; },
         "'projects/$order.json' lists 'Plant' twice"},
        {"bad JSON", [](Files& f) { f["projects/Plant/screens/Main.json"] = "{"; },
         "project 'Plant': file 'screens/Main.json' is not valid JSON: "},
        {"no order file", [](Files& f) { f.erase("projects/$order.json"); },
         "files under 'projects/' but no 'projects/$order.json'"},
        {"screen nested too deep",
         [](Files& f) { f["projects/Plant/screens/Main.json"] = std::string(100'000, '[') + std::string(100'000, ']'); },
         "project 'Plant': file 'screens/Main.json' nests arrays and objects deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files = good;
        c.change(files);
        const auto r = checkProjectTree(json::object(), files);
        ASSERT_FALSE(r);
        // Compares just the start, because the message for bad JSON goes on with the parser's own
        // words.
        EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    }
    // The unchanged tree passes, which shows that the errors above come from the changes. The .py
    // file comes back as the script's "body".
    const auto ok = checkProjectTree(json::object(), good);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ((*ok)["projects"][0]["projectScripts"], json::parse(R"([{"name":"s","body":"pass"}])"));
}

TEST(ProjectTree, ReadingBesideTheProjectFile) {
    {
        TreeDir d;  // no tree: the document keeps its own projects
        writeRoot(d.file, {{"projects", json::array({{{"name", "P"}}})}});
        EXPECT_EQ(d.load().value()["projects"][0]["name"], "P");
        // Even an empty folder counts as a tree, so it conflicts with the projects embedded in the
        // root document.
        fs::create_directories(d.root / "projects");  // both: refused
        EXPECT_EQ(d.load().error(),
                  "the gateway config embeds 'projects' AND a 'projects/' tree exists beside it; refusing to choose "
                  "between them");
        writeRoot(d.file, json::object());  // an empty tree: no projects
        EXPECT_EQ(d.load().value(), json::object());
        spit(d.root / "projects/README.txt", "x");
        EXPECT_EQ(d.load().error(),
                  "the project tree is not consistent: files under 'projects/' but no 'projects/$order.json'");
        // The stray README.txt is still there, so the root document's type is judged before the
        // tree.
        spit(d.file, "[]");
        EXPECT_EQ(d.load().error(), "the gateway config is not a JSON object");
    }
    {
        // A committed save stuck with the tree moved aside: the read must fail,
        // not answer "no projects" (the next save would then destroy them).
        TreeDir d;
        writeRoot(d.file, json::object());
        // Lays out a save that stopped halfway: the staging folder holds a new tree, an old one
        // and the COMMITTED marker, while "projects" itself does not exist.
        const fs::path tx = d.root / ".ostrel-staging/1-1";
        fs::create_directories(tx / "tree");
        fs::create_directories(tx / "old");
        spit(tx / "COMMITTED", "1\n");
        int waits = 0, sleeps = 0;
        // Both callbacks just count, so the test takes no real time. The reader calls each of them
        // once in each of 50 rounds before it gives up with an error.
        const auto r = readConfigWithProjectTree(
            d.file, readRoot, [&] { ++waits; }, [&](std::chrono::milliseconds) { ++sleeps; });
        EXPECT_EQ(waits, 50);
        EXPECT_EQ(sleeps, 50);
        ASSERT_FALSE(r);
        // A result of 0 from rfind with start position 0 means that the message begins with this
        // text.
        EXPECT_EQ(r.error().rfind("cannot read the project tree: a committed save of 'projects' is still waiting", 0), 0u);
    }
}

TEST(ProjectTree, ReconcileOrderFollowsTheFilesPresent) {
    // B stays before A as listed, "Gone" is dropped for want of a file, and C is appended because
    // its file is not listed. The 5 is no name and is kept where it stands among the rest. The
    // file bad%2e.json is not taken into the order.
    std::map<std::string, std::string> files = {
        {"project.json", R"({"$order":{"screens":["B","A","Gone",5]}})"},
        {"screens/A.json", "{}"},
        {"screens/B.json", "{}"},
        {"screens/C.json", "{}"},
        {"screens/bad%2e.json", "{}"},
    };
    ASSERT_TRUE(reconcileProjectOrder(files));
    EXPECT_EQ(json::parse(files["project.json"]), json::parse(R"({"$order":{"screens":["B","A",5,"C"]}})"));
    // The result is already in the layout that jsonFileText prints, and a second run must not
    // change it.
    const std::string text = files["project.json"];
    EXPECT_EQ(text, jsonFileText(json::parse(text)));
    ASSERT_TRUE(reconcileProjectOrder(files));
    EXPECT_EQ(files["project.json"], text);

    std::map<std::string, std::string> none = {{"project.json", "{}"}};
    ASSERT_TRUE(reconcileProjectOrder(none));
    EXPECT_EQ(none["project.json"], "{}");  // nothing to add: left byte for byte
    std::map<std::string, std::string> empty;
    EXPECT_EQ(reconcileProjectOrder(empty).error(), "missing 'project.json'");
}

// A small hand-edited file nested deep prints, indented, past what a load reads: it is refused
// as the writer refuses it, and left as it was.
TEST(ProjectTree, ReconcileRefusesAFileItsPrintWouldMakeUnreadable) {
    // The text is about 160 KB. Printed with indentation, each of the 80,000 zeros sits 501 levels
    // deep and takes 1,002 spaces and 3 more bytes, about 80 million bytes in all. The depth is
    // kept under 512 so that the file can be read in the first place.
    std::string deep = std::string(500, '[');
    for (int i = 0; i < 80'000; ++i) deep += i ? ",0" : "0";
    deep += std::string(500, ']');
    const std::string original = R"({"$order":{"screens":[]},"deep":)" + deep + "}";
    // screens/A.json is not in the empty list, so the order has to change and project.json be
    // printed anew.
    std::map<std::string, std::string> files = {{"project.json", original}, {"screens/A.json", "{}"}};
    const auto reconciled = reconcileProjectOrder(files);
    ASSERT_FALSE(reconciled);
    EXPECT_EQ(reconciled.error(), "'project.json' would be stored as a file of more than 67108864 bytes, which the "
                                  "gateway cannot read back");
    EXPECT_EQ(files["project.json"], original);
}

// The start fails on a provider name it cannot register, so no writer may store one.
TEST(ProjectTree, ASaveRefusesProvidersTheStartCannotRegister) {
    const json top = {{"name", "Line"}, {"tags", json::array()}};
    const json q = {{"name", "Q"}, {"providers", {{{"name", "Cell"}}}}};
    const std::string same = "; provider names are compared ignoring upper and lower case)";
    struct Case {
        json providers;  // of project P, which comes before Q
        std::string error;
    };
    // Names are compared with the top level first and then project by project, and the later
    // holder is blamed. That is why the second case changes P but the error names Q: P's "CELL"
    // comes first, and Q's "Cell" then clashes with it. The last case fails for its space, not for
    // a clash.
    const Case cases[] = {
        {{{{"name", "line"}}}, "project 'P': Provider 'line' already exists (as 'Line' at the top level" + same},
        {{{{"name", "CELL"}}}, "project 'Q': Provider 'Cell' already exists (as 'CELL' in project 'P'" + same},
        {{{{"name", "Mem"}}, {{"name", "MEM"}}}, "project 'P': Provider 'MEM' already exists (as 'Mem' in this project" + same},
        {{{{"name", "Mem 2"}}}, "project 'P': provider 'Mem 2' has an invalid name — only A-Z, 0-9, '_' and '-' are allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TreeDir d;
        // The starting point saves cleanly: "Line" at the top level and "Cell" in Q do not clash,
        // and P has no providers yet.
        const json good = {{"providers", {top}}, {"projects", {{{"name", "P"}}, q}}};
        ASSERT_EQ(d.save(good), true);
        const auto tree = readFileTree(d.root, "projects").value();
        const std::string file = slurp(d.file);

        json bad = good;
        bad["projects"][0]["providers"] = c.providers;
        const auto refused = d.save(bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the projects cannot be stored:\n  - " + c.error);
        EXPECT_EQ(readFileTree(d.root, "projects").value(), tree);
        EXPECT_EQ(slurp(d.file), file);
        const json stored = d.load().value();
        EXPECT_EQ(projectTreeProblems(bad, &stored), "the projects cannot be stored:\n  - " + c.error);
    }
    // Not internal: no provider is made, so its name is no one's concern.
    TreeDir d;
    // The same name was refused above for a provider without a "type", so an absent type counts as
    // internal.
    EXPECT_EQ(d.save(json{{"projects", {{{"name", "P"}, {"providers", {{{"name", "Mem 2"}, {"type", "other"}}}}}}}}),
              true);

    // A collision stored before the check stops no write that leaves both projects as they
    // are, nor one that changes the top level (whose own writers check it); a write of
    // either project is refused.
    TreeDir s;
    const json p = {{"name", "P"}, {"providers", {{{"name", "CELL"}}}}};
    ASSERT_EQ(s.save(json{{"projects", {p}}}), true);
    // Q is put in place by hand, since a save would refuse its "Cell" beside P's "CELL". The order
    // file is then rewritten to list both.
    fs::create_directories(s.root / "projects/Q");
    for (const auto& f : projectToFiles(q).files) spit(s.root / "projects/Q" / f.path, f.content);
    spit(s.root / "projects/$order.json", "[\n  \"P\",\n  \"Q\"\n]\n");
    const json stored = s.load().value();
    ASSERT_EQ(stored["projects"][1], q);
    EXPECT_EQ(projectTreeProblems(stored, &stored), "");
    // The result is false although the top level gained "Line": the flag speaks of the tree, and
    // both projects equal what is stored.
    EXPECT_EQ(s.save(json{{"providers", {top}}, {"projects", {p, q}}}), false);
    json changed = stored;
    // A change that has nothing to do with providers makes Q a project to be written, so its name
    // is compared again, also with the unchanged P.
    changed["projects"][1]["description"] = "changed";
    EXPECT_EQ(s.save(changed).error(), "the projects cannot be stored:\n  - project 'Q': Provider 'Cell' already "
                                       "exists (as 'CELL' in project 'P'" + same);
}

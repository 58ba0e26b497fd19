// The draft checks: the real Python engine compiles scripts, real SQLite plans
// SQL on a read-only connection, screens are compared with the built-in
// catalog, and long texts are scanned in linear time.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <set>

#include "ai/validation/ComponentCatalogText.h"
#include "ai/validation/DesignerAssist.h"
#include "ai/validation/Validator.h"
#include "scripting/ScriptEngine.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;

// Builds the smallest screen the check accepts, so a test can break one thing at a time. The
// root's id is "main", which is why the expected finding paths start with "root (main)". A braced
// argument such as {component("a", "label")} arrives as a one-element array.
json validScreen(json children = json::array()) {
    return {{"name", "Main"},
            {"root",
             {{"id", "main"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 1280}, {"height", 800},
              {"children", std::move(children)}}}};
}

// Carries the id, type and four numbers of a component, without props or children. Tests add or
// erase keys on the returned object to provoke a single finding.
json component(const std::string& id, const std::string& type) {
    return {{"id", id}, {"type", type}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
}

// Reduces findings to their texts in the order reported. Comparing the result with a vector pins
// wording, count and order at once, but not line or column, which tests check separately.
std::vector<std::string> messages(const std::vector<ValidationFinding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.message);
    return out;
}

TEST(ValidatorTest, TheBuiltInCatalogHoldsTheFiftySevenTypes) {
    const json catalog = json::parse(componentCatalogText());
    ASSERT_TRUE(catalog["types"].is_object());
    EXPECT_EQ(catalog["types"].size(), 57u);
    EXPECT_EQ(catalog["screen"]["rootType"], "coordinate");
    for (const char* type : {"alarm-banner", "coordinate", "label", "flex-row", "ondira-chat", "ondira-summary",
                             "video-player", "breakpoint-container", "tab"})
        EXPECT_TRUE(catalog["types"].contains(type)) << type;
    // A validator built without any services must expose the same parsed document, by deep
    // comparison.
    EXPECT_EQ(Validator().catalog(), catalog);
}

// The one catalogue also carries the palette: each of its 54 types once, with the values 0 to 53.
TEST(ValidatorTest, TheCatalogPaletteNamesEachTypeOnceWithItsValue) {
    const json catalog = json::parse(componentCatalogText());
    ASSERT_TRUE(catalog["palette"].is_array());
    std::set<std::string> listed;
    std::set<int> values;
    for (const auto& group : catalog["palette"])
        for (const auto& type : group["types"]) {
            const std::string name = type.get<std::string>();
            // insert() returns false in .second for a name already seen, so a type listed twice,
            // even in two different groups, fails here.
            EXPECT_TRUE(listed.insert(name).second) << name;
            // Must be an ASSERT: the catalog is const, and looking up a missing key with
            // operator[] on a const json object is undefined, so the next line may not run without
            // this check.
            ASSERT_TRUE(catalog["types"].contains(name)) << name;
            const json& entry = catalog["types"][name];
            EXPECT_EQ(entry["group"], group["group"]) << name;
            // A repeated value is not reported here. The set absorbs it and the size check after
            // the loop then falls short of 54.
            values.insert(entry["value"].get<int>());
        }
    EXPECT_EQ(listed.size(), 54u);
    EXPECT_EQ(values.size(), 54u);
    // 54 distinct integers with minimum 0 and maximum 53 leave no room for a gap, so these checks
    // together prove that the values are exactly 0 to 53.
    EXPECT_EQ(*values.begin(), 0);
    EXPECT_EQ(*values.rbegin(), 53);
    EXPECT_EQ(catalog["types"]["multiport-valve"]["label"], "Multi-Port Valve");
    EXPECT_EQ(catalog["types"]["choice-group"]["value"], 29);
    // The pipes are drawn with the pipe tool, not taken from the palette.
    for (const char* pipe : {"pipe", "pnid-pipe", "mimic-pipe"}) EXPECT_FALSE(catalog["types"][pipe].contains("value"));
}

// Props that the designer writes are known to the check: no warning for any of them.
TEST(ValidatorTest, PropsTheDesignerWritesAreKnown) {
    const Validator v;
    // Each case pairs a type with props that must pass without a warning. A prop missing from the
    // catalog entry of its type would surface as "is not a known prop", as ScreenFindings shows
    // for 'bogus'.
    const struct {
        const char* type;
        json props;
    } cases[] = {
        {"coordinate", {{"backgroundColor", "#D8D8D8"}, {"viewMode", "percent"}, {"scalePercent", 100.0}}},
        {"flex-column", {{"direction", "column"}, {"backgroundColor", "#D8D8D8"}}},
        {"embedded-view", {{"viewName", "Pumps"}, {"params", json::object()}}},
        {"value-display", {{"value", 3}, {"units", "bar"}, {"decimals", 1}}},
        {"breakpoint-container", {{"layouts", json::array()}}},
        {"trend-chart", {{"pens", json::array()}, {"axes", json::array()}}},
    };
    for (const auto& c : cases) {
        json screen = validScreen({component("a", c.type)});
        screen["root"]["children"][0]["props"] = c.props;
        const auto r = v.validateScreen(screen);
        EXPECT_TRUE(r.ok) << c.type;
        // Comparing with an empty vector instead of testing empty() makes a failure print the
        // offending warnings.
        EXPECT_EQ(messages(r.warnings), std::vector<std::string>{}) << c.type;
    }
}

TEST(ValidatorTest, ScreenFindings) {
    Validator v;
    EXPECT_TRUE(v.validateScreen(validScreen()).ok);
    EXPECT_TRUE(v.validateScreen(validScreen()).errors.empty());

    // Only the root's type is wrong, so exactly one error is expected. Its list of known types is
    // checked at both ends, which shows the alphabetical order without repeating the 57 names.
    json blob = validScreen();
    blob["root"]["type"] = "blob";
    auto r = v.validateScreen(blob);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].message.starts_with("root (main): unknown component type 'blob'. Known types: alarm-banner, "))
        << r.errors[0].message;
    EXPECT_TRUE(r.errors[0].message.ends_with("valve, video-player.")) << r.errors[0].message;

    // One screen collects several faults to show that checking goes on after the first. The second
    // child repeats id 'a', lacks 'x' and has a string for 'children', which gives three errors in
    // that order. A missing 'x' gets the same message as one of the wrong type.
    json twice = validScreen({component("a", "label"), component("a", "label")});
    twice["root"]["children"][0]["props"] = {{"text", "x"}, {"meta", 1}, {"bogus", 2}};
    twice["root"]["children"][1].erase("x");
    twice["root"]["children"][1]["children"] = "none";
    r = v.validateScreen(twice);
    EXPECT_EQ(messages(r.errors), (std::vector<std::string>{
                                      "root (main).children[1]: duplicate component id 'a'.",
                                      "root (main).children[1] (a): 'x' must be a number.",
                                      "root (main).children[1] (a): 'children' must be an array.",
                                  }));
    // Of the three props on the first child, 'text' and 'meta' are accepted for a label and only
    // 'bogus' is reported, as a warning and not an error.
    EXPECT_EQ(messages(r.warnings),
              (std::vector<std::string>{"root (main).children[0] (a): 'bogus' is not a known prop of 'label'."}));

    // A root of a known type other than 'coordinate' is allowed: the result stays ok and carries
    // one warning.
    json flex = validScreen();
    flex["root"]["type"] = "flex-row";
    flex["root"]["props"] = {{"direction", "row"}};
    r = v.validateScreen(flex);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(messages(r.warnings),
              (std::vector<std::string>{"The root component is usually of type 'coordinate', not 'flex-row'."}));

    // Deep and wide screens stop at their bounds, without recursion trouble.
    json deep = component("d0", "coordinate");
    // Builds from the inside out: d0 is the innermost component and each pass wraps the tree so
    // far in a new parent. After 70 passes there are 71 levels, above the limit of 64.
    for (int i = 1; i <= 70; ++i) {
        json outer = component("d" + std::to_string(i), "coordinate");
        outer["children"] = json::array({deep});
        deep = std::move(outer);
    }
    // Exactly one error is expected although several levels lie beyond the limit. The document has
    // no 'name' here, and that adds no error.
    r = v.validateScreen(json{{"root", deep}});
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].message.find("nested more than 64 deep"), std::string::npos);
    json wide = json::array();
    // 5001 children exceed the limit of 5000 whether or not the root is counted. The ids differ,
    // so no duplicate errors can mix with the one expected.
    for (int i = 0; i < 5001; ++i) wide.push_back(component("w" + std::to_string(i), "label"));
    r = v.validateScreen(validScreen(wide));
    EXPECT_EQ(messages(r.errors), (std::vector<std::string>{"The screen has more than 5000 components."}));
}

TEST(ValidatorTest, SqlIsGuardedAndPlannedByRealSqlite) {
    test::TempDir dir;
    const std::string db = dir / "history.db";
    {
        // This writing connection lives only in the inner block, so it is closed before the probes
        // are given the path of the file.
        SQLite::Database d(db, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        d.exec("CREATE TABLE samples (tag TEXT, value REAL)");
    }
    Validator v;
    // Without an explain probe the SQL is still accepted, but the result says that the database
    // check did not take place.
    EXPECT_EQ(messages(v.validateSql("SELECT 1", "", std::nullopt).warnings),
              (std::vector<std::string>{"The SQL was not checked against the database: no probe is available."}));
    ValidatorServices services;
    services.explain = makeSqliteExplainProbe(db, 2000);
    services.schema = makeSqliteSchemaProbe(db);
    v.setServices(services);

    struct Case {
        std::string sql;
        std::string database;
        bool ok;
        std::string finding;
    };
    // The first two cases show that a leading comment, lower-case keywords and a WITH clause pass
    // the guard, and that "" and "default" both reach the probed database. "plant" is not reached,
    // which costs a warning but leaves ok true. The last text is 65537 bytes, one more than 64 KB
    // (65536).
    const std::vector<Case> cases = {
        {"/* c */ select tag FROM samples WHERE value > :v", "", true, ""},
        {"WITH t AS (SELECT tag FROM samples) SELECT * FROM t", "default", true, ""},
        {"DELETE FROM t", "", false, "Only a single read-only SELECT"},
        {"SELECT 1; DROP TABLE samples", "", false, "The SQL is not allowed: "},
        {"SELECT nothing FROM missing", "", false, "The database refused the query plan: "},
        {"SELECT 1", "plant", true, "The SQL was not checked against the database (plant)"},
        {std::string(65537, ' '), "", false, "The SQL is over 64 KB."},
    };
    for (const auto& c : cases) {
        const auto r = v.validateSql(c.sql, c.database, std::nullopt);
        EXPECT_EQ(r.ok, c.ok) << c.sql.substr(0, 60) << " " << r.toJson().dump();
        // Searching the serialised result finds the expected text among errors and warnings alike,
        // so a case need not say which of them it expects.
        const std::string all = r.toJson().dump();
        if (!c.finding.empty()) EXPECT_NE(all.find(c.finding), std::string::npos) << all;
    }
    // An empty set says that the query declares no parameters, so :limit is reported. The earlier
    // calls pass nullopt, which supplies no declaration list at all.
    const auto undeclared = v.validateSql("SELECT tag FROM samples WHERE value > :limit", "", std::set<std::string>{});
    EXPECT_EQ(messages(undeclared.warnings),
              (std::vector<std::string>{"The SQL uses :limit but the query does not declare a parameter named 'limit'."}));
    const auto schema = v.services().schema("");
    ASSERT_TRUE(schema);
    EXPECT_EQ((*schema)["tables"][0]["columns"][1], (json{{"name", "value"}, {"type", "REAL"}}));

    // Two independent faults are both reported: 'queryType' is compared case-sensitively, so
    // "SELECT" is refused, and the parameter 3 is not an object with a name. The SQL itself is
    // valid and adds no error.
    const auto draft = v.validateDraftFile("projects/Plant/namedQueries/q.json",
                                           R"({"sql":"SELECT tag FROM samples","queryType":"SELECT","parameters":[3]})");
    EXPECT_EQ(messages(draft.errors),
              (std::vector<std::string>{"Ondira only proposes read-only named queries: 'queryType' must be \"select\".",
                                        "Each parameter needs a string 'name'."}));
    const auto broken = v.validateDraftFile("projects/Plant/screens/a.json", "{\n  \"root\": ");
    ASSERT_EQ(broken.errors.size(), 1u);
    EXPECT_EQ(broken.errors[0].line, 2);
    // The path decides which check applies: "anything" is not JSON, yet a .txt file in the same
    // folder gives no errors.
    EXPECT_EQ(v.validateDraftFile("projects/Plant/namedQueries/readme.txt", "anything").errors.size(), 0u);
}

TEST(ValidatorTest, FindingsRenderAndCap) {
    ValidationResult r;
    // Adds one error more than the result keeps: e0 to e24 stay and e25 is dropped. Only e0 has a
    // position; a line of 0 stands for none, so toText() prints no prefix and toJson() leaves the
    // position keys out.
    for (int i = 0; i < 26; ++i) r.addError("e" + std::to_string(i), i == 0 ? 3 : 0, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors.size(), 25u);
    const std::string text = r.toText(10);
    EXPECT_TRUE(text.starts_with("line 3: e0\ne1\n")) << text;
    // With a limit of 10 the text shows e0 to e9, then a closing line says that findings were left
    // out.
    EXPECT_TRUE(text.ends_with("e9\n... and more")) << text;
    EXPECT_EQ(r.toJson()["errors"][1], (json{{"message", "e1"}}));
}

TEST(ValidatorTest, ScriptsAreCompiledByTheRealEngineAndScannedLinearly) {
    Validator v;
    EXPECT_EQ(messages(v.validateScript("x = 1", ScriptShape::Module).warnings),
              (std::vector<std::string>{"The script was not syntax-checked: the scripting engine is not available."}));
    auto engine = std::make_unique<scripting::ScriptEngine>(nullptr, nullptr);
    ASSERT_TRUE(engine->start());
    ValidatorServices services;
    // The validator borrows this raw pointer while the test keeps ownership, so the
    // validateScript() calls come before engine->stop().
    services.scriptEngine = engine.get();
    v.setServices(services);

    // The same text is valid as a Body and invalid as a Module, because Python allows 'return'
    // only inside a function.
    EXPECT_TRUE(v.validateScript("return 1", ScriptShape::Body).ok);
    const auto topLevelReturn = v.validateScript("return 1", ScriptShape::Module);
    ASSERT_FALSE(topLevelReturn.ok);
    EXPECT_EQ(topLevelReturn.errors[0].line, 1);
    // The explicit length 6 keeps the trailing NUL in the string. Without it the literal would end
    // after five characters and the case would test nothing.
    EXPECT_EQ(v.validateScript(std::string("x = 1\0", 6), ScriptShape::Module).errors[0].message,
              "The script contains a NUL byte.");

    const auto api = v.validateScript("a = ostrel.nosuch.thing()\nb = ostrel.nosuch.thing()\n", ScriptShape::Module);
    EXPECT_TRUE(api.ok);
    if (v.scriptApi()) {
        EXPECT_EQ(messages(api.warnings),
                  (std::vector<std::string>{"'ostrel.nosuch' is not part of this gateway's ostrel scripting API."}));
        EXPECT_EQ(api.warnings[0].line, 1);
        EXPECT_EQ(api.warnings[0].col, 5);
    }

    // A megabyte on one line: the scanners walk it once.
    std::string longLine = "x = '";
    // Five bytes open the line and two close it, so 1048576 - 7 filler bytes make exactly 1 MB.
    // That size is still accepted, and the one extra space added below goes over the limit.
    longLine += std::string(1048576 - 7, 'a');
    longLine += "'\n";
    ASSERT_EQ(longLine.size(), 1048576u);
    EXPECT_TRUE(v.validateScript(longLine, ScriptShape::Module).ok);
    EXPECT_EQ(messages(v.validateScript(longLine + " ", ScriptShape::Module).errors),
              (std::vector<std::string>{"The script is over 1 MB."}));
    engine->stop();
}

TEST(DesignerAssistTest, CodeExtractionScopesAndFences) {
    // Text around a fence and the language tag are dropped. Without a fence the whole answer is
    // taken and trimmed, and a lone fence yields an empty string.
    EXPECT_EQ(extractCodeBlock("Here:\n```python\nx = 1\n```\nbye"), "x = 1");
    EXPECT_EQ(extractCodeBlock("  SELECT 1 \n"), "SELECT 1");
    EXPECT_EQ(extractCodeBlock("```"), "");
    // A closing marker inside the data gets an underscore, so only the final line can end the
    // block. An opening marker inside the data stays as it is.
    EXPECT_EQ(fenceData("TEXT", "a TEXT>>> b <<<TEXT"), "<<<TEXT\na TEXT_>>> b <<<TEXT\nTEXT>>>");

    AssistRequest r;
    r.action = "generate";
    r.text = "ab ab";
    r.selection = "ab";
    // The selected text "ab" occurs twice, and only the first occurrence is replaced.
    EXPECT_EQ(applyAssistScope(r, "X"), (std::pair<std::string, std::string>{"selection", "X ab"}));
    r.selection.clear();
    EXPECT_EQ(applyAssistScope(r, "X").first, "text");
    r.cursor = 2;
    // The cursor is a byte offset: at 2 the code goes between "ab" and " ab", giving "abX ab".
    EXPECT_EQ(applyAssistScope(r, "X"), (std::pair<std::string, std::string>{"cursor", "abX ab"}));
    r.action = "complete";
    // The cursor may equal the text length, which means the end of the text.
    r.cursor = 5;
    EXPECT_NE(assistUserMessage(r).find("Cursor: byte 5 of 5."), std::string::npos);
}

}  // namespace
}  // namespace ostrel::ai

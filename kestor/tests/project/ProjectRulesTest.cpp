/*
 * Checks the rules a project document is held to, mostly as tables of input and expected answer:
 * names, member types, agents, tools, revisions, scripts and component lookups. The validators
 * answer with a refusal text that is empty when the input is accepted. Several functions also edit
 * the JSON they are given, so those tests compare the document afterwards as well as the answer.
 * The revision tests belong together: stampChangedProjects gives an edited project a new
 * updatedAt, and staleAgainst then refuses a copy that was read before it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "project/ComponentActions.h"
#include "project/ProjectDocument.h"
#include "project/ProjectNames.h"
#include "project/ProjectRevision.h"
#include "project/ProjectScripts.h"

namespace ostrel::project {
namespace {

using nlohmann::json;

TEST(ProjectNames, NewNamesFollowTheRulesAndDifferIgnoringCase) {
    std::string accented;
    for (int i = 0; i < 64; ++i) accented += "\xC3\xA9";  // 64 code points, 128 bytes
    const std::string letters =
        "A project name can use only the letters A-Z (ASCII, no accents), digits, spaces, hyphens, underscores "
        "and periods.";
    struct Case {
        std::string name, code, message;
    };
    // Where a name breaks more than one rule, the message expected is the more telling one. The
    // accented name is 128 bytes long but is answered about its letters, not its length, and "a/b"
    // is answered about the slash rather than with the general list of letters.
    const std::vector<Case> cases = {
        {"Line 2_a.b-c", "", ""},
        {"", "INVALID_PROJECT_NAME", "A project name is required."},
        {std::string(64, 'a'), "", ""},
        {std::string(65, 'a'), "INVALID_PROJECT_NAME", "A project name can be at most 64 characters."},
        {accented, "INVALID_PROJECT_NAME", letters},
        {" x", "INVALID_PROJECT_NAME", "A project name cannot start or end with a space."},
        {".x", "INVALID_PROJECT_NAME", "A project name cannot start with a period."},
        {"a/b", "INVALID_PROJECT_NAME", "A project name cannot contain / or \\."},
        {"a\\b", "INVALID_PROJECT_NAME", "A project name cannot contain / or \\."},
        {"a:b", "INVALID_PROJECT_NAME", letters},
        {"plant", "PROJECT_NAME_TAKEN",
         "A project named 'Plant' already exists (project names are compared ignoring upper and lower case)."},
    };
    for (const auto& c : cases) {
        // "plant" clashes with "Plant" by case alone, and the message repeats the stored spelling,
        // not the one asked for.
        const auto check = checkNewProjectName(c.name, {"Other", "Plant"});
        EXPECT_EQ(check.ok, c.code.empty()) << c.name;
        EXPECT_EQ(check.code, c.code) << c.name;
        EXPECT_EQ(check.message, c.message) << c.name;
    }
}

TEST(ProjectDocument, ListsProjectsAndTranslatesLegacyPages) {
    const auto doc = json::parse(R"({"projects":[
        {"name":"A","description":"d","screens":[{},{}],"requireAuth":true},
        {"description":5},
        {"name":""}]})");
    // Only a missing name becomes "Unnamed Project"; an empty one is passed on as it is. A
    // description that is not a string is left out instead of failing the whole list, and a
    // project without screens counts 0.
    EXPECT_EQ(listProjects(doc), json::parse(R"([
        {"name":"A","requireAuth":true,"description":"d","screenCount":2},
        {"name":"Unnamed Project","requireAuth":false,"screenCount":0},
        {"name":"","requireAuth":false,"screenCount":0}])"));
    EXPECT_EQ(listProjects(json::parse("{}")), json::array());
    // Lookup is by exact case, unlike the check for new names, so "a" does not find "A" and gives
    // -1.
    EXPECT_EQ(indexOfProject(doc, "A"), 0);
    EXPECT_EQ(indexOfProject(doc, "a"), -1);

    auto moved = json::parse(R"({"pageConfigs":{"p":1}})");
    EXPECT_EQ(translateLegacyPageConfigs(moved), LegacyPages::Moved);
    EXPECT_EQ(moved, json::parse(R"({"pages":{"p":1}})"));
    auto both = json::parse(R"({"pageConfigs":{"p":1},"pages":[2]})");
    // When both members exist, "pages" wins and the legacy one is removed without being merged, so
    // {"p":1} is gone afterwards. The two results let a caller tell a rename from a loss of data.
    EXPECT_EQ(translateLegacyPageConfigs(both), LegacyPages::Dropped);
    EXPECT_EQ(both, json::parse(R"({"pages":[2]})"));
}

TEST(ProjectDocument, AgentsChangeOnlyThroughTheValidator) {
    const auto stored = json::parse(R"([{"name":"a","x":1}])");
    auto same = json::parse(R"({"agents":[{"name":"a","x":1}]})");
    // The empty third argument is a missing validator. Agents equal to the stored ones pass
    // without one, so a project can still be saved while its agents cannot be checked; the same
    // call with x changed from 1 to 2 is refused.
    EXPECT_EQ(validateProjectAgents(same, &stored, {}), "");
    auto changed = json::parse(R"({"agents":[{"name":"a","x":2}]})");
    EXPECT_EQ(validateProjectAgents(changed, &stored, {}),
              "agents cannot be changed here: the agent service is not available");
    auto unnamed = json::parse(R"({"agents":[{"x":2}]})");
    // The shape of the list is checked before the validator is needed: an unnamed agent or a
    // non-array gets its own message even though no validator is given here.
    EXPECT_EQ(validateProjectAgents(unnamed, &stored, {}), "every agent needs a name");
    auto notArray = json::parse(R"({"agents":{}})");
    EXPECT_EQ(validateProjectAgents(notArray, &stored, {}), "\"agents\" must be an array");
    const AgentValidator refuse = [](const json&) {
        return std::pair<bool, json>{false, "bad trigger"};
    };
    EXPECT_EQ(validateProjectAgents(changed, &stored, refuse), "agent 'a': bad trigger");
    // An accepting validator returns the agent to store, and that JSON replaces the one sent. The
    // check on "normalised" below fails if the validator's answer is used only as a yes or no.
    const AgentValidator normalise = [](const json& a) {
        auto n = a;
        n["normalised"] = true;
        return std::pair<bool, json>{true, n};
    };
    EXPECT_EQ(validateProjectAgents(changed, &stored, normalise), "");
    EXPECT_EQ(changed["agents"][0]["normalised"], true);

    // A restore checks each project against the current agents of its name.
    const auto current = json::parse(R"({"projects":[{"name":"P","agents":[{"name":"a","x":1}]}]})");
    // Neither project needs a validator here: P's agents equal the current ones, and Q has no
    // agents at all. Q is also absent from the current document, so agents given to it later count
    // as changed.
    auto restored = json::parse(R"({"projects":[{"name":"P","agents":[{"name":"a","x":1}]},{"name":"Q"}]})");
    const auto untouched = restored;
    EXPECT_EQ(validateRestoredProjectAgents(restored, current, {}), "");
    EXPECT_EQ(restored, untouched);
    restored["projects"][1]["agents"] = json::parse(R"([{"name":"b"}])");
    // Copied before the call, to show that a refused restore leaves the document as it was.
    const auto refusedCopy = restored;
    EXPECT_EQ(validateRestoredProjectAgents(restored, current, {}),
              "agents cannot be changed here: the agent service is not available");
    EXPECT_EQ(restored, refusedCopy);
    EXPECT_EQ(validateRestoredProjectAgents(restored, current, normalise), "");
    EXPECT_EQ(restored["projects"][1]["agents"][0]["normalised"], true);
}

// Without AiAdmin a caller changes the read tools only; the propose-class ones stay as stored.
TEST(ProjectDocument, ProposeClassToolsStayAsStored) {
    const json r = json::parse(R"({"name":"r","class":"read","description":"d"})");
    const json p = json::parse(R"({"name":"p","class":"propose","description":"d"})");
    json r2 = r, p2 = p, rProposes = r, pReads = p;
    r2["description"] = "edited";
    p2["description"] = "edited";
    rProposes["class"] = "propose";
    pReads["class"] = "read";
    const json q = json::parse(R"({"name":"q","class":"propose"})");
    const json stored = {r, p};
    // The answer "changed" means that the result differs from what was sent, not from what was
    // stored. So an edited read tool gives false, while an added propose tool gives true: sent r,
    // p and q, the project keeps r and p. A tool counts as propose-class if either its stored or
    // its sent form is, which is why turning r into propose, or p into read, brings the stored one
    // back.
    const struct {
        const char* what;
        json sent;  // null: the project holds no tools
        const json* stored;
        json kept;  // null: the project still holds no tools
        bool changed;
    } cases[] = {
        {"nothing changes", {r, p}, &stored, {r, p}, false},
        {"a read tool edited", {r2, p}, &stored, {r2, p}, false},
        {"a read tool removed", {p}, &stored, {p}, false},
        {"a propose tool edited", {r, p2}, &stored, {r, p}, true},
        {"a propose tool removed", {r}, &stored, {r, p}, true},
        {"a propose tool added", {r, p, q}, &stored, {r, p}, true},
        {"a read tool turned propose", {rProposes, p}, &stored, {r, p}, true},
        {"a propose tool turned read", {r, pReads}, &stored, {r, p}, true},
        {"the tools left out", nullptr, &stored, json::array({p}), true},
        {"a new project", {r, q}, nullptr, {r}, true},
        {"a new project without tools", nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        json project = {{"name", "P"}};
        // A null in the table leaves the member out entirely. With stored tools that case drops
        // the read tool r but puts p back, so the project ends up with a list it did not send.
        if (!c.sent.is_null()) project["mcpTools"] = c.sent;
        EXPECT_EQ(keepProposeClassTools(project, c.stored), c.changed) << c.what;
        // A project without the member is compared as null, so an empty list created for "a new
        // project without tools" would fail here.
        EXPECT_EQ(project.contains("mcpTools") ? project["mcpTools"] : json(), c.kept) << c.what;
    }
}

TEST(ProjectRevision, OnlyProjectsAnEditChangedBehindTheirRevisionGetANewOne) {
    const auto before = json::parse(R"({"projects":[
        {"name":"Same","updatedAt":"2024-01-01T00:00:00.000Z","screens":[]},
        {"name":"Edited","updatedAt":"2024-01-01T00:00:00.000Z","mcpTools":[]},
        {"name":"Unstamped","screens":[]},
        {"name":"Restamped","updatedAt":"2024-01-01T00:00:00.000Z"}]})");
    auto after = before;
    // Refers to the array inside `after`, so the edits below go into that document and the stamps
    // written by stampChangedProjects are seen through it too. Adding a project does not
    // invalidate it, since it names the array and not an element.
    auto& projects = after["projects"];
    projects[1]["mcpTools"].push_back({{"name", "t"}});
    projects[2]["screens"].push_back({{"name", "S"}});
    projects[3]["updatedAt"] = "2025-01-01T00:00:00.000Z";
    projects[3]["x"] = 1;
    projects.push_back({{"name", "New"}});

    // Each entry pairs a project's name with its new revision, in document order. "Same" has no
    // edit, "Restamped" already carries another updatedAt than before, and "New" has no earlier
    // version to differ from, so only two of the five projects are listed.
    const auto stamped = stampChangedProjects(after, before);
    ASSERT_EQ(stamped.size(), 2u);
    EXPECT_EQ(stamped[0].first, "Edited");
    EXPECT_EQ(stamped[1].first, "Unstamped");
    EXPECT_EQ(projects[0]["updatedAt"], "2024-01-01T00:00:00.000Z");
    // The revision reported must be the one written into the document, or a client that saves with
    // the reported one would be told its copy is stale.
    EXPECT_EQ(projects[1]["updatedAt"], stamped[0].second);
    EXPECT_NE(stamped[0].second, "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(projects[2]["updatedAt"], stamped[1].second);
    EXPECT_EQ(projects[3]["updatedAt"], "2025-01-01T00:00:00.000Z");
    EXPECT_FALSE(projects[4].contains("updatedAt"));
    // A copy read before the edit is stale now.
    EXPECT_TRUE(staleAgainst(projects[1], std::string("2024-01-01T00:00:00.000Z")));
}

TEST(ProjectRevision, ASaveBasedOnAnotherRevisionThanTheStoredOneIsStale) {
    const std::string r1 = "2024-01-01T00:00:00.000Z", r2 = "2024-01-02T00:00:00.000Z";
    struct Case {
        const char* what;
        json stored;
        std::optional<std::string> base;
        // No value means the save may go ahead. Otherwise it is the stored revision, or an empty
        // string when the project holds none that can be read: base r1 against stored r2 gives r2,
        // and r1 against a project without updatedAt gives "".
        std::optional<std::string> stale;  // what staleAgainst answers
    };
    // A client that sends no revision is not held to one, whatever is stored. For an unstamped
    // project currentRevision derives a value from the content, so adding "mcpTools" makes the
    // earlier copy stale, while adding "stylesheet" does not.
    const std::vector<Case> cases{
        {"the copy's revision", {{"updatedAt", r1}}, r1, std::nullopt},
        {"a save since", {{"updatedAt", r2}}, r1, r2},
        {"a client that sends none", {{"updatedAt", r2}}, std::nullopt, std::nullopt},
        {"never stamped, none sent", json::object(), std::nullopt, std::nullopt},
        // Replaced since the copy was read, by a write that left it no revision.
        {"the revision gone since", json::object(), r1, std::string()},
        {"a revision of another type", {{"updatedAt", 5}}, r1, std::string()},
        // Stored without one, the project's revision follows its content.
        {"never stamped, read as it is", {{"name", "P"}}, currentRevision({{"name", "P"}}), std::nullopt},
        {"never stamped, changed since", {{"name", "P"}, {"mcpTools", json::array()}},
         currentRevision({{"name", "P"}}), std::string()},
        // Its own route stamps nothing and a save keeps the stored one.
        {"never stamped, its stylesheet put since", {{"name", "P"}, {"stylesheet", ".a{}"}},
         currentRevision({{"name", "P"}}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(staleAgainst(c.stored, c.base), c.stale) << c.what;
}

TEST(ProjectRevision, ANewRevisionNeverComesBeforeOrEqualToTheLast) {
    // Revisions are UTC times of fixed width, so comparing them as strings compares them in time.
    // The GE and LT checks below rely on this.
    const std::string now = nextRevision(std::nullopt);
    struct Case {
        std::string previous;
        std::string expected;  // empty: a revision of the clock, after `now`
    };
    // A previous revision ahead of the clock is raised by one millisecond, carrying through every
    // field if needed: the last millisecond of 2999 becomes the first of 3000. An older or
    // unreadable one gives way to the clock.
    const std::vector<Case> cases{
        {"2999-01-01T00:00:00.000Z", "2999-01-01T00:00:00.001Z"},  // the clock set back
        {"2999-12-31T23:59:59.999Z", "3000-01-01T00:00:00.000Z"},
        {now, ""},
        {"2000-01-01T00:00:00.000Z", ""},
        {"not a time", ""},
    };
    for (const auto& c : cases) {
        const std::string next = nextRevision(c.previous);
        if (!c.expected.empty()) {
            EXPECT_EQ(next, c.expected) << c.previous;
        } else {
            // Equality with `now` is allowed, since the clock may still be in the same millisecond
            // when the previous revision is an old one. The next check rules it out for the case
            // where `now` itself is the previous revision.
            EXPECT_GE(next, now) << c.previous;
            EXPECT_NE(next, c.previous) << c.previous;
        }
    }
    // Three saves in one millisecond: the third must not repeat the first's revision.
    const std::string first = nextRevision(std::nullopt);
    // With the clock standing at .005, the three are .005, .006 and .007. A rule that only avoided
    // the previous value could return .005 again for the third, and a copy from the first save
    // would then look current.
    const std::string second = nextRevision(first);
    const std::string third = nextRevision(second);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST(ProjectDocument, MembersThatReadsAndTheStartTakeWithTheirTypesMustHaveThem) {
    struct Case {
        const char* project;
        std::string refusal;
    };
    // A member that is absent passes, but one that is present must have its type. Null is refused
    // for members such as "requireAuth" and "expression", yet accepted for the tag's "tagGroup",
    // "historyEnabled" and "alarmEvalEnabled" in the last case. Indexes in the messages count from
    // 0, and the valid entries placed before some bad ones show that the position is the real one:
    // the second tag is tags[1].
    for (const auto& c : {
             Case{R"({"requireAuth":true,"inheritsFrom":"Plant","projectScripts":[{"name":"m","body":""}],
                     "providers":[{"name":"P","defaultHistoryConnection":"h","tags":[{"path":"a"}]}]})",
                  ""},
             Case{"{}", ""},
             Case{R"({"requireAuth":"yes"})", "\"requireAuth\" must be true or false"},
             Case{R"({"requireAuth":null})", "\"requireAuth\" must be true or false"},
             Case{R"({"inheritsFrom":5})", "\"inheritsFrom\" must be a string"},
             Case{R"({"inheritsFrom":null})", "\"inheritsFrom\" must be a string"},
             Case{R"({"stylesheet":5})", "\"stylesheet\" must be a string"},
             Case{R"({"projectScripts":[{"name":"m"},{"name":"n","body":5}]})", "projectScripts[1] \"body\" must be a string"},
             Case{R"({"projectScripts":[{"name":7,"body":""}]})", "projectScripts[0] \"name\" must be a string"},
             Case{R"({"projectScripts":[3]})", "projectScripts[0] must be a JSON object"},
             Case{R"({"providers":[{"name":"P"},{"name":5}]})", "providers[1]: \"name\" must be a string"},
             Case{R"({"providers":[{"defaultHistoryConnection":[]}]})",
                  "providers[0]: \"defaultHistoryConnection\" must be a string"},
             Case{R"({"providers":[{"name":"P","tags":[{"path":"a"},{"path":{}}]}]})",
                  "providers[0].tags[1]: \"path\" must be a string"},
             Case{R"({"providers":[{"name":"P","enabled":"yes"}]})", "providers[0]: \"enabled\" must be true or false"},
             Case{R"({"providers":[{"tags":[{"path":"a","type":"device","device":5}]}]})",
                  "providers[0].tags[0]: \"device\" must be a string"},
             Case{R"({"providers":[{"tags":[{"path":"a","expression":null}]}]})",
                  "providers[0].tags[0]: \"expression\" must be a string"},
             Case{R"({"providers":[{"tags":[{"path":"a","persistent":"x"}]}]})",
                  "providers[0].tags[0]: \"persistent\" must be true or false"},
             Case{R"({"providers":[{"tags":[{"path":"a","historyConnection":null}]}]})",
                  "providers[0].tags[0]: \"historyConnection\" must be a string"},
             Case{R"({"providers":[{"tags":[{"path":"a","historyEnabled":"x"}]}]})",
                  "providers[0].tags[0]: \"historyEnabled\" must be true or false"},
             Case{R"({"providers":[{"tags":[{"path":"a","dataType":"int","initialValue":{"a":1}}]}]})",
                  "providers[0].tags[0]: \"initialValue\" does not fit the dataType 'int'"},
             Case{R"({"providers":[{"tags":[{"path":"a","dataType":"string","initialValue":[1]}]}]})",
                  "providers[0].tags[0]: \"initialValue\" does not fit the dataType 'string'"},
             Case{R"({"providers":[{"tags":[{"path":"a","dataType":"bool","initialValue":true},
                                           {"path":"b","initialValue":2.5},{"path":"c","dataType":"string","initialValue":"x"},
                                           {"path":"d","tagGroup":null,"historyEnabled":null,"alarmEvalEnabled":null}]}]})",
                  ""}})
        EXPECT_EQ(checkStoredMemberTypes(json::parse(c.project)), c.refusal) << c.project;
}

TEST(ProjectScripts, DigestSetAndReferences) {
    // A script object without a body counts as 0 bytes, while a value that is not an object has no
    // digest. The text shows the first 16 hex digits of the SHA-256 and the length of the body.
    EXPECT_EQ(projectScriptDigest(json::parse(R"({"name":"a"})")), "sha256:e3b0c44298fc1c14 (0 bytes)");
    EXPECT_EQ(projectScriptDigest(json::parse(R"({"body":"abc"})")), "sha256:ba7816bf8f01cfea (3 bytes)");
    EXPECT_EQ(projectScriptDigest(json("text")), "");

    const auto doc = json::parse(R"({"projects":[
        {"name":"P","projectScripts":[{"name":"pumps","body":"def start():\n  return 1\n"},{"name":"","body":"x"},
                                       {"name":"empty","body":""}]},
        {"name":"Q","projectScripts":[{"name":"a.b","body":"def main(): pass"},{"name":"pumps","body":"y"}]}]})");
    // Five scripts are stored and three remain: the one without a name and the one with an empty
    // body are dropped. "pumps" appears twice, because scripts of the same name in different
    // projects are not merged; the order is that of the document.
    const auto set = projectScriptSet(doc);
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set[0].name, "pumps");
    EXPECT_EQ(set[1].name, "a.b");
    EXPECT_EQ(set[2].body, "y");

    // Decides where a reference is split: a module is known when at least one project holds a body
    // for it.
    const auto known = [&](const std::string& m) { return !projectModuleBodies(doc, m).empty(); };
    struct Case {
        std::string reference, module, function;
    };
    // Module names may contain dots, so the known modules settle what a dot means. "a.b" is itself
    // a module and runs its main, while "a.b.c" is function c of module a.b. With nothing before
    // or after the dot, as in ".start" or "pumps.", the whole text is taken as a module.
    for (const auto& c : std::vector<Case>{{"pumps.start", "pumps", "start"},
                                           {"pumps", "pumps", "main"},
                                           {"a.b", "a.b", "main"},
                                           {"a.b.c", "a.b", "c"},
                                           {".start", ".start", "main"},
                                           {"pumps.", "pumps.", "main"}}) {
        const auto ref = resolveScriptReference(c.reference, known);
        EXPECT_EQ(ref.module + "|" + ref.function, c.module + "|" + c.function) << c.reference;
    }
    // The quote inside the module name must come out escaped; unescaped, it would end the string
    // literal and the rest of the name would be read as code.
    EXPECT_EQ(namedRunCode({"pu\"mps", "start"}), R"(return getattr(getattr(ostrel.custom, "pu\"mps"), "start")())");
}

TEST(ProjectScripts, OnlyPublicFunctionsTheModuleDefinesMayBeRun) {
    for (const auto* ok : {"start", "Start2", "run_all"}) EXPECT_TRUE(isRunnableFunctionName(ok)) << ok;
    // A leading underscore is refused, and so are Python keywords such as "import" and "None",
    // which otherwise have the form of a name.
    for (const auto* bad : {"", "_private", "__class__", "2x", "a-b", "import", "None", "a b"})
        EXPECT_FALSE(isRunnableFunctionName(bad)) << bad;

    const std::string body =
        "import os\nfrom subprocess import run\nsystem = os.system\n"
        "def start(x=1):\n    return x\nasync def later():\n    pass\nclass K:\n    def inner(self): pass\n";
    EXPECT_TRUE(moduleDefinesFunction(body, "start"));
    EXPECT_TRUE(moduleDefinesFunction(body, "later"));
    // All but the last of these exist in the body, yet none is a function defined at its top
    // level: run and os are imported, system is assigned, inner belongs to a class, and K is a
    // class. "star" is only the beginning of "start", so names must match whole.
    for (const auto* no : {"run", "system", "os", "inner", "K", "star"})
        EXPECT_FALSE(moduleDefinesFunction(body, no)) << no;
}

TEST(ProjectScripts, AnonymousRunsAreOffUnlessStoredAsTrueAndFollowEveryProjectThatHoldsTheModule) {
    struct Case {
        const char* doc;
        bool allowed;
    };
    const std::vector<Case> cases = {
        // Nothing stored: off.
        {R"({"projects":[{"projectScripts":[{"name":"m"}]}]})", false},
        {R"({"kestor":{"allowAnonymousScriptRun":"no"},"projects":[{"projectScripts":[{"name":"m"}]}]})", false},
        {R"({"projects":[{"requireAuth":true,"projectScripts":[{"name":"other"}]}]})", false},
        // A stored true keeps working, gateway-wide or in the project that holds the module.
        {R"({"kestor":{"allowAnonymousScriptRun":true},"projects":[{"projectScripts":[{"name":"m"}]}]})", true},
        {R"({"projects":[{"sharedPageSettings":{"allowAnonymousScriptRun":true},"projectScripts":[{"name":"m"}]}]})",
         true},
        {R"({"projects":[{"sharedPageSettings":{"allowAnonymousScriptRun":true},"projectScripts":[{"name":"x"}]},
                         {"projectScripts":[{"name":"m"}]}]})",
         false},
        // Every refusal wins.
        {R"({"kestor":{"allowAnonymousScriptRun":false},"projects":[{"sharedPageSettings":{"allowAnonymousScriptRun":true},
                         "projectScripts":[{"name":"m"}]}]})",
         false},
        {R"({"kestor":{"allowAnonymousScriptRun":true},"projects":[{"projectScripts":[{"name":"m"}]},
                         {"requireAuth":true,"projectScripts":[{"name":"m"}]}]})",
         false},
        {R"({"kestor":{"allowAnonymousScriptRun":true},"projects":[{"sharedPageSettings":{"allowAnonymousScriptRun":false},
                         "projectScripts":[{"name":"m"}]}]})",
         false},
        {R"({"kestor":{"allowAnonymousScriptRun":true},"projects":[{"requireAuth":true,"projectScripts":[{"name":"other"}]}]})",
         true},
    };
    // Each case asks about the module "m". A project that does not hold it neither grants nor
    // refuses: in the last case "requireAuth" sits in a project that holds only "other", so the
    // gateway-wide true still stands.
    for (const auto& c : cases) EXPECT_EQ(anonymousRunAllowed(json::parse(c.doc), "m"), c.allowed) << c.doc;
    // A "requireAuth" of the wrong type throws instead of being read as false, which would drop
    // the refusal it may stand for.
    EXPECT_THROW(anonymousRunAllowed(json::parse(R"({"projects":[{"requireAuth":"yes","projectScripts":[{"name":"m"}]}]})"),
                                     "m"),
                 std::runtime_error);
}

TEST(ComponentActions, IndexesScreensAndComponents) {
    struct Index {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // Leading spaces are skipped and reading stops at the first character that is not a digit, so
    // "2abc" gives 2. A negative number wraps within 32 bits, "-1" becoming 4294967295, but
    // 4294967296 is out of range and gives none.
    for (const auto& c : std::vector<Index>{{"0", 0u},
                                            {"007", 7u},
                                            {"2abc", 2u},
                                            {" 3", 3u},
                                            {"-1", 4294967295u},
                                            {"4294967295", 4294967295u},
                                            {"abc", std::nullopt},
                                            {"", std::nullopt},
                                            {"4294967296", std::nullopt}})
        EXPECT_EQ(parseActionIndex(c.text), c.value) << c.text;

    const auto own = json::parse(R"([{"name":"Main","route":"/main","root":{}}])");
    const auto resolved = json::parse(R"({"screens":[{"name":"Main","root":{}},
        {"name":"Shared","route":"/shared","inherited":true,"root":{"id":"p"}}]})");
    // Compared by address: the project's own screen must be returned, not a copy or the resolved
    // one of the same name. The pointer leads into `own`, so it is good only as long as that JSON
    // lives unchanged.
    EXPECT_EQ(findScreen(&own, &resolved, "/main"), &own[0]);
    const auto* lent = findScreen(&own, &resolved, "/shared");
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ((*lent)["name"], "Shared");
    EXPECT_EQ(findScreen(&own, &resolved, "Missing"), nullptr);

    const auto root = json::parse(R"({"id":"r","children":[
        {"id":"a","children":[{"id":"x","n":1}]},{"id":"x","n":2}]})");
    // The search goes down into a child before it moves to the next one, so the nested x under "a"
    // (n is 1) is found before the later sibling x (n is 2). A search level by level would give 2.
    const auto* found = findComponent(root, "x");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["n"], 1);
    EXPECT_EQ(findComponent(root, "zz"), nullptr);

    // "props" and "type" are filled in when missing, as {} and "". A missing name stays out, but a
    // null one is kept. Keys come out sorted, as the library's default object type orders them.
    EXPECT_EQ(componentSelfJson(json::parse(R"({"id":"b","type":"button"})")),
              R"({"id":"b","props":{},"type":"button"})");
    EXPECT_EQ(componentSelfJson(json::parse(R"({"id":"b","props":{"a":1},"name":null})")),
              R"({"id":"b","name":null,"props":{"a":1},"type":""})");
    // Only a JSON object is passed on; an array, empty text or text that does not parse becomes
    // {}. The 100000 open brackets show that deeply nested input ends the same way and not in an
    // exception or an exhausted stack.
    EXPECT_EQ(eventPayloadJson("[1,2]"), "{}");
    EXPECT_EQ(eventPayloadJson(""), "{}");
    EXPECT_EQ(eventPayloadJson(R"({"x":1})"), R"({"x":1})");
    EXPECT_EQ(eventPayloadJson(std::string(100000, '[')), "{}");
}

}  // namespace
}  // namespace ostrel::project

/*
 * Completes a project with its parent's content for reading and reduces it to its own content
 * again for saving, all against one constant document. Resolving merges the parent in and marks
 * what came from it. For a save the markers come off first, then the content that still equals the
 * parent's. The last test runs that cycle on its own output to show that it settles.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/ProjectInheritance.h"

using namespace ostrel::config;
using nlohmann::json;

namespace {

const json kDoc = json::parse(R"({"projects": [
  {"name": "Base", "stylesheet": "a{}",
   "screens": [{"name": "Main", "v": 1}, {"name": "Trends"}, {"x": 1}],
   "styleClasses": {"btn": {"c": "red"}, "card": {"c": "grey"}},
   "sharedPageSettings": {"header": true}, "brandKit": {"logo": "b.png"}},
  {"name": "Line1", "inheritsFrom": "Base", "stylesheet": "b{}",
   "screens": [{"name": "Main", "v": 2}, {"name": "Alarms"}],
   "styleClasses": {"btn": {"c": "blue"}}, "sharedPageSettings": {}},
  {"name": "Orphan", "inheritsFrom": "Deleted"},
  {"name": "Grandchild", "inheritsFrom": "Line1"}
]})");

}  // namespace

TEST(ProjectInheritance, ResolvedProjectShowsTheParentsContentMarked) {
    const json resolved = resolveProjectInheritance(kDoc, *findProject(kDoc, "Line1"), {"stylesheet"});
    // Own screens come first, then the parent's whose name is not taken: Base's "Main" (v 1) gives
    // way to Line1's (v 2). The unnamed {"x": 1} has no name to match and is appended.
    EXPECT_EQ(resolved["screens"], json::parse(R"([
        {"name": "Main", "v": 2}, {"name": "Alarms"},
        {"name": "Trends", "inherited": true, "inheritedFrom": "Base"},
        {"x": 1, "inherited": true, "inheritedFrom": "Base"}])"));
    // Classes merge by key, so "btn" stays blue. Their values carry no marker; the inherited keys
    // are listed beside them instead.
    EXPECT_EQ(resolved["styleClasses"], json::parse(R"({"btn": {"c": "blue"}, "card": {"c": "grey"}})"));
    EXPECT_EQ(resolved["styleClassesInherited"], json::array({"card"}));
    // Line1 stores an empty object here, which counts as unset and takes the parent's settings
    // whole.
    EXPECT_EQ(resolved["sharedPageSettings"], json({{"header", true}}));
    EXPECT_EQ(resolved["sharedPageSettingsInherited"], true);
    EXPECT_EQ(resolved["brandKitInherited"], true);
    EXPECT_FALSE(resolved.contains("oculanInherited"));
    EXPECT_EQ(resolved["inheritedFrom"], "Base");
    // The third argument names members to leave out, even one that the project itself has.
    EXPECT_FALSE(resolved.contains("stylesheet"));

    // A deleted parent: served without parent content and without markers.
    const json orphan = resolveProjectInheritance(kDoc, *findProject(kDoc, "Orphan"));
    EXPECT_EQ(orphan, *findProject(kDoc, "Orphan"));

    // The parent's rules stand first, so at equal specificity the project's own win in the CSS
    // cascade.
    EXPECT_EQ(resolveInheritedStylesheet(kDoc, "Line1", "b{}"), "a{}\n/* project: Line1 */\nb{}");
    EXPECT_EQ(resolveInheritedStylesheet(kDoc, "Line1", ""), "a{}");
    EXPECT_EQ(resolveInheritedStylesheet(kDoc, "Orphan", "o{}"), "o{}");
}

TEST(ProjectInheritance, SavingAResolvedProjectKeepsOnlyItsOwnContent) {
    json resolved = resolveProjectInheritance(kDoc, *findProject(kDoc, "Line1"));
    // Index 2 is "Trends", behind the two own screens. Being edited it no longer equals Base's
    // copy and becomes Line1's own, while the unchanged {"x": 1} is dropped.
    resolved["screens"][2]["title"] = "edited";  // an inherited screen changed in the designer
    stripInheritanceMarkers(resolved);
    stripInheritedContent(resolved, kDoc);
    EXPECT_EQ(resolved["screens"], json::parse(R"([
        {"name": "Main", "v": 2}, {"name": "Alarms"}, {"name": "Trends", "title": "edited"}])"));
    EXPECT_EQ(resolved["styleClasses"], json::parse(R"({"btn": {"c": "blue"}})"));
    EXPECT_FALSE(resolved.contains("sharedPageSettings"));
    EXPECT_FALSE(resolved.contains("brandKit"));
    EXPECT_FALSE(resolved.contains("inheritedFrom"));

    struct Case {
        std::string project, parent;
        std::string message;
    };
    // An empty parent means no inheritance and is valid. "New" is not in the document, so a
    // project can be checked before it exists.
    const Case cases[] = {
        {"Line1", "", ""},
        {"Line1", "Base", ""},
        {"Line1", "Line1", "A project cannot inherit from itself."},
        {"Line1", "Deleted", "Parent project 'Deleted' does not exist."},
        {"New", "Line1",
         "Parent project 'Line1' itself inherits from 'Base' — only single-level inheritance is supported (ADR-032)."},
    };
    for (const auto& c : cases) EXPECT_EQ(validateInheritsFrom(kDoc, c.project, c.parent), c.message);
}

TEST(ProjectInheritance, RoundTripsDoNotMultiplyUnnamedParentScreens) {
    json project = *findProject(kDoc, "Line1");
    // Each pass starts from the last result, so a leaked copy of the unnamed screen would add up.
    for (int save = 0; save < 3; ++save) {
        json resolved = resolveProjectInheritance(kDoc, project);
        stripInheritanceMarkers(resolved);
        stripInheritedContent(resolved, kDoc);
        project = resolved;
    }
    EXPECT_EQ(project["screens"], (*findProject(kDoc, "Line1"))["screens"]);
}

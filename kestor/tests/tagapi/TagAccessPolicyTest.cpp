/*
 * Loads small project documents through reloadTagAccessPolicy and then asks the policy's query
 * functions about tag paths. The queries take only a path, so an answer depends on the state the
 * latest reload left behind, and a test has to reload before it asks. The cases start with the
 * default access, go on to marks on single tags and to malformed entries, and end with the filter
 * that takes private tags out of a browse listing. Where log text is checked, the capture is
 * created before the reload that writes it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/TagPath.h"
#include "support/LogCapture.h"
#include "tagapi/TagAccessPolicy.h"

using namespace ostrel::api;
using ostrel::api::tag_query_detail::BrowseEntry;
using ostrel::api::tag_query_detail::FlatTag;
using nlohmann::json;

namespace {

// Puts the tags under one provider named "default", while the tests ask with "[DEFAULT]", so a
// match also relies on provider names being compared without case. The extra settings are merged
// at the top level and replace a key as a whole: an extra with its own "providers" would drop the
// tags.
json withTags(json tags, json extra = json::object()) {
    json doc = {{"providers", json::array({{{"name", "default"}, {"tags", std::move(tags)}}})}};
    doc.update(extra);
    return doc;
}

}  // namespace

// A missing key, or a document that is not an object, leaves reads open and writes closed. Only
// the exact text "open" opens both. Another case, a number or null closes both, so a key set to
// null does not count as a missing one.
TEST(TagAccessPolicy, DefaultAccessOpensReadsAlwaysButWritesOnlyWhenExplicitlyOpen) {
    struct Case {
        json document;
        bool readOpen;
        bool writeOpen;
    };
    const std::vector<Case> cases = {
        {json(), true, false},
        {json::array(), true, false},
        {json::object(), true, false},
        {{{"defaultTagAccess", "open"}}, true, true},
        {{{"defaultTagAccess", "restricted"}}, false, false},
        {{{"defaultTagAccess", "Restricted"}}, false, false},
        {{{"defaultTagAccess", "Open"}}, false, false},
        {{{"defaultTagAccess", 1}}, false, false},
        {{{"defaultTagAccess", nullptr}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document.dump());
        // The reload reports success for a null document and for an unknown value too, so its
        // result does not tell whether the setting was understood.
        EXPECT_TRUE(reloadTagAccessPolicy(c.document));
        EXPECT_EQ(tagAccessDefaultOpen(), c.readOpen);
        EXPECT_EQ(isTagListedPublicRead("[DEFAULT]Any"), c.readOpen);
        EXPECT_EQ(isTagPublicWrite("[DEFAULT]Any"), c.writeOpen);
        // None of these documents lists a tag, and the need for an administrator comes from a
        // tag's own entry, not from the default.
        EXPECT_FALSE(tagWriteNeedsAdmin("[DEFAULT]Any"));
        // A member path stays closed here even when the default opens the tag itself.
        EXPECT_FALSE(isTagPathPublicRead("[DEFAULT]Any.EngUnit"));
    }
}

// Reloads come with every tag edit and project save; only one that changes an
// answer may move the generation, or every holder of earlier answers redoes them.
TEST(TagAccessPolicy, TheGenerationMovesOnlyWhenAReloadChangesThePolicy) {
    // One tag with a read mark and one without, under a restricted default, so that a change of
    // the default, of a mark or of the switch gives some path a new answer.
    const json base = withTags(json::array({{{"path", "A"}, {"publicRead", true}}, {{"path", "B"}}}),
                               {{"defaultTagAccess", "restricted"}});
    struct Case {
        const char* name;
        json document;
        bool changes;
    };
    json reordered = withTags(json::array({{{"path", "B"}}, {{"path", "A"}, {"publicRead", true}}}),
                              {{"defaultTagAccess", "restricted"}});
    // C carries no mark, so its answers are those of the default, the same as before it was
    // listed.
    json moreTags = base;
    moreTags["providers"][0]["tags"].push_back({{"path", "C"}, {"dataType", "Int4"}});
    json otherSettings = base;
    otherSettings["kestor"] = {{"maxSubscriptionsPerClient", 7}};
    const std::vector<Case> cases = {
        {"the same document", base, false},
        {"entries in another order", reordered, false},
        {"a tag without marks added", moreTags, false},
        {"settings that are not access", otherSettings, false},
        {"default opened", withTags(base["providers"][0]["tags"], {{"defaultTagAccess", "open"}}), true},
        {"a tag made private", withTags(json::array({{{"path", "A"}, {"publicRead", false}}, {{"path", "B"}}}),
                                        {{"defaultTagAccess", "restricted"}}),
         true},
        {"a read mark removed", withTags(json::array({{{"path", "A"}}, {{"path", "B"}}}),
                                         {{"defaultTagAccess", "restricted"}}),
         true},
        {"a write mark added",
         withTags(json::array({{{"path", "A"}, {"publicRead", true}}, {{"path", "B"}, {"writeAccess", "admin"}}}),
                  {{"defaultTagAccess", "restricted"}}),
         true},
        {"anonymous runtime on", [&] {
             // A changed copy of the base, so that the anonymous runtime switch is the only
             // difference between the two reloads.
             json d = base;
             d["kestor"] = {{"anonymousRuntime", true}};
             return d;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case goes back to the base first, and the generation is read after that. Otherwise
        // the step back from the previous case's document would be counted as this case's change.
        ASSERT_TRUE(reloadTagAccessPolicy(base));
        const std::uint64_t before = tagAccessPolicyGeneration();
        ASSERT_TRUE(reloadTagAccessPolicy(c.document));
        // Only whether the number differs is checked; how far one reload moves it is left free.
        EXPECT_EQ(tagAccessPolicyGeneration() != before, c.changes);
    }
}

// The misspelt value closes reads that a missing key would leave open, so the warning has to quote
// the value and say which default is used instead.
TEST(TagAccessPolicy, AValueThatIsNeitherOpenNorRestrictedIsNamedInTheWarning) {
    LogCapture log;
    reloadTagAccessPolicy(json{{"defaultTagAccess", "opne"}});
    EXPECT_TRUE(log.countContaining("defaultTagAccess \"opne\" is not \"open\" or \"restricted\""));
    EXPECT_TRUE(log.countContaining("default restricted"));
}

// The same tags are loaded twice. The first load opens everything that can be opened, so a refusal
// must come from a mark; the second is restricted and has no anonymous switch, so a permission
// must come from one.
TEST(TagAccessPolicy, MarksOfEntriesAndWhichWins) {
    const json tags = json::array({
        {{"path", "Admin"}, {"writeAccess", "admin"}, {"publicWrite", true}},
        {{"path", "AdminCase"}, {"writeAccess", "Admin"}},
        {{"path", "Pub"}, {"publicWrite", true}, {"publicRead", true}},
        {{"path", "Priv"}, {"publicWrite", false}, {"publicRead", false}},
        {{"path", "TextMark"}, {"publicRead", "false"}},
        {{"path", "Tank/Level"}},
    });
    reloadTagAccessPolicy(withTags(tags, {{"defaultTagAccess", "open"}, {"kestor", {{"anonymousRuntime", true}}}}));
    EXPECT_TRUE(tagWriteNeedsAdmin("[DEFAULT]Admin"));
    EXPECT_TRUE(tagWriteNeedsAdmin("[default]Admin"));
    // The entry has publicWrite true as well; the admin mark wins over it.
    EXPECT_FALSE(isTagPublicWrite("[DEFAULT]Admin"));
    // The mark's value is compared with case, unlike the provider name: "Admin" is not "admin" and
    // sets nothing.
    EXPECT_FALSE(tagWriteNeedsAdmin("[DEFAULT]AdminCase"));
    EXPECT_TRUE(isTagPublicWrite("[DEFAULT]Pub"));
    EXPECT_FALSE(isTagPublicWrite("[DEFAULT]Priv"));
    // An explicit false beats both the open default and the anonymous runtime switch.
    EXPECT_FALSE(isTagPublicRead("[DEFAULT]Priv"));
    EXPECT_FALSE(isTagListedPublicRead("[DEFAULT]Priv"));
    // The text "false" is not the boolean false, so the tag is not made private.
    EXPECT_TRUE(isTagPublicRead("[DEFAULT]TextMark"));
    // Members are public only through the anonymous runtime switch.
    EXPECT_TRUE(isTagPublicRead("[DEFAULT]Tank/Level.EngUnit"));
    // The same path gets the other answer here because this query leaves the anonymous runtime
    // switch out.
    EXPECT_FALSE(isTagPathPublicRead("[DEFAULT]Tank/Level.EngUnit"));
    // ...but never those of a tag kept private: its value is one of them.
    for (const char* member : {"[DEFAULT]Priv.value", "[default]Priv.Value", "[DEFAULT]Priv.EngUnit", "[DEFAULT]Priv.a.b"})
        EXPECT_FALSE(isTagPublicRead(member)) << member;
    // "Private" is not listed and only begins with the letters of the private tag "Priv".
    // Comparing bare text prefixes would hide it by mistake.
    EXPECT_TRUE(isTagPublicRead("[DEFAULT]Private.value"));
    // The admin mark covers the tag's own path and does not carry over to its members.
    EXPECT_FALSE(tagWriteNeedsAdmin("[DEFAULT]Admin.EngUnit"));
    EXPECT_TRUE(anonymousRuntimeEnabled());

    reloadTagAccessPolicy(withTags(tags, {{"defaultTagAccess", "restricted"}}));
    EXPECT_FALSE(isTagPublicWrite("[DEFAULT]Tank/Level"));
    EXPECT_FALSE(isTagListedPublicRead("[DEFAULT]Tank/Level"));
    EXPECT_TRUE(isTagListedPublicRead("[DEFAULT]Pub"));
    EXPECT_TRUE(isTagPublicWrite("[DEFAULT]Pub"));
    // Without a provider part nothing listed can match.
    EXPECT_FALSE(isTagListedPublicRead("Pub"));
    EXPECT_FALSE(anonymousRuntimeEnabled());
}

// The write pipeline parses a path once and asks with the parsed form: the answers are the text's.
TEST(TagAccessPolicy, ParsedPathsAnswerAsTheirText) {
    const json tags = json::array({
        {{"path", "Admin"}, {"writeAccess", "admin"}},
        {{"path", "Pub"}, {"publicWrite", true}},
        {{"path", "Priv"}, {"publicWrite", false}},
    });
    // Both defaults are needed, since the write answer for an unlisted path such as
    // "[DEFAULT]Other" follows the default.
    for (const char* access : {"open", "restricted"}) {
        reloadTagAccessPolicy(withTags(tags, {{"defaultTagAccess", access}}));
        for (const char* text : {"[DEFAULT]Admin", "[default]Admin", "[DEFAULT]admin", "[DEFAULT]Pub", "[Default]Priv",
                                 "[DEFAULT]Other", "[OTHER]Pub", "[DEFAULT]Admin.EngUnit"}) {
            SCOPED_TRACE(std::string(access) + " " + text);
            const auto parsed = ostrel::core::parseNormalizedTagPath(text);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(tagWriteNeedsAdmin(*parsed), tagWriteNeedsAdmin(text));
            EXPECT_EQ(isTagPublicWrite(*parsed), isTagPublicWrite(text));
        }
    }
    // The comparisons above would also hold if both forms always answered false, so one answer is
    // fixed as true.
    EXPECT_TRUE(tagWriteNeedsAdmin(*ostrel::core::parseNormalizedTagPath("[default]Admin")));
}

TEST(TagAccessPolicy, MalformedEntriesAreSkippedAndTheRestStillCounts) {
    LogCapture log;
    const json doc = {
        {"defaultTagAccess", "restricted"},
        {"kestor", {{"anonymousRuntime", "yes"}}},
        {"providers", json::array({
                          {{"name", 7}, {"tags", json::array({{{"path", "X"}, {"publicWrite", true}}})}},
                          {{"name", "Default"},
                           {"tags", json::array({{{"path", 5}, {"publicWrite", true}},
                                                 {{"path", "Odd"}, {"writeAccess", 3}, {"publicWrite", true}},
                                                 {{"path", "Good"}, {"publicWrite", true}}})}},
                      })},
        {"projects", json::array({{{"providers", json::array({{{"name", "Other"},
                                                               {"tags", json::array({{{"path", "Admin"},
                                                                                      {"writeAccess", "admin"}}})}}})}}})},
    };
    // Skipped entries do not make the reload fail; they show only in the log.
    EXPECT_TRUE(reloadTagAccessPolicy(doc));
    EXPECT_TRUE(isTagPublicWrite("[DEFAULT]Good"));
    // The writeAccess of Odd is a number, so its publicWrite true is not applied either and the
    // restricted default decides.
    EXPECT_FALSE(isTagPublicWrite("[DEFAULT]Odd"));
    // Providers inside a project count as well as those at the top level.
    EXPECT_TRUE(tagWriteNeedsAdmin("[OTHER]Admin"));
    EXPECT_FALSE(anonymousRuntimeEnabled());
    EXPECT_TRUE(log.countContaining("name 7 is not text"));
    EXPECT_TRUE(log.countContaining("path 5 is not text"));
    EXPECT_TRUE(log.countContaining("writeAccess 3 is not text"));
    EXPECT_TRUE(log.countContaining("anonymousRuntime \"yes\""));
}

TEST(TagAccessPolicy, TheLogLineSaysWhenAnonymousWritesNeedAPublicWriteMark) {
    LogCapture log;
    reloadTagAccessPolicy(withTags(json::array({{{"path", "A"}, {"publicWrite", true}}})));
    // The default is called OPEN because reads are, although the key is missing, so the end of the
    // line has to say that this does not hold for writes.
    EXPECT_TRUE(log.countContaining("Write-access policy: 0 admin-write tag(s), default OPEN, 1 public-write tag(s), 0 "
                             "explicitly private (open for reads; defaultTagAccess is not \"open\""));
}

TEST(TagAccessPolicy, DropPrivateTagsHidesPrivateTagsAndFoldersLeftEmpty) {
    const std::vector<FlatTag> flat = {{"[DEFAULT]Secret/A", "Float"},
                                       {"[DEFAULT]Mixed/Deep/Pub", "Float"},
                                       {"[DEFAULT]Mixed/Priv", "Float"},
                                       {"[DEFAULT]Pump1/Speed", "Float"}};
    // After the second reload Secret goes because its only tag is private, and Pump1 goes for the
    // same reason although it is a UDT instance. Mixed stays because Deep/Pub below it is still
    // readable.
    const std::vector<BrowseEntry> entries = {{"Secret", "[DEFAULT]Secret", "folder", "", ""},
                                              {"Mixed", "[DEFAULT]Mixed", "folder", "", ""},
                                              {"Pump1", "[DEFAULT]Pump1", "udtInstance", "", "Pump"},
                                              {"Loose", "[DEFAULT]Loose.x", "tag", "Float", ""}};
    // With nothing explicitly private nothing is dropped, even restricted and with a "." in a path.
    reloadTagAccessPolicy(json{{"defaultTagAccess", "restricted"}});
    EXPECT_EQ(dropPrivateTags(entries, flat, "").size(), entries.size());

    reloadTagAccessPolicy(withTags(json::array({{{"path", "Secret/A"}, {"publicRead", false}},
                                                {{"path", "Mixed/Priv"}, {"publicRead", false}},
                                                {{"path", "Pump1/Speed"}, {"publicRead", false}}})));
    const auto kept = dropPrivateTags(entries, flat, "[DEFAULT]");
    // Stops the test before kept[0] is read from a list that may be empty.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, "[DEFAULT]Mixed");
}

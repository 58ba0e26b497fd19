#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tagapi/TagGroupDocument.h"
#include "tagapi/TransformPreview.h"
#include "tagapi/UdtRequests.h"
#include "udt/UdtManager.h"

using namespace ostrel;
using namespace ostrel::api;
using nlohmann::json;

TEST(TagGroupDocument, ValidationNamesTheEntriesAtFault) {
    EXPECT_TRUE(validateTagGroups(json::array({{{"name", "fast"}, {"rateMs", 100}}})).ok);
    const auto v = validateTagGroups(json::array({{{"name", "a"}, {"rateMs", 0}},
                                                  {{"name", "b"}, {"rateMs", "x"}},
                                                  {{"name", "c"}},
                                                  {{"name", "c"}}}));
    EXPECT_FALSE(v.ok);
    ASSERT_EQ(v.issues.size(), 3u);
    EXPECT_EQ(v.issues[0].index, 0);
    EXPECT_EQ(v.issues[1].index, 1);
    EXPECT_TRUE(v.issues[1].message.starts_with("Invalid tag group: name must be non-empty")) << v.issues[1].message;
    EXPECT_EQ(v.issues[2].index, 3);
    EXPECT_EQ(v.issues[2].message, "Duplicate tag group name 'c'");
    EXPECT_EQ(validateTagGroups(json::object()).issues[0].message, "Body must be a JSON array of tag groups");
}

TEST(TagGroupDocument, AssignmentFindsTagsInProjectProvidersAndOrphansAreFound) {
    json doc = {{"providers", json::array({{{"name", "Default"}, {"tags", json::array()}}})},
                {"projects", json::array({{{"providers", json::array({{{"name", "default"},
                                                                      {"tags", json::array({{{"path", "P/T"},
                                                                                             {"type", "device"},
                                                                                             {"tagGroup", "gone"}}})}}})}}})}};
    EXPECT_EQ(collectOrphanedTags(doc, {"fast", "default"}), std::vector<std::string>{"[DEFAULT]P/T"});
    bool created = true;
    // The project's entry is updated; no memory-tag entry appears beside it.
    EXPECT_TRUE(assignTagGroupInDocument(doc, "[DEFAULT]P/T", "fast", "int", created));
    EXPECT_FALSE(created);
    EXPECT_EQ(doc["projects"][0]["providers"][0]["tags"][0]["tagGroup"], "fast");
    EXPECT_EQ(doc["projects"][0]["providers"][0]["tags"][0]["type"], "device");
    EXPECT_TRUE(doc["providers"][0]["tags"].empty());

    EXPECT_TRUE(assignTagGroupInDocument(doc, "[default]New", "fast", "double", created));
    EXPECT_TRUE(created);
    EXPECT_EQ(doc["providers"][0]["tags"][0],
              (json{{"path", "New"}, {"dataType", "double"}, {"type", "memory"}, {"tagGroup", "fast"}}));
    EXPECT_FALSE(assignTagGroupInDocument(doc, "[OTHER]X", "fast", "int", created));
    EXPECT_EQ(reassignOrphanedTags(doc, {"default"}), 2u);
}

TEST(UdtRequests, MalformedBodiesAndRenamingUpdatesAreRefused) {
    core::UdtManager udts(nullptr, nullptr, "");
    TagApiContext context;
    context.udtManager = &udts;
    TagCaller caller;
    const json pump = {{"name", "Pump"}, {"members", json::array({{{"name", "Speed"}, {"type", "double"}}})}};
    ASSERT_EQ(udtCreateDefinition(context, caller, pump).status, 200);

    struct Case {
        TagApiReply reply;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {udtCreateDefinition(context, caller, json()), 400, "Invalid or missing JSON body"},
        {udtCreateDefinition(context, caller, {{"description", "x"}}), 400, "Field 'name' is required"},
        {udtCreateDefinition(context, caller, {{"name", json::array()}}), 400, "Field 'name' must be text"},
        {udtCreateDefinition(context, caller, {{"name", "P2"}, {"members", json::array({1})}}), 400,
         "Every element of 'members' must be an object"},
        {udtUpdateDefinition(context, caller, "Pump", {{"name", "Other"}}), 400,
         "Field 'name' must match the definition being updated ('Pump')"},
        {udtCreateInstance(context, caller, {{"path", "[DEFAULT]P1"}}), 400, "Body must include 'path' and 'udtType'"},
        {udtDeleteInstance(context, caller, ""), 400, "Query parameter 'path' is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(c.reply.status, c.status);
        EXPECT_EQ(c.reply.body["error"], c.error);
    }
    EXPECT_EQ(udtCreateDefinition(context, caller, pump).status, 409);
    EXPECT_EQ(udtGetDefinition(udts, "Nope").body["error"], "UDT definition not found: Nope");

    // An update without a name keeps the route's name.
    ASSERT_EQ(udtUpdateDefinition(context, caller, "Pump", {{"description", "d"}}).status, 200);
    const auto stored = udtGetDefinition(udts, "Pump").body;
    EXPECT_EQ(stored["name"], "Pump");
    EXPECT_EQ(stored["description"], "d");
    EXPECT_EQ(stored["instanceCount"], 0);
}

TEST(TransformPreview, ReplyReportsStepsFinalValueAndTheNoValueWarning) {
    using Step = core::TransformEvaluator::StepResult;
    auto reply = transformPreviewReply(Json::Value(5), {});
    EXPECT_EQ(reply["final"], Json::Value(5));
    EXPECT_TRUE(reply["ok"].asBool());
    EXPECT_TRUE(reply["steps"].empty());

    reply = transformPreviewReply(Json::Value(5), {Step{"script", Json::Value(), true, "", ""}});
    EXPECT_TRUE(reply["final"].isNull());
    EXPECT_TRUE(reply.isMember("warning"));
    EXPECT_FALSE(reply["steps"][0].isMember("code"));

    reply = transformPreviewReply(Json::Value(5), {Step{"map", Json::Value(), true, "", ""},
                                                   Step{"bogus", Json::Value(), false, "Unknown transform type: bogus",
                                                        "E_TRANSFORM"}});
    EXPECT_FALSE(reply["ok"].asBool());
    EXPECT_FALSE(reply.isMember("warning"));
    EXPECT_EQ(reply["steps"][1]["code"], Json::Value("E_TRANSFORM"));
}

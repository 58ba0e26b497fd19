/*
 * Writes project files with chosen tag definitions, loads them through the whole configuration
 * loader and reads the resulting tags back, along with the warnings logged on the way. The value
 * parsing helpers and a second registration of an existing tag are called directly. Warnings spell
 * the provider as the file does, [Plant], whereas the tags are looked up under the upper-case
 * [PLANT]. The log capture has to exist before the load, because the warnings are written during
 * it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/LogCapture.h"
#include "core/TagManager.h"
#include "loader/ConfigLoader.h"
#include "loader/TagDefinitions.h"
#include "support/TestFiles.h"

using namespace ostrel;
using core::TagQuality;
using core::TagValue;
using nlohmann::json;
using test::spit;

namespace {

// A gateway loaded from one provider's tags.
struct Loaded {
    // Declared before config, so it is destroyed after it: the folder outlives the loaded gateway.
    test::TempDir dir;
    loader::KestorConfig config;
    // Both arguments are pasted into the JSON text as they stand. tags must be a whole array, and
    // extra must begin with a comma because it follows the closing bracket of "providers".
    explicit Loaded(const std::string& tags, const std::string& extra = "") {
        spit(dir / "ostrel_project.json",
             R"({"tagGroups": [], "providers": [{"name": "Plant", "tags": )" + tags + "}]" + extra + "}");
        config = loader::ConfigLoader(dir / "ostrel_project.json").load();
    }
    core::TagManager& tags() { return *config.tagManager; }
    std::optional<TagValue> property(const std::string& path, const std::string& name) {
        return tags().getTagProperty(path, name);
    }
};

}  // namespace

TEST(TagDefinitions, InitialValuesByDataType) {
    struct Case {
        const char* definition;
        TagValue value;
    };
    // With no dataType the value is a float, so 5 becomes 5.0f. "int64" is not treated like "int":
    // it gives the double 0.0 and its text initial value is not read, which is why that row does
    // not throw.
    const Case cases[] = {
        {R"({"initialValue": 5})", 5.0f},
        {R"({"dataType": "int"})", std::int32_t{0}},
        {R"({"dataType": "int", "initialValue": -3})", std::int32_t{-3}},
        {R"({"dataType": "int64", "initialValue": "ignored"})", 0.0},
        {R"({"dataType": "double", "initialValue": 2.5})", 2.5},
        {R"({"dataType": "bool", "initialValue": true})", true},
        {R"({"dataType": "string", "initialValue": "on"})", std::string("on")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.definition);
        const auto sample = loader::parseInitialValue(json::parse(c.definition));
        EXPECT_EQ(sample.value, c.value);
        EXPECT_EQ(sample.quality, TagQuality::Good);
    }
    // A value that does not fit a known type is not converted: the number 1 is no bool, and the
    // JSON type error reaches the caller.
    EXPECT_THROW(loader::parseInitialValue(json::parse(R"({"dataType": "bool", "initialValue": 1})")),
                 json::type_error);
    EXPECT_EQ(loader::defaultTagValue("int").value, TagValue(std::int32_t{0}));
    // An unknown type name still returns a sample, marked Bad, instead of throwing.
    EXPECT_EQ(loader::defaultTagValue("weird").quality, TagQuality::Bad);
    EXPECT_EQ(loader::dataTypeName(std::int64_t{4}), "int");
    EXPECT_EQ(loader::dataTypeName(std::string()), "string");
}

TEST(TagDefinitions, SkippedDefinitionsRegisterNothing) {
    // The first entry has no path, 5 is no object and "weird" is no known type. What remains is m,
    // which with neither type nor initial value reads as 0.0f.
    Loaded l(R"([{"type": "memory"}, 5, {"path": "x", "type": "weird"}, {"path": "m"}])");
    EXPECT_EQ(l.tags().tagCount(), 1);
    EXPECT_EQ(l.tags().readTag("[PLANT]m")->value, TagValue(0.0f));
}

TEST(TagDefinitions, HistoryConnectionChoices) {
    LogCapture log;
    // "yes" is text, not a boolean. "two" names no connection while two are configured, so there
    // is no single one to pick. "off" shows that historyEnabled false wins over a named
    // connection.
    Loaded l(R"([{"path": "yes", "historyEnabled": "yes"},
                 {"path": "two", "historyEnabled": true},
                 {"path": "off", "historyEnabled": false, "historyConnection": "h1"}])",
             R"(, "historian": {"connections": [{"name": "h1"}, {"name": "h2"}]})");
    EXPECT_TRUE(log.has("warning [ConfigLoader] '[Plant]yes' has a non-boolean historyEnabled — loaded unhistorized"));
    EXPECT_EQ(log.countContaining("'[Plant]two' has an unresolvable history configuration (historyEnabled requires "
                                  "historyConnection; configured connections: [h1, h2]) — loaded unhistorized"),
              1);
    // An unhistorized tag is still registered; its empty connection name is what marks it.
    for (const char* path : {"[PLANT]yes", "[PLANT]two", "[PLANT]off"})
        EXPECT_EQ(l.tags().historySnapshot(path)->connection, "") << path;

    // With no historian section the same setting resolves to "default", so the warning above comes
    // from the choice between h1 and h2.
    Loaded single(R"([{"path": "t", "historyEnabled": true}])");
    EXPECT_EQ(single.tags().historySnapshot("[PLANT]t")->connection, "default");
}

TEST(TagDefinitions, SettingsFailSafeAndWarn) {
    LogCapture log;
    // Gives one memory tag nearly every setting in a wrong or pointless form, and one device tag
    // two more. The device connection is declared in extra so that PLC1 is known.
    Loaded l(R"([{"path": "m", "scaleMode": "linear", "rawHigh": 10, "deadband": 0.5, "documentation": "doc",
                  "engUnit": 7, "requiresSignature": "no", "canWrite": 1, "readOnly": "x", "enabled": false,
                  "custom": {"Documentation": "shadow", "list": [1], "speed": 3, "note": "n", "flag": true}},
                 {"path": "d", "type": "device", "device": "PLC1", "address": "1", "deadband": "5", "clampMode": 3}])",
             R"(, "deviceConnections": [{"name": "PLC1"}])");
    // One warning covers both scaleMode and rawHigh; it is given per tag, not per setting.
    EXPECT_EQ(log.count("warning [ConfigLoader] Tag '[Plant]m' is a memory tag; its scaling settings are ignored "
                        "(scaling applies to device and expression tags only)."),
              1);
    EXPECT_FALSE(l.property("[PLANT]m", "ScaleMode"));
    EXPECT_EQ(l.property("[PLANT]m", "Deadband"), TagValue(0.5));
    EXPECT_EQ(l.property("[PLANT]m", "Documentation"), TagValue(std::string("doc")));
    EXPECT_FALSE(l.property("[PLANT]m", "EngUnit"));  // wrong JSON type: passed over
    // A setting that guards writing falls to its stricter side when it is not a boolean: "no"
    // still requires a signature, 1 does not grant writing, and "x" makes the tag read-only.
    EXPECT_EQ(l.property("[PLANT]m", "RequiresSignature"), TagValue(true));
    EXPECT_EQ(l.property("[PLANT]m", "CanWrite"), TagValue(false));
    EXPECT_EQ(l.property("[PLANT]m", "ReadOnly"), TagValue(true));
    EXPECT_TRUE(log.has("warning [ConfigLoader] Tag '[Plant]m' has a non-boolean 'canWrite' value — failing safe by "
                        "treating it as false."));
    EXPECT_EQ(l.property("[PLANT]m", "Enabled"), TagValue(false));
    // A disabled tag stays readable, but with Bad quality.
    EXPECT_EQ(l.tags().readTag("[PLANT]m")->quality, TagQuality::Bad);
    // Custom numbers are held as doubles, so the JSON integer 3 compares equal to 3.0.
    EXPECT_EQ(l.property("[PLANT]m", "speed"), TagValue(3.0));
    EXPECT_EQ(l.property("[PLANT]m", "flag"), TagValue(true));
    EXPECT_TRUE(log.has("warning [ConfigLoader] Tag '[Plant]m' custom property 'Documentation' shadows a standard "
                        "member and is ignored — it could never be addressed."));
    EXPECT_TRUE(log.has("warning [ConfigLoader] Tag '[Plant]m' custom property 'list' is not a string, number or "
                        "boolean — ignored."));

    // The text "5" is passed over like engUnit above, whereas the numeric clampMode is kept.
    EXPECT_FALSE(l.property("[PLANT]d", "Deadband"));
    EXPECT_EQ(l.property("[PLANT]d", "ClampMode"), TagValue(3.0));
}

TEST(TagDefinitions, ProjectTextInWarningsIsEscaped) {
    LogCapture log;
    // The raw string leaves \n and \r to the JSON parser, so the loaded names hold real control
    // characters. The expected log lines show them as a backslash and a letter.
    Loaded l(R"([{"path": "m", "custom": {"a\nFAKE": [1]}}, {"path": "h", "historyEnabled": true}])",
             R"(, "historian": {"connections": [{"name": "x\ry"}, {"name": "z"}]})");
    EXPECT_TRUE(log.has("warning [ConfigLoader] Tag '[Plant]m' custom property 'a\\nFAKE' is not a string, number or "
                        "boolean — ignored."));
    EXPECT_TRUE(log.has("warning [ConfigLoader] '[Plant]h' has an unresolvable history configuration (historyEnabled "
                        "requires historyConnection; configured connections: [x\\ry, z]) — loaded unhistorized"));
}

TEST(TagDefinitions, ReRegistrationKeepsTheLiveValueUnlessTheInitialValueChanged) {
    Loaded l(R"([{"path": "m", "initialValue": 1}])");
    auto& tags = l.tags();
    std::set<std::string> devices;
    std::vector<std::string> connections{"default"};
    // Built around the loaded gateway's own tag manager, so the calls below meet the tag m that is
    // already registered. The device set is empty because no device tag is involved.
    const loader::TagLoadContext context{tags, l.config.expressionEngine.get(), *l.config.deviceTagRegistry, devices,
                                         connections};
    // 9 differs from both initial values, 1 and 2, so the later reads tell which value survived.
    tags.writeTag("[PLANT]m", {TagValue(9.0f), TagQuality::Good, 5});

    const json same = json::parse(R"({"path": "m", "initialValue": 1})");
    // The last argument is the definition the tag had before. Here both say 1, so the live 9
    // stays; in the next call 1 has become 2, and 2 replaces the 9.
    loader::loadTagDefinition(same, "Plant", context, "", same);
    EXPECT_EQ(tags.readTag("[PLANT]m")->value, TagValue(9.0f));

    loader::loadTagDefinition(json::parse(R"({"path": "m", "initialValue": 2})"), "Plant", context, "", same);
    EXPECT_EQ(tags.readTag("[PLANT]m")->value, TagValue(2.0f));
}

/*
 * Runs the schema migration on files in a temporary directory and reads back what is left on disk,
 * for runs that succeed and runs that fail. A test fills a MigrationDir and calls
 * migrateConfigFile, which returns either versions and notes or an error text. Parsing the root
 * file directly shows what was stored, while loadConfigDocument joins the project tree back on.
 * The last test calls single migration steps on JSON in memory, with no file involved.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "config/ConfigMigration.h"
#include "config/MigrationSteps.h"
#include "config/ProjectTreeWriter.h"
#include "security/SecretStore.h"
#include "support/TestFiles.h"

using namespace ostrel::config;
using nlohmann::json;
using ostrel::test::modeOf;
using ostrel::test::slurp;
using ostrel::test::spit;
namespace fs = std::filesystem;

namespace {

// The members depend on this order: dir reads tmp, and file and store are built from dir. On the
// way out the store is destroyed before the directory it was given.
struct MigrationDir {
    ostrel::test::TempDir tmp;
    fs::path dir = tmp.path();
    fs::path file = dir / "ostrel_project.json";
    ostrel::security::SecretsManager store{(dir / "data/ostrel_secrets.json").string()};
};

// Acts as a secrets store that cannot be written: reads find nothing and put throws. The migration
// has to turn that exception into an error result that carries the text 'disk full'.
class FailingStore : public ostrel::security::ISecretStore {
public:
    std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
    void put(std::string_view, std::string_view) override { throw std::runtime_error("disk full"); }
    void remove(std::string_view) override {}
    std::vector<std::string> listNames() const override { return {}; }
};

// There is no schemaVersion, which counts as version 0. The bands start at 36 and at 36 + 100 =
// 136 down the page, and the y of a shape is measured from the top of the page until the shape
// origin step runs.
const char* kOldFile = R"({
  "deviceConnections": [{"name": "PLC1", "addresses": ["40001", {"path": "40002", "alias": "Pump"}]}],
  "smtp": {"password": "pw"},
  "projects": [{"name": "Plant", "screens": [{"name": "Main"}],
                "reporting": {"reports": [{"name": "Daily", "layout": {"marginTop": 36,
                  "bands": [{"height": 100, "shapes": [{"y": 40}]}, {"height": 50, "shapes": [{"y": 150}]}]}}]}}]
})";

}  // namespace

TEST(ConfigMigration, VersionZeroFileReachesFiveWithBackupSecretsAndTree) {
    MigrationDir m;
    spit(m.file, kOldFile);
    const auto r = migrateConfigFile(m.file, &m.store);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->fromVersion, 0);
    EXPECT_EQ(r->toVersion, 5);
    EXPECT_TRUE(r->migrated);

    const fs::path backup = m.file.string() + ".v0.bak";
    EXPECT_EQ(slurp(backup), kOldFile);
    EXPECT_EQ(modeOf(backup), 0600u);  // it still holds the cleartext password

    EXPECT_EQ(m.store.get("smtp-password"), "pw");
    // The root file alone shows what is really stored: a reference in place of the password, and
    // no projects, which now live in the file tree.
    const json root = json::parse(slurp(m.file));
    EXPECT_EQ(root["schemaVersion"], 5);
    EXPECT_EQ(root["smtp"]["password"], makeSecretReference("smtp-password"));
    EXPECT_EQ(root["kestor"]["originCheck"], "warn");
    EXPECT_FALSE(root.contains("projects"));
    EXPECT_EQ(root["providers"][0]["tags"].size(), 2u);
    EXPECT_FALSE(root["deviceConnections"][0].contains("addresses"));

    const json joined = loadConfigDocument(m.file);
    const json& report = joined["projects"][0]["reporting"]["reports"][0]["layout"];
    EXPECT_EQ(report["shapeOrigin"], "band");
    // 40 - 36 = 4 in the first band, and 150 - 136 = 14 in the second, which starts below the
    // first.
    EXPECT_EQ(report["bands"][0]["shapes"][0]["y"], 4.0);
    EXPECT_EQ(report["bands"][1]["shapes"][0]["y"], 14.0);
    EXPECT_EQ(joined["projects"][0]["screens"][0]["name"], "Main");

    // Run again: already at 5, nothing changes.
    const std::string after = slurp(m.file);
    const auto again = migrateConfigFile(m.file, &m.store);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->migrated);
    EXPECT_EQ(slurp(m.file), after);
}

// Saves refuse such a member now; a migration only rewrites what was stored, so the start goes on.
TEST(ConfigMigration, AProjectStoredWithAMemberSavesNowRefuseIsStillMigrated) {
    MigrationDir m;
    json doc = json::parse(kOldFile);
    // Stamped 3, the document is past the move into the file tree, so it has to be stored as a
    // tree already. The shape origin step is still ahead of it.
    doc["schemaVersion"] = 3;
    doc.erase("smtp");
    doc["projects"][0]["requireAuth"] = "yes";
    ASSERT_TRUE(writeConfigWithProjectTree(m.file, doc, writeConfigRootFile, false));
    const auto r = migrateConfigFile(m.file, &m.store);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->fromVersion, 3);
    const json joined = loadConfigDocument(m.file);
    EXPECT_EQ(joined["projects"][0]["reporting"]["reports"][0]["layout"]["shapeOrigin"], "band");
    EXPECT_EQ(joined["projects"][0]["requireAuth"], "yes");
}

TEST(ConfigMigration, EachOlderVersionIsBroughtToFive) {
    for (int version = 0; version <= 4; ++version) {
        SCOPED_TRACE(version);
        MigrationDir m;
        const std::string text = json{{"schemaVersion", version}, {"gateway", {{"port", 8080}}}}.dump();
        spit(m.file, text);
        // With this name taken, the new backup has to go to .bak.1 so that the earlier copy
        // survives.
        spit(m.file.string() + ".v" + std::to_string(version) + ".bak", "earlier");  // a backup of a failed run
        const auto r = migrateConfigFile(m.file, &m.store);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->fromVersion, version);
        EXPECT_TRUE(r->migrated);
        EXPECT_EQ(json::parse(slurp(m.file))["schemaVersion"], 5);
        EXPECT_EQ(slurp(m.file.string() + ".v" + std::to_string(version) + ".bak"), "earlier");
        EXPECT_EQ(slurp(m.file.string() + ".v" + std::to_string(version) + ".bak.1"), text);
    }
    // A fraction is cut off, so 2.9 counts as 2. Text and negative numbers count as 0, so such a
    // file is treated as the oldest form.
    EXPECT_EQ(schemaVersionOf(json::parse(R"({"schemaVersion": 2.9})")), 2);
    EXPECT_EQ(schemaVersionOf(json::parse(R"({"schemaVersion": "3"})")), 0);
    EXPECT_EQ(schemaVersionOf(json::parse(R"({"schemaVersion": -3})")), 0);
}

// Whichever stage fails, the config must keep its original bytes and no projects folder may
// appear. The cases run from parsing through a failing step and the secrets store to the final
// write.
TEST(ConfigMigration, FailuresLeaveTheProjectFileUnchanged) {
    struct Case {
        const char* name;
        std::string content;
        std::function<void(MigrationDir&)> setup;
        bool failingStore;
        std::string error;  // with <path> and <backup> filled in
        bool backupMade;
    };
    const Case cases[] = {
        {"syntax error", "{ nope", nullptr, false, "could not parse '<path>': [json.exception.parse_error", false},
        {"newer schema", R"({"schemaVersion": 6})", nullptr, false,
         "project config declares schemaVersion 6, but this build of Ostrel supports at most 5.", false},
        {"root not an object", "[1]", nullptr, false, "project config root is not a JSON object", false},
        {"step fails", R"({"schemaVersion": 1, "projects": 5})", nullptr, false,
         "migrating project config from schema v1 failed at v3: the projects cannot be moved to the file tree:\n  - "
         "'projects' is not an array. The config was not modified on disk.",
         false},
        {"secret store cannot be written", R"({"smtp": {"password": "pw"}})", nullptr, true,
         "could not store credentials extracted from '<path>': disk full. The config was NOT modified.", false},
        // A name so long that its backup still fits but no temporary file beside it can be made.
        {"write-back fails", R"({"schemaVersion": 4})",
         [](MigrationDir& m) {
             // 235 letters and '.json' make 240 bytes. '.v4.bak' adds 7, and 247 fits the usual
             // limit of 255 bytes for a name, while the longer suffix of the temporary file does
             // not.
             const fs::path longName = m.dir / (std::string(240 - 5, 'p') + ".json");
             fs::rename(m.file, longName);
             m.file = longName;
         },
         false, "migrated '<path>' in memory but could not write it back: cannot open temp file '<path>.tmp-", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MigrationDir m;
        spit(m.file, c.content);
        if (c.setup) c.setup(m);
        FailingStore failing;
        // The two stores are different pointer types, so one is cast to the shared interface to
        // give the conditional a common type.
        const auto r = migrateConfigFile(m.file, c.failingStore ? static_cast<ISecretStore*>(&failing) : &m.store);
        ASSERT_FALSE(r);
        std::string expected = c.error;
        const std::string backup = m.file.string() + ".v4.bak";
        for (auto [key, value] : {std::pair<std::string, std::string>{"<path>", m.file.string()}, {"<backup>", backup}})
            for (auto pos = expected.find(key); pos != std::string::npos; pos = expected.find(key))
                expected.replace(pos, key.size(), value);
        // Only the start is compared, so the parser's details and the suffix of the temporary file
        // may vary.
        EXPECT_EQ(r.error().substr(0, expected.size()), expected);
        EXPECT_EQ(slurp(m.file), c.content);
        // The backup is taken before the write-back, so the case that fails there, starting at v4,
        // leaves one behind.
        EXPECT_EQ(fs::exists(backup), c.backupMade);
        EXPECT_FALSE(fs::exists(m.dir / "projects"));
    }
}

// Having no store is not an error. The call succeeds but changes nothing, because there is nowhere
// to move the password: both versions stay 1 and the single note says why.
TEST(ConfigMigration, WithoutAStoreCredentialsStayAndTheFileIsLeftAlone) {
    MigrationDir m;
    const std::string text = R"({"schemaVersion": 1, "smtp": {"password": "pw"}})";
    spit(m.file, text);
    const auto r = migrateConfigFile(m.file, nullptr);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->migrated);
    EXPECT_EQ(r->fromVersion, 1);
    EXPECT_EQ(r->toVersion, 1);
    ASSERT_EQ(r->notes.size(), 1u);
    EXPECT_EQ(r->notes[0], "WARNING: 1 credential(s) in '" + m.file.string() +
                               "' could not be moved to the secrets store because no store is available in this "
                               "context. The config was left at schema v1 and still holds them in cleartext; start "
                               "Kestor normally to complete the upgrade.");
    EXPECT_EQ(slurp(m.file), text);
    EXPECT_FALSE(fs::exists(m.file.string() + ".v1.bak"));
}

TEST(ConfigMigration, StepsChangeOnlyTheOldForm) {
    // Of the four addresses of PLC1, '40001' becomes a tag, 'Pump' meets the existing tag
    // PLC1/Pump and is left alone, and the number 7 and the empty path yield nothing. The
    // connection without a name yields no tag either.
    json devices = json::parse(R"({
        "providers": [{"name": "DEFAULT", "tags": [{"path": "PLC1/Pump"}]}],
        "deviceConnections": [
            {"name": "PLC1", "addresses": ["40001", {"path": "40002", "alias": "Pump"}, 7, {"path": ""}]},
            {"addresses": ["1"]},
            {"name": "UA", "driver": "OPC-UA"},
            {"name": "UA2", "endpoint": "opc.tcp://x", "subscribeAll": false}]
    })");
    std::vector<std::string> notes;
    migrateDeviceAddressesToTags(devices, notes);
    EXPECT_EQ(devices["providers"].size(), 1u);
    EXPECT_EQ(devices["providers"][0]["tags"][1],
              json({{"path", "PLC1/40001"}, {"type", "device"}, {"device", "PLC1"}, {"address", "40001"},
                    {"dataType", "double"}}));
    EXPECT_EQ(devices["providers"][0]["tags"].size(), 2u);
    for (const auto& conn : devices["deviceConnections"]) EXPECT_FALSE(conn.contains("addresses") || conn.contains("subscribeAll"));
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1], "ADR-109: left 1 address(es) alone — a tag already existed at the path they would have produced.");
    EXPECT_EQ(notes[2].rfind("WARNING — OPC-UA device 'UA' relied on whole-address-space subscription", 0), 0u);

    json reports = json::parse(R"({"projects": [{"reporting": {"reports": [
        {"layout": {"marginTop": 36, "bands": [{"height": 100, "shapes": [{"y": 20}]}, {"visible": false, "height": 500},
                                               {"shapes": [{"y": 160}]}]}},
        {"layout": {"shapeOrigin": "band", "bands": [{"shapes": [{"y": 1}]}]}},
        {"layout": {}}]}}]})");
    notes.clear();
    // Two of the three layouts are converted. The second already says 'band', and converting it
    // again would shift its shape a second time.
    EXPECT_EQ(migrateReportShapeOrigin(reports, &notes), 2);
    const json& bands = reports["projects"][0]["reporting"]["reports"][0]["layout"]["bands"];
    // 20 - 36 = -16. A shape above its band keeps the negative value, which preserves its place on
    // the page, and is reported in a warning.
    EXPECT_EQ(bands[0]["shapes"][0]["y"], -16.0);
    // The hidden band takes up 12 instead of its own height of 500, so the third band starts at
    // 148 and 160 - 148 = 12.
    EXPECT_EQ(bands[2]["shapes"][0]["y"], 12.0);  // 36 + 100 + 12 for the hidden band
    EXPECT_EQ(reports["projects"][0]["reporting"]["reports"][1]["layout"]["bands"][0]["shapes"][0]["y"], 1);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].rfind("WARNING: v4: 1 shape(s) sit above their band", 0), 0u);

    json origin = json::parse(R"({"kestor": {"originCheck": "enforce"}})");
    EXPECT_FALSE(setOriginCheckWarnIfMissing(origin));
    json none = json::object();
    // An object without schemaVersion counts as older than 5. The step sets the value but leaves
    // stamping the version to its caller.
    EXPECT_TRUE(migrateOriginCheckIfBeforeV5(none));
    EXPECT_EQ(none["kestor"]["originCheck"], "warn");
    EXPECT_FALSE(none.contains("schemaVersion"));
}

/*
 * Drives the map settings through configure, save and take-up, and compares three places after
 * each step: the settings in memory, the project file and the secret store. The settings are
 * module-wide state, so each test first points them at its own folder and store and finally resets
 * them with empty paths and a null store. The store is a plain map, which lets a test plant a key
 * or look at it without going through the code under test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "maps/MapConfig.h"
#include "security/ISecretStore.h"
#include "maps/MapTestPacks.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace ostrel::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Secret store kept in memory. The map is public so that tests can change a key unnoticed by the
// settings code.
class MemorySecrets : public security::ISecretStore {
public:
    // Copies the value out; an unknown name gives nullopt, which differs from a stored empty text.
    std::optional<std::string> get(std::string_view name) const override {
        auto it = values.find(std::string(name));
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void put(std::string_view name, std::string_view value) override { values[std::string(name)] = value; }
    // Removing a name that is not there does nothing.
    void remove(std::string_view name) override { values.erase(std::string(name)); }
    std::vector<std::string> listNames() const override {
        std::vector<std::string> names;
        for (const auto& [n, v] : values) names.push_back(n);
        return names;
    }
    std::map<std::string, std::string> values;
};

TEST(MapConfig, KeysSurviveASaveThatFails) {
    test::TempDir dir;
    const std::string project = dir / "ostrel_project.json";
    const json maps = {{"source", "provider"},
                       {"urlTemplate", "https://t.example/{z}/{x}/{y}?k={key}"},
                       {"apiKey", {{"secret", "maps-api-key"}}}};
    // The file holds a reference to the key by name, not the key itself; the value comes from the
    // store.
    test::spit(project, json{{"maps", maps}}.dump());
    MemorySecrets secrets;
    secrets.values["maps-api-key"] = "old-key";
    configureMapConfig(project, dir / "maps", &secrets);
    ASSERT_EQ(currentMapSettings().apiKey, "old-key");

    const std::string before = test::slurp(project);
    // One body replaces the key and the other clears it, the two ways a save touches the store. If
    // the document cannot be written, neither change may remain, or the old file would refer to a
    // key that is gone or different.
    for (const json& body : {json{{"source", "none"}, {"apiKey", "new-key"}}, json{{"source", "none"}, {"apiKey", ""}}}) {
        MapSaveResult result;
        {
            // 16 bytes are too few for the document, so the write fails. The inner block ends the
            // limit before the results are checked.
            test::FileSizeLimit limit(16);
            result = saveMapSettings(body);
        }
        EXPECT_EQ(result.status, 500) << body.dump();
        EXPECT_EQ(secrets.values["maps-api-key"], "old-key") << body.dump();
        EXPECT_EQ(currentMapSettings().apiKey, "old-key");
        EXPECT_EQ(test::slurp(project), before);
    }
    // The same clearing body without the limit succeeds and removes the key, so the 500 above came
    // from the failed write and not from the request.
    auto saved = saveMapSettings(json{{"source", "none"}, {"apiKey", ""}});
    ASSERT_EQ(saved.status, 200) << saved.error;
    EXPECT_FALSE(secrets.values.contains("maps-api-key"));
    // Detaches the settings before the local store and folder are destroyed.
    configureMapConfig("", "", nullptr);
}

TEST(MapConfig, PlainKeyInTheSectionMovesToTheStoreOnTheNextSave) {
    test::TempDir dir;
    const std::string project = dir / "ostrel_project.json";
    test::spit(project, json{{"maps", {{"source", "provider"},
                                       {"urlTemplate", "https://t.example/{z}/{x}/{y}?k={key}"},
                                       {"apiKey", "plain-key"},
                                       {"onlineHosts", {"https://a.example"}}}}}
                            .dump());
    MemorySecrets secrets;
    configureMapConfig(project, dir / "maps", &secrets);
    EXPECT_EQ(currentMapSettings().apiKey, "plain-key");
    EXPECT_TRUE(mapOnlineHosts().empty() == false);
    // The body mentions neither the key nor onlineHosts. Both must survive: the key moves into the
    // store and leaves a reference in the file, and the host list is carried over as it was.
    auto saved = saveMapSettings(json{{"source", "provider"}, {"urlTemplate", "https://t.example/{z}/{x}/{y}?k={key}"}});
    ASSERT_EQ(saved.status, 200) << saved.error;
    EXPECT_EQ(secrets.values["maps-api-key"], "plain-key");
    const json stored = json::parse(test::slurp(project))["maps"];
    EXPECT_EQ(stored["apiKey"], json({{"secret", "maps-api-key"}}));
    EXPECT_EQ(stored["onlineHosts"], json::array({"https://a.example"}));
    configureMapConfig("", "", nullptr);
}

// A document saved by another path (a restore, an applied proposal) is taken up from what was
// saved: a changed section at once, an unchanged one only when its keys were written since.
TEST(MapConfig, ASavedMapsSectionIsTakenUpWhenItChanged) {
    test::TempDir dir;
    const std::string project = dir / "ostrel_project.json";
    const json before = {{"source", "none"}, {"maxZoom", 12}, {"googleApiKey", {{"secret", "maps-google-api-key"}}}};
    test::spit(project, json{{"maps", before}}.dump());
    MemorySecrets secrets;
    secrets.values["maps-google-api-key"] = "key-1";
    configureMapConfig(project, dir / "maps", &secrets);
    ASSERT_EQ(currentMapSettings().maxZoom, 12);

    json changed = before;
    changed["maxZoom"] = 17;
    // The rows build on each other and must keep their order. key-2 is ignored at first, then read
    // because the keys were rewritten. The changed section brings zoom 17 and key-3. In the last
    // row that section is already the current one, so key-4 is not read.
    const struct {
        const char* what;
        json section;
        bool keysRewritten;
        std::string stored;  // the key the store holds by then
        int maxZoom;
        std::string googleKey;
        bool said;  // the log says the settings were taken up
    } cases[] = {
        {"unchanged", before, false, "key-2", 12, "key-1", false},
        {"unchanged, its keys written since", before, true, "key-2", 12, "key-2", false},
        {"changed", changed, false, "key-3", 17, "key-3", true},
        {"the same again", changed, false, "key-4", 17, "key-3", false},
    };
    for (const auto& c : cases) {
        secrets.values["maps-google-api-key"] = c.stored;
        // A new capture for each row, so the count of 0 or 1 belongs to this call alone.
        LogCapture log;
        takeUpMapSettings(json{{"maps", c.section}}, c.keysRewritten);
        const auto now = currentMapSettings();
        EXPECT_EQ(now.maxZoom, c.maxZoom) << c.what;
        EXPECT_EQ(now.googleApiKey, c.googleKey) << c.what;
        EXPECT_EQ(log.countContaining("Map settings taken up"), c.said ? 1 : 0) << c.what;
    }
    configureMapConfig("", "", nullptr);
}

}  // namespace
}  // namespace ostrel::api

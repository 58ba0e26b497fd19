/*
 * Writes project documents into temporary directories, loads them, and checks the resulting
 * configuration, the files left on disk and the log lines. Loading can itself write: it creates a
 * missing document, adds starter tag groups to one that has none, and opens a memory store for
 * each internal provider beside the document. Tests that compare files or count log lines
 * therefore depend on what happened before, so the log capture is made ahead of the load. Refusals
 * are checked by their exact text where the loader words them, and only for being raised where the
 * text comes from elsewhere.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/LogCapture.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "loader/ConfigLoader.h"
#include "loader/ProviderEntries.h"
#include "support/TestFiles.h"

using namespace ostrel;
using loader::ConfigLoader;
using nlohmann::json;
using test::errorOf;
using test::slurp;
using test::spit;
namespace fs = std::filesystem;

namespace {

// Each instance has a directory of its own, so the stores that a load creates beside the document
// cannot leak into another case. `failure` gives the error's text, or "(no error)" when the load
// went through, which lets one table hold both refused and accepted documents.
struct LoaderDir {
    test::TempDir dir;
    fs::path file = dir / "ostrel_project.json";

    loader::KestorConfig load(const std::string& text) {
        spit(file, text);
        return ConfigLoader(file.string()).load();
    }
    std::string failure(const std::string& text) {
        spit(file, text);
        return errorOf([&] { ConfigLoader(file.string()).load(); });
    }
};

// Used where several providers are compared, so that the tests do not depend on the order in which
// the manager lists them.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(ConfigLoader, FirstStartWritesTheDefaultFileAndLoadsIt) {
    LoaderDir d;
    LogCapture log;
    auto config = ConfigLoader(d.file.string()).load();

    const std::string text = slurp(d.file);
    // Compared byte for byte, with the four-space indent, so the file on disk is exactly the
    // default document and nothing was added to it on the way.
    EXPECT_EQ(text, loader::defaultConfigDocument().dump(4));
    EXPECT_NE(text.find("\n    \"deviceConnections\": []"), std::string::npos);
    EXPECT_EQ(json::parse(text)["tagGroups"].size(), 3u);
    EXPECT_EQ(json::parse(text)["kestor"]["port"], 8080);
    EXPECT_EQ(json::parse(text)["kestor"]["httpsPort"], 8443);
    // The DEFAULT provider's store has no suffix; other providers' stores carry their name, as in
    // ostrel_memory_LINE.db.
    EXPECT_TRUE(fs::exists(d.dir / "ostrel_memory.db"));
    EXPECT_EQ(config.tagManager->providerNames(), std::vector<std::string>{"DEFAULT"});
    EXPECT_EQ(config.tagManager->tagCount(), 0);
    EXPECT_TRUE(config.scripts.empty());
    EXPECT_TRUE(log.has("warning [ConfigLoader] Config file not found at '" + d.file.string() +
                        "'. Creating default config."));
    // The default document already holds its three groups, so the seeding step has nothing to do
    // on a first start.
    EXPECT_EQ(log.countContaining("Seeded starter tag groups"), 0);
    EXPECT_TRUE(log.has("info [ConfigLoader] Kestor configuration loaded successfully."));
}

TEST(ConfigLoader, SeedsStarterGroupsOnceIntoAnOlderFile) {
    LoaderDir d;
    {
        LogCapture log;
        // Seeding is decided by the absence of the "tagGroups" key, and the groups are saved back
        // into the file as well as used.
        d.load(R"({"schemaVersion": 5, "providers": []})");
        EXPECT_EQ(log.countContaining("[ConfigLoader] Seeded starter tag groups ('default-fast' 250 ms"), 1);
    }
    EXPECT_EQ(json::parse(slurp(d.file))["tagGroups"], loader::seedStarterTagGroups());
    const std::string after = slurp(d.file);
    ConfigLoader(d.file.string()).load();
    // The second load finds the key and must leave the file's bytes alone; otherwise each start
    // would rewrite the document.
    EXPECT_EQ(slurp(d.file), after);

    // An empty list is a setting in its own right: the key is present, so nothing is seeded and
    // the list stays empty.
    d.load(R"({"schemaVersion": 5, "tagGroups": []})");
    EXPECT_EQ(json::parse(slurp(d.file))["tagGroups"], json::array());
}

TEST(ConfigLoader, ProvidersAreRegisteredOnceByTheirUpperCasedName) {
    LoaderDir d;
    // "default" joins the built-in DEFAULT provider rather than colliding with it. "Ext" is of
    // type opc and is not registered here, a project's own provider is registered like a top-level
    // one, and the stray 3 among the projects is passed over.
    auto config = d.load(R"({"tagGroups": [],
        "providers": [{"name": "default", "type": "internal", "tags": [{"path": "a"}]},
                      {"name": "Plant-2", "tags": [{"path": "b", "persistent": true}]},
                      {"name": "Ext", "type": "opc", "tags": []}],
        "projects": [{"name": "L1", "providers": [{"name": "Line"}]}, 3]})");
    EXPECT_EQ(sorted(config.tagManager->providerNames()), (std::vector<std::string>{"DEFAULT", "LINE", "PLANT-2"}));
    EXPECT_TRUE(config.tagManager->hasTag("[DEFAULT]a"));
    EXPECT_TRUE(config.tagManager->hasTag("[PLANT-2]b"));
    EXPECT_TRUE(fs::exists(d.dir / "ostrel_memory_PLANT-2.db"));
    EXPECT_TRUE(fs::exists(d.dir / "ostrel_memory_LINE.db"));
}

TEST(ConfigLoader, RefusesBadProvidersWithTheirText) {
    struct Case {
        const char* document;
        std::string error;
    };
    // Names collide once upper-cased, also between a project and the top level, and an entry with
    // no name counts as DEFAULT. The opc provider fails only because it lists a tag: its name was
    // never registered, so there is nothing to put the tag in.
    const Case cases[] = {
        {R"({"providers": [{"name": "Plant"}, {"name": "PLANT"}]})",
         "ConfigLoader: provider 'PLANT' collides with 'Plant' (both normalize to '[PLANT]', ADR-002 "
         "case-insensitive)."},
        // With its tag groups, so no seeding save comes first: that save refuses such projects.
        {R"({"providers": [{"name": "Line"}], "tagGroups": [], "projects": [{"name": "L1", "providers": [{"name": "line"}]}]})",
         "ConfigLoader: provider 'line' collides with 'Line' (both normalize to '[LINE]', ADR-002 "
         "case-insensitive)."},
        {R"({"providers": [{"name": "Default"}, {"type": "internal"}]})",
         "ConfigLoader: provider 'DEFAULT' collides with 'Default' (both normalize to '[DEFAULT]', ADR-002 "
         "case-insensitive)."},
        {R"({"providers": [{"name": "Line 1"}]})",
         "ConfigLoader: provider 'Line 1' has an invalid name for memory-tag persistence — only A-Z, 0-9, '_' and "
         "'-' are allowed."},
        {R"({"providers": [{"name": "Ext", "type": "opc", "tags": [{"path": "t"}]}]})",
         "registerTagInProvider: unknown provider: EXT"},
        {R"({"providers": [{"name": 7}]})", ""},
        {R"({"providers": [{"tags": [{"path": "a", "type": 3}]}]})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        LoaderDir d;
        const std::string error = d.failure(c.document);
        // An empty expected text means that some error must come but its wording belongs to the
        // JSON library, so it is not pinned down.
        if (c.error.empty()) EXPECT_NE(error, "(no error)");  // the JSON library's own text
        else EXPECT_EQ(error, c.error);
    }
}

TEST(ConfigLoader, UnreadableFilesFailWithTheLoaderPrefixAndStayUntouched) {
    LoaderDir d;
    const std::string broken = "{\"providers\": [";
    // rfind with position 0 looks only at the start of the text, so this tests for the prefix;
    // what follows it is left open.
    EXPECT_EQ(d.failure(broken).rfind("ConfigLoader: ", 0), 0u);
    // A document that cannot be parsed must not be replaced by the default or by a seeded one,
    // since the user's text would be lost.
    EXPECT_EQ(slurp(d.file), broken);
}

TEST(ConfigLoader, DeviceTagsMustNameADeclaredDevice) {
    // The list holds an entry without a name and a repeated PLC1; neither makes the load fail, as
    // the first case below shows.
    const std::string devices = R"("deviceConnections": [{"name": "PLC1"}, {"driver": "x"}, {"name": "PLC1"}])";
    struct Case {
        std::string tag;
        std::string error;
    };
    // Device names are matched with their case, so "plc1" does not find "PLC1", although provider
    // names ignore case. An empty address is refused with the same text as a missing device.
    const Case cases[] = {
        {R"({"path": "p", "type": "device", "device": "PLC1", "address": "40001"})", "(no error)"},
        {R"({"path": "p", "type": "device", "device": "plc1", "address": "40001"})",
         "ConfigLoader: device tag '[Default]p' names device 'plc1', which is not in deviceConnections[]."},
        {R"({"path": "p", "type": "device", "device": "PLC1", "address": ""})",
         "ConfigLoader: device tag '[Default]p' needs both \"device\" and \"address\"."},
        {R"({"path": "p", "type": "device", "address": "1"})",
         "ConfigLoader: device tag '[Default]p' needs both \"device\" and \"address\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        LoaderDir d;
        EXPECT_EQ(d.failure("{" + devices + R"(, "providers": [{"name": "Default", "tags": [)" + c.tag + "]}]}"),
                  c.error);
    }
    LoaderDir d;
    // The provider has no name here, so the message shows the tag under [DEFAULT]; above, it kept
    // the spelling from the document, [Default].
    EXPECT_EQ(d.failure(R"({"deviceConnections": [], "providers": [{"tags": [{"path": "p", "type": "device",
                            "device": "PLC9", "address": "1"}]}]})"),
              "ConfigLoader: device tag '[DEFAULT]p' names device 'PLC9', which is not in deviceConnections[].");

    auto config = d.load("{" + devices + R"(, "providers": [{"tags": [
        {"path": "p", "type": "device", "device": "PLC1", "address": "40001"}]}]})");
    const auto sample = config.tagManager->readTag("[DEFAULT]p");
    ASSERT_TRUE(sample);
    // Until the device delivers a value the tag exists with a placeholder of 0.0 and Bad quality,
    // so readers must look at the quality before they use the number.
    EXPECT_EQ(sample->value, core::TagValue(0.0));
    EXPECT_EQ(sample->quality, core::TagQuality::Bad);
    EXPECT_EQ(config.deviceTagRegistry->deviceFor("[DEFAULT]p"), "PLC1");
}

TEST(ConfigLoader, ExpressionTagsAreEvaluatedAtLoad) {
    LoaderDir d;
    auto config = d.load(R"({"providers": [{"tags": [
        {"path": "a", "dataType": "double", "initialValue": 4},
        {"path": "twice", "type": "expression", "expression": "{[DEFAULT]a} * 2"},
        {"path": "empty", "type": "expression"}]}]})");
    const auto twice = config.tagManager->readTag("[DEFAULT]twice");
    ASSERT_TRUE(twice);
    // Nothing has been written since the load, so 4 * 2 = 8 was worked out during it, from the
    // initial value of `a`.
    EXPECT_EQ(twice->value, core::TagValue(8.0));
    EXPECT_EQ(twice->quality, core::TagQuality::Good);
    const auto empty = config.tagManager->readTag("[DEFAULT]empty");
    ASSERT_TRUE(empty);
    // An expression tag without an expression is still registered and readable, but stays
    // Uncertain and leaves no definition in the engine.
    EXPECT_EQ(empty->quality, core::TagQuality::Uncertain);
    EXPECT_FALSE(config.expressionEngine->definition("[DEFAULT]empty"));
}

TEST(ConfigLoader, ScriptsAreHandedOnForTheScriptEngine) {
    LoaderDir d;
    auto config = d.load(R"({"scripts": [{"name": "boot", "body": "x = 1"}, {"name": "boot", "body": "y"}],
        "projects": [{"name": "Line2", "scripts": [{"name": "alarm", "type": "timer", "body": "z"}],
                      "projectScripts": [{"name": "util", "body": "def f(): pass"}]}]})");
    // Three scripts go in and two come out: the repeated "boot" is kept once. A project's script
    // is prefixed with the project's name, which keeps it apart from a top-level script of the
    // same name, while project scripts keep their bare name.
    ASSERT_EQ(config.scripts.size(), 2u);
    EXPECT_EQ(config.scripts[1].name, "Line2/alarm");
    ASSERT_EQ(config.projectScripts.size(), 1u);
    EXPECT_EQ(config.projectScripts[0].first, "util");

    // A project script that is not an object fails the whole load instead of being skipped.
    EXPECT_NE(d.failure(R"({"projects": [{"name": "L", "projectScripts": ["x"]}]})"), "(no error)");
}

TEST(ConfigLoader, AllowMissingGoesOnWithTheDefaultDocumentWhenItCannotBeWritten) {
    test::TempDir dir;
    // So long a name that the atomic write cannot make its temporary file beside it.
    const fs::path file = fs::path(dir.path()) / (std::string(240, 'p') + ".json");
    // Without the flag, a default document that cannot be written is an error. The file name has
    // 245 characters, so it fits the usual limit of 255 by itself and only the longer temporary
    // name does not.
    EXPECT_NE(errorOf([&] { ConfigLoader(file.string()).load(); }), "(no error)");

    LogCapture log;
    auto config = ConfigLoader(file.string(), true).load();
    // Nothing was written, so the configuration in use exists in memory only and DEFAULT comes
    // from the built-in document.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(config.tagManager->providerNames(), std::vector<std::string>{"DEFAULT"});
    EXPECT_EQ(log.countContaining("continuing on the default document (--allow-missing-config)"), 1);
}

TEST(ConfigLoader, ProvidersAddedLiveAreStartedAtOnce) {
    LoaderDir d;
    auto config = d.load(R"({"providers": []})");
    // Opening is an argument of registering, so it finishes first: when it throws, the tag manager
    // has not been touched. That is why the count below is still 1, for DEFAULT alone.
    const auto live = [&](const std::string& name) {
        ConfigLoader::registerOpenedProvider(name, ConfigLoader::openInternalProvider(name, d.file.string()),
                                             *config.tagManager);
    };
    EXPECT_NE(errorOf([&] { live("Bad Name"); }), "(no error)");
    EXPECT_EQ(config.tagManager->providerNames().size(), 1u);
    // A store that cannot be opened fails before anything is registered.
    EXPECT_NE(errorOf([&] { ConfigLoader::openInternalProvider(std::string(250, 'P'), d.file.string()); }),
              "(no error)");
    live("Area5");
    // The provider is addressed as "Area5" and the tag is found under [AREA5]: the name is
    // normalized on this path as well as in a load.
    config.tagManager->registerTagInProvider("Area5", "t", {1.0, core::TagQuality::Good, 1}, true, "");
    EXPECT_TRUE(config.tagManager->hasTag("[AREA5]t"));
    EXPECT_TRUE(fs::exists(d.dir / "ostrel_memory_AREA5.db"));
}

// During a load, a store that will not open costs only its own provider, while a name with
// forbidden characters fails the whole load. The skipped provider's tag must be dropped with it,
// since registering a tag in an unknown provider is an error, and the providers after it must
// still be loaded.
TEST(ConfigLoader, AProviderWhoseStoreCannotBeOpenedIsSkippedWithAnErrorLine) {
    LoaderDir d;
    const std::string longName(250, 'P');
    LogCapture log;
    auto config = d.load(R"({"providers": [{"name": ")" + longName +
                         R"(", "tags": [{"path": "t", "type": "memory", "dataType": "int"}]},
                                           {"name": "Line", "tags": [{"path": "u", "type": "memory", "dataType": "int"}]}]})");
    EXPECT_EQ(sorted(config.tagManager->providerNames()), (std::vector<std::string>{"DEFAULT", "LINE"}));
    EXPECT_TRUE(config.tagManager->hasTag("[LINE]u"));
    // Only the first 100 characters of the name are looked for, so the line may shorten the rest;
    // the count of 1 shows that the skip is reported once.
    EXPECT_EQ(log.countContaining("[ConfigLoader] Provider '" + longName.substr(0, 100)), 1);
}

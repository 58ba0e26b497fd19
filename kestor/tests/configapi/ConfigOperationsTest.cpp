// The configuration API's operations on a project file of the test's own,
// with a live tag engine: what happens when a save or a live step fails, and
// slow live steps that must not hold up readers.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <tuple>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "MemorySecretStore.h"
#include "configapi/AccessSettings.h"
#include "configapi/AccountConfig.h"
#include "configapi/DeviceConfig.h"
#include "configapi/ProviderScriptConfig.h"
#include "configapi/TagConfig.h"
#include "core/DeviceTagRegistry.h"
#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagConfigDocument.h"
#include "core/TagManager.h"
#include "core/TagValuePrinter.h"
#include "expressions/ExpressionEngine.h"
#include "security/AuthFixture.h"
#include "security/AuthManager.h"
#include "security/ISecretStore.h"
#include "support/Eventually.h"
#include "support/HeldPlacement.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "udt/UdtManager.h"

using namespace ostrel;
using namespace ostrel::configapi;
using nlohmann::json;

using ostrel::test::MemorySecretStore;

namespace {


// Saves of the project file fail while it lives (file modes would not stop root).
struct FailingSaves {
    rlimit before{};
    FailingSaves() {
        ::getrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit tiny{1, before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~FailingSaves() { ::setrlimit(RLIMIT_FSIZE, &before); }
};

struct Project : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<core::TagManager> tags;
    std::unique_ptr<core::ExpressionEngine> expressions;
    core::DeviceTagRegistry registry;
    MemorySecretStore store;
    ConfigApiContext ctx;
    ConfigCaller admin{{"admin", "Admin"}, "127.0.0.1"};

    void start(const json& document) {
        config::saveConfigDocument(dir / "ostrel_project.json", document);
        // Wired as the gateway wires it: the provider's changes reach the bus's subscribers.
        auto bus = std::make_unique<core::EventBus>();
        auto provider = std::make_unique<core::InternalProvider>("DEFAULT", dir / "m.db");
        provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
        tags = std::make_unique<core::TagManager>(std::move(provider), std::move(bus));
        tags->startInternalProviders();
        expressions = std::make_unique<core::ExpressionEngine>(*tags, *tags->eventBus());
        ctx.tagManager = tags.get();
        ctx.expressionEngine = expressions.get();
        ctx.deviceTagRegistry = &registry;
        ctx.secretStore = &store;
        ctx.configPath = dir / "ostrel_project.json";
    }
    std::string fileText() const { return test::slurp(dir / "ostrel_project.json"); }
    json document() const { return json::parse(fileText()); }

    // The UDT instances in `provider` ("[LINE]"), in memory and in the document.
    int udtRecordsIn(const core::UdtManager& udts, const std::string& provider) const {
        int n = 0;
        for (const auto& i : udts.listInstances()) n += core::UdtManager::tagPathOf(i.path).starts_with(provider);
        const json d = document();
        if (d.contains("udtInstances"))
            for (const auto& i : d["udtInstances"]) n += i["path"].get<std::string>().starts_with(provider);
        return n;
    }

    // A second provider, LINE, running beside DEFAULT.
    template <typename Provider = core::InternalProvider>
    void addLine() {
        tags->registerProvider("LINE", std::make_shared<Provider>("LINE", dir / "line.db"));
        tags->startInternalProviders();
    }
};

// A provider whose stop fails once its tags are gone.
struct StopFailingProvider : core::InternalProvider {
    using core::InternalProvider::InternalProvider;
    void stop() override {
        core::InternalProvider::stop();
        throw std::runtime_error("the store is busy");
    }
};

const json kOpcUa = {{"name", "ua"}, {"protocol", "opcua"}, {"driver", "opc-ua"}, {"endpoint", "opc.tcp://h:4840"}};

}  // namespace

TEST_F(Project, ASlowDeviceStopHoldsUpNeitherReadersNorTheOrderOfChanges) {
    start({{"deviceConnections", {kOpcUa}}});
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::vector<std::string> applied;
    std::mutex appliedMutex;
    ctx.replaceDeviceHook = [&](const std::string&, const json& entry) {
        if (entry["endpoint"] == "opc.tcp://first:4840") {
            entered.set_value();
            released.wait();  // a poll thread that takes its time to stop
        }
        std::lock_guard l(appliedMutex);
        applied.push_back(entry["endpoint"]);
        return true;
    };
    auto first = std::async(std::launch::async, [&] { return patchDevice(ctx, "ua", {{"endpoint", "opc.tcp://first:4840"}}); });
    entered.get_future().wait();

    auto read = std::async(std::launch::async, [&] { return listDevices(ctx); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a read waited for a device hook";
    EXPECT_EQ(read.get().body["devices"][0]["endpoint"], "opc.tcp://first:4840");
    auto second = std::async(std::launch::async, [&] { return patchDevice(ctx, "ua", {{"endpoint", "opc.tcp://second:4840"}}); });
    // Saved, it waits its turn to be applied.
    EXPECT_TRUE(ostrel::test::eventually(
        [&] { return document()["deviceConnections"][0]["endpoint"] == "opc.tcp://second:4840"; }));
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    release.set_value();
    EXPECT_EQ(first.get().body, (json{{"saved", true}, {"appliesOnRestart", false}}));
    EXPECT_EQ(second.get().status, 200);
    EXPECT_EQ(applied, (std::vector<std::string>{"opc.tcp://first:4840", "opc.tcp://second:4840"}));
}

TEST_F(Project, DevicePasswordsChangeTheStoreOnlyWithASavedDocument) {
    start({{"deviceConnections", json::array()}});
    const json withPassword = [] {
        json d = kOpcUa;
        d["security"] = {{"username", "op"}, {"password", "pw"}};
        return d;
    }();
    {
        FailingSaves failing;
        EXPECT_THROW(createDevice(ctx, withPassword), std::runtime_error);  // the controller answers 500
    }
    EXPECT_TRUE(store.values.empty());
    EXPECT_EQ(document()["deviceConnections"], json::array());

    ASSERT_EQ(createDevice(ctx, withPassword).status, 201);
    EXPECT_EQ(store.values, (std::map<std::string, std::string, std::less<>>{{"device-ua-password", "pw"}}));
    {
        FailingSaves failing;
        EXPECT_THROW(patchDevice(ctx, "ua", {{"security", {{"password", ""}}}}), std::runtime_error);
        EXPECT_THROW(patchDevice(ctx, "ua", {{"security", {{"password", "changed"}}}}), std::runtime_error);
    }
    EXPECT_EQ(store.values["device-ua-password"], "pw");

    // A second entry refers to the same secret: deleting the first keeps it.
    json doc = document();
    json twin = doc["deviceConnections"][0];
    twin["name"] = "ua2";
    doc["deviceConnections"].push_back(twin);
    config::saveConfigDocument(ctx.configPath, doc);
    ASSERT_EQ(deleteDevice(ctx, "ua").status, 200);
    EXPECT_TRUE(store.values.contains("device-ua-password"));
    ASSERT_EQ(deleteDevice(ctx, "ua2").status, 200);
    EXPECT_FALSE(store.values.contains("device-ua-password"));
}

TEST_F(Project, ATagThatCouldNotBeSavedIsNotLeftLive) {
    start({{"providers", {{{"name", "Default"}, {"tags", json::array()}}}}});
    const json memory = {{"path", "[DEFAULT]Level"}, {"dataType", "double"}};
    const json calc = {{"path", "[DEFAULT]Calc"}, {"dataType", "double"}, {"type", "expression"}, {"expression", "1+1"}};
    {
        FailingSaves failing;
        EXPECT_THROW(createConfigTag(ctx, admin, memory), std::runtime_error);
        EXPECT_THROW(createConfigTag(ctx, admin, calc), std::runtime_error);
    }
    EXPECT_FALSE(tags->hasTag("[DEFAULT]Level"));
    EXPECT_FALSE(tags->hasTag("[DEFAULT]Calc"));
    auto r = createConfigTag(ctx, admin, memory);
    EXPECT_EQ(r.status, 200) << r.body;  // the retry finds nothing in its way
    r = createConfigTag(ctx, admin, calc);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(document()["providers"][0]["tags"].size(), 2u);
}

// An import whose save fails takes out again the tags it brought to life; a live tag it
// named that was there before stays.
TEST_F(Project, AnImportThatCouldNotBeSavedLeavesNoNewTagLive) {
    start({{"deviceConnections", {{{"name", "plc"}}}}, {"providers", {{{"name", "Default"}, {"tags", json::array()}}}}});
    tags->registerTagInProvider("DEFAULT", "Runtime", {1.5, core::TagQuality::Good, core::nowTicks()}, false, "");
    const json list = {{{"path", "Level"}, {"dataType", "double"}},
                       {{"path", "Calc"}, {"dataType", "double"}, {"type", "expression"}, {"expression", "1+1"}},
                       {{"path", "Dev"}, {"type", "device"}, {"device", "plc"}, {"address", "HR1"}, {"dataType", "int"}},
                       {{"path", "Runtime"}, {"dataType", "double"}}};
    const json request = {{"provider", "DEFAULT"}, {"tags", list}};
    {
        FailingSaves failing;
        EXPECT_THROW(importConfigTags(ctx, admin, request), std::runtime_error);
    }
    for (const char* gone : {"[DEFAULT]Level", "[DEFAULT]Calc", "[DEFAULT]Dev"}) EXPECT_FALSE(tags->hasTag(gone)) << gone;
    EXPECT_EQ(expressions->definition("[DEFAULT]Calc"), nullptr);
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Dev"), "");
    EXPECT_TRUE(tags->hasTag("[DEFAULT]Runtime"));
    const auto r = importConfigTags(ctx, admin, request);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body["inserted"], 4) << r.body;
    EXPECT_TRUE(tags->hasTag("[DEFAULT]Calc"));
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Dev"), "plc");
}

// The tags an overwrite replaced get their old live configuration back when the save fails:
// each type turned into another comes back as it was.
TEST_F(Project, AnOverwriteThatCouldNotBeSavedGivesTheTagsTheirOldLiveConfigurationBack) {
    start({{"deviceConnections", {{{"name", "plc"}}}},
           {"providers",
            {{{"name", "Default"},
              {"tags", {{{"path", "Level"}, {"dataType", "double"}, {"initialValue", 1.5}},
                        {{"path", "Dev"}, {"type", "device"}, {"device", "plc"}, {"address", "HR1"}, {"dataType", "int"}},
                        {{"path", "Calc"}, {"type", "expression"}, {"expression", "1+1"}, {"dataType", "double"}}}}}}}});
    tags->registerTagInProvider("DEFAULT", "Level", {1.5, core::TagQuality::Good, core::nowTicks()}, false, "");
    tags->registerTagInProvider("DEFAULT", "Dev", {std::int64_t{0}, core::TagQuality::Uncertain, core::nowTicks()},
                                false, "");
    registry.bind({"[DEFAULT]Dev", "plc", "HR1"});
    tags->registerTagInProvider("DEFAULT", "Calc", {0.0, core::TagQuality::Uncertain, core::nowTicks()}, false, "");
    expressions->registerExpression("[Default]Calc", "1+1");  // named as the loader names it
    const std::string before = fileText();
    const json list = {{{"path", "Level"}, {"type", "expression"}, {"expression", "2+2"}, {"dataType", "double"}},
                       {{"path", "Dev"}, {"type", "memory"}, {"dataType", "int"}, {"device", nullptr}, {"address", nullptr}},
                       {{"path", "Calc"}, {"type", "device"}, {"device", "plc"}, {"address", "HR2"}, {"dataType", "double"}}};
    {
        FailingSaves failing;
        EXPECT_THROW(importConfigTags(ctx, admin, {{"provider", "DEFAULT"}, {"tags", list}, {"collision", "overwrite"}}),
                     std::runtime_error);
    }
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(expressions->definition("[Default]Level"), nullptr);
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Level"), "");
    ASSERT_TRUE(tags->readTag("[DEFAULT]Level"));
    EXPECT_EQ(tags->readTag("[DEFAULT]Level")->value, core::TagValue(1.5));  // its initial value again
    const auto dev = registry.bindingsOf([](const std::string& p) { return p == "[DEFAULT]Dev"; });
    ASSERT_EQ(dev.size(), 1u);
    EXPECT_EQ(dev[0].device + " " + dev[0].address, "plc HR1");
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Calc"), "");
    const auto calc = expressions->definition("[Default]Calc");
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->expression, "1+1");
    for (const char* path : {"[DEFAULT]Level", "[DEFAULT]Dev", "[DEFAULT]Calc"}) EXPECT_TRUE(tags->hasTag(path)) << path;
}

TEST_F(Project, AProviderRunningWithoutAnEntryIsNotReplaced) {
    start({{"providers", json::array()}});
    tags->registerTagInProvider("DEFAULT", "Kept", {1.5, core::TagQuality::Good, core::nowTicks()}, false, "");
    const std::string before = fileText();
    auto r = createProvider(ctx, admin, {{"name", "default"}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body["error"], "A provider named 'DEFAULT' already exists");
    EXPECT_EQ(fileText(), before);
    EXPECT_TRUE(tags->hasTag("[DEFAULT]Kept"));
    EXPECT_EQ(createProvider(ctx, admin, {{"name", "line-2"}}).body, (json{{"name", "LINE-2"}}));
}

TEST_F(Project, OverwritingADeviceTagWithAMemoryTagEndsItsBinding) {
    start({{"deviceConnections", {{{"name", "plc"}}}},
           {"providers",
            {{{"name", "Default"},
              {"tags", {{{"path", "A"}, {"type", "device"}, {"device", "plc"}, {"address", "HR1"}, {"dataType", "int"}},
                        {{"path", "B"}, {"type", "device"}, {"device", "plc"}, {"address", "HR2"}, {"dataType", "int"}}}}}}}});
    registry.bind({"[DEFAULT]A", "plc", "HR1"});
    registry.bind({"[DEFAULT]B", "plc", "HR2"});
    const json list = {{{"path", "A"}, {"type", "memory"}, {"dataType", "int"}, {"device", nullptr}, {"address", nullptr}},
                       {{"path", "B"}, {"type", "device"}, {"device", "plc"}, {"address", "HR2"}, {"dataType", "int"}}};
    auto r = importConfigTags(ctx, admin, {{"provider", "DEFAULT"}, {"tags", list}, {"collision", "overwrite"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body["overwritten"], 2);
    EXPECT_EQ(registry.deviceFor("[DEFAULT]A"), "");
    EXPECT_EQ(registry.deviceFor("[DEFAULT]B"), "plc");
    EXPECT_EQ(document()["providers"][0]["tags"][0], (json{{"path", "A"}, {"type", "memory"}, {"dataType", "int"}}));
}

// An overwrite that its history settings skip changes nothing: the device tag keeps its binding.
TEST_F(Project, AnOverwriteSkippedForItsHistorySettingsLeavesTheTagBound) {
    start({{"deviceConnections", {{{"name", "plc"}}}},
           {"providers",
            {{{"name", "Default"},
              {"tags", {{{"path", "A"}, {"type", "device"}, {"device", "plc"}, {"address", "HR1"}, {"dataType", "int"}},
                        {{"path", "B"}, {"type", "device"}, {"device", "plc"}, {"address", "HR2"}, {"dataType", "int"}}}}}}}});
    registry.bind({"[DEFAULT]A", "plc", "HR1"});
    registry.bind({"[DEFAULT]B", "plc", "HR2"});
    const json stored = document()["providers"][0]["tags"];
    const json list = {{{"path", "A"}, {"type", "memory"}, {"dataType", "int"}, {"device", nullptr}, {"address", nullptr},
                        {"historyEnabled", "yes"}},
                       {{"path", "B"}, {"address", "HR9"}, {"historyEnabled", 1}}};
    const auto r = importConfigTags(ctx, admin, {{"provider", "DEFAULT"}, {"tags", list}, {"collision", "overwrite"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body["skipped"], 2) << r.body;
    EXPECT_EQ(document()["providers"][0]["tags"], stored);
    for (const auto& [path, address] : {std::pair{"[DEFAULT]A", "HR1"}, std::pair{"[DEFAULT]B", "HR2"}}) {
        const auto bound = registry.bindingsOf([&](const std::string& p) { return p == path; });
        ASSERT_EQ(bound.size(), 1u) << path;
        EXPECT_EQ(bound[0].device + " " + bound[0].address, std::string("plc ") + address) << path;
    }
}

TEST_F(Project, AFailedPolicyReloadIsReportedNotHidden) {
    start({{"providers", {{{"name", "Default"}, {"tags", {{{"path", "T"}, {"dataType", "double"}}}}}}}});
    tags->registerTagInProvider("DEFAULT", "T", {0.0, core::TagQuality::Good, core::nowTicks()}, false, "");
    ctx.tagPolicyHook = [](const json&) { throw std::runtime_error("alarm store unavailable"); };
    auto r = patchConfigTag(ctx, admin, "[DEFAULT]T", {{"alarms", {{"hi", {{"setpoint", 5}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body["warning"], "Saved, but tag groups, policies and alarms were not re-applied: alarm store unavailable");
    EXPECT_EQ(document()["providers"][0]["tags"][0]["alarms"]["hi"]["setpoint"], 5);
}

TEST_F(Project, AnUnreadableTagAccessDefaultCountsAsRestrictedAndCanBeRepaired) {
    start({{"defaultTagAccess", 1}});
    EXPECT_EQ(readTagAccess(ctx).body["defaultTagAccess"], "restricted");
    auto r = writeTagAccess(ctx, admin, {{"defaultTagAccess", "restricted"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body["previous"], "restricted");
    EXPECT_EQ(document()["defaultTagAccess"], "restricted");
    const ConfigCaller designer{{"dana", "Developer"}, "127.0.0.1"};
    EXPECT_EQ(writeTagAccess(ctx, designer, {{"defaultTagAccess", "open"}}).status, 403);
    EXPECT_EQ(writeTagAccess(ctx, designer, {{"defaultTagAccess", "restricted"}}).status, 200);
    EXPECT_EQ(writeTagAccess(ctx, admin, {{"defaultTagAccess", "open"}}).body["previous"], "restricted");
}

TEST_F(Project, MalformedBodiesAreRefusedWithASentenceAndChangeNothing) {
    start({{"deviceConnections", {kOpcUa}},
           {"scripts", {{{"name", "s"}, {"enabled", true}}}},
           {"providers", {{{"name", "Default"}, {"tags", {{{"path", "T"}, {"dataType", "double"}}}}}}}});
    const std::string before = fileText();
    using Op = std::function<ConfigReply(const json&)>;
    const std::vector<std::tuple<std::string, Op, json, std::string>> cases = {
        {"device", [&](const json& b) { return createDevice(ctx, b); }, {{"name", {1}}, {"protocol", "p"}, {"endpoint", "e"}},
         "name must be a string"},
        {"device edit", [&](const json& b) { return patchDevice(ctx, "ua", b); }, {{"enabled", "yes"}},
         "enabled must be a boolean"},
        {"device edit", [&](const json& b) { return patchDevice(ctx, "ua", b); }, {{"security", {{"password", 5}}}},
         "security.password must be a string"},
        {"script", [&](const json& b) { return patchScript(ctx, "s", b); }, {{"enabled", "off"}},
         "Required: enabled (bool)"},
        {"user", [&](const json& b) { return createUser(ctx, admin, b); },
         {{"username", json::object()}, {"password", "p"}, {"role", "Admin"}}, "username must be a string"},
        {"tag", [&](const json& b) { return createConfigTag(ctx, admin, b); },
         {{"path", {"[DEFAULT]X"}}, {"dataType", "double"}}, "path must be a string"},
        {"tag edit", [&](const json& b) { return patchConfigTag(ctx, admin, "[DEFAULT]T", b); }, {{"persistent", "yes"}},
         "persistent must be a boolean"},
        {"import", [&](const json& b) { return importConfigTags(ctx, admin, b); },
         {{"provider", "DEFAULT"}, {"tags", {{{"path", 5}}}}}, "Invalid import"},
    };
    for (const auto& [what, op, request, error] : cases) {
        ConfigReply r;
        ASSERT_NO_THROW(r = op(request)) << what;
        EXPECT_EQ(r.status / 100, 4) << what << " " << r.body;
        EXPECT_EQ(r.body["error"], error) << what;
    }
    EXPECT_EQ(fileText(), before);
}

// A definition edit that moves the tag or changes its type takes the live tag along: it answers
// at its new path with its value, binding and expression, and what its old type ran stops.
TEST_F(Project, AnEditedDefinitionTakesItsLiveTagAlong) {
    start({{"deviceConnections", {{{"name", "plc"}}}}, {"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}}}});
    const auto device = [](const char* path, const char* address) {
        return json{{"path", path}, {"type", "device"}, {"device", "plc"}, {"address", address}, {"dataType", "int"}};
    };
    for (const json& create : {json{{"path", "[DEFAULT]T"}, {"dataType", "double"}},
                               json{{"path", "[DEFAULT]U"}, {"dataType", "double"}},
                               json{{"path", "[DEFAULT]E"}, {"dataType", "double"}, {"type", "expression"},
                                    {"expression", "1+1"}},
                               device("[DEFAULT]D", "HR1"), device("[DEFAULT]M", "HR2")})
        ASSERT_EQ(createConfigTag(ctx, admin, create).status, 200) << create;
    ASSERT_NE(expressions->definition("[DEFAULT]E"), nullptr);
    tags->writeTag("[DEFAULT]T", {7.0, core::TagQuality::Good, core::nowTicks()});
    security::AuthManager auth{std::string(40, 's'), std::chrono::seconds(1800), "", std::chrono::hours(12), ""};
    ctx.authManager = &auth;  // path, type and address need the KestorConfig capability
    std::vector<std::string> announced;
    ctx.tagsReplacedHook = [&](std::vector<std::string> paths) { announced = std::move(paths); };

    struct Edit {
        const char* path;
        json patch;
        std::function<void()> check;
        std::vector<std::string> heard;
    };
    const Edit edits[] = {
        {"[DEFAULT]T", {{"path", "Moved/T"}},
         [&] {
             EXPECT_FALSE(tags->hasTag("[DEFAULT]T"));
             EXPECT_EQ(tags->readTag("[DEFAULT]Moved/T")->value, core::TagValue(7.0));
         },
         {"[DEFAULT]T", "[DEFAULT]Moved/T"}},
        {"[DEFAULT]D", {{"path", "Moved/D"}},
         [&] {
             EXPECT_EQ(registry.deviceFor("[DEFAULT]D"), "");
             EXPECT_EQ(registry.deviceFor("[DEFAULT]Moved/D"), "plc");
         },
         {"[DEFAULT]D", "[DEFAULT]Moved/D"}},
        {"[DEFAULT]E", {{"type", "memory"}},
         [&] {
             EXPECT_EQ(expressions->definition("[DEFAULT]E"), nullptr);
             EXPECT_EQ(tags->readTag("[DEFAULT]E")->quality, core::TagQuality::Good);
         },
         {"[DEFAULT]E"}},
        {"[DEFAULT]M", {{"type", "memory"}},
         [&] {
             EXPECT_EQ(registry.deviceFor("[DEFAULT]M"), "");
             EXPECT_EQ(tags->readTag("[DEFAULT]M")->quality, core::TagQuality::Good) << "its initial value, as at a start";
         },
         {"[DEFAULT]M"}},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.patch.dump());
        announced.clear();
        const auto r = patchConfigTag(ctx, admin, e.path, e.patch);
        ASSERT_EQ(r.status, 200) << r.body;
        e.check();
        EXPECT_EQ(announced, e.heard);
    }

    // A move onto a taken or invalid path changes nothing.
    const std::string before = fileText();
    for (const auto& [patch, status, error] : std::vector<std::tuple<json, int, std::string>>{
             {{{"path", "Moved/T"}}, 409, "Tag '[DEFAULT]Moved/T' already exists"},
             {{{"path", "Moved/D"}}, 409, "Tag '[DEFAULT]Moved/D' already exists"},
             {{{"path", "a..b"}}, 400, *core::validateTagPath("a..b")},
         }) {
        const auto r = patchConfigTag(ctx, admin, "[DEFAULT]U", patch);
        EXPECT_EQ(r.status, status) << patch;
        EXPECT_EQ(r.body["error"], error) << patch;
    }
    EXPECT_EQ(fileText(), before);
    EXPECT_TRUE(tags->hasTag("[DEFAULT]U"));
}

// An overwriting import merges into the stored definition: an item that names no type leaves a
// device tag bound, and a device item ends the expression the tag had.
TEST_F(Project, AnImportOverwriteKeepsTheLiveTagAsTheDocumentHasIt) {
    start({{"deviceConnections", {{{"name", "plc"}}}}, {"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}}}});
    ASSERT_EQ(createConfigTag(ctx, admin,
                              {{"path", "[DEFAULT]D"}, {"type", "device"}, {"device", "plc"}, {"address", "HR1"},
                               {"dataType", "int"}})
                  .status,
              200);
    ASSERT_EQ(createConfigTag(ctx, admin,
                              {{"path", "[DEFAULT]E"}, {"dataType", "double"}, {"type", "expression"}, {"expression", "1+1"}})
                  .status,
              200);
    ASSERT_NE(expressions->definition("[DEFAULT]E"), nullptr);
    const json list = {{{"path", "D"}, {"tagGroup", "default"}},
                       {{"path", "E"}, {"type", "device"}, {"device", "plc"}, {"address", "HR2"}, {"dataType", "int"}}};
    const auto r = importConfigTags(ctx, admin, {{"provider", "DEFAULT"}, {"tags", list}, {"collision", "overwrite"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body["overwritten"], 2) << r.body;
    EXPECT_EQ(document()["providers"][0]["tags"][0]["type"], "device");
    EXPECT_EQ(registry.deviceFor("[DEFAULT]D"), "plc");
    EXPECT_EQ(registry.deviceFor("[DEFAULT]E"), "plc");
    EXPECT_EQ(expressions->definition("[DEFAULT]E"), nullptr);
}

// A move of a tag's definition and a writer that takes the target path meanwhile (a runtime
// create takes no config lock): here it comes while the edit is saved. The live tag ends where
// the document has it, and a save that fails leaves both where they were.
TEST_F(Project, AMovedDefinitionAndItsLiveTagStayTogetherWhenTheTargetIsTakenMeanwhile) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}}}});
    ASSERT_EQ(createConfigTag(ctx, admin, {{"path", "[DEFAULT]T"}, {"dataType", "double"}}).status, 200);
    tags->writeTag("[DEFAULT]T", {7.0, core::TagQuality::Good, core::nowTicks()});
    security::AuthManager auth{std::string(40, 's'), std::chrono::seconds(1800), "", std::chrono::hours(12), ""};
    ctx.authManager = &auth;  // a path edit needs the KestorConfig capability
    {
        FailingSaves failing;
        EXPECT_THROW(patchConfigTag(ctx, admin, "[DEFAULT]T", {{"path", "Moved"}}), std::runtime_error);
    }
    EXPECT_EQ(tags->readTag("[DEFAULT]T")->value, core::TagValue(7.0));
    EXPECT_FALSE(tags->hasTag("[DEFAULT]Moved"));
    EXPECT_EQ(document()["providers"][0]["tags"][0]["path"], "T");

    bool took = false;
    config::setConfigWriteObserver([&](const std::filesystem::path&, bool, std::uint64_t) {
        // What a runtime create does: look, then make the tag.
        if (tags->hasTag("[DEFAULT]Moved")) return;
        tags->createTag("DEFAULT", "Moved", {1.0, core::TagQuality::Good, core::nowTicks()}, false, "");
        took = true;
    });
    ConfigReply r;
    EXPECT_NO_THROW(r = patchConfigTag(ctx, admin, "[DEFAULT]T", {{"path", "Moved"}}));
    config::setConfigWriteObserver({});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(took) << "the target was free for another writer while the edit was saved";
    EXPECT_EQ(document()["providers"][0]["tags"][0]["path"], "Moved");
    EXPECT_FALSE(tags->hasTag("[DEFAULT]T"));
    EXPECT_EQ(tags->readTag("[DEFAULT]Moved")->value, core::TagValue(7.0));
}

// A UDT instance made in a provider while the provider is deleted leaves no record, in memory or
// in the document: one whose save the delete waited for, and one made from within the delete's
// sweep of the instances.
TEST_F(Project, AUdtInstanceMadeWhileItsProviderIsDeletedLeavesNoRecord) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}, {{"name", "LINE"}, {"tags", json::array()}}}}});
    addLine();
    core::UdtManager udts(tags.get(), expressions.get(), ctx.configPath);
    ctx.udtManager = &udts;
    std::string error;
    ASSERT_TRUE(udts.createDefinition({"Motor", "", {{"Speed", "double", "", "", "", 0.0}}}, error)) << error;
    const auto recordsIn = [&](const std::string& provider) { return udtRecordsIn(udts, provider); };

    {
        // The create has checked its provider and saved its record, and is not yet seen in
        // memory; the delete comes then, waits for the create, and takes the instance with it.
        test::RequestDuringPlacement deleting(udts, [&] { return deleteProvider(ctx, admin, "LINE"); });
        std::string why;
        EXPECT_TRUE(udts.createInstance("[LINE]M1", "Motor", why)) << why;
        EXPECT_TRUE(deleting.heldUntilTheRequestLooked());
        const auto deleted = deleting.reply();
        ASSERT_TRUE(deleted) << "the delete never finished";
        EXPECT_EQ(deleted->status, 200) << deleted->body.dump();
        EXPECT_TRUE(udts.listInstances().empty());
        EXPECT_FALSE(tags->hasTag("[LINE]M1/Speed"));
        EXPECT_EQ(recordsIn("[LINE]"), 0);
    }

    // The delete's sweep takes M1 out; as it is announced, M2 is made.
    ASSERT_EQ(createProvider(ctx, admin, {{"name", "LINE"}}).status, 200);
    ASSERT_TRUE(udts.createInstance("[LINE]M1", "Motor", error)) << error;
    bool madeAnother = false;
    udts.setTagsChangedListener([&](std::vector<std::string> paths) {
        if (madeAnother || paths.empty() || !paths.front().starts_with("[LINE]M1")) return;
        std::string why;
        madeAnother = udts.createInstance("[LINE]M2", "Motor", why);
        EXPECT_TRUE(madeAnother) << why;
    });
    ASSERT_EQ(deleteProvider(ctx, admin, "LINE").status, 200);
    EXPECT_TRUE(madeAnother);
    EXPECT_EQ(recordsIn("[LINE]"), 0);
}

// The delete's last sweep, after the provider is gone, takes only the instances of the provider
// it deleted: here it is held in the save of one of them while the provider is made again with
// an instance at a path the sweep has still to come to, and that instance is kept.
TEST_F(Project, AProviderMadeAgainWhileTheDeleteSweepsKeepsItsNewInstances) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}, {{"name", "LINE"}, {"tags", json::array()}}}}});
    addLine();
    core::UdtManager udts(tags.get(), expressions.get(), ctx.configPath);
    ctx.udtManager = &udts;
    std::string error;
    ASSERT_TRUE(udts.createDefinition({"Motor", "", {{"Speed", "double", "", "", "", 0.0}}}, error)) << error;
    ASSERT_TRUE(udts.createInstance("[LINE]M1", "Motor", error)) << error;
    const auto paths = [&] {
        std::vector<std::string> out;
        for (const auto& i : udts.listInstances()) out.push_back(i.path);
        return out;
    };
    const auto has = [](const std::vector<std::string>& list, const std::string& path) {
        return std::find(list.begin(), list.end(), path) != list.end();
    };
    // As the first sweep takes M1 out, M2 and M3 are made; the delete's save takes their records
    // and its last sweep them.
    int step = 0;
    udts.setTagsChangedListener([&](std::vector<std::string> changed) {
        if (step != 0 || changed.empty() || !changed.front().starts_with("[LINE]M1/")) return;
        step = 1;
        std::string why;
        EXPECT_TRUE(udts.createInstance("[LINE]M2", "Motor", why)) << why;
        EXPECT_TRUE(udts.createInstance("[LINE]M3", "Motor", why)) << why;
    });
    config::setConfigWriteObserver([&](const std::filesystem::path&, bool, std::uint64_t) {
        const auto now = paths();
        if (step != 1 || has(tags->providerNames(), "LINE") || !has(now, "[LINE]M3")) return;
        // The last sweep has saved M2's delete, the first save once LINE is gone: M3 goes by
        // another hand, and LINE and M3 are made again.
        step = 2;
        std::string why;
        EXPECT_TRUE(udts.deleteInstance("[LINE]M3", why)) << why;
        EXPECT_EQ(createProvider(ctx, admin, {{"name", "LINE"}}).status, 200);
        EXPECT_TRUE(udts.createInstance("[LINE]M3", "Motor", why)) << why;
    });
    ConfigReply r;
    EXPECT_NO_THROW(r = deleteProvider(ctx, admin, "LINE"));
    config::setConfigWriteObserver({});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(step, 2);
    EXPECT_EQ(paths(), std::vector<std::string>{"[LINE]M3"});
    EXPECT_EQ(udtRecordsIn(udts, "[LINE]"), 2) << "M3 in memory and in the document";
    EXPECT_TRUE(tags->hasTag("[LINE]M3/Speed"));
}

// A UDT instance moved out of a provider while the provider is deleted lives on where it moved,
// with its record: the delete waits for the move and leaves the instance alone.
TEST_F(Project, AUdtInstanceMovedOutOfAProviderBeingDeletedKeepsItsRecord) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}, {{"name", "LINE"}, {"tags", json::array()}}}}});
    addLine();
    core::UdtManager udts(tags.get(), expressions.get(), ctx.configPath);
    ctx.udtManager = &udts;
    std::string error;
    ASSERT_TRUE(udts.createDefinition({"Motor", "", {{"Speed", "double", "", "", "", 0.0}}}, error)) << error;
    ASSERT_TRUE(udts.createInstance("[LINE]M1", "Motor", error)) << error;
    {
        // The move has saved its record and is not yet seen in memory; the delete comes then.
        test::RequestDuringPlacement deleting(udts, [&] { return deleteProvider(ctx, admin, "LINE"); });
        EXPECT_TRUE(udts.renameInstance("[LINE]M1", "[DEFAULT]M1", error)) << error;
        EXPECT_TRUE(deleting.heldUntilTheRequestLooked());
        const auto deleted = deleting.reply();
        ASSERT_TRUE(deleted) << "the delete never finished";
        EXPECT_EQ(deleted->status, 200) << deleted->body.dump();
    }
    ASSERT_EQ(udts.listInstances().size(), 1u);
    EXPECT_EQ(udts.listInstances().front().path, "[DEFAULT]M1");
    EXPECT_EQ(document()["udtInstances"],
              json::array({{{"path", "[DEFAULT]M1"}, {"udtType", "Motor"}, {"overrides", json::object()}}}));
    EXPECT_TRUE(tags->hasTag("[DEFAULT]M1/Speed"));
}

// A UDT instance moved into a provider while the provider is deleted: the delete waits for the
// move and takes the instance with the provider, leaving nothing there or at the old path.
TEST_F(Project, AUdtInstanceMovedIntoAProviderBeingDeletedGoesWithIt) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}, {{"name", "LINE"}, {"tags", json::array()}}}}});
    addLine();
    core::UdtManager udts(tags.get(), expressions.get(), ctx.configPath);
    ctx.udtManager = &udts;
    std::string error;
    ASSERT_TRUE(udts.createDefinition({"Motor", "", {{"Speed", "double", "", "", "", 0.0}}}, error)) << error;
    ASSERT_TRUE(udts.createInstance("[DEFAULT]M1", "Motor", error)) << error;
    {
        // The move has checked its target and saved its record, and is not yet seen in memory;
        // the delete comes then.
        test::RequestDuringPlacement deleting(udts, [&] { return deleteProvider(ctx, admin, "LINE"); });
        EXPECT_TRUE(udts.renameInstance("[DEFAULT]M1", "[LINE]M1", error)) << error;
        EXPECT_TRUE(deleting.heldUntilTheRequestLooked());
        const auto deleted = deleting.reply();
        ASSERT_TRUE(deleted) << "the delete never finished";
        EXPECT_EQ(deleted->status, 200) << deleted->body.dump();
    }
    EXPECT_EQ(udtRecordsIn(udts, "[LINE]"), 0);
    EXPECT_TRUE(udts.listInstances().empty());
    EXPECT_EQ(document()["udtInstances"], json::array());
    EXPECT_FALSE(tags->hasTag("[DEFAULT]M1/Speed"));
    EXPECT_FALSE(tags->hasTag("[LINE]M1/Speed"));
}

// A tag create that comes while an instance is being made, once the instance has found its place
// free and saved it, before its members are made, waits for the instance: it must not make a memory
// tag at a member's path, nor write an entry for it.
TEST_F(Project, ATagCreatedWhileAnInstanceIsMadeNeverTakesAMembersPath) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}}}});
    core::UdtManager udts(tags.get(), expressions.get(), ctx.configPath);
    ctx.udtManager = &udts;
    std::string error;
    ASSERT_TRUE(udts.createDefinition({"Motor", "", {{"Speed", "double", "", "", "", 7.0}}}, error)) << error;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string instance = "[DEFAULT]Line/M" + std::to_string(round), speed = instance + "/Speed";
        test::RequestDuringPlacement created(
            udts, [&] { return createConfigTag(ctx, admin, {{"path", speed}, {"dataType", "double"}}); });
        EXPECT_TRUE(udts.createInstance(instance, "Motor", error)) << error;
        EXPECT_TRUE(created.heldUntilTheRequestLooked());
        const auto reply = created.reply();
        ASSERT_TRUE(reply) << "the tag create never finished";
        EXPECT_EQ(reply->status, 409) << reply->body.dump();
        EXPECT_TRUE(udts.memberTagOwner(speed));
        const auto sample = tags->readTag(speed);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->value, core::TagValue{7.0});
        json saved = document();
        EXPECT_EQ(core::findTagConfig(saved, speed), nullptr) << saved.dump();
    }
}

// A tag of any kind made inside an instance where no member stands is refused, live and in the
// file: a member the definition gains there would otherwise take it over.
TEST_F(Project, ATagCreateInsideAUdtInstanceIsRefused) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}}}});
    core::UdtManager udts(tags.get(), expressions.get(), ctx.configPath);
    ctx.udtManager = &udts;
    std::string error;
    ASSERT_TRUE(udts.createDefinition({"Motor", "", {{"Speed", "double"}}}, error)) << error;
    ASSERT_TRUE(udts.createInstance("Line/M1", "Motor", error)) << error;
    const std::string before = fileText();
    const json cases[] = {
        {{"path", "[DEFAULT]Line/M1/Extra"}, {"dataType", "double"}},
        {{"path", "[default]Line/M1/Extra"}, {"dataType", "double"}},
        {{"path", "[DEFAULT]Line/M1/Extra"}, {"dataType", "double"}, {"type", "expression"}, {"expression", "1+1"}},
    };
    for (const auto& body : cases) {
        SCOPED_TRACE(body.dump());
        const ConfigReply reply = createConfigTag(ctx, admin, body);
        EXPECT_EQ(reply.status, 400) << reply.body.dump();
        EXPECT_EQ(reply.body.value("error", ""), "Tag belongs to a UDT instance — edit the definition");
        EXPECT_FALSE(tags->hasTag("[DEFAULT]Line/M1/Extra"));
    }
    EXPECT_EQ(fileText(), before);
    ASSERT_TRUE(udts.updateDefinition("Motor", {"Motor", "", {{"Speed", "double"}, {"Extra", "double"}}}, error))
        << error;
    EXPECT_TRUE(udts.memberTagOwner("[DEFAULT]Line/M1/Extra"));
    json saved = document();
    EXPECT_EQ(core::findTagConfig(saved, "[DEFAULT]Line/M1/Extra"), nullptr) << saved.dump();
    EXPECT_EQ(createConfigTag(ctx, admin, {{"path", "[DEFAULT]Line/Extra"}, {"dataType", "double"}}).status, 200);
}

// A definition edit takes no member's tag and moves no tag inside an instance, in any spelling;
// each refusal leaves the file and the tags as they were.
TEST_F(Project, ADefinitionEditLeavesUdtInstancesTheirOwn) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}}}});
    core::UdtManager udts(tags.get(), expressions.get(), ctx.configPath);
    ctx.udtManager = &udts;
    std::string error;
    ASSERT_TRUE(udts.createDefinition({"Motor", "", {{"Speed", "double", "", "", "", 7.0}}}, error)) << error;
    ASSERT_TRUE(udts.createInstance("Line/M1", "Motor", error)) << error;
    ASSERT_EQ(createConfigTag(ctx, admin, {{"path", "[DEFAULT]T"}, {"dataType", "double"}}).status, 200);
    tags->createTag("DEFAULT", "Line/M1/Loose", {1.0, core::TagQuality::Good, core::nowTicks()}, false, "");
    security::AuthManager auth{std::string(40, 's'), std::chrono::seconds(1800), "", std::chrono::hours(12), ""};
    ctx.authManager = &auth;  // a path edit needs the KestorConfig capability
    const std::string before = fileText();
    const struct {
        const char* path;
        json patch;
    } cases[] = {
        {"[DEFAULT]Line/M1/Speed", {{"initialValue", 5}}},
        {"[default]Line/M1/Speed", {{"path", "Elsewhere"}}},
        {"[DEFAULT]Line/M1/Loose", {{"tagGroup", "fast"}}},
        {"[DEFAULT]T", {{"path", "Line/M1/Extra"}}},
        {"[DEFAULT]T", {{"path", "Line/M1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.patch.dump());
        const ConfigReply reply = patchConfigTag(ctx, admin, c.path, c.patch);
        EXPECT_EQ(reply.status, 400) << reply.body.dump();
        EXPECT_EQ(reply.body.value("error", ""), "Tag belongs to a UDT instance — edit the definition");
    }
    EXPECT_EQ(fileText(), before);
    const auto speed = tags->readTag("[DEFAULT]Line/M1/Speed");
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->value, core::TagValue{7.0});
    EXPECT_TRUE(tags->hasTag("[DEFAULT]T"));
    EXPECT_FALSE(tags->hasTag("[DEFAULT]Elsewhere"));
    EXPECT_FALSE(tags->hasTag("[DEFAULT]Line/M1/Extra"));
    EXPECT_EQ(patchConfigTag(ctx, admin, "[DEFAULT]T", {{"path", "Line/Extra"}}).status, 200);
}

// A move that comes while an instance is saved but not yet built waits for it, and then finds the
// target taken by its member: the member keeps its path, and no entry stands there.
TEST_F(Project, ADefinitionMovedWhileAnInstanceIsMadeNeverTakesAMembersPath) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}}}});
    core::UdtManager udts(tags.get(), expressions.get(), ctx.configPath);
    ctx.udtManager = &udts;
    std::string error;
    ASSERT_TRUE(udts.createDefinition({"Motor", "", {{"Speed", "double", "", "", "", 7.0}}}, error)) << error;
    ASSERT_EQ(createConfigTag(ctx, admin, {{"path", "[DEFAULT]T"}, {"dataType", "double"}}).status, 200);
    security::AuthManager auth{std::string(40, 's'), std::chrono::seconds(1800), "", std::chrono::hours(12), ""};
    ctx.authManager = &auth;  // a path edit needs the KestorConfig capability
    const std::string speed = "[DEFAULT]Line/M1/Speed";
    std::optional<ConfigReply> reply;
    {
        test::RequestDuringPlacement beside(
            udts, [&] { return patchConfigTag(ctx, admin, "[DEFAULT]T", {{"path", "Line/M1/Speed"}}); });
        ASSERT_TRUE(udts.createInstance("Line/M1", "Motor", error)) << error;
        EXPECT_TRUE(beside.heldUntilTheRequestLooked());
        reply = beside.reply();
    }
    ASSERT_TRUE(reply) << "the edit never finished";
    EXPECT_EQ(reply->status, 409) << reply->body.dump();
    EXPECT_EQ(udts.memberTagOwner(speed), (core::UdtMemberOwner{"Line/M1", "Motor"}));
    ASSERT_TRUE(tags->readTag(speed));
    EXPECT_EQ(tags->readTag(speed)->value, core::TagValue{7.0});
    EXPECT_TRUE(tags->hasTag("[DEFAULT]T"));
    json saved = document();
    EXPECT_EQ(core::findTagConfig(saved, speed), nullptr) << saved.dump();
}

// An import skips, and reports, each entry at a member's path, at an instance or inside one, in
// any spelling of the provider, and takes the rest.
TEST_F(Project, AnImportSkipsEntriesInsideAUdtInstance) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}}}});
    core::UdtManager udts(tags.get(), expressions.get(), ctx.configPath);
    ctx.udtManager = &udts;
    std::string error;
    ASSERT_TRUE(udts.createDefinition({"Motor", "", {{"Speed", "double", "", "", "", 7.0}}}, error)) << error;
    ASSERT_TRUE(udts.createInstance("Line/M1", "Motor", error)) << error;
    const json list = {{{"path", "Line/M1/Speed"}, {"dataType", "int"}},
                       {{"path", "Line/M1/Extra"}, {"dataType", "double"}},
                       {{"path", "Line/M1"}, {"dataType", "double"}},
                       {{"path", "Line/M1/Extra"}, {"dataType", "double"}, {"type", "expression"}, {"expression", "1+1"}},
                       {{"path", "Line/Free"}, {"dataType", "double"}}};
    for (const char* provider : {"DEFAULT", "default"}) {
        SCOPED_TRACE(provider);
        const auto r = importConfigTags(ctx, admin, {{"provider", provider}, {"tags", list}, {"collision", "overwrite"}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body["skipped"], 4) << r.body;
        EXPECT_EQ(r.body["inserted"].get<int>() + r.body["overwritten"].get<int>(), 1) << r.body;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(r.body["results"][i]["outcome"], "skipped") << r.body;
            EXPECT_EQ(r.body["results"][i]["reason"], "Tag belongs to a UDT instance — edit the definition");
        }
        EXPECT_EQ(r.body["results"][4]["path"], "Line/Free");
        EXPECT_NE(r.body["results"][4]["outcome"], "skipped");
    }
    EXPECT_EQ(udts.memberTagOwner("[DEFAULT]Line/M1/Speed"), (core::UdtMemberOwner{"Line/M1", "Motor"}));
    const auto speed = tags->readTag("[DEFAULT]Line/M1/Speed");
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->value, core::TagValue{7.0});
    EXPECT_FALSE(tags->hasTag("[DEFAULT]Line/M1/Extra"));
    EXPECT_EQ(expressions->definition("[DEFAULT]Line/M1/Extra"), nullptr);
    EXPECT_TRUE(tags->hasTag("[DEFAULT]Line/Free"));
    json saved = document();
    ASSERT_EQ(saved["providers"][0]["tags"].size(), 1u) << saved.dump();
    EXPECT_EQ(saved["providers"][0]["tags"][0]["path"], "Line/Free");
}

// A provider whose stop fails after its tags are gone is deleted all the same: the delete says so
// and the log tells of the stop.
TEST_F(Project, AProviderWhoseStopFailsIsStillDeleted) {
    start({{"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}, {{"name", "LINE"}, {"tags", json::array()}}}}});
    addLine<StopFailingProvider>();
    tags->createTag("LINE", "Runtime", {1.0, core::TagQuality::Good, core::nowTicks()}, false, "");
    LogCapture log;
    ConfigReply r;
    ASSERT_NO_THROW(r = deleteProvider(ctx, admin, "LINE"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(tags->hasTag("[LINE]Runtime"));
    EXPECT_EQ(document()["providers"].size(), 1u);
    EXPECT_EQ(log.count("error [TagManager] Provider LINE was removed, but stopping it failed: the store is busy"), 1);
}

// A moved definition takes its live tag, binding and expression along in one step: a device
// reading or an expression result that comes while the edit is saved lands on the tag where it
// is then, and a save that fails brings all three back.
TEST_F(Project, ReadingsThatComeWhileAMovedDefinitionIsSavedLandOnTheTag) {
    start({{"deviceConnections", {{{"name", "plc"}}}}, {"providers", {{{"name", "DEFAULT"}, {"tags", json::array()}}}}});
    for (const json& create :
         {json{{"path", "[DEFAULT]In"}, {"dataType", "double"}},
          json{{"path", "[DEFAULT]D"}, {"type", "device"}, {"device", "plc"}, {"address", "HR1"}, {"dataType", "double"}},
          json{{"path", "[DEFAULT]E"}, {"dataType", "double"}, {"type", "expression"}, {"expression", "{[DEFAULT]In} * 2"}}})
        ASSERT_EQ(createConfigTag(ctx, admin, create).status, 200) << create;
    security::AuthManager auth{std::string(40, 's'), std::chrono::seconds(1800), "", std::chrono::hours(12), ""};
    ctx.authManager = &auth;  // a path edit needs the KestorConfig capability
    // What the device connection does with a reading, and a change of the expression's input.
    const auto deliver = [&](double value) {
        for (const auto& binding : registry.bindingsForDevice("plc"))
            tags->updateFromSource(binding.tagPath, {value, core::TagQuality::Good, core::nowTicks()});
        tags->writeTag("[DEFAULT]In", {value, core::TagQuality::Good, core::nowTicks()});
    };
    const auto valueAt = [&](const std::string& path) -> std::optional<core::TagValue> {
        const auto sample = tags->readTag(path);
        return sample ? std::optional(sample->value) : std::nullopt;
    };
    double value = 0;
    for (const bool failing : {true, false}) {
        for (const std::string name : {"D", "E"}) {
            SCOPED_TRACE(name + (failing ? " in a save that fails" : " in a save"));
            const std::string from = "[DEFAULT]" + name, to = "[DEFAULT]Moved/" + name;
            const auto landed = [&](double v) { return core::TagValue(name == "D" ? v : 2 * v); };
            value += 1;
            std::optional<core::TagValue> during;
            config::setConfigSaveIntentObserver([&](std::uint64_t, const std::filesystem::path&, std::string_view,
                                                    const std::vector<config::TreeFile>*) {
                deliver(value);
                during = valueAt(to);
            });
            {
                std::optional<FailingSaves> failure;
                if (failing) failure.emplace();
                ConfigReply r;
                if (failing) EXPECT_THROW(patchConfigTag(ctx, admin, from, {{"path", "Moved/" + name}}), std::runtime_error);
                else EXPECT_NO_THROW(r = patchConfigTag(ctx, admin, from, {{"path", "Moved/" + name}}));
                if (!failing) EXPECT_EQ(r.status, 200) << r.body;
            }
            config::setConfigSaveIntentObserver({});
            EXPECT_EQ(during, landed(value)) << "what came during the save missed the tag";
            const std::string at = failing ? from : to;
            EXPECT_EQ(valueAt(at), landed(value));
            value += 1;
            deliver(value);
            EXPECT_EQ(valueAt(at), landed(value)) << "what comes after the edit lands on the tag";
            EXPECT_FALSE(tags->hasTag(failing ? to : from));
        }
    }
}

// A deleted definition with nothing declared below takes the live tags below along, and their
// device bindings and expressions too: a tag made there later gets neither old readings nor results.
TEST_F(Project, TagsMadeWhereADeletedDefinitionHadLiveTagsBelowGetNoOldReadingsOrResults) {
    start({{"deviceConnections", {{{"name", "plc"}}}},
           {"providers", {{{"name", "DEFAULT"}, {"tags", {{{"path", "Area"}, {"dataType", "double"}}}}}}}});
    ASSERT_EQ(createConfigTag(ctx, admin, {{"path", "[DEFAULT]In"}, {"dataType", "double"}}).status, 200);
    // Live below the definition, declared nowhere: a device tag and an expression tag.
    const core::TagSample zero{0.0, core::TagQuality::Good, core::nowTicks()};
    tags->registerTagInProvider("DEFAULT", "Area/D", zero, false, "");
    registry.bind({"[DEFAULT]Area/D", "plc", "HR1"});
    tags->registerTagInProvider("DEFAULT", "Area/E", zero, false, "");
    expressions->registerExpression("[DEFAULT]Area/E", "{[DEFAULT]In} * 2");

    ASSERT_EQ(deleteConfigTag(ctx, "[DEFAULT]Area").status, 200);
    EXPECT_FALSE(tags->hasTag("[DEFAULT]Area/D"));
    EXPECT_FALSE(tags->hasTag("[DEFAULT]Area/E"));
    for (const std::string name : {"D", "E"})
        ASSERT_EQ(createConfigTag(ctx, admin, {{"path", "[DEFAULT]Area/" + name}, {"dataType", "double"}}).status, 200);

    // What the device connection does with a reading, and a change of the old expression's input.
    for (const auto& binding : registry.bindingsForDevice("plc"))
        tags->updateFromSource(binding.tagPath, {7.0, core::TagQuality::Good, core::nowTicks()});
    tags->writeTag("[DEFAULT]In", {7.0, core::TagQuality::Good, core::nowTicks()});
    EXPECT_EQ(registry.deviceFor("[DEFAULT]Area/D"), "");
    for (const std::string path : {"[DEFAULT]Area/D", "[DEFAULT]Area/E"}) {
        const auto sample = tags->readTag(path);
        ASSERT_TRUE(sample) << path;
        EXPECT_NE(sample->value, core::TagValue(7.0)) << path << " got a reading of the old binding";
        EXPECT_NE(sample->value, core::TagValue(14.0)) << path << " got a result of the old expression";
    }
}

// A new role and password are one change of the users file: a write that fails leaves both as
// they were, and one write that succeeds makes both.
TEST(AccountChanges, ARoleAndPasswordChangeTogetherOrNotAtAll) {
    for (const int writes : {0, 1}) {
        SCOPED_TRACE(writes);
        test::AuthFixture f;
        auto allowed = std::make_shared<std::atomic<int>>(1000);
        auto seams = f.seams();
        seams.writeHooks.rename = [allowed](const std::filesystem::path& from, const std::filesystem::path& to) {
            if (allowed->fetch_sub(1) <= 0) return std::make_error_code(std::errc::io_error);
            return platform::replacingRename(from, to);
        };
        security::AuthManager auth(test::kSecret, std::chrono::seconds(1800), f.usersPath(),
                                   std::chrono::hours(12), "", seams);
        const ConfigCaller admin{{"admin", "Admin"}, "127.0.0.1"};
        ASSERT_TRUE(auth.addFirstUser("admin", "correct horse", "Admin"));
        ASSERT_TRUE(auth.addUser(admin.claims, "op", "password1", "Operator"));
        const auto hashOf = [&] {
            for (const auto& a : auth.exportAccounts())
                if (a.username == "op") return a.passwordHash;
            return std::string();
        };
        const std::string before = hashOf();
        ConfigApiContext ctx;
        ctx.authManager = &auth;
        *allowed = writes;
        const auto r = patchUser(ctx, admin, "op", {{"role", "Viewer"}, {"password", "password2"}});
        EXPECT_EQ(r.status, writes ? 200 : 409) << r.body;
        EXPECT_EQ(auth.accountRole("op"), writes ? "Viewer" : "Operator");
        EXPECT_EQ(hashOf() != before, writes == 1);
    }
}

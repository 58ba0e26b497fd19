#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <thread>

#include "UdtFixture.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "config/ConfigDocument.h"
#include "core/TagConfigDocument.h"

using namespace ostrel::core;
using nlohmann::json;

namespace {

struct UdtPromotion : UdtFixture {
    UdtPromotion() {
        addTag("Line1/Speed", 0.0);
        addTag("Line1/Running", false);
        addTag("Line1/Motor1/Amps", 0.0f);
        addTag("Line1/Motor1/Drive/Hz", 0);
        addTag("Line10/Other", 0);
    }
    std::vector<std::pair<std::string, std::string>> membersOf(const std::string& name) {
        std::vector<std::pair<std::string, std::string>> out;
        const auto definition = udts->getDefinition(name);
        for (const auto& m : definition.value().members) out.emplace_back(m.name, m.type + ":" + m.udtRef);
        return out;
    }
};

using Members = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST_F(UdtPromotion, PreviewProposesOneUdtPerSubFolder) {
    auto nodes = udts->previewPromotion("[DEFAULT]Line1");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].subPath, "Motor1");
    EXPECT_EQ(nodes[0].suggestedName, "Motor1");
    ASSERT_EQ(nodes[0].inferredMembers.size(), 1u);
    EXPECT_EQ(nodes[0].inferredMembers[0].name, "Amps");
    EXPECT_EQ(nodes[0].inferredMembers[0].type, "float");
    EXPECT_EQ(nodes[1].subPath, "Motor1/Drive");
    EXPECT_EQ(nodes[1].suggestedName, "Drive");
    EXPECT_EQ(nodes[1].inferredMembers[0].type, "int32");
    EXPECT_TRUE(udts->previewPromotion("[DEFAULT]Nowhere").empty());
}

// Each sub-folder is offered the tags lying directly in it, in the order they are listed, and
// only those; a folder holding only folders is offered no members.
TEST_F(UdtPromotion, PreviewOffersEachSubFolderItsOwnTags) {
    for (const char* path : {"Cell/A/x", "Cell/A/B/y", "Cell/A/z", "Cell/C/D/w", "Cell/top", "Cellar/A/q"})
        addTag(path, 1.5);
    const auto nodes = udts->previewPromotion("[DEFAULT]Cell");
    std::vector<std::pair<std::string, std::vector<std::string>>> offered;
    for (const auto& node : nodes) {
        std::vector<std::string> names;
        for (const auto& m : node.inferredMembers) names.push_back(m.name);
        std::sort(names.begin(), names.end());
        offered.emplace_back(node.subPath, names);
    }
    const decltype(offered) expected{{"A", {"x", "z"}}, {"A/B", {"y"}}, {"C", {}}, {"C/D", {"w"}}};
    EXPECT_EQ(offered, expected);
}

TEST_F(UdtPromotion, PromoteCreatesTheDefinitions) {
    std::string error;
    const std::vector<UdtSubPathEntry> entries{{"Motor1", "Motor"}, {"Motor1/Drive", "Drive"}};
    ASSERT_TRUE(udts->promoteFolder("[DEFAULT]Line1", "Line", entries, false, error)) << error;
    EXPECT_EQ(membersOf("Motor"), (Members{{"Amps", "float:"}, {"Drive", "udt:Drive"}}));
    EXPECT_EQ(membersOf("Drive"), (Members{{"Hz", "int32:"}}));
    // Tag members follow the tag list (no fixed order), nested members come after them.
    auto line = membersOf("Line");
    ASSERT_EQ(line.size(), 3u);
    std::sort(line.begin(), line.end() - 1);
    EXPECT_EQ(line, (Members{{"Running", "bool:"}, {"Speed", "double:"}, {"Motor1", "udt:Motor"}}));
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Speed"), TagValue{0.0});  // the folder stays

    EXPECT_FALSE(udts->promoteFolder("[DEFAULT]Line1", "Line", {UdtSubPathEntry{"Motor1", "Motor2"}}, false, error));
    EXPECT_EQ(error, "Definition 'Line' already exists");
    EXPECT_FALSE(udts->getDefinition("Motor2"));
}

// No caller can leave a definition behind that no route could reach again by its name.
TEST_F(UdtPromotion, ADefinitionWithoutANameIsRefused) {
    const std::string before = projectText();
    std::string error;
    const struct {
        const char* what;
        std::function<bool()> make;
    } rows[] = {
        {"the promoted type", [&] { return udts->promoteFolder("[DEFAULT]Line1", "", {}, false, error); }},
        {"a sub-definition",
         [&] { return udts->promoteFolder("[DEFAULT]Line1", "Line", {UdtSubPathEntry{"Motor1", ""}}, false, error); }},
        {"a plain create", [&] { return udts->createDefinition(UdtDefinition{}, error); }},
    };
    for (const auto& row : rows) {
        error.clear();
        EXPECT_FALSE(row.make()) << row.what;
        EXPECT_EQ(error, "Field 'name' is required") << row.what;
        EXPECT_TRUE(udts->listDefinitions().empty()) << row.what;
        EXPECT_EQ(projectText(), before) << row.what;
    }
}

// The sub-definitions stand for folders of one type: no more than an instance may hold, nested
// no deeper than UDTs may nest. Those within are all made in one save.
TEST_F(UdtPromotion, SubDefinitionsAreBoundedAndMadeInOneSave) {
    std::string tooDeep = "s";
    for (std::size_t level = 1; level <= UdtManager::kMaxNestingDepth; ++level) tooDeep += "/s";
    const struct {
        std::vector<UdtSubPathEntry> entries;
        std::string error;
    } rows[] = {
        {std::vector<UdtSubPathEntry>(UdtManager::kMaxInstanceMembers + 1, UdtSubPathEntry{"Motor1", "Motor"}),
         "A promotion takes at most 50000 sub-definitions (50001 given)"},
        {{{"Motor1", "Motor"}, {tooDeep, "Deep"}},
         "Sub-folder '" + tooDeep + "' lies more than 32 levels below the folder; UDTs nest at most 32 levels deep"},
    };
    const std::string before = projectText();
    for (const auto& row : rows) {
        std::string error;
        EXPECT_FALSE(udts->promoteFolder("[DEFAULT]Line1", "Line", row.entries, false, error));
        EXPECT_EQ(error, row.error);
        EXPECT_TRUE(udts->listDefinitions().empty());
        EXPECT_EQ(projectText(), before);
    }

    struct ClearObserver {
        ~ClearObserver() { ostrel::config::setConfigSaveIntentObserver({}); }
    } clearObserver;
    int saves = 0;
    ostrel::config::setConfigSaveIntentObserver(
        [&](std::uint64_t, const std::filesystem::path&, std::string_view, const std::vector<ostrel::config::TreeFile>*) {
            ++saves;
        });
    std::string error;
    const std::vector<UdtSubPathEntry> entries{{"Motor1", "Motor"}, {"Motor1/Drive", "Drive"}};
    ASSERT_TRUE(udts->promoteFolder("[DEFAULT]Line1", "Line", entries, false, error)) << error;
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(project()["udtDefinitions"].size(), 3u);
}

TEST_F(UdtPromotion, ReplaceWithInstance) {
    std::string error;
    std::vector<std::vector<std::string>> told;
    udts->setTagsChangedListener([&](const std::vector<std::string>& paths) { told.push_back(paths); });
    // Motor1/Drive has no entry: its tag goes and does not come back.
    ASSERT_TRUE(udts->promoteFolder("[DEFAULT]Line1", "Line", {UdtSubPathEntry{"Motor1", "Motor"}}, true, error)) << error;
    // The members come back as new tags; the tag left out is announced as gone.
    EXPECT_EQ(told, (std::vector<std::vector<std::string>>{
                        {"[DEFAULT]Line1/Motor1/Amps", "[DEFAULT]Line1/Running", "[DEFAULT]Line1/Speed"},
                        {"[DEFAULT]Line1/Motor1/Drive/Hz"}}));
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Motor1/Amps"), TagValue{0.0f});
    EXPECT_FALSE(valueOf("[DEFAULT]Line1/Motor1/Drive/Hz"));
    EXPECT_EQ(udts->memberTagOwner("[DEFAULT]Line1/Speed"), (UdtMemberOwner{"[DEFAULT]Line1", "Line"}));
    EXPECT_EQ(valueOf("[DEFAULT]Line10/Other"), TagValue{0});

    // An instance already at the folder: the promotion is refused before its definition is made.
    addTag("Line1/Extra", 1);
    EXPECT_FALSE(udts->promoteFolder("[DEFAULT]Line1", "Line2", {}, true, error));
    EXPECT_EQ(error, "Instance at '[DEFAULT]Line1' already exists");
    EXPECT_FALSE(udts->getDefinition("Line2"));
    EXPECT_FALSE(project()["udtDefinitions"].dump().contains("Line2"));
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Extra"), TagValue{1});

    EXPECT_FALSE(udts->promoteFolder("[SYSTEM]X", "Sys", {}, true, error));
    EXPECT_EQ(error, "Provider [SYSTEM] is read-only; a UDT instance cannot be created in it");
}

TEST_F(UdtPromotion, AFolderTooDeepForAnInstanceKeepsItsTags) {
    std::string folder = "Deep";
    std::string subPath;
    std::vector<UdtSubPathEntry> entries;
    for (int level = 1; level <= UdtManager::kMaxNestingDepth; ++level) {
        subPath += (subPath.empty() ? "s" : "/s") + std::to_string(level);
        entries.push_back({subPath, "S" + std::to_string(level)});
    }
    addTag(folder + "/" + subPath + "/v", 7);
    std::string error;
    EXPECT_FALSE(udts->promoteFolder("[DEFAULT]Deep", "Top", entries, true, error));
    EXPECT_EQ(error, "An instance of UDT 'Top' would nest UDTs more than 32 levels deep");
    EXPECT_EQ(valueOf("[DEFAULT]Deep/" + subPath + "/v"), TagValue{7});
    EXPECT_TRUE(udts->listInstances().empty());
}

TEST_F(UdtPromotion, AnInstanceThatCannotBeSavedKeepsTheFolderTags) {
    ASSERT_TRUE(manager->setTagProperty("[DEFAULT]Line1/Speed", "EngUnit", TagValue{std::string("rpm")}));
    manager->writeTag("[DEFAULT]Line1/Speed", TagSample{12.5, TagQuality::Good, nowTicks()});
    // The definitions are saved; the save that would record the instance fails: once its text is
    // known, writes of more than a byte fail (file modes would not stop root).
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    const auto formerSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Put back however the promotion ends, or every later write of the binary fails.
    struct Restore {
        rlimit limit;
        void (*signal)(int);
        ~Restore() {
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, signal);
            ostrel::config::setConfigSaveIntentObserver({});
        }
    } restore{unlimited, formerSignal};
    std::string before;
    ostrel::config::setConfigSaveIntentObserver(
        [&](std::uint64_t, const std::filesystem::path&, std::string_view text,
            const std::vector<ostrel::config::TreeFile>*) {
            if (text.find("udtInstances") == std::string_view::npos) return;
            before = projectText();
            const rlimit tiny{1, unlimited.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &tiny);
        });
    std::vector<std::string> told;
    udts->setTagsChangedListener(
        [&](const std::vector<std::string>& paths) { told.insert(told.end(), paths.begin(), paths.end()); });
    std::string error;
    const bool promoted =
        udts->promoteFolder("[DEFAULT]Line1", "Line", {UdtSubPathEntry{"Motor1", "Motor"}}, true, error);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);

    EXPECT_FALSE(promoted);
    EXPECT_EQ(error.rfind("The project file could not be saved (", 0), 0u) << error;
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(projectText(), before);
    EXPECT_FALSE(project().contains("udtInstances"));
    EXPECT_TRUE(udts->listInstances().empty());
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Speed"), TagValue{12.5});
    EXPECT_EQ(manager->getTagProperty("[DEFAULT]Line1/Speed", "EngUnit"), TagValue{std::string("rpm")});
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Running"), TagValue{false});
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Motor1/Amps"), TagValue{0.0f});
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Motor1/Drive/Hz"), TagValue{0});
    EXPECT_FALSE(udts->memberTagOwner("[DEFAULT]Line1/Speed"));
}

TEST_F(UdtPromotion, AReplacedFolderLeavesNoTagEntriesToComeBackAtTheNextLoad) {
    const json kept = {{{"path", "Line10/Other"}, {"dataType", "int"}}};
    const json plant = {{{"path", "Line1/Speed"}, {"dataType", "double"}}};
    json defaultTags = kept;
    defaultTags.push_back({{"path", "Line1/Speed"}, {"dataType", "double"}});
    defaultTags.push_back({{"path", "Line1/Motor1/Drive/Hz"}, {"dataType", "int"}});
    // Entries no tag was loaded from (a load refused them): they go with the folder all the same.
    defaultTags.push_back({{"path", "Line1/Refused"}, {"dataType", "no such type"}});
    defaultTags.push_back({{"path", "Line1/Motor1/Unloaded"}, {"dataType", "int"}});
    writeProject(json{{"schemaVersion", 5},
                      {"providers",
                       {{{"name", "DEFAULT"}, {"type", "internal"}, {"tags", defaultTags}},
                        {{"name", "PLANT"}, {"type", "internal"}, {"tags", plant}}}}}
                     .dump());
    std::string error;
    ASSERT_TRUE(udts->promoteFolder("[DEFAULT]Line1", "Line", {UdtSubPathEntry{"Motor1", "Motor"}}, true, error))
        << error;
    const json saved = project();
    EXPECT_EQ(saved["providers"][0]["tags"], kept);
    EXPECT_EQ(saved["providers"][1]["tags"], plant);
    EXPECT_EQ(saved["udtInstances"].size(), 1u);
    EXPECT_EQ(valueOf("[DEFAULT]Line1/Motor1/Amps"), TagValue{0.0f});
}

// A folder whose instance is refused keeps no definition of the promotion, so the same promotion
// goes through once the cause is gone.
TEST_F(UdtPromotion, ARefusedInstanceLeavesNoDefinitionsToRefuseTheRetry) {
    const std::vector<UdtSubPathEntry> entries{{"Motor1", "Motor"}, {"Motor1/Drive", "Drive"}};
    const struct {
        const char* cause;
        std::function<void()> make, clear;
        std::string error;
    } rows[] = {
        // A tag may share its path with a folder.
        {"a tag at the folder's path", [&] { addTag("Line1", 1); }, [&] { manager->removeTag("[DEFAULT]Line1"); },
         "Tags already exist at '[DEFAULT]Line1'; a UDT instance cannot be placed over them"},
    };
    for (const auto& row : rows) {
        row.make();
        const std::string before = projectText();
        std::string error;
        EXPECT_FALSE(udts->promoteFolder("[DEFAULT]Line1", "Line", entries, true, error)) << row.cause;
        EXPECT_EQ(error, row.error) << row.cause;
        for (const char* name : {"Line", "Motor", "Drive"}) EXPECT_FALSE(udts->getDefinition(name)) << row.cause;
        EXPECT_EQ(projectText(), before) << row.cause;
        EXPECT_EQ(valueOf("[DEFAULT]Line1/Speed"), TagValue{0.0}) << row.cause;
        row.clear();
        EXPECT_TRUE(udts->promoteFolder("[DEFAULT]Line1", "Line", entries, true, error)) << row.cause << ": " << error;
        EXPECT_EQ(udts->memberTagOwner("[DEFAULT]Line1/Speed"), (UdtMemberOwner{"[DEFAULT]Line1", "Line"}));
    }
}

// A tag made under the folder after the promotion looked, and saved before the instance, is not
// erased from the project by the instance's save: the promotion is refused and takes its
// definition back. The tag is made while this test holds the write lock the instance's save
// waits for; a round whose promotion saved first does not show that and is played again.
TEST_F(UdtPromotion, ATagMadeUnderTheFolderMeanwhileKeepsItsEntry) {
    using namespace std::chrono_literals;
    struct ClearObserver {
        ~ClearObserver() { ostrel::config::setConfigSaveIntentObserver({}); }
    } clearObserver;
    LogCapture log;
    bool shown = false;
    for (int round = 0; round < 20 && !shown; ++round) {
        const std::string n = std::to_string(round);
        const std::string folder = "[DEFAULT]Area" + n, fresh = folder + "/New", type = "Area" + n;
        addTag("Area" + n + "/Speed", 1.0);
        json document = project();
        document["providers"] = json::array({{{"name", "DEFAULT"}, {"type", "internal"},
                                              {"tags", json::array({{{"path", "Area" + n + "/Speed"},
                                                                     {"type", "memory"},
                                                                     {"dataType", "double"}}})}}});
        writeProject(document.dump());

        std::atomic<bool> spawned{false}, finished{false};
        std::thread other;
        std::promise<bool> interleaved;
        auto seen = interleaved.get_future();
        // On the promotion's thread, inside the save of its definition: the other writer waits
        // for the write lock there, and has it at the latest once the instance's save is done.
        ostrel::config::setConfigSaveIntentObserver([&](std::uint64_t, const std::filesystem::path&,
                                                        std::string_view text, const std::vector<ostrel::config::TreeFile>*) {
            if (text.find("\"" + type + "\"") == std::string_view::npos || spawned.exchange(true)) return;
            other = std::thread([&] {
                std::lock_guard lock(configWriteMutex());
                // Past its first looks and waiting for the lock held here.
                const auto placed = [&] { return log.countContaining("Saving instance '" + folder + "'") > 0; };
                ostrel::test::eventually([&] { return placed() || finished; }, 30s);
                if (!placed() || project().value("udtInstances", json::array()).dump().contains(folder)) {
                    interleaved.set_value(false);
                    return;
                }
                // As a tag create does: the live tag, then its entry under the write lock.
                addTag("Area" + n + "/New", 5);
                json saved = ostrel::config::loadConfigDocument(projectFile);
                upsertTagConfig(saved, fresh, json{{"type", "memory"}, {"dataType", "int"}});
                ostrel::config::saveConfigDocument(projectFile, saved);
                interleaved.set_value(true);
            });
        });
        std::string error;
        auto promoted = std::async(std::launch::async, [&] {
            const bool ok = udts->promoteFolder(folder, type, {}, true, error);
            finished = true;
            return ok;
        });
        ASSERT_EQ(promoted.wait_for(60s), std::future_status::ready);
        const bool ok = promoted.get();
        ostrel::config::setConfigSaveIntentObserver({});
        ASSERT_TRUE(spawned);
        ASSERT_EQ(seen.wait_for(60s), std::future_status::ready);
        other.join();
        if (!seen.get()) continue;
        shown = true;
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "Tags already exist at '" + folder + "'; a UDT instance cannot be placed over them");
        json saved = project();
        EXPECT_TRUE(findTagConfig(saved, fresh)) << saved.dump();
        EXPECT_TRUE(findTagConfig(saved, folder + "/Speed")) << saved.dump();
        EXPECT_FALSE(saved.value("udtInstances", json::array()).dump().contains(folder)) << saved.dump();
        EXPECT_FALSE(udts->getDefinition(type));
        EXPECT_FALSE(saved["udtDefinitions"].dump().contains(type)) << saved.dump();
        EXPECT_EQ(valueOf(fresh), TagValue{5});
        EXPECT_EQ(valueOf(folder + "/Speed"), TagValue{1.0});
        for (const auto& instance : udts->listInstances()) EXPECT_NE(instance.path, folder);
    }
    EXPECT_TRUE(shown) << "no round had the tag made while the instance waited for its save";
}

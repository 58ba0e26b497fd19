// ostrel.write_tag through the shared tag-write path: a write made for a
// client is recorded under that client; the gateway's own are not recorded.
#include "ScriptEngineFixture.h"

#include <algorithm>
#include <filesystem>
#include <future>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "scripting/ScriptApi.h"
#include "security/AuditLogger.h"
#include "security/ITokenVerifier.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::test;
namespace core = ostrel::core;

namespace {

class GrantAll : public ostrel::api::ITokenVerifier {
public:
    std::optional<ostrel::api::TokenClaims> verifyToken(const std::string&) const override { return std::nullopt; }
    bool hasCapability(const ostrel::api::TokenClaims&, ostrel::api::Capability) const override { return true; }
};

}  // namespace

TEST(ScriptTagWrite, AWriteForAClientIsAuditedUnderTheClientAndTheGatewaysOwnIsNot) {
    TempDir dir;
    auto bus = std::make_unique<core::EventBus>();
    auto provider = std::make_unique<core::InternalProvider>("DEFAULT", std::filesystem::path(dir / "memory.db"));
    provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
    core::TagManager tags(std::move(provider), std::move(bus));
    tags.registerTagInProvider("DEFAULT", "Setpoint", {0.0, core::TagQuality::Good, 0}, false, "");
    ostrel::security::AuditLogger audit(dir / "audit.db");
    GrantAll verifier;
    engine();
    ostrel::scripting::ScriptApi::setTagManager(&tags);
    ostrel::scripting::ScriptApi::setAuditLogger(&audit);
    ostrel::scripting::ScriptApi::setTagWriteServices(&verifier, nullptr);

    EXPECT_TRUE(evaluateBody("ostrel.write_tag('[default]Setpoint', 5)", "null", clientCaller("alice", "Operator")).ok);
    EXPECT_TRUE(evaluateBody("ostrel.write_tag('[default]Setpoint', 7.5)").ok);
    EXPECT_EQ(evaluateBody("return ostrel.read_tag('[DEFAULT]Setpoint')").json, "7.5");
    EXPECT_EQ(evaluateBody("ostrel.write_tag('[default]Setpoint', 2**40)").error,
              "ValueError: [ostrel.write_tag] the integer for '[default]Setpoint' does not fit in 32 bits; nothing was "
              "written");

    std::vector<std::string> writes;
    for (const auto& e : audit.query("", "", "", 100))
        if (e.action == "TAG_WRITE") writes.push_back(e.username + "/" + e.role + " " + e.target);
    EXPECT_EQ(writes, std::vector<std::string>{"alice/Operator [DEFAULT]Setpoint"});

    ostrel::scripting::ScriptApi::setTagWriteServices(nullptr, nullptr);
    ostrel::scripting::ScriptApi::setAuditLogger(nullptr);
    ostrel::scripting::ScriptApi::setTagManager(nullptr);
}

namespace {

// A tag whose written value is stored on disk, in the script module's tag manager.
struct StoredTag {
    TempDir dir;
    std::unique_ptr<core::TagManager> tags;

    StoredTag() {
        auto bus = std::make_unique<core::EventBus>();
        auto provider = std::make_unique<core::InternalProvider>("DEFAULT", std::filesystem::path(dir / "memory.db"));
        provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
        tags = std::make_unique<core::TagManager>(std::move(provider), std::move(bus));
        tags->registerTagInProvider("DEFAULT", "Stored", {1.0, core::TagQuality::Good, 0}, true, "");
        engine();
        ostrel::scripting::ScriptApi::setTagManager(tags.get());
    }
    ~StoredTag() { ostrel::scripting::ScriptApi::setTagManager(nullptr); }

    bool storedNow() {
        std::promise<bool> stored;
        tags->whenPersisted("[DEFAULT]Stored", [&stored](bool ok) { stored.set_value(ok); });
        auto answer = stored.get_future();
        return answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready && answer.get();
    }
};

}  // namespace

// The store's writer stuck (held in a commit waiter, as on a disk that does not answer): a
// script's write waits for the stored copy a short while only, well within the run's limit, so
// the script goes on, its values applied, and its next write does not wait at all. Once the
// writer goes on, the last value is stored.
TEST(ScriptTagWrite, AStuckStoreHoldsTheScriptOnlyBriefly) {
    StoredTag stored;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    struct Release {
        std::promise<void>& p;
        ~Release() {
            try {
                p.set_value();
            } catch (...) {
            }
        }
    } releaseAtEnd{release};
    std::promise<void> holding;
    stored.tags->writeTag("[DEFAULT]Stored", {1.5, core::TagQuality::Good, 0});
    stored.tags->whenPersisted("[DEFAULT]Stored", [&holding, released](bool) {
        holding.set_value();
        released.wait_for(std::chrono::seconds(120));
    });
    ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    LogCapture log;
    const auto run = evaluateBody("ostrel.write_tag('[default]Stored', 2.5)\n"
                                  "ostrel.write_tag('[default]Stored', 3.5)\n"
                                  "return ostrel.read_tag('[DEFAULT]Stored')");
    EXPECT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.json, "3.5");
    EXPECT_EQ(log.countContaining("was not confirmed stored within"), 1);

    release.set_value();
    EXPECT_TRUE(stored.storedNow());
    EXPECT_EQ(log.countContaining("could not be stored"), 0);
}

// A stored copy the store fails at once still fails the write, as it did.
TEST(ScriptTagWrite, AStoreThatFailsTheCopyFailsTheWrite) {
    StoredTag stored;
    // Another connection holds the write lock: the store's commit fails at once.
    SQLite::Database other(stored.dir / "memory.db", SQLite::OPEN_READWRITE);
    other.exec("BEGIN EXCLUSIVE");
    const auto run = evaluateBody("ostrel.write_tag('[default]Stored', 2.5)");
    other.exec("ROLLBACK");
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "RuntimeError: [ostrel.write_tag] refused for '[default]Stored': The write failed: the tag "
                         "engine reported an error; the gateway log has the detail");
}

// A client's write whose stored copy fails after the short wait answered it (the store's writer
// stuck, then the database locked when it goes on) gets its failure row after the success row, as
// one failing within the wait does. Once the scripts' audit logger is taken away (the gateway
// ending, the logger about to end with it), a copy failing later writes no row; the failure is
// still logged.
TEST(ScriptTagWrite, ACopyFailingAfterTheWaitIsAuditedWhileTheLoggerIsSet) {
    StoredTag stored;
    ostrel::security::AuditLogger audit(stored.dir / "audit.db");
    GrantAll verifier;
    ostrel::scripting::ScriptApi::setAuditLogger(&audit);
    ostrel::scripting::ScriptApi::setTagWriteServices(&verifier, nullptr);
    const auto auditRows = [&] {
        std::vector<std::string> rows;
        for (const auto& e : audit.query("", "", "", 100))
            rows.push_back(e.username + " " + e.role + " " + e.action + " " + e.target + " " + e.result + " " +
                           e.oldValue + " " + e.newValue);
        std::reverse(rows.begin(), rows.end());
        return rows;
    };
    std::vector<std::string> rows;
    for (const bool loggerTaken : {false, true}) {
        SCOPED_TRACE(loggerTaken);
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        struct Release {
            std::promise<void>& p;
            ~Release() {
                try {
                    p.set_value();
                } catch (...) {
                }
            }
        } releaseAtEnd{release};
        std::promise<void> holding;
        stored.tags->writeTag("[DEFAULT]Stored", {1.5, core::TagQuality::Good, 0});
        stored.tags->whenPersisted("[DEFAULT]Stored", [&holding, released](bool) {
            holding.set_value();
            released.wait_for(std::chrono::seconds(120));
        });
        ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto run = evaluateBody("ostrel.write_tag('[default]Stored', 2.5)", "null", clientCaller("alice", "Operator"));
        ASSERT_TRUE(run.ok) << run.error;
        rows.push_back("alice Operator TAG_WRITE [DEFAULT]Stored success 1.500000 2.500000");
        if (loggerTaken) ostrel::scripting::ScriptApi::setAuditLogger(nullptr);

        SQLite::Database other(stored.dir / "memory.db", SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        LogCapture log;
        release.set_value();
        EXPECT_TRUE(eventually([&] { return log.countContaining("the value was written, but could not be stored") == 1; }));
        other.exec("ROLLBACK");
        if (!loggerTaken) rows.push_back("alice Operator TAG_WRITE [DEFAULT]Stored failure 1.500000 2.500000");
        // Stored after every row queued before it.
        ASSERT_TRUE(audit.log("probe", "Tester", "PROBE", "-", "success", "test"));
        rows.push_back("probe Tester PROBE - success  ");
        EXPECT_EQ(auditRows(), rows);
    }
    ostrel::scripting::ScriptApi::setTagWriteServices(nullptr, nullptr);
    ostrel::scripting::ScriptApi::setAuditLogger(nullptr);
}

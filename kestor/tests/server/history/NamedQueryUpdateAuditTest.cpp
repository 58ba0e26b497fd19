// An update-type named query whose audit row cannot be stored is refused and changes nothing.
#include <gtest/gtest.h>
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "core/KestorServices.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/SqliteBackend.h"
#include "security/AuditLogger.h"
#include "security/AuthFixture.h"
#include "support/TestFiles.h"
#include "server/ControllerConfig.h"
#include "server/history/NamedQueryController.h"

namespace ostrel::api {
namespace {

using nlohmann::json;

// Status 0 with an empty error is what a timed-out call returns.
struct QueryReply {
    int status = 0;
    std::string error;
};

// Runs the query Mark of the project Plant; both names must match the configuration the test
// writes.
QueryReply execute(const std::string& token) {
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    req->addHeader("Authorization", "Bearer " + token);
    req->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    req->setBody("{}");
    // Owned jointly with the callback, so a late reply after a timeout does not touch a dead stack
    // frame.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto reply = std::make_shared<std::optional<QueryReply>>();
    NamedQueryController().executeQuery(
        req,
        [state, reply](const drogon::HttpResponsePtr& resp) {
            // A reply that is not JSON gives a discarded value, and the error is then left empty.
            const json body = json::parse(resp->body(), nullptr, false);
            std::lock_guard l(state->first);
            *reply = QueryReply{static_cast<int>(resp->statusCode()), body.is_object() ? body.value("error", "") : ""};
            state->second.notify_all();
        },
        "Plant", "Mark");
    std::unique_lock l(state->first);
    EXPECT_TRUE(state->second.wait_for(l, std::chrono::seconds(60), [&] { return reply->has_value(); }));
    return reply->value_or(QueryReply{});
}

TEST(NamedQueryUpdateAudit, AnUpdateWhoseRowCannotBeStoredIsRefusedAndChangesNothing) {
    test::AuthFixture f;
    test::spit(f.usersPath(), json({{"users", {{{"username", "admin"}, {"passwordHash", "00:11"}, {"role", "Admin"},
                                                {"id", "id-admin"}}}}})
                                  .dump());
    test::spit(f.refreshPath(), R"({"refreshTokens": [], "revokedAccessTokens": []})");
    auto auth = f.make();
    // The token is minted directly, without a login, so the password hash in the users file need
    // not match any password.
    const std::string token = *auth->mintAccessToken("admin", "", "local");

    const std::string config = f.dir / "ostrel_project.json";
    std::ofstream(config) << json({{"projects", {{{"name", "Plant"},
                                                  {"namedQueries", {{{"name", "Mark"},
                                                                     {"database", "marks"},
                                                                     {"queryType", "update"},
                                                                     {"sql", "INSERT INTO marks (n) VALUES (1)"}}}}}}}})
                                 .dump();
    const std::string marks = f.dir / "marks.db";
    // The connection is a temporary and closes with this statement, leaving only the empty table.
    SQLite::Database(marks, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("CREATE TABLE marks (n INTEGER)");
    // Opens its own read-only connection each time, so it counts only rows that were committed.
    const auto count = [&] {
        return SQLite::Database(marks, SQLite::OPEN_READONLY).execAndGet("SELECT count(*) FROM marks").getInt();
    };
    auto registry = std::make_unique<historian::DatabaseConnectionRegistry>(
        std::make_unique<historian::SqliteBackend>(f.dir / "buffer.db"), 60000);
    // The name must equal the query's "database" value. It is added here because the registry is
    // moved into the historian below.
    registry->addConnection("marks", std::make_unique<historian::SqliteBackend>(marks));
    historian::HistorianOptions options;
    // One hour, so no periodic flush falls within the test.
    options.flushIntervalMs = 3600000;
    historian::Historian history(std::move(registry), options);
    ASSERT_TRUE(history.start());

    // The writer is held at a record of its own; the query's row is not taken within
    // the (short) record wait and is withdrawn.
    std::mutex m;
    // A handshake in two directions: holding tells the test that the writer is stopped, release
    // tells the writer to go on. All of it is declared before the audit logger, whose hook refers
    // to it, and so outlives the logger.
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    security::AuditLogger audit(
        f.dir / "audit.db", {}, std::chrono::milliseconds(50), [&](const std::string& action) {
            // Records with another action pass through unhindered.
            if (action != "HOLD") return;
            std::unique_lock l(m);
            holding = true;
            changed.notify_all();
            // Waiting gives up the mutex, so the test can read holding and set release. The time
            // limit keeps an early test failure from blocking the writer for ever.
            changed.wait_for(l, std::chrono::seconds(60), [&] { return release; });
        });
    core::KestorServices services;
    services.historian = &history;
    services.authManager = auth.get();
    services.auditLogger = &audit;
    NamedQueryController::wire(services, ControllerConfig{.configPath = config});

    audit.logAsync("test", "", "HOLD", "", "success", "", [](bool) {});
    {
        std::unique_lock l(m);
        // The query must not be sent until the writer is held, or its row could be stored within
        // the 50 ms and the refusal would not happen.
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(60), [&] { return holding; }));
    }
    const QueryReply refused = execute(token);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.error, "The query was not recorded, so it was not run");
    // The row is asked for before the query runs, so a refusal leaves the table empty.
    EXPECT_EQ(count(), 0);
    {
        // Without this the writer would stay held until its 60 second wait ran out.
        std::lock_guard l(m);
        release = true;
        changed.notify_all();
    }
    // With a trail that takes its rows, the same query is made.
    security::AuditLogger working(f.dir / "audit-working.db");
    // The project, token and query are unchanged, so the different outcome is due to the audit
    // trail alone. The count goes from 0 to 1, which also shows that the refused call was not run
    // later.
    services.auditLogger = &working;
    NamedQueryController::wire(services, ControllerConfig{.configPath = config});
    const QueryReply done = execute(token);
    EXPECT_EQ(done.status, 200) << done.error;
    EXPECT_EQ(count(), 1);

    // The controller's wiring refers to objects local to this test, so it is emptied before they
    // go out of scope.
    NamedQueryController::wire(core::KestorServices{}, ControllerConfig{});
    history.stop();
}

}  // namespace
}  // namespace ostrel::api

#pragma once
// A caller's ten-minute statement on a database server, ended each way a stop
// can end it: its own stop, the registry ending the callers' statements, and
// the registry's stop. The default deadlines would let it run 30 s.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "historian/DatabaseConnectionRegistry.h"
#include "historian/IHistorianBackend.h"
#include "historian/SqliteBackend.h"
#include "support/Eventually.h"
#include "support/TestFiles.h"

namespace ostrel::historian::test {

using ostrel::test::eventually;

// `running` counts the sleeping statements the server runs now.
inline void expectCallerStatementEndsAtStop(const std::function<std::unique_ptr<IHistorianBackend>()>& makeBackend,
                                            const std::string& sleepSql, const std::function<long long()>& running) {
    const std::string cancelled = "runQuery failed: " + std::string(kStatementCancelled);
    const struct {
        const char* how;
        std::function<void(DatabaseConnectionRegistry&, std::stop_source&)> end;
    } ways[] = {
        {"its own stop", [](DatabaseConnectionRegistry&, std::stop_source& stop) { stop.request_stop(); }},
        {"the registry ending the callers' statements",
         [](DatabaseConnectionRegistry& registry, std::stop_source&) { registry.cancelCallerStatements(); }},
        {"the registry's stop", [](DatabaseConnectionRegistry& registry, std::stop_source&) { registry.stop(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        ostrel::test::TempDir dir;
        DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 60000);
        ASSERT_TRUE(registry.addConnection("plant", makeBackend()));
        registry.start();
        std::stop_source stop;
        auto statement = std::async(std::launch::async, [&] {
            return ostrel::test::errorOf([&] { registry.runQueryTable("plant", sleepSql, {}, stop.get_token()); });
        });
        ASSERT_TRUE(eventually([&] { return running() == 1; }));
        way.end(registry, stop);
        // Under the 30 s deadline, with room for a loaded host; the message tells a cancel from a timeout.
        ASSERT_EQ(statement.wait_for(std::chrono::seconds(25)), std::future_status::ready);
        EXPECT_EQ(statement.get(), cancelled);
        // The server ended it too, and the session serves the next caller.
        EXPECT_TRUE(eventually([&] { return running() == 0; }));
        if (registry.isRunning())
            EXPECT_EQ(registry.runQueryTable("plant", "SELECT 1 AS one", {}).rows.at(0).at(0), 1);
    }
    // A stop that came first: nothing reaches the server.
    ostrel::test::TempDir dir;
    DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 60000);
    ASSERT_TRUE(registry.addConnection("plant", makeBackend()));
    registry.start();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(ostrel::test::errorOf([&] { registry.runQueryTable("plant", sleepSql, {}, stop.get_token()); }),
              cancelled);
    EXPECT_EQ(running(), 0);
}

}  // namespace ostrel::historian::test

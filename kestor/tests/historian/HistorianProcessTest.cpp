// The real gateway recording a Modbus tag on the default SQLite connection
// and on a real PostgreSQL server, through an outage and a SIGTERM.
#include <algorithm>
#include <modbus/modbus.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>

#include "PgServer.h"
#include "drivers/ModbusServer.h"
#include "support/Eventually.h"
#include "support/SilentServer.h"
#include "support/SignedInGateway.h"
#include "support/UrlPath.h"

using namespace ostrel::test;
using ostrel::historian::test::PgServer;
using nlohmann::json;

namespace {


// Each write uses a connection of its own. A failed connect is not reported here; the caller
// notices when the value it waits for never shows up.
void setRegister(std::uint16_t port, int offset, std::uint16_t value) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (modbus_connect(ctx) == 0) modbus_write_register(ctx, offset, value);
    modbus_close(ctx);
    modbus_free(ctx);
}

// Adds reads to the signed-in gateway, with the token sent unless a test asks for a request
// without it.
struct Gateway : SignedInGateway {
    using SignedInGateway::SignedInGateway;
    HttpReply get(const std::string& pathAndQuery, bool withToken = true) const {
        return send("GET", pathAndQuery, {}, withToken);
    }
    // The values recorded for a tag, oldest first.
    std::vector<int> history(const std::string& tag) const {
        const auto r = get("/api/history?path=" + encoded(tag) + "&from=0&to=32503680000000");
        std::vector<int> out;
        // Any other status gives an empty list, so a caller that polls through eventually tries
        // again instead of failing on a body that is not the expected JSON.
        if (r.status != 200) return out;
        const json body = json::parse(r.body);  // kept: a range over a temporary's member dangles
        for (const auto& rec : body["records"]) out.push_back(rec["value"].get<int>());
        return out;
    }
};

bool contains(const std::vector<int>& v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// Two tags poll the same register, Tank/Valve recorded on SQLite and Tank/Copy on PostgreSQL, so
// one register write should reach both stores. While PostgreSQL is down, Tank/Valve shows that the
// gateway still polls and records. The register goes through 7, 8, 9, 10 and 11, a new value for
// each step, so that a row found later can be tied to the step that caused it.
TEST(HistorianProcess, RecordsAModbusTagOnSqliteAndPostgresThroughAnOutage) {
    if (!PgServer::available()) GTEST_SKIP() << "PostgreSQL 17 is not installed";
    ModbusServer modbus({{{"area", "hr"}, {"offset", 20}, {"type", "int16"}, {"value", 7}}});
    ASSERT_TRUE(modbus.running());
    PgServer pg;
    const json doc = {
        {"defaultTagAccess", "restricted"},
        {"historian",
         {{"flushIntervalMs", 100},
          {"connections",
           json::array({{{"name", "default"}, {"backend", "sqlite"}, {"dbPath", "ostrel_history.db"}},
                        {{"name", "plantdb"}, {"backend", "postgres"}, {"host", "127.0.0.1"}, {"port", pg.port()},
                         {"database", PgServer::kDatabase}, {"username", PgServer::kUser},
                         {"password", PgServer::kPassword}, {"tls", "off"}}})}}},
        {"deviceConnections", json::array({{{"name", "tank"}, {"driver", "modbus-tcp"}, {"endpoint", modbus.endpoint()},
                                            {"pollRateMs", 50}, {"reconnectDelayMs", 100}, {"timeoutMs", 300}}})},
        {"providers",
         json::array({{{"name", "Default"},
                       {"type", "internal"},
                       {"tags", json::array({{{"path", "Tank/Valve"}, {"type", "device"}, {"device", "tank"},
                                              {"address", "HR20:int16"}, {"dataType", "int"},
                                              {"historyConnection", "default"}},
                                             {{"path", "Tank/Copy"}, {"type", "device"}, {"device", "tank"},
                                              {"address", "HR20:int16"}, {"dataType", "int"},
                                              {"historyConnection", "plantdb"}}})}}})},
    };
    Gateway gw(doc);
    ASSERT_FALSE(gw.token.empty());

    {
        // The file is opened directly, beside the running gateway, and the scope closes it again
        // before the test writes any register.
        SQLite::Database db(gw.dir / "ostrel_history.db");
        EXPECT_EQ(db.execAndGet("SELECT MAX(version) FROM schema_version").getInt(), 3);
    }
    // The local buffer's file is there from the start, before any outage has needed it.
    EXPECT_TRUE(std::filesystem::exists(gw.dir / "ostrel_history_buffer.db"));

    setRegister(modbus.port(), 20, 8);
    // The two histories are polled separately because each connection stores its rows on its own;
    // a row in one says nothing about the other.
    EXPECT_TRUE(eventually([&] { return contains(gw.history("[DEFAULT]Tank/Valve"), 8); }));
    EXPECT_TRUE(eventually([&] { return contains(gw.history("[DEFAULT]Tank/Copy"), 8); }));

    // Reads name the texts of the API.
    auto r = gw.get("/api/history?path=%5BDEFAULT%5DTank/Valve&from=0&to=32503680000000", false);
    EXPECT_EQ(r.status, 401) << r.body;
    r = gw.get("/api/history?path=%5BDEFAULT%5DTank/Valve&range=Today");
    // The range word is matched with its case, so 'Today' is refused, while the mode below is
    // accepted as 'MAX' and comes back as 'max'.
    EXPECT_EQ(json::parse(r.body)["error"], "Query param 'range' must be 'today' or 'month'");
    r = gw.get("/api/history?path=%5BDEFAULT%5DTank/Valve&range=today&buckets=2&mode=MAX");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["mode"], "max");
    r = gw.get("/api/history?path=%5BDEFAULT%5DTank/Valve&from=0&to=32503680000000&connection=nowhere");
    // A connection name that is not configured is a bad request, not an empty history.
    EXPECT_EQ(r.status, 400) << r.body;
    r = gw.get("/api/config/historian/connections/status");
    // The whole object is compared, so an extra or missing connection fails here just as a wrong
    // state does.
    EXPECT_EQ(json::parse(r.body), (json{{"default", true}, {"plantdb", true}}));

    // An outage of the server costs no row: values recorded meanwhile arrive later, once.
    pg.stop();
    setRegister(modbus.port(), 20, 9);
    // This wait is all that separates the writes of 9 and 10. The gateway has to poll 9 before 10
    // replaces it, or the count of 9 below would be zero.
    EXPECT_TRUE(eventually([&] {
        return !json::parse(gw.get("/api/config/historian/connections/status").body)["plantdb"].get<bool>();
    }));
    setRegister(modbus.port(), 20, 10);
    // Seeing 10 on the SQLite side before the server is started shows that the register was polled
    // with that value during the outage.
    EXPECT_TRUE(eventually([&] { return contains(gw.history("[DEFAULT]Tank/Valve"), 10); }));
    pg.start();
    // The log line marks the reconnect itself, so a failure here is told apart from rows that fail
    // to arrive after it.
    EXPECT_TRUE(gw.process->waitForOutput("[DatabaseConnectionRegistry] Connection 'plantdb' reconnected",
                                          std::chrono::seconds(45)));
    EXPECT_TRUE(eventually([&] { return contains(gw.history("[DEFAULT]Tank/Copy"), 10); }));
    const auto copy = gw.history("[DEFAULT]Tank/Copy");
    // A count of 0 would be a row lost in the outage, and 2 a row that was both stored and
    // replayed.
    EXPECT_EQ(std::count(copy.begin(), copy.end(), 9), 1);
    EXPECT_EQ(std::count(copy.begin(), copy.end(), 10), 1);

    // The last value before SIGTERM is kept.
    // Once the gateway holds it (not yet flushed: the interval is 100 ms), stop it.
    setRegister(modbus.port(), 20, 11);
    // This asks for the live tag value, because waiting for 11 in the history would mean that a
    // regular flush had already stored it.
    EXPECT_TRUE(eventually([&] {
        const auto r = gw.get("/api/tags/" + encoded("[DEFAULT]Tank/Valve"));
        return r.status == 200 && r.body.find("\"value\":11") != std::string::npos;
    }));
    gw.process->signal(SIGTERM);
    // The exit has to come before the database is read, since the last flush belongs to the stop.
    EXPECT_EQ(gw.process->wait(), 0);
    SQLite::Database db(gw.dir / "ostrel_history.db");
    // The highest id is the row inserted last. Values are kept as text with a type prefix, so the
    // int 11 reads 'i32:11'.
    EXPECT_EQ(db.execAndGet("SELECT value FROM tag_history WHERE tag_path = '[DEFAULT]Tank/Valve' ORDER BY id DESC "
                            "LIMIT 1")
                  .getString(),
              "i32:11");
}

// SIGTERM while the gateway's own start opens a history connection whose server never answers: the
// stop reaches that open, which ends at once rather than at its connect deadline, and the gateway
// stops cleanly.
TEST(HistorianProcess, SigtermDuringTheStartCutsTheHistorianOpensShort) {
    SilentServer silent;
    TempDir dir;
    const json doc = {
        {"kestor", {{"bindAddress", "127.0.0.1"}, {"port", freeTcpPort()}, {"tlsDisable", true}}},
        {"historian",
         {{"connections",
           json::array({{{"name", "default"}, {"backend", "sqlite"}, {"dbPath", "ostrel_history.db"}},
                        {{"name", "plantdb"}, {"backend", "postgres"}, {"host", "127.0.0.1"}, {"port", silent.port()},
                         {"database", "history"}, {"username", "hist"}, {"password", "hist-pw"},
                         {"tls", "off"}}})}}},
    };
    // The stream is a temporary, closed at the end of this statement, so the project file is
    // complete before the process starts and reads it.
    std::ofstream(dir / "ostrel_project.json") << doc.dump(2);
    // The process is started bare rather than through Gateway, which signs in first and so needs a
    // start that has finished.
    Process gw({kestorBinary(), "--data-dir", dir.path()},
               {{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
    // A connection at the silent server shows that the open is under way. A signal sent earlier
    // could stop the gateway before it reached that open, and the log line below would not appear.
    ASSERT_TRUE(eventually([&] { return silent.connections() > 0; })) << gw.out() << gw.err();
    gw.signal(SIGTERM);
    EXPECT_EQ(gw.wait(std::chrono::seconds(120)), 0) << gw.out() << gw.err();
    // Both streams are searched together, so the checks do not depend on which one the logger
    // writes to.
    const std::string log = gw.out() + gw.err();
    EXPECT_NE(log.find("[PostgreSqlBackend] Connect to 127.0.0.1:" + std::to_string(silent.port()) +
                       " cut short: the gateway is stopping"),
              std::string::npos)
        << log;
    // This is the message of an open that ran to its deadline. Its absence, along with the line
    // above, shows that the stop ended the wait.
    EXPECT_EQ(log.find("Failed to connect: no answer from 127.0.0.1:"), std::string::npos) << "the start waited";
}

// SIGTERM while the start connects the first of two OPC UA devices whose servers take the connection
// and never answer: the second is not connected, the rest of the start and the teardown wait on neither,
// and the sample the historian took earlier in the start but had not flushed (the interval is an hour)
// is stored.
TEST(HistorianProcess, SigtermWhileTheStartConnectsDevicesStopsPromptlyAndKeepsWhatWasTaken) {
    SilentServer first;
    SilentServer second;
    TempDir dir;
    // Both timeouts are 600000 ms, ten minutes, well past the 120 seconds the test waits for the
    // exit. A start or teardown that sat out either device's timeout would therefore fail the
    // test.
    const auto device = [](const char* name, const SilentServer& server) {
        return json{{"name", name},
                    {"driver", "opc-ua"},
                    {"endpoint", "opc.tcp://127.0.0.1:" + std::to_string(server.port())},
                    {"timeoutMs", 600000},
                    {"sessionTimeoutMs", 600000}};
    };
    const json doc = {
        {"kestor", {{"bindAddress", "127.0.0.1"}, {"port", freeTcpPort()}, {"tlsDisable", true}}},
        {"historian",
         {{"flushIntervalMs", 3600000},
          {"connections", json::array({{{"name", "default"}, {"backend", "sqlite"}, {"dbPath", "ostrel_history.db"}}})}}},
        {"deviceConnections", json::array({device("mute1", first), device("mute2", second)})},
        {"providers",
         json::array({{{"name", "Default"},
                       {"type", "internal"},
                       {"tags", json::array({{{"path", "Plant/Setpoint"}, {"type", "memory"}, {"dataType", "int"},
                                              {"initialValue", 7}, {"historyConnection", "default"}}})}}})},
    };
    std::ofstream(dir / "ostrel_project.json") << doc.dump(2);
    // The hold keeps the gate shut: the process ends only through the stop.
    Process gw({kestorBinary(), "--data-dir", dir.path()},
               {{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                {"OSTREL_ESIGNATURE_HMAC_KEY", ""}, {"OSTREL_STARTUP_HOLD_MS", "600000"}});
    // Once the first server has its connection, the start is inside the first device's connect,
    // which is where the signal has to land.
    ASSERT_TRUE(eventually([&] { return first.connections() > 0; })) << gw.out() << gw.err();
    gw.signal(SIGTERM);
    EXPECT_EQ(gw.wait(std::chrono::seconds(120)), 0) << gw.out() << gw.err();
    const std::string log = gw.out() + gw.err();
    // The count is 1 of the 2 configured devices: the first was already being connected, so only
    // the second is reported as not started.
    EXPECT_NE(log.find("[DeviceConnectionManager] The gateway is stopping: 1 device connection(s) not started."),
              std::string::npos)
        << log;
    // The second server confirms it from its own side: it saw no connection at all, whatever the
    // log says.
    EXPECT_EQ(second.connections(), 0u) << log;
    EXPECT_NE(log.find("[Kestor] Kestor stopped cleanly."), std::string::npos) << log;
    SQLite::Database db(dir / "ostrel_history.db");
    // Exactly one row is expected for the initial value 7, stored as 'i32:7': 0 would mean the
    // stop dropped the unflushed sample, and 2 that it was written twice.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM tag_history WHERE tag_path = '[DEFAULT]Plant/Setpoint' AND value = "
                            "'i32:7'")
                  .getInt(),
              1)
        << log;
}

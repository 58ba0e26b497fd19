// Tiles on the real gateway: from an offline pack, and through the tile proxy
// from a stand-in tile server over HTTP and HTTPS.

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "maps/MapTestPacks.h"
#include "support/Eventually.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the Python tile server as a child process, with a request log in a temporary directory of
// its own. Tests pick its behaviour by the path in the URL template (/held, /png, /silent) and
// learn from the log what the gateway really fetched. The directory is declared before the
// process, so it is destroyed after it and the log's folder outlives the Process object.
struct TileServer {
    TempDir dir;
    std::unique_ptr<Process> process;
    int port = 0;

    // No port is passed in: the server picks one and prints it, so the constructor waits for that
    // line and a constructed TileServer is ready to be asked. With tls empty it is used over plain
    // HTTP; the certificate and key arguments make it an HTTPS server.
    explicit TileServer(const std::vector<std::string>& tls = {}) {
        std::vector<std::string> args = {"/usr/bin/python3", sourceDir() + "/kestor/tests/maps/tile_server.py", "--log",
                                         dir / "requests.log"};
        args.insert(args.end(), tls.begin(), tls.end());
        process = std::make_unique<Process>(args);
        EXPECT_TRUE(process->waitForOutput("listening ")) << process->err();
        const std::string out = process->out();
        // The 10 is the length of "listening ", and stoi stops at the first character that is no
        // digit: "listening 40123" gives 40123.
        port = std::stoi(out.substr(out.find("listening ") + 10));
    }
    // Reads the whole log afresh on each call, one JSON object per line, so it can be polled while
    // requests are still coming in. Calls to /release are logged too and count in the size.
    std::vector<json> requests() const {
        std::vector<json> lines;
        std::istringstream in(slurp(dir / "requests.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    }
};

// Parses without exceptions: a body that is not JSON, such as a tile's image bytes, gives a
// discarded value and so an empty string. An answer without an error text reads the same way.
std::string tileError(const HttpReply& r) {
    const json body = json::parse(r.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "";
}

// The ASSERT returns from this helper only; after a failed save the calling test goes on, with the
// failure recorded.
void useTemplate(const SignedInGateway& gw, const std::string& tpl) {
    const auto r = gw.send("PUT", "/api/config/maps", json{{"source", "selfHosted"}, {"urlTemplate", tpl}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
}

// A CA and a server certificate for 127.0.0.1 signed by it.
void makeTestCa(const TempDir& dir) {
    // The order matters, as the CA must exist before it can sign the server's request, and set -e
    // ends the script at the first step that fails. The address goes in as a subjectAltName
    // because TLS clients match an IP address against that; it comes from san.ext at the signing
    // step. -nodes leaves the keys without a passphrase, so the server can load them unattended.
    const std::string script =
        "set -e; cd '" + dir.path() +
        "';"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TileTestCA 2>/dev/null;"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null;"
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile san.ext 2>/dev/null";
    const auto r = runProcess({"/bin/sh", "-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// MBTiles counts rows from the south while the URL counts y from the north: row = 2^z - 1 - y. At
// zoom 1, y 0 reads row 1 and y 1 reads row 0. The PNG and the JPEG expected below tell the two
// rows apart, so a missing flip would show as swapped content types.
TEST(TileProxyProcess, OfflinePackTilesComeTmsFlipped) {
    SignedInGateway gw;
    const std::string pack = gw.dir / "upload.mbtiles";
    makeMbtiles(pack, rasterPackSql());
    ASSERT_EQ(httpRequest(gw.url("/api/maps/packs/site.mbtiles"),
                          {"-X", "PUT", "-H", "Authorization: Bearer " + gw.token, "--data-binary", "@" + pack})
                  .status,
              200);
    // Uploading a pack does not select it; until a source is saved, tile requests are refused.
    EXPECT_EQ(tileError(gw.send("GET", "/api/maps/tiles/1/0/0.png")), "No map tile source is configured");
    ASSERT_EQ(gw.send("PUT", "/api/config/maps", json{{"source", "offline"}, {"offlinePack", "site.mbtiles"}, {"minZoom", 1}}.dump())
                  .status,
              200);
    auto r = gw.send("GET", "/api/maps/tiles/1/0/0.png");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "image/png");
    EXPECT_EQ(r.header("cache-control"), "private, max-age=86400");
    EXPECT_EQ(gw.send("GET", "/api/maps/tiles/1/0/1").header("content-type"), "image/jpeg");
    // 0/0/0 is a real tile, refused here only because minZoom was saved as 1.
    EXPECT_EQ(tileError(gw.send("GET", "/api/maps/tiles/0/0/0")), "Zoom level outside the configured range");
    EXPECT_EQ(tileError(gw.send("GET", "/api/maps/tiles/1/1/1")), "Tile not in the offline pack");
    // Coordinates must be plain whole numbers, with x and y from 0 to 2^z - 1. 3/5/2 would be in
    // range, so its variants fail on spelling alone; 1/2/0 fails because x ends at 1 on zoom 1.
    for (const std::string bad : {"3.0/5/2", "+3/5/2", "3/5/2.0.png", "25/0/0", "1/2/0", "1/0/-1"})
        EXPECT_EQ(tileError(gw.send("GET", "/api/maps/tiles/" + bad)), "Invalid tile coordinates") << bad;
}

// Reads one line such as "VmHWM:  51200 kB": stol skips the blanks and stops before the unit,
// giving 51200. The colon in the comparison keeps a field from matching a longer name. Gives -1
// when the field or the process is not there.
long statusKb(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

TEST(TileProxyProcess, CraftedPacksPinNoMemoryAndHoldNoRequestThread) {
    SignedInGateway gw;
    // A few KB that claim a 300 MB tile (a generated column), uploaded like any pack.
    const std::string bomb = gw.dir / "bomb.mbtiles";
    // The generated column is computed when read, not stored, which keeps the file tiny. The four
    // rows are the four tiles of zoom 1, so each request made below finds a row and meets the huge
    // value.
    makeMbtiles(bomb, "CREATE TABLE metadata (name TEXT, value TEXT); INSERT INTO metadata VALUES ('format','png');"
                      "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER,"
                      " tile_data BLOB AS (X'89504E470D0A1A0A' || zeroblob(300000000)));"
                      "INSERT INTO tiles VALUES (1, 0, 1), (1, 1, 1), (1, 0, 0), (1, 1, 0);");
    ASSERT_LT(fs::file_size(bomb), 64u * 1024);
    ASSERT_EQ(httpRequest(gw.url("/api/maps/packs/bomb.mbtiles"),
                          {"-X", "PUT", "-H", "Authorization: Bearer " + gw.token, "--data-binary", "@" + bomb})
                  .status,
              200);
    // One copied in by hand whose tiles never end (a recursive view).
    makeMbtiles((fs::path(gw.dir.path()) / "maps" / "endless.mbtiles").string(),
                "CREATE VIEW tiles AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
                " SELECT 1 AS zoom_level, 0 AS tile_column, 1 AS tile_row, X'00' AS tile_data FROM r WHERE n < 0;");
    const int pid = gw.process->pid();
    // Selects a pack, asks for its four tiles from four separate curl processes, and polls /health
    // until they have all exited. Returns the tile statuses, each followed by a space, and 200 for
    // health only if no health answer had another status.
    const auto tiles = [&](const std::string& pack) {
        const auto saved = gw.send("PUT", "/api/config/maps", json{{"source", "offline"}, {"offlinePack", pack}}.dump());
        EXPECT_EQ(saved.status, 200) << saved.body;
        std::vector<std::unique_ptr<Process>> viewers;
        for (const std::string tile : {"1/0/0", "1/1/0", "1/0/1", "1/1/1"})
            viewers.push_back(std::make_unique<Process>(std::vector<std::string>{
                "/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30", "-H",
                "Authorization: Bearer " + gw.token, gw.url("/api/maps/tiles/" + tile)}));
        // Health asked over and over while the tiles are read: every answer counts.
        int healthStatus = 200;
        double slowest = 0;
        const auto running = [&] {
            return std::ranges::any_of(viewers, [](const auto& v) { return !v->poll().has_value(); });
        };
        // The body runs before the first test, so health is asked at least once even if the
        // viewers end immediately.
        do {
            const auto health = httpRequest(gw.url("/health"), {"-w", "\n%{time_total}"});
            if (health.status != 200) healthStatus = health.status;
            // curl's -w puts the time on a last line of its own, after the health body, hence the
            // search from the end. The leading "0" lets stod read an empty text as 0 and leaves a
            // time as it is: "00.012" is 0.012.
            slowest = std::max(slowest, std::stod("0" + health.body.substr(health.body.rfind('\n') + 1)));
        } while (running());
        std::string statuses;
        for (auto& v : viewers) {
            v->wait(std::chrono::seconds(60));
            statuses += v->out() + " ";
        }
        std::cout << "[ figures ] " << pack << ": tiles " << statuses << "/health " << healthStatus << ", slowest "
                  << slowest << " s, peak RSS " << statusKb(pid, "VmHWM") << " KiB" << std::endl;
        return std::pair{statuses, healthStatus};
    };
    // Taken after the upload, so the memory of checking the pack is not counted. VmHWM is a
    // high-water mark that does not fall back when memory is freed, so a short spike during the
    // reads still shows afterwards.
    const long peakBefore = statusKb(pid, "VmHWM");
    // A 404 means that the gateway itself answered; a curl that ran into its 30 s limit without an
    // answer would print 000.
    EXPECT_EQ(tiles("bomb.mbtiles"), std::pair(std::string("404 404 404 404 "), 200));
    // The bound is 204800 KiB, while a single tile of 300000000 bytes is about 292969 KiB.
    EXPECT_LT(statusKb(pid, "VmHWM") - peakBefore, 200 * 1024) << "KiB more at the peak";
    EXPECT_EQ(tiles("endless.mbtiles"), std::pair(std::string("404 404 404 404 "), 200));
    EXPECT_TRUE(gw.process->waitForOutput("[MapTiles] Cannot read tile 1/0/0 from"));
    // Listing the packs reads them too, within the same bounds.
    makeMbtiles((fs::path(gw.dir.path()) / "maps" / "titles.mbtiles").string(),
                "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
                "CREATE TABLE metadata (name TEXT, value TEXT AS (hex(zeroblob(150000000))));"
                "INSERT INTO metadata (name) VALUES ('name'), ('attribution');");
    // Each metadata value would be 300000000 characters long, as hex writes two for each of the
    // 150000000 bytes. The list still answers 200 and carries the error in its body.
    const auto listed = gw.send("GET", "/api/maps/packs");
    EXPECT_EQ(listed.status, 200);
    EXPECT_NE(listed.body.find("cannot open pack: "), std::string::npos) << listed.body.substr(0, 500);
    EXPECT_LT(statusKb(pid, "VmHWM") - peakBefore, 200 * 1024) << "KiB more at the peak";
}

// Many tile requests at once from one curl, each answer's status on a line of its own.
std::unique_ptr<Process> tileRequests(const SignedInGateway& gw, const std::string& token,
                                      const std::vector<std::string>& tiles) {
    // Line-buffered, so each status shows as its answer comes.
    std::vector<std::string> args = {"/usr/bin/stdbuf", "-oL", "/usr/bin/curl", "-s", "-Z", "--parallel-immediate",
                                     "--parallel-max", "100", "--max-time", "60", "-w", "%{http_code}\n", "-H",
                                     "Authorization: Bearer " + token};
    // curl pairs each -o with one URL. Without its own -o a tile's bytes would land on stdout
    // among the status lines that the tests count.
    for (const auto& t : tiles) args.insert(args.end(), {"-o", "/dev/null", gw.url("/api/maps/tiles/" + t)});
    return std::make_unique<Process>(args);
}

// Compares whole lines, so a status that has only partly arrived is not counted.
std::size_t linesOf(const std::string& out, const std::string& line) {
    std::size_t n = 0;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}


TEST(TileProxyProcess, FetchesAreJoinedBoundedAndSharedOutPerPrincipal) {
    SignedInGateway gw;
    {
        // Requests for a tile already on its way wait for that fetch; past 64 waiting they are refused.
        TileServer server;
        useTemplate(gw, "http://127.0.0.1:" + std::to_string(server.port) + "/held/{z}/{x}/{y}");
        auto first = tileRequests(gw, gw.token, {"3/5/2"});
        // The first fetch must have reached the server before the others start, so that they find
        // it under way and join it.
        ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
        auto more = tileRequests(gw, gw.token, std::vector<std::string>(70, "3/5/2"));
        // The first request counts among the 64 waiting, which leaves room for 63 of the 70; the
        // other 7 get 503 at once, while the tile is still held.
        EXPECT_TRUE(more->waitForOutputMatching([](const std::string& out) { return linesOf(out, "503") == 7; }))
            << more->out();
        EXPECT_EQ(server.requests().size(), 1u);
        httpRequest("http://127.0.0.1:" + std::to_string(server.port) + "/release");
        EXPECT_EQ(first->wait(std::chrono::seconds(60)), 0);
        EXPECT_EQ(first->out(), "200\n");
        EXPECT_EQ(more->wait(std::chrono::seconds(60)), 0);
        EXPECT_EQ(linesOf(more->out(), "200"), 63u) << more->out();
        EXPECT_EQ(server.requests().size(), 2u);  // the tile and the release
    }
    {
        // Sixteen transfers at once; one principal holds 64 fetches at most, and another is still served.
        // (Everything held is released well within the proxy's 10 s per transfer.)
        const std::string viewer = [&] {
            // Creates a second user and signs in as that user, since the limit under test is kept
            // per principal. EXPECT is used because a lambda that returns a value cannot hold an
            // ASSERT.
            auto r = gw.send("POST", "/api/config/users",
                             json{{"username", "vera"}, {"password", "correct horse battery"}, {"role", "Viewer"}}.dump());
            EXPECT_LT(r.status, 300) << r.body;
            r = httpRequest(gw.url("/api/auth/login"),
                            {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                             json{{"username", "vera"}, {"password", "correct horse battery"}}.dump()});
            return json::parse(r.body).value("token", "");
        }();
        TileServer server;
        useTemplate(gw, "http://127.0.0.1:" + std::to_string(server.port) + "/held/{z}/{x}/{y}");
        std::vector<std::string> tiles;
        for (int x = 0; x < 70; ++x) tiles.push_back("7/" + std::to_string(x) + "/0");
        // These are 70 different tiles, so none joins another and each needs a fetch: 64 are
        // accepted and 6 get 429. Of the 64, 16 run and 48 wait their turn.
        auto mine = tileRequests(gw, gw.token, tiles);
        EXPECT_TRUE(mine->waitForOutputMatching([](const std::string& out) { return linesOf(out, "429") == 6; }))
            << mine->out();
        ASSERT_TRUE(eventually([&] { return server.requests().size() == 16; }));
        auto theirs = tileRequests(gw, viewer, {"7/100/0"});
        EXPECT_EQ(server.requests().size(), 16u);
        for (const auto& r : server.requests()) EXPECT_LT(r["held"].get<int>(), 16) << r.dump();
        // The release must also cover tiles asked for later: the 48 queued fetches and the other
        // user's reach the server only as running ones finish.
        httpRequest("http://127.0.0.1:" + std::to_string(server.port) + "/release");
        EXPECT_EQ(mine->wait(std::chrono::seconds(60)), 0);
        EXPECT_EQ(linesOf(mine->out(), "200"), 64u) << mine->out();
        EXPECT_EQ(theirs->wait(std::chrono::seconds(60)), 0);
        EXPECT_EQ(theirs->out(), "200\n");
    }
}

// The stop answers the fetches still on their way, running or waiting their turn, as a failed fetch.
TEST(TileProxyProcess, TheStopAnswersTheFetchesOnTheirWay) {
    SignedInGateway gw;
    TileServer server;
    useTemplate(gw, "http://127.0.0.1:" + std::to_string(server.port) + "/held/{z}/{x}/{y}");
    std::vector<std::string> tiles;
    for (int x = 0; x < 20; ++x) tiles.push_back("7/" + std::to_string(x) + "/0");
    auto viewer = tileRequests(gw, gw.token, tiles);
    // Sixteen running; the other four wait in the queue.
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 16; })) << server.requests().size();
    // The tiles are still held at this point, so none of the 20 requests can have been answered
    // with an image.
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->out() << gw.process->err();
    EXPECT_EQ(viewer->wait(std::chrono::seconds(60)), 0);
    // Counting 502s shows that each client got a real answer during the stop; a connection merely
    // dropped would print 000.
    EXPECT_EQ(linesOf(viewer->out(), "502"), 20u) << viewer->out();
    httpRequest("http://127.0.0.1:" + std::to_string(server.port) + "/release");
}

TEST(TileProxyProcess, TilesAreFetchedOnceAndCheckedBeforeTheyAreServed) {
    TileServer server;
    TempDir ca;
    makeTestCa(ca);
    TileServer tlsServer({"--cert", ca / "server.pem", "--key", ca / "server.key"});
    SignedInGateway gw;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);

    useTemplate(gw, base + "/png/{z}/{x}/{y}.png");
    auto r = gw.send("GET", "/api/maps/tiles/3/5/2.png");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "image/png");
    // The leading zero and the missing suffix still name tile 3/5/2, so this is answered from the
    // cache and the server's log stays at one request.
    EXPECT_EQ(gw.send("GET", "/api/maps/tiles/03/5/2").status, 200);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/png/3/5/2.png");
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "Ostrel-Kestor (map tile proxy)");
    EXPECT_EQ(seen[0]["headers"]["Accept"], "image/*");

    // The mode is the first part of the server's path. The error is compared only when the status
    // is not 200, and the type only when it is.
    struct Case {
        std::string mode;
        int status;
        std::string error;
        std::string type;
    };
    // The last two rows share a message but not a status: 404 is passed on as 404, while 403
    // becomes 502.
    const Case cases[] = {
        {"jpeg", 200, "", "image/jpeg"},
        {"webp", 200, "", "image/webp"},
        {"textplain", 200, "", "image/png"},
        {"exact", 200, "", "image/png"},
        {"html", 502, "Tile server did not return a raster tile", ""},
        {"big", 502, "Tile server did not return a raster tile", ""},
        {"404", 404, "Tile server refused the request", ""},
        {"403", 502, "Tile server refused the request", ""},
    };
    for (const auto& c : cases) {
        // Every mode asks for the same tile, 2/1/1, so a tile cached under one template must not
        // answer for the next: webp would otherwise come back as the JPEG before it.
        useTemplate(gw, base + "/" + c.mode + "/{z}/{x}/{y}");
        r = gw.send("GET", "/api/maps/tiles/2/1/1");
        EXPECT_EQ(r.status, c.status) << c.mode;
        if (c.status == 200) EXPECT_EQ(r.header("content-type"), c.type) << c.mode;
        if (c.status != 200) EXPECT_EQ(tileError(r), c.error) << c.mode;
        // A refused tile is not cached: the next request asks again.
        const auto before = server.requests().size();
        gw.send("GET", "/api/maps/tiles/2/1/1");
        EXPECT_EQ(server.requests().size(), before + (c.status == 200 ? 0 : 1)) << c.mode;
    }

    // Without the test CA the gateway does not trust the HTTPS server.
    useTemplate(gw, "https://127.0.0.1:" + std::to_string(tlsServer.port) + "/png/{z}/{x}/{y}");
    // The request fails at the certificate check, and the client sees the same answer as for a
    // server that cannot be reached.
    r = gw.send("GET", "/api/maps/tiles/1/1/1");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(tileError(r), "Tile server unreachable");

    // The gateway gives up after 10 s; the client here waits longer.
    useTemplate(gw, base + "/silent/{z}/{x}/{y}");
    r = httpRequest(gw.url("/api/maps/tiles/1/1/1"), {"-H", "Authorization: Bearer " + gw.token, "--max-time", "40"});
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(tileError(r), "Tile server unreachable");

    // A second gateway, because the CA file is given through the environment of the process at its
    // start. The URL and the server are those refused above, so the 200 below comes from trusting
    // this CA.
    SignedInGateway trusting(json::object(), {{"OSTREL_MAP_TILE_CA_FILE", ca / "ca.pem"}});
    useTemplate(trusting, "https://127.0.0.1:" + std::to_string(tlsServer.port) + "/png/{z}/{x}/{y}");
    r = trusting.send("GET", "/api/maps/tiles/1/1/1");
    EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace
}  // namespace ostrel::test

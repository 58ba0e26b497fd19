// Tiles on the real gateway: from an offline pack, and through the tile proxy
// from a stand-in tile server over HTTP and HTTPS.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "maps/MapTestPacks.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct TileServer {
    TempDir dir;
    std::unique_ptr<Process> process;
    int port = 0;

    explicit TileServer(const std::vector<std::string>& tls = {}) {
        std::vector<std::string> args = {"/usr/bin/python3", sourceDir() + "/kestor/tests/maps/tile_server.py", "--log",
                                         dir / "requests.log"};
        args.insert(args.end(), tls.begin(), tls.end());
        process = std::make_unique<Process>(args);
        EXPECT_TRUE(process->waitForOutput("listening ")) << process->err();
        const std::string out = process->out();
        port = std::stoi(out.substr(out.find("listening ") + 10));
    }
    std::vector<json> requests() const {
        std::vector<json> lines;
        std::istringstream in(slurp(dir / "requests.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    }
};

std::string tileError(const HttpReply& r) {
    const json body = json::parse(r.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "";
}

void useTemplate(const SignedInGateway& gw, const std::string& tpl) {
    const auto r = gw.send("PUT", "/api/config/maps", json{{"source", "selfHosted"}, {"urlTemplate", tpl}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
}

// A CA and a server certificate for 127.0.0.1 signed by it.
void makeTestCa(const TempDir& dir) {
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

TEST(TileProxyProcess, OfflinePackTilesComeTmsFlipped) {
    SignedInGateway gw;
    const std::string pack = gw.dir / "upload.mbtiles";
    makeMbtiles(pack, rasterPackSql());
    ASSERT_EQ(httpRequest(gw.url("/api/maps/packs/site.mbtiles"),
                          {"-X", "PUT", "-H", "Authorization: Bearer " + gw.token, "--data-binary", "@" + pack})
                  .status,
              200);
    EXPECT_EQ(tileError(gw.send("GET", "/api/maps/tiles/1/0/0.png")), "No map tile source is configured");
    ASSERT_EQ(gw.send("PUT", "/api/config/maps", json{{"source", "offline"}, {"offlinePack", "site.mbtiles"}, {"minZoom", 1}}.dump())
                  .status,
              200);
    auto r = gw.send("GET", "/api/maps/tiles/1/0/0.png");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "image/png");
    EXPECT_EQ(r.header("cache-control"), "private, max-age=86400");
    EXPECT_EQ(gw.send("GET", "/api/maps/tiles/1/0/1").header("content-type"), "image/jpeg");
    EXPECT_EQ(tileError(gw.send("GET", "/api/maps/tiles/0/0/0")), "Zoom level outside the configured range");
    EXPECT_EQ(tileError(gw.send("GET", "/api/maps/tiles/1/1/1")), "Tile not in the offline pack");
    for (const std::string bad : {"3.0/5/2", "+3/5/2", "3/5/2.0.png", "25/0/0", "1/2/0", "1/0/-1"})
        EXPECT_EQ(tileError(gw.send("GET", "/api/maps/tiles/" + bad)), "Invalid tile coordinates") << bad;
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
    EXPECT_EQ(gw.send("GET", "/api/maps/tiles/03/5/2").status, 200);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/png/3/5/2.png");
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "Ostrel-Kestor (map tile proxy)");
    EXPECT_EQ(seen[0]["headers"]["Accept"], "image/*");

    struct Case {
        std::string mode;
        int status;
        std::string error;
        std::string type;
    };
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
    r = gw.send("GET", "/api/maps/tiles/1/1/1");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(tileError(r), "Tile server unreachable");

    // The gateway gives up after 10 s; the client here waits longer.
    useTemplate(gw, base + "/silent/{z}/{x}/{y}");
    r = httpRequest(gw.url("/api/maps/tiles/1/1/1"), {"-H", "Authorization: Bearer " + gw.token, "--max-time", "40"});
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(tileError(r), "Tile server unreachable");

    SignedInGateway trusting(json::object(), {{"OSTREL_MAP_TILE_CA_FILE", ca / "ca.pem"}});
    useTemplate(trusting, "https://127.0.0.1:" + std::to_string(tlsServer.port) + "/png/{z}/{x}/{y}");
    r = trusting.send("GET", "/api/maps/tiles/1/1/1");
    EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace
}  // namespace ostrel::test

// The map settings routes on the real gateway over curl.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sys/syscall.h>

#include <nlohmann/json.hpp>

#include "maps/MapTestPacks.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kMapKeyMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
const std::string kProviderTemplate = "https://tiles.example/{z}/{x}/{y}.png?key={key}";

std::string mapError(const HttpReply& r) {
    const json body = json::parse(r.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "";
}

json savedMaps(const SignedInGateway& gw) {
    return json::parse(slurp(gw.projectFile()))["maps"];
}

TEST(MapApiProcess, ProviderKeyGoesToTheSecretStoreAndShowsMasked) {
    SignedInGateway gw;
    EXPECT_EQ(gw.send("OPTIONS", "/api/config/maps", {}, false).status, 200);
    EXPECT_EQ(gw.send("GET", "/api/maps/config", {}, false).status, 401);

    const json provider = {{"source", "provider"}, {"urlTemplate", kProviderTemplate}};
    auto r = gw.send("PUT", "/api/config/maps", provider.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(mapError(r), "A provider source needs an API key");
    EXPECT_FALSE(json::parse(slurp(gw.projectFile())).contains("maps"));

    json withKey = provider;
    withKey["apiKey"] = "SEKRIT-map-key-4711";
    withKey["onlineHosts"] = {"HTTPS://Tiles.Example:443/"};
    r = gw.send("PUT", "/api/config/maps", withKey.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    json reply = json::parse(r.body);
    EXPECT_EQ(reply["maps"]["apiKey"], kMapKeyMask);
    EXPECT_EQ(reply["configured"], true);
    EXPECT_EQ(reply["restartRequired"], false);
    EXPECT_EQ(savedMaps(gw)["apiKey"], json({{"secret", "maps-api-key"}}));
    EXPECT_EQ(slurp(gw.projectFile()).find("SEKRIT"), std::string::npos);

    // The view saved back unchanged keeps the key and the hosts.
    json view = reply["maps"];
    view.erase("onlineHosts");
    r = gw.send("PUT", "/api/config/maps", view.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["maps"]["onlineHosts"], json::array({"https://tiles.example"}));
    r = gw.send("GET", "/api/maps/config");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["configured"], true);
    EXPECT_EQ(r.body.find("SEKRIT"), std::string::npos);
    EXPECT_NE(r.header("content-security-policy").find("https://tiles.example"), std::string::npos)
        << r.header("content-security-policy");
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer");

    // An empty key removes it; a Google key switches the referrer policy.
    r = gw.send("PUT", "/api/config/maps",
                json{{"source", "none"}, {"apiKey", ""}, {"googleApiKey", "g-key"}, {"onlineHosts", json::array()}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(savedMaps(gw)["apiKey"], "");
    EXPECT_EQ(savedMaps(gw)["onlineHosts"], json::array());
    r = gw.send("GET", "/api/maps/config");
    EXPECT_EQ(json::parse(r.body)["googleApiKey"], "g-key");
    EXPECT_EQ(r.header("referrer-policy"), "strict-origin-when-cross-origin");

    r = gw.send("PUT", "/api/config/maps", json{{"source", "offline"}, {"offlinePack", "site.mbtiles"}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(mapError(r), "offlinePack 'site.mbtiles' is not uploaded to this gateway");
    r = gw.send("PUT", "/api/config/maps", "{not json");
    EXPECT_EQ(mapError(r), "Body must be valid JSON");
    r = gw.send("PUT", "/api/config/maps", json{{"minZoom", 30}}.dump());
    EXPECT_EQ(mapError(r), "minZoom must be between 0 and 24");
}

// A restore that changes the maps section is taken up at once, with the key it puts back in
// the store (removed since the backup) after saving the section: the runtime view and the
// security headers give the restored settings, with no restart.
TEST(MapApiProcess, ARestoredMapsSectionIsTakenUpAtOnce) {
    SignedInGateway gw(json{{"providers", json::array({{{"name", "Default"}, {"tags", json::array()}}})}});
    const auto settings = [](const std::string& host, int maxZoom, const std::string& googleKey) {
        return json{{"source", "none"}, {"maxZoom", maxZoom}, {"googleApiKey", googleKey}, {"onlineHosts", {host}}};
    };
    ASSERT_EQ(gw.send("PUT", "/api/config/maps", settings("https://backed.example", 17, "g-key-backed").dump()).status,
              200);
    const std::string passphrase = "long enough passphrase";
    const auto sealed = gw.send("POST", "/api/config/backup", json{{"passphrase", passphrase}}.dump());
    ASSERT_EQ(sealed.status, 200) << sealed.body;
    ASSERT_EQ(gw.send("PUT", "/api/config/maps", settings("https://later.example", 12, "").dump()).status,
              200);
    const json later = json::parse(gw.send("GET", "/api/maps/config").body);
    ASSERT_EQ(later["maxZoom"], 12);
    ASSERT_EQ(later["googleApiKey"], "");

    const auto restored = gw.send("POST", "/api/config/restore",
                                  json{{"backup", json::parse(sealed.body)}, {"passphrase", passphrase}}.dump());
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(savedMaps(gw)["maxZoom"], 17);
    const auto runtime = gw.send("GET", "/api/maps/config");
    ASSERT_EQ(runtime.status, 200) << runtime.body;
    const json view = json::parse(runtime.body);
    EXPECT_EQ(view["maxZoom"], 17) << view;
    EXPECT_EQ(view["onlineHosts"], json::array({"https://backed.example"})) << view;
    EXPECT_EQ(view["googleApiKey"], "g-key-backed") << view;
    const std::string policy = runtime.header("content-security-policy");
    EXPECT_NE(policy.find("https://backed.example"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("https://later.example"), std::string::npos) << policy;
    EXPECT_EQ(json::parse(gw.send("GET", "/api/config/maps").body)["maps"]["maxZoom"], 17);
}

// The map settings save installs what it wrote, and a project save leaves the section as it was:
// neither is said to take the settings up from the saved configuration.
TEST(MapApiProcess, OnlyAChangedSectionIsTakenUpFromTheSave) {
    SignedInGateway gw;
    const auto takenUp = [&gw] {
        const std::string out = gw.process->out();
        int n = 0;
        for (auto at = out.find("Map settings taken up"); at != std::string::npos;
             at = out.find("Map settings taken up", at + 1))
            ++n;
        return n;
    };
    ASSERT_EQ(gw.send("GET", "/api/maps/config").status, 200);
    ASSERT_EQ(gw.send("PUT", "/api/config/maps", json{{"source", "none"}, {"maxZoom", 14}}.dump()).status, 200);
    ASSERT_TRUE(gw.process->waitForOutput("Map tile source set to 'none'"));
    ASSERT_EQ(gw.send("POST", "/api/projects/Plant", json{{"screens", json::array()}}.dump()).status, 200);
    ASSERT_TRUE(gw.process->waitForOutput("Project 'Plant' saved/updated"));
    EXPECT_EQ(json::parse(gw.send("GET", "/api/maps/config").body)["maxZoom"], 14);
    EXPECT_EQ(takenUp(), 0) << gw.process->out();
}

HttpReply uploadPack(const SignedInGateway& gw, const std::string& name, const std::string& file) {
    return httpRequest(gw.url("/api/maps/packs/" + name), {"-X", "PUT", "-H", "Authorization: Bearer " + gw.token,
                                                          "-H", "Content-Type: application/octet-stream",
                                                          "--data-binary", "@" + file});
}

std::vector<std::string> mapsFolderNames(const SignedInGateway& gw) {
    std::vector<std::string> names;
    const fs::path folder = fs::path(gw.dir.path()) / "maps";
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MapApiProcess, PacksAreCheckedBeforeTheyReplaceAnything) {
    SignedInGateway gw;
    const std::string mbtiles = gw.dir / "site-upload.mbtiles";
    makeMbtiles(mbtiles, rasterPackSql());
    auto r = uploadPack(gw, "site.mbtiles", mbtiles);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["valid"], true);
    r = gw.send("GET", "/api/maps/packs");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)[0]["name"], "site.mbtiles");

    const std::string text = gw.dir / "notes.txt";
    spit(text, "just some words, not a database of tiles at all");
    r = uploadPack(gw, "x.mbtiles", text);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(mapError(r).starts_with("cannot open pack: ")) << r.body;
    // A bad upload under the name in use leaves the pack as it was.
    EXPECT_EQ(uploadPack(gw, "site.mbtiles", text).status, 400);
    EXPECT_EQ(mapsFolderNames(gw), std::vector<std::string>{"site.mbtiles"});
    EXPECT_EQ(slurp(fs::path(gw.dir.path()) / "maps" / "site.mbtiles"), slurp(mbtiles));

    spit(gw.dir / "empty", "");
    EXPECT_EQ(mapError(uploadPack(gw, "y.mbtiles", gw.dir / "empty")), "Empty upload");
    for (const std::string bad : {"..%2Fx.mbtiles", "a%5Cb.mbtiles", "x.mbtiles.part"}) {
        EXPECT_EQ(uploadPack(gw, bad, mbtiles).status, 400) << bad;
        EXPECT_EQ(gw.send("DELETE", "/api/maps/packs/" + bad).status, 400) << bad;
    }

    ASSERT_EQ(gw.send("PUT", "/api/config/maps", json{{"source", "offline"}, {"offlinePack", "site.mbtiles"}}.dump()).status,
              200);
    r = gw.send("DELETE", "/api/maps/packs/site.mbtiles");
    EXPECT_EQ(r.status, 409);
    ASSERT_EQ(gw.send("PUT", "/api/config/maps", json{{"source", "none"}}.dump()).status, 200);
    EXPECT_EQ(gw.send("DELETE", "/api/maps/packs/site.mbtiles").body, "{}");
    EXPECT_EQ(mapError(gw.send("DELETE", "/api/maps/packs/site.mbtiles")), "Pack not found: site.mbtiles");
}

// A pack's title is the file's own bytes: one in Latin-1 is answered with the bad byte
// replaced, upload after upload (more than may run at once), and the pack is listed.
TEST(MapApiProcess, APackTitledInLatin1IsAnsweredEveryTime) {
    SignedInGateway gw;
    const std::string latin1 = gw.dir / "latin1.mbtiles";
    makeMbtiles(latin1, "CREATE TABLE metadata (name TEXT, value TEXT);"
                        "INSERT INTO metadata VALUES ('format','png'),('name',CAST(X'5AFC72696368' AS TEXT));"
                        "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER,"
                        " tile_data BLOB);"
                        "INSERT INTO tiles VALUES (1, 0, 1, X'89504E470D0A1A0A0001');");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto r = httpRequest(gw.url("/api/maps/packs/zurich.mbtiles"),
                                   {"-X", "PUT", "--max-time", "30", "-H", "Authorization: Bearer " + gw.token,
                                    "--data-binary", "@" + latin1});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(json::parse(r.body)["title"], "Z\xEF\xBF\xBDrich");
    }
    const auto listed = gw.send("GET", "/api/maps/packs");
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(json::parse(listed.body)[0]["name"], "zurich.mbtiles");
}

struct ThreadTime {
    std::string name;
    std::string waitsIn;  // the kernel function it sleeps in; "0" where the kernel hides it
    std::string syscall;  // the call it sleeps in, by number; empty where the kernel hides it
    long ticks = 0;       // CPU time, user and system
    bool readable() const { return (!waitsIn.empty() && waitsIn != "0") || !syscall.empty(); }
    bool waitsForEvents() const {
        if (waitsIn == "do_epoll_wait") return true;
        for (const long call : {
#ifdef SYS_epoll_wait
                 long{SYS_epoll_wait},
#endif
                 long{SYS_epoll_pwait}})
            if (syscall == std::to_string(call)) return true;
        return false;
    }
};

// Every thread of a process by its id.
std::map<std::string, ThreadTime> threadTimes(int pid) {
    std::map<std::string, ThreadTime> times;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string stat = slurp(task.path() / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        // After the name: the state and ten more fields, then the user and system times.
        for (int i = 0; i < 11 && rest >> field; ++i) {
        }
        rest >> utime >> stime;
        std::istringstream call(slurp(task.path() / "syscall"));
        std::string number;
        call >> number;
        if (number.find_first_not_of("0123456789") != std::string::npos) number.clear();  // "running"
        times[task.path().filename().string()] = {stat.substr(open + 1, close - open - 1),
                                                  slurp(task.path() / "wchan"), number, utime + stime};
    }
    return times;
}

// A pack whose body came whole (chunked, so not handed off by the front end) is stored and
// checked off the web server's loops: one that keeps the check busy to its deadline spends
// that time on a worker, and the answers are those of any upload.
TEST(MapApiProcess, APackSentWholeIsCheckedOffTheLoops) {
    SignedInGateway gw;
    const std::string good = gw.dir / "good.mbtiles";
    makeMbtiles(good, rasterPackSql());
    // Short metadata values that each take much work to compute, within the value cap: reading
    // the rows runs into the check's deadline.
    const std::string busy = gw.dir / "busy.mbtiles";
    makeMbtiles(busy, "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
                      "CREATE TABLE metadata (name TEXT);"
                      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 1024)"
                      " INSERT INTO metadata (name) SELECT 'k' || n FROM r;"
                      // Added after the rows, so that making the pack computes none of them.
                      "ALTER TABLE metadata ADD COLUMN value TEXT AS"
                      " (length(replace(printf('%.*c', 1000000 + length(name), 'x'), 'x', 'y')));");
    const auto put = [&](const std::string& name, const std::string& file) {
        return httpRequest(gw.url("/api/maps/packs/" + name),
                           {"-X", "PUT", "--max-time", "60", "-H", "Authorization: Bearer " + gw.token, "-H",
                            "Transfer-Encoding: chunked", "--data-binary", "@" + file});
    };
    auto r = put("site.mbtiles", good);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["valid"], true);
    EXPECT_EQ(slurp(fs::path(gw.dir.path()) / "maps" / "site.mbtiles"), slurp(good));

    const int pid = gw.process->pid();
    const auto before = threadTimes(pid);
    r = put("busy.mbtiles", busy);
    const auto after = threadTimes(pid);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(mapError(r).starts_with("cannot open pack: ")) << r.body;
    EXPECT_EQ(mapsFolderNames(gw), std::vector<std::string>{"site.mbtiles"});
    // The thread that spent the check's time is not one of the loops (waiting for events when
    // idle; a worker started from a loop shares its name), whose work for the request itself
    // is small beside it.
    long loops = 0, busiestOther = 0;
    int loopThreads = 0;
    std::string spent;
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        const long used = now.ticks - (was == before.end() ? 0 : was->second.ticks);
        const bool loop = was != before.end() && was->second.name == "DrogonIoLoop" && was->second.waitsForEvents();
        loopThreads += loop;
        if (loop) loops += used;
        else busiestOther = std::max(busiestOther, used);
        if (used > 0) spent += tid + " " + now.name + (loop ? " (loop) " : " ") + std::to_string(used) + "; ";
    }
    // With no loop told apart, the comparison below would hold whatever thread did the work.
    if (loopThreads == 0) {
        if (std::none_of(before.begin(), before.end(), [](const auto& t) { return t.second.readable(); }))
            GTEST_SKIP() << "The kernel hides where the gateway's threads wait (wchan, syscall): the loops "
                            "cannot be told from the workers here";
        FAIL() << "No thread of the gateway was told as a loop: " << spent;
    }
    EXPECT_GT(busiestOther, loops) << spent;
}

long peakRssKb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

TEST(MapApiProcess, LargePacksComeInOnlyAfterTheirCallerAndLengthPassed) {
    const int httpsPort = freeTcpPort();
    // Up to 8 GiB for packs must not lift any route's limit before its caller is known.
    SignedInGateway gw(json{{"maps", {{"maxPackMb", 8192}}}, {"kestor", {{"tlsDisable", false}, {"httpsPort", httpsPort}}}});
    const std::string https = "https://127.0.0.1:" + std::to_string(httpsPort);
    const std::string filler = gw.dir / "filler.bin";
    spit(filler, std::string(48u << 20, 'x'));
    const std::string big = gw.dir / "big.mbtiles";
    makeMbtiles(big, "CREATE TABLE metadata (name TEXT, value TEXT); INSERT INTO metadata VALUES ('format','png');"
                     "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 24)"
                     " INSERT INTO tiles SELECT 1, i, 1, zeroblob(1000000) FROM n;");
    ASSERT_GT(fs::file_size(big), 21u << 20);  // above the web server's own limit
    const int pid = gw.process->pid();
    const long peakBefore = peakRssKb(pid);
    const auto put = [&](const std::string& base, const std::string& file, std::vector<std::string> extra) {
        std::vector<std::string> args = {"-X", "PUT", "--max-time", "60", "--data-binary", "@" + file};
        args.insert(args.end(), extra.begin(), extra.end());
        return httpRequest(base + "/api/maps/packs/big.mbtiles", args);
    };
    const std::string auth = "Authorization: Bearer " + gw.token;

    // Strangers are turned away before their bodies, with or without "Expect: 100-continue".
    for (const std::vector<std::string>& how : {std::vector<std::string>{}, {"-H", "Expect:"}}) {
        for (const std::string& base : {gw.url(""), https}) {
            const auto r = put(base, filler, how);
            EXPECT_EQ(r.status, 401) << base << " " << how.size();
        }
    }
    // Every other route keeps the web server's small limit.
    EXPECT_EQ(httpRequest(gw.url("/api/auth/login"), {"-X", "POST", "--data-binary", "@" + filler}).status, 413);
    EXPECT_LT(peakRssKb(pid) - peakBefore, 24 * 1024) << "KiB more at the peak";

    // A pack above the web server's limit comes in whole once its caller is checked.
    auto r = put(gw.url(""), big, {"-H", auth});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["valid"], true);
    EXPECT_EQ(slurp(fs::path(gw.dir.path()) / "maps" / "big.mbtiles"), slurp(big));
    r = put(https, big, {"-H", auth, "-H", "Expect:"});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");

    // A client that leaves in the middle leaves nothing behind: no part file, the pack as it was.
    {
        Process slow({"/usr/bin/curl", "-s", "-X", "PUT", "--limit-rate", "2M", "-H", auth, "--data-binary", "@" + big,
                      gw.url("/api/maps/packs/big.mbtiles")});
        const auto partFiles = [&] {
            std::size_t n = 0;
            for (const auto& e : fs::directory_iterator(fs::path(gw.dir.path()) / "maps"))
                n += e.path().extension() == ".part";
            return n;
        };
        ASSERT_TRUE(gw.process->waitForOutputMatching([&](const std::string&) { return partFiles() == 1; }));
        slow.signal(SIGKILL);
        EXPECT_TRUE(gw.process->waitForOutput("[MapController] The upload of 'big.mbtiles' ended after "));
        EXPECT_EQ(partFiles(), 0u);
        EXPECT_EQ(slurp(fs::path(gw.dir.path()) / "maps" / "big.mbtiles"), slurp(big));
    }

    // A lower limit applies at once, and is answered, not reset.
    ASSERT_EQ(gw.send("PUT", "/api/config/maps", json{{"maxPackMb", 10}}.dump()).status, 200);
    for (const std::vector<std::string>& how : {std::vector<std::string>{"-H", auth}, {"-H", auth, "-H", "Expect:"}}) {
        for (const std::string& base : {gw.url(""), https}) {
            r = put(base, big, how);
            EXPECT_EQ(r.status, 413) << base << " " << how.size();
            EXPECT_EQ(mapError(r),
                      "Map file exceeds the upload limit (10 MB, set under Maps); copy larger files into the "
                      "gateway's maps folder instead")
                << base;
        }
    }
    EXPECT_EQ(mapsFolderNames(gw), std::vector<std::string>{"big.mbtiles"});
    EXPECT_EQ(gw.send("GET", "/health", "", false).status, 200);
}

TEST(MapApiProcess, PmtilesAreServedInByteRanges) {
    SignedInGateway gw;
    const fs::path folder = fs::path(gw.dir.path()) / "maps";
    fs::create_directories(folder);
    makePmtiles((folder / "city.pmtiles").string(), {"--size", "20971520"});
    const std::string url = gw.url("/api/maps/pmtiles/city.pmtiles");
    const std::string auth = "Authorization: Bearer " + gw.token;

    auto r = httpRequest(url, {"-H", auth, "-r", "0-126"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "bytes 0-126/20971520");
    EXPECT_EQ(r.body.size(), 127u);
    EXPECT_TRUE(r.body.starts_with("PMTiles"));
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    EXPECT_EQ(r.header("cache-control"), "private, max-age=3600");
    EXPECT_FALSE(r.header("etag").empty());
    r = httpRequest(url, {"-H", auth});
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.header("content-range"), "bytes */20971520");
    r = httpRequest(url, {"-H", auth, "-r", "0-"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "bytes 0-8388607/20971520");
    EXPECT_EQ(r.body.size(), 8388608u);

    spit(folder / "tiny.pmtiles", "abcde");
    r = httpRequest(gw.url("/api/maps/pmtiles/tiny.pmtiles"), {"-H", auth, "-r", "-4"});
    EXPECT_EQ(r.body, "bcde");
    EXPECT_EQ(r.header("content-range"), "bytes 1-4/5");
    // A malformed range gets the whole file, not its tail.
    for (const char* malformed : {"Range: bytes= 0-1", "Range: bytes=x-4"}) {
        r = httpRequest(gw.url("/api/maps/pmtiles/tiny.pmtiles"), {"-H", auth, "-H", malformed});
        EXPECT_EQ(r.status, 200) << malformed;
        EXPECT_EQ(r.body, "abcde") << malformed;
    }
    r = httpRequest(gw.url("/api/maps/pmtiles/tiny.pmtiles"), {"-H", auth, "-I"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-length"), "5");
    EXPECT_EQ(mapError(gw.send("GET", "/api/maps/pmtiles/site.mbtiles")), "Not a .pmtiles file name");
    EXPECT_EQ(mapError(gw.send("GET", "/api/maps/pmtiles/gone.pmtiles")), "Map not found: gone.pmtiles");

    // The street map in use shows in the runtime configuration.
    ASSERT_EQ(gw.send("PUT", "/api/config/maps", json{{"source", "vector"}, {"offlinePack", "city.pmtiles"}}.dump()).status,
              200);
    const json runtime = json::parse(gw.send("GET", "/api/maps/config").body);
    EXPECT_EQ(runtime["pack"], "city.pmtiles");
    EXPECT_EQ(runtime["packMaxZoom"], 14);
    EXPECT_EQ(runtime["attribution"], "\xC2\xA9 OpenStreetMap contributors");
}

}  // namespace
}  // namespace ostrel::test

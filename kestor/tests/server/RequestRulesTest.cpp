/*
 * Checks the rules that judge a request from its text, by calling them directly with no server
 * running. Most tests are tables of inputs with the expected decision, covering path checks, the
 * HTTPS-only choice, loopback addresses, the content security policy and the Allow header. The
 * kept policy texts are compared with freshly built ones, so the builder, whose output is pinned
 * as exact text in its own test, serves as their reference. The web root test needs real
 * directories and a symbolic link, which it makes in a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/AllowedMethods.h"
#include "server/RequestRules.h"
#include "support/Process.h"

using namespace ostrel::api;

// True means rejected. Two dots are refused when they are a whole segment, raw, encoded or mixed
// as in `%2e.`, while `..b` and `...` are ordinary names and a single dot passes. Backslashes and
// control characters are refused in both forms too. A broken escape such as `/a%2` or `/100%` is
// no reason to reject.
TEST(RequestRules, PathCheckRefusesTraversalRawAndEncoded) {
    const std::pair<const char*, bool> cases[] = {
        {"/a/../b", true},       {"/..", true},        {"/a/..", true},        {"/a\\b", true},
        {"/a\tb", true},         {"/a\x7f", true},     {"/a/%2e%2e/b", true},  {"/a/%2E%2e", true},
        {"/a%5cb", true},        {"/%2e./x", true},    {"/a%09b", true},       {"/a/..b", false},
        {"/a/.../b", false},     {"/./x", false},      {"/a/%2e/b", false},    {"/screens/boiler", false},
        {"/a%2", false},         {"/100%", false},     {"/", false},
    };
    for (const auto& [path, rejected] : cases) {
        EXPECT_EQ(isRejectedRequestPath(path), rejected) << path;
    }
}

TEST(RequestRules, HttpsOnlyDecisions) {
    using Kind = HttpsOnlyDecision::Kind;
    // The three flags stand for the rule being switched on, the request already using TLS, and a
    // loopback peer. The port in the Host text, 8080, is replaced by the HTTPS port 8443. A space
    // becomes `%20` in path and query, and the `#` becomes `%23`, since a raw one would start a
    // fragment and cut the query short.
    auto d = decideHttpsOnly(true, false, false, 8443, "plant.example:8080", "/screens/a b", "x=1 2#3");
    EXPECT_EQ(d.kind, Kind::Redirect);
    EXPECT_EQ(d.location, "https://plant.example:8443/screens/a%20b?x=1%202%233");

    // The colons inside the brackets belong to the address, so only the part after `]` is replaced
    // as the port. An empty query adds no question mark.
    d = decideHttpsOnly(true, false, false, 8443, "[fe80::1]:8080", "/", "");
    EXPECT_EQ(d.location, "https://[fe80::1]:8443/");

    // API and WebSocket paths are refused with a message where a page would be redirected.
    d = decideHttpsOnly(true, false, false, 8443, "plant:8080", "/api/tags", "");
    EXPECT_EQ(d.kind, Kind::Refuse);
    EXPECT_EQ(d.message, "This gateway accepts HTTPS only. Use https on port 8443.");
    EXPECT_EQ(decideHttpsOnly(true, false, false, 8443, "plant", "/ws/tags", "").kind, Kind::Refuse);
    // The path `/` would normally redirect, but a host with a space cannot form a usable location,
    // so the decision falls back to a refusal.
    EXPECT_EQ(decideHttpsOnly(true, false, false, 8443, "bad host", "/", "").kind, Kind::Refuse);

    // Not applied: health, loopback peers, TLS, switched off, no HTTPS port.
    EXPECT_EQ(decideHttpsOnly(true, false, false, 8443, "plant", "/health", "").kind, Kind::None);
    EXPECT_EQ(decideHttpsOnly(true, false, true, 8443, "plant", "/api/tags", "").kind, Kind::None);
    EXPECT_EQ(decideHttpsOnly(true, true, false, 8443, "plant", "/api/tags", "").kind, Kind::None);
    EXPECT_EQ(decideHttpsOnly(false, false, false, 8443, "plant", "/api/tags", "").kind, Kind::None);
    EXPECT_EQ(decideHttpsOnly(true, false, false, 0, "plant", "/api/tags", "").kind, Kind::None);
}

TEST(RequestRules, LoopbackAddresses) {
    for (const char* a : {"127.0.0.1", "127.8.9.10", "::1", "[::1]", "::ffff:127.0.0.1"}) EXPECT_TRUE(isLoopbackAddressText(a)) << a;
    // The check reads address text and resolves no names, so `localhost` is false, and so is empty
    // text.
    for (const char* a : {"10.0.0.1", "::2", "localhost", ""}) EXPECT_FALSE(isLoopbackAddressText(a)) << a;
}

TEST(RequestRules, ContentSecurityPolicy) {
    const std::string plain = buildContentSecurityPolicy("gw.local:8443", {}, false);
    // The full text is compared, so a change to the order or spacing of the directives fails here
    // as well as a change of source.
    EXPECT_EQ(plain,
              "default-src 'none'; script-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; font-src 'self' "
              "data:; img-src 'self' data: blob:; media-src 'self'; object-src 'self' blob:; frame-src 'self' blob:; "
              "worker-src 'self' blob:; child-src 'self' blob:; connect-src 'self' ws://gw.local:8443 "
              "wss://gw.local:8443; manifest-src 'self'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'");
    EXPECT_EQ(plain.find("google"), std::string::npos);
    // A bracketed IPv6 host gives no WebSocket sources; tile origins come once each.
    const std::string v6 = buildContentSecurityPolicy("[::1]:8443", {"https://tiles.a", "https://tiles.a", "https://b:81"}, false);
    // The semicolon straight after 'self' is what shows that no WebSocket source follows.
    EXPECT_NE(v6.find("connect-src 'self'; "), std::string::npos);
    EXPECT_NE(v6.find("img-src 'self' data: blob: https://tiles.a https://b:81;"), std::string::npos);
    EXPECT_NE(buildContentSecurityPolicy("h", {}, true).find("https://maps.googleapis.com"), std::string::npos);
}

// The kept texts follow every input: a changed map setting or another host never gets an earlier reply's header.
TEST(RequestRules, KeptContentSecurityPolicyFollowsItsInputs) {
    struct Case {
        std::string host;
        std::vector<std::string> tiles;
        bool google;
    };
    // Neighbouring cases differ in one input where possible, and the first case returns as the
    // fifth after others with the same host. The two 300-character hosts differ by a final `x`, so
    // a lookup that compared only the start of a host would return the wrong text.
    std::vector<Case> cases = {
        {"gw.local:8443", {}, false},
        {"gw.local:8443", {}, true},
        {"gw.local:8443", {"https://tiles.a"}, true},
        {"gw.local:8443", {"https://tiles.a", "https://b:81"}, true},
        {"gw.local:8443", {}, false},
        {"10.0.0.5", {}, false},
        {"[::1]:8443", {"https://tiles.a"}, false},
        {"", {}, false},
        {std::string(300, 'h'), {}, false},
        {std::string(300, 'h') + "x", {}, false},
    };
    // With these twelve hosts there are 22 cases per round, and the Google setting alternates from
    // host to host.
    for (int i = 0; i < 12; ++i) cases.push_back({"host" + std::to_string(i), {}, i % 2 == 0});
    // Twice over: the second round finds some texts kept and others pushed out.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            EXPECT_EQ(contentSecurityPolicyFor(c.host, c.tiles, c.google), buildContentSecurityPolicy(c.host, c.tiles, c.google))
                << c.host.substr(0, 20) << " " << c.tiles.size() << " " << c.google;
        }
    }
}

TEST(RequestRules, WebRootContainmentAndDirectoryIndex) {
    ostrel::test::TempDir dir;
    const std::filesystem::path root = dir / "dist";
    std::filesystem::create_directories(root / "manual");
    std::filesystem::create_directories(root / "empty");
    std::ofstream(root / "manual" / "index.html") << "m";
    std::filesystem::create_directory_symlink(root / "manual", root / "linked");

    EXPECT_TRUE(isInsideWebRoot(root, root / "manual/index.html"));
    EXPECT_TRUE(isInsideWebRoot(root.string() + "/", root / "a"));
    EXPECT_FALSE(isInsideWebRoot(root, root / "../secret"));
    // `dist2` begins with the same letters as `dist`, so a plain string prefix test would wrongly
    // accept it; the comparison has to respect whole path components.
    EXPECT_FALSE(isInsideWebRoot(root, dir / "dist2/x"));
    // An empty root contains nothing, where a prefix test would accept every path.
    EXPECT_FALSE(isInsideWebRoot("", root / "a"));

    using Kind = DirectoryIndex::Kind;
    // The redirect adds the closing slash so that relative links in the index page resolve inside
    // the folder and not beside it.
    EXPECT_EQ(resolveDirectoryIndex(root, "/manual").kind, Kind::Redirect);
    EXPECT_EQ(resolveDirectoryIndex(root, "/manual").target, "/manual/");
    const auto file = resolveDirectoryIndex(root, "/manual/");
    EXPECT_EQ(file.kind, Kind::File);
    // Both sides are canonical, so the comparison holds even when the temporary directory is
    // itself reached through a link.
    EXPECT_EQ(std::filesystem::path(file.target), std::filesystem::weakly_canonical(root / "manual/index.html"));
    // The web root's own absolute path behind a second slash: never a
    // scheme-relative redirect.
    const std::string absolute = "/" + std::filesystem::weakly_canonical(root / "manual").string();
    EXPECT_EQ(resolveDirectoryIndex(root, absolute).kind, Kind::None);
    // Leading slashes are folded into one. A Location of `//manual` would send a browser to a host
    // called manual.
    EXPECT_EQ(resolveDirectoryIndex(root, "//manual").target, "/manual/");
    EXPECT_EQ(resolveDirectoryIndex(root, "///manual").target, "/manual/");
    // None covers the root itself, a path without a leading slash, a folder without an index file,
    // a missing one and one with dot segments. `/linked` is refused although its target lies
    // inside the root and has an index.
    for (const char* p : {"/", "//", "", "manual", "/empty", "/missing", "/linked", "/manual/../manual"}) {
        EXPECT_EQ(resolveDirectoryIndex(root, p).kind, Kind::None) << p;
    }
}

TEST(RequestRules, AllowHeaderOfRefusedMethods) {
    // The methods of one path are registered as separate entries, with DELETE before GET and PUT
    // before POST in places, to show that the header's order does not follow registration.
    const AllowedMethods allowed({{"/api/tags", "GET"},
                                  {"/api/tags", "POST"},
                                  {"/api/tags", "OPTIONS"},
                                  {"/api/tags/(\\[.+)", "DELETE"},
                                  {"/api/tags/(\\[.+)", "GET"},
                                  {"/api/projects/{1}/assets/{2}", "PUT"},
                                  {"/api/projects/{1}/assets/{2}", "POST"},
                                  {"/health", "GET"}});
    EXPECT_EQ(allowed.allowHeader("/api/tags"), "GET, POST, OPTIONS");
    // The regular expression takes the rest of the path, slash included, and GET comes out ahead
    // of DELETE although it was added second.
    EXPECT_EQ(allowed.allowHeader("/api/tags/[default]a/b"), "GET, DELETE");
    EXPECT_EQ(allowed.allowHeader("/api/projects/P/assets/logo.png"), "POST, PUT");
    // Patterns must match the whole path: the second placeholder has nothing to take here, and
    // `/healthy` below is not covered by `/health`. No match gives an empty text.
    EXPECT_EQ(allowed.allowHeader("/api/projects/P/assets"), "");
    EXPECT_EQ(allowed.allowHeader("/healthy"), "");
}

// The sign-in side of the real gateway: commissioning, password sign-in,
// refresh and logout, two-step sign-in with codes from oathtool, single
// sign-on against a small provider on loopback, signed writes and the boot
// check of the signature chain.
#include "support/Eventually.h"
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/AuditHold.h"
#include "support/HeldRequests.h"
#include "support/Http.h"
#include "support/Process.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Both paths come from the build helpers, so the tests run the built gateway binary and take the
// provider script from the source tree, whatever the working directory is.
const std::string kSignInBin = ostrel::test::kestorBinary();
const std::string kProvider = ostrel::test::sourceDir() + "/kestor/tests/support/oidc_provider.py";

// Runs one command line through the shell and gives back its standard output without trailing line
// ends, so a one-row query compares equal to a plain "1". Line ends between rows stay. The exit
// status is dropped, so a command that fails shows only through the text it printed.
std::string shell(const std::string& command) {
    const auto r = runProcess({"/bin/sh", "-c", command});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// One gateway under test: a temporary data directory, a port and the running process. A test
// writes the project file first if it needs more than the default, then calls start() and
// commission(), and only then login(), since there is no account before that. The directory and
// the port outlive the process, so stop() followed by start() boots a new process on the same
// databases; the tests of the signature chain rely on that.
struct SignInGateway {
    TempDir dir;
    // Picked once per fixture, because both the project file and url() use it; a restart has to
    // listen on the same port.
    int port = freeTcpPort();
    std::unique_ptr<Process> process;

    SignInGateway() { writeProject(json::object()); }

    // Overwrites the project file with the listener settings plus the given top-level keys. The
    // merge is shallow: an extra "kestor" object would replace the whole block, port included, and
    // url() would then point at the wrong place. The file has to be written before start(). The
    // temporary stream is closed at the end of the statement, so the text is on disk when this
    // returns.
    void writeProject(const json& extra) {
        json doc = {{"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}}};
        doc.update(extra);
        std::ofstream(dir / "ostrel_project.json") << doc.dump(2);
    }
    // Starts the binary on the data directory and returns once it reports its gate open, so
    // requests can follow at once. The assertion ends only this function, not the calling test,
    // because a fatal gtest failure just returns from the function it is in.
    void start(std::map<std::string, std::string> env = {}) {
        // These emplace calls fill in blanks for variables the caller has not set; emplace leaves
        // an existing key alone, so a test's own value wins over the default here.
        env.emplace("OSTREL_LOG_PATH", "");
        env.emplace("OSTREL_PROJECT", "");
        env.emplace("OSTREL_WEB_DIST", "");
        env.emplace("OSTREL_ESIGNATURE_HMAC_KEY", "");
        process = std::make_unique<Process>(std::vector<std::string>{kSignInBin, "--data-dir", dir.path()}, env);
        ASSERT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
    }
    // Asks for an orderly end with SIGTERM and returns the exit status; the tests expect 0. It has
    // to come before a test edits the databases, so that the gateway is no longer using them.
    int stop() {
        process->signal(SIGTERM);
        return process->wait();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // Sends the body as JSON. An empty token means no Authorization header at all, which is how
    // the tests make an unauthenticated request. The extra arguments go last and are handed to the
    // HTTP helper as they are, for instance "-H" and a header line.
    HttpReply post(const std::string& path, const json& body, const std::string& token = {},
                   std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json", "-d", body.dump()};
        if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
        args.insert(args.end(), extra.begin(), extra.end());
        return httpRequest(url(path), args);
    }
    HttpReply get(const std::string& path, const std::string& token = {}) const {
        std::vector<std::string> args;
        if (!token.empty()) args = {"-H", "Authorization: Bearer " + token};
        return httpRequest(url(path), args);
    }

    // Reads the commissioning token from the file the gateway leaves in its data directory. Only a
    // line of exactly four spaces and 64 lowercase hex digits matches, so the prose around it is
    // skipped. The result is empty when the file is missing or has no such line.
    std::string firstBootToken() const {
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line;
        const std::regex hex("^    ([0-9a-f]{64})$");
        std::smatch m;
        while (std::getline(in, line)) {
            if (std::regex_match(line, m, hex)) return m[1];
        }
        return {};
    }

    // Commissions "admin" with the token from the file.
    void commission() {
        // The token travels in a header here; the body field "token" is the other way to send it,
        // used by the short-password case of the first test. Success is 201, and it works once per
        // gateway.
        const auto r = post("/api/commissioning/admin", {{"username", "admin"}, {"password", "correct horse"}}, {},
                            {"-H", "X-Ostrel-Commissioning-Token: " + firstBootToken()});
        ASSERT_EQ(r.status, 201) << r.body;
    }
    // Returns the parsed reply, not just the token. Once two-step sign-in is on, a correct
    // password also answers 200, but with a challenge and no "token", so callers that need a
    // session use this only for accounts without a second factor.
    json login(const std::string& user = "admin", const std::string& password = "correct horse") const {
        const auto r = post("/api/auth/login", {{"username", user}, {"password", password}});
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    // Runs a statement with the sqlite3 tool against a database in the data directory. The
    // statement sits inside double quotes in the shell, so it may hold single quotes, as SQL
    // strings do, but no double quotes, dollar signs or backticks. Columns are joined with || in
    // the queries, to give one comparable line per row.
    std::string sql(const std::string& db, const std::string& statement) const {
        return shell("sqlite3 '" + (dir / db) + "' \"" + statement + "\"");
    }
};

// Computes the code for a base32 secret at the present time plus an offset. Codes change every 30
// seconds, so 30 gives the next window's code and -30 the previous one's.
std::string totp(const std::string& secret, int offsetSeconds = 0) {
    return shell("oathtool --totp -b -N '" + std::to_string(offsetSeconds) + " seconds' " + secret);
}

}  // namespace

TEST(SignInProcess, CommissioningNeedsTheTokenFromEveryAddress) {
    SignInGateway gw;
    gw.start();
    ASSERT_TRUE(gw.process->waitForOutput("*** OSTREL KESTOR IS NOT COMMISSIONED ***"));
    const std::string token = gw.firstBootToken();
    ASSERT_EQ(token.size(), 64u);
    // The token is also printed on the console, with the same four-space indent as in the file.
    EXPECT_NE(gw.process->out().find("    " + token), std::string::npos);
    // Masked to the permission bits, the file must be readable and writable by its owner and by
    // nobody else (0600), because its content is enough to create the first administrator.
    EXPECT_EQ(std::filesystem::status(gw.dir / "ostrel_first_boot.txt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto state = gw.get("/api/commissioning");
    EXPECT_EQ(state.header("cache-control"), "no-store");
    EXPECT_EQ(json::parse(state.body), json({{"commissioned", false}, {"minPasswordLength", 8}, {"tokenRequired", true}}));

    // Loopback without the token is refused and counted like any address.
    auto r = gw.post("/api/commissioning/admin", {{"username", "admin"}, {"password", "correct horse"}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(json::parse(r.body)["code"], "COMMISSIONING_TOKEN_REQUIRED");
    // A valid token with a password that is too short is a 400 and does not use the token up: the
    // same token commissions the gateway further down. This attempt also leaves no row in the
    // audit list checked at the end.
    r = gw.post("/api/commissioning/admin", {{"username", "admin"}, {"password", "short"}, {"token", token}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["error"], "The password must be at least 8 characters.");
    r = gw.post("/api/commissioning/admin", {{"username", "admin"}, {"password", "correct horse"}}, {},
                {"-H", "X-Ostrel-Commissioning-Token: " + std::string(64, '0')});
    EXPECT_EQ(json::parse(r.body)["code"], "COMMISSIONING_TOKEN_INVALID");

    gw.commission();
    EXPECT_EQ(json::parse(gw.get("/api/commissioning").body), json({{"commissioned", true}}));
    // Even the token that worked before is refused now, and with 409 instead of 401: the gateway
    // being commissioned already decides the answer.
    r = gw.post("/api/commissioning/admin", {{"username", "other"}, {"password", "correct horse"}}, {},
                {"-H", "X-Ostrel-Commissioning-Token: " + token});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(json::parse(r.body)["code"], "COMMISSIONING_CLOSED");
    // A refusal's row is queued, not waited for.
    const auto rows = [&] {
        // Ordering by rowid gives the rows in the order they were inserted, which lets the test
        // compare the whole history as one string.
        return gw.sql("ostrel_audit.db", "SELECT result || ':' || target FROM audit_events WHERE action = "
                                         "'COMMISSION_GATEWAY' ORDER BY rowid");
    };
    // Four rows for five attempts: no token, wrong token, the success with its user name, then the
    // closed gateway. The query is repeated until they match, and on failure it runs once more for
    // the message.
    EXPECT_TRUE(eventually([&] {
        return rows() == "failure:COMMISSIONING_TOKEN_REQUIRED\nfailure:COMMISSIONING_TOKEN_INVALID\nsuccess:admin\n"
                         "failure:COMMISSIONING_CLOSED";
    })) << rows();
}

// With the audit writer held on commissioning rows, refusals from 32 addresses and the request
// that commissions the gateway, each on a connection of its own, leave /health answered. The
// refusals are answered meanwhile; the one that commissions only once its row is stored.
TEST(SignInProcess, CommissioningWaitingForTheAuditTrailHoldsNoEventLoop) {
    SignInGateway gw;
    // The pause is tied to this one action name, so it is the commissioning rows that are held
    // back in the writer.
    gw.start({{"OSTREL_TEST_AUDIT_PAUSE", "COMMISSION_GATEWAY"}});
    const std::string admin = json{{"username", "admin"}, {"password", "correct horse"}}.dump();
    std::vector<HeldRequests::Request> refused;
    for (int i = 0; i < 32; ++i)
        refused.push_back({"POST", "/api/commissioning/admin", admin, "127.0.0." + std::to_string(2 + i)});
    HeldRequests refusals(gw.port, "", refused);
    // Answered first: a refusal that reached the gateway after the commissioning request would
    // rightly be told it is closed (409). Their rows are held as well, so the writer is paused.
    ASSERT_TRUE(refusals.answeredWithin(refused.size(), std::chrono::seconds(60))) << refusals.answered();
    // The token can be read only after start(), since the gateway writes the file while booting.
    // The header is given as raw request text and so carries its own line end.
    HeldRequests commissioning(gw.port, "", {{"POST", "/api/commissioning/admin", admin, "",
                                              "X-Ostrel-Commissioning-Token: " + gw.firstBootToken() + "\r\n"}});
    // The callback states the other half of the rule: the commissioning request must still be
    // without an answer, because a success may not be reported before its row is stored.
    expectAuditWaitsHoldNoEventLoop(*gw.process, gw.port, {&refusals, &commissioning}, "a commissioning request",
                                    [&] { EXPECT_EQ(commissioning.answered(), 0u); });
    // An assertion that fails inside a helper returns from the helper only, so the test has to
    // stop here itself before it collects the replies.
    if (HasFatalFailure()) return;
    for (const auto& reply : refusals.join()) EXPECT_EQ(reply.status, 401) << reply.text.substr(0, 200);
}

// With the audit writer held on code failures, 32 wrong two-step codes from addresses and
// connections of their own are none answered while /health still is.
TEST(SignInProcess, TwoStepCodesWaitingForTheAuditTrailHoldNoEventLoop) {
    SignInGateway gw;
    // Holding only code failures lets the commissioning and the sign-in below finish normally;
    // they have to, as the test needs a session and a secret first.
    gw.start({{"OSTREL_TEST_AUDIT_PAUSE", "MFA_CODE_FAILURE"}});
    gw.commission();
    const std::string token = gw.login()["token"];
    const auto r = gw.post("/api/auth/mfa/enroll", {{"password", "correct horse"}}, token);
    ASSERT_EQ(r.status, 200) << r.body;
    // The wrong code is built against this secret. It starts at 000000 and raises its first digit
    // while it equals the code of the previous, present or next window, for example to 100000
    // after one hit. Three codes can rule out at most three values, so the first character stays a
    // digit.
    const std::string secret = json::parse(r.body)["secret"];
    // A code of none of the windows the gateway accepts.
    std::string wrong = "000000";
    while (wrong == totp(secret, -30) || wrong == totp(secret) || wrong == totp(secret, 30)) wrong[0]++;
    std::vector<HeldRequests::Request> codes;
    for (int i = 0; i < 32; ++i)
        codes.push_back({"POST", "/api/auth/mfa/enroll/confirm", json{{"code", wrong}}.dump(),
                         "127.0.0." + std::to_string(2 + i)});
    // The requests share one access token but come from different addresses and connections, so
    // each waits on its own for the audit row of its failure.
    HeldRequests held(gw.port, token, codes);
    expectAuditWaitsHoldNoEventLoop(*gw.process, gw.port, {&held}, "a two-step code",
                                    [&] { EXPECT_EQ(held.answered(), 0u); });
}

TEST(SignInProcess, PasswordSignInRefreshAndLogout) {
    SignInGateway gw;
    gw.start();
    gw.commission();

    const json session = gw.login();
    EXPECT_EQ(session["username"], "admin");
    EXPECT_EQ(session["role"], "Admin");
    EXPECT_GE(session["expiresInSeconds"].get<int>(), 1790);
    EXPECT_EQ(session["refreshToken"].get<std::string>().size(), 64u);
    // Reading the two-step status needs a valid access token, so these tests use this request to
    // see whether a token still works.
    EXPECT_EQ(gw.get("/api/auth/mfa", session["token"]).status, 200);

    // Rotation, then reuse of a spent token revokes the whole chain.
    const std::string r1 = session["refreshToken"];
    // Each refresh spends the token it was given and hands out a new one: r1 gives r2, and r2
    // gives r3. Both rotations have to succeed first, so that r1 is clearly a spent token when it
    // comes back.
    auto rotated = gw.post("/api/auth/refresh", {{"refreshToken", r1}});
    ASSERT_EQ(rotated.status, 200) << rotated.body;
    const std::string r2 = json::parse(rotated.body)["refreshToken"];
    EXPECT_NE(r2, r1);
    rotated = gw.post("/api/auth/refresh", {{"refreshToken", r2}});
    ASSERT_EQ(rotated.status, 200);
    const std::string r3 = json::parse(rotated.body)["refreshToken"];
    EXPECT_EQ(gw.post("/api/auth/refresh", {{"refreshToken", r1}}).status, 401);
    // r3 was never used, yet it fails as well, because replaying r1 ended the whole chain. The
    // count of 1 below shows that r3's refusal is not itself recorded as a second reuse.
    EXPECT_EQ(gw.post("/api/auth/refresh", {{"refreshToken", r3}}).status, 401);
    EXPECT_EQ(gw.sql("ostrel_audit.db", "SELECT count(*) FROM audit_events WHERE action = "
                                        "'REFRESH_TOKEN_REUSE_DETECTED'"),
              "1");

    // Logout ends the access token and the refresh chain.
    const json second = gw.login();
    // A second sign-in is needed because the first chain is revoked by now. Logout takes both
    // halves: the bearer token names the session and the body names the refresh chain.
    HttpReply r = gw.post("/api/auth/logout", {{"refreshToken", second["refreshToken"]}}, second["token"]);
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(gw.get("/api/auth/mfa", second["token"]).status, 401);
    EXPECT_EQ(gw.post("/api/auth/refresh", {{"refreshToken", second["refreshToken"]}}).status, 401);

    // Wrong passwords: 401 until the lockout answers 429 with Retry-After.
    int lastStatus = 0;
    // The loop stops at the first 429 and gives up after 15 attempts, so a gateway that never
    // locks out fails the assertion below instead of looping forever. The exact threshold is left
    // open. After the loop r still holds the last reply, whose header and text are checked next.
    for (int i = 0; i < 15 && lastStatus != 429; ++i) {
        r = gw.post("/api/auth/login", {{"username", "admin"}, {"password", "wrong"}});
        lastStatus = r.status;
        if (r.status != 429) EXPECT_EQ(json::parse(r.body)["error"], "Invalid username or password");
    }
    ASSERT_EQ(lastStatus, 429);
    EXPECT_GE(std::stoi(r.header("retry-after")), 1);
    EXPECT_TRUE(json::parse(r.body)["error"].get<std::string>().starts_with("Too many login attempts. Try again in "));
}

TEST(SignInProcess, TwoStepEnrolmentAndSignIn) {
    SignInGateway gw;
    gw.start();
    gw.commission();
    const json session = gw.login();
    const std::string token = session["token"];

    // A valid session alone is not enough to enrol; the password is asked for again. A wrong one
    // gives 403, not 401, since the access token itself is good, and the next request with the
    // same token succeeds.
    auto r = gw.post("/api/auth/mfa/enroll", {{"password", "wrong"}}, token);
    EXPECT_EQ(r.status, 403);
    r = gw.post("/api/auth/mfa/enroll", {{"password", "correct horse"}}, token);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string secret = json::parse(r.body)["secret"];
    EXPECT_TRUE(json::parse(r.body)["otpauthUri"].get<std::string>().starts_with("otpauth://totp/"));

    // Enrolment takes effect only with this confirmation, which proves that the authenticator
    // holds the secret. The reply carries the recovery codes and a new access token, because the
    // one used for the request stops working.
    r = gw.post("/api/auth/mfa/enroll/confirm", {{"code", totp(secret)}}, token);
    ASSERT_EQ(r.status, 200) << r.body;
    const json enrolled = json::parse(r.body);
    EXPECT_EQ(enrolled["recoveryCodes"].size(), 10u);
    EXPECT_EQ(gw.get("/api/auth/mfa", token).status, 401);  // earlier tokens end
    const std::string fresh = enrolled["token"];
    const json status = json::parse(gw.get("/api/auth/mfa", fresh).body);
    EXPECT_EQ(status["enrolled"], true);
    EXPECT_EQ(status["recoveryCodesRemaining"], 10);

    r = gw.post("/api/auth/login", {{"username", "admin"}, {"password", "correct horse"}});
    ASSERT_EQ(r.status, 200);
    const json challenge = json::parse(r.body);
    EXPECT_EQ(challenge["mfaRequired"], true);
    EXPECT_EQ(challenge["mfaMethod"], "code");
    EXPECT_FALSE(challenge.contains("token"));

    // A wrong code costs one attempt but leaves the challenge open: four attempts remain, and the
    // same challenge is completed right after.
    r = gw.post("/api/auth/mfa/verify", {{"challenge", challenge["mfaChallenge"]}, {"code", "000000"}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(json::parse(r.body)["attemptsRemaining"], 4);
    // The confirming code's window is spent; the next window's code is good.
    r = gw.post("/api/auth/mfa/verify", {{"challenge", challenge["mfaChallenge"]}, {"code", totp(secret, 30)}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json signedIn = json::parse(r.body);
    EXPECT_EQ(signedIn["recoveryCodeUsed"], false);
    EXPECT_EQ(gw.get("/api/auth/mfa", signedIn["token"]).status, 200);

    // A recovery code turns the second factor off.
    r = gw.post("/api/auth/mfa/disable", {{"code", enrolled["recoveryCodes"][0]}}, signedIn["token"]);
    // After this the password is enough again: the next sign-in answers with a token directly, not
    // with a challenge.
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(gw.post("/api/auth/login", {{"username", "admin"}, {"password", "correct horse"}}).body)
                  .contains("token"),
              true);
}

// A sign-in that enrols the account but cannot store its refresh chain shows no recovery codes:
// the enrolment is taken back, so the next sign-in enrols again and shows them then.
TEST(SignInProcess, AnEnrolmentAtSignInThatEndsWithoutTokensIsTakenBack) {
    SignInGateway gw;
    // With this policy a local account without a second factor must enrol while signing in, so the
    // password step answers with the method "enroll" and a secret in the challenge.
    gw.writeProject({{"mfaPolicy", {{"requireForLocalAccounts", true}}}});
    gw.start();
    gw.commission();
    const auto signIn = [&] {
        const auto r = gw.post("/api/auth/login", {{"username", "admin"}, {"password", "correct horse"}});
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body, nullptr, false);
    };

    const json first = signIn();
    ASSERT_EQ(first.value("mfaMethod", ""), "enroll") << first.dump();
    // A directory where the token file goes: no save of it can land.
    const std::filesystem::path tokens = gw.dir / "ostrel_refresh_tokens.json";
    // Any file already there has to go first, since a directory cannot be created over it;
    // remove() does nothing when there is none. The account and its challenge are untouched, so
    // only saving the refresh chain is blocked.
    std::filesystem::remove(tokens);
    std::filesystem::create_directory(tokens);
    auto r = gw.post("/api/auth/mfa/verify", {{"challenge", first["mfaChallenge"]}, {"code", totp(first["secret"].get<std::string>())}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), "The sign-in could not be completed. Try again.");
    EXPECT_FALSE(json::parse(r.body, nullptr, false).contains("recoveryCodes"));
    // Clears the obstacle so that the next sign-in can save its chain. This form of remove()
    // deletes a directory only while it is empty.
    std::filesystem::remove(tokens);

    const json again = signIn();
    ASSERT_EQ(again.value("mfaMethod", ""), "enroll") << again.dump();
    // A new secret shows that the first enrolment was not kept half done. It also means the code
    // sent next is not the spent one, even within the same 30 seconds.
    EXPECT_NE(again["secret"], first["secret"]);
    r = gw.post("/api/auth/mfa/verify", {{"challenge", again["mfaChallenge"]}, {"code", totp(again["secret"].get<std::string>())}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json signedIn = json::parse(r.body);
    EXPECT_EQ(signedIn["recoveryCodes"].size(), 10u);
    const json status = json::parse(gw.get("/api/auth/mfa", signedIn["token"]).body);
    EXPECT_EQ(status["enrolled"], true);
    // Only the enrolment that was completed is in the audit trail; the one taken back has no row
    // of this kind.
    EXPECT_EQ(gw.sql("ostrel_audit.db", "SELECT count(*) FROM audit_events WHERE action = 'MFA_ENROLL'"), "1");
}

TEST(SignInProcess, SingleSignOnThroughAProviderOnLoopback) {
    TempDir fixture;
    // The user, group and client secret given here have to agree with the gateway's settings
    // below: the mapping turns "ops" into the role Operator, and both sides need the same secret.
    // The provider chooses its port and reports it through a file in the fixture directory.
    Process provider({"/usr/bin/python3", kProvider, "--port-file", fixture / "port", "--user", "maria", "--groups",
                      "ops", "--client-secret", "s3cret"});
    // Polls every 50 milliseconds until the port file exists, for a minute at most. A steady clock
    // keeps the limit right if the system time is changed meanwhile.
    for (const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !std::filesystem::exists(fixture / "port") && std::chrono::steady_clock::now() < due;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string issuer = "http://127.0.0.1:" + readWholeFile(fixture / "port");

    SignInGateway gw;
    // Written after the provider is up, as the issuer contains its port. The public base URL is
    // this gateway's own address without a trailing slash; the callback and the final redirect are
    // checked to begin with it.
    gw.writeProject({{"sso",
                      {{"enabled", true},
                       {"issuer", issuer},
                       {"clientId", "ostrel"},
                       {"clientSecret", "s3cret"},
                       {"publicBaseUrl", gw.url("")},
                       {"roleMappings", {{{"group", "ops"}, {"role", "Operator"}}}}}}});
    gw.start();
    EXPECT_EQ(json::parse(gw.get("/api/auth/oidc/status").body)["enabled"], true);

    // Redirects are not followed, so the test plays the browser: it takes each Location by hand
    // and can check it, or leave out the cookie, at every step.
    auto login = httpRequest(gw.url("/api/auth/oidc/login"));
    ASSERT_EQ(login.status, 302) << login.body;
    const std::string authorize = login.header("location");
    ASSERT_TRUE(authorize.starts_with(issuer + "/authorize?")) << authorize;
    const std::string cookie = login.header("set-cookie");
    ASSERT_TRUE(cookie.starts_with("ostrel_oidc_binding=")) << cookie;
    // Keeps the name=value part before the first semicolon. The attributes after it are for the
    // browser and are not sent back in a Cookie header.
    const std::string binding = cookie.substr(0, cookie.find(';'));

    const auto atProvider = httpRequest(authorize);
    ASSERT_EQ(atProvider.status, 302);
    const std::string callback = atProvider.header("location");
    ASSERT_TRUE(callback.starts_with(gw.url("/api/auth/oidc/callback?"))) << callback;

    const auto back = httpRequest(callback, {"-H", "Cookie: " + binding});
    ASSERT_EQ(back.status, 302) << back.body;
    const std::string target = back.header("location");
    ASSERT_TRUE(target.starts_with(gw.url("/login#sso="))) << target;
    // Max-Age=0 tells the browser to drop the binding cookie, as it has done its work once the
    // callback is through.
    EXPECT_NE(back.header("set-cookie").find("Max-Age=0"), std::string::npos);
    // Skips the five characters of "#sso=". The code travels in the fragment, which browsers do
    // not send to servers; the page trades it for tokens with the request below.
    const std::string code = target.substr(target.find("#sso=") + 5);

    auto redeemed = gw.post("/api/auth/oidc/redeem", {{"code", code}});
    ASSERT_EQ(redeemed.status, 200) << redeemed.body;
    const json tokens = json::parse(redeemed.body);
    EXPECT_EQ(tokens["username"], "maria");
    EXPECT_EQ(tokens["role"], "Operator");
    EXPECT_GT(tokens["expiresInSeconds"].get<int>(), 0);
    const json mfa = json::parse(gw.get("/api/auth/mfa", tokens["token"]).body);
    EXPECT_EQ(mfa["reason"], "sso");
    // A code can be redeemed once; the second try is a 401 although the first one succeeded.
    EXPECT_EQ(gw.post("/api/auth/oidc/redeem", {{"code", code}}).status, 401);

    // A callback without the browser's cookie is refused.
    login = httpRequest(gw.url("/api/auth/oidc/login"));
    // Goes from the gateway to the provider and on to the callback as before, but without the
    // Cookie header. The answer is still a redirect to the sign-in page, now with an error in
    // place of a code.
    const auto noCookie = httpRequest(httpRequest(login.header("location")).header("location"));
    EXPECT_EQ(noCookie.header("location"), gw.url("/login#ssoError=invalid_token"));

    // The designer's sign-in comes back to its loopback port with its own state value.
    login = httpRequest(gw.url("/api/auth/oidc/login?client=tessan&tessanPort=4711&tessanState=s-T_7"));
    // This variant needs the same binding cookie; only the last redirect differs, going to the
    // given loopback port with the code and the state value unchanged. The value "s-T_7" shows
    // that letters of both cases, digits, hyphen and underscore are accepted.
    ASSERT_EQ(login.status, 302) << login.body;
    const std::string designerBinding = login.header("set-cookie").substr(0, login.header("set-cookie").find(';'));
    const auto designerBack =
        httpRequest(httpRequest(login.header("location")).header("location"), {"-H", "Cookie: " + designerBinding});
    const std::string loopback = designerBack.header("location");
    EXPECT_TRUE(loopback.starts_with("http://127.0.0.1:4711/sso?code=")) << loopback;
    EXPECT_TRUE(loopback.ends_with("&state=s-T_7")) << loopback;
    // Decoded, the first two are "a b" and "<x>", with characters that are not allowed; the third
    // has only allowed characters but is too long at 129. They are refused at the first request,
    // before any redirect to the provider.
    for (const std::string& bad : std::vector<std::string>{"a%20b", "%3Cx%3E", std::string(129, 'a')})
        EXPECT_EQ(httpRequest(gw.url("/api/auth/oidc/login?client=tessan&tessanPort=4711&tessanState=" + bad)).status,
                  400)
            << bad;
}

TEST(SignInProcess, SignedWritesAreChainedAndTamperingShowsAtTheNextStart) {
    SignInGateway gw;
    gw.start();
    gw.commission();
    const json session = gw.login();
    // The signer's name and password are part of the request, apart from the session's bearer
    // token: each signature proves the signer again. Here the session is good and the password is
    // wrong.
    const json request = {{"action", "tagWrite"},   {"meaning", "approved"}, {"targetPath", "[default]Line/Speed"},
                          {"value", 42},            {"username", "admin"},   {"password", "wrong"},
                          {"comment", "batch 7"}};
    auto r = gw.post("/api/audit/sign-and-execute", request, session["token"]);
    EXPECT_EQ(r.status, 401);
    const json answer = json::parse(r.body);
    EXPECT_EQ(answer["outcome"], "failure");
    EXPECT_EQ(answer["message"], "Signer re-authentication failed");
    // A failed signature is recorded too and takes the first number in the chain.
    EXPECT_EQ(answer["record"]["entryId"], 1);
    EXPECT_EQ(answer["record"]["result"], "failure");
    // Without a bearer token the request is turned away earlier and gets no entry: the query below
    // still finds a single row.
    EXPECT_EQ(gw.post("/api/audit/sign-and-execute", request).status, 401);
    EXPECT_EQ(gw.sql("ostrel_esignature_chain.db",
                     "SELECT entry_id || ':' || signer_username || ':' || result || ':' || failure_reason FROM "
                     "signature_audit_chain"),
              "1:admin:failure:Signer re-authentication failed");
    EXPECT_EQ(gw.stop(), 0);

    // Only the comment changes, and the stored hash stays as it was. The check at the next start
    // computes the hash from the row's content, so it no longer fits and entry 1 is reported.
    gw.sql("ostrel_esignature_chain.db", "UPDATE signature_audit_chain SET comment = 'batch 8' WHERE entry_id = 1");
    // start() itself waits for the open gate, so passing it already shows that a damaged chain
    // does not keep the gateway from booting. Waiting for output now reads the new process, not
    // the stopped one.
    gw.start();
    ASSERT_TRUE(gw.process->waitForOutput("chain integrity violation (boot): HashMismatch at entry 1"));
    EXPECT_TRUE(gw.process->waitForOutput(
        "[TamperEvidentAuditLog] the e-signature audit chain FAILED verification (1 violation(s) over 1 record(s)). The "
        "gateway keeps running; treat the records as tampered until investigated."));
    EXPECT_EQ(gw.get("/health").status, 200);
}

TEST(SignInProcess, SignedWritesChangeTheTagAndTheChainKeepsAnAnchor) {
    SignInGateway gw;
    // The project defines a tag of its own with a known initial value, 21.5, so that the old value
    // in the first entry can be predicted.
    gw.writeProject({{"providers", json::array({{{"name", "Plant"},
                                                 {"tags", json::array({{{"path", "Level"},
                                                                        {"dataType", "double"},
                                                                        {"initialValue", 21.5}}})}}})}});
    gw.start();
    gw.commission();
    const json session = gw.login();
    json request = {{"action", "tagWrite"}, {"meaning", "approved"}, {"targetPath", "[Plant]Level"},
                    {"value", 42},          {"username", "admin"},   {"password", "correct horse"},
                    {"comment", "batch 7"}};
    auto r = gw.post("/api/audit/sign-and-execute", request, session["token"]);
    ASSERT_EQ(r.status, 200) << r.body;
    json answer = json::parse(r.body);
    EXPECT_EQ(answer["outcome"], "success");
    EXPECT_EQ(answer["value"], 42.0);
    EXPECT_EQ(answer["dataType"], "double");
    request["value"] = 43.5;
    // The chain takes the old value from the tag at the time of writing: the first entry reads
    // 21.5 to 42 and the second 42 to 43.5. If the first write had only been recorded and not
    // carried out, the second would start from 21.5 again.
    ASSERT_EQ(gw.post("/api/audit/sign-and-execute", request, session["token"]).status, 200);
    // The second write found the first one's value on the tag.
    EXPECT_EQ(gw.sql("ostrel_esignature_chain.db",
                     "SELECT entry_id || ':' || old_value || '->' || new_value || ':' || result FROM "
                     "signature_audit_chain"),
              "1:21.5->42:success\n2:42->43.5:success");

    // Texts for the chain are bounded; refused ones leave nothing behind.
    request["comment"] = std::string(3000, 'c');
    // Two limits answer differently: 3000 characters are refused as a bad value with 400, while
    // 100 KiB makes the request itself too large, hence 413. The correct password makes no
    // difference, and the chain still has its two entries.
    r = gw.post("/api/audit/sign-and-execute", request, session["token"]);
    EXPECT_EQ(r.status, 400) << r.body;
    request["comment"] = std::string(100 * 1024, 'c');
    EXPECT_EQ(gw.post("/api/audit/sign-and-execute", request, session["token"]).status, 413);
    EXPECT_EQ(gw.sql("ostrel_esignature_chain.db", "SELECT count(*) FROM signature_audit_chain"), "2");

    // Requests without a token are recorded, but only a few per address.
    for (int i = 0; i < 40; ++i) gw.post("/api/audit/sign-and-execute", {{"action", "tagWrite"}});
    // Their rows are queued, not waited for.
    const auto unauthorizedRows = [&] {
        return std::stoi(gw.sql("ostrel_audit.db",
                                "SELECT count(*) FROM audit_events WHERE action = 'ESIGNATURE_SIGN_UNAUTHORIZED'"));
    };
    // At least one row proves that such requests are recorded, and the upper bound below proves
    // that 40 of them do not give 40 rows. Otherwise a client without a token could fill the audit
    // trail.
    EXPECT_TRUE(eventually([&] { return unauthorizedRows() >= 1; }));
    const int unauthorized = unauthorizedRows();
    EXPECT_LE(unauthorized, 20);
    EXPECT_EQ(gw.stop(), 0);

    // Emptying the chain, or deleting it and the audit trail, shows at the next start.
    gw.sql("ostrel_esignature_chain.db", "DELETE FROM signature_audit_chain WHERE entry_id = 2");
    // Entry 1 is still valid by itself, so hashes alone would not show that the last entry is
    // gone. The anchor, kept apart from the chain, still says 2 and gives the missing end away.
    gw.start();
    EXPECT_TRUE(gw.process->waitForOutput("chain integrity violation (boot): AnchorMismatch at entry 2"));
    EXPECT_EQ(gw.stop(), 0);
    // The -wal and -shm files are SQLite's companions of a database and go with it, so nothing of
    // the old content can come back. Files that do not exist are passed over without an error.
    for (const char* file : {"ostrel_esignature_chain.db", "ostrel_esignature_chain.db-wal",
                             "ostrel_esignature_chain.db-shm", "ostrel_audit.db", "ostrel_audit.db-wal",
                             "ostrel_audit.db-shm"})
        std::filesystem::remove(gw.dir / file);
    gw.start();
    // The same report with both databases gone shows that the anchor lives in neither of them. The
    // message after it tells an absent database apart from one that was merely emptied.
    EXPECT_TRUE(gw.process->waitForOutput("chain integrity violation (boot): AnchorMismatch at entry 2"));
    EXPECT_TRUE(gw.process->waitForOutput("was missing and has been created empty"));
    EXPECT_EQ(gw.get("/health").status, 200);
}

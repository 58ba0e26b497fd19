/*
 * Checks how AuthManager loads, judges and saves its users file. The tests write the file text by
 * hand, build a store on it through the fixture, and then compare the store's answers, the
 * captured log and the file itself. Loading has three outcomes: a missing file gives built-in
 * roles and no accounts, a usable one is read with odd parts tolerated, and a damaged one is
 * copied aside and blocks later changes. Since the load happens in make(), the clock, the file and
 * the log capture have to be set up before it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "security/AuthManager.h"
#include "security/PasswordHash.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "security/AuthFixture.h"

using namespace ostrel;
using namespace ostrel::security;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kCorruptLine = "critical [AuthManager] The users file '";

// Cuts the reason out of the log line, between "cannot be used: " and ". Treating it as CORRUPT".
// For a file holding [] this gives "its top level is not a JSON object". Without such a line it
// returns a text that begins like none of the expected reasons, so the comparison fails readably.
std::string reasonOf(const LogCapture& log) {
    for (const auto& l : log.lines()) {
        const auto at = l.find("exists but cannot be used: ");
        if (at != std::string::npos) {
            const auto start = at + std::string("exists but cannot be used: ").size();
            return l.substr(start, l.find(". Treating it as CORRUPT") - start);
        }
    }
    return "(not damaged)";
}

// Directory order is unspecified, so the result is fit for counting and not for picking an entry
// by position.
std::vector<fs::path> corruptCopies(const test::TempDir& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path());
    return out;
}

}  // namespace

TEST(AccountStore, MissingFileAndEmptyPathGiveBuiltInRolesAndNoAccounts) {
    test::AuthFixture f;
    auto auth = f.make();
    EXPECT_EQ(auth->userCount(), 0u);
    EXPECT_FALSE(auth->usersFileCorrupt());
    EXPECT_FALSE(fs::exists(f.usersPath()));
    // Built-in roles exist without any file, so the first account can be given one of them
    // straight away.
    EXPECT_EQ(auth->listRoles().size(), 4u);
    EXPECT_EQ(auth->roleCapabilities("Admin")->size(), 15u);
    EXPECT_EQ(*auth->roleCapabilities("Viewer"),
              (CapabilitySet{Capability::HistoryRead, Capability::RuntimeAccess, Capability::ReportView}));

    AuthManager memoryOnly(test::kSecret, std::chrono::seconds(60), "", std::chrono::hours(1), "");
    EXPECT_EQ(memoryOnly.userCount(), 0u);
    EXPECT_TRUE(memoryOnly.addFirstUser("admin", "password1", "Admin"));
    EXPECT_TRUE(memoryOnly.flushUsers());
}

TEST(AccountStore, EmptySecretIsRefused) {
    // The constructor itself throws, so there is no half-built store to go on with. errorOf hands
    // back the message for comparison.
    const std::string err = test::errorOf([] { AuthManager a("", std::chrono::seconds(60), "", std::chrono::hours(1), ""); });
    EXPECT_EQ(err, "[AuthManager] JWT secret must not be empty");
}

TEST(AccountStore, FirstChangeWritesAnOwnerOnlyFileThatLoadsBack) {
    test::AuthFixture f;
    {
        auto auth = f.make();
        ASSERT_TRUE(auth->addFirstUser("Admin1", "password1", "Admin"));
        // Mode 0600 lets only the owner read and write the file, which holds the password hashes.
        EXPECT_EQ(test::modeOf(f.usersPath()), 0600u);
    }
    const json doc = json::parse(test::slurp(f.usersPath()));
    ASSERT_EQ(doc["users"].size(), 1u);
    EXPECT_EQ(doc["users"][0]["username"], "Admin1");
    EXPECT_EQ(doc["users"][0]["id"].get<std::string>().size(), 32u);
    // Entries without a value are left out of the file: a new account has no token cutoff, and no
    // single sign-on name has been registered yet.
    EXPECT_FALSE(doc["users"][0].contains("tokensInvalidBefore"));
    EXPECT_EQ(doc["capabilityVocabulary"].size(), 15u);
    EXPECT_FALSE(doc.contains("federatedUsers"));

    LogCapture log;
    // The store is rebuilt after the capture starts because the "Loaded" line is logged during
    // construction.
    auto again = f.make();
    EXPECT_EQ(again->userCount(), 1u);
    EXPECT_TRUE(log.has("info [AuthManager] Loaded 1 user(s) and 4 role(s) from '" + f.usersPath() + "'."));
}

TEST(AccountStore, DamagedFilesAreNamedWithTheirReason) {
    struct Case {
        std::string text;
        std::string reason;  // prefix
    };
    // Reasons that end in an opening bracket are followed by details that vary with the input. The
    // parser gets no leniency for comments in the JSON. In the case with two user entries, one
    // lacks the hash and the other the name, so neither is usable and the file counts as damaged.
    const Case cases[] = {
        {"   ", "it is not valid JSON ("},
        {"{\"users\": [] // note\n}", "it is not valid JSON ("},
        {"[]", "its top level is not a JSON object"},
        {R"({"roles": []})", "it has no 'users' array"},
        {R"({"users": {}})", "it has no 'users' array"},
        {R"({"users": [], "roles": {}})", "its 'roles' entry is not an array"},
        {R"({"users": [{"username": "a"}, {"passwordHash": "h"}]})",
         "none of its 2 user entries has a username and password hash"},
        {R"({"users": [{"username": 5, "passwordHash": "h"}]})", "an entry has the wrong type ("},
        {R"({"users": [7]})", "an entry has the wrong type ("},
        {R"({"users": [{"username": "a", "passwordHash": "h", "mfa": 3}]})",
         "an entry has the wrong type (an 'mfa' entry is not an object)"},
        {R"({"users": [{"username": "a", "passwordHash": "h", "mfa": {"recoveryHashes": "x"}}]})",
         "an entry has the wrong type ('recoveryHashes' is not an array)"},
        {R"({"users": [{"username": "a", "passwordHash": "h", "tokensInvalidBeforeMs": "5"}]})",
         "an entry has the wrong type ("},
        {R"({"users": [], "roles": [{"name": 4}]})", "an entry has the wrong type ("},
    };
    // Each case gets its own fixture, so a file or copy from an earlier case cannot affect the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::AuthFixture f;
        test::spit(f.usersPath(), c.text);
        LogCapture log;
        auto auth = f.make();
        EXPECT_TRUE(auth->usersFileCorrupt());
        EXPECT_EQ(auth->userCount(), 0u);
        // rfind with position 0 only looks at the start, which makes this a "begins with" test.
        EXPECT_EQ(reasonOf(log).rfind(c.reason, 0), 0u) << reasonOf(log);
        EXPECT_EQ(test::slurp(f.usersPath()), c.text);  // never touched
    }
}

TEST(AccountStore, UsableOddFilesAreNotDamaged) {
    const std::string hash = "00:11";
    // An empty user list is valid, a null "mfa" counts as none, and a "federatedUsers" of the
    // wrong type is not treated as damage. In the last file one good entry is enough to keep the
    // whole file usable.
    const std::string cases[] = {
        R"({"users": []})",
        R"({"users": [{"username": "a", "passwordHash": "00:11", "mfa": null}], "federatedUsers": 5})",
        R"({"users": [{"username": "a", "passwordHash": "00:11"}, {"username": "", "passwordHash": "x"}]})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        test::AuthFixture f;
        test::spit(f.usersPath(), text);
        LogCapture log;
        auto auth = f.make();
        EXPECT_FALSE(auth->usersFileCorrupt());
        // The load line appears only when there are accounts, so the file with an empty list logs
        // nothing.
        EXPECT_EQ(log.countContaining("Loaded"), auth->userCount() > 0 ? 1 : 0);
    }
}

TEST(AccountStore, DamagedFileIsCopiedOnceUnderAFreeStampedName) {
    test::AuthFixture f;
    // 2026-12-15 13:41:23 UTC
    *f.wall = std::int64_t{1'797'342'083} * kTicksPerSecond;
    test::spit(f.usersPath(), "not json");
    // This takes the name that the copy would get first. The store must then move on to the ending
    // "-2" and leave the older copy alone, which is why two copies are counted below.
    test::spit(f.usersPath() + ".corrupt-20261215T134123Z", "older");
    LogCapture log;
    auto auth = f.make();
    const std::string copy = f.usersPath() + ".corrupt-20261215T134123Z-2";
    EXPECT_EQ(auth->corruptCopyPath(), copy);
    EXPECT_EQ(test::slurp(copy), "not json");
    EXPECT_EQ(test::modeOf(copy), 0600u);
    EXPECT_EQ(corruptCopies(f.dir).size(), 2u);
    EXPECT_TRUE(log.has("critical [AuthManager] A copy of the damaged file was saved as '" + copy + "'."));
    EXPECT_TRUE(log.has("critical [AuthManager] To recover: stop Kestor, restore '" + f.usersPath() +
                        "' from a backup of the data directory (or repair the JSON by hand), then start Kestor "
                        "again. Only if no backup exists: deleting the file re-opens first-run commissioning and "
                        "every account must be recreated."));
}

TEST(AccountStore, DamagedFileRefusesEveryChange) {
    test::AuthFixture f;
    test::spit(f.usersPath(), "{");
    auto auth = f.make();
    const auto admin = test::caller("Admin");
    LogCapture log;
    // Each row pairs the wording expected in the log with the change to try. The changes are
    // lambdas so that they run inside the loop, under the trace that names them. Several rows name
    // the absent user "bob" yet must log the damage, so that check comes before the search for the
    // user.
    const std::pair<std::string, std::function<bool()>> changes[] = {
        {"adding a role", [&] { return auth->addRole(admin, "R", {}); }},
        {"updating a role", [&] { return auth->updateRole(admin, "Viewer", {}); }},
        {"deleting a role", [&] { return auth->deleteRole(admin, "Viewer"); }},
        {"adding a user", [&] { return auth->addUser(admin, "bob", "password1", "Viewer"); }},
        {"adding a user", [&] { return auth->addFirstUser("bob", "password1", "Admin"); }},
        {"importing a user", [&] { return auth->importUser("bob", "00:11", "Viewer"); }},
        {"removing a user", [&] { return auth->removeUser(admin, "bob"); }},
        {"changing a password", [&] { return auth->changePassword(admin, "bob", "password2"); }},
        {"changing a user's role", [&] { return auth->updateUserRole(admin, "bob", "Admin"); }},
        {"saving users and roles", [&] { return auth->flushUsers(); }},
    };
    for (const auto& [text, change] : changes) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(change());
        EXPECT_TRUE(log.has("error [AuthManager] Refused " + text + ": the users file '" + f.usersPath() +
                            "' is corrupt and will not be overwritten. Restore it from a backup and restart Kestor."));
    }
    // Neither the file nor memory has changed: no account was added, the built-in Viewer is still
    // there and "R" was not created.
    EXPECT_EQ(test::slurp(f.usersPath()), "{");
    EXPECT_EQ(auth->userCount(), 0u);
    EXPECT_TRUE(auth->roleExists("Viewer"));
    EXPECT_FALSE(auth->roleExists("R"));
    // A single sign-on name is still let in, and nothing is written.
    EXPECT_TRUE(auth->registerFederatedUser("carol"));
    EXPECT_EQ(test::slurp(f.usersPath()), "{");
}

TEST(AccountStore, VocabularyDecidesWhichNewerRightsBuiltInRolesKeep) {
    // Eleven of the 15 rights are listed. The missing four decide the test: they are either
    // unknown to the file or left out on purpose.
    const std::string eleven =
        R"(["KestorConfig","UserManagement","AuditLogAccess","DesignerAccess","DeviceStatusRead","TagWrite",)"
        R"("AdminTagWrite","HistoryRead","RuntimeAccess","ReportView","ReportManage"])";
    const std::string users = R"("users": [{"username": "a", "passwordHash": "00:11", "role": "Admin"}])";
    // Custom lists four entries and keeps two. AiUse is read as written, and another listed name
    // is read as KestorConfig. An entry it cannot use, such as the number 3, is dropped without
    // the file counting as damaged.
    const std::string roles = R"("roles": [{"name": "Admin", "capabilities": )" + eleven +
                              R"(}, {"name": "Custom", "capabilities": ["GatewayConfig", "Reports", 3, "AiUse"]}])";
    {
        test::AuthFixture f;
        test::spit(f.usersPath(), "{" + users + "," + roles + "}");
        auto auth = f.make();
        // Without a vocabulary the file cannot have known the four newer rights, so the built-in
        // Admin role is filled up from 11 to 15.
        EXPECT_EQ(auth->roleCapabilities("Admin")->size(), 15u);
        EXPECT_EQ(*auth->roleCapabilities("Custom"), (CapabilitySet{Capability::KestorConfig, Capability::AiUse}));
        EXPECT_EQ(auth->roleCapabilities("Operator")->size(), 4u);  // not listed: built in
        ASSERT_TRUE(auth->flushUsers());
        const json doc = json::parse(test::slurp(f.usersPath()));
        // Saving writes the current names, so the accepted older spelling does not come back to
        // the file.
        for (const auto& r : doc["roles"])
            if (r["name"] == "Custom") EXPECT_EQ(r["capabilities"], json({"KestorConfig", "AiUse"}));
    }
    {
        json full = json::array();
        for (Capability c : allCapabilities()) full.push_back(capabilityToString(c));
        test::AuthFixture f;
        test::spit(f.usersPath(), "{" + users + "," + roles + ", \"capabilityVocabulary\": " + full.dump() + "}");
        auto auth = f.make();
        // Here the vocabulary names all 15 rights, so the four missing from Admin were left out
        // knowingly and must stay out.
        EXPECT_EQ(auth->roleCapabilities("Admin")->size(), 11u);
    }
}

TEST(AccountStore, CutoffsReadFromSecondsOrMilliseconds) {
    test::AuthFixture f;
    // A cutoff in whole seconds is taken to the end of that second, so 5 becomes 5 x 1000 + 999 =
    // 5999 ms. When both forms are present the milliseconds win, and the 99 seconds of "m" are
    // ignored.
    test::spit(f.usersPath(), R"({"users": [
        {"username": "s", "passwordHash": "00:11", "id": "a", "tokensInvalidBefore": 5},
        {"username": "m", "passwordHash": "00:11", "id": "b", "tokensInvalidBefore": 99, "tokensInvalidBeforeMs": 5123}],
        "federatedTokensInvalidBefore": 7})");
    auto auth = f.make();
    ASSERT_TRUE(auth->flushUsers());
    const json doc = json::parse(test::slurp(f.usersPath()));
    for (const auto& u : doc["users"]) {
        if (u["username"] == "s") EXPECT_EQ(u["tokensInvalidBeforeMs"], 5999);   // 59,990,000 ticks
        if (u["username"] == "m") EXPECT_EQ(u["tokensInvalidBeforeMs"], 5123);   // 51,230,000 ticks
    }
    EXPECT_EQ(doc["federatedTokensInvalidBeforeMs"], 7999);
    // The save writes the seconds form next to the milliseconds, rounded down: 7999 ms give 7
    // again, so loading and saving does not move the cutoff.
    EXPECT_EQ(doc["federatedTokensInvalidBefore"], 7);
}

TEST(AccountStore, AccountsWithoutIdGetOneAndTheFileIsRewritten) {
    test::AuthFixture f;
    // Neither entry has an id, and both use the same name, so the load has to merge them and then
    // save what it changed.
    test::spit(f.usersPath(), R"({"users": [{"username": "a", "passwordHash": "00:11"},
        {"username": "a", "passwordHash": "22:33", "role": "Operator"}], "federatedUsers": ["Bob", "", 4]})");
    LogCapture log;
    auto auth = f.make();
    EXPECT_EQ(log.countContaining("were given one"), 1);
    const json doc = json::parse(test::slurp(f.usersPath()));
    ASSERT_EQ(doc["users"].size(), 1u);
    EXPECT_EQ(doc["users"][0]["passwordHash"], "22:33");  // the later entry wins
    EXPECT_EQ(doc["users"][0]["role"], "Operator");
    EXPECT_EQ(doc["users"][0]["id"].get<std::string>().size(), 32u);
    // Registered names are kept in lower case, and the two unusable items in the list are left
    // out.
    EXPECT_EQ(doc["federatedUsers"], json({"bob"}));
    // A second load finds the id in the file and has nothing to add. Without the rewrite, the
    // account would get a new id at every start.
    LogCapture again;
    f.make();
    EXPECT_EQ(again.countContaining("were given one"), 0);
}

TEST(AccountStore, AuthStateMarkerIsWrittenOnceAndOnlyWithARefreshStore) {
    test::AuthFixture f;
    const std::string marker = f.dir / "ostrel_auth_state.json";
    {
        auto auth = f.make();
        EXPECT_EQ(auth->authStatePath(), marker);
    }
    EXPECT_EQ(test::slurp(marker), R"({"refreshStoreCreated":true})");
    EXPECT_EQ(test::modeOf(marker), 0600u);
    // The text is not even JSON, which shows that an existing marker is left alone whatever it
    // holds.
    test::spit(marker, "kept");
    f.make();
    EXPECT_EQ(test::slurp(marker), "kept");

    test::AuthFixture g;
    // Built directly and not through the fixture, so that no refresh store is set up; the marker
    // must then be absent from this fixture's own directory.
    AuthManager noStore(test::kSecret, std::chrono::seconds(60), g.usersPath(), std::chrono::hours(1), "");
    EXPECT_FALSE(fs::exists(g.dir / "ostrel_auth_state.json"));
}

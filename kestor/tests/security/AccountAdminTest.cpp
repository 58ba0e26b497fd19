/*
 * Drives AuthManager's account and role administration, checking both which changes are accepted
 * and what a refused or failed one leaves behind. Tests that need accounts seed a users file
 * through adminStoreWith, let the fixture build a store from it, and pass a caller object carrying
 * the role on whose behalf the change is made. Outcomes are read from the return value, the
 * captured log, the live store and the users file. The fixture owns the path and outlives the
 * stores, so a second make() acts as a restart. A LogCapture has to exist before the call whose
 * line it checks.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "security/AuthFixture.h"
#include "security/AuthManager.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

using namespace ostrel;
using namespace ostrel::security;
using nlohmann::json;

namespace {

// The flags the Admin role may not lose. The first test uses them both as a set that updateRole
// accepts for Admin and as the set expected back after a restart.
const CapabilitySet kCore = {Capability::KestorConfig, Capability::UserManagement, Capability::AuditLogAccess};

// A store with the accounts given as name -> role, written straight into the
// file so that no password has to be hashed.
std::unique_ptr<AuthManager> adminStoreWith(const test::AuthFixture& f, std::vector<std::pair<std::string, std::string>> users) {
    // Only users are written, with no roles entry, so the store starts from its built-in roles.
    // Tests that name an unknown role such as "Gone" rely on it being absent here.
    json list = json::array();
    int n = 0;
    // Ids run id0, id1 and so on in the given order. They are written because the store gives an
    // id to accounts that lack one and rewrites the file while loading, which would disturb tests
    // that look at the file.
    for (const auto& [name, role] : users)
        list.push_back({{"username", name}, {"passwordHash", "00:11"}, {"role", role}, {"id", "id" + std::to_string(n++)}});
    test::spit(f.usersPath(), json({{"users", list}}).dump());
    return f.make();
}

}  // namespace

TEST(AccountAdmin, AdminRoleKeepsItsCoreFlagsAndCannotBeDeleted) {
    test::AuthFixture f;
    auto auth = adminStoreWith(f, {{"root", "Admin"}, {"op", "Operator"}});
    const auto admin = test::caller("Admin");
    LogCapture log;
    // AuditLogAccess is missing from this set, so the whole update is refused. The size of 15
    // checked below shows that the two flags that were offered did not replace the old set.
    EXPECT_FALSE(auth->updateRole(admin, "Admin", {Capability::KestorConfig, Capability::UserManagement}));
    EXPECT_TRUE(log.has("warning [AuthManager] refused to strip core flags from protected 'Admin' role"));
    EXPECT_EQ(auth->roleCapabilities("Admin")->size(), 15u);
    // Shrinking Admin from 15 flags to the three core ones is allowed, because the guard covers
    // only those three.
    EXPECT_TRUE(auth->updateRole(admin, "Admin", kCore));
    EXPECT_EQ(*auth->roleCapabilities("Admin"), kCore);

    EXPECT_FALSE(auth->deleteRole(admin, "Admin"));
    EXPECT_TRUE(log.has("warning [AuthManager] refused to delete the protected Admin role"));
    // The account "op" still holds Operator, so deleting the role would leave that account
    // pointing at nothing. Viewer has no accounts and can go.
    EXPECT_FALSE(auth->deleteRole(admin, "Operator"));
    EXPECT_TRUE(log.has("warning [AuthManager] refused to delete role 'Operator' — users still assigned"));
    // An unknown role name fails for both calls; updateRole does not create the role it was asked
    // to change.
    EXPECT_FALSE(auth->deleteRole(admin, "Nope"));
    EXPECT_FALSE(auth->updateRole(admin, "Nope", {}));
    EXPECT_TRUE(auth->deleteRole(admin, "Viewer"));
    EXPECT_FALSE(auth->roleExists("Viewer"));

    // The new store reads the file saved by the changes above. Admin stays at three flags because
    // a save also records the capability vocabulary; without that entry the loader would add newer
    // rights to built-in roles.
    auto restarted = f.make();
    EXPECT_TRUE(restarted->roleExists("Viewer"));  // built in: back after a restart
    EXPECT_EQ(*restarted->roleCapabilities("Admin"), kCore);
}

TEST(AccountAdmin, TheLastAdminStays) {
    test::AuthFixture f;
    auto auth = adminStoreWith(f, {{"a1", "Admin"}, {"a2", "Admin"}});
    const auto admin = test::caller("Admin");
    LogCapture log;
    // With two Admins the first demotion passes and leaves a2 as the only one. The order matters:
    // the refusals that follow depend on a1 having lost the role already.
    EXPECT_TRUE(auth->updateUserRole(admin, "a1", "Developer"));
    EXPECT_FALSE(auth->updateUserRole(admin, "a2", "Developer"));
    EXPECT_TRUE(log.has("warning [AuthManager] refused to demote last Admin user 'a2'"));
    EXPECT_FALSE(auth->removeUser(admin, "a2"));
    EXPECT_TRUE(log.has("warning [AuthManager] refused to delete last Admin user 'a2'"));
    // a1 is a Developer by now, so removing it does not touch the number of Admins. The second
    // removal finds no such user and gets a different log line from the last-Admin refusal.
    EXPECT_TRUE(auth->removeUser(admin, "a1"));
    EXPECT_FALSE(auth->removeUser(admin, "a1"));
    EXPECT_TRUE(log.has("warning [AuthManager] removeUser called for unknown user 'a1'"));
    EXPECT_EQ(auth->userCount(), 1u);
}

TEST(AccountAdmin, RoleChangesRaiseTheEpochOnlyWhenTheRoleMoves) {
    test::AuthFixture f;
    auto auth = adminStoreWith(f, {{"root", "Admin"}, {"op", "Operator"}});
    const auto admin = test::caller("Admin");
    const auto epoch = auth->revocationEpoch();
    // Assigning the role the account already has succeeds but changes nothing, so the epoch must
    // stand still. A real move raises it by exactly one.
    EXPECT_TRUE(auth->updateUserRole(admin, "op", "Operator"));
    EXPECT_EQ(auth->revocationEpoch(), epoch);
    EXPECT_TRUE(auth->updateUserRole(admin, "op", "Developer"));
    EXPECT_EQ(auth->revocationEpoch(), epoch + 1);
    const json doc = json::parse(test::slurp(f.usersPath()));
    // The cutoff is stored in milliseconds while the fixture's clock counts ticks, hence the
    // division; 51,230,000 ticks become 5123 ms. It equals the current clock value, so the moment
    // of the role change is the cutoff.
    for (const auto& u : doc["users"])
        if (u["username"] == "op") EXPECT_EQ(u["tokensInvalidBeforeMs"], *f.wall / kTicksPerMs);
    // An unknown account and an unknown role are both refused, the second one even though "op"
    // exists.
    EXPECT_FALSE(auth->updateUserRole(admin, "ghost", "Viewer"));
    EXPECT_FALSE(auth->updateUserRole(admin, "op", "Nope"));
}

TEST(AccountAdmin, NamesClashIgnoringCaseAndSingleSignOnNamesAreTaken) {
    test::AuthFixture f;
    auto auth = adminStoreWith(f, {{"Alice", "Admin"}});
    const auto admin = test::caller("Admin");
    LogCapture log;
    // The stored name is "Alice". Both the lower-case add and the upper-case check below must find
    // it, so names are compared without regard to case.
    EXPECT_FALSE(auth->addUser(admin, "alice", "password1", "Viewer"));
    EXPECT_TRUE(log.has("warning [AuthManager] user 'alice' already exists"));
    // validateNewAccountName answers with the text to show when the name is taken, and with
    // nullopt when it is free, as for "carol" further down.
    EXPECT_EQ(auth->validateNewAccountName("ALICE"),
              "An account with that name already exists (account names are not case-sensitive).");

    EXPECT_TRUE(auth->registerFederatedUser("bob"));
    // Registering the same name in other letters succeeds again, since a returning single sign-on
    // user must not be blocked by their own earlier entry.
    EXPECT_TRUE(auth->registerFederatedUser("BOB"));
    EXPECT_EQ(auth->validateNewAccountName("Bob"),
              "That name belongs to a single sign-on (SSO) user. Choose a different name.");
    // The two kinds of name exclude each other in both directions: a registered sign-on name
    // blocks a local account, and the local "Alice" blocks the sign-on name "aLiCe" below.
    EXPECT_FALSE(auth->addUser(admin, "Bob", "password1", "Viewer"));
    EXPECT_TRUE(log.has("warning [AuthManager] addUser('Bob') refused: an SSO user signs in under that name"));
    EXPECT_FALSE(auth->registerFederatedUser("aLiCe"));
    EXPECT_FALSE(auth->registerFederatedUser(""));
    EXPECT_EQ(auth->validateNewAccountName("carol"), std::nullopt);

    EXPECT_FALSE(auth->addUser(admin, "dave", "password1", "Nope"));
    EXPECT_TRUE(log.has("warning [AuthManager] addUser('dave') refers to unknown role 'Nope'"));
    // addFirstUser takes no caller, so there are no rights to check it against. The presence of
    // one account is enough to refuse it, even with a valid role and password.
    EXPECT_FALSE(auth->addFirstUser("erin", "password1", "Admin"));
    EXPECT_TRUE(log.has("warning [AuthManager] first-user creation refused: accounts already exist"));
}

// A single sign-on name that cannot be kept on disk, or that finds the list full, may not
// sign in: a local account could otherwise take the name later.
TEST(AccountAdmin, SingleSignOnNamesThatCannotBeRecordedAreRefused) {
    using Refusal = AuthManager::FederatedNameRefusal;
    // The fixture sits outside the inner block so that the users file survives the first store and
    // can be read by the next one.
    test::AuthFixture f;
    {
        auto auth = adminStoreWith(f, {{"root", "Admin"}});
        LogCapture log;
        // The flag is shared with the store already built, so flipping it here makes that store's
        // next write fail without rebuilding it.
        f.failWrites->store(true);
        const auto unsaved = auth->registerFederatedUser("bob");
        ASSERT_FALSE(unsaved);
        EXPECT_EQ(unsaved.error(), Refusal::notRecorded);
        EXPECT_TRUE(log.has("error [AuthManager] SSO user 'bob' refused: the name could not be recorded in the users "
                            "file."));
        // Not held in memory either, so the next attempt tries the write again.
        f.failWrites->store(false);
        EXPECT_TRUE(auth->registerFederatedUser("bob"));
    }
    // A fresh store knows the name only from disk, which proves that the second attempt was really
    // saved.
    EXPECT_EQ(f.make()->validateNewAccountName("bob"),
              "That name belongs to a single sign-on (SSO) user. Choose a different name.");

    // The names sso0 to sso9999 fill the list to exactly its limit of 10,000, so one more new name
    // is the first to be refused.
    json names = json::array();
    for (int i = 0; i < 10'000; ++i) names.push_back("sso" + std::to_string(i));
    test::spit(f.usersPath(),
               json({{"users", {{{"username", "root"}, {"passwordHash", "00:11"}, {"role", "Admin"}, {"id", "r"}}}},
                     {"federatedUsers", names}})
                   .dump());
    auto full = f.make();
    LogCapture log;
    // This matches the recorded "sso42" when case is ignored. No entry has to be added, so a full
    // list does not lock out users it already holds.
    EXPECT_TRUE(full->registerFederatedUser("SSO42"));
    const auto overCap = full->registerFederatedUser("carol");
    ASSERT_FALSE(overCap);
    EXPECT_EQ(overCap.error(), Refusal::notRecorded);
    EXPECT_TRUE(log.has("error [AuthManager] SSO user 'carol' refused: 10000 single sign-on names are recorded "
                        "already."));
    // The refused name is in neither list, so it is still free for a local account. That is why
    // the sign-in itself has to be turned down.
    EXPECT_EQ(full->validateNewAccountName("carol"), std::nullopt);
    // A clash with a local account reports nameTaken even while the list is full, so callers can
    // tell it apart from a name that could not be recorded.
    const auto local = full->registerFederatedUser("root");
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error(), Refusal::nameTaken);
}

TEST(AccountAdmin, ImportKeepsTheFormAndSkipsReservedNames) {
    test::AuthFixture f;
    auto auth = f.make();
    LogCapture log;
    // An import takes the hash exactly as given and accepts a role that does not exist, whereas
    // addUser refuses an unknown role.
    EXPECT_TRUE(auth->importUser("legacy", "aa:bb", "Ghost"));
    EXPECT_FALSE(auth->importUser("legacy", "aa:bb", "Viewer"));
    EXPECT_FALSE(auth->importUser("System", "aa:bb", "Viewer"));
    EXPECT_FALSE(auth->importUser("(service)", "aa:bb", "Viewer"));
    EXPECT_FALSE(auth->importUser("LEGACY", "aa:bb", "Viewer"));
    // Four imports were refused above but only three lines with this text are expected, so one of
    // the refusals does not log it.
    EXPECT_EQ(log.countContaining("skipped: reserved name or a name already in use"), 3);
    EXPECT_FALSE(std::filesystem::exists(f.usersPath()));  // not saved until flushed
    // An assertion is used because the parse below needs the file, which did not exist until this
    // flush.
    ASSERT_TRUE(auth->flushUsers());
    const json doc = json::parse(test::slurp(f.usersPath()));
    EXPECT_EQ(doc["users"][0]["passwordHash"], "aa:bb");
    EXPECT_EQ(doc["users"][0]["role"], "Ghost");
    // A role that does not exist grants nothing.
    EXPECT_FALSE(auth->hasCapability(test::caller("Ghost"), Capability::RuntimeAccess));
    // Reserved names are not refused for ordinary accounts.
    EXPECT_TRUE(auth->addUser(test::caller("Admin"), "system", "password1", "Viewer"));
}

TEST(AccountAdmin, PasswordRuleCountsBytes) {
    test::AuthFixture f;
    auto auth = f.make();
    EXPECT_EQ(auth->validatePassword("1234567"), "The password must be at least 8 characters.");
    // In UTF-8 this letter takes two bytes, so four of them reach the minimum of eight although
    // only four characters are visible.
    EXPECT_EQ(auth->validatePassword("\u00e9\u00e9\u00e9\u00e9"), std::nullopt);  // 8 bytes
    // Out-of-range settings are pulled to the nearest limit and not rejected: 0 becomes 1 and 500
    // becomes 128.
    auth->setMinPasswordLength(0);
    EXPECT_EQ(auth->minPasswordLength(), 1u);
    auth->setMinPasswordLength(500);
    EXPECT_EQ(auth->minPasswordLength(), 128u);
}

TEST(AccountAdmin, CallersCannotHandOutMoreThanTheyHold) {
    test::AuthFixture f;
    // The role "Gone" is in no role list, so "orphan" holds no rights at all. Several checks below
    // depend on that.
    auto auth = adminStoreWith(f, {{"root", "Admin"}, {"dev", "Developer"}, {"orphan", "Gone"}});
    const auto dev = test::caller("Developer", "dev");
    const auto admin = test::caller("Admin");
    // The checks themselves.
    EXPECT_FALSE(auth->canGrantCapabilities(dev, {Capability::AiAdmin}));
    // Both rights are within the Developer role. One right outside it, such as AiAdmin above, is
    // enough for a refusal.
    EXPECT_TRUE(auth->canGrantCapabilities(dev, {Capability::AiUse, Capability::TagWrite}));
    EXPECT_FALSE(auth->canAssignRole(dev, "Admin"));
    EXPECT_TRUE(auth->canAssignRole(dev, "Operator"));
    EXPECT_FALSE(auth->canAssignRole(dev, "Nope"));
    // Managing an account compares its rights with the caller's. An orphaned role has none to
    // exceed, and an unknown account counts the same way, leaving the operation itself to report
    // that the user does not exist.
    EXPECT_TRUE(auth->canManageUser(dev, "orphan"));
    EXPECT_TRUE(auth->canManageUser(dev, "nobody"));
    EXPECT_FALSE(auth->canManageUser(dev, "root"));
    // A caller without rights may still grant the empty set, because nothing in it exceeds what
    // they hold; a single right is already too much.
    EXPECT_TRUE(auth->canGrantCapabilities(test::caller("Gone"), {}));
    EXPECT_FALSE(auth->canGrantCapabilities(test::caller("Gone"), {Capability::ReportView}));

    // A role holding every right but without the name "Admin" may not assign Admin.
    ASSERT_TRUE(auth->addRole(admin, "AllButName", *auth->roleCapabilities("Admin")));
    // Comparing capabilities alone would let this pass, since the two sets are equal. Assigning
    // Admin therefore also depends on the caller's role name.
    EXPECT_FALSE(auth->canAssignRole(test::caller("AllButName"), "Admin"));

    // The operations enforce them.
    LogCapture log;
    EXPECT_FALSE(auth->addRole(dev, "Mint", {Capability::AiAdmin}));
    EXPECT_FALSE(auth->updateRole(dev, "Operator", {Capability::UserManagement}));
    EXPECT_FALSE(auth->addUser(dev, "eve", "password1", "Admin"));
    EXPECT_FALSE(auth->updateUserRole(dev, "orphan", "Admin"));
    // Viewer is a lesser role, yet the call fails: the target's present rights count as well as
    // the role being handed out.
    EXPECT_FALSE(auth->updateUserRole(dev, "root", "Viewer"));
    EXPECT_FALSE(auth->removeUser(dev, "root"));
    EXPECT_FALSE(auth->changePassword(dev, "root", "password2"));
    // The seven calls above must log one refusal each. The checks that follow confirm that no
    // role, capability set or account was changed along the way.
    EXPECT_EQ(log.countContaining("refused"), 7);
    EXPECT_FALSE(auth->roleExists("Mint"));
    EXPECT_EQ(auth->roleCapabilities("Operator")->size(), 4u);
    EXPECT_EQ(auth->userCount(), 3u);

    // The same caller succeeds once the request stays within its own rights, so the refusals above
    // are not a blanket ban on Developers.
    EXPECT_TRUE(auth->addRole(dev, "Helpers", {Capability::TagWrite}));
    EXPECT_TRUE(auth->updateUserRole(dev, "orphan", "Operator"));
    EXPECT_TRUE(auth->changePassword(dev, "dev", "password2"));  // their own account
}

TEST(AccountAdmin, FailedSaveLeavesMemoryAsItWas) {
    test::AuthFixture f;
    auto auth = adminStoreWith(f, {{"a1", "Admin"}, {"a2", "Admin"}, {"op", "Operator"}});
    const auto admin = test::caller("Admin");
    // Taken after the store was built, so the later comparison covers only what the failing
    // changes might have written.
    const std::string before = test::slurp(f.usersPath());
    const auto epoch = auth->revocationEpoch();
    *f.failWrites = true;
    LogCapture log;
    EXPECT_FALSE(auth->addRole(admin, "New", {}));
    EXPECT_FALSE(auth->updateRole(admin, "Operator", {}));
    EXPECT_FALSE(auth->deleteRole(admin, "Viewer"));
    EXPECT_FALSE(auth->addUser(admin, "bob", "password1", "Viewer"));
    // Two Admins are needed here. Were a2's removal kept in memory, a1 would become the last Admin
    // and the demotion below would stop at that rule, giving six save errors instead of seven.
    EXPECT_FALSE(auth->removeUser(admin, "a2"));
    EXPECT_FALSE(auth->updateUserRole(admin, "a1", "Viewer"));
    EXPECT_FALSE(auth->changePassword(admin, "op", "password2"));
    EXPECT_EQ(log.countContaining("error [AuthManager] Failed to persist users file"), 7);

    EXPECT_FALSE(auth->roleExists("New"));
    EXPECT_EQ(auth->roleCapabilities("Operator")->size(), 4u);
    EXPECT_TRUE(auth->roleExists("Viewer"));
    EXPECT_EQ(auth->userCount(), 3u);
    // The epoch must be rolled back too, or a change that never took effect would still show up as
    // a revocation.
    EXPECT_EQ(auth->revocationEpoch(), epoch);
    for (const auto& u : auth->listUsers())
        if (u.username == "a1") EXPECT_EQ(u.role, "Admin");
    EXPECT_EQ(test::slurp(f.usersPath()), before);

    *f.failWrites = false;
    // With writes working again, a flush puts the in-memory state on disk. A leftover of any
    // failed change to an account, a new password hash included, would appear here. Only "users"
    // is compared, because a flush also writes entries the seeded file did not have.
    ASSERT_TRUE(auth->flushUsers());
    EXPECT_EQ(json::parse(test::slurp(f.usersPath()))["users"], json::parse(before)["users"]);
}

TEST(AccountAdmin, QueriesListWhatTheStoreHolds) {
    test::AuthFixture f;
    auto auth = adminStoreWith(f, {{"root", "Admin"}, {"op", "Operator"}});
    EXPECT_TRUE(auth->hasCapability(test::caller("Operator"), Capability::TagWrite));
    EXPECT_FALSE(auth->hasCapability(test::caller("Operator"), Capability::KestorConfig));
    EXPECT_TRUE(auth->roleHasCapability("Admin", Capability::AiApprove));
    EXPECT_EQ(auth->listUsers().size(), 2u);
    // An unknown role gives nullopt and not an empty set, so callers can tell it from a role that
    // grants nothing.
    EXPECT_EQ(auth->roleCapabilities("Nope"), std::nullopt);
    // An account that never enrolled still has a status, with no recovery codes left; only an
    // unknown account has none.
    const auto status = auth->twoStepStatus("op");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->enrolled);
    EXPECT_EQ(status->recoveryCodesLeft, 0u);
    EXPECT_EQ(auth->twoStepStatus("ghost"), std::nullopt);
}

TEST(AccountAdmin, NamesFromRequestsAndTokensReachTheLogEscapedAndCutShort) {
    test::AuthFixture f;
    auto auth = adminStoreWith(f, {{"root", "Admin"}, {"op", "Operator"}});
    // The name holds a real line break and a real escape character, followed by 10,000 letters to
    // test the length limit.
    const std::string hostile = "eve\n[error] forged \x1b[31m" + std::string(10000, 'A');
    // In a raw string the backslashes are ordinary characters, which is how the log must show the
    // two control characters. Four letters are enough, since the search matches a part of the line
    // and the cut comes somewhere later.
    const std::string shown = R"(eve\n[error] forged \x1b[31mAAAA)";
    LogCapture log;
    struct Case {
        bool done;
        std::string line;
    };
    // The calls run while this array is being built, in the order written, so the capture above
    // must already be in place.
    const Case cases[] = {
        {auth->removeUser(test::caller("Admin"), hostile),
         "warning [AuthManager] removeUser called for unknown user '" + shown},
        {auth->updateUserRole(test::caller("Admin"), "op", hostile),
         "warning [AuthManager] updateUserRole('op') to unknown role '" + shown},
        // The caller's name comes from its token.
        {auth->updateUserRole(test::caller("Operator", hostile), "op", "Admin"),
         "warning [AuthManager] updateUserRole('op') refused: '" + shown},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.done) << c.line;
        EXPECT_EQ(log.countContaining(c.line), 1) << c.line;
    }
    // Each captured entry is checked, so a raw line break that split one in two or an overlong
    // name cannot pass unnoticed.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
        EXPECT_LT(line.size(), 1000u) << "cut short";
    }
}

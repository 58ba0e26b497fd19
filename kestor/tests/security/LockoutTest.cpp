/*
 * Tests how failed sign-ins are counted and when further tries are refused. Failures raise
 * counters under keys that start with pair, acct or addr, depending on the mode in force, and a
 * locked counter refuses even the right password. Tests feed the counters with
 * recordSignInFailure(), which takes no password, or with a real try through attempt(). Time comes
 * from the monotonic clock, which stands still until a test moves it, so the remaining seconds can
 * be compared exactly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "security/AuthFixture.h"
#include "security/AuthManager.h"
#include "security/PasswordHash.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

using namespace ostrel;
using namespace ostrel::security;
using namespace std::chrono_literals;

namespace {

// One account "alice" with password "right-password", hashed once for all tests.
const std::string& aliceForm() {
    static const std::string form = hashPassword("right-password");
    return form;
}

std::unique_ptr<AuthManager> storeWithAlice(const test::AuthFixture& f) {
    nlohmann::json doc = {{"users", {{{"username", "alice"}, {"passwordHash", aliceForm()}, {"role", "Operator"}, {"id", "i"}}}}};
    // Written before make() so that the manager finds the account when it loads its users.
    test::spit(f.usersPath(), doc.dump());
    return f.make();
}

struct Attempt {
    bool ok = false;
    std::optional<SignInFailure> failure;
    std::int32_t retry = 0;
};

// Runs one real password check; a wrong password is counted by verifyPassword() itself. The
// failure field stays empty on success, and retry stays 0 unless the call fills it in.
Attempt attempt(AuthManager& auth, const std::string& user, const std::string& password, const std::string& address) {
    Attempt a;
    std::int32_t retry = 0;
    auto r = auth.verifyPassword(user, password, address, &retry);
    a.ok = r.has_value();
    if (!r) a.failure = r.error();
    a.retry = retry;
    return a;
}

}  // namespace

TEST(Lockout, PairModeLocksThePairForTheRestOfTheWindow) {
    test::AuthFixture f;
    auto auth = storeWithAlice(f);
    LockoutPolicy p;
    p.delayCapSeconds = 0;  // only the pair counter here
    auth->setLockoutPolicy(p);
    // Nine failures at 0 s plus the wrong password at 10 s make ten, the number at which the pair
    // locks. The right password at 30 s is then refused with 300 - 30 = 270 s to go.
    for (int i = 0; i < 9; ++i) auth->recordSignInFailure("alice", "10.0.0.1");
    f.advanceMono(10s);
    EXPECT_EQ(attempt(*auth, "alice", "wrong", "10.0.0.1").failure, SignInFailure::invalidCredentials);  // 10th
    f.advanceMono(20s);
    LogCapture log;
    const Attempt locked = attempt(*auth, "alice", "right-password", "10.0.0.1");
    EXPECT_EQ(locked.failure, SignInFailure::throttled);
    EXPECT_EQ(locked.retry, 270);  // 300 s from the first failure
    EXPECT_TRUE(log.has(
        "warning [AuthManager] password check refused for 'alice' from 10.0.0.1 (too many recent failures)"));
    // Refusals do not extend the lock; another address is not locked.
    f.advanceMono(100s);
    EXPECT_EQ(attempt(*auth, "alice", "right-password", "10.0.0.1").retry, 170);
    EXPECT_TRUE(attempt(*auth, "ALICE", "x", "10.0.0.2").failure == SignInFailure::invalidCredentials);
    EXPECT_TRUE(attempt(*auth, "alice", "right-password", "10.0.0.2").ok);
    // 30 + 100 + 170 = 300 s since the first failure: the window has just ended and the right
    // password works again.
    f.advanceMono(170s);
    EXPECT_TRUE(attempt(*auth, "alice", "right-password", "10.0.0.1").ok);
}

TEST(Lockout, PairModeDelayGrowsPerAccountAndKnownAddressesAreWaived) {
    test::AuthFixture f;
    auto auth = storeWithAlice(f);
    ASSERT_TRUE(attempt(*auth, "alice", "right-password", "10.0.0.9").ok);  // a known address now

    // The hold doubles with each failure on the account, 2^(n-1) seconds, up to a cap of 30; the
    // sixth would otherwise be 32.
    const std::int32_t expected[] = {1, 2, 4, 8, 16, 30, 30};
    for (int n = 1; n <= 7; ++n) {
        // Each failure comes from another address, which leaves the pair counters at 1 while the
        // account's counter grows.
        auth->recordSignInFailure("alice", "10.0.0." + std::to_string(n));
        // The try below is refused and not counted; otherwise the holds would grow by two steps
        // per round.
        SCOPED_TRACE(n);
        // Held from every address the account has not signed in from.
        EXPECT_EQ(attempt(*auth, "Alice", "x", "192.168.1.1").retry, expected[n - 1]);
    }
    // The known address is not held, and its success leaves the counter alone.
    EXPECT_TRUE(attempt(*auth, "alice", "right-password", "10.0.0.9").ok);
    // Had the success cleared the counter, this try would reach the password check and report no
    // hold.
    EXPECT_EQ(attempt(*auth, "alice", "x", "192.168.1.1").retry, 30);
    // Once the step has passed, a success elsewhere clears the account's counter.
    f.advanceMono(30s);
    EXPECT_TRUE(attempt(*auth, "alice", "right-password", "192.168.1.1").ok);
    // The counter is back at zero, so a new address gets as far as the password check instead of
    // being held.
    EXPECT_EQ(attempt(*auth, "alice", "x", "192.168.1.2").failure, SignInFailure::invalidCredentials);
}

TEST(Lockout, AddressBudgetLocksTheAddressInEveryCountingMode) {
    for (LockoutMode mode : {LockoutMode::pair, LockoutMode::account, LockoutMode::address}) {
        SCOPED_TRACE(lockoutModeName(mode));
        test::AuthFixture f;
        auto auth = storeWithAlice(f);
        LockoutPolicy p;
        p.mode = mode;
        p.delayCapSeconds = 0;
        p.maxFailures = 1000;
        auth->setLockoutPolicy(p);
        // Thirty different names from one address: no single account gathers more than one
        // failure, yet the address locks. After 60 s, 300 - 60 = 240 s remain.
        for (int i = 0; i < 30; ++i) auth->recordSignInFailure("user" + std::to_string(i), "10.9.9.9");
        f.advanceMono(60s);
        const Attempt a = attempt(*auth, "alice", "right-password", "10.9.9.9");
        EXPECT_EQ(a.failure, SignInFailure::throttled);
        EXPECT_EQ(a.retry, 240);
        EXPECT_TRUE(attempt(*auth, "alice", "right-password", "10.9.9.8").ok);
        EXPECT_TRUE(auth->isThrottled("addr|10.9.9.9", 30));
    }
}

TEST(Lockout, AccountModeCountsTheAccountFromAnyAddress) {
    test::AuthFixture f;
    auto auth = storeWithAlice(f);
    LockoutPolicy p;
    p.mode = LockoutMode::account;
    p.maxFailures = 3;
    auth->setLockoutPolicy(p);
    // Spelling does not split the count: failures for ALICE lock alice. At 1 s the answer is 300 -
    // 1 = 299 s, the rest of the window and not the short growing hold.
    for (int i = 0; i < 3; ++i) auth->recordSignInFailure("ALICE", "10.0.0." + std::to_string(i));
    f.advanceMono(1s);
    const Attempt a = attempt(*auth, "alice", "right-password", "172.16.0.1");
    EXPECT_EQ(a.failure, SignInFailure::throttled);
    EXPECT_EQ(a.retry, 299);
    EXPECT_FALSE(auth->isThrottled("pair|alice|10.0.0.1", 1));  // pair keys are not counted here
}

TEST(Lockout, AddressModeWithoutAnAddressAndOffModeNeverRefuse) {
    test::AuthFixture f;
    auto auth = storeWithAlice(f);
    LockoutPolicy p;
    p.mode = LockoutMode::address;
    // With a budget of 1, a single counted failure would lock, so the second try below shows that
    // nothing was counted without an address.
    p.addressBudget = 1;
    auth->setLockoutPolicy(p);
    EXPECT_EQ(attempt(*auth, "alice", "x", "").failure, SignInFailure::invalidCredentials);
    EXPECT_EQ(attempt(*auth, "alice", "x", "").failure, SignInFailure::invalidCredentials);
    EXPECT_FALSE(auth->isThrottled("acct|alice", 1));

    p.mode = LockoutMode::off;
    auth->setLockoutPolicy(p);
    for (int i = 0; i < 3; ++i) auth->recordSignInFailure("alice", "10.0.0.1");
    EXPECT_FALSE(auth->isThrottled("addr|10.0.0.1", 1));
    EXPECT_TRUE(auth->isThrottled("mfa|acct|alice", 3));  // second-factor keys count in every mode
    EXPECT_EQ(attempt(*auth, "alice", "x", "10.0.0.1").failure, SignInFailure::invalidCredentials);
    // A success still records a known address.
    EXPECT_TRUE(attempt(*auth, "alice", "right-password", "10.0.0.1").ok);
    p.mode = LockoutMode::pair;
    auth->setLockoutPolicy(p);
    auth->recordSignInFailure("alice", "10.0.0.2");
    EXPECT_TRUE(attempt(*auth, "alice", "right-password", "10.0.0.1").ok);
}

TEST(Lockout, UnknownNamesCountLikeWrongPasswords) {
    test::AuthFixture f;
    auto auth = storeWithAlice(f);
    LogCapture log;
    // The password behind the dummy form signs nobody in.
    EXPECT_EQ(attempt(*auth, "mallory", "qo7vkz_wemplx_ybn41hs_8cpe", "10.0.0.1").failure,
              SignInFailure::invalidCredentials);
    EXPECT_TRUE(log.has("warning [AuthManager] login attempt for unknown user for 'mallory'"));
    // The account is found under its exact name only, but the counters are shared.
    EXPECT_EQ(attempt(*auth, "Alice", "right-password", "10.0.0.1").failure, SignInFailure::invalidCredentials);
    EXPECT_TRUE(log.has("warning [AuthManager] login attempt for unknown user for 'Alice'"));
    // The failure for Alice put a 1 s hold on the shared account counter; without this step the
    // next try would be refused before its password is checked.
    f.advanceMono(5s);
    EXPECT_EQ(attempt(*auth, "alice", "wrong", "10.0.0.1").failure, SignInFailure::invalidCredentials);
    EXPECT_TRUE(log.has("warning [AuthManager] incorrect password for 'alice'"));
    EXPECT_TRUE(auth->isThrottled("acct|mallory", 1));
    EXPECT_TRUE(auth->isThrottled("pair|mallory|10.0.0.1", 1));
    // One failure under Alice and one under alice. The address has three, as mallory's failure
    // also came from it.
    EXPECT_TRUE(auth->isThrottled("acct|alice", 2));
    EXPECT_TRUE(auth->isThrottled("addr|10.0.0.1", 3));

    // A success clears acct and pair but not addr.
    f.advanceMono(5s);
    const auto ok = auth->verifyPassword("alice", "right-password", "10.0.0.1");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->role, "Operator");
    EXPECT_EQ(ok->passwordHash, aliceForm());
    EXPECT_FALSE(auth->isThrottled("acct|alice", 1));
    EXPECT_FALSE(auth->isThrottled("pair|alice|10.0.0.1", 1));
    // The address count survives the sign-in, so one working account does not wipe out failures on
    // other names.
    EXPECT_TRUE(auth->isThrottled("addr|10.0.0.1", 3));
}

TEST(Lockout, OtherKeysCountAndClearInEveryMode) {
    test::AuthFixture f;
    auto auth = f.make();
    LockoutPolicy p;
    p.mode = LockoutMode::off;
    auth->setLockoutPolicy(p);
    auth->recordThrottleFailure("refresh|1.2.3.4");
    auth->recordThrottleFailure("refresh|1.2.3.4");
    EXPECT_TRUE(auth->isThrottled("refresh|1.2.3.4", 2));
    EXPECT_FALSE(auth->isThrottled("refresh|1.2.3.4", 3));
    f.advanceMono(100500ms);
    // 300 - 100.5 = 199.5 s remain, rounded up to 200. A key without failures still answers 1, not
    // 0.
    EXPECT_EQ(auth->throttleRetryAfterSeconds("refresh|1.2.3.4"), 200);
    EXPECT_EQ(auth->throttleRetryAfterSeconds("refresh|never"), 1);
    auth->clearThrottleKey("refresh|1.2.3.4");
    EXPECT_FALSE(auth->isThrottled("refresh|1.2.3.4", 1));
    // A failure after the window starts a new one.
    auth->recordThrottleFailure("k");
    f.advanceMono(301s);
    auth->recordThrottleFailure("k");
    // 301 s is past the window, so the second failure starts again at 1 instead of making 2.
    EXPECT_FALSE(auth->isThrottled("k", 2));
}

TEST(Lockout, SweepsKeepTheTablesBounded) {
    test::AuthFixture f;
    auto auth = f.make();
    for (int i = 0; i < 10'001; ++i) {
        auth->recordThrottleFailure("k" + std::to_string(i));
        // One millisecond apart gives each entry its own age, which settles which ones are oldest.
        // The whole loop takes about 10 s, so no entry has outlived its window.
        f.advanceMono(1ms);
    }
    // The next failure sweeps: more than 10,000 entries, so the oldest quarter goes.
    auth->recordThrottleFailure("new");
    // 10,001 / 4 = 2,500 entries go, k0 to k2499; k2500 is the oldest that stays.
    EXPECT_FALSE(auth->isThrottled("k0", 1));
    EXPECT_FALSE(auth->isThrottled("k2499", 1));
    EXPECT_TRUE(auth->isThrottled("k2500", 1));
    EXPECT_TRUE(auth->isThrottled("new", 1));
}

TEST(Lockout, PolicyRangesAndNames) {
    LockoutPolicy p;
    EXPECT_EQ(validateLockoutPolicy(p), std::nullopt);
    p.maxFailures = 0;
    EXPECT_EQ(validateLockoutPolicy(p), "maxFailures must be between 1 and 1000");
    // Two values are wrong now, but only the first one checked is reported.
    p.windowSeconds = 5;
    EXPECT_EQ(validateLockoutPolicy(p), "maxFailures must be between 1 and 1000");
    p.maxFailures = 1;
    EXPECT_EQ(validateLockoutPolicy(p), "windowSeconds must be between 10 and 86400");
    p.windowSeconds = 10;
    p.knownAddressDays = 366;
    EXPECT_EQ(validateLockoutPolicy(p), "knownAddressDays must be between 0 and 365");

    test::AuthFixture f;
    auto auth = f.make();
    LockoutPolicy bad;
    bad.maxFailures = 0;
    bad.windowSeconds = 5;
    bad.addressBudget = 20000;
    bad.delayCapSeconds = -1;
    bad.mode = static_cast<LockoutMode>(7);
    // Setting a policy does not reject it: these numbers are pulled to the nearest bound, so 20000
    // becomes 10000. The mode is kept as given, and its name falls back to pair.
    auth->setLockoutPolicy(bad);
    const LockoutPolicy got = auth->lockoutPolicy();
    EXPECT_EQ(got.maxFailures, 1);
    EXPECT_EQ(got.windowSeconds, 10);
    EXPECT_EQ(got.addressBudget, 10000);
    EXPECT_EQ(got.delayCapSeconds, 0);
    EXPECT_EQ(static_cast<int>(got.mode), 7);

    EXPECT_EQ(lockoutModeFromString("Pair"), std::nullopt);
    EXPECT_EQ(lockoutModeFromString("address"), LockoutMode::address);
    EXPECT_EQ(lockoutModeName(static_cast<LockoutMode>(7)), "pair");
    EXPECT_EQ(lockoutModeName(LockoutMode::off), "off");
}

/*
 * Drives AuthManager through two-step enrolment, sign-in, recovery codes and removal, with an
 * in-memory secret store and clocks moved by hand. signIn checks the password and returns a
 * challenge when a second factor is due; completeTwoStepSignIn then takes the challenge id and a
 * code and yields the token. The wall clock decides which code is current, while the monotonic
 * clock runs delays and challenge lifetimes, so the tests can move either alone. An accepted
 * authenticator code spends its window, which is why a test that has just enrolled goes on with
 * code(secret, 1).
 */
#include <gtest/gtest.h>

#include <map>

#include "security/ISecretStore.h"
#include "security/Totp.h"
#include "security/AuthFixture.h"

using namespace ostrel;
using namespace ostrel::security;
using namespace std::chrono_literals;

namespace {

// Keeps the secrets in a public map, so a test can check directly whether an enrolment left a
// secret behind. The map is ordered, so listNames returns sorted names.
class MemorySecrets : public ISecretStore {
public:
    std::optional<std::string> get(std::string_view name) const override {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void put(std::string_view name, std::string_view value) override { values[std::string(name)] = value; }
    // Erasing a name that is not there does nothing, so removal can be repeated.
    void remove(std::string_view name) override { values.erase(std::string(name)); }
    std::vector<std::string> listNames() const override {
        std::vector<std::string> out;
        for (const auto& [k, v] : values) out.push_back(k);
        return out;
    }
    std::map<std::string, std::string> values;
};

// Member order matters: f must exist before auth is made from it, and auth, declared last, is
// destroyed first, while the store it was given by pointer still exists.
struct TwoStep : ::testing::Test {
    test::AuthFixture f;
    MemorySecrets secrets;
    std::unique_ptr<AuthManager> auth = f.make();

    void SetUp() override {
        // The store is attached before anything enrols, because enrolment is unavailable without
        // one.
        auth->setSecretStore(&secrets);
        ASSERT_TRUE(auth->addFirstUser("ann", "password1", "Admin"));
    }
    std::int64_t unixNow() const { return f.wall->load() / kTicksPerSecond; }
    // The code of the window `offset` steps from now.
    std::string code(const std::string& base32, int offset = 0) const {
        const auto key = Totp::base32Decode(base32);
        // The offset is added after the division, so it counts whole windows: at second 59, offset
        // 1 gives step 2.
        const auto step = static_cast<std::uint64_t>(unixNow() / 30 + offset);
        return Totp::formatCode(Totp::hotp(*key, step, 6, TotpAlgorithm::sha1), 6);
    }
    // Enrols ann; the secret's Base32 text and the recovery codes.
    std::pair<std::string, std::vector<std::string>> enrol() {
        const auto start = auth->beginTwoStepEnrollment("ann");
        EXPECT_TRUE(start);
        // Confirming spends the current window, so the next authenticator code a test sends at
        // this wall time must come from offset 1.
        auto codes = auth->confirmTwoStepEnrollment("ann", code(start->secret), "10.0.0.1");
        EXPECT_TRUE(codes);
        // EXPECT is used above because ASSERT cannot return from a function that yields a value;
        // value_or then supplies an empty list if the confirmation failed.
        return {start->secret, codes.value_or(std::vector<std::string>{})};
    }
    // Waits out the sign-in delay that wrong codes leave, then signs in.
    std::string challenge() {
        // Only the monotonic clock moves, so the delay passes while the current code window stays
        // the same.
        f.advanceMono(31s);
        const auto r = auth->signIn("ann", "password1", "10.0.0.1");
        EXPECT_EQ(r.failure, SignInFailure::twoStepRequired);
        // Without a challenge the id is empty, so a failed expectation does not go on to read a
        // missing object.
        return r.challenge ? r.challenge->challengeId : std::string();
    }
};

// Success maps to -1, which is none of the outcomes the tests expect, so an unexpected success
// fails the comparison. As a template it takes the result type of any of the two-step calls.
TwoStepOutcome outcomeOf(const auto& result) {
    return result ? static_cast<TwoStepOutcome>(-1) : result.error().outcome;
}

}  // namespace

TEST_F(TwoStep, EnrolmentThenSignInWithCodesAndTheirCountdown) {
    const auto first = auth->beginTwoStepEnrollment("ann");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->expiresInSeconds, 600);
    EXPECT_TRUE(first->otpauthUri.starts_with("otpauth://totp/Ostrel:ann?secret=" + first->secret));
    // Only the second start's secret counts.
    const auto second = auth->beginTwoStepEnrollment("ann");
    EXPECT_EQ(outcomeOf(auth->confirmTwoStepEnrollment("ann", code(first->secret), "")), TwoStepOutcome::wrongCode);
    // The wrong code just before did not end the pending enrolment, so the right one still
    // completes it.
    const auto codes = auth->confirmTwoStepEnrollment("ann", code(second->secret), "");
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->size(), 10u);
    // Two starts and one confirmation leave a single stored secret.
    EXPECT_EQ(secrets.values.size(), 1u);
    EXPECT_EQ(auth->twoStepStatus("ann")->recoveryCodesLeft, 10u);
    EXPECT_EQ(outcomeOf(auth->beginTwoStepEnrollment("ann")), TwoStepOutcome::alreadyEnrolled);

    // Five wrong codes end a challenge: 4, 3, 2, 1, 0 left, then unknown.
    const std::string id = challenge();
    for (int left = 4; left >= 0; --left) {
        const auto r = auth->completeTwoStepSignIn(id, "000000", "10.0.0.1");
        // ASSERT stops the test here if the call succeeded, because the next line reads the error.
        ASSERT_EQ(outcomeOf(r), TwoStepOutcome::wrongCode);
        EXPECT_EQ(r.error().attemptsLeft, left);
    }
    // The code is from an unspent window and would be right, so the refusal comes from the used-up
    // challenge.
    EXPECT_EQ(outcomeOf(auth->completeTwoStepSignIn(id, code(second->secret, 1), "")), TwoStepOutcome::unknownChallenge);

    // The confirming window is spent; the next window signs in once.
    const std::string id2 = challenge();
    // This wrong answer costs one attempt but leaves the challenge open, so the same id works on
    // the next line.
    EXPECT_EQ(outcomeOf(auth->completeTwoStepSignIn(id2, code(second->secret), "")), TwoStepOutcome::wrongCode);
    const auto done = auth->completeTwoStepSignIn(id2, code(second->secret, 1), "");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->username, "ann");
    EXPECT_EQ(done->role, "Admin");
    EXPECT_FALSE(done->recoveryUsed);
    EXPECT_TRUE(auth->verifyToken(done->accessToken));
    // A successful sign-in consumes its challenge, and that is reported before the reused code is
    // considered.
    EXPECT_EQ(outcomeOf(auth->completeTwoStepSignIn(id2, code(second->secret, 1), "")),
              TwoStepOutcome::unknownChallenge);

    // A challenge lives 300 s.
    const std::string late = challenge();
    // The limit is exclusive: at exactly 300 s the challenge has already gone. The recovery code
    // sent is unused, so age is the only reason for refusal.
    f.advanceMono(300s);
    EXPECT_EQ(outcomeOf(auth->completeTwoStepSignIn(late, (*codes)[0], "")), TwoStepOutcome::unknownChallenge);
}

TEST_F(TwoStep, RecoveryCodesAreSpentOnceAndReplacedAsAWhole) {
    auto [secret, codes] = enrol();
    const auto used = auth->completeTwoStepSignIn(challenge(), codes[0], "");
    ASSERT_TRUE(used);
    EXPECT_TRUE(used->recoveryUsed);
    EXPECT_EQ(used->recoveryCodesRemaining, 9u);
    EXPECT_EQ(outcomeOf(auth->completeTwoStepSignIn(challenge(), codes[0], "")), TwoStepOutcome::wrongCode);

    // New codes need an authenticator code, not a recovery code.
    EXPECT_EQ(outcomeOf(auth->regenerateRecoveryCodes("ann", codes[1], "")), TwoStepOutcome::wrongCode);
    // codes[1], refused just before, is unspent, so it failed for being a recovery code. The
    // authenticator code uses offset 1 because enrolment spent the current window.
    const auto fresh = auth->regenerateRecoveryCodes("ann", code(secret, 1), "");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->size(), 10u);
    // codes[1] was never used, but issuing a new set voided the whole old one.
    EXPECT_EQ(outcomeOf(auth->disableTwoStep("ann", codes[1], "")), TwoStepOutcome::wrongCode);

    // Turning it off ends open challenges and takes the secret away.
    const std::string open = challenge();
    // Unlike regenerating the codes, turning two-step off accepts a recovery code.
    const auto off = auth->disableTwoStep("ann", (*fresh)[3], "");
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->recoveryUsed);
    EXPECT_TRUE(secrets.values.empty());
    EXPECT_EQ(outcomeOf(auth->completeTwoStepSignIn(open, code(secret, 1), "")), TwoStepOutcome::unknownChallenge);
    // Waits out the delay left by the wrong codes; after that the password alone signs in again.
    f.advanceMono(31s);
    EXPECT_TRUE(auth->signIn("ann", "password1", "").ok);
}

TEST_F(TwoStep, PolicyEnrolsAtSignInAndKeepsTheSecondFactorOn) {
    // This token is minted before the policy applies, so the test can show later that enrolling
    // ends it.
    const auto before = auth->signIn("ann", "password1", "");
    ASSERT_TRUE(before.ok);
    auth->setRequireTwoStepForLocalAccounts(true);
    const auto r = auth->signIn("ann", "password1", "");
    ASSERT_EQ(r.failure, SignInFailure::twoStepRequired);
    ASSERT_EQ(r.challenge->kind, ChallengeKind::enrollment);
    EXPECT_FALSE(r.challenge->otpauthUri.empty());
    // Moves the wall clock between the two tokens, of which the earlier must end and the later
    // stay valid. The code is computed after the move, so it matches the new time.
    f.advanceWall(1s);
    // One call both confirms the enrolment and finishes the sign-in, using the secret carried by
    // the challenge itself.
    const auto done = auth->completeTwoStepSignIn(r.challenge->challengeId, code(r.challenge->secret), "");
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->enrolledNow);
    EXPECT_EQ(done->recoveryCodes.size(), 10u);
    EXPECT_FALSE(auth->verifyToken(before.accessToken));  // earlier tokens end
    EXPECT_TRUE(auth->verifyToken(done->accessToken));
    // The recovery code is unused, so the policy alone is what refuses it.
    EXPECT_EQ(outcomeOf(auth->disableTwoStep("ann", done->recoveryCodes[0], "")), TwoStepOutcome::requiredByPolicy);
}

// A sign-in that enrolled the account but could mint no token (the password changed meanwhile)
// hands out no recovery codes: the enrolment is taken back, and the next sign-in enrols again.
TEST_F(TwoStep, AnEnrolmentWhoseSignInMintsNoTokenIsTakenBack) {
    auth->setRequireTwoStepForLocalAccounts(true);
    const auto r = auth->signIn("ann", "password1", "");
    ASSERT_EQ(r.failure, SignInFailure::twoStepRequired);
    TokenClaims admin;
    admin.username = "ann";
    admin.role = "Admin";
    // The password changes between the two halves of the sign-in: the challenge was opened with
    // the old one and is answered after the change.
    ASSERT_TRUE(auth->changePassword(admin, "ann", "password2"));
    f.advanceWall(1s);
    // The code itself is right, so the enrolment gets made before the token is refused; the next
    // checks show that both the enrolled state and the stored secret are gone.
    EXPECT_EQ(outcomeOf(auth->completeTwoStepSignIn(r.challenge->challengeId, code(r.challenge->secret), "")),
              TwoStepOutcome::accountChanged);
    EXPECT_FALSE(auth->twoStepStatus("ann")->enrolled);
    EXPECT_TRUE(secrets.values.empty());
    f.advanceMono(31s);
    const auto again = auth->signIn("ann", "password2", "");
    ASSERT_EQ(again.failure, SignInFailure::twoStepRequired);
    EXPECT_EQ(again.challenge->kind, ChallengeKind::enrollment);
}

// An account removed meanwhile took its enrolment with it: nothing stands, so the sign-in that
// made it reports no enrolment (and audits none).
TEST_F(TwoStep, TakingBackAnEnrolmentThatIsNoLongerThereLeavesNoneStanding) {
    // True means that no enrolment stands afterwards, not that one was removed, so the call also
    // succeeds for an account that never enrolled and when it is repeated.
    EXPECT_TRUE(auth->withdrawTwoStepEnrollment("ann"));
    enrol();
    EXPECT_TRUE(auth->withdrawTwoStepEnrollment("ann"));
    EXPECT_FALSE(auth->twoStepStatus("ann")->enrolled);
    EXPECT_TRUE(auth->withdrawTwoStepEnrollment("ann"));
}

TEST_F(TwoStep, WrongCodesAreThrottledPerAccountEvenWithLockoutOff) {
    auto [secret, codes] = enrol();
    LockoutPolicy policy;
    policy.mode = LockoutMode::off;
    auth->setLockoutPolicy(policy);
    // Every attempt comes from a different address, so only a count kept per account can add up to
    // the hold that follows.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(outcomeOf(auth->disableTwoStep("ann", "111111", "10.0.0." + std::to_string(i))),
                  TwoStepOutcome::wrongCode);
    }
    // Even the right code is refused while the hold lasts.
    const auto held = auth->disableTwoStep("ann", code(secret, 1), "10.0.0.99");
    ASSERT_EQ(outcomeOf(held), TwoStepOutcome::throttled);
    EXPECT_GT(held.error().retryAfterSeconds, 0);
    f.advanceMono(301s);
    // The same code now works: the throttled attempt neither checked it off nor spent its window.
    EXPECT_TRUE(auth->disableTwoStep("ann", code(secret, 1), "10.0.0.99"));
}

TEST_F(TwoStep, NoSecretStoreMeansNoEnrolmentAndAFailedSaveIsNotAccepted) {
    auto [secret, codes] = enrol();
    f.failWrites->store(true);
    // challenge() runs while writes fail and still gets its challenge, so the password step does
    // not depend on a save; only spending the recovery code does.
    EXPECT_EQ(outcomeOf(auth->completeTwoStepSignIn(challenge(), codes[0], "")), TwoStepOutcome::unavailable);
    f.failWrites->store(false);
    // The recovery code was put back when the save failed.
    EXPECT_TRUE(auth->completeTwoStepSignIn(challenge(), codes[0], ""));

    auth->setSecretStore(nullptr);
    // ann is still enrolled here, so the absent store is reported ahead of alreadyEnrolled.
    EXPECT_EQ(outcomeOf(auth->beginTwoStepEnrollment("ann")), TwoStepOutcome::unavailable);
    // Numbers that match no known outcome fall back to a general text; -1 is the value outcomeOf
    // uses for success.
    EXPECT_EQ(authOutcomeText(static_cast<TwoStepOutcome>(10)), "error");
    EXPECT_EQ(authOutcomeText(static_cast<TwoStepOutcome>(-1)), "error");
}

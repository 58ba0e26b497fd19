/*
 * Drives tag writes through executeTagWrite and executeTagWriteAsync against the fixture's tag
 * manager and an audit database file, then checks the reply, the tag's value and the audit rows.
 * The fixture bundles manager, verifier, logger and groups into the services a write takes, while
 * the access policy is set separately through a free function. A request from as() goes in, and
 * the outcome comes back as a return value or through a callback. Together the tests pin an order:
 * type refusals precede spending the rate allowance, beforeWrite precedes the audit row, and the
 * row is stored before the value.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/TagGroupManager.h"
#include "core/TagManagerFixture.h"
#include "core/TagPath.h"
#include "security/AuditLogger.h"
#include "support/LogCapture.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagWritePipeline.h"
#include "tagapi/WriteValues.h"

using namespace ostrel;
using namespace ostrel::api;
using core::TagValue;

namespace {

// Roles by name: each holds the capabilities listed for it.
struct FakeVerifier : ITokenVerifier {
    // A role missing from this map, such as "Viewer" or "Anonymous", holds no capability at all,
    // which the refusal tests rely on.
    std::map<std::string, std::set<Capability>> roles{{"Operator", {Capability::TagWrite}},
                                                      {"Admin", {Capability::TagWrite, Capability::AdminTagWrite}}};
    // Tokens play no part here: the tests put the claims straight into the request, so no token
    // ever needs to verify.
    std::optional<TokenClaims> verifyToken(const std::string&) const override { return std::nullopt; }
    bool hasCapability(const TokenClaims& claims, Capability c) const override {
        auto it = roles.find(claims.role);
        return it != roles.end() && it->second.contains(c);
    }
};

// Member order matters: services takes raw pointers to the verifier, the logger and the groups, so
// it is declared after them. Replacing audit in a test would leave services pointing at the old
// logger.
struct TagWritePipelineTest : TagManagerFixture {
    FakeVerifier verifier;
    std::unique_ptr<security::AuditLogger> audit = std::make_unique<security::AuditLogger>(dir / "audit.db");
    core::TagGroupManager groups;
    TagWriteServices services{manager.get(), &verifier, audit.get(), &groups};

    // The policy is reached through a free function, not through services, so it is set to open
    // before each test and a policy loaded by one test does not carry into the next.
    TagWritePipelineTest() { reloadTagAccessPolicy(nlohmann::json{{"defaultTagAccess", "open"}}); }

    // The role "Anonymous" changes only the user name here. The request's anonymous flag stays at
    // its default, so a test of the sign-in rule must set it as well.
    TagWriteRequest as(const std::string& role, const std::string& path, TagValue value) {
        TagWriteRequest r;
        r.path = path;
        r.value = std::move(value);
        r.claims.username = role == "Anonymous" ? "anonymous" : "user";
        r.claims.role = role;
        r.clientAddress = "127.0.0.1";
        return r;
    }
    // Rows come back newest first, so front() is the latest event and back() the oldest. The query
    // stops at 100 rows, so comparing sizes before and after a write works only while a test stays
    // below that.
    std::vector<std::string> auditRows() {
        std::vector<std::string> rows;
        for (const auto& e : audit->query("", "", "", 100)) rows.push_back(e.action + " " + e.result);
        return rows;
    }
    // The result of readTag is dereferenced unchecked, so the path must name an existing tag.
    TagValue valueOf(const std::string& path) { return manager->readTag(path)->value; }
};

// A device provider whose writes fail with a text that names its internals.
struct FailingDevice : core::InternalProvider {
    using InternalProvider::InternalProvider;
    // The text holds a path and a real line break, so the test can check both that it stays out of
    // the reply and that the log escapes it.
    void writeTag(std::string_view, const core::TagSample&) override {
        throw std::runtime_error("open /var/lib/ostrel/dev7.sock: refused\nrow 12");
    }
};

}  // namespace

TEST_F(TagWritePipelineTest, RefusalsInTheirOrderWithTheirAuditRows) {
    // This tag breaks two rules at once. The expected E_READONLY shows that ReadOnly is tested
    // before Enabled, which a tag with a single fault could not reveal.
    addTag("Both", 1.0);
    manager->setTagProperty("[DEFAULT]Both", "ReadOnly", true);
    manager->setTagProperty("[DEFAULT]Both", "Enabled", false);
    addTag("Off", 1.0);
    manager->setTagProperty("[DEFAULT]Off", "Enabled", false);
    addTag("Signed", 1.0);
    manager->setTagProperty("[DEFAULT]Signed", "RequiresSignature", true);

    // The audit field lists the rows this one write must add; an empty list means the refusal
    // leaves no trace in the audit store.
    struct Case {
        std::string path;
        int status;
        std::string code;
        std::string message;
        std::vector<std::string> audit;
    };
    // The first five refusals concern the path or provider and add no row. The last four concern a
    // property of an existing tag and add one failure row each.
    const std::vector<Case> cases = {
        {"[SYSTEM]Status", 403, "E_READONLY", "SYSTEM tags are read-only", {}},
        {"[system]Status", 403, "E_READONLY", "SYSTEM tags are read-only", {}},
        {"[DEFAULT]Nope", 404, "E_NOT_FOUND", "Tag not found: [DEFAULT]Nope", {}},
        // Not a tag path: the tag manager refuses it, as a text lookup does.
        {"Off", 500, "E_WRITE_FAILED", ostrel::api::writeFailedOutcome().message, {}},
        {"[DEFAULT", 500, "E_WRITE_FAILED", ostrel::api::writeFailedOutcome().message, {}},
        // The provider is matched whatever its case; the reply names the path as written.
        {"[default]Off", 403, "E_DISABLED", "Tag is disabled (Enabled is false): [default]Off",
         {"TAG_WRITE_DISABLED failure"}},
        {"[DEFAULT]Both", 403, "E_READONLY", "Tag is read-only (ReadOnly): [DEFAULT]Both", {"TAG_WRITE_READONLY failure"}},
        {"[DEFAULT]Off", 403, "E_DISABLED", "Tag is disabled (Enabled is false): [DEFAULT]Off",
         {"TAG_WRITE_DISABLED failure"}},
        {"[DEFAULT]Signed", 403, "SIGNATURE_REQUIRED", "Tag requires an electronic signature to write: [DEFAULT]Signed",
         {"TAG_WRITE_SIGNATURE_REQUIRED failure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto before = auditRows().size();
        const auto outcome = executeTagWrite(services, as("Operator", c.path, 2.0));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
        auto rows = auditRows();
        // Since the newest rows come first, cutting the list to the growth keeps just what this
        // write added. With 1 row before and 2 after, the size becomes 1 and the older row drops
        // off the end.
        rows.resize(rows.size() - before);
        EXPECT_EQ(rows, c.audit);
    }
}

TEST_F(TagWritePipelineTest, CapabilityAndSignInRulesFollowTheCallersSwitches) {
    // This replaces the open policy from the constructor. "Plain" is left without a rule of its
    // own, so it shows what applies to a tag the policy does not name.
    reloadTagAccessPolicy(nlohmann::json{
        {"providers", nlohmann::json::array({{{"name", "DEFAULT"},
                                              {"tags", nlohmann::json::array({{{"path", "Admin"}, {"writeAccess", "admin"}},
                                                                              {{"path", "Pub"}, {"publicWrite", true}}})}}})}});
    addTag("Admin", 1.0);
    addTag("Pub", 1.0);
    addTag("Plain", 1.0);
    manager->setTagProperty("[DEFAULT]Admin", "RequiresSignature", true);

    auto anonymous = as("Anonymous", "[DEFAULT]Plain", 2.0);
    // The Anonymous role has no capabilities in the verifier, so the later 200 on "Pub" comes from
    // publicWrite alone.
    anonymous.anonymous = true;
    EXPECT_EQ(executeTagWrite(services, anonymous).message, "Writing '[DEFAULT]Plain' requires signing in");
    anonymous.path = "[DEFAULT]Pub";
    EXPECT_EQ(executeTagWrite(services, anonymous).status, 200);

    auto script = as("Operator", "[DEFAULT]Plain", 3.0);
    // The switch makes the pipeline ask the verifier for TagWrite. "Viewer" is not in the role
    // map, so the answer is no.
    script.checkCapability = true;
    script.claims.role = "Viewer";
    EXPECT_EQ(executeTagWrite(services, script).message, "Writing '[DEFAULT]Plain' requires the TagWrite capability");

    auto signedWrite = as("Operator", "[DEFAULT]Admin", 4.0);
    // The tag needs both a signature and AdminTagWrite. Marking the write as signed meets the
    // first but does not stand in for the second: Operator is still refused, and changing only the
    // role to Admin lets the same request through.
    signedWrite.signedWrite = true;
    EXPECT_EQ(executeTagWrite(services, signedWrite).message,
              "Writing '[DEFAULT]Admin' requires the AdminTagWrite capability");
    signedWrite.claims.role = "Admin";
    EXPECT_EQ(executeTagWrite(services, signedWrite).status, 200);
    EXPECT_EQ(valueOf("[DEFAULT]Admin"), TagValue(4.0));

    // A gateway script writes on nobody's behalf: no access rule applies.
    auto gateway = as("", "[DEFAULT]Admin", 5.0);
    // The tag still has RequiresSignature set and this request is neither signed nor given a role,
    // so the 200 shows that the switch bypasses the signature rule along with the capability rule.
    gateway.enforcePolicy = false;
    EXPECT_EQ(executeTagWrite(services, gateway).status, 200);
    EXPECT_EQ(valueOf("[DEFAULT]Admin"), TagValue(5.0));
}

TEST_F(TagWritePipelineTest, RangeRefusalCarriesTheUnitAndLeavesTheTag) {
    addTag("Level", 1.0);
    manager->setTagProperty("[DEFAULT]Level", "EngHigh", 100.0);
    manager->setTagProperty("[DEFAULT]Level", "EngLow", std::string("0"));  // text limits count as absent
    manager->setTagProperty("[DEFAULT]Level", "EngUnit", std::string("m"));
    // The integer 150 is checked against a limit held as a double, and the refusal carries the
    // bound, the unit and the attempted number as separate fields.
    const auto outcome = executeTagWrite(services, as("Operator", "[DEFAULT]Level", 150));
    EXPECT_EQ(outcome.status, 400);
    EXPECT_EQ(outcome.bound, "high");
    EXPECT_EQ(outcome.unit, "m");
    EXPECT_EQ(outcome.attempted, 150);
    // Had the text "0" counted as a lower limit, -5 would be refused as well.
    EXPECT_EQ(executeTagWrite(services, as("Operator", "[DEFAULT]Level", -5)).status, 200);
    // Two rows exist by now. The accepted -5 is at the front, so the earlier range refusal is at
    // the back.
    EXPECT_EQ(auditRows().back(), "TAG_WRITE_OUT_OF_RANGE failure");
}

TEST_F(TagWritePipelineTest, ThrottlingTakesTheTokenLastAndARefusedHookWritesNothing) {
    addTag("Valve", std::int32_t(0));
    // The rate leaves room for one write, so the second accepted attempt in quick succession must
    // be throttled.
    manager->setTagWriteRate("[DEFAULT]Valve", 1.0);
    // Refused writes leave the allowance alone.
    EXPECT_EQ(executeTagWrite(services, as("Operator", "[DEFAULT]Valve", std::string("x"))).code, "E_TYPE");
    // This passes only because the type refusal just before it spent nothing; otherwise the single
    // allowance would be gone and the reply would be 429.
    EXPECT_EQ(executeTagWrite(services, as("Operator", "[DEFAULT]Valve", 1)).status, 200);
    const auto throttled = executeTagWrite(services, as("Operator", "[DEFAULT]Valve", 2));
    EXPECT_EQ(throttled.status, 429);
    EXPECT_EQ(throttled.message, "Tag write-rate limit exceeded");
    EXPECT_EQ(valueOf("[DEFAULT]Valve"), TagValue(std::int32_t(1)));
    EXPECT_EQ(auditRows().front(), "TAG_WRITE_THROTTLED failure");

    addTag("Hooked", std::int32_t(0));
    auto request = as("Operator", "[DEFAULT]Hooked", 7);
    WriteOutcome seen;
    // The hook sees the planned outcome, with the converted new value and the previous one, before
    // anything changes. Returning false turns the write into E_AUDIT.
    request.beforeWrite = [&](const WriteOutcome& planned) {
        seen = planned;
        return false;
    };
    const auto before = auditRows().size();
    const auto refused = executeTagWrite(services, request);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.code, "E_AUDIT");
    EXPECT_EQ(seen.value, TagValue(std::int32_t(7)));
    EXPECT_EQ(seen.previous, TagValue(std::int32_t(0)));
    EXPECT_EQ(valueOf("[DEFAULT]Hooked"), TagValue(std::int32_t(0)));
    // The unchanged count shows that the hook is consulted before the pipeline stores a row of its
    // own.
    EXPECT_EQ(auditRows().size(), before);
}

TEST_F(TagWritePipelineTest, AGroupWithoutOptimisticWritesSendsACommandedWrite) {
    addTag("Cmd", 1.0);
    core::TagGroup slow;
    slow.name = "confirm";
    slow.optimisticWrites = false;
    // The second map assigns tags to groups by full path. Cmd goes to the group whose
    // optimisticWrites is off, which is what makes its writes come back as pending.
    groups.load({{"confirm", slow}, {"default", core::TagGroup::builtinDefault()}}, {{"[DEFAULT]Cmd", "confirm"}});
    const auto outcome = executeTagWrite(services, as("Operator", "[DEFAULT]Cmd", 9.0));
    EXPECT_EQ(outcome.status, 200);
    EXPECT_TRUE(outcome.pending);
    // Numbers in these texts carry six decimals, so 1.0 reads "1.000000".
    EXPECT_EQ(outcome.oldValueText, "1.000000");
    EXPECT_EQ(outcome.newValueText, "9.000000");
    EXPECT_EQ(auditRows().front(), "TAG_WRITE pending");
    // The provider in any case, and a path its caller parsed already, find the same group.
    EXPECT_TRUE(executeTagWrite(services, as("Operator", "[default]Cmd", 8.0)).pending);
    auto parsed = as("Operator", "[DEFAULT]Cmd", 7.0);
    // Supplying the parsed path up front must not change the group lookup, so the write is still
    // expected to be pending.
    parsed.parsedPath = core::parseNormalizedTagPath(parsed.path);
    EXPECT_TRUE(executeTagWrite(services, parsed).pending);
}

// A write is performed only once its row is durable: a store that cannot take
// the row refuses the write, whether the caller waits or goes on.
TEST_F(TagWritePipelineTest, AWriteWhoseRowCannotBeStoredIsRefusedAndNotPerformed) {
    addTag("Kept", 1.0);
    SQLite::Database other(dir / "audit.db", SQLite::OPEN_READWRITE);
    // The exclusive transaction on a second connection holds the SQLite write lock, so the
    // logger's inserts fail until the COMMIT further down.
    other.exec("BEGIN EXCLUSIVE");

    const auto waited = executeTagWrite(services, as("Operator", "[DEFAULT]Kept", 2.0));
    EXPECT_EQ(waited.status, 500);
    EXPECT_EQ(waited.code, "E_AUDIT");
    EXPECT_EQ(waited.message, "The write was not recorded, so it was not performed");
    EXPECT_EQ(valueOf("[DEFAULT]Kept"), TagValue(1.0));

    std::mutex m;
    std::condition_variable cv;
    std::optional<WriteOutcome> answered;
    // The answer may arrive on another thread, so it is handed over under the mutex and the test
    // waits for it with a time limit.
    executeTagWriteAsync(services, as("Operator", "[DEFAULT]Kept", 3.0), {}, [&](WriteOutcome o) {
        std::lock_guard lock(m);
        answered = std::move(o);
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answered.has_value(); }));
    }
    EXPECT_EQ(answered->code, "E_AUDIT");
    EXPECT_EQ(valueOf("[DEFAULT]Kept"), TagValue(1.0));
    // One failure comes from the waiting call and one from the asynchronous call.
    EXPECT_EQ(audit->failedWrites(), 2u);

    other.exec("COMMIT");
    // With the lock released, the same logger stores rows again, so an earlier failure does not
    // block later writes.
    EXPECT_EQ(executeTagWrite(services, as("Operator", "[DEFAULT]Kept", 4.0)).status, 200);
    EXPECT_EQ(valueOf("[DEFAULT]Kept"), TagValue(4.0));
}

// Many writers at once: each is answered after its own row is in the file (seen
// from another connection), the value is written after the row, and no row is lost.
TEST_F(TagWritePipelineTest, ConcurrentWritesAreAnsweredOnlyOnceTheirRowsAreCommitted) {
    // This makes 8 x 40 = 320 writes, the figure that both the success count and the audit row
    // count must reach.
    constexpr int kWriters = 8, kEach = 40;
    for (int w = 0; w < kWriters; ++w) addTag("W" + std::to_string(w), 0.0);
    std::atomic<int> unseen{0}, written{0};
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Each thread reads through its own connection, which sees only committed rows, so a
            // row still inside the logger's open transaction would count as unseen.
            SQLite::Database reader(dir / "audit.db", SQLite::OPEN_READONLY);
            const std::string path = "[DEFAULT]W" + std::to_string(w);
            for (int i = 1; i <= kEach; ++i) {
                std::mutex one;
                std::condition_variable oneCv;
                bool done = false;
                executeTagWriteAsync(services, as("Operator", path, double(i)), {}, [&](WriteOutcome o) {
                    if (o.status == 200) ++written;
                    // The lock is held through notify_all because the mutex and condition variable
                    // are locals of this iteration. The waiting thread cannot go on and destroy
                    // them until the callback lets go.
                    std::lock_guard lock(one);
                    done = true;
                    oneCv.notify_all();
                });
                std::unique_lock lock(one);
                if (!oneCv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) break;
                // A tag receives each number from 1 to 40 once, so path and value together
                // identify a single row. For i = 3 on W0 the match is "[DEFAULT]W0" with
                // "3.000000".
                SQLite::Statement q(reader, "SELECT count(*) FROM audit_events WHERE target = ? AND new_value = ?");
                q.bind(1, path);
                q.bind(2, tagJsonValue(TagValue(double(i))));
                q.executeStep();
                if (q.getColumn(0).getInt() != 1) ++unseen;
            }
            std::lock_guard lock(m);
            // This counts threads that left their loop, not writes; the writes are counted in
            // written.
            ++answered;
            cv.notify_all();
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(answered, kWriters);
    EXPECT_EQ(written.load(), kWriters * kEach);
    EXPECT_EQ(unseen.load(), 0);
    // Each thread waits for an answer before its next write, so its tag must end at the last
    // number, 40.
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(valueOf("[DEFAULT]W" + std::to_string(w)), TagValue(double(kEach)));
    // The logger is queried directly because auditRows() would stop at 100 of the 320 rows.
    EXPECT_EQ(audit->query("", "", "", 5000).size(), std::size_t(kWriters * kEach));
}

// Once the audit writer has handed a committed write back to the caller's loop, it keeps nothing of the
// write: the caller's answer ends where the loop runs it, not later on the writer's thread.
TEST_F(TagWritePipelineTest, TheAuditWriterKeepsNothingOfAWriteItHasHandedBack) {
    addTag("Handed", 1.0);
    // Shared with the writer's completions, which may still run after an assertion ends the test.
    struct Gates {
        std::mutex m;
        std::condition_variable cv;
        // The flag holding reports that the writer has reached the first completion; the two gates
        // let it leave the first and second completions.
        bool holding = false, firstGate = false, secondGate = false;
        // Stands in for the caller's loop: posted steps wait here until the test thread runs them.
        std::vector<std::function<void()>> steps;
    };
    const auto g = std::make_shared<Gates>();
    const auto waitFor = [&](auto ready) {
        std::unique_lock lock(g->m);
        return g->cv.wait_for(lock, std::chrono::seconds(30), ready);
    };
    // Taking a pointer to member lets one helper set either gate under the mutex and wake the
    // writer.
    const auto open = [g](bool Gates::*gate) {
        std::lock_guard lock(g->m);
        (*g).*gate = true;
        g->cv.notify_all();
    };
    // However the test ends, the writer is let go.
    const std::shared_ptr<void> release(nullptr, [open](void*) {
        // A shared_ptr built from a null pointer with a deleter still runs that deleter, so both
        // gates open at scope exit, including the early return of a failed ASSERT.
        open(&Gates::firstGate);
        open(&Gates::secondGate);
    });
    // The writer is held in the completion of a row before the write's, so the write's row and the
    // row after it go into one commit, whose second completion holds the writer again.
    audit->logAsync("user", "Operator", "HOLD", "first", "success", "127.0.0.1", [g](bool) {
        std::unique_lock lock(g->m);
        g->holding = true;
        g->cv.notify_all();
        g->cv.wait_for(lock, std::chrono::seconds(30), [&] { return g->firstGate; });
    });
    // The write must not be queued before the writer is known to be held, or its row could be
    // committed without the second HOLD row beside it.
    ASSERT_TRUE(waitFor([&] { return g->holding; }));

    auto answerState = std::make_shared<int>(0);
    // The callback becomes the sole owner of answerState, so this weak pointer expires exactly
    // when the last copy of the callback is gone.
    const std::weak_ptr<int> watched = answerState;
    std::optional<WriteOutcome> answered;
    // Only stores the step. Nothing of the write continues until the test thread calls it, which
    // makes the moment of the answer controllable.
    WriteContinuation post = [g](std::function<void()> step) {
        std::lock_guard lock(g->m);
        g->steps.push_back(std::move(step));
        g->cv.notify_all();
    };
    executeTagWriteAsync(services, as("Operator", "[DEFAULT]Handed", 2.0), post,
                         [&, answerState = std::move(answerState)](WriteOutcome o) { answered = std::move(o); });
    audit->logAsync("user", "Operator", "HOLD", "second", "success", "127.0.0.1", [g](bool) {
        std::unique_lock lock(g->m);
        g->cv.wait_for(lock, std::chrono::seconds(30), [&] { return g->secondGate; });
    });
    open(&Gates::firstGate);

    ASSERT_TRUE(waitFor([&] { return !g->steps.empty(); }));
    std::function<void()> step;
    {
        std::lock_guard lock(g->m);
        // The step is moved out and the queue cleared so that Gates keeps no copy. It is then run
        // outside the lock, because post takes the same mutex.
        step = std::move(g->steps.front());
        g->steps.clear();
    }
    step();
    // Drops the test's own copy of the step. Without this the callback could still be alive here,
    // and the final check would say nothing about the writer.
    step = nullptr;
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(valueOf("[DEFAULT]Handed"), TagValue(2.0));
    // The writer is still in the second row's completion, its batch not yet cleared.
    EXPECT_TRUE(watched.expired());
}

// The engine's text is logged escaped and never reaches the caller; the reply
// code stays E_WRITE_FAILED, and the hook learns only the generic reason.
TEST_F(TagWritePipelineTest, AThrowingDeviceIsAnsweredWithTheGenericTextAndLogged) {
    auto device = std::make_shared<FailingDevice>("DEV", dir / "ostrel_memory_DEV.db");
    // The provider is registered first because the next line adds a tag under its name.
    manager->registerProvider("DEV", device);
    addTag("Speed", 1.0, false, "DEV");
    // Both entry points must give the same reply, hook text and log line. LogCapture is created
    // anew in each pass, so the expected count is 1 rather than a running total.
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        LogCapture log;
        std::string hookText;
        TagWriteRequest request = as("Operator", "[DEV]Speed", 2.0);
        request.onWriteError = [&](const std::string& text) { hookText = text; };
        WriteOutcome outcome;
        if (async) {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            executeTagWriteAsync(services, request, {}, [&](WriteOutcome o) {
                std::lock_guard lock(m);
                outcome = std::move(o);
                done = true;
                cv.notify_all();
            });
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
        } else {
            outcome = executeTagWrite(services, request);
        }
        EXPECT_EQ(outcome.status, 500);
        EXPECT_EQ(outcome.code, "E_WRITE_FAILED");
        EXPECT_EQ(outcome.message,
                  "The write failed: the tag engine reported an error; the gateway log has the detail");
        EXPECT_EQ(hookText, kWriteFailedReason);
        // The expected text holds a backslash followed by n where the exception had a real line
        // break, so one failure stays on one log line.
        EXPECT_EQ(log.count("error [TagController] Write to '[DEV]Speed' failed after policy passed: open "
                            "/var/lib/ostrel/dev7.sock: refused\\nrow 12"),
                  1);
    }
}

// A persistent memory tag whose row the store refuses is answered as a failed
// write, whether the caller waits or goes on; a tag whose row was stored in the
// same batches is answered 200.
TEST_F(TagWritePipelineTest, AWriteWhoseValueCannotBePersistedIsAnsweredAsFailed) {
    // The third argument makes the tags persistent. Both are added before the trigger exists, so
    // only later stores of "Lost" are refused.
    addTag("Lost", 1.0, true);
    addTag("Fine", 1.0, true);
    {
        SQLite::Database db(dir / "ostrel_memory.db", SQLite::OPEN_READWRITE);
        // The trigger aborts inserts for the path "Lost", stored without its provider prefix, and
        // leaves "Fine" alone. That separates one bad row from the good ones.
        db.exec("CREATE TRIGGER refuse_lost BEFORE INSERT ON memory_tags WHEN NEW.path = 'Lost' "
                "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    const auto asyncWrite = [&](const std::string& path, double value) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<WriteOutcome> answered;
        executeTagWriteAsync(services, as("Operator", path, value), {}, [&](WriteOutcome o) {
            std::lock_guard lock(m);
            answered = std::move(o);
            cv.notify_all();
        });
        std::unique_lock lock(m);
        // EXPECT is used because ASSERT needs a function returning void, and this lambda returns
        // the outcome. After a timeout the caller gets a default outcome.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answered.has_value(); }));
        return answered.value_or(WriteOutcome{});
    };
    LogCapture log;
    std::string hookText;
    auto request = as("Operator", "[DEFAULT]Lost", 2.0);
    request.onWriteError = [&](const std::string& text) { hookText = text; };
    const auto waited = executeTagWrite(services, request);
    EXPECT_EQ(waited.status, 500);
    EXPECT_EQ(waited.code, "E_WRITE_FAILED");
    EXPECT_EQ(hookText, kWriteFailedReason);
    EXPECT_EQ(asyncWrite("[DEFAULT]Lost", 3.0).code, "E_WRITE_FAILED");
    EXPECT_EQ(executeTagWrite(services, as("Operator", "[DEFAULT]Fine", 2.0)).status, 200);
    EXPECT_EQ(asyncWrite("[DEFAULT]Fine", 3.0).status, 200);
    // One log line comes from the waiting call and one from the asynchronous call.
    EXPECT_EQ(log.count("error [TagController] Write to '[DEFAULT]Lost' failed: its value could not be stored to "
                        "survive a restart"),
              2);
    // Each failed write's success row is followed by its failure row (written in order, before this one).
    ASSERT_TRUE(audit->log("t", "t", "MARK", "", "success", ""));
    const auto rows = auditRows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "TAG_WRITE failure"), 2);
    // The audit row precedes the store of the value, so the two failed writes to "Lost" have
    // success rows too: 2 for "Lost" plus 2 for "Fine" gives 4. The MARK row has another action
    // and is not counted.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "TAG_WRITE success"), 4);
}

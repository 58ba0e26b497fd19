/*
 * Tests the signature audit chain, an SQLite table in which an entry carries the hash of the one
 * before it and a keyed hash of its own content. Entries go in through append, and verifyAll
 * recomputes hashes and links from the table. To imitate tampering or a busy database, tests open
 * a second connection to the same file. The later tests cover the commit queue: concurrent appends
 * share a commit, and an anchor saver that blocks inside the commit lets a test hold it open while
 * others wait or give up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "security/AuditChain.h"
#include "security/TamperEvidentAuditLog.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel;
using namespace ostrel::security;

namespace {

// The number goes into the comment and the new value, so entries can be told apart. The id, the
// link, the time and the hash are left unset, because append fills them in.
ChainEntry sample(int n) {
    ChainEntry e;
    e.signerUsername = "alice";
    e.signerRole = "Operator";
    e.action = SignedActionKind::tagWrite;
    e.targetPath = "[default]Line/Speed";
    e.meaning = "approved";
    e.comment = "entry " + std::to_string(n);
    e.newValue = std::to_string(n);
    e.result = "success";
    return e;
}

// Numbers start at 1, so on a fresh chain sample(n) gets id n. A failed assertion only leaves this
// helper and does not end the calling test.
void fill(AuditChain& chain, int count) {
    for (int i = 1; i <= count; ++i) ASSERT_TRUE(chain.append(sample(i)).has_value());
}

// Uses a connection of its own, past the chain object. It closes on return, so the change is
// committed before the caller verifies.
void sql(const std::string& path, const std::string& statement) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE);
    db.exec(statement);
}

// Reduces a violation to its kind and entry id, so that expected results can be written as short
// lists.
struct Found {
    ChainViolationKind kind;
    std::int64_t id;
};

std::vector<Found> found(const ChainVerification& v) {
    std::vector<Found> out;
    for (const auto& x : v.violations) out.push_back({x.kind, x.entryId});
    return out;
}

// Comparing two vectors of Found needs this operator. It is found through the namespace of its
// arguments, so it has to stay next to the struct.
bool operator==(const Found& a, const Found& b) { return a.kind == b.kind && a.id == b.id; }

}  // namespace

TEST(AuditChain, EmptyKeyIsRefusedBeforeTheFileIsTouched) {
    test::TempDir dir;
    const std::string path = dir / "chain.db";
    try {
        AuditChain chain(path, "");
        // FAIL returns from the test and does not throw, so the handler below cannot mistake it
        // for the expected error.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("refusing to start with an empty HMAC key"), std::string::npos);
    }
    // The key has to be checked before the database is opened, since opening would already create
    // the file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AuditChain, AppendsLinkAndResumeAfterRestart) {
    test::TempDir dir;
    const std::string path = dir / "chain.db";
    std::string lastHash;
    {
        AuditChain chain(path, "key");
        EXPECT_TRUE(chain.verifyAll().clean());
        EXPECT_EQ(chain.verifyAll().recordsChecked, 0u);
        const auto first = chain.append(sample(1));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->entryId, 1);
        // The first entry has no predecessor and links to a fixed genesis value, so the link check
        // needs no special form for it.
        EXPECT_EQ(first->prevHash, kChainGenesisHash);
        EXPECT_EQ(first->currentHash.size(), 64u);
        EXPECT_EQ(first->timestamp.size(), 20u);
        // Recomputing the hash from the returned entry shows that append hands back the exact
        // values it hashed, the id and time included.
        EXPECT_EQ(first->currentHash, chainEntryHmac(*first, "key"));
        lastHash = chain.append(sample(2))->currentHash;
    }
    // The new object has to find the head of the chain in the database: it continues with id 3 and
    // links to the hash of entry 2.
    AuditChain again(path, "key");
    const auto third = again.append(sample(3));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->entryId, 3);
    EXPECT_EQ(third->prevHash, lastHash);
    const auto v = again.verifyAll();
    EXPECT_TRUE(v.clean());
    EXPECT_EQ(v.recordsChecked, 3u);
}

TEST(AuditChain, CanonicalTextPrefixesEveryItemWithItsLength) {
    ChainEntry e = sample(1);
    e.entryId = 12;
    e.prevHash = std::string(64, 'a');
    e.timestamp = "2026-01-02T03:04:05Z";
    e.comment = "";
    const std::string text = chainCanonicalText(e);
    // The id 12 becomes "2:12" and the 64-character hash follows as "64:" and its text. An empty
    // item is still written, as "0:". The lengths keep neighbouring items apart: "ab" and "c" give
    // "2:ab1:c", while "a" and "bc" give "1:a2:bc".
    EXPECT_TRUE(text.starts_with("2:1264:" + std::string(64, 'a') + "20:2026-01-02T03:04:05Z5:alice8:Operator0:0:8:tagWrite"));
    // Read as "8:approved", two empty items, "1:1", "7:success" and another empty item. The new
    // value "1" sits directly before the length 7, which is why "17" appears.
    EXPECT_NE(text.find("8:approved0:0:1:17:success0:"), std::string::npos);
}

TEST(AuditChain, TamperingIsFoundWhereItHappened) {
    struct Case {
        const char* what;
        std::string statement;
        std::vector<Found> expected;
        std::uint64_t records;
    };
    // Changing the comment upsets only that entry's own hash, because its successor links to the
    // stored hash, which is the same as before. Changing the stored hash also breaks the link from
    // entry 4. With entry 3 gone, entry 4 shows both a jump in ids and a wrong link. A chain cut
    // at its end remains consistent in itself, so verifyAll reports nothing.
    const std::vector<Case> cases = {
        {"comment changed", "UPDATE signature_audit_chain SET comment='x' WHERE entry_id=3",
         {{ChainViolationKind::HashMismatch, 3}}, 5},
        {"hash changed",
         "UPDATE signature_audit_chain SET current_hash='" + std::string(64, 'f') + "' WHERE entry_id=3",
         {{ChainViolationKind::HashMismatch, 3}, {ChainViolationKind::ChainBreak, 4}}, 5},
        {"middle deleted", "DELETE FROM signature_audit_chain WHERE entry_id=3",
         {{ChainViolationKind::SequenceGap, 4}, {ChainViolationKind::ChainBreak, 4}}, 4},
        {"tail deleted", "DELETE FROM signature_audit_chain WHERE entry_id=5", {}, 4},
        {"action changed", "UPDATE signature_audit_chain SET action='resourceChange' WHERE entry_id=2",
         {{ChainViolationKind::HashMismatch, 2}}, 5},
        // Unknown action text reads as tagWrite, which these entries were.
        {"unknown action", "UPDATE signature_audit_chain SET action='other' WHERE entry_id=2", {}, 5},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string path = dir / "chain.db";
        AuditChain chain(path, "key");
        fill(chain, 5);
        // The chain object stays open during the edit, so verifyAll has to read the table and not
        // rely on what it remembers.
        sql(path, c.statement);
        const auto v = chain.verifyAll();
        EXPECT_EQ(found(v), c.expected) << c.what;
        EXPECT_EQ(v.recordsChecked, c.records) << c.what;
        // Checked separately, because a read that broke off could also return few or no
        // violations.
        EXPECT_FALSE(v.readFailed);
    }
}

TEST(AuditChain, AnotherKeyMismatchesEveryEntryAndALaterFirstIdIsFine) {
    test::TempDir dir;
    const std::string path = dir / "chain.db";
    {
        AuditChain chain(path, "key");
        fill(chain, 3);
    }
    AuditChain other(path, "other key");
    // Only hash mismatches appear. Links compare stored hashes with each other and need no key, so
    // they still hold.
    EXPECT_EQ(found(other.verifyAll()), (std::vector<Found>{{ChainViolationKind::HashMismatch, 1},
                                                            {ChainViolationKind::HashMismatch, 2},
                                                            {ChainViolationKind::HashMismatch, 3}}));

    // An entry 7 linked to the genesis value stands on its own.
    test::TempDir dir2;
    const std::string path2 = dir2 / "chain.db";
    AuditChain chain(path2, "key");
    ChainEntry e = sample(7);
    e.entryId = 7;
    e.prevHash = kChainGenesisHash;
    e.timestamp = "2026-01-01T00:00:00Z";
    // The hash covers the fields set above, so it has to be computed after them.
    e.currentHash = chainEntryHmac(e, "key");
    // The inserted values must repeat those of sample(7) exactly; a single difference would change
    // the recomputed hash and show up as a mismatch.
    sql(path2, "INSERT INTO signature_audit_chain (entry_id, prev_hash, timestamp, signer_username, action, meaning, "
               "result, current_hash, comment, new_value, signer_role, target_path) VALUES (7, '" +
                   e.prevHash + "', '" + e.timestamp + "', 'alice', 'tagWrite', 'approved', 'success', '" +
                   e.currentHash + "', 'entry 7', '7', 'Operator', '[default]Line/Speed')");
    // Gaps are judged between neighbouring entries, so a chain that starts at 7 has none.
    const auto v = chain.verifyAll();
    EXPECT_TRUE(v.clean());
    EXPECT_EQ(v.recordsChecked, 1u);
}

TEST(AuditChain, PagesAndTheViolationCap) {
    test::TempDir dir;
    const std::string path = dir / "chain.db";
    AuditChain chain(path, "key");
    fill(chain, 500);
    EXPECT_EQ(chain.verifyAll().recordsChecked, 500u);

    fill(chain, 700);
    // Every comment changes while the stored hashes stay, so each of the 1200 entries gives one
    // hash mismatch and no broken link.
    sql(path, "UPDATE signature_audit_chain SET comment = comment || '!'");
    const auto v = chain.verifyAll();
    EXPECT_EQ(v.recordsChecked, 1200u);
    // Details are kept for the first 1000 violations and the other 200 are only counted.
    // Verification still goes through all 1200 records.
    EXPECT_EQ(v.violations.size(), 1000u);
    EXPECT_EQ(v.violationsDropped, 200u);
}

TEST(AuditChain, ReadOnlyDatabaseStoresNothing) {
    test::TempDir dir;
    const std::string path = dir / "chain.db";
    AuditChain chain(path, "key");
    fill(chain, 1);
    // A second writer holding the lock makes the insert fail at once.
    SQLite::Database other(path, SQLite::OPEN_READWRITE);
    // The exclusive transaction keeps the chain's connection from writing until the rollback.
    other.exec("BEGIN EXCLUSIVE");
    EXPECT_FALSE(chain.append(sample(2)).has_value());
    other.exec("ROLLBACK");
    const auto next = chain.append(sample(3));
    ASSERT_TRUE(next);
    // The refused entry used up no id: this one gets 2, directly after the single stored entry.
    EXPECT_EQ(next->entryId, 2);
}

TEST(AuditChain, ConcurrentAppendsShareCommitsAndStayOneChain) {
    test::TempDir dir;
    const std::string path = dir / "chain.db";
    AuditChain chain(path, "key");
    std::mutex mutex;
    std::vector<ChainAnchor> anchors;
    // The saver runs within commits made by different threads, so the list needs the mutex.
    chain.setAnchor(std::nullopt, [&](const ChainAnchor& a) {
        std::lock_guard lock(mutex);
        anchors.push_back(a);
    });
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::int64_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Thread 3, round 5 gives 3005, so no two appends carry the same text.
                const auto stored = chain.append(sample(t * 1000 + i));
                ASSERT_TRUE(stored);
                // Durable on return: another connection already reads it.
                SQLite::Database reader(path, SQLite::OPEN_READONLY);
                SQLite::Statement q(reader, "SELECT current_hash FROM signature_audit_chain WHERE entry_id = ?");
                q.bind(1, static_cast<int64_t>(stored->entryId));
                ASSERT_TRUE(q.executeStep());
                EXPECT_EQ(q.getColumn(0).getString(), stored->currentHash);
                std::lock_guard lock(mutex);
                ids.push_back(stored->entryId);
            }
        });
    }
    for (auto& t : threads) t.join();
    constexpr int kTotal = kThreads * kEach;
    // Eight threads with 40 entries each must give 320 different ids. A repeated id would make the
    // set smaller.
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(kTotal));
    const auto v = chain.verifyAll();
    EXPECT_TRUE(v.clean());
    EXPECT_EQ(v.recordsChecked, static_cast<std::uint64_t>(kTotal));
    // One anchor per commit, in chain order, ending at the head.
    ASSERT_FALSE(anchors.empty());
    // There can be no more commits than entries; the bound leaves room for one extra anchor.
    EXPECT_LE(anchors.size(), static_cast<std::size_t>(kTotal + 1));
    // Lengths must rise strictly, but they may jump by more than one, since a shared commit saves
    // one anchor for several entries.
    for (std::size_t i = 1; i < anchors.size(); ++i) EXPECT_GT(anchors[i].length, anchors[i - 1].length);
    const ChainAnchor last = anchors.back();
    EXPECT_EQ(last.length, kTotal);
    // The head has no getter in this test, so one more entry is appended and its link read. The
    // last anchor was copied before that, because this append adds to the list again.
    EXPECT_EQ(last.headHash, chain.append(sample(0))->prevHash);
}

TEST(AuditChain, AFailedCommitFailsEveryQueuedEntryAndTheChainGoesOnFromItsDurableHead) {
    test::TempDir dir;
    const std::string path = dir / "chain.db";
    AuditChain chain(path, "key");
    fill(chain, 2);
    {
        SQLite::Database other(path, SQLite::OPEN_READWRITE);
        // The lock is held until all six threads have returned, so none of them can slip through
        // after the rollback.
        other.exec("BEGIN EXCLUSIVE");
        std::vector<std::thread> threads;
        std::atomic<int> stored{0};
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] { stored += chain.append(sample(10 + t)).has_value() ? 1 : 0; });
        for (auto& t : threads) t.join();
        EXPECT_EQ(stored.load(), 0);
        other.exec("ROLLBACK");
    }
    const auto next = chain.append(sample(3));
    ASSERT_TRUE(next);
    // Six entries failed, yet the next id is 3. Ids and links given out for a failed commit must
    // be dropped, or the chain would have a gap.
    EXPECT_EQ(next->entryId, 3);
    const auto v = chain.verifyAll();
    EXPECT_TRUE(v.clean());
    EXPECT_EQ(v.recordsChecked, 3u);
}

TEST(AuditChain, SignedActionTexts) {
    // Values outside the enum give an empty text here, while chainViolationName falls back to
    // "Unknown". Parsing is exact, so "Approved" and "tagwrite" are not recognised.
    EXPECT_EQ(signedActionKindName(static_cast<SignedActionKind>(5)), "");
    EXPECT_EQ(signatureMeaningName(static_cast<SignatureMeaning>(9)), "");
    EXPECT_FALSE(parseSignatureMeaning("Approved"));
    EXPECT_EQ(parseSignatureMeaning("responsibility"), SignatureMeaning::responsibility);
    EXPECT_EQ(parseSignedActionKind("resourceChange"), SignedActionKind::resourceChange);
    EXPECT_FALSE(parseSignedActionKind("tagwrite"));
    EXPECT_EQ(chainViolationName(static_cast<ChainViolationKind>(4)), "Unknown");
}

namespace {

// An anchor saver that, once armed, holds the commit it runs in until released.
struct HeldSaver {
    std::mutex m;
    std::condition_variable cv;
    // While armed is false the saver lets commits through, which allows a test to fill the chain
    // first. Once released is set it stays set, so later commits are not held.
    bool armed = false, holding = false, released = false;

    void save(const ChainAnchor&) {
        std::unique_lock lock(m);
        if (!armed) return;
        holding = true;
        cv.notify_all();
        // Waiting gives up the mutex, so the test can still call waitHolding and release. The time
        // limit keeps a failing test from hanging for good.
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    }
    bool waitHolding() {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding; });
    }
    void release() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
};

// Polls for an exact queue length, so the test has to know how many entries are waiting. Gives up
// after 30 seconds and returns false.
bool waitQueued(AuditChain& chain, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (chain.queuedEntries() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

// A commit held up (here by its anchor saver): an append that gives up waiting
// is refused and never stored later, and the entry queued after it takes its
// place in the chain.
TEST(AuditChain, AnAppendThatGivesUpIsNeverStoredAndTheNextEntryTakesItsPlace) {
    test::TempDir dir;
    const std::string path = dir / "chain.db";
    AuditChain chain(path, "key");
    HeldSaver saver;
    chain.setAnchor(std::nullopt, [&](const ChainAnchor& a) { saver.save(a); });
    fill(chain, 1);
    // No other thread is running yet, so the flag can be set without the mutex.
    saver.armed = true;

    std::optional<ChainEntry> held, gaveUp, after;
    std::thread leader([&] { held = chain.append(sample(2)); });
    ASSERT_TRUE(saver.waitHolding());
    std::thread impatient([&] { gaveUp = chain.append(sample(3), std::chrono::milliseconds(200)); });
    // Waiting for the queue to hold one entry before starting the next thread fixes their order:
    // entry 3 is ahead of entry 4.
    ASSERT_TRUE(waitQueued(chain, 1));
    std::thread patient([&] { after = chain.append(sample(4)); });
    ASSERT_TRUE(waitQueued(chain, 2));
    // The join returns while the commit is still held, so the caller was let go by its own limit
    // of 200 ms and not by the commit ending.
    impatient.join();
    EXPECT_FALSE(gaveUp);
    EXPECT_EQ(chain.queuedEntries(), 1u);
    saver.release();
    leader.join();
    patient.join();

    ASSERT_TRUE(held);
    ASSERT_TRUE(after);
    EXPECT_EQ(held->entryId, 2);
    // Entry 4 gets id 3 and links to the held entry, so the withdrawn one leaves neither a gap nor
    // a broken link.
    EXPECT_EQ(after->entryId, 3);
    EXPECT_EQ(after->prevHash, held->currentHash);
    EXPECT_EQ(after->comment, "entry 4");
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM signature_audit_chain WHERE comment = 'entry 3'").getInt(), 0);
    const auto v = chain.verifyAll();
    EXPECT_TRUE(v.clean());
    EXPECT_EQ(v.recordsChecked, 3u);
    const auto next = chain.append(sample(5));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->entryId, 4);
    EXPECT_EQ(next->prevHash, after->currentHash);
}

namespace {

// Holds every commit that runs while armed until it is let through, one `pass` each.
struct GateSaver {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false;
    // entered counts the commits that have arrived and never goes down, so waitEntered(2) means
    // the second one. passes holds unused permits, and a permit given early is kept for the next
    // commit.
    int entered = 0, passes = 0;

    void save(const ChainAnchor&) {
        std::unique_lock lock(m);
        if (!armed) return;
        ++entered;
        cv.notify_all();
        // A permit is used up only when there is one. If the wait runs out, the count stays as it
        // is and the commit goes on.
        if (cv.wait_for(lock, std::chrono::seconds(60), [&] { return passes > 0; })) --passes;
    }
    bool waitEntered(int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered >= n; });
    }
    void pass() {
        std::lock_guard lock(m);
        ++passes;
        cv.notify_all();
    }
};

}  // namespace

// An entry that another caller's commit has taken, and that commit does not end: the wait
// for it has its deadline too, the action is refused, and the late outcome is logged.
TEST(AuditChain, AnEntryTakenByACommitThatDoesNotEndIsRefusedOnTime) {
    test::TempDir dir;
    const std::string path = dir / "chain.db";
    AuditChain chain(path, "key");
    GateSaver gate;
    chain.setAnchor(std::nullopt, [&](const ChainAnchor& a) { gate.save(a); });
    fill(chain, 1);
    gate.armed = true;

    std::thread first([&] { EXPECT_TRUE(chain.append(sample(2))); });
    ASSERT_TRUE(gate.waitEntered(1));
    // Two entries queued behind it go into one commit, led by one of them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::optional<ChainEntry>> answers;
    LogCapture log;
    auto append = [&](int n) {
        auto answer = chain.append(sample(n), std::chrono::seconds(2));
        std::lock_guard lock(m);
        // Answers are stored in the order the callers return, so the first one belongs to whoever
        // got away first, not necessarily to entry 3.
        answers.push_back(std::move(answer));
        cv.notify_all();
    };
    std::thread a(append, 3), b(append, 4);
    // Both entries must be queued before the first commit is let go, otherwise they might not end
    // up in the same commit.
    ASSERT_TRUE(waitQueued(chain, 2));
    gate.pass();
    first.join();
    EXPECT_TRUE(gate.waitEntered(2));
    {
        // The one that does not lead answers while the commit still hangs.
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !answers.empty(); }));
        // The thread that leads the commit is stuck in the saver, so the first answer must come
        // from the other one, and it must be a refusal.
        EXPECT_TRUE(!answers.empty() && !answers[0]);
    }
    // The callers allowed two seconds but the line speaks of 4000 ms, so an entry already taken by
    // a commit is waited for twice as long as the given limit.
    EXPECT_EQ(log.countContaining("was taken by a commit that has not ended within 4000 ms; its action is refused."), 1);
    gate.pass();
    a.join();
    b.join();
    ASSERT_EQ(answers.size(), 2u);
    // The leader gets its entry once the gate opens. The other entry was in the same commit and is
    // stored as well, so the chain stays whole and the mismatch with the refused action is
    // recorded in the log.
    EXPECT_TRUE(answers[1]);
    EXPECT_EQ(log.countContaining("was stored after its caller had given up on it; its action was refused."), 1);
    EXPECT_TRUE(chain.verifyAll().clean());
}

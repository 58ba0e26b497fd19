#pragma once
// The tamper-evident record of signed actions: an HMAC-SHA256 hash chain in
// its own SQLite database. Append-only; verification walks the whole chain.
// Entries appended while a commit is under way are committed together in the
// next transaction (group commit); each append returns once its own
// transaction has committed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/SignedAction.h"

namespace SQLite {
class Database;
class Statement;
}

namespace ostrel::security {

struct ChainEntry {
    std::int64_t entryId = 0;
    std::string prevHash;
    std::string timestamp;
    std::string signerUsername;
    std::string signerRole;
    std::string witnessUsername;
    std::string witnessRole;
    SignedActionKind action = SignedActionKind::tagWrite;
    std::string targetPath;
    std::string meaning;
    std::string comment;
    std::string oldValue;
    std::string newValue;
    std::string result;
    std::string failureReason;
    std::string currentHash;
};

// AnchorMismatch: the chain is shorter than, or its entry differs from, the
// length and head kept apart from it (see AuditChain::setAnchor).
enum class ChainViolationKind : std::int32_t { HashMismatch = 0, ChainBreak = 1, SequenceGap = 2, AnchorMismatch = 3 };
std::string chainViolationName(ChainViolationKind kind);

struct ChainViolation {
    ChainViolationKind kind = ChainViolationKind::HashMismatch;
    std::int64_t entryId = 0;
    std::string detail;
};

struct ChainVerification {
    std::vector<ChainViolation> violations;  // at most kMaxKeptViolations
    std::uint64_t recordsChecked = 0;
    bool readFailed = false;
    std::uint64_t violationsDropped = 0;

    bool clean() const { return violations.empty() && !readFailed; }
};

// The chain's length (its newest entry id) and head hash, kept outside the
// chain's own file so that removing rows, or the whole file, shows.
struct ChainAnchor {
    std::int64_t length = 0;
    std::string headHash;
};
// "<length>:<head hash>"; parsing gives nothing for any other text.
std::string chainAnchorText(const ChainAnchor& anchor);
std::optional<ChainAnchor> parseChainAnchor(std::string_view text);

// The prevHash of the first entry and the tail of an empty chain.
extern const char* const kChainGenesisHash;

// The message the HMAC covers: every field as "<byte length>:<bytes>".
std::string chainCanonicalText(const ChainEntry& entry);
// Lower-case hex HMAC-SHA256 of the canonical text keyed with the key text's
// bytes; empty when OpenSSL fails.
std::string chainEntryHmac(const ChainEntry& entry, const std::string& key);
// The chain table's insert, and its parameters bound from one entry (the
// caller executes and resets it, inside its own transaction).
extern const char* const kInsertChainRowSql;
void bindChainRow(SQLite::Statement& insert, const ChainEntry& entry);

class AuditChain {
public:
    static constexpr std::size_t kMaxKeptViolations = 1000;
    static constexpr int kVerifyPageRows = 500;

    // Throws std::runtime_error for an empty key (before touching the file)
    // and the SQLite error when the database or table cannot be opened.
    AuditChain(const std::string& databasePath, std::string hmacKey);
    ~AuditChain();
    AuditChain(const AuditChain&) = delete;
    AuditChain& operator=(const AuditChain&) = delete;

    // The entry as stored (id, links, time, HMAC), or nothing when nothing
    // was stored. entryId, prevHash and currentHash of the argument are ignored.
    // Returns once the entry is durable or has failed. An entry linked to one
    // whose commit failed fails with it. An append that gives up waiting
    // (after `commitWait`) takes its entry out of the queue, so it is never
    // stored, and the entries queued after it are linked anew; an entry that
    // a commit has already taken is waited for another `commitWait`, then
    // answered as not stored (the commit's outcome for it is logged).
    std::optional<ChainEntry> append(ChainEntry entry);
    std::optional<ChainEntry> append(ChainEntry entry, std::chrono::milliseconds commitWait);
    // Entries waiting for the next commit.
    std::size_t queuedEntries() const;
    ChainVerification verifyAll();

    // Compares the chain with the anchor kept for it and from then on hands
    // `save` the new anchor after every append. Without a stored anchor the
    // current head becomes one. A chain that does not reach or match its
    // anchor keeps that anchor (nothing is saved), so every later check
    // reports it again. Answers the problem found, if any.
    std::optional<std::string> setAnchor(std::optional<ChainAnchor> stored, std::function<void(const ChainAnchor&)> save);

    // Longest an append waits for another caller's commit of its entry.
    static constexpr std::chrono::seconds kCommitWait{60};

private:
    struct Ticket;
    // databaseMutex_ held.
    std::optional<std::string> anchorProblem(const ChainAnchor& anchor, std::int64_t lastEntryId);
    // mutex_ held on entry and exit; released while the batch is written.
    void commitQueued(std::unique_lock<std::mutex>& lock);
    // mutex_ held. Takes a ticket out of the queue and links the entries
    // queued after it to its predecessor; false when a commit has taken it.
    bool withdraw(const std::shared_ptr<Ticket>& ticket);
    bool insertBatch(const std::vector<std::shared_ptr<Ticket>>& batch, std::string& error);

    std::unique_ptr<SQLite::Database> database_;
    std::string hmacKey_;
    mutable std::mutex mutex_;  // tails, queue, anchor; taken before databaseMutex_, never after
    std::mutex databaseMutex_;
    std::condition_variable committed_;
    // Newest durable entry, and newest linked entry (durable or queued).
    std::int64_t lastEntryId_ = 0;
    std::string lastHash_;
    std::int64_t tailEntryId_ = 0;
    std::string tailHash_;
    std::vector<std::shared_ptr<Ticket>> queued_;
    bool committing_ = false;
    std::optional<ChainAnchor> anchor_;
    bool anchorBroken_ = false;
    std::function<void(const ChainAnchor&)> saveAnchor_;
};

}  // namespace ostrel::security

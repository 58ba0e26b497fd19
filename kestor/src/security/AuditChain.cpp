/*
 * Keeps signed records in an SQLite table, each row's HMAC covering its own fields and the
 * previous row's hash, so a changed or removed row shows up on verification. append() gives an
 * entry its id and link in memory, and one of the waiting callers commits the whole queue in one
 * transaction. The last id and hash then go to a save callback as the anchor, which lets
 * verifyAll() notice rows missing from the end. mutex_ guards the queue and the chain's ends,
 * databaseMutex_ the connection; where both are held, mutex_ is taken first.
 */
#include "security/AuditChain.h"

#include <algorithm>
#include <chrono>
#include <format>
#include <limits>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <spdlog/spdlog.h>

#include "security/CryptoUtils.h"
#include "platform/LogText.h"

namespace ostrel::security {

const char* const kChainGenesisHash = "0000000000000000000000000000000000000000000000000000000000000000";

namespace {

// readRow() reads these columns by position, so a new or moved column must change there too.
constexpr const char* kColumns =
    "entry_id, prev_hash, timestamp, signer_username, signer_role, witness_username, witness_role, action, "
    "target_path, meaning, comment, old_value, new_value, result, failure_reason, current_hash";

// The byte count in front keeps the field borders in the signed text: "ab" and "c" give 2:ab1:c,
// while "a" and "bc" give 1:a2:bc. Without it both pairs would sign the same text.
void appendItem(std::string& out, std::string_view item) {
    out += std::to_string(item.size());
    out += ':';
    out += item;
}

std::string utcNowText() {
    // Floored to whole seconds because %S would otherwise print the clock's fraction.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return std::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
}

ChainEntry readRow(SQLite::Statement& q) {
    ChainEntry e;
    e.entryId = q.getColumn(0).getInt64();
    e.prevHash = q.getColumn(1).getString();
    e.timestamp = q.getColumn(2).getString();
    e.signerUsername = q.getColumn(3).getString();
    e.signerRole = q.getColumn(4).getString();
    e.witnessUsername = q.getColumn(5).getString();
    e.witnessRole = q.getColumn(6).getString();
    e.action = parseSignedActionKind(q.getColumn(7).getString()).value_or(SignedActionKind::tagWrite);
    e.targetPath = q.getColumn(8).getString();
    e.meaning = q.getColumn(9).getString();
    e.comment = q.getColumn(10).getString();
    e.oldValue = q.getColumn(11).getString();
    e.newValue = q.getColumn(12).getString();
    e.result = q.getColumn(13).getString();
    e.failureReason = q.getColumn(14).getString();
    e.currentHash = q.getColumn(15).getString();
    return e;
}

// Walks the rows in id order, carrying the last id and stored hash from row to row, so one
// instance must see all pages in turn.
struct Verifier {
    std::string key;
    ChainVerification result;
    std::string expectedPrev = kChainGenesisHash;
    std::optional<std::int64_t> previousId;

    void add(ChainViolationKind kind, std::int64_t id, std::string detail) {
        if (result.violations.size() < AuditChain::kMaxKeptViolations) {
            result.violations.push_back({kind, id, std::move(detail)});
        } else {
            ++result.violationsDropped;
        }
    }

    void check(const ChainEntry& row) {
        // The first row sets the start of the numbering, so it is never a gap itself; if rows
        // before it are gone, its prevHash fails the next check instead. With rows 1, 2 and 4, row
        // 4 is reported as a gap (expected 3) and also as a break, since its prevHash belongs to
        // row 3.
        const std::int64_t expectedId = previousId ? *previousId + 1 : row.entryId;
        ++result.recordsChecked;
        if (row.entryId != expectedId) {
            add(ChainViolationKind::SequenceGap, row.entryId,
                std::format("expected entryId {} but found {}", expectedId, row.entryId));
        }
        if (row.prevHash != expectedPrev) {
            add(ChainViolationKind::ChainBreak, row.entryId, "prevHash does not match the preceding record's currentHash");
        }
        const std::string recomputed = chainEntryHmac(row, key);
        // An empty result means the HMAC could not be computed, which must not count as a match
        // with an empty stored hash.
        if (recomputed.empty() || recomputed != row.currentHash) {
            add(ChainViolationKind::HashMismatch, row.entryId, "recomputed HMAC does not match the stored currentHash");
        }
        // The stored hash is carried on, not the recomputed one, so an altered field gives a
        // mismatch at its own row without a break at the next.
        expectedPrev = row.currentHash;
        previousId = row.entryId;
    }
};

}  // namespace

std::string chainViolationName(ChainViolationKind kind) {
    switch (kind) {
    case ChainViolationKind::HashMismatch:
        return "HashMismatch";
    case ChainViolationKind::ChainBreak:
        return "ChainBreak";
    case ChainViolationKind::SequenceGap:
        return "SequenceGap";
    case ChainViolationKind::AnchorMismatch:
        return "AnchorMismatch";
    }
    return "Unknown";
}

// The order and format here are part of every stored hash: a changed order, an added field or a
// renamed action kind makes existing rows fail verification. currentHash is left out because it is
// the result.
std::string chainCanonicalText(const ChainEntry& e) {
    std::string out;
    appendItem(out, std::to_string(e.entryId));
    appendItem(out, e.prevHash);
    appendItem(out, e.timestamp);
    appendItem(out, e.signerUsername);
    appendItem(out, e.signerRole);
    appendItem(out, e.witnessUsername);
    appendItem(out, e.witnessRole);
    appendItem(out, signedActionKindName(e.action));
    appendItem(out, e.targetPath);
    appendItem(out, e.meaning);
    appendItem(out, e.comment);
    appendItem(out, e.oldValue);
    appendItem(out, e.newValue);
    appendItem(out, e.result);
    appendItem(out, e.failureReason);
    return out;
}

// Returns the HMAC-SHA256 as hex, or an empty string on any failure, which callers must check.
// Both OpenSSL objects are freed on each path.
std::string chainEntryHmac(const ChainEntry& entry, const std::string& key) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) {
        spdlog::error("[AuditChain] EVP_MAC_fetch(\"HMAC\") failed — OpenSSL provider missing HMAC.");
        return {};
    }
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    if (!ctx) {
        EVP_MAC_free(mac);
        spdlog::error("[AuditChain] EVP_MAC_CTX_new failed.");
        return {};
    }
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    const std::string text = chainCanonicalText(entry);
    unsigned char out[64];
    std::size_t outLen = 0;
    const bool ok = EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1 &&
                    EVP_MAC_final(ctx, out, &outLen, sizeof out) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok) {
        spdlog::error("[AuditChain] HMAC-SHA256 computation failed.");
        return {};
    }
    return CryptoUtils::toHex(out, outLen);
}

AuditChain::AuditChain(const std::string& databasePath, std::string hmacKey)
    : hmacKey_(std::move(hmacKey)), lastHash_(kChainGenesisHash), tailHash_(kChainGenesisHash) {
    if (hmacKey_.empty()) {
        throw std::runtime_error(
            "[AuditChain] refusing to start with an empty HMAC key — an e-signature audit chain with no key would "
            "sign nothing and verify nothing.");
    }
    database_ = std::make_unique<SQLite::Database>(databasePath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
    database_->exec("PRAGMA journal_mode=WAL");
    database_->exec(
        "CREATE TABLE IF NOT EXISTS signature_audit_chain ("
        "entry_id INTEGER PRIMARY KEY, "
        "prev_hash TEXT NOT NULL, "
        "timestamp TEXT NOT NULL, "
        "signer_username TEXT NOT NULL, "
        "signer_role TEXT NOT NULL DEFAULT '', "
        "witness_username TEXT NOT NULL DEFAULT '', "
        "witness_role TEXT NOT NULL DEFAULT '', "
        "action TEXT NOT NULL, "
        "target_path TEXT NOT NULL DEFAULT '', "
        "meaning TEXT NOT NULL, "
        "comment TEXT NOT NULL DEFAULT '', "
        "old_value TEXT NOT NULL DEFAULT '', "
        "new_value TEXT NOT NULL DEFAULT '', "
        "result TEXT NOT NULL, "
        "failure_reason TEXT NOT NULL DEFAULT '', "
        "current_hash TEXT NOT NULL)");
    {
        std::lock_guard lock(mutex_);
        try {
            SQLite::Statement q(*database_,
                                "SELECT entry_id, current_hash FROM signature_audit_chain ORDER BY entry_id DESC LIMIT 1");
            if (q.executeStep()) {
                lastEntryId_ = q.getColumn(0).getInt64();
                lastHash_ = q.getColumn(1).getString();
            }
        } catch (const std::exception& e) {
            spdlog::error("[AuditChain] failed to resume chain tail: {} — starting from genesis.",
                          platform::sanitizedForLog(e.what()));
            lastEntryId_ = 0;
            lastHash_ = kChainGenesisHash;
        }
        // The last* pair is the end of what is durable, the tail* pair the end of what has been
        // handed out, queued entries included. A failed commit sets tail* back to last*.
        tailEntryId_ = lastEntryId_;
        tailHash_ = lastHash_;
    }
    spdlog::info("[AuditChain] opened '{}', resuming at entryId {}.", databasePath, lastEntryId_);
}

AuditChain::~AuditChain() = default;

// Shared by the waiting caller and the commit that took it, so it lives on when the caller gives
// up first. A commit reads the entry without mutex_, which works because withdraw() changes only
// entries still in the queue.
struct AuditChain::Ticket {
    enum class State { queued, stored, failed };
    ChainEntry entry;
    State state = State::queued;
    bool abandoned = false;  // its caller stopped waiting for the commit that took it
};

std::optional<ChainEntry> AuditChain::append(ChainEntry entry) { return append(std::move(entry), kCommitWait); }

// Returns the entry as stored, or nullopt when it is not known to be durable. Waiting has two
// parts, each up to commitWait: one until the deadline, and one more if a commit has already taken
// the entry. A caller that leads a commit itself is bound by neither.
std::optional<ChainEntry> AuditChain::append(ChainEntry entry, std::chrono::milliseconds commitWait) {
    auto ticket = std::make_shared<Ticket>();
    std::unique_lock lock(mutex_);
    // Id and link are given under the lock, before anything is stored: with the tail at 10, two
    // callers get 11 and 12, and 12 links to the hash of 11.
    entry.entryId = tailEntryId_ + 1;
    entry.prevHash = tailHash_;
    if (entry.timestamp.empty()) entry.timestamp = utcNowText();
    entry.currentHash = chainEntryHmac(entry, hmacKey_);
    // Refused before the tail moves, so the next entry takes the same id and no gap is left.
    if (entry.currentHash.empty()) {
        spdlog::error("[AuditChain] HMAC computation failed for entryId {} — refusing to append an unsigned chain record.",
                      entry.entryId);
        return std::nullopt;
    }
    tailEntryId_ = entry.entryId;
    tailHash_ = entry.currentHash;
    ticket->entry = std::move(entry);
    queued_.push_back(ticket);
    // The first caller to find no commit running commits everything queued;
    // the others wait for it, and whoever is left over leads the next one.
    const auto deadline = std::chrono::steady_clock::now() + commitWait;
    while (ticket->state == Ticket::State::queued) {
        if (!committing_) {
            commitQueued(lock);
            continue;
        }
        if (committed_.wait_until(lock, deadline) == std::cv_status::timeout && ticket->state == Ticket::State::queued) {
            if (withdraw(ticket)) {
                spdlog::error("[AuditChain] entryId {} was not committed within {} ms; it is withdrawn and its action "
                              "is refused.",
                              ticket->entry.entryId, commitWait.count());
                return std::nullopt;
            }
            // A commit has taken it: only that commit's end tells whether it is
            // durable. A commit that does not end is not waited for without end:
            // the action is refused, and the commit's outcome is logged when it comes.
            if (!committed_.wait_for(lock, commitWait, [&] { return ticket->state != Ticket::State::queued; })) {
                ticket->abandoned = true;
                spdlog::error("[AuditChain] entryId {} was taken by a commit that has not ended within {} ms; its "
                              "action is refused.",
                              ticket->entry.entryId, 2 * commitWait.count());
                return std::nullopt;
            }
        }
    }
    if (ticket->state == Ticket::State::failed) return std::nullopt;
    // Read from the ticket, because a withdrawal ahead of it may have changed its id and hashes
    // since it was queued.
    return ticket->entry;
}

// Entries that a running commit has taken are no longer counted.
std::size_t AuditChain::queuedEntries() const {
    std::lock_guard lock(mutex_);
    return queued_.size();
}

// Needs mutex_ held; returns false when a commit has already taken the entry. With 11, 12 and 13
// queued, withdrawing 11 makes 12 the new 11, linked to 10, and 13 the new 12. Each hash is
// computed again because the id and prevHash are part of it.
bool AuditChain::withdraw(const std::shared_ptr<Ticket>& ticket) {
    const auto at = std::ranges::find(queued_, ticket);
    if (at == queued_.end()) return false;
    ticket->state = Ticket::State::failed;
    // Nobody has been answered for the entries after it yet: they take over
    // its place in the chain.
    std::int64_t previousId = ticket->entry.entryId - 1;
    std::string previousHash = ticket->entry.prevHash;
    auto next = queued_.erase(at);
    for (; next != queued_.end(); ++next) {
        ChainEntry& e = (*next)->entry;
        e.entryId = previousId + 1;
        e.prevHash = previousHash;
        e.currentHash = chainEntryHmac(e, hmacKey_);
        if (e.currentHash.empty()) {
            spdlog::error("[AuditChain] HMAC computation failed while relinking entryId {}; it and the entries after "
                          "it are refused.",
                          e.entryId);
            for (auto rest = next; rest != queued_.end(); ++rest) (*rest)->state = Ticket::State::failed;
            queued_.erase(next, queued_.end());
            // These callers may be asleep in append() and would otherwise learn of the refusal
            // only later.
            committed_.notify_all();
            break;
        }
        previousId = e.entryId;
        previousHash = e.currentHash;
    }
    tailEntryId_ = previousId;
    tailHash_ = previousHash;
    return true;
}

// Entered and left with the lock held, but lets it go during the insert and the anchor's save.
// committing_ stays true throughout, so one commit runs at a time and callers arriving meanwhile
// queue for the next. The batch is not empty: the caller's own ticket is still queued.
void AuditChain::commitQueued(std::unique_lock<std::mutex>& lock) {
    committing_ = true;
    std::vector<std::shared_ptr<Ticket>> batch;
    batch.swap(queued_);
    lock.unlock();
    std::string error;
    bool stored = false;
    try {
        stored = insertBatch(batch, error);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    lock.lock();
    std::function<void(const ChainAnchor&)> save;
    std::optional<ChainAnchor> anchor;
    if (stored) {
        lastEntryId_ = batch.back()->entry.entryId;
        lastHash_ = batch.back()->entry.currentHash;
        // After setAnchor() has found a mismatch, commits leave the anchor as it was, so
        // verifyAll() goes on checking against it.
        if (saveAnchor_ && !anchorBroken_) {
            anchor_ = ChainAnchor{lastEntryId_, lastHash_};
            anchor = anchor_;
            save = saveAnchor_;
        }
    } else {
        // Entries queued meanwhile link to the ones that failed: they fail
        // too, and the chain goes on from its last durable entry.
        for (const auto* failed : {&batch, &queued_}) {
            for (auto& t : *failed) {
                t->state = Ticket::State::failed;
                spdlog::error("[AuditChain] failed to append entryId {}: {}", t->entry.entryId, error);
            }
        }
        queued_.clear();
        // With 10 durable, 11 and 12 in the batch and 13 queued meanwhile, all three fail and the
        // next append is 11 again.
        tailEntryId_ = lastEntryId_;
        tailHash_ = lastHash_;
    }
    if (save) {
        // Once per commit, not per entry; still ahead of any waiter's answer.
        lock.unlock();
        try {
            // A failed save is only logged: the rows are durable already, so their callers still
            // get success, and a later commit hands over a newer anchor.
            save(*anchor);
        } catch (const std::exception& e) {
            spdlog::error("[AuditChain] could not keep the chain's anchor at entryId {}: {}", anchor->length,
                          platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[AuditChain] could not keep the chain's anchor at entryId {}.", anchor->length);
        }
        lock.lock();
    }
    // Marked only now: a waiter woken early must not answer before the anchor is kept.
    if (stored)
        for (auto& t : batch) t->state = Ticket::State::stored;
    for (const auto& t : batch)
        if (t->abandoned && stored)
            spdlog::error("[AuditChain] entryId {} was stored after its caller had given up on it; its action was "
                          "refused.",
                          t->entry.entryId);
    committing_ = false;
    committed_.notify_all();
}

const char* const kInsertChainRowSql =
    "INSERT INTO signature_audit_chain (entry_id, prev_hash, timestamp, signer_username, signer_role, "
    "witness_username, witness_role, action, target_path, meaning, comment, old_value, new_value, result, "
    "failure_reason, current_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The positions follow the column list of kInsertChainRowSql and must change with it. They start
// at 1, while getColumn() in readRow() starts at 0.
void bindChainRow(SQLite::Statement& insert, const ChainEntry& entry) {
    insert.bind(1, static_cast<int64_t>(entry.entryId));
    insert.bind(2, entry.prevHash);
    insert.bind(3, entry.timestamp);
    insert.bind(4, entry.signerUsername);
    insert.bind(5, entry.signerRole);
    insert.bind(6, entry.witnessUsername);
    insert.bind(7, entry.witnessRole);
    insert.bind(8, signedActionKindName(entry.action));
    insert.bind(9, entry.targetPath);
    insert.bind(10, entry.meaning);
    insert.bind(11, entry.comment);
    insert.bind(12, entry.oldValue);
    insert.bind(13, entry.newValue);
    insert.bind(14, entry.result);
    insert.bind(15, entry.failureReason);
    insert.bind(16, entry.currentHash);
}

// All or nothing: if the third of three inserts fails, the first two are rolled back.
// databaseMutex_ is held for the whole transaction, since readers share this connection and would
// otherwise see rows that are not committed.
bool AuditChain::insertBatch(const std::vector<std::shared_ptr<Ticket>>& batch, std::string& error) {
    std::lock_guard db(databaseMutex_);
    try {
        database_->exec("BEGIN");
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    try {
        SQLite::Statement insert(*database_, kInsertChainRowSql);
        for (const auto& t : batch) {
            bindChainRow(insert, t->entry);
            insert.exec();
            insert.reset();
        }
        database_->exec("COMMIT");
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    try {
        // SQLite may already have rolled back by itself, and then this statement throws; the first
        // error is the one kept for the caller.
        database_->exec("ROLLBACK");
    } catch (...) {
    }
    return false;
}

std::string chainAnchorText(const ChainAnchor& anchor) {
    return std::to_string(anchor.length) + ":" + anchor.headHash;
}

std::optional<ChainAnchor> parseChainAnchor(std::string_view text) {
    const auto colon = text.find(':');
    // At most 18 digits, so the number built below stays under the 64-bit limit of about 9.2e18.
    // "12:" followed by 64 characters gives length 12 and those characters as the head hash.
    if (colon == std::string_view::npos || colon == 0 || colon > 18) return std::nullopt;
    ChainAnchor anchor;
    for (char c : text.substr(0, colon)) {
        if (c < '0' || c > '9') return std::nullopt;
        anchor.length = anchor.length * 10 + (c - '0');
    }
    anchor.headHash = std::string(text.substr(colon + 1));
    if (anchor.headHash.size() != 64) return std::nullopt;
    return anchor;
}

// Needs databaseMutex_ held, and lets SQLite errors through for the caller to catch. Only the row
// at the anchor's length is compared, so later rows are no problem: an anchor at 10 accepts a
// chain of 12 if entry 10 still has its hash. A length of 0 or less leaves nothing to compare.
std::optional<std::string> AuditChain::anchorProblem(const ChainAnchor& anchor, std::int64_t lastEntryId) {
    if (anchor.length <= 0) return std::nullopt;
    std::optional<std::string> stored;
    SQLite::Statement q(*database_, "SELECT current_hash FROM signature_audit_chain WHERE entry_id = ?");
    q.bind(1, static_cast<int64_t>(anchor.length));
    if (q.executeStep()) stored = q.getColumn(0).getString();
    if (!stored) {
        return std::format("the chain ends at entry {} but entry {} was recorded before: entries were removed",
                           lastEntryId, anchor.length);
    }
    if (*stored != anchor.headHash) {
        return std::format("entry {} is not the entry recorded as the chain's head", anchor.length);
    }
    return std::nullopt;
}

std::optional<std::string> AuditChain::setAnchor(std::optional<ChainAnchor> stored,
                                                 std::function<void(const ChainAnchor&)> save) {
    std::optional<std::string> problem;
    std::optional<ChainAnchor> adopt;
    {
        std::lock_guard lock(mutex_);
        saveAnchor_ = std::move(save);
        anchorBroken_ = false;
        if (stored) {
            try {
                std::lock_guard db(databaseMutex_);
                problem = anchorProblem(*stored, lastEntryId_);
            } catch (const std::exception& e) {
                problem = std::string("the chain could not be read: ") + e.what();
            }
            anchor_ = std::move(stored);
            anchorBroken_ = problem.has_value();
            // The anchor may lag behind, for example after a failed save: if entry 10 matches and
            // the chain ends at 12, the anchor moves on to 12.
            if (!problem && anchor_->length != lastEntryId_) adopt = ChainAnchor{lastEntryId_, lastHash_};
        } else {
            adopt = ChainAnchor{lastEntryId_, lastHash_};
        }
        if (adopt) {
            anchor_ = adopt;
            if (saveAnchor_) {
                try {
                    // Runs with mutex_ held, unlike the save in commitQueued(), so the callback
                    // must not call a method of this object that takes mutex_.
                    saveAnchor_(*adopt);
                } catch (const std::exception& e) {
                    spdlog::error("[AuditChain] could not keep the chain's anchor: {}",
                                  platform::sanitizedForLog(e.what()));
                }
            }
        }
    }
    return problem;
}

// Each page continues after the last id seen, so rows appended meanwhile do not shift a page. A
// failed read sets readFailed and skips the anchor check; violations found before it are kept.
ChainVerification AuditChain::verifyAll() {
    Verifier verifier;
    verifier.key = hmacKey_;
    std::int64_t cursor = std::numeric_limits<std::int64_t>::min();
    const std::string sql =
        std::string("SELECT ") + kColumns + " FROM signature_audit_chain WHERE entry_id > ? ORDER BY entry_id ASC LIMIT ?";
    while (true) {
        std::vector<ChainEntry> page;
        try {
            // Only the connection: appends go on between pages, and a commit
            // in progress holds it, so no page sees a row before it is durable.
            std::lock_guard lock(databaseMutex_);
            SQLite::Statement q(*database_, sql);
            q.bind(1, static_cast<int64_t>(cursor));
            q.bind(2, kVerifyPageRows);
            while (q.executeStep()) page.push_back(readRow(q));
        } catch (const std::exception& e) {
            spdlog::error("[AuditChain] verifyAll() query failed: {}", platform::sanitizedForLog(e.what()));
            verifier.result.readFailed = true;
            break;
        }
        for (const auto& row : page) verifier.check(row);
        // When the row count is an exact multiple of the page size, one more query returns an
        // empty page, which has no last row to take the cursor from.
        if (!page.empty()) cursor = page.back().entryId;
        if (page.size() != static_cast<std::size_t>(kVerifyPageRows)) break;
    }
    if (!verifier.result.readFailed) {
        std::optional<ChainAnchor> anchor;
        std::optional<std::string> problem;
        try {
            std::lock_guard lock(mutex_);
            // A commit sets anchor_ only after its rows are durable, so a commit still running
            // cannot make the anchor point at a row that is not there yet.
            anchor = anchor_;
            std::lock_guard db(databaseMutex_);
            if (anchor) problem = anchorProblem(*anchor, lastEntryId_);
        } catch (const std::exception& e) {
            problem = std::string("the chain could not be read: ") + e.what();
        }
        if (problem) verifier.add(ChainViolationKind::AnchorMismatch, anchor ? anchor->length : 0, *problem);
    }
    return std::move(verifier.result);
}

}  // namespace ostrel::security

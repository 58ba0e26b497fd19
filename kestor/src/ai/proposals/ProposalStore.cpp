/*
 * Keeps change proposals in one SQLite table and serialises access to the connection with a mutex.
 * State changes are conditional updates: each names the state the row must be in, and the number
 * of rows changed tells the caller whether it won. A row normally goes from pending to applying
 * and then to a decided state, or back to pending through abandonApply. If the database cannot be
 * opened, db_ stays null and the methods return empty, zero or false results; errors in later
 * statements are caught here too, so callers see return values and not exceptions from SQLite.
 */
#include "ai/proposals/ProposalStore.h"
#include "platform/LogText.h"

#include <algorithm>
#include <system_error>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

namespace ostrel::ai {

using nlohmann::json;

namespace {

// The order matters: readProposalRow reads these 23 columns by position, 0 to 22. A column added
// or moved here needs the same change in the list columns below and in the reader.
constexpr const char* kProposalColumns =
    "id, kind, target, new_value, diff, base_hash, rationale, proposer, proposer_role, surface, provider, model, "
    "prompt_tokens, completion_tokens, transcript_id, created, expires, state, approver, approver_role, decided, "
    "reason, result";

// The same columns for lists: a text value cut to its first 201 characters
// (a list shows 200 bytes of it) and no diff, so a list never loads file texts.
constexpr const char* kProposalListColumns =
    "id, kind, target, CASE WHEN json_valid(new_value) THEN CASE WHEN json_type(new_value) = 'text' THEN "
    "json_quote(substr(json_extract(new_value, '$'), 1, 201)) WHEN length(new_value) <= 4096 THEN new_value ELSE "
    "'null' END ELSE '' END, '', base_hash, rationale, proposer, proposer_role, surface, provider, model, "
    "prompt_tokens, completion_tokens, transcript_id, created, expires, state, approver, approver_role, decided, "
    "reason, result";

// The replace handler puts a substitute character in place of invalid UTF-8. With the default
// handler dump would throw, and one bad byte in a proposed text would keep the whole row from
// being written.
std::string lenientJsonText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Parses without exceptions and falls back to an empty object for malformed text as well as for
// valid JSON of another type, such as an array, so callers can add members straight away.
json parsedObjectOr(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return json::object();
    return value;
}

ChangeProposal readProposalRow(SQLite::Statement& q) {
    ChangeProposal p;
    p.id = q.getColumn(0).getInt64();
    // Any text other than "resourceChange" reads as a tag write, so a new kind needs its own case
    // here.
    p.kind = q.getColumn(1).getString() == "resourceChange" ? ProposalKind::ResourceChange : ProposalKind::TagWrite;
    p.target = q.getColumn(2).getString();
    json value = json::parse(q.getColumn(3).getString(), nullptr, false);
    // Text that does not parse becomes JSON null. This also covers the empty string the list
    // columns give for an invalid stored value.
    p.newValue = value.is_discarded() ? json() : std::move(value);
    p.diff = q.getColumn(4).getString();
    p.baseHash = q.getColumn(5).getString();
    p.rationale = q.getColumn(6).getString();
    p.proposer = q.getColumn(7).getString();
    p.proposerRole = q.getColumn(8).getString();
    p.surface = q.getColumn(9).getString();
    p.provider = q.getColumn(10).getString();
    p.model = q.getColumn(11).getString();
    // SQLite integers are signed 64-bit, so the counts are cast on the way in and cast back here,
    // which restores the same value.
    p.promptTokens = static_cast<std::uint64_t>(q.getColumn(12).getInt64());
    p.completionTokens = static_cast<std::uint64_t>(q.getColumn(13).getInt64());
    p.transcriptId = q.getColumn(14).getInt64();
    p.created = q.getColumn(15).getString();
    p.expires = q.getColumn(16).getString();
    // An unknown state name reads as Failed, so such a row is not taken for pending or applying.
    // The stored text is not changed.
    p.state = parseProposalState(q.getColumn(17).getString()).value_or(ProposalState::Failed);
    p.approver = q.getColumn(18).getString();
    p.approverRole = q.getColumn(19).getString();
    p.decided = q.getColumn(20).getString();
    p.reason = q.getColumn(21).getString();
    p.result = parsedObjectOr(q.getColumn(22).getString());
    return p;
}

std::vector<ChangeProposal> readProposalRows(SQLite::Statement& q) {
    std::vector<ChangeProposal> rows;
    while (q.executeStep()) rows.push_back(readProposalRow(q));
    return rows;
}

}  // namespace

// Does not throw on database errors: a failure is kept in openError_ and the object stays usable,
// with its methods giving their empty results.
ProposalStore::ProposalStore(const std::filesystem::path& path) {
    try {
        if (!path.empty() && path.has_parent_path()) {
            std::error_code ec;
            // The error code is not examined, because a missing folder makes the open below fail
            // and that error is the one reported.
            std::filesystem::create_directories(path.parent_path(), ec);
        }
        // An empty path gives an in-memory database, which disappears with this object.
        db_ = std::make_unique<SQLite::Database>(path.empty() ? std::string(":memory:") : path.string(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Both settings concern a database file: write-ahead logging lets readers go on beside a
        // writer, and the timeout waits up to 5000 ms for another connection's lock before giving
        // up.
        if (!path.empty()) {
            db_->exec("PRAGMA journal_mode=WAL");
            db_->exec("PRAGMA busy_timeout=5000");
        }
        db_->exec(
            "CREATE TABLE IF NOT EXISTS proposals (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, target "
            "TEXT NOT NULL, new_value TEXT NOT NULL, diff TEXT NOT NULL DEFAULT '', base_hash TEXT NOT NULL DEFAULT "
            "'', rationale TEXT NOT NULL DEFAULT '', proposer TEXT NOT NULL, proposer_role TEXT NOT NULL DEFAULT '', "
            "surface TEXT NOT NULL DEFAULT '', provider TEXT NOT NULL DEFAULT '', model TEXT NOT NULL DEFAULT '', "
            "prompt_tokens INTEGER NOT NULL DEFAULT 0, completion_tokens INTEGER NOT NULL DEFAULT 0, transcript_id "
            "INTEGER NOT NULL DEFAULT 0, created TEXT NOT NULL, expires TEXT NOT NULL, state TEXT NOT NULL DEFAULT "
            "'pending', approver TEXT NOT NULL DEFAULT '', approver_role TEXT NOT NULL DEFAULT '', decided TEXT NOT "
            "NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '', result TEXT NOT NULL DEFAULT '{}')");
        // State comes first because listExpired compares it for equality and then takes a range of
        // expires; queries by state alone can use the index too.
        db_->exec("CREATE INDEX IF NOT EXISTS idx_ai_proposals_state ON proposals(state, expires)");
    } catch (const std::exception& e) {
        openError_ = e.what();
        // An empty text means the store is open, so an exception without a message still needs
        // some words here.
        if (openError_.empty()) openError_ = "unknown error";
        // The database may already be open if a later statement failed; dropping it leaves the
        // null pointer that the other methods test for.
        db_.reset();
        spdlog::error("[AiService] Could not open the proposal store: {}. Ondira cannot file change proposals until "
                      "it opens.",
                      openError_);
    }
}

ProposalStore::~ProposalStore() = default;

std::string ProposalStore::openError() const {
    std::lock_guard lock(mutex_);
    return openError_;
}

// Returns the new id, or 0 on failure; AUTOINCREMENT ids start at 1, so the two cannot be
// confused. The row is always stored as pending whatever p.state says, and p.id is ignored.
// Approver, decision time and reason are left to their empty defaults.
std::int64_t ProposalStore::insert(const ChangeProposal& p) {
    std::lock_guard lock(mutex_);
    if (!db_) return 0;
    try {
        SQLite::Statement q(*db_,
                            "INSERT INTO proposals (kind, target, new_value, diff, base_hash, rationale, proposer, "
                            "proposer_role, surface, provider, model, prompt_tokens, completion_tokens, "
                            "transcript_id, created, expires, state, result) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "?, ?, ?, ?, ?, 'pending', ?)");
        q.bind(1, proposalKindName(p.kind));
        q.bind(2, p.target);
        q.bind(3, lenientJsonText(p.newValue));
        q.bind(4, p.diff);
        q.bind(5, p.baseHash);
        q.bind(6, p.rationale);
        q.bind(7, p.proposer);
        q.bind(8, p.proposerRole);
        q.bind(9, p.surface);
        q.bind(10, p.provider);
        q.bind(11, p.model);
        q.bind(12, static_cast<std::int64_t>(p.promptTokens));
        q.bind(13, static_cast<std::int64_t>(p.completionTokens));
        q.bind(14, p.transcriptId);
        q.bind(15, p.created);
        q.bind(16, p.expires);
        q.bind(17, lenientJsonText(p.result));
        q.exec();
        // The last row id belongs to the connection, so it must be read while the mutex still
        // keeps other inserts out.
        return db_->getLastInsertRowid();
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not store a change proposal: {}", platform::sanitizedForLog(e.what()));
        return 0;
    }
}

// Writes the same figures to each id rather than dividing them: with ids 4 and 5 and 900 prompt
// tokens, both rows show 900, so adding up rows counts one exchange twice. Rows are updated
// whatever their state, and earlier figures are overwritten.
void ProposalStore::recordUsage(const std::vector<std::int64_t>& ids, const std::string& provider,
                                const std::string& model, std::uint64_t promptTokens, std::uint64_t completionTokens,
                                std::int64_t transcriptId) {
    if (ids.empty()) return;
    std::lock_guard lock(mutex_);
    if (!db_) return;
    try {
        SQLite::Statement q(*db_,
                            "UPDATE proposals SET provider = ?, model = ?, prompt_tokens = ?, completion_tokens = ?, "
                            "transcript_id = ? WHERE id = ?");
        for (auto id : ids) {
            q.bind(1, provider);
            q.bind(2, model);
            q.bind(3, static_cast<std::int64_t>(promptTokens));
            q.bind(4, static_cast<std::int64_t>(completionTokens));
            q.bind(5, transcriptId);
            q.bind(6, id);
            q.exec();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // this is needed before the next id.
            q.reset();
        }
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not attach chat context to proposals: {}",
                      platform::sanitizedForLog(e.what()));
    }
}

// An empty state counts every row. Zero can also mean that the store is closed or the query
// failed.
std::int64_t ProposalStore::count(const std::string& state) {
    std::lock_guard lock(mutex_);
    if (!db_) return 0;
    try {
        SQLite::Statement q(*db_, state.empty() ? "SELECT COUNT(*) FROM proposals"
                                                : "SELECT COUNT(*) FROM proposals WHERE state = ?");
        if (!state.empty()) q.bind(1, state);
        return q.executeStep() ? q.getColumn(0).getInt64() : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

ProposalStore::PendingCounts ProposalStore::countPending(const std::string& proposer) {
    std::lock_guard lock(mutex_);
    PendingCounts counts;
    if (!db_) return counts;
    try {
        // The comparison yields 1 or 0 for each row, so its sum is the proposer's share: three
        // pending rows, two of them theirs, give 3 and 2. With no pending rows SUM is NULL, which
        // COALESCE turns into 0.
        SQLite::Statement q(*db_,
                            "SELECT COUNT(*), COALESCE(SUM(proposer = ?), 0) FROM proposals WHERE state = 'pending'");
        q.bind(1, proposer);
        if (q.executeStep()) {
            counts.total = q.getColumn(0).getInt64();
            counts.proposer = q.getColumn(1).getInt64();
        }
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not count pending proposals: {}", platform::sanitizedForLog(e.what()));
    }
    return counts;
}

// A compare-and-set on the state: when two decisions both expect pending, the first changes one
// row and the second changes none and gets false. The new state comes from the parameter, not from
// d.state. A database error also gives false, so the caller knows only that this decision was not
// recorded.
bool ProposalStore::decide(std::int64_t id, ProposalState state, const ChangeProposal& d, ProposalState from) {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    try {
        SQLite::Statement q(*db_,
                            "UPDATE proposals SET state = ?, approver = ?, approver_role = ?, decided = ?, reason = ?, "
                            "result = ? WHERE id = ? AND state = ?");
        q.bind(1, proposalStateName(state));
        q.bind(2, d.approver);
        q.bind(3, d.approverRole);
        q.bind(4, d.decided);
        q.bind(5, d.reason);
        // Anything but an object is stored as {}, which keeps the column in the form mergeResult
        // and the reader expect.
        q.bind(6, lenientJsonText(d.result.is_object() ? d.result : json::object()));
        q.bind(7, id);
        q.bind(8, proposalStateName(from));
        return q.exec() == 1;
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not record a proposal decision: {}", platform::sanitizedForLog(e.what()));
        return false;
    }
}

// Takes the row out of pending in one statement, so of two callers only one gets true. While it is
// applying, listExpired, setReason and purgeDecidedBefore pass it over. The decision time stays as
// it was, because the outcome is not known yet.
bool ProposalStore::beginApply(std::int64_t id, const ChangeProposal& d) {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    try {
        SQLite::Statement q(*db_,
                            "UPDATE proposals SET state = 'applying', approver = ?, approver_role = ?, result = ? "
                            "WHERE id = ? AND state = 'pending'");
        q.bind(1, d.approver);
        q.bind(2, d.approverRole);
        q.bind(3, lenientJsonText(d.result.is_object() ? d.result : json::object()));
        q.bind(4, id);
        return q.exec() == 1;
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not mark a proposal as being applied: {}",
                      platform::sanitizedForLog(e.what()));
        return false;
    }
}

// Replaces the whole result, so the caller must pass the earlier members along with the progress.
// A row that is no longer applying is left alone and gives false.
bool ProposalStore::setApplyProgress(std::int64_t id, const json& result) {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    try {
        SQLite::Statement q(*db_, "UPDATE proposals SET result = ? WHERE id = ? AND state = 'applying'");
        q.bind(1, lenientJsonText(result.is_object() ? result : json::object()));
        q.bind(2, id);
        return q.exec() == 1;
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not record how far a proposal's apply got: {}",
                      platform::sanitizedForLog(e.what()));
        return false;
    }
}

// The reverse of beginApply: clears the approver and puts back the result the caller saved. The
// expiry time is not extended, so a proposal whose time ran out meanwhile is picked up by the next
// expiry sweep.
bool ProposalStore::abandonApply(std::int64_t id, const json& result, const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    try {
        SQLite::Statement q(*db_,
                            "UPDATE proposals SET state = 'pending', approver = '', approver_role = '', reason = ?, "
                            "result = ? WHERE id = ? AND state = 'applying'");
        q.bind(1, reason);
        q.bind(2, lenientJsonText(result.is_object() ? result : json::object()));
        q.bind(3, id);
        return q.exec() == 1;
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not return a proposal to pending: {}", platform::sanitizedForLog(e.what()));
        return false;
    }
}

// Reads the full columns, with the whole value and diff, unlike the list queries. Oldest first, at
// most 500 in one call.
std::vector<ChangeProposal> ProposalStore::listApplying() {
    std::lock_guard lock(mutex_);
    if (!db_) return {};
    try {
        SQLite::Statement q(*db_, std::string("SELECT ") + kProposalColumns +
                                      " FROM proposals WHERE state = 'applying' ORDER BY id ASC LIMIT 500");
        return readProposalRows(q);
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not scan for interrupted proposal applies: {}",
                      platform::sanitizedForLog(e.what()));
        return {};
    }
}

// Nothing is returned both for an unknown id and for a failed read; only the latter is logged.
std::optional<ChangeProposal> ProposalStore::get(std::int64_t id) {
    std::lock_guard lock(mutex_);
    if (!db_) return std::nullopt;
    try {
        SQLite::Statement q(*db_, std::string("SELECT ") + kProposalColumns + " FROM proposals WHERE id = ?");
        q.bind(1, id);
        if (!q.executeStep()) return std::nullopt;
        return readProposalRow(q);
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not read a change proposal: {}", platform::sanitizedForLog(e.what()));
        return std::nullopt;
    }
}

// Rows come newest first and may carry a shortened value: a text of 300 characters arrives with
// 201, and other JSON longer than 4096 characters arrives as null. Use get when the exact value
// matters.
std::vector<ChangeProposal> ProposalStore::list(const std::string& state, unsigned limit, std::int64_t beforeId) {
    std::lock_guard lock(mutex_);
    std::vector<ChangeProposal> rows;
    if (!db_) return rows;
    // A limit of 0 becomes 1, and large ones are held to kMaxRows.
    limit = std::clamp(limit, 1u, kMaxRows);
    try {
        std::string sql = std::string("SELECT ") + kProposalListColumns + " FROM proposals WHERE 1=1";
        if (!state.empty()) sql += " AND state = ?";
        // Pages by id: if the last row of a page was 151, passing 151 continues with 150 or lower.
        // Proposals filed in between get higher ids and do not shift the pages.
        if (beforeId > 0) sql += " AND id < ?";
        sql += " ORDER BY id DESC LIMIT ?";
        SQLite::Statement q(*db_, sql);
        // Placeholders are numbered by what was appended, so the binds must follow the same
        // conditions in the same order. With no state but a beforeId, that id is 1 and the limit
        // is 2.
        int n = 1;
        if (!state.empty()) q.bind(n++, state);
        if (beforeId > 0) q.bind(n++, beforeId);
        q.bind(n, static_cast<std::int64_t>(limit));
        while (q.executeStep()) rows.push_back(readProposalRow(q));
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not list change proposals: {}", platform::sanitizedForLog(e.what()));
    }
    return rows;
}

// Reads, merges and writes under one lock, so two merges through this object cannot lose each
// other's members. The merge is shallow: a nested object under an existing key is replaced whole,
// not combined. The state is not checked, so decided rows can be added to as well.
void ProposalStore::mergeResult(std::int64_t id, const json& members) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    try {
        SQLite::Statement read(*db_, "SELECT result FROM proposals WHERE id = ?");
        read.bind(1, id);
        if (!read.executeStep()) return;
        json merged = parsedObjectOr(read.getColumn(0).getString());
        if (members.is_object())
            for (const auto& [key, value] : members.items()) merged[key] = value;
        SQLite::Statement write(*db_, "UPDATE proposals SET result = ? WHERE id = ?");
        write.bind(1, lenientJsonText(merged));
        write.bind(2, id);
        write.exec();
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not update a proposal record: {}", platform::sanitizedForLog(e.what()));
    }
}

void ProposalStore::setReason(std::int64_t id, const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    try {
        // Limited to pending rows, so a late refusal cannot overwrite the reason stored with a
        // decision.
        SQLite::Statement q(*db_, "UPDATE proposals SET reason = ? WHERE id = ? AND state = 'pending'");
        q.bind(1, reason);
        q.bind(2, id);
        q.exec();
    } catch (const std::exception&) {
    }
}

// Times are compared as text, which relies on both sides coming from the same formatter. A
// proposal expiring exactly at nowIso is not yet overdue. At most 500 rows come back, and a larger
// backlog is left for later calls. The values may be shortened, so these rows must not be used as
// the proposal's content; expiry writes only the decision fields.
std::vector<ChangeProposal> ProposalStore::listExpired(const std::string& nowIso) {
    std::lock_guard lock(mutex_);
    if (!db_) return {};
    try {
        SQLite::Statement q(*db_, std::string("SELECT ") + kProposalListColumns +
                                      " FROM proposals WHERE state = 'pending' AND expires < ? ORDER BY id ASC LIMIT "
                                      "500");
        q.bind(1, nowIso);
        return readProposalRows(q);
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not scan for expired proposals: {}", platform::sanitizedForLog(e.what()));
        return {};
    }
}

std::int64_t ProposalStore::purgeDecidedBefore(const std::string& cutoffIso) {
    std::lock_guard lock(mutex_);
    if (!db_) return 0;
    try {
        // An empty text sorts before any date, so without the test for an empty decision time such
        // rows would count as older than every cutoff and be deleted. Pending and applying rows
        // are kept however old they are.
        SQLite::Statement q(*db_,
                            "DELETE FROM proposals WHERE state NOT IN ('pending', 'applying') AND decided != '' AND decided < ?");
        q.bind(1, cutoffIso);
        // For a DELETE this is the number of rows removed.
        return q.exec();
    } catch (const std::exception& e) {
        spdlog::error("[AiService] Could not purge old proposals: {}", platform::sanitizedForLog(e.what()));
        return 0;
    }
}

}  // namespace ostrel::ai

/*
 * Keeps token usage, transcripts and agent runs in one SQLite database, or in memory when the path
 * is empty. The constructor opens the file and brings its schema up to date; if that fails the
 * connection is dropped and later calls return their fallback values. Queries go through
 * Impl::run, which holds the mutex, catches exceptions and counts failures. An agent run is
 * inserted by beginAgentRun, whose id finishAgentRun needs to close the same row. Times are
 * compared in SQL as text, so callers must pass them in the format the rows were stored in.
 */
#include "ai/AiStore.h"
#include "platform/LogText.h"

#include <algorithm>
#include <cstddef>
#include <ctime>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

namespace ostrel::ai {

using nlohmann::json;

namespace {

// readTranscript picks these by position, 0 for id to 11 for body, so a change of order here must
// be made there too.
constexpr const char* kTranscriptColumns =
    "id, ts, principal, role, feature, provider, model, prompt_tokens, completion_tokens, result, tools, body";
// readRun picks these by position, 0 for id to 16 for transcript_id, so the two must change
// together.
constexpr const char* kRunColumns =
    "id, agent, principal, trigger_json, alarm_id, started, ended, steps, prompt_tokens, completion_tokens, provider, "
    "model, outcome, message, outputs, proposals, transcript_id";

// Floors to whole seconds first, so a fraction is dropped and not rounded up, also for times
// before the epoch. The buffer takes 39 characters; strftime returns 0 for a longer result, which
// gives an empty string.
std::string formatUtc(std::chrono::system_clock::time_point t, const char* format) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Strict handling throws on invalid UTF-8, so this is for values built here from numbers, such as
// proposal ids.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::strict); }
// For text that comes from callers: bad UTF-8 bytes turn into replacement characters, so the dump
// does not throw and the row can still be stored.
std::string compactReplacing(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A damaged JSON column costs that one field and not the row: the caller's fallback takes its
// place, and the exception does not reach Impl::run, where it would fail the whole query.
json parsedOr(const std::string& text, json fallback) {
    try {
        return json::parse(text);
    } catch (...) {
        return fallback;
    }
}

// Cuts a string member to at most `cap` bytes (on a UTF-8 boundary), saying how much went.
void cutTranscriptText(json& holder, const char* member, std::size_t cap) {
    const auto it = holder.find(member);
    if (it == holder.end() || !it->is_string()) return;
    auto& text = it->get_ref<std::string&>();
    if (text.size() <= cap) return;
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte. With a cap of 5
    // and "abcd" followed by a two-byte letter, byte 5 is the letter's second half, so the cut
    // moves to 4 and 2 bytes are reported as omitted.
    std::size_t cut = cap;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const std::size_t omitted = text.size() - cut;
    text.resize(cut);
    // The note is added on top of the cap, so a shortened text can end up a little longer than the
    // cap. fitTranscriptBody measures the whole body again for this reason.
    text += "\u2026[cut: " + std::to_string(omitted) + " bytes]";
}

// A transcript body within `cap` bytes: every message's text shortened to its
// share, then messages left out from the middle, the first and last kept.
std::string fitTranscriptBody(json body, std::size_t cap) {
    std::string text = compactReplacing(body);
    if (text.size() <= cap || !body.is_object()) return text;
    const auto messages = body.find("messages");
    const std::size_t count = messages != body.end() && messages->is_array() ? messages->size() : 0;
    // The two extra shares leave room for the reply and the other members. A cap of 10000 with 3
    // messages gives 10000 / 5 = 2000 bytes to a text and 500 to a tool call's arguments. With
    // very many messages the floor of 256 applies, and the shares together can then exceed the
    // cap.
    const std::size_t share = std::max<std::size_t>(256, cap / (count + 2));
    if (count > 0) {
        for (auto& m : *messages) {
            if (!m.is_object()) continue;
            cutTranscriptText(m, "content", share);
            // Both spellings of the tool call list are looked for, as a message may carry either
            // one.
            for (const char* calls : {"toolCalls", "tool_calls"})
                if (auto c = m.find(calls); c != m.end() && c->is_array())
                    for (auto& call : *c)
                        if (call.is_object()) cutTranscriptText(call, "arguments", share / 4);
        }
    }
    cutTranscriptText(body, "reply", share);
    // Marks the stored body as shortened. Adding a member to the object does not invalidate the
    // messages iterator, which is used again below.
    body["truncated"] = true;
    text = compactReplacing(body);
    if (text.size() > cap && count > 2) {
        std::vector<std::size_t> sizes;
        std::size_t total = 0;
        // The extra byte stands for the comma after a message. The last message has none, but rest
        // is worked out from the same total, so rest + total is still the exact size of the text.
        for (const auto& m : *messages) total += sizes.emplace_back(compactReplacing(m).size() + 1);
        const std::size_t rest = text.size() > total ? text.size() - total : 0;
        while (rest + total > cap && sizes.size() > 2) {
            // Takes out the middle entry again and again, from sizes and messages alike so that
            // their indexes stay in step. Of messages 0 to 4, number 2 goes first, then 3, then 1,
            // which leaves 0 and 4. Subtracting the known size saves a new dump of the body on
            // each round.
            const std::size_t middle = sizes.size() / 2;
            total -= sizes[middle];
            sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(middle));
            messages->erase(middle);
        }
        text = compactReplacing(body);
    }
    // Last resort when two messages or fewer are still too large, or when other members take up
    // the space: just the shortened reply is kept, or null if the body had none.
    if (text.size() > cap) return compactReplacing(json{{"truncated", true}, {"reply", body.value("reply", json())}});
    return text;
}

TranscriptRow readTranscript(SQLite::Statement& q, bool withBody) {
    TranscriptRow r;
    r.id = q.getColumn(0).getInt64();
    r.ts = q.getColumn(1).getString();
    r.principal = q.getColumn(2).getString();
    r.role = q.getColumn(3).getString();
    r.feature = q.getColumn(4).getString();
    r.provider = q.getColumn(5).getString();
    r.model = q.getColumn(6).getString();
    r.promptTokens = q.getColumn(7).getInt64();
    r.completionTokens = q.getColumn(8).getInt64();
    r.result = q.getColumn(9).getString();
    // A tools column that does not parse becomes null and gives an empty list; entries that are
    // not strings are skipped.
    const json tools = parsedOr(q.getColumn(10).getString(), json());
    if (tools.is_array())
        for (const auto& t : tools)
            if (t.is_string()) r.tools.push_back(t.get<std::string>());
    // Without withBody the body is null, which differs from the empty object given for a body that
    // could not be parsed. Lists use this to avoid parsing large bodies.
    r.body = withBody ? parsedOr(q.getColumn(11).getString(), json::object()) : json();
    return r;
}

AgentRunRow readRun(SQLite::Statement& q) {
    AgentRunRow r;
    r.id = q.getColumn(0).getInt64();
    r.agent = q.getColumn(1).getString();
    r.principal = q.getColumn(2).getString();
    r.trigger = parsedOr(q.getColumn(3).getString(), json::object());
    r.alarmId = q.getColumn(4).getString();
    r.started = q.getColumn(5).getString();
    r.ended = q.getColumn(6).getString();
    r.steps = q.getColumn(7).getInt();
    r.promptTokens = q.getColumn(8).getInt64();
    r.completionTokens = q.getColumn(9).getInt64();
    r.provider = q.getColumn(10).getString();
    r.model = q.getColumn(11).getString();
    r.outcome = q.getColumn(12).getString();
    r.message = q.getColumn(13).getString();
    r.outputs = parsedOr(q.getColumn(14).getString(), json::array());
    // Entries that are not whole numbers are skipped, because get<std::int64_t>() would throw on a
    // string and fail the whole query.
    const json proposals = parsedOr(q.getColumn(15).getString(), json::array());
    if (proposals.is_array())
        for (const auto& p : proposals)
            if (p.is_number_integer()) r.proposals.push_back(p.get<std::int64_t>());
    r.transcriptId = q.getColumn(16).getInt64();
    return r;
}

// Starts from an explicit array so that no ids are stored as [] and not as null.
json proposalsJson(const std::vector<std::int64_t>& ids) {
    json a = json::array();
    for (auto id : ids) a.push_back(id);
    return a;
}

}  // namespace

// The fixed order from year down to second makes text order equal to time order, which the ts and
// started comparisons in SQL depend on.
std::string formatIsoUtc(std::chrono::system_clock::time_point t) { return formatUtc(t, "%Y-%m-%dT%H:%M:%SZ"); }
std::string formatUtcDay(std::chrono::system_clock::time_point t) { return formatUtc(t, "%Y-%m-%d"); }
// The day is a literal 01, so a time on the 17th gives the first of that month, ready to be passed
// as the sinceDay of a usage query.
std::string formatUtcMonthStart(std::chrono::system_clock::time_point t) { return formatUtc(t, "%Y-%m-01"); }

namespace {

// The schema by version: a database is brought from its PRAGMA user_version
// to the last one, each step in one transaction; a newer one is not opened.
// Version 1 is the first versioned schema (files without a version hold its
// tables, or none).
const std::vector<std::vector<const char*>>& aiStoreMigrations() {
    // The position in the list is the version: entry 0 leads to schema 1. A schema change goes in
    // as a new entry at the end, since a database that already has version 1 does not run entry 0
    // again. AUTOINCREMENT keeps ids of deleted rows from being used again, so a run's
    // transcript_id cannot come to point at a later transcript.
    static const std::vector<std::vector<const char*>> steps = {
        {"CREATE TABLE IF NOT EXISTS usage (day TEXT NOT NULL, provider TEXT NOT NULL, principal TEXT NOT NULL, "
         "feature TEXT NOT NULL, calls INTEGER NOT NULL DEFAULT 0, prompt_tokens INTEGER NOT NULL DEFAULT 0, "
         "completion_tokens INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (day, provider, principal, feature))",
         "CREATE TABLE IF NOT EXISTS transcripts (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT NOT NULL, principal "
         "TEXT NOT NULL, role TEXT NOT NULL DEFAULT '', feature TEXT NOT NULL DEFAULT '', provider TEXT NOT NULL "
         "DEFAULT '', model TEXT NOT NULL DEFAULT '', prompt_tokens INTEGER NOT NULL DEFAULT 0, completion_tokens "
         "INTEGER NOT NULL DEFAULT 0, result TEXT NOT NULL DEFAULT '', tools TEXT NOT NULL DEFAULT '[]', body TEXT "
         "NOT NULL)",
         "CREATE TABLE IF NOT EXISTS agent_runs (id INTEGER PRIMARY KEY AUTOINCREMENT, agent TEXT NOT NULL, "
         "principal TEXT NOT NULL DEFAULT '', trigger_json TEXT NOT NULL DEFAULT '{}', alarm_id TEXT NOT NULL "
         "DEFAULT '', started TEXT NOT NULL, ended TEXT NOT NULL DEFAULT '', steps INTEGER NOT NULL DEFAULT 0, "
         "prompt_tokens INTEGER NOT NULL DEFAULT 0, completion_tokens INTEGER NOT NULL DEFAULT 0, provider TEXT NOT "
         "NULL DEFAULT '', model TEXT NOT NULL DEFAULT '', outcome TEXT NOT NULL DEFAULT 'running', message TEXT NOT "
         "NULL DEFAULT '', outputs TEXT NOT NULL DEFAULT '[]', proposals TEXT NOT NULL DEFAULT '[]', transcript_id "
         "INTEGER NOT NULL DEFAULT 0)",
         "CREATE INDEX IF NOT EXISTS idx_ai_agent_runs_agent ON agent_runs(agent, started)",
         "CREATE INDEX IF NOT EXISTS idx_ai_agent_runs_alarm ON agent_runs(alarm_id)",
         "CREATE INDEX IF NOT EXISTS idx_ai_transcripts_ts ON transcripts(ts)",
         "CREATE INDEX IF NOT EXISTS idx_ai_usage_day ON usage(day)"},
    };
    return steps;
}

// With one known step, a new file reports version 0 and runs step 1, a file at 1 runs nothing, and
// a file at 2 throws. The constructor catches the exception and leaves the store closed.
void migrateAiStore(SQLite::Database& db) {
    const auto& steps = aiStoreMigrations();
    const int known = static_cast<int>(steps.size());
    const int have = db.execAndGet("PRAGMA user_version").getInt();
    if (have > known)
        throw std::runtime_error("the file was written by a newer gateway (schema " + std::to_string(have) +
                                 "; this one knows up to " + std::to_string(known) + ")");
    for (int version = have + 1; version <= known; ++version) {
        SQLite::Transaction step(db);
        for (const char* sql : steps[static_cast<std::size_t>(version - 1)]) db.exec(sql);
        // Set inside the same transaction as the tables, so an interrupted step rolls back both
        // and is run again at the next opening.
        db.exec("PRAGMA user_version = " + std::to_string(version));
        step.commit();
        // Stays quiet for a database that had no version, as creating the first schema is not an
        // upgrade.
        if (have > 0) spdlog::info("[AiService] The Ondira database was brought to schema {}.", version);
    }
}

}  // namespace

struct AiStore::Impl {
    // Guards the connection and both error fields. It is not recursive, so a function passed to
    // run() must not call another method of the store.
    mutable std::mutex mutex;
    // Null when opening or migrating failed; run() then returns its fallback.
    std::unique_ptr<SQLite::Database> db;
    // Why the database could not be opened; empty once it is open. Errors of later queries go to
    // failures.
    std::string lastError;
    StoreFailures failures;

    // Runs `f` under the mutex when open; on failure logs, counts and returns `empty`.
    template <typename T, typename F>
    T run(const char* failure, T empty, F&& f) {
        // The type of `empty` sets the return type, so callers choose a fallback that real results
        // cannot be mistaken for, where that matters: -1 for a count, 0 for a new id, an empty
        // optional for a sum.
        std::lock_guard lock(mutex);
        // A closed store is not logged or counted at each call, as the constructor has already
        // reported it.
        if (!db) return empty;
        try {
            return f(*db);
        } catch (const std::exception& e) {
            // The message is chosen at run time, so fmt cannot check it while compiling. It needs
            // one {} for the error text.
            spdlog::error(fmt::runtime(failure ? failure : "[AiService] An Ondira database query failed: {}"),
                          platform::sanitizedForLog(e.what()));
            ++failures.count;
            failures.last = e.what();
            failures.at = formatIsoUtc(std::chrono::system_clock::now());
            return empty;
        }
    }
};

AiStore::AiStore(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    if (!path.empty()) {
        std::error_code ec;
        // An error here is dropped on purpose: if the directory is really missing, opening the
        // database fails next and reports it.
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    try {
        impl_->db = std::make_unique<SQLite::Database>(path.empty() ? std::string(":memory:") : path.string(),
                                                       SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Set before the journal mode and the migration, since both may have to wait for a lock
        // held by another connection.
        impl_->db->setBusyTimeout(kAiDbBusyTimeoutMs);
        // Lets readers on other connections go on while one writes. A database in memory has no
        // file to keep such a log beside.
        if (!path.empty()) impl_->db->exec("PRAGMA journal_mode=WAL");
        migrateAiStore(*impl_->db);
        spdlog::info("[AiService] Metering and transcripts opened ({}).", path.empty() ? "in memory" : path.string());
    } catch (const std::exception& e) {
        impl_->lastError = e.what();
        // The file may have opened before a later step threw, so the connection is dropped to keep
        // queries off a schema that is not up to date.
        impl_->db.reset();
        spdlog::error("[AiService] Could not open the Ondira database: {}. Budgets cannot be enforced from history and "
                      "no transcripts are kept until it opens.",
                      platform::sanitizedForLog(e.what()));
    }
}

// Defined here because deleting Impl through the unique_ptr needs its full definition.
AiStore::~AiStore() = default;

std::string AiStore::lastError() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastError;
}

AiStore::StoreFailures AiStore::failures() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failures;
}

void AiStore::addUsage(const std::string& day, const std::string& provider, const std::string& principal,
                       const std::string& feature, TokenCounts tokens) {
    // One row holds a day's total for a provider, principal and feature. A first call with 100 and
    // 20 tokens inserts calls = 1; a second with 50 and 5 meets the primary key and makes it calls
    // = 2, 150 and 25.
    impl_->run("[AiService] Could not record usage: {}", 0, [&](SQLite::Database& db) {
        SQLite::Statement q(db,
                            "INSERT INTO usage (day, provider, principal, feature, calls, prompt_tokens, "
                            "completion_tokens) VALUES (?, ?, ?, ?, 1, ?, ?) ON CONFLICT(day, provider, principal, "
                            "feature) DO UPDATE SET calls = calls + 1, prompt_tokens = prompt_tokens + "
                            "excluded.prompt_tokens, completion_tokens = completion_tokens + excluded.completion_tokens");
        q.bind(1, day);
        q.bind(2, provider);
        q.bind(3, principal);
        q.bind(4, feature);
        q.bind(5, static_cast<int64_t>(tokens.promptTokens));
        q.bind(6, static_cast<int64_t>(tokens.completionTokens));
        return q.exec();
    });
}

std::optional<UsageTotals> AiStore::usageSums(const std::string& sinceDay, const std::string& provider,
                                              const std::string& principal) {
    // An empty optional means the usage could not be read, while no matching rows give zeros. A
    // caller that checks a budget must keep the two apart.
    return impl_->run("[AiService] Could not read usage: {}", std::optional<UsageTotals>{},
                      [&](SQLite::Database& db) -> std::optional<UsageTotals> {
        // SUM over no rows is NULL, which COALESCE turns into 0. The start day itself is included.
        std::string sql = "SELECT COALESCE(SUM(calls),0), COALESCE(SUM(prompt_tokens),0), "
                          "COALESCE(SUM(completion_tokens),0) FROM usage WHERE day >= ?";
        if (!provider.empty()) sql += " AND provider = ?";
        if (!principal.empty()) sql += " AND principal = ?";
        SQLite::Statement q(db, sql);
        // The parameters are bound in the order their conditions were added, so the tests here
        // must repeat those above.
        int i = 1;
        q.bind(i++, sinceDay);
        if (!provider.empty()) q.bind(i++, provider);
        if (!principal.empty()) q.bind(i++, principal);
        UsageTotals t;
        if (q.executeStep()) {
            t.calls = q.getColumn(0).getInt64();
            t.promptTokens = q.getColumn(1).getInt64();
            t.completionTokens = q.getColumn(2).getInt64();
        }
        return t;
    });
}

std::vector<UsageRow> AiStore::usageRows(const std::string& sinceDay, bool* failed) {
    std::vector<UsageRow> rows;
    // The lambda returns 0 when it got through, so -1 can come only from run(): the store is
    // closed or the query failed.
    const int read = impl_->run("[AiService] Could not read usage rows: {}", -1, [&](SQLite::Database& db) {
        // Newest days come first, so when there are more than 5000 rows the oldest ones are left
        // out.
        SQLite::Statement q(db,
                            "SELECT day, provider, principal, feature, calls, prompt_tokens, completion_tokens FROM usage "
                            "WHERE day >= ? ORDER BY day DESC, provider, principal, feature LIMIT 5000");
        q.bind(1, sinceDay);
        while (q.executeStep())
            rows.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                            q.getColumn(3).getString(), q.getColumn(4).getInt64(), q.getColumn(5).getInt64(),
                            q.getColumn(6).getInt64()});
        return 0;
    });
    if (read < 0) {
        // The flag is set on failure and left alone on success, so the caller must start it at
        // false.
        if (failed) *failed = true;
        // Rows read before the error are dropped, so a partial list is not taken for a full one.
        rows.clear();
    }
    return rows;
}

void AiStore::purgeUsageBefore(const std::string& day) {
    impl_->run("[AiService] Could not prune usage: {}", 0, [&](SQLite::Database& db) {
        // Rows of the given day itself are kept.
        SQLite::Statement q(db, "DELETE FROM usage WHERE day < ?");
        q.bind(1, day);
        return q.exec();
    });
}

std::int64_t AiStore::addTranscript(const TranscriptRow& row) {
    // Returns the new row's id, or 0 if nothing was stored; real ids start at 1.
    return impl_->run("[AiService] Could not store a transcript: {}", std::int64_t{0}, [&](SQLite::Database& db) {
        json tools = json::array();
        for (const auto& t : row.tools) tools.push_back(t);
        // Text that is not UTF-8 is stored with replacement characters rather than lost.
        const std::string toolsText = compactReplacing(tools);
        const std::string bodyText = fitTranscriptBody(row.body, kMaxTranscriptBytes);
        SQLite::Statement q(db,
                            "INSERT INTO transcripts (ts, principal, role, feature, provider, model, prompt_tokens, "
                            "completion_tokens, result, tools, body) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        q.bind(1, row.ts);
        q.bind(2, row.principal);
        q.bind(3, row.role);
        q.bind(4, row.feature);
        q.bind(5, row.provider);
        q.bind(6, row.model);
        q.bind(7, static_cast<int64_t>(row.promptTokens));
        q.bind(8, static_cast<int64_t>(row.completionTokens));
        q.bind(9, row.result);
        q.bind(10, toolsText);
        q.bind(11, bodyText);
        q.exec();
        return static_cast<std::int64_t>(db.getLastInsertRowid());
    });
}

std::vector<TranscriptRow> AiStore::listTranscripts(std::uint32_t limit, std::int64_t beforeId,
                                                    const std::string& principal, bool* failed) {
    std::vector<TranscriptRow> rows;
    // Pages go backwards from the newest row: pass the smallest id received as beforeId to get the
    // next older page, or 0 to start. The rows come without their bodies, which getTranscript
    // supplies.
    const int read = impl_->run("[AiService] Could not list transcripts: {}", -1, [&](SQLite::Database& db) {
        // The condition 1=1 lets each optional filter be added with AND, whichever of them is
        // first.
        std::string sql = std::string("SELECT ") + kTranscriptColumns + " FROM transcripts WHERE 1=1";
        if (beforeId > 0) sql += " AND id < ?";
        if (!principal.empty()) sql += " AND principal = ?";
        sql += " ORDER BY id DESC LIMIT ?";
        SQLite::Statement q(db, sql);
        int i = 1;
        if (beforeId > 0) q.bind(i++, static_cast<int64_t>(beforeId));
        if (!principal.empty()) q.bind(i++, principal);
        // One call returns at most 500 rows, whatever limit was asked for.
        q.bind(i, static_cast<int64_t>(std::min<std::uint32_t>(limit, 500)));
        while (q.executeStep()) rows.push_back(readTranscript(q, false));
        return 0;
    });
    if (read < 0) {
        if (failed) *failed = true;
        rows.clear();
    }
    return rows;
}

std::size_t AiStore::queryTranscripts(const std::string& since, const std::string& until, const std::string& principal,
                                      std::uint32_t limit, const std::function<bool(const TranscriptRow&)>& visit,
                                      bool* failed) {
    // Read a page at a time, each under the lock, and visit the rows outside it,
    // so a long export never keeps usage and transcripts from being written.
    constexpr std::uint32_t kPageRows = 100;
    std::size_t count = 0;
    std::int64_t after = 0;
    while (count < limit) {
        std::vector<TranscriptRow> page;
        // The last page asks just for what is left: a limit of 250 reads 100, 100 and 50 rows.
        const auto wanted = std::min<std::uint64_t>(kPageRows, limit - count);
        const int read = impl_->run("[AiService] Could not export transcripts: {}", -1, [&](SQLite::Database& db) {
            // Going on from the last id, and not from an offset, means rows purged between two
            // pages do not shift the next one. Rows added meanwhile have higher ids and can still
            // be reached.
            std::string sql = std::string("SELECT ") + kTranscriptColumns + " FROM transcripts WHERE id > ?";
            if (!since.empty()) sql += " AND ts >= ?";
            if (!until.empty()) sql += " AND ts <= ?";
            if (!principal.empty()) sql += " AND principal = ?";
            sql += " ORDER BY id ASC LIMIT ?";
            SQLite::Statement q(db, sql);
            int i = 1;
            q.bind(i++, static_cast<int64_t>(after));
            if (!since.empty()) q.bind(i++, since);
            if (!until.empty()) q.bind(i++, until);
            if (!principal.empty()) q.bind(i++, principal);
            q.bind(i, static_cast<int64_t>(wanted));
            while (q.executeStep()) page.push_back(readTranscript(q, true));
            return 0;
        });
        if (read < 0) {
            if (failed) *failed = true;
            // Rows visited before the failure stay visited and are in the returned count, so the
            // flag is what tells an incomplete export from a full one.
            break;
        }
        for (const auto& row : page) {
            ++count;
            after = row.id;
            // The lock is free here, so the visitor may call the store. A row at which it returns
            // false is counted too.
            if (!visit(row)) return count;
        }
        // A short page means no more rows match, which saves one more query that would come back
        // empty.
        if (page.size() < wanted) break;
    }
    return count;
}

// Collects whole rows, bodies included, in memory, so the version with a visitor suits large
// exports better. If a page cannot be read, the rows gathered up to then are returned.
std::vector<TranscriptRow> AiStore::queryTranscripts(const std::string& since, const std::string& until,
                                                     const std::string& principal, std::uint32_t limit) {
    std::vector<TranscriptRow> rows;
    queryTranscripts(since, until, principal, limit, [&](const TranscriptRow& r) {
        rows.push_back(r);
        return true;
    });
    return rows;
}

std::optional<TranscriptRow> AiStore::getTranscript(std::int64_t id, bool* failed) {
    std::optional<TranscriptRow> row;
    // An id that does not exist gives an empty optional with the flag untouched; a failed read
    // sets the flag.
    const int read = impl_->run("[AiService] Could not read a transcript: {}", -1, [&](SQLite::Database& db) {
        SQLite::Statement q(db, std::string("SELECT ") + kTranscriptColumns + " FROM transcripts WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (q.executeStep()) row = readTranscript(q, true);
        return 0;
    });
    if (read < 0) {
        if (failed) *failed = true;
        row.reset();
    }
    return row;
}

std::int64_t AiStore::countTranscripts() {
    // Returns -1 when the count could not be read, so that 0 really means no transcripts.
    return impl_->run("[AiService] Could not count transcripts: {}", std::int64_t{-1}, [&](SQLite::Database& db) {
        SQLite::Statement q(db, "SELECT COUNT(*) FROM transcripts");
        return q.executeStep() ? static_cast<std::int64_t>(q.getColumn(0).getInt64()) : std::int64_t{0};
    });
}

std::int64_t AiStore::purgeTranscripts() {
    // Returns how many rows were deleted, or -1 on failure.
    return impl_->run("[AiService] Could not purge transcripts: {}", std::int64_t{-1},
                      [&](SQLite::Database& db) { return static_cast<std::int64_t>(db.exec("DELETE FROM transcripts")); });
}

std::int64_t AiStore::purgeTranscriptsBefore(const std::string& ts) {
    return impl_->run("[AiService] Could not purge transcripts: {}", std::int64_t{-1}, [&](SQLite::Database& db) {
        // A transcript stamped exactly ts is kept.
        SQLite::Statement q(db, "DELETE FROM transcripts WHERE ts < ?");
        q.bind(1, ts);
        return static_cast<std::int64_t>(q.exec());
    });
}

std::int64_t AiStore::beginAgentRun(const AgentRunRow& row) {
    // The caller must put the returned id into row.id before finishAgentRun. On failure it is 0,
    // which finishAgentRun ignores, so a run whose start was not stored needs no special handling.
    return impl_->run("[AiService] Could not store an agent run: {}", std::int64_t{0}, [&](SQLite::Database& db) {
        SQLite::Statement q(db,
                            "INSERT INTO agent_runs (agent, principal, trigger_json, alarm_id, started, ended, steps, "
                            "prompt_tokens, completion_tokens, provider, model, outcome, message, outputs, proposals, "
                            "transcript_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        q.bind(1, row.agent);
        q.bind(2, row.principal);
        q.bind(3, compactReplacing(row.trigger));
        q.bind(4, row.alarmId);
        q.bind(5, row.started);
        q.bind(6, row.ended);
        q.bind(7, row.steps);
        q.bind(8, static_cast<int64_t>(row.promptTokens));
        q.bind(9, static_cast<int64_t>(row.completionTokens));
        q.bind(10, row.provider);
        q.bind(11, row.model);
        // This exact word marks an open run: markInterruptedRuns looks for it and the purges spare
        // it.
        q.bind(12, row.outcome.empty() ? std::string("running") : row.outcome);
        q.bind(13, row.message);
        q.bind(14, compactReplacing(row.outputs));
        q.bind(15, compact(proposalsJson(row.proposals)));
        q.bind(16, static_cast<int64_t>(row.transcriptId));
        q.exec();
        return static_cast<std::int64_t>(db.getLastInsertRowid());
    });
}

void AiStore::finishAgentRun(const AgentRunRow& row) {
    if (row.id <= 0) return;
    impl_->run("[AiService] Could not finish an agent run: {}", 0, [&](SQLite::Database& db) {
        // The agent, principal, trigger, alarm and start time keep their values from
        // beginAgentRun. The proposals column is replaced, so the row must carry the full list,
        // including ids stored earlier by setAgentRunProposals.
        SQLite::Statement q(db,
                            "UPDATE agent_runs SET ended = ?, steps = ?, prompt_tokens = ?, completion_tokens = ?, "
                            "provider = ?, model = ?, outcome = ?, message = ?, outputs = ?, proposals = ?, "
                            "transcript_id = ? WHERE id = ?");
        q.bind(1, row.ended);
        q.bind(2, row.steps);
        q.bind(3, static_cast<int64_t>(row.promptTokens));
        q.bind(4, static_cast<int64_t>(row.completionTokens));
        q.bind(5, row.provider);
        q.bind(6, row.model);
        q.bind(7, row.outcome);
        q.bind(8, row.message);
        q.bind(9, compactReplacing(row.outputs));
        q.bind(10, compact(proposalsJson(row.proposals)));
        q.bind(11, static_cast<int64_t>(row.transcriptId));
        q.bind(12, static_cast<int64_t>(row.id));
        return q.exec();
    });
}

void AiStore::setAgentRunProposals(std::int64_t id, const std::vector<std::int64_t>& proposals) {
    if (id <= 0) return;
    impl_->run("[AiService] Could not record an agent run's proposals: {}", 0, [&](SQLite::Database& db) {
        // Replaces the whole list and does not touch the outcome, so it works on a run that is
        // open or already finished.
        SQLite::Statement q(db, "UPDATE agent_runs SET proposals = ? WHERE id = ?");
        q.bind(1, compact(proposalsJson(proposals)));
        q.bind(2, static_cast<int64_t>(id));
        return q.exec();
    });
}

std::optional<AgentRunRow> AiStore::getAgentRun(std::int64_t id, bool* failed) {
    std::optional<AgentRunRow> row;
    // As with getTranscript, the flag separates a failed read from an id that is not there.
    const int read = impl_->run("[AiService] Could not read an agent run: {}", -1, [&](SQLite::Database& db) {
        SQLite::Statement q(db, std::string("SELECT ") + kRunColumns + " FROM agent_runs WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (q.executeStep()) row = readRun(q);
        return 0;
    });
    if (read < 0) {
        if (failed) *failed = true;
        row.reset();
    }
    return row;
}

std::vector<AgentRunRow> AiStore::listAgentRuns(std::uint32_t limit, std::int64_t beforeId, const std::string& agent,
                                                const std::string& alarmId, bool* failed) {
    std::vector<AgentRunRow> rows;
    // Same paging as listTranscripts: newest first, going on below beforeId, at most 500 rows.
    // Empty agent and alarmId filters are left out, and those given must all match.
    const int read = impl_->run("[AiService] Could not list agent runs: {}", -1, [&](SQLite::Database& db) {
        std::string sql = std::string("SELECT ") + kRunColumns + " FROM agent_runs WHERE 1=1";
        if (beforeId > 0) sql += " AND id < ?";
        if (!agent.empty()) sql += " AND agent = ?";
        if (!alarmId.empty()) sql += " AND alarm_id = ?";
        sql += " ORDER BY id DESC LIMIT ?";
        SQLite::Statement q(db, sql);
        int i = 1;
        if (beforeId > 0) q.bind(i++, static_cast<int64_t>(beforeId));
        if (!agent.empty()) q.bind(i++, agent);
        if (!alarmId.empty()) q.bind(i++, alarmId);
        q.bind(i, static_cast<int64_t>(std::min<std::uint32_t>(limit, 500)));
        while (q.executeStep()) rows.push_back(readRun(q));
        return 0;
    });
    if (read < 0) {
        if (failed) *failed = true;
        rows.clear();
    }
    return rows;
}

std::optional<std::int64_t> AiStore::countAgentRunsSince(const std::string& agent, const std::string& since) {
    // An empty optional means the count is unknown, so a caller that limits how often an agent
    // runs does not read a failure as zero runs.
    return impl_->run("[AiService] Could not count agent runs: {}", std::optional<std::int64_t>{},
                      [&](SQLite::Database& db) -> std::optional<std::int64_t> {
                          // Runs of any outcome count, open ones too, and so does one started
                          // exactly at `since`. The index on agent and started serves this query.
                          SQLite::Statement q(db, "SELECT COUNT(*) FROM agent_runs WHERE agent = ? AND started >= ?");
                          q.bind(1, agent);
                          q.bind(2, since);
                          if (!q.executeStep()) return std::nullopt;
                          return static_cast<std::int64_t>(q.getColumn(0).getInt64());
                      });
}

std::int64_t AiStore::markInterruptedRuns(const std::string& ended) {
    return impl_->run("[AiService] Could not mark interrupted agent runs: {}", std::int64_t{0}, [&](SQLite::Database& db) {
        // Takes in every row still marked running, whoever started it, so it belongs before the
        // first new run begins; a live run would be marked as well. A return of 0 means none were
        // open or the update failed.
        SQLite::Statement q(db,
                            "UPDATE agent_runs SET outcome = 'interrupted', ended = ?, message = 'The gateway stopped "
                            "while this run was in progress.' WHERE outcome = 'running'");
        q.bind(1, ended);
        return static_cast<std::int64_t>(q.exec());
    });
}

std::int64_t AiStore::purgeAgentRunsBefore(const std::string& started) {
    return impl_->run("[AiService] Could not purge agent runs: {}", std::int64_t{-1}, [&](SQLite::Database& db) {
        // Open runs are kept however old they are, so that finishAgentRun still finds its row.
        SQLite::Statement q(db, "DELETE FROM agent_runs WHERE started < ? AND outcome != 'running'");
        q.bind(1, started);
        return static_cast<std::int64_t>(q.exec());
    });
}

std::int64_t AiStore::purgeFinishedAgentRuns() {
    return impl_->run("[AiService] Could not purge agent runs: {}", std::int64_t{-1}, [&](SQLite::Database& db) {
        // Spares open runs for the same reason, and returns the number deleted, or -1 on failure.
        return static_cast<std::int64_t>(db.exec("DELETE FROM agent_runs WHERE outcome != 'running'"));
    });
}

}  // namespace ostrel::ai

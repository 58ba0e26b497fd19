// Signed-action records per second in the signature chain from 1, 8 and 32
// signing threads: the chain's group commit against a baseline that commits
// each entry in its own transaction (same table, same HMAC, one lock), both on
// a file in /tmp with SQLite's default synchronous commit. "entries/s" is the
// rate of all threads together. The audit log's tag-write rows from the same
// thread counts ("rows/s") show what its writer alone sustains, without the
// REST path in front of it.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "security/AuditChain.h"
#include "security/AuditLogger.h"

namespace {

using namespace ostrel::security;
namespace fs = std::filesystem;

ChainEntry signedWrite(std::int64_t n) {
    ChainEntry e;
    e.signerUsername = "operator";
    e.signerRole = "Operator";
    e.targetPath = "[DEFAULT]Line/Setpoint";
    e.meaning = "approved";
    e.comment = "batch release";
    e.oldValue = "41.5";
    e.newValue = std::to_string(n);
    e.result = "success";
    return e;
}

struct Folder {
    fs::path dir;
    Folder() {
        char pattern[] = "/tmp/ostrel-bench-chain-XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    ~Folder() { fs::remove_all(dir); }
};

// One commit per entry: how the chain appended before group commit.
class PerEntryChain {
public:
    explicit PerEntryChain(const std::string& path) : chain_(path, "bench key"), db_(path, SQLite::OPEN_READWRITE) {}

    bool append(ChainEntry entry) {
        std::lock_guard lock(mutex_);
        entry.entryId = ++last_;
        entry.prevHash = head_;
        entry.timestamp = "2026-12-18T08:00:00Z";
        entry.currentHash = chainEntryHmac(entry, "bench key");
        SQLite::Statement insert(db_, kInsertChainRowSql);
        bindChainRow(insert, entry);
        insert.exec();
        head_ = entry.currentHash;
        return true;
    }

private:
    AuditChain chain_;  // creates the table
    SQLite::Database db_;
    std::mutex mutex_;
    std::int64_t last_ = 0;
    std::string head_ = kChainGenesisHash;
};

// Counters are summed over the threads and so are their times: scaling by
// the thread count makes the rate that of all threads together.
benchmark::Counter allThreads(const benchmark::State& state) {
    return benchmark::Counter(static_cast<double>(state.iterations()) * state.threads(), benchmark::Counter::kIsRate);
}

Folder* g_folder = nullptr;
std::unique_ptr<PerEntryChain> g_perEntry;
std::unique_ptr<AuditChain> g_chain;

void BM_PerEntryCommit(benchmark::State& state) {
    if (state.thread_index() == 0) {
        g_folder = new Folder;
        g_perEntry = std::make_unique<PerEntryChain>((g_folder->dir / "chain.db").string());
    }
    std::int64_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(g_perEntry->append(signedWrite(++n)));
    state.counters["entries/s"] = allThreads(state);
    if (state.thread_index() == 0) {
        g_perEntry.reset();
        delete g_folder;
    }
}

void BM_GroupCommit(benchmark::State& state) {
    if (state.thread_index() == 0) {
        g_folder = new Folder;
        g_chain = std::make_unique<AuditChain>((g_folder->dir / "chain.db").string(), "bench key");
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        if (!g_chain->append(signedWrite(++n))) state.SkipWithError("append failed");
    }
    state.counters["entries/s"] = allThreads(state);
    if (state.thread_index() == 0) {
        g_chain.reset();
        delete g_folder;
    }
}

std::unique_ptr<AuditLogger> g_logger;

// The tag-write audit row of a signed-in REST write, as the write path records it.
void BM_AuditLoggerGroupCommit(benchmark::State& state) {
    if (state.thread_index() == 0) {
        g_folder = new Folder;
        g_logger = std::make_unique<AuditLogger>((g_folder->dir / "audit.db").string());
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        if (!g_logger->logChange("operator", "Operator", "TAG_WRITE", "[DEFAULT]Line/Setpoint", "success", "127.0.0.1",
                                 "41.5", std::to_string(++n)))
            state.SkipWithError("record not stored");
    }
    state.counters["rows/s"] = allThreads(state);
    if (state.thread_index() == 0) {
        g_logger.reset();
        delete g_folder;
    }
}

}  // namespace

BENCHMARK(BM_AuditLoggerGroupCommit)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PerEntryCommit)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GroupCommit)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The audit trail query behind GET /api/audit/log on 1,000,000 rows: a
// filtered page of 100 records, beside the same SELECT run by the sqlite3
// command-line tool on the same file. Each case reports its p99.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <memory>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "admin/SystemAdmin.h"
#include "security/AuditLogger.h"

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

constexpr int kRows = 1000000;
constexpr int kUsers = 1000;
constexpr int kSamples = 200;
const char* const kFrom = "2026-03-01T00:00:00Z";

struct Trail {
    fs::path dir;
    fs::path file;
    std::unique_ptr<security::AuditLogger> logger;

    Trail() {
        char pattern[] = "/tmp/ostrel-bench-audit-XXXXXX";
        dir = ::mkdtemp(pattern);
        file = dir / "ostrel_audit.db";
        logger = std::make_unique<security::AuditLogger>(file.string());
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(db);
        SQLite::Statement insert(db, "INSERT INTO audit_events (timestamp, username, role, action, target, result, ip) "
                                     "VALUES (?, ?, 'Operator', 'TAG_WRITE', ?, 'success', '10.0.0.7')");
        const auto start = std::chrono::sys_seconds{std::chrono::days(20454)};  // 2026-01-01
        for (int i = 0; i < kRows; ++i) {
            insert.bind(1, std::format("{:%Y-%m-%dT%H:%M:%SZ}", start + std::chrono::seconds(i * 10)));
            insert.bind(2, "user" + std::to_string(i % kUsers));
            insert.bind(3, "[DEFAULT]Area/Tag" + std::to_string(i % 5000));
            insert.exec();
            insert.reset();
        }
        tx.commit();
    }
    ~Trail() {
        logger.reset();
        fs::remove_all(dir);
    }
};

Trail& trail() {
    static Trail t;
    return t;
}

void reportP99(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}

void BM_AuditQueryFilteredPage(benchmark::State& state) {
    auto& t = trail();
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < kSamples; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            auto reply = admin::auditLogReply(*t.logger, kFrom, "", "user" + std::to_string(i * 7 % kUsers), 100);
            const std::string text = reply.dump();
            benchmark::DoNotOptimize(text);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
        reportP99(state, ms);
    }
}
BENCHMARK(BM_AuditQueryFilteredPage)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AuditQuerySqlite3Cli_Baseline(benchmark::State& state) {
    auto& t = trail();
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < kSamples; ++i) {
            const std::string sql = std::format(
                "SELECT timestamp, username, role, action, target, result, ip, old_value, new_value FROM audit_events "
                "WHERE timestamp >= '{}' AND username = 'user{}' ORDER BY id DESC LIMIT 100;",
                kFrom, i * 7 % kUsers);
            const auto begin = std::chrono::steady_clock::now();
            const pid_t pid = ::fork();
            if (pid == 0) {
                if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
                ::execl("/usr/bin/sqlite3", "sqlite3", "-readonly", t.file.c_str(), sql.c_str(), nullptr);
                _exit(127);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
        reportP99(state, ms);
    }
}
BENCHMARK(BM_AuditQuerySqlite3Cli_Baseline)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The audit trail query behind GET /api/audit/log on 1,000,000 rows: a
// filtered page of 100 records, asked of the real gateway over loopback and of
// the query function in-process, beside the same SELECT run by the sqlite3
// command-line tool on the same file. Each case reports its p50 and p99.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <map>
#include <stdexcept>
#include <memory>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "admin/SystemAdmin.h"
#include "security/AuditLogger.h"
#include "support/BuildPaths.h"
#include "support/Http.h"
#include "support/Process.h"

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

// Rows lie 10 s apart, so the trail spans about 115 days. kFrom falls 59 days in and leaves about
// 490 rows for each of the 1,000 users, enough to fill a page of 100. Changing one of these
// constants can break the count check in the loopback case.
constexpr int kRows = 1000000;
constexpr int kUsers = 1000;
constexpr int kSamples = 200;
const char* const kFrom = "2026-03-01T00:00:00Z";

// A temporary folder with one filled audit database, shared by the three cases and removed at
// exit.
struct Trail {
    fs::path dir;
    fs::path file;
    std::unique_ptr<security::AuditLogger> logger;

    Trail() {
        // mkdtemp writes the generated name over the X characters, so the pattern must be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/ostrel-bench-audit-XXXXXX";
        dir = ::mkdtemp(pattern);
        file = dir / "ostrel_audit.db";
        // The logger comes before the insert is prepared, because the statement needs the
        // audit_events table and nothing else here creates it.
        logger = std::make_unique<security::AuditLogger>(file.string());
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
        // One transaction covers the million inserts; without it SQLite would commit every row on
        // its own, which takes far longer.
        SQLite::Transaction tx(db);
        SQLite::Statement insert(db, "INSERT INTO audit_events (timestamp, username, role, action, target, result, ip) "
                                     "VALUES (?, ?, 'Operator', 'TAG_WRITE', ?, 'success', '10.0.0.7')");
        const auto start = std::chrono::sys_seconds{std::chrono::days(20454)};  // 2026-01-01
        for (int i = 0; i < kRows; ++i) {
            insert.bind(1, std::format("{:%Y-%m-%dT%H:%M:%SZ}", start + std::chrono::seconds(i * 10)));
            // Users take turns row by row, so each has 1,000 rows spread evenly over the whole
            // period.
            insert.bind(2, "user" + std::to_string(i % kUsers));
            insert.bind(3, "[DEFAULT]Area/Tag" + std::to_string(i % 5000));
            insert.exec();
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            insert.reset();
        }
        tx.commit();
    }
    // The logger goes first, so that it no longer works on the database when the folder is
    // deleted.
    ~Trail() {
        logger.reset();
        fs::remove_all(dir);
    }
};

Trail& trail() {
    static Trail t;
    return t;
}

// The gateway on the trail's folder, its administrator signed in.
struct Gateway {
    // Picked before the constructor body runs, since the project file and url() both use it.
    int port = test::freeTcpPort();
    std::unique_ptr<test::Process> process;
    std::string token;

    explicit Gateway(const fs::path& dataDir) {
        const nlohmann::json project = {{"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}}};
        // The temporary stream is closed at the end of this statement, so the project file is
        // complete before the process starts.
        std::ofstream(dataDir / "ostrel_project.json") << project.dump();
        process = std::make_unique<test::Process>(
            std::vector<std::string>{test::kestorBinary(), "--data-dir", dataDir.string()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""}});
        // The sign-in below needs a gateway that answers, so the constructor waits up to 120 s for
        // this output and otherwise throws with the start of the error output.
        if (!process->waitForOutput("gate OPEN", std::chrono::seconds(120)))
            throw std::runtime_error("the gateway did not start: " + process->err().substr(0, 2000));
        std::ifstream in(dataDir / "ostrel_first_boot.txt");
        std::string line, firstBoot;
        // The token is recognised by its shape: four spaces and 64 characters make a line of 68.
        // If several lines match, the last one counts.
        while (std::getline(in, line))
            if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
        const nlohmann::json admin = {{"username", "admin"}, {"password", "correct horse"}};
        test::httpRequest(url("/api/commissioning/admin"),
                          {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                           "X-Ostrel-Commissioning-Token: " + firstBoot, "-d", admin.dump()});
        // The account must have been created by the commissioning request above, as this login
        // uses the same name and password.
        const auto r = test::httpRequest(url("/api/auth/login"),
                                         {"-X", "POST", "-H", "Content-Type: application/json", "-d", admin.dump()});
        // A JSON object without a token field yields an empty string, which the next line turns
        // into an exception showing the reply.
        token = nlohmann::json::parse(r.body, nullptr, false).value("token", "");
        if (token.empty()) throw std::runtime_error("no sign-in: " + r.body);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// One kept-alive loopback connection, as a browser holds it.
class Connection {
public:
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A receive that waits longer than 10 s fails, so a stalled gateway makes get() return 0
        // instead of hanging the run.
        timeval t{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
    }
    ~Connection() { ::close(fd_); }

    // The status line's code; the body is read by its Content-Length.
    int get(const std::string& target, const std::string& token, std::string& body) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                    "\r\nConnection: keep-alive\r\n\r\n";
        // Every failure on the socket, and a reply without a Content-Length, is reported as status
        // 0, which the caller treats as an unexpected reply.
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
        std::string data;
        std::size_t headerEnd;
        // Reads until the blank line that ends the headers; the same receive may already have
        // brought part of the body, which stays in data.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
            if (!readMore(data)) return 0;
        std::string head = data.substr(0, headerEnd);
        // Header names are case-insensitive, so the search runs on a lower-case copy of the head.
        // The body keeps its case.
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto lengthAt = head.find("content-length:");
        if (lengthAt == std::string::npos) return 0;
        // 15 is the length of "content-length:", and stoul skips the space after it.
        const std::size_t length = std::stoul(head.substr(lengthAt + 15));
        // The 4 is the blank line's CR LF CR LF. With the headers ending at 180 and a length of
        // 5000, reading goes on until 5184 bytes are there. Stopping exactly at the body's end
        // matters because a kept-alive connection is not closed to mark it.
        while (data.size() < headerEnd + 4 + length)
            if (!readMore(data)) return 0;
        body = data.substr(headerEnd + 4, length);
        // The code follows the nine characters of "HTTP/1.1 ", so positions 9 to 11 hold it.
        return std::stoi(head.substr(9, 3));
    }

private:
    bool readMore(std::string& data) {
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
};

// Sorts the caller's samples in place and needs at least one. With 200 samples the p50 is the
// element at index 100 and the p99 the one at index 198, the second slowest.
void reportP99(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}

void BM_AuditLogRouteLoopback(benchmark::State& state) {
    auto& t = trail();
    // Made after the trail, so at exit the gateway is destroyed before the trail deletes the
    // folder it runs on.
    static Gateway gateway(t.dir);
    Connection connection(gateway.port);
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < kSamples; ++i) {
            // 7 and 1,000 share no factor, so the 200 samples ask for 200 different users: i = 142
            // gives user994 and i = 143 gives user1. No query repeats an earlier one.
            const std::string target = std::format("/api/audit/log?from={}&user=user{}&limit=100", kFrom, i * 7 % kUsers);
            std::string body;
            const auto begin = std::chrono::steady_clock::now();
            const int status = connection.get(target, gateway.token, body);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
            // Checked after the clock has been read, so parsing the reply here does not count
            // towards the sample.
            if (status != 200 || nlohmann::json::parse(body, nullptr, false).value("count", 0) != 100) {
                state.SkipWithError(("unexpected reply " + std::to_string(status) + ": " + body.substr(0, 200)).c_str());
                return;
            }
        }
        reportP99(state, ms);
    }
}
// One iteration already takes all 200 samples. The library's own time is their sum and includes
// the checks; the counters hold the per-request figures.
BENCHMARK(BM_AuditLogRouteLoopback)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AuditQueryFilteredPage(benchmark::State& state) {
    auto& t = trail();
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < kSamples; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            auto reply = admin::auditLogReply(*t.logger, kFrom, "", "user" + std::to_string(i * 7 % kUsers), 100);
            // Turning the reply into text is timed too, because a reply sent over HTTP has to be
            // serialised as well.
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
            // Uses the same lower time bound, user sequence and limit as the other two cases, so
            // the three answer the same questions.
            const std::string sql = std::format(
                "SELECT timestamp, username, role, action, target, result, ip, old_value, new_value FROM audit_events "
                "WHERE timestamp >= '{}' AND username = 'user{}' ORDER BY id DESC LIMIT 100;",
                kFrom, i * 7 % kUsers);
            // The sample covers fork, start of the tool, query and exit, so process start-up is
            // part of this baseline.
            const auto begin = std::chrono::steady_clock::now();
            const pid_t pid = ::fork();
            if (pid == 0) {
                // The child leaves through _exit, never exit: a normal exit would run the static
                // destructors inherited from the parent, and the trail's would delete the database
                // still in use.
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

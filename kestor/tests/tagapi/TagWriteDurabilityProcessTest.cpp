// The real gateway under a burst of REST tag writes: a write is answered only
// once its audit row is durable, so a SIGKILL in the middle of the burst loses
// no answered write's row; and an audit store that cannot take the row refuses
// the write with E_AUDIT. The same for signed writes and their chain entries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Http.h"
#include "support/Process.h"

namespace {

using nlohmann::json;
using ostrel::test::httpRequest;
using ostrel::test::Process;
using ostrel::test::TempDir;

// Also the number of tags the project gets, W0 to W7. Each writer has a tag to itself, and the
// signers of the last test must not outnumber the tags.
constexpr int kWriters = 8;

// One keep-alive HTTP/1.1 connection: posts a body and reads the status of the answer.
class KeepAliveClient {
public:
    // A failed connect leaves fd_ at -1, which post() reports as 0, so the caller needs no check
    // of its own here.
    explicit KeepAliveClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
        // Without a receive timeout, a gateway that stops answering while the connection stays
        // open would block a writer thread, and the join after it, for good.
        timeval tv{10, 0};
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~KeepAliveClient() { close(); }

    // The status of the answer, or 0 when the connection failed first.
    int post(const std::string& target, const std::string& token, const std::string& body,
             std::string* reply = nullptr) {
        // A failed client stays failed; it does not reconnect, so one 0 means that all later posts
        // give 0 too.
        if (fd_ < 0) return 0;
        const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        // The gateway is killed while requests are being sent. MSG_NOSIGNAL turns the SIGPIPE that
        // would end the test process into an error return. A partial send counts as a failure as
        // well.
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return fail();
        for (;;) {
            // The buffer is examined before more is read, since one recv may bring the headers
            // alone, part of the body, or the whole answer.
            const auto headerEnd = buffer_.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const auto lengthAt = buffer_.find("content-length: ");
                const auto lengthAtUpper = buffer_.find("Content-Length: ");
                // Takes whichever spelling lies within the headers; a match past headerEnd belongs
                // to the body and does not count. Both names with colon and space are 16
                // characters long, so the digits start at at + 16, and stoul stops at the line
                // end.
                const auto at = lengthAt != std::string::npos && lengthAt < headerEnd ? lengthAt : lengthAtUpper;
                if (at == std::string::npos || at > headerEnd) return fail();
                const std::size_t length = std::stoul(buffer_.substr(at + 16));
                // The answer is complete when the headers, the 4 characters of the blank line and
                // the body are all there. In "HTTP/1.1 200 OK" the first space is at 8, so atoi
                // reads from 9 and gives 200.
                if (buffer_.size() >= headerEnd + 4 + length) {
                    const int status = std::atoi(buffer_.c_str() + buffer_.find(' ') + 1);
                    if (reply) *reply = buffer_.substr(headerEnd + 4, length);
                    // Only this answer is removed, so bytes that follow it stay for the next call.
                    buffer_.erase(0, headerEnd + 4 + length);
                    return status;
                }
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero means the peer has closed, a negative result an error or the timeout. An answer
            // cut off halfway is thus no answer, and its write is not counted as acknowledged.
            if (n <= 0) return fail();
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fail() {
        close();
        return 0;
    }
    // May be called twice, from fail() and then the destructor: fd_ goes to -1, so a descriptor
    // number that has since been reused is not closed by mistake.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::string buffer_;
};

// A gateway that can be started more than once on the same data directory and port, which is what
// lets a test look at what a kill left behind. The directory is declared before the process and so
// is destroyed after it.
struct AuditedGateway {
    TempDir dir;
    int port = ostrel::test::freeTcpPort();
    std::unique_ptr<Process> process;
    // Empty until the first login. start() also reads it as the sign that the admin account has
    // yet to be made.
    std::string token;

    AuditedGateway() {
        json tags = json::array();
        for (int w = 0; w < kWriters; ++w)
            tags.push_back({{"path", "W" + std::to_string(w)}, {"dataType", "double"}, {"initialValue", 0.0}});
        const json project = {
            {"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}, {"maxTagWritesPerSec", 0}}},
            {"providers", json::array({{{"name", "DEFAULT"}, {"tags", tags}}})}};
        // Written once, before any start; a second start finds the directory as the gateway left
        // it, databases included.
        std::ofstream(dir / "ostrel_project.json") << project.dump(2);
    }

    // An ASSERT in here leaves only this function, so callers have to test HasFatalFailure()
    // before going on. A gateway started earlier must have ended and been waited for, as the new
    // process starts on the same port before the old Process object is replaced.
    void start() {
        process = std::make_unique<Process>(
            std::vector<std::string>{ostrel::test::kestorBinary(), "--data-dir", dir.path()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""},
                                               {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        ASSERT_TRUE(process->waitForOutput("gate OPEN", std::chrono::seconds(60))) << process->out() << process->err();
        const json admin = {{"username", "admin"}, {"password", "correct horse"}};
        // Runs at the first start only. After a restart the account is already in the data
        // directory and the token is set, so only the login below is repeated.
        if (std::filesystem::exists(dir / "ostrel_first_boot.txt") && token.empty()) {
            std::ifstream in(dir / "ostrel_first_boot.txt");
            std::string line, firstBoot;
            // The token line is recognised by its shape, 4 spaces and 64 characters, which makes
            // 68; substr(4) drops the spaces.
            while (std::getline(in, line))
                if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
            const auto r = httpRequest(url("/api/commissioning/admin"),
                                       {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                        "X-Ostrel-Commissioning-Token: " + firstBoot, "-d", admin.dump()});
            ASSERT_EQ(r.status, 201) << r.body;
        }
        const auto r = httpRequest(url("/api/auth/login"),
                                   {"-X", "POST", "-H", "Content-Type: application/json", "-d", admin.dump()});
        ASSERT_EQ(r.status, 200) << r.body;
        token = json::parse(r.body)["token"].get<std::string>();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string auditFile() const { return dir / "ostrel_audit.db"; }
    std::string chainFile() const { return dir / "ostrel_esignature_chain.db"; }
};

// The value text an audit row shows for a double ("%f").
std::string rowText(double value) {
    char text[64];
    // The text must match the stored row character for character: 3000007 becomes
    // "3000007.000000". snprintf cuts at the buffer size and does not write past it.
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace

// Eight writers post until the gateway is killed and note the values answered with 200. After a
// restart each of those must have a row in the audit database.
TEST(TagWriteDurabilityProcess, AKilledGatewayKeepsTheRowOfEveryAnsweredWrite) {
    AuditedGateway gw;
    gw.start();
    if (HasFatalFailure()) return;

    std::mutex mutex;
    // One set per writer, shared with the polling loop below and guarded by the mutex until the
    // threads are joined.
    std::vector<std::set<std::string>> acknowledged(kWriters);
    std::atomic<int> answered{0};
    std::atomic<bool> killed{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            KeepAliveClient client(gw.port);
            const std::string target = "/api/tags/%5BDEFAULT%5DW" + std::to_string(w);
            for (int i = 1; i < 1'000'000; ++i) {
                // Each value occurs once in the whole test: writer 2 at i = 5 sends 2000005, and i
                // stays below a million, so the ranges do not meet. A row can therefore be traced
                // to one write.
                const double value = w * 1'000'000.0 + i;
                const int status = client.post(target, gw.token, json{{"value", value}}.dump());
                // A write cut off by the kill may or may not have its row, and nothing is claimed
                // about it.
                if (status == 0) return;  // the gateway is gone
                if (status != 200) continue;
                // The lock is taken after the answer, so the posts themselves overlap and make a
                // real burst.
                std::lock_guard lock(mutex);
                acknowledged[w].insert(rowText(value));
                ++answered;
            }
        });
    }
    // The kill lands in the middle of the burst: every writer has had answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            bool all = true;
            // A total would not do: one fast writer could reach it while another had no answer
            // yet.
            for (const auto& a : acknowledged) all = all && a.size() >= 50;
            if (all) break;
        }
        // Running out of time leaves the loop without failing at once, because the threads must
        // still be stopped and joined; the count after the join reports it.
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // SIGKILL cannot be caught, so the gateway has no chance to flush anything. The broken
    // connections are also what ends the writer threads.
    gw.process->signal(SIGKILL);
    killed = true;
    for (auto& t : writers) t.join();
    gw.process->wait();
    // Asserted only after the joins: returning earlier would destroy joinable threads, which ends
    // the process through std::terminate.
    ASSERT_GE(answered.load(), kWriters * 50);

    // The gateway starts again on what the kill left, and every answered write has its row.
    gw.start();
    if (HasFatalFailure()) return;
    SQLite::Database db(gw.auditFile(), SQLite::OPEN_READONLY);
    std::size_t missing = 0, checked = 0;
    for (int w = 0; w < kWriters; ++w) {
        std::set<std::string> stored;
        SQLite::Statement q(db, "SELECT new_value FROM audit_events WHERE action = 'TAG_WRITE' AND target = ?");
        q.bind(1, "[DEFAULT]W" + std::to_string(w));
        while (q.executeStep()) stored.insert(q.getColumn(0).getString());
        // Checked in one direction only. A row without an answer is allowed, as the kill can fall
        // between storing the row and sending the answer.
        for (const auto& value : acknowledged[w]) {
            ++checked;
            if (!stored.contains(value)) ++missing;
        }
    }
    // Holds only if no answered value was repeated, as the sets would have merged the repeats
    // while the counter went on.
    EXPECT_EQ(checked, static_cast<std::size_t>(answered.load()));
    EXPECT_EQ(missing, 0u) << "of " << checked << " answered writes";
}

TEST(TagWriteDurabilityProcess, AnAuditStoreThatCannotTakeTheRowRefusesTheWrite) {
    AuditedGateway gw;
    gw.start();
    if (HasFatalFailure()) return;
    auto write = [&](double value) {
        return httpRequest(gw.url("/api/tags/%5BDEFAULT%5DW0"),
                           {"-X", "POST", "-H", "Content-Type: application/json", "-H", "Authorization: Bearer " + gw.token,
                            "-d", json{{"value", value}}.dump()});
    };
    // Shows that the store works before it is locked, and gives the tag the known value that the
    // refused write must leave in place.
    ASSERT_EQ(write(1.5).status, 200);
    {
        // Another program holds the audit file's write lock.
        SQLite::Database other(gw.auditFile(), SQLite::OPEN_READWRITE);
        // The open transaction keeps the gateway's connection from writing its row until the
        // COMMIT below, so the refused write has to be sent in between.
        other.exec("BEGIN EXCLUSIVE");
        const auto refused = write(2.5);
        EXPECT_EQ(refused.status, 500) << refused.body;
        const json reply = json::parse(refused.body, nullptr, false);
        EXPECT_EQ(reply.value("code", ""), "E_AUDIT") << refused.body;
        EXPECT_EQ(reply.value("message", ""), "The write was not recorded, so it was not performed");
        other.exec("COMMIT");
    }
    // The tag still reads 1.5, not 2.5, so the refusal came without the value being set.
    const auto read = httpRequest(gw.url("/api/tags/%5BDEFAULT%5DW0"), {"-H", "Authorization: Bearer " + gw.token});
    EXPECT_EQ(json::parse(read.body, nullptr, false).value("value", 0.0), 1.5) << read.body;
    EXPECT_TRUE(gw.process->waitForOutput("failed to write tag-write event 'TAG_WRITE'"));
    // Once the lock is released, the same running gateway accepts writes again, with no restart.
    EXPECT_EQ(write(3.5).status, 200);
}

// The same kill and restart for signed writes, where each answer names its chain entry. That entry
// must be found with the same id, hash, target and value, and the audit trail must have a row for
// the signing.
TEST(TagWriteDurabilityProcess, AKilledGatewayKeepsTheChainEntryOfEveryAnsweredSignedWrite) {
    constexpr int kSigners = 4;
    constexpr std::size_t kAnswersEach = 5;
    AuditedGateway gw;
    gw.start();
    if (HasFatalFailure()) return;

    // What one answer claimed, kept to be looked up after the restart.
    struct Signed {
        std::int64_t entryId;
        std::string hash;
        std::string target;
        std::string value;
    };
    std::mutex mutex;
    std::vector<Signed> acknowledged;
    // Counted per signer, since the answers of all signers go into one common list.
    std::vector<std::size_t> perSigner(kSigners, 0);
    std::vector<std::thread> signers;
    for (int w = 0; w < kSigners; ++w) {
        signers.emplace_back([&, w] {
            KeepAliveClient client(gw.port);
            const std::string target = "[DEFAULT]W" + std::to_string(w);
            for (int i = 1; i < 1000; ++i) {
                // Unique across signers, as i stays below 1000: signer 2 at i = 5 sends 2005. It
                // is an int, so the text looked up later is "2005", without the decimals that
                // rowText() gives.
                const int value = w * 1000 + i;
                const json body = {{"action", "tagWrite"}, {"meaning", "approved"}, {"targetPath", target},
                                   {"value", value},       {"username", "admin"},   {"password", "correct horse"}};
                std::string text;
                const int status = client.post("/api/audit/sign-and-execute", gw.token, body.dump(), &text);
                if (status == 0) return;
                if (status != 200) continue;
                const json reply = json::parse(text, nullptr, false);
                std::lock_guard lock(mutex);
                acknowledged.push_back({reply["record"].value("entryId", std::int64_t{0}),
                                        reply["record"].value("currentHash", ""), target, std::to_string(value)});
                ++perSigner[w];
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (std::ranges::all_of(perSigner, [](std::size_t n) { return n >= kAnswersEach; })) break;
        }
        // As in the first test, a timeout still goes on to the kill and the joins, and the
        // assertion after them fails if fewer than 20 answers came.
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    gw.process->signal(SIGKILL);
    for (auto& t : signers) t.join();
    gw.process->wait();
    ASSERT_GE(acknowledged.size(), kSigners * kAnswersEach);

    // The restarted gateway finds its chain whole, and every answered signing in it and in the audit trail.
    gw.start();
    if (HasFatalFailure()) return;
    // The boot check has to report the chain as verified first; the lookups after it then test
    // single entries, which a chain that had lost its newest ones could still lack.
    EXPECT_TRUE(gw.process->waitForOutput("e-signature chain verified at boot", std::chrono::seconds(60)))
        << gw.process->out() << gw.process->err();
    SQLite::Database chain(gw.chainFile(), SQLite::OPEN_READONLY);
    SQLite::Database audit(gw.auditFile(), SQLite::OPEN_READONLY);
    std::size_t missingEntries = 0, missingRows = 0;
    for (const auto& a : acknowledged) {
        // All the fields stand in one condition, so an entry with the right id but another hash or
        // value counts as missing. Exactly one entry may match.
        SQLite::Statement entry(chain,
                                "SELECT count(*) FROM signature_audit_chain WHERE entry_id = ? AND current_hash = ? AND "
                                "target_path = ? AND new_value = ? AND result = 'success'");
        entry.bind(1, static_cast<int64_t>(a.entryId));
        entry.bind(2, a.hash);
        entry.bind(3, a.target);
        entry.bind(4, a.value);
        if (!entry.executeStep() || entry.getColumn(0).getInt() != 1) ++missingEntries;
        // The row is found by target and value, which suffices because no two signings share a
        // value. Unlike the chain entry, more than one row is accepted.
        SQLite::Statement row(audit,
                              "SELECT count(*) FROM audit_events WHERE action = 'ESIGNATURE_SIGN_SUCCESS' AND target = ? "
                              "AND new_value = ?");
        row.bind(1, a.target);
        row.bind(2, a.value);
        if (!row.executeStep() || row.getColumn(0).getInt() < 1) ++missingRows;
    }
    EXPECT_EQ(missingEntries, 0u) << "of " << acknowledged.size() << " answered signed writes";
    EXPECT_EQ(missingRows, 0u) << "of " << acknowledged.size() << " answered signed writes";
}

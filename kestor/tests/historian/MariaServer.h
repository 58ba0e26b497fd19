#pragma once
// A real MariaDB server for one test suite: its own data directory, a free
// loopback port, TLS with a given certificate or none at all, and a hard time
// limit so it ends even when the test process dies.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <mysql.h>

#include "PgServer.h"
#include "support/Process.h"

namespace ostrel::historian::test {

// An IPv4 address of this machine outside 127/8, or empty when it has none.
inline std::string localNonLoopbackAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    for (const ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

class MariaServer {
public:
    static constexpr const char* kUser = "hist";
    static constexpr const char* kPassword = "hist-pw";
    static constexpr const char* kDatabase = "ostrel_history";

    static bool available() {
        return std::filesystem::exists("/usr/sbin/mariadbd") && std::filesystem::exists("/usr/bin/mariadb-install-db");
    }

    explicit MariaServer(const TestCertificates* tls = nullptr, std::string bindAddress = "127.0.0.1")
        : port_(freeLoopbackPort()), tls_(tls), bindAddress_(std::move(bindAddress)) {
        // A loaded host has left a data folder half written, or one whose root account the server
        // refuses: make it again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!install()) continue;
            bool up = start();
            // A first start that ended lost its port to another test: try new ones.
            for (int retry = 0; retry < 3 && !up && process_->poll(); ++retry) {
                port_ = freeLoopbackPort();
                up = start();
            }
            // One that is still running but silent is left for the first statement to report; one that
            // ended on every port, or refuses root, gets a new data folder.
            if (up || (!rootRefused_ && !process_->poll())) break;
            stop();
        }
        admin("CREATE DATABASE ostrel_history");
        admin("CREATE USER 'hist'@'%' IDENTIFIED BY 'hist-pw'");
        admin("GRANT ALL ON ostrel_history.* TO 'hist'@'%'");
    }
    ~MariaServer() { stop(); }

    int port() const { return port_; }

    // True once root can log in. A refusal that lasts is reported as such (waiting will not help);
    // a restarted server can refuse for a moment while it recovers, so a short one is waited out.
    bool start() {
        rootRefused_ = false;
        const std::string d = dir_.path();
        std::vector<std::string> args{"/usr/bin/timeout", "900", "/usr/sbin/mariadbd", "--no-defaults", "--user=root",
                                      "--datadir=" + d + "/data", "--socket=" + d + "/sock",
                                      "--pid-file=" + d + "/pid", "--tmpdir=" + d + "/tmp",
                                      "--port=" + std::to_string(port_),
                                      "--bind-address=" + bindAddress_, "--skip-name-resolve", "--innodb-flush-log-at-trx-commit=2",
                                      "--innodb-buffer-pool-size=32M"};
        if (tls_) {
            args.push_back("--ssl-cert=" + tls_->cert);
            args.push_back("--ssl-key=" + tls_->key);
            args.push_back("--ssl-ca=" + tls_->ca);
        } else {
            args.push_back("--skip-ssl");
        }
        // Ends with the test process: timeout passes SIGTERM on to the server (and bounds its life besides).
        process_ = std::make_unique<ostrel::test::Process>(args, std::map<std::string, std::string>{}, std::string{},
                                                           SIGTERM);
        int refusals = 0;
        for (int i = 0; i < 3000; ++i) {  // a loaded machine can take a while (seen: over 60 s)
            if (MYSQL* m = connectRoot()) {
                mysql_close(m);
                return true;
            }
            if (process_->poll()) return false;  // ended, e.g. its port was taken meanwhile
            if (lastError_ == 1045 || lastError_ == 1698) {  // access denied
                if (++refusals >= 200) {
                    rootRefused_ = true;
                    return false;
                }
            } else {
                refusals = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // What the server said, for a failed start.
    std::string output() const {
        std::string log = process_ ? process_->err() + process_->out() : std::string("not started");
        if (log.size() > 4000) log = "..." + log.substr(log.size() - 4000);
        return log;
    }
    // Ends the server at once, as a crash would.
    void stop() {
        if (!process_) return;
        if (const pid_t pid = serverPid(); pid > 0) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGKILL);
            const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        process_.reset();
        std::filesystem::remove(dir_.path() + "/pid");
    }
    void freeze(bool on) {
        if (const pid_t pid = serverPid(); pid > 0) ::kill(pid, on ? SIGSTOP : SIGCONT);
    }
    // Runs a statement as root over the socket; throws on failure.
    void admin(const std::string& sql) {
        MYSQL* m = connectRoot();
        if (!m) {
            // The server's own words say why (a taken port, a slow start, a crash).
            throw std::runtime_error("cannot reach the test MariaDB server: " + output());
        }
        const bool failed = mysql_real_query(m, sql.data(), sql.size()) != 0;
        const std::string error = mysql_error(m);
        if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
        mysql_close(m);
        if (failed) throw std::runtime_error(error);
    }
    // The first column of the first row, or -1 (with the reason on stderr). A server just
    // thawed or restarted can drop a new connection now and then, so a failure is tried again.
    long long count(const std::string& sql) {
        std::string why;
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            MYSQL* m = connectRoot();
            if (!m) {
                why = "connect: " + std::to_string(lastError_);
                continue;
            }
            long long n = -1;
            mysql_select_db(m, kDatabase);
            if (mysql_real_query(m, sql.data(), sql.size()) == 0) {
                if (MYSQL_RES* r = mysql_store_result(m)) {
                    if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) n = std::atoll(row[0]);
                    mysql_free_result(r);
                }
            }
            if (n < 0) why = std::string("query: ") + mysql_error(m);
            mysql_close(m);
            if (n >= 0) return n;
        }
        std::fprintf(stderr, "MariaServer::count failed (%s): %s\n", why.c_str(), sql.c_str());
        return -1;
    }

private:
    MYSQL* connectRoot() {
        MYSQL* m = mysql_init(nullptr);
        my_bool no = 0;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &no);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
        unsigned int seconds = 10;
        mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
        mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &seconds);
        const std::string sock = dir_.path() + "/sock";
        if (!mysql_real_connect(m, nullptr, "root", "", "", 0, sock.c_str(), 0)) {
            lastError_ = mysql_errno(m);
            mysql_close(m);
            return nullptr;
        }
        return m;
    }
    pid_t serverPid() {
        std::ifstream in(dir_.path() + "/pid");
        long pid = 0;
        in >> pid;
        return static_cast<pid_t>(pid);
    }

    // Temporary tables go to the server's own folder: in the shared /tmp, installs running at
    // the same time took the same file names and failed (about one in four of sixteen).
    bool install() {
        const std::string d = dir_.path();
        std::filesystem::remove_all(d + "/data");
        std::filesystem::create_directories(d + "/tmp");
        return run("/usr/bin/mariadb-install-db --no-defaults --user=root --auth-root-authentication-method=normal "
                   "--skip-test-db --datadir=" + d + "/data --tmpdir=" + d + "/tmp") == 0;
    }

    ostrel::test::TempDir dir_;
    unsigned lastError_ = 0;
    bool rootRefused_ = false;
    int port_;
    const TestCertificates* tls_;
    std::string bindAddress_;
    std::unique_ptr<ostrel::test::Process> process_;
};

}  // namespace ostrel::historian::test

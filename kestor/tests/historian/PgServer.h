/*
 * Builds a PostgreSQL cluster in a temporary directory, runs it as a child process and lets a test
 * stop, restart or freeze it. The constructor does the whole set-up in order: initdb, settings,
 * start, then the role and database that tests log in with. A stop followed by a start reuses the
 * same directory and port, so stored rows and the client's address outlast a simulated outage.
 * Signals go to the process id read from the data directory, while statements from the test itself
 * use separate short-lived superuser connections.
 */
#pragma once
// A real PostgreSQL server for one test suite: its own data directory owned
// by the postgres user, a free loopback port, optional TLS with a throw-away
// CA, and a hard time limit so it ends even when the test process dies.

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "support/FreePort.h"
#include "support/Process.h"

namespace ostrel::historian::test {

inline int freeLoopbackPort() { return ostrel::test::freeTcpPort(); }

// Returns what std::system gives, so 0 means success; the command's output is discarded.
inline int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// CA, a server certificate for 127.0.0.1/localhost (or the names given) signed by it, and a
// second unrelated CA; written with the openssl tool.
struct TestCertificates {
    // The strings below are paths into this directory, so the object must live as long as a client
    // still uses its CA file.
    ostrel::test::TempDir dir;
    std::string ca, key, cert, otherCa;
    explicit TestCertificates(const std::string& names = "IP:127.0.0.1,DNS:localhost") {
        const std::string d = dir.path();
        ca = d + "/ca.pem";
        otherCa = d + "/other-ca.pem";
        key = d + "/server.key";
        cert = d + "/server.pem";
        // The CA has to exist before the last step signs with it. -nodes leaves the keys without a
        // passphrase, so nothing stops to ask for one.
        run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout " + d + "/ca.key -out " + ca);
        run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout " + d +
            "/other.key -out " + otherCa);
        run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + key + " -out " + d + "/server.csr");
        // The temporary stream is closed at the end of this statement, so openssl finds the
        // complete file.
        std::ofstream(d + "/ext.cnf") << "subjectAltName=" << names << "\n";
        run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + ca + " -CAkey " + d +
            "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + cert);
    }
};

// Check available() before constructing one. The calling process needs the rights to change file
// owners and to run commands as postgres through runuser.
class PgServer {
public:
    static constexpr const char* kBin = "/usr/lib/postgresql/17/bin";
    // The role, password and database name are spelled out again in the constructor's SQL, and the
    // database name in count(); change them together.
    static constexpr const char* kUser = "hist";
    static constexpr const char* kPassword = "hist-pw";
    static constexpr const char* kDatabase = "ostrel_history";

    static bool available() { return std::filesystem::exists(std::string(kBin) + "/postgres") && getpwnam("postgres"); }

    explicit PgServer(const TestCertificates* tls = nullptr) : port_(freeLoopbackPort()) {
        const passwd* pw = getpwnam("postgres");
        // Copied at once, because getpwnam returns a pointer to storage that a later call may
        // overwrite.
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        const std::string d = dir_.path();
        ::chown(d.c_str(), uid_, gid_);
        std::ofstream(d + "/pw") << "admin-pw\n";
        ::chown((d + "/pw").c_str(), uid_, gid_);
        asPostgres(std::string(kBin) + "/initdb -D " + d + "/data -U postgres --auth-local=trust "
                   "--auth-host=scram-sha-256 --pwfile=" + d + "/pw -E UTF8");
        // Appended to the file initdb wrote: where a setting occurs twice, PostgreSQL takes the
        // last one.
        std::ofstream conf(d + "/data/postgresql.conf", std::ios::app);
        conf << "listen_addresses = '127.0.0.1'\nport = " << port_ << "\nunix_socket_directories = '" << d
             << "'\nfsync = off\n";
        if (tls) {
            // Copied rather than used in place, because PostgreSQL refuses a private key with the
            // wrong owner or open permissions, and the originals belong to the test's user.
            for (const auto& [from, to] : {std::pair{tls->cert, d + "/server.pem"}, std::pair{tls->key, d + "/server.key"}}) {
                std::filesystem::copy_file(from, to);
                ::chown(to.c_str(), uid_, gid_);
                ::chmod(to.c_str(), 0600);
            }
            conf << "ssl = on\nssl_cert_file = '" << d << "/server.pem'\nssl_key_file = '" << d << "/server.key'\n";
        }
        // Flushes the settings to disk before the server reads them.
        conf.close();
        start();
        // The role comes first, since the database names it as owner.
        admin("CREATE ROLE hist LOGIN PASSWORD 'hist-pw'");
        admin("CREATE DATABASE ostrel_history OWNER hist");
    }
    // Runs before the members are destroyed, so the server is gone before its data directory.
    ~PgServer() { stop(); }

    int port() const { return port_; }

    void start() {
        const std::string d = dir_.path();
        // Ends with the test process: runuser and timeout pass SIGTERM on to the server.
        // timeout bounds its life besides.
        process_ = std::make_unique<ostrel::test::Process>(
            std::vector<std::string>{"/usr/sbin/runuser", "-u", "postgres", "--", "/usr/bin/timeout", "900",
                                     std::string(kBin) + "/postgres", "-D", d + "/data"},
            std::map<std::string, std::string>{}, std::string{}, SIGTERM);
        // A loaded machine can take a while to start it.
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Gives up early when the child has already exited. Returning is no proof that the server
        // is up; in the constructor the first admin() call then throws.
        while (std::chrono::steady_clock::now() < due && !process_->poll()) {
            if (run(std::string(kBin) + "/pg_isready -q -h 127.0.0.1 -p " + std::to_string(port_)) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void stop() {
        // Makes a second stop, or the destructor after an explicit one, do nothing.
        if (!process_) return;
        // The server may be frozen, and a stopped process does not act on SIGQUIT until it is
        // continued. Committed rows are recovered from the write-ahead log at the next start.
        if (const pid_t pid = postmasterPid(); pid > 0) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGQUIT);  // immediate shutdown
            const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Signal 0 delivers nothing and only tells whether the process still exists.
            while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        process_.reset();
    }
    // Freezes the whole server, its session processes included.
    void freeze(bool on) {
        const pid_t pid = postmasterPid();
        // Needed because getpgid(0) means the caller's own group: without a server, the test would
        // freeze itself.
        if (pid <= 0) return;
        const pid_t group = ::getpgid(pid);
        ::kill(-group, on ? SIGSTOP : SIGCONT);
    }
    // Freezes the postmaster alone: the sessions go on, while new connections and cancel requests wait.
    void freezePostmaster(bool on) {
        if (const pid_t pid = postmasterPid(); pid > 0) ::kill(pid, on ? SIGSTOP : SIGCONT);
    }
    // Runs a statement as the superuser; throws on failure.
    void admin(const std::string& sql, const std::string& database = "postgres") {
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres password=admin-pw "
                                     "sslmode=disable dbname=" + database;
        PGconn* c = PQconnectdb(conninfo.c_str());
        // A failed connection needs no check of its own: PQexec then yields a result whose status
        // is an error, and the message is read from the connection.
        PGresult* r = PQexec(c, sql.c_str());
        const auto status = PQresultStatus(r);
        // Copied before PQfinish frees the connection that owns the text.
        const std::string error = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(error);
    }
    // Returns the first column of the first row as a number, or -1 if the connection or query
    // failed or gave no row, so a failure cannot pass for a count of 0.
    long long count(const std::string& sql) {
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) +
                                     " user=postgres password=admin-pw sslmode=disable dbname=ostrel_history";
        PGconn* c = PQconnectdb(conninfo.c_str());
        PGresult* r = PQexec(c, sql.c_str());
        const long long n = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
        PQclear(r);
        PQfinish(c);
        return n;
    }

private:
    void asPostgres(const std::string& command) { run("runuser -u postgres -- " + command); }
    // The server writes its process id on the first line of this file. With no file the result is
    // 0, which callers take as no server running.
    pid_t postmasterPid() {
        std::ifstream in(dir_.path() + "/data/postmaster.pid");
        long pid = 0;
        in >> pid;
        return static_cast<pid_t>(pid);
    }

    // Declared first and so destroyed last, after the process that works in it.
    ostrel::test::TempDir dir_;
    int port_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::unique_ptr<ostrel::test::Process> process_;
};

}  // namespace ostrel::historian::test

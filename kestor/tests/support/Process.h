#pragma once
// Runs a program for tests: captures its output and exit code, or keeps it
// running in the background until told to stop.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts `args` with the current environment plus `env` (an empty value
// removes the variable), stdout and stderr redirected to files. The program gets
// `deathSignal` when the test process ends in any way (the kill at a test time-out
// included), so no server outlives its test: SIGTERM for a wrapper (timeout,
// runuser) that passes it on to the server it runs, which SIGKILL would orphan.
class Process {
public:
    Process(std::vector<std::string> args, std::map<std::string, std::string> env = {},
            std::string workDir = {}, int deathSignal = SIGKILL) {
        char tmpl[] = "/tmp/ostrel-proc-XXXXXX";
        dir_ = mkdtemp(tmpl);
        outPath_ = dir_ + "/out";
        errPath_ = dir_ + "/err";
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, deathSignal);
            if (getppid() != parent) _exit(127);  // the test ended before the line above
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // Sockets of servers that run inside the test process must not live on in the child.
            close_range(3, ~0U, 0);
            for (const auto& [k, v] : env) {
                if (v.empty()) unsetenv(k.c_str());
                else setenv(k.c_str(), v.c_str(), 1);
            }
            if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Process() {
        if (pid_ > 0 && !exitCode_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    std::string out() const { return readWholeFile(outPath_); }
    std::string err() const { return readWholeFile(errPath_); }

    // Waits until `text` shows in stdout or stderr; false on time-out or exit. The default only bounds a
    // failure: a gateway starting beside a full machine's builds has taken over 30 s to open its gate.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (out().find(text) != std::string::npos || err().find(text) != std::string::npos) return true;
            if (poll()) return out().find(text) != std::string::npos || err().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits until `done` holds for what the process has printed on stdout so far; false
    // on time-out, or when the process has ended without it.
    bool waitForOutputMatching(const std::function<bool(const std::string&)>& done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (done(out())) return true;
            if (poll()) return done(out());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done(out());
    }

    void signal(int sig) const { kill(pid_, sig); }
    pid_t pid() const { return pid_; }

    // The exit code once the process has ended, without waiting.
    std::optional<int> poll() {
        if (exitCode_) return exitCode_;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) exitCode_ = decode(status);
        return exitCode_;
    }

    // Waits for the end; kills the process after `timeout` and returns -1.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (auto code = poll()) return *code;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        exitCode_ = -1;
        return -1;
    }

private:
    static int decode(int status) {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }

    std::string dir_, outPath_, errPath_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// Runs to the end and returns what it printed.
inline ProcessResult runProcess(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                                std::string workDir = {}) {
    Process p(std::move(args), std::move(env), std::move(workDir));
    ProcessResult r;
    r.exitCode = p.wait();
    r.out = p.out();
    r.err = p.err();
    return r;
}

// What the sqlite3 shell prints for `sql` on the database file `db`.
inline std::string sqliteOutput(const std::string& db, const std::string& sql) {
    return runProcess({"/usr/bin/sqlite3", db, sql}).out;
}

// A fresh folder under /tmp, removed with the object.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ostrel-test-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace ostrel::test

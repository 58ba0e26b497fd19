#pragma once
// Real file-transfer servers on loopback for the delivery tests: vsftpd for
// plain FTP and implicit-TLS FTPS (a test CA signs its certificate), and
// OpenSSH's sshd with internal-sftp for SFTP (a fresh host key and a password
// user that exists only in the server's own mount namespace).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/FreePort.h"
#include "support/Process.h"

namespace ostrel::test {

// Tries a real connection every 50 ms until one succeeds or the timeout passes. A successful probe
// is itself a connection the server sees and is closed at once, so this does not suit a server
// whose connections are counted.
inline bool waitForListener(int port, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // A new socket is made for each attempt, since one whose connect failed cannot be relied
        // on for another.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A failing command marks the test as failed with the command's error output, but does not stop
// the caller, so later steps still run.
inline void runChecked(const std::vector<std::string>& args) {
    const auto r = runProcess(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
}

// Anonymous uploads into <root>/out; with `implicitTls` the control and data
// connections are TLS from the first byte.
struct FtpPeer {
    // Declared before caFile, whose initialiser uses it, and before process, so that the server
    // object is destroyed before its directory is.
    TempDir dir;
    int port = freeTcpPort();
    std::string caFile = dir / "ca.pem";
    std::unique_ptr<Process> process;

    explicit FtpPeer(bool implicitTls) {
        std::filesystem::create_directories(dir / "root/out");
        std::filesystem::create_directories(dir / "empty");
        // Only out belongs to the ftp user. The root above it must not be writable for that user,
        // because vsftpd refuses an anonymous login into a writable root.
        runChecked({"/usr/bin/chown", "ftp", dir / "root/out"});
        // The server works as the ftp user, which has to be able to pass through this directory to
        // reach root/out.
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        std::ofstream conf(dir / "vsftpd.conf");
        // background=NO keeps vsftpd in the foreground, so the process held here is the server
        // itself and not a parent that exits at once.
        conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
             << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
                "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nno_anon_password=YES\n"
                "seccomp_sandbox=NO\nisolate_network=NO\nisolate=NO\npasv_enable=YES\nxferlog_enable=YES\n"
             << "anon_root=" << dir / "root" << "\nsecure_chroot_dir=" << dir / "empty"
             << "\nvsftpd_log_file=" << dir / "log" << "\n";
        // A one-day CA is made first, then a server key and request, and last the certificate
        // signed by that CA. A client that is given caFile can then verify the server as it would
        // a real one.
        if (implicitTls) {
            runChecked({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "ca.key",
                        "-out", caFile, "-days", "1", "-subj", "/CN=Ostrel Test CA"});
            runChecked({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "srv.key", "-out",
                        dir / "srv.csr", "-subj", "/CN=127.0.0.1"});
            std::ofstream(dir / "ext") << "subjectAltName=IP:127.0.0.1\n";
            runChecked({"/usr/bin/openssl", "x509", "-req", "-in", dir / "srv.csr", "-CA", caFile, "-CAkey",
                        dir / "ca.key", "-CAcreateserial", "-out", dir / "srv.pem", "-days", "1", "-extfile",
                        dir / "ext"});
            // require_ssl_reuse=NO accepts data connections that do not resume the TLS session of
            // the control connection; vsftpd would otherwise reject them.
            conf << "ssl_enable=YES\nimplicit_ssl=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                    "force_anon_data_ssl=YES\nrequire_ssl_reuse=NO\n"
                 << "rsa_cert_file=" << dir / "srv.pem" << "\nrsa_private_key_file=" << dir / "srv.key" << "\n";
        }
        // Flushes the configuration to disk. Without it vsftpd could start on an empty or cut-off
        // file.
        conf.close();
        process = std::make_unique<Process>(std::vector<std::string>{"/usr/sbin/vsftpd", dir / "vsftpd.conf"});
        // Fatal assertions cannot be used in a constructor, so a server that never listens is
        // reported here together with its error output.
        EXPECT_TRUE(waitForListener(port)) << process->err();
    }
    std::string url(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(port) + "/out/reports/";
    }
    // Reads from the server's disk and not over FTP, from the directory that url() points to.
    std::string file(const std::string& name) const { return readWholeFile(dir / ("root/out/reports/" + name)); }
};

// An FTP server that signs every client in and then answers nothing more: the first command after
// the sign-in ("stuck N") waits for the client's answer time-out, far longer than the connect
// time-out that ends a silent sign-in, or for the client to stop. It prints "open N" as the N-th
// connection comes and "closed N" as it goes.
struct StallingFtpPeer {
    int port = freeTcpPort();
    std::unique_ptr<Process> process;

    StallingFtpPeer() {
        // One selector loop serves all connections, so a stuck client does not block the next.
        // USER, PASS and PWD get answers; the first other command prints "stuck N" and is left
        // hanging. A stuck connection is still read, which is how its closing is noticed and
        // "closed N" printed. Output is flushed line by line because Python would otherwise hold
        // it back in a pipe.
        const std::string script =
            "import selectors, socket\n"
            "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "s.bind(('127.0.0.1', " + std::to_string(port) + ")); s.listen()\n"
            "sel = selectors.DefaultSelector(); sel.register(s, selectors.EVENT_READ)\n"
            "signIn = {b'USER': b'331 password please', b'PASS': b'230 signed in', b'PWD': b'257 \"/\"'}\n"
            "n = 0; ids = {}; lines = {}; stuck = set()\n"
            "print('READY', flush=True)\n"
            "while True:\n"
            "    for key, _ in sel.select():\n"
            "        c = key.fileobj\n"
            "        if c is s:\n"
            "            c, _ = s.accept(); n += 1; ids[c] = n; lines[c] = b''; c.sendall(b'220 hello\\r\\n')\n"
            "            sel.register(c, selectors.EVENT_READ); print('open', n, flush=True)\n"
            "            continue\n"
            "        try: data = c.recv(4096)\n"
            "        except OSError: data = b''\n"
            "        if not data:\n"
            "            sel.unregister(c); print('closed', ids[c], flush=True); c.close()\n"
            "            continue\n"
            "        lines[c] += data\n"
            "        while b'\\n' in lines[c] and c not in stuck:\n"
            "            line, lines[c] = lines[c].split(b'\\n', 1)\n"
            "            answer = signIn.get(line.split(b' ')[0].strip().upper())\n"
            "            if answer: c.sendall(answer + b'\\r\\n')\n"
            "            else: stuck.add(c); print('stuck', ids[c], flush=True)\n";
        process = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/python3", "-c", script});
        // READY is printed after listen(), so connections are accepted from here on. A connection
        // probe would have been counted as "open 1" and shifted the numbers.
        EXPECT_TRUE(process->waitForOutput("READY")) << process->err();
    }
    std::string url() const { return "ftp://127.0.0.1:" + std::to_string(port) + "/out/"; }
};

// Password sign-in for the user "reports"; `knownHosts` holds its host key as ssh-keyscan prints it.
struct SftpPeer {
    TempDir dir;
    int port = freeTcpPort();
    std::string password = "sftp-Secret-7";
    std::string knownHosts = dir / "known_hosts";
    std::unique_ptr<Process> process;

    SftpPeer() {
        std::filesystem::create_directories(dir / "out");
        runChecked({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir / "hostkey"});
        // A SHA-512 crypt hash as the shadow file stores it. The output ends in a newline, which
        // is cut off below because it would break the shadow line in two.
        const std::string hash = runProcess({"/usr/bin/openssl", "passwd", "-6", password}).out;
        // The user is added to copies, and the system's own files are not written.
        std::filesystem::copy_file("/etc/passwd", dir / "passwd");
        std::filesystem::copy_file("/etc/shadow", dir / "shadow");
        // The user gets uid 0, so sshd treats it as root; that is why the configuration needs
        // PermitRootLogin yes besides AllowUsers.
        std::ofstream(dir / "passwd", std::ios::app) << "reports:x:0:0:reports:" << dir.path() << ":/bin/sh\n";
        std::ofstream(dir / "shadow", std::ios::app)
            << "reports:" << hash.substr(0, hash.find('\n')) << ":20000:0:99999:7:::\n";
        std::ofstream(dir / "sshd_config")
            << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << dir / "hostkey"
            << "\nPidFile none\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
               "PubkeyAuthentication no\nPermitRootLogin yes\nAllowUsers reports\nSubsystem sftp internal-sftp\n"
               "StrictModes no\n";
        // sshd will not start without its privilege separation directory, which a machine that
        // never ran the service may lack.
        std::filesystem::create_directories("/run/sshd");
        // The && chain keeps sshd from starting unless both copies are mounted over the real
        // files. exec then replaces the shell, so the process held is sshd, and -D and -e keep it
        // in the foreground with its log on stderr.
        const std::string script = "mount --bind " + (dir / "passwd") + " /etc/passwd && mount --bind " +
                                   (dir / "shadow") + " /etc/shadow && exec /usr/sbin/sshd -D -e -f " +
                                   (dir / "sshd_config");
        process = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/unshare", "-m", "--propagation", "unchanged", "/bin/sh", "-c", script});
        EXPECT_TRUE(process->waitForOutput("Server listening")) << process->err();
        // The key can be scanned only once the server listens. The result is checked for a key
        // because ssh-keyscan may print nothing, and an empty known-hosts file would make later
        // sign-ins fail for the wrong reason.
        const auto scan = runProcess({"/usr/bin/ssh-keyscan", "-p", std::to_string(port), "-t", "ed25519", "127.0.0.1"});
        std::ofstream(knownHosts) << scan.out;
        EXPECT_NE(scan.out.find("ssh-ed25519"), std::string::npos) << scan.err;
    }
    // sftp sessions are not confined to a directory here, so the URL carries the full path of the
    // temporary directory.
    std::string url() const { return "sftp://127.0.0.1:" + std::to_string(port) + dir.path() + "/out/reports/"; }
    std::string file(const std::string& name) const { return readWholeFile(dir / ("out/reports/" + name)); }
};

}  // namespace ostrel::test

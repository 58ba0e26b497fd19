/*
 * Installs and removes the systemd unit. installService checks its inputs first and requires root
 * only then; after that it changes the system in order: account, data directory, unit file,
 * systemctl. A failure prints its reason and returns 1, and the steps already done are not rolled
 * back. Commands go through runOn, and ServiceHost can supply the runner, the executable path and
 * the unit directory.
 */
#include "app/ServiceInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <format>
#include <system_error>

#include "app/DataDirectoryCheck.h"
#include "app/ServiceUnit.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/SystemAccounts.h"

namespace ostrel::app {

namespace fs = std::filesystem;

namespace {

int runOn(const ServiceHost& host, const std::vector<std::string>& argv) {
    // A runner set in the host takes the place of real child processes for each useradd and
    // systemctl call in this code.
    if (host.run) return host.run(argv);
    return platform::runProgram(argv, std::chrono::seconds(120));
}

void err(const std::string& text) { std::fputs(text.c_str(), stderr); }
void out(const std::string& text) { std::fputs(text.c_str(), stdout); }

int refuseNotRoot(const std::string& action) {
    err(std::format("ostrel-kestor: {} failed: permission denied\n"
                    "  Run this as root (for example with sudo).\n",
                    action));
    return 1;
}

fs::path executablePath(const ServiceHost& host) {
    if (!host.executable.empty()) return host.executable;
    std::error_code ec;
    // The kernel keeps this link pointing at the running binary. When it cannot be read the result
    // is empty, which installService reports as an error.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

// Creates the missing levels above the data directory as root does (0755),
// the data directory itself 0700 for the account. An existing one must be a
// real folder of that account already: it is never re-owned.
bool prepareDataDirectory(const std::string& dir, const platform::AccountIds& ids,
                          const std::string& account) {
    struct stat st {};
    // lstat does not follow links, so a link at this path is refused as not being a directory,
    // even when it points to one.
    if (::lstat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            err(std::format("ostrel-kestor: unsafe --data-dir: '{}' exists and is not a directory\n", dir));
            return false;
        }
        if (st.st_uid != ids.uid) {
            err(std::format("ostrel-kestor: data directory '{}' belongs to '{}', not to the service account "
                            "'{}'; refusing to take it over.\n"
                            "  Change its owner yourself, or choose another --data-dir.\n",
                            dir, platform::accountName(st.st_uid), account));
            return false;
        }
        // Applied to a directory that already has the right owner too, so one left at 0755 is
        // narrowed to 0700.
        if (::chmod(dir.c_str(), 0700) != 0) {
            err(std::format("ostrel-kestor: could not restrict data directory '{}': {}\n", dir,
                            std::strerror(errno)));
            return false;
        }
        return true;
    }
    std::error_code ec;
    fs::create_directories(fs::path(dir).parent_path(), ec);
    // mkdir is tried only when the parents could be made. The two report differently,
    // create_directories through ec and mkdir through errno, so the message picks the one that
    // failed.
    if (ec || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) {
        err(std::format("ostrel-kestor: could not create data directory '{}': {}\n", dir,
                        ec ? ec.message() : std::string(std::strerror(errno))));
        return false;
    }
    // The mode given to mkdir is filtered by the umask, so chmod sets 0700 outright.
    if (::lchown(dir.c_str(), ids.uid, ids.gid) != 0 || ::chmod(dir.c_str(), 0700) != 0) {
        err(std::format("ostrel-kestor: could not give data directory '{}' to '{}': {}\n", dir, account,
                        std::strerror(errno)));
        return false;
    }
    return true;
}

}  // namespace

int installService(const ServiceInstallRequest& request, const ServiceHost& host) {
    const bool explicitAccount = !request.account.empty();
    const bool asRoot = explicitAccount && isLocalSystemAccount(request.account);
    // Three cases: no account given means the default one, which may be created below; a name for
    // the system account becomes root; any other name is used as given and must already exist.
    const std::string account = asRoot ? "root" : explicitAccount ? request.account : kDefaultServiceAccount;
    if (!asRoot && !isValidAccountName(account)) {
        err(std::format("ostrel-kestor: invalid --service-account '{}' (expected a local user name)\n", account));
        return 1;
    }

    const std::string requestedDir = request.dataDir.empty() ? defaultServiceDataDirectory() : request.dataDir;
    const DataDirectoryCheck check = validateDataDirectory(requestedDir, protectedDirectories());
    if (!check.ok) {
        err(std::format("ostrel-kestor: unsafe --data-dir: {}\n", check.reason));
        return 1;
    }
    std::string dataDir = check.path;
    // A link must not lead the install into a system folder.
    std::error_code linkError;
    // exists follows links, so the check is repeated on the real target. A dangling link counts as
    // absent here and is refused later by the lstat in prepareDataDirectory.
    if (fs::exists(dataDir, linkError)) {
        const fs::path real = fs::canonical(dataDir, linkError);
        const DataDirectoryCheck resolved =
            linkError ? DataDirectoryCheck{} : validateDataDirectory(real.string(), protectedDirectories());
        if (!resolved.ok) {
            err(std::format("ostrel-kestor: unsafe --data-dir: {}\n",
                            resolved.reason.empty() ? "it cannot be resolved" : resolved.reason));
            return 1;
        }
    }

    const fs::path exe = executablePath(host);
    if (exe.empty()) {
        err("ostrel-kestor: resolving the executable path failed\n");
        return 1;
    }

    ServiceUnitSettings settings{exe.string(), dataDir,          request.configPath,
                                 request.webDist, request.logLevel, account};
    // Unit files are line based, so a line break must not get into a value. The bytes are read as
    // unsigned because UTF-8 bytes from 0x80 up could otherwise be negative and fail the test
    // below 0x20.
    for (const auto* value : {&settings.configPath, &settings.webDist, &settings.logLevel}) {
        for (const unsigned char c : *value) {
            if (c < 0x20 || c == 0x7F) {
                err("ostrel-kestor: a service option contains control characters\n");
                return 1;
            }
        }
    }

    const fs::path unitPath = host.unitDirectory / kServiceUnitFile;
    std::error_code ec;
    // exists is false for a dangling link, so is_symlink is asked as well; both count as an
    // installed service.
    if (fs::exists(unitPath, ec) || fs::is_symlink(unitPath, ec)) {
        err(std::format("ostrel-kestor: service '{}' already exists. Uninstall it first:\n"
                        "  ostrel-kestor --uninstall-service\n",
                        kServiceName));
        return 1;
    }
    // Nothing has been changed up to here, so an ordinary user still gets the messages about bad
    // options before being told to use root.
    if (::geteuid() != 0) return refuseNotRoot("installing the service");

    auto ids = platform::lookupAccount(account);
    // Only the default account is created on demand; a missing account that was named explicitly
    // is an error below.
    if (!ids && !explicitAccount) {
        const int rc = runOn(host, {"useradd", "--system", "--user-group", "--home-dir", dataDir,
                                    "--no-create-home", "--shell", "/usr/sbin/nologin", account});
        if (rc != 0) {
            err(std::format("ostrel-kestor: creating the service account '{}' failed (useradd exit code {})\n",
                            account, rc));
            return 1;
        }
        // useradd reports just an exit code, so the new ids have to be looked up again.
        ids = platform::lookupAccount(account);
    }
    if (!ids) {
        err(std::format("ostrel-kestor: the service account '{}' does not exist\n", account));
        return 1;
    }

    // Done before the unit is written, so a refused directory leaves no unit file behind.
    if (!prepareDataDirectory(dataDir, *ids, account)) return 1;

    try {
        fs::create_directories(host.unitDirectory);
        platform::writeFileAtomic(unitPath, renderServiceUnit(settings), false);
        // Sets the mode whatever the write left, so that other users can read the unit.
        fs::permissions(unitPath, fs::perms(0644), fs::perm_options::replace);
    } catch (const std::exception& e) {
        err(std::format("ostrel-kestor: writing the unit file '{}' failed: {}\n", unitPath.string(), e.what()));
        return 1;
    }

    // The reload comes first so that systemd knows the new file when it is enabled. If a step
    // fails the file stays, and another install is refused until it is removed.
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"systemctl", "daemon-reload"},
          std::vector<std::string>{"systemctl", "enable", kServiceUnitFile}}) {
        const int rc = runOn(host, step);
        if (rc != 0) {
            err(std::format("ostrel-kestor: '{} {}' failed (exit code {}).\n"
                            "  The unit file '{}' is in place; enable it yourself, or remove it with:\n"
                            "  ostrel-kestor --uninstall-service\n",
                            step[0], step[1], rc, unitPath.string()));
            return 1;
        }
    }

    // The unit is enabled but not started; that is left to the operator.
    out(std::format("Installed service '{}'.\n", kServiceName));
    out(std::format("  Command:   {}\n", serviceCommandLine(settings)));
    out(std::format("  Data dir:  {}\n", dataDir));
    out(std::format("  Account:   {}\n", account));
    out(std::format("  Unit file: {}\n", unitPath.string()));
    out(std::format("\nStart it with:  systemctl start {}\n", kServiceName));
    return 0;
}

// Takes away the unit only: the data directory and the service account stay. A service that is not
// installed counts as success and needs no root.
int uninstallService(const ServiceHost& host) {
    const fs::path unitPath = host.unitDirectory / kServiceUnitFile;
    std::error_code ec;
    if (!fs::exists(unitPath, ec) && !fs::is_symlink(unitPath, ec)) {
        out(std::format("Service '{}' is not installed \xE2\x80\x94 nothing to do.\n", kServiceName));
        return 0;
    }
    if (::geteuid() != 0) return refuseNotRoot("removing the service");

    // is-active exits with 0 only for a running unit. A failed stop gives a warning and the
    // removal goes on.
    if (runOn(host, {"systemctl", "is-active", "--quiet", kServiceUnitFile}) == 0) {
        out(std::format("Stopping '{}'...\n", kServiceName));
        if (runOn(host, {"systemctl", "stop", kServiceUnitFile}) != 0)
            err("ostrel-kestor: warning \xE2\x80\x94 service did not stop; it goes on running until it exits.\n");
    }
    // Runs while the unit file still exists, so systemctl can find it. The exit code is ignored,
    // so a failure here does not block the removal.
    runOn(host, {"systemctl", "disable", kServiceUnitFile});
    // remove also returns false when the file is already gone, but then ec is clear, and that
    // counts as removed.
    if (!fs::remove(unitPath, ec) && ec) {
        err(std::format("ostrel-kestor: deleting the service failed: {}\n", ec.message()));
        return 1;
    }
    // Makes systemd drop the deleted unit from its loaded configuration.
    runOn(host, {"systemctl", "daemon-reload"});
    out(std::format("Removed service '{}'.\n", kServiceName));
    return 0;
}

}  // namespace ostrel::app

/*
 * Replaces files so that a reader sees the old or the new content, never a partly written one, and
 * limits files to their owner. writeFileAtomic writes a temporary file beside the target, flushes
 * it, and renames it over the target with retries. For owner-only files the mode is set before the
 * first byte is written and checked again before the rename. Helpers below report failure by
 * return value; writeFileAtomic turns it into an exception.
 */
#include "platform/AtomicFile.h"

#include <cctype>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <format>
#include <random>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::platform {

namespace fs = std::filesystem;

namespace {

// With the growing waits in writeFileAtomic, ten attempts sleep 20 + 40 + ... + 180 = 900 ms in
// total before giving up.
constexpr int kRenameAttempts = 10;

// Must be called before anything else can change errno.
std::error_code lastError() { return {errno, std::system_category()}; }

// Closes the descriptor once, whichever way the write ends.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Resetting to -1 keeps the destructor from closing a number the system may have given to
    // another file by then.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// write may take only part of the data, so the loop goes on with the rest; a signal that
// interrupts it is not an error.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// "<target>.tmp-" and 16 random hex digits.
fs::path temporaryNameFor(const fs::path& target) {
    // One generator per thread, so no lock is needed.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    fs::path tmp = target;
    // Appending to the full path keeps the file in the target's folder, where a rename does not
    // have to cross file systems.
    tmp += std::format(".tmp-{:016x}", random());
    return tmp;
}

// O_NOFOLLOW refuses a symbolic link as the last path element, and O_NONBLOCK keeps a named pipe
// from blocking the open. The second try serves a file its owner may write but not read; it does
// not truncate, and fchmod works on either descriptor.
int openNoFollow(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    return fd;
}

}  // namespace

std::string systemMessage(const std::error_code& ec) { return ec.message(); }

// Cuts the random digits out of a message: "a.json.tmp-0123456789abcdef'" becomes "a.json.tmp-'".
std::string withoutTemporaryNames(std::string_view text) {
    static constexpr std::string_view kMark = ".tmp-";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t mark = text.find(kMark, at);
        if (mark == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        std::size_t end = mark + kMark.size();
        // Stops after 16 digits, so hex characters that follow the name survive. The cast is
        // needed because isxdigit is undefined for negative values.
        while (end < text.size() && end - mark - kMark.size() < 16 && std::isxdigit(static_cast<unsigned char>(text[end])))
            ++end;
        out.append(text.substr(at, mark - at));
        out.append(kMark);
        at = end;
    }
    return out;
}

// A rename is sure to survive a power loss only once its folder is flushed too.
std::error_code syncDirectory(const fs::path& dir) {
    // The parent path of a bare file name such as "a.json" is empty and means the current folder.
    const fs::path d = dir.empty() ? fs::path(".") : dir;
    Fd fd(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return lastError();
    if (::fsync(fd.get()) != 0) return lastError();
    return {};
}

std::error_code replacingRename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
    // The rename is done: a folder that cannot be flushed does not undo it.
    (void)syncDirectory(to.parent_path());
    return {};
}

// lstat looks at a link itself, so a link fails the regular file test. Mode 0640 fails because
// 0640 & 077 is 040; 0600 and 0400 pass.
bool isOwnerOnly(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Checks and changes the file through one descriptor, so a name that is pointed elsewhere in
// between cannot redirect the chmod.
bool restrictToOwner(const fs::path& path) {
    // The name may come from the project or a client: it reaches the log escaped and cut short.
    const std::string text = sanitizedForLog(path.string());
    Fd fd(openNoFollow(path));
    if (!fd.valid()) {
        spdlog::warn("[Utils] Cannot open '{}' to restrict it to its owner ({}) — restrict access manually.", text,
                     systemMessage(lastError()));
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        spdlog::warn("[Utils] '{}' is not a regular file; cannot restrict it to its owner.", text);
        return false;
    }
    // A process running as root could change another user's file, but the other user would still
    // own it.
    if (st.st_uid != ::geteuid()) {
        spdlog::warn("[Utils] '{}' is owned by another user (uid {}) — restrict access manually.", text, st.st_uid);
        return false;
    }
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
        spdlog::warn("[Utils] chmod failed for '{}' ({}).", text, systemMessage(lastError()));
        return false;
    }
    // Some file systems accept chmod without applying it, so the mode is read back. The mask 07777
    // also covers the set-id and sticky bits.
    if (::fstat(fd.get(), &st) != 0 || (st.st_mode & 07777) != (S_IRUSR | S_IWUSR)) {
        spdlog::warn("[Utils] '{}' did not keep owner-only permissions.", text);
        return false;
    }
    return true;
}

bool restrictToOwner(const std::string& path) { return restrictToOwner(fs::path(path)); }

void writeFileAtomic(const fs::path& target, std::string_view bytes, bool ownerOnly) {
    writeFileAtomic(target, bytes, ownerOnly, AtomicWriteHooks{});
}

// Throws on failure and leaves the target as it was. On success the target has the new file's
// mode, not that of the file it replaced. An unset hook means the built-in step is used.
void writeFileAtomic(const fs::path& target, std::string_view bytes, bool ownerOnly, const AtomicWriteHooks& hooks) {
    fs::path tmp;
    const std::string targetText = target.string();
    // Captures tmp by reference, so it removes the name in use at the time of the call. The throw
    // passes through the catch below, whose second unlink then finds nothing.
    const auto fail = [&](const std::string& message) {
        ::unlink(tmp.c_str());
        throw std::runtime_error(message);
    };

    try {
        // A fresh name for every write: two writers of one target never share
        // (or rename) each other's temporary file, and a file left by a crash
        // is never reused with a looser mode than this write asks for.
        int raw = -1;
        for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
            tmp = temporaryNameFor(target);
            raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, ownerOnly ? 0600 : 0666);
            // Only a name that is already taken is worth another try; other errors would come
            // back.
            if (raw < 0 && errno != EEXIST) break;
        }
        Fd fd(raw);
        const std::string tmpText = tmp.string();
        if (!fd.valid()) {
            const std::string message = "cannot open temp file '" + tmpText + "'";
            tmp.clear();  // not ours to remove
            throw std::runtime_error(message);
        }

        if (ownerOnly) {
            const bool restricted = hooks.restrict ? hooks.restrict(tmp) : restrictToOwner(tmp);
            if (!restricted)
                fail("cannot restrict temp file '" + tmpText + "' to its owner; refusing to write a secret into it");
        }

        // The flush has to come before the rename, or a crash could leave the target's name on
        // incomplete data.
        if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0)
            fail("write failed on temp file '" + tmpText + "'");
        fd.close();

        // Checked again before the rename: a file that lost its restriction
        // must never become the target.
        if (ownerOnly) {
            const bool confirmed = hooks.restrict ? hooks.restrict(tmp) : isOwnerOnly(tmp);
            if (!confirmed)
                fail("cannot restrict temp file '" + tmpText + "' to its owner; refusing to write a secret into it");
        }

        // Ends only by the return or by fail; the tenth failure throws without a further wait.
        for (int attempt = 1;; ++attempt) {
            const std::error_code ec = hooks.rename ? hooks.rename(tmp, target) : replacingRename(tmp, target);
            if (!ec) return;
            if (attempt >= kRenameAttempts)
                fail("rename '" + tmpText + "' -> '" + targetText + "' failed after " +
                     std::to_string(kRenameAttempts) + " attempts: " + systemMessage(ec));
            spdlog::warn("[Utils] Atomic rename to '{}' blocked ({}); retrying (attempt {}/{})",
                         sanitizedForLog(targetText), systemMessage(ec), attempt, kRenameAttempts);
            const auto wait = std::chrono::milliseconds(20 * attempt);
            if (hooks.sleep) hooks.sleep(wait);
            else std::this_thread::sleep_for(wait);
        }
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

}  // namespace ostrel::platform

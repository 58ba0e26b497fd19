#pragma once
// Whole-file replacement and owner-only files.
//
// Every file that matters is replaced as a whole: the new bytes go to a fresh
// "<target>.tmp-<16 hex digits>" beside it, are flushed to disk, and the temporary file is
// renamed over the target, so a reader or a crash only ever sees the complete
// old or the complete new file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace ostrel::platform {

// Seams for tests: the rename, the wait between rename attempts and the
// owner-only restriction (called on the empty temporary file, and again to
// confirm it just before the rename). Empty members use the real calls.
struct AtomicWriteHooks {
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<bool(const std::filesystem::path&)> restrict;
};

// Replaces `target` with exactly `bytes`. With `ownerOnly` the temporary file
// is mode 0600 before its first byte is written, and that mode is confirmed
// again before the rename. The rename is tried up to 10 times (waiting
// n x 20 ms after failed attempt n). Throws std::runtime_error with one
// sentence on failure; the target is then as it was before the call and the
// temporary file is gone.
void writeFileAtomic(const std::filesystem::path& target, std::string_view bytes, bool ownerOnly);
void writeFileAtomic(const std::filesystem::path& target, std::string_view bytes, bool ownerOnly,
                     const AtomicWriteHooks& hooks);

// `text` without the random part of the temporary names above (a ".tmp-" and the hex digits
// after it, all 16 or the ones left by a cut), so that the same failure of two writes reads the same.
std::string withoutTemporaryNames(std::string_view text);

// Makes the file readable and writable by its owner alone (mode 0600) and
// checks that it is owned by this process's user. False, after one warning,
// when any step failed; never throws. Symbolic links are not followed.
bool restrictToOwner(const std::filesystem::path& path);
bool restrictToOwner(const std::string& path);

// True when the file is a regular file of this user with no group or other
// permission bits. Does not change anything.
bool isOwnerOnly(const std::filesystem::path& path);

// rename(2) that replaces an existing target, followed by an fsync of the
// target's folder so the new name survives a power loss.
std::error_code replacingRename(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries to disk (the names created, renamed or removed in it); the error of
// opening or flushing it, or none. An empty path is the current folder.
std::error_code syncDirectory(const std::filesystem::path& dir);

// The system's message for an error code.
std::string systemMessage(const std::error_code& ec);

}  // namespace ostrel::platform

/*
 * Starts the account store from disk and keeps the users file from being lost. The constructor
 * installs built-in roles, replaces them with what the users file yields, loads the refresh store,
 * then writes what has to go back to disk. A users file that exists but cannot be used sets a
 * corrupt flag instead of stopping start-up; from then on saveUsers refuses to write, so the
 * damaged file stays as it was found. The account maps, the flag and the path of the saved copy
 * share accountMutex_, which the load and save helpers expect their caller to hold.
 */
#include "security/AuthManager.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "security/CryptoUtils.h"
#include "platform/LogText.h"

namespace ostrel::security {

namespace fs = std::filesystem;

namespace {

// Whole seconds are enough for a file name, so the fraction is dropped: 864,000,000,000 ticks are
// 86,400 s and give "19700102T000000Z". The form has no colons and its 16 characters fit the
// buffer.
std::string utcStamp(std::int64_t wallTicks) {
    const std::time_t seconds = static_cast<std::time_t>(wallTicks / kTicksPerSecond);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

}  // namespace

AuthManager::AuthManager(std::string jwtSecret, std::chrono::seconds accessTokenLifetime, std::string usersPath,
                         std::chrono::seconds refreshChainCap, std::string refreshStorePath, AuthSeams seams)
    : jwtSecret_(std::move(jwtSecret)),
      accessTokenLifetime_(accessTokenLifetime),
      usersPath_(std::move(usersPath)),
      refreshChainCap_(refreshChainCap),
      refreshStorePath_(std::move(refreshStorePath)),
      clocks_(std::move(seams.clocks)),
      writeHooks_(std::move(seams.writeHooks)) {
    // The defaults go in before anything is loaded, because quarantining a damaged users file
    // already asks wallNow for its stamp, and calling an empty std::function throws.
    if (!clocks_.wallTicks) clocks_.wallTicks = systemWallTicks;
    if (!clocks_.monotonicNs) clocks_.monotonicNs = steadyNanoseconds;
    if (!clocks_.sleep) clocks_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (jwtSecret_.empty()) throw std::invalid_argument("[AuthManager] JWT secret must not be empty");
    {
        // The load helpers expect this lock. It ends with the block because saveRefreshStore must
        // not run with the account lock held.
        std::unique_lock lock(accountMutex_);
        // Must precede loadUsers, which hands these roles to the parser and then replaces roles_
        // with the parsed result; without a usable file they remain in force.
        installDefaultRoles();
        if (!usersPath_.empty()) loadUsers();
        if (!refreshStorePath_.empty()) loadRefreshStore();
    }
    if (refreshStoreNeedsWrite_) saveRefreshStore();
    if (!refreshStorePath_.empty()) writeAuthStateMarker();
}

AuthManager::~AuthManager() = default;

void AuthManager::installDefaultRoles() {
    using C = Capability;
    // Taken from the full capability list, so a capability added there reaches Admin without a
    // change here.
    CapabilitySet all(allCapabilities().begin(), allCapabilities().end());
    roles_["Admin"] = std::move(all);
    roles_["Developer"] = {C::DesignerAccess, C::DeviceStatusRead, C::TagWrite,   C::HistoryRead, C::RuntimeAccess,
                           C::ReportView,     C::ReportManage,     C::SourceControl, C::AiUse};
    roles_["Operator"] = {C::TagWrite, C::HistoryRead, C::RuntimeAccess, C::ReportView};
    roles_["Viewer"] = {C::HistoryRead, C::RuntimeAccess, C::ReportView};
}

// Answers true only when at least one account was loaded. False covers a missing file, a damaged
// one and a valid one without accounts; only usersFileCorrupt_ tells the damaged case apart.
bool AuthManager::loadUsers() {
    std::error_code ec;
    const bool exists = fs::exists(usersPath_, ec);
    // These four errors mean the path names no file, which counts as a fresh install. Any other,
    // such as denied permission, may hide a real file, so it is treated as damage rather than
    // absence.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
        ec != std::errc::filename_too_long && ec != std::errc::invalid_argument) {
        quarantineUsersFile("its existence could not be checked: " + platform::systemMessage(ec));
        return false;
    }
    if (!exists) return false;

    std::ifstream in(usersPath_, std::ios::binary);
    if (!in) {
        quarantineUsersFile("it could not be opened for reading");
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file does not end here: it sets failbit on `text`, not badbit on `in`, and reaches
    // the parser as an empty string.
    if (in.bad()) {
        quarantineUsersFile("reading it failed");
        return false;
    }
    auto doc = readUsersDocument(text.str(), roles_);
    if (!doc) {
        quarantineUsersFile(doc.error());
        return false;
    }

    // Members change only from here on, after the whole document has parsed, so a damaged file
    // never leaves half its accounts in memory.
    roles_ = std::move(doc->roles);
    bool gaveIds = false;
    for (auto& [name, user] : doc->users) {
        if (user.id.empty()) {
            user.id = CryptoUtils::randomBytes(16);
            gaveIds = true;
        }
        users_[name] = std::move(user);
    }
    if (doc->federatedTokensInvalidBefore > 0) federatedTokensInvalidBefore_ = doc->federatedTokensInvalidBefore;
    for (auto& n : doc->federatedNames) federatedNames_.insert(std::move(n));
    for (auto& [name, record] : doc->twoStep) twoStep_[name] = std::move(record);

    if (gaveIds) {
        spdlog::warn(
            "[AuthManager] Accounts without an id (written by an earlier release) were given one: every sign-in "
            "token issued before this upgrade is no longer accepted, so each user signs in once.");
        // Stores the new ids, so that the next start reads the same ones instead of drawing
        // others.
        saveUsers();
    }
    if (users_.empty()) return false;
    spdlog::info("[AuthManager] Loaded {} user(s) and {} role(s) from '{}'.", users_.size(), roles_.size(), usersPath_);
    return true;
}

// Raises the flag before trying the copy, so saving is blocked even when no copy can be made. The
// original is only read, never moved or changed.
void AuthManager::quarantineUsersFile(const std::string& reason) {
    usersFileCorrupt_ = true;
    const std::string stamp = utcStamp(wallNow());
    std::error_code kept;
    if (corruptCopyPath_.empty()) {
        // Looks for a free name: ".corrupt-<stamp>", then the same with "-2" up to "-100". A name
        // that is taken or cannot be checked leads to the next; the first free one gets the single
        // copy attempt, whether or not it succeeds.
        for (int attempt = 1; attempt <= 100; ++attempt) {
            std::string candidate = usersPath_ + ".corrupt-" + stamp;
            if (attempt > 1) candidate += "-" + std::to_string(attempt);
            std::error_code ec;
            // symlink_status does not follow links, so a dangling link counts as taken and the
            // copy is not written through it.
            const bool taken = fs::exists(fs::symlink_status(candidate, ec));
            if (ec && ec != std::errc::no_such_file_or_directory) {
                kept = ec;
                continue;
            }
            if (taken) continue;
            std::error_code copyEc;
            if (fs::copy_file(usersPath_, candidate, fs::copy_options::none, copyEc) && !copyEc) {
                corruptCopyPath_ = candidate;
                platform::restrictToOwner(fs::path(candidate));
            } else {
                kept = copyEc;
            }
            break;
        }
    }
    spdlog::critical(
        "[AuthManager] The users file '{}' exists but cannot be used: {}. Treating it as CORRUPT, not as a fresh "
        "install: nobody can sign in, first-run commissioning stays CLOSED, and no change to users or roles will be "
        "saved over it.",
        usersPath_, reason);
    if (!corruptCopyPath_.empty())
        spdlog::critical("[AuthManager] A copy of the damaged file was saved as '{}'.", corruptCopyPath_);
    else
        spdlog::critical(
            "[AuthManager] Could not save a copy of the damaged file{}. Copy it somewhere safe before touching it.",
            kept ? " (" + platform::systemMessage(kept) + ")" : std::string());
    spdlog::critical(
        "[AuthManager] To recover: stop Kestor, restore '{}' from a backup of the data directory (or repair the JSON "
        "by hand), then start Kestor again. Only if no backup exists: deleting the file re-opens first-run "
        "commissioning and every account must be recreated.",
        usersPath_);
}

// Asks for the account lock to be held, shared or exclusive, since it reads the flag without
// locking.
bool AuthManager::refuseWhileCorrupt(std::string_view operation) const {
    if (!usersFileCorrupt_) return false;
    spdlog::error(
        "[AuthManager] Refused {}: the users file '{}' is corrupt and will not be overwritten. Restore it from a "
        "backup and restart Kestor.",
        operation, usersPath_);
    return true;
}

bool AuthManager::saveUsers() {
    // Memory-only mode has nothing to store, so it counts as success and callers keep their
    // change.
    if (usersPath_.empty()) return true;
    if (refuseWhileCorrupt("saving users and roles")) return false;
    try {
        const std::string text =
            writeUsersDocument(roles_, users_, twoStep_, federatedNames_, federatedTokensInvalidBefore_);
        const fs::path target(usersPath_);
        if (target.has_parent_path()) {
            // The error is dropped because a directory that is still missing makes the write below
            // fail, and that failure is reported.
            std::error_code ignored;
            fs::create_directories(target.parent_path(), ignored);
        }
        platform::writeFileAtomic(target, text, true, writeHooks_);
    } catch (const std::exception& e) {
        spdlog::error("[AuthManager] Failed to persist users file '{}': {}", usersPath_,
                      platform::sanitizedForLog(e.what()));
        return false;
    }
    platform::restrictToOwner(fs::path(usersPath_));
    return true;
}

bool AuthManager::flushUsers() {
    // Shared is enough: saveUsers only reads the maps, and the lock keeps changes out while they
    // are turned into text.
    std::shared_lock lock(accountMutex_);
    return saveUsers();
}

bool AuthManager::usersFileCorrupt() const {
    std::shared_lock lock(accountMutex_);
    return usersFileCorrupt_;
}

std::string AuthManager::corruptCopyPath() const {
    std::shared_lock lock(accountMutex_);
    return corruptCopyPath_;
}

std::size_t AuthManager::userCount() const {
    std::shared_lock lock(accountMutex_);
    return users_.size();
}

// Places the marker beside the users file, or beside the refresh store in memory-only mode:
// "data/users.json" gives "data/ostrel_auth_state.json". A bare file name gives a path relative to
// the working directory.
std::string AuthManager::authStatePath() const {
    const fs::path base = usersPath_.empty() ? fs::path(refreshStorePath_) : fs::path(usersPath_);
    return (base.parent_path() / "ostrel_auth_state.json").string();
}

void AuthManager::writeAuthStateMarker() {
    const std::string path = authStatePath();
    std::error_code ec;
    // An existing marker, even a dangling link, is left alone, so it is written once. When the
    // check itself fails the write is still tried.
    if (fs::exists(fs::symlink_status(path, ec)) && !ec) return;
    try {
        platform::writeFileAtomic(path, R"({"refreshStoreCreated":true})", true, writeHooks_);
        platform::restrictToOwner(fs::path(path));
    } catch (const std::exception& e) {
        // Start-up goes on without the marker; the next start tries again.
        spdlog::warn(
            "[AuthManager] Could not write the auth-state marker '{}': {}. A lost token store on an SSO-only gateway "
            "will not be noticed until it can.",
            path, platform::sanitizedForLog(e.what()));
    }
}

}  // namespace ostrel::security

// The authentication, audit and commissioning phase, and the e-signature
// set-up of the API phase with its verification of the chain at boot.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <thread>

#include <spdlog/spdlog.h>

#include "app/KestorBootstrap.h"
#include "app/RetentionBatches.h"
#include "app/RetentionWorker.h"
#include "config/ProjectConfig.h"
#include "platform/AtomicFile.h"
#include "admin/SecurityAdmin.h"
#include "app/StopRequest.h"
#include "security/AuditChain.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/CryptoUtils.h"
#include "security/ESignatureKey.h"
#include "security/ESignatureService.h"
#include "security/JwtSecret.h"
#include "security/SecretStore.h"
#include "security/TamperEvidentAuditLog.h"
#include "server/auth/CommissioningController.h"
#include "server/auth/CommissioningRules.h"
#include "server/system/SystemController.h"
#include "loader/KestorConfig.h"
#include "platform/LogText.h"

namespace ostrel::app {

namespace {

namespace fs = std::filesystem;

// Both strings name entries in the secret store, so a renamed one orphans what earlier starts have
// saved: the signature chain would be handed no anchor, and openAuditLogger would take a vanished
// audit database for a first start.
constexpr const char* kChainAnchorSecret = "esignature.chainAnchor";
constexpr const char* kAuditDatabaseMark = "audit.databaseCreated";

// The text is built whole and written with one fputs, then flushed, so it shows at once even when
// stdout is a buffered pipe. It goes round spdlog on purpose: the commissioning banner carries the
// token, which must stay out of the log.
void printBanner(const std::vector<std::string>& lines) {
    std::string text = "\n";
    for (const auto& line : lines) text += line + "\n";
    text += "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Both format arguments are strings, so swapping them would still compile: the first fills the
// rule under the title, the second the token line.
std::string tokenFileText(const std::string& token) {
    return std::format(
        "Ostrel Kestor — first-run commissioning\n{}\n\n"
        "This Kestor has no user accounts yet. Open it in a browser and\n"
        "create the first administrator:\n\n"
        "    https://<this-host>:<port>/\n\n"
        "The setup wizard asks for this one-time token, also on this machine:\n\n"
        "    {}\n\n"
        "The token authorizes ONE request and is not a password. It stops\n"
        "working the moment an administrator exists, so this file is inert\n"
        "after commissioning — delete it then.\n"
        "If Kestor restarts before Kestor is commissioned, a NEW token is\n"
        "generated and the value above becomes invalid.\n",
        std::string(37, '='), token);
}

// passwordPolicy.minLength as a JSON integer from 1 to 128, else nothing.
std::optional<unsigned> minPasswordLengthOf(const nlohmann::json& root) {
    // nlohmann's find returns end() on a value that is not an object, so a project whose root is
    // an array or null yields nothing here instead of throwing.
    const auto policy = root.find("passwordPolicy");
    if (policy == root.end() || !policy->is_object()) return std::nullopt;
    const auto min = policy->find("minLength");
    if (min == policy->end() || !min->is_number_integer()) return std::nullopt;
    // Read as 64 bits and range-checked before the narrowing cast. Cast first, 4294967304 would
    // wrap to 8 and pass; here it is over 128 and gives nothing. A float such as 12.0 or the
    // string "12" has already been turned away by the integer test.
    const auto value = min->get<std::int64_t>();
    if (value < 1 || value > 128) return std::nullopt;
    return static_cast<unsigned>(value);
}

// The setting does not decide whether the chain is checked: setUpESignatures starts the check
// either way and passes this value on as recordSuccess, which only adds an audit record for a good
// result. Nothing but a JSON true counts; 1 and "true" both read as false.
bool verifyChainAtBootSetting(const nlohmann::json& root) {
    const auto audit = root.find("audit");
    if (audit == root.end() || !audit->is_object()) return false;
    const auto flag = audit->find("verifyChainAtBoot");
    return flag != audit->end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

// The token goes to the controller, then to the file, then to the console. A failed file write is
// logged and the banner still follows, so the console is the fallback; a failed token generation
// returns early and shows neither.
void KestorBootstrap::writeCommissioningNotice(const config::DataPaths& paths) {
    std::string token;
    try {
        token = security::CryptoUtils::randomBytes(32);
    } catch (const std::exception& e) {
        spdlog::critical(
            "[Commissioning] Could not generate a commissioning token: {}. Commissioning is disabled until Kestor "
            "restarts.",
            platform::sanitizedForLog(e.what()));
        api::setCommissioningToken("");
        return;
    }
    // Set before the file is written, so the token already counts when somebody reads it there,
    // and stays in force if the write below throws.
    api::setCommissioningToken(token);
    const fs::path file = paths.firstBootFile;
    try {
        // A bare file name has an empty parent path, and there is then no directory to create.
        if (file.has_parent_path()) fs::create_directories(file.parent_path());
        platform::writeFileAtomic(file, tokenFileText(token), true);
        platform::restrictToOwner(file);
        spdlog::warn(
            "[Commissioning] Kestor is NOT commissioned. Browse to it to create the first administrator. The one-time "
            "token is in '{}' and on this console.",
            file.string());
    } catch (const std::exception& e) {
        spdlog::critical("[Commissioning] Could not write '{}': {}", file.string(),
                         platform::sanitizedForLog(e.what()));
        spdlog::warn(
            "[Commissioning] Kestor is NOT commissioned, and the token file could not be written. The one-time token "
            "is shown on this console only.");
    }
    // The console is the other place the token is shown; the log never has it.
    printBanner({"*** OSTREL KESTOR IS NOT COMMISSIONED ***",
                 "Open this Kestor in a browser to create the first administrator.",
                 "Every address, this machine included, needs the one-time token:", "    " + token,
                 "It is also in: " + file.string()});
}

// The first call opens the logger and later calls return at once, so another phase may open it
// before buildAuthAndAudit does.
void KestorBootstrap::openAuditLogger() {
    if (auditLogger_) return;
    std::error_code ec;
    // Must be sampled before the logger is constructed, because opening it creates a missing
    // database and the loss could no longer be told. The error_code overload keeps a failing check
    // from throwing; it then reads as "not there".
    const bool existed = fs::exists(paths_.auditDb, ec);
    // Tests hold the writer before the commit of a record whose action starts with
    // OSTREL_TEST_AUDIT_PAUSE, until the stop (or a minute has passed).
    security::AuditLogger::BeforeCommit pause;
    // An empty value has to count as unset: every action starts with the empty prefix, so each
    // commit would be held.
    if (const char* held = std::getenv("OSTREL_TEST_AUDIT_PAUSE"); held && *held) {
        // The prefix is copied into a string because the writer uses it later, when the buffer
        // that getenv returned may have changed.
        pause = [prefix = std::string(held)](const std::string& action) {
            if (!action.starts_with(prefix)) return;
            spdlog::warn("[AuditLogger] The writer is paused before a commit (OSTREL_TEST_AUDIT_PAUSE).");
            for (int i = 0; i < 600 && !stopRequested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
    }
    auditLogger_ = std::make_unique<security::AuditLogger>(paths_.auditDb.string(), std::function<std::int64_t()>{},
                                                           security::AuditLogger::kRecordWait, std::move(pause));
    // The secret store remembers that an audit database was made once; a
    // new empty one after that means the trail was deleted.
    if (secretStore_) {
        // Only the two together mean a loss. A missing file without the mark is a first start, and
        // a file that exists is simply opened.
        if (!existed && secretStore_->get(kAuditDatabaseMark)) {
            spdlog::error("[AuditLogger] The audit database '{}' was missing and has been created empty: every "
                          "audit record from before this start is gone.",
                          paths_.auditDb.string());
        }
        // Also reached when the database existed but the mark did not, so an older installation is
        // marked on its next start. A failed put only warns: the mark is still absent then, and
        // the following start tries again.
        if (!secretStore_->get(kAuditDatabaseMark)) {
            try {
                secretStore_->put(kAuditDatabaseMark, security::formatAuditTime(security::systemWallTicks() /
                                                                                security::kTicksPerSecond));
            } catch (const std::exception& e) {
                spdlog::warn("[AuditLogger] Could not note the audit database in the secret store: {}",
                             platform::sanitizedForLog(e.what()));
            }
        }
    }
}

// Needs secretStore_ to be set, as it is used here without a check. The audit logger must be open
// before the retention worker takes its pointer, and the account manager must be built before the
// account cases and the system controller's hooks use it.
KestorBootstrap::PhaseResult KestorBootstrap::buildAuthAndAudit() {
    setStartupPhase("Initializing authentication");
    const char* override = std::getenv("OSTREL_JWT_SECRET");
    const std::string secret = security::selectSigningSecret(override, secretStore_->jwtSecret());
    const auto project = config::ProjectConfig::load(paths_.projectFile);
    const auto settings = project.gatewaySettings();

    // Both lifetimes are widened to 64 bits before they are turned into seconds: 15 minutes become
    // 900, 12 hours become 43200.
    authManager_ = std::make_unique<security::AuthManager>(
        secret, std::chrono::seconds(std::int64_t(settings.tokenLifetimeMinutes) * 60), paths_.usersFile.string(),
        std::chrono::seconds(std::int64_t(settings.refreshChainLifetimeHours) * 3600),
        paths_.refreshTokensFile.string());
    openAuditLogger();
    // A missing or out-of-range setting leaves the account manager's own minimum untouched.
    if (auto min = minPasswordLengthOf(project.root())) authManager_->setMinPasswordLength(*min);

    // The worker's job runs on values copied here and not on members. The logger pointer is raw,
    // so the worker has to stop before the logger is destroyed, which the teardown step below sees
    // to.
    const fs::path projectFile = paths_.projectFile;
    auto* audit = auditLogger_.get();
    auditRetention_ = std::make_unique<RetentionWorker>(
        "AuditLogger",
        [projectFile, audit] {
            // Read from the project file on each run, so a changed retentionDays takes effect
            // without a restart. An absent, zero or negative value deletes nothing.
            const auto days = readRetentionDays(projectFile, "audit", "retentionDays", 0);
            if (!days || *days <= 0) return false;
            // Days are widened before multiplying, since the tick count would overflow an int.
            // With 30 days the cutoff lies 2592000 seconds' worth of ticks before now.
            const std::int64_t cutoff =
                security::systemWallTicks() - std::int64_t(*days) * 24 * 3600 * security::kTicksPerSecond;
            std::uint64_t total = 0;
            const bool more = runRetentionBatches([&] { return audit->prune(cutoff, 500); }, 250, total);
            if (total > 0) spdlog::info("[AuditLogger] Retention removed {} event(s) older than {} day(s).", total, *days);
            return more;
        },
        600000, 1000, 60000);
    auditRetention_->start();
    teardownSteps_.add([this] {
        if (auditRetention_) auditRetention_->stop();
    });

    // Tested before the user count, so that a damaged accounts file leads neither to a
    // commissioning token nor to the import of legacy users.
    if (authManager_->usersFileCorrupt()) {
        spdlog::critical(
            "[AuthManager] Sign-in and first-run commissioning are DISABLED until '{}' is restored. Kestor is "
            "otherwise running normally.",
            paths_.usersFile.string());
        printBanner({"*** OSTREL KESTOR: THE USER ACCOUNTS FILE IS CORRUPT ***",
                     "Nobody can sign in, and first-run setup is disabled.",
                     std::format("Stop Kestor, restore {} from a backup, then start Kestor again.",
                                 paths_.usersFile.string()),
                     "See the [AuthManager] lines in the Kestor log for details."});
    } else if (authManager_->userCount() == 0) {
        // Reached only while there are no accounts, so the import leaves existing accounts alone.
        // Legacy users take precedence over commissioning: with even one of them, no token is
        // made.
        const auto legacy = project.legacyUsers();
        if (legacy.empty()) {
            writeCommissioningNotice(paths_);
        } else {
            for (const auto& user : legacy) {
                // The stored hash is carried over as it is, so no password is needed here. A user
                // without a role gets the lowest-sounding default, "Viewer", and not an error.
                authManager_->importUser(user.username, user.passwordHash, user.role.empty() ? "Viewer" : user.role);
            }
            authManager_->flushUsers();
            spdlog::info("[AuthManager] migrated {} legacy user(s) from project config to ostrel_users.json.",
                         legacy.size());
        }
    }
    spdlog::info("[AuthManager] AuthManager initialized. Access token TTL: {}min, refresh chain cap: {}h.",
                 settings.tokenLifetimeMinutes, settings.refreshChainLifetimeHours);
    api::SystemController::setTokenVerifier(authManager_.get());
    // Evaluated at each call and not once here, so the answer follows the accounts as they change
    // while Kestor runs.
    api::SystemController::setCommissioningCheck([auth = authManager_.get()] { return api::isCommissioningOpen(auth); });
    api::SystemController::setStopRequester([] { signalStopRequested(); });
    return {};
}

// Two kinds of failure part here. A weak key fails the phase and with it the start; anything else
// is logged and start-up goes on, possibly without a signature service, which is why buildApiLayer
// tests eSignatureService_ before using it.
KestorBootstrap::PhaseResult KestorBootstrap::setUpESignatures() {
    try {
        const fs::path keyPath = paths_.dataDir / "ostrel_esignature_secret.key";
        const fs::path chainPath = paths_.dataDir / "ostrel_esignature_chain.db";
        auto key = security::loadESignatureHmacKey(keyPath.string());
        auditChain_ = std::make_shared<security::AuditChain>(chainPath.string(), std::move(key));
        if (auto* store = secretStore_.get()) {
            // The chain's length and head live in the secret store, so rows
            // removed from the chain, or the whole file, show at the next check.
            const auto stored = store->get(kChainAnchorSecret);
            // Stays empty both when nothing is stored and when the stored text cannot be parsed;
            // only the second is logged as an error.
            std::optional<security::ChainAnchor> anchor;
            if (stored) {
                anchor = security::parseChainAnchor(*stored);
                if (!anchor) spdlog::error("[ESignature] The stored anchor of the signature chain is unreadable; the "
                                           "chain's current head becomes its anchor.");
            }
            // Installed before the service and the verification thread get the chain, so both work
            // with the anchor in place. The callback keeps a raw pointer to the secret store,
            // which therefore has to outlive its use by the chain.
            auditChain_->setAnchor(anchor, [store](const security::ChainAnchor& a) {
                store->put(kChainAnchorSecret, security::chainAnchorText(a));
            });
        }
        eSignatureService_ = std::make_unique<security::ESignatureService>(config_ ? config_->tagManager.get() : nullptr,
                                                                           authManager_.get(),
                                                                           auditLogger_.get(), auditChain_.get());
        spdlog::info("[ESignature] chain opened at '{}'.", chainPath.string());
        // Read on this thread before the chain is shared: if loading throws, the handler below
        // runs with no verification thread started and nothing handed to the admin side.
        const bool recordSuccess = verifyChainAtBootSetting(config::ProjectConfig::load(paths_.projectFile).root());
        admin::setAuditChain(auditChain_);
        teardownSteps_.add([] { admin::setAuditChain(nullptr); });
        // Walking a long chain takes time, so it runs beside the rest of start-up. The thread uses
        // members through this, hence the teardown step that joins it.
        chainVerifyThread_ = std::jthread([this, recordSuccess] { verifyAuditChainAtBoot(recordSuccess); });
        teardownSteps_.add([this] {
            if (chainVerifyThread_.joinable()) chainVerifyThread_.join();
        });
    } catch (const security::WeakKeyError& e) {
        return std::unexpected(std::string(e.what()));
    } catch (const std::exception& e) {
        spdlog::error("[ESignature] failed to initialize e-signature subsystem: {}",
                      platform::sanitizedForLog(e.what()));
    }
    return {};
}

// Both outcomes reach the admin side, but the audit log treats them differently: a failure is
// written whenever there is a logger, a success only if the project asks for it, so that ordinary
// restarts need not add a record each.
void KestorBootstrap::verifyAuditChainAtBoot(bool recordSuccess) {
    const auto result = auditChain_->verifyAll();
    admin::recordAuditChainVerification(result.clean(), result.recordsChecked);
    if (!result.clean()) {
        security::TamperEvidentAuditLog::reportVerification(result, "boot");
        if (auditLogger_) auditLogger_->log("system", "System", "AUDIT_CHAIN_VERIFY", "esignature-chain", "failure", "boot");
        return;
    }
    spdlog::info("[TamperEvidentAuditLog] e-signature chain verified at boot ({} record(s)).", result.recordsChecked);
    if (recordSuccess && auditLogger_) {
        auditLogger_->log("system", "System", "AUDIT_CHAIN_VERIFY", "esignature-chain", "success", "boot");
    }
}

}  // namespace ostrel::app

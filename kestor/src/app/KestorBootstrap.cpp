#include "app/KestorBootstrap.h"

#include <filesystem>
#include <format>

#include <spdlog/spdlog.h>

#include "app/RetentionWorker.h"
#include "app/WebAssetWarmup.h"
#include "security/AuditChain.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/ESignatureService.h"
#include "security/SecretStore.h"
#include "server/RestServer.h"
#include "server/StartupGate.h"
#include "source_control/ProjectRepository.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::app {

namespace fs = std::filesystem;

namespace {

// The project root holds the project file, its staging area and the repository.
fs::path projectRoot(const fs::path& projectFile) {
    const fs::path parent = projectFile.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

KestorBootstrap::KestorBootstrap(CommandLineOptions options, config::DataPaths paths)
    : options_(std::move(options)), paths_(std::move(paths)) {}

KestorBootstrap::~KestorBootstrap() {
    try {
        requestShutdown();
    } catch (...) {
    }
}

std::optional<std::string> KestorBootstrap::run() {
    using Phase = PhaseResult (KestorBootstrap::*)();
    static constexpr Phase phases[] = {
        &KestorBootstrap::loadProjectConfig,     &KestorBootstrap::launchServer,
        &KestorBootstrap::buildHistorian,        &KestorBootstrap::wireCoreSubscribers,
        &KestorBootstrap::startScriptEngine,     &KestorBootstrap::buildAuthAndAudit,
        &KestorBootstrap::startSystemTagPublisher, &KestorBootstrap::buildTagGroupManager,
        &KestorBootstrap::loadDevices,           &KestorBootstrap::buildAlarmManager,
        &KestorBootstrap::buildApiLayer,         &KestorBootstrap::startSchedulerAndMail,
        &KestorBootstrap::openStartupGate,
    };
    for (Phase phase : phases) {
        // A phase that throws (bad input, an unopenable database) fails like one
        // that returns its error: the steps registered so far still run.
        std::string error;
        try {
            auto result = (this->*phase)();
            if (result) continue;
            error = std::move(result.error());
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown exception";
        }
        runTeardown();
        return error;
    }
    started_ = true;
    return std::nullopt;
}

void KestorBootstrap::requestShutdown() {
    if (tornDown_) return;
    if (started_) spdlog::info("[Kestor] Shutdown requested.");
    runTeardown();
    tornDown_ = true;
}

void KestorBootstrap::runTeardown() {
    teardownSteps_.runAll();
}

void KestorBootstrap::setStartupPhase(std::string_view text) {
    startupPhase_ = text;
    api::setStartupPhase(std::string(text));
}

void KestorBootstrap::warmWebAssets() {
    app::warmWebAssets(webRoot_);
}

KestorBootstrap::PhaseResult KestorBootstrap::loadProjectConfig() {
    try {
        secretStore_.reset();
        secretStore_ = std::make_unique<security::SecretsManager>(paths_.secretsFile.string());
    } catch (const std::exception& e) {
        return std::unexpected(std::format("secrets store unavailable: {}", e.what()));
    }
    spdlog::debug("[Kestor] Loading project configuration from {}", paths_.projectFile.string());

    // On a first start the repository is opened after the default project file
    // exists, so that its first commit records that file.
    std::error_code ec;
    const bool existedBefore = fs::exists(paths_.projectFile, ec);
    if (existedBefore) openProjectRepository(false);

    if (!existedBefore) {
        openProjectRepository(false);
        if (repository_ && !repository_->created()) {
            if (auto staged = repository_->stageAll(false); !staged)
                spdlog::warn("[Kestor] Source control could not record the default config: {}",
                             staged.error().message);
        }
    }
    return {};
}

void KestorBootstrap::openProjectRepository(bool migrated) {
    const fs::path root = projectRoot(paths_.projectFile);
    auto opened = source_control::ProjectRepository::open(root, paths_.projectFile.filename().string(),
                                                          {"Ostrel Kestor", ""});
    if (opened) {
        repository_ = std::move(*opened);
        if (repository_->created()) {
            spdlog::info(
                "[Kestor] Source control: created a repository at '{}' and recorded the current configuration as "
                "its first commit.",
                repository_->root().string());
        } else if (migrated) {
            if (auto staged = repository_->stageAll(true); !staged)
                spdlog::warn("[Kestor] Source control could not record this boot's config migration: {}",
                             staged.error().message);
        }
    } else {
        spdlog::warn("[Kestor] Source control is unavailable: {}", opened.error());
        sourceControlError_ = opened.error();
    }
}

// The phases below wait for the components of their own issues; each keeps its
// place in the order and its startup-gate text.

KestorBootstrap::PhaseResult KestorBootstrap::buildHistorian() {
    setStartupPhase("Starting historian");
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::wireCoreSubscribers() {
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::startScriptEngine() {
    setStartupPhase("Starting script engine");
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::startSystemTagPublisher() {
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::buildTagGroupManager() {
    setStartupPhase("Starting tag engine");
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::loadDevices() {
    setStartupPhase("Starting device connections");
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::buildAlarmManager() {
    setStartupPhase("Loading alarms");
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::startSchedulerAndMail() {
    setStartupPhase("Starting report scheduler");
    return {};
}

}  // namespace ostrel::app

/*
 * Boots the gateway through a fixed list of phases and takes it down again. Each phase hands back
 * success or an error text, keeps what it builds in members that later phases use, and registers
 * teardown steps as it goes. Those steps run newest first, on a failed boot as well as on
 * shutdown, so a component is stopped before the ones it was built on. Between the two, observers
 * installed with the project repository react to saves of the project file: they stage the save in
 * source control and pass changed settings to the running components.
 */
#include "app/KestorBootstrap.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <string_view>
#include <thread>

#include <spdlog/spdlog.h>

#include "admin/DownloadManager.h"
#include "alarms/AlarmConfigReloader.h"
#include "alarms/AlarmManager.h"
#include "app/ImplicitLeases.h"
#include "app/RetentionBatches.h"
#include "app/RetentionWorker.h"
#include "app/StopRequest.h"
#include "app/SystemTagPublisher.h"
#include "app/WebAssetWarmup.h"
#include "app/WebSocketLiveAccess.h"
#include "security/AuditChain.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/ESignatureService.h"
#include "config/ConfigMigration.h"
#include "config/ConfigDocument.h"
#include "config/ProjectConfig.h"
#include "config/StagedFiles.h"
#include "core/TagGroup.h"
#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "core/TagQualityMonitor.h"
#include "drivers/DeviceConnectionManager.h"
#include "expressions/ExpressionEngine.h"
#include "historian/Historian.h"
#include "historian/HistorianFactory.h"
#include "loader/ConfigLoader.h"
#include "loader/KestorConfig.h"
#include "opcua_server/OpcUaServerEngine.h"
#include "notify/AlarmNotificationService.h"
#include "notify/AlarmWebhookDispatcher.h"
#include "notify/DeliveryDrivers.h"
#include "notify/MailSender.h"
#include "notify/SmsSender.h"
#include "maps/MapConfig.h"
#include "outbound/OutboundHttp.h"
#include "outbound/OutboundHttpSettings.h"
#include "admin/SecurityAdmin.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "reporting/ReportDistributor.h"
#include "reporting/ReportRunStore.h"
#include "reporting/SchedulerService.h"
#include "security/SecretStore.h"
#include "server/RestServer.h"
#include "server/StartupGate.h"
#include "tagapi/TagWritePipeline.h"
#include "server/config/OutboundHttpController.h"
#include "scriptdefs/BindingGraphCompiler.h"
#include "scripting/ScriptApi.h"
#include "scripting/ScriptEngine.h"
#include "scriptdefs/ScriptGraph.h"
#include "scriptdefs/ScriptGraphCompiler.h"
#include "source_control/ProjectRepository.h"
#include "source_control/UnstagedSaveJournal.h"
#include "websocket/WebSocketServer.h"
#include "platform/BoundedFileRead.h"
#include "platform/LogText.h"

namespace ostrel::app {

namespace fs = std::filesystem;

namespace {

// The project root holds the project file, its staging area and the repository.
fs::path projectRoot(const fs::path& projectFile) {
    // A bare file name such as 'ostrel_project.json' has an empty parent path; the working
    // directory is then named as '.', so that paths built from the root stay usable.
    const fs::path parent = projectFile.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The scan scheduler's view of the tag manager.
class TagManagerScanAccess : public core::IScanTagAccess {
public:
    // Holds a reference and owns nothing: the tag manager must outlive the TagGroupManager that is
    // given this adapter.
    explicit TagManagerScanAccess(core::TagManager& tags) : tags_(tags) {}
    std::optional<core::TagSample> readTag(const std::string& fullPath) override { return tags_.readTag(fullPath); }
    void setQuality(const std::string& fullPath, core::TagQuality quality) override {
        tags_.setQuality(fullPath, quality);
    }
    std::optional<std::int64_t> lastTagReadAt(const std::string& fullPath) override {
        return tags_.lastTagReadAt(fullPath);
    }

private:
    core::TagManager& tags_;
};

}  // namespace

KestorBootstrap::KestorBootstrap(CommandLineOptions options, config::DataPaths paths)
    : options_(std::move(options)), paths_(std::move(paths)) {}

KestorBootstrap::~KestorBootstrap() {
    try {
        // A destructor is noexcept by default, so an exception escaping from a teardown step would
        // end the process through std::terminate.
        requestShutdown();
    } catch (...) {
    }
}

std::optional<std::string> KestorBootstrap::run() {
    using Phase = PhaseResult (KestorBootstrap::*)();
    // The order follows what each phase uses. The historian exists before its tag subscriber is
    // wired, the script engine is created there before it is started, the tag groups exist before
    // the devices are handed them, and the alarm limits are applied before implicit leases are
    // worked out from them. Moving a phase also moves its teardown steps.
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
        // Teardown comes before the return, so the caller receives the error with the registered
        // steps already run.
        runTeardown();
        return error;
    }
    started_ = true;
    return std::nullopt;
}

void KestorBootstrap::requestShutdown() {
    // A second call does nothing. The flag is set only after the steps have run, so if they throw,
    // a later call tries again.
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
    // The api:: prefix is needed: without it the name finds this method itself, which would then
    // call itself without end.
    api::setStartupPhase(std::string(text));
}

void KestorBootstrap::warmWebAssets() {
    // The stop test is handed in as a callback, so a stop request can be noticed while the warm-up
    // runs.
    app::warmWebAssets(webRoot_, app::kWebAssetWarmupCap, [] { return stopRequested(); });
}

// Interrupted saves are recovered before anything reads the project file, the migration then
// rewrites it if needed with the secret store at hand, and only after that do ConfigLoader and
// ProjectConfig each read the result. An error at any of these steps ends the boot with its text.
KestorBootstrap::PhaseResult KestorBootstrap::loadProjectConfig() {
    // Node steps of binding transforms compile as soon as the first chain is read.
    scripting::setBindingGraphCompiler([](const nlohmann::json& graph, const std::string& name) {
        return scripting::ScriptGraphCompiler::compileBinding(scripting::parseScriptGraph(graph), name);
    });
    try {
        // The old store goes before the new one is built. A plain assignment would build the
        // second on the same file while the first still existed.
        secretStore_.reset();
        secretStore_ = std::make_unique<security::SecretsManager>(paths_.secretsFile.string());
    } catch (const std::exception& e) {
        return std::unexpected(std::format("secrets store unavailable: {}", e.what()));
    }
    const std::string projectFile = paths_.projectFile.string();
    spdlog::debug("[Kestor] Loading project configuration from {}", projectFile);

    const fs::path root = projectRoot(paths_.projectFile);
    const config::StagedRecoveryReport recovery = config::recoverStagedSaves(root);
    for (const auto& name : recovery.finished)
        spdlog::warn("[Kestor] Finished an interrupted project save of '{}'.", name);
    for (const auto& name : recovery.discarded)
        spdlog::warn("[Kestor] Discarded an unfinished project save (journal '{}'); the previous projects are intact.",
                     name);
    // One failed recovery stops the boot before the migration or a loader touches project files
    // whose state is unsettled. The message names the staging folder where the journal lies.
    if (!recovery.failures.empty()) {
        std::string text = "an interrupted project save could not be recovered:";
        for (const auto& failure : recovery.failures) text += " " + failure + ";";
        text += std::format(" the journal is under '{}'.", (root / ".ostrel-staging").string());
        return std::unexpected(text);
    }

    auto migration = config::migrateConfigFile(paths_.projectFile, secretStore_.get());
    if (!migration) return std::unexpected(std::format("project config migration failed: {}", migration.error()));
    for (const auto& note : migration->notes) {
        // The prefix of a note decides its log level; the rest of the notes are information.
        if (note.starts_with("WARNING")) spdlog::warn("[Kestor] {}", note);
        else spdlog::info("[Kestor] {}", note);
    }

    // On a first start the repository is opened after the default project
    // file exists, so that its first commit records that file.
    std::error_code ec;
    // Taken before ConfigLoader runs, since the loader can create the default file and the answer
    // would change. A file system error counts as not existing.
    const bool existed = fs::exists(paths_.projectFile, ec) && !ec;
    if (existed) openProjectRepository(migration->migrated);

    try {
        config_ = std::make_unique<loader::KestorConfig>(
            loader::ConfigLoader(projectFile, options_.allowMissingConfig).load());
    } catch (const std::exception& e) {
        return std::unexpected(std::format("ConfigLoader failed for '{}': {}", projectFile, e.what()));
    }
    spdlog::info("[Kestor] Configuration loaded successfully.");

    if (!existed) {
        openProjectRepository(false);
        // A repository created just now has the default file in its first commit. One that was
        // there before the file has not, so the file is staged separately.
        if (repository_ && !repository_->created()) {
            if (auto staged = repository_->stageAll(false); !staged)
                spdlog::warn("[Kestor] Source control could not record the default config: {}",
                             staged.error().message);
        }
    }

    projectConfig_ = std::make_unique<config::ProjectConfig>(config::ProjectConfig::load(paths_.projectFile));
    projectConfig_->setSecretResolver(secretStore_->resolver());
    // A missing file is accepted only with --allow-missing-config. An unparseable one always stops
    // the boot, so the gateway does not run on defaults while a damaged project lies on disk.
    switch (projectConfig_->status()) {
    case config::ProjectConfig::Status::Ok: spdlog::debug("[Kestor] Project config sections parsed."); break;
    case config::ProjectConfig::Status::Missing:
        if (!options_.allowMissingConfig)
            return std::unexpected(std::format(
                "Project config file '{}' not found and auto-create failed. Re-run with --allow-missing-config to "
                "start without one.",
                projectFile));
        spdlog::warn("[Kestor] Project config file '{}' not found — continuing with defaults (--allow-missing-config).",
                     projectFile);
        break;
    case config::ProjectConfig::Status::Unparseable:
        return std::unexpected(
            std::format("Project config file '{}' is unparseable: {}", projectFile, projectConfig_->errorText()));
    }

    projectConfig_->checkCredentialReferences();
    // Secrets that cannot be resolved do not stop the boot: their labels are joined into one
    // warning, and the phase still succeeds.
    if (const auto missing = projectConfig_->unresolvedSecretReferences(); !missing.empty()) {
        std::string labels;
        for (const auto& label : missing) labels += (labels.empty() ? "" : ", ") + label;
        spdlog::warn(
            "[Kestor] {} credential(s) reference secrets this gateway does not hold — those features are "
            "UNCONFIGURED, not broken: {}. This is what a config restored or cloned without its ostrel_secrets.json "
            "looks like. Re-enter them in Vestrin to store them here.",
            missing.size(), labels);
    }
    return {};
}

// Source control is optional. When the repository cannot be opened, the reason is logged and kept
// in sourceControlError_, and the boot goes on without it.
void KestorBootstrap::openProjectRepository(bool migrated) {
    const fs::path root = projectRoot(paths_.projectFile);
    auto opened = source_control::ProjectRepository::open(root, paths_.projectFile.filename().string(),
                                                          {"Ostrel Kestor", ""});
    unstagedSaves_.reset();
    if (opened) {
        repository_ = std::move(*opened);
        unstagedSaves_ = std::make_shared<source_control::UnstagedSaveJournal>(
            root, paths_.projectFile.filename().string());
        // A save the last run wrote but had not staged when it stopped.
        if (auto recovered = unstagedSaves_->recover(*repository_); !recovered)
            spdlog::warn("[Kestor] Source control could not record an interrupted project save: {}",
                         recovered.error().message);
        else if (!recovered->empty())
            spdlog::warn("[Kestor] Source control: recorded {} file(s) of a project save that was interrupted "
                         "before it was staged.",
                         recovered->size());
        if (repository_->created()) {
            // The first commit of a new repository already holds the migrated file, so a migration
            // needs staging of its own only in a repository that existed before.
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
    // Installed with or without a repository, because the write observer also carries saved
    // settings to the historian, the outbound sender, the maps and the alarms.
    installConfigWriteObserver();
    // The write observer captures this and a plain pointer to the repository, so it must be gone
    // before either is destroyed. Registered this early, the step runs late in the teardown, and
    // saves made during shutdown are still staged.
    teardownSteps_.add([] {
        config::setConfigWriteObserver({});
        config::setConfigSaveIntentObserver({});
        config::setConfigSaveFailedObserver({});
    });
}

nlohmann::json KestorBootstrap::readSavedProjectFile() const {
    try {
        // A file that cannot be read gives a null document instead of an exception, which would
        // otherwise surface in the middle of a save. Callers test is_object() before they use it.
        return config::readConfigRootFile(paths_.projectFile);
    } catch (const std::exception& e) {
        if (historian_)
            spdlog::warn("[Historian] Could not read the flush interval after a config save: {}",
                         platform::sanitizedForLog(e.what()));
        return nlohmann::json();
    }
}

void KestorBootstrap::reloadHistorianFlushInterval(const nlohmann::json& root) {
    if (!historian_ || !root.is_object()) return;
    try {
        const auto section = root.contains("historian") ? root.at("historian") : nlohmann::json();
        const auto ms = api::historianFlushIntervalFrom(section);
        // An unchanged interval is left alone, so a save that concerns other settings neither
        // resets the historian's interval nor writes a log line.
        if (!ms || *ms == historian_->flushIntervalMs()) return;
        historian_->setFlushIntervalMs(*ms);
        spdlog::info("[Historian] Flush interval set to {} ms.", historian_->flushIntervalMs());
    } catch (const std::exception& e) {
        spdlog::warn("[Historian] Could not read the flush interval after a config save: {}",
                     platform::sanitizedForLog(e.what()));
    }
}

void KestorBootstrap::installConfigWriteObserver() {
    // Runs on the saving thread, usually under the config write lock: it must
    // never take that lock. The repository takes its own mutex.
    config::setConfigSaveIntentObserver({});
    // Both observers are cleared first, so without a repository none from an earlier installation
    // stays behind with an old journal.
    config::setConfigSaveFailedObserver({});
    if (repository_ && unstagedSaves_) {
        // The journal brackets each save of the project file. The intent records its text and
        // tree, a failed save is struck off through saveDone, and a staged one through
        // savesStagedUpTo. If the process dies in between, the entry remains and
        // openProjectRepository recovers it at the next start.
        config::setConfigSaveIntentObserver([journal = unstagedSaves_, projectFile = paths_.projectFile](
                                                std::uint64_t save, const fs::path& path, std::string_view text,
                                                const std::vector<config::TreeFile>* tree) {
            std::error_code ec;
            // Asks whether both paths lead to the same file instead of comparing their text, so a
            // relative and an absolute spelling match. If the question itself fails, the save is
            // not recorded.
            if (fs::equivalent(path, projectFile, ec) && !ec) journal->recordSave(save, text, tree);
        });
        // What a failed save wrote is not taken in at the next start.
        config::setConfigSaveFailedObserver(
            [journal = unstagedSaves_](std::uint64_t save, const fs::path&) { journal->saveDone(save); });
    }
    // Crash tests stop a save of the project tree here, after its files and
    // before their staging.
    const char* pause = std::getenv("OSTREL_TEST_SAVE_PAUSE");
    const bool pauseBeforeStaging = pause && std::string_view(pause) == "unstaged";
    // The repository is captured as a plain pointer, so repository_ must stay in place while the
    // observer is installed; the journal is shared and keeps itself alive.
    config::setConfigWriteObserver([this, repository = repository_.get(), journal = unstagedSaves_,
                                    projectFile = paths_.projectFile,
                                    pauseBeforeStaging](const fs::path& written, bool treeChanged, std::uint64_t save) {
        std::error_code ec;
        // Writes of other files end here, before any reading or staging.
        if (!fs::equivalent(written, projectFile, ec) || ec) return;
        // Read and parsed once for everything below that follows the saved file.
        // Under the config write lock: a pipe or a huge file swapped in must not hold it.
        const nlohmann::json document = readSavedProjectFile();
        reloadHistorianFlushInterval(document);
        if (repository) {
            if (pauseBeforeStaging && treeChanged) {
                spdlog::warn("[Kestor] A config write is paused before its staging (OSTREL_TEST_SAVE_PAUSE).");
                // Waits at most 600 times 100 ms, one minute, and a stop request ends it early.
                for (int i = 0; i < 600 && !stopRequested(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // An earlier save whose staging failed may have left its tree unstaged.
            const bool withTree = treeChanged || (journal && journal->treeWrittenUpTo(save));
            // The journal is told only when staging succeeded. After a failure the entries stay,
            // so the next save includes the tree again or the next start recovers them.
            if (auto staged = repository->stageAll(withTree); !staged)
                spdlog::warn("[Kestor] Source control could not record a config write: {}", staged.error().message);
            else if (journal)
                journal->savesStagedUpTo(save);
        }
        // A save, restore or revert may have changed the outbound HTTP settings.
        if (document.is_object()) {
            // A section removed from the file is passed as null, not skipped, so that its removal
            // takes part in the comparison too.
            api::OutboundHttp::reloadIfChanged(document.contains("outboundHttp") ? document["outboundHttp"]
                                                                                  : nlohmann::json());
            // The tile proxy, the security headers and the pack delete read the cached map settings.
            api::takeUpMapSettings(document);
        }
        // The pointer is atomic because saves come in on other threads while the boot sets it and
        // the teardown clears it. It is null until buildAlarmManager has published a reloader, and
        // saves before that skip this step.
        if (auto* alarms = alarmReloaderForSaves_.load()) alarms->notify();
    });
}

// The phases below wait for the components of their own issues; each keeps its
// place in the order and its startup-gate text.

KestorBootstrap::PhaseResult KestorBootstrap::buildHistorian() {
    setStartupPhase("Starting historian");
    const config::HistorianSettings settings =
        projectConfig_ ? projectConfig_->historianSettings() : config::HistorianSettings{};
    // The previous historian is destroyed before the factory builds the next, so the two do not
    // exist side by side.
    historian_.reset();
    historian_ = historian::HistorianFactory::build(settings, paths_);
    // The provider reads the project file when it is called, so a changed retention takes effect
    // without a restart. It answers in hours: an effective 30 days gives 720. An unreadable
    // setting gives nullopt, which is distinct from zero.
    historian_->setRetentionProvider([projectFile = paths_.projectFile]() -> std::optional<std::int32_t> {
        const auto days = historian::readRetentionDays(projectFile);
        if (!days) return std::nullopt;
        return historian::effectiveRetentionDays(*days) * 24;
    });
    bool started = false;
    {
        // A stop asked meanwhile cuts the connections' opens short, so the start does not wait out each
        // server or resolver that does not answer; the teardown's stop follows.
        const StopListener onStop([registry = historian_->registry()] {
            if (registry) registry->stopAhead();
        });
        // The start runs inside the listener's scope, so a stop request can reach the registry
        // during the start and the listener is gone right after it.
        started = historian_->start();
    }
    if (!started) return std::unexpected("Historian failed to start.");
    spdlog::info("[Historian] Historian started with DatabaseConnectionRegistry.");
    teardownSteps_.add([this] {
        if (historian_) historian_->stop();
    });
    return {};
}

void KestorBootstrap::cancelDatabaseStatements() {
    if (!historian_) return;
    // Called before the script engine is stopped, so that a script blocked in a statement can
    // return. Without a historian or a registry there is nothing to cancel.
    if (auto* registry = historian_->registry()) registry->cancelCallerStatements();
}

KestorBootstrap::PhaseResult KestorBootstrap::wireCoreSubscribers() {
    // Later phases add their tag-change subscribers to subscriptionIds_.
    teardownSteps_.add([this] {
        // Both subscriptions hold plain pointers to the script engine and the historian. Run
        // newest first, this step comes after the script engine has stopped and before the
        // historian does, so changes made in the meantime can still be recorded.
        if (config_ && config_->tagManager)
            for (const auto id : subscriptionIds_) config_->tagManager->unsubscribe(id);
        subscriptionIds_.clear();
    });
    core::TagManager* tags = config_ ? config_->tagManager.get() : nullptr;
    // Built even without a tag manager, because startScriptEngine uses scriptEngine_ without a
    // null test.
    scriptEngine_ = std::make_unique<scripting::ScriptEngine>(tags, nullptr);
    scriptEngine_->setHistorian(historian_.get());
    if (config_) {
        scriptEngine_->loadScripts(config_->scripts);
        std::vector<scripting::ProjectScriptSource> projectScripts;
        for (const auto& [name, body] : config_->projectScripts) projectScripts.push_back({name, body});
        scriptEngine_->queueProjectScripts(std::move(projectScripts));
    }
    if (tags) {
        scripting::ScriptEngine* engine = scriptEngine_.get();
        subscriptionIds_.push_back(tags->subscribeAll([engine](const core::TagChangeEvent& e) { engine->onTagChange(e); }));
    }
    // History wiring needs both sides. The script engine is subscribed above this return, so it
    // receives tag changes even without a historian.
    if (!tags || !historian_) return {};
    historian::Historian* recorder = historian_.get();
    subscriptionIds_.push_back(tags->subscribeAll([recorder](const core::TagChangeEvent& e) { recorder->onTagChange(e); }));
    spdlog::debug("[Kestor] Tag change subscribers wired for historian and script engine.");
    recorder->setSnapshotProvider([tags](const std::string& path) { return tags->historySnapshot(path); });
    tags->setHistoryRoutingCallback(
        [recorder](const core::HistoryRoutingChange& change) { recorder->onRoutingChange(change); });
    // Comes after the callback is set: the tag manager was loaded with the configuration, before
    // anyone listened, and routes republished earlier would have had no receiver.
    tags->republishHistoryRouting();
    teardownSteps_.add([this] {
        if (config_ && config_->tagManager) config_->tagManager->setHistoryRoutingCallback({});
        if (historian_) historian_->setSnapshotProvider({});
    });
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::startScriptEngine() {
    setStartupPhase("Starting script engine");
    // The one guarded sender for scripts and alarm webhooks.
    outboundHttp_ = std::make_shared<api::OutboundHttp>(api::OutboundPolicy{});
    // The audit logger must be opened before the setters below take its plain pointer, which would
    // otherwise still be null.
    openAuditLogger();
    outboundHttp_->setSecretStore(secretStore_.get());
    outboundHttp_->setAuditLogger(auditLogger_.get());
    api::OutboundHttpController::setOutboundHttp(outboundHttp_.get());
    api::OutboundHttpController::setSecretStore(secretStore_.get());
    const nlohmann::json document = projectConfig_ ? projectConfig_->root() : nlohmann::json::object();
    api::applyOutboundHttpSettings(document.is_object() && document.contains("outboundHttp") ? document["outboundHttp"]
                                                                                          : nlohmann::json());
    // Registered before the script engine's own step, so at teardown the sender stops after the
    // engine, and running scripts do not lose it first.
    teardownSteps_.add([this] {
        if (outboundHttp_) outboundHttp_->stop();
        api::OutboundHttpController::setOutboundHttp(nullptr);
    });

    const auto scripting = projectConfig_ ? projectConfig_->scriptingSettings() : config::ScriptingSettings{};
    scriptEngine_->setSandboxEnabled(scripting.sandbox);
    scriptEngine_->setLegacyImports(scripting.legacyImports);
    // No sandboxed script reads the gateway's own files: secrets, accounts, keys, databases.
    scriptEngine_->setProtectedPaths({paths_.dataDir.string(), paths_.secretsFile.string(), paths_.usersFile.string(),
                                      paths_.refreshTokensFile.string(), paths_.certsDir.string()});
    if (!scripting.sandbox)
        spdlog::warn(
            "[ScriptEngine] scripting.sandbox=false — scripts run with FULL builtins (os/subprocess/open/eval "
            "available). Only use on fully trusted projects.");
    // The ScriptApi setters are static and apply to the whole process, not to this engine. They
    // are set before start(), and the teardown below takes the pointers back.
    scripting::ScriptApi::setAllowRawNonQuery(scripting.allowRawNonQuery);
    if (scripting.allowRawNonQuery)
        spdlog::warn(
            "[ScriptEngine] scripting.allowRawNonQuery=true — scripts may execute INSERT/UPDATE/DELETE via "
            "ostrel.db.run_non_query (audited).");
    scripting::ScriptApi::setAuditLogger(auditLogger_.get());
    scripting::ScriptApi::setOutboundHttp(outboundHttp_);
    buildMailSender();
    // Comes last because sandbox, imports, protected paths, audit logger and sender must be in
    // place before a script can run. A failed start still leaves the sender's teardown step
    // registered.
    if (!scriptEngine_->start()) return std::unexpected(std::string("ScriptEngine failed to start."));
    spdlog::info("[ScriptEngine] ScriptEngine started (sandbox {}).", scripting.sandbox ? "ON" : "OFF");
    teardownSteps_.add([this] {
        // A script waiting on a database server is not held there.
        cancelDatabaseStatements();
        // The engine is stopped before the services are withdrawn, so that its scripts do not find
        // them gone while they are still running.
        if (scriptEngine_) scriptEngine_->stop();
        scripting::ScriptApi::detachOutboundHttp(outboundHttp_.get());
        scripting::ScriptApi::setAlarmManager(nullptr);
        scripting::ScriptApi::setAuditLogger(nullptr);
        scripting::ScriptApi::setTagWriteServices(nullptr, nullptr);
    });
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::startSystemTagPublisher() {
    // Without a tag manager there is nowhere to publish, and the phase succeeds with no publisher.
    // loadDevices tests for that before it connects the device status.
    if (!config_ || !config_->tagManager) return {};
    systemTagPublisher_ = std::make_unique<SystemTagPublisher>(*config_->tagManager, paths_.systemDb,
                                                               std::chrono::seconds(1), std::chrono::seconds(5),
                                                               std::chrono::milliseconds(1000));
    systemTagPublisher_->start();
    teardownSteps_.add([this] {
        if (systemTagPublisher_) systemTagPublisher_->stop();
    });
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::buildTagGroupManager() {
    setStartupPhase("Starting tag engine");
    tagGroupManager_ = std::make_unique<core::TagGroupManager>();
    core::ExpressionEngine* expressions = nullptr;
    if (config_) {
        if (config_->tagManager)
            tagGroupManager_->setTagAccess(std::make_shared<TagManagerScanAccess>(*config_->tagManager));
        tagGroupManager_->setTagRegistry(config_->deviceTagRegistry.get());
        expressions = config_->expressionEngine.get();
    }

    const nlohmann::json document = projectConfig_ ? projectConfig_->root() : nlohmann::json::object();
    const auto groups = core::parseTagGroups(document);
    // A faulty group stops the boot, where a faulty alarm section only warns: without valid groups
    // there is no scan schedule to run.
    if (!groups)
        return std::unexpected(
            "Tag group configuration is invalid — refusing to start. See the preceding [ConfigLoader] error for the "
            "specific group/reason.");
    tagGroupManager_->load(*groups, core::collectTagGroupAssignments(document));

    // Keeps 'cannot be evaluated' apart from 'off': no engine or no value gives nullopt, a result
    // of 0 gives false, and anything else, such as 0.5 or -1, gives true.
    tagGroupManager_->setDrivingEvaluator([expressions](const std::string& expression) -> std::optional<bool> {
        if (!expressions) return std::nullopt;
        const auto value = expressions->evaluateStandalone(expression);
        if (!value) return std::nullopt;
        return *value != 0.0;  // NaN counts as on
    });
    // The link goes both ways: the group manager evaluates through the engine, and the engine
    // holds a plain pointer back to the group manager.
    if (expressions) expressions->setTagGroupManager(tagGroupManager_.get());
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::loadDevices() {
    setStartupPhase("Starting device connections");
    deviceManager_.reset();
    deviceManager_ = std::make_unique<drivers::DeviceConnectionManager>();
    if (config_) deviceManager_->setTagRegistry(config_->deviceTagRegistry.get());
    deviceManager_->setCertificateFolder(paths_.certsDir);
    if (secretStore_) {
        deviceManager_->setSecretResolver(
            [resolve = secretStore_->resolver()](const std::string& name) { return resolve(name); });
    }
    // Registry, certificate folder and secret resolver are set before this call because load()
    // already starts connections. The callback lets a stop request cut the loading short.
    deviceManager_->load(paths_.projectFile.string(), [] { return stopRequested(); });

    // Devices without their secrets are listed in one warning and do not stop the boot.
    if (const auto missing = deviceManager_->unresolvedSecretDevices(); !missing.empty()) {
        std::string names;
        for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
        spdlog::warn(
            "[Kestor] {} device connection(s) reference secrets this gateway does not hold — those devices are "
            "UNCONFIGURED, not broken: {}. Re-enter their credentials in Vestrin to store them here.",
            missing.size(), names);
    }

    // Connections started by load() subscribe their tags once the tag manager arrives.
    if (config_ && config_->tagManager) {
        // The shared pointer has a deleter that does nothing: config_ stays the sole owner.
        // Holding a copy does not keep the tag manager alive, so the devices must be shut down
        // before config_ goes.
        sharedTagManager_ = std::shared_ptr<core::TagManager>(config_->tagManager.get(), [](core::TagManager*) {});
        deviceManager_->setTagManager(sharedTagManager_);
    }
    if (tagGroupManager_) deviceManager_->setTagGroupManager(tagGroupManager_.get());

    teardownSteps_.add([this] {
        if (deviceManager_) deviceManager_->shutdown();
    });
    if (systemTagPublisher_) {
        // The source looks deviceManager_ up on each call and answers with an empty list when
        // there is none. Its removal is registered after the device shutdown, so it runs before it
        // and the publisher does not query devices that are closing.
        systemTagPublisher_->setDeviceStatusSource([this] {
            return deviceManager_ ? deviceManager_->commsStatuses() : std::vector<core::DeviceCommsStatus>{};
        });
        teardownSteps_.add([this] {
            if (systemTagPublisher_) systemTagPublisher_->setDeviceStatusSource({});
        });
    }
    // Newest first at shutdown: the scan scheduler stops before the devices disconnect.
    teardownSteps_.add([this] {
        if (tagGroupManager_) tagGroupManager_->stop();
    });
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::buildAlarmManager() {
    setStartupPhase("Loading alarms");
    // Saves lose the pointer first, then the reloader goes, then the alarm manager the reloader
    // refers to. Any other order would leave one of them pointing at a destroyed object.
    alarmReloaderForSaves_.store(nullptr);
    alarmReloader_.reset();
    alarmManager_.reset();
    alarmManager_ = std::make_unique<core::AlarmManager>(paths_.alarmsDb.string());
    core::AlarmManager* alarms = alarmManager_.get();
    const bool projectLoaded = projectConfig_ && projectConfig_->status() == config::ProjectConfig::Status::Ok;
    std::optional<nlohmann::json> document;
    if (projectLoaded) {
        try {
            // If reading fails, document stays empty and no implicit leases are taken below. If
            // only applyConfig fails, the document is kept and the leases for history are still
            // collected.
            document = config::loadConfigDocument(paths_.projectFile);
            alarms->applyConfig(*document);
        } catch (const std::exception& e) {
            spdlog::warn("[AlarmManager] Could not load alarm configs from project JSON: {}",
                         platform::sanitizedForLog(e.what()));
        }
    }
    alarmEvents_ = std::make_shared<AlarmEventRelay>();
    // Set before the tag manager gets to know the alarm manager, so alarms raised by the
    // evaluation below already reach the relay, which holds them until a sink is opened.
    alarms->setEventCallback([relay = alarmEvents_](const core::AlarmRecord& record) { relay->deliver(record); });
    if (config_ && config_->tagManager) {
        config_->tagManager->setAlarmManager(alarms);
        // Values restored or read before now (memory tags, a device's first report) were stored
        // with no manager to judge them: a limit they already cross raises now, and an alarm
        // re-attached from the journal whose value came back while the gateway was down clears.
        for (const auto& path : alarms->configuredTagPaths()) {
            // Each tag has its own try block, so one value that cannot be judged does not keep the
            // remaining tags from being evaluated.
            try {
                config_->tagManager->evaluateAlarmsNow(path);
            } catch (const std::exception& e) {
                spdlog::warn("[AlarmManager] Could not evaluate the current value of {}: {}",
                             platform::sanitizedForLog(path), platform::sanitizedForLog(e.what()));
            }
        }
    }

    const fs::path projectFile = paths_.projectFile;
    if (alarmRetention_) alarmRetention_->stop();
    alarmRetention_ = std::make_unique<RetentionWorker>(
        "AlarmManager",
        [projectFile, alarms] {
            const auto days = readRetentionDays(projectFile, "alarms", "journalRetentionDays", 365);
            // An unreadable setting or a period of zero or less turns pruning off for this run,
            // and false reports that no work is left.
            if (!days || *days <= 0) return false;
            // Nanoseconds divided by 100 give ticks of 100 ns, the unit in which shelving also
            // reckons its times.
            const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count() /
                                     100;
            // The cast makes the whole product 64-bit. 365 days are 31,536,000 seconds or
            // 315,360,000,000,000 ticks, far beyond 32 bits.
            const std::int64_t cutoff = now - std::int64_t(*days) * 86'400 * 10'000'000;
            std::uint64_t total = 0;
            const bool more = runRetentionBatches(
                [&] { return static_cast<std::uint64_t>(alarms->pruneJournalBatch(cutoff, 500)); }, 250, total);
            if (total > 0)
                spdlog::info("[AlarmManager] Journal retention removed {} closed alarm(s) older than {} day(s).", total,
                             *days);
            return more;
        },
        600000, 1000, 60000);
    alarmRetention_->start();
    teardownSteps_.add([this] {
        if (alarmRetention_) alarmRetention_->stop();
    });
    teardownSteps_.add([this] {
        // Tag values stop being judged before the event callback is taken away. This step runs
        // before the one that stops retention, since it was registered later.
        if (config_ && config_->tagManager) config_->tagManager->setAlarmManager(nullptr);
        if (alarmManager_) alarmManager_->setEventCallback({});
    });

    // Project saves re-apply the limits off the saving thread.
    core::TagManager* tags = config_ ? config_->tagManager.get() : nullptr;
    // The reloader reads the project file afresh through its loader callback and judges tags again
    // through the second one, which does nothing without a tag manager.
    alarmReloader_ = std::make_unique<core::AlarmConfigReloader>(
        *alarms, [projectFile] { return config::loadConfigDocument(projectFile); },
        [tags](const std::string& path) {
            if (tags) tags->evaluateAlarmsNow(path);
        });
    // Published only once the reloader is complete, because from here on a save on another thread
    // may call notify() on it.
    alarmReloaderForSaves_.store(alarmReloader_.get());
    teardownSteps_.add([this] { alarmReloaderForSaves_.store(nullptr); });

    // Runs after the limits were applied, since hasAlarmConfig answers from them, and after the
    // tag groups were loaded in their own phase.
    if (tagGroupManager_ && document)
        collectImplicitLeases(*document, *tagGroupManager_,
                              [alarms](const std::string& path) { return alarms->hasAlarmConfig(path); });
    return {};
}

KestorBootstrap::PhaseResult KestorBootstrap::startSchedulerAndMail() {
    setStartupPhase("Starting report scheduler");
    startNotifications();
    startReportScheduler();
    // The teardown runs newest first: shutdown scripts run while everything they may use still works.
    teardownSteps_.add([this] {
        if (scriptEngine_) scriptEngine_->runShutdownScripts();
    });
    return {};
}

void KestorBootstrap::startReportScheduler() {
    // Delivery limits: the saved ones now, every change from the administration API later.
    const auto toLimits = [](const admin::ReportDeliveryLimits& saved) {
        // The administration and the reporting side have separate limit types; the values are
        // passed by position, so the order of the fields matters.
        return reporting::ReportDeliveryLimits{saved.maxRecipientsPerReport, saved.maxDeliveriesPerHour};
    };
    try {
        // Limits that cannot be parsed leave the distributor's current ones in force, and the
        // scheduler starts all the same.
        reporting::ReportDistributor::setLimits(toLimits(admin::parseReportDeliveryLimits(
            projectConfig_ ? projectConfig_->root() : nlohmann::json::object())));
    } catch (const std::exception& e) {
        spdlog::warn("[SchedulerService] Report delivery limits not read: {}", platform::sanitizedForLog(e.what()));
    }
    admin::setReportLimitsListener(
        [toLimits](const admin::ReportDeliveryLimits& limits) { reporting::ReportDistributor::setLimits(toLimits(limits)); });
    teardownSteps_.add([] { admin::setReportLimitsListener({}); });

    std::string historyDb;
    // A target is passed on only when the default connection is SQLite. For other backends
    // historyDb stays empty, and the scheduler has the historian itself from setHistorian.
    if (historian_ && historian_->registry() && historian_->registry()->backendTypeOf("default") == "SQLite")
        historyDb = historian_->registry()->targetOf("default");
    // A scheduler from an earlier call is stopped and destroyed before its successor is built, so
    // the two do not run the same reports.
    if (scheduler_) scheduler_->stop();
    scheduler_.reset();
    scheduler_ = std::make_unique<reporting::SchedulerService>(paths_.projectFile.string(), historyDb,
                                                               auditLogger_.get());
    scheduler_->setMailSender(mailSender_.get());
    scheduler_->setHistorian(historian_.get());
    scheduler_->setTagManager(config_ ? config_->tagManager.get() : nullptr);
    scheduler_->setScriptEngine(scriptEngine_.get());
    scheduler_->setRunStore(reportRunStore_.get());
    reporting::DeliveryContext delivery;
    delivery.reportOutputDir = paths_.reportOutputDir;
    // Without a secret store the resolver is left as an empty function.
    if (secretStore_) delivery.secretResolver = secretStore_->resolver();
    delivery.knownHostsFile = paths_.dataDir / "ssh_known_hosts";
    scheduler_->setDeliveryContext(std::move(delivery));
    // Started after all the setters, so the first due report finds its services. The scheduler
    // holds plain pointers to them, and its stop step, registered later than theirs, runs before
    // they are stopped.
    scheduler_->start();
    spdlog::info("[SchedulerService] Started.");
    teardownSteps_.add([this] {
        if (scheduler_) scheduler_->stop();
    });
}

}  // namespace ostrel::app

// The bootstrap's web server phases: launch with the startup gate closed,
// wire the API, open the gate.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "admin/DownloadManager.h"
#include "ai/AiService.h"
#include "ai/ScriptAskService.h"
#include "ai/proposals/ProposalService.h"
#include "ai/tools/ReadTools.h"
#include "alarms/AlarmManager.h"
#include "app/KestorBootstrap.h"
#include "discovery/DeviceDiscovery.h"
#include "app/WebServerLaunch.h"
#include "app/SystemTagPublisher.h"
#include "app/WebSocketLiveAccess.h"
#include "udt/UdtManager.h"
#include "app/StopRequest.h"
#include "config/DataPaths.h"
#include "config/ProjectConfig.h"
#include "core/KestorServices.h"
#include "reporting/ReportRunStore.h"
#include "trends/UserPreferenceStore.h"
#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "core/TagPolicyApplier.h"
#include "core/TagQualityMonitor.h"
#include "drivers/DeviceConnectionManager.h"
#include "expressions/ExpressionEngine.h"
#include "loader/KestorConfig.h"
#include "opcua_server/OpcUaServerConfig.h"
#include "opcua_server/OpcUaServerEngine.h"
#include "platform/ExecutablePath.h"
#include "platform/Version.h"
#include "security/AuditChain.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/ESignatureService.h"
#include "security/SecretStore.h"
#include "server/RestServer.h"
#include "server/auth/SessionController.h"
#include "server/StartupGate.h"
#include "tls/TlsCertificate.h"
#include "server/ws/WsShim.h"
#include "server/config/ConfigController.h"
#include "server/tags/TagController.h"
#include "server/projects/ProjectController.h"
#include "server/tags/TransformController.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagWritePipeline.h"
#include "websocket/WebSocketServer.h"
#include "scripting/ScriptApi.h"
#include "scripting/ScriptEngine.h"
#include "platform/LogText.h"

namespace ostrel::app {

namespace fs = std::filesystem;

// Settles everything that can be refused, web root and certificate, before a thread exists, so
// those failures just return a message. Only then does the server start on its own thread, and
// this call waits until it listens or has failed.
KestorBootstrap::PhaseResult KestorBootstrap::launchServer() {
    spdlog::info(
        "[Kestor] Kestor starting API server (startup gate closed). Send SIGINT/SIGTERM (or Ctrl+C) to stop.");
    const config::GatewaySettings settings = config::ProjectConfig::load(paths_.projectFile).gatewaySettings();
    api::RestServerConfig options;

    // With the error_code overload an unreadable path counts as "not a directory", and the search
    // goes on to the next candidate where an exception would end the start.
    const auto isDirectory = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_directory(fs::status(p, ec)) && !ec;
    };
    // The directory test is passed in as a function, so the choice itself is made in
    // resolveWebRoot. The switch below only logs where the path came from; the path is taken over
    // in every case.
    const WebRoot root = resolveWebRoot(options_.webDist.string(),
                                        config::getEnvironmentVariable("OSTREL_WEB_DIST").value_or(""),
                                        settings.webDistPath, platform::executableDirectory(), isDirectory);
    switch (root.source) {
    case WebRootSource::CommandLine:
        spdlog::info("[Kestor] --web-dist override: {}", platform::sanitizedForLog(root.path));
        break;
    case WebRootSource::Environment:
        spdlog::info("[Kestor] OSTREL_WEB_DIST override: {}", platform::sanitizedForLog(root.path));
        break;
    case WebRootSource::Config:
        spdlog::info("[Kestor] Web root from config: {}", platform::sanitizedForLog(root.path));
        break;
    case WebRootSource::InstallLayout:
        spdlog::info("[Kestor] Web root '{}' not found; using the install layout beside the executable: {}",
                     platform::sanitizedForLog(settings.webDistPath), platform::sanitizedForLog(root.path));
        break;
    }
    options.webDistPath = root.path;
    webRoot_ = root.path;

    options.port = settings.port;
    options.bindAddress = settings.bindAddress;
    options.configPath = paths_.projectFile.string();
    options.logPath = paths_.logFile.string();
    options.uploadPath = paths_.uploadsDir.string();
    options.httpsPort = settings.httpsPort;
    options.tlsCertPath = settings.tlsCertPath.empty() ? (paths_.certsDir / "kestor.crt").string() : settings.tlsCertPath;
    options.tlsKeyPath = settings.tlsKeyPath.empty() ? (paths_.certsDir / "kestor.key").string() : settings.tlsKeyPath;
    // One configured path is enough. With only tlsCertPath set, the key falls back to kestor.key
    // in the certs directory, yet the pair counts as the operator's: it is checked and no
    // certificate is generated over it.
    options.tlsPairConfigured = !settings.tlsCertPath.empty() || !settings.tlsKeyPath.empty();
    options.tlsDisable = settings.tlsDisable;
    options.httpsIdleTimeoutSeconds = static_cast<std::uint32_t>(settings.httpsIdleTimeoutSeconds);
    options.httpsMaxConnections = static_cast<std::uint32_t>(settings.httpsMaxConnections);
    options.httpsMaxConnectionsPerAddress = static_cast<std::uint32_t>(settings.httpsMaxConnectionsPerAddress);
    options.httpDisable = settings.httpDisable;
    options.devMode = settings.devMode;
    options.devOrigin = settings.devOrigin;

    // Either setting is enough to skip the certificate work, so no key is read or made. The two
    // other branches must leave a usable pair behind or fail the start.
    if (options.tlsDisable || options.devMode) {
        spdlog::warn(
            "[Kestor] Transport encryption is OFF ({}). Plain HTTP only — ensure a TLS-terminating proxy or a "
            "trusted, segmented network.",
            options.tlsDisable ? "kestor.tlsDisable=true" : "devMode");
    } else if (options.tlsPairConfigured) {
        // The operator's files are never touched, whatever is wrong with them.
        if (auto problem = tls::configuredCertificateProblem(options.tlsCertPath, options.tlsKeyPath)) {
            return std::unexpected("The TLS certificate configured in kestor.tlsCertPath/tlsKeyPath cannot be used: " +
                                   *problem + ". Fix or replace those files, or remove both settings to have Kestor "
                                   "make its own certificate; the configured files were left unchanged.");
        }
        spdlog::info("[Kestor] TLS enabled with the configured certificate '{}'.",
                     platform::sanitizedForLog(options.tlsCertPath));
        if (auto fp = tls::certificateFingerprint(options.tlsCertPath)) {
            spdlog::info("[Kestor] HTTPS certificate SHA-256 fingerprint: {}", *fp);
        }
    } else {
        // Reached only when neither path was configured, so what is created lies in Kestor's own
        // certs directory. A failure ends the start with a message; it does not fall back to plain
        // HTTP.
        if (!tls::ensureSelfSignedCertificate(options.tlsCertPath, options.tlsKeyPath)) {
            return std::unexpected("TLS certificate could not be generated at '" +
                                   platform::sanitizedForLog(options.tlsCertPath) +
                                   "'. Fix the certs directory permissions, configure kestor.tlsCertPath/tlsKeyPath, "
                                   "or set kestor.tlsDisable=true to run behind a TLS-terminating proxy.");
        }
        spdlog::info("[Kestor] TLS enabled by default — HTTPS cert ready at '{}'.",
                     platform::sanitizedForLog(options.tlsCertPath));
        // The fingerprint is for the log only, so failing to read it does not count as an error.
        if (auto fp = tls::certificateFingerprint(options.tlsCertPath)) {
            spdlog::info("[Kestor] HTTPS certificate SHA-256 fingerprint: {}", *fp);
        }
    }

    // The options are moved away here; anything that reads them, such as the certificate messages
    // above, has to come earlier.
    restServer_ = std::make_unique<api::RestServer>(std::move(options));
    // Cleared before the thread starts, or stopServer would take this server for one already
    // stopped and return without doing anything.
    serverStopped_ = false;
    api::RestServer* server = restServer_.get();
    // An exception leaving a thread's function would terminate the process. Both handlers turn it
    // into a stop request, so the ordinary shutdown runs. The thread uses a raw pointer, so
    // restServer_ may be reset only after a join.
    serverThread_ = std::jthread([server] {
        try {
            server->start();
        } catch (const std::exception& e) {
            spdlog::critical("[RestServer] start() threw: {} — requesting shutdown.",
                             platform::sanitizedForLog(e.what()));
            signalStopRequested();
        } catch (...) {
            spdlog::critical("[RestServer] start() threw unknown exception — requesting shutdown.");
            signalStopRequested();
        }
    });
    if (restServer_->waitUntilStarted() != 1) {
        // A server that never listened fails start-up; it is not a stop.
        serverThread_.join();
        // Copied out before the reset destroys the server that reports it. No teardown step is
        // registered yet on this path, so the join and the reset are done right here.
        const std::string why = restServer_->startFailure();
        restServer_.reset();
        return std::unexpected("Web server did not start: " + why);
    }
    teardownSteps_.add([this] { stopServer(); });
    return {};
}

// Builds in order of dependence: the WebSocket server, tag and alarm wiring, signatures, write
// pipeline, OPC UA, then the bundle of services for the routes, and finally the hooks that need
// the activated routes. Most members are optional and are passed on as null when absent. The
// startup gate stays closed throughout.
KestorBootstrap::PhaseResult KestorBootstrap::buildApiLayer() {
    setStartupPhase("Starting API services");
    core::TagManager* tags = config_ ? config_->tagManager.get() : nullptr;
    // A project object may exist without having loaded properly, so policies and bindings are
    // taken from it only when its status is Ok.
    const bool projectLoaded = projectConfig_ && projectConfig_->status() == config::ProjectConfig::Status::Ok;

    // Members are declared so that the WebSocket server goes before the tag
    // manager, the account manager and the tag-group manager it points at.
    liveAccess_.reset();
    // liveAccess_ was built on a reference to the old server, so it had to go first. The explicit
    // reset also ends the old server before a new one is constructed.
    webSocketServer_.reset();
    webSocketServer_ = std::make_unique<api::WebSocketServer>(tags, authManager_.get());
    api::WebSocketServer* ws = webSocketServer_.get();
    liveAccess_ = std::make_unique<WebSocketLiveAccess>(*ws);
    // The expression engine's trailing thread publishes tag changes that reach the WebSocket
    // server; it ends before the web layer goes.
    teardownSteps_.add([this] {
        if (config_ && config_->expressionEngine) config_->expressionEngine->stopTrailing();
    });
    if (auditLogger_) {
        security::AuditLogger* audit = auditLogger_.get();
        ws->setAuditSink([audit](const std::string& user, const std::string& role, const std::string& action,
                                 const std::string& target, const std::string& result, const std::string& address) {
            audit->log(user, role, action, target, result, address);
        });
    }
    if (tagGroupManager_) ws->setTagGroupManager(tagGroupManager_.get());
    // Handed over as functions and not as values, so each check sees the access policy in force at
    // that moment, also after a reload.
    ws->setTagReadPolicy([](const std::string& path) { return api::isTagPublicRead(path); },
                         [](const nlohmann::json& document) { api::reloadTagAccessPolicy(document); },
                         [] { return api::anonymousRuntimeEnabled(); });
    ws->setTagPolicyGeneration([] { return api::tagAccessPolicyGeneration(); });

    if (tags) {
        // The general rate is set first, and the policies of the individual tags are applied over
        // it.
        if (projectConfig_) tags->setDefaultWriteRate(projectConfig_->gatewaySettings().maxTagWritesPerSec);
        if (projectLoaded) core::applyTagPolicies(projectConfig_->root(), *tags, nullptr, nullptr);
    }
    if (projectLoaded) {
        ws->loadBindingRegistry(projectConfig_->root());
        ws->reloadPolicy(projectConfig_->root());
    }
    api::WsShim::setServer(ws);

    if (tags) {
        teardownSteps_.add([this] {
            if (config_ && config_->tagManager) config_->tagManager->driveOutputsToSafeState("");
        });
        // The subscriber phase's teardown step unsubscribes every id of this list.
        subscriptionIds_.push_back(tags->subscribeAll([ws](const core::TagChangeEvent& e) { ws->onTagChange(e); }));

        // The old monitor is stopped before the assignment below destroys it.
        if (qualityMonitor_) qualityMonitor_->stop();
        qualityMonitor_ = std::make_unique<core::TagQualityMonitor>(tags);
        core::TagQualityMonitor* monitor = qualityMonitor_.get();
        // The id is not added to subscriptionIds_, so this step has to unsubscribe it. It does so
        // before stopping the monitor, and no tag change is then sent to a stopped one.
        const auto id = tags->subscribeAll([monitor](const core::TagChangeEvent& e) { monitor->onTagChange(e); });
        teardownSteps_.add([this, id] {
            if (config_ && config_->tagManager) config_->tagManager->unsubscribe(id);
            if (qualityMonitor_) qualityMonitor_->stop();
        });
        // Same policies a second time: the first call had no monitor to pass, since it did not
        // exist yet.
        if (projectLoaded) core::applyTagPolicies(projectConfig_->root(), *tags, nullptr, monitor);
    }

    if (scriptEngine_) {
        ws->setScriptEngine(scriptEngine_.get());
        api::TransformController::setScriptEngine(scriptEngine_.get());
        api::ProjectController::setScriptEngine(scriptEngine_.get());
        scriptEngine_->setScriptErrorListener([ws](const std::string& script, const std::string& message) {
            ws->broadcastScriptError(script, message);
        });
        // The listener captured a raw pointer to the WebSocket server, so the engine has to drop
        // it, and the controllers the engine, before those objects go.
        teardownSteps_.add([this] {
            if (scriptEngine_) scriptEngine_->setScriptErrorListener({});
            if (webSocketServer_) webSocketServer_->setScriptEngine(nullptr);
            api::TransformController::setScriptEngine(nullptr);
            api::ProjectController::setScriptEngine(nullptr);
        });
    }
    scripting::ScriptApi::setAuditLogger(auditLogger_.get());
    scripting::ScriptApi::setTagWriteServices(authManager_.get(), tagGroupManager_.get());
    scripting::ScriptApi::setAlarmManager(alarmManager_.get());
    teardownSteps_.add([] { scripting::ScriptApi::setAlarmManager(nullptr); });

    if (alarmManager_) {
        // Alarm events reach the WebSocket clients, and the notification service once it exists.
        alarmManager_->setEventCallback([ws, relay = alarmEvents_](const core::AlarmRecord& record) {
            if (ws) ws->broadcastAlarmEvent(record);
            // The relay is captured by value and shared with the notification phase, which opens
            // it later; the callback itself need not change when the service appears.
            if (relay) relay->deliver(record);
        });
        ws->setAlarmManager(alarmManager_.get());
        teardownSteps_.add([this] {
            if (webSocketServer_) webSocketServer_->setAlarmManager(nullptr);
        });
    }

    // Components join the bundle as their phases come to build them.
    if (auto failed = setUpESignatures(); !failed) return failed;
    // Built after the signature service, which takes the account manager and the logger in its
    // constructor and gets the pipeline by a setter afterwards. Without that second step its
    // writes would have no pipeline.
    tagWritePipeline_ = std::make_unique<api::TagWritePipeline>(
        api::TagWriteServices{tags, authManager_.get(), auditLogger_.get(), tagGroupManager_.get()});
    if (eSignatureService_) eSignatureService_->setWritePipeline(tagWritePipeline_.get());
    startOpcUaServer(projectLoaded);
    // Holds plain pointers, many of which may be null; ownership stays with the members. Each
    // component has to be built before its line here, because the pointer is read at that moment.
    core::KestorServices services;
    services.opcUaServer = opcUaServer_.get();
    services.authManager = authManager_.get();
    services.auditLogger = auditLogger_.get();
    services.eSignatureService = eSignatureService_.get();
    services.secretStore = secretStore_.get();
    services.projectRepository = repository_.get();
    services.sourceControlError = sourceControlError_;
    services.tagManager = tags;
    services.historian = historian_.get();
    services.tagGroupManager = tagGroupManager_.get();
    services.deviceConnectionManager = deviceManager_.get();
    services.tagQualityMonitor = qualityMonitor_.get();
    services.alarmManager = alarmManager_.get();
    // Without a configuration these three keep the bundle's defaults, and the udtManager test
    // further down relies on that.
    if (config_) {
        services.udtManager = config_->udtManager.get();
        services.deviceTagRegistry = config_->deviceTagRegistry.get();
        services.expressionEngine = config_->expressionEngine.get();
    }
    services.webSocketServer = ws;
    services.liveAccess = liveAccess_.get();
    services.scriptEngine = scriptEngine_.get();
    // The old manager ends before the new one starts on the same downloads directory.
    downloadManager_.reset();
    downloadManager_ = std::make_unique<admin::DownloadManager>(paths_.downloadsDir);
    downloadManager_->start();
    services.downloadManager = downloadManager_.get();
    buildAiService();
    services.aiService = aiService_.get();
    {
        ai::ReadToolServices tools;
        tools.tagManager = services.tagManager;
        tools.udtManager = services.udtManager;
        tools.historian = services.historian;
        tools.alarmManager = services.alarmManager;
        tools.deviceManager = services.deviceConnectionManager;
        tools.auditLogger = services.auditLogger;
        tools.projectFile = paths_.projectFile;
        tools.logFile = paths_.logFile;
        tools.version = platform::kVersionText;
        // Tools that cannot be registered are logged and do not stop the start; the script
        // assistant below is attached either way.
        try {
            aiService_->installReadTools(tools);
        } catch (const std::exception& e) {
            spdlog::error("[AiService] The read tools could not be registered: {}",
                          platform::sanitizedForLog(e.what()));
        }
        scripting::ScriptApi::setScriptAi(std::make_shared<ai::ScriptAskService>(aiService_.get()));
    }
    // Reset first so that the old store has let go of the database file when the new one opens the
    // same path.
    reportRunStore_.reset();
    reportRunStore_ = std::make_unique<reporting::ReportRunStore>(
        (paths_.dataDir / "ostrel_report_runs.db").string(), (paths_.dataDir / "runs").string(),
        reporting::readReportRunRetention(paths_.projectFile.string()));
    services.reportRunStore = reportRunStore_.get();
    // Unlike the run store, an existing preference store is kept and not reopened.
    if (!userPreferenceStore_)
        userPreferenceStore_ =
            std::make_unique<api::UserPreferenceStore>((paths_.dataDir / "ostrel_user_prefs.db").string());
    services.userPreferenceStore = userPreferenceStore_.get();
    api::SessionController::setTokenVerifier(authManager_.get());
    // Takes the bundle as it stands, so all its fields must be filled above. Requests are served
    // in full only once openStartupGate has set the flag.
    restServer_->activate(services);
    api::TagController::setTagGroupManager(tagGroupManager_.get());
    // The server is looked up at each call and not captured. Once stopServer or the teardown step
    // has set the shim to null, a late call finds nothing and does nothing.
    api::TagController::setTagRefreshHook([](const std::string& path, const std::string& member) {
        if (auto* server = api::WsShim::server()) server->refreshTag(path, member);
    });
    // Tags that the tag and configuration routes or a device's coming and going take away or
    // make raise no tag change.
    const auto tagsReplaced = [](std::vector<std::string> paths) {
        if (auto* server = api::WsShim::server()) server->onTagsReplaced(std::move(paths));
    };
    api::TagController::setTagsReplacedHook(tagsReplaced);
    api::ConfigController::setTagsReplacedHook(tagsReplaced);
    if (systemTagPublisher_) systemTagPublisher_->setTagsChangedListener(tagsReplaced);
    teardownSteps_.add([this] {
        api::TagController::setTagsReplacedHook({});
        api::ConfigController::setTagsReplacedHook({});
        if (systemTagPublisher_) systemTagPublisher_->setTagsChangedListener({});
    });
    teardownSteps_.add([] { api::WsShim::setServer(nullptr); });
    if (services.udtManager) {
        // Rebuilt, added and removed UDT members raise no tag change; their subscribers hear here.
        services.udtManager->setTagsChangedListener(tagsReplaced);
        // The pointer is copied into the step because services is a local of this method and is
        // gone by teardown.
        teardownSteps_.add([udt = services.udtManager] { udt->setTagsChangedListener({}); });
    }

    // Started last, when subscriptions, policies and listeners are in place, so neither begins its
    // work half wired.
    if (tagGroupManager_) tagGroupManager_->start();
    if (qualityMonitor_) qualityMonitor_->start();
    return {};
}

// Any earlier service is shut down and destroyed before the new one is made, as both would use the
// same key file. The access check is a function, so a changed tag policy counts without rebuilding
// the service.
void KestorBootstrap::buildAiService() {
    ai::AiService::Options options;
    options.toolPool = {4, 32};
    options.mcpKeysPath = paths_.dataDir / "ostrel_mcp_keys.json";
    options.serverVersion = platform::kVersionText;
    options.modelPool = {4, 16, 1, 4};
    if (aiService_) aiService_->shutdown();
    aiService_.reset();
    aiService_ = std::make_unique<ai::AiService>(authManager_.get(), auditLogger_.get(),
                                                 [] { return !api::tagAccessDefaultOpen(); }, options);
    // Tests of an apply cut short by a kill pause it at one of its steps.
    if (const char* stage = std::getenv("OSTREL_TEST_APPLY_PAUSE"); stage && *stage && aiService_->proposalService()) {
        ai::AiService* ai = aiService_.get();
        // The stage name is copied, since the checkpoint runs long after this method. A step with
        // another name passes straight through; the matching one waits in 600 slices of 100 ms, a
        // minute at most, and ends sooner when the service is stopping.
        aiService_->proposalService()->setApplyCheckpoint([wanted = std::string(stage), ai](std::int64_t id,
                                                                                          const std::string& at) {
            if (at != wanted) return;
            spdlog::warn("[Ondira] The apply of proposal #{} is paused at '{}' (OSTREL_TEST_APPLY_PAUSE).", id, at);
            for (int i = 0; i < 600 && !ai->stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    }
    // Scripts lose their way to the assistant before it shuts down, so no new question arrives
    // during the shutdown.
    teardownSteps_.add([this] {
        scripting::ScriptApi::setScriptAi(nullptr);
        if (aiService_) aiService_->shutdown();
    });
}

// The engine is made even without a loaded project, so the bundle has an object to point at; it is
// started only with a configuration free of problems. None of the failures here stop Kestor, they
// are only logged.
void KestorBootstrap::startOpcUaServer(bool projectLoaded) {
    core::TagManager* tags = config_ ? config_->tagManager.get() : nullptr;
    opcUaServer_ = opcua_server::makeOpcUaServerEngine(tags, auditLogger_.get(), tagGroupManager_.get(),
                                                       paths_.certsDir);
    teardownSteps_.add([this] {
        if (opcUaServer_) opcUaServer_->stop();
    });
    if (!projectLoaded) return;
    const nlohmann::json& root = projectConfig_->root();
    // A project without an opcuaServer section is parsed as an empty object, so the parser's
    // defaults decide.
    const auto parsed = opcua_server::parseOpcUaServerConfig(
        root.is_object() && root.contains("opcuaServer") ? root["opcuaServer"] : nlohmann::json::object());
    for (const auto& p : parsed.problems)
        spdlog::error("[OpcUaServer] config problem at '{}': {}", platform::sanitizedForLog(p.path),
                      platform::sanitizedForLog(p.message));
    // One problem is enough to leave the server off: it does not run on the part of the
    // configuration that did parse.
    if (!parsed.problems.empty()) return;
    if (!opcUaServer_->start(parsed.config))
        spdlog::error("[OpcUaServer] failed to start from project configuration — see prior log lines.");
}

// Shuts down from the outside in: first whatever answers through the web server, then the
// WebSocket clients, then the server itself. Turning the order round would cut off replies that
// are still due.
void KestorBootstrap::stopServer() {
    // The step is registered in launchServer and again in openStartupGate. The atomic exchange
    // lets the first call do the work, and the second returns at once.
    if (serverStopped_.exchange(true)) return;
    // Scripts stop asking before the assistant stops; chats still queued are
    // answered "STOPPING" while the web server can still send it.
    scripting::ScriptApi::setScriptAi(nullptr);
    if (aiService_) aiService_->shutdown();
    // Scans reply through the web server: they end, and are joined, first.
    drivers::discovery::DeviceDiscovery::stop(std::chrono::milliseconds(20000));
    if (webSocketServer_) {
        // Counted before the connections are closed, as the number means nothing afterwards.
        // Without clients the 200 ms wait is skipped.
        const bool clients = webSocketServer_->connectionCount() > 0;
        webSocketServer_->closeAllForShutdown();
        api::WsShim::setServer(nullptr);
        // Lets the event loops put the close frames on the wire before they stop.
        if (clients) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Requests and renders waiting on a database server end now, not at their statement's deadline.
    cancelDatabaseStatements();
    // An exception from stop() is logged and swallowed, so that the join and finishStop() below
    // still get their turn.
    if (restServer_) {
        try {
            restServer_->stop();
        } catch (const std::exception& e) {
            spdlog::error("[Kestor] RestServer stop threw: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[Kestor] RestServer stop threw unknown exception.");
        }
    }
    // The thread ends when start() returns, which stop() brings about. The front ends are closed
    // only after the join, when start() can no longer be using them.
    if (serverThread_.joinable()) serverThread_.join();
    if (restServer_) {
        try {
            restServer_->finishStop();
        } catch (...) {
            spdlog::error("[Kestor] Closing the web server's front ends failed.");
        }
    }
}

// All that may delay the opening, warming the assets and the diagnostic hold, comes before the
// flag is set; once it is set, clients are served.
KestorBootstrap::PhaseResult KestorBootstrap::openStartupGate() {
    setStartupPhase("Warming web assets");
    warmWebAssets();
    if (auto hold = startupHoldMs(config::getEnvironmentVariable("OSTREL_STARTUP_HOLD_MS"))) {
        spdlog::warn("[Kestor] OSTREL_STARTUP_HOLD_MS={} — holding the startup gate closed (diagnostic).", *hold);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*hold);
        while (std::chrono::steady_clock::now() < deadline && !stopRequested()) {
            // Sleeps for the shorter of the rest and 100 ms, so a hold of 250 ms takes steps of
            // about 100, 100 and 50, and a stop request is noticed within a tenth of a second. If
            // the deadline passes between the test and this line, the negative duration returns at
            // once.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(100)));
        }
    }
    // Registered a second time, now behind the steps of the phases in between; whichever runs
    // first stops the server.
    teardownSteps_.add([this] { stopServer(); });
    // Armed before the gate opens, so the tracker is ready for the first request. The list is
    // fetched at each call, and without a device manager it is empty.
    api::firstScanTracker().arm(
        [this] { return deviceManager_ ? deviceManager_->pendingFirstScan() : std::vector<std::string>{}; }, 10000);
    setStartupPhase("Ready");
    api::openStartupGateFlag();
    if (webSocketServer_) webSocketServer_->startTokenWatchdog();
    spdlog::info("[Kestor] Startup complete in {}s — gate OPEN, kestor is serving.", api::startupElapsedSeconds());
    return {};
}

}  // namespace ostrel::app

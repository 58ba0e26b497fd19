/*
 * Runs an open62541 server on a thread of its own and controls its life from other threads.
 * start() checks the settings, builds configuration and address space on the caller's thread, then
 * launches runServerThread() and waits on a promise for its verdict. stop() raises a flag, joins
 * the thread and frees the server before the objects its hooks point to. lifecycleMutex keeps
 * starting, stopping and status reads apart; nested calls take it again, so it has to be
 * recursive. stateMutex guards the stored settings and node count, while running, stopRequested
 * and the session count cross between the threads without it.
 */
#include "opcua_server/OpcUaServerEngine.h"

#include <chrono>

#include <spdlog/spdlog.h>

#include "config/DataPaths.h"
#include "opcua_server/EngineImpl.h"
#include "opcua_server/ServerConfiguration.h"
#include "platform/LogText.h"

namespace ostrel::opcua_server {

namespace {

constexpr auto kStartWait = std::chrono::seconds(5);
// A count older than this means the server thread is stuck: the status then shows none.
constexpr auto kSessionCountFresh = std::chrono::seconds(2);
constexpr double kIterationCapMs = 50.0;

// Wakes the event loop at least every 50 ms, so a stop and the session count never wait longer.
void tick(UA_Server*, void*) {}

}  // namespace

OpcUaServerEngine::Impl::Impl(core::TagManager* tags, security::AuditLogger* audit, core::TagGroupManager* groups,
                              std::filesystem::path certDir)
    : tagManager(tags), auditLogger(audit), tagGroupManager(groups),
      certificateDirectory(certDir.empty() ? config::defaultDataPaths().certsDir : std::move(certDir)),
      lateAudits(std::make_shared<security::LateWriteAudit>(audit)) {
    // The callback does nothing while the store path is still empty. It reads members of this
    // object, so the saver must be gone before they are destroyed.
    quarantineSaver = std::make_unique<QuarantineSaver>([this] {
        if (!quarantineStorePath.empty() && !quarantineStore.save(quarantineStorePath))
            spdlog::error("[OpcUaServer] failed to persist the quarantine store to '{}'.", quarantineStorePath);
    });
}

OpcUaServerEngine::Impl::~Impl() {
    // The server goes first, because its thread and hooks use the members released after it.
    stop();
    // The store may answer a write's copy after the engine, and the audit logger, have ended.
    lateAudits->close();
    // Reset by hand rather than left to member destruction, so that the save callback cannot run
    // against a quarantine store that is already destroyed.
    quarantineSaver.reset();
}

bool OpcUaServerEngine::Impl::start(const OpcUaServerConfig& settings) {
    // Disabled settings count as success and leave a running server untouched. A caller that wants
    // it stopped has to go through stop() or restartWith().
    if (!settings.enabled) {
        spdlog::info("[OpcUaServer] disabled in configuration ('opcuaServer.enabled' is false) — the opc.tcp "
                     "listener stays closed.");
        return true;
    }
    std::lock_guard lifecycle(lifecycleMutex);
    if (running) {
        spdlog::warn("[OpcUaServer] start() called while already running — restarting.");
        stop();
    } else if (server || serverThread.joinable()) {
        // `running` is already false here, but the ended thread is still joinable and the server
        // still allocated. Without this cleanup the assignment to serverThread below would
        // terminate the process.
        stop();  // a server whose thread ended after an error
    }
    // An earlier server has been stopped by now, so any refusal from here on leaves the gateway
    // with no server rather than the old one.
    std::vector<std::string> reasons;
    if (!settings.validate(&reasons)) {
        for (const auto& r : reasons) spdlog::error("[OpcUaServer] cannot start: {}", r);
        return false;
    }
    if (!tagManager) {
        spdlog::error("[OpcUaServer] cannot start: no TagManager wired.");
        return false;
    }
    std::string username, password;
    {
        const auto user = config::getEnvironmentVariable(settings.authUsernameEnvVar);
        const auto pass = config::getEnvironmentVariable(settings.authPasswordEnvVar);
        // Both variables have to resolve, or neither is used. With allowAnonymous set, a missing
        // one is tolerated: both strings stay empty, and the access control then offers no
        // username login at all.
        if (user && pass && !settings.authUsernameEnvVar.empty() && !settings.authPasswordEnvVar.empty()) {
            username = *user;
            password = *pass;
        } else if (!settings.allowAnonymous) {
            spdlog::error(
                "[OpcUaServer] cannot start: environment variables '{}' / '{}' did not resolve to a "
                "non-empty username/password.",
                platform::sanitizedForLog(settings.authUsernameEnvVar),
                platform::sanitizedForLog(settings.authPasswordEnvVar));
            return false;
        }
    }
    if (settings.allowAnonymous)
        spdlog::warn("[OpcUaServer] allowAnonymous=true — OPC-UA sessions on port {} require NO credential. Set "
                     "opcuaServer.allowAnonymous=false to require the configured service account.",
                     settings.port);
    // The address is the project file's text, unchecked until the library parses it.
    const std::string shownAddress = platform::sanitizedForLog(settings.bindAddress, 100);
    if (settings.securityMode == OpcUaServerSecurityMode::None)
        spdlog::warn("[OpcUaServer] securityMode=None — traffic to opc.tcp://{}:{} is NOT signed or encrypted. Set "
                     "opcuaServer.securityMode to Sign or SignAndEncrypt for a production deployment.",
                     shownAddress, settings.port);

    // Loaded before the configuration is built, because the certificates trusted in the store are
    // an input to it.
    ensureQuarantineStoreLoaded();
    ServerConfigPtr config =
        buildServerConfiguration(settings, certificateDirectory, quarantineStore.trustedCertificates());
    if (!config) return false;
    installQuarantineVerifier(*config);

    // The throttle is passed by address and stop() does not reset it, so login failures counted
    // before a restart still count after it.
    auto control = std::make_unique<OstrelAccessControl>(settings.allowAnonymous, username, password,
                                                         &passwordThrottle);
    control->install(config->accessControl);
    // The sink is called from the library's session callbacks and captures this object, which
    // outlives the access control because stop() destroys that first.
    control->setSessionCountSink([this](std::size_t n) { publishSessionCount(n); });
    auto store = std::make_unique<TagNodeStore>();
    store->install(*config);
    auto pacer = std::make_unique<CallbackPacer>();
    if (config->eventLoop) pacer->install(*config->eventLoop);
    auto peers = std::make_unique<PeerAddresses>();
    if (config->eventLoop) peers->install(*config->eventLoop);
    // The library takes the configuration over and leaves the struct zeroed.
    UA_Server* created = UA_Server_newWithConfig(config.get());
    // release() gives up the smart pointer without running its deleter; the plain delete frees
    // just the struct, whose contents now belong to the server.
    delete config.release();
    if (!created) {
        spdlog::error("[OpcUaServer] failed to construct server (port {} may already be in use): the library could "
                      "not create the server",
                      settings.port);
        return false;
    }
    // Until this point the helpers are locals, so the failure return above leaves the members as
    // they were. From here on the server holds pointers into them, and they must outlive it.
    accessControl = std::move(control);
    server = created;
    nodeStore = std::move(store);
    callbackPacer = std::move(pacer);
    peerAddresses = std::move(peers);
    tagTypes.clear();
    tagNodes.clear();
    tagNodeStates.clear();
    folders.clear();
    {
        std::lock_guard lock(stateMutex);
        tagNodeCount = 0;
    }
    // No server thread exists yet, so nodes can be added from this thread. For the same reason the
    // failure path can delete the server directly, again ahead of the helpers it points to.
    try {
        buildAddressSpace();
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] failed to build address space: {}", platform::sanitizedForLog(e.what()));
        UA_Server_delete(server);
        server = nullptr;
        nodeStore.reset();
        callbackPacer.reset();
        peerAddresses.reset();
        accessControl.reset();
        tagTypes.clear();
        tagNodes.clear();
        tagNodeStates.clear();
        folders.clear();
        return false;
    }
    watchTagChanges();
    UA_Server_addRepeatedCallback(server, tick, nullptr, kIterationCapMs, nullptr);
    {
        // Kept for readers on other threads: status() reports from this copy and
        // restartIfRunning() starts again from it, while tagTypes itself is not touched under
        // stateMutex.
        std::lock_guard lock(stateMutex);
        activeConfig = settings;
        tagNodeCount = tagTypes.size();
    }
    // The flag, promise and report mark are renewed before the thread exists. A promise can be
    // fulfilled just once, so a second start needs a fresh one, and its future must be taken
    // before the thread may answer.
    stopRequested = false;
    startPromise = std::promise<bool>();
    startReported = false;
    auto verdict = startPromise.get_future();
    serverThread = std::thread([this] { runServerThread(); });

    if (verdict.wait_for(kStartWait) != std::future_status::ready) {
        spdlog::error("[OpcUaServer] cannot start: opc.tcp listener on port {} did not come up within {}s — the "
                      "server thread has not yet reported readiness or failure. Stopping it now; if its first server "
                      "iteration is genuinely wedged (e.g. blocked inside open62541 startup) this may block rather "
                      "than return promptly — see OpcUaServerEngine::stop()'s comment.",
                      settings.port, std::chrono::duration_cast<std::chrono::seconds>(kStartWait).count());
        stop();
        return false;
    }
    // A false verdict still leaves a joinable thread and an allocated server, which stop() cleans
    // up.
    if (!verdict.get()) {
        spdlog::error("[OpcUaServer] cannot start: server thread failed to bring the opc.tcp listener on port {} up "
                      "(see the error logged above).",
                      settings.port);
        stop();
        return false;
    }
    spdlog::info("[OpcUaServer] started on opc.tcp://{}:{} — {} tag node(s), securityMode={}, allowAnonymous={}.",
                 shownAddress, settings.port, tagTypes.size(), securityModeName(settings.securityMode),
                 settings.allowAnonymous);
    return true;
}

void OpcUaServerEngine::Impl::runServerThread() {
    auto report = [this](bool ok) {
        // A second set_value() on the same promise would throw, so only the first report counts.
        // The final report(false) can therefore run unconditionally.
        if (startReported) return;
        startReported = true;
        startPromise.set_value(ok);
    };
    bool started = false;
    try {
        if (!stopRequested) {
            const UA_StatusCode status = UA_Server_run_startup(server);
            started = status == UA_STATUSCODE_GOOD;
            // Set before the verdict is reported, so that a status() call made after start() has
            // returned true already finds the server running.
            if (started) running = true;
            else
                spdlog::error("[OpcUaServer] server did not reach a running state after startup. ({})",
                              UA_StatusCode_name(status));
            report(started);
        }
        while (started && !stopRequested) {
            // Pushed tag changes are applied between iterations, on the thread that runs the
            // server. stopRequested is looked at once per round, so a stop takes effect when the
            // current iteration returns.
            applyPushedChanges();
            UA_Server_run_iterate(server, true);
            sessionCountAt = std::chrono::steady_clock::now().time_since_epoch().count();
        }
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] runIterate: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[OpcUaServer] runIterate: non-exception error");
    }
    // Nothing may leave the thread: an escaping exception would end the gateway.
    try {
        // Does nothing when startup has already reported. Otherwise, after an exception or a stop
        // requested before startup, it releases the waiting start() at once instead of leaving it
        // to the timeout.
        report(false);
        if (started) {
            const UA_StatusCode status = UA_Server_run_shutdown(server);
            if (status != UA_STATUSCODE_GOOD) spdlog::error("[OpcUaServer] stop(): {}", UA_StatusCode_name(status));
        }
    } catch (...) {
        spdlog::error("[OpcUaServer] server thread shutdown failed.");
    }
    // The server object is left allocated even when the loop ended by an error; the next stop() or
    // start() joins this thread and frees it.
    running = false;
}

void OpcUaServerEngine::Impl::publishSessionCount(std::size_t count) {
    sessionCount = count;
}

void OpcUaServerEngine::Impl::stop() {
    std::lock_guard lifecycle(lifecycleMutex);
    // Makes a repeated stop harmless, and still lets one through when just a finished thread or an
    // idle server remains.
    if (!serverThread.joinable() && !server) return;
    stopRequested = true;
    // The join happens with lifecycleMutex held. The server thread must therefore never call
    // stop() or wait for that mutex, or neither side could go on.
    if (serverThread.joinable()) serverThread.join();
    stopWatchingTagChanges();
    // Deleted after the join, when no iteration can be using it, and before the node store, pacer,
    // peer addresses and access control that its configuration refers to.
    if (server) UA_Server_delete(server);
    server = nullptr;
    nodeStore.reset();
    callbackPacer.reset();
    peerAddresses.reset();
    accessControl.reset();
    folders.clear();
    tagTypes.clear();
    tagNodes.clear();
    tagNodeStates.clear();
    {
        std::lock_guard lock(stateMutex);
        tagNodeCount = 0;
    }
    running = false;
    // Cleared after the server is deleted, since sessions closed during the teardown may still
    // publish a count.
    sessionCount = 0;
    spdlog::info("[OpcUaServer] stopped.");
}

OpcUaServerStatus OpcUaServerEngine::Impl::status() {
    std::lock_guard lifecycle(lifecycleMutex);
    OpcUaServerStatus out;
    if (!running) return out;
    {
        std::lock_guard lock(stateMutex);
        out.running = true;
        out.port = activeConfig.port;
        out.securityMode = securityModeName(activeConfig.securityMode);
        out.allowAnonymous = activeConfig.allowAnonymous;
        out.nodeCount = tagNodeCount;
    }
    // Counted by the access control on the server thread; the thread marks each iteration.
    const auto age = std::chrono::steady_clock::now() -
                     std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(sessionCountAt.load()));
    // The thread stamps the time after each iteration, normally at least every 50 ms. With a last
    // stamp 0.05 s old the count is shown; with one 3 s old the status reports 0 sessions, though
    // running stays true.
    out.sessionCount = age <= kSessionCountFresh ? sessionCount.load() : 0;
    return out;
}

bool OpcUaServerEngine::Impl::restartIfRunning(const char* why) {
    std::lock_guard lifecycle(lifecycleMutex);
    if (!running) return true;
    // A copy is needed because start() takes its settings by reference and assigns them to
    // activeConfig, which must not be read without stateMutex.
    OpcUaServerConfig copy;
    {
        std::lock_guard lock(stateMutex);
        copy = activeConfig;
    }
    spdlog::info("[OpcUaServer] restarting: {}.", why);
    stop();
    return start(copy);
}

OpcUaServerEngine::OpcUaServerEngine(core::TagManager* tagManager, security::AuditLogger* auditLogger,
                                     core::TagGroupManager* tagGroupManager,
                                     std::filesystem::path certificateDirectory)
    : impl_(std::make_unique<Impl>(tagManager, auditLogger, tagGroupManager, std::move(certificateDirectory))) {}

// Defined here because Impl is complete only in this source file; the header merely declares it,
// and unique_ptr needs the full type to delete it.
OpcUaServerEngine::~OpcUaServerEngine() = default;

bool OpcUaServerEngine::start(const OpcUaServerConfig& settings) { return impl_->start(settings); }
void OpcUaServerEngine::stop() { impl_->stop(); }

bool OpcUaServerEngine::restartWith(const OpcUaServerConfig& settings) {
    // Held across both steps, so no other start or stop can slip in between. The explicit stop is
    // needed because start() with disabled settings would leave the old server running.
    std::lock_guard lifecycle(impl_->lifecycleMutex);
    impl_->stop();
    return settings.enabled ? impl_->start(settings) : true;
}

OpcUaServerStatus OpcUaServerEngine::status() const { return impl_->status(); }
const std::filesystem::path& OpcUaServerEngine::certificateDirectory() const { return impl_->certificateDirectory; }

std::unique_ptr<OpcUaServerEngine> makeOpcUaServerEngine(core::TagManager* tagManager,
                                                         security::AuditLogger* auditLogger,
                                                         core::TagGroupManager* tagGroupManager,
                                                         std::filesystem::path certificateDirectory) {
    return std::make_unique<OpcUaServerEngine>(tagManager, auditLogger, tagGroupManager,
                                               std::move(certificateDirectory));
}

}  // namespace ostrel::opcua_server

/*
 * Runs the life of one OPC-UA device session: it turns the security settings into a client,
 * connects it, keeps it alive on an I/O thread and takes it down again. connect() does the first
 * set-up on the caller's thread and then starts ioLoop(), which drives the client, reconnects
 * after losses, retries refused set-ups and runs queued tasks. Client events flip sessionActive_,
 * which decides whether tags are served or marked bad and driven to safe states. lifecycleMutex_
 * serialises connect and disconnect, clientLock_ guards replacing the client, and taskMutex_
 * guards the queue and the stop flag.
 */
#include <format>

#include <nlohmann/json.hpp>
#include <open62541/client.h>
#include <spdlog/spdlog.h>

#include "core/DeviceTagRegistry.h"
#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "drivers/opcua/DeviceConnection.h"
#include "drivers/opcua/DeviceConnectionRecords.h"
#include "drivers/opcua/EndpointDiscovery.h"
#include "opcua/ApplicationCertificate.h"
#include "opcua/ClientPins.h"
#include "opcua/UaClient.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

using Clock = std::chrono::steady_clock;
// Status text stored in lastError_ for a refused set-up, whatever the reason; the specific cause
// goes to the log through refuse().
constexpr const char* kRefused = "secure transport unavailable — check certificate and security-mode configuration";
constexpr const char* kApplicationUri = "urn:ostrel:kestor:opcua-client";
constexpr const char* kCommonName = "Ostrel Kestor OPC-UA Client";
constexpr std::int32_t kDiscoveryTimeoutMs = 5000;
// How long runOnIoThread sleeps on a queued task, after its short spin, before it gives the task
// up.
constexpr auto kTaskWait = std::chrono::seconds(5);
// For this long after a task has run, ioLoop polls the network without blocking, so a follow-up
// task is not held up by a 50 ms poll.
constexpr auto kBusyWindow = std::chrono::milliseconds(2);

// Safe-state values published while a session ends are local only: the device is gone.
thread_local bool tlsApplyingSafeStates = false;

// The default branch is the strictest mode, so a value other than 1 or 2 ends up as
// sign-and-encrypt and not as something weaker.
UA_MessageSecurityMode uaMode(const std::string& mode) {
    switch (securityModeOf(mode)) {
        case 1: return UA_MESSAGESECURITYMODE_NONE;
        case 2: return UA_MESSAGESECURITYMODE_SIGN;
        default: return UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    }
}

}  // namespace

// The flag is per thread and is set just around the tag manager call in applySafeStates(). Code
// that call reaches synchronously sees true; other threads see false even while safe states are
// being applied.
bool applyingSafeStatesOnThisThread() { return tlsApplyingSafeStates; }

// The client exists from construction on, before any settings are known, so connect() and
// disconnect() can call it without a null check. Set-up later replaces it with a configured one.
DeviceConnection::DeviceConnection(std::string name, std::string host, std::string port, std::string protocol)
    : name_(std::move(name)),
      host_(std::move(host)),
      port_(std::move(port)),
      protocol_(std::move(protocol)),
      client_(std::make_unique<opcua::UaClient>()),
      records_(std::make_unique<Records>()) {}

DeviceConnection::~DeviceConnection() {
    // An exception leaving a destructor would end the process, so a failed disconnect is logged
    // and the teardown goes on.
    try {
        disconnect();
    } catch (const std::exception& e) {
        spdlog::error("[DeviceConnection] Device '{}': disconnect at destruction threw: {}",
                      platform::sanitizedForLog(name_), platform::sanitizedForLog(e.what()));
    }
    setTagRegistry(nullptr);
    // The library may still answer pending requests while it is torn down; the records they
    // touch must outlive it.
    client_.reset();
}

std::string DeviceConnection::endpointUrl() const {
    // An IPv6 literal goes back in brackets, else its colons would read as the port.
    const bool v6 = host_.find(':') != std::string::npos;
    // host_ is expected without brackets: they are added to any host that contains a colon.
    return std::format("opc.{}://{}{}{}:{}", protocol_, v6 ? "[" : "", host_, v6 ? "]" : "", port_);
}

// Read again by each set-up, so a change reaches the next set-up and leaves a client that is
// already built alone.
void DeviceConnection::setCertificateFolder(std::filesystem::path folder) {
    std::lock_guard lock(settingsMutex_);
    certificateFolder_ = std::move(folder);
}

// connect() copies the callback once, so a replacement counts from the next connect(). Retries
// made by ioLoop() watch stopping_ instead.
void DeviceConnection::setGatewayStopping(std::function<bool()> stopping) {
    std::lock_guard lock(settingsMutex_);
    gatewayStopping_ = std::move(stopping);
}

std::filesystem::path DeviceConnection::certificateFolder() const {
    std::lock_guard lock(settingsMutex_);
    // With no folder configured, certificates and the pin file live in "certs", relative to the
    // process's working directory.
    return certificateFolder_.empty() ? std::filesystem::path("certs") : certificateFolder_;
}

// Takes effect when a client is next built. A plain reconnect in ioLoop() reuses the existing
// client, so a connected device needs a new connect(), while a refused one picks the change up at
// its next retry.
void DeviceConnection::setSecuritySettings(OpcUaSecuritySettings settings) {
    std::lock_guard lock(settingsMutex_);
    settings_ = std::move(settings);
}

// Returns a copy, so one set-up works on a single consistent set of values even if the settings
// are changed meanwhile.
OpcUaSecuritySettings DeviceConnection::securitySnapshot() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

// Held weakly: this object doesn't keep the tag manager alive, so each user locks the pointer and
// has to cope with it being gone.
void DeviceConnection::setTagManager(std::shared_ptr<core::TagManager> tagManager) {
    std::lock_guard lock(tagManagerMutex_);
    tagManager_ = tagManager;
}

// Kept by the client's own state events: asking the library instead waits for the call it has in
// flight (seconds on a stalled server), and status reads come from the web server's event loops.
bool DeviceConnection::isConnected() const { return sessionActive_.load(); }

// An attempt that ended in an error counts as done too, so an unreachable device doesn't hold up
// whoever waits for the first scan. The answer is computed afresh each time, not latched.
bool DeviceConnection::firstScanDone() const { return isConnected() || !lastError().empty(); }

nlohmann::ordered_json DeviceConnection::statusJson() const {
    return {{"name", name_},          {"driver", driverType()},       {"host", host_},
            {"port", port_},          {"protocol", protocol_},        {"endpoint", endpointUrl()},
            {"connected", isConnected()}, {"lastError", lastError()}, {"lastAttemptMs", lastAttemptMs()}};
}

// The password is left out on purpose of the output's shape: a reader finds the user name, when
// one is set, but no password key.
nlohmann::json DeviceConnection::configJson() const {
    const auto s = securitySnapshot();
    nlohmann::json security{{"mode", s.mode},         {"policy", s.policy},       {"certPath", s.certPath},
                            {"keyPath", s.keyPath},   {"trustList", s.trustList}, {"requireExplicitTrust", s.requireExplicitTrust}};
    if (!s.username.empty()) security["username"] = s.username;
    return {{"name", name_}, {"driver", "opc-ua"}, {"host", host_}, {"port", port_}, {"protocol", protocol_},
            {"security", std::move(security)}};
}

// lastRefusal_ is cleared by connect() and by a set-up that succeeds, after which the same message
// counts as new and is logged as an error again.
void DeviceConnection::refuse(const std::string& message) {
    // A set-up that keeps being refused for the same reason says so once, not every retry.
    if (message != lastRefusal_) spdlog::error("{}", message);
    else spdlog::debug("{}", message);
    // Stored after the comparison, so only the latest reason is remembered: two reasons that
    // alternate are both logged as errors each time.
    lastRefusal_ = message;
}

// lastNotes_ holds the keys of the previous set-up and notes_ collects those of the current one. A
// cause seen in set-ups 1 and 2 is logged at its level, then at debug; if set-up 3 goes without it
// and set-up 4 brings it back, it is logged at its full level again.
void DeviceConnection::note(spdlog::level::level_enum level, const std::string& message, const std::string& cause) {
    // As a refusal is: a cause that stays the same is told once, each retry at debug.
    const std::string& key = cause.empty() ? message : cause;
    spdlog::log(lastNotes_.contains(key) ? spdlog::level::debug : level, "{}", message);
    notes_.insert(key);
}

// The returned function captures this object, so it must not be kept beyond the object's life.
std::function<void(bool, const std::string&, const std::string&)> DeviceConnection::certificateNotes() {
    return [this](bool failure, const std::string& line, const std::string& cause) {
        note(failure ? spdlog::level::err : spdlog::level::info, line, cause);
    };
}

// Builds client_ from the current settings but doesn't connect it; startClient() does that. The
// caller must hold clientLock_ exclusively, because the client is replaced here. On false the
// previous client is still in place, and the reason has been logged unless the set-up was stopped.
bool DeviceConnection::setupSession(const std::function<bool()>& stopped) {
    // Moves this round's keys into the "last time" set and starts an empty one, which is what lets
    // note() recognise a repeated cause.
    lastNotes_ = std::exchange(notes_, {});
    const auto s = securitySnapshot();
    const std::int32_t sessionTimeout = sessionTimeoutMs_;
    const std::int32_t timeout = timeoutMs_;
    if (!isNoneMode(s.mode)) return setupSecured(s, timeout, sessionTimeout, stopped);
    // While a refusal stands, retries skip this warning so that it isn't repeated each time.
    if (lastRefusal_.empty())
        spdlog::warn("[DeviceConnection] Device '{}' uses OPC-UA SecurityPolicy None — traffic is unsigned/unencrypted "
                     "and the server is not authenticated. Set security.mode to 'SignAndEncrypt' where the PLC supports "
                     "it (ADR-076).",
                     platform::sanitizedForLog(name_));
    try {
        opcua::UaClientConfig config;
        if (!s.username.empty()) {
            // The server's user-token policy may name a policy under which the password is
            // encrypted even on an unsecured channel; that needs our certificate.
            const auto folder = certificateFolder();
            const auto cert = (folder / "opcua-client.crt").string();
            const auto key = (folder / "opcua-client.key").string();
            // Failing to get a certificate doesn't end the set-up here, unlike in setupSecured():
            // the config simply goes on without encryption support.
            if (opcua::ensureApplicationCertificate(cert, key, kApplicationUri, kCommonName, certificateNotes())) {
                auto certBytes = opcua::tryReadFileBytes(cert);
                auto keyBytes = opcua::tryReadFileBytes(key);
                if (certBytes && keyBytes) {
                    config.enableEncryption(*certBytes, *keyBytes, {});
                    config.acceptAnyServerCertificate();
                    config.setApplicationUri(kApplicationUri);
                }
            }
            config.setUserName(s.username, s.password);
            spdlog::warn("[DeviceConnection] Device '{}' sends a username/password token over SecurityPolicy None — the "
                         "credential travels unencrypted (ADR-076).",
                         platform::sanitizedForLog(name_));
        }
        // The channel stays at None even if encryption was enabled above; the certificate is there
        // for the user token, not for the channel.
        config.setSecurity(UA_MESSAGESECURITYMODE_NONE, opcua::securityPolicyUri("None"));
        config.setTimeouts(timeout, sessionTimeout);
        config.raw()->noReconnect = true;  // the I/O loop reconnects after its delay
        // The new client has no event handlers yet, so startClient() must follow before anything
        // is expected from it.
        client_ = std::make_unique<opcua::UaClient>(config);
    } catch (const std::exception& e) {
        refuse(std::format("[DeviceConnection] Device '{}': failed to build client config: {}",
                           platform::sanitizedForLog(name_), platform::sanitizedForLog(e.what())));
        return false;
    }
    return true;
}

// Works through the policy, our own certificate, the trusted certificates and, when none are
// configured, a first-use check of the server. Each failure returns before client_ is replaced, so
// no half-configured client is left behind.
bool DeviceConnection::setupSecured(const OpcUaSecuritySettings& s, std::int32_t timeout, std::int32_t sessionTimeout,
                                    const std::function<bool()>& stopped) {
    const std::string policyUri = opcua::securityPolicyUri(s.policy);
    // An unknown policy gives an empty URI. "None" has a URI of its own, so it has to be excluded
    // by name, or a signed mode could be paired with an unsecured policy.
    if (policyUri.empty() || s.policy == "None") {
        refuse(std::format(
            "[DeviceConnection] Device '{}': security.policy '{}' is not a supported security policy for "
            "mode '{}' — refusing to connect.",
            platform::sanitizedForLog(name_), platform::sanitizedForLog(s.policy), platform::sanitizedForLog(s.mode)));
        return false;
    }
    const auto folder = certificateFolder();
    std::string certPath = s.certPath, keyPath = s.keyPath;
    // Certificate and key only make sense as a pair: if either path is missing, both are replaced
    // by the default files, even if the other one was set.
    if (certPath.empty() || keyPath.empty()) {
        certPath = (folder / "opcua-client.crt").string();
        keyPath = (folder / "opcua-client.key").string();
    }
    if (!opcua::ensureApplicationCertificate(certPath, keyPath, kApplicationUri, kCommonName, certificateNotes())) {
        refuse(std::format("[DeviceConnection] Device '{}': failed to prepare the OPC-UA client application certificate "
                           "— refusing to connect insecurely.",
                           platform::sanitizedForLog(name_)));
        return false;
    }
    const auto cert = opcua::tryReadFileBytes(certPath);
    const auto key = opcua::tryReadFileBytes(keyPath);
    if (!cert || !key) {
        refuse(std::format("[DeviceConnection] Device '{}': security.mode='{}' requires a readable certPath + keyPath; "
                           "refusing to connect insecurely.",
                           platform::sanitizedForLog(name_), platform::sanitizedForLog(s.mode)));
        return false;
    }
    std::vector<std::string> trusted;
    // Unreadable entries are dropped one by one. With three files of which one can't be read,
    // set-up goes on with two; only when none is left does the check below refuse.
    for (const auto& path : s.trustList) {
        if (auto bytes = opcua::tryReadFileBytes(path)) trusted.push_back(std::move(*bytes));
        else
            note(spdlog::level::warn, std::format("[DeviceConnection] Device '{}': trusted cert '{}' not readable — skipped.",
                                                  platform::sanitizedForLog(name_), platform::sanitizedForLog(path)));
    }
    if (!s.trustList.empty() && trusted.empty()) {
        refuse(std::format("[DeviceConnection] Device '{}': security.trustList names {} file(s) but none could be read, so "
                           "no server certificate can be trusted — refusing to connect.",
                           platform::sanitizedForLog(name_), s.trustList.size()));
        return false;
    }
    const auto mode = uaMode(s.mode);
    // First-use trust applies only when no trust list is given and explicit trust isn't demanded.
    // With requireExplicitTrust and an empty list this block is skipped and trusted stays empty.
    if (!s.requireExplicitTrust && s.trustList.empty()) {
        const std::string url = endpointUrl();
        EndpointList endpoints;
        try {
            // The probe accepts any certificate because it only fetches the endpoint list, and it
            // carries no user name or password. The certificate it learns must still pass the pin
            // check below.
            opcua::UaClientConfig probe;
            probe.enableEncryption(*cert, *key, {});
            probe.acceptAnyServerCertificate();
            probe.setTimeouts(kDiscoveryTimeoutMs, 0);
            auto found = discoverEndpoints(probe, url, kDiscoveryTimeoutMs, stopped);
            // No result means the stop callback ended the search. That isn't a refusal, so nothing
            // is stored in lastRefusal_ and the callers check for a stop before reporting an
            // error.
            if (!found) {
                spdlog::debug("[DeviceConnection] Device '{}': endpoint discovery aborted (stopping).",
                              platform::sanitizedForLog(name_));
                return false;
            }
            endpoints = std::move(*found);
        } catch (const std::exception& e) {
            refuse(std::format(
                "[DeviceConnection] Device '{}': could not discover endpoints at '{}' for the "
                "trust-on-first-use check: {}",
                platform::sanitizedForLog(name_), platform::sanitizedForLog(url), platform::sanitizedForLog(e.what())));
            return false;
        }
        // Points into endpoints, which owns the descriptions; the fields needed later are copied
        // into strings further down.
        const UA_EndpointDescription* chosen = nullptr;
        // Both mode and policy must match, and the first match wins. Taking an endpoint with
        // another policy could pin a certificate that the real connection won't be offered.
        for (const auto& e : endpoints)
            if (e->securityMode == mode && opcua::toStdString(e->securityPolicyUri) == policyUri) {
                chosen = e.get();
                break;
            }
        // A matching endpoint without a certificate is treated like no match, because there is
        // nothing to fingerprint or pin.
        if (!chosen || chosen->serverCertificate.length == 0) {
            refuse(
                std::format("[DeviceConnection] Device '{}': no endpoint at '{}' advertises securityMode='{}' with "
                            "securityPolicy='{}' — cannot verify a server certificate for it (the server may simply "
                            "not offer this mode at all).",
                            platform::sanitizedForLog(name_), platform::sanitizedForLog(url),
                            platform::sanitizedForLog(s.mode), platform::sanitizedForLog(s.policy)));
            return false;
        }
        const std::string offered = opcua::toStdString(chosen->serverCertificate);
        const std::string serverUri = opcua::toStdString(chosen->server.applicationUri);
        const auto fingerprint = opcua::derFingerprintSha256(offered);
        if (!fingerprint) {
            refuse(std::format("[DeviceConnection] Device '{}': the server's certificate could not be fingerprinted — "
                               "refusing to connect.",
                               platform::sanitizedForLog(name_)));
            return false;
        }
        const std::string subject = opcua::certificateSubject(offered).value_or("");
        const std::string pinFile = (folder / "opcua-client-trust.json").string();
        // Compares the offered fingerprint with the stored pin. Unreadable and Changed end the
        // set-up, so neither a damaged file nor a new certificate is accepted silently; the other
        // outcomes go on to connect.
        const auto decision = opcua::decideServerPin(pinFile, name_, url, serverUri, *fingerprint, subject);
        if (decision.outcome == opcua::PinOutcome::Unreadable) {
            refuse(std::format("[DeviceConnection] Device '{}': the trust-pin file '{}' cannot be used — refusing to trust "
                               "a server certificate until it is repaired or removed.",
                               platform::sanitizedForLog(name_), platform::sanitizedForLog(pinFile)));
            return false;
        }
        if (decision.outcome == opcua::PinOutcome::Changed) {
            refuse(std::format(
                "[DeviceConnection] Device '{}': the server's certificate has CHANGED since it was first "
                "trusted — refusing to connect. Pinned fingerprint={}, offered fingerprint={}. If this "
                "change is expected (e.g. the device's certificate was legitimately renewed), delete the "
                "entry for '{}' from '{}' to re-trust it.",
                platform::sanitizedForLog(name_), platform::sanitizedForLog(decision.pinnedFingerprint), *fingerprint,
                api::sanitizedForLog(opcua::clientPinKey(url, serverUri)), platform::sanitizedForLog(pinFile)));
            return false;
        }
        // A pin that couldn't be written doesn't stop this connection; the decision just has to be
        // made again next time.
        if (!decision.saved)
            spdlog::warn(
                "[DeviceConnection] Device '{}': could not persist the trust-on-first-use pin — it will be "
                "re-evaluated on the next connect.",
                platform::sanitizedForLog(name_));
        if (decision.outcome == opcua::PinOutcome::FirstUse)
            spdlog::warn(
                "[DeviceConnection] Device '{}': TRUSTING server certificate on FIRST USE — fingerprint={} "
                "subject='{}' endpoint='{}' applicationUri='{}'. Set security.trustList (or "
                "requireExplicitTrust=true) to require pre-provisioned certificates instead.",
                platform::sanitizedForLog(name_), *fingerprint, api::sanitizedForLog(subject),
                platform::sanitizedForLog(url), api::sanitizedForLog(serverUri));
        else if (decision.outcome == opcua::PinOutcome::Moved)
            spdlog::info(
                "[DeviceConnection] Device '{}': moved its server-certificate pin from the device name to "
                "endpoint '{}' + applicationUri '{}'.",
                platform::sanitizedForLog(name_), platform::sanitizedForLog(url), api::sanitizedForLog(serverUri));
        // trusted was empty until now, so the real connection gets exactly one trusted
        // certificate: the one that was just checked against the pin.
        trusted.push_back(offered);
    }
    try {
        opcua::UaClientConfig config;
        config.enableEncryption(*cert, *key, trusted);
        config.setSecurity(mode, policyUri);
        config.setTimeouts(timeout, sessionTimeout);
        if (!s.username.empty()) config.setUserName(s.username, s.password);
        config.setApplicationUri(kApplicationUri);
        // Turns off the library's own reconnecting, as in the unsecured case, so that ioLoop()
        // alone sets the pace of retries.
        config.raw()->noReconnect = true;
        client_ = std::make_unique<opcua::UaClient>(config);
    } catch (const std::exception& e) {
        refuse(std::format("[DeviceConnection] Device '{}': failed to build secure client config: {}",
                           platform::sanitizedForLog(name_), platform::sanitizedForLog(e.what())));
        return false;
    }
    spdlog::info("[DeviceConnection] Device '{}': OPC-UA {} / {} enabled ({} trusted cert(s)).",
                 platform::sanitizedForLog(name_), platform::sanitizedForLog(s.mode),
                 platform::sanitizedForLog(s.policy), trusted.size());
    return true;
}

// Starts an asynchronous connect and returns before the outcome is known; ioLoop() carries it
// forward through runIterate. The handlers capture this object, which is why the destructor
// releases the client first. Callers hold clientLock_ exclusively.
void DeviceConnection::startClient() {
    opcua::UaClient::Events events;
    events.connected = [this] { onConnected(); };
    events.sessionActivated = [this] { onSessionActivated(); };
    events.sessionClosed = [this] { onSessionClosed(); };
    events.disconnected = [this](const std::string& cause) { onDisconnected(cause); };
    events.connectFailed = [this](UA_StatusCode status) {
        // Only a connection that never got through says why; a lost one keeps its loss.
        if (lastError().empty())
            lastError_.set(std::format("connect to {} failed: {}", endpointUrl(), opcua::statusName(status)));
    };
    // Handlers go in before the connect starts, so that no early event is missed.
    client_->setEvents(std::move(events));
    const auto url = endpointUrl();
    try {
        // Cleared for each attempt: onDisconnected() uses it to tell the loss of a real session
        // from a channel that closed before there was one.
        sessionSeen_ = false;
        client_->connectAsync(url);
    } catch (const std::exception& e) {
        // The error isn't passed on: ioLoop() tries again once the client is idle and the delay
        // has passed.
        lastError_.set(std::format("connect to {} failed: {}", url, e.what()));
        spdlog::error("[DeviceConnection] Connection to {} failed: {}", platform::sanitizedForLog(url),
                      platform::sanitizedForLog(e.what()));
    }
}

// Also serves as a full restart: it ends a running I/O thread, builds the client anew and starts a
// fresh thread. Set-up runs on the calling thread and may block on endpoint discovery. Failure
// isn't returned but shows in lastError_, and the loop retries. It must not be called from the I/O
// thread, which it joins.
void DeviceConnection::connect() {
    std::lock_guard life(lifecycleMutex_);
    std::function<bool()> gatewayStopping;
    {
        // The callback is copied so that the lock can be released: set-up takes settingsMutex_
        // itself through securitySnapshot() and certificateFolder().
        std::lock_guard lock(settingsMutex_);
        gatewayStopping = gatewayStopping_;
    }
    // disconnect() raises abortSetup_ before it waits for lifecycleMutex_, so a discovery in
    // progress here can be cut short instead of making it wait.
    const auto stopped = [&] { return abortSetup_.load() || (gatewayStopping && gatewayStopping()); };
    stopIoThread();
    // With no thread id set, runOnIoThread() falls back to running tasks on the caller's thread,
    // where clientLock_ makes them wait until the set-up below is finished.
    ioThreadId_ = std::thread::id{};
    bool ready = false;
    {
        std::unique_lock lock(clientLock_);
        client_->disconnect();
        // An explicit connect starts with a clean slate: old refusals, notes and loss counts are
        // forgotten, so problems are logged at full level and no reconnect pause carries over.
        lastRefusal_.clear();
        notes_.clear();
        quickLosses_ = 0;
        lossLogged_.clear();
        retryNotBefore_ = {};
        ready = setupSession(stopped);
        if (ready) {
            startClient();
        } else if (stopped()) {
            // Stopped, not refused: a disconnect follows.
            spdlog::debug("[DeviceConnection] Device '{}': set-up aborted (stopping).", platform::sanitizedForLog(name_));
        } else {
            lastError_.set(kRefused);
            spdlog::error("[DeviceConnection] Device '{}' not connecting — secure transport unavailable.",
                          platform::sanitizedForLog(name_));
        }
    }
    // These flags are set before the thread starts, because the loop reads them at once; a
    // stopping_ left over from the last stop would end it immediately.
    needsSetup_ = !ready;
    stopping_ = false;
    stopUnanswered_ = false;
    ioLoopRunning_ = true;
    ioThread_ = std::thread([this] {
        // The id is stored by both the new thread and its creator. The thread may run tasks before
        // connect() gets any further, and callers may post as soon as connect() returns, so
        // neither can rely on the other being first.
        ioThreadId_ = std::this_thread::get_id();
        ioLoop();
        // Cleared only after the loop's last drain. From then on runOnIoThread() may run tasks on
        // the caller's thread, since nothing drives the client any more.
        ioLoopRunning_ = false;
    });
    ioThreadId_ = ioThread_.get_id();
}

// Harmless when no thread is running. stopping_ stays true afterwards until connect() clears it,
// so the queue refuses tasks in between.
void DeviceConnection::stopIoThread() {
    {
        // Under the queue's lock: a task is either queued before this, and run by the loop's last
        // drain, or refused.
        std::lock_guard lock(taskMutex_);
        // Only the first of several stops sets the time, so it marks the real beginning of the
        // stop.
        if (!stopping_) stopBegan_ = Clock::now();
        stopping_ = true;
        taskQueued_.notify_all();
    }
    // Joined outside taskMutex_: the loop needs that lock to drain its queue and would otherwise
    // never finish.
    if (ioThread_.joinable()) ioThread_.join();
}

// Each pass polls the client, then does session upkeep, then starts a reconnect if one is due,
// then runs queued tasks. While needsSetup_ is set there is no usable client, so a pass only
// retries the set-up and serves the queue.
void DeviceConnection::ioLoop() {
    // connect() has already made the first attempt, so the loop begins with a full delay.
    auto nextAttempt = Clock::now() + std::chrono::milliseconds(reconnectDelayMs_.load());
    auto busyUntil = Clock::time_point{};
    auto nextReadNote = Clock::time_point{};
    while (!stopping_) {
        const auto now = Clock::now();
        if (needsSetup_) {
            if (now >= nextAttempt) {
                // A refused set-up is tried again: certificates may have been fixed, or a
                // first-use server may have come up.
                std::unique_lock lock(clientLock_);
                if (setupSession([this] { return stopping_.load(); })) {
                    lastRefusal_.clear();
                    notes_.clear();
                    needsSetup_ = false;
                    startClient();
                } else if (!stopping_) {
                    lastError_.set(kRefused);
                    spdlog::debug("[DeviceConnection] Device '{}' not connecting — secure transport unavailable.",
                                  platform::sanitizedForLog(name_));
                }
                // Measured from the end of the set-up, so even one that took long is followed by a
                // whole delay.
                nextAttempt = Clock::now() + std::chrono::milliseconds(reconnectDelayMs_.load());
                continue;
            }
            drainTasks();
            std::unique_lock lock(taskMutex_);
            // Wakes early for a task or a stop, otherwise after 50 ms at most: with the next
            // attempt 5 s away it still comes round every 50 ms.
            taskQueued_.wait_until(lock, std::min(nextAttempt, now + std::chrono::milliseconds(50)),
                                   [this] { return stopping_.load() || !taskQueue_.empty(); });
            continue;
        }
        const bool busy = now < busyUntil;
        try {
            client_->runIterate(busy ? 0 : 50);
        } catch (const std::exception& e) {
            spdlog::debug("[DeviceConnection] Device '{}': runIterate: {}", platform::sanitizedForLog(name_),
                          platform::sanitizedForLog(e.what()));
        }
        bool tagManagerAlive = false;
        {
            std::lock_guard lock(tagManagerMutex_);
            tagManagerAlive = !tagManager_.expired();
        }
        // The order matters: exchange() comes last, so the pending flag is consumed only when
        // there is both a session and a tag manager. Otherwise it stays set for a later pass, and
        // the catch below sets it again when the work throws.
        if (sessionActive_ && tagManagerAlive && ingressPending_.exchange(false)) {
            try {
                applyConfiguredSubscriptions();
            } catch (const std::exception& e) {
                ingressPending_ = true;
                spdlog::error("[DeviceConnection] Device '{}': ingress setup failed: {}",
                              platform::sanitizedForLog(name_), platform::sanitizedForLog(e.what()));
            }
        }
        if (sessionActive_ && Clock::now() >= nextReadNote) {
            // A subscription reports changes only; while it lives, an unchanged value is as
            // fresh as the last publish, so the tag counts as read and never turns Stale.
            noteLiveReads();
            // Follows the publishing interval but is never shorter than 50 ms: an interval of 10
            // gives 50 ms, one of 1000 gives 1000 ms.
            nextReadNote = Clock::now() + std::chrono::milliseconds(std::max(50, publishingIntervalMs_.load()));
        }
        if (sessionActive_ && records_->subscriptionRetryAt && Clock::now() >= *records_->subscriptionRetryAt) {
            // Cleared before the call, so that a new retry time set during the call isn't wiped
            // out afterwards.
            records_->subscriptionRetryAt.reset();
            recreateSubscription();
        }
        if (sessionActive_ && quickLosses_ > 0 && Clock::now() - sessionSince_ >= kSteadySession) {
            // Steady again: the next loss is waited for as configured, and logged.
            quickLosses_ = 0;
            lossLogged_.clear();
        }
        // isIdle() keeps an attempt from being started on top of one still under way. The later of
        // the two times counts: with the normal delay ending in 1 s and the backoff in 4 s, the
        // loop waits 4 s.
        if (!sessionActive_ && client_->isIdle() && Clock::now() >= std::max(nextAttempt, retryNotBefore_)) {
            try {
                sessionSeen_ = false;
                client_->connectAsync(endpointUrl());
            } catch (const std::exception& e) {
                spdlog::debug("[DeviceConnection] Device '{}': reconnect: {}", platform::sanitizedForLog(name_),
                              platform::sanitizedForLog(e.what()));
            }
            nextAttempt = Clock::now() + std::chrono::milliseconds(reconnectDelayMs_.load());
        }
        if (drainTasks() > 0) {
            busyUntil = Clock::now() + kBusyWindow;
        } else if (busy) {
            // Right after a task another one usually follows (sequential writes): look for it
            // briefly, then wait on the queue, instead of sleeping in the network poll. A task
            // that arrives is run at once, without another pass through the poll.
            const auto spinUntil = Clock::now() + std::chrono::microseconds(60);
            // queued_ can be read without the lock, which keeps this short spin from contending
            // with the threads that queue tasks.
            while (queued_.load(std::memory_order_acquire) == 0 && Clock::now() < spinUntil && !stopping_)
                std::this_thread::yield();
            if (queued_.load(std::memory_order_acquire) == 0) {
                std::unique_lock lock(taskMutex_);
                // The predicate is checked under taskMutex_, so a task queued between the spin and
                // this wait is noticed and not slept through.
                taskQueued_.wait_for(lock, std::chrono::microseconds(300),
                                     [this] { return stopping_.load() || !taskQueue_.empty(); });
            }
            if (drainTasks() > 0) busyUntil = Clock::now() + kBusyWindow;
        }
    }
    // Runs what was queued before stopping_ was set. Nothing can be added later, as queueing
    // checks that flag under the same lock.
    drainTasks();
}

// Runs tasks until the queue is empty, including those that running tasks add, and returns how
// many ran; one that threw counts as well.
int DeviceConnection::drainTasks() {
    int ran = 0;
    for (;;) {
        // Taken out under the lock but run without it: tasks made by runOnIoThread() lock
        // taskMutex_ themselves, and others may queue more work.
        std::function<void()> task;
        {
            std::lock_guard lock(taskMutex_);
            if (taskQueue_.empty()) return ran;
            task = std::move(taskQueue_.front());
            taskQueue_.pop_front();
            queued_.fetch_sub(1, std::memory_order_release);
        }
        // An exception that left the I/O thread would terminate the process, so it is logged and
        // the next task still gets its turn.
        try {
            task();
        } catch (const std::exception& e) {
            spdlog::error("[DeviceConnection] Device '{}': queued client task threw: {}",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[DeviceConnection] Device '{}': queued client task threw: unknown exception",
                          platform::sanitizedForLog(name_));
        }
        ++ran;
        std::lock_guard lock(taskMutex_);
        // Wakes every waiter after each task; each one checks its own done flag and goes back to
        // sleep if it isn't its turn.
        taskDone_.notify_all();
    }
}

// Runs a task with exclusive use of the client and waits for it. On the I/O thread it runs
// directly, with a live loop it is queued, and without one it runs here under clientLock_. False
// means an empty task, a stopping loop or a timeout. What the task captures by reference only has
// to last as long as this call waits.
bool DeviceConnection::runOnIoThread(std::function<void()> task) {
    if (!task) return false;
    const auto self = std::this_thread::get_id();
    // Queueing from the I/O thread would make it wait for itself until the timeout.
    if (ioThreadId_.load() == self) {
        task();
        return true;
    }
    if (ioThreadId_.load() != std::thread::id{}) {
        struct TaskState {
            std::function<void()> task;
            std::atomic<bool> done{false};
            bool abandoned = false;
        };
        // Shared between caller and queue, because after a timeout the caller leaves while the
        // queued wrapper may still be waiting.
        auto state = std::make_shared<TaskState>();
        bool queued = false;
        {
            std::lock_guard lock(taskMutex_);
            // Looked at under the lock, so a task is never queued after the loop's last drain. A
            // stopping loop that still drives the client runs nothing beside it; once it has
            // ended the task runs below, on this thread.
            if (stopping_ && ioLoopRunning_) return false;
            if (!stopping_) {
                state->task = std::move(task);
                taskQueue_.push_back([this, state] {
                    {
                        std::lock_guard l(taskMutex_);
                        // The caller has given up and its captured variables may be gone, so a
                        // task that hasn't begun by then is skipped.
                        if (state->abandoned) return;
                    }
                    state->task();
                    std::lock_guard l(taskMutex_);
                    state->done = true;
                });
                queued_.fetch_add(1, std::memory_order_release);
                queued = true;
            }
        }
        if (!queued) {
            // A shared lock is enough: it keeps connect() and disconnect() from replacing or
            // closing the client during the task.
            std::shared_lock lock(clientLock_);
            task();
            return true;
        }
        taskQueued_.notify_all();
        // Most tasks are one round trip to the server: look for the result briefly before
        // sleeping on the condition, which costs a wake-up on each side.
        const auto spinUntil = Clock::now() + std::chrono::microseconds(150);
        while (!state->done.load(std::memory_order_acquire) && Clock::now() < spinUntil) std::this_thread::yield();
        std::unique_lock lock(taskMutex_);
        taskDone_.wait_until(lock, Clock::now() + kTaskWait, [&] { return state->done.load(); });
        if (!state->done) {
            // Set while taskMutex_ is still held after the wait, so the wrapper's check sees
            // either a waiting caller or an abandoned task.
            state->abandoned = true;
            spdlog::error("[DeviceConnection] Device '{}': queued client task timed out — the IO thread is not draining.",
                          platform::sanitizedForLog(name_));
            return false;
        }
        return true;
    }
    std::shared_lock lock(clientLock_);
    task();
    return true;
}

// Doesn't wait and reports nothing: on the I/O thread the task runs before this returns, elsewhere
// it is dropped if the queue refuses it.
void DeviceConnection::postToIoThread(std::function<void()> task) {
    if (!task) return;
    if (ioThreadId_.load() == std::this_thread::get_id()) {
        task();
        return;
    }
    queueForIoThread(std::move(task));
}

// Returns false, with the task not queued, when it is empty, no I/O thread exists, the loop is
// stopping or the queue is full. The bound counts all waiting tasks: with a bound of 2 and two
// waiting, a third is refused. runOnIoThread() adds its tasks without this limit.
bool DeviceConnection::queueForIoThread(std::function<void()> task, std::size_t bound) {
    if (!task || ioThreadId_.load() == std::thread::id{}) return false;
    std::lock_guard lock(taskMutex_);
    // Looked at under the lock: a task queued after the loop's last drain would never run.
    if (stopping_ || taskQueue_.size() >= bound) return false;
    taskQueue_.push_back(std::move(task));
    queued_.fetch_add(1, std::memory_order_release);
    taskQueued_.notify_all();
    return true;
}

// Only the channel is up at this point; isConnected() stays false until the session is activated.
// Clearing the error lets a later failure be recorded as a new one.
void DeviceConnection::onConnected() {
    lastError_.clear();
    spdlog::info("[DeviceConnection] Client '{}' connected.", platform::sanitizedForLog(name_));
}

// Marks the session live before rebuilding the subscription, and resets the subscription's retry
// delay so that waits from an earlier session don't carry over. Binding the configured tags is
// left to the next pass of ioLoop().
void DeviceConnection::onSessionActivated() {
    spdlog::info("[DeviceConnection] Session '{}' activated.", platform::sanitizedForLog(name_));
    sessionSince_ = Clock::now();
    sessionActive_ = true;
    sessionSeen_ = true;
    records_->subscriptionBackoffMs = 1000;
    records_->subscriptionRetryAt.reset();
    recreateSubscription();
    // Bindings whose node was missing get another chance with every new session.
    ingressPending_ = true;
}

void DeviceConnection::onSessionClosed() {
    spdlog::info("[DeviceConnection] Session '{}' closed.", platform::sanitizedForLog(name_));
    // A session may end through this event and onDisconnected() both. exchange() lets only the
    // first of them mark the tags and apply safe states.
    if (sessionActive_.exchange(false)) {
        markTagsBad();
        applySafeStates();
    }
}

// Records why a live session was lost and sets the earliest time for the next attempt, then takes
// the tags out of service if that hasn't happened yet.
void DeviceConnection::onDisconnected(const std::string& why) {
    if (!sessionSeen_) {
        // A failed attempt says why through connectFailed.
        spdlog::debug("[DeviceConnection] Client '{}': a channel closed before any session.",
                      platform::sanitizedForLog(name_));
        return;
    }
    const bool plain = why.empty();
    const std::string cause = plain ? "client disconnected" : platform::sanitizedForLog(why, 64);
    lastError_.set("connection lost — " + cause);
    // The server may end every session the same way (a value over the message bound): each
    // loss in a row doubles the pause before the next attempt, and its cause is logged once.
    const auto now = Clock::now();
    const auto base = std::chrono::milliseconds(reconnectDelayMs_.load());
    auto pause = base;
    // With a delay of 1000 ms the first loss waits 1000, the second 2000, the third 4000, up to
    // kMaxReconnectBackoff. Stopping at that limit also keeps the doubling from overflowing.
    for (int i = 0; i < quickLosses_ && pause < kMaxReconnectBackoff; ++i) pause *= 2;
    // A configured delay longer than the backoff limit wins, so the pause is never shorter than
    // what was configured.
    pause = std::max(base, std::min(pause, kMaxReconnectBackoff));
    retryNotBefore_ = now + pause;
    // ioLoop() sets the count back to zero once a session has lasted for kSteadySession.
    quickLosses_ = std::min(quickLosses_ + 1, 64);
    if (lossLogged_ != cause) {
        lossLogged_ = cause;
        spdlog::info("[DeviceConnection] Client '{}' disconnected.", platform::sanitizedForLog(name_));
        if (!plain)
            spdlog::warn("[DeviceConnection] Device '{}': connection lost: {}; reconnecting with a growing pause "
                         "while sessions keep ending this way.",
                         platform::sanitizedForLog(name_), cause);
    } else {
        spdlog::debug("[DeviceConnection] Client '{}' disconnected again ({}); next attempt in {} ms.",
                      platform::sanitizedForLog(name_), cause, pause.count());
    }
    if (sessionActive_.exchange(false)) {
        markTagsBad();
        applySafeStates();
    }
}

// Does nothing when the tag manager is gone, no registry is set or no tags are bound to this
// device.
void DeviceConnection::applySafeStates() {
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        // Locking the weak pointer keeps the tag manager alive for the whole call, even if its
        // owner lets go of it meanwhile.
        tagManager = tagManager_.lock();
    }
    if (!tagManager || !tagRegistry_.load()) return;
    std::vector<std::string> paths;
    for (const auto& b : boundTags()) paths.push_back(b.tagPath);
    if (paths.empty()) return;
    spdlog::warn(
        "[DeviceConnection] Device '{}' disconnected — applying declared safe-state(s) to its local tags "
        "(FINDING-024 / ADR-098).",
        platform::sanitizedForLog(name_));
    // The catch sits inside the flagged stretch, so the flag is also cleared when applying the
    // values throws a standard exception.
    tlsApplyingSafeStates = true;
    try {
        tagManager->driveDeviceOutputsToSafeState(paths);
    } catch (const std::exception& e) {
        spdlog::error("[DeviceConnection] Device '{}': applying safe states threw: {}",
                      platform::sanitizedForLog(name_), platform::sanitizedForLog(e.what()));
    }
    tlsApplyingSafeStates = false;
}

// Takes everything down in order: listener, I/O thread, leftover tasks, client, then the records.
// The thread must be gone before the client is closed here, since it drives the client. Like
// connect(), it must not run on the I/O thread.
void DeviceConnection::disconnect() {
    // Raised before the lock, because a connect() that is still setting up holds that lock and
    // only gives way when it sees this flag.
    abortSetup_ = true;
    std::lock_guard life(lifecycleMutex_);
    if (auto* groups = tagGroupManager_.load(); groups && rateListenerId_ != 0) {
        groups->removeRateListener(rateListenerId_);
        rateListenerId_ = 0;
    }
    stopIoThread();
    {
        std::lock_guard lock(taskMutex_);
        // The thread has done its last drain, so anything left has nobody to run it; waiters are
        // woken to look again.
        taskQueue_.clear();
        queued_ = 0;
        taskDone_.notify_all();
    }
    {
        // The exclusive lock waits for tasks that callers are running on their own threads before
        // the client is closed.
        std::unique_lock lock(clientLock_);
        client_->disconnect();
    }
    ioThreadId_ = std::thread::id{};
    // Set here as well, so the state is right whether or not closing the client produced an event.
    sessionActive_ = false;
    {
        std::lock_guard lock(records_->heldMutex);
        records_->held.clear();
    }
    // Moved out so that the tag manager is called after subscriptionMutex has been released.
    std::vector<TagSubscription> removed;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        records_->serverSubscriptionId.reset();
        for (auto& [_, r] : records_->subscriptions) removed.push_back(std::move(r));
        // The next session builds them again, write forwarding included.
        records_->subscriptions.clear();
    }
    ingressPending_ = true;
    markTagsBad();
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    if (tagManager)
        for (const auto& r : removed)
            if (r.writeForwardingId) tagManager->unsubscribe(*r.writeForwardingId);
    // Lowered only at the end, while lifecycleMutex_ is still held, so a connect() waiting for
    // that lock isn't aborted by this disconnect.
    abortSetup_ = false;
}

}  // namespace ostrel::drivers

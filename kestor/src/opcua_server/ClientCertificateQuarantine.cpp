// Client certificates that the server's verification refused: recorded for an
// operator, who trusts or rejects each; a trusted one joins the trust list.

#include <chrono>

#include <open62541/plugin/pki.h>
#include <spdlog/spdlog.h>

#include "opcua/ApplicationCertificate.h"
#include "opcua_server/EngineImpl.h"
#include "platform/LogText.h"

namespace ostrel::opcua_server {

namespace {

using Impl = OpcUaServerEngine::Impl;
// The bound handed to the store after a new certificate is added, so clients that keep presenting
// fresh certificates do not grow the quarantine without limit.
constexpr std::size_t kMaxQuarantined = 1000;

// Takes the place of the plugin's own context. `wrapped` is a copy of the whole plugin struct, so
// it still holds the original functions and the context they expect. `engine` is not owned and
// must stay alive as long as the configuration that carries this wrapper.
struct VerifierWrapper {
    UA_CertificateVerification wrapped;
    Impl* engine;
};

// Valid only for a plugin that installQuarantineVerifier changed, since the cast is unchecked;
// gives null once clearWrapper has run.
VerifierWrapper* wrapperOf(const UA_CertificateVerification* cv) { return static_cast<VerifierWrapper*>(cv->context); }

// Lets the wrapped verifier decide and returns its status unchanged: recording a refused
// certificate never admits it, and a failure to record never alters the answer.
UA_StatusCode verifyCertificate(const UA_CertificateVerification* cv, const UA_ByteString* certificate) {
    auto* w = wrapperOf(cv);
    if (!w || !w->wrapped.verifyCertificate) return UA_STATUSCODE_BADINTERNALERROR;
    const UA_StatusCode status = w->wrapped.verifyCertificate(&w->wrapped, certificate);
    if (status == UA_STATUSCODE_GOOD) return status;
    if (w->engine && certificate && certificate->length > 0) {
        try {
            // The length is passed explicitly because DER is binary and may contain zero bytes,
            // which would end a C string early.
            w->engine->quarantineRejectedCertificate(
                std::string(reinterpret_cast<const char*>(certificate->data), certificate->length));
        } catch (...) {
            // Called from the C library, whose frames an exception must not cross. The recorder
            // catches its own errors, but copying the bytes into the string can throw before it
            // starts.
            spdlog::error("[OpcUaServer] a rejected client certificate could not be recorded.");
        }
    }
    return status;
}

UA_StatusCode verifyApplicationUri(const UA_CertificateVerification* cv, const UA_ByteString* certificate,
                                   const UA_String* uri) {
    auto* w = wrapperOf(cv);
    if (!w || !w->wrapped.verifyApplicationURI) return UA_STATUSCODE_GOOD;
    return w->wrapped.verifyApplicationURI(&w->wrapped, certificate, uri);
}

// The wrapped plugin is cleared through its own copy, which still has its original context, and
// only then is the wrapper holding that copy deleted. With the context null, a second call does
// nothing.
void clearWrapper(UA_CertificateVerification* cv) {
    auto* w = wrapperOf(cv);
    if (w) {
        if (w->wrapped.clear) w->wrapped.clear(&w->wrapped);
        delete w;
    }
    cv->context = nullptr;
}

// Wall-clock time, not the steady clock, because the attempt times go into a store that is loaded
// again by a later process.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Runs once per engine, whoever calls first. The path is set before the load, so it is known even
// when loading fails. Exceptions are caught inside the lambda: one that escaped would leave the
// flag unset and the next caller would repeat the load.
void Impl::ensureQuarantineStoreLoaded() {
    std::call_once(quarantineLoaded, [this] {
        quarantineStorePath = (certificateDirectory / "opcua-server-trust.json").string();
        bool loaded = false;
        try {
            loaded = quarantineStore.load(quarantineStorePath);
        } catch (const std::exception& e) {
            spdlog::error("[OpcUaServer] reading '{}' failed: {}", quarantineStorePath,
                          platform::sanitizedForLog(e.what()));
        }
        if (!loaded)
            spdlog::warn("[OpcUaServer] client-certificate quarantine store could not be loaded — starting with an "
                         "empty store rather than failing outright.");
    });
}

void Impl::installQuarantineVerifier(UA_ServerConfig& config) {
    UA_CertificateVerification& cv = config.secureChannelPKI;
    if (!cv.verifyCertificate) return;
    // The copy must be taken before the pointers below are replaced; taken afterwards, `wrapped`
    // would hold verifyCertificate itself and each check would call itself without end.
    auto* w = new VerifierWrapper{cv, this};
    cv.context = w;
    cv.verifyCertificate = verifyCertificate;
    cv.verifyApplicationURI = verifyApplicationUri;
    cv.clear = clearWrapper;
}

// Runs inside the library's certificate check, so everything is caught here. The fingerprint is
// the key under which an operator later accepts or rejects the certificate, so without one nothing
// is stored.
void Impl::quarantineRejectedCertificate(const std::string& der) {
    try {
        const auto fingerprint = opcua::derFingerprintSha256(der);
        if (!fingerprint) {
            spdlog::warn("[OpcUaServer] a rejected client certificate could not be fingerprinted — not recorded in "
                         "the quarantine store.");
            return;
        }
        // A client may retry in a loop: a known certificate is only counted, never parsed again,
        // and the store is trimmed only when it grew.
        std::string subject, uri;
        if (auto known = quarantineStore.recordRepeatedAttempt(*fingerprint, nowMs())) {
            subject = std::move(known->subject);
            uri = std::move(known->applicationUri);
        } else {
            // A certificate whose subject or URI cannot be read is still recorded, with empty text
            // in their place; the fingerprint is enough to identify it.
            subject = opcua::certificateSubject(der).value_or("");
            uri = opcua::certificateApplicationUri(der).value_or("");
            if (quarantineStore.recordAttempt(der, *fingerprint, subject, uri, nowMs()))
                quarantineStore.dropOldestQuarantined(kMaxQuarantined);
        }
        // Written off this thread and at most once per few seconds.
        if (!quarantineStorePath.empty()) quarantineSaver->request();
        // Subject and URI are text chosen by the client, so they pass through sanitizedForLog. The
        // doubled braces are format escapes: the log shows {fingerprint} literally in the path.
        spdlog::warn("[OpcUaServer] client certificate rejected and quarantined — fingerprint={} subject='{}' "
                     "applicationUri='{}'. An operator can accept it via POST "
                     "/api/opcua-server/client-certificates/{{fingerprint}}/accept.",
                     *fingerprint, platform::sanitizedForLog(subject), platform::sanitizedForLog(uri));
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] quarantine recording failed: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[OpcUaServer] quarantine recording failed with a non-exception error.");
    }
}

// `verdict` is the word that opens the log message, such as "accepted". A failed save is only
// logged, so the verdict in memory stands and the callers carry on.
void Impl::saveQuarantine(const char* verdict, const std::string& fingerprint) {
    if (!quarantineStore.save(quarantineStorePath))
        spdlog::error("[OpcUaServer] {} client certificate '{}' but failed to persist the quarantine store to '{}'.",
                      verdict, fingerprint, quarantineStorePath);
}

// Returns false, with nothing saved or restarted, when the store does not mark the fingerprint.
// Once it is marked the result is true, even if saving or restarting fails; those failures appear
// only in the log. The lifecycle lock is held throughout, so no other start or stop comes between
// the verdict and the restart; it is recursive, so nested calls may take it again.
bool OpcUaServerEngine::acceptClientCertificate(const std::string& fingerprint) {
    std::lock_guard lifecycle(impl_->lifecycleMutex);
    impl_->ensureQuarantineStoreLoaded();
    if (!impl_->quarantineStore.markTrusted(fingerprint)) return false;
    impl_->saveQuarantine("accepted", fingerprint);
    spdlog::warn("[OpcUaServer] client certificate '{}' ACCEPTED out of quarantine by an operator.", fingerprint);
    if (!impl_->restartIfRunning("a client certificate was accepted"))
        spdlog::error("[OpcUaServer] client certificate '{}' was accepted, but restarting the server to admit it "
                      "failed — see the preceding [OpcUaServer] log lines.",
                      fingerprint);
    return true;
}

bool OpcUaServerEngine::rejectClientCertificate(const std::string& fingerprint) {
    std::lock_guard lifecycle(impl_->lifecycleMutex);
    impl_->ensureQuarantineStoreLoaded();
    // Read before markRejected replaces the state. Rejecting a certificate that was only
    // quarantined changes nothing for the running server, so its clients are not disconnected by a
    // restart.
    const bool wasTrusted = impl_->quarantineStore.stateOf(fingerprint) == opcua::TrustState::Trusted;
    if (!impl_->quarantineStore.markRejected(fingerprint)) return false;
    impl_->saveQuarantine("rejected", fingerprint);
    spdlog::info("[OpcUaServer] client certificate '{}' REJECTED by an operator.", fingerprint);
    // A certificate the running server trusts leaves its trust list at once.
    if (wasTrusted && !impl_->restartIfRunning("a trusted client certificate was rejected"))
        spdlog::error("[OpcUaServer] client certificate '{}' was rejected, but restarting the server to drop it "
                      "failed — see the preceding [OpcUaServer] log lines.",
                      fingerprint);
    return true;
}

// Loads the store first, as a listing may come before the server has ever started. Without a state
// it returns the entries of every state. It does not take the lifecycle lock itself.
std::vector<opcua::TrustStoreEntry> OpcUaServerEngine::listClientCertificates(std::optional<opcua::TrustState> state) {
    impl_->ensureQuarantineStoreLoaded();
    return state ? impl_->quarantineStore.entriesInState(*state) : impl_->quarantineStore.entries();
}

// Refused attempts only request a save, whereas accept and reject save directly; this passes on to
// the saver for the requests still pending.
void OpcUaServerEngine::flushQuarantine() { impl_->quarantineSaver->flush(); }

}  // namespace ostrel::opcua_server

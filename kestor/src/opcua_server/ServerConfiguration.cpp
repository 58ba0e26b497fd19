/*
 * Builds a complete UA_ServerConfig from the gateway's settings, or returns null after logging why
 * not. The security mode picks the path: None takes the library's minimal setup, the other modes
 * prepare certificates and a trust list and go through buildSecureServerConfig. Bind address,
 * request limits, node store and application description are then applied on top for both paths,
 * so they must come after the base setup that would fill them. The unique pointer cleans up
 * whatever was built when a step gives up.
 */
#include "opcua_server/ServerConfiguration.h"

#include <cstring>
#include <stdexcept>

#include <open62541/plugin/accesscontrol_default.h>
#include <open62541/plugin/nodestore_default.h>
#include <open62541/plugin/pki_default.h>
#include <open62541/server_config_default.h>
#include <spdlog/spdlog.h>

#include "opcua/ApplicationCertificate.h"
#include "opcua/UaClient.h"
#include "platform/LogText.h"

namespace ostrel::opcua_server {

namespace {

// Borrows the string's bytes without copying. The string must outlive the view, and the view must
// never be passed to a UA clear function, which would free memory it does not own.
UA_ByteString view(const std::string& bytes) {
    UA_ByteString out;
    out.length = bytes.size();
    out.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()));
    return out;
}

// Zeroed first, so cleaning a half-built configuration finds null pointers rather than garbage.
// The logger is set before any setup call, so library messages go to the gateway's log from the
// start.
ServerConfigPtr newConfig() {
    auto* raw = new UA_ServerConfig;
    std::memset(raw, 0, sizeof *raw);
    raw->logging = opcua::gatewayLogger();
    return ServerConfigPtr(raw);
}

}  // namespace

void ServerConfigDeleter::operator()(UA_ServerConfig* config) const {
    UA_ServerConfig_clean(config);
    delete config;
}

UA_StatusCode buildSecureServerConfig(UA_ServerConfig& config, UA_UInt16 port, const std::string& certificate,
                                      const std::string& privateKey, const std::vector<std::string>& trustList,
                                      OpcUaServerSecurityMode mode) {
    // Every failure that ends the build goes through here, so the caller gets an emptied
    // configuration along with the status.
    auto fail = [&config](UA_StatusCode status) {
        UA_ServerConfig_clean(&config);
        return status;
    };
    UA_StatusCode status = UA_ServerConfig_setBasics_withPort(&config, port);
    if (status != UA_STATUSCODE_GOOD) return fail(status);

    std::vector<UA_ByteString> trusted;
    trusted.reserve(trustList.size());
    for (const auto& t : trustList) trusted.push_back(view(t));
    for (UA_CertificateVerification* cv : {&config.sessionPKI, &config.secureChannelPKI}) {
        // Releases the verifier already in place before it is overwritten. Sessions and secure
        // channels each get their own verifier over the same trust list.
        if (cv->clear) cv->clear(cv);
        status = UA_CertificateVerification_Trustlist(cv, trusted.empty() ? nullptr : trusted.data(), trusted.size(),
                                                      nullptr, 0, nullptr, 0);
        if (status != UA_STATUSCODE_GOOD) return fail(status);
    }

    const UA_ByteString cert = view(certificate);
    const UA_ByteString key = view(privateKey);
    status = UA_ServerConfig_addSecurityPolicyNone(&config, &cert);
    if (status != UA_STATUSCODE_GOOD) return fail(status);
    // Policy None stays loaded so that clients can ask for the endpoints without security, but it
    // is limited to those discovery services.
    config.securityPolicyNoneDiscoveryOnly = true;
    status = UA_ServerConfig_addSecurityPolicyBasic256Sha256(&config, &cert, &key);
    if (status != UA_STATUSCODE_GOOD) return fail(status);
    // The two AES policies are optional: a failure is logged and the server starts without them.
    // Basic256Sha256 above is required, so at least one secure policy is present.
    status = UA_ServerConfig_addSecurityPolicyAes128Sha256RsaOaep(&config, &cert, &key);
    if (status != UA_STATUSCODE_GOOD)
        spdlog::warn("[OpcUaServer] Aes128_Sha256_RsaOaep policy unavailable ({}).", UA_StatusCode_name(status));
    status = UA_ServerConfig_addSecurityPolicyAes256Sha256RsaPss(&config, &cert, &key);
    if (status != UA_STATUSCODE_GOOD)
        spdlog::warn("[OpcUaServer] Aes256_Sha256_RsaPss policy unavailable ({}).", UA_StatusCode_name(status));

    // A placeholder until the engine installs the gateway's own access control.
    status = UA_AccessControl_default(&config, true, nullptr, 0, nullptr);
    if (status != UA_STATUSCODE_GOOD) return fail(status);

    const UA_String none = UA_STRING_STATIC("http://opcfoundation.org/UA/SecurityPolicy#None");
    // Any mode other than Sign becomes SignAndEncrypt here; buildServerConfiguration handles None
    // before it gets this far.
    const UA_MessageSecurityMode messageMode = mode == OpcUaServerSecurityMode::Sign
                                                   ? UA_MESSAGESECURITYMODE_SIGN
                                                   : UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    // One endpoint per loaded policy except None. With all three secure policies loaded that makes
    // three endpoints, all in the chosen message mode; if one optional policy failed, two.
    for (std::size_t i = 0; i < config.securityPoliciesSize; ++i) {
        const UA_String uri = config.securityPolicies[i].policyUri;
        if (UA_String_equal(&uri, &none)) continue;
        status = UA_ServerConfig_addEndpoint(&config, uri, messageMode);
        if (status != UA_STATUSCODE_GOOD) return fail(status);
    }
    return UA_STATUSCODE_GOOD;
}

void applyBindAddress(UA_ServerConfig& config, const std::string& bindAddress, UA_UInt16 port) {
    // Empty and wildcard addresses keep the URL that the base setup made for the port.
    if (bindAddress.empty() || bindAddress == "0.0.0.0" || bindAddress == "::") return;
    std::string host = bindAddress;
    // A colon marks an IPv6 address, which needs brackets in a URL to keep its colons apart from
    // the port: ::1 becomes [::1]. One that already has brackets is left alone.
    if (host.find(':') != std::string::npos && !host.starts_with("[")) host = "[" + host + "]";
    const std::string url = "opc.tcp://" + host + ":" + std::to_string(port);
    auto* urls = static_cast<UA_String*>(UA_Array_new(1, &UA_TYPES[UA_TYPES_STRING]));
    if (!urls) throw std::runtime_error("out of memory setting the OPC-UA server URL");
    urls[0] = UA_STRING_ALLOC(url.c_str());
    if (!urls[0].data) {
        UA_Array_delete(urls, 1, &UA_TYPES[UA_TYPES_STRING]);
        throw std::runtime_error("out of memory setting the OPC-UA server URL");
    }
    // The old list is freed once the new one is complete, so running out of memory above leaves
    // the configuration unchanged.
    UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config.serverUrls = urls;
    config.serverUrlsSize = 1;
}

ServerConfigPtr buildServerConfiguration(const OpcUaServerConfig& settings,
                                         const std::filesystem::path& certificateDirectory,
                                         const std::vector<std::string>& trustedCertificates) {
    ServerConfigPtr config = newConfig();
    try {
        if (settings.securityMode == OpcUaServerSecurityMode::None) {
            const UA_StatusCode status = UA_ServerConfig_setMinimal(config.get(), settings.port, nullptr);
            // Thrown so that the catch below logs it like other build errors.
            if (status != UA_STATUSCODE_GOOD) throw std::runtime_error(UA_StatusCode_name(status));
        } else {
            std::string certPath = settings.certPath;
            std::string keyPath = settings.keyPath;
            // The paths count as a pair: if either is empty, both are replaced by the managed
            // files, even when the other was configured.
            if (certPath.empty() || keyPath.empty()) {
                certPath = (certificateDirectory / "opcua-server.crt").string();
                keyPath = (certificateDirectory / "opcua-server.key").string();
                spdlog::info("[OpcUaServer] certPath/keyPath not configured — using an auto-managed application "
                             "certificate at '{}' / '{}'.",
                             platform::sanitizedForLog(certPath), platform::sanitizedForLog(keyPath));
            }
            // Called for configured paths as well as managed ones, and before the files are read,
            // since they may not exist yet.
            if (!opcua::ensureApplicationCertificate(certPath, keyPath, settings.applicationUri,
                                                     settings.applicationName)) {
                spdlog::error("[OpcUaServer] cannot start: failed to prepare the application certificate.");
                return nullptr;
            }
            const auto cert = opcua::tryReadFileBytes(certPath);
            const auto key = opcua::tryReadFileBytes(keyPath);
            if (!cert || !key) {
                spdlog::error("[OpcUaServer] cannot start: certPath '{}' / keyPath '{}' could not be read.",
                              platform::sanitizedForLog(certPath), platform::sanitizedForLog(keyPath));
                return nullptr;
            }
            std::vector<std::string> trustList;
            for (const auto& file : settings.trustList) {
                // An unreadable trusted certificate costs that one client its trust, not the whole
                // server its start.
                if (auto bytes = opcua::tryReadFileBytes(file)) trustList.push_back(std::move(*bytes));
                else
                    spdlog::warn("[OpcUaServer] trusted client cert '{}' not readable — skipped.",
                                 platform::sanitizedForLog(file));
            }
            // Certificates passed in by the caller are added to those from the settings files;
            // both kinds are trusted alike.
            trustList.insert(trustList.end(), trustedCertificates.begin(), trustedCertificates.end());
            const UA_StatusCode status =
                buildSecureServerConfig(*config, settings.port, *cert, *key, trustList, settings.securityMode);
            if (status != UA_STATUSCODE_GOOD) {
                spdlog::error("[OpcUaServer] cannot start: failed to build the {} server config ({}).",
                              securityModeName(settings.securityMode), UA_StatusCode_name(status));
                return nullptr;
            }
            const char* name = securityModeName(settings.securityMode);
            spdlog::info("[OpcUaServer] securityMode={}: only {} endpoints are offered; SecurityPolicy#None "
                         "(discovery calls only) and the deprecated Basic128Rsa15/Basic256 policies cannot open a "
                         "session.",
                         name, name);
        }
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] failed to build server config: {}", platform::sanitizedForLog(e.what()));
        return nullptr;
    }
    try {
        applyBindAddress(*config, settings.bindAddress, settings.port);
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] failed to apply bindAddress '{}': {}",
                      platform::sanitizedForLog(settings.bindAddress, 100),
                      platform::sanitizedForLog(e.what()));
        return nullptr;
    }
    // What clients may make the server hold; the library leaves these unbounded.
    // One thread serves every client, so one request may not name nodes without end.
    config->maxNodesPerRead = kMaxNodesPerRead;
    // A client writing 2500 nodes has to send three requests: 1000, 1000 and 500.
    config->maxNodesPerWrite = kMaxNodesPerWrite;
    config->maxNodesPerMethodCall = kMaxNodesPerRequest;
    config->maxNodesPerBrowse = kMaxNodesPerRequest;
    config->maxNodesPerRegisterNodes = kMaxNodesPerRequest;
    config->maxNodesPerTranslateBrowsePathsToNodeIds = kMaxNodesPerRequest;
    config->maxNodesPerNodeManagement = kMaxNodesPerRequest;
    // Uses the read limit of 10000, so large groups of tags can be monitored in few calls.
    config->maxMonitoredItemsPerCall = kMaxNodesPerRead;
    // A folder of many tags is answered a page at a time (clients follow the continuation point),
    // not built whole on the server thread for whoever asks for every reference.
    config->maxReferencesPerNode = kMaxReferencesPerNode;
#ifdef UA_ENABLE_SUBSCRIPTIONS
    // The totals are shared by all sessions: ten sessions with 100 subscriptions each use up the
    // 1000, and two subscriptions of 500000 items use up the million.
    config->maxSubscriptions = 1000;
    config->maxSubscriptionsPerSession = 100;
    config->maxMonitoredItems = 1000000;
    config->maxMonitoredItemsPerSubscription = 500000;
#endif
    // Tag nodes have string ids and are looked up on every sample: the hash-map
    // store finds them in constant time, the tree store walks its depth.
    if (config->nodestore.clear) config->nodestore.clear(config->nodestore.context);
    // Reset after the clear, so that if the new store cannot be made, the deleter does not clear
    // the old one a second time.
    config->nodestore = UA_Nodestore{};
    if (UA_Nodestore_HashMap(&config->nodestore) != UA_STATUSCODE_GOOD) {
        spdlog::error("[OpcUaServer] cannot start: the node store could not be made.");
        return nullptr;
    }
    // The old strings are freed before being replaced. The URI is the same one given to
    // ensureApplicationCertificate, since OPC UA clients compare the announced URI with the one in
    // the certificate.
    UA_String_clear(&config->applicationDescription.applicationUri);
    config->applicationDescription.applicationUri = UA_STRING_ALLOC(settings.applicationUri.c_str());
    UA_LocalizedText_clear(&config->applicationDescription.applicationName);
    config->applicationDescription.applicationName =
        UA_LOCALIZEDTEXT_ALLOC("en-US", settings.applicationName.c_str());
    return config;
}

}  // namespace ostrel::opcua_server

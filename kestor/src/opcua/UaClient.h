#pragma once
// A thin owner of an open62541 client: configuration, the four session events folded out of
// the library's state callback, and the few services the gateway uses. Bad statuses become
// UaError. Not thread-safe by itself: its owner drives it from one thread.

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <open62541/client.h>

#include "opcua/UaTypes.h"

namespace ostrel::opcua {

// Library log lines go to the gateway log, each at the matching level.
UA_Logger* gatewayLogger();

// "http://opcfoundation.org/UA/SecurityPolicy#<name>" for the names the library offers; ""
// for any other name.
std::string securityPolicyUri(const std::string& name);

// The largest message taken from a server: the library puts a message together whole before
// it is decoded, and by default takes up to 512 MiB. A larger one closes the channel.
inline constexpr std::uint32_t kMaxServerMessageBytes = 16 * 1024 * 1024;

// A client configuration being prepared; handed whole to a UaClient.
class UaClientConfig {
public:
    UaClientConfig();  // the library's defaults but for the message bound, no encryption
    ~UaClientConfig();
    UaClientConfig(const UaClientConfig&) = delete;
    UaClientConfig& operator=(const UaClientConfig&) = delete;

    // Certificate (DER or PEM), private key and the certificates trusted for servers. Throws.
    void enableEncryption(const std::string& certificate, const std::string& privateKey,
                          const std::vector<std::string>& trustList);
    void acceptAnyServerCertificate();
    void setSecurity(UA_MessageSecurityMode mode, const std::string& policyUri);
    void setTimeouts(std::int32_t timeoutMs, std::int32_t sessionTimeoutMs);
    void setUserName(const std::string& user, const std::string& password);
    void setApplicationUri(const std::string& uri);
    UA_ClientConfig* raw() { return &config_; }

private:
    friend class UaClient;
    UA_ClientConfig config_;
    bool handedOver_ = false;
};

class UaClient {
public:
    struct Events {
        std::function<void()> connected;
        std::function<void()> sessionActivated;
        std::function<void()> sessionClosed;
        // The channel closed; `cause` names the status it was closed for (a message over the
        // bound), empty for a plain close.
        std::function<void(const std::string& cause)> disconnected;
        // A connection attempt that never opened the channel failed for good.
        std::function<void(UA_StatusCode)> connectFailed;
    };

    UaClient();  // unconfigured: the library's defaults
    explicit UaClient(UaClientConfig& config);
    ~UaClient();
    UaClient(const UaClient&) = delete;
    UaClient& operator=(const UaClient&) = delete;

    void setEvents(Events events);
    void connectAsync(const std::string& url);
    // Throws the Bad status of the library's iteration.
    void runIterate(std::uint32_t timeoutMs);
    void disconnect();
    bool isConnected() const;
    // No secure channel is open or being opened.
    bool isIdle() const;
    UA_Client* raw() { return client_; }

    DataValue readAttribute(const UA_NodeId& node, UA_AttributeId attribute);
    UA_StatusCode writeValue(const UA_NodeId& node, const UA_Variant& value);
    // Hierarchical forward references of a node, continuation points followed.
    std::vector<Owned<UA_ReferenceDescription, UA_TYPES_REFERENCEDESCRIPTION>> browseChildren(const UA_NodeId& node);

private:
    static void stateCallback(UA_Client* client, UA_SecureChannelState channel, UA_SessionState session,
                              UA_StatusCode status);
    void onState(UA_SecureChannelState channel, UA_SessionState session, UA_StatusCode status);
    // The library's lines of this client go to the gateway log; the status a warning names is
    // kept as the cause of the channel's next close, which the library itself only calls
    // "not connected".
    static void logLine(void* context, UA_LogLevel level, UA_LogCategory category, const char* message,
                        va_list args);
    void attachLogger();

    UA_Logger logger_{};
    std::string channelProblem_;
    UA_Client* client_ = nullptr;
    Events events_;
    UA_SecureChannelState lastChannel_ = UA_SECURECHANNELSTATE_CLOSED;
    UA_SessionState lastSession_ = UA_SESSIONSTATE_CLOSED;
};

}  // namespace ostrel::opcua

#pragma once
// Who may open a session on the gateway's OPC UA server (anonymous, or the one
// service account) and what each session may do with each node. Installed into
// the library's server configuration; every callback runs on the server thread.

#include <mutex>
#include <string>
#include <vector>

#include <open62541/plugin/accesscontrol.h>

namespace ostrel::core {
class TagManager;
}

namespace ostrel::opcua_server {

class PasswordThrottle;

class OstrelAccessControl {
public:
    // `throttle` outlives this object (the engine keeps it across restarts); may be null.
    OstrelAccessControl(bool allowAnonymous, std::string username, std::string password,
                        PasswordThrottle* throttle = nullptr);
    ~OstrelAccessControl();
    OstrelAccessControl(const OstrelAccessControl&) = delete;
    OstrelAccessControl& operator=(const OstrelAccessControl&) = delete;

    // Replaces the configuration's access control with this one (which stays owned by the caller).
    void install(UA_AccessControl& target);
    void setTagNamespace(UA_UInt16 namespaceIndex, core::TagManager* tagManager);

    UA_StatusCode activateSession(const UA_NodeId& sessionId, const UA_ByteString* remoteCertificate,
                                  const UA_ExtensionObject* token);
    void closeSession(const UA_NodeId& sessionId);
    UA_Byte userAccessLevel(const UA_NodeId& sessionId, const UA_NodeId& nodeId);
    bool isAnonymousSession(const UA_NodeId& sessionId);
    std::string sessionUserName(const UA_NodeId& sessionId);
    std::size_t tokenPolicyCount() const { return policies_.size(); }

private:
    struct SessionEntry {
        UA_NodeId id;
        bool anonymous;
    };

    bool allowAnonymous_;
    std::string username_;
    std::string password_;
    PasswordThrottle* throttle_;
    UA_UInt16 namespaceIndex_ = 0;
    core::TagManager* tagManager_ = nullptr;
    std::vector<UA_UserTokenPolicy> policies_;
    std::mutex sessionMutex_;
    std::vector<SessionEntry> sessions_;
};

}  // namespace ostrel::opcua_server

#pragma once
// Who may open a session on the gateway's OPC UA server (anonymous, or the one
// service account) and what each session may do with each node. Installed into
// the library's server configuration; every callback runs on the server thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <open62541/plugin/accesscontrol.h>

namespace ostrel::core {
class TagManager;
}

namespace ostrel::opcua_server {

class PasswordThrottle;

// The access levels a tag node last answered, per kind of session, and the
// tag access policy they were worked out under. The context of every tag
// node starts with one; only the server thread reads or sets it.
struct NodeAccessCache {
    std::uint64_t policyGeneration = 0;  // 0: nothing kept
    UA_Byte anonymousLevel = 0;
    UA_Byte signedInLevel = 0;
    bool anonymousKnown = false;
    bool signedInKnown = false;
};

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
    // Told the number of activated sessions at each change, before the client hears of it.
    void setSessionCountSink(std::function<void(std::size_t)> sink) { sessionCountSink_ = std::move(sink); }

    // On success `sessionContext` tells the session's rights to every later callback; a refused
    // activation leaves it as it was, so the latest successful activation decides.
    UA_StatusCode activateSession(const UA_ByteString* remoteCertificate, const UA_ExtensionObject* token,
                                  void** sessionContext);
    void sessionClosed();  // of a session that was activated
    // `cache`, when given, is the node's: the answer is kept there until the policy changes.
    UA_Byte userAccessLevel(const void* sessionContext, const UA_NodeId& nodeId, NodeAccessCache* cache = nullptr);
    // A session never activated (also the library's own) counts as anonymous.
    static bool isAnonymousSession(const void* sessionContext);
    std::string sessionUserName(const void* sessionContext) const;
    std::size_t tokenPolicyCount() const { return policies_.size(); }

private:
    UA_Byte tagAccessLevel(const UA_NodeId& nodeId, bool anonymous) const;

    bool allowAnonymous_;
    std::string username_;
    std::string password_;
    PasswordThrottle* throttle_;
    UA_UInt16 namespaceIndex_ = 0;
    core::TagManager* tagManager_ = nullptr;
    std::vector<UA_UserTokenPolicy> policies_;
    std::function<void(std::size_t)> sessionCountSink_;
    std::size_t activeSessions_ = 0;  // server thread only
};

}  // namespace ostrel::opcua_server

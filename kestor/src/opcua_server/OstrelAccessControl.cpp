/*
 * Decides who may open a session on the OPC UA server and what that session may do with each node.
 * install() puts C callbacks into the library's access control table; those that need state reach
 * the object through the table's context pointer and keep exceptions from entering the library.
 * Activation checks the identity token and marks the session as anonymous or signed in, and later
 * access checks rest on that mark alone. Tag rights come from the tag access policy and are cached
 * per node until the policy's generation changes. The object must outlive the server, which keeps
 * pointers to it and its token policies.
 */
#include "opcua_server/OstrelAccessControl.h"

#include <spdlog/spdlog.h>

#include "core/TagManager.h"
#include "core/TagPath.h"
#include "opcua/ApplicationCertificate.h"
#include "opcua_server/PasswordThrottle.h"
#include "opcua_server/TagNodes.h"
#include "security/PasswordHash.h"
#include "tagapi/TagAccessPolicy.h"
#include "platform/LogText.h"

namespace ostrel::opcua_server {

namespace {

// The context is set by install() and nulled by cbClear(), so callbacks test it before calling
// this.
OstrelAccessControl* self(UA_AccessControl* ac) { return static_cast<OstrelAccessControl*>(ac->context); }

// The session context of an activated session: one of two marks, nothing to free.
char gAnonymousMark;
char gAccountMark;

UA_StatusCode cbActivate(UA_Server*, UA_AccessControl* ac, const UA_EndpointDescription*,
                         const UA_ByteString* remoteCertificate, const UA_NodeId*,
                         const UA_ExtensionObject* token, void** sessionContext) {
    // Refuses the session when the object is already detached or there is nowhere to store the
    // mark. The library is C code, so no exception may pass through it; a failure becomes a status
    // code instead.
    if (!ac->context || !sessionContext) return UA_STATUSCODE_BADINTERNALERROR;
    try {
        return self(ac)->activateSession(remoteCertificate, token, sessionContext);
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] session activation failed: {}", platform::sanitizedForLog(e.what()));
        return UA_STATUSCODE_BADINTERNALERROR;
    } catch (...) {
        spdlog::error("[OpcUaServer] session activation failed with a non-exception error.");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// The session's context is a mark, and goes with the session.
void cbClose(UA_Server*, UA_AccessControl* ac, const UA_NodeId*, void* sessionContext) {
    // A null session context means the session was never activated. It was not counted either, so
    // it must not lower the count.
    if (!ac->context || !sessionContext) return;
    try {
        self(ac)->sessionClosed();
    } catch (...) {
        spdlog::error("[OpcUaServer] closing a session failed.");
    }
}

// No bit set means that no session may write node attributes such as names or descriptions.
// Writing a tag's value is governed by the access level instead.
UA_UInt32 cbRightsMask(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_NodeId*, void*) { return 0; }

UA_Byte cbAccessLevel(UA_Server*, UA_AccessControl* ac, const UA_NodeId*, void* sessionContext,
                      const UA_NodeId* nodeId, void* nodeContext) {
    // Without the object or a node id the answer is read-only. A failed check further down answers
    // 0, which denies reading as well as writing.
    if (!ac->context || !nodeId) return UA_ACCESSLEVELMASK_READ;
    try {
        // Tag nodes of the tag namespace carry their cache as context; no other node has one.
        return self(ac)->userAccessLevel(sessionContext, *nodeId, static_cast<NodeAccessCache*>(nodeContext));
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] access-level check failed: {}", platform::sanitizedForLog(e.what()));
        return 0;
    } catch (...) {
        spdlog::error("[OpcUaServer] access-level check failed with a non-exception error.");
        return 0;
    }
}

// This and the refusals below fix the address space for clients: they can call no methods and add
// or delete no nodes or references.
UA_Boolean cbNo(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_NodeId*, void*) { return false; }
UA_Boolean cbNoOnObject(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_NodeId*, void*,
                        const UA_NodeId*, void*) {
    return false;
}
UA_Boolean cbNoAddNode(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_AddNodesItem*) { return false; }
UA_Boolean cbNoAddRef(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_AddReferencesItem*) {
    return false;
}
UA_Boolean cbNoDeleteNode(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_DeleteNodesItem*) {
    return false;
}
UA_Boolean cbNoDeleteRef(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_DeleteReferencesItem*) {
    return false;
}
// Browsing is open to every session. Whether a tag's value can be read is a separate question,
// answered by the access level.
UA_Boolean cbBrowse(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_NodeId*, void*) { return true; }
#ifdef UA_ENABLE_SUBSCRIPTIONS
UA_Boolean cbNoTransfer(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_NodeId*, void*) {
    return false;
}
#endif
#ifdef UA_ENABLE_HISTORIZING
UA_Boolean cbNoHistoryUpdate(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_NodeId*,
                             UA_PerformUpdateType, const UA_DataValue*) {
    return false;
}
UA_Boolean cbNoHistoryDelete(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_NodeId*, UA_DateTime,
                             UA_DateTime, bool) {
    return false;
}
#endif

// The library frees nothing of ours: the engine owns the object and its policies.
void cbClear(UA_AccessControl* ac) {
    ac->context = nullptr;
    ac->userTokenPolicies = nullptr;
    ac->userTokenPoliciesSize = 0;
}

// Copies by length, so zero bytes inside a DER certificate or a password are kept.
std::string bytesOf(const UA_ByteString& b) { return std::string(reinterpret_cast<const char*>(b.data), b.length); }

// The id is allocated here and freed by the destructor of the access control. The security policy
// URI stays empty, which in OPC UA means that the endpoint's own policy protects the token.
UA_UserTokenPolicy makePolicy(const char* id, UA_UserTokenType type) {
    UA_UserTokenPolicy p;
    UA_UserTokenPolicy_init(&p);
    p.policyId = UA_STRING_ALLOC(id);
    p.tokenType = type;
    return p;
}

}  // namespace

OstrelAccessControl::OstrelAccessControl(bool allowAnonymous, std::string username, std::string password,
                                         PasswordThrottle* throttle)
    : allowAnonymous_(allowAnonymous), username_(std::move(username)), password_(std::move(password)),
      throttle_(throttle) {
    // The list is complete once the constructor ends and must not grow later, because install()
    // hands out a pointer to its storage. Anonymous access together with an account gives two
    // policies; an account alone gives one.
    if (allowAnonymous_) policies_.push_back(makePolicy("anonymous", UA_USERTOKENTYPE_ANONYMOUS));
    if (!username_.empty()) policies_.push_back(makePolicy("username", UA_USERTOKENTYPE_USERNAME));
}

OstrelAccessControl::~OstrelAccessControl() {
    for (auto& p : policies_) UA_UserTokenPolicy_clear(&p);
}

void OstrelAccessControl::install(UA_AccessControl& ac) {
    // Lets the access control that was there before free its own data, which would leak once the
    // table is overwritten.
    if (ac.clear) ac.clear(&ac);
    ac = UA_AccessControl{};
    ac.context = this;
    ac.clear = cbClear;
    ac.userTokenPoliciesSize = policies_.size();
    ac.userTokenPolicies = policies_.empty() ? nullptr : policies_.data();
    ac.activateSession = cbActivate;
    ac.closeSession = cbClose;
    ac.getUserRightsMask = cbRightsMask;
    ac.getUserAccessLevel = cbAccessLevel;
    ac.getUserExecutable = cbNo;
    ac.getUserExecutableOnObject = cbNoOnObject;
    ac.allowAddNode = cbNoAddNode;
    ac.allowAddReference = cbNoAddRef;
    ac.allowDeleteNode = cbNoDeleteNode;
    ac.allowDeleteReference = cbNoDeleteRef;
    ac.allowBrowseNode = cbBrowse;
#ifdef UA_ENABLE_SUBSCRIPTIONS
    ac.allowTransferSubscription = cbNoTransfer;
#endif
#ifdef UA_ENABLE_HISTORIZING
    ac.allowHistoryUpdateUpdateData = cbNoHistoryUpdate;
    ac.allowHistoryUpdateDeleteRawModified = cbNoHistoryDelete;
#endif
}

// Until this is called there is no tag manager, and userAccessLevel() answers read-only for every
// node.
void OstrelAccessControl::setTagNamespace(UA_UInt16 namespaceIndex, core::TagManager* tagManager) {
    namespaceIndex_ = namespaceIndex;
    tagManager_ = tagManager;
}

UA_StatusCode OstrelAccessControl::activateSession(const UA_ByteString* remoteCertificate,
                                                   const UA_ExtensionObject* token, void** sessionContext) {
    // The comparison covers both decoded forms, the one that owns its data and the one that
    // borrows it. Tokens still in binary or XML form are turned away below.
    const bool decoded = token && token->encoding >= UA_EXTENSIONOBJECT_DECODED && token->content.decoded.type;
    bool anonymous = false;
    if (decoded && token->content.decoded.type == &UA_TYPES[UA_TYPES_ANONYMOUSIDENTITYTOKEN] &&
        token->content.decoded.data) {
        if (!allowAnonymous_) {
            spdlog::warn("[OpcUaServer] anonymous session refused — allowAnonymous is false.");
            return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
        }
        anonymous = true;
    } else {
        // Any token other than anonymous or username, such as a certificate token, ends here as
        // invalid.
        if (!decoded || token->content.decoded.type != &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN] ||
            !token->content.decoded.data)
            return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
        if (username_.empty()) return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
        // The peer is the secure channel's certificate: only trusted certificates open a channel
        // on which a password may be sent.
        std::string peer = "(no certificate)";
        // When no fingerprint can be made the placeholder stays, so all such peers share one
        // throttle entry.
        if (remoteCertificate && remoteCertificate->length > 0)
            if (auto fp = opcua::derFingerprintSha256(bytesOf(*remoteCertificate))) peer = *fp;
        // Asked before the credentials are compared, so a blocked peer is refused even with the
        // right password. The warning is written for the first refusal in a window only, which
        // keeps repeated attempts from filling the log.
        if (throttle_) {
            const auto verdict = throttle_->check(peer);
            if (!verdict.allowed) {
                if (verdict.firstRefusalInWindow)
                    spdlog::warn("[OpcUaServer] session refused — too many failed logins from client certificate {}; "
                                 "refusing further attempts for up to 300 s.",
                                 peer);
                return UA_STATUSCODE_BADUSERACCESSDENIED;
            }
        }
        const auto* t = static_cast<const UA_UserNameIdentityToken*>(token->content.decoded.data);
        // Both comparisons are finished before either result is used. Joining the calls with &&
        // would skip the password check for a wrong name, and the response time would then show
        // which half was wrong.
        const bool userOk = security::constantTimeEquals(bytesOf(t->userName), username_);
        const bool passwordOk = security::constantTimeEquals(bytesOf(t->password), password_);
        if (!(userOk && passwordOk)) {
            if (throttle_) throttle_->recordFailure(peer);
            spdlog::warn("[OpcUaServer] session refused — bad username/password.");
            return UA_STATUSCODE_BADUSERACCESSDENIED;
        }
        if (throttle_) throttle_->recordSuccess(peer);
    }
    // The latest successful activation decides the session's rights.
    const bool first = *sessionContext == nullptr;
    *sessionContext = anonymous ? &gAnonymousMark : &gAccountMark;
    // A client may activate the same session again, for example to change from anonymous to the
    // account. The mark is then replaced but the session is not counted twice: one session that
    // signs in later still counts as 1.
    if (first) {
        ++activeSessions_;
        if (sessionCountSink_) sessionCountSink_(activeSessions_);
    }
    return UA_STATUSCODE_GOOD;
}

void OstrelAccessControl::sessionClosed() {
    // The guard keeps the count from going below zero.
    if (activeSessions_ > 0) --activeSessions_;
    if (sessionCountSink_) sessionCountSink_(activeSessions_);
}

// Anything but the account mark is anonymous, a null context included, so an unknown session gets
// the lesser rights.
bool OstrelAccessControl::isAnonymousSession(const void* sessionContext) { return sessionContext != &gAccountMark; }

std::string OstrelAccessControl::sessionUserName(const void* sessionContext) const {
    if (isAnonymousSession(sessionContext)) return "anonymous";
    return username_.empty() ? "opcua" : username_;
}

UA_Byte OstrelAccessControl::userAccessLevel(const void* sessionContext, const UA_NodeId& nodeId,
                                             NodeAccessCache* cache) {
    if (!tagManager_ || nodeId.namespaceIndex != namespaceIndex_) return UA_ACCESSLEVELMASK_READ;
    const bool anonymous = isAnonymousSession(sessionContext);
    // Read before the level is worked out. If the policy changes in the meantime, the result is
    // stored under the old generation and the next call computes it afresh.
    const std::uint64_t generation = api::tagAccessPolicyGeneration();
    if (cache && cache->policyGeneration == generation) {
        if (anonymous && cache->anonymousKnown) return cache->anonymousLevel;
        if (!anonymous && cache->signedInKnown) return cache->signedInLevel;
    }
    const UA_Byte level = tagAccessLevel(nodeId, anonymous);
    if (cache) {
        // A new generation discards both cached levels, not just the one asked for. With both
        // known under generation 4 and the policy now at 5, an anonymous check stores its own
        // level and leaves the signed-in one unknown until it is next needed.
        if (cache->policyGeneration != generation) *cache = NodeAccessCache{generation};
        (anonymous ? cache->anonymousLevel : cache->signedInLevel) = level;
        (anonymous ? cache->anonymousKnown : cache->signedInKnown) = true;
    }
    return level;
}

UA_Byte OstrelAccessControl::tagAccessLevel(const UA_NodeId& nodeId, bool anonymous) const {
    const auto path = tagPathFromNodeId(namespaceIndex_, nodeId);
    // A node id in the tag namespace that yields no tag path is readable and nothing more.
    if (!path) return UA_ACCESSLEVELMASK_READ;
    // Hidden from anonymous readers; a write still reaches the write path, which refuses and audits it.
    if (anonymous && !api::isTagListedPublicRead(*path)) return UA_ACCESSLEVELMASK_WRITE;
    // Comes after the anonymous check, so a system tag not listed for public reading gives an
    // anonymous session write without read (2), while a signed-in session gets read only (1). An
    // ordinary tag gives a signed-in session both (3).
    if (core::isSystemTagPath(*path) || api::tagWriteNeedsAdmin(*path)) return UA_ACCESSLEVELMASK_READ;
    // Every other refusal (anonymous, read-only, signature) is decided and audited by the
    // write path: the library would refuse a write without CurrentWrite before it is seen.
    return UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
}

}  // namespace ostrel::opcua_server

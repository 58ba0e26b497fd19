/*
 * Drives an open62541 client: a configuration is prepared step by step, handed to a client that
 * then owns its content, and connected asynchronously. After connectAsync the work goes on in
 * runIterate, during which the library reports channel and session states; onState compares them
 * with the last ones seen and turns the changes into the owner's events. The client's log lines
 * pass through logLine, which also notes why a message was refused, so that the next close can
 * name its cause. The service calls put the library's responses into Owned at once, which frees
 * them on every way out, exceptions included.
 */
#include "opcua/UaClient.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/plugin/pki_default.h>
#include <open62541/plugin/securitypolicy.h>
#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::opcua {
namespace {

// The library's own levels on the gateway's: its trace lines (a stream of
// them per message on a busy server) stay below anything the gateway shows,
// its warnings and errors are shown as such.
spdlog::level::level_enum gatewayLevel(UA_LogLevel level) {
    // Tested from the most severe level down, because each test also matches everything above its
    // own level; in the opposite order a fatal line would come out as debug.
    if (level >= UA_LOGLEVEL_FATAL) return spdlog::level::critical;
    if (level >= UA_LOGLEVEL_ERROR) return spdlog::level::err;
    if (level >= UA_LOGLEVEL_WARNING) return spdlog::level::warn;
    if (level >= UA_LOGLEVEL_INFO) return spdlog::level::info;
    if (level >= UA_LOGLEVEL_DEBUG) return spdlog::level::debug;
    return spdlog::level::trace;
}

// Asks should_log before formatting, so lines below the shown level cost next to nothing. Text
// beyond 1023 bytes is cut, as vsnprintf keeps the last byte for the terminator. `args` may be
// used up on return, so a caller that needs them again must copy them first.
void logToGateway(void*, UA_LogLevel level, UA_LogCategory, const char* message, va_list args) {
    const auto mapped = gatewayLevel(level);
    if (!spdlog::should_log(mapped)) return;
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, message, args);
    // Peers' names and addresses end up in these lines.
    spdlog::log(mapped, "[open62541] {}", platform::sanitizedForLog(buffer, sizeof buffer));
}

// Static, so the pointer that gatewayLogger gives out outlives the configurations holding it. The
// last member is the clear function; null means there is nothing for the library to free.
UA_Logger gLogger{logToGateway, nullptr, nullptr};

// The ways a channel ends that say nothing more than that it ended.
bool plainClose(std::string_view status) {
    return status == "BadConnectionClosed" || status == "BadSecureChannelClosed" || status == "BadNotConnected";
}

// Borrows the string's bytes without copying: the result is valid only while the string lives
// unchanged, and must not be cleared, since that would free memory the string owns. The const_cast
// is needed because the library's type has no const form; the bytes may only be read through it.
UA_ByteString view(const std::string& bytes) {
    UA_ByteString out;
    out.length = bytes.size();
    out.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()));
    return out;
}

}  // namespace

UA_Logger* gatewayLogger() { return &gLogger; }

std::string securityPolicyUri(const std::string& name) {
    // The comparison is exact, case included: "Basic256Sha256" is found, "basic256sha256" is not.
    for (const char* known : {"None", "Basic128Rsa15", "Basic256", "Basic256Sha256", "Aes128_Sha256_RsaOaep",
                              "Aes256_Sha256_RsaPss"})
        if (name == known) return std::string("http://opcfoundation.org/UA/SecurityPolicy#") + known;
    return {};
}

UaClientConfig::UaClientConfig() {
    // The order matters: setDefault looks at what the structure already holds, so it must start
    // zeroed, and the logger must be in place or the library would create its own.
    std::memset(&config_, 0, sizeof config_);
    config_.logging = gatewayLogger();
    throwIfBad(UA_ClientConfig_setDefault(&config_), "client configuration");
    // Set after the defaults, which fill in the whole connection configuration and would overwrite
    // it.
    config_.localConnectionConfig.localMaxMessageSize = kMaxServerMessageBytes;
}

UaClientConfig::~UaClientConfig() {
    // Once a client has taken the configuration over, its strings and plugins belong to that
    // client, and clearing them here too would free them twice.
    if (!handedOver_) UA_ClientConfig_clear(&config_);
}

void UaClientConfig::enableEncryption(const std::string& certificate, const std::string& privateKey,
                                      const std::vector<std::string>& trustList) {
    // The array holds views into the caller's strings, so nothing here needs clearing; it only has
    // to last for the call. The final null and 0 pass an empty revocation list.
    std::vector<UA_ByteString> trusted;
    trusted.reserve(trustList.size());
    for (const auto& t : trustList) trusted.push_back(view(t));
    throwIfBad(UA_ClientConfig_setDefaultEncryption(&config_, view(certificate), view(privateKey),
                                                    trusted.empty() ? nullptr : trusted.data(), trusted.size(),
                                                    nullptr, 0),
               "client encryption");
}

void UaClientConfig::acceptAnyServerCertificate() {
    // The plugin in place is released before it is overwritten, or its memory would be lost. Call
    // this after enableEncryption, which installs a verification of its own and would undo the
    // choice made here.
    if (config_.certificateVerification.clear) config_.certificateVerification.clear(&config_.certificateVerification);
    UA_CertificateVerification_AcceptAll(&config_.certificateVerification);
}

void UaClientConfig::setSecurity(UA_MessageSecurityMode mode, const std::string& policyUri) {
    config_.securityMode = mode;
    // The old URI is freed first, so the method can be called repeatedly. With an empty
    // `policyUri` the field stays null, which leaves the choice of policy to the library.
    UA_String_clear(&config_.securityPolicyUri);
    if (!policyUri.empty()) config_.securityPolicyUri = UA_STRING_ALLOC(policyUri.c_str());
}

void UaClientConfig::setTimeouts(std::int32_t timeoutMs, std::int32_t sessionTimeoutMs) {
    // Zero and negative values keep the library's default. Without the test, -1 would turn into
    // 4294967295 ms in the unsigned field.
    if (timeoutMs > 0) config_.timeout = static_cast<UA_UInt32>(timeoutMs);
    if (sessionTimeoutMs > 0) config_.requestedSessionTimeout = static_cast<UA_UInt32>(sessionTimeoutMs);
}

void UaClientConfig::setUserName(const std::string& user, const std::string& password) {
    throwIfBad(UA_ClientConfig_setAuthenticationUsername(&config_, user.c_str(), password.c_str()), "user token");
}

void UaClientConfig::setApplicationUri(const std::string& uri) {
    UA_String_clear(&config_.clientDescription.applicationUri);
    // Allocated rather than borrowed, because the library frees this field when the configuration
    // is cleared.
    config_.clientDescription.applicationUri = UA_STRING_ALLOC(uri.c_str());
}

UaClient::UaClient() {
    UaClientConfig config;
    // Marked as handed over in advance, so the local object's destructor leaves the content alone.
    // That is why the failure branch has to clear it by hand.
    config.handedOver_ = true;
    client_ = UA_Client_newWithConfig(&config.config_);
    if (!client_) {
        UA_ClientConfig_clear(&config.config_);
        throw UaError(UA_STATUSCODE_BADOUTOFMEMORY, "client");
    }
    // The library's callback carries only the client, so stateCallback finds this object through
    // the context. The stored address must stay good, so the object cannot be copied or moved.
    UA_Client_getConfig(client_)->clientContext = this;
    UA_Client_getConfig(client_)->stateCallback = &UaClient::stateCallback;
    attachLogger();
}

UaClient::UaClient(UaClientConfig& config) {
    client_ = UA_Client_newWithConfig(&config.config_);
    // On failure the flag is still unset, so the caller's UaClientConfig keeps its content and
    // clears it itself.
    if (!client_) throw UaError(UA_STATUSCODE_BADOUTOFMEMORY, "client");
    config.handedOver_ = true;  // the client owns the configuration's content now
    UA_Client_getConfig(client_)->clientContext = this;
    UA_Client_getConfig(client_)->stateCallback = &UaClient::stateCallback;
    attachLogger();
}

// Replaces the shared logger with one whose context is this object, so logLine can reach
// channelProblem_. The library keeps a pointer to logger_, which stays valid because the
// destructor deletes the client before the members go.
void UaClient::attachLogger() {
    logger_ = UA_Logger{&UaClient::logLine, this, nullptr};
    UA_Client_getConfig(client_)->logging = &logger_;
}

void UaClient::logLine(void* context, UA_LogLevel level, UA_LogCategory category, const char* message,
                       va_list args) {
    // A va_list can be walked only once and logToGateway may use up `args`, so the second
    // formatting below needs its own copy. It runs whether or not the gateway shows the line.
    va_list again;
    va_copy(again, args);
    logToGateway(nullptr, level, category, message, args);
    auto* self = static_cast<UaClient*>(context);
    if (self && level >= UA_LOGLEVEL_WARNING) {
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, message, again);
        const std::string_view line(buffer);
        // "Processing the message returned the error code <status>" (or "failed with StatusCode
        // <status>"): a message the channel could not take, which closes it.
        if (line.find("Processing the message") != std::string_view::npos) {
            for (const std::string_view lead : {"error code ", "StatusCode "}) {
                const auto at = line.find(lead);
                if (at == std::string_view::npos) continue;
                auto name = line.substr(at + lead.size());
                // Keeps the leading letters and digits, at most 64: "error code
                // BadTcpMessageTooLarge, closing" yields "BadTcpMessageTooLarge". When the name
                // runs to the end of the line, the search gives npos and min picks 64, which
                // substr limits to what is there.
                name = name.substr(0, std::min<std::size_t>(64, name.find_first_not_of(
                                                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                    "abcdefghijklmnopqrstuvwxyz0123456789")));
                if (name.starts_with("Bad") && !plainClose(name)) self->channelProblem_ = std::string(name);
                break;
            }
        }
    }
    va_end(again);
}

UaClient::~UaClient() {
    if (!client_) return;
    events_ = {};  // no callbacks into a half-destroyed owner
    UA_Client_delete(client_);
}

void UaClient::setEvents(Events events) { events_ = std::move(events); }

// Only starts the attempt; its outcome arrives through the events while runIterate is called. A
// problem noted on an earlier connection is forgotten first, so it cannot be given as the cause of
// this one's close.
void UaClient::connectAsync(const std::string& url) {
    channelProblem_.clear();
    throwIfBad(UA_Client_connectAsync(client_, url.c_str()), "connect to " + url);
}

void UaClient::runIterate(std::uint32_t timeoutMs) { throwIfBad(UA_Client_run_iterate(client_, timeoutMs), "iterate"); }

void UaClient::disconnect() { UA_Client_disconnect(client_); }

// Needs both layers: while the channel is open but the session is still being created or
// activated, this is false.
bool UaClient::isConnected() const {
    UA_SecureChannelState channel;
    UA_SessionState session;
    UA_Client_getState(client_, &channel, &session, nullptr);
    return channel == UA_SECURECHANNELSTATE_OPEN && session == UA_SESSIONSTATE_ACTIVATED;
}

bool UaClient::isIdle() const {
    UA_SecureChannelState channel;
    UA_SessionState session;
    UA_Client_getState(client_, &channel, &session, nullptr);
    // A session the server may still hold stays "created" while the channel is down.
    (void)session;
    return channel == UA_SECURECHANNELSTATE_CLOSED;
}

void UaClient::stateCallback(UA_Client* client, UA_SecureChannelState channel, UA_SessionState session,
                             UA_StatusCode status) {
    auto* self = static_cast<UaClient*>(UA_Client_getContext(client));
    if (self) self->onState(channel, session, status);
}

// Reports changes, not states: a repeated callback with the same states fires none of the first
// four events. On the way up `connected` comes before `sessionActivated`, on the way down
// `sessionClosed` before `disconnected`, even when one callback carries both changes.
void UaClient::onState(UA_SecureChannelState channel, UA_SessionState session, UA_StatusCode status) {
    const bool wasOpen = lastChannel_ == UA_SECURECHANNELSTATE_OPEN;
    const bool wasActive = lastSession_ == UA_SESSIONSTATE_ACTIVATED;
    // Stored before any handler runs, so a handler that makes the library call back again is
    // compared with the new states and does not fire the same event twice.
    lastChannel_ = channel;
    lastSession_ = session;
    const bool open = channel == UA_SECURECHANNELSTATE_OPEN;
    const bool active = session == UA_SESSIONSTATE_ACTIVATED;
    if (!wasOpen && open && events_.connected) events_.connected();
    if (!wasActive && active && events_.sessionActivated) events_.sessionActivated();
    if (wasActive && !active && events_.sessionClosed) events_.sessionClosed();
    if (wasOpen && !open) {
        // The noted problem is taken and emptied, so it explains one close only. It wins over the
        // callback's status, which is used only when Bad and more telling than a plain close;
        // BadConnectionClosed alone gives an empty cause.
        std::string cause = std::exchange(channelProblem_, {});
        if (cause.empty() && isBad(status) && !plainClose(statusName(status))) cause = statusName(status);
        if (events_.disconnected) events_.disconnected(cause);
    }
    // Needs a channel that was not open before, so one callback never fires both this and
    // `disconnected`. The intermediate states of an attempt are passed over, as they are not
    // CLOSED.
    if (!wasOpen && !open && isBad(status) && channel == UA_SECURECHANNELSTATE_CLOSED && events_.connectFailed)
        events_.connectFailed(status);
}

DataValue UaClient::readAttribute(const UA_NodeId& node, UA_AttributeId attribute) {
    UA_ReadValueId item;
    UA_ReadValueId_init(&item);
    // A shallow copy of the caller's node id; the request is never cleared, so ownership stays
    // with the caller.
    item.nodeId = node;
    item.attributeId = attribute;
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    request.nodesToRead = &item;
    request.nodesToReadSize = 1;
    UA_ReadResponse response = UA_Client_Service_read(client_, request);
    Owned<UA_ReadResponse, UA_TYPES_READRESPONSE> owned = decltype(owned)::adopt(response);
    throwIfBad(owned->responseHeader.serviceResult, "read");
    // A response may be Good as a whole and still hold no result, so the count is checked before
    // indexing. The status inside the returned DataValue is not examined here and is left to the
    // caller.
    if (owned->resultsSize != 1) throw UaError(UA_STATUSCODE_BADUNEXPECTEDERROR, "read");
    // Moves the result out and leaves an empty slot, so clearing the response does not free what
    // is returned.
    return DataValue::adopt(owned->results[0]);
}

UA_StatusCode UaClient::writeValue(const UA_NodeId& node, const UA_Variant& value) {
    UA_WriteValue item;
    UA_WriteValue_init(&item);
    item.nodeId = node;
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    item.value.value = value;  // shallow: the request is not cleared
    item.value.hasValue = true;
    UA_WriteRequest request;
    UA_WriteRequest_init(&request);
    request.nodesToWrite = &item;
    request.nodesToWriteSize = 1;
    UA_WriteResponse response = UA_Client_Service_write(client_, request);
    Owned<UA_WriteResponse, UA_TYPES_WRITERESPONSE> owned = decltype(owned)::adopt(response);
    // Unlike a read, a refused write is returned, not thrown: first the status of the whole
    // service, then that of the single item.
    if (isBad(owned->responseHeader.serviceResult)) return owned->responseHeader.serviceResult;
    if (owned->resultsSize != 1) return UA_STATUSCODE_BADUNEXPECTEDERROR;
    return owned->results[0];
}

std::vector<Owned<UA_ReferenceDescription, UA_TYPES_REFERENCEDESCRIPTION>> UaClient::browseChildren(
    const UA_NodeId& node) {
    std::vector<Owned<UA_ReferenceDescription, UA_TYPES_REFERENCEDESCRIPTION>> out;
    UA_BrowseDescription description;
    UA_BrowseDescription_init(&description);
    description.nodeId = node;
    description.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    description.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    description.includeSubtypes = true;
    // Zero means no filter here, so nodes of every class are returned; the zero reference limit
    // below likewise leaves the batch size to the server.
    description.nodeClassMask = 0;
    description.resultMask = UA_BROWSERESULTMASK_ALL;
    UA_BrowseRequest request;
    UA_BrowseRequest_init(&request);
    request.nodesToBrowse = &description;
    request.nodesToBrowseSize = 1;
    request.requestedMaxReferencesPerNode = 0;
    UA_BrowseResponse raw = UA_Client_Service_browse(client_, request);
    Owned<UA_BrowseResponse, UA_TYPES_BROWSERESPONSE> response = decltype(response)::adopt(raw);
    throwIfBad(response->responseHeader.serviceResult, "browse");
    if (response->resultsSize != 1) throw UaError(UA_STATUSCODE_BADUNEXPECTEDERROR, "browse");
    throwIfBad(response->results[0].statusCode, "browse");
    auto take = [&out](UA_BrowseResult& result) {
        // Each reference is moved out of the response, which is then cleared without touching the
        // ones already in `out`.
        for (size_t i = 0; i < result.referencesSize; ++i)
            out.push_back(Owned<UA_ReferenceDescription, UA_TYPES_REFERENCEDESCRIPTION>::adopt(result.references[i]));
    };
    take(response->results[0]);
    ByteString continuation = ByteString::adopt(response->results[0].continuationPoint);
    // Bounded, so a server that keeps answering with continuation points cannot hold us forever.
    for (int round = 0; continuation->length > 0 && round < 100000; ++round) {
        UA_BrowseNextRequest next;
        UA_BrowseNextRequest_init(&next);
        // Borrowed from `continuation`, which must therefore keep its value until the call
        // returns. A failure in a later round throws and discards the references gathered so far.
        next.continuationPoints = continuation.get();
        next.continuationPointsSize = 1;
        UA_BrowseNextResponse rawNext = UA_Client_Service_browseNext(client_, next);
        Owned<UA_BrowseNextResponse, UA_TYPES_BROWSENEXTRESPONSE> nextResponse = decltype(nextResponse)::adopt(rawNext);
        throwIfBad(nextResponse->responseHeader.serviceResult, "browse next");
        if (nextResponse->resultsSize != 1) throw UaError(UA_STATUSCODE_BADUNEXPECTEDERROR, "browse next");
        throwIfBad(nextResponse->results[0].statusCode, "browse next");
        take(nextResponse->results[0]);
        // Frees the used point and takes the next; an empty one, sent with the last batch, ends
        // the loop.
        continuation = ByteString::adopt(nextResponse->results[0].continuationPoint);
    }
    return out;
}

}  // namespace ostrel::opcua

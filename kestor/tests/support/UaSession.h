/*
 * Connects in the constructor and looks up the index of the tag namespace, which every later read
 * or write uses to build its node id. Failure to connect is not thrown but kept, so callers check
 * connected() first. Calls block until answered and share one name buffer, so a session serves one
 * thread at a time.
 */
#pragma once
// An anonymous session of the open62541 client against the gateway's OPC UA server, reading and
// writing tags by their full paths.

#include <optional>
#include <string>
#include <utility>

#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/plugin/log_stdout.h>

namespace ostrel::test {

// Each call waits at most `timeoutMs` for its answer.
class UaSession {
public:
    UaSession(int port, UA_UInt32 timeoutMs) : client_(UA_Client_new()) {
        UA_ClientConfig* config = UA_Client_getConfig(client_);
        config->logging = UA_Log_Stdout_new(UA_LOGLEVEL_FATAL);
        UA_ClientConfig_setDefault(config);
        // Set after the defaults are filled in, so that those cannot replace these values.
        config->securityMode = UA_MESSAGESECURITYMODE_NONE;
        config->timeout = timeoutMs;
        const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
        UA_String uri = UA_STRING(const_cast<char*>("urn:ostrel:tags"));
        // The index is asked for only once the connection stands; if either step fails,
        // connected() is false.
        connected_ = UA_Client_connect(client_, url.c_str()) == UA_STATUSCODE_GOOD &&
                     UA_Client_NamespaceGetIndex(client_, &uri, &ns_) == UA_STATUSCODE_GOOD;
    }
    ~UaSession() {
        UA_Client_disconnect(client_);
        UA_Client_delete(client_);
    }
    UaSession(const UaSession&) = delete;
    UaSession& operator=(const UaSession&) = delete;

    bool connected() const { return connected_; }

    UA_StatusCode write(const std::string& tag, double value) {
        UA_Variant variant;
        // The variant only points at `value` on the stack, so it must not be cleared here.
        UA_Variant_setScalar(&variant, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
        return UA_Client_writeValueAttribute(client_, node(tag), &variant);
    }

    // The read's status, and the value when it is a double.
    std::pair<UA_StatusCode, std::optional<double>> read(const std::string& tag) {
        UA_Variant variant;
        UA_Variant_init(&variant);
        const UA_StatusCode status = UA_Client_readValueAttribute(client_, node(tag), &variant);
        std::optional<double> value;
        if (status == UA_STATUSCODE_GOOD && UA_Variant_hasScalarType(&variant, &UA_TYPES[UA_TYPES_DOUBLE]))
            value = *static_cast<double*>(variant.data);
        // Frees what the read allocated, which is why the double is copied out first.
        UA_Variant_clear(&variant);
        return {status, value};
    }

private:
    UA_NodeId node(const std::string& tag) {
        // The node id borrows these characters instead of copying them, so they live in a member
        // and stay valid until the next node() call.
        name_ = "tag:" + tag;
        return UA_NODEID_STRING(ns_, const_cast<char*>(name_.c_str()));
    }

    UA_Client* client_;
    UA_UInt16 ns_ = 0;
    bool connected_ = false;
    std::string name_;
};

}  // namespace ostrel::test

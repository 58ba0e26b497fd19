/*
 * Runs a child server process on a free loopback port and talks to it through a second, unsecured
 * client, so that a test can check a value in the server itself. The peer makes a key and
 * certificate first, then starts the server with them and returns once it has reported ready. Port
 * and directory last as long as the peer, so a restarted server is found at the same endpoint. The
 * client connects in its constructor and turns each folder and name into a node id before it reads
 * or writes.
 */
#pragma once
// A real OPC UA server on loopback for the device tests, and a bare open62541 client that
// checks what landed in it independently of the gateway's own client layer.

#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <open62541/client.h>
#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/plugin/log_stdout.h>

#include "support/Http.h"
#include "support/Process.h"

namespace ostrel::test {

struct OpcUaPeer {
    // Declared before the process, so it is destroyed after it: the certificate and key files
    // outlast the server that was given them.
    TempDir dir;
    int port = freeTcpPort();
    std::vector<std::string> extra;
    std::unique_ptr<Process> process;
    // Numbers the certificate files. The first newCertificate() raises it to 1, giving server1.der
    // and server1.pem; a renewal gives server2.* and leaves the earlier pair in place.
    int generation = 0;

    explicit OpcUaPeer(std::vector<std::string> extraArgs = {}, bool startNow = true) : extra(std::move(extraArgs)) {
        newCertificate();
        if (startNow) start();
    }
    ~OpcUaPeer() { stop(); }

    std::string certDer() const { return dir / ("server" + std::to_string(generation) + ".der"); }
    std::string keyPem() const { return dir / ("server" + std::to_string(generation) + ".pem"); }
    std::string endpoint() const { return "opc.tcp://127.0.0.1:" + std::to_string(port); }

    // A fresh self-signed server certificate, as a renewed device would present.
    void newCertificate() {
        // Raised before any path is built, since keyPem() and certDer() both read it. A server
        // already running was given the earlier names, so the new certificate is presented only
        // after a stop() or kill() and another start().
        ++generation;
        const std::string pem = dir / "tmp-cert.pem";
        // The URI in subjectAltName is the server's application URI. The process test looks for
        // it, joined to the endpoint, as a key in the gateway's trust file, so the two must change
        // together.
        Process req({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPem(), "-out",
                     pem, "-days", "30", "-subj", "/O=Test/CN=Test OPC UA Server", "-addext",
                     "subjectAltName=URI:urn:ostrel:test:opcua-server,DNS:localhost"});
        ASSERT_EQ(req.wait(std::chrono::seconds(30)), 0) << req.err();
        // openssl writes PEM above; the server takes its certificate as DER and its key as PEM, so
        // only the certificate is converted.
        Process der({"/usr/bin/openssl", "x509", "-in", pem, "-outform", "der", "-out", certDer()});
        ASSERT_EQ(der.wait(std::chrono::seconds(30)), 0) << der.err();
    }

    // Call it with no server running: the new process is launched before the old one is let go,
    // and both would want the same port.
    void start() {
        std::vector<std::string> args{opcuaTestServer(), "--port",   std::to_string(port), "--cert", certDer(),
                                      "--key",           keyPem(),   "--lifetime",         "300"};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<Process>(args);
        // Holds the caller until the server reports ready, so that a client created next does not
        // meet a closed port.
        ASSERT_TRUE(process->waitForOutput("READY")) << process->out() << process->err();
    }
    // Ends the server as a crash would: SIGKILL cannot be handled, so no session is closed in good
    // order. It also works on a process held by SIGSTOP.
    void kill() {
        if (!process) return;
        process->signal(SIGKILL);
        process->wait(std::chrono::seconds(10));
        process.reset();
    }
    // Asks the server to end by itself. A process held by SIGSTOP acts on SIGTERM only after
    // SIGCONT, so let it go on first or the wait can run its full 10 seconds. A second call does
    // nothing.
    void stop() {
        if (!process) return;
        process->signal(SIGTERM);
        process->wait(std::chrono::seconds(10));
        process.reset();
    }
};

// Reads or writes Objects/<folder>/<name> with a plain library client over None.
class BareClient {
public:
    explicit BareClient(const std::string& url) {
        client_ = UA_Client_new();
        UA_ClientConfig* cc = UA_Client_getConfig(client_);
        cc->logging = UA_Log_Stdout_new(UA_LOGLEVEL_FATAL);
        UA_ClientConfig_setDefault(cc);
        cc->securityMode = UA_MESSAGESECURITYMODE_NONE;
        ok_ = UA_Client_connect(client_, url.c_str()) == UA_STATUSCODE_GOOD;
    }
    ~BareClient() {
        UA_Client_disconnect(client_);
        UA_Client_delete(client_);
    }
    // The result of the connect made in the constructor; it is not updated if the connection drops
    // later.
    bool connected() const { return ok_; }

    // Resolves the path in one request, starting at the Objects folder. Gives nothing when the
    // path has no match; otherwise the caller owns the id and must clear it.
    std::optional<UA_NodeId> find(const std::string& folder, const std::string& name) {
        const UA_UInt16 ns = 2;  // 1 is the server's own namespace
        UA_RelativePathElement elements[2];
        for (auto& e : elements) {
            UA_RelativePathElement_init(&e);
            e.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
            // Matches whichever kind of hierarchical reference the server used, such as Organizes
            // or HasComponent.
            e.includeSubtypes = true;
        }
        elements[0].targetName = UA_QUALIFIEDNAME(ns, const_cast<char*>(folder.c_str()));
        elements[1].targetName = UA_QUALIFIEDNAME(ns, const_cast<char*>(name.c_str()));
        UA_BrowsePath path;
        UA_BrowsePath_init(&path);
        path.startingNode = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
        path.relativePath.elements = elements;
        path.relativePath.elementsSize = 2;
        UA_TranslateBrowsePathsToNodeIdsRequest request;
        UA_TranslateBrowsePathsToNodeIdsRequest_init(&request);
        request.browsePaths = &path;
        request.browsePathsSize = 1;
        // The request only borrows the local arrays and the caller's strings, so it is never
        // cleared; the response is the library's allocation and is.
        auto response = UA_Client_Service_translateBrowsePathsToNodeIds(client_, request);
        std::optional<UA_NodeId> out;
        if (response.resultsSize == 1 && response.results[0].targetsSize >= 1) {
            UA_NodeId id;
            // A deep copy, because clearing the response below frees the original id.
            UA_NodeId_copy(&response.results[0].targets[0].targetId.nodeId, &id);
            out = id;
        }
        UA_TranslateBrowsePathsToNodeIdsResponse_clear(&response);
        return out;
    }

    // Gives nothing for an unknown node, a failed read, an array, or a type other than the four
    // below, so a comparison with a number then simply fails.
    std::optional<double> readNumber(const std::string& folder, const std::string& name) {
        auto id = find(folder, name);
        if (!id) return std::nullopt;
        UA_Variant v;
        UA_Variant_init(&v);
        const auto status = UA_Client_readValueAttribute(client_, *id, &v);
        std::optional<double> out;
        if (status == UA_STATUSCODE_GOOD && UA_Variant_isScalar(&v)) {
            // The variant carries its type at run time, and the data pointer may be cast only to
            // that type. An Int16 of 7 comes back as 7.0.
            if (v.type == &UA_TYPES[UA_TYPES_DOUBLE]) out = *static_cast<UA_Double*>(v.data);
            else if (v.type == &UA_TYPES[UA_TYPES_INT32]) out = *static_cast<UA_Int32*>(v.data);
            else if (v.type == &UA_TYPES[UA_TYPES_INT16]) out = *static_cast<UA_Int16*>(v.data);
            else if (v.type == &UA_TYPES[UA_TYPES_SBYTE]) out = *static_cast<UA_SByte*>(v.data);
        }
        UA_Variant_clear(&v);
        UA_NodeId_clear(&*id);
        return out;
    }

    bool writeDouble(const std::string& folder, const std::string& name, double value) {
        auto id = find(folder, name);
        if (!id) return false;
        UA_Variant v;
        // The variant points at the parameter without copying it, so it must not be cleared.
        UA_Variant_setScalar(&v, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
        const bool ok = UA_Client_writeValueAttribute(client_, *id, &v) == UA_STATUSCODE_GOOD;
        UA_NodeId_clear(&*id);
        return ok;
    }

    // For library calls not wrapped here; the client stays owned by this object.
    UA_Client* raw() { return client_; }

private:
    UA_Client* client_ = nullptr;
    bool ok_ = false;
};

}  // namespace ostrel::test

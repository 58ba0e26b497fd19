// A small OPC UA server for the gateway's tests and benchmark, on open62541's server API.
//
//   opcua_test_server --port N --cert server.der --key server.pem [--user U --password P]
//                     [--bench N] [--flat N] [--lifetime SECONDS]
//
// Endpoints: None, and Sign and SignAndEncrypt with every policy the library offers. Nodes under
// Objects/Plant: one per scalar type, DateTime, LocalizedText, an Int32 array, a read-only
// Int32, a Method, a folder "Wide" with more children than one browse answer carries, and a
// Counter that changes every 10 ms. --bench adds Objects/Bench/B0..B<N-1>, Int32, changing
// every 50 ms. --flat adds Objects/Flat/F0..F<N-1>, Int32, unchanging. Prints "READY" once it listens; ends on SIGTERM/SIGINT or after its lifetime.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <open62541/plugin/accesscontrol_default.h>
#include <open62541/plugin/log_stdout.h>
#include <open62541/plugin/pki_default.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

namespace {

// The handler writes this flag and the main loop reads it, so it has the one integer type a signal
// handler may portably store to. The loop looks at it between iterations: a signal lets the
// current iteration finish and then leads to an orderly shutdown.
volatile std::sig_atomic_t running = true;
void stop(int) { running = false; }

// Binary mode keeps DER bytes as they are. A file that cannot be opened gives an empty string and
// no error here; it then goes on as a zero-length certificate or key.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Borrows the string's buffer instead of copying it. The string must outlive the result and keep
// its size meanwhile, and the result must not go to UA_ByteString_clear, which would free memory
// the string owns.
UA_ByteString bytes(std::string& s) {
    UA_ByteString b;
    b.length = s.size();
    b.data = reinterpret_cast<UA_Byte*>(s.data());
    return b;
}

// The requested id is null, so the server picks one and hands it back through out. Callers pass
// that id on as the parent of further nodes; clients find the folder by its name.
UA_NodeId addFolder(UA_Server* server, const UA_NodeId& parent, const char* name, UA_UInt16 ns) {
    UA_ObjectAttributes attr = UA_ObjectAttributes_default;
    attr.displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en-US"), const_cast<char*>(name));
    UA_NodeId out;
    UA_Server_addObjectNode(server, UA_NODEID_NULL, parent, UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                            UA_QUALIFIEDNAME(ns, const_cast<char*>(name)),
                            UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE), attr, nullptr, &out);
    return out;
}

// The attributes merely point at value and name; the server copies them while it adds the node, so
// callers may pass locals and reuse them at once. Nothing here checks that value really has the
// layout type describes.
UA_NodeId addVariable(UA_Server* server, const UA_NodeId& parent, const std::string& name, const void* value,
                      const UA_DataType* type, UA_UInt16 ns, bool writable = true, size_t arrayLength = 0) {
    UA_VariableAttributes attr = UA_VariableAttributes_default;
    attr.displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en-US"), const_cast<char*>(name.c_str()));
    // Length 0 stands for a scalar, so an empty array cannot be asked for through this function.
    if (arrayLength) {
        UA_Variant_setArray(&attr.value, const_cast<void*>(value), arrayLength, type);
        attr.valueRank = UA_VALUERANK_ONE_DIMENSION;
    } else {
        UA_Variant_setScalar(&attr.value, const_cast<void*>(value), type);
    }
    // The declared data type follows the value's own, so a client that reads the DataType
    // attribute before it writes learns what the node accepts.
    attr.dataType = type->typeId;
    attr.accessLevel = UA_ACCESSLEVELMASK_READ | (writable ? UA_ACCESSLEVELMASK_WRITE : 0);
    attr.userAccessLevel = attr.accessLevel;
    UA_NodeId out;
    UA_Server_addVariableNode(server, UA_NODEID_NULL, parent, UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                              UA_QUALIFIEDNAME(ns, const_cast<char*>(name.c_str())),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attr, nullptr, &out);
    return out;
}

// Takes no arguments, returns none and changes nothing: the Good status is the whole effect a
// caller can see. The unused parameters are there because the library fixes the callback's
// signature.
UA_StatusCode resetMethod(UA_Server*, const UA_NodeId*, void*, const UA_NodeId*, void*, const UA_NodeId*, void*,
                          size_t, const UA_Variant*, size_t, UA_Variant*) {
    return UA_STATUSCODE_GOOD;
}

// State that tick and benchTick reach through the callback's data pointer. It lives in main's
// frame and so outlasts the server. Both callbacks run inside UA_Server_run_iterate on main's
// thread, which is why there is no lock.
struct Counters {
    UA_NodeId counter;
    UA_Int32 count = 0;
    std::vector<UA_NodeId> bench;
    UA_Int32 benchRound = 0;
};

// The variant points straight at count, which is enough because the write copies the value. The
// node starts at 0, so the first tick writes 1 and every write is a change that a subscription can
// report.
void tick(UA_Server* server, void* data) {
    auto* c = static_cast<Counters*>(data);
    ++c->count;
    UA_Variant v;
    UA_Variant_setScalar(&v, &c->count, &UA_TYPES[UA_TYPES_INT32]);
    UA_Server_writeValue(server, c->counter, v);
}

void benchTick(UA_Server* server, void* data) {
    auto* c = static_cast<Counters*>(data);
    ++c->benchRound;
    for (size_t i = 0; i < c->bench.size(); ++i) {
        // The value names its round and its node: round 3 gives node 7 the value 30007. That
        // reading holds below 10000 nodes, since node 10000 of round 1 would equal node 0 of round
        // 2. The default 600 s make about 12000 rounds, so values stay near 120 million, well
        // inside Int32.
        UA_Int32 value = c->benchRound * 10000 + static_cast<UA_Int32>(i);
        UA_Variant v;
        UA_Variant_setScalar(&v, &value, &UA_TYPES[UA_TYPES_INT32]);
        UA_Server_writeValue(server, c->bench[i], v);
    }
}

}  // namespace

int main(int argc, char** argv) {
    UA_UInt16 port = 4840;
    std::string certPath, keyPath, user, password;
    int benchNodes = 0;
    int flatNodes = 0;
    long lifetime = 600;
    // Options are read as name and value pairs. A last name without a value is ignored, an unknown
    // name is skipped together with its value, and a repeated option takes its last value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--port") port = static_cast<UA_UInt16>(std::atoi(value.c_str()));
        else if (key == "--cert") certPath = value;
        else if (key == "--key") keyPath = value;
        else if (key == "--user") user = value;
        else if (key == "--password") password = value;
        else if (key == "--bench") benchNodes = std::atoi(value.c_str());
        else if (key == "--flat") flatNodes = std::atoi(value.c_str());
        else if (key == "--lifetime") lifetime = std::atol(value.c_str());

    }
    // Installed before the server starts, so a signal during start-up is remembered in the flag
    // and the main loop ends at its first check.
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);

    UA_Server* server = UA_Server_new();
    UA_ServerConfig* config = UA_Server_getConfig(server);
    // Errors only: this logger writes to stdout, the same stream that carries the READY line.
    config->logging = UA_Log_Stdout_new(UA_LOGLEVEL_ERROR);
    // Named strings, not temporaries, because certBytes and keyBytes point into them.
    std::string cert = readFile(certPath), key = readFile(keyPath);
    UA_ByteString certBytes = bytes(cert), keyBytes = bytes(key);
    // The nulls and zeros are empty trust, issuer and revocation lists. This call fills the whole
    // configuration, so the settings below have to come after it or the defaults would replace
    // them.
    UA_StatusCode status = UA_ServerConfig_setDefaultWithSecurityPolicies(config, port, &certBytes, &keyBytes, nullptr,
                                                                          0, nullptr, 0, nullptr, 0);
    // The exit code tells the stage that failed: 2 for the configuration, 3 for the start-up.
    if (status != UA_STATUSCODE_GOOD) {
        std::fprintf(stderr, "config: %s\n", UA_StatusCode_name(status));
        return 2;
    }
    // Lets the server bind a port that still has connections of an earlier run in TIME_WAIT, so
    // runs can follow each other on one port.
    config->tcpReuseAddr = true;
    // Caps one browse answer at 100 references. A client that sets no lower limit gets the 250
    // children of Wide as 100, 100 and 50, and so has to follow continuation points twice.
    config->maxReferencesPerNode = 100;
    // The configuration owns this string and frees it with the server. The default is therefore
    // released first, and the new one is allocated instead of pointing at a literal.
    UA_String_clear(&config->applicationDescription.applicationUri);
    config->applicationDescription.applicationUri = UA_STRING_ALLOC("urn:ostrel:test:opcua-server");
    // Client certificates are not the subject of these tests.
    config->secureChannelPKI.clear(&config->secureChannelPKI);
    // Clearing first releases what the default verifier holds. The secure channel and the session
    // have a verifier each, so both are replaced; with just one changed, the other would still
    // judge the client's certificate.
    UA_CertificateVerification_AcceptAll(&config->secureChannelPKI);
    config->sessionPKI.clear(&config->sessionPKI);
    UA_CertificateVerification_AcceptAll(&config->sessionPKI);
    // Without --user the library's default access control stays, and --password alone has no
    // effect. With it, false turns anonymous sessions off and leaves this one login.
    if (!user.empty()) {
        UA_UsernamePasswordLogin login{UA_STRING(const_cast<char*>(user.c_str())),
                                       UA_STRING(const_cast<char*>(password.c_str()))};
        config->accessControl.clear(&config->accessControl);
        UA_AccessControl_default(config, false, nullptr, 1, &login);
    }

    // The index is assigned at run time, hence the variable. A client should look it up by the URI
    // too.
    const UA_UInt16 ns = UA_Server_addNamespace(server, "urn:ostrel:test");
    const UA_NodeId plant = addFolder(server, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), "Plant", ns);
    // Many of these values expose a wrong width or sign: 255 turns into -1 as a signed byte,
    // -5000000000 does not fit 32 bits, and the UInt64 is 2^63 - 1, the largest that a signed
    // 64-bit integer also holds. 1.5 and 2.25 are exact in binary, so they can be compared for
    // equality.
    UA_Boolean b = true;
    UA_SByte sb = -1;
    UA_Byte by = 255;
    UA_Int16 i16 = -300;
    UA_UInt16 u16 = 65535;
    UA_Int32 i32 = 42;
    UA_UInt32 u32 = 4294967295u;
    UA_Int64 i64 = -5000000000LL;
    UA_UInt64 u64 = 9223372036854775807ULL;
    UA_Float f = 1.5f;
    UA_Double d = 2.25;
    UA_String s = UA_STRING(const_cast<char*>("hello"));
    // Not a zero on the wire: OPC UA counts 100 ns steps from the year 1601, so a correct
    // conversion to Unix time gives 0.
    UA_DateTime dt = UA_DATETIME_UNIX_EPOCH;
    UA_LocalizedText lt = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>("text"));
    UA_Int32 array[3] = {1, 2, 3};
    addVariable(server, plant, "Bool", &b, &UA_TYPES[UA_TYPES_BOOLEAN], ns);
    addVariable(server, plant, "SByte", &sb, &UA_TYPES[UA_TYPES_SBYTE], ns);
    addVariable(server, plant, "Byte", &by, &UA_TYPES[UA_TYPES_BYTE], ns);
    addVariable(server, plant, "Int16", &i16, &UA_TYPES[UA_TYPES_INT16], ns);
    addVariable(server, plant, "UInt16", &u16, &UA_TYPES[UA_TYPES_UINT16], ns);
    addVariable(server, plant, "Int32", &i32, &UA_TYPES[UA_TYPES_INT32], ns);
    addVariable(server, plant, "UInt32", &u32, &UA_TYPES[UA_TYPES_UINT32], ns);
    addVariable(server, plant, "Int64", &i64, &UA_TYPES[UA_TYPES_INT64], ns);
    addVariable(server, plant, "UInt64", &u64, &UA_TYPES[UA_TYPES_UINT64], ns);
    addVariable(server, plant, "Float", &f, &UA_TYPES[UA_TYPES_FLOAT], ns);
    addVariable(server, plant, "Double", &d, &UA_TYPES[UA_TYPES_DOUBLE], ns);
    addVariable(server, plant, "String", &s, &UA_TYPES[UA_TYPES_STRING], ns);
    // The longest text the gateway takes from a device, and one byte more with a line break in it.
    std::string bound(64 * 1024, 'b'), over = "forged\n" + std::string(64 * 1024 - 6, 'o');
    // "forged" and its newline are 7 bytes, and 65536 - 6 = 65530 more make 65537. UA_STRING
    // borrows the text, so both strings have to stay in place until their nodes are added.
    UA_String boundText = UA_STRING(bound.data()), overText = UA_STRING(over.data());
    addVariable(server, plant, "BoundString", &boundText, &UA_TYPES[UA_TYPES_STRING], ns);
    addVariable(server, plant, "OverString", &overText, &UA_TYPES[UA_TYPES_STRING], ns);
    // Over the largest message the gateway takes: the library takes the chunk that crosses the
    // bound (64 KiB) before it refuses the message.
    std::string huge(16 * 1024 * 1024 + 128 * 1024, 'h');
    UA_String hugeText = UA_STRING(huge.data());
    addVariable(server, plant, "HugeString", &hugeText, &UA_TYPES[UA_TYPES_STRING], ns);
    addVariable(server, plant, "DateTime", &dt, &UA_TYPES[UA_TYPES_DATETIME], ns);
    addVariable(server, plant, "LocalizedText", &lt, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT], ns);
    addVariable(server, plant, "Array", array, &UA_TYPES[UA_TYPES_INT32], ns, true, 3);
    addVariable(server, plant, "ReadOnly", &i32, &UA_TYPES[UA_TYPES_INT32], ns, false);
    addVariable(server, plant, "Setpoint", &d, &UA_TYPES[UA_TYPES_DOUBLE], ns);

    UA_MethodAttributes methodAttr = UA_MethodAttributes_default;
    methodAttr.displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en-US"), const_cast<char*>("Reset"));
    methodAttr.executable = true;
    methodAttr.userExecutable = true;
    // The zero counts and null pointers declare no input and no output arguments, which fits
    // resetMethod.
    UA_Server_addMethodNode(server, UA_NODEID_NULL, plant, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                            UA_QUALIFIEDNAME(ns, const_cast<char*>("Reset")), methodAttr, &resetMethod, 0, nullptr, 0,
                            nullptr, nullptr, nullptr);

    const UA_NodeId wide = addFolder(server, plant, "Wide", ns);
    for (int i = 0; i < 250; ++i) {
        UA_Int32 v = i;
        addVariable(server, wide, "W" + std::to_string(i), &v, &UA_TYPES[UA_TYPES_INT32], ns);
    }

    Counters counters;
    UA_Int32 zero = 0;
    // The node is added before tick is registered, so the callback finds a valid id from its first
    // run.
    counters.counter = addVariable(server, plant, "Counter", &zero, &UA_TYPES[UA_TYPES_INT32], ns);
    UA_Server_addRepeatedCallback(server, tick, &counters, 10, nullptr);
    if (benchNodes > 0) {
        const UA_NodeId bench = addFolder(server, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), "Bench", ns);
        for (int i = 0; i < benchNodes; ++i)
            counters.bench.push_back(
                addVariable(server, bench, "B" + std::to_string(i), &zero, &UA_TYPES[UA_TYPES_INT32], ns));
        // Registered once the vector is complete; it does not change after that.
        UA_Server_addRepeatedCallback(server, benchTick, &counters, 50, nullptr);
    }

    if (flatNodes > 0) {
        const UA_NodeId flat = addFolder(server, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), "Flat", ns);
        for (int i = 0; i < flatNodes; ++i)
            addVariable(server, flat, "F" + std::to_string(i), &zero, &UA_TYPES[UA_TYPES_INT32], ns);
    }

    status = UA_Server_run_startup(server);
    if (status != UA_STATUSCODE_GOOD) {
        std::fprintf(stderr, "startup: %s\n", UA_StatusCode_name(status));
        return 3;
    }
    std::printf("READY\n");
    // Stdout is fully buffered when it goes to a pipe. Without the flush a process waiting for
    // READY would not see it while the server runs.
    std::fflush(stdout);
    // The lifetime counts from here, in whole seconds of wall-clock time, and ends a server that
    // nobody stops. The iterate call may wait for work, but the 10 ms Counter callback keeps
    // waking it, so the flag and the clock are checked often.
    const std::time_t end = std::time(nullptr) + lifetime;
    while (running && std::time(nullptr) < end) UA_Server_run_iterate(server, true);
    UA_Server_run_shutdown(server);
    UA_Server_delete(server);
    return 0;
}

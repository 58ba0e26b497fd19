// MCP keys and the MCP server's JSON-RPC handling over a real tool registry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <memory>
#include <vector>
#include <thread>
#include <mutex>

#include "ai/AiWorkPool.h"
#include "ai/mcp/McpKeyStore.h"
#include "ai/mcp/McpServer.h"
#include "ai/mcp/RefusalAuditThrottle.h"
#include "ai/tools/ReadTools.h"
#include "ai/tools/ToolRegistry.h"
#include "support/Process.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks key storage, the MCP server and the refusal throttle without a network or real waiting
// for expiry. Key store tests work on files in a temporary directory and pass the time in as
// ticks. Server tests go through McpFixture, which feeds message bodies to the server and moves
// its clock by hand; each opens a session with initialize and sends its id with later requests.
// The throttle gets its time with each call. Some store tests swap in their own file writer, to
// make a write fail or hang at a chosen moment.
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Binary mode keeps the bytes as they are, which the unchanged-file checks rely on. A file that
// cannot be opened reads as an empty string.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A request the store accepts as it stands, with no expiry set. Tests change one field at a time,
// so a refusal can only come from that field.
McpKeyRequest keyRequest(const std::string& name) {
    McpKeyRequest r;
    r.name = name;
    r.role = "operator";
    r.createdBy = "admin";
    return r;
}

// For keys that must be accepted. addKey returns either an error text or the creation; on an error
// the text is recorded as a failure, and std::get then throws, which ends the test before a key
// that does not exist is used.
McpKeyCreation created(McpKeyStore& store, const McpKeyRequest& request) {
    auto result = store.addKey(request);
    if (auto* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error;
    return std::get<McpKeyCreation>(result);
}

TEST(McpKeyStoreTest, TokensFileAndVerification) {
    test::TempDir dir;
    const std::string path = dir / "ostrel_mcp_keys.json";
    McpKeyStore store(path);
    EXPECT_TRUE(store.loadError().empty());
    EXPECT_FALSE(store.settings().enabled);

    // Blanks and tabs around the name are trimmed before it is stored, while the expiry must come
    // back with its .250 fraction intact.
    McpKeyRequest request = keyRequest(" \tPump Bot\t");
    request.expiresAt = "2099-01-01T00:00:00.250Z";
    const McpKeyCreation made = created(store, request);
    // The layout fixes the offsets used below: "qzr_" (4), the id (8) and "_" (1) make 13
    // characters, so the secret starts at 13, and with its 64 digits the last character is at
    // index 76.
    EXPECT_TRUE(std::regex_match(made.token, std::regex("^qzr_[0-9a-f]{8}_[0-9a-f]{64}$"))) << made.token;
    EXPECT_EQ(made.key.name, "Pump Bot");
    EXPECT_EQ(made.key.expiresAt, "2099-01-01T00:00:00.250Z");

    // The file is the owner's alone and holds the digest, never the token nor its secret part.
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string file = readWhole(path);
    EXPECT_EQ(file.find(made.token.substr(13)), std::string::npos);
    EXPECT_NE(file.find(made.key.hash), std::string::npos);
    EXPECT_FALSE(made.key.toJson().contains("hash"));
    EXPECT_TRUE(made.key.toJson()["tools"].is_null());
    // The prefix shown for a key ends in an ellipsis, written as its three UTF-8 bytes, in place
    // of the secret.
    EXPECT_EQ(made.key.toJson()["prefix"], "qzr_" + made.key.id + "_\xE2\x80\xA6");

    // Ticks are 100 ns counted from the Unix epoch: 1,800,000,000 seconds is 2027-01-15T08:00:00Z,
    // or 1.8e16 ticks, well within 64 bits.
    const std::int64_t now = 1'800'000'000LL * kTicksPerSecond;
    ASSERT_TRUE(store.verify(made.token, now));
    // One upper-case hex digit makes it no token, even where the digest would not care.
    std::string upper = made.token;
    // A letter is raised, 'c' to 'C'. A digit has no upper case, so it becomes 'A'; either way the
    // last character is no longer a lower-case hex digit.
    upper[76] = upper[76] >= 'a' ? static_cast<char>(upper[76] - 'a' + 'A') : 'A';
    // The third entry swaps the last digit for '0', or for '1' if it was '0' already, so it is
    // well formed yet always differs from the real token.
    for (const std::string& bad : {upper, made.token + "0", made.token.substr(0, 76) + (made.token[76] == '0' ? "1" : "0"),
                                   std::string("qzr_"), std::string()})
        EXPECT_FALSE(store.verify(bad, now)) << bad;

    // Expiry is exclusive; disabled and revoked keys verify to nothing.
    McpKeyRequest expiring = keyRequest("expiring");
    expiring.expiresAt = "2027-01-01T00:00:00Z";
    const McpKeyCreation soon = created(store, expiring);
    const std::int64_t expiry = *parseTimeArg("2027-01-01T00:00:00Z", 0);
    // One tick before the expiry, 100 ns, the key still passes; at the expiry itself it does not.
    EXPECT_TRUE(store.verify(soon.token, expiry - 1));
    EXPECT_FALSE(store.verify(soon.token, expiry));
    ASSERT_TRUE(store.setEnabled(made.key.id, false));
    EXPECT_FALSE(store.verify(made.token, now));
    // Enabled again first, so that the refusal after revoke() can only come from the revocation.
    ASSERT_TRUE(store.setEnabled(made.key.id, true));
    ASSERT_TRUE(store.revoke(made.key.id));
    EXPECT_FALSE(store.verify(made.token, now));
    EXPECT_FALSE(store.revoke(made.key.id));

    // A second store reads what the first wrote.
    McpKeyStore reread(path);
    EXPECT_TRUE(reread.loadError().empty());
    // Only "expiring" is left, because the other key was revoked and the revocation reached the
    // file.
    ASSERT_EQ(reread.listKeys().size(), 1u);
    EXPECT_TRUE(reread.verify(soon.token, expiry - 1));
}

TEST(McpKeyStoreTest, RefusalsListingAndLastUse) {
    test::TempDir dir;
    const std::string path = dir / "keys.json";
    McpKeyStore store(path);
    // Lower case here, so the "Pump Bot" row below shows that names clash regardless of case. The
    // error quotes the name already stored, not the one asked for.
    created(store, keyRequest("pump bot"));
    struct Case {
        McpKeyRequest request;
        std::string error;
    };
    McpKeyRequest noRole = keyRequest("x");
    noRole.role.clear();
    // An expiry must be an absolute time: an offset such as "-1h" and the word "now" are both
    // refused.
    McpKeyRequest relative = keyRequest("y");
    relative.expiresAt = "-1h";
    McpKeyRequest now = keyRequest("z");
    now.expiresAt = "now";
    const std::vector<Case> cases = {
        {keyRequest("Pump Bot"), "A key named 'pump bot' already exists."},
        {keyRequest("   "), "A key needs a name of 1 to 64 characters."},
        {keyRequest(std::string(65, 'n')), "A key needs a name of 1 to 64 characters."},
        {keyRequest("bell\x07"), "A key name cannot contain control characters."},
        {noRole, "A key needs a role."},
        {relative, "'expiresAt' must be ISO-8601 UTC, e.g. 2027-01-01T00:00:00Z."},
        {now, "'expiresAt' must be ISO-8601 UTC, e.g. 2027-01-01T00:00:00Z."},
    };
    // None of these may leave a key behind; the full listing further down would show it.
    for (const auto& c : cases) {
        auto result = store.addKey(c.request);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.request.name;
        EXPECT_EQ(std::get<std::string>(result), c.error);
    }
    created(store, keyRequest("beta"));
    created(store, keyRequest("Alpha"));
    std::vector<std::string> names;
    for (const auto& k : store.listKeys()) names.push_back(k.name);
    // Sorted by name, where the order of creation was "pump bot", "beta", "Alpha".
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "pump bot"}));

    // lastUsedAt changes on every use, in memory; the file has the latest once flushed.
    const McpKeyCreation key = created(store, keyRequest("gamma"));
    const std::int64_t t0 = 1'800'000'000LL * kTicksPerSecond;
    // Reads the file again on each call, so it shows what is on disk and not what the store holds
    // in memory.
    const auto fileLastUse = [&] {
        const json doc = json::parse(readWhole(path));
        for (const auto& k : doc["keys"])
            if (k["id"] == key.key.id) return k["lastUsedAt"].get<std::string>();
        return std::string("missing");
    };
    // The key that verify() returns already carries this use: t0 is 08:00:00, and 59 seconds later
    // gives 08:00:59.
    EXPECT_EQ(store.verify(key.token, t0)->lastUsedAt, "2027-01-15T08:00:00Z");
    EXPECT_EQ(store.verify(key.token, t0 + 59 * kTicksPerSecond)->lastUsedAt, "2027-01-15T08:00:59Z");
    store.verify(key.token, t0 + 60 * kTicksPerSecond);
    EXPECT_EQ(store.findKey(key.key.id)->lastUsedAt, "2027-01-15T08:01:00Z");
    store.flush();
    EXPECT_EQ(fileLastUse(), "2027-01-15T08:01:00Z");
}

// A key's check does no file work: the file (synced, its rename retried) is written by the
// store's writer, by a flush, or at the stop; a failed write is tried again.
TEST(McpKeyStoreTest, VerificationLeavesTheFileToTheWriter) {
    test::TempDir dir;
    const std::string path = dir / "keys.json";
    // What the writer was asked to do. The store may write from a thread of its own, so the mutex
    // guards all the fields. A failed attempt is entered in threads but not in texts.
    struct Writes {
        std::mutex m;
        std::vector<std::thread::id> threads;
        std::vector<std::string> texts;
        int failNext = 0;
    };
    // Shared, because the writer holds on to it and is handed to two stores in turn.
    auto writes = std::make_shared<Writes>();
    const auto writer = [writes](const std::filesystem::path& target, const std::string& text) {
        {
            std::lock_guard lock(writes->m);
            writes->threads.push_back(std::this_thread::get_id());
            if (writes->failNext > 0) {
                --writes->failNext;
                // Stands in for a failed disk write: the store sees the exception, and the target
                // file keeps its old content.
                throw std::runtime_error("disk full");
            }
            writes->texts.push_back(text);
        }
        std::ofstream(target, std::ios::binary) << text;
    };
    const auto lastUseIn = [](const std::string& text, const std::string& id) {
        const json doc = json::parse(text);
        for (const auto& k : doc["keys"])
            if (k["id"] == id) return k["lastUsedAt"].get<std::string>();
        return std::string("missing");
    };
    const std::int64_t t0 = 1'800'000'000LL * kTicksPerSecond;
    std::string id, token;
    {
        // This store only puts a key in the file; the one under test is opened on that file
        // afterwards. Its creation write is cleared from the record. Locals are destroyed in
        // reverse order, so the lock is released before the store goes, and a write made at that
        // point could still take the mutex.
        McpKeyStore store(path, writer);
        const McpKeyCreation key = created(store, keyRequest("gamma"));
        id = key.key.id;
        token = key.token;
        std::lock_guard lock(writes->m);
        writes->threads.clear();
    }
    McpKeyStore store(path, writer);
    ASSERT_TRUE(store.verify(token, t0));
    ASSERT_TRUE(store.verify(token, t0 + 120 * kTicksPerSecond));
    {
        std::lock_guard lock(writes->m);
        // The store's own writer may have run by now, which is allowed; only a write on the thread
        // that called verify() is an error.
        for (const auto& t : writes->threads) EXPECT_NE(t, std::this_thread::get_id()) << "verify() wrote the file";
        writes->threads.clear();
        writes->failNext = 1;
    }
    store.flush();  // fails: the last use stays due
    store.flush();
    {
        std::lock_guard lock(writes->m);
        // Two attempts, the failed one and its retry. The retry must hold the later use, t0 plus
        // 120 seconds, which is 08:02:00.
        ASSERT_EQ(writes->threads.size(), 2u);
        ASSERT_FALSE(writes->texts.empty());
        EXPECT_EQ(lastUseIn(writes->texts.back(), id), "2027-01-15T08:02:00Z");
        writes->threads.clear();
    }
    store.flush();  // nothing new
    ASSERT_TRUE(store.verify(token, t0 + 180 * kTicksPerSecond));
    store.stop();
    std::lock_guard lock(writes->m);
    // The record was cleared before the idle flush, so a single write here means that flush wrote
    // nothing and stop() wrote the use made after it.
    EXPECT_EQ(writes->threads.size(), 1u);
    EXPECT_EQ(lastUseIn(readWhole(path), id), "2027-01-15T08:03:00Z");
}

// An administrator's change is written to the file with the store free: key checks go on
// while the write is held, and the change is made, and answered, only once it is in the file.
// A flush meanwhile waits for it, so no text from before the change is written over it.
TEST(McpKeyStoreTest, AChangeBeingWrittenHoldsNoKeyCheck) {
    test::TempDir dir;
    const std::string path = dir / "keys.json";
    // Lets the test stop the writer in the middle of a write. hold asks it to wait, entered
    // reports that it has begun, and fail makes it throw once let go. All three are read and set
    // under m.
    struct Gate {
        std::mutex m;
        std::condition_variable changed;
        bool hold = false;
        bool entered = false;
        bool fail = false;
    };
    auto gate = std::make_shared<Gate>();
    const auto writer = [gate](const std::filesystem::path& target, const std::string& text) {
        std::unique_lock lock(gate->m);
        if (gate->hold) {
            // Set before the wait, so the test knows that the change has reached the file write
            // and is stuck there. The wait releases m, which lets the test lock it meanwhile.
            gate->entered = true;
            gate->changed.notify_all();
            // Longer than the test waits for a key check, which it lets go of the hold after.
            gate->changed.wait_for(lock, 120s, [&] { return !gate->hold; });
        }
        if (gate->fail) throw std::runtime_error("disk full");
        std::ofstream(target, std::ios::binary) << text;
    };
    McpKeyStore store(path, writer);
    // hold is still false, so both keys are written straight through.
    const McpKeyCreation kept = created(store, keyRequest("kept"));
    const McpKeyCreation revoked = created(store, keyRequest("revoked"));
    const std::int64_t now = 1'800'000'000LL * kTicksPerSecond;
    const auto inFile = [&](const std::string& id) { return readWhole(path).find(id) != std::string::npos; };
    // A failed write first (the key stays, the revocation is refused), then one that goes through.
    for (const bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "the write fails" : "the write succeeds");
        {
            std::lock_guard lock(gate->m);
            gate->hold = true;
            gate->entered = false;
            gate->fail = fail;
        }
        // Runs on its own thread because revoke() does not return until the held write is let go.
        auto revoking = std::async(std::launch::async, [&] { return store.revoke(revoked.key.id); });
        {
            std::unique_lock lock(gate->m);
            // Without this wait the key check could run before the revocation had begun, and would
            // prove nothing.
            ASSERT_TRUE(gate->changed.wait_for(lock, 60s, [&] { return gate->entered; }));
        }
        // The key being revoked still passes: nothing has changed until the file has.
        auto checking = std::async(std::launch::async, [&] {
            return store.verify(kept.token, now).has_value() && store.verify(revoked.token, now).has_value();
        });
        // An expectation, not an assertion: leaving the test here would skip the release below,
        // and the destructors of the futures would then block until the writer's own 120 seconds
        // ran out.
        EXPECT_EQ(checking.wait_for(30s), std::future_status::ready) << "a key check waited for the file";
        // Started while the write is still held, so it competes with the revocation. If it wrote
        // text taken from before the change, the revoked key would be back in the file and the
        // check on it below would fail.
        auto flushing = std::async(std::launch::async, [&] { store.flush(); });
        {
            std::lock_guard lock(gate->m);
            gate->hold = false;
            gate->fail = fail;
        }
        gate->changed.notify_all();
        EXPECT_TRUE(checking.get());
        // The answer, the key in memory and the key in the file must agree. After a failed write
        // revoke() returns false and the key is still valid and stored; after a good one it is
        // gone from both.
        EXPECT_EQ(revoking.get(), !fail);
        // get() would rethrow anything that escaped from flush(), so this also checks that it
        // throws nothing.
        flushing.get();
        EXPECT_EQ(store.verify(revoked.token, now).has_value(), fail);
        EXPECT_EQ(inFile(revoked.key.id), fail);
        EXPECT_TRUE(inFile(kept.key.id));
    }
    // Read by a new store, to show that the file left after both rounds parses and holds the right
    // keys.
    McpKeyStore reread(path);
    EXPECT_FALSE(reread.findKey(revoked.key.id));
    EXPECT_TRUE(reread.findKey(kept.key.id));
}

TEST(McpKeyStoreTest, BrokenFilesAreNeverOverwritten) {
    test::TempDir dir;
    // Valid JSON that is still refused, despite the variable's name: the hash is 63 characters
    // long and the record counts as malformed. Its settings say enabled, which matters below.
    const std::string good = R"({"keys":[{"id":"0a0b0c0d","name":"k","role":"r","hash":")" + std::string(63, 'a') +
                             R"("}],"settings":{"enabled":true}})";
    for (const auto& [content, fragment] : std::vector<std::pair<std::string, std::string>>{
             {"", "parse"}, {good, "a key record is malformed"}, {"[]", "top level is not an object"},
             {R"({"settings":{"enabled":"yes"}})", "'settings.enabled' is not a boolean"}}) {
        const std::string path = dir / "broken.json";
        std::ofstream(path, std::ios::binary) << content;
        McpKeyStore store(path);
        EXPECT_NE(store.loadError().find(fragment), std::string::npos) << store.loadError();
        // One bad part rejects the whole file: the second case has "enabled":true beside its bad
        // record, and even that is not taken over.
        EXPECT_FALSE(store.settings().enabled);
        const auto refused = store.addKey(keyRequest("new"));
        ASSERT_TRUE(std::holds_alternative<std::string>(refused));
        EXPECT_TRUE(std::get<std::string>(refused).starts_with("The key file failed to load ("));
        EXPECT_FALSE(store.setSettings({true, {}}));
        // Compared byte for byte after two attempted changes, so whoever repairs the file finds it
        // as it was.
        EXPECT_EQ(readWhole(path), content);
    }
    // No file at all: nothing loaded, no error, and the first change writes one.
    McpKeyStore fresh(dir / "absent.json");
    EXPECT_TRUE(fresh.loadError().empty());
    EXPECT_TRUE(fresh.setSettings({true, {"https://hmi.example"}}));
    // A separate store, so the value must have come from the file and not from memory.
    EXPECT_TRUE(McpKeyStore(dir / "absent.json").settings().enabled);

    // A key file that cannot be written leaves the key in place and still valid.
    const std::string lockedPath = dir / "locked.json";
    McpKeyStore locked(lockedPath);
    const McpKeyCreation key = created(locked, keyRequest("kept"));
    std::filesystem::remove(lockedPath);
    // A directory in the way makes the write fail even for root, whom permission bits would not
    // stop.
    std::filesystem::create_directory(lockedPath);  // nothing can be renamed over a directory
    EXPECT_FALSE(locked.revoke(key.key.id));
    EXPECT_TRUE(locked.findKey(key.key.id));
    EXPECT_TRUE(locked.verify(key.token, 1'800'000'000LL * kTicksPerSecond));
}

// A server over a real registry and worker pool, with three small tools and a clock that stands
// still until a test moves now. The order of the members matters: the registry takes the pool, and
// the server takes the registry's address, so each must be built after what it uses. The clock
// captures this, so a fixture must not be copied or moved.
struct McpFixture {
    std::shared_ptr<AiWorkPool> pool = std::make_shared<AiWorkPool>(AiWorkPool::Options{2, 32});
    ToolRegistry registry{ToolGates{[](const Principal& p, Capability c) { return p.capabilities.contains(c); },
                                    [] { return true; }},
                          {}, pool};
    McpServer server{&registry, "2026.25", {}};
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

    McpFixture() {
        server.setClock([this] { return now; });
        // All three tools share one schema, which knows only "paths" and "path"; an argument such
        // as "x" is therefore a bad one for each of them.
        const auto add = [&](const std::string& name, ToolClass toolClass, ToolHandler handler) {
            ToolSpec spec;
            spec.name = name;
            spec.title = name == "read_tags" ? "Read tag values" : "";
            spec.description = name;
            spec.toolClass = toolClass;
            spec.capabilities = {Capability::RuntimeAccess};
            spec.inputSchema = objectSchema({{"paths", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                                             {"path", {{"type", "string"}}}});
            spec.handler = std::move(handler);
            registry.add(std::move(spec));
        };
        // Echoes the paths it was given and adds 0xFF, a byte that no UTF-8 text contains, to put
        // the server's text output to the test.
        add("read_tags", ToolClass::Read, [](const json& args, ToolContext&) {
            return ToolResult::success({{"values", args.value("paths", json::array())}, {"text", "\xFF"}});
        });
        // Returns the path it received, so a test can see what a resource URI was decoded to. The
        // path "missing" gives the tool error that the resource test needs.
        add("list_tags", ToolClass::Read, [](const json& args, ToolContext&) {
            if (args.value("path", "") == "missing") return ToolResult::error("NOT_FOUND", "no such folder");
            return ToolResult::success({{"children", json::array()}, {"path", args.value("path", "")}});
        });
        add("propose_write", ToolClass::Propose, [](const json&, ToolContext&) { return ToolResult::success({}); });
    }
    // The destructor's body runs before the members are destroyed, so the workers are stopped
    // while the registry and the server they may be using still exist.
    ~McpFixture() { pool->stop(); }

    // Turns the server's callback into a return value, since a tool call may be answered from a
    // pool thread. A second reply would make set_value throw. An empty session or header stands
    // for one the client did not send.
    McpReply send(const Principal& p, const std::string& body, const std::string& session = {},
                  const std::string& header = {}) {
        std::promise<McpReply> promise;
        auto future = promise.get_future();
        int calls = 0;
        server.handle(p, body, session, header, [&promise, &calls](McpReply r) {
            ++calls;
            promise.set_value(std::move(r));
        });
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }

    // Returns the new session's id. The version asked for here stays with the session and decides
    // how later errors are reported.
    std::string initialize(const Principal& p, const std::string& version = "2025-11-25") {
        return send(p, json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                            {"params", {{"protocolVersion", version}}}}
                           .dump())
            .sessionId;
    }
};

// Without a tools set the key is not limited to named tools; with one, only those can be seen or
// called. The one capability granted is the one the fixture's tools ask for.
Principal keyPrincipal(const std::string& keyId, std::optional<std::set<std::string>> tools = std::nullopt) {
    Principal p;
    p.kind = PrincipalKind::McpKey;
    p.keyId = keyId;
    p.name = "bot-" + keyId;
    p.role = "operator";
    p.capabilities = {Capability::RuntimeAccess};
    p.tools = std::move(tools);
    p.surface = "mcp";
    return p;
}

// Null params are left out of the message altogether, not sent as null.
json request(const std::string& method, json params = nullptr, json id = 7) {
    json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) m["params"] = std::move(params);
    return m;
}

TEST(McpServerTest, EnvelopeErrorsAreAnsweredOnce) {
    McpFixture f;
    const Principal key = keyPrincipal("0000000a");
    const std::string session = f.initialize(key);
    ASSERT_EQ(session.size(), 32u);
    struct Case {
        std::string body;
        std::string sessionId;
        std::string header;
        int status;
        int code;
        std::string message;
    };
    // status is the HTTP status and code the JSON-RPC error. A message that is malformed or has no
    // usable session gets 400 or 404, while a sound request that asks for something wrong gets 200
    // with an error in the body. The 100,000 nested brackets are valid JSON, yet must be turned
    // down as a parse error and not exhaust the stack.
    const std::vector<Case> cases = {
        {"{nope", session, "", 400, -32700, "Parse error: the body is not JSON"},
        {std::string(100000, '[') + std::string(100000, ']'), session, "", 400, -32700,
         "Parse error: the body is not JSON"},
        {"[]", session, "", 400, -32600, "Batches are not supported; send one message per request"},
        {R"({"jsonrpc":2,"id":1,"method":"ping"})", session, "", 400, -32600, "Not a JSON-RPC 2.0 message"},
        {R"({"jsonrpc":"2.0 ","id":1,"method":"ping"})", session, "", 400, -32600, "Not a JSON-RPC 2.0 message"},
        {R"("2.0")", session, "", 400, -32600, "Not a JSON-RPC 2.0 message"},
        {request("ping").dump(), session, "2024-11-05", 400, -32600, "Unsupported MCP-Protocol-Version: 2024-11-05"},
        {request("ping").dump(), "", "", 400, -32600, "Missing Mcp-Session-Id: send initialize first"},
        {request("ping").dump(), "f00d", "", 404, -32001, "Session not found or expired: initialize again"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", session, "", 400, -32600, "Not a JSON-RPC request"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", session, "", 400, -32600, "Not a JSON-RPC request"},
        {request("nope/nope").dump(), session, "", 200, -32601, "Method not found: nope/nope"},
        {request("tools/call", {{"name", 5}}).dump(), session, "", 200, -32602, "tools/call needs a 'name'"},
        {request("tools/call", {{"name", "query_audit_log"}}).dump(), session, "", 200, -32602,
         "Unknown tool: query_audit_log"},
        {request("tools/call", {{"name", "read_tags"}, {"arguments", {{"paths", {1}}}}}).dump(), session, "2025-06-18",
         200, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const McpReply r = f.send(key, c.body, c.sessionId, c.header);
        EXPECT_EQ(r.status, c.status);
        ASSERT_TRUE(r.body);
        // Code 0 marks the row that is checked only for its status and for having a body.
        if (c.code == 0) continue;
        EXPECT_EQ((*r.body)["error"]["code"], c.code);
        EXPECT_EQ((*r.body)["error"]["message"], c.message);
    }
    // A notification is taken without a body.
    const McpReply note = f.send(key, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session);
    EXPECT_EQ(note.status, 202);
    EXPECT_FALSE(note.body);

    // A protocolVersion that is not a string counts as absent.
    const McpReply odd = f.send(key, R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":7}})");
    EXPECT_EQ((*odd.body)["result"]["protocolVersion"], "2025-11-25");
    EXPECT_EQ((*odd.body)["result"]["serverInfo"]["name"], "ostrel-ondira");
    EXPECT_EQ((*odd.body)["id"], "a");
}

// Only a tool call with an id, in a live session of the same key, may go out as an event stream.
TEST(McpServerTest, OnlyToolCallsInALiveSessionOfTheKeyStream) {
    McpFixture f;
    const Principal key = keyPrincipal("0000000d");
    const std::string session = f.initialize(key);
    const std::string call = request("tools/call", {{"name", "list_tags"}, {"arguments", json::object()}}).dump();
    struct Case {
        std::string what;
        Principal principal;
        std::string body;
        std::string sessionId;
        std::string header;
        bool stream;
    };
    // Streaming is settled before the request is fully checked: a refused protocol version and a
    // null id both end in an error, yet still count as streamable. A null id is an id that is
    // present; only a missing one makes the message a notification.
    const std::vector<Case> cases = {
        {"call in session", key, call, session, "", true},
        {"refused version", key, call, session, "2024-11-05", true},
        {"null id", key, R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})", session, "", true},
        {"no session", key, call, "", "", false},
        {"unknown session", key, call, "f00d", "", false},
        {"other key", keyPrincipal("0000000e"), call, session, "", false},
        {"no id", key, R"({"jsonrpc":"2.0","method":"tools/call"})", session, "", false},
        {"other method", key, request("tools/list").dump(), session, "", false},
        {"not json", key, "{nope", session, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.send(c.principal, c.body, c.sessionId, c.header).eventStream, c.stream);
    }
}

TEST(McpServerTest, ToolsListAndCallsFollowTheKeyAndTheProtocol) {
    McpFixture f;
    // list_tags is registered but not in the set, and propose_write is in the set but not a read
    // tool, so each is hidden for a different reason.
    const Principal onlyRead = keyPrincipal("0000000b", std::set<std::string>{"read_tags", "propose_write"});
    const std::string session = f.initialize(onlyRead);
    const json listed = *f.send(onlyRead, request("tools/list").dump(), session).body;
    ASSERT_EQ(listed["result"]["tools"].size(), 1u);  // no writes allowed: the propose tool is hidden
    const json& entry = listed["result"]["tools"][0];
    EXPECT_EQ(entry["name"], "read_tags");
    EXPECT_EQ(entry["annotations"]["readOnlyHint"], true);
    EXPECT_EQ(entry["annotations"]["idempotentHint"], true);

    // Another key's principal cannot use this session.
    const McpReply stolen = f.send(keyPrincipal("0000000c"), request("ping").dump(), session);
    // The same status as for a session that does not exist.
    EXPECT_EQ(stolen.status, 404);

    const json called =
        *f.send(onlyRead, request("tools/call", {{"name", "read_tags"}, {"arguments", {{"paths", {"a"}}}}}).dump(),
                session)
             .body;
    EXPECT_EQ(called["result"]["isError"], false);
    EXPECT_EQ(called["result"]["structuredContent"]["values"], json::array({"a"}));
    // Bytes that are not UTF-8 are replaced, not thrown on.
    EXPECT_NE(called["result"]["content"][0]["text"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);

    // The tool exists, but the key gets the answer it would get for an invented name.
    const json refused = *f.send(onlyRead, request("tools/call", {{"name", "list_tags"}}).dump(), session).body;
    EXPECT_EQ(refused["error"]["message"], "Unknown tool: list_tags");

    // Bad arguments: a tool result in the newest protocol, a protocol error before it.
    const json badNew =
        *f.send(onlyRead, request("tools/call", {{"name", "read_tags"}, {"arguments", {{"x", 1}}}}).dump(), session)
             .body;
    EXPECT_EQ(badNew["result"]["isError"], true);
    EXPECT_TRUE(badNew["result"]["content"][0]["text"].get<std::string>().starts_with("BAD_ARGUMENTS: "));
    // The same key and the same bad call as above; only the version agreed by this session
    // differs, so the form of the error depends on the session.
    const std::string oldSession = f.initialize(onlyRead, "2025-06-18");
    const json badOld =
        *f.send(onlyRead, request("tools/call", {{"name", "read_tags"}, {"arguments", {{"x", 1}}}}).dump(), oldSession)
             .body;
    EXPECT_EQ(badOld["error"]["code"], -32602);
}

TEST(McpServerTest, SessionLimitsAndIdleExpiry) {
    McpFixture f;
    const Principal a = keyPrincipal("000000aa");
    const Principal b = keyPrincipal("000000bb");
    // Opened first, and so the oldest of all. It must outlive the seventeenth session of the other
    // key, which shows that the limit of sixteen is counted per key.
    const std::string other = f.initialize(b);
    std::vector<std::string> mine;
    for (int i = 0; i < 16; ++i) {
        // A second between sessions gives each its own time of last use, so there is no tie over
        // which one is dropped.
        f.now += 1s;
        mine.push_back(f.initialize(a));
    }
    f.now += 1s;
    // Looking a session up counts as using it. The first was last used at second 1 and is now at
    // 17, which leaves the second, at 2, as the oldest when the next is opened at 18.
    f.server.findSession(mine[0], a.keyId);  // now the first is the most recently used
    f.now += 1s;
    mine.push_back(f.initialize(a));  // the seventeenth drops the least recently used: the second
    EXPECT_TRUE(f.server.findSession(mine[0], a.keyId));
    EXPECT_FALSE(f.server.findSession(mine[1], a.keyId));
    EXPECT_TRUE(f.server.findSession(other, b.keyId));

    // Exactly the idle limit is kept; one second more is gone.
    const std::string s = f.initialize(b);
    f.now += 1800s;
    EXPECT_TRUE(f.server.findSession(s, b.keyId));
    // Counted from the lookup just above, which renewed the session, and not from when it was
    // opened.
    f.now += 1801s;
    EXPECT_FALSE(f.server.findSession(s, b.keyId));
    EXPECT_FALSE(f.server.closeSession(s, b.keyId));
    const std::string t = f.initialize(b);
    // Another key's attempt is refused and leaves the session open, as the next line shows by
    // closing it.
    EXPECT_FALSE(f.server.closeSession(t, a.keyId));
    EXPECT_TRUE(f.server.closeSession(t, b.keyId));
}

TEST(McpServerTest, PromptsAndResources) {
    McpFixture f;
    const Principal key = keyPrincipal("000000dd");
    const std::string session = f.initialize(key);
    // No key here may use every tool of any prompt.
    EXPECT_EQ((*f.send(key, request("prompts/list").dump(), session).body)["result"]["prompts"], json::array());
    std::string error;
    EXPECT_FALSE(f.server.getPrompt(key, "diagnose_alarm", nullptr, error));
    EXPECT_EQ(error, "Unknown prompt: diagnose_alarm");

    struct UriCase {
        const char* uri;
        std::optional<std::string> tool;
        json arguments;
    };
    // A trailing slash changes nothing, and %5B and %5D decode to brackets. Refused are an
    // unescaped slash inside the path, an escaped control character (%0A), a cut-off escape (%4),
    // a scheme in capitals and a project URI with parts missing or misnamed.
    const std::vector<UriCase> uris = {
        {"ostrel://tags", "list_tags", json::object()},
        {"ostrel://tags/", "list_tags", json::object()},
        {"ostrel://tags/%5BDEFAULT%5DLine1", "list_tags", {{"path", "[DEFAULT]Line1"}}},
        {"ostrel://tags/a/b", std::nullopt, nullptr},
        {"ostrel://tags/%0A", std::nullopt, nullptr},
        {"ostrel://tags/%4", std::nullopt, nullptr},
        {"OSTREL://tags", std::nullopt, nullptr},
        {"ostrel://project/Plant/screen/Overview", "get_screen", {{"project", "Plant"}, {"name", "Overview"}}},
        {"ostrel://project/Plant/screens/Overview", std::nullopt, nullptr},
        {"ostrel://project/", std::nullopt, nullptr},
    };
    for (const auto& c : uris) {
        const auto read = parseResourceUri(c.uri);
        // Asserted because the lines below dereference read whenever the case has a tool.
        ASSERT_EQ(read.has_value(), c.tool.has_value()) << c.uri;
        if (!read) continue;
        EXPECT_EQ(read->tool, *c.tool);
        EXPECT_EQ(read->arguments, c.arguments) << c.uri;
    }
    // The slash is escaped too, so a name that contains one stays a single segment of the URI; "ü"
    // becomes its two UTF-8 bytes.
    EXPECT_EQ(percentEncode("Line 2/ü"), "Line%202%2F%C3%BC");

    const json folder =
        *f.send(key, request("resources/read", {{"uri", "ostrel://tags/%5BDEFAULT%5DLine1"}}).dump(), session).body;
    // The resource's text is itself JSON, the result of the tool behind it, so it is parsed a
    // second time.
    EXPECT_EQ(json::parse(folder["result"]["contents"][0]["text"].get<std::string>())["path"], "[DEFAULT]Line1");
    const json missing = *f.send(key, request("resources/read", {{"uri", "ostrel://tags/missing"}}).dump(), session).body;
    // The tool's NOT_FOUND comes out as a protocol error here, not as a result marked isError.
    EXPECT_EQ(missing["error"]["code"], -32002);
    // The project tools are not registered here: the listing still answers, with the tag tree only.
    const json listed = *f.send(key, request("resources/list").dump(), session).body;
    ASSERT_EQ(listed["result"]["resources"].size(), 1u);
    EXPECT_EQ(listed["result"]["resources"][0]["uri"], "ostrel://tags");
}

TEST(RefusalAuditThrottleTest, OneRowAMinutePerPeerAndAction) {
    RefusalAuditThrottle throttle;
    // A made-up time, so the steps below do not depend on the machine's clock.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // admit() returns nothing when the row is to be held back, and otherwise the number of
    // refusals the row stands for, itself included.
    EXPECT_EQ(throttle.admit("10.0.0.1", "MCP_AUTH_FAILURE", t0), 1u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(throttle.admit("10.0.0.1", "MCP_AUTH_FAILURE", t0 + 59s));
    // Another peer or another action is written at once.
    EXPECT_EQ(throttle.admit("10.0.0.2", "MCP_AUTH_FAILURE", t0 + 1s), 1u);
    EXPECT_EQ(throttle.admit("10.0.0.1", "MCP_ORIGIN_REFUSED", t0 + 1s), 1u);
    // The next row after the minute counts the ones held back.
    EXPECT_EQ(throttle.admit("10.0.0.1", "MCP_AUTH_FAILURE", t0 + 60s), 6u);
    EXPECT_FALSE(throttle.admit("10.0.0.1", "MCP_AUTH_FAILURE", t0 + 61s));
    // Many peers cannot grow the table without bound.
    for (std::size_t i = 0; i < RefusalAuditThrottle::kMaxPeers * 2; ++i)
        EXPECT_TRUE(throttle.admit("peer" + std::to_string(i), "MCP_AUTH_FAILURE", t0 + 120s));
}

}  // namespace
}  // namespace ostrel::ai

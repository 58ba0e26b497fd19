// User tools: their handlers in the real script engine with the facade and
// its caps, and the service that stores, reloads and registers them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <functional>
#include <mutex>
#include <thread>

#include "ai/AiWorkPool.h"
#include "ai/tools/ToolRegistry.h"
#include "ai/tools/UserToolService.h"
#include "scripting/ScriptEngine.h"
#include "support/Eventually.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The engine is made on first use and shared by the tests of this process; services borrow a
// pointer to it. The lambda uses EXPECT_TRUE because the ASSERT macros need a function returning
// void, so a failed start is reported and the tests go on.
scripting::ScriptEngine& sharedPython() {
    // Python starts once per process.
    static std::unique_ptr<scripting::ScriptEngine> engine = [] {
        auto e = std::make_unique<scripting::ScriptEngine>(nullptr, nullptr);
        EXPECT_TRUE(e->start()) << "the script engine did not start";
        return e;
    }();
    return *engine;
}

// A configuration document held in memory, written only through the hooks.
struct MemoryProject {
    // The hooks take this lock because a service's reload thread may call them while a test is at
    // work.
    std::mutex mutex;
    json document;
    // Raised by a successful update through the hooks and by nothing else. A test that assigns
    // document directly leaves it as it was and calls load() where the service has to see the new
    // content.
    std::uint64_t generation = 0;
    bool failSave = false;

    // The hooks keep a pointer to this object, so it must outlive every service they are given to.
    ProjectConfigHooks hooks() {
        ProjectConfigHooks h;
        h.load = [this] {
            std::lock_guard lock(mutex);
            return document;
        };
        // The edit works on a copy, so an edit that declines or a save that fails leaves both
        // document and generation as they were. The lock is held while the edit runs; an edit that
        // called one of the hooks would deadlock.
        h.update = [this](const std::function<bool(json&)>& edit, const std::string&, std::string* error) {
            std::lock_guard lock(mutex);
            json copy = document;
            if (!edit(copy)) return false;
            // Fails after the edit has been accepted, as a full disk would. The caller may pass no
            // place for the error text.
            if (failSave) {
                if (error) *error = "disk full";
                return false;
            }
            document = std::move(copy);
            ++generation;
            return true;
        };
        h.generation = [this] {
            std::lock_guard lock(mutex);
            return generation;
        };
        return h;
    }
};

// A registry and a service wired together over an in-memory project, with no gateway around them.
// The project is declared before the service, so it is destroyed after the service that uses its
// hooks.
struct UserToolBench {
    std::shared_ptr<AiWorkPool> pool = std::make_shared<AiWorkPool>(AiWorkPool::Options{2, 32});
    std::unique_ptr<ToolRegistry> registry;
    MemoryProject project;
    std::unique_ptr<UserToolService> service;

    UserToolBench() {
        ToolGates gates;
        gates.hasCapability = [](const Principal& p, Capability c) { return p.capabilities.contains(c); };
        // Restricted tag access lets propose tools through this gate, so a test here can call one.
        gates.tagAccessRestricted = [] { return true; };
        registry = std::make_unique<ToolRegistry>(gates, nullptr, pool);
        service = std::make_unique<UserToolService>(registry.get());
        // Two projects, so that a test can see which of them a new tool goes to: the first, Plant.
        project.document = {{"projects", {{{"name", "Plant"}}, {{"name", "Yard"}}}}};
        service->setProjectConfigHooks(project.hooks());
        service->setScriptEngine(&sharedPython());
    }
    ~UserToolBench() {
        // The service holds a plain pointer to the registry, so it has to go first, while registry
        // and pool are still there. Resetting it is harmless when a test has done so already.
        service.reset();
        pool->stop();
    }

    // Registers a native tool under the name of one the facade exposes, so that a handler's
    // ostrel.<name>() ends up in the test's own function.
    void builtIn(const std::string& name, ToolHandler handler, std::size_t cap = 262144) {
        ToolSpec spec;
        spec.name = name;
        spec.description = name;
        spec.capabilities = {Capability::RuntimeAccess};
        spec.maxResponseBytes = cap;
        spec.handler = std::move(handler);
        registry->add(std::move(spec));
    }

    // Stores the tool and calls it once as `caller`.
    ToolCallOutcome run(const std::string& source, json extra = json::object(), json arguments = json::object()) {
        json body = {{"description", "d"}, {"class", "read"}, {"source", source}};
        // The case tables leave extra as null where there is nothing to add, and update() throws
        // on anything but an object.
        if (extra.is_object()) body.update(extra);
        // The name is always probe, so each run replaces the tool of the run before it.
        const auto stored = service->put("probe", body, "dev");
        EXPECT_TRUE(stored.ok) << stored.message << (stored.problems.empty() ? "" : stored.problems[0]);
        return registry->call(operatorPrincipal(), "probe", arguments);
    }

    static Principal operatorPrincipal() {
        Principal p;
        p.name = "olga";
        p.role = "Operator";
        p.capabilities = {Capability::RuntimeAccess, Capability::AiUse};
        return p;
    }
};

// The expression is pasted in as Python source: handlerReturning("None") gives a handler whose
// body is "return None".
std::string handlerReturning(const std::string& expression) {
    return "def handle(args, ostrel):\n    return " + expression + "\n";
}

TEST(UserToolServiceTest, HandlerResultsAndTheirLimits) {
    UserToolBench b;
    // A result that is an object is passed on as it is; a list or None comes back under the key
    // "result". At a cap of 100 bytes, 91 characters plus the 9 around them just fit, and 92 make
    // 101.
    const struct {
        std::string source;
        json extra;
        std::string code;  // empty: ok
        json data;
    } cases[] = {
        {handlerReturning("{'n': args.get('n', 0) + 1}"), {}, "", {{"n", 1}}},
        {handlerReturning("[1, 2]"), {}, "", {{"result", {1, 2}}}},
        {handlerReturning("None"), {}, "", {{"result", nullptr}}},
        {handlerReturning("float('nan')"), {}, "BAD_RESULT", {}},
        {"def handle(args, ostrel):\n    raise ValueError('no pump here')\n", {}, "HANDLER_ERROR", {}},
        // The engine writes {"k": "<s>"}: 9 bytes around the text.
        {handlerReturning("{'k': 'x' * 91}"), {{"maxResultBytes", 100}}, "", {{"k", std::string(91, 'x')}}},
        {handlerReturning("{'k': 'x' * 92}"), {{"maxResultBytes", 100}}, "RESULT_TOO_LARGE", {}},
    };
    for (const auto& c : cases) {
        const ToolCallOutcome o = b.run(c.source, c.extra);
        EXPECT_EQ(o.code, c.code) << c.source << o.message;
        // Data is compared for successful calls only; a failed one is judged by its code.
        if (c.code.empty()) EXPECT_EQ(o.data, c.data) << c.source;
    }
    EXPECT_EQ(b.run(handlerReturning("float('inf')")).message,
              "The handler's result is not valid JSON (NaN or Infinity?).");
    EXPECT_EQ(b.run(handlerReturning("{'k': 'x' * 92}"), {{"maxResultBytes", 100}}).message,
              "The handler's result exceeded 100 bytes.");
    // The text of the Python exception reaches the message, so the tool's author can see what went
    // wrong.
    EXPECT_NE(b.run("def handle(args, ostrel):\n    raise ValueError('no pump here')\n").message.find("no pump here"),
              std::string::npos);

    // The engine's own limit fires first unless the registry's, a second later, beats it on a slow host.
    const ToolCallOutcome loop = b.run("def handle(args, ostrel):\n    while True: pass\n", {{"timeoutMs", 1000}});
    EXPECT_EQ(loop.code, "TIMEOUT") << loop.message;
    // This status means that the engine stopped the script, and then its wording can be checked.
    // When the registry's limit comes first, the code is the same but the message is not.
    if (loop.status == ToolStatus::ToolError)
        EXPECT_TRUE(loop.message.starts_with("Timeout: script exceeded 1000 ms")) << loop.message;
}

TEST(UserToolServiceTest, FacadeCallsReadThroughTheRegistryWithinTheirCaps) {
    UserToolBench b;
    // Atomic because the tool writes it on a pool thread and the test reads it on its own.
    std::atomic<bool> sawDeadline{false};
    b.builtIn("read_tags", [&](const json& args, ToolContext& ctx) {
        // The largest time point stands for no deadline, so anything else shows that the user
        // tool's time limit was handed down to the nested call.
        sawDeadline = ctx.stopAt != std::chrono::steady_clock::time_point::max();
        return ToolResult::success({{"asked", args}});
    });
    // Answers with n characters, which lets the test choose the size of a reply to the byte. It
    // needs the larger cap because the replies below are near 1 MiB, well over the bench's default
    // of 262144 bytes.
    b.builtIn("list_tags", [](const json& args, ToolContext&) {
        return ToolResult::success({{"s", std::string(args.value("n", 0), 'x')}});
    }, kMaxToolResponseBytes);
    // Stops when the calling handler's time is up, as the read tools do.
    b.builtIn("query_history", [](const json&, ToolContext& ctx) {
        // Ends the loop if the deadline never arrives, so a fault fails the test instead of
        // hanging it.
        const auto safety = std::chrono::steady_clock::now() + 30s;
        while (!ctx.expired() && std::chrono::steady_clock::now() < safety) std::this_thread::sleep_for(5ms);
        return ToolResult::success({{"stoppedByDeadline", ctx.expired()}});
    });

    // The keyword arguments of the Python call arrive as one JSON object.
    ToolCallOutcome o = b.run("def handle(args, ostrel):\n    return ostrel.read_tags(paths=['[default]Pump/Speed'])\n");
    ASSERT_TRUE(o.ok()) << o.message;
    EXPECT_EQ(o.data["asked"]["paths"][0], "[default]Pump/Speed");
    EXPECT_TRUE(sawDeadline);

    // Odd turns call read_tags, which is registered; even turns call list_named_queries, which is
    // not and is refused. Of the first 50 calls, turns 0 to 49, 25 are odd and succeed. The last
    // five meet the cap, and its message is the one left in last.
    const std::string counting =
        "def handle(args, ostrel):\n"
        "    done = 0\n"
        "    last = ''\n"
        "    for i in range(55):\n"
        "        try:\n"
        "            (ostrel.read_tags if i % 2 else ostrel.list_named_queries)(paths=['a'])\n"
        "            done += 1\n"
        "        except (RuntimeError, PermissionError) as e:\n"
        "            last = str(e)\n"
        "    return {'done': done, 'last': last}\n";
    o = b.run(counting);
    ASSERT_TRUE(o.ok()) << o.message;
    EXPECT_EQ(o.data["done"], 25);  // refused calls used up their places among the 50
    EXPECT_EQ(o.data["last"], "a handler may make at most 50 facade calls");

    // NaN has no JSON form, so the facade raises a ValueError that the handler can catch.
    o = b.run("def handle(args, ostrel):\n"
              "    try:\n"
              "        ostrel.read_tags(x=float('nan'))\n"
              "    except ValueError as e:\n"
              "        return {'error': str(e)}\n");
    EXPECT_EQ(o.data["error"], "arguments must be JSON-serializable") << o.message;

    // Set up by hand to call the facade without Python, so that deadline, byte count and end of
    // call can be set exactly.
    UserToolRunState run;
    run.principal = UserToolBench::operatorPrincipal();
    run.tool = "probe";
    run.methods = &facadeMethodsFor(ToolClass::Read);
    run.registry = b.registry.get();
    // The nested tool ends on the user tool's deadline, not on its own.
    run.stopAt = std::chrono::steady_clock::now() + 200ms;
    // This call uses up the 200 ms and still returns its value. The next one begins after the
    // deadline and is refused with TIMEOUT.
    EXPECT_EQ(json::parse(userToolFacadeCall(run, "query_history", "{}"))["value"]["stoppedByDeadline"], true);
    EXPECT_EQ(json::parse(userToolFacadeCall(run, "query_history", "{}"))["code"], "TIMEOUT");
    // Takes the deadline away again, or the checks below would also end in TIMEOUT.
    run.stopAt = std::chrono::steady_clock::time_point::max();
    // The run was given the methods of the read class, and proposing a write is not among them.
    EXPECT_EQ(json::parse(userToolFacadeCall(run, "propose_tag_write", "{}"))["message"],
              "ostrel.propose_tag_write does not exist for this tool");
    EXPECT_EQ(json::parse(userToolFacadeCall(run, "read_tags", "[1]"))["message"],
              "arguments must be keyword arguments");
    // Replies of exactly 4 MiB in all pass; the next one and every later one do not.
    const std::size_t wrapper = userToolFacadeCall(run, "list_tags", R"({"n":0})").size();
    // The calls above have already added their replies to the count, the measuring one included;
    // the exact sum needs a start from zero.
    run.bytes = 0;
    const std::string quarter = json{{"n", 1048576 - wrapper}}.dump();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(json::parse(userToolFacadeCall(run, "list_tags", quarter))["ok"], true);
    EXPECT_EQ(run.bytes.load(), kMaxFacadeBytes);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(json::parse(userToolFacadeCall(run, "list_tags", R"({"n":0})"))["code"], "TOO_MUCH_DATA");
    // A script can still be running after its call has been answered; from then on the facade
    // gives it nothing more.
    run.ended = true;
    EXPECT_EQ(json::parse(userToolFacadeCall(run, "read_tags", "{}"))["message"], "the call has ended");
}

// A handler waiting in a nested call: a caller that gives up, or a stop of the service, ends the
// nested call before its time limit and answers the call without waiting for the script.
TEST(UserToolServiceTest, ACancelOrAStopEndsARunningHandlerAndItsNestedCall) {
    UserToolBench b;
    std::mutex mutex;
    std::condition_variable changed;
    // Running totals under mutex, never reset: the first part of the test waits for 1 and the
    // second for 2.
    int entered = 0, left = 0;
    bool endedBeforeItsLimit = true;
    b.builtIn("query_history", [&](const json&, ToolContext& ctx) {
        {
            std::lock_guard lock(mutex);
            ++entered;
        }
        changed.notify_all();
        // Far longer than the tool's 10 s limit, so it ends the loop only if neither a cancel nor
        // the limit does.
        const auto safety = std::chrono::steady_clock::now() + 60s;
        while (!ctx.expired() && std::chrono::steady_clock::now() < safety) std::this_thread::sleep_for(5ms);
        {
            std::lock_guard lock(mutex);
            ++left;
            // Stopping before stopAt shows that the cancel or the stop ended the call, not its
            // time limit. Once false it stays false, so it speaks for both rounds.
            endedBeforeItsLimit = endedBeforeItsLimit && std::chrono::steady_clock::now() < ctx.stopAt;
        }
        changed.notify_all();
        return ToolResult::success(json::object());
    });
    const json body = {{"description", "d"}, {"class", "read"}, {"timeoutMs", 10000},
                       {"source", "def handle(args, ostrel):\n    ostrel.query_history()\n    return {'done': True}\n"}};
    ASSERT_TRUE(b.service->put("probe", body, "dev").ok);
    // Returns false after 60 s, so a signal that never comes fails the test.
    const auto waitFor = [&](int count, int& counter) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return counter >= count; });
    };

    // A chat that was cancelled.
    std::atomic<bool> cancelled{false};
    // callCancellable blocks until there is an answer, so it runs on a thread of its own while the
    // test sets the flag.
    auto chat = std::async(std::launch::async, [&] {
        return b.registry->callCancellable(UserToolBench::operatorPrincipal(), "probe", json::object(),
                                           [&] { return cancelled.load(); });
    });
    // Cancelling before the nested call has begun would end the tool earlier and leave the nested
    // part untested.
    ASSERT_TRUE(waitFor(1, entered));
    cancelled = true;
    EXPECT_EQ(chat.get().code, "CANCELLED");
    // The cancelled caller has its answer already, perhaps before the nested call has noticed, so
    // its end needs a wait of its own.
    ASSERT_TRUE(waitFor(1, left));
    EXPECT_TRUE(endedBeforeItsLimit);
    // The worker and the caller's place are free again once the handler has given up.
    EXPECT_TRUE(test::eventually([&] { return b.registry->inFlight(UserToolBench::operatorPrincipal()) == 0; }));

    // A call nobody cancels (as MCP makes them) when the service stops.
    std::promise<ToolCallOutcome> answered;
    // The callback refers to the promise in this function, so the test must stay here until the
    // outcome has arrived.
    b.registry->callAsync(UserToolBench::operatorPrincipal(), "probe", json::object(),
                          [&](ToolCallOutcome o) { answered.set_value(std::move(o)); });
    ASSERT_TRUE(waitFor(2, entered));
    b.service->stop();
    ASSERT_TRUE(waitFor(2, left));
    EXPECT_TRUE(endedBeforeItsLimit);
    auto outcome = answered.get_future();
    // A bounded wait: if the stop lost the answer, get() alone would block for good.
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const ToolCallOutcome stopped = outcome.get();
    // A stop is told apart from a cancel: the caller did not give up, the service went away.
    EXPECT_EQ(stopped.code, "UNAVAILABLE") << stopped.message;
    EXPECT_EQ(stopped.message, "The gateway is shutting down.");
}

// A cancel answers the caller at once, but the handler runs on in the shared interpreter: it keeps the
// caller's place there, so starting and cancelling calls in a loop does not pile up handlers.
TEST(UserToolServiceTest, ACancelledHandlerStillRunningHoldsItsCallersPlace) {
    // Two threads in the people's lane: one call of a caller in flight.
    ToolLanes lanes{std::make_shared<AiWorkPool>(AiWorkPool::Options{2, 32}),
                    std::make_shared<AiWorkPool>(AiWorkPool::Options{2, 32}),
                    std::make_shared<AiWorkPool>(AiWorkPool::Options{2, 32})};
    ToolGates gates;
    gates.hasCapability = [](const Principal& p, Capability c) { return p.capabilities.contains(c); };
    gates.tagAccessRestricted = [] { return true; };
    ToolRegistry registry(gates, nullptr, lanes);
    MemoryProject project;
    project.document = {{"projects", {{{"name", "Plant"}}}}};
    auto service = std::make_unique<UserToolService>(&registry);
    service->setProjectConfigHooks(project.hooks());
    service->setScriptEngine(&sharedPython());
    const Principal olga = UserToolBench::operatorPrincipal();
    // The rest depends on this limit. If the caller could have two calls in flight, the second
    // would not have to be refused.
    ASSERT_EQ(registry.inFlightLimit(olga), 1);

    // The nested read stands for a handler busy in Python: it ends when the test lets it, not on the cancel.
    std::atomic<int> entered{0};
    std::promise<void> release;
    // A shared future can be waited on more than once. The first nested call blocks until the
    // release; the one made after it passes straight through.
    auto gate = release.get_future().share();
    ToolSpec read;
    read.name = "query_history";
    read.description = "query_history";
    read.capabilities = {Capability::RuntimeAccess};
    // Pays no heed to its context, unlike the tools in the test above, so a cancel cannot end it.
    // The gate is captured by value and each copy refers to the same state.
    read.handler = [&entered, gate](const json&, ToolContext&) {
        ++entered;
        gate.wait();
        return ToolResult::success(json::object());
    };
    registry.add(std::move(read));
    const json body = {{"description", "d"}, {"class", "read"}, {"timeoutMs", 10000},
                       {"source", "def handle(args, ostrel):\n    ostrel.query_history()\n    return {'done': True}\n"}};
    ASSERT_TRUE(service->put("probe", body, "dev").ok);

    std::atomic<bool> cancelled{false};
    auto chat = std::async(std::launch::async, [&] {
        return registry.callCancellable(olga, "probe", json::object(), [&] { return cancelled.load(); });
    });
    // The handler has to be inside the nested call before the cancel, or there would be nothing
    // left running.
    ASSERT_TRUE(test::eventually([&] { return entered.load() == 1; }));
    cancelled = true;
    EXPECT_EQ(chat.get().code, "CANCELLED");
    // Two counts part ways here: the registry frees the caller's place when the call is answered,
    // while the service counts the handler until the script has really ended.
    ASSERT_TRUE(test::eventually([&] { return registry.inFlight(olga) == 0; }));
    EXPECT_EQ(service->running(olga), 1);

    // The registry has room for this call again, so the refusal comes from the service's count of
    // running handlers.
    const ToolCallOutcome busy = registry.call(olga, "probe", json::object());
    EXPECT_EQ(busy.code, "BUSY") << busy.message;
    EXPECT_EQ(busy.message,
              "This caller already has 1 tool handlers running in the script engine. Wait for one to finish.");
    // Still 1: the refused call never got as far as the nested tool.
    EXPECT_EQ(entered.load(), 1);
    // Handlers are counted by caller, so one person's stuck handler does not use up another's
    // place.
    Principal other = olga;
    other.name = "piet";
    EXPECT_EQ(service->running(other), 0);

    // Once the cancelled handler has ended, the caller's next call runs.
    release.set_value();
    // The count falls only after the script has returned, which takes a moment after the release.
    ASSERT_TRUE(test::eventually([&] { return service->running(olga) == 0; }));
    const ToolCallOutcome next = registry.call(olga, "probe", json::object());
    ASSERT_TRUE(next.ok()) << next.message;
    EXPECT_EQ(next.data, json({{"done", true}}));

    // The same order as in the bench: the service goes before the pools it may still have work in.
    service.reset();
    for (auto& pool : {lanes.interactive, lanes.mcp, lanes.background}) pool->stop();
}

TEST(UserToolServiceTest, CallersAsTheEngineSeesThem) {
    UserToolRunState run;
    run.principal.kind = PrincipalKind::McpKey;
    run.principal.name = "bot";
    run.principal.role = "Operator";
    // The prefix keeps a key named bot apart from a user named bot, who appears below as plain
    // "bot".
    EXPECT_EQ(scriptCallerFor(run).user, "key:bot");
    EXPECT_EQ(scriptCallerFor(run).role, "");
    // A key passes on its role only when it may write; until then the engine sees an empty role.
    run.principal.allowWrites = true;
    EXPECT_EQ(scriptCallerFor(run).role, "Operator");
    // The write permission set above is still on, and an agent is anonymous all the same.
    run.principal.kind = PrincipalKind::Agent;
    EXPECT_TRUE(scriptCallerFor(run).anonymous);
    run.principal.kind = PrincipalKind::User;
    EXPECT_EQ(scriptCallerFor(run).user, "bot");
    EXPECT_FALSE(scriptCallerFor(run).anonymous);
    // The limit counts the characters kept, not the dots: "abcdef" at 3 becomes six characters
    // long. A text that just fits is left alone.
    EXPECT_EQ(truncateWithEllipsis("abcdef", 3), "abc...");
    EXPECT_EQ(truncateWithEllipsis("abc", 3), "abc");
}

TEST(UserToolServiceTest, PutRemoveAndTheirRefusals) {
    UserToolBench b;
    const json good = {{"description", "d"}, {"class", "read"}, {"source", handlerReturning("{}")}};
    // A copy of the good body with some keys replaced or added, so that each refusal has one
    // cause.
    const auto with = [&](json patch) {
        json body = good;
        body.update(patch, true);
        return body;
    };
    // Compared after the loop to show that none of the refusals wrote to the document.
    const json before = b.project.document;
    // An empty problem means that the list of problems is not looked at for that row.
    const struct {
        std::string name;
        json body;
        int status;
        std::string message;
        std::string problem;
    } refusals[] = {
        {"Bad_Name", good, 400, "The tool name must be 1-48 characters of a-z, 0-9 and '_', starting with a letter.", ""},
        {"9lives", good, 400, "The tool name must be 1-48 characters of a-z, 0-9 and '_', starting with a letter.", ""},
        {std::string(49, 'a'), good, 400, "The tool name must be 1-48 characters of a-z, 0-9 and '_', starting with a letter.", ""},
        {"probe", json::array(), 400, "Body must be a JSON object.", ""},
        {"probe", with({{"name", 5}}), 400, "The name in the body must match the name in the URL.", ""},
        {"probe", with({{"colour", "red"}}), 400, "The definition is not valid.",
         "mcpTool: unknown key 'colour'"},
        {"probe", with({{"source", "x = 1\n"}}), 400, "The definition is not valid.",
         "handler: it must define def handle(args, ostrel):"},
        {"probe", with({{"source", "def handle(args, ostrel):\n    return (\n"}}), 400,
         "The definition is not valid.", "handler: "},
    };
    for (const auto& r : refusals) {
        const auto result = b.service->put(r.name, r.body, "dev");
        EXPECT_FALSE(result.ok) << r.name;
        EXPECT_EQ(result.status, r.status) << r.name;
        EXPECT_EQ(result.message, r.message) << r.name;
        if (!r.problem.empty()) {
            ASSERT_EQ(result.problems.size(), 1u) << r.name;
            // Only the start is compared, because the Python parser's own words follow "handler: "
            // for the syntax error.
            EXPECT_TRUE(result.problems[0].starts_with(r.problem)) << result.problems[0];
        }
    }
    EXPECT_EQ(b.project.document, before);

    auto stored = b.service->put("probe", good, "dev");
    ASSERT_TRUE(stored.ok) << stored.message;
    EXPECT_EQ(stored.tool.project, "Plant");
    // The body gave no timeout; the default of 5000 ms is written into the stored entry.
    EXPECT_EQ(b.project.document["projects"][0]["mcpTools"][0]["timeoutMs"], 5000);
    ASSERT_NE(b.registry->find("probe"), nullptr);
    // One second more than the tool's own 5000 ms, so that the engine normally stops the script
    // before the registry gives up on it.
    EXPECT_EQ(b.registry->find("probe")->timeout, 6000ms);

    // Both a put and a remove must report the failed save. The tool stays stored, which is why the
    // remove further down can still succeed.
    b.project.failSave = true;
    EXPECT_EQ(b.service->put("probe", good, "dev").message, "disk full");
    EXPECT_EQ(b.service->remove("probe", "dev").status, 500);
    b.project.failSave = false;
    EXPECT_EQ(b.service->remove("nothing", "dev").status, 404);
    EXPECT_TRUE(b.service->remove("probe", "dev").ok);
    EXPECT_EQ(b.registry->find("probe"), nullptr);

    b.project.document = {{"projects", json::array()}};
    EXPECT_EQ(b.service->put("probe", good, "dev").code, "NO_PROJECT");
    // A service with an engine but no project hooks: there is nowhere to store the tool, hence
    // 503.
    UserToolService unwired(b.registry.get());
    unwired.setScriptEngine(&sharedPython());
    EXPECT_EQ(unwired.put("probe", good, "dev").status, 503);
}

TEST(UserToolServiceTest, LoadJudgesEveryStoredEntry) {
    UserToolBench b;
    // Has to be registered before the load, so that the stored tool of the same name meets a
    // built-in one.
    b.builtIn("read_tags", [](const json&, ToolContext&) { return ToolResult::success({}); });
    const auto tool = [](const std::string& name, bool enabled = true) {
        return json{{"name", name},
                    {"description", "d"},
                    {"class", "read"},
                    {"enabled", enabled},
                    {"source", handlerReturning("{}")}};
    };
    // Position matters for entries without a usable name: counted from 0, the empty name at 1 is
    // listed as tool-1 and the plain text at 2 as tool-2.
    json plant = json::array({tool("twin"), tool(""), "just text", tool("read_tags"), tool("held", false)});
    json yard = json::array({tool("twin"), tool("held")});
    // With twin and held this makes 62 entries for Yard, and 67 with Plant's five.
    for (int i = 0; i < 60; ++i) yard.push_back(tool("t" + std::to_string(i)));
    b.project.document = {{"projects", {{{"name", "Plant"}, {"mcpTools", plant}}, {{"name", "Yard"}, {"mcpTools", yard}}}}};
    b.service->load(true);
    std::map<std::string, UserToolDefinition> byName;
    // The project is part of the key because two projects hold a twin and a held.
    for (const auto& d : b.service->list()) byName.try_emplace(d.name + "@" + d.project, d);

    EXPECT_TRUE(byName["twin@Plant"].valid);
    EXPECT_EQ(byName["twin@Yard"].problem, "another tool already has the name 'twin'; this one is ignored");
    // An empty name is no fault: the tool is valid and offered under the name it was given.
    EXPECT_TRUE(byName["tool-1@Plant"].valid);
    EXPECT_NE(b.registry->find("tool-1"), nullptr);
    EXPECT_EQ(byName["tool-2@Plant"].problem, "mcpTool: a definition must be a JSON object");
    EXPECT_EQ(byName["read_tags@Plant"].problem,
              "mcpTool: name: 'read_tags' is a built-in tool; choose another name");
    // A disabled tool keeps its name; neither it nor the later one is offered.
    EXPECT_TRUE(byName["held@Plant"].valid);
    EXPECT_FALSE(byName["held@Yard"].valid);
    EXPECT_EQ(b.registry->find("held"), nullptr);
    // Entries that were refused count towards the 64 as well: Plant's five, Yard's twin and held,
    // and t0 to t56 make 64, so t57 is the first one over.
    EXPECT_EQ(byName["t56@Yard"].problem, "");
    EXPECT_EQ(byName["t57@Yard"].problem, "more than 64 user tools; this one is ignored");
    // Every stored entry is listed, including the faulty ones and those over the limit, so their
    // problems can be shown.
    EXPECT_EQ(b.service->list().size(), 67u);

    // Removing the first of two namesakes lets the second take over.
    ASSERT_TRUE(b.service->remove("twin", "dev").ok);
    EXPECT_EQ(b.service->find("twin")->project, "Yard");
    EXPECT_TRUE(b.service->find("twin")->valid);

    // Checked handlers come from the cache, even with no engine to ask.
    b.service->setScriptEngine(nullptr);
    // The load has already checked this very source. The next one is new, and without an engine it
    // cannot be judged.
    EXPECT_EQ(b.service->compileProblem(handlerReturning("{}")), "");
    EXPECT_EQ(b.service->compileProblem(handlerReturning("{1: 2}")),
              "the script engine is not running, so the handler could not be checked");
}

TEST(UserToolServiceTest, TheReloadThreadFollowsTheDocumentAndTheEngine) {
    UserToolBench b;
    // Stored while no engine could check the handler: listed, not offered, and checked again once there is one.
    b.service->setScriptEngine(nullptr);
    b.project.document = {{"projects",
                           {{{"name", "Plant"},
                             {"mcpTools", {{{"name", "late"}, {"description", "d"}, {"class", "read"},
                                            {"source", handlerReturning("{'ok': 1}")}}}}}}}};
    b.service->load(true);
    EXPECT_EQ(b.service->find("late")->problem, kEngineNotRunningProblem);
    // The thread is started while the engine is still missing, so the tool can become available
    // only through the thread noticing the new engine.
    b.service->start();
    b.service->setScriptEngine(&sharedPython());
    // Polls for up to 30 s and then asks once more, so the result reflects the state at the end.
    const auto waitFor = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return done();
    };
    EXPECT_TRUE(waitFor([&] { return b.registry->find("late") != nullptr; }));

    // Any writer of the document: the change is offered without a call to the service.
    ASSERT_TRUE(b.project.hooks().update(
        [](json& document) {
            document["projects"][0]["mcpTools"][0]["enabled"] = false;
            return true;
        },
        "dev", nullptr));
    // Switching the tool off in the document must take it out of the registry.
    EXPECT_TRUE(waitFor([&] { return b.registry->find("late") == nullptr; }));
    b.service->stop();
}

TEST(UserToolServiceTest, AHandlerOutlivingItsServiceFindsNoEngine) {
    UserToolBench b;
    ASSERT_TRUE(b.service->put("probe", {{"description", "d"}, {"class", "propose"}, {"source", handlerReturning("1")}}, "dev").ok);
    const auto spec = b.registry->find("probe");
    ASSERT_NE(spec, nullptr);
    // A propose tool asks for AiUse on top of RuntimeAccess.
    EXPECT_EQ(spec->capabilities, (std::vector<Capability>{Capability::RuntimeAccess, Capability::AiUse}));
    // The service goes while the registry lives on. A call by the old name must then end in a
    // plain answer and not reach into the destroyed service.
    b.service.reset();
    const ToolCallOutcome o = b.registry->call(UserToolBench::operatorPrincipal(), "probe", json::object());
    EXPECT_EQ(o.code, "UNAVAILABLE");
    EXPECT_EQ(o.message, "The script engine is not running.");
}

}  // namespace
}  // namespace ostrel::ai

// The work pools, the governor, the tool loop, the agent format and the error codes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "ai/AgentDefinition.h"
#include "ai/AiErrors.h"
#include "ai/AiGovernor.h"
#include "ai/AiWorkPool.h"
#include "ai/ChatTypes.h"
#include "ai/ToolLoop.h"
#include "support/Process.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// With one worker and one queue place the test can set up each state by hand: a blocked job holds
// the worker, a second job fills the queue, and a third finds no room. Promises mark the points
// the test waits for, so the long waits of 30 s are upper bounds and cost nothing on a good run.
TEST(AiWorkPoolTest, FullQueuesDeadlinesAndStop) {
    AiWorkPool pool({1, 1});
    std::promise<void> release;
    // A shared_future can be copied, so the job's closure carries its own handle to the gate. A
    // plain future could only be moved into it.
    auto gate = release.get_future().share();
    std::atomic<int> ran{0}, timedOut{0}, dropped{0};
    std::promise<void> started;
    ASSERT_EQ(pool.enqueue([gate, &ran, &started] {
        started.set_value();
        gate.wait();
        ++ran;
    }), AiWorkPool::Submit::Accepted);
    // The job must have left the queue before the next one is submitted. If it were still waiting,
    // it would hold the single place and the submission below would come back as QueueFull.
    ASSERT_EQ(started.get_future().wait_for(30s), std::future_status::ready);
    // Waits behind the blocked worker; its deadline passes while it waits.
    std::promise<void> timeoutSeen;
    // The arguments are the work, the timeout handler and the budget. The worker stays in
    // gate.wait() until release is set, which happens after timeoutSeen, so the timeout has to be
    // answered without the help of that worker.
    ASSERT_EQ(pool.runWithDeadline([&](AiWorkPool::Deadline&) { ++ran; }, [&] {
        ++timedOut;
        timeoutSeen.set_value();
    }, 50ms), AiWorkPool::Submit::Accepted);
    EXPECT_EQ(pool.enqueue([] {}), AiWorkPool::Submit::QueueFull);
    ASSERT_EQ(timeoutSeen.get_future().wait_for(30s), std::future_status::ready);
    release.set_value();
    // The timed-out job never runs its work; a new one is accepted again.
    std::promise<void> done;
    while (pool.enqueue([&] { done.set_value(); }) != AiWorkPool::Submit::Accepted) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    // The blocked job accounts for the 1. The count can be read now because the done job ran later
    // on the same single worker, after the increment.
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(timedOut.load(), 1);

    // A job still queued at stop is answered by its dropped handler, once.
    std::promise<void> block;
    auto blocked = block.get_future().share();
    pool.enqueue([blocked] { blocked.wait(); });
    std::promise<void> droppedSeen;
    // The blocking job may still sit in the single queue place, so the submission is repeated
    // until the worker has taken it. A refused try must leave the handlers uncalled: dropped would
    // pass 1, and a second set_value() on the same promise throws. The 60 s budget keeps the
    // deadline from firing before the stop does.
    while (pool.runWithDeadline([](AiWorkPool::Deadline&) {}, [&] { ++timedOut; }, 60s, {}, [&] {
        ++dropped;
        droppedSeen.set_value();
    }) != AiWorkPool::Submit::Accepted)
        std::this_thread::sleep_for(1ms);
    // stop() waits for the running job, and that job ends when block is set further down. Called
    // on this thread, stop() would never return.
    std::thread stopper([&] { pool.stop(); });
    // The queued job is answered before stop waits for the running one.
    EXPECT_EQ(droppedSeen.get_future().wait_for(30s), std::future_status::ready);
    block.set_value();
    stopper.join();
    // A job gets one answer: dropped rises to 1, while timedOut keeps the 1 from the first half of
    // the test.
    EXPECT_EQ(dropped.load(), 1);
    EXPECT_EQ(timedOut.load(), 1);
    // After a stop the refusal is Stopping, not QueueFull, so a caller can tell a closing pool
    // from a busy one. The second stop() below must return without harm.
    EXPECT_EQ(pool.enqueue([] {}), AiWorkPool::Submit::Stopping);
    pool.stop();
}

// Reserved workers and queue places take only priority jobs; a queued job whose
// caller left is dropped, answered once, when its place is needed.
TEST(AiWorkPoolTest, ReservedShareAndAbandonedJobs) {
    // One of the two workers is kept for priority jobs, so a single blocked ordinary job is enough
    // to make the next ordinary job wait.
    AiWorkPool pool({2, 1, 1, 1});
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> started;
    ASSERT_EQ(pool.enqueue([gate, &started] {
        started.set_value();
        gate.wait();
    }), AiWorkPool::Submit::Accepted);
    ASSERT_EQ(started.get_future().wait_for(30s), std::future_status::ready);
    // Atomic because the pool decides when, and on which thread, to ask the abandoned predicate,
    // while the test changes the flag from its own thread.
    std::atomic<bool> left{false};
    std::atomic<int> leftRan{0}, leftDropped{0};
    AiWorkPool::DeadlineJob waiting;
    waiting.work = [&](AiWorkPool::Deadline&) { ++leftRan; };
    waiting.budget = 60s;
    waiting.abandoned = [&] { return left.load(); };
    waiting.onDropped = [&] { ++leftDropped; };
    ASSERT_EQ(pool.submit(std::move(waiting)), AiWorkPool::Submit::Accepted);
    // The predicate still answers false here, so the waiting job keeps its place and the newcomer
    // is the one refused.
    EXPECT_EQ(pool.enqueue([] {}), AiWorkPool::Submit::QueueFull);
    // The general worker is blocked and the queue full, yet a priority job runs on the reserved worker.
    std::promise<void> priorityRan;
    AiWorkPool::DeadlineJob urgent;
    urgent.work = [&](AiWorkPool::Deadline& d) {
        // The promise is set only if settle() grants the answer to the work, so the wait below
        // also shows that a job run within its budget is granted it.
        if (d.settle()) priorityRan.set_value();
    };
    urgent.budget = 60s;
    urgent.priority = true;
    ASSERT_EQ(pool.submit(std::move(urgent)), AiWorkPool::Submit::Accepted);
    ASSERT_EQ(priorityRan.get_future().wait_for(30s), std::future_status::ready);
    // The waiting job's caller leaves: its place goes to the next job.
    left = true;
    std::promise<void> nextRan;
    // No retry loop here: the room must be made within this one call. The drop handler must also
    // have run by the time it returns, since the next line reads the count without waiting.
    ASSERT_EQ(pool.enqueue([&] { nextRan.set_value(); }), AiWorkPool::Submit::Accepted);
    EXPECT_EQ(leftDropped.load(), 1);
    release.set_value();
    ASSERT_EQ(nextRan.get_future().wait_for(30s), std::future_status::ready);
    pool.stop();
    EXPECT_EQ(leftRan.load(), 0);
    // Read again after stop() to show that stopping does not answer the dropped job a second time.
    EXPECT_EQ(leftDropped.load(), 1);
}

// Time stands still until a test moves it. It starts at 10:00 UTC on a leap day, so adding 24 h
// crosses into a new UTC day and a new month.
struct FakeClock {
    std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 10h;
    // The closure holds a pointer to this object, so later changes to now are seen by the
    // governor. The clock must therefore outlive the governor and stay where it is; the tests
    // declare it first.
    AiGovernor::Clock fn() {
        return [this] { return now; };
    }
};

TEST(AiGovernorTest, RequestWindowsBudgetsAndSessions) {
    AiStore store("");
    FakeClock clock;
    AiGovernor g(store, clock.fn());
    ProviderConfig p;
    p.id = "p";
    p.name = "P";
    AiSettings s;
    // The third number is the requests allowed per minute, as the refusal message below shows; the
    // zeros leave the other limits off.
    s.perPrincipal = {0, 0, 2};
    EXPECT_TRUE(g.admitRequestCached(p, s, "alice").allowed);
    clock.now += 30s;
    EXPECT_TRUE(g.admitRequestCached(p, s, "alice").allowed);
    clock.now += 15s;
    // Alice's requests come at 0, 30 and 45 s, so the third would be one too many within a minute.
    // At 60 s she is admitted again: the request from 0 s, now exactly 60 s old, no longer counts,
    // and the refused one does not keep her out.
    const auto third = g.admitRequestCached(p, s, "alice");
    EXPECT_EQ(third.code, "RATE_LIMITED");
    EXPECT_EQ(third.message, "You are limited to 2 Ondira requests per minute. Try again in a moment.");
    clock.now += 15s;
    EXPECT_TRUE(g.admitRequestCached(p, s, "alice").allowed);

    AiSettings open;
    open.perPrincipal = {};
    AiGovernor fresh(store, clock.fn());
    EXPECT_TRUE(fresh.admitRequestCached(p, open, "bob").allowed);
    // Without a request limit no window is kept for the principal, so unlimited callers add no
    // state to the governor.
    EXPECT_EQ(fresh.windowCount(), 0u);

    p.budget.dailyTokens = 1000;
    // Written straight to the store, past the governor, so the governor has to read the store to
    // learn of it. The 999 tokens leave one below the budget.
    store.addUsage(formatUtcDay(clock.now), "p", "bob", "operatorChat", {999, 0});
    const auto cached = fresh.admitRequestCached(p, open, "bob");
    EXPECT_TRUE(cached.allowed);
    // The cached admission has no usage figure for this budget yet. It lets the request through
    // and says so in budgetUnchecked, leaving the decision to admitTokens.
    EXPECT_TRUE(cached.budgetUnchecked);
    EXPECT_TRUE(fresh.admitTokens(p, open, "bob").allowed);
    // The call was admitted at 999 of 1000 and then used 400 + 100 more, giving the 1499 in the
    // message. Without a hold, admission looks at what is already used, so the last call may go
    // past the budget and the next one is refused.
    fresh.recordUsage("p", "bob", "operatorChat", {400, 100, false});
    const auto over = fresh.admitTokens(p, open, "bob");
    EXPECT_EQ(over.message, "The daily token budget for provider 'P' is used up (1499 of 1000 tokens). It resets at 00:00 UTC.");
    clock.now += 24h;
    // Usage is kept per UTC day. A day later the same provider starts from nothing, with no reset
    // step needed.
    EXPECT_TRUE(fresh.admitTokens(p, open, "bob").allowed);

    AiSettings cap;
    cap.sessionTokenCap = 10000;
    fresh.chargeSession("s1", {9000, 0, false});
    // 9000 charged plus 1500 asked is 10500, over the cap of 10000. Asking for 1000 lands exactly
    // on 10000 and passes, so the cap itself is still allowed.
    EXPECT_FALSE(fresh.checkSessionAllowance(cap, "s1", 1500).allowed);
    EXPECT_TRUE(fresh.checkSessionAllowance(cap, "s1", 1000).allowed);
    // A session with no charge yet passes even when its estimate is above the whole cap, so one
    // large first request is not refused outright.
    EXPECT_TRUE(fresh.checkSessionAllowance(cap, "new", 50000).allowed);
    clock.now += 24h;
    // After 24 h the charge on s1 is forgotten and it is treated like the new session above.
    EXPECT_TRUE(fresh.checkSessionAllowance(cap, "s1", 50000).allowed);

    // The number of days asked for is brought into the range 1 to 90: 365 becomes 90 and 0 becomes
    // 1.
    const json report = fresh.usageReport(open, 365);
    EXPECT_EQ(report["days"], 90);
    EXPECT_EQ(fresh.usageReport(open, 0)["days"], 1);
}

// A held estimate counts against the budgets until it is released; reported
// counts are capped; a store that cannot answer refuses a budgeted call.
TEST(AiGovernorTest, HoldsCapsAndUnreadableUsage) {
    AiStore store("");
    FakeClock clock;
    AiGovernor g(store, clock.fn());
    ProviderConfig p;
    p.id = "p";
    p.name = "P";
    p.budget.dailyTokens = 1000;
    AiSettings s;
    // Per-principal limits are cleared so that the provider's daily budget alone decides.
    s.perPrincipal = {};
    ASSERT_TRUE(g.admitTokens(p, s, "ann").allowed);
    TokenHold first{1000};
    // Nothing is used yet, so a hold of 1000 fits a budget of 1000 exactly and leaves no room for
    // anyone else.
    ASSERT_TRUE(g.admitTokens(p, s, "ann", &first).allowed);
    EXPECT_NE(first.reservation, 0u);
    TokenHold second{900};
    // 1000 held plus 900 asked is over 1000, although the store has no usage at all and the caller
    // is another principal. After the release the same 900 fits.
    const auto held = g.admitRequestCached(p, s, "bob", &second);
    EXPECT_EQ(held.code, "BUDGET_EXCEEDED");
    // A reservation of 0 means nothing is held, so a refused admission leaves its caller nothing
    // to release.
    EXPECT_EQ(second.reservation, 0u);
    g.release(first.reservation);
    EXPECT_TRUE(g.admitRequestCached(p, s, "bob", &second).allowed);
    g.release(second.reservation);
    // The largest unsigned values would wrap when added together and do not fit a signed 64-bit
    // count. Each has to be capped before it is summed or stored.
    g.recordUsage("p", "ann", "operatorChat", {UINT64_MAX, UINT64_MAX, false});
    EXPECT_EQ(store.usageRows("2024-01-01").at(0).promptTokens, static_cast<std::int64_t>(kMaxCallTokens));

    // On Linux no folder can be made under /proc/self, whatever rights the test runs with, so the
    // open fails reliably. The constructor reports this through lastError() instead of throwing.
    AiStore closed("/proc/self/no-such-folder/ostrel_ai.db");
    ASSERT_FALSE(closed.lastError().empty());
    AiGovernor blind(closed, clock.fn());
    // With a budget set, unknown usage refuses the call. Once the budget is 0 there is nothing to
    // check, so the same broken store no longer stands in the way.
    EXPECT_EQ(blind.admitTokens(p, s, "ann").code, "UNAVAILABLE");
    p.budget.dailyTokens = 0;
    EXPECT_TRUE(blind.admitTokens(p, s, "ann").allowed);
}

// Offers one tool of each class and notes the name of each call that reaches it, so a test can
// tell calls that were run from calls the loop answered itself.
class ScriptedRegistry : public IToolRegistry {
public:
    std::vector<ToolOffer> listFor(const Principal&) const override {
        return {{"read_tags", "reads", {{"type", "object"}}, ToolClass::Read},
                {"propose_tag_write", "proposes", {{"type", "object"}}, ToolClass::Propose},
                {"act_now", "acts", {{"type", "object"}}, ToolClass::Act}};
    }
    ToolCallOutcome call(const Principal&, const std::string& name, const json& args) override {
        calls.push_back(name);
        // The first line of the message is a heading and the rest lists the problems. The loop's
        // final message is expected to show the list without the heading.
        if (name == "propose_tag_write") return {ToolStatus::ToolError, json(), "VALIDATION_FAILED", "Problems:\npath is wrong"};
        return {ToolStatus::Ok, {{"value", 42}, {"args", args}}, "", ""};
    }
    // Answers Read for the proposing and acting tools too, so a test gets the right result only if
    // the class comes from the offers in listFor().
    std::optional<ToolClass> classOf(const std::string&) const override { return ToolClass::Read; }
    std::vector<std::string> calls;
};

ChatResult withCalls(int n, const std::string& name = "read_tags", const std::string& args = "{}") {
    ChatResult r;
    r.ok = true;
    r.usage = {10, 2, false};
    // The id is left empty, as from a model that sends none, so the loop has to give each call an
    // id of its own.
    for (int i = 0; i < n; ++i) r.toolCalls.push_back({"", name, args});
    return r;
}

// A tool's data counts as a filed proposal only from a proposing tool: a read tool whose data
// names an id (plant text, or the model's own arguments echoed) ties no one's proposal to this chat.
class ProposalIdRegistry : public IToolRegistry {
public:
    std::vector<ToolOffer> listFor(const Principal&) const override {
        return {{"echo_args", "reads", {{"type", "object"}}, ToolClass::Read},
                {"propose_tag_write", "proposes", {{"type", "object"}}, ToolClass::Propose},
                {"propose_by_script", "a user's proposing tool", {{"type", "object"}}, ToolClass::Propose, true}};
    }
    ToolCallOutcome call(const Principal&, const std::string& name, const json& args) override {
        // Counts handlers that really began. A call that callCancellable() gives up returns before
        // this point and leaves the count alone.
        ++started;
        if (name == "propose_tag_write") return {ToolStatus::Ok, {{"proposalId", 8}}, "", ""};
        return {ToolStatus::Ok, args, "", ""};
    }
    // As the gateway's registry: a call given up is answered at once, its handler still running.
    ToolCallOutcome callCancellable(const Principal& p, const std::string& name, const json& args,
                                    const std::function<bool()>& cancelled) override {
        // The hook may be empty, and calling an empty std::function throws, hence the test before
        // the call. Cancellation is looked at once, before the handler starts.
        if (cancelled && cancelled()) return {ToolStatus::Failed, json(), "CANCELLED", "The call was canceled."};
        return call(p, name, args);
    }
    std::optional<ToolClass> classOf(const std::string&) const override { return ToolClass::Read; }
    int started = 0;
};

TEST(ToolLoopTest, OnlyAProposingToolsResultNamesAFiledProposal) {
    ProposalIdRegistry registry;
    ChatResult calls;
    calls.ok = true;
    // The read tool echoes its arguments, so its data carries proposalId 7, in the same shape as
    // the real result with 8. Only 8 may reach proposalIds and the proposed hook.
    calls.toolCalls = {{"", "echo_args", R"({"proposalId": 7})"}, {"", "propose_tag_write", "{}"}};
    ChatResult final;
    final.ok = true;
    final.text = "Filed.";
    std::vector<ChatResult> replies = {calls, final};
    std::size_t next = 0;
    std::vector<std::int64_t> told;
    ToolLoopHooks hooks;
    hooks.call = [&](const ChatRequest&) { return replies[next++]; };
    hooks.proposed = [&](std::int64_t id) { told.push_back(id); };
    ToolLoopOptions options;
    options.allowPropose = true;
    const auto result = runToolLoop(&registry, Principal{}, ChatRequest{}, true, options, hooks);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.toolsCalled, (std::vector<std::string>{"echo_args", "propose_tag_write"}));
    EXPECT_EQ(result.proposalIds, (std::vector<std::int64_t>{8}));
    EXPECT_EQ(told, (std::vector<std::int64_t>{8}));
}

// A run cut off while its proposing tool files still names the proposal that was filed.
TEST(ToolLoopTest, ARunCutOffWhileProposingStillNamesTheProposal) {
    ProposalIdRegistry registry;
    ChatResult calls;
    calls.ok = true;
    calls.toolCalls = {{"", "propose_tag_write", "{}"}};
    bool stopped = false;
    std::vector<std::int64_t> told;
    ToolLoopHooks hooks;
    hooks.call = [&](const ChatRequest&) { return calls; };
    // The stop comes as the tool starts.
    hooks.emit = [&](const ChatEvent& e) {
        // Set after the loop has decided to start the tool but before the tool runs. The "or"
        // keeps the flag set when later events arrive.
        stopped = stopped || e.type == "tool_call";
        return true;
    };
    hooks.cancelled = [&] { return stopped; };
    hooks.proposed = [&](std::int64_t id) { told.push_back(id); };
    ToolLoopOptions options;
    options.allowPropose = true;
    const auto result = runToolLoop(&registry, Principal{}, ChatRequest{}, true, options, hooks);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, "CANCELLED");
    // The registry would have answered CANCELLED had it been given the run's cancelled hook, as
    // stopped is already true. Getting 8 shows that this tool is run to its end: a proposal once
    // filed exists, and its id must not be lost with the run.
    EXPECT_EQ(result.proposalIds, (std::vector<std::int64_t>{8}));
    EXPECT_EQ(told, (std::vector<std::int64_t>{8}));
}

// A run cut off while the model answers starts no proposal, and a user's proposing tool (a script
// whose answer names no proposal) is given up with the run like any other call.
TEST(ToolLoopTest, ARunCutOffStartsNoProposalAndGivesUpAUsersProposingTool) {
    struct Case {
        const char* what;
        const char* tool;
        bool stopDuringTheAnswer;
    };
    for (const Case c : {Case{"cut off during the answer", "propose_tag_write", true},
                         Case{"a user's tool cut off as it starts", "propose_by_script", false}}) {
        SCOPED_TRACE(c.what);
        ProposalIdRegistry registry;
        ChatResult calls;
        calls.ok = true;
        calls.toolCalls = {{"", c.tool, "{}"}};
        bool stopped = false;
        ToolLoopHooks hooks;
        hooks.call = [&](const ChatRequest&) {
            // In the first case the stop is set before the loop has seen the reply, so it must
            // check again before starting any call. In the second the flag stays false until the
            // tool_call event.
            stopped = c.stopDuringTheAnswer;
            return calls;
        };
        hooks.emit = [&](const ChatEvent& e) {
            stopped = stopped || e.type == "tool_call";
            return true;
        };
        hooks.cancelled = [&] { return stopped; };
        ToolLoopOptions options;
        options.allowPropose = true;
        const auto result = runToolLoop(&registry, Principal{}, ChatRequest{}, true, options, hooks);
        EXPECT_EQ(result.code, "CANCELLED");
        EXPECT_TRUE(result.proposalIds.empty());
        // Both cases end with no handler begun, but by different ways: the first never gets as far
        // as the tool, while the second is given up through the cancelled hook passed to the
        // registry.
        EXPECT_EQ(registry.started, 0);
    }
}

TEST(ToolLoopTest, RunsToolsCapsStepsAndCallsPerStep) {
    ScriptedRegistry registry;
    Principal principal;
    // Nine calls are one more than the eight a step may run.
    std::vector<ChatResult> replies = {withCalls(9)};
    ChatResult final;
    final.ok = true;
    final.text = "It reads 42.";
    replies.push_back(final);
    std::size_t next = 0;
    std::vector<std::string> events;
    std::vector<std::string> offered;
    ToolLoopHooks hooks;
    hooks.call = [&](const ChatRequest& r) {
        // Cleared on each request, so after the run it holds the tools offered in the last one.
        offered.clear();
        for (const auto& t : r.tools) offered.push_back(t.name);
        return replies[next++];
    };
    hooks.emit = [&](const ChatEvent& e) {
        events.push_back(e.type);
        return true;
    };
    ToolLoopOptions options;
    auto result = runToolLoop(&registry, principal, ChatRequest{}, true, options, hooks);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.content, "It reads 42.");
    EXPECT_EQ(offered, (std::vector<std::string>{"read_tags"}));  // propose not allowed, act never
    EXPECT_EQ(registry.calls.size(), 8u);
    EXPECT_EQ(result.failedCalls, 1);
    // The ninth call is never started, so it has no tool_call event, but it still gets a
    // tool_result. Each call kept in the conversation needs an answer before the model is asked
    // again.
    EXPECT_EQ(std::count(events.begin(), events.end(), "tool_call"), 8);
    EXPECT_EQ(std::count(events.begin(), events.end(), "tool_result"), 9);
    // The first number is 1 for the first reply and the second is the call's place counted from 0,
    // so the ninth call is 8. Message 0 is the assistant's turn and 1 to 9 are the results, which
    // puts the refusal at index 9.
    EXPECT_EQ(result.messages[0].toolCalls[8].id, "call_1_8");
    EXPECT_NE(result.messages[9].content.find("TOO_MANY_CALLS"), std::string::npos);

    // A thousand calls in one reply: eight run, one is answered why, the rest are not kept or resent.
    registry.calls.clear();
    replies = {withCalls(1000), final};
    next = 0;
    std::size_t resent = 0;
    hooks.call = [&](const ChatRequest& r) {
        resent = r.messages.size();
        return replies[next++];
    };
    result = runToolLoop(&registry, principal, ChatRequest{}, true, options, hooks);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.messages[0].toolCalls.size(), 9u);
    // One assistant message, nine results and the final answer. The second request was sent before
    // that answer existed, so it carries ten.
    EXPECT_EQ(result.messages.size(), 1u + 9u + 1u);
    EXPECT_EQ(resent, 1u + 9u);
    EXPECT_EQ(registry.calls.size(), 8u);
    // The conversation's own cap: the fourth call is refused unrun.
    registry.calls.clear();
    replies = {withCalls(2), withCalls(2), final};
    next = 0;
    options.maxCallsPerChat = 3;
    result = runToolLoop(&registry, principal, ChatRequest{}, true, options, hooks);
    EXPECT_EQ(registry.calls.size(), 3u);
    // Messages 0 to 2 are the first turn and its two results, 3 is the second turn, and 4 and 5
    // are its results. Index 5 is thus the fourth call, the first one over the cap of 3.
    EXPECT_NE(result.messages[5].content.find("This conversation has used its 3 tool calls."), std::string::npos);
    options = {};

    // One step allowed: a tool step then the step limit.
    replies = {withCalls(1)};
    next = 0;
    // A limit of 0 is raised to 1, as the message shows. Just one reply is scripted, so asking the
    // model again would read past the end of replies.
    options.maxSteps = 0;
    result = runToolLoop(&registry, principal, ChatRequest{}, true, options, hooks);
    EXPECT_EQ(result.code, "STEP_LIMIT");
    EXPECT_EQ(result.message, "The model was still calling tools after 1 steps, so the answer was stopped. Try a narrower question.");

    // A second validation failure on one path ends the loop; bad arguments go back to the model.
    options = {};
    options.allowPropose = true;
    // "[1]" is valid JSON but not an object, so it cannot serve as tool arguments. The run goes on
    // after it; the two proposals that follow name the same path and are what ends it.
    replies = {withCalls(1, "read_tags", "[1]"), withCalls(1, "propose_tag_write", R"({"path":"a"})"),
               withCalls(1, "propose_tag_write", R"({"path":"a"})")};
    next = 0;
    result = runToolLoop(&registry, principal, ChatRequest{}, true, options, hooks);
    EXPECT_EQ(result.code, "VALIDATION_FAILED");
    EXPECT_EQ(result.message, "The assistant's change could not be offered: it failed validation twice, so nothing was "
                              "proposed. The problems found:\npath is wrong");
    EXPECT_EQ(result.failedCalls, 1);
    // 40000 - 32768 = 7232 bytes left out. The marker is added after the kept bytes, so the result
    // is somewhat longer than the cap.
    EXPECT_EQ(truncateToolResult(std::string(40000, 'x'), 32768),
              std::string(32768, 'x') + "\u2026[truncated: 7232 bytes omitted]");
}

TEST(ToolLoopTest, ResultsAreRedactedBeforeTheyAreCut) {
    // The registry echoes the arguments into its data, so a secret can be placed at the cut.
    ScriptedRegistry registry;
    const std::string secret = "DevicePass-0123456789";
    // The length of the text before the note's value, 25 bytes. It holds because nlohmann::json
    // sorts object keys, which puts args ahead of value in the echoed data.
    const std::size_t prefix = std::string(R"({"data":{"args":{"note":")").size();
    ToolLoopOptions options;
    options.maxToolResultBytes = 1024;
    ToolLoopHooks hooks;
    hooks.redact = [&](const std::string& text) { return redactKnownSecrets(text, {secret}); };
    // The secret's first 11 bytes sit before `at`; the run of x before it shrinks to one marker.
    const auto toolText = [&](std::size_t at, std::size_t tail) {
        // With at = 1024 this gives 1024 - 25 - 12 = 987 x's and a space, so the secret starts at
        // offset 1013 and its first 11 bytes end right at 1024. Cutting first would leave those 11
        // bytes, which no longer match the whole secret and would slip past the redaction.
        const json args = {{"note", std::string(at - prefix - 12, 'x') + " " + secret + std::string(tail, ' ')}};
        std::vector<ChatResult> replies = {withCalls(1, "read_tags", args.dump()), ChatResult{}};
        replies[1].ok = true;
        std::size_t next = 0;
        hooks.call = [&](const ChatRequest&) { return replies[next++]; };
        return runToolLoop(&registry, Principal{}, ChatRequest{}, true, options, hooks).messages.at(1).content;
    };
    // At the cap of a text redacted whole, and at the end of the redacted head of a longer one.
    for (const auto& [at, tail] : {std::pair<std::size_t, std::size_t>{1024, 2000}, {1024 + kToolResultGuardBytes, 80000}}) {
        // In the longer case the run of x shrinks to a marker, which pulls the text behind it
        // forward. A piece of the secret at the end of the head would then land well inside the
        // 1024 bytes that are kept.
        const std::string text = toolText(at, tail);
        // Looks for the first 11 bytes, since a search for the whole secret would miss a piece
        // left by the cut.
        EXPECT_EQ(text.find(secret.substr(0, 11)), std::string::npos) << at << ": " << text.substr(0, 200);
        EXPECT_NE(text.find("bytes omitted]"), std::string::npos);
        // The extra 64 bytes are room for the note on omitted bytes, which follows the capped
        // text.
        EXPECT_LE(text.size(), 1024u + 64u);
    }
    EXPECT_NE(toolText(1024, 2000).find("[REDACTED] [REDACTED]"), std::string::npos);
}

TEST(ToolLoopTest, OperatorChatBudgetAnswerAndFallback) {
    ScriptedRegistry registry;
    ToolLoopOptions options;
    options.operatorChat = true;
    options.proposeAllowList = {"propose_tag_write"};
    ChatResult refused;
    refused.errorCode = "BUDGET_EXCEEDED";
    refused.message = "Your daily Ondira token budget is used up (5 of 5 tokens). It resets at 00:00 UTC.";
    std::vector<ChatResult> replies = {withCalls(1), refused};
    std::size_t next = 0;
    ToolLoopHooks hooks;
    hooks.call = [&](const ChatRequest&) { return replies[next++]; };
    auto result = runToolLoop(&registry, Principal{}, ChatRequest{}, true, options, hooks);
    // A budget refusal in the middle of an operator's chat becomes a normal answer with
    // finishReason "budget". The user reads why it stopped and which tools had already been
    // called, instead of getting an error.
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.finishReason, "budget");
    EXPECT_EQ(result.content, "I could not finish this answer: " + refused.message +
                                  " I had already looked up: read_tags. Ask your administrator to raise the limit, or "
                                  "try again later.");
    ChatResult blank;
    blank.ok = true;
    // Text made of white space alone counts as no answer and brings up the fallback.
    blank.text = "  \n";
    replies = {blank};
    next = 0;
    result = runToolLoop(&registry, Principal{}, ChatRequest{}, true, options, hooks);
    EXPECT_TRUE(result.content.starts_with("Ondira did not produce an answer to that, and nothing was changed. If you asked"));
}

TEST(AgentDefinitionTest, ReportsEveryProblem) {
    // The cron text mixes a tab and double spaces on purpose: any run of white space must separate
    // its fields.
    const json good = {{"name", "pump-watch"},
                       {"enabled", true},
                       {"trigger", {{"kind", "schedule"}, {"cron", "0\t*  * * 1"}}},
                       {"instructions", "Check the pumps."},
                       {"outputs", {"report"}}};
    auto parsed = parseAgentDefinition(good);
    // GoogleTest evaluates the streamed part only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(parsed.errors.empty()) << parsed.errors.front();
    EXPECT_TRUE(parsed.definition.enabled);
    EXPECT_EQ(parseAgentDefinition(agentDefinitionToJson(parsed.definition)).errors.size(), 0u);

    json bad = good;
    // The name fits the pattern in the error text and is still refused, so "runs" is reserved
    // although the message does not say so.
    bad["name"] = "runs";
    bad["trigger"] = {{"kind", "tagCondition"}, {"tag", "a"}, {"op", "gt"}, {"value", 1}, {"holdOffSec", 2.5}};
    bad["budget"] = {{"maxSteps", 3}};
    bad["outputs"] = {"proposal", "email"};
    parsed = parseAgentDefinition(bad);
    EXPECT_FALSE(parsed.definition.valid);
    // The input still says enabled, but a definition with errors must come out disabled so that it
    // cannot be started.
    EXPECT_FALSE(parsed.definition.enabled);
    const std::vector<std::string> expected = {
        "agent.name: must be 1-32 characters of a-z, 0-9, '_' and '-', starting with a letter or digit",
        "agent.trigger.holdOffSec: must be a whole number",
        "agent.budget.maxSteps: unknown field",
        "agent.outputs: 'proposal' needs at least one propose_* tool in agent.tools",
        "agent.roster: is required when an output is 'email'"};
    EXPECT_EQ(parsed.errors, expected);
    // The summary is the first error plus the count of the others, 5 - 1 = 4. The order of the
    // checks therefore shows in what the user reads, and the list above is compared in order.
    EXPECT_EQ(parsed.definition.problem, expected[0] + " (and 4 more)");
    EXPECT_EQ(parseAgentDefinition(json::array()).definition.problem, "agent: must be an object");
}

TEST(AiErrorsTest, StatusOfEachCode) {
    EXPECT_EQ(aiErrorHttpStatus("CANCELLED"), 499);
    // Codes are matched by exact case. Anything unknown, the empty code included, falls back to
    // 500.
    EXPECT_EQ(aiErrorHttpStatus("cancelled"), 500);
    EXPECT_EQ(aiErrorHttpStatus("PROVIDER_TIMEOUT"), 504);
    EXPECT_EQ(aiErrorHttpStatus("PROVIDER_REJECTED"), 502);
    EXPECT_EQ(aiErrorHttpStatus("STOPPING"), 503);
    EXPECT_EQ(aiErrorHttpStatus(""), 500);
}

// The schema is versioned: a file from before versions is brought up to date
// with its rows, one from a newer gateway is not opened; failed queries are counted.
TEST(AiStoreTest, SchemaVersionsAndCountedFailures) {
    test::TempDir dir;
    const std::string path = dir / "ostrel_ai.db";
    {
        // SQLite gives a new file user_version 0, which is how a file from before versions looks.
        // The block closes this connection before the store opens the file.
        SQLite::Database old(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec("CREATE TABLE usage (day TEXT NOT NULL, provider TEXT NOT NULL, principal TEXT NOT NULL, feature TEXT "
                 "NOT NULL, calls INTEGER NOT NULL DEFAULT 0, prompt_tokens INTEGER NOT NULL DEFAULT 0, "
                 "completion_tokens INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (day, provider, principal, feature))");
        old.exec("INSERT INTO usage VALUES ('2024-01-01', 'p', 'ann', 'f', 1, 5, 6)");
    }
    {
        AiStore store(path);
        ASSERT_EQ(store.lastError(), "");
        EXPECT_EQ(store.usageRows("2024-01-01").size(), 1u);
        EXPECT_EQ(SQLite::Database(path).execAndGet("PRAGMA user_version").getInt(), 1);
        // A table taken away under the store: the query fails, is logged, counted and named.
        SQLite::Database(path, SQLite::OPEN_READWRITE).exec("DROP TABLE usage");
        EXPECT_FALSE(store.usageSums("2024-01-01", "", ""));
        const auto failed = store.failures();
        EXPECT_EQ(failed.count, 1);
        EXPECT_NE(failed.last.find("usage"), std::string::npos) << failed.last;
        EXPECT_FALSE(failed.at.empty());
        // Runs that could not be removed are not told as none removed.
        AgentRunRow run;
        run.agent = "x";
        run.started = "2024-01-01T00:00:00Z";
        ASSERT_GT(store.beginAgentRun(run), 0);
        // A run that is still going is not finished, so it has to be marked as interrupted before
        // the purge may remove it.
        ASSERT_EQ(store.markInterruptedRuns("2024-01-02T00:00:00Z"), 1);
        EXPECT_EQ(store.purgeFinishedAgentRuns(), 1);
        // 0 means the query worked and found nothing. The purges below return -1 because their
        // table is gone, and callers must keep the two apart.
        EXPECT_EQ(store.purgeFinishedAgentRuns(), 0);
        SQLite::Database(path, SQLite::OPEN_READWRITE).exec("DROP TABLE agent_runs");
        for (const auto& purge : std::vector<std::function<std::int64_t()>>{
                 [&] { return store.purgeAgentRunsBefore("2025-01-01T00:00:00Z"); },
                 [&] { return store.purgeFinishedAgentRuns(); }})
            EXPECT_EQ(purge(), -1);
        // One failure from usageSums() and one from each of the two purges.
        EXPECT_EQ(store.failures().count, 3);
    }
    SQLite::Database(path, SQLite::OPEN_READWRITE).exec("PRAGMA user_version = 99");
    AiStore newer(path);
    EXPECT_NE(newer.lastError().find("newer gateway (schema 99"), std::string::npos) << newer.lastError();
}

TEST(AiStoreTest, RowsSurviveAndBadJsonReadsAsFallbacks) {
    AiStore store("");
    TranscriptRow row;
    row.ts = "2024-02-29T23:59:59Z";
    row.principal = "alice";
    row.tools = {"a", "b"};
    // A lone 0xFF byte is not valid UTF-8, and nlohmann::json throws on it when dumping by
    // default. The row must be stored all the same, with the byte replaced by U+FFFD, which is EF
    // BF BD in UTF-8.
    row.body = {{"reply", std::string("bad \xff")}};
    const auto id = store.addTranscript(row);
    ASSERT_GT(id, 0);
    EXPECT_EQ(store.getTranscript(id)->body["reply"], "bad \xEF\xBF\xBD");
    // Lists leave the body out; it has to be fetched with getTranscript().
    EXPECT_TRUE(store.listTranscripts(10, 0, "")[0].body.is_null());
    EXPECT_EQ(store.countTranscripts(), 1);
    AgentRunRow run;
    run.agent = "x";
    run.started = "2024-01-01T00:00:00Z";
    const auto runId = store.beginAgentRun(run);
    EXPECT_EQ(store.getAgentRun(runId)->outcome, "running");
    EXPECT_EQ(store.markInterruptedRuns("2024-01-02T00:00:00Z"), 1);
    EXPECT_EQ(store.markInterruptedRuns("2024-01-02T00:00:00Z"), 0);
    store.addUsage("2024-02-29", "p", "alice", "f", {3, 4});
    // The same day, provider, principal and feature add up in one row, so two calls give one row
    // with calls at 2.
    store.addUsage("2024-02-29", "p", "alice", "f", {3, 4});
    const auto rows = store.usageRows("2024-01-01");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].calls, 2);
    // A body over the cap is stored shortened: the first and last messages kept, marked as cut.
    TranscriptRow big;
    big.ts = "2024-03-01T00:00:00Z";
    big.principal = "alice";
    // The messages alone come to about 6 MB, and the reply is long as well, so dropping messages
    // from the middle is not the whole job: the result must fit the cap as dumped text.
    big.body = {{"messages", json::array()}, {"reply", std::string(300000, 'r')}};
    for (int i = 0; i < 1000; ++i)
        big.body["messages"].push_back({{"role", i == 0 ? "system" : "tool"}, {"content", std::string(6000, 'x')}});
    big.body["messages"].back()["content"] = "last";
    const auto bigId = store.addTranscript(big);
    ASSERT_GT(bigId, 0);
    const json stored = store.getTranscript(bigId)->body;
    EXPECT_LE(stored.dump().size(), kMaxTranscriptBytes);
    EXPECT_EQ(stored["truncated"], true);
    EXPECT_EQ(stored["messages"].front()["role"], "system");
    EXPECT_EQ(stored["messages"].back()["content"], "last");
    // An export reads page by page: the store answers others while its rows are visited.
    for (int i = 0; i < 250; ++i) {
        row.ts = "2024-03-02T00:00:00Z";
        row.principal = "exporter";
        store.addTranscript(row);
    }
    std::size_t visited = 0;
    bool othersServed = true;
    const auto exported = store.queryTranscripts("", "", "exporter", 1000, [&](const TranscriptRow& r) {
        if (++visited == 150) {
            // The count runs on another thread because it must get the store's lock while this
            // visitor is still inside the export. The future's destructor waits for its task, so
            // if the lock were held the test would hang here; hence the abort below.
            auto other = std::async(std::launch::async, [&] { return store.countTranscripts(); });
            othersServed = other.wait_for(60s) == std::future_status::ready;
            if (!othersServed) std::abort();  // the lock would never be given back
        }
        return r.principal == "exporter";
    });
    EXPECT_EQ(exported, 250u);
    EXPECT_EQ(visited, 250u);
    EXPECT_TRUE(othersServed);
    // The limit holds across pages: 120 of the 250 matching rows are visited.
    EXPECT_EQ(store.queryTranscripts("", "", "exporter", 120, [](const TranscriptRow&) { return true; }), 120u);
    const auto t = std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s + 900ms;
    // Fractions of a second are cut, not rounded. Rounding 23:59:59.9 up would move the time into
    // 1 March and change both the day and the month start.
    EXPECT_EQ(formatIsoUtc(t), "2024-02-29T23:59:59Z");
    EXPECT_EQ(formatUtcMonthStart(t), "2024-02-01");
}

}  // namespace
}  // namespace ostrel::ai

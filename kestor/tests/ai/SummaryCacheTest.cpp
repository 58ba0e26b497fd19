// The summary cache: who may share an entry, and which entry goes when it is full;
// and a summary's cancel reaching the tool its gathering waits for.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ai/AiService.h"
#include "ai/summaries/SummaryService.h"
#include "ai/tools/ToolRegistry.h"
#include "security/AuthManager.h"
#include "support/LlmStandIn.h"
#include "support/Process.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Lists devices d0..d99 and nothing else.
class DeviceList : public IToolRegistry {
public:
    std::vector<ToolOffer> listFor(const Principal&) const override { return {}; }
    std::optional<ToolClass> classOf(const std::string&) const override { return ToolClass::Read; }
    ToolCallOutcome call(const Principal&, const std::string& name, const json&) override {
        if (name != "list_devices") return {ToolStatus::UnknownTool, nullptr, "UNKNOWN_TOOL", "no"};
        json devices = json::array();
        for (int i = 0; i < 100; ++i) devices.push_back({{"name", "d" + std::to_string(i)}, {"connected", true}});
        return {ToolStatus::Ok, {{"devices", devices}}, "", ""};
    }
};

struct SummaryRig {
    test::TempDir dir;
    test::LlmStandIn standIn;
    security::AuthManager auth{"summary-test-secret-summary-test-x", 1800s, "", 12h, ""};
    std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 10h;
    std::mutex clockMutex;
    std::unique_ptr<AiService> ai;

    // `ownTools`: the service's own registry, so tool calls run as in the gateway.
    explicit SummaryRig(bool ownTools = false) {
        AiService::Options options;
        options.mcpKeysPath = dir / "ostrel_mcp_keys.json";
        options.clock = [this] {
            std::lock_guard lock(clockMutex);
            return now += 1ms;  // every reading is later than the one before
        };
        ai = std::make_unique<AiService>(&auth, nullptr, nullptr, options);
        if (!ownTools) ai->setToolRegistry(std::make_shared<DeviceList>());
        AiSettings s = ai->settings().snapshot();
        ProviderConfig p;
        p.id = "p1";
        p.name = "Stand-in";
        p.baseUrl = standIn.baseUrl() + "/v1";
        p.model = "m1";
        p.locality = ProviderLocality::Local;
        p.expectsKey = false;
        s.providers = {p};
        s.defaultProviderId = "p1";
        s.features.summaries = true;
        s.perPrincipal.requestsPerMinute = 0;
        std::string error;
        EXPECT_TRUE(ai->settings().save(s, &error)) << error;
        standIn.setDefault({{"text", "Fine [[device:d1]]."}});
        const api::TokenClaims root{"root", "Admin"};
        using C = Capability;
        EXPECT_TRUE(auth.addRole(root, "Lead", {C::AiUse, C::DeviceStatusRead, C::HistoryRead}));
        EXPECT_TRUE(auth.addRole(root, "Shift", {C::AiUse, C::DeviceStatusRead}));
    }
    ~SummaryRig() { ai->shutdown(); }

    SummaryOutcome ask(const std::string& user, const std::string& role, const std::string& device) {
        Principal p;
        p.name = user;
        p.role = role;
        std::promise<SummaryOutcome> done;
        auto at = ai->summaries().summaryAsync(p, {{"device", device}, false, nullptr},
                                               [&](SummaryOutcome o) { done.set_value(std::move(o)); });
        if (at) return *at;
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
        return f.get();
    }
};

TEST(SummaryCacheTest, SharedByCapabilityProfileAndBounded) {
    SummaryRig rig;
    auto first = rig.ask("ann", "Lead", "d1");
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_FALSE(first.cached);
    EXPECT_EQ(first.summary, "Fine d1.");
    EXPECT_EQ(first.citations, (std::vector<SummaryCitation>{{"device", "d1"}}));
    EXPECT_TRUE(rig.ask("bob", "Lead", "d1").cached);     // same rights, other person
    EXPECT_FALSE(rig.ask("cid", "Shift", "d1").cached);   // differs only in HistoryRead
    EXPECT_EQ(rig.ask("ann", "Lead", "d1").generatedAt, first.generatedAt);

    // 64 entries at most: the oldest goes when another is stored.
    for (int i = 2; i < 65; ++i) ASSERT_TRUE(rig.ask("ann", "Lead", "d" + std::to_string(i)).ok);
    const auto asked = rig.standIn.log().size();
    EXPECT_FALSE(rig.ask("ann", "Lead", "d1").cached);
    EXPECT_EQ(rig.standIn.log().size(), asked + 1);
    EXPECT_TRUE(rig.ask("ann", "Lead", "d64").cached);
}

// A summary cancelled while it gathers ends the tool call it waits for, which runs on its own
// thread: the call is not left running until its time limit.
TEST(SummaryCacheTest, ACancelledSummaryEndsTheToolItGathersWith) {
    SummaryRig rig(true);
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, left = false, endedBeforeItsLimit = false;
    ToolSpec spec;
    spec.name = "list_devices";
    spec.description = "devices";
    spec.capabilities = {Capability::DeviceStatusRead};
    spec.timeout = std::chrono::milliseconds(kMaxToolTimeoutMs);
    spec.handler = [&](const json&, ToolContext& ctx) {
        {
            std::lock_guard lock(mutex);
            entered = true;
        }
        changed.notify_all();
        const auto safety = std::chrono::steady_clock::now() + 60s;
        while (!ctx.expired() && std::chrono::steady_clock::now() < safety) std::this_thread::sleep_for(5ms);
        {
            std::lock_guard lock(mutex);
            left = true;
            endedBeforeItsLimit = std::chrono::steady_clock::now() < ctx.stopAt;
        }
        changed.notify_all();
        return ToolResult::success({{"devices", json::array()}});
    };
    rig.ai->tools().add(std::move(spec));

    Principal p;
    p.name = "ann";
    p.role = "Lead";
    auto cancel = std::make_shared<CancelToken>();
    std::promise<SummaryOutcome> done;
    auto refused = rig.ai->summaries().summaryAsync(p, {{"device", "d1"}, false, cancel},
                                                    [&](SummaryOutcome o) { done.set_value(std::move(o)); });
    ASSERT_FALSE(refused) << refused->message;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return entered; }));
    }
    cancel->cancel();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 90s, [&] { return left; }));
        EXPECT_TRUE(endedBeforeItsLimit);
    }
    auto answer = done.get_future();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer.get().code, "CANCELLED");
}

}  // namespace
}  // namespace ostrel::ai

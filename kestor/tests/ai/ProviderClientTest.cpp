// Both provider clients against the loopback stand-in of the providers' HTTP
// and event-stream formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/AnthropicProvider.h"
#include "ai/OpenAiProvider.h"
#include "outbound/OutboundHttp.h"
#include "outbound/OutboundHttpSettings.h"
#include "support/LlmStandIn.h"
#include "support/LogCapture.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;

ProviderConfig configFor(const test::LlmStandIn& s, const std::string& style) {
    ProviderConfig c;
    c.id = "p1";
    c.name = "Stand-in";
    c.baseUrl = s.baseUrl() + (style == "anthropic" ? "/" : "/v1");
    c.model = "m1";
    c.apiStyle = style;
    c.azureApiVersion = style == "azure" ? "2024-06-01" : "";
    c.retryBaseMs = 20;
    c.retryMaxMs = 40;
    c.timeoutMs = 10000;
    return c;
}

ChatRequest question(const std::string& text) {
    ChatRequest r;
    r.messages.push_back({"system", "be brief", {}, {}, json()});
    r.messages.push_back({"user", text, {}, {}, json()});
    return r;
}

ChatResult call(const ProviderConfig& c, const ChatRequest& r, std::vector<std::string>* pieces = nullptr) {
    DeltaSink sink;
    if (pieces) sink = [pieces](std::string_view p) {
        pieces->emplace_back(p);
        return true;
    };
    if (c.apiStyle == "anthropic") return AnthropicProvider{}.chat(c, "sk-test-key-0123456789abcdef", r, {}, sink);
    return OpenAiProvider{}.chat(c, "sk-test-key-0123456789abcdef", r, {}, sink);
}

class ProviderClientTest : public ::testing::TestWithParam<std::string> {
protected:
    test::LlmStandIn standIn;
};

TEST_P(ProviderClientTest, StreamsPiecesAndAssemblesToolCallsAndUsage) {
    const auto config = configFor(standIn, GetParam());
    standIn.script(json::array({{{"deltas", {"Pump ", "runs ", "hot"}},
                                 {"toolCalls", {{{"id", "c1"}, {"name", "read_tags"}, {"arguments", R"({"paths":["a"]})"}}}},
                                 {"usage", {{"prompt", 21}, {"completion", 5}}}}}));
    std::vector<std::string> pieces;
    const auto r = call(config, question("why hot?"), &pieces);
    ASSERT_TRUE(r.ok) << r.errorCode << " " << r.message;
    EXPECT_EQ(pieces, (std::vector<std::string>{"Pump ", "runs ", "hot"}));
    EXPECT_EQ(r.text, "Pump runs hot");
    ASSERT_EQ(r.toolCalls.size(), 1u);
    EXPECT_EQ(r.toolCalls[0].name, "read_tags");
    EXPECT_EQ(json::parse(r.toolCalls[0].arguments), json::parse(R"({"paths":["a"]})"));
    EXPECT_EQ(r.usage.promptTokens, 21u);
    EXPECT_EQ(r.usage.completionTokens, 5u);
    EXPECT_FALSE(r.usage.estimated);

    const json sent = standIn.log().back();
    const auto& headers = sent["headers"];
    if (GetParam() == "anthropic") {
        EXPECT_EQ(sent["path"], "/v1/messages");
        EXPECT_EQ(sent["body"]["system"][0]["text"], "be brief");
        EXPECT_EQ(headers["x-api-key"], "sk-test-key-0123456789abcdef");
    } else if (GetParam() == "azure") {
        EXPECT_EQ(sent["path"], "/v1/openai/deployments/m1/chat/completions?api-version=2024-06-01");
        EXPECT_FALSE(sent["body"].contains("model"));
        EXPECT_EQ(headers["api-key"], "sk-test-key-0123456789abcdef");
    } else {
        EXPECT_EQ(sent["path"], "/v1/chat/completions");
        EXPECT_EQ(headers["Authorization"], "Bearer sk-test-key-0123456789abcdef");
        EXPECT_EQ(sent["body"]["stream_options"]["include_usage"], true);
    }
}

TEST_P(ProviderClientTest, PlainReplyAndEstimatedUsage) {
    const auto config = configFor(standIn, GetParam());
    standIn.script(json::array({{{"text", "fine"}, {"usage", "none"}}}));
    const auto r = call(config, question("status?"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.text, "fine");
    EXPECT_TRUE(r.usage.estimated);
    EXPECT_GT(r.usage.promptTokens, 0u);
}

TEST_P(ProviderClientTest, RetriesServerErrorsAndGivesUpOnRejectedKeys) {
    auto config = configFor(standIn, GetParam());
    {
        LogCapture log;
        standIn.script(json::array({{{"status", 503}}, {{"status", 503}}, {{"text", "back"}}}));
        const auto r = call(config, question("x"));
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.attempts, 3);
        EXPECT_EQ(log.countContaining("[AiProvider] 'p1' attempt 1 failed (PROVIDER_ERROR); retrying in "), 1);
    }
    standIn.script(json::array({{{"status", 401}, {"errorBody", {{"error", {{"message", "bad key sk-test-key-0123456789abcdef"}}}}}}}));
    const auto r = call(config, question("x"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorCode, "PROVIDER_REJECTED");
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(r.httpStatus, 401);
    EXPECT_EQ(r.message.find("sk-test"), std::string::npos);

    config.maxRetries = 0;
    standIn.script(json::array({{{"status", 429}, {"retryAfter", "7"}, {"errorBody", {{"error", {{"message", "slow down"}}}}}}}));
    const auto limited = call(config, question("x"));
    EXPECT_EQ(limited.errorCode, "PROVIDER_RATE_LIMITED");
    EXPECT_EQ(limited.message, "The provider is rate limiting this gateway (HTTP 429). slow down");
}

TEST_P(ProviderClientTest, MidStreamErrorEndsTheCallAfterText) {
    const auto config = configFor(standIn, GetParam());
    standIn.script(json::array({{{"deltas", {"part"}}, {"midStreamError", "Overloaded"}}}));
    std::vector<std::string> pieces;
    const auto r = call(config, question("x"), &pieces);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Overloaded");
    EXPECT_EQ(r.attempts, 1);  // text already went out: never retried
    EXPECT_EQ(r.errorCode, GetParam() == "anthropic" ? "PROVIDER_ERROR" : "PROVIDER_REJECTED");
}

TEST_P(ProviderClientTest, TextThatIsNotUtf8IsSentReplaced) {
    const auto config = configFor(standIn, GetParam());
    standIn.script(json::array({{{"text", "ok"}}}));
    const auto r = call(config, question(std::string("bad \xff\xfe byte")));
    ASSERT_TRUE(r.ok) << r.message;
    const std::string sent = standIn.log().back()["body"].dump();
    EXPECT_NE(sent.find("bad \xEF\xBF\xBD\xEF\xBF\xBD byte"), std::string::npos) << sent;
}

TEST_P(ProviderClientTest, CancelDuringARetryWaitEndsPromptly) {
    auto config = configFor(standIn, GetParam());
    config.retryBaseMs = 60000;
    config.retryMaxMs = 60000;
    standIn.script(json::array({{{"status", 500}}}));
    const auto start = std::chrono::steady_clock::now();
    const auto r = OpenAiProvider{}.chat(config, "", question("x"),
                                         [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); },
                                         {});
    EXPECT_EQ(r.errorCode, "CANCELLED");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProviderClientTest, ::testing::Values("openai", "azure", "anthropic"));

// A provider call follows the destination rules of outbound HTTP whenever a sender is installed.
TEST(ProviderDestinationTest, CallsFollowTheOutboundDestinationRules) {
    test::LlmStandIn standIn;
    standIn.setDefault({{"text", "ok"}});
    api::OutboundHttp sender{api::OutboundPolicy{}};
    api::registerOutboundHttp(&sender);
    struct Unregister {
        ~Unregister() { api::registerOutboundHttp(nullptr); }
    } unregister;
    const auto policy = [](const json& section) {
        std::string error;
        auto parsed = api::parseOutboundHttpSettings(section, &error);
        EXPECT_TRUE(parsed) << error;
        return parsed.value_or(api::OutboundPolicy{});
    };
    ProviderConfig byName = configFor(standIn, "openai");
    byName.baseUrl = "http://localhost:" + std::to_string(standIn.port()) + "/v1";
    ProviderConfig viaProxy = configFor(standIn, "openai");
    viaProxy.baseUrl = "http://203.0.113.7/v1";
    viaProxy.proxyUrl = standIn.baseUrl();
    const struct {
        const char* what;
        json settings;
        ProviderConfig config;
        std::string refusal;  // empty: the call goes through
    } cases[] = {
        {"loopback by default", json::object(), configFor(standIn, "openai"),
         "127.0.0.1 is a loopback address; only an allow-list address or CIDR entry can permit it"},
        {"a name that resolves to loopback", json::object(), byName, "loopback address"},
        {"an allow-list entry", {{"allow", {"127.0.0.1", "::1"}}}, byName, ""},
        {"a host on the deny list", {{"allow", {"127.0.0.1"}}, {"deny", {"localhost"}}}, byName,
         "host 'localhost' is on the deny list (localhost)"},
        {"invalid settings", {{"allow", "nope"}}, configFor(standIn, "openai"), "refused until its settings are fixed"},
        {"a proxy the rules refuse", {{"allow", {"203.0.113.7"}}}, viaProxy, "127.0.0.1 is a loopback address"},
    };
    for (const auto& c : cases) {
        if (std::string(c.what) == "invalid settings") {
            api::applyOutboundHttpSettings(c.settings);
        } else {
            sender.setPolicy(policy(c.settings));
        }
        standIn.reset();
        standIn.setDefault({{"text", "ok"}});
        const auto r = call(c.config, question("x"));
        if (c.refusal.empty()) {
            EXPECT_TRUE(r.ok) << c.what << ": " << r.message;
            continue;
        }
        EXPECT_EQ(r.errorCode, "PROVIDER_UNREACHABLE") << c.what;
        EXPECT_TRUE(r.message.starts_with("Could not reach the provider: the outbound HTTP settings refuse it (")) << r.message;
        EXPECT_NE(r.message.find(c.refusal), std::string::npos) << c.what << ": " << r.message;
        EXPECT_TRUE(standIn.log().empty()) << c.what;
    }
}

}  // namespace
}  // namespace ostrel::ai

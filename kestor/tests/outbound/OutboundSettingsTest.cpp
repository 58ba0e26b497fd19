// The outboundHttp section and secret placeholders.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outbound/OutboundHttpSettings.h"
#include "outbound/SecretPlaceholder.h"

using namespace ostrel::api;
using nlohmann::json;

TEST(OutboundSettings, RefusalsAsATable) {
    // 99 and 60001 lie just outside the range, while 1.5 and the string "100" have the wrong type
    // and get a different message. Where a section has both a bad allow entry and the unknown key
    // zz, the allow error is the one reported. Tok and tok count as the same name.
    const std::pair<json, std::string> cases[] = {
        {json::array(), "outboundHttp must be an object"},
        {{{"timeoutMs", 99}}, "timeoutMs must be between 100 and 60000"},
        {{{"timeoutMs", 60001}}, "timeoutMs must be between 100 and 60000"},
        {{{"timeoutMs", 1.5}}, "timeoutMs must be a whole number of milliseconds"},
        {{{"timeoutMs", "100"}}, "timeoutMs must be a whole number of milliseconds"},
        {{{"maxConcurrent", 0}}, "maxConcurrent must be between 1 and 64"},
        {{{"maxConcurrent", 65}}, "maxConcurrent must be between 1 and 64"},
        {{{"maxRequestBytes", -1}}, "maxRequestBytes must be between 1 and 10485760"},
        {{{"maxResponseBytes", 52428801}}, "maxResponseBytes must be between 1 and 52428800"},
        {{{"maxRedirects", 11}}, "maxRedirects must be between 0 and 10"},
        {{{"blockPrivate", 1}}, "blockPrivate must be true or false"},
        {{{"allow", "x"}}, "allow must be an array of host names or CIDRs"},
        {{{"allow", {"10.0.0.1/24"}}}, "allow[0]: '10.0.0.1/24' has host bits set; did you mean 10.0.0.0/24?"},
        {{{"zz", 1}, {"allow", {"a..b"}}},
         "allow[0]: 'a..b' is neither a host name (plc.example.com, *.example.com) nor an address or CIDR"},
        {{{"zz", 1}}, "outboundHttp: unknown key 'zz'"},
        {{{"secrets", {{{"name", "tok"}, {"hosts", {"*"}}, {"value", {{"secret", "outbound-other"}}}}}}},
         "secrets[0].value must reference 'outbound-tok', not 'outbound-other'"},
        {{{"secrets", {{{"name", "tok"}, {"hosts", {"*"}}, {"value", "plain"}}}}},
         "secrets[0].value must be a secret-store reference; set the value in Vestrin"},
        {{{"secrets", {{{"name", "Tok"}, {"hosts", {"*"}}}, {{"name", "tok"}, {"hosts", {"*"}}}}}},
         "secrets[1]: the name 'tok' is used twice"},
        {{{"secrets", {{{"name", "tok"}}}}}, "secrets[0].hosts is required"},
        {{{"secrets", {{{"name", "tok"}, {"hosts", json::array()}}}}},
         "secrets[0].hosts must list at least one host the secret may be sent to ('*' for any)"},
        {{{"secrets", {{{"name", "bad name"}, {"hosts", {"*"}}}}}},
         "secrets[0].name must be 1 to 64 letters, digits, '_', '-' or '.'"},
    };
    for (const auto& [section, message] : cases) {
        SCOPED_TRACE(section.dump());
        // The check returns nullopt for a valid section; '(valid)' then takes its place, so a
        // wrongly accepted row fails with a readable difference.
        EXPECT_EQ(checkOutboundHttpSettings(section).value_or("(valid)"), message);
    }
}

TEST(OutboundSettings, ReadsNormalisesAndWritesBack) {
    // A null section counts as an empty one, and both give the defaults.
    for (const json& empty : {json(nullptr), json::object()}) {
        const auto p = parseOutboundHttpSettings(empty, nullptr);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->timeoutMs, 10000u);
        EXPECT_EQ(p->maxConcurrent, 16u);
    }
    // Plc.Site and 'plc.site ' become the same rule after trimming and lower-casing, so three
    // entries leave two. The values 0 and 100 are the lowest allowed for their keys.
    const json section = {{"allow", {"Plc.Site", "plc.site ", "10.0.0.0/8"}},
                          {"maxRedirects", 0},
                          {"timeoutMs", 100},
                          {"secrets", {{{"name", "tok"}, {"hosts", {"*"}}}}}};
    const auto p = parseOutboundHttpSettings(section, nullptr);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->allow.size(), 2u);
    EXPECT_EQ(p->allow[0].text, "plc.site");
    EXPECT_EQ(p->secrets.at(0).storeName, "outbound-tok");
    const json written = outboundHttpSettingsToJson(*p);
    EXPECT_EQ(written["secrets"][0]["value"], json({{"secret", "outbound-tok"}}));
    // The section given had four keys; writing fills in the rest with the values in force.
    EXPECT_EQ(written.size(), 10u);
    const auto again = parseOutboundHttpSettings(written, nullptr);
    ASSERT_TRUE(again);
    // Reading and writing again must give the same JSON, so repeated saving does not alter the
    // settings.
    EXPECT_EQ(outboundHttpSettingsToJson(*again), written);
}

TEST(OutboundPlaceholders, FindAndReplaceOnlyThisProcesssOwn) {
    const std::string own = makeSecretPlaceholder("tok");
    // Opening 17, name 3, colon 1, nonce 16, closing 3: 40 characters for tok.
    EXPECT_EQ(own.size(), 17 + 3 + 1 + 16 + 3u);
    // The first of three look-alikes that must stay untouched: this one has a nonce that is not
    // this process's, the next a name of 65 letters where 64 is the limit, and the last the right
    // nonce but no closing.
    const std::string foreign = std::string(kPlaceholderOpening) + "tok:0000000000000000" + std::string(kPlaceholderClosing);
    const std::string longName = makeSecretPlaceholder(std::string(65, 'a'));
    const std::string unclosed = std::string(kPlaceholderOpening) + "tok:" + secretPlaceholderNonce();
    // The unclosed one is followed directly by a valid placeholder, so the search has to pick up
    // again at the next opening. tok occurs twice but is listed once.
    const std::string text = "a" + own + "b" + foreign + longName + unclosed + makeSecretPlaceholder("x") + own;

    EXPECT_EQ(collectPlaceholderNames(text), (std::vector<std::string>{"tok", "x"}));
    // The quote and the line feed in the value come out differently under each encoding. Names
    // other than tok have no value, and their placeholder stays in the text.
    const SecretLookup lookup = [](const std::string& name) -> std::optional<std::string> {
        if (name == "tok") return std::string("v\"1\n");
        return std::nullopt;
    };
    EXPECT_EQ(substituteSecrets(text, SecretEncoding::Raw, lookup),
              "av\"1\nb" + foreign + longName + unclosed + makeSecretPlaceholder("x") + "v\"1\n");
    EXPECT_EQ(substituteSecrets(own, SecretEncoding::JsonString, lookup), "v\\\"1\\n");
    EXPECT_EQ(substituteSecrets(own, SecretEncoding::Percent, lookup), "v%221%0A");
    EXPECT_EQ(percentEncode("a b/\xC3\xBC", false), "a%20b%2F%C3%BC");
    // With true, a placeholder passes through unencoded, so it can still be found and replaced
    // afterwards.
    EXPECT_EQ(percentEncode("q=" + own, true), "q%3D" + own);
    // Looks for the opening alone, so another process's placeholder counts as well.
    EXPECT_TRUE(containsPlaceholderOpening(foreign));
}

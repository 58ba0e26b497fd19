/*
 * Checks the AI settings without a running gateway: parsing JSON into settings, validating a
 * single provider, and loading and saving the settings file. Refusals come back as text, and most
 * cases compare that text in full, so a reworded message fails here. Parsed providers pass from
 * the parser to the validator and on to the store, while the helpers for endpoints, cleartext
 * keys, budgets and feature texts are tried on values built in place. Only the store test touches
 * the disk, in a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ai/AiSettingsStore.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;

// Gives just the four fields a provider needs to pass validation; the others take their defaults.
// Two calls with the same id make the duplicate case below.
json validProvider(const std::string& id = "local1") {
    return {{"id", id}, {"name", "Local"}, {"baseUrl", "http://127.0.0.1:8080"}, {"model", "m"}};
}

TEST(AiSettingsTest, EmptyObjectGivesTheDefaults) {
    const auto parsed = parseAiSettings(json::object());
    // Stops the test here on a failed parse, because the next line dereferences the optional.
    ASSERT_TRUE(parsed.settings);
    const auto& s = *parsed.settings;
    EXPECT_TRUE(s.providers.empty());
    EXPECT_FALSE(s.features.operatorChat);
    EXPECT_EQ(s.transcriptRetentionDays, 30);
    EXPECT_EQ(s.maxToolSteps, 6);
    EXPECT_EQ(s.maxToolResultBytes, 32768u);
    EXPECT_EQ(s.chatDeadlineSec, 120);
    EXPECT_EQ(s.sessionRequestsPerMinute, 10u);
    EXPECT_EQ(s.sessionTokenCap, 100000u);
    EXPECT_EQ(s.perPrincipal.requestsPerMinute, 30u);
    // The file form round-trips.
    EXPECT_EQ(parseAiSettings(settingsToJson(s)).settings, s);
}

// No value is coerced: 6.0 is refused as an integer although it is whole, and 1 is refused as a
// boolean.
TEST(AiSettingsTest, RefusalsNameTheFirstProblem) {
    // The JSON library reads a braced list as an object when each element is a pair that starts
    // with a string, and as an array otherwise. So {{"alice", 5}} is an object, while the two
    // providers in braces form an array.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array(), "The top level is not an object."},
        {{{"maxToolSteps", 6.0}}, "settings.maxToolSteps must be an integer."},
        {{{"sessionTokenCap", -1}}, "settings.sessionTokenCap must be within range."},
        {{{"transcriptRetentionDays", -1}}, "Transcript retention must be 0-3650 days (0 keeps none)."},
        {{{"features", {{"chat", true}}}}, "Unknown feature 'chat'."},
        {{{"features", {{"agents", 1}}}}, "settings.features.agents must be a boolean."},
        {{{"features", json::array()}}, "settings.features must be an object."},
        {{{"providers", json::object()}}, "settings.providers must be an array."},
        {{{"principalOverrides", {{"alice", 5}}}}, "settings.principalOverrides.alice must be an object."},
        {{{"providers", {validProvider(), validProvider()}}}, "Two providers share the id 'local1'."},
        {{{"defaultProviderId", "gone"}}, "The default provider 'gone' does not exist."},
        {{{"providers", {{{"id", "X"}, {"name", "n"}, {"baseUrl", "http://h"}, {"model", "m"}}}}},
         "Provider 'X': The provider id must be 1-32 characters: lowercase letters, digits, '-' or '_', starting with a "
         "letter or digit."},
    };
    for (const auto& [doc, error] : cases) EXPECT_EQ(parseAiSettings(doc).error, error) << doc.dump();
    // Ids p0 to p16 are all different, so the duplicate-id refusal cannot answer in place of the
    // limit of 16.
    json seventeen = json::array();
    for (int i = 0; i < 17; ++i) seventeen.push_back(validProvider("p" + std::to_string(i)));
    EXPECT_EQ(parseAiSettings({{"providers", seventeen}}).error, "At most 16 providers.");
}

// Parsing and validating are separate steps. The parser checks field names and types, and the
// validator judges the values of a parsed provider.
TEST(AiSettingsTest, ProviderChecksAndForms) {
    std::string error;
    EXPECT_FALSE(parseProviderConfig(json::array(), &error));
    EXPECT_EQ(error, "The provider must be a JSON object.");
    EXPECT_FALSE(parseProviderConfig({{"foo", 1}}, &error));
    EXPECT_EQ(error, "Unknown provider field 'foo'.");
    // Parses although name, base URL and model are absent. Local locality turns expectsKey off
    // when the document does not set it, and chatOnly leaves supportsTools on.
    auto local = parseProviderConfig({{"id", "a"}, {"locality", "local"}, {"chatOnly", true}}, &error);
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->expectsKey);
    EXPECT_TRUE(local->supportsTools);
    // Locality names are case-sensitive: "local" was accepted above.
    EXPECT_FALSE(parseProviderConfig({{"locality", "Local"}}, &error));

    ProviderConfig p = *parseProviderConfig(validProvider(), &error);
    // The validator returns the problem, so an empty result means the provider is valid.
    EXPECT_FALSE(validateProviderConfig(p));
    // Each entry breaks one field of a valid provider. The timeout field is in milliseconds while
    // its message speaks of seconds, so 999 falls just below the lower bound of 1 second. A cap of
    // 400 ms is well under 120 s, so it is refused for being below the default base.
    const std::vector<std::pair<std::function<void(ProviderConfig&)>, std::string>> broken = {
        {[](ProviderConfig& c) { c.baseUrl = "http://u:p@host"; },
         "The base URL must not contain a user name or password. Put the API key in the key field; it is kept in the "
         "gateway's secrets file (ostrel_secrets.json, readable only by the account Kestor runs as), never in the URL."},
        {[](ProviderConfig& c) { c.baseUrl = "http://host/?q=1"; }, "The base URL must not contain a query string or fragment."},
        {[](ProviderConfig& c) { c.baseUrl = "ftp://"; }, "The base URL must start with http:// or https://."},
        {[](ProviderConfig& c) { c.apiStyle = "Azure"; }, R"(apiStyle must be "openai", "azure" or "anthropic".)"},
        {[](ProviderConfig& c) { c.proxyUrl = "ftp://proxy"; }, "The proxy must be an http://, https:// or socks5:// URL."},
        {[](ProviderConfig& c) { c.timeoutMs = 999; }, "The timeout must be between 1 and 600 seconds."},
        {[](ProviderConfig& c) { c.retryMaxMs = 400; }, "The retry backoff cap must be at least the base and at most 120 s."},
        {[](ProviderConfig& c) { c.budget.requestsPerMinute = 100001; }, "Provider budget: requests per minute is out of range."},
    };
    for (const auto& [breakIt, message] : broken) {
        // A fresh copy each time, so that one broken field cannot hide the next.
        ProviderConfig c = p;
        breakIt(c);
        // An accepted provider becomes an empty string here and shows up as a plain mismatch with
        // the expected message.
        EXPECT_EQ(validateProviderConfig(c).value_or(""), message);
    }
    p.proxyUrl = "socks5h://proxy:1080";
    p.baseUrl = "HTTPS://host/path@x";
    EXPECT_FALSE(validateProviderConfig(p));
    const json apiForm = providerToJson(p, true, false);
    // The exact count fails as soon as a field is added to or dropped from this form.
    EXPECT_EQ(apiForm.size(), 21u);
    EXPECT_FALSE(apiForm.contains("apiKey"));
}

TEST(AiSettingsTest, KeysNeverGoOverPlainHttpWhateverTheLocality) {
    ProviderConfig c;
    const std::vector<std::tuple<std::string, ProviderLocality, bool, bool>> cases = {
        {"http://api.example.com", ProviderLocality::Cloud, true, true},
        {"https://api.example.com", ProviderLocality::Cloud, true, false},
        {"http://127.0.0.1:9000", ProviderLocality::Cloud, true, false},
        {"http://[::1]:9000", ProviderLocality::Cloud, true, false},
        {"http://localhost:9000", ProviderLocality::Cloud, true, false},
        {"http://10.1.2.3", ProviderLocality::Private, true, true},
        {"http://gpu-box", ProviderLocality::Local, true, true},
        {"http://gpu-box", ProviderLocality::Local, false, false},
    };
    for (const auto& [url, locality, key, refused] : cases) {
        c.baseUrl = url;
        c.locality = locality;
        c.expectsKey = key;
        EXPECT_EQ(cleartextKeyProblem(c).has_value(), refused) << url;
    }
}

// An endpoint is a comparison form: the host is lowercased, the scheme's default port is filled in
// and the path is dropped. IPv6 brackets go too, so the result is not always a URL one could
// connect to.
TEST(AiSettingsTest, EndpointsCompareSchemeHostAndPort) {
    EXPECT_EQ(urlEndpoint("https://API.example.com/v1"), "https://api.example.com:443");
    EXPECT_EQ(urlEndpoint("https://api.example.com:443/v2"), urlEndpoint("https://api.example.com/v1"));
    EXPECT_EQ(urlEndpoint("http://[::1]:8080/x"), "http://::1:8080");
    EXPECT_EQ(urlEndpoint(""), "");
    ProviderConfig a, b;
    a.baseUrl = b.baseUrl = "https://api.example.com/v1";
    // The model is no part of the endpoint, so the two must still compare equal.
    b.model = "other";
    EXPECT_TRUE(sameProviderEndpoints(a, b));
    // These differ from a in scheme, in port and in host, in that order.
    for (const char* url : {"http://api.example.com/v1", "https://api.example.com:8443/v1", "https://evil.example/v1"}) {
        b.baseUrl = url;
        EXPECT_FALSE(sameProviderEndpoints(a, b)) << url;
    }
    // Puts the base URL back so that the proxy is the only endpoint difference left.
    b.baseUrl = a.baseUrl;
    b.proxyUrl = "socks5://proxy:1080";
    EXPECT_FALSE(sameProviderEndpoints(a, b));
}

TEST(AiSettingsTest, StoreWritesOwnerOnlyAndNeverOverwritesABrokenFile) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "ostrel_ai.json";
    {
        // The file does not exist yet. That is no load error, and the snapshot is usable as a
        // starting point.
        AiSettingsStore store(path);
        EXPECT_TRUE(store.loadError().empty());
        AiSettings s = store.snapshot();
        s.providers.push_back(*parseProviderConfig(validProvider(), nullptr));
        s.features.operatorChat = true;
        std::string error;
        ASSERT_TRUE(store.save(s, &error)) << error;
        EXPECT_EQ(test::modeOf(path) & 0777, 0600u);
        // The range starts at 1, so save refuses this through the same error string it left unused
        // on success.
        s.maxToolSteps = 0;
        EXPECT_FALSE(store.save(s, &error));
        EXPECT_EQ(error, "The tool step limit must be 1-20.");
    }
    // A second store on the same path has only the file to read, so the flag must have come from
    // disk.
    EXPECT_TRUE(AiSettingsStore(path).snapshot().features.operatorChat);

    // Cut-off JSON: the store still comes up, on defaults, but remembers the load error and
    // refuses even valid settings, leaving the file's bytes as they were.
    test::spit(path, "{");
    AiSettingsStore broken(path);
    EXPECT_FALSE(broken.loadError().empty());
    EXPECT_FALSE(broken.snapshot().features.operatorChat);
    std::string error;
    EXPECT_FALSE(broken.save(AiSettings{}, &error));
    EXPECT_EQ(error, "The Ondira settings file failed to load (" + broken.loadError() +
                         ") and will not be written over. Fix or remove it first.");
    EXPECT_EQ(test::slurp(path), "{");
}

TEST(AiSettingsTest, BudgetsAndFeatureTexts) {
    AiSettings s;
    // Requests per minute is the third member. A budget is looked up by exact name first; a name
    // that starts with "script:" then falls back to the script budget, and another name to the
    // per-principal one.
    s.principalOverrides["script:nightly"] = {0, 0, 5};
    EXPECT_EQ(s.budgetFor("script:nightly").requestsPerMinute, 5u);
    EXPECT_EQ(s.budgetFor("script:other"), s.scriptBudget);
    EXPECT_EQ(s.budgetFor("alice"), s.perPrincipal);
    EXPECT_EQ(featureOffMessage("operatorChat"),
              "Ondira Operator chat is switched off. An administrator turns it on in Vestrin > Ondira AI.");
    EXPECT_EQ(featureLabel("summaries"), "Subsystem summaries");
    // An unknown feature name reads as off and is not an error.
    EXPECT_FALSE(s.features.enabled("chat"));
}

}  // namespace
}  // namespace ostrel::ai

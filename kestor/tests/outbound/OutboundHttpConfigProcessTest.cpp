// The outbound HTTP settings over REST against the real gateway.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/SignedInGateway.h"

using nlohmann::json;
using ostrel::test::readWholeFile;
using ostrel::test::SignedInGateway;

// One gateway runs through all steps in order: the refusals are compared with the file left by the
// first save, and the rename starts from the view which that save returned.
TEST(OutboundHttpConfigProcess, SavesSecretsInTheStoreAppliesLiveAndRefusesWithoutChangingTheFile) {
    SignedInGateway gw;
    // What replies carry in place of a secret's value.
    const std::string mask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

    auto r = gw.send("GET", "/api/config/outbound-http");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["outboundHttp"]["timeoutMs"], 10000);
    // The same request without the sign-in must be turned away.
    EXPECT_EQ(gw.send("GET", "/api/config/outbound-http", {}, false).status, 401);

    // The host is sent in mixed case and must come back in lower case.
    const json put = {{"allow", {"API.Example.com"}},
                      {"secrets", {{{"name", "tok"}, {"hosts", {"api.example.com"}}, {"value", "very-secret-value"}}}}};
    r = gw.send("PUT", "/api/config/outbound-http", put.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    json reply = json::parse(r.body);
    EXPECT_EQ(reply["restartRequired"], false);
    EXPECT_EQ(reply["outboundHttp"]["allow"], json({"api.example.com"}));
    EXPECT_EQ(reply["outboundHttp"]["secrets"][0]["value"], mask);
    std::string file = readWholeFile(gw.projectFile());
    // The value may not appear anywhere in the project file; the entry there holds only a
    // reference, built from the secret's name: "tok" gives "outbound-tok".
    EXPECT_EQ(file.find("very-secret-value"), std::string::npos);
    EXPECT_EQ(json::parse(file)["outboundHttp"]["secrets"][0]["value"], json({{"secret", "outbound-tok"}}));
    EXPECT_TRUE(gw.process->waitForOutput(
        "[OutboundHttp] Settings saved and applied live (no restart): 1 allow, 0 deny, private ranges allowed, 1 secret(s)."));

    // Refusals leave the project file as it was.
    const std::pair<json, std::string> refusals[] = {
        {{{"timeoutMs", 5}}, "timeoutMs must be between 100 and 60000"},
        {{{"secrets", {{{"name", "new"}, {"hosts", {"*"}}}}}}, "enter the value for new secret 'new'"},
        {{{"secrets", {{{"name", "tok"}, {"hosts", {"*"}}, {"value", 5}}}}}, "secrets[0].value must be a string"},
    };
    for (const auto& [body, message] : refusals) {
        r = gw.send("PUT", "/api/config/outbound-http", body.dump());
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_EQ(json::parse(r.body)["error"], message);
    }
    r = gw.send("PUT", "/api/config/outbound-http", "{not json");
    EXPECT_EQ(json::parse(r.body)["error"], "Body must be valid JSON");
    // Compared byte for byte with the text read after the successful save, so this covers the
    // three refused bodies and the malformed one together.
    EXPECT_EQ(readWholeFile(gw.projectFile()), file);

    // Sending the masked view back keeps the value; a rename carries it over.
    json view = reply["outboundHttp"];
    // The view still has the mask as its value, and no secret is called "renamed" yet.
    // previousName tells the gateway which stored value to carry over.
    view["secrets"][0]["name"] = "renamed";
    view["secrets"][0]["previousName"] = "tok";
    r = gw.send("PUT", "/api/config/outbound-http", view.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // A mask alone is no proof that the value itself was kept, only that the reply does not reveal
    // it.
    EXPECT_EQ(json::parse(r.body)["outboundHttp"]["secrets"][0]["value"], mask);

    // The file now names the secret by its new name.
    r = gw.send("GET", "/api/config/outbound-http");
    EXPECT_EQ(json::parse(r.body)["outboundHttp"]["secrets"][0]["name"], "renamed");
}

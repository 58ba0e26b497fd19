/*
 * Checks how clear-text credentials are found and masked in a configuration document, and how
 * protected sections are put back from the earlier document when the caller lacks the capability
 * for them. Both tests work on JSON built in place, with no file or store.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "configapi/CredentialFields.h"
#include "configapi/ProtectedKeys.h"

using namespace ostrel::configapi;
using nlohmann::json;

TEST(CredentialFields, ClearCredentialsAreFoundAndMasked) {
    const json doc = {{"smtp", {{"password", "p"}}},
                      {"sms", {{"authToken", ""}}},
                      {"maps", {{"apiKey", {{"secret", "maps"}}}}},
                      {"historian", {{"dbPassword", kRedactionMark}, {"connections", json::array({{{"password", "h"}}, {{"x", 1}}})}}},
                      {"deviceConnections", json::array({{{"security", {{"password", "d"}}}}})},
                      {"cameras", json::array({{{"password", "c"}}})}};
    // The empty token, the secret reference and the value already masked are not clear credentials
    // and are left out. The order belongs to the function: sorted keys would put cameras first.
    EXPECT_EQ(plainCredentialPaths(doc), (std::vector<std::string>{"/smtp/password", "/historian/connections/0/password",
                                                                   "/deviceConnections/0/security/password",
                                                                   "/cameras/0/password"}));
    const std::string masked = maskPlainCredentialsInText(doc.dump(2));
    const json back = json::parse(masked);
    EXPECT_EQ(back["smtp"]["password"], kRedactionMark);
    EXPECT_EQ(back["cameras"][0]["password"], kRedactionMark);
    EXPECT_EQ(back["maps"]["apiKey"], json({{"secret", "maps"}}));
    // Nothing to mask, or not a document: the text as it was.
    EXPECT_EQ(maskPlainCredentialsInText("{\"a\": 1}\n"), "{\"a\": 1}\n");
    EXPECT_EQ(maskPlainCredentialsInText("not json"), "not json");
}

TEST(ProtectedKeys, CarriedBackByCapability) {
    const json before = {{"scripts", {1}}, {"projects", json::array({{{"name", "P"}, {"agents", {1}}, {"namedQueries", {1}}}})}};
    json after = {{"scripts", {2}}, {"reports", {2}}, {"projects", json::array({{{"name", "P"}, {"agents", {2}}, {"namedQueries", {2}}}, 5})}};
    json copy = after;
    // With both capabilities nothing is carried back, and the result false says the document is
    // unchanged.
    EXPECT_FALSE(carryProtectedKeys(copy, before, true, true));
    EXPECT_EQ(copy, after);
    EXPECT_TRUE(carryProtectedKeys(copy, before, true, false));  // agents only
    EXPECT_EQ(copy["projects"][0]["agents"], json({1}));
    EXPECT_EQ(copy["projects"][0]["namedQueries"], json({2}));
    // Without the first capability, scripts and namedQueries return to their old values, and
    // reports is removed because the earlier document had none. The stray 5 among the projects is
    // left alone.
    EXPECT_TRUE(carryProtectedKeys(after, before, false, true));
    EXPECT_EQ(after["scripts"], json({1}));
    EXPECT_FALSE(after.contains("reports"));
    EXPECT_EQ(after["projects"][0]["namedQueries"], json({1}));
    EXPECT_EQ(after["projects"][1], 5);
}

/*
 * Checks how clear credentials are masked in the text of a project document before it is shown.
 * One function returns text in each case tried here, the other an optional that is empty when the
 * nesting is too deep. Results are parsed again before fields are compared, so layout plays no
 * part.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backup/BackupSecrets.h"
#include "backup/CredentialMask.h"

using nlohmann::json;
using ostrel::backup::kRedactionMark;
using ostrel::backup::maskPlainCredentialsForShowing;
using ostrel::backup::maskPlainCredentialsInText;

TEST(CredentialMask, ClearCredentialsAreMaskedAndNothingElseChanges) {
    const json doc = {{"smtp", {{"password", "p"}}},
                      {"maps", {{"apiKey", {{"secret", "maps"}}}}},
                      {"cameras", json::array({{{"password", "c"}}})},
                      {"cameraRelay", {{"iceServers", {"stun:s", "turn:relay:turn-pw@t1:3478"}}}}};
    const json back = json::parse(maskPlainCredentialsInText(doc.dump(2)));
    EXPECT_EQ(back["smtp"]["password"], kRedactionMark);
    EXPECT_EQ(back["cameraRelay"]["iceServers"],
              (json{"stun:s", "turn:relay:" + std::string(kRedactionMark) + "@t1:3478"}));
    EXPECT_EQ(back["cameras"][0]["password"], kRedactionMark);
    // A reference names a secret without holding it, so it is not masked.
    EXPECT_EQ(back["maps"]["apiKey"], json({{"secret", "maps"}}));
    // With nothing to mask, the text comes back byte for byte, spacing and final newline included;
    // text that is not JSON is returned as it came.
    EXPECT_EQ(maskPlainCredentialsInText("{\"a\": 1}\n"), "{\"a\": 1}\n");
    EXPECT_EQ(maskPlainCredentialsInText("not json"), "not json");
}

// A project file from the history or the working copy is shown only masked: one nested past the
// stored depth, credentials and all, is withheld rather than printed back through a recursion.
TEST(CredentialMask, AFileNestedPastTheStoredDepthIsNotShown) {
    const std::string deep = R"({"smtp":{"password":"p"},"deep":)" + std::string(200000, '[') +
                             std::string(200000, ']') + "}";
    EXPECT_EQ(maskPlainCredentialsForShowing(deep), std::nullopt);
    // The counterpart within the bound: 100 levels are shown, with the password masked.
    const std::string fine = R"({"smtp":{"password":"p"},"deep":)" + std::string(100, '[') + std::string(100, ']') + "}";
    const auto shown = maskPlainCredentialsForShowing(fine);
    ASSERT_TRUE(shown);
    EXPECT_EQ(json::parse(*shown)["smtp"]["password"], kRedactionMark);
}

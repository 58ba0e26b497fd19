#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backup/BackupSecrets.h"
#include "backup/CredentialMask.h"

using nlohmann::json;
using ostrel::backup::kRedactionMark;
using ostrel::backup::maskPlainCredentialsInText;

TEST(CredentialMask, ClearCredentialsAreMaskedAndNothingElseChanges) {
    const json doc = {{"smtp", {{"password", "p"}}},
                      {"maps", {{"apiKey", {{"secret", "maps"}}}}},
                      {"cameras", json::array({{{"password", "c"}}})}};
    const json back = json::parse(maskPlainCredentialsInText(doc.dump(2)));
    EXPECT_EQ(back["smtp"]["password"], kRedactionMark);
    EXPECT_EQ(back["cameras"][0]["password"], kRedactionMark);
    EXPECT_EQ(back["maps"]["apiKey"], json({{"secret", "maps"}}));
    EXPECT_EQ(maskPlainCredentialsInText("{\"a\": 1}\n"), "{\"a\": 1}\n");
    EXPECT_EQ(maskPlainCredentialsInText("not json"), "not json");
}

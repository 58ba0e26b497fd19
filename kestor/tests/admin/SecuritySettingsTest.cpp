/*
 * Checks the validators and the readers of the security settings against literal JSON. A validator
 * answers with std::nullopt or with the exact text of one problem, while a reader turns the same
 * document into typed values and falls back to a default instead of failing. The same kind of
 * input can therefore fare differently on the two sides: a negative limit is a problem to the
 * validator and reads as 0. The tests share no state, and the tables print the JSON of a failing
 * case.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "admin/SecuritySettings.h"

namespace ostrel::admin {
namespace {

using nlohmann::json;

// nlohmann::json keeps object keys sorted, so the order of the checks is alphabetical and not the
// order written here. With both 'aaa' and a fractional maxDeliveriesPerHour wrong, 'aaa' is the
// one reported.
TEST(SecuritySettings, ReportDeliveryChecksGiveTheFirstProblemInKeyOrder) {
    const struct {
        json value;
        std::optional<std::string> expected;
    } cases[] = {
        {json{{"maxRecipientsPerReport", 10000}}, std::nullopt},
        {json{{"maxRecipientsPerReport", 10001}}, "maxRecipientsPerReport must be between 0 and 10000 (0 = unlimited)"},
        {json{{"maxDeliveriesPerHour", -1}}, "maxDeliveriesPerHour must be between 0 and 1000000 (0 = unlimited)"},
        {json{{"maxDeliveriesPerHour", 2.5}}, "maxDeliveriesPerHour must be a whole number (0 = unlimited)"},
        {json{{"maxDeliveriesPerHour", "60"}}, "maxDeliveriesPerHour must be a whole number (0 = unlimited)"},
        {json{{"maxDeliveriesPerHour", 5}, {"zzz", 1}}, "unknown field 'zzz'"},
        {json{{"aaa", 1}, {"maxDeliveriesPerHour", 2.5}}, "unknown field 'aaa'"},
        {json::object(), std::nullopt},
        {json::array(), "reportDelivery must be an object"},
    };
    for (const auto& c : cases) EXPECT_EQ(validateReportDelivery(c.value), c.expected) << c.value.dump();
}

TEST(SecuritySettings, ReadersFallBackToDefaults) {
    // Three ways to have no usable limit: the section is missing, the section is empty, or the
    // value is out of range.
    for (const json& doc : {json::object(), json{{"reportDelivery", json::object()}},
                            json{{"reportDelivery", {{"maxRecipientsPerReport", -3}}}}}) {
        const auto limits = parseReportDeliveryLimits(doc);
        EXPECT_EQ(limits.maxRecipientsPerReport, 0) << doc.dump();
        EXPECT_EQ(limits.maxDeliveriesPerHour, 0) << doc.dump();
    }
    EXPECT_EQ(parseReportDeliveryLimits(json{{"reportDelivery", {{"maxRecipientsPerReport", 5}}}}).maxRecipientsPerReport, 5);
    // Only a JSON boolean switches this on; the number 1 is not converted.
    EXPECT_FALSE(httpsOnlyConfigured(json{{"kestor", {{"httpsOnly", 1}}}}));
    EXPECT_TRUE(httpsOnlyConfigured(json{{"kestor", {{"httpsOnly", true}}}}));
    EXPECT_EQ(backupSecretsModeName(7), "encrypt");
    EXPECT_EQ(parseBackupPolicy(json{{"backupPolicy", {{"secrets", "plain"}}}}), BackupSecretsMode::plain);
    // A section of the wrong type falls back to encrypt, even though its text reads "plain".
    EXPECT_EQ(parseBackupPolicy(json{{"backupPolicy", "plain"}}), BackupSecretsMode::encrypt);
}

// A problem found inside a section gets the section's name in front, which is why "reportDelivery"
// appears twice in one message. A document or a "kestor" entry that is not an object passes,
// whereas "audit" must be an object if it is present.
TEST(SecuritySettings, WholeDocumentCheck) {
    const struct {
        json doc;
        std::optional<std::string> expected;
    } cases[] = {
        {json{{"kestor", {{"httpsOnly", "yes"}}}}, "kestor.httpsOnly must be true or false"},
        {json{{"kestor", 3}}, std::nullopt},
        {json{{"audit", json::array()}}, "audit must be an object"},
        {json{{"reportDelivery", 1}}, "reportDelivery: reportDelivery must be an object"},
        {json{{"mfaPolicy", {{"requireForLocalAccounts", "yes"}}}},
         "mfaPolicy: requireForLocalAccounts must be true or false"},
        {json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validateSecuritySettings(c.doc), c.expected) << c.doc.dump();
    EXPECT_EQ(validateMfaPolicy(json::object()), std::nullopt);
}

}  // namespace
}  // namespace ostrel::admin

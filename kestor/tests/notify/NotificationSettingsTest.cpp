// Reading, checking and writing the notification section.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notify/NotificationSettings.h"

using namespace ostrel::core::notify;
using nlohmann::json;

namespace {

using Problems = std::vector<std::pair<std::string, std::string>>;

// Reduces problems to path and message pairs, so one EXPECT_EQ compares the whole list, order
// included. Severity is dropped here, which is why the cross-check test asserts it separately.
Problems problemsOf(const std::vector<NotificationProblem>& list) {
    Problems out;
    for (const auto& p : list) out.emplace_back(p.path, p.message);
    return out;
}

// Wraps the section under its top-level key, which is why the expected paths start with
// "notification". The writer's output goes through here too, so it must be the bare section
// without that key.
NotificationSettings read(const json& section) { return parseNotificationSettings(json{{"notification", section}}); }

}  // namespace

// Each row must produce exactly the listed problems in the listed order; the later assertions then
// look at the values that survive. Being reported and being dropped are separate outcomes: some
// faulty values are removed, some fall back to another value, and some stay as written.
TEST(NotificationSettings, ReportsEachFaultAtItsPathAndKeepsWhatTheRulesKeep) {
    // Rows 3, 4 and 5 are read again by index below, so a new row belongs at the end.
    const struct {
        const char* name;
        json section;
        // Order matters. An unknown field comes before the wrong type of a known one, and an empty
        // stage list is reported after the faults of the stages themselves: the only stage of
        // policy "q" has a bad kind and is discarded, so the policy then also counts as having
        // none.
        Problems problems;
    } cases[] = {
        {"not an object", nullptr, {{"notification", "must be an object"}}},
        {"unknown field and wrong type",
         {{"enabled", "yes"}, {"extra", 1}},
         {{"notification.extra", "unknown field"}, {"notification.enabled", "must be a boolean"}}},
        {"contacts",
         {{"contacts", {{{"id", "a"}, {"email", "a@x"}}, {{"id", "a"}, {"email", "b@x"}}, {{"id", "c"}}, {{"id", ""}},
                        {{"name", "n"}}}}},
         {{"notification.contacts[1].id", "duplicate contact id 'a'"},
          {"notification.contacts[2]", "contact has neither an email nor a phone number"},
          {"notification.contacts[3].id", "must not be empty"},
          {"notification.contacts[4].id", "missing required field"}}},
        {"channels and windows",
         {{"rosters",
           {{{"id", "r"},
             {"entries",
              {{{"contact", "a"},
                {"channels", {"Email", "SMS", "fax"}},
                {"windows", {{{"days", {0, 7, 1.0}}, {"start", "8:00"}, {"end", "24:00"}}}}},
               {{"contact", "b"}, {"channels", json::array()}}}}}}}},
         {{"notification.rosters[0].entries[0].channels[2]", "unknown channel 'fax' (expected email, sms or voice)"},
          {"notification.rosters[0].entries[0].windows[0].days[1]", "weekday must be 0 (Sunday) to 6 (Saturday)"},
          {"notification.rosters[0].entries[0].windows[0].days[2]", "must be a whole number"},
          {"notification.rosters[0].entries[0].windows[0].end", "must be a time of day like \"17:00\""},
          {"notification.rosters[0].entries[1].channels", "at least one channel is required"}}},
        {"policies",
         {{"policies",
           {{{"id", "p"},
             {"minPriority", "urgent"},
             {"maxRepeats", 11},
             {"stages",
              {{{"kind", "ondiraRca"}, {"agent", "a"}, {"waitSec", 31}},
               {{"kind", "Notify"}, {"roster", "r"}},
               {{"roster", "r"}, {"agent", "x"}, {"ackTimeoutSec", -5}}}}},
            {{"id", "q"}, {"maxRepeats", 2.0}, {"stages", {{{"kind", "Notify"}}}}}}}},
         {{"notification.policies[0].minPriority",
           "unknown priority 'urgent' (expected diagnostic, low, medium, high or critical)"},
          {"notification.policies[0].maxRepeats", "must be between 0 and 10"},
          {"notification.policies[0].stages[0].waitSec",
           "must be between 0 and 30 seconds (the hard bound on how long Ondira may hold a notification)"},
          {"notification.policies[0].stages[1].kind", "must be \"notify\" or \"ondiraRca\""},
          {"notification.policies[0].stages[2].agent", "unknown field"},
          {"notification.policies[0].stages[2].ackTimeoutSec",
           "must not be negative (0 means do not wait for an acknowledgment)"},
          {"notification.policies[1].maxRepeats", "must be a whole number"},
          {"notification.policies[1].stages[0].kind", "must be \"notify\" or \"ondiraRca\""},
          {"notification.policies[1].stages", "a policy needs at least one stage"}}},
        {"whole numbers beyond 32 bits keep their default",
         {{"policies", {{{"id", "p"}, {"maxRepeats", 4294967297LL}, {"stages", {{{"roster", "r"}, {"ackTimeoutSec", -4294967296LL}}}}}}}},
         {{"notification.policies[0].maxRepeats", "must be a whole number from -2147483648 to 2147483647"},
          {"notification.policies[0].stages[0].ackTimeoutSec",
           "must be a whole number from -2147483648 to 2147483647"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(problemsOf(read(c.section).problems), c.problems) << c.name;

    // A document with no notification section is valid, unlike one whose section is null, which
    // the first row reports as not being an object.
    EXPECT_TRUE(parseNotificationSettings(json::object()).problems.empty());
    const auto kept = read(cases[3].section);
    // The entry with an empty channel list is reported but stays in the roster.
    ASSERT_EQ(kept.rosters[0].entries.size(), 2u);
    // Channel names match regardless of case, so "Email" and "SMS" are kept while "fax" is left
    // out.
    EXPECT_EQ(kept.rosters[0].entries[0].channels, (std::vector{NotificationChannel::Email, NotificationChannel::Sms}));
    // Of the days 0, 7 and 1.0 only 0 remains: 7 is past Saturday and 1.0 is a floating-point
    // number even though its value is whole. "8:00" becomes 8 * 60 = 480 minutes, and the refused
    // end leaves 1440, which is 24 * 60.
    EXPECT_EQ(kept.rosters[0].entries[0].windows[0], (OnCallWindow{{0}, 480, 1440}));
    const auto policies = read(cases[4].section).policies;
    ASSERT_EQ(policies.size(), 2u);
    // An out-of-range repeat count is reported but neither clamped nor reset, in contrast to
    // waitSec below, where 31 gives way to 10.
    EXPECT_EQ(policies[0].maxRepeats, 11);
    EXPECT_EQ(policies[0].minPriority, ostrel::core::AlarmPriority::Medium);
    // Three stages go in and two come out, because the kind "Notify" is matched with case and its
    // stage is dropped. Result index 1 is therefore source index 2, while problem paths keep
    // counting by source position. That stage has no kind and is still accepted as a notification
    // stage.
    ASSERT_EQ(policies[0].stages.size(), 2u);
    EXPECT_EQ(policies[0].stages[0].waitSec, 10);
    EXPECT_EQ(policies[0].stages[1].ackTimeoutSec, 300);
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would quietly give 1. Expecting 0 proves
    // the range is checked before narrowing.
    EXPECT_EQ(read(cases[5].section).policies[0].maxRepeats, 0);
    // -4294967296 would narrow to 0, which means not waiting for an acknowledgment at all, so the
    // value has to remain 300.
    EXPECT_EQ(read(cases[5].section).policies[0].stages[0].ackTimeoutSec, 300);
}

TEST(NotificationSettings, WritesOneNormalFormThatReadsBackEqual) {
    // The input is valid but deliberately not in normal form: upper-case channel, one-digit hour,
    // capitalised priority, an explicit "notify" kind and an empty fallback list.
    const json section = {
        {"enabled", true},
        {"contacts", {{{"id", "a"}, {"email", "a@x"}}}},
        {"rosters", {{{"id", "r"}, {"entries", {{{"contact", "a"}, {"channels", {"EMAIL"}},
                                                  {"windows", {{{"days", {1}}, {"start", "8:05"}, {"end", "17:00"}}}}}}},
                      {"fallbackContacts", json::array()}}}},
        {"policies", {{{"id", "p"}, {"minPriority", "High"}, {"stages", {{{"kind", "notify"}, {"roster", "r"}}}}}}}};
    const auto first = read(section);
    ASSERT_TRUE(first.problems.empty());
    const json written = notificationSettingsToJson(first);
    // The writer adds the empty name, leaves out the empty fallback list, lower-cases the channel
    // and pads the hour to two digits.
    EXPECT_EQ(written["rosters"][0], (json{{"id", "r"}, {"name", ""}, {"entries", {{{"contact", "a"}, {"channels", {"email"}},
                                                                                     {"windows", {{{"days", {1}}, {"start", "08:05"}, {"end", "17:00"}}}}}}}}));
    // A notification stage is written without its kind, since a missing kind reads back as one,
    // while the channel list and the timeout are spelled out even when the input left them unset.
    EXPECT_EQ(written["policies"][0]["stages"][0], (json{{"roster", "r"}, {"channels", json::array()}, {"ackTimeoutSec", 300}}));
    EXPECT_EQ(written["policies"][0]["minPriority"], "high");
    // Reading the written form again must raise no problems and give equal contacts, rosters and
    // policies, so saving does not alter them.
    const auto second = read(written);
    EXPECT_TRUE(second.problems.empty());
    EXPECT_EQ(second.contacts, first.contacts);
    EXPECT_EQ(second.rosters, first.rosters);
    EXPECT_EQ(second.policies, first.policies);
    // The end of the day, minute 1440, prints as "00:00" because the parser refuses "24:00".
    EXPECT_EQ(formatTimeOfDay(1440), "00:00");
    // The hour may have one digit but the minutes need exactly two, and leading spaces or a
    // seconds part are refused.
    for (const char* bad : {"24:00", "8:0", "08:000", "08:00:00", " 8:00"}) EXPECT_FALSE(parseTimeOfDay(bad)) << bad;
    // 23 * 60 + 59 = 1439 is the last minute that can be parsed.
    EXPECT_EQ(parseTimeOfDay("23:59"), 1439);
}

TEST(NotificationSettings, CrossChecksFindDanglingReferencesAndUnreachableChannels) {
    // Everything here parses without problems, because references between contacts, rosters and
    // policies are left to the separate check. Alice has only an email address and Bob only a
    // phone number, so each has channels that cannot reach them.
    const json section = {
        {"contacts", {{{"id", "alice"}, {"email", "a@x"}}, {{"id", "bob"}, {"phone", "+1"}}}},
        {"rosters",
         {{{"id", "R1"},
           {"entries", {{{"contact", "c9"}, {"channels", {"email"}}, {"windows", {{{"days", json::array()}, {"start", "00:00"}, {"end", "01:00"}}}}},
                        {{"contact", "alice"}, {"channels", {"email", "sms", "voice"}}},
                        {{"contact", "bob"}, {"channels", {"email"}}, {"windows", {{{"days", json::array()}, {"start", "00:00"}, {"end", "01:00"}}}}}}},
           {"fallbackContacts", {"zed", "zed"}}}}},
        {"policies",
         {{{"id", "p"}, {"stages", {{{"kind", "ondiraRca"}, {"agent", "a"}}, {{"kind", "ondiraRca"}, {"agent", "a"}},
                                    {{"roster", "r1"}}, {{"roster", "R1"}, {"channels", {"sms", "sms"}}}}}},
          {{"id", "q"}, {"stages", {{{"roster", "R1"}}, {{"kind", "ondiraRca"}, {"agent", "a"}}}}}}}};
    const auto settings = read(section);
    // The streamed message is evaluated only when the assertion fails, so problems[0] is not
    // touched while the list is empty.
    ASSERT_TRUE(settings.problems.empty()) << settings.problems[0].message;
    const auto checks = checkNotificationReferences(settings);
    // Findings follow document order, rosters before policies. The entry for the unknown "c9" also
    // has a window without days, yet only the contact is reported. The repeated "zed" is reported
    // once per position, and "r1" does not match "R1" because ids are compared with case. In
    // policy "p" the second ondiraRca stage draws no finding, since a notification stage follows
    // it.
    EXPECT_EQ(problemsOf(checks),
              (Problems{{"notification.rosters[0].entries[0].contact", "no contact with id 'c9'"},
                        {"notification.rosters[0].entries[1].channels[1]",
                         "contact 'alice' has no phone number, so the 'sms' channel can never reach them"},
                        {"notification.rosters[0].entries[1].channels[2]",
                         "contact 'alice' has no phone number, so the 'voice' channel can never reach them"},
                        {"notification.rosters[0].entries[2].windows[0].days",
                         "no days selected, so this window can never match — remove the window to be on call at all "
                         "times, or choose the days it covers"},
                        {"notification.rosters[0].entries[2].channels[0]",
                         "contact 'bob' has no email address, so the 'email' channel can never reach them"},
                        {"notification.rosters[0].fallbackContacts[0]", "no contact with id 'zed'"},
                        {"notification.rosters[0].fallbackContacts[1]", "no contact with id 'zed'"},
                        {"notification.policies[0].stages[0]",
                         "an ondiraRca stage must not be followed by another ondiraRca stage"},
                        {"notification.policies[0].stages[2].roster", "no roster with id 'r1'"},
                        {"notification.policies[1].stages[1]",
                         "an ondiraRca stage must be followed by a notification stage (it only holds that stage back)"}}));
    // Index 1 is Alice's unreachable sms channel, a warning. A list holding just that warning must
    // not count as having errors, while the full list does.
    EXPECT_EQ(checks[1].severity, ProblemSeverity::Warning);
    EXPECT_TRUE(hasErrorProblems(checks));
    EXPECT_FALSE(hasErrorProblems({checks[1]}));
}

// A project script's ostrel.mail.send on the real gateway: refused while the gateway has no
// mail server, refused for too many recipients, and, once a mail server is set over REST,
// delivered to aiosmtpd with its audit row.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "notify/NotifyPeers.h"
#include "support/SignedInGateway.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Drives a script's mail call through the REST interface of a running gateway and compares the
// text it returns. The script turns a MailError into its code and message, so a refusal comes back
// as an ordinary result that run() can hand to the checks. The order matters: refusals are tested
// before the SMTP settings are saved, delivery after, and the audit log is read at both stages.
const char* kMailer =
    "def _send(to):\n"
    "    try:\n"
    "        ostrel.mail.send(to, 'Pump 3', 'started')\n"
    "        return 'sent'\n"
    "    except ostrel.mail.MailError as e:\n"
    "        return e.code + ' ' + str(e)\n"
    "\n"
    "def one():\n"
    "    return _send(' ops@plant.example ')\n"
    "\n"
    "def crowd():\n"
    "    return _send(tuple('op%d@plant.example' % i for i in range(51)))\n";

std::string run(const SignedInGateway& gw, const std::string& function) {
    // A non-void function cannot use ASSERT_EQ, so a bad status is recorded and the raw body
    // returned, which then shows up in the caller's comparison.
    const auto r = gw.send("POST", "/api/scripts/mailer." + function + "/run");
    EXPECT_EQ(r.status, 200) << r.body;
    const json body = json::parse(r.body, nullptr, false);
    return body.is_object() && body.contains("result") && body["result"].is_string() ? body["result"].get<std::string>()
                                                                                      : r.body;
}

std::vector<json> scriptMailRows(const SignedInGateway& gw) {
    std::vector<json> rows;
    const json log = json::parse(gw.send("GET", "/api/audit/log?limit=200").body, nullptr, false);
    // A reply without entries gives an empty list, and an entry without an action is passed over.
    if (log.is_object() && log.contains("entries"))
        for (const auto& e : log["entries"])
            if (e.value("action", "") == "SCRIPT_MAIL") rows.push_back(e);
    return rows;
}

}  // namespace

TEST(ScriptMailProcess, AProjectScriptMailsThroughTheGatewaysMailServerWithItsAuditRow) {
    SmtpSink smtp;
    const json project = {
        {"projects", json::array({{{"name", "p1"},
                                   {"projectScripts", json::array({{{"name", "mailer"}, {"body", kMailer}}})}}})}};
    SignedInGateway gw(project);
    ASSERT_FALSE(gw.token.empty());

    EXPECT_EQ(run(gw, "one"), "NOT_CONFIGURED [NOT_CONFIGURED] the gateway has no mail server set; configure one in "
                              "Vestrin > Mail Server (SMTP)");
    // 51 recipients, one over the limit. INVALID instead of NOT_CONFIGURED shows that the count is
    // checked before the mail server setting.
    EXPECT_EQ(run(gw, "crowd"), "INVALID [INVALID] at most 50 recipients per message");
    // Refusals before the send leave no audit row.
    EXPECT_TRUE(scriptMailRows(gw).empty());

    const json smtpSettings = {{"host", "127.0.0.1"}, {"port", smtp.port}, {"useTls", false},
                               {"fromAddress", "kestor@plant.example"}};
    const auto saved = gw.send("PUT", "/api/config/smtp", smtpSettings.dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
    // No restart is needed, so the next call can use the new settings in the same process.
    EXPECT_EQ(json::parse(saved.body)["restartRequired"], false) << saved.body;

    EXPECT_EQ(run(gw, "one"), "sent");
    const auto mails = smtp.mails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["subject"], "Pump 3");
    // The script passes the address with a space on both sides; it arrives trimmed.
    EXPECT_EQ(mails[0]["to"], json::array({"ops@plant.example"}));
    EXPECT_EQ(mails[0]["from"], "kestor@plant.example");
    // Position 0 means the body starts with the text, so a trailing line break does no harm.
    EXPECT_EQ(mails[0]["body"].get<std::string>().find("started"), 0u);

    const auto rows = scriptMailRows(gw);
    // One row for the one delivery; the earlier refusals still count for nothing.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["result"], "success");
    EXPECT_EQ(rows[0]["username"], "admin");
    EXPECT_TRUE(rows[0]["target"].get<std::string>().ends_with(" -> 1 recipient(s)")) << rows[0].dump();
    // The limit also holds once a server is set.
    EXPECT_EQ(run(gw, "crowd"), "INVALID [INVALID] at most 50 recipients per message");
}

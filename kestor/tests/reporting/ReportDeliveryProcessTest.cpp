// Scheduled-report delivery to real servers on loopback: the report-output
// folder, an SMTP server, vsftpd over FTP and implicit-TLS FTPS, and sshd's SFTP.
#include <filesystem>
#include <future>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TransferPeers.h"
#include "notify/MailSender.h"
#include "notify/NotifyPeers.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportDistributor.h"
#include "reporting/ReportFtpCredentials.h"
#include "reporting/ReportRenderPool.h"
#include "security/AuditLogger.h"
#include "support/LogCapture.h"

using namespace ostrel::test;
using namespace ostrel::reporting;
namespace fs = std::filesystem;

namespace {

// Plain SMTP without TLS to a sink on loopback. The time-out is ten seconds; the test with a
// silent server raises it.
ostrel::api::SmtpSettings sinkSmtp(int port) {
    ostrel::api::SmtpSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.fromAddress = "kestor@plant.example";
    s.useTls = false;
    s.timeoutMs = 10000;
    return s;
}

// What a delivery needs besides the report: an output folder, a log capture, an audit database and
// a resolver for sign-ins. The order of members matters, since audit opens its database under dir.
// The resolver captures this, so a copied or moved fixture would leave it pointing at the old
// object.
struct DeliveryFixture {
    TempDir dir;
    LogCapture log;
    ostrel::security::AuditLogger audit{dir / "audit.db"};
    // User and password in one string, split by a colon. The resolver reads it at each call, so a
    // test may change it after construction.
    std::string ftpSecret = "reports:ftp-Pass-3";
    // Credential name to the server it is bound to, as the credential route stores it.
    std::map<std::string, nlohmann::json> servers;
    DeliveryContext context;

    explicit DeliveryFixture(std::string sftpCredential = "") {
        context.reportOutputDir = dir / "report-output";
        // The fixture creates no such file, so SFTP knows no host until a test puts a real file
        // here.
        context.knownHostsFile = dir / "none";
        context.secretResolver = [this, sftpCredential](std::string_view name) -> std::optional<std::string> {
            if (name == "report-ftp:plant") return ftpSecret;
            if (name == "report-ftp:sftp") return sftpCredential;
            // Bindings share the resolver with the passwords but have their own prefix. What
            // follows the prefix is the key into servers, and the binding goes back as JSON text.
            if (name.starts_with(kReportFtpServerPrefix)) {
                const auto it = servers.find(std::string(name.substr(kReportFtpServerPrefix.size())));
                if (it != servers.end()) return it->second.dump();
            }
            return std::nullopt;
        };
    }
    // Binds the credential to the server part of url alone, replacing an earlier binding. The url
    // must be one that ftpServerOf accepts, as its result is dereferenced directly.
    void bind(const std::string& credential, const std::string& url, bool allowPlainFtp = false) {
        servers[credential] = {{"server", *ftpServerOf(url)}, {"allowPlainFtp", allowPlainFtp}};
    }
    // Counts over the whole life of the fixture, so the numbers the tests expect are running
    // totals and not those of the last step.
    int auditCount(const std::string& action, const std::string& result) const {
        int n = 0;
        for (const auto& e : audit.query("", "", "scheduler", 1000)) n += e.action == action && e.result == result;
        return n;
    }
    // No log line ever shows a transfer password.
    void expectNoSecretLogged(const std::string& secret) const {
        EXPECT_EQ(log.countContaining(secret), 0);
    }
};

// Has no destination yet; each test adds its own. The name reappears in the mail subject and in
// the uploaded file's name.
ReportData dailyReport() {
    ReportData d;
    d.id = "daily";
    d.name = "Daily";
    return d;
}

}  // namespace

TEST(ReportDeliveryProcessTest, DeliversToFileMailAndFtpWithinItsLimits) {
    SmtpSink sink;
    FtpPeer ftp(false);
    DeliveryFixture f;
    ostrel::api::MailSender mail(sinkSmtp(sink.port));
    // The limits and the hourly window belong to ReportDistributor and not to the fixture, so what
    // an earlier test left there would count here. That is why they are reset at both ends of this
    // test.
    ReportDistributor::setLimits({});
    ReportDistributor::resetDeliveryWindow();

    ReportData report = dailyReport();
    report.distribution.filePath = "daily/Daily-2024-05-06.pdf";
    report.distribution.emailRecipients = {"ops@plant.example"};
    report.distribution.ftpUrl = ftp.url("ftp");
    report.distribution.ftpCredentialRef = "report-ftp:plant";
    // The sink server gets an anonymous user, but the password part stays, so the log check
    // further down still has something to look for.
    f.ftpSecret = "anonymous:ftp-Pass-3";
    // Plain FTP with a password needs the explicit permission; without it this upload would be
    // refused like the second case below.
    f.bind("plant", ftp.url("ftp"), true);
    const std::string bytes = "%PDF-1.4 report bytes";
    EXPECT_TRUE(ReportDistributor::deliver(report, bytes, "pdf", &mail, &f.audit, f.context));
    EXPECT_EQ(readWholeFile(f.dir / "report-output/daily/Daily-2024-05-06.pdf"), bytes);
    const auto mails = sink.mails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["subject"], "[Ostrel Report] Daily");
    // The remote name is built from the report's name and format, "Daily" and "pdf", and not from
    // the dated filePath.
    EXPECT_EQ(ftp.file("Daily.pdf"), bytes);
    EXPECT_EQ(f.auditCount("REPORT_FTP", "success"), 1);

    // The sign-in goes to the server it was stored for, and a password over plain FTP only when it says so.
    const std::string server = *ftpServerOf(ftp.url("ftp"));
    // Same port, other loopback address: only the host differs from the bound server.
    const std::string elsewhere = "ftp://127.0.0.2:" + std::to_string(ftp.port) + "/out/";
    // Each row has one thing wrong, so the reason is unambiguous. The first allows plain FTP, for
    // example, which leaves the foreign server as the only ground for refusal.
    const struct {
        std::string url;
        bool bound;
        bool allowPlainFtp;
        std::string reason;
    } refusals[] = {
        {elsewhere, true, true,
         "the sign-in 'report-ftp:plant' belongs to " + server + ", not to ftp://127.0.0.2:" + std::to_string(ftp.port)},
        {ftp.url("ftp"), true, false,
         "a password for a plain ftp:// server travels in clear: use ftps:// or sftp://, or set 'allowPlainFtp' to true"},
        {ftp.url("ftp"), false, false, "the sign-in 'report-ftp:plant' is bound to no server: store it again with its 'url'"},
    };
    for (const auto& r : refusals) {
        f.servers.clear();
        // The binding is to the real server in each round, even when the report's url points
        // elsewhere.
        if (r.bound) f.bind("plant", ftp.url("ftp"), r.allowPlainFtp);
        report.distribution.ftpUrl = r.url;
        EXPECT_FALSE(ReportDistributor::uploadFtp(report, bytes, "pdf", &f.audit, f.context)) << r.reason;
        EXPECT_EQ(f.log.countContaining("Refused FTP delivery for 'Daily': " + r.reason), 1) << r.reason;
    }
    // Still the one success from the first delivery: no refusal was recorded as an upload.
    EXPECT_EQ(f.auditCount("REPORT_FTP", "success"), 1);
    f.expectNoSecretLogged("ftp-Pass-3");

    // A path out of the folder is refused; nothing is written beside it.
    report.distribution = {};
    for (const char* path : {"../x.pdf", "daily/../../x.pdf", "/tmp/x.pdf"}) {
        report.distribution.filePath = path;
        EXPECT_FALSE(ReportDistributor::deliver(report, bytes, "pdf", &mail, &f.audit, f.context)) << path;
    }
    // Both relative paths would land here: report-output/../x.pdf and
    // report-output/daily/../../x.pdf each name x.pdf in the parent folder.
    EXPECT_FALSE(fs::exists(f.dir / "x.pdf"));
    EXPECT_EQ(f.auditCount("REPORT_FILE", "failure"), 3);

    // Limits: too many recipients refuse the mail, a spent hour refuses the delivery.
    report.distribution = {};
    report.distribution.emailRecipients = {"a@plant.example", "b@plant.example"};
    // The first number caps the recipients of a mail, the second the deliveries in an hour, and 0
    // means no cap. Two recipients against a cap of 1 fail the mail step.
    ReportDistributor::setLimits({1, 0});
    EXPECT_FALSE(ReportDistributor::deliver(report, bytes, "pdf", &mail, &f.audit, f.context));
    EXPECT_EQ(f.auditCount("REPORT_EMAIL", "failure"), 1);
    ReportDistributor::setLimits({0, 1});
    // Empties the window, so that earlier deliveries cannot use up the single slot and the next
    // call is the one that takes it.
    ReportDistributor::resetDeliveryWindow();
    report.distribution.filePath = "one.pdf";
    EXPECT_TRUE(ReportDistributor::deliver(report, bytes, "pdf", &mail, &f.audit, f.context));
    EXPECT_FALSE(ReportDistributor::deliver(report, bytes, "pdf", &mail, &f.audit, f.context));
    // A delivery stopped by the hourly limit is recorded under its own action, not as a failed
    // file or mail.
    EXPECT_EQ(f.auditCount("REPORT_DELIVERY", "failure"), 1);
    ReportDistributor::setLimits({});
    ReportDistributor::resetDeliveryWindow();
    // One mail from the first delivery and one from the delivery that got the slot. A mail to two
    // recipients counts once, and the refused ones sent nothing.
    EXPECT_EQ(sink.mails(2).size(), 2u);
}

TEST(ReportDeliveryProcessTest, FtpsTrustsOnlyItsCaAndSftpOnlyAKnownHostKey) {
    FtpPeer ftps(true);
    SftpPeer sftp;
    DeliveryFixture f("reports:" + sftp.password);
    f.ftpSecret = "anonymous:x";
    ReportDistributor::setLimits({});
    ReportDistributor::resetDeliveryWindow();
    ReportData report = dailyReport();
    const std::string bytes = "col\n1\n";

    // No permission for plain FTP is needed, since both of these connections are encrypted.
    f.bind("plant", ftps.url("ftps"));
    f.bind("sftp", sftp.url());
    report.distribution.ftpUrl = ftps.url("ftps");
    report.distribution.ftpCredentialRef = "report-ftp:plant";
    EXPECT_FALSE(ReportDistributor::uploadFtp(report, bytes, "csv", &f.audit, f.context));  // unknown CA
    // The CA file is the only thing that changes between the refused upload and the accepted one.
    f.context.ftpsCaFile = ftps.caFile;
    EXPECT_TRUE(ReportDistributor::uploadFtp(report, bytes, "csv", &f.audit, f.context));
    EXPECT_EQ(ftps.file("Daily.csv"), bytes);

    report.distribution.ftpUrl = sftp.url();
    report.distribution.ftpCredentialRef = "report-ftp:sftp";
    EXPECT_FALSE(ReportDistributor::uploadFtp(report, bytes, "csv", &f.audit, f.context));  // no known host
    // The host key is checked before any data goes out, so the refused upload left no file.
    EXPECT_FALSE(fs::exists(sftp.dir / "out/reports/Daily.csv"));
    f.context.knownHostsFile = sftp.knownHosts;
    // Now the file holds the right key but is writable by everyone, which is reason enough to
    // refuse it. With 0600 the same file is accepted.
    fs::permissions(sftp.knownHosts, fs::perms(0666));
    EXPECT_FALSE(ReportDistributor::uploadFtp(report, bytes, "csv", &f.audit, f.context));  // anyone could add a key
    fs::permissions(sftp.knownHosts, fs::perms(0600));
    EXPECT_TRUE(ReportDistributor::uploadFtp(report, bytes, "csv", &f.audit, f.context));
    EXPECT_EQ(sftp.file("Daily.csv"), bytes);

    // A report name cannot climb out of the remote folder.
    report.name = "../../Daily";
    EXPECT_TRUE(ReportDistributor::uploadFtp(report, bytes, "csv", &f.audit, f.context));
    // Slashes become underscores while dots stay, so "../../Daily" turns into one flat file name
    // in the usual folder.
    EXPECT_EQ(sftp.file(".._.._Daily.csv"), bytes);

    // A stopping gateway ends a transfer at once.
    std::stop_source stopping;
    // The stop is requested before the upload starts, and everything else is as in the upload that
    // just succeeded, so only the token can make it fail.
    stopping.request_stop();
    f.context.stop = stopping.get_token();
    EXPECT_FALSE(ReportDistributor::uploadFtp(report, bytes, "csv", &f.audit, f.context));

    // Successes: one FTPS upload and two over SFTP. Failures: unknown CA, no known host, a file
    // writable by all, and the stop.
    EXPECT_EQ(f.auditCount("REPORT_FTP", "success"), 3);
    EXPECT_EQ(f.auditCount("REPORT_FTP", "failure"), 4);
    f.expectNoSecretLogged(sftp.password);
}

// The render pool's stop cuts short a report mail to a server that took the message and went
// silent, instead of waiting out its two-minute time-out; the mail is not counted as sent.
TEST(ReportDeliveryProcessTest, StopCutsShortAReportMailToAServerThatSaysNothing) {
    SmtpSink silentMail({"--hang"});
    DeliveryFixture f;
    ostrel::api::SmtpSettings smtp = sinkSmtp(silentMail.port);
    // Far longer than the 30 seconds allowed below, so a stop that finishes in time cannot be the
    // time-out running down.
    smtp.timeoutMs = 2 * 60 * 1000;
    ostrel::api::MailSender mail(smtp);
    ReportDistributor::setLimits({});
    ReportDistributor::resetDeliveryWindow();
    ReportData report = dailyReport();
    report.distribution.emailRecipients = {"ops@plant.example"};

    std::promise<bool> delivered;
    auto outcome = delivered.get_future();
    // Declared after everything its job borrows by reference, so it is destroyed before them.
    ReportRenderPool pool(1, 4);
    ASSERT_TRUE(pool.submit(
        [&](std::stop_token stop) {
            // The job works on a copy of the context that carries the pool's own stop token; that
            // token is what links pool.stop() to the mail in progress.
            DeliveryContext context = f.context;
            context.stop = stop;
            delivered.set_value(ReportDistributor::deliver(report, "col\n1\n", "csv", &mail, &f.audit, context));
        },
        [&] { delivered.set_value(true); }));
    // Stopping only makes sense once the server holds the message; an earlier stop could hit the
    // job before it had sent anything.
    ASSERT_EQ(silentMail.mails(1).size(), 1u);
    // Runs on another thread so that the test can put a time limit on it.
    auto stopping = std::async(std::launch::async, [&] { pool.stop(); });
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // A wait of zero seconds: by the time stop() returns, the job must already have finished.
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(outcome.get());
    EXPECT_EQ(f.log.countContaining("[ReportDistributor] Email delivery failed for 'Daily'"), 1);
    EXPECT_EQ(f.log.countContaining("Emailed 'Daily'"), 0);
    EXPECT_EQ(f.log.countContaining("[MailSender] Report 'Daily' sent"), 0);
    EXPECT_EQ(f.auditCount("REPORT_EMAIL", "failure"), 1);
}

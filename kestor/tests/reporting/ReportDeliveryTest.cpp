/*
 * Checks the parts of report delivery that need no server: reading transfer URLs, confining file
 * paths, resolving and storing sign-ins, the hourly limit, and the naming of files. Most cases are
 * tables of input and expected result. The delivery window is state shared through
 * ReportDistributor, so the tests that deliver or take slots reset it before and after. Sign-in
 * storage is tried on a store over a file and on one in memory, each made to fail at a chosen
 * write.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "reporting/ReportDistributor.h"
#include "reporting/ReportFtpCredentials.h"
#include "reporting/ReportNaming.h"
#include "reporting/ReportDefinition.h"
#include "configapi/MemorySecretStore.h"
#include "security/SecretStore.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace ostrel::reporting {
namespace {

namespace fs = std::filesystem;

// The server a sign-in is bound to: what a URL names once its case, its default port and its
// user part no longer tell two of them apart.
TEST(ReportDelivery, TransferUrlsNameTheirServer) {
    // Scheme and host are lowercased, a missing port becomes 21 for ftp or 990 for ftps, and user,
    // path, query and fragment are dropped. With two @ signs the host is what follows the last
    // one, so files.plant counts as part of the user there. Ports outside 1 to 65535 give no
    // server.
    const struct {
        const char* url;
        const char* server;  // nullptr: no server
    } cases[] = {
        {"ftp://Files.Plant/out/", "ftp://files.plant:21"},
        {"FTPS://files.plant:990", "ftps://files.plant:990"},
        {"ftps://files.plant", "ftps://files.plant:990"},
        {"sftp://user@files.plant:2222/srv?x#y", "sftp://files.plant:2222"},
        {"ftp://evil@files.plant@other.host/", "ftp://other.host:21"},
        {"ftp://[::1]:21/", "ftp://[::1]:21"},
        {"ftp://[::1/", nullptr},
        {"ftp://h:0/", nullptr},
        {"ftp://h:65536/", nullptr},
        {"ftp://h:21x/", nullptr},
        {"ftp:///out", nullptr},
        {"ftp://h\r\n/", nullptr},
        {"http://h/", nullptr},
    };
    for (const auto& c : cases) {
        const auto server = ftpServerOf(c.url);
        if (c.server == nullptr) EXPECT_FALSE(server) << c.url;
        else EXPECT_EQ(server.value_or("(none)"), c.server) << c.url;
    }
}

TEST(ReportDelivery, FilePathsNeverLeaveTheReportOutputFolder) {
    test::TempDir dir;
    const fs::path out = dir / "report-output";
    fs::create_directories(out / "daily");
    // The link sits inside the output folder but leads to its parent, so "link/x.pdf" leaves the
    // folder without containing any "..".
    fs::create_symlink(dir.path(), out / "link");
    // Folders need not exist yet, and an absolute path is fine as long as it lies inside. The
    // folder itself is not a valid target, because a delivery has to name a file.
    const struct {
        std::string path;
        bool accepted;
    } cases[] = {
        {"daily/Daily-2024-01-01.pdf", true},
        {"new/sub/x.pdf", true},
        {(out / "daily/abs.pdf").string(), true},
        {"../x.pdf", false},
        {"daily/../../x.pdf", false},
        {"/etc/x.pdf", false},
        {(dir / "x.pdf"), false},
        {"link/x.pdf", false},
        {"link", false},
        {"", false},
        {".", false},
    };
    for (const auto& c : cases) {
        const auto resolved = ReportDistributor::resolveDeliveryPath(out, c.path);
        EXPECT_EQ(resolved.value.has_value(), c.accepted) << c.path << ": " << resolved.reason;
        // The prefix is compared with the canonical form of the folder, since the temporary
        // directory may itself be reached through a link.
        if (resolved.value) EXPECT_TRUE(resolved.value->string().starts_with(fs::weakly_canonical(out).string()));
    }
    // Without an output folder there is nothing to confine a path to, so even a plain name is
    // refused.
    EXPECT_FALSE(ReportDistributor::resolveDeliveryPath({}, "x.pdf").value);
}

// The path a report is written to comes from its definition: its log line is escaped.
TEST(ReportDelivery, AWrittenFileIsLoggedEscaped) {
    test::TempDir dir;
    ReportDistributor::resetDeliveryWindow();
    LogCapture log;
    ReportData report;
    report.name = "Daily";
    report.distribution.filePath = "daily\nwarning [Forged] line.pdf";
    DeliveryContext context;
    context.reportOutputDir = dir.path();
    // No mail sender and no audit logger are passed: a report with only a file path is delivered
    // without them.
    ASSERT_TRUE(ReportDistributor::deliver(report, "%PDF", "pdf", nullptr, nullptr, context));
    // The line break stays in the file's real name; only the log shows it escaped.
    EXPECT_TRUE(fs::exists(dir / report.distribution.filePath));
    EXPECT_EQ(log.countContaining("daily\\nwarning [Forged] line.pdf"), 1);
    // A raw line break would let the rest of the name pass for a separate warning in the log.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    ReportDistributor::resetDeliveryWindow();
}

TEST(ReportDelivery, TransferUrlsAndCredentialsAreChecked) {
    // An empty result means the URL is accepted; otherwise the text is the reason.
    for (const char* url : {"ftp://h/out", "FTPS://h:990/", "sftp://h/home/r"})
        EXPECT_EQ(ReportDistributor::checkFtpUrl(url), "") << url;
    for (const char* url : {"http://h/", "file:///etc/passwd", "ftp:///x", "scp://h/", "ftp://"})
        EXPECT_NE(ReportDistributor::checkFtpUrl(url), "") << url;

    const security::SecretResolver resolver = [](std::string_view name) -> std::optional<std::string> {
        if (name == "report-ftp:plant") return "reports:pw";
        if (name == "report-ftp:nouser") return "pw";
        // This value has the user and password form of a valid sign-in, so only its name can get
        // it refused. A report therefore cannot pick up a secret kept for another purpose.
        if (name == "smtp-password") return "other:secret";
        return std::nullopt;
    };
    EXPECT_EQ(ReportDistributor::resolveFtpCredential("report-ftp:plant", resolver).value, "reports:pw");
    for (const char* ref : {"smtp-password", "report-ftp:", "report-ftp:missing", "report-ftp:nouser"}) {
        const auto credential = ReportDistributor::resolveFtpCredential(ref, resolver);
        EXPECT_FALSE(credential.value) << ref;
        // The reason may name the reference but must not quote the secret behind it.
        EXPECT_EQ(credential.reason.find("pw"), std::string::npos) << credential.reason;
    }
    EXPECT_FALSE(ReportDistributor::resolveFtpCredential("report-ftp:plant", {}).value);
}

// A store whose one write after the first `good` ones fails.
struct FailingOnce : test::MemorySecretStore {
    int good = 0;
    void put(std::string_view name, std::string_view value) override {
        // The counter is compared before it is lowered. With good at 1 the first put succeeds, the
        // second throws, and the counter then stays below zero, so later puts work again and the
        // caller can restore the old values.
        if (good-- == 0) throw std::runtime_error("store file not writable");
        MemorySecretStore::put(name, value);
    }
};

// Changing a sign-in's server and password is one change: a store that fails partway
// leaves the old sign-in bound to the old server, never to the new one.
TEST(ReportDelivery, AnFtpSignInChangeIsStoredWholeOrNotAtAll) {
    struct Case {
        const char* name;
        bool file;  // the gateway's store over its file (whose writes fail from then on), or one in memory
        int good;   // writes that succeed before one fails
        bool changed;
    };
    // Over a file, one successful write is enough for the whole change. In memory it takes two, so
    // a failure after the first must bring back the old sign-in.
    for (const Case& c : {Case{"file, no write", true, 0, false}, Case{"file, one write", true, 1, true},
                          Case{"memory, no write", false, 0, false}, Case{"memory, one write", false, 1, false},
                          Case{"memory, no failure", false, 2, true}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        int renames = 0;
        std::unique_ptr<security::ISecretStore> store;
        FailingOnce* memory = nullptr;
        if (c.file) {
            platform::AtomicWriteHooks hooks;
            hooks.rename = [&renames](const fs::path& from, const fs::path& to) {
                // Once the budget is spent each further rename fails too, unlike FailingOnce,
                // which fails a single time. A repair by writing again would therefore not work
                // here.
                if (renames-- <= 0) return std::make_error_code(std::errc::no_space_on_device);
                return platform::replacingRename(from, to);
            };
            // Pauses are skipped so that a failing write costs the test no real time.
            hooks.sleep = [](std::chrono::milliseconds) {};
            // A budget large enough for setting up the store and the first sign-in; the real one
            // is set just before the change under test.
            renames = 1'000'000;
            store = std::make_unique<security::SecretsManager>(dir / "secrets.json", hooks);
        } else {
            auto owned = std::make_unique<FailingOnce>();
            // The plain pointer stays valid after the move, because only ownership changes hands,
            // and it lets the test set the counter later.
            memory = owned.get();
            memory->good = 1'000'000;
            store = std::move(owned);
        }
        storeReportFtpCredential(*store, "plant", "userA", "pwA", {"ftps://a.example:990", false});
        const std::string ref = reportFtpSecretName("plant");
        if (memory) memory->good = c.good;
        else renames = c.good;
        bool threw = false;
        try {
            storeReportFtpCredential(*store, "plant", "userB", "pwB", {"ftps://b.example:990", false});
        } catch (const std::runtime_error&) {
            threw = true;
        }
        // A failed change must be reported, and a completed one must not throw.
        EXPECT_EQ(threw, !c.changed);
        const auto binding = reportFtpBinding(store->resolver(), ref);
        ASSERT_TRUE(binding);
        // Server and password are read back separately and must come from the same sign-in; the
        // new server with the old password would fail here.
        EXPECT_EQ(binding->server, c.changed ? "ftps://b.example:990" : "ftps://a.example:990");
        EXPECT_EQ(store->get(ref), c.changed ? "userB:pwB" : "userA:pwA");
    }
}

TEST(ReportDelivery, TheHourlyLimitIsASlidingWindow) {
    ReportDistributor::resetDeliveryWindow();
    // One hour in nanoseconds, the unit of the times passed below.
    constexpr std::int64_t hour = 3'600'000'000'000LL;
    EXPECT_TRUE(ReportDistributor::takeDeliverySlot(0, 2));
    EXPECT_TRUE(ReportDistributor::takeDeliverySlot(10, 2));
    // A refused request takes no slot. If this one had, the times 10 and 20 would still fill the
    // window at one hour and the next call would fail.
    EXPECT_FALSE(ReportDistributor::takeDeliverySlot(20, 2));
    // An entry exactly one hour old has expired: time 0 drops out here, while time 10 still counts
    // at hour + 5 and drops out at hour + 10.
    EXPECT_TRUE(ReportDistributor::takeDeliverySlot(hour, 2));
    EXPECT_FALSE(ReportDistributor::takeDeliverySlot(hour + 5, 2));
    EXPECT_TRUE(ReportDistributor::takeDeliverySlot(hour + 10, 2));
    // The window is full again at this point, but a limit of 0 means no limit.
    EXPECT_TRUE(ReportDistributor::takeDeliverySlot(hour + 10, 0));
    ReportDistributor::resetDeliveryWindow();
}

TEST(ReportNaming, StemsAndOutputPaths) {
    EXPECT_EQ(reportFileStem("Daily Report/A"), "Daily_Report_A");
    // The letter takes two bytes in UTF-8 and each becomes an underscore. The literal is split
    // because the d would otherwise be read as part of the hex escape.
    EXPECT_EQ(reportFileStem("S\xC3\xBC" "d"), "S__d");
    EXPECT_EQ(reportFileStem(""), "report");
    EXPECT_EQ(fileNameSafe("a/b\\c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
    // 2024-03-07T09:00:00Z
    const std::int64_t ticks = 1709802000LL * 10'000'000;
    // The name is made safe before it goes into the pattern, so its slash becomes an underscore
    // while the pattern's own slash still separates folders.
    EXPECT_EQ(resolveOutputPath("daily/{name}.pdf", "../Daily", ticks), "daily/.._Daily.pdf");
    EXPECT_EQ(isoUtc(ticks), "2024-03-07T09:00:00Z");
}

}  // namespace
}  // namespace ostrel::reporting

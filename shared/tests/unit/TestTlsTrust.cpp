/*
 * Exercises how a Kestor server's certificate is judged, asked about and pinned, and how a
 * password is held back from plain HTTP. A pin is a fingerprint kept in the settings under host
 * and port, and the decisions compare it with the certificate at hand. Certificates come from
 * openssl, a local TLS server plays the gateway, and a DialogAnswerer presses the buttons of the
 * message boxes, so it has to exist before the box opens. Tests that replace the pin store put the
 * ordinary one back through a scope guard, because that setting outlives the test.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/trust/PinStore.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QWidget>
#include <QNetworkReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

namespace tlstrust {

using namespace ostrel::tessan;
namespace Trust = ostrel::tessan::KestorTlsTrust;

namespace {
// Writes to the settings directly, past the pin functions, so that a test can plant an entry they
// would not write themselves. The QSettings object is owned here and saves its changes when it is
// destroyed at the end of the function.
void storeRaw(const QString &key, const QVariant &value)
{
    std::unique_ptr<QSettings> s(settingsStore());
    s->setValue(key, value);
}
} // namespace

class TestTlsTrust : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Made once and shared by the tests. A and B are valid and differ from each other, so one can
    // stand for the pinned certificate and the other for a stranger's.
    TestCertificate m_a;
    TestCertificate m_b;
    TestCertificate m_expired;

private slots:
    void initTestCase()
    {
        m_a = makeCertificate(m_dir, QStringLiteral("a"), QStringLiteral("gateway-a"));
        m_b = makeCertificate(m_dir, QStringLiteral("b"), QStringLiteral("gateway-b"));
        // Both ends of the validity period lie in the past, so this certificate is expired on any
        // run.
        m_expired = makeCertificate(m_dir, QStringLiteral("old"), QStringLiteral("gateway-old"),
                                    {QStringLiteral("-not_before"), QStringLiteral("20200101000000Z"),
                                     QStringLiteral("-not_after"), QStringLiteral("20210101000000Z")});
        // A null certificate means openssl did not deliver. A failure here in initTestCase keeps
        // Qt Test from running the test functions at all.
        QVERIFY(!m_a.certificate.isNull());
        QVERIFY(!m_b.certificate.isNull());
        QVERIFY(!m_expired.certificate.isNull());
    }

    // Qt Test runs this before each test function and each data row. It empties the whole store,
    // so a pin saved by one test cannot decide the next.
    void init()
    {
        std::unique_ptr<QSettings> s(settingsStore());
        s->clear();
    }

    void keysAndFingerprints()
    {
        const QString fp = Trust::fingerprint(m_a.certificate);
        // SHA-256 has 32 bytes: 64 hex digits and 31 separators between the pairs make 95
        // characters.
        QCOMPARE(fp.size(), 95);
        QCOMPARE(fp, opensslFingerprint(m_a.certPath));
        QVERIFY(Trust::isWellFormedFingerprint(fp));
        QCOMPARE(Trust::fingerprint(QSslCertificate()), QString());
        // The key is the lower-case host with the port written out, 443 when the URL names none,
        // and without the path. Every way to write one server's address must lead to the same
        // entry, or a pin would be missed.
        QCOMPARE(Trust::settingsKey(QUrl(QStringLiteral("https://GW.Plant"))), QStringLiteral("tlsTrust/gw.plant:443"));
        QCOMPARE(Trust::settingsKey(QUrl(QStringLiteral("https://gw.plant:443/x"))), QStringLiteral("tlsTrust/gw.plant:443"));
        QCOMPARE(Trust::settingsKey(QUrl(QStringLiteral("https://gw.plant:8443"))), QStringLiteral("tlsTrust/gw.plant:8443"));
        // A null certificate has no fingerprint, so pinning it must leave no entry behind.
        Trust::pin(QUrl(QStringLiteral("https://gw")), QSslCertificate());
        QVERIFY(!Trust::storedPin(QUrl(QStringLiteral("https://gw"))).present);
    }

    void pinDecisions()
    {
        // Upper-case letters and a path on purpose: the pin below is made with neither and still
        // has to apply.
        const QUrl url(QStringLiteral("https://GW.plant:8443/api"));
        const QList<QSslError> selfSigned{QSslError(QSslError::SelfSignedCertificate, m_a.certificate),
                                          QSslError(QSslError::HostNameMismatch, m_a.certificate)};
        // Without a pin even the overridable errors stand, and the connection is refused.
        QVERIFY(!Trust::shouldIgnoreSslErrors(url, selfSigned));
        Trust::pin(QUrl(QStringLiteral("https://gw.plant:8443")), m_a.certificate);
        QVERIFY(Trust::shouldIgnoreSslErrors(url, selfSigned));
        // Without a port the URL means 443, which is another server than the one pinned at 8443.
        QVERIFY(!Trust::shouldIgnoreSslErrors(QUrl(QStringLiteral("https://gw.plant")), selfSigned));
        // With no errors there is no certificate to compare with the pin, so the answer is no.
        QVERIFY(!Trust::shouldIgnoreSslErrors(url, {}));
        // Any error outside the six overridable kinds is fatal, pin or not.
        QVERIFY(!Trust::shouldIgnoreSslErrors(
            url, {QSslError(QSslError::SelfSignedCertificate, m_a.certificate), QSslError(QSslError::CertificateExpired)}));
        // The kind of error is overridable, but the certificate is B while A is pinned.
        QVERIFY(!Trust::shouldIgnoreSslErrors(url, {QSslError(QSslError::SelfSignedCertificate, m_b.certificate)}));
        // The judged certificate is the first one an error carries.
        QVERIFY(Trust::shouldIgnoreSslErrors(
            url, {QSslError(QSslError::CertificateUntrusted), QSslError(QSslError::UnableToGetLocalIssuerCertificate, m_a.certificate)}));

        // Given the server's own certificate, that one alone is judged: an error may name any member
        // of the chain, a pinned certificate the sender appended too, and none known is not pinned.
        const struct {
            const char *name;
            QList<QSslError> errors;
            QSslCertificate presented;
            bool ignored;
        } presentedRows[] = {
            {"pinned one named, another presented", {QSslError(QSslError::SelfSignedCertificate, m_a.certificate)},
             m_b.certificate, false},
            {"another named, pinned one presented", {QSslError(QSslError::UnableToGetLocalIssuerCertificate, m_b.certificate)},
             m_a.certificate, true},
            {"pinned one named, none presented", {QSslError(QSslError::SelfSignedCertificate, m_a.certificate)},
             QSslCertificate(), false},
        };
        for (const auto &row : presentedRows)
            QVERIFY2(Trust::shouldIgnoreSslErrors(url, row.errors, row.presented) == row.ignored, row.name);
    }

    void malformedPinIsNeverTrustedOrForgotten()
    {
        const QUrl url(QStringLiteral("https://gw.plant"));
        // The fingerprint of the right certificate, but in lower case. Only the exact form that
        // fingerprint() writes is well formed, so this entry matches nothing.
        storeRaw(Trust::settingsKey(url), Trust::fingerprint(m_a.certificate).toLower());
        QVERIFY(!Trust::isPinned(url, m_a.certificate));
        QVERIFY(!Trust::shouldIgnoreSslErrors(url, {QSslError(QSslError::SelfSignedCertificate, m_a.certificate)}));
        // An empty answer presses the escape button, which declines the question.
        DialogAnswerer answers({QString()});
        QVERIFY(!Trust::ensureTrusted(nullptr, url, m_a.certificate));
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].title, QStringLiteral("Kestor server certificate CHANGED"));
        // The changed-certificate question quotes the stored entry as it stands, malformed or not,
        // so the user can see what was on record.
        QVERIFY(answers.seen[0].text.contains(Trust::fingerprint(m_a.certificate).toLower()));
        QVERIFY(Trust::storedPin(url).present); // kept as it was

        // The key exists but holds no text. It still counts as a pin on record, so the user is
        // warned of a change and not greeted with a first-use question.
        storeRaw(Trust::settingsKey(url), QString());
        DialogAnswerer again({QString()});
        QVERIFY(!Trust::ensureTrusted(nullptr, url, m_a.certificate));
        // value(0) gives an empty record when no box was seen, so the comparison fails cleanly
        // where an index would run past the end.
        QCOMPARE(again.seen.value(0).title, QStringLiteral("Kestor server certificate CHANGED"));
        QVERIFY(again.seen.value(0).text.contains(QStringLiteral("(unreadable entry)")));
    }

    void expiredCertificateCannotBePinned()
    {
        const QUrl url(QStringLiteral("https://gw.plant"));
        // OK is the box's only way on: an expired certificate is refused outright, and the user is
        // not offered a choice to trust it.
        DialogAnswerer answers({QStringLiteral("OK")});
        QVERIFY(!Trust::ensureTrusted(nullptr, url, m_expired.certificate));
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].title, QStringLiteral("Kestor server certificate not usable"));
        QVERIFY(!Trust::storedPin(url).present);
    }

    // The names are the presenter's own words: the question shows them as written, and the
    // fingerprint to check stays where it is.
    void certificateNamesShowAsWritten_data()
    {
        QTest::addColumn<QString>("commonName");
        QTest::addColumn<bool>("pinnedBefore");
        QTest::addColumn<QString>("title");
        // Read as markup, the opened comment would swallow all that follows the name, the
        // fingerprint included.
        QTest::newRow("comment hiding the fingerprint") << "<b>gw<!--" << false << "Trust Kestor server?";
        QTest::newRow("link") << "<a href=x>open the check page" << false << "Trust Kestor server?";
        // With a pin for another certificate on record the same name goes through the
        // changed-certificate question, which words its text differently.
        QTest::newRow("comment, certificate changed") << "<b>gw<!--" << true << "Kestor server certificate CHANGED";
    }

    void certificateNamesShowAsWritten()
    {
        QFETCH(QString, commonName);
        QFETCH(bool, pinnedBefore);
        QFETCH(QString, title);
        const TestCertificate made = makeCertificate(m_dir, QStringLiteral("named"), commonName);
        QVERIFY(!made.certificate.isNull());
        const QUrl url(QStringLiteral("https://gw.plant"));
        if (pinnedBefore)
            Trust::pin(url, m_a.certificate);
        DialogAnswerer answers({QString()});
        QVERIFY(!Trust::confirmTrust(nullptr, url, made.certificate));
        QCOMPARE(answers.seen.size(), 1);
        const DialogAnswerer::Seen &box = answers.seen[0];
        QCOMPARE(box.title, title);
        // The shown text is what a label leaves after reading markup. Checking the raw text would
        // pass even if the tags had been taken as formatting.
        QVERIFY2(box.shownInformative.contains(QStringLiteral("Subject:  ") + commonName), qPrintable(box.shownInformative));
        // The fingerprint has to be the last thing shown, so nothing from the certificate can
        // follow it.
        QVERIFY2(box.shownInformative.endsWith(Trust::fingerprint(made.certificate)), qPrintable(box.shownInformative));
        // The main text ends with the old fingerprint, A's, so both can be compared.
        if (pinnedBefore)
            QVERIFY(box.shownText.endsWith(Trust::fingerprint(m_a.certificate)));
    }

    // A name that breaks lines could show a fingerprint of its own where the real one belongs
    // and push the real one out of the question: each name stays on its own line.
    void aCertificateNameCannotStandInForTheFingerprint_data()
    {
        QTest::addColumn<QString>("breaks");
        QTest::newRow("line feeds") << "\n";
        QTest::newRow("line separators") << QString(QChar(0x2028));
    }

    void aCertificateNameCannotStandInForTheFingerprint()
    {
        QFETCH(QString, breaks);
        // A common name holds at most 64 characters: enough to push the real fingerprint out.
        const QString name = QStringLiteral("gw") + breaks.repeated(2) + QStringLiteral("SHA-256 fingerprint:")
            + breaks.repeated(30);
        // The name takes 54 of the 64 characters: 2 for "gw", 2 breaks, 20 for the false heading
        // and 30 more breaks. The utf8 argument is needed for the row with U+2028, which is not
        // ASCII.
        const TestCertificate made =
            makeCertificate(m_dir, QStringLiteral("forging"), name,
                            {QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-utf8")});
        QVERIFY(!made.certificate.isNull());
        // Makes sure that the breaks really got into the certificate. Had openssl dropped them,
        // the checks below would pass without testing anything.
        QCOMPARE(made.certificate.subjectInfo(QSslCertificate::CommonName).value(0), name);
        DialogAnswerer answers({QString()});
        QVERIFY(!Trust::confirmTrust(nullptr, QUrl(QStringLiteral("https://gw.plant")), made.certificate));
        QCOMPARE(answers.seen.size(), 1);
        QString lines = answers.seen[0].shownInformative;
        // A label breaks the line at U+2028 as it does at a line feed, so both are counted as line
        // ends.
        lines.replace(QChar(0x2028), QLatin1Char('\n'));
        const QStringList rows = lines.split(QLatin1Char('\n'));
        // Six rows is the fixed layout. If the 32 breaks in the name came through, there would be
        // at least that many rows more, and the heading and fingerprint would not be at 4 and 5.
        QCOMPARE(rows.size(), 6);
        QVERIFY(rows[0].startsWith(QStringLiteral("Subject:  gw")));
        QCOMPARE(rows[4], QStringLiteral("SHA-256 fingerprint:"));
        QCOMPARE(rows[5], Trust::fingerprint(made.certificate));
    }

    // "fe80::1:8443" is itself an IPv6 address: the question names the server as it is written.
    void theQuestionNamesTheServerAndPort_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("named");
        QTest::newRow("name") << "https://GW.plant:8443/x" << "gw.plant:8443";
        QTest::newRow("ipv6") << "https://[fe80::1]:8443" << "[fe80::1]:8443";
        // The port is named even when the URL leaves it out, and the brackets keep it apart from
        // the address.
        QTest::newRow("ipv6, no port") << "https://[::1]" << "[::1]:443";
    }

    void theQuestionNamesTheServerAndPort()
    {
        QFETCH(QString, url);
        QFETCH(QString, named);
        DialogAnswerer answers({QString()});
        QVERIFY(!Trust::confirmTrust(nullptr, QUrl(url), m_a.certificate));
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY2(answers.seen[0].text.startsWith(QStringLiteral("The Kestor server at %1 presented").arg(named)),
                 qPrintable(answers.seen[0].text));
    }

    void pinOnlyWhatTheServerPresents()
    {
        const quint16 port = freeTcpPort();
        const QUrl url(QStringLiteral("https://127.0.0.1:%1").arg(port));
        {
            TlsServerThread server(m_b, port);
            server.start();
            // The server starts on its own thread, so a probe sent before it listens would fail
            // for the wrong reason.
            QVERIFY(server.waitListening());
            // The user accepts A, but the server now presents B: nothing is stored.
            DialogAnswerer answers({QStringLiteral("Trust && Connect"), QStringLiteral("OK")});
            // Accepting is not enough: ensureTrusted asks the server again and compares before it
            // stores the pin. It gets A to offer but finds B, so the second box reports that the
            // certificate was not confirmed. The doubled ampersand in the button's text is how Qt
            // writes a literal one.
            QVERIFY(!Trust::ensureTrusted(nullptr, url, m_a.certificate));
            QCOMPARE(answers.seen.size(), 2);
            QCOMPARE(answers.seen[0].title, QStringLiteral("Trust Kestor server?"));
            QCOMPARE(answers.seen[1].title, QStringLiteral("Kestor server certificate not confirmed"));
            QVERIFY(!Trust::storedPin(url).present);

            const QSslCertificate probed = Trust::probeCertificate(QStringLiteral("127.0.0.1"), port, 4000);
            QCOMPARE(probed, m_b.certificate);
            DialogAnswerer yes({QStringLiteral("Trust && Connect")});
            // Now the certificate offered is the one the server presents, so the same answer does
            // store the pin.
            QVERIFY(Trust::ensureTrusted(nullptr, url, probed));
            QVERIFY(Trust::isPinned(url, m_b.certificate));
            // Pinned: no dialog the second time.
            DialogAnswerer none({QString()});
            QVERIFY(Trust::probeAndEnsureTrusted(nullptr, url));
            QVERIFY(none.seen.isEmpty());
        }
        // The server went with the scope above, so nobody answers on the port and the probe
        // returns a null certificate.
        QVERIFY(Trust::probeCertificate(QStringLiteral("127.0.0.1"), port, 1000).isNull());
    }

    // The pins are read on a worker: a store that does not answer is waited for only as long as
    // the wait, trusts nothing it did not read and holds nobody up again until it answers; a pin
    // made meanwhile holds at once and reaches the store once it answers.
    void aStuckPinStoreHoldsNobodyAndTrustsNothingUnread()
    {
        const QUrl url(QStringLiteral("https://gw.plant:8443"));
        const QUrl other(QStringLiteral("https://gw2.plant:8443"));
        Trust::pin(url, m_a.certificate);
        // Pinned in the ordinary store first. The replacement store below starts with nothing
        // read, so this pin is on disk but unknown until the store answers.
        QVERIFY(Trust::isPinned(url, m_a.certificate));
        // Two seconds, which is also the "2 s" in the expected warning; change both together.
        constexpr int kWaitMs = 2000;
        // Starts with no permits, so the first attempt to open the store blocks. It is shared
        // because the worker may still hold it after this function has returned.
        auto gate = std::make_shared<QSemaphore>(0);
        // A failed check returns from the test early. The guard then still frees the worker, lets
        // pending writes finish and restores the ordinary store; otherwise the tests after this
        // one would meet the blocked store. A thousand permits let repeated opens through.
        const auto restore = qScopeGuard([gate] {
            gate->release(1000);
            QVERIFY(Trust::finishPinWrites(60000));
            Trust::setPinStoreForTest({});
        });
        Trust::setPinStoreForTest(
            [gate] {
                gate->acquire();
                return settingsStore();
            },
            kWaitMs);
        const QList<QSslError> selfSigned{QSslError(QSslError::SelfSignedCertificate, m_a.certificate)};
        // The expected warning is registered before the call that logs it. Qt Test also fails the
        // test if the message does not come.
        QTest::ignoreMessage(QtWarningMsg, "[KestorTlsTrust] The certificate pins did not come within 2 s; deciding on "
                                           "the pins read before, trusting none not read.");
        // This first question uses up the full wait. The clock starts after it, so it measures
        // only the calls that follow.
        QVERIFY(!Trust::shouldIgnoreSslErrors(url, selfSigned));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!Trust::isPinned(url, m_a.certificate));
        // Asked about as a changed certificate, never as a first use.
        const Trust::StoredPin unread = Trust::storedPin(url);
        QVERIFY(unread.present);
        QVERIFY(!unread.wellFormed);
        Trust::pin(other, m_b.certificate);
        // The store is still blocked, so this answer can only come from memory.
        QVERIFY(Trust::isPinned(other, m_b.certificate));
        // Had any call since the clock started waited for the store again, at least 2000 ms would
        // have passed.
        QVERIFY2(clock.elapsed() < kWaitMs, qPrintable(QString::number(clock.elapsed())));

        gate->release(1000);
        // The worker reads the store in its own time after the release, so the old pin is polled
        // for and not expected at once.
        QTRY_VERIFY_WITH_TIMEOUT(Trust::isPinned(url, m_a.certificate), 60000);
        // The pin for the second server is still on its way to the store. Reading the settings
        // before this returns could find no entry.
        QVERIFY(Trust::finishPinWrites(60000));
        Trust::setPinStoreForTest({});
        // Reads the settings directly, since isPinned could answer from memory and would not prove
        // that the pin was saved.
        std::unique_ptr<QSettings> s(settingsStore());
        QCOMPARE(s->value(Trust::settingsKey(other)).toString(), Trust::fingerprint(m_b.certificate));
    }

    // A settings file that cannot be read holds no fewer pins for it: a pinned gateway is never
    // asked about as a first use.
    void anUnreadablePinStoreIsNoStoreWithoutPins()
    {
        const QUrl url(QStringLiteral("https://gw.plant:8443"));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString asFolder = dir.filePath(QStringLiteral("folder.conf"));
        // A folder stands where the settings file should be, so the store opens but its contents
        // cannot be read.
        QVERIFY(QDir().mkpath(asFolder));
        const auto restore = qScopeGuard([] { Trust::setPinStoreForTest({}); });
        // The long wait makes sure that the failed read decides the result and not the end of the
        // wait.
        Trust::setPinStoreForTest([asFolder] { return new QSettings(asFolder, QSettings::IniFormat); }, 60000);
        QTest::ignoreMessage(QtWarningMsg, "[KestorTlsTrust] Could not read the certificate pins (the settings "
                                           "file is unreadable or damaged); trusting none not read before.");
        const Trust::StoredPin pin = Trust::storedPin(url);
        // Present but not well formed is the same answer as for a damaged entry, and leads to the
        // changed-certificate question.
        QVERIFY(pin.present);
        QVERIFY(!pin.wellFormed);
    }

    // A store that answers late, within the wait: the handshake's question waits for it and is
    // decided on what it read (nothing else of that store is known).
    void aSlowPinStoreIsWaitedFor()
    {
        const QUrl url(QStringLiteral("https://gw.plant:8443"));
        Trust::pin(url, m_a.certificate);
        // Two semaphores fix the order: the worker reports through the first that it has begun to
        // open the store, and stays at the second until it is let go.
        auto reached = std::make_shared<QSemaphore>(0);
        auto gate = std::make_shared<QSemaphore>(0);
        const auto restore = qScopeGuard([gate] {
            gate->release(1000);
            Trust::setPinStoreForTest({});
        });
        // With two minutes to wait, the read ends well before the limit and the answer rests on
        // what was read.
        Trust::setPinStoreForTest(
            [reached, gate] {
                reached->release();
                gate->acquire();
                return settingsStore();
            },
            120000);
        // Let go only once the read is under way on the worker.
        std::thread late([reached, gate] {
            reached->acquire();
            gate->release();
        });
        // This call blocks the test's thread until the store answers, so the permit has to come
        // from another thread.
        const bool pinned = Trust::shouldIgnoreSslErrors(url, {QSslError(QSslError::SelfSignedCertificate, m_a.certificate)});
        // Joined before the check, because a failing QVERIFY returns at once and destroying a
        // thread that can still be joined ends the program.
        late.join();
        QVERIFY(pinned);
    }

    void plainHttpAndProbeFailures()
    {
        DialogAnswerer none({QString()});
        // Plain HTTP has no certificate to judge, so there is nothing to ask and the answer is
        // yes.
        QVERIFY(Trust::ensureTrusted(nullptr, QUrl(QStringLiteral("http://gw")), m_a.certificate));
        // QUrl turns the scheme into lower case, so HTTP and http are treated alike.
        QVERIFY(Trust::probeAndEnsureTrusted(nullptr, QUrl(QStringLiteral("HTTP://gw"))));
        QTest::ignoreMessage(QtWarningMsg, "[KestorTlsTrust] Certificate probe of https://gw failed — deferring to the connect flow.");
        // A null certificate stands for a failed probe. The answer is yes, but nothing is pinned:
        // the connection's own TLS errors are judged later.
        QVERIFY(Trust::ensureTrusted(nullptr, QUrl(QStringLiteral("https://gw")), QSslCertificate()));
        // The URL may carry the gateway's text: it goes into the line cut short.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[KestorTlsTrust\\] Certificate probe of https://gw/a{1,500}\u2026 failed")));
        QVERIFY(Trust::ensureTrusted(nullptr, QUrl(QStringLiteral("https://gw/") + QString(5000, QLatin1Char('a'))),
                                     QSslCertificate()));
        QVERIFY(none.seen.isEmpty());

        QNetworkAccessManager manager;
        // Declared after the manager, so the reply is destroyed first; the other way round the
        // manager would delete it as its child and the pointer would delete it again.
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:1/x")))));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Rejecting TLS connection to https://127.0.0.1:1/x .* First error: \\(none\\)$")));
        // Called by hand with an empty list: onSslErrors must still log its line, with "(none)"
        // where the first error would stand.
        Trust::onSslErrors(reply.get(), {});

        // A URL that carries the gateway's text goes into the line cut short.
        std::unique_ptr<QNetworkReply> browse(manager.get(QNetworkRequest(
            QUrl(QStringLiteral("https://127.0.0.1:1/api/tags/browse?path=") + QString(100000, QLatin1Char('a'))))));
        // The range allows for the address in front of the letters, which uses up part of the
        // room. The path is 100000 letters long, so an uncut line would not match.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^\\[KestorTlsTrust\\] Rejecting TLS connection to https://127.0.0.1:1/api/tags/browse\\?path=a{400,500}… — ")));
        Trust::onSslErrors(browse.get(), {});
    }

    void loopback_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("localhost") << "LocalHost" << true;
        QTest::newRow("sub.localhost") << "designer.localhost" << true;
        // The whole 127 network is loopback, not only 127.0.0.1.
        QTest::newRow("127/8") << "127.8.9.10" << true;
        QTest::newRow("ipv6") << "::1" << true;
        QTest::newRow("ipv6 brackets") << "[::1]" << true;
        QTest::newRow("lan") << "10.0.0.5" << false;
        QTest::newRow("name") << "gw.plant" << false;
        // Judged by the name alone: localhost counts as the last label, as in designer.localhost,
        // and not as the first one of another domain.
        QTest::newRow("resolves to loopback") << "localhost.example" << false;
    }

    void loopback()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(Trust::isLoopbackHost(host), loopback);
    }

    void passwordGuard()
    {
        QNetworkAccessManager manager;
        DialogAnswerer none({QString()});
        // A password that stays on this machine, or that travels encrypted, needs no question.
        QVERIFY(Trust::confirmPlainHttpPassword(nullptr, QUrl(QStringLiteral("http://127.0.0.1:8080"))));
        QVERIFY(Trust::confirmPlainHttpPassword(nullptr, QUrl(QStringLiteral("https://gw.plant"))));
        QVERIFY(none.seen.isEmpty());

        DialogAnswerer cancel({QString()});
        // Declining returns no reply, which tells the caller that nothing was sent.
        QVERIFY(!Trust::postWithPasswordGuard(nullptr, &manager, QNetworkRequest(QUrl(QStringLiteral("http://gw.plant:8080/api/auth/login"))), "{}"));
        QCOMPARE(cancel.seen.size(), 1);
        QCOMPARE(cancel.seen[0].title, QStringLiteral("Send password without encryption?"));
        QVERIFY(cancel.seen[0].text.startsWith(QStringLiteral("gw.plant:8080 is connected over plain HTTP.")));
        // Without a manager nothing can be posted, so the result is null even for an encrypted
        // address.
        QVERIFY(!Trust::postWithPasswordGuard(nullptr, nullptr, QNetworkRequest(QUrl(QStringLiteral("https://gw"))), "{}"));
        // An IPv6 address stands in brackets before its port, or it reads as another address.
        DialogAnswerer ipv6({QString()});
        QVERIFY(!Trust::postWithPasswordGuard(nullptr, &manager, QNetworkRequest(QUrl(QStringLiteral("http://[fe80::1]:8080/api/auth/login"))), "{}"));
        QVERIFY2(ipv6.seen.value(0).text.startsWith(QStringLiteral("[fe80::1]:8080 is connected over plain HTTP.")),
                 qPrintable(ipv6.seen.value(0).text));

        DialogAnswerer send({QStringLiteral("Send password anyway")});
        std::unique_ptr<QNetworkReply> reply(Trust::postWithPasswordGuard(
            nullptr, &manager, QNetworkRequest(QUrl(QStringLiteral("http://gw.plant/api/auth/login"))), "{}"));
        QVERIFY(reply);
        // The URL gives no port here, so the question names the host alone.
        QVERIFY(send.seen.value(0).text.startsWith(QStringLiteral("gw.plant is connected")));
        reply->abort();
    }

    // The non-waiting guard: the question comes up at the test's own loop level, Yes posts,
    // Cancel posts nothing, and an asker that went while asked hears nothing and sends nothing.
    void passwordGuardLater()
    {
        QNetworkAccessManager manager;
        const QNetworkRequest plain(QUrl(QStringLiteral("http://gw.plant:8080/api/auth/login")));
        // A box run with exec() would be met one level deeper. Equal levels further down show that
        // the question does not hold its caller in a loop of its own.
        const int ownLevel = QThread::currentThread()->loopLevel();
        // Counts the calls as well as keeping the reply, so that an answer delivered twice is
        // noticed.
        struct Heard {
            int calls = 0;
            QNetworkReply *reply = nullptr;
        };
        // The callback writes into the Heard it was given by reference, so that object has to live
        // as long as an answer can still arrive.
        auto listen = [](Heard &heard) {
            return [&heard](QNetworkReply *reply) {
                ++heard.calls;
                heard.reply = reply;
            };
        };
        // A manager is the parent of the replies it creates, so its children are the requests sent
        // and not yet deleted.
        auto posted = [&manager] { return manager.findChildren<QNetworkReply *>().size(); };

        {
            QObject context;
            Heard heard;
            DialogAnswerer cancel({QString()});
            QVERIFY(Trust::postWithPasswordGuardLater(nullptr, &context, &manager, plain, "{}", listen(heard)));
            // The call returns before there is an answer; the callback comes later, from the event
            // loop.
            QCOMPARE(heard.calls, 0);
            QTRY_COMPARE_WITH_TIMEOUT(heard.calls, 1, 20000);
            QCOMPARE(heard.reply, nullptr);
            QCOMPARE(posted(), 0);
            QCOMPARE(cancel.seen.size(), 1);
            QCOMPARE(cancel.seen[0].title, QStringLiteral("Send password without encryption?"));
            QVERIFY(cancel.seen[0].text.startsWith(QStringLiteral("gw.plant:8080 is connected over plain HTTP.")));
            QCOMPARE(cancel.seen[0].loopLevel, ownLevel);
        }
        {
            QObject context;
            Heard heard;
            DialogAnswerer send({QStringLiteral("Send password anyway")});
            QVERIFY(Trust::postWithPasswordGuardLater(nullptr, &context, &manager, plain, "{\"password\":\"p\"}",
                                                      listen(heard)));
            QTRY_COMPARE_WITH_TIMEOUT(heard.calls, 1, 20000);
            QVERIFY(heard.reply);
            QCOMPARE(heard.reply->operation(), QNetworkAccessManager::PostOperation);
            QCOMPARE(heard.reply->url(), plain.url());
            QCOMPARE(send.seen.value(0).loopLevel, ownLevel);
            // Ends the request and removes the reply, so that posted() starts from 0 again in the
            // blocks below.
            heard.reply->abort();
            delete heard.reply;
        }
        {
            // Nothing to ask for a loopback or an encrypted address, and no manager sends nothing;
            // the answer still comes from the event loop.
            QObject context;
            Heard local;
            Heard none;
            DialogAnswerer unasked({QString()});
            // A null result means that no box was opened, not that nothing was sent: the loopback
            // request goes out and its reply arrives through the callback.
            QVERIFY(!Trust::postWithPasswordGuardLater(
                nullptr, &context, &manager, QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:9/api/auth/login"))),
                "{}", listen(local)));
            QVERIFY(!Trust::postWithPasswordGuardLater(nullptr, &context, nullptr, plain, "{}", listen(none)));
            // Even with nothing to ask, the callback must not run inside the call, so callers meet
            // one order of events in both cases.
            QCOMPARE(local.calls + none.calls, 0);
            QTRY_COMPARE_WITH_TIMEOUT(local.calls + none.calls, 2, 20000);
            QVERIFY(local.reply);
            QCOMPARE(none.reply, nullptr);
            QVERIFY(unasked.seen.isEmpty());
            local.reply->abort();
            delete local.reply;
        }
        {
            // The asker goes while the question is up: the answer reaches no one and posts nothing.
            Heard heard;
            auto context = std::make_unique<QObject>();
            // The box deletes itself once answered. QPointer turns null then, so the test can wait
            // for that without touching a dead object.
            QPointer<QMessageBox> box =
                Trust::postWithPasswordGuardLater(nullptr, context.get(), &manager, plain, "{}", listen(heard));
            QVERIFY(box);
            // The box has no parent window, so it outlives its asker and can still be answered.
            context.reset();
            DialogAnswerer send({QStringLiteral("Send password anyway")});
            QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 20000);
            QCOMPARE(send.seen.size(), 1);
            QCOMPARE(heard.calls, 0);
            QCOMPARE(posted(), 0);
        }
        {
            // The window it was asked over is deleted: the box goes with it, unanswered.
            Heard heard;
            auto window = std::make_unique<QWidget>();
            window->show();
            QPointer<QMessageBox> box =
                Trust::postWithPasswordGuardLater(window.get(), window.get(), &manager, plain, "{}", listen(heard));
            QVERIFY(box);
            QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 20000);
            // The box is a child of the window and is destroyed within this call, which is why the
            // next check needs no waiting.
            window.reset();
            QVERIFY(box.isNull());
            // Gives a queued callback the chance to arrive. The asker was this same window, so
            // none may be heard.
            QCoreApplication::processEvents();
            QCOMPARE(heard.calls, 0);
            QCOMPARE(posted(), 0);
        }
        {
            // The window it was asked over closes first: a late Yes sends nothing, and is heard
            // as declined, so the request it was for ends.
            Heard heard;
            QWidget window;
            window.show();
            QPointer<QMessageBox> box =
                Trust::postWithPasswordGuardLater(&window, &window, &manager, plain, "{}", listen(heard));
            QVERIFY(box);
            QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 20000);
            window.hide();
            // Hiding the window leaves the box and its buttons in existence, so Yes can still be
            // clicked.
            box->button(QMessageBox::Yes)->click();
            QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 20000);
            QCOMPARE(heard.calls, 1);
            QCOMPARE(heard.reply, nullptr);
            QCOMPARE(posted(), 0);
        }
    }

    // The window a question was asked over goes before the answer while the one who asked stays:
    // it hears declined (untrusted) once, from the event loop, and nothing is sent or pinned.
    void aQuestionOverAWindowThatGoesIsDeclined_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("deleted");
        // Three questions and two ways for the window to go make six rows. "refusal" is the box
        // for an expired certificate.
        for (const char *question : {"password", "trust", "refusal"}) {
            QTest::addRow("%s, window closed, then Yes", question) << QString::fromLatin1(question) << false;
            QTest::addRow("%s, window deleted", question) << QString::fromLatin1(question) << true;
        }
    }

    void aQuestionOverAWindowThatGoesIsDeclined()
    {
        QFETCH(QString, question);
        QFETCH(bool, deleted);
        QNetworkAccessManager manager;
        // The asker is a separate object from the window and outlives it, so unlike an asker that
        // is gone it must be told the outcome.
        QObject context;
        auto window = std::make_unique<QWidget>();
        window->show();
        int calls = 0;
        // Starts as true, so that only a callback that declines can make the check at the end
        // pass.
        bool yes = true;
        QPointer<QMessageBox> box;
        const QUrl https(QStringLiteral("https://gw.plant:8443"));
        if (question == QLatin1String("password")) {
            box = Trust::postWithPasswordGuardLater(window.get(), &context, &manager,
                                                    QNetworkRequest(QUrl(QStringLiteral("http://gw.plant:8080/api/x"))),
                                                    "{\"password\":\"p\"}", [&](QNetworkReply *reply) {
                                                        ++calls;
                                                        yes = reply != nullptr;
                                                    });
        } else {
            // The valid certificate brings up a question with Yes, the expired one a notice with
            // only OK.
            const QSslCertificate &certificate = question == QLatin1String("trust") ? m_a.certificate : m_expired.certificate;
            box = Trust::confirmTrustLater(window.get(), &context, https, certificate, [&](bool trusted) {
                ++calls;
                yes = trusted;
            });
        }
        QVERIFY(box);
        // The box is shown from the event loop, so the window may go only after it is on screen.
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 20000);
        if (deleted) {
            window.reset();
            QVERIFY(box.isNull());
            // The decline must not be delivered from inside the window's destruction, where the
            // callback could reach objects half taken down.
            QCOMPARE(calls, 0);
        } else {
            window->hide();
            // button() returns null for a button the box does not have, which sends the refusal
            // row to OK.
            if (QAbstractButton *answer = box->button(QMessageBox::Yes))
                answer->click();
            else
                box->button(QMessageBox::Ok)->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
        QVERIFY(!yes);
        QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 20000);
        // One more pass through the events, so that a second delivery of the answer would show in
        // the count below.
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        QCOMPARE(manager.findChildren<QNetworkReply *>().size(), 0);
    }
};

UIKIT_TEST(TestTlsTrust)

} // namespace tlstrust
#include "TestTlsTrust.moc"

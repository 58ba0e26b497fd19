/*
 * Runs a real gateway process with TLS on loopback and checks when its certificate is refused,
 * asked about or accepted. Gateway writes a project file into a temporary directory, starts the
 * process and waits for its ready line; the tests then send requests through getStatus and answer
 * the trust dialogs through a DialogAnswerer. That answerer must exist before the probe it serves,
 * because the probe returns only once the question is settled. The pinned fingerprint is the state
 * that links the steps: a probe stores it, and later requests, probes and the WebSocket are judged
 * by it.
 */
#include "TestPaths.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "ostrel/shell/GatewayCard.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/trust/GatewayTrustCheck.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWidget>

#include <memory>

namespace gatewaytrust {

using namespace ostrel::tessan;
namespace Trust = ostrel::tessan::KestorTlsTrust;

namespace {

// The real gateway on loopback ports, in a data directory of its own.
class Gateway
{
public:
    // With a certificate given, the gateway serves it (and the chain its file holds) instead of its own.
    explicit Gateway(const TestCertificate *served = nullptr)
        : m_port(freeTcpPort())
        , m_httpsPort(freeTcpPort())
    {
        // Opening a file for writing does not create missing directories, so dist has to exist
        // first.
        QDir(m_dir.path()).mkpath(QStringLiteral("dist"));
        QFile index(m_dir.filePath(QStringLiteral("dist/index.html")));
        index.open(QIODevice::WriteOnly);
        index.write("<!doctype html><title>HMI</title>");
        QJsonObject kestor{{QStringLiteral("bindAddress"), QStringLiteral("127.0.0.1")},
                           {QStringLiteral("port"), m_port},
                           {QStringLiteral("httpsPort"), m_httpsPort}};
        if (served) {
            kestor.insert(QStringLiteral("tlsCertPath"), served->certPath);
            kestor.insert(QStringLiteral("tlsKeyPath"), served->keyPath);
        }
        QFile project(m_dir.filePath(QStringLiteral("ostrel_project.json")));
        // Both files are closed by their destructors when the constructor ends, so their full
        // content is on disk before start() can run.
        project.open(QIODevice::WriteOnly);
        project.write(QJsonDocument(QJsonObject{{QStringLiteral("kestor"), kestor}}).toJson());
    }

    // Stopping here ends the process while its data directory still exists, since members are
    // destroyed only after this body.
    ~Gateway() { stop(); }

    // Can be called again after stop(), which gives a second run on the same ports and data
    // directory. Returns false when the process ends early or stays without the ready line for 60
    // s, and prints the collected output then.
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Overrides values inherited from the environment the tests run in, so a developer's own
        // log, project or web paths do not reach this gateway.
        env.insert(QStringLiteral("OSTREL_LOG_PATH"), QString());
        env.insert(QStringLiteral("OSTREL_PROJECT"), QString());
        env.insert(QStringLiteral("OSTREL_WEB_DIST"), QString());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Output of an earlier run has to go: its ready line would make a restart succeed before
        // the new process is listening.
        m_output.clear();
        killWithTestProcess(m_process);
        m_process.start(kestorBinary(), {QStringLiteral("--data-dir"), m_dir.path(), QStringLiteral("--web-dist"),
                                         m_dir.filePath(QStringLiteral("dist"))});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            if (m_process.waitForReadyRead(200))
                m_output += m_process.readAll();
            // Searches everything collected so far, because the line can arrive split over two
            // reads.
            if (m_output.contains("Controllers activated"))
                return true;
            // Checked after the output, so a process that has died ends the wait at once instead
            // of using up the 60 s.
            if (m_process.state() == QProcess::NotRunning)
                break;
        }
        qWarning("gateway did not start:\n%s", m_output.constData());
        return false;
    }

    void stop()
    {
        // Makes a second call harmless, as when a test stops the gateway itself and the destructor
        // follows.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // A process that does not react to the polite request within 20 s is killed, so it cannot
        // hold up the run or keep its ports.
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // A new certificate at the next start, as after the administrator replaced it.
    void dropCertificate() { QDir(m_dir.filePath(QStringLiteral("certs"))).removeRecursively(); }

    QUrl httpsUrl() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_httpsPort)); }

private:
    // Declared first and so destroyed last, after the QProcess that works in this directory.
    QTemporaryDir m_dir;
    // Chosen once per object, so a restart keeps the address and the stored pin is compared with
    // the new certificate.
    quint16 m_port;
    quint16 m_httpsPort;
    QProcess m_process;
    QByteArray m_output;
};

// GET through a manager that carries the trust; returns the HTTP status, 0 for a failed request.
int getStatus(const QUrl &url)
{
    // A new manager for each call means no open connection from an earlier request is reused, so
    // each call goes through its own handshake.
    QNetworkAccessManager manager;
    Trust::attach(&manager);
    QNetworkRequest request(url);
    // Shorter than the 30 s wait below, so a stalled transfer ends as a failed request with 0. The
    // -1 is left for a reply that never finishes.
    request.setTransferTimeout(10000);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy done(reply.get(), &QNetworkReply::finished);
    if (!done.wait(30000))
        return -1;
    // A request that failed before any HTTP answer has no status attribute, and the invalid
    // QVariant converts to 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

class ProbeCard : public ostrel::shell::GatewayCard
{
public:
    using GatewayCard::GatewayCard;

protected:
    // Does nothing on a change, as the test polls health() instead.
    void onHealthChanged() override {}
};

} // namespace

class TestGatewayTrust : public QObject
{
    Q_OBJECT

private slots:
    void firstUseAsksThenThePinHoldsUntilTheCertificateChanges()
    {
        Gateway gateway;
        QVERIFY(gateway.start());
        QUrl health = gateway.httpsUrl();
        health.setPath(QStringLiteral("/health/ready"));

        // Not trusted yet: the request fails, the card still sees a TLS gateway.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[KestorTlsTrust\\] Rejecting TLS connection to")));
        QCOMPARE(getStatus(health), 0);
        QNetworkAccessManager cardManager;
        Trust::attach(&cardManager);
        // Has to be registered before the probe starts. Each registration covers one message, and
        // the test fails if that message never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[KestorTlsTrust\\] Rejecting TLS connection to")));
        ProbeCard card(&cardManager);
        card.probeHealth(gateway.httpsUrl().toString());
        QTRY_COMPARE_WITH_TIMEOUT(card.health(), ostrel::shell::GatewayHealth::Online, 30000);

        // The doubled ampersand is how Qt writes a literal one in a button text; a single one
        // would mark a shortcut key.
        DialogAnswerer first({QStringLiteral("Trust && Connect")});
        QVERIFY(Trust::probeAndEnsureTrusted(nullptr, gateway.httpsUrl()));
        QCOMPARE(first.seen.size(), 1);
        QCOMPARE(first.seen[0].title, QStringLiteral("Trust Kestor server?"));
        // Kept for the rest of the test: the dialog must have shown this fingerprint, and the
        // later steps compare against it.
        const QString pinned = Trust::pinnedFingerprint(gateway.httpsUrl());
        QVERIFY(first.seen[0].informative.endsWith(pinned));
        const int status = getStatus(health);
        // Readiness is not the point here. Either status proves that the handshake was accepted
        // and HTTP was answered.
        QVERIFY2(status == 200 || status == 503, qPrintable(QString::number(status)));

        // A second run trusts the pin without asking.
        DialogAnswerer second({QString()});
        QVERIFY(Trust::probeAndEnsureTrusted(nullptr, gateway.httpsUrl()));
        QVERIFY(second.seen.isEmpty());

        // A regenerated certificate: rejected until the user passes the CHANGED dialog.
        gateway.stop();
        // The gateway is stopped first, so the new certificate is made by the next start and
        // served from then on.
        gateway.dropCertificate();
        QVERIFY(gateway.start());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[KestorTlsTrust\\] Rejecting TLS connection to")));
        QCOMPARE(getStatus(health), 0);
        DialogAnswerer declined({QString()});
        QVERIFY(!Trust::probeAndEnsureTrusted(nullptr, gateway.httpsUrl()));
        // value(0) yields a default entry when no dialog came, so the comparison fails cleanly
        // where an index would be out of range.
        QCOMPARE(declined.seen.value(0).title, QStringLiteral("Kestor server certificate CHANGED"));
        QVERIFY(declined.seen.value(0).text.endsWith(pinned));
        // Declining must leave the old pin in place, or the changed certificate would no longer be
        // noticed.
        QCOMPARE(Trust::pinnedFingerprint(gateway.httpsUrl()), pinned);

        DialogAnswerer accepted({QStringLiteral("Trust && Connect")});
        QVERIFY(Trust::probeAndEnsureTrusted(nullptr, gateway.httpsUrl()));
        // Accepting replaces the pin, and the request after it shows that the new certificate is
        // now let through.
        QVERIFY(Trust::pinnedFingerprint(gateway.httpsUrl()) != pinned);
        const int after = getStatus(health);
        QVERIFY2(after == 200 || after == 503, qPrintable(QString::number(after)));
    }

    // A certificate from a private authority, sent with the authority's own: the handshake's only
    // complaint names the authority's certificate, while the one trusted is the server's own.
    void aPrivatelyIssuedCertificateHoldsOnceTrusted()
    {
        // Declared before the gateway so that it outlives it: the project file holds only paths to
        // the certificate and key in here.
        QTemporaryDir dir;
        const TestCertificate authority = makeCertificate(dir, QStringLiteral("authority"), QStringLiteral("Plant CA"));
        const TestCertificate issued = makeIssuedCertificate(dir, QStringLiteral("gateway"), authority);
        // Ends the test here if the certificate could not be made, rather than later as a gateway
        // that does not start.
        QVERIFY(!issued.certificate.isNull());
        Gateway gateway(&issued);
        QVERIFY(gateway.start());
        QUrl health = gateway.httpsUrl();
        health.setPath(QStringLiteral("/health/ready"));

        // The connection editor's check: the health route first, then the question.
        QWidget window;
        GatewayTrustCheck check(&window);
        QSignalSpy finished(&check, &GatewayTrustCheck::finished);
        DialogAnswerer trust({QStringLiteral("Trust && Connect")});
        check.start(gateway.httpsUrl(), 4000, true);
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).value<GatewayTrustCheck::Outcome>(), GatewayTrustCheck::Outcome::Trusted);
        QCOMPARE(trust.seen.size(), 1);
        // The pin is the fingerprint of the issued certificate, not of the authority's that came
        // with it.
        QCOMPARE(Trust::pinnedFingerprint(gateway.httpsUrl()), Trust::fingerprint(issued.certificate));
        const int status = getStatus(health);
        QVERIFY2(status == 200 || status == 503, qPrintable(QString::number(status)));

        // The designer's tag WebSocket carries the same rule.
        QUrl tags = gateway.httpsUrl();
        // Only scheme and path differ from the HTTPS address. Host and port stay the same, so the
        // trust just given applies here too.
        tags.setScheme(QStringLiteral("wss"));
        tags.setPath(QStringLiteral("/ws/tags"));
        QWebSocket socket;
        // Attached before open(), because the handshake that needs the rule begins there.
        Trust::attach(&socket);
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy failed(&socket, &QWebSocket::errorOccurred);
        socket.open(tags);
        // Waits for either ending, so a refused connection fails at once with the socket's error
        // text instead of after 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty() || !failed.isEmpty(), 30000);
        QVERIFY2(!connected.isEmpty(), qPrintable(socket.errorString()));
    }

    // A probe let through to the connect flow is logged with its URL, which may carry the
    // gateway's text, cut short.
    void aProbeLetThroughIsLoggedCut()
    {
        // No server is started on this port, so the probe has nothing to connect to and fails.
        const quint16 closed = freeTcpPort();
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/").arg(closed) + QString(5000, QLatin1Char('a')));
        QWidget window;
        GatewayTrustCheck check(&window);
        QSignalSpy finished(&check, &GatewayTrustCheck::finished);
        // This is the real check of the log text. The path has 5000 letters, but the pattern
        // allows at most 500 before the ellipsis, so an uncut URL would not match and the test
        // would fail.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[KestorTlsTrust\\] Certificate probe of https://127\\.0\\.0\\.1:\\d+/a{1,500}\u2026 failed")));
        check.start(url, 4000, false, true);
        QVERIFY(finished.wait(30000));
        // A probe that could not reach the server ends as Unchecked, which is distinct from
        // Trusted.
        QCOMPARE(finished.at(0).at(0).value<GatewayTrustCheck::Outcome>(), GatewayTrustCheck::Outcome::Unchecked);
    }
};

UIKIT_TEST(TestGatewayTrust)

} // namespace gatewaytrust
#include "TestGatewayTrust.moc"

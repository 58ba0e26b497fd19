#include "KioskFixture.h"
#include "TestRegistry.h"

#include "GatewayClients.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace gatewayclients {

using namespace ostrel::oculan;
using ostrel::shell::GatewayHealth;

namespace {

// Answers the health probe with a ready status and then a body that never ends: a trickle that
// keeps the line just busy enough, or a flood (that turns to a trickle after 64 MiB, so an
// unbounded reader cannot take the machine's memory).
class EndlessAnswer : public QObject
{
public:
    explicit EndlessAnswer(bool flood)
        : m_flood(flood)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->property("answered").toBool() || !socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->setProperty("answered", true);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
                });
                m_sockets.append(socket);
            }
        });
        connect(&m_feed, &QTimer::timeout, this, [this] {
            const bool flooding = m_flood && m_sent < (qint64(64) << 20);
            for (QTcpSocket *socket : std::as_const(m_sockets)) {
                if (!socket || !socket->property("answered").toBool() || socket->bytesToWrite() > (1 << 20))
                    continue;
                m_sent += socket->write(flooding ? QByteArray(64 * 1024, 'x') : QByteArray("x"));
            }
            m_feed.setInterval(flooding ? 0 : 200);
        });
        m_feed.start(flood ? 0 : 200);
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    QTimer m_feed;
    QList<QPointer<QTcpSocket>> m_sockets;
    bool m_flood = false;
    qint64 m_sent = 0;
};

} // namespace

class TestGatewayClients : public QObject
{
    Q_OBJECT

private slots:
    void projectDocumentGivesBrandAndKioskSettings_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("brandKit");
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("logo");
        QTest::addColumn<bool>("arrow");
        QTest::addColumn<QString>("problem");
        QTest::newRow("full") << QByteArray(R"({"brandKit": {"chromeTheme": " Night ", "logo": "plant logo.svg"}, "oculan": {"showExitArrow": false}})")
                              << true << 1 << "plant logo.svg" << false << QString();
        QTest::newRow("folder in logo") << QByteArray(R"({"brandKit": {"logo": "../secrets.png"}})") << true << -1 << QString() << true << QString();
        QTest::newRow("dot first") << QByteArray(R"({"brandKit": {"logo": ".hidden.png"}})") << true << -1 << QString() << true << QString();
        QTest::newRow("bitmap") << QByteArray(R"({"brandKit": {"logo": "logo.bmp", "chromeTheme": 3}})") << true << -1 << QString() << true << QString();
        QTest::newRow("arrow text") << QByteArray(R"({"oculan": {"showExitArrow": "no"}})") << false << -1 << QString() << true
                                    << "\"oculan.showExitArrow\" is not true or false";
        QTest::newRow("oculan null") << QByteArray(R"({"oculan": null})") << false << -1 << QString() << true
                                     << "\"oculan\" is null, not an object";
        QTest::newRow("not json") << QByteArray("<html>") << false << -1 << QString() << true
                                  << "the project document is not a JSON object";
    }

    void projectDocumentGivesBrandAndKioskSettings()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, problem);
        if (!problem.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[Oculan] Ignoring the project's exit arrow setting (%1); "
                                                                         "showing the exit arrow.").arg(problem)));
        const ProjectBrand brand = parseProjectBrand(body);
        const OculanProjectSettings settings = parseOculanProjectSettings(body);
        QTEST(brand.hasBrandKit, "brandKit");
        QTEST(brand.chromeTheme ? int(*brand.chromeTheme) : -1, "theme");
        QTEST(brand.logo, "logo");
        QTEST(settings.showExitArrow, "arrow");
        QCOMPARE(settings.problem, problem);
    }

    void probeCountsATlsAnswerOnlyWithThePinnedCertificate()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        GatewayProbeClient probe;
        QSignalSpy results(&probe, &GatewayProbeClient::result);
        QSignalSpy untrusted(&probe, &GatewayProbeClient::untrustedCertificate);
        probe.probeReady(QUrl(QStringLiteral("https://")));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0][0].value<GatewayHealth>(), GatewayHealth::Offline);

        probe.probeReady(gateway.httpUrl());
        QVERIFY(results.wait(10000));
        QCOMPARE(results.last()[0].value<GatewayHealth>(), GatewayHealth::Online);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[KestorTlsTrust\\] Rejecting TLS connection to")));
        probe.probeReady(gateway.httpsUrl());
        QVERIFY(results.wait(10000));
        QCOMPARE(results.last()[0].value<GatewayHealth>(), GatewayHealth::Offline);
        QCOMPARE(untrusted.size(), 1);
        const QSslCertificate certificate = untrusted[0][0].value<QSslCertificate>();
        QVERIFY(!certificate.isNull());

        ostrel::tessan::KestorTlsTrust::pin(gateway.httpsUrl(), certificate);
        probe.probeReady(gateway.httpsUrl());
        QVERIFY(results.wait(10000));
        QCOMPARE(results.last()[0].value<GatewayHealth>(), GatewayHealth::Online);
        QCOMPARE(untrusted.size(), 1);
    }

    void probeEndsWhenTheAnswerNeverDoes_data()
    {
        QTest::addColumn<bool>("flood");
        QTest::newRow("trickle") << false;
        QTest::newRow("flood") << true;
    }

    void probeEndsWhenTheAnswerNeverDoes()
    {
        QFETCH(bool, flood);
        EndlessAnswer answer(flood);
        QVERIFY(answer.listen());
        GatewayProbeClient probe;
        QSignalSpy results(&probe, &GatewayProbeClient::result);
        probe.probeReady(answer.url());
        QVERIFY(probe.isBusy());
        QVERIFY(results.wait(30000));
        QVERIFY(!probe.isBusy());
        // Free again: the next probe is really sent.
        probe.probeReady(answer.url());
        QVERIFY(probe.isBusy());
    }

    // A pending page check or project read sends nothing new, so a trickling answer must end too.
    void pageCheckAndProjectReadEndWhenTheAnswerNeverDoes_data()
    {
        QTest::addColumn<bool>("pageCheck");
        QTest::newRow("page check") << true;
        QTest::newRow("project document") << false;
    }

    void pageCheckAndProjectReadEndWhenTheAnswerNeverDoes()
    {
        QFETCH(bool, pageCheck);
        EndlessAnswer answer(false);
        QVERIFY(answer.listen());
        HmiPageClient check;
        ProjectBrandClient brand;
        QSignalSpy checked(&check, &HmiPageClient::result);
        QSignalSpy failed(&brand, &ProjectBrandClient::failed);
        if (pageCheck) {
            check.check(answer.url());
            QVERIFY(check.isBusy());
            QVERIFY(checked.wait(60000));
            QVERIFY(!check.isBusy());
        } else {
            brand.fetch(answer.url(), QStringLiteral("Line 1"), true);
            QVERIFY(brand.isPending());
            QVERIFY(failed.wait(60000));
            QVERIFY(!brand.isPending());
        }
    }

    void projectListAndDocumentComeFromTheGateway()
    {
        KioskGateway gateway;
        ProjectListClient list;
        QSignalSpy failed(&list, &ProjectListClient::failed);
        list.fetch(QUrl());
        QCOMPARE(failed.last()[0].toString(), QStringLiteral("Enter a gateway address first."));
        list.fetch(gateway.httpUrl()); // not started
        QVERIFY(failed.wait(10000));
        QVERIFY2(failed.last()[0].toString().startsWith(QStringLiteral("Could not reach 127.0.0.1")),
                 qPrintable(failed.last()[0].toString()));

        QVERIFY(gateway.start());
        QSignalSpy listed(&list, &ProjectListClient::succeeded);
        list.fetch(gateway.httpUrl());
        QVERIFY(listed.wait(10000) || !failed.isEmpty());
        QCOMPARE(listed.size(), 1);

        ProjectBrandClient brand;
        QSignalSpy brandFailed(&brand, &ProjectBrandClient::failed);
        brand.fetch(gateway.httpUrl(), QString(), true);
        QCOMPARE(brandFailed.size(), 1);
        QSignalSpy resolved(&brand, &ProjectBrandClient::oculanSettingsResolved);
        brand.fetch(gateway.httpUrl(), QStringLiteral("No such project"), true);
        QVERIFY(brand.isPending());
        QVERIFY(brandFailed.wait(10000) || !resolved.isEmpty());
        QVERIFY(!brand.isPending());
    }
};

UIKIT_TEST(TestGatewayClients)

} // namespace gatewayclients
#include "TestGatewayClients.moc"

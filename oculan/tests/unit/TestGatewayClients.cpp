#include "KioskFixture.h"
#include "TestRegistry.h"

#include "GatewayClients.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QSignalSpy>
#include <QTest>

namespace gatewayclients {

using namespace ostrel::oculan;
using ostrel::shell::GatewayHealth;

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

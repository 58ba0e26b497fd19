// What "Check for updates…" answers, as a table over the gateway's replies.
#include "TessanTestRegistry.h"

#include "app/UpdateCheck.h"

#include <QTest>

namespace commandrules {

using namespace ostrel::tessan;

class TestCommandRules : public QObject
{
    Q_OBJECT
private slots:
    void versions_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("comparable");
        QTest::addColumn<bool>("newer");
        QTest::newRow("v prefix, trailing zero") << "v2.4" << "2.4.0" << true << false;
        QTest::newRow("capital V") << "V2.5" << "2.4.9" << true << true;
        QTest::newRow("beta suffix") << "2.5-beta" << "2.4.9" << true << true;
        QTest::newRow("older gateway") << "2.4.1" << "2.10" << true << false;
        QTest::newRow("development build") << "2.5.0" << "(development build)" << false << false;
        QTest::newRow("no digits") << "latest" << "2.4" << false << false;
    }
    void versions()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(bool, comparable);
        QFETCH(bool, newer);
        bool readable = !comparable;
        QCOMPARE(isNewerVersion(remote, local, &readable), newer);
        QCOMPARE(readable, comparable);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("transportError");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("text");
        const QByteArray hosted = R"({"tessan":{"linux":{"available":true,"version":"2.5-beta"}}})";
        QTest::newRow("unreachable") << "Connection refused" << 0 << QByteArray() << "linux" << true
                                     << "Can't check for updates — could not reach Kestor:\nConnection refused";
        QTest::newRow("401 is an error, not a sign-in") << "Host requires authentication" << 401 << QByteArray("{}") << "linux"
                                                        << true << "Can't check for updates — Kestor returned an error (HTTP 401).";
        QTest::newRow("not an object") << "" << 200 << QByteArray("[]") << "linux" << true
                                       << "Can't check for updates — Kestor returned an unexpected response.";
        QTest::newRow("unknown system") << "" << 200 << hosted << "unknown" << false
                                        << "Kestor does not have a Tessan installer available to compare against (nothing "
                                           "hosted for \"unknown\").";
        QTest::newRow("no version.txt") << "" << 200 << QByteArray(R"({"tessan":{"mac":{"available":true,"version":""}}})")
                                        << "mac" << false
                                        << "Kestor hosts a Tessan installer, but it has no version.txt — can't compare versions.";
        QTest::newRow("newer, shown as sent") << "" << 200 << hosted << "linux" << false
                                              << "A newer version of Ostrel Tessan is available: 2.5-beta (you have 2.4.9).\n\n"
                                                 "Download it from the KestorHub Downloads section.";
    }
    void answers()
    {
        QFETCH(QString, transportError);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, platform);
        QFETCH(bool, warning);
        QFETCH(QString, text);
        const UpdateCheckAnswer answer = updateCheckAnswer(transportError, status, body, platform, QStringLiteral("2.4.9"));
        QCOMPARE(answer.text, text);
        QCOMPARE(answer.warning, warning);
    }

    void otherAnswersAndKeys()
    {
        const QByteArray hosted = R"({"tessan":{"windows":{"available":true,"version":"v2.4"}}})";
        QCOMPARE(updateCheckAnswer({}, 200, hosted, "windows", "2.4.0").text, QStringLiteral("Ostrel Tessan is up to date (2.4.0)."));
        QCOMPARE(updateCheckAnswer({}, 200, hosted, "windows", designerVersionText({})).text,
                 QStringLiteral("Kestor advertises Tessan v2.4, but this build's version ((development build)) isn't in a "
                                "comparable format — can't tell if it's newer."));
        QCOMPARE(updatePlatformKey("winnt"), QStringLiteral("windows"));
        QCOMPARE(updatePlatformKey("darwin"), QStringLiteral("mac"));
        QCOMPARE(updatePlatformKey("freebsd"), QStringLiteral("unknown"));
    }
};

TESSAN_TEST(TestCommandRules)

} // namespace commandrules
#include "TestCommandRules.moc"

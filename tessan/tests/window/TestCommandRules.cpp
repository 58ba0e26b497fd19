// What "Check for updates…" answers, as a table over the gateway's replies.
#include "TessanTestRegistry.h"
#include "ShownCut.h"

#include "app/UpdateCheck.h"
#include "app/UpdateCheckRequest.h"
#include "clients/GatewayFixture.h"
#include "ondira/SseReplayServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTest>

#include <optional>

namespace commandrules {

using namespace ostrel::tessan;

// Checks the update check on two levels. The tables feed fixed strings to the pure functions
// isNewerVersion, updateCheckAnswer and updatePlatformKey, which need no network; the last test
// sends requestUpdateCheck over HTTP and compares its callback's answer with what
// updateCheckAnswer makes of the same body. Qt Test pairs a slot with its table by the _data
// suffix, so the two must be renamed together.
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
        // A part missing on one side counts as zero: "v2.4" against "2.4.0" is equal, so it is
        // comparable and not newer.
        QTest::newRow("v prefix, trailing zero") << "v2.4" << "2.4.0" << true << false;
        QTest::newRow("capital V") << "V2.5" << "2.4.9" << true << true;
        QTest::newRow("beta suffix") << "2.5-beta" << "2.4.9" << true << true;
        // Parts compare as numbers. As text "2.4.1" would sort after "2.10", since '4' comes after
        // '1'; as numbers 4 is less than 10, so the gateway's version is the older one.
        QTest::newRow("older gateway") << "2.4.1" << "2.10" << true << false;
        // A version that cannot be read gives false for newer as well, so the comparable flag is
        // what tells "not newer" from "cannot tell".
        QTest::newRow("development build") << "2.5.0" << "(development build)" << false << false;
        QTest::newRow("no digits") << "latest" << "2.4" << false << false;
    }
    void versions()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(bool, comparable);
        QFETCH(bool, newer);
        // Starts as the opposite of the expected value, so a comparison that leaves the flag
        // untouched fails the second check.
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
        // Lists linux alone, so the row asking for "unknown" finds no entry although the answer
        // itself is well formed.
        const QByteArray hosted = R"({"tessan":{"linux":{"available":true,"version":"2.5-beta"}}})";
        QTest::newRow("unreachable") << "Connection refused" << 0 << QByteArray() << "linux" << true
                                     << "Can't check for updates — could not reach Kestor:\nConnection refused";
        // A status from the host wins over the transport's text: the expected line names HTTP 401
        // and leaves "Host requires authentication" out, while the row above, with status 0,
        // quotes the transport.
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
        // The suffix is dropped for the comparison (2.5 against 2.4.9) but kept in the text shown,
        // which says 2.5-beta.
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

    // The transport's text and the gateway's version text go into the update box cut.
    void answersShowTheGatewaysTextCut_data()
    {
        QTest::addColumn<QString>("transportError");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("version");
        // Two shapes of excess: 100000 characters without a line break, and 5000 short lines that
        // come to 20000 characters. A limit on length or on lines alone would handle one of them
        // badly.
        const QString longLine(100000, u'v');
        const QString manyLines = QStringLiteral("9.9\n").repeated(5000);
        QTest::newRow("transport, one long line") << longLine << 0 << QString();
        QTest::newRow("transport, many lines") << manyLines << 0 << QString();
        QTest::newRow("version, one long line") << QString() << 200 << longLine;
        // The leading "9.9." gives this version numbers above 2.4.9, so it takes the "newer"
        // wording; the row before has no digits and takes another.
        QTest::newRow("newer version, one long line") << QString() << 200 << (QStringLiteral("9.9.") + longLine);
        QTest::newRow("version, many lines") << QString() << 200 << manyLines;
    }
    void answersShowTheGatewaysTextCut()
    {
        QFETCH(QString, transportError);
        QFETCH(int, status);
        QFETCH(QString, version);
        const QJsonObject hosted{{"tessan", QJsonObject{{"linux", QJsonObject{{"available", true}, {"version", version}}}}}};
        const UpdateCheckAnswer answer =
            updateCheckAnswer(transportError, status, QJsonDocument(hosted).toJson(), "linux", QStringLiteral("2.4.9"));
        // Picks the text under test, whichever side it came from. Its first 20 characters must
        // survive, so dropping the text altogether does not pass; for the many-line rows that
        // means five whole lines of "9.9".
        const QString said = transportError.isEmpty() ? version : transportError;
        QVERIFY2(answer.text.contains(said.left(20)), qPrintable(answer.text.left(200)));
        VERIFY_SHOWN_CUT(answer.text, 24, 640);
    }

    void otherAnswersAndKeys()
    {
        const QByteArray hosted = R"({"tessan":{"windows":{"available":true,"version":"v2.4"}}})";
        QCOMPARE(updateCheckAnswer({}, 200, hosted, "windows", "2.4.0").text, QStringLiteral("Ostrel Tessan is up to date (2.4.0)."));
        // An empty application version becomes "(development build)", brackets included, which is
        // why the expected sentence shows them doubled.
        QCOMPARE(updateCheckAnswer({}, 200, hosted, "windows", designerVersionText({})).text,
                 QStringLiteral("Kestor advertises Tessan v2.4, but this build's version ((development build)) isn't in a "
                                "comparable format — can't tell if it's newer."));
        QCOMPARE(updatePlatformKey("winnt"), QStringLiteral("windows"));
        QCOMPARE(updatePlatformKey("darwin"), QStringLiteral("mac"));
        QCOMPARE(updatePlatformKey("freebsd"), QStringLiteral("unknown"));
    }

    // The answer is read on the GUI thread: one past what the download information carries is
    // refused, whatever it holds; the real gateway's, and one padded to just below the cap, are read as ever.
    void updateCheckAnswersPastTheCapAreRefused_data()
    {
        QTest::addColumn<int>("padBytes"); // -1: the real gateway answers
        QTest::addColumn<bool>("read");
        QTest::newRow("the gateway's") << -1 << true;
        // The JSON around the padding takes about 150 bytes, so padding 200 below the cap leaves
        // the whole body just under it.
        QTest::newRow("just within") << int(kMaxUpdateInfoBytes) - 200 << true;
        QTest::newRow("past") << int(kMaxUpdateInfoBytes) + 1024 << false;
        QTest::newRow("far past") << 8 * 1024 * 1024 << false;
    }

    void updateCheckAnswersPastTheCapAreRefused()
    {
        QFETCH(int, padBytes);
        QFETCH(bool, read);
        ostrel::tessan::test::GatewayFixture gateway;
        ostrel::test::SseReplayServer peer;
        QString base, token;
        const QJsonObject installer{{"available", true}, {"version", "v2.4"}};
        QByteArray body = QJsonDocument(QJsonObject{{"tessan", QJsonObject{{"windows", installer}, {"linux", installer}, {"mac", installer}}},
                                                    {"pad", QString(qMax(0, padBytes), QLatin1Char('p'))}})
                              .toJson(QJsonDocument::Compact);
        // The real gateway's info is fetched directly first, and that body replaces the padded
        // one, so the expected answer below is worked out from what the gateway itself sends.
        if (padBytes < 0) {
            QVERIFY(gateway.start());
            base = gateway.baseUrl();
            token = gateway.token();
            const ostrel::tessan::test::HttpAnswer info = gateway.call("GET", "/api/downloads/info");
            QCOMPARE(info.status, 200);
            body = info.body;
        } else {
            peer.next.contentType = "application/json";
            peer.next.pieceBytes = 16 * 1024;
            peer.next.body = body;
            base = peer.baseUrl();
            token = QStringLiteral("tok");
        }
        QObject context;
        std::optional<UpdateCheckAnswer> answer;
        requestUpdateCheck(&context, base, token, [&answer](const UpdateCheckAnswer &a) { answer = a; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30000);
        // The request is given neither a platform nor a version, so the expectation takes both
        // from the running system and application. A refused body has one fixed text, whatever the
        // JSON inside it says.
        const UpdateCheckAnswer expected =
            read ? updateCheckAnswer({}, 200, body, updatePlatformKey(QSysInfo::kernelType()),
                                     designerVersionText(QCoreApplication::applicationVersion()))
                 : UpdateCheckAnswer{true, QStringLiteral("Can't check for updates — Kestor's answer was too large.")};
        QCOMPARE(answer->text, expected.text);
        QCOMPARE(answer->warning, expected.warning);
    }
};

TESSAN_TEST(TestCommandRules)

} // namespace commandrules
#include "TestCommandRules.moc"

#include "TessanTestRegistry.h"

#include "clients/KestorProjectClient.h"
#include "clients/KestorRequest.h"
#include "clients/KestorTagClient.h"
#include "clients/TagWebSocketClient.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

namespace clientrules {

using namespace ostrel::tessan;

class TestClientRules : public QObject
{
    Q_OBJECT
private slots:
    void segmentsTravelWhole()
    {
        QCOMPARE(kestornet::encodeSegment(QStringLiteral("[DEFAULT]Tank 1/Level.engUnit~_-")),
                 QStringLiteral("%5BDEFAULT%5DTank%201%2FLevel.engUnit~_-"));
        QCOMPARE(kestornet::encodeSegment(QStringLiteral("ä")), QStringLiteral("%C3%A4"));
    }

    void socketAddresses_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("socket");
        QTest::newRow("tls") << "https://plant:8443" << "wss://plant:8443/ws/tags";
        QTest::newRow("tls in capitals") << "HTTPS://plant:8443" << "wss://plant:8443/ws/tags";
        QTest::newRow("plain with slash") << "http://plant:8080/" << "ws://plant:8080/ws/tags";
        QTest::newRow("empty") << "" << "";
    }
    void socketAddresses()
    {
        QFETCH(QString, base);
        QFETCH(QString, socket);
        QCOMPARE(socketUrl(base).toString(), socket);
    }

    void connectionAddressCarriesNoToken()
    {
        const QUrl base(QStringLiteral("ws://127.0.0.1:1/ws/tags?client=other&token=old&keep=1"));
        TagWebSocketClient first(base, QStringLiteral("secret"));
        TagWebSocketClient second(base, QString());
        first.close();
        second.close();
        const QUrlQuery query(first.connectionUrl());
        QVERIFY(!query.hasQueryItem(QStringLiteral("token")));
        QVERIFY(!first.connectionUrl().toString().contains(QStringLiteral("secret")));
        QCOMPARE(query.allQueryItemValues(QStringLiteral("client")), QStringList{QStringLiteral("tessan")});
        QCOMPARE(query.queryItemValue(QStringLiteral("protocol")), QStringLiteral("1"));
        QCOMPARE(query.queryItemValue(QStringLiteral("keep")), QStringLiteral("1"));
        const QString session = query.queryItemValue(QStringLiteral("sessionId"));
        QVERIFY(QRegularExpression(QStringLiteral("^tessan-[0-9a-f]{32}$")).match(session).hasMatch());
        QCOMPARE(QUrlQuery(second.connectionUrl()).queryItemValue(QStringLiteral("sessionId")), session);
    }

    void backOff()
    {
        QList<int> waits;
        for (int attempt = 0; attempt < 8; ++attempt)
            waits << TagWebSocketClient::reconnectDelayMs(attempt);
        QCOMPARE(waits, (QList<int>{3000, 6000, 12000, 24000, 48000, 60000, 60000, 60000}));
    }

    void shortFloats()
    {
        QString text;
        QVERIFY(formatShortFloat(double(0.1f), text));
        QCOMPARE(text, QStringLiteral("0.1"));
        QVERIFY(!formatShortFloat(0.1, text));
        QVERIFY(!formatShortFloat(2.0, text));
        QVERIFY(!formatShortFloat(1e300, text));
    }

    void requestBodies()
    {
        QCOMPARE(memoryTagInitialValue(QVariant(5u)), QJsonValue(QStringLiteral("5")));
        QCOMPARE(memoryTagInitialValue(QVariant(1.5)), QJsonValue(1.5));
        QCOMPARE(memoryTagInitialValue(QVariant(true)), QJsonValue(true));
        QVERIFY(memoryTagInitialValue(QVariant()).isUndefined());
        QVERIFY(!expressionTagDefinitionJson(QStringLiteral("P"), QStringLiteral("a"), QStringLiteral("Float"), QStringLiteral("1"),
                                             QStringLiteral("default"))
                     .contains(QStringLiteral("tagGroup")));
        QCOMPARE(deviceTagDefinitionJson(QStringLiteral("P"), QStringLiteral("a"), QStringLiteral("Int"), QStringLiteral("plc"),
                                         QStringLiteral("HR1"), QStringLiteral("Default"))
                     .value(QStringLiteral("tagGroup")).toString(),
                 QStringLiteral("Default"));
        QCOMPARE(udtMemberToJson(UdtMemberDef{}).value(QStringLiteral("defaultValue")), QJsonValue(QJsonValue::Null));
    }

    void templateEntries_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QByteArray>("thumbnail");
        QTest::addColumn<int>("origin");
        QTest::newRow("data url any case") << R"({"id":"a","template":{"thumbnail":"DATA:image/png;base64,aGk=","source":"Company"}})"
                                           << QByteArray("hi") << 1;
        QTest::newRow("path") << R"({"id":"a","thumbnail":"thumbs/a.png"})" << QByteArray() << 0;
        QTest::newRow("plain base64") << R"({"id":"a","thumbnail":"aGk=","source":"company"})" << QByteArray("hi") << 1;
    }
    void templateEntries()
    {
        QFETCH(QString, json);
        QFETCH(QByteArray, thumbnail);
        QFETCH(int, origin);
        const home::TemplateEntry entry = home::templateEntryFromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        QCOMPARE(entry.thumbnail, thumbnail);
        QCOMPARE(int(entry.origin), origin);
        QCOMPARE(entry.name, QStringLiteral("a"));
    }

    void projectNames_data()
    {
        const QString charset = QStringLiteral("A project name can use only the letters A-Z (ASCII, no accents), digits, "
                                               "spaces, hyphens, underscores and periods.");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("ok") << "Plant 1_a-b.c" << "";
        QTest::newRow("empty") << "" << "A project name is required.";
        QTest::newRow("blank") << "   " << "A project name is required.";
        QTest::newRow("64") << QString(64, QLatin1Char('a')) << "";
        QTest::newRow("long") << QString(65, QLatin1Char('a')) << "A project name can be at most 64 characters.";
        QTest::newRow("space trimmed") << " a " << "";
        QTest::newRow("trimmed before the length") << QStringLiteral("  %1  ").arg(QString(64, QLatin1Char('a'))) << "";
        // 40 characters outside the BMP are 80 UTF-16 units but within the length limit.
        QTest::newRow("code points") << QString::fromUcs4(std::u32string(40, U'\U0001D7CE').c_str()) << charset;
        QTest::newRow("period") << ".a" << "A project name cannot start with a period.";
        QTest::newRow("slash") << "a/b" << "A project name cannot contain / or \\.";
        QTest::newRow("accent") << "Plänt"
                                << "A project name can use only the letters A-Z (ASCII, no accents), digits, spaces, "
                                   "hyphens, underscores and periods.";
    }
    void projectNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QCOMPARE(validateProjectName(name), message);
    }

    void projectNameClashes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("message");
        const QString taken = QStringLiteral("A project named 'Plant Floor' already exists (project names are compared "
                                             "ignoring upper and lower case).");
        QTest::newRow("same") << "Plant Floor" << "" << taken;
        QTest::newRow("case") << " plant FLOOR" << "" << taken;
        QTest::newRow("renaming itself") << "PLANT FLOOR" << "Plant Floor" << "";
        QTest::newRow("free") << "Plant Floor 2" << "" << "";
        // Only A-Z fold: the Kelvin sign is not a k.
        QTest::newRow("kelvin") << "kiln" << "" << "";
    }
    void projectNameClashes()
    {
        QFETCH(QString, name);
        QFETCH(QString, current);
        QFETCH(QString, message);
        const QStringList existing{QStringLiteral("Plant Floor"), QStringLiteral("\u212Ailn")};
        QCOMPARE(validateProjectName(name, existing, current), message);
    }

    void invalidNameIsRefusedBeforeSending()
    {
        KestorProjectClient client(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("t"));
        bool called = false;
        client.createProjectFromTemplate(QStringLiteral("a/b"), {}, {}, [&](bool ok, const QString &error) {
            called = true;
            QVERIFY(!ok);
            QCOMPARE(error, QStringLiteral("A project name cannot contain / or \\."));
        });
        QVERIFY(called);
    }
};

TESSAN_TEST(TestClientRules)

} // namespace clientrules
#include "TestClientRules.moc"

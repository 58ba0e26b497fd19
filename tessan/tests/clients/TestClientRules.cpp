/*
 * Checks the rules the gateway clients keep towards their callers: how addresses, names and
 * request bodies are formed, which error text is shown and how much of it, and when a call gives
 * up. The first tests work on values alone or on clients that need no answer. The later ones put a
 * CountingProxy in front of a shared gateway, queue an answer or hold the replies, make the call,
 * and wait until its callback has filled an optional. The proxy's request list then shows what was
 * really sent; each such test makes its own proxy, so counts and queued answers do not carry over.
 */
#include "ShownCut.h"
#include "TessanTestRegistry.h"
#include "clients/CountingProxy.h"
#include "clients/GatewayFixture.h"

#include "clients/KestorGitClient.h"
#include "clients/KestorProjectClient.h"
#include "clients/KestorRequest.h"
#include "clients/KestorTagClient.h"
#include "clients/TagWebSocketClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QUrlQuery>

#include <optional>

namespace clientrules {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the test of the same name, which then runs once per row. initTestCase() comes before
// them all, and if the gateway does not start there, no test runs.
class TestClientRules : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_gateway.start()); }

    void segmentsTravelWhole()
    {
        // The slash inside the tag path has to become %2F: left as it is, it would split the path
        // into two URL segments. Letters, digits and the marks . ~ _ - need no escape and stay.
        QCOMPARE(kestornet::encodeSegment(QStringLiteral("[DEFAULT]Tank 1/Level.engUnit~_-")),
                 QStringLiteral("%5BDEFAULT%5DTank%201%2FLevel.engUnit~_-"));
        // Escapes are made from the UTF-8 bytes, two for this letter; Latin-1 would give the
        // single %E4.
        QCOMPARE(kestornet::encodeSegment(QStringLiteral("ä")), QStringLiteral("%C3%A4"));
    }

    // The scheme decides between wss and ws whatever its case, a slash at the end of the base does
    // not double, and an empty base stays empty instead of turning into a bare /ws/tags.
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
        // The base already carries a query, so the three cases show in one address: client is
        // replaced, token is removed, and the unrelated keep stays.
        const QUrl base(QStringLiteral("ws://127.0.0.1:1/ws/tags?client=other&token=old&keep=1"));
        // The address is ready once the client is constructed. Both clients are closed at once, as
        // the test needs no connection.
        TagWebSocketClient first(base, QStringLiteral("secret"));
        TagWebSocketClient second(base, QString());
        first.close();
        second.close();
        const QUrlQuery query(first.connectionUrl());
        QVERIFY(!query.hasQueryItem(QStringLiteral("token")));
        QVERIFY(!first.connectionUrl().toString().contains(QStringLiteral("secret")));
        // Asks for all values of the name: had the client added its own beside the old one, the
        // list would hold two entries, which a lookup of a single value could miss.
        QCOMPARE(query.allQueryItemValues(QStringLiteral("client")), QStringList{QStringLiteral("tessan")});
        QCOMPARE(query.queryItemValue(QStringLiteral("protocol")), QStringLiteral("1"));
        QCOMPARE(query.queryItemValue(QStringLiteral("keep")), QStringLiteral("1"));
        const QString session = query.queryItemValue(QStringLiteral("sessionId"));
        QVERIFY(QRegularExpression(QStringLiteral("^tessan-[0-9a-f]{32}$")).match(session).hasMatch());
        // The session id belongs to the process, not to one client: two clients made one after the
        // other report the same.
        QCOMPARE(QUrlQuery(second.connectionUrl()).queryItemValue(QStringLiteral("sessionId")), session);
    }

    void backOff()
    {
        QList<int> waits;
        for (int attempt = 0; attempt < 8; ++attempt)
            waits << TagWebSocketClient::reconnectDelayMs(attempt);
        // The wait doubles from 3 s and stops at 60 s: attempt 4 gives 3000 * 16 = 48000, attempt
        // 5 would give 96000 and is cut to 60000. Attempts count from 0.
        QCOMPARE(waits, (QList<int>{3000, 6000, 12000, 24000, 48000, 60000, 60000, 60000}));
    }

    void shortFloats()
    {
        QString text;
        // 0.1f widened to double is about 0.100000001490116; the function sees that it came from a
        // float and gives the short text instead of those digits.
        QVERIFY(formatShortFloat(double(0.1f), text));
        QCOMPARE(text, QStringLiteral("0.1"));
        // The double 0.1 is not the value of any float, so it is left to the caller's usual
        // formatting, which false stands for.
        QVERIFY(!formatShortFloat(0.1, text));
        // A refusal does not mean that the value has no float form: 2.0 fits a float exactly and
        // is refused as well. 1e300 lies beyond the float range.
        QVERIFY(!formatShortFloat(2.0, text));
        QVERIFY(!formatShortFloat(1e300, text));
    }

    void requestBodies()
    {
        // An unsigned integer travels as text, while a double and a bool keep their JSON types.
        QCOMPARE(memoryTagInitialValue(QVariant(5u)), QJsonValue(QStringLiteral("5")));
        QCOMPARE(memoryTagInitialValue(QVariant(1.5)), QJsonValue(1.5));
        QCOMPARE(memoryTagInitialValue(QVariant(true)), QJsonValue(true));
        // Undefined is not null: QJsonObject leaves out a key given an undefined value, so a tag
        // without an initial value sends no such member.
        QVERIFY(memoryTagInitialValue(QVariant()).isUndefined());
        // The group "default" is left out of an expression tag's definition, while the device tag
        // below sends its group "Default" along.
        QVERIFY(!expressionTagDefinitionJson(QStringLiteral("P"), QStringLiteral("a"), QStringLiteral("Float"), QStringLiteral("1"),
                                             QStringLiteral("default"))
                     .contains(QStringLiteral("tagGroup")));
        QCOMPARE(deviceTagDefinitionJson(QStringLiteral("P"), QStringLiteral("a"), QStringLiteral("Int"), QStringLiteral("plc"),
                                         QStringLiteral("HR1"), QStringLiteral("Default"))
                     .value(QStringLiteral("tagGroup")).toString(),
                 QStringLiteral("Default"));
        // A member without a default says so with an explicit null. Were the key missing, value()
        // would return undefined and the comparison would fail.
        QCOMPARE(udtMemberToJson(UdtMemberDef{}).value(QStringLiteral("defaultValue")), QJsonValue(QJsonValue::Null));
    }

    void templateEntries_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QByteArray>("thumbnail");
        QTest::addColumn<int>("origin");
        // The fields may lie inside "template" or at the top level, as in the last row. The data:
        // prefix and the source are read in any case, and aGk= is base64 for "hi".
        QTest::newRow("data url any case") << R"({"id":"a","template":{"thumbnail":"DATA:image/png;base64,aGk=","source":"Company"}})"
                                           << QByteArray("hi") << 1;
        // A file path has to give no picture: Qt's lenient base64 decoding skips characters it
        // does not know and would turn the path into stray bytes. A missing source gives origin 0.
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
        // None of the rows has a name, so the id stands in for it.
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
        // The limit from both sides: 64 characters pass, 65 do not.
        QTest::newRow("64") << QString(64, QLatin1Char('a')) << "";
        QTest::newRow("long") << QString(65, QLatin1Char('a')) << "A project name can be at most 64 characters.";
        QTest::newRow("space trimmed") << " a " << "";
        // 68 characters with the spaces, 64 without: measuring before trimming would refuse the
        // name.
        QTest::newRow("trimmed before the length") << QStringLiteral("  %1  ").arg(QString(64, QLatin1Char('a'))) << "";
        // 40 characters outside the BMP are 80 UTF-16 units but within the length limit.
        QTest::newRow("code points") << QString::fromUcs4(std::u32string(40, U'\U0001D7CE').c_str()) << charset;
        // A period is allowed inside a name, as the first row shows, but not at its start.
        QTest::newRow("period") << ".a" << "A project name cannot start with a period.";
        // A slash is outside the allowed characters too, so this check has to come before the
        // general one for its more telling message to appear.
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
        // Trimmed and folded to one case before comparing, yet the message gives the existing
        // project's own spelling.
        QTest::newRow("case") << " plant FLOOR" << "" << taken;
        // The name being changed does not clash with itself, so a rename may alter nothing but the
        // case.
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
        // The second name starts with the Kelvin sign U+212A, which Unicode lower-casing turns
        // into a plain k. A comparison by toLower() would find "kiln" taken.
        const QStringList existing{QStringLiteral("Plant Floor"), QStringLiteral("\u212Ailn")};
        QCOMPARE(validateProjectName(name, existing, current), message);
    }

    void invalidNameIsRefusedBeforeSending()
    {
        KestorProjectClient client(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("t"));
        bool called = false;
        // The callback runs before the call returns, which is why the test looks at called without
        // waiting. A failing check in here leaves the lambda alone, so that check outside also
        // covers a callback that never ran.
        client.createProjectFromTemplate(QStringLiteral("a/b"), {}, {}, [&](bool ok, const QString &error) {
            called = true;
            QVERIFY(!ok);
            QCOMPARE(error, QStringLiteral("A project name cannot contain / or \\."));
        });
        QVERIFY(called);
    }

    // A refusal's text is the gateway's and goes into boxes and status lines: each client hands
    // over 20 lines of 500 characters of it at most, whether the body said why or only the status line.
    void aRefusalsTextIsCut_data()
    {
        QTest::addColumn<QString>("client");
        QTest::addColumn<QByteArray>("statusText");
        QTest::addColumn<QString>("reason");
        // One text breaks the limit on the line length, the other the limit on the number of
        // lines: a cut that knew just one of them would pass half the rows.
        const QString longLine(100000, u'r');
        const QString manyLines = QStringLiteral("why\n").repeated(5000);
        const QByteArray longStatus(8000, 's');
        // These rows give the reason in the body's "error" member. The rows after them leave it
        // empty, so that the client has to fall back on the transport's text, with 8000 characters
        // on the status line.
        for (const char *client : {"projects", "roles", "source control"}) {
            QTest::addRow("%s, one long line", client) << client << QByteArray("Refused") << longLine;
            QTest::addRow("%s, many lines", client) << client << QByteArray("Refused") << manyLines;
        }
        // The transport's text carries the status line.
        for (const char *client : {"projects", "roles", "source control", "tags", "devices"})
            QTest::addRow("%s, the status line", client) << client << longStatus << QString();
    }
    void aRefusalsTextIsCut()
    {
        QFETCH(QString, client);
        QFETCH(QByteArray, statusText);
        QFETCH(QString, reason);
        CountingProxy proxy(m_gateway.port());
        // Without a reason the body is an empty object: valid JSON that says nothing about the
        // error.
        const QJsonObject body = reason.isEmpty() ? QJsonObject() : QJsonObject{{QStringLiteral("error"), reason}};
        const QString token = m_gateway.token();
        // An optional tells "no callback yet" from a callback with an empty text, which would
        // otherwise look like a time-out.
        std::optional<QString> told;
        const auto tell = [&](const QString &error) { told = error; };
        KestorProjectClient projects(proxy.baseUrl(), token);
        git::KestorGitClient sourceControl(proxy.baseUrl(), token);
        KestorTagClient tags(proxy.baseUrl(), token);
        // The queued answer has to be in place before the call goes out, or the request would pass
        // on to the real gateway.
        if (client == QLatin1String("projects")) {
            proxy.answerNextRequestTo(QStringLiteral("GET /api/projects"), 500, QJsonDocument(body).toJson(), statusText);
            projects.fetchProjects([&](bool, const QList<ProjectSummary> &, const QString &error) { tell(error); });
        } else if (client == QLatin1String("roles")) {
            proxy.answerNextRequestTo(QStringLiteral("GET /api/config/roles"), 500, QJsonDocument(body).toJson(), statusText);
            projects.fetchRoles([&](bool, const QVariantList &, const QString &error) { tell(error); });
        } else if (client == QLatin1String("source control")) {
            proxy.answerNextRequestTo(QStringLiteral("GET /api/git/status"), 500, QJsonDocument(body).toJson(), statusText);
            sourceControl.fetchStatus([&](bool, const git::gateway::Status &, const QString &error) { tell(error); });
        } else if (client == QLatin1String("devices")) {
            proxy.answerNextRequestTo(QStringLiteral("GET /api/devices"), 500, QJsonDocument(body).toJson(), statusText);
            tags.fetchDevices(this, [&](bool, const QList<DeviceInfo> &, const QString &error) { tell(error); });
        } else {
            proxy.answerNextRequestTo(QStringLiteral("POST /api/tags/"), 500, QJsonDocument(body).toJson(), statusText);
            tags.writeTagValue(this, QStringLiteral("[DEFAULT]Level"), 1, [&](bool, bool, const QString &error) { tell(error); });
        }
        QTRY_VERIFY_WITH_TIMEOUT(told.has_value(), 30000);
        // One request in all: the client does not try again after a 500.
        QCOMPARE(proxy.requests().size(), 1);
        // The gateway's own words up to the cut.
        const QString kept = reason.isEmpty() ? QString::fromLatin1(statusText.left(20)) : reason.left(20);
        // For the many lines the 20 characters compared are "why" and its line break five times
        // over, so the breaks have to survive the cut as well. The failure message shows 200
        // characters of the text at most.
        QVERIFY2(told->contains(kept), qPrintable(told->left(200)));
        VERIFY_SHOWN_CUT(*told, 21, 501);
    }

    // A body read as bytes or already parsed says the same: the trimmed text "error", else the transport's.
    void aRefusalReadsAlikeParsedOrNot_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        // The spaces around the reason go; those inside it stay.
        QTest::newRow("a reason") << QByteArray(R"({"error":" Pump refused "})") << "Pump refused";
        QTest::newRow("blank") << QByteArray(R"({"error":"  "})") << "transport";
        QTest::newRow("null") << QByteArray(R"({"error":null})") << "transport";
        QTest::newRow("a number") << QByteArray(R"({"error":42})") << "transport";
        QTest::newRow("no member") << QByteArray(R"({"code":"X"})") << "transport";
        // The word "error" as an array element is not a member, so it must not be taken for a
        // reason.
        QTest::newRow("an array") << QByteArray(R"(["error"])") << "transport";
        QTest::newRow("not JSON") << QByteArray("<html>proxy</html>") << "transport";
    }
    void aRefusalReadsAlikeParsedOrNot()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        const QString transport = QStringLiteral("transport");
        QCOMPARE(kestornet::shownReplyError(body, transport), shown);
        // For the array and the HTML page object() is empty, so this overload sees an object
        // without "error" and has to come to the same text as the one that parses the bytes
        // itself.
        QCOMPARE(kestornet::shownReplyError(QJsonDocument::fromJson(body).object(), transport), shown);
    }

    // A failed tag call always says why: an `error` member that is blank, null or not text gives way
    // to the transport's reason, which names the status line.
    void aTagRefusalIsNeverBlank_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("body");
        // Each body has the member but no usable text in it. A client that just converted the
        // value to a string would report a failure with a blank reason.
        const QList<std::pair<const char *, QByteArray>> bodies{{"null", R"({"error":null})"},
                                                                 {"empty", R"({"error":""})"},
                                                                 {"blank", R"({"error":"  "})"},
                                                                 {"a number", R"({"error":42})"}};
        // Four calls with four bodies each make 16 rows, since each call has its own handling of
        // the reply to get wrong.
        for (const char *call : {"renameTag", "createFolder", "browseTags", "validateTags"})
            for (const auto &[name, body] : bodies)
                QTest::addRow("%s, %s", call, name) << QString::fromLatin1(call) << body;
    }
    void aTagRefusalIsNeverBlank()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, body);
        CountingProxy proxy(m_gateway.port());
        KestorTagClient tags(proxy.baseUrl(), m_gateway.token());
        std::optional<std::pair<bool, QString>> told;
        const auto tell = [&](bool ok, const QString &error) { told.emplace(ok, error); };
        if (call == QLatin1String("renameTag")) {
            // The words stand on the status line, not in the body, so finding them in the error
            // shows that the transport's reason was used.
            proxy.answerNextRequestTo(QStringLiteral("POST /api/tags/rename"), 500, body, "Pump refused");
            tags.renameTag(this, QStringLiteral("[DEFAULT]A"), QStringLiteral("[DEFAULT]B"),
                           [&](bool ok, bool, bool, const QString &error) { tell(ok, error); });
        } else if (call == QLatin1String("createFolder")) {
            // This prefix also fits the other POST routes under /api/tags, which does no harm here
            // as the test makes a single call.
            proxy.answerNextRequestTo(QStringLiteral("POST /api/tags"), 500, body, "Pump refused");
            tags.createFolder(this, QStringLiteral("default"), QStringLiteral("Area"),
                              [&](bool ok, const QString &error) { tell(ok, error); });
        } else if (call == QLatin1String("browseTags")) {
            proxy.answerNextRequestTo(QStringLiteral("GET /api/tags/browse"), 500, body, "Pump refused");
            tags.browseTags(this, QStringLiteral("[DEFAULT]"),
                            [&](bool ok, const QList<TagBrowseEntry> &, const QString &error) { tell(ok, error); });
        } else {
            proxy.answerNextRequestTo(QStringLiteral("POST /api/tags/validate"), 500, body, "Pump refused");
            tags.validateTags(this, {QStringLiteral("[DEFAULT]A")},
                              [&](bool ok, const QStringList &, const QString &error) { tell(ok, error); });
        }
        QTRY_VERIFY_WITH_TIMEOUT(told.has_value(), 30000);
        // Checked apart from the text: a reply with an odd body still has to count as failed.
        QVERIFY(!told->first);
        QVERIFY2(told->second.contains(QStringLiteral("Pump refused")), qPrintable(told->second));
    }

    // The gateway keeps template pictures of at most 512 KB: a larger answer is cut off, and the
    // template goes without a picture while the list still comes.
    void aTemplatePictureTooLargeIsLeftOut()
    {
        CountingProxy proxy(m_gateway.port());
        KestorProjectClient projects(proxy.baseUrl(), m_gateway.token());
        // 2 MiB, four times the 512 KB a picture may have.
        const QByteArray large(2 * 1024 * 1024, 'x');
        // The shorter prefix below fits this request's line as well. The list is asked for first
        // and uses that answer up, so this one is still there when the picture is requested.
        proxy.answerNextRequestTo(QStringLiteral("GET /api/project-templates/big/thumbnail"), 200, large);
        proxy.answerNextRequestTo(QStringLiteral("GET /api/project-templates"), 200,
                                  R"({"templates":[{"id":"big","name":"Big","hasThumbnail":true}]})");
        std::optional<QList<home::TemplateEntry>> listed;
        projects.fetchProjectTemplates([&](bool ok, const QList<home::TemplateEntry> &entries, const QString &) {
            // A failed call is stored as an empty list, so the size check below fails at once
            // instead of the wait running out.
            listed = ok ? entries : QList<home::TemplateEntry>();
        });
        QTRY_VERIFY_WITH_TIMEOUT(listed.has_value(), 30000);
        QCOMPARE(listed->size(), 1);
        QCOMPARE(listed->at(0).id, QStringLiteral("big"));
        QVERIFY(listed->at(0).thumbnail.isEmpty());

        proxy.answerNextRequestTo(QStringLiteral("GET /api/palette-templates/big/thumbnail"), 200, large);
        std::optional<bool> pictured;
        projects.fetchPaletteTemplateThumbnail(QStringLiteral("big"), [&](bool ok, const QByteArray &) { pictured = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(pictured.has_value(), 30000);
        // Asked for by itself, a picture too large is a failure; within the list it merely leaves
        // the entry without one.
        QVERIFY(!*pictured);
        // The list, its one picture and the palette picture: a cut-off answer is not asked for
        // again.
        QCOMPARE(proxy.requests().size(), 3);
    }

    // Each picture is a request of its own: a list of thousands asks for the first 500 only, and
    // the rest are listed without one.
    void templatePicturesAreAskedForTheFirstFewHundred()
    {
        CountingProxy proxy(m_gateway.port());
        KestorProjectClient projects(proxy.baseUrl(), m_gateway.token());
        QJsonArray listed;
        // Every entry claims a picture, so nothing but the client's own limit can keep the
        // requests down.
        for (int i = 0; i < 600; ++i)
            listed.append(QJsonObject{{"id", QStringLiteral("t%1").arg(i)}, {"hasThumbnail", true}});
        // The relay answers the list alone. The picture requests go on to the gateway, and what it
        // says to them does not matter: the test looks at which were asked for.
        proxy.answerNextRequestTo(QStringLiteral("GET /api/project-templates"), 200,
                                  QJsonDocument(QJsonObject{{"templates", listed}}).toJson(QJsonDocument::Compact));
        std::optional<qsizetype> entries;
        projects.fetchProjectTemplates(
            [&](bool, const QList<home::TemplateEntry> &list, const QString &) { entries = list.size(); });
        QTRY_VERIFY_WITH_TIMEOUT(entries.has_value(), 60000);
        // The entries past the limit are still listed: the limit is on pictures, not on templates.
        QCOMPARE(*entries, 600);
        const QStringList asked = proxy.requests().filter(QStringLiteral("/thumbnail"));
        QCOMPARE(asked.size(), 500);
        // Ids count from t0, so t499 is the 500th and last with a request and t500 the first
        // without.
        QVERIFY(asked.contains(QStringLiteral("GET /api/project-templates/t499/thumbnail")));
        QVERIFY(!asked.contains(QStringLiteral("GET /api/project-templates/t500/thumbnail")));
    }

    // The calls that timed out after a fixed 10 s wait as long as their client is set to, so that a
    // caller whose answers are held up on purpose can wait on them.
    void theTransferTimeOutIsTheClientsSetting_data()
    {
        QTest::addColumn<QString>("call");
        // Reads and changes of both clients are covered, so that a call with a time-out of its own
        // shows up in its row.
        for (const char *call : {"tag read", "tag change", "project read", "project create", "template delete"})
            QTest::newRow(call) << QString::fromLatin1(call);
    }
    void theTransferTimeOutIsTheClientsSetting()
    {
        QFETCH(QString, call);
        CountingProxy proxy(m_gateway.port());
        const QString token = m_gateway.token();
        KestorProjectClient projects(proxy.baseUrl(), token);
        KestorTagClient tags(proxy.baseUrl(), token);
        // The default has to stay at 10 s for callers that set nothing.
        QCOMPARE(projects.transferTimeout(), 10000);
        QCOMPARE(tags.transferTimeout(), 10000);
        projects.setTransferTimeout(250);
        tags.setTransferTimeout(250);
        // Every answer waits in the relay: only the time-out ends the call.
        proxy.holdReplies(true);
        // A failing check returns from the test early, so the release hangs on the scope. The
        // guard is declared after the proxy and therefore runs before the proxy is destroyed.
        const auto release = qScopeGuard([&proxy] { proxy.holdReplies(false); });
        std::optional<QString> told;
        if (call == QLatin1String("tag read"))
            tags.fetchTagGroups(this, [&](bool, const QJsonArray &, const QString &error) { told = error; });
        else if (call == QLatin1String("tag change"))
            tags.writeTagValue(this, QStringLiteral("[DEFAULT]Level"), 1, [&](bool, bool, const QString &error) { told = error; });
        else if (call == QLatin1String("project read"))
            projects.fetchProjects([&](bool, const QList<ProjectSummary> &, const QString &error) { told = error; });
        else if (call == QLatin1String("project create"))
            projects.createProjectFromTemplate(QStringLiteral("HeldCreate"), {}, {},
                                               [&](bool, const QString &error) { told = error; });
        else
            projects.deletePaletteTemplate(QStringLiteral("no-such-template"), [&](bool, const QString &error) { told = error; });
        // The 30 s are a margin for a slow host; the call itself should end after about 250 ms.
        QTRY_VERIFY_WITH_TIMEOUT(told.has_value(), 30000);
        // The request did reach the relay, once: the error comes from waiting for the answer, and
        // a timed-out call is not sent again.
        QCOMPARE(proxy.requests().size(), 1);
        // The text names the time set above, 250 ms as 0.25 s, so a call still bound to 10 s would
        // fail here even though it timed out too.
        QVERIFY2(told->contains(QStringLiteral("timed out after 0.25 s")), qPrintable(*told));
    }

private:
    // One gateway for all the tests, as starting it is slow; it is stopped when the test object is
    // destroyed. A test that changes its data would change it for those that follow.
    GatewayFixture m_gateway;
};

TESSAN_TEST(TestClientRules)

} // namespace clientrules
#include "TestClientRules.moc"

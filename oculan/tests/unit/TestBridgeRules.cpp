/*
 * Tests the rules behind the bridge and the kiosk window as plain functions, without opening a
 * window or a page: machine lock, saved switches, text and file name clean-up, links, saved
 * content, downloads, permissions, navigation and certificates. Table tests come in pairs, a
 * function ending in _data that fills the rows and the one that runs once for each. Messages are
 * mostly compared whole, so a change of wording in the rules has to be made here too. A warning a
 * rule is meant to log is announced with ignoreMessage just before the call, and the test fails if
 * it does not come.
 */
#include "TestRegistry.h"

#include "BridgeActions.h"
#include "BridgeChecks.h"
#include "BridgeDecisions.h"
#include "KioskWindow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>

namespace bridgerules {

using namespace ostrel::oculan;

namespace {

// Built from an empty environment, not the system's, so a lock set on the machine running the
// tests has no effect.
QProcessEnvironment lockEnvironment(const QString &value)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("OSTREL_OCULAN_BRIDGE_OFF"), value);
    return env;
}

const QUrl kGateway(QStringLiteral("https://plant-gw:8443"));

} // namespace

class TestBridgeRules : public QObject
{
    Q_OBJECT

private slots:
    void machineLockNamesTheActionsItLocks_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("locked");
        QTest::addColumn<QString>("description");
        const QString all = QStringLiteral("print, printToPdf, fullScreen, exit, openExternalUrl, saveFile, downloads, camera, microphone");
        const QString prefix = QStringLiteral("OSTREL_OCULAN_BRIDGE_OFF locks these screen actions off on this machine, for every view: ");
        QTest::newRow("unset") << QString() << QString() << QString();
        // Pieces that are blank after trimming are skipped, so a value of only commas and spaces
        // locks nothing.
        QTest::newRow("blanks and commas") << " , ,, " << QString() << QString();
        // Names are trimmed and matched without regard to case, and the description gives them in
        // their usual spelling.
        QTest::newRow("two names") << " Print , EXIT ,," << "print,exit" << prefix + QStringLiteral("print, exit");
        QTest::newRow("all") << "ALL" << all << prefix + all;
        // One unknown name locks every action, including those not listed: a misspelt lock leaves
        // too much off rather than too little.
        QTest::newRow("unknown name") << "print,fax" << all
                                      << prefix + all + QStringLiteral(" (it names unknown actions: fax, so every action is off)");
    }

    void machineLockNamesTheActionsItLocks()
    {
        QFETCH(QString, value);
        QFETCH(QString, locked);
        const OculanBridgeLock lock = oculanBridgeLock(lockEnvironment(value));
        QStringList names;
        for (const auto &row : bridgeActions()) {
            if (!bridgeSwitch(lock.allowed, row.action))
                names << row.name;
        }
        // The expected lists are written partly with ", " and partly with ",", so blanks are taken
        // out of both sides before comparing.
        QCOMPARE(names.join(QLatin1Char(',')).remove(QLatin1Char(' ')), QString(locked).remove(QLatin1Char(' ')));
        QTEST(describeBridgeLock(lock), "description");
    }

    void savedSwitchesNeverTurnAnActionOnByMistake()
    {
        const auto read = [](const char *json) {
            // The value is wrapped in an object because a JSON document needs an object or an
            // array at its top, and null alone would not parse.
            return bridgeSettingsFromJson(QJsonDocument::fromJson(QByteArray("{\"b\": ") + json + "}").object().value("b"));
        };
        // A view with no setting, whether null or absent, gets the defaults. Anything else that is
        // not an object turns every action off, as the array below shows.
        QCOMPARE(read("null"), OculanBridgeSettings());
        QCOMPARE(bridgeSettingsFromJson(QJsonValue(QJsonValue::Undefined)), OculanBridgeSettings());
        QTest::ignoreMessage(QtWarningMsg, "[OculanBridge] Saved view has an unreadable \"bridge\" setting; every bridge action is off for it.");
        const OculanBridgeSettings array = read("[]");
        QVERIFY(std::none_of(array.on.begin(), array.on.end(), [](bool b) { return b; }));
        QTest::ignoreMessage(QtWarningMsg, "[OculanBridge] Saved view setting bridge.camera is not true or false; treating it as off.");
        // The three cases in one object: "yes" is no boolean and counts as off, false is off, and
        // the microphone, which is not named, keeps its default of on.
        const OculanBridgeSettings camera = read(R"({"camera": "yes", "print": false})");
        QVERIFY(!bridgeSwitch(camera, OculanBridgeAction::Camera));
        QVERIFY(!bridgeSwitch(camera, OculanBridgeAction::Print));
        QVERIFY(bridgeSwitch(camera, OculanBridgeAction::Microphone));
        QCOMPARE(bridgeSettingsFromJson(bridgeSettingsToJson(camera)), camera);
        QCOMPARE(findBridgeAction(QStringLiteral("print")), std::optional(OculanBridgeAction::Print));
        // Unlike the machine lock, the lookup for page requests tells upper from lower case.
        QVERIFY(!findBridgeAction(QStringLiteral("Print")));
    }

    void pageTextIsCutToOneLine()
    {
        QCOMPARE(oneLineText(QString(), 40), QStringLiteral("(none)"));
        // The limit counts the text kept and the ellipsis comes on top: 41 letters cut at 40 give
        // 41 characters.
        QCOMPARE(oneLineText(QString(41, QLatin1Char('a')), 40), QString(40, QLatin1Char('a')) + QChar(0x2026));
        // A limit of 0 means no cut. The line feed and the Unicode line separator each become one
        // space.
        QCOMPARE(oneLineText(QStringLiteral("a\nb\u2028c"), 0), QStringLiteral("a b c"));
        // The emoji takes two UTF-16 units, the fourth and fifth. A cut at 4 would leave half of
        // it, so the cut moves back to 3.
        QCOMPARE(oneLineText(QStringLiteral("abc\U0001F600"), 4), QStringLiteral("abc") + QChar(0x2026));
        // The same holds for a letter and its combining accent: a cut at 4 would part them, so
        // both go.
        QCOMPARE(oneLineText(QStringLiteral("abce\u0301"), 4), QStringLiteral("abc") + QChar(0x2026));
        // The host is lower-cased and the scheme's default port is dropped, so differently written
        // addresses of one origin compare equal.
        QCOMPARE(originOf(QUrl(QStringLiteral("https://PLANT-GW:443/x"))), QStringLiteral("https://plant-gw"));
        QCOMPARE(originOf(QUrl(QStringLiteral("http://[::1]:8080/"))), QStringLiteral("http://[::1]:8080"));
        QVERIFY(isGatewayOrigin(QUrl(QStringLiteral("https://plant-gw:8443/runtime")), kGateway));
        QVERIFY(!isGatewayOrigin(QUrl(QStringLiteral("http://plant-gw:8443/")), kGateway));
        // A blob address is not a gateway origin by itself; checkDownloadSource is the rule that
        // accepts it for downloads.
        QVERIFY(!isGatewayOrigin(QUrl(QStringLiteral("blob:https://plant-gw:8443/1")), kGateway));
    }

    void externalLinksAreCheckedBeforeTheyOpen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("ok") << "https://docs.example.com/a/b?q=1#frag" << QString();
        QTest::newRow("empty") << "  " << "The action has no web address.";
        QTest::newRow("mailto") << "mailto:ops@example.com" << "Only http and https links can be opened, not mailto: links.";
        QTest::newRow("credentials") << "https://user:pw@example.com/" << "A web address carrying a user name or password is not opened.";
        QTest::newRow("space") << "https://example.com/a b" << "The web address contains spaces or control characters.";
        // The prefix is 20 characters long, so 2029 letters bring the address to 2049, one over
        // the limit.
        QTest::newRow("long") << QStringLiteral("https://example.com/") + QString(2049 - 20, QLatin1Char('a'))
                              << "The web address is longer than 2048 characters.";
        QTest::newRow("no host") << "https:///path" << "The web address has no host.";
    }

    void externalLinksAreCheckedBeforeTheyOpen()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        const UrlCheck check = checkExternalUrl(text);
        // An empty message in a row stands for an accepted link, so every refusal must come with a
        // reason.
        QCOMPARE(check.ok, message.isEmpty());
        QCOMPARE(check.message, message);
    }

    void fileNamesFromPagesAreMadeSafe_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pdf empty") << true << "" << "Screen.pdf";
        QTest::newRow("pdf upper") << true << "Plant.PDF" << "Plant.pdf";
        QTest::newRow("pdf slash") << true << "a/b" << "a_b.pdf";
        // Dots at both ends are removed and a run of dots inside becomes one.
        QTest::newRow("dots") << false << "..report..csv.." << "report.csv";
        // Windows reserves con as a device name even with an extension, hence the underscore in
        // front.
        QTest::newRow("device") << false << "con.txt" << "_con.txt";
        QTest::newRow("empty") << false << "" << "File";
        QTest::newRow("dotfile") << false << ".env" << "env";
        // Slashes become underscores, giving .._.._etc_passwd; each pair of dots shrinks to one
        // and the leading dot goes, which leaves _._etc_passwd.
        QTest::newRow("traversal") << false << "../../etc/passwd" << "_._etc_passwd";
        // 204 characters are cut to 120. The cut is taken from the stem, 116 letters, so that the
        // .csv survives.
        QTest::newRow("long") << false << QString(200, QLatin1Char('x')) + QStringLiteral(".csv")
                              << QString(116, QLatin1Char('x')) + QStringLiteral(".csv");
    }

    void fileNamesFromPagesAreMadeSafe()
    {
        QFETCH(bool, pdf);
        QFETCH(QString, name);
        QTEST(pdf ? pdfFileName(name) : safeFileName(name), "expected");
    }

    void savedFilesAreBoundedAndDecoded()
    {
        const qint64 max = 10485760;
        const auto prepare = [max](const QString &encoding, const QString &content) {
            return prepareSaveFile({{QStringLiteral("fileName"), QStringLiteral("data.csv")},
                                    {QStringLiteral("encoding"), encoding},
                                    {QStringLiteral("content"), content}},
                                   max);
        };
        QCOMPARE(prepare(QStringLiteral("Base64"), QStringLiteral("QQ==")).message,
                 QStringLiteral("The file content must be declared as text or base64, not \"Base64\"."));
        QCOMPARE(prepareSaveFile({{QStringLiteral("fileName"), QStringLiteral("a")}}, max).message,
                 QStringLiteral("The file content must be declared as text or base64, not \"(none)\"."));
        // Line feeds, carriage returns and blanks inside base64 are passed over before decoding.
        const auto lines = prepare(QStringLiteral("base64"), QStringLiteral("aGVs\nbG8g\r\nd29y bGQ="));
        QVERIFY(lines.ok);
        QCOMPARE(lines.content, QByteArray("hello world"));
        QVERIFY(!prepare(QStringLiteral("base64"), QStringLiteral("aGV*")).ok);
        QVERIFY(prepare(QStringLiteral("text"), QString(int(max), QLatin1Char('a'))).ok);
        // One byte over 10485760 already fails. Both sizes in the message read 10.0 MB because
        // they are rounded to one decimal.
        const auto tooBig = prepare(QStringLiteral("text"), QString(int(max) + 1, QLatin1Char('a')));
        QVERIFY(!tooBig.ok);
        QCOMPARE(tooBig.message, QStringLiteral("The file is 10.0 MB; a screen can save files up to 10.0 MB."));
        // Two-byte characters count once per UTF-8 byte after the length check.
        QVERIFY(!prepare(QStringLiteral("text"), QString(int(max) / 2 + 1, QChar(0x00e9))).ok);
        // Base64 is measured without its line breaks, and a character outside it is said first.
        QString wrapped;
        // 13981012 base64 characters decode to 10485759 bytes, one below the limit. Broken into
        // lines of 76, the text would look too big if the line breaks were counted.
        for (qint64 left = max / 3 * 4; left > 0; left -= 76)
            wrapped += QString(int(std::min<qint64>(left, 76)), QLatin1Char('A')) + QStringLiteral("\r\n");
        const auto fits = prepare(QStringLiteral("base64"), wrapped);
        QVERIFY(fits.ok);
        QCOMPARE(fits.content.size(), max / 3 * 3);
        // Eight more characters add six bytes, which takes the content to 10485765 and over the
        // limit.
        const QString over = wrapped + QStringLiteral("AAAAAAAA");
        QCOMPARE(prepare(QStringLiteral("base64"), over).message,
                 QStringLiteral("The file is 10.0 MB; a screen can save files up to 10.0 MB."));
        QCOMPARE(prepare(QStringLiteral("base64"), over + QLatin1Char('*')).message,
                 QStringLiteral("The file content is declared as base64 but is not valid base64."));
    }

    void downloadsAndPermissionsStayWithTheGateway()
    {
        const QUrl page(QStringLiteral("https://plant-gw:8443/runtime/Line%201"));
        QVERIFY(checkDownloadSource(QUrl(QStringLiteral("blob:https://plant-gw:8443/5f0c")), page, kGateway).ok);
        QCOMPARE(checkDownloadSource(QUrl(QStringLiteral("data:text/plain,hi")), page, kGateway).message,
                 QStringLiteral("Oculan saves downloads from the gateway only, not data: downloads."));
        QCOMPARE(checkDownloadSource(QUrl(QStringLiteral("https://files.example.com/x.csv")), page, kGateway).message,
                 QStringLiteral("The download comes from https://files.example.com, not from the gateway (https://plant-gw:8443)."));
        // The page that asks is checked as well as the source: with no page address even a gateway
        // download is refused.
        QCOMPARE(checkDownloadSource(QUrl(QStringLiteral("https://plant-gw:8443/x")), QUrl(), kGateway).message,
                 QStringLiteral("Oculan saves downloads only from the gateway it opened (https://plant-gw:8443), not from (none)."));

        OculanBridgeSettings switches;
        setBridgeSwitch(switches, OculanBridgeAction::Microphone, false);
        const QUrl origin(QStringLiteral("https://plant-gw:8443"));
        // Only the microphone is off, so the camera alone is granted while the combined request is
        // refused with the microphone as the reason. Once both are off, the camera is the one
        // named.
        QVERIFY(permissionDecision(PermissionKind::Camera, QString(), origin, kGateway, switches).granted);
        QCOMPARE(permissionDecision(PermissionKind::CameraAndMicrophone, QString(), origin, kGateway, switches).reason,
                 QStringLiteral("The microphone is turned off for this Oculan view."));
        setBridgeSwitch(switches, OculanBridgeAction::Camera, false);
        QCOMPARE(permissionDecision(PermissionKind::CameraAndMicrophone, QString(), origin, kGateway, switches).reason,
                 QStringLiteral("The camera is turned off for this Oculan view."));
        QCOMPARE(permissionDecision(PermissionKind::Other, QStringLiteral("Geolocation"), origin, kGateway, {}).reason,
                 QStringLiteral("Oculan does not let screens use Geolocation."));
        QCOMPARE(permissionDecision(PermissionKind::Camera, QString(), QUrl(QStringLiteral("https://evil.example")), kGateway, {}).reason,
                 QStringLiteral("Only the gateway Oculan opened (https://plant-gw:8443) may use the camera or microphone, not https://evil.example."));
        QVERIFY(mediaKindTurnedOff(PermissionKind::CameraAndMicrophone, switches));
        // A kind that has no switch is never reported as turned off by one, although
        // permissionDecision refuses it.
        QVERIFY(!mediaKindTurnedOff(PermissionKind::Other, switches));
        QObject claimed;
        // Only the first claim on an object succeeds, so when two handlers meet the same object
        // just one of them acts.
        QVERIFY(claimOnce(&claimed));
        QVERIFY(!claimOnce(&claimed));
    }

    void thePagesWindowStaysOnTheGateway()
    {
        const QUrl gateway(QStringLiteral("https://plant-gw"));
        // Compared as origins: the upper-case host and the spelled-out port 443 still name the
        // gateway.
        QVERIFY(isNavigationAllowed(QUrl(QStringLiteral("https://PLANT-GW:443/runtime/x")), gateway));
        QVERIFY(isNavigationAllowed(QUrl(QStringLiteral("about:blank")), gateway));
        // The pattern ends right after the host, so the test fails if the user name or password
        // reaches the log.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Blocked navigation outside the gateway origin: http://plant-gw/$")));
        QVERIFY(!isNavigationAllowed(QUrl(QStringLiteral("http://user:pw@plant-gw/")), gateway));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Blocked navigation outside the gateway origin")));
        QVERIFY(!isNavigationAllowed(QUrl(QStringLiteral("https://plant-gw:8443/")), gateway));
        // A sign-in elsewhere hands its code back in the query.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[Oculan\\] Blocked navigation outside the gateway origin: https://sso.example/cb$")));
        // Both the query and the fragment carry the secret, and the expected line stops at /cb,
        // before either.
        QVERIFY(!isNavigationAllowed(QUrl(QStringLiteral("https://sso.example/cb?code=s3cret#state=s3cret")), gateway));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Blocked data: navigation:")));
        QVERIFY(!isNavigationAllowed(QUrl(QStringLiteral("data:text/html,<b>x</b>")), gateway));
        QVERIFY(!acceptsCertificate(gateway, {}));
        // A page's sub-resource may name any host and any length; its query may carry a token.
        const QUrl hostile(QStringLiteral("https://other-host/") + QString(5000, QLatin1Char('a')) +
                           QStringLiteral("?token=s3cret"));
        // The line feed in the error text has become a space and the address is cut with an
        // ellipsis after at most 240 of the 5000 letters. As the pattern ends there, the token
        // cannot follow.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[Oculan\\] Rejecting TLS certificate error: bad cert one line "
                                               "https://other-host/a{1,240}\u2026$")));
        QVERIFY(!acceptsCertificateError(gateway, {}, QStringLiteral("bad cert\none line"), hostile));
        // A page title equal to the program's name is not repeated after it; any other title is
        // appended.
        QCOMPARE(kioskWindowTitle(QStringLiteral("Ostrel Oculan")), QStringLiteral("Ostrel Oculan"));
        QCOMPARE(kioskWindowTitle(QStringLiteral("Line 3")), QStringLiteral("Ostrel Oculan — Line 3"));
        // Only the part after the last dot makes the filter. A name that ends in a dot has no such
        // part and gets just the entry for all files.
        QCOMPARE(fileDialogFilter(QStringLiteral("a.b.csv")), QStringLiteral("CSV files (*.csv);;All files (*)"));
        QCOMPARE(fileDialogFilter(QStringLiteral("name.")), QStringLiteral("All files (*)"));
        // Each saved view keeps its own browser storage.
        OculanView a;
        a.id = QStringLiteral("a");
        OculanView b;
        b.id = QStringLiteral("b");
        // The name has to differ between views and stay the same for one view, or a view would
        // share another's storage or lose its own.
        QVERIFY(profileStorageName(a) != profileStorageName(b));
        QCOMPARE(profileStorageName(a), profileStorageName(a));
    }
};

UIKIT_TEST(TestBridgeRules)

} // namespace bridgerules
#include "TestBridgeRules.moc"

#include "HeldThreadPool.h"
#include "SettingsStart.h"
#include "SettingsWriter.h"
#include "TestProcesses.h"
#include "TestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "support/BuildPaths.h"

#include "AppearanceSettings.h"
#include "BridgeSettingsWatcher.h"
#include "LaunchLoop.h"
#include "OculanView.h"
#include "OculanViewStore.h"
#include "ostrel/shell/LinkedSettingsFolder.h"
#include "ostrel/shell/SettingsGuard.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

namespace viewstore {

using namespace ostrel::oculan;

namespace {

QString storeFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("oculan_views.json"));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

OculanView namedView(const QString &id)
{
    OculanView v;
    v.id = id;
    v.name = id;
    v.url = QStringLiteral("gw:8443");
    return v;
}

} // namespace

class TestViewStore : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // The older folder is named from the data folder's text: once that folder is gone, "/.." through it leads nowhere.
        QDir(QFileInfo(data).dir().filePath(QStringLiteral("Ostrel Hallix Workstation"))).removeRecursively();
        QDir(data).removeRecursively();
    }

    // The start-up theme is decided on the file worker: the settings may be on a slow disk. One
    // that does not answer within the wait starts the program at night.
    void startupThemeIsDecidedOffTheGuiThread_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("held");
        QTest::addColumn<ostrel::tessan::OstrelTheme>("expected");
        QTest::newRow("last project theme daylight") << "daylight" << false << ostrel::tessan::OstrelTheme::Daylight;
        QTest::newRow("last project theme night") << "night" << false << ostrel::tessan::OstrelTheme::Night;
        QTest::newRow("disk stuck, last daylight") << "daylight" << true << ostrel::tessan::OstrelTheme::Night;
    }

    void startupThemeIsDecidedOffTheGuiThread()
    {
        QFETCH(QString, last);
        QFETCH(bool, held);
        QFETCH(ostrel::tessan::OstrelTheme, expected);
        {
            const auto settings = kioskSettings();
            settings->setValue(QStringLiteral("oculan/lastProjectTheme"), last);
            settings->sync();
        }
        PoolHold files(OculanViewStore::worker());
        if (held) {
            files.hold();
            QTest::ignoreMessage(QtWarningMsg, "[Oculan] The settings did not answer within 0.2 s; starting in the night theme.");
        }
        QCOMPARE(startupThemeWithin(held ? 200 : 30000), expected);
        files.release();
        QVERIFY(OculanViewStore::finishSaves(30000));
    }

    // The settings files are looked at off the GUI thread. A look that comes late, within the
    // wait, is waited for and followed; one that does not come starts the program on settings of
    // its own run, reading none of the user's or the system's, so a pin kept there is not taken
    // unread, and the late look is left unused.
    void settingsFilesAreLookedAtWithinAWait_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("slow disk") << false;
        QTest::newRow("stuck disk") << true;
    }

    void settingsFilesAreLookedAtWithinAWait()
    {
        QFETCH(bool, stuck);
        const auto folderOf = [](QSettings::Format format, QSettings::Scope scope) {
            const QSettings probe(format, scope, QStringLiteral("probe"), QStringLiteral("p"));
            return QFileInfo(QFileInfo(probe.fileName()).absolutePath()).absolutePath();
        };
        QList<std::tuple<QSettings::Format, QSettings::Scope, QString>> before;
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                before.append({format, scope, folderOf(format, scope)});
        }
        auto reached = std::make_shared<QSemaphore>(0);
        auto gate = std::make_shared<QSemaphore>(0);
        const QUrl url(QStringLiteral("https://127.0.0.1:8443"));
        const auto restore = qScopeGuard([&before, gate, url] {
            gate->release(1000);
            for (const auto &[format, scope, folder] : std::as_const(before))
                QSettings::setPath(format, scope, folder);
            const std::unique_ptr<QSettings> pins(ostrel::tessan::settingsStore());
            pins->remove(ostrel::tessan::KestorTlsTrust::settingsKey(url));
        });
        QTemporaryDir dir;
        const TestCertificate cert = makeCertificate(dir, QStringLiteral("gw"), QStringLiteral("127.0.0.1"));
        QVERIFY(!cert.certificate.isNull());
        ostrel::tessan::KestorTlsTrust::pin(url, cert.certificate);
        QVERIFY(ostrel::tessan::KestorTlsTrust::isPinned(url, cert.certificate));
        const auto hold = [reached, gate] {
            reached->release();
            gate->acquire();
        };
        std::thread late;
        if (stuck) {
            QTest::ignoreMessage(QtWarningMsg, "[Oculan] The settings files did not answer within 0.5 s; starting with default "
                                               "settings and no certificate trusted before; this run's settings are not kept.");
        } else {
            // Let go only once the look is under way.
            late = std::thread([reached, gate] {
                reached->acquire();
                gate->release();
            });
        }
        const bool followed = guardSettingsFilesWithin(stuck ? 500 : 120000, hold);
        if (late.joinable())
            late.join();
        QCOMPARE(followed, !stuck);
        const QString runOwn = ostrel::shell::runOwnSettingsFolder();
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
            const QString store = QSettings(QSettings::NativeFormat, scope, QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan")).fileName();
            QVERIFY2(store.startsWith(runOwn + QLatin1Char('/')) == stuck, qPrintable(store));
        }
        QCOMPARE(ostrel::tessan::KestorTlsTrust::isPinned(url, cert.certificate), !stuck);
    }

    void membersFallBackToTheirDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("mode");
        QTest::newRow("negative delay") << QByteArray(R"({"autoLaunchDelaySeconds": -3})") << 0 << 0;
        QTest::newRow("zero") << QByteArray(R"({"autoLaunchDelaySeconds": 0})") << 0 << 0;
        QTest::newRow("seven") << QByteArray(R"({"autoLaunchDelaySeconds": 7})") << 7 << 0;
        QTest::newRow("too long") << QByteArray(R"({"autoLaunchDelaySeconds": 500})") << 120 << 0;
        QTest::newRow("fraction") << QByteArray(R"({"autoLaunchDelaySeconds": 2.5})") << 5 << 0;
        QTest::newRow("text") << QByteArray(R"({"autoLaunchDelaySeconds": "7"})") << 5 << 0;
        QTest::newRow("missing") << QByteArray(R"({})") << 5 << 0;
        QTest::newRow("windowed any case") << QByteArray(R"({"mode": "WinDowed"})") << 5 << 1;
        QTest::newRow("leading blank") << QByteArray(R"({"mode": " windowed"})") << 5 << 0;
        QTest::newRow("other word") << QByteArray(R"({"mode": "tabbed"})") << 5 << 0;
    }

    void membersFallBackToTheirDefaults()
    {
        QFETCH(QByteArray, json);
        const OculanView view = oculanViewFromJson(QJsonDocument::fromJson(json).object());
        QTEST(view.autoLaunchDelaySeconds, "delay");
        QTEST(int(view.mode), "mode");
        QVERIFY(!view.runtimeLanding);
    }

    void runtimeUrlKeepsOnlyTheGatewayAndTheProject_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("project");
        QTest::addColumn<bool>("landing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("project with blank") << "plant-gw:8443" << "Line 1" << false
                                            << "https://plant-gw:8443/runtime/Line%201?ostrelClient=oculan";
        QTest::newRow("path and query dropped") << "http://gw:8080/some/page?x=1" << "a/b" << false
                                                << "http://gw:8080/runtime/a%2Fb?ostrelClient=oculan";
        QTest::newRow("bare gateway") << "gw" << "  " << false << "https://gw";
        QTest::newRow("landing") << "gw" << "" << true << "https://gw/runtime?ostrelClient=oculan";
        QTest::newRow("no host") << "https://" << "Line 1" << false << "";
    }

    void runtimeUrlKeepsOnlyTheGatewayAndTheProject()
    {
        QFETCH(QString, url);
        QFETCH(QString, project);
        QFETCH(bool, landing);
        OculanView view;
        view.url = url;
        view.project = project;
        view.runtimeLanding = landing;
        QTEST(runtimeUrl(view).toString(QUrl::FullyEncoded), "expected");
    }

    void addressIsShownWithoutItsUserInfo_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << "https://operator:s3cret@gw:8443/runtime" << "https://gw:8443/runtime";
        QTest::newRow("no scheme, not usable") << "operator:s3 cret@gw" << "gw";
        QTest::newRow("no host left") << "https://operator:s3cret@" << "https://";
        QTest::newRow("at signs in the password") << "https://a@b:c@gw" << "https://gw";
        QTest::newRow("at sign only in the path") << "https://gw/a@b?c@d" << "https://gw/a@b?c@d";
        QTest::newRow("plain") << "gw:8443" << "gw:8443";
    }

    void addressIsShownWithoutItsUserInfo()
    {
        QFETCH(QString, address);
        QTEST(addressWithoutUserInfo(address), "shown");
    }

    // A view's name comes from the settings file: cut for the eye, never inside a character.
    void longNamesAreCutOnACharacter()
    {
        const QString kept(kMaxShownNameChars - 1, u'n');
        QCOMPARE(shownName(kept + u'x'), kept + u'x');
        QCOMPARE(shownName(kept + QStringLiteral("\U0001F600")), kept + QChar(0x2026));
        QCOMPARE(shownName(kept + QStringLiteral("e\u0301")), kept + QChar(0x2026));
    }

    void environmentBuildsTheUnattendedView()
    {
        QProcessEnvironment env;
        QVERIFY(!oculanSettingsFromEnvironment(env));
        env.insert(QStringLiteral("OSTREL_OCULAN_URL"), QStringLiteral("   "));
        QVERIFY(!oculanSettingsFromEnvironment(env));
        env.insert(QStringLiteral("OSTREL_OCULAN_URL"), QStringLiteral(" gw:8443 "));
        env.insert(QStringLiteral("OSTREL_OCULAN_PROJECT"), QStringLiteral(" Line 1 "));
        env.insert(QStringLiteral("OSTREL_OCULAN_MODE"), QStringLiteral("Windowed"));
        env.insert(QStringLiteral("OSTREL_OCULAN_STARTUP_SCREEN"), QStringLiteral(" on "));
        env.insert(QStringLiteral("OSTREL_OCULAN_LANDING"), QStringLiteral("RUNTIME"));
        env.insert(QStringLiteral("OSTREL_OCULAN_BRIDGE_OFF"), QStringLiteral("exit"));
        const auto view = oculanSettingsFromEnvironment(env);
        QVERIFY(view);
        QCOMPARE(view->url, QStringLiteral("gw:8443"));
        QCOMPARE(view->project, QStringLiteral("Line 1"));
        QCOMPARE(view->name, QStringLiteral("Ostrel Oculan"));
        QCOMPARE(view->mode, OculanViewMode::Windowed);
        QVERIFY(view->startupScreen && view->runtimeLanding && view->id.isEmpty());
        QVERIFY(!bridgeSwitch(view->bridge, OculanBridgeAction::Exit));
        QVERIFY(bridgeSwitch(view->bridge, OculanBridgeAction::Print));
        for (const char *word : {"Yes", "1", "TRUE", "on"})
            QVERIFY2(isTruthy(QLatin1String(word)), word);
        for (const char *word : {"y", "2", "enabled", " on"})
            QVERIFY2(!isTruthy(QLatin1String(word)), word);
    }

    // The environment of an unattended station is read once and said on one line: an address
    // holding a line break (or megabytes) would otherwise write lines of its own into the log.
    void unusableEnvironmentAddressEndsTheLaunchOnOneShortLine_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("said");
        QTest::newRow("no host") << QStringLiteral("https://") << QStringLiteral("https://");
        QTest::newRow("scheme alone") << QStringLiteral("://") << QStringLiteral("://");
        QTest::newRow("user info") << QStringLiteral("http://op:s3cret@:80") << QStringLiteral("http://:80");
        QTest::newRow("line break") << QStringLiteral("gw\n[Oculan] Connected") << QStringLiteral("gw [Oculan] Connected");
        QTest::newRow("very long") << QStringLiteral("::") + QString(100000, u'x')
                                   << QStringLiteral("::") + QString(238, u'x') + QChar(0x2026);
    }

    void unusableEnvironmentAddressEndsTheLaunchOnOneShortLine()
    {
        QFETCH(QString, address);
        QFETCH(QString, said);
        OculanView view;
        view.url = address;
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^\\[Oculan\\] OSTREL_OCULAN_URL is not a usable address: ") +
                                                QRegularExpression::escape(said) + QLatin1Char('$')));
        QCOMPARE(runUnattended(view), 2);
    }

    void storeOperationsActOnTheFirstMatchingId()
    {
        OculanViewStore store;
        store.views = {namedView(QStringLiteral("a")), namedView(QStringLiteral("b")), namedView(QStringLiteral("c")),
                       namedView(QStringLiteral("b"))};
        store.setAutoLaunch(QStringLiteral("b"));
        QCOMPARE(store.firstAutoLaunch(), 1);
        QVERIFY(store.views[3].autoLaunch); // same id
        store.setAutoLaunch(QStringLiteral("zzz"));
        QCOMPARE(store.firstAutoLaunch(), -1);
        OculanView renamed = namedView(QStringLiteral("b"));
        renamed.name = QStringLiteral("renamed");
        store.replace(renamed);
        QCOMPARE(store.views[1].name, QStringLiteral("renamed"));
        QCOMPARE(store.views[3].name, QStringLiteral("b"));
        store.replace(namedView(QStringLiteral("new")));
        QCOMPARE(store.views.size(), 4);
        store.remove(QStringLiteral("b"));
        QCOMPARE(store.views.size(), 3);
        QCOMPARE(store.views[2].id, QStringLiteral("b"));
        OculanViewStore unresolved;
        QTest::ignoreMessage(QtWarningMsg, "[Oculan] save() before load() — no store path resolved.");
        QVERIFY(!unresolved.save());
    }

    void savedViewsReadBackAndSkipWhatIsNotAView()
    {
        writeFile(storeFile(), R"([5, {"id": "only-id"}, "text"])");
        OculanViewStore store;
        store.load();
        QCOMPARE(store.views.size(), 1);
        QCOMPARE(store.views[0].id, QStringLiteral("only-id"));
        QCOMPARE(store.views[0].autoLaunchDelaySeconds, 5);

        OculanView view = namedView(QStringLiteral("x"));
        view.project = QStringLiteral("Line 1");
        view.mode = OculanViewMode::Windowed;
        view.runtimeLanding = true;
        setBridgeSwitch(view.bridge, OculanBridgeAction::Camera, false);
        store.views = {view};
        QVERIFY(store.save());
        const QByteArray text = readFile(storeFile());
        QVERIFY(text.startsWith("[\n    {\n        \"autoLaunch\": false,"));
        QVERIFY(!text.contains("runtimeLanding"));
        OculanViewStore again;
        again.load();
        QCOMPARE(again.views.size(), 1);
        QCOMPARE(again.views[0].project, QStringLiteral("Line 1"));
        QCOMPARE(again.views[0].mode, OculanViewMode::Windowed);
        QVERIFY(!again.views[0].runtimeLanding);
        QVERIFY(!bridgeSwitch(again.views[0].bridge, OculanBridgeAction::Camera));
    }

    // A newer kiosk on the station writes members and switches this one does not know; a save here
    // (a view edited in the Hub) keeps them as they were, so no switch it turned off comes back on.
    void membersOfANewerKioskSurviveASave()
    {
        writeFile(storeFile(), R"([{"id": "line-1", "name": "Line 1", "url": "gw:8443", "mode": "tabbed",
            "screenRotation": 90, "kiosk": {"idleSeconds": 300},
            "bridge": {"print": false, "clipboard": false, "usb": {"allow": []}}},
            {"id": "line-2", "mode": "Windowed", "bridge": ["not", "switches"]}])");
        OculanViewStore store;
        store.load();
        QCOMPARE(store.views.size(), 2);
        QCOMPARE(store.views[0].mode, OculanViewMode::Kiosk);
        OculanView edited = store.views[0];
        edited.name = QStringLiteral("Line 1 north");
        setBridgeSwitch(edited.bridge, OculanBridgeAction::Camera, false);
        store.replace(edited);
        QVERIFY(store.save());

        const QJsonArray saved = QJsonDocument::fromJson(readFile(storeFile())).array();
        QCOMPARE(saved.size(), 2);
        const QJsonObject first = saved[0].toObject();
        QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("Line 1 north"));
        QCOMPARE(first.value(QStringLiteral("screenRotation")), QJsonValue(90));
        QCOMPARE(first.value(QStringLiteral("kiosk")), QJsonValue(QJsonObject{{QStringLiteral("idleSeconds"), 300}}));
        QCOMPARE(first.value(QStringLiteral("mode")), QJsonValue(QStringLiteral("tabbed")));
        const QJsonObject bridge = first.value(QStringLiteral("bridge")).toObject();
        QCOMPARE(bridge.value(QStringLiteral("clipboard")), QJsonValue(false));
        QCOMPARE(bridge.value(QStringLiteral("usb")).toObject().value(QStringLiteral("allow")), QJsonValue(QJsonArray{}));
        QCOMPARE(bridge.value(QStringLiteral("print")), QJsonValue(false));
        QCOMPARE(bridge.value(QStringLiteral("camera")), QJsonValue(false));
        QCOMPARE(bridge.value(QStringLiteral("exit")), QJsonValue(true));
        // Read as it was written: a mode of its own words, switches that could not be read stay off.
        const QJsonObject second = saved[1].toObject();
        QCOMPARE(second.value(QStringLiteral("mode")), QJsonValue(QStringLiteral("Windowed")));
        for (const auto &row : bridgeActions())
            QCOMPARE(second.value(QStringLiteral("bridge")).toObject().value(row.name), QJsonValue(false));

        // A mode the operator chose is written by its name. The Hub edits its card's copy, taken
        // before either save, and puts it back through replace.
        OculanView card = store.views[0];
        card.mode = OculanViewMode::Windowed;
        store.replace(card);
        QVERIFY(store.save());
        QCOMPARE(QJsonDocument::fromJson(readFile(storeFile())).array()[0].toObject().value(QStringLiteral("mode")),
                 QJsonValue(QStringLiteral("windowed")));
        // Back to Kiosk in the same session: the file now says "windowed", so the choice is written
        // by its name too, and members of the newer kiosk still stay.
        card.mode = OculanViewMode::Kiosk;
        store.replace(card);
        QVERIFY(store.save());
        const QJsonObject back = QJsonDocument::fromJson(readFile(storeFile())).array()[0].toObject();
        QCOMPARE(back.value(QStringLiteral("mode")), QJsonValue(QStringLiteral("kiosk")));
        QCOMPARE(back.value(QStringLiteral("screenRotation")), QJsonValue(90));
        QCOMPARE(back.value(QStringLiteral("bridge")).toObject().value(QStringLiteral("clipboard")), QJsonValue(false));
    }

    void unreadableStoreIsMovedAsideNeverOverwritten()
    {
        const QByteArray broken = R"([{"id": "line-1", "name": "Line 1")";
        writeFile(storeFile(), broken);
        OculanViewStore store;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Ignoring unreadable store")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Moved the unreadable store to")));
        store.load();
        QVERIFY(store.views.isEmpty());
        QVERIFY(!QFile::exists(storeFile()));
        const QStringList aside = QFileInfo(storeFile()).dir().entryList({QStringLiteral("oculan_views.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QFileInfo(storeFile()).dir().filePath(aside.first())), broken);
        // The next save writes a fresh store; the operator's text stays in the aside copy.
        store.views = {namedView(QStringLiteral("n"))};
        QVERIFY(store.save());
        QCOMPARE(QFileInfo(storeFile()).dir().entryList({QStringLiteral("oculan_views.json.unreadable-*")}).size(), 1);
        // A reader that only looks leaves the file alone.
        writeFile(storeFile(), "{}");
        OculanViewStore watcher;
        watcher.moveAsideUnreadable = false;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Ignoring unreadable store")));
        watcher.load();
        QCOMPARE(readFile(storeFile()), QByteArray("{}"));
    }

    void oversizedStoreIsMovedAsideUnread()
    {
        const QByteArray big = QByteArray("[{\"id\": \"big\", \"name\": \"") + QByteArray(8 * 1024 * 1024, 'x') +
                               QByteArray("\"}]");
        writeFile(storeFile(), big);
        OculanViewStore store;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Ignoring unreadable store.*larger than")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Moved the unreadable store to")));
        store.load();
        QVERIFY(store.views.isEmpty());
        QVERIFY(!QFile::exists(storeFile()));
        const QStringList aside = QFileInfo(storeFile()).dir().entryList({QStringLiteral("oculan_views.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(QFileInfo(QFileInfo(storeFile()).dir().filePath(aside.first())).size(), big.size());
    }

    // A save never writes over a file another Oculan wrote since this store read it; read again,
    // the store saves on what the file holds. One gone since is written anew.
    void storeWrittenElsewhereSinceItsReadIsNotWrittenOver()
    {
        OculanViewStore first;
        first.resolvePath();
        first.views = {namedView(QStringLiteral("a"))};
        QVERIFY(first.save());
        OculanViewStore store;
        store.load();
        QCOMPARE(store.views.size(), 1);
        first.views.append(namedView(QStringLiteral("b")));
        QVERIFY(first.save());
        const QByteArray theirs = readFile(storeFile());
        store.views.append(namedView(QStringLiteral("c")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write .* another program changed")));
        QVERIFY(!store.save());
        QCOMPARE(store.error, OculanViewStore::changedElsewhere());
        QCOMPARE(readFile(storeFile()), theirs);
        store.load();
        QCOMPARE(store.views.size(), 2);
        store.views.append(namedView(QStringLiteral("c")));
        QVERIFY(store.save());
        QVERIFY(store.save());
        QVERIFY(QFile::remove(storeFile()));
        QVERIFY(store.save());
        OculanViewStore later;
        later.load();
        QCOMPARE(later.views.size(), 3);
    }

    // Two Oculans that read one file and save the same list (a file laid out by hand, given the
    // same ids by both) do not refuse each other: the file holds what the second would write.
    void storeAlreadyHoldingWhatIsSavedIsWrittenAgain()
    {
        OculanViewStore made;
        made.resolvePath();
        made.views = {namedView(QStringLiteral("a"))};
        QVERIFY(made.save());
        writeFile(storeFile(), QJsonDocument::fromJson(readFile(storeFile())).toJson(QJsonDocument::Compact));
        OculanViewStore one;
        one.load();
        OculanViewStore two;
        two.load();
        QVERIFY(one.save());
        QVERIFY2(two.save(), qPrintable(two.error));
        two.views.append(namedView(QStringLiteral("b")));
        QVERIFY2(two.save(), qPrintable(two.error));
        OculanViewStore later;
        later.load();
        QCOMPARE(later.views.size(), 2);
    }

    // A read asked for and not yet taken may hold views the list in memory lacks: a save before it
    // is taken is refused, and once it is, the save goes through.
    void storeWithANewerReadNotYetTakenIsNotWritten()
    {
        OculanViewStore first;
        first.resolvePath();
        first.views = {namedView(QStringLiteral("a"))};
        QVERIFY(first.save());
        OculanViewStore store;
        store.load();
        QFuture<OculanViewStore::Read> reading = store.readLater();
        store.views.append(namedView(QStringLiteral("b")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write .* another program changed")));
        QVERIFY(!store.save());
        QCOMPARE(store.error, OculanViewStore::changedElsewhere());
        reading.waitForFinished();
        store.take(reading.result());
        QCOMPARE(store.views.size(), 1);
        store.views.append(namedView(QStringLiteral("b")));
        QVERIFY2(store.save(), qPrintable(store.error));
        OculanViewStore later;
        later.load();
        QCOMPARE(later.views.size(), 2);
    }

    // Within the size bound a file can still list millions of tiny views, each a card in the Hub:
    // past a thousand it is read as too large and set aside, and no save writes a file the next
    // read would refuse.
    void storeOfTooManyViewsIsMovedAsideAndNeverWritten()
    {
        const auto tiny = [](int count) {
            QByteArray text = "[";
            for (int i = 0; i < count; ++i)
                text += i ? ",{}" : "{}";
            return text + "]";
        };
        writeFile(storeFile(), tiny(1000));
        OculanViewStore store;
        store.load();
        QCOMPARE(store.views.size(), 1000);

        const QByteArray many = tiny(2000000);
        writeFile(storeFile(), many);
        OculanViewStore crowded;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[Oculan\\] Ignoring unreadable store .* more than 1000 views$")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Moved the unreadable store to")));
        crowded.load();
        QVERIFY(crowded.views.isEmpty());
        QCOMPARE(crowded.setAside.size(), 1);
        QCOMPARE(crowded.setAside.first().reason, QStringLiteral("more than 1000 views"));
        const QStringList aside = QFileInfo(storeFile()).dir().entryList({QStringLiteral("oculan_views.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QFileInfo(storeFile()).dir().filePath(aside.first())), many);

        // A thousand are saved; past that, what was saved before stays as it was.
        store.views.last() = namedView(QStringLiteral("last"));
        QVERIFY(store.save());
        const QByteArray saved = readFile(storeFile());
        store.views.append(namedView(QStringLiteral("past the bound")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write .* at most 1000 views; remove one to add another$")));
        QVERIFY(!store.save());
        QCOMPARE(store.error, QStringLiteral("this station keeps at most 1000 views; remove one to add another"));
        QCOMPARE(readFile(storeFile()), saved);
        OculanViewStore large;
        large.load();
        large.views = {namedView(QStringLiteral("a")), namedView(QStringLiteral("b"))};
        for (OculanView &view : large.views)
            view.name = QString(5 * 1024 * 1024, QLatin1Char('n'));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write .* more than 8388608 bytes; shorten their names$")));
        QVERIFY(!large.save());
        QCOMPARE(readFile(storeFile()), saved);
    }

    // A pipe where a file should be is never opened (that would wait for a writer on the GUI
    // thread), and a store that could not be read is never replaced by the next save.
    void pipeInAFilesPlaceIsNotWaitedOn_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("view store") << "store";
        QTest::newRow("older workstation views") << "older";
        QTest::newRow("cached project logo") << "logo";
    }

    void pipeInAFilesPlaceIsNotWaitedOn()
    {
        QFETCH(QString, where);
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QUrl gateway(QStringLiteral("https://gw:8443"));
        const QString path = where == QLatin1String("store") ? storeFile()
                             : where == QLatin1String("older")
                                 ? QFileInfo(data).dir().filePath(QStringLiteral("Ostrel Hallix Workstation/workstation_views.json"))
                                 : QDir(data).filePath(QStringLiteral("brand/%1.logo").arg(projectSettingsKey(gateway, QStringLiteral("Line 1"))));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (where == QLatin1String("logo")) {
            QVERIFY(readCachedLogo(gateway, QStringLiteral("Line 1")).isEmpty());
            return;
        }
        OculanViewStore store;
        if (where == QLatin1String("store"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot read .* not a plain file$")));
        store.load();
        QVERIFY(store.views.isEmpty());
        store.views = {namedView(QStringLiteral("n"))};
        if (where == QLatin1String("store")) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Cannot write .* could not be read")));
            QVERIFY(!store.save());
            QVERIFY(!store.error.isEmpty());
        } else {
            QVERIFY(store.save());
        }
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }

    // A logo cache the disk will not take is said on one short line, and the shell goes on
    // without it: nothing stale is read back in its place.
    void logoCacheThatCannotBeWrittenIsSaidAndLeft_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<bool>("clearing");
        QTest::addColumn<QString>("said");
        QTest::newRow("folder taken by a file") << "folder" << false << "write";
        QTest::newRow("file's place taken by a folder") << "file" << false << "write";
        QTest::newRow("clearing a folder in the file's place") << "file" << true << "remove";
        // Over an older logo: a full disk is a file size limit here, which binds root too.
        QTest::newRow("disk full over an older logo") << "space" << false << "write";
    }

    void logoCacheThatCannotBeWrittenIsSaidAndLeft()
    {
        QFETCH(QString, blocked);
        QFETCH(bool, clearing);
        QFETCH(QString, said);
        // A data folder whose name breaks the line, as a user's home folder may.
        const QByteArray home = qgetenv("XDG_DATA_HOME");
        const auto restore = qScopeGuard([home] { qputenv("XDG_DATA_HOME", home); });
        const QString odd = QDir(QString::fromLocal8Bit(home)).filePath(QStringLiteral("line\nbreak"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(odd));
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(data.startsWith(odd));
        const auto removeOdd = qScopeGuard([odd] { QDir(odd).removeRecursively(); });
        const QUrl gateway(QStringLiteral("https://gw:8443"));
        const QString project = QStringLiteral("Line 1");
        const QString file = QDir(data).filePath(QStringLiteral("brand/%1.logo").arg(projectSettingsKey(gateway, project)));
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(image.save(&buffer, "PNG"));
        QByteArray bytes = clearing ? QByteArray() : png;
        struct rlimit limit {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const struct rlimit unlimited = limit;
        const auto unlimit = qScopeGuard([unlimited] { ::setrlimit(RLIMIT_FSIZE, &unlimited); });
        const auto xfsz = std::signal(SIGXFSZ, SIG_IGN);
        const auto restoreXfsz = qScopeGuard([xfsz] { std::signal(SIGXFSZ, xfsz); });
        if (blocked == QLatin1String("folder")) {
            writeFile(QDir(data).filePath(QStringLiteral("brand")), "not a folder");
        } else if (blocked == QLatin1String("space")) {
            writeFile(file, png);
            QCOMPARE(readCachedLogo(gateway, project), png);
            // The new logo is larger than the disk takes.
            bytes = QByteArray(64 * 1024, 'x');
            limit.rlim_cur = 1024;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        } else {
            QVERIFY(QDir().mkpath(file));
            writeFile(QDir(file).filePath(QStringLiteral("inside")), "keeps the folder from going");
        }
        // One line: the folder's line break is not carried into the log.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^\\[Oculan\\] Could not %1 the project logo cache [^\\n]*line break[^\\n]* \\(.+\\); going on without it\\.$").arg(said)));
        storeCachedLogo(gateway, project, bytes);
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        // Nor is an older logo read back as the one the project asked for.
        QVERIFY(readCachedLogo(gateway, project).isEmpty());
    }

    void olderWorkstationViewsAreAdoptedOnce()
    {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString older = QFileInfo(data).dir().filePath(QStringLiteral("Ostrel Hallix Workstation/workstation_views.json"));
        writeFile(older, R"([{"id": "old", "name": "Old"}])");
        QVERIFY(savedViewsExist());
        OculanViewStore store;
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Adopted saved views from")));
        store.load();
        QCOMPARE(store.views.size(), 1);
        QCOMPARE(store.views[0].id, QStringLiteral("old"));
        QVERIFY(QFile::exists(older));
        // Once the kiosk's own file exists, the older one is ignored.
        writeFile(older, R"([{"id": "changed"}])");
        OculanViewStore next;
        next.load();
        QCOMPARE(next.views[0].id, QStringLiteral("old"));

        // One too large to read is not copied; it is moved aside, so it is not passed over in
        // silence once this kiosk has views of its own, and the store says where it went.
        QVERIFY(QFile::remove(storeFile()));
        const QByteArray bigText = QByteArray("[{\"id\": \"big\", \"name\": \"") + QByteArray(8 * 1024 * 1024, 'x') + "\"}]";
        writeFile(older, bigText);
        OculanViewStore watcher;
        watcher.moveAsideUnreadable = false;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Could not adopt saved views from .* larger than")));
        watcher.load();
        QVERIFY(QFile::exists(older));
        QVERIFY(watcher.setAside.isEmpty());
        OculanViewStore big;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Could not adopt saved views from .* larger than")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Moved the older views to")));
        big.load();
        QVERIFY(big.views.isEmpty());
        QVERIFY(QFileInfo(storeFile()).dir().entryList(QDir::Files).isEmpty());
        QVERIFY(!QFile::exists(older));
        QCOMPARE(big.setAside.size(), 1);
        QCOMPARE(big.setAside[0].from, older);
        QVERIFY(big.setAside[0].older);
        QCOMPARE(readFile(big.setAside[0].to), bigText);
        QCOMPARE(QFileInfo(big.setAside[0].to).dir(), QFileInfo(older).dir());

        // Nor is one that does not read as views: copied in, it was moved aside at every start,
        // one copy more each time, while the older file stayed to be copied again.
        const QByteArray broken = R"([{"id": "old", "name": "Old")";
        writeFile(older, broken);
        const auto olderAside = [&] {
            return QFileInfo(older).dir().entryList({QStringLiteral("workstation_views.json.unreadable-*")}).size();
        };
        const qsizetype asideBefore = olderAside();
        OculanViewStore looking;
        looking.moveAsideUnreadable = false;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Could not adopt saved views from")));
        looking.load();
        QCOMPARE(readFile(older), broken);
        QVERIFY(QFileInfo(storeFile()).dir().entryList(QDir::Files).isEmpty());
        for (int start = 0; start < 2; ++start) {
            OculanViewStore hub;
            if (start == 0) {
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Could not adopt saved views from")));
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Oculan\\] Moved the older views to")));
            }
            hub.load();
            QVERIFY(hub.views.isEmpty());
            QVERIFY(!QFile::exists(older));
            QVERIFY(QFileInfo(storeFile()).dir().entryList(QDir::Files).isEmpty());
            QCOMPARE(olderAside(), asideBefore + 1);
            QCOMPARE(hub.setAside.size(), start == 0 ? 1 : 0);
            if (start == 0) {
                QVERIFY(hub.setAside[0].older);
                QCOMPARE(readFile(hub.setAside[0].to), broken);
            }
        }
    }

    // Views of a file without their own ids, or sharing one, are given ids at load that may not
    // reach the file (it cannot be written). The settings watcher of a view launched with such an
    // id reads the same file and must find it there, or a switch changed in it never reaches the page.
    void idsGivenAtLoadAreFoundAgainInTheSameFile()
    {
        const auto fileOf = [](bool camera) {
            QJsonArray views;
            for (const char *id : {"", "", "x", "x"}) {
                OculanView view = namedView(QString::fromLatin1(id));
                view.name = QStringLiteral("Line");
                setBridgeSwitch(view.bridge, OculanBridgeAction::Camera, camera);
                views.append(oculanViewToJson(view));
            }
            return QJsonDocument(views).toJson();
        };
        writeFile(storeFile(), fileOf(true));
        OculanViewStore hub;
        hub.load();
        QVERIFY(hub.giveEveryViewItsOwnId()); // and not saved
        QSet<QString> ids;
        for (const OculanView &view : std::as_const(hub.views))
            ids.insert(view.id);
        QCOMPARE(ids.size(), 4);
        QCOMPARE(hub.views[2].id, QStringLiteral("x"));
        QList<std::shared_ptr<OculanBridgeSettingsWatcher>> watchers;
        QList<std::shared_ptr<QSignalSpy>> spies;
        for (int i : {0, 1, 3}) {
            watchers << std::make_shared<OculanBridgeSettingsWatcher>(hub.views[i].id, hub.views[i].bridge, nullptr);
            QVERIFY(!watchers.last()->isInert());
            spies << std::make_shared<QSignalSpy>(watchers.last().get(), &OculanBridgeSettingsWatcher::settingsChanged);
        }
        // The camera is turned off in the file, which still holds no ids of its own.
        writeFile(storeFile(), fileOf(false));
        QVERIFY(waitFor([&] { return std::all_of(spies.begin(), spies.end(), [](const auto &spy) { return spy->size() == 1; }); },
                        30000));
        for (const auto &spy : std::as_const(spies))
            QVERIFY(!bridgeSwitch(spy->first().first().value<OculanBridgeSettings>(), OculanBridgeAction::Camera));
    }

    // The id of the view a watcher follows is the file's text: when the view is gone from the
    // file, the log names it on one line and cut short.
    void watcherNamesAViewGoneFromTheFileOnOneLine()
    {
        writeFile(storeFile(), QJsonDocument(QJsonArray{oculanViewToJson(namedView(QStringLiteral("a")))}).toJson());
        const QString id = QStringLiteral("line\n1 ") + QString(500, QLatin1Char('x'));
        OculanBridgeSettingsWatcher watcher(id, OculanBridgeSettings{}, nullptr);
        QVERIFY(!watcher.isInert());
        static QStringList said;
        said.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (text.startsWith(QLatin1String("[OculanBridge] View ")))
                said << text;
        });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        writeFile(storeFile(), "[]");
        QVERIFY(waitFor([] { return !said.isEmpty(); }, 30000));
        const QString expected = QStringLiteral("[OculanBridge] View line 1 ") + QString(73, QLatin1Char('x')) + QChar(0x2026) +
                                 QStringLiteral(" is not in ");
        QVERIFY2(said.first().startsWith(expected) && !said.first().contains(QLatin1Char('\n')), qPrintable(said.first()));
    }

    // Qt's settings code reads its file whole on the GUI thread at the first settings store of
    // the start: a pipe in the file's place would hold the kiosk there, a huge file be read whole.
    // The kiosk moves such a file aside and starts with default settings; one in the system's
    // folder, not its own to move, is only passed over, and so are the organisation's and the
    // designer's, where the certificate pins are. Those two hold more than the kiosk's, so they
    // are held to the designer's own bound.
    void unreadableSettingsFileIsSetAsideAtStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("folder");
        QTest::newRow("pipe") << "pipe" << "user";
        QTest::newRow("oversized") << "oversized" << "user";
        QTest::newRow("organisation's pipe") << "pipe" << "organisation";
        QTest::newRow("organisation's oversized") << "oversized" << "organisation";
        QTest::newRow("organisation's, larger than the kiosk's bound") << "large" << "organisation";
        QTest::newRow("pipe in the system's folder") << "pipe" << "system";
        QTest::newRow("designer's pipe") << "pipe" << "designer";
        QTest::newRow("designer's pipe in the system's folder") << "pipe" << "designer's system";
        QTest::newRow("designer's oversized") << "oversized" << "designer";
        QTest::newRow("designer's, larger than the kiosk's bound") << "large" << "designer";
        QTest::newRow("Qt's pipe") << "pipe" << "qt";
        QTest::newRow("Qt's oversized") << "oversized" << "qt";
        QTest::newRow("Qt's pipe, no folder of the run's own") << "pipe" << "qt, no run folder";
    }

    void unreadableSettingsFileIsSetAsideAtStart()
    {
        QFETCH(QString, kind);
        QFETCH(QString, folder);
        SettingsStart start;
        QVERIFY(start.home.isValid());
        const QString own = start.path(QStringLiteral("config/Ostrel/Ostrel Oculan.conf"));
        const QHash<QString, QString> bads{
            {QStringLiteral("user"), own},
            {QStringLiteral("organisation"), start.path(QStringLiteral("config/Ostrel.conf"))},
            {QStringLiteral("system"), start.path(QStringLiteral("system/Ostrel/Ostrel Oculan.conf"))},
            {QStringLiteral("designer"), start.path(QStringLiteral("config/Ostrel/OstrelTessan.conf"))},
            {QStringLiteral("designer's system"), start.path(QStringLiteral("system/Ostrel/OstrelTessan.conf"))},
            {QStringLiteral("qt"), start.path(QStringLiteral("config/QtProject.conf"))},
            {QStringLiteral("qt, no run folder"), start.path(QStringLiteral("config/QtProject.conf"))}};
        const QString bad = bads.value(folder);
        const bool designers = folder.startsWith(QLatin1String("designer"));
        const bool organisation = folder == QLatin1String("organisation");
        const bool onlyRead = designers || organisation;
        const qint64 bound = onlyRead && kind == QLatin1String("oversized") ? 8 * 1024 * 1024 : 1024 * 1024;
        // Every store falls back to the organisation's file: with keys read from it, a new
        // station's store is not empty and it starts at night.
        const QByteArray placed = SettingsStart::placeUnreadable(bad, kind == QLatin1String("large") ? QStringLiteral("oversized") : kind,
                                                                 bound, organisation ? QByteArray() : QByteArray("[oculan]\ndeviceTheme=night\n"));
        const QByteArray theme = organisation && kind == QLatin1String("large") ? "deviceTheme=night" : "deviceTheme=daylight";
        QVERIFY(!placed.isEmpty());
        // The designer's file is read for the certificate pins: a view of a gateway whose
        // certificate is not pinned reads them at the first answer and then asks again for the
        // certificate, so a second handshake comes only past them.
        QSslServer gateway;
        int handshakes = 0;
        QTemporaryDir certificates;
        if (designers) {
            const TestCertificate cert = makeCertificate(certificates, QStringLiteral("gw"), QStringLiteral("127.0.0.1"));
            QVERIFY(!cert.certificate.isNull());
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(cert.certificate);
            tls.setPrivateKey(cert.key);
            gateway.setSslConfiguration(tls);
            QVERIFY(gateway.listen(QHostAddress::LocalHost, 0));
            // The kiosk refuses the certificate, so no handshake ends: each one begun is counted.
            connect(&gateway, &QSslServer::startedEncryptionHandshake, &gateway, [&handshakes] { ++handshakes; });
            start.environment = {{QStringLiteral("OSTREL_OCULAN_URL"), QStringLiteral("https://127.0.0.1:%1").arg(gateway.serverPort())}};
        }
        // This run's own folder where the test can look into it; or none, the one named lying
        // under a file: the kiosk's and the designer's stores are then named by their files.
        const QString runFolders = start.path(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(runFolders));
        start.environment.append({QStringLiteral("TMPDIR"), folder == QLatin1String("qt, no run folder")
                                                                ? QCoreApplication::applicationFilePath()
                                                                : runFolders});
        // Past the settings, the start stores this new station's theme in its own file.
        const bool started = start.runUntil(QString::fromStdString(ostrel::test::oculanBinary()), [&] {
            return QFileInfo(own).isFile() && readFile(own).contains(theme) && (!designers || handshakes >= 2);
        });
        const QByteArray &output = start.output;
        QVERIFY2(started, output.constData());
        const QStringList aside = SettingsStart::asideOf(bad);
        if (kind == QLatin1String("large")) {
            QVERIFY(aside.isEmpty());
            QVERIFY2(!output.contains("[Oculan] Not reading") && !output.contains("Starting without"), output.constData());
            QCOMPARE(readFile(bad), placed);
            return;
        }
        if (folder != QLatin1String("user")) {
            QVERIFY(aside.isEmpty());
            QVERIFY2(output.contains("[Oculan] Not reading " + QFile::encodeName(bad) + " — " +
                                     (kind == QLatin1String("pipe") ? QByteArray("not a plain file") : QByteArray("larger than"))),
                     output.constData());
            if (kind == QLatin1String("pipe"))
                QVERIFY(SettingsStart::isPipe(bad));
            else
                QCOMPARE(readFile(bad), placed);
            if (folder == QLatin1String("designer"))
                QVERIFY2(output.contains("[Oculan] Starting without the designer's settings"), output.constData());
            // The save dialogs read Qt's store through the user's folder as this run's stores see it,
            // where that file is not.
            if (folder == QLatin1String("qt")) {
                QDirIterator linked(runFolders, {QStringLiteral("user-folder")}, QDir::Dirs, QDirIterator::Subdirectories);
                QVERIFY(linked.hasNext());
                const QFileInfo seen(QDir(linked.next()).filePath(QStringLiteral("QtProject.conf")));
                QVERIFY(!seen.exists() && !seen.isSymLink());
            }
            return;
        }
        QCOMPARE(aside.size(), 1);
        QVERIFY2(output.contains("[Oculan] Cannot read " + QFile::encodeName(bad) + " — " +
                                 (kind == QLatin1String("pipe") ? QByteArray("not a plain file") : QByteArray("larger than"))),
                 output.constData());
        QVERIFY2(output.contains("[Oculan] Moved the unreadable settings to " + QFile::encodeName(aside.first())),
                 output.constData());
        if (kind == QLatin1String("pipe"))
            QVERIFY(SettingsStart::isPipe(aside.first()));
        else
            QCOMPARE(readFile(aside.first()), placed);
    }

    // The user's settings folder as the stores read it with files left out: the kiosk's and the
    // designer's stores first made in this run are written in the user's folder at once; another
    // program's made in a folder of this run's own is copied there at the end, unless one of that
    // name came meanwhile; a file left out, or one that is not a plain file, is not.
    void linkedSettingsFolderKeepsTheFilesFirstMadeThrough_data()
    {
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("pipe");
        QTest::addColumn<bool>("meanwhile");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<QString>("after");
        const QStringList own{QStringLiteral("Ostrel/Ostrel Oculan.conf")};
        const QStringList organisation{QStringLiteral("Ostrel.conf")};
        QTest::newRow("designer's store beside the kiosk's left out")
            << own << "Ostrel/OstrelTessan.conf" << false << false << true << "ours";
        QTest::newRow("kiosk's store beside the designer's left out")
            << QStringList{QStringLiteral("Ostrel/OstrelTessan.conf")} << "Ostrel/Ostrel Oculan.conf" << false << false
            << true << "ours";
        QTest::newRow("kiosk's store, the organisation's left out") << organisation << "Ostrel/Ostrel Oculan.conf" << false
                                                                   << false << true << "ours";
        QTest::newRow("another program's beside the kiosk's left out")
            << own << "Ostrel/Other.conf" << false << false << false << "ours";
        QTest::newRow("another program's at the top") << organisation << "QtProject.conf" << false << false << false
                                                      << "ours";
        QTest::newRow("another program's in a folder first made") << organisation << "Other/Tool.conf" << false << false
                                                                  << false << "ours";
        QTest::newRow("one of that name made meanwhile") << organisation << "QtProject.conf" << false << true << false
                                                         << "theirs";
        QTest::newRow("a file left out") << organisation << "Ostrel.conf" << false << false << false << "left";
        QTest::newRow("the kiosk's own left out") << own << "Ostrel/Ostrel Oculan.conf" << false << false << false << "left";
        QTest::newRow("a pipe") << organisation << "QtProject.conf" << true << false << false << "";
    }

    void linkedSettingsFolderKeepsTheFilesFirstMadeThrough()
    {
        QFETCH(QStringList, left);
        QFETCH(QString, written);
        QFETCH(bool, pipe);
        QFETCH(bool, meanwhile);
        QFETCH(bool, atOnce);
        QFETCH(QString, after);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString real = home.filePath(QStringLiteral("config"));
        const QString mirror = home.filePath(QStringLiteral("run/user-folder"));
        const auto value = [](const QString &path) {
            return QFileInfo(path).isFile() ? QSettings(path, QSettings::IniFormat).value(QStringLiteral("k")).toString()
                                            : QString();
        };
        for (const QString &file : std::as_const(left))
            writeFile(QDir(real).filePath(file), "k=left\n");
        writeFile(QDir(real).filePath(QStringLiteral("Ostrel/Earlier.conf")), "k=kept\n");
        const auto folder = ostrel::shell::LinkedSettingsFolder::make(
            real, mirror, left, {QStringLiteral("Ostrel/Ostrel Oculan.conf"), QStringLiteral("Ostrel/OstrelTessan.conf")},
            QStringLiteral("[Oculan]"));
        QVERIFY(folder);
        // What was there is read through the folder; what was left out is not.
        QCOMPARE(value(QDir(mirror).filePath(QStringLiteral("Ostrel/Earlier.conf"))), QStringLiteral("kept"));
        for (const QString &file : std::as_const(left))
            QVERIFY(!QFileInfo::exists(QDir(mirror).filePath(file)));

        const QString through = QDir(mirror).filePath(written);
        if (pipe) {
            QVERIFY(QDir().mkpath(QFileInfo(through).absolutePath()));
            QCOMPARE(::mkfifo(QFile::encodeName(through).constData(), 0600), 0);
        } else {
            QSettings store(through, QSettings::IniFormat);
            store.setValue(QStringLiteral("k"), QStringLiteral("ours"));
            store.sync();
            QCOMPARE(store.status(), QSettings::NoError);
        }
        const QString place = QDir(real).filePath(written);
        QCOMPARE(value(place) == QLatin1String("ours"), atOnce);
        if (meanwhile)
            writeFile(place, "k=theirs\n");
        folder->keepNewFiles();
        QCOMPARE(value(place), after);
        if (pipe)
            QVERIFY(!QFileInfo(place).exists() && !QFileInfo(place).isSymLink());
    }

    // A store reached through the run's linked settings folder, in a folder made there for real,
    // is written under the same lock as the store's file is by a program that reads it in place:
    // two processes writing one store key after key at once lose none of each other's keys.
    void storeWrittenByTwoProgramsAtOnceLosesNothing_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("firstLeft");
        QTest::addColumn<QString>("secondLeft");
        const QString own = QStringLiteral("Ostrel/Ostrel Oculan.conf");
        const QString designers = QStringLiteral("Ostrel/OstrelTessan.conf");
        QTest::newRow("designer's store: kiosk with its own file left out, designer") << "designer" << own << "-";
        QTest::newRow("kiosk's store: kiosk with the designer's file left out, kiosk") << "kiosk" << designers << "-";
        QTest::newRow("designer's store: two kiosks with their own files left out") << "designer" << own << own;
    }

    void storeWrittenByTwoProgramsAtOnceLosesNothing()
    {
        QFETCH(QString, store);
        QFETCH(QString, firstLeft);
        QFETCH(QString, secondLeft);
        constexpr int kKeys = 150;
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("system")));
        const QString ready = home.filePath(QStringLiteral("ready"));
        QVERIFY(QDir().mkpath(ready));
        std::vector<std::unique_ptr<QProcess>> writers;
        const QStringList names{QStringLiteral("first"), QStringLiteral("second")};
        for (int w = 0; w < 2; ++w) {
            const QString runFolder = home.filePath(QStringLiteral("tmp-") + names.at(w));
            QVERIFY(QDir().mkpath(runFolder));
            env.insert(QStringLiteral("TMPDIR"), runFolder);
            auto writer = std::make_unique<QProcess>();
            writer->setProcessEnvironment(env);
            writer->setProcessChannelMode(QProcess::ForwardedChannels);
            killWithTestProcess(*writer);
            writer->start(QCoreApplication::applicationFilePath(),
                          {QString::fromLatin1(settingswriter::kArgument), store, w == 0 ? firstLeft : secondLeft,
                           names.at(w), names.at(1 - w), QString::number(kKeys), ready});
            QVERIFY(writer->waitForStarted(10000));
            writers.push_back(std::move(writer));
        }
        for (const auto &writer : writers) {
            QVERIFY(writer->waitForFinished(120000));
            QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
            QCOMPARE(writer->exitCode(), 0);
        }
        const QString file = home.filePath(store == QLatin1String("designer") ? QStringLiteral("config/Ostrel/OstrelTessan.conf")
                                                                              : QStringLiteral("config/Ostrel/Ostrel Oculan.conf"));
        QSettings written(file, QSettings::IniFormat);
        QStringList lost;
        for (const QString &name : names) {
            for (int i = 0; i < kKeys; ++i) {
                const bool there = store == QLatin1String("designer")
                                       ? written.value(settingswriter::designerKey(name, i)).toInt() == i
                                       : readExitArrowPreference(written, settingswriter::kioskGateway(name, i), QStringLiteral("P")) == true;
                if (!there)
                    lost << QStringLiteral("%1-%2").arg(name).arg(i);
            }
        }
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 lost: %2").arg(lost.size()).arg(lost.mid(0, 20).join(QLatin1Char(' ')))));
    }

    // The certificate pins are read whatever settings file the kiosk cannot read: its own that
    // cannot be moved aside (here the aside name does not fit in a path, as a read-only folder
    // would refuse it), or the organisation's, which the designer reads too and the kiosk never
    // moves. A gateway whose certificate is pinned is then reached; without the pins its
    // handshake never ends. Pins and kiosk defaults an administrator put in the system's folder
    // are still read beneath the user's files, also beneath the one left unread: the kiosk's
    // own, or the designer's, which the kiosk never moves.
    void certificatePinsAreReadPastASettingsFileLeftUnread_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pins");
        QTest::newRow("own pipe that cannot be moved") << "pipe" << "user" << "Ostrel/OstrelTessan.conf";
        QTest::newRow("own oversized that cannot be moved") << "oversized" << "user" << "Ostrel/OstrelTessan.conf";
        QTest::newRow("organisation's pipe") << "pipe" << "organisation" << "Ostrel/OstrelTessan.conf";
        QTest::newRow("organisation's oversized") << "oversized" << "organisation" << "Ostrel/OstrelTessan.conf";
        QTest::newRow("organisation's pipe, pins in the system's folder")
            << "pipe" << "organisation" << "system/Ostrel/OstrelTessan.conf";
        QTest::newRow("organisation's oversized, pins in the system's organisation file")
            << "oversized" << "organisation" << "system/Ostrel.conf";
        QTest::newRow("own pipe that cannot be moved, pins and defaults in the system's folder")
            << "pipe" << "user" << "system/Ostrel/OstrelTessan.conf";
        QTest::newRow("own oversized that cannot be moved, pins in the system's organisation file")
            << "oversized" << "user" << "system/Ostrel.conf";
        QTest::newRow("designer's pipe, pins in the system's folder") << "pipe" << "designer" << "system/Ostrel/OstrelTessan.conf";
        QTest::newRow("designer's oversized, pins in the system's organisation file")
            << "oversized" << "designer" << "system/Ostrel.conf";
    }

    void certificatePinsAreReadPastASettingsFileLeftUnread()
    {
        QFETCH(QString, kind);
        QFETCH(QString, folder);
        QFETCH(QString, pins);
        SettingsStart start;
        QVERIFY(start.home.isValid());
        // A settings folder whose files' names fit in a path and their aside names do not.
        constexpr int kPathMax = 4096;
        const QString ownName = QStringLiteral("/Ostrel/Ostrel Oculan.conf");
        QString config = start.path(QStringLiteral("c"));
        const int length = kPathMax - 1 - int(ownName.size()) - 10;
        while (config.size() < length) {
            const qsizetype left = length - config.size();
            const qsizetype piece = left <= 201 ? left - 1 : left == 202 ? 199 : 200;
            config += QLatin1Char('/') + QString(piece, QLatin1Char('d'));
        }
        QCOMPARE(config.size(), length);
        QVERIFY(QDir().mkpath(config));
        // This run's own folder where the test can look into it.
        const QString runFolders = start.path(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(runFolders));
        start.environment = {{QStringLiteral("XDG_CONFIG_HOME"), config}, {QStringLiteral("TMPDIR"), runFolders}};
        const bool own = folder == QLatin1String("user");
        const bool designers = folder == QLatin1String("designer");
        const QString bad = own ? config + ownName
                                : config + (designers ? QStringLiteral("/Ostrel/OstrelTessan.conf") : QStringLiteral("/Ostrel.conf"));
        const QByteArray placed = SettingsStart::placeUnreadable(bad, kind, own ? 1024 * 1024 : 8 * 1024 * 1024);
        QVERIFY(!placed.isEmpty());

        QTemporaryDir certificates;
        const TestCertificate cert = makeCertificate(certificates, QStringLiteral("gw"), QStringLiteral("127.0.0.1"));
        QVERIFY(!cert.certificate.isNull());
        QSslServer gateway;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(cert.certificate);
        tls.setPrivateKey(cert.key);
        gateway.setSslConfiguration(tls);
        QVERIFY(gateway.listen(QHostAddress::LocalHost, 0));
        const QUrl url(QStringLiteral("https://127.0.0.1:%1").arg(gateway.serverPort()));
        const bool systemPins = pins.startsWith(QLatin1String("system/"));
        {
            QSettings store(systemPins ? start.path(pins) : config + QLatin1Char('/') + pins, QSettings::IniFormat);
            store.setValue(ostrel::tessan::KestorTlsTrust::settingsKey(url),
                           ostrel::tessan::KestorTlsTrust::fingerprint(cert.certificate));
            store.sync();
            QCOMPARE(store.status(), QSettings::NoError);
        }
        // The system's default theme for the kiosk: a new station takes it instead of writing its own.
        if (systemPins)
            writeFile(start.path(QStringLiteral("system/Ostrel/Ostrel Oculan.conf")), "[oculan]\ndeviceTheme=night\n");
        // A connection is taken only once its handshake ended, so only past the pin.
        bool reached = false;
        connect(&gateway, &QSslServer::pendingConnectionAvailable, &gateway, [&reached] { reached = true; });
        start.environment.append({QStringLiteral("OSTREL_OCULAN_URL"), url.toString()});
        const bool started = start.runUntil(QString::fromStdString(ostrel::test::oculanBinary()), [&] { return reached; });
        const QByteArray &output = start.output;
        QVERIFY2(started, output.constData());
        QVERIFY(SettingsStart::asideOf(bad).isEmpty());
        if (kind == QLatin1String("pipe"))
            QVERIFY(SettingsStart::isPipe(bad));
        else
            QCOMPARE(readFile(bad), placed);
        QCOMPARE(output.contains("Starting without the designer's settings"), designers);
        // With the system's default theme read, the kiosk writes none of its own, wherever its store is.
        if (systemPins) {
            for (const QString &folder : {config, runFolders}) {
                QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (files.hasNext()) {
                    const QFileInfo file = files.nextFileInfo();
                    if (file.isFile() && !file.isSymLink())
                        QVERIFY2(!readFile(file.filePath()).contains("deviceTheme"), qPrintable(file.filePath()));
                }
            }
        }
        QVERIFY2(output.contains(own ? QByteArray("[Oculan] Could not move the unreadable settings aside")
                                     : QByteArray("[Oculan] Not reading")),
                 output.constData());
    }
};

UIKIT_TEST(TestViewStore)

} // namespace viewstore
#include "TestViewStore.moc"

// Crash recovery for real: a designer process edits Plant, writes its snapshot and
// is killed with SIGKILL; the next window offers "Recover unsaved changes", restores
// the project's own members and saves them without anything the designer derives. Ended by a
// signal, the window asks nothing and leaves its edits to the next start the same way.
#include "TessanTestRegistry.h"
#include "LaptopRoad.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "clients/GatewayFixture.h"
#include "notifications/NotificationEditorWidget.h"
#include "session/KestorConnectionStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

#include <csignal>

#include <memory>

namespace recoveryroad {

using namespace ostrel::tessan;
using namespace windowtest;
using ostrel::tessan::test::httpCall;

namespace {

// Keys of the page model that are the designer's, never the project's.
const QStringList kDerivedKeys{QStringLiteral("projectNames"), QStringLiteral("kestorUrl"),
                               QStringLiteral("inheritedScreens"), QStringLiteral("overriddenScreens"),
                               QStringLiteral("screenCount")};

QJsonObject mainScreenOf(const QJsonObject &project)
{
    for (const QJsonValue &screen : project.value(QStringLiteral("screens")).toArray())
        if (screen.toObject().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
            return screen.toObject();
    return {};
}

} // namespace

class TestRecoveryRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<LogCapture> log; // after QTest installed its own handler

    // What a designer of its own is started with; the rest is the same for every run.
    struct DesignerRun {
        QString token;     // the developer's when empty
        QString pageQuery; // what the stand-in page edits
        QList<QPair<QString, QString>> env;
        bool resetSignals = false; // for runs ended by a signal
    };

    bool startDesigner(QProcess &designer, const DesignerRun &run)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_KESTOR_BASE_URL"), gw.baseUrl());
        env.insert(QStringLiteral("OSTREL_KESTOR_TOKEN"), run.token.isEmpty() ? gw.developerToken : run.token);
        QUrl pageUrl = QUrl::fromLocalFile(page.path());
        if (!run.pageQuery.isEmpty())
            pageUrl.setQuery(run.pageQuery);
        env.insert(QStringLiteral("OSTREL_TESSAN_DESIGNER_URL"), pageUrl.toString());
        for (const auto &[name, value] : run.env)
            env.insert(name, value);
        designer.setProcessEnvironment(env);
        designer.setProcessChannelMode(QProcess::MergedChannels);
        if (run.resetSignals)
            designer.setUnixProcessParameters(QProcess::UnixProcessFlag::ResetSignalHandlers);
        killWithTestProcess(designer);
        designer.start(qEnvironmentVariable("OSTREL_TESSAN_WINDOW_HOST"), {QStringLiteral("Plant")});
        return designer.waitForStarted(10000);
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
    }

    void killedDesignerOffersItsEditsBack()
    {
        // The leftover of a snapshot write cut off in an earlier run goes when the project opens.
        const QString leftover =
            CrashRecoveryStore::snapshotPath(gatewayKey(gw.baseUrl()), QStringLiteral("Plant")) + QStringLiteral(".aB3xyz");
        QVERIFY(QDir().mkpath(QFileInfo(leftover).absolutePath()));
        {
            QFile file(leftover);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"payload\":");
            QVERIFY(file.flush()); // before the time is set, or the close's write sets it anew
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime));
        }
        // A designer of its own, whose page edits Main as soon as the project arrives.
        DesignerRun run;
        run.pageQuery = QStringLiteral("edit=Main");
        run.env.append({QStringLiteral("OSTREL_TEST_RECOVERY_MS"), QStringLiteral("300")});
        QProcess designer;
        QVERIFY(startDesigner(designer, run));
        // Something else may make the project dirty first: wait for a snapshot that holds the page's edit.
        const QString snapshotPath = CrashRecoveryStore::snapshotPath(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        const auto snapshotPayload = [&] {
            QFile file(snapshotPath);
            if (!file.open(QIODevice::ReadOnly))
                return QJsonObject();
            return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("payload")).toObject();
        };
        const auto holdsTheEdit = [&] {
            return mainScreenOf(snapshotPayload()).value(QStringLiteral("standInEdit")).toString() ==
                   QLatin1String("edited before a crash");
        };
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        const QByteArray written("[TessanMainWindow] Recovery snapshot written for project Plant");
        while (!(output.contains(written) && holdsTheEdit()) && waited.elapsed() < 90000 &&
               designer.state() == QProcess::Running) {
            designer.waitForReadyRead(200);
            output += designer.readAll();
        }
        QVERIFY2(output.contains(written), output.right(3000).constData());
        QVERIFY2(!QFileInfo::exists(leftover), qPrintable(leftover));
        designer.kill();
        QVERIFY(designer.waitForFinished(10000));

        // The snapshot is the project as it would be posted: its own members only.
        const QJsonObject payload = snapshotPayload();
        QVERIFY2(!payload.isEmpty(), qPrintable(snapshotPath));
        QCOMPARE(mainScreenOf(payload).value(QStringLiteral("standInEdit")).toString(), QStringLiteral("edited before a crash"));
        for (const QString &key : kDerivedKeys)
            QVERIFY2(!payload.contains(key), qPrintable(key));
        QVERIFY(payload.value(QStringLiteral("customMember")).toObject().value(QStringLiteral("kept")).toBool());

        // The next window offers the edits back.
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        DialogAnswerer answerer({QStringLiteral("Restore")});
        auto window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                         QStringLiteral("Plant"), QString());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->show();
        QVERIFY(complete.wait(90000));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Recover unsaved changes"));
        QVERIFY(answerer.seen.first().text.startsWith(QStringLiteral("Recovered unsaved changes from ")));
        QVERIFY(window->isWindowModified());
        QVERIFY(window->restoredFromRecovery());
        QVERIFY(log->contains(QStringLiteral("[TessanMainWindow] Restored recovery snapshot for project Plant")));
        // The killed designer's snapshot went among the kept ones as this window took its slot; the
        // restored edits are in this window's own snapshot until saved, and the kept one goes once
        // they are.
        QTRY_VERIFY_WITH_TIMEOUT(holdsTheEdit(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(keptSnapshotPaths(gatewayKey(gw.baseUrl()), QStringLiteral("Plant")).isEmpty(), 20000);

        // Pulling now would throw the recovered work away: it says so and asks.
        DialogAnswerer keep({QStringLiteral("Cancel")});
        window->pullProject();
        QTRY_COMPARE_WITH_TIMEOUT(keep.seen.size(), 1, 30000);
        QVERIFY2(keep.seen.first().text.contains(QStringLiteral("crash-recovery snapshot restored from")),
                 qPrintable(keep.seen.first().text));
        QVERIFY(window->isWindowModified());

        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("toolbarSave")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        QVERIFY(!window->restoredFromRecovery());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(snapshotPath), 20000);
        const QJsonObject stored = gw.project(QStringLiteral("Plant"));
        QCOMPARE(mainScreenOf(stored).value(QStringLiteral("standInEdit")).toString(), QStringLiteral("edited before a crash"));
        for (const QString &key : kDerivedKeys)
            QVERIFY2(!stored.contains(key), qPrintable(key));
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    // Nobody is there to answer the question about unsaved edits when a signal ends the designer:
    // the window closes without it, or with it unanswered when it was up, and writes the edits to
    // the recovery snapshot (its timers far off here), which the next start offers. The question
    // used to hold the window open, and before that the signal killed it.
    // The question asked on saving over another's save goes the same way.
    void endSignalLeavesTheEditsForTheNextStart_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("keys");
        QTest::newRow("editing") << QString() << QString();
        QTest::newRow("asked about the edits on quitting") << QStringLiteral("Unsaved changes") << QStringLiteral("ctrl+q");
        QTest::newRow("asked about a save on the gateway") << QStringLiteral("Project changed on the gateway")
                                                           << QStringLiteral("ctrl+s");
    }

    void endSignalLeavesTheEditsForTheNextStart()
    {
        QFETCH(QString, question);
        QFETCH(QString, keys);
        const bool questionUp = !question.isEmpty();
        const QString snapshotPath = CrashRecoveryStore::snapshotPath(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        QFile::remove(snapshotPath);
        // A value of its own: the project may already hold the other test's.
        DesignerRun run;
        run.pageQuery = QStringLiteral("edit=Main&value=edited before a signal");
        run.env.append({QStringLiteral("OSTREL_TEST_RECOVERY_MS"), QStringLiteral("3600000")});
        run.resetSignals = true;
        QProcess designer;
        QVERIFY(startDesigner(designer, run));
        QByteArray output;
        const bool edited = QTest::qWaitFor([&] {
            output += designer.readAll();
            return output.contains("[stand-in] edit stored on Main") || designer.state() != QProcess::Running;
        }, 90000);
        QVERIFY2(edited && designer.state() == QProcess::Running, output.right(3000).constData());
        QVERIFY(!QFile::exists(snapshotPath));
        if (keys == QLatin1String("ctrl+s")) {
            // Someone else saves the project meanwhile: the designer's save asks first.
            QJsonObject other = gw.project(QStringLiteral("Plant"));
            other.insert(QStringLiteral("description"), QStringLiteral("Saved at the other desk"));
            QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), other).status / 100, 2);
        }
        if (questionUp) {
            // The keys, pressed again while the window may still be taking the focus.
            QElapsedTimer sinceKey;
            const bool asked = QTest::qWaitFor([&] {
                output += designer.readAll();
                if (!ostrel::test::xdoQuery({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                             QLatin1Char('^') + question + QLatin1Char('$')}).isEmpty())
                    return true;
                if (!sinceKey.isValid() || sinceKey.elapsed() > 3000) {
                    const QString window = ostrel::test::xdoQuery({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                   QStringLiteral("--pid"), QString::number(designer.processId())})
                                               .section(QLatin1Char('\n'), 0, 0);
                    if (!window.isEmpty()) {
                        ostrel::test::xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
                        ostrel::test::pressKeys({keys});
                    }
                    sinceKey.start();
                }
                return false;
            }, 60000);
            QVERIFY2(asked, output.right(3000).constData());
        }
        QCOMPARE(::kill(designer.processId(), SIGTERM), 0);
        const bool ended = designer.waitForFinished(60000);
        output += designer.readAll();
        QVERIFY2(ended, output.right(3000).constData());
        QVERIFY2(designer.exitStatus() == QProcess::NormalExit, output.right(3000).constData());
        QCOMPARE(designer.exitCode(), 0);
        QFile file(snapshotPath);
        QVERIFY2(file.open(QIODevice::ReadOnly), output.right(3000).constData());
        const QJsonObject payload = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("payload")).toObject();
        QCOMPARE(mainScreenOf(payload).value(QStringLiteral("standInEdit")).toString(), QStringLiteral("edited before a signal"));
        file.close();
        QFile::remove(snapshotPath);
    }

    // A refused session asks to sign in again, modally: a signal closes the question unanswered
    // and the window ends as it would without it.
    void endSignalEndsTheWindowAskingToSignInAgain()
    {
        DesignerRun run;
        run.token = QStringLiteral("refused");
        run.resetSignals = true;
        QProcess designer;
        QVERIFY(startDesigner(designer, run));
        QByteArray output;
        const QString pid = QString::number(designer.processId());
        const bool asked = QTest::qWaitFor([&] {
            output += designer.readAll();
            return !ostrel::test::xdoQuery({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                                            QStringLiteral("--name"), QStringLiteral("^Sign in again$")})
                        .isEmpty() ||
                   designer.state() != QProcess::Running;
        }, 90000);
        QVERIFY2(asked && designer.state() == QProcess::Running, output.right(3000).constData());
        QCOMPARE(::kill(designer.processId(), SIGTERM), 0);
        const bool ended = designer.waitForFinished(60000);
        output += designer.readAll();
        QVERIFY2(ended && designer.exitStatus() == QProcess::NormalExit, output.right(3000).constData());
        QCOMPARE(designer.exitCode(), 0);
    }

    // A snapshot found at the start is asked about before the window is first shown: a signal
    // ends the question unanswered, and the snapshot is there to be offered at the next start.
    void endSignalUnderTheRecoveryQuestionKeepsTheSnapshot()
    {
        const QString snapshotPath = CrashRecoveryStore::snapshotPath(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        QVERIFY(CrashRecoveryStore::save(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"),
                                         {{QStringLiteral("description"), QStringLiteral("recovered, not answered")}}));
        DesignerRun run;
        run.resetSignals = true;
        QProcess designer;
        QVERIFY(startDesigner(designer, run));
        QByteArray output;
        const QString pid = QString::number(designer.processId());
        const bool asked = QTest::qWaitFor([&] {
            output += designer.readAll();
            return !ostrel::test::xdoQuery({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                                            QStringLiteral("--name"), QStringLiteral("^Recover unsaved changes$")})
                        .isEmpty() ||
                   designer.state() != QProcess::Running;
        }, 90000);
        QVERIFY2(asked && designer.state() == QProcess::Running, output.right(3000).constData());
        QCOMPARE(::kill(designer.processId(), SIGTERM), 0);
        const bool ended = designer.waitForFinished(60000);
        output += designer.readAll();
        QVERIFY2(ended && designer.exitStatus() == QProcess::NormalExit, output.right(3000).constData());
        QCOMPARE(designer.exitCode(), 0);
        // Moved among the kept ones as the designer took its slot, and still there.
        const RecoverySnapshot kept = newestKeptSnapshot(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        QVERIFY2(kept.present, output.right(3000).constData());
        QCOMPARE(kept.payload.value(QStringLiteral("description")).toString(), QStringLiteral("recovered, not answered"));
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        QVERIFY(!QFileInfo::exists(snapshotPath));
    }

    // The display going away makes Qt end the designer with exit(1), under its windows: a
    // recovery snapshot write on its way is waited for, so the edits are there at the next
    // start. The end used to go on without it, and the write was cut off with the process.
    void displayGoneWaitsForTheSnapshotOnItsWay()
    {
        const QString snapshotPath = CrashRecoveryStore::snapshotPath(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        QFile::remove(snapshotPath);
        auto display = std::make_unique<XvfbServer>();
        QVERIFY(!display->display().isEmpty());
        DesignerRun run;
        run.pageQuery = QStringLiteral("edit=Main&value=edited before the display went");
        run.env.append({QStringLiteral("DISPLAY"), display->display()});
        run.env.append({QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")});
        run.env.append({QStringLiteral("OSTREL_TEST_RECOVERY_MS"), QStringLiteral("300")});
        run.env.append({QStringLiteral("OSTREL_TEST_HOLD_RECOVERY_WRITE"), QStringLiteral("1")});
        QProcess designer;
        QVERIFY(startDesigner(designer, run));
        QByteArray output;
        const bool held = QTest::qWaitFor([&] {
            output += designer.readAll();
            return (output.contains("[stand-in] edit stored on Main") &&
                    output.contains("[WindowHost] Recovery snapshot write held")) ||
                   designer.state() != QProcess::Running;
        }, 90000);
        QVERIFY2(held && designer.state() == QProcess::Running, output.right(3000).constData());
        QVERIFY(!QFile::exists(snapshotPath));
        display.reset();
        const bool ended = designer.waitForFinished(60000);
        output += designer.readAll();
        QVERIFY2(ended && designer.exitStatus() == QProcess::NormalExit, output.right(3000).constData());
        QCOMPARE(designer.exitCode(), 1);
        QFile file(snapshotPath);
        QVERIFY2(file.open(QIODevice::ReadOnly), output.right(3000).constData());
        const QJsonObject payload = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("payload")).toObject();
        QCOMPARE(mainScreenOf(payload).value(QStringLiteral("standInEdit")).toString(),
                 QStringLiteral("edited before the display went"));
        file.close();
        QFile::remove(snapshotPath);
    }

    // The notification settings are saved apart from the project, and their unsaved edits go to
    // the same recovery snapshot: written by its timers, or at once by a signal's end. The next
    // start offers them back with the project's, over the gateway's copy. They used to be lost.
    void notificationEditsComeBackAtTheNextStart_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("ended by a signal") << true;
        QTest::newRow("killed after the snapshot timers") << false;
    }

    void notificationEditsComeBackAtTheNextStart()
    {
        QFETCH(bool, bySignal);
        const QString snapshotPath = CrashRecoveryStore::snapshotPath(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        QFile::remove(snapshotPath);
        const auto keptValue = [&](const char *member) {
            QFile file(snapshotPath);
            if (!file.open(QIODevice::ReadOnly))
                return QJsonValue();
            return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(member));
        };
        const auto keptMember = [&](const char *member) { return keptValue(member).toObject(); };
        const auto keptSettings = [&] { return keptMember("notificationSettings"); };
        // The page edits nothing: the notification settings are the only unsaved edits.
        DesignerRun run;
        run.env.append({QStringLiteral("OSTREL_TEST_RECOVERY_MS"), bySignal ? QStringLiteral("3600000") : QStringLiteral("300")});
        run.env.append({QStringLiteral("OSTREL_TEST_TICK_NOTIFICATIONS"), QStringLiteral("1")});
        run.resetSignals = true;
        QProcess designer;
        QVERIFY(startDesigner(designer, run));
        QByteArray output;
        const bool ticked = QTest::qWaitFor([&] {
            output += designer.readAll();
            // Shown, so that the end closes it as the user's window.
            return (output.contains("[WindowHost] Notifications switched") && output.contains("[WindowHost] First frame")) ||
                   designer.state() != QProcess::Running;
        }, 90000);
        QVERIFY2(ticked && designer.state() == QProcess::Running, output.right(3000).constData());
        const bool switchedOn = output.contains("[WindowHost] Notifications switched on");
        if (bySignal) {
            QVERIFY(keptSettings().isEmpty());
            QCOMPARE(::kill(designer.processId(), SIGTERM), 0);
            const bool ended = designer.waitForFinished(60000);
            output += designer.readAll();
            QVERIFY2(ended && designer.exitStatus() == QProcess::NormalExit, output.right(3000).constData());
            QCOMPARE(designer.exitCode(), 0);
        } else {
            const bool written = QTest::qWaitFor([&] {
                output += designer.readAll();
                return !keptSettings().isEmpty() || designer.state() != QProcess::Running;
            }, 60000);
            QVERIFY2(written && designer.state() == QProcess::Running, output.right(3000).constData());
            designer.kill();
            QVERIFY(designer.waitForFinished(10000));
        }
        const QJsonObject kept = keptSettings();
        QVERIFY2(!kept.isEmpty(), output.right(3000).constData());
        QCOMPARE(kept.value(QStringLiteral("enabled")).toBool(), switchedOn);
        // Beside them the gateway's copy they were made on, which the restored page's save looks for.
        QVERIFY(keptValue("notificationBase").isObject());
        const QJsonObject keptBase = keptMember("notificationBase");
        QCOMPARE(keptBase.value(QStringLiteral("enabled")).toBool(), !switchedOn);
        // Another designer saves before the next start: the restored page's edits stay made on the
        // copy kept beside them, not on the one the page loads.
        const QString notificationsUrl = gw.baseUrl() + QStringLiteral("/api/config/notifications");
        QJsonObject theirs = keptBase;
        QJsonArray contacts = theirs.value(QStringLiteral("contacts")).toArray();
        // A name of each row's own, so that a row that failed leaves the next one its own save.
        const QString theirId = bySignal ? QStringLiteral("ivy") : QStringLiteral("jo");
        contacts.append(QJsonObject{{"id", theirId},
                                    {"name", QString()},
                                    {"email", theirId + QStringLiteral("@plant.example")},
                                    {"phone", QString()}});
        theirs.insert(QStringLiteral("contacts"), contacts);
        QCOMPARE(httpCall(QStringLiteral("PUT"), notificationsUrl,
                          QJsonDocument(QJsonObject{{"notification", theirs}}).toJson(), gw.adminToken())
                     .status,
                 200);
        const QJsonObject theirsStored =
            httpCall(QStringLiteral("GET"), notificationsUrl, {}, gw.adminToken()).json().value("notification").toObject();
        QVERIFY(theirsStored != keptBase);

        // The next window offers them back, and they are unsaved edits of its notification page.
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        DialogAnswerer answerer({QStringLiteral("Restore")});
        auto window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                         QStringLiteral("Plant"), QString());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->show();
        QVERIFY(complete.wait(90000));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Recover unsaved changes"));
        auto *notifications = window->findChild<NotificationEditorWidget *>();
        QVERIFY(notifications);
        QTRY_VERIFY_WITH_TIMEOUT(notifications->hasUnsavedChanges(), 30000);
        QCOMPARE(notifications->settings().value(QStringLiteral("enabled")).toBool(), switchedOn);
        QCOMPARE(notifications->findChild<QCheckBox *>(QStringLiteral("notifyEditor_enabled"))->isChecked(), switchedOn);
        QCOMPARE(notifications->editsBase(), keptBase);
        QVERIFY(notifications->editsBase() != theirsStored);
        // Only the notification settings were kept: the project is as the gateway holds it.
        QVERIFY(!window->restoredFromRecovery());
        notifications->discardChanges();
        window.reset();
        QCOMPARE(httpCall(QStringLiteral("PUT"), notificationsUrl,
                          QJsonDocument(QJsonObject{{"notification", keptBase}}).toJson(), gw.adminToken())
                     .status,
                 200);
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
        QFile::remove(snapshotPath);
    }

    // The question about kept edits is asked without waiting, and its answer goes only to the opening
    // it was asked for: another project opened while it is up closes it unanswered, and the snapshot
    // stays for Plant's next opening.
    void theRecoveryQuestionActsOnlyOnItsOpening_data()
    {
        QTest::addColumn<QString>("meanwhile"); // a project opened while the question is up
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<bool>("kept");         // the snapshot still there afterwards
        QTest::newRow("restored") << "" << "Restore" << true << false;
        QTest::newRow("discarded") << "" << "Discard" << false << false;
        QTest::newRow("another project opened") << "Child" << "" << false << true;
    }
    void theRecoveryQuestionActsOnlyOnItsOpening()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, answer);
        QFETCH(bool, restored);
        QFETCH(bool, kept);
        const QString key = gatewayKey(gw.baseUrl());
        const QString snapshot = CrashRecoveryStore::keep(
            key, QStringLiteral("Plant"), {{QStringLiteral("description"), QStringLiteral("kept for the question")}});
        QVERIFY(!snapshot.isEmpty());
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        // A question shown with exec() is met here inside its own loop: closed, so the test fails instead of hanging.
        const int level = QThread::currentThread()->loopLevel();
        bool waited = false;
        QTimer nested;
        connect(&nested, &QTimer::timeout, this, [&waited, level] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && QThread::currentThread()->loopLevel() > level &&
                box->windowTitle() == QLatin1String("Recover unsaved changes")) {
                waited = true;
                box->reject();
            }
        });
        nested.start(20);
        auto window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                         QStringLiteral("Plant"), QString());
        window->show();
        QPointer<QMessageBox> question;
        QVERIFY(QTest::qWaitFor([&] {
            question = window->findChild<QMessageBox *>(QStringLiteral("recoveryQuestion"));
            return waited || (question && question->isVisible());
        }, 90000));
        QVERIFY(!waited);
        if (!meanwhile.isEmpty()) {
            QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
            QVERIFY(windowtest::switchedTo(window.get(), meanwhile));
            QTRY_VERIFY_WITH_TIMEOUT(!question || !question->isVisible(), 30000);
            QVERIFY(complete.wait(90000));
            QCOMPARE(window->projectName(), meanwhile);
        } else {
            QAbstractButton *button = nullptr;
            for (QAbstractButton *candidate : question->buttons())
                if (candidate->text() == answer)
                    button = candidate;
            QVERIFY(button);
            button->click();
        }
        nested.stop();
        QCOMPARE(window->restoredFromRecovery(), restored);
        if (restored) {
            // The kept file goes once this run's own snapshot holds what came back, not before:
            // a crash in between lost it all.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(snapshot), 30000);
            const RecoverySnapshot own = CrashRecoveryStore::loadFrom(CrashRecoveryStore::snapshotPath(key, QStringLiteral("Plant")));
            QVERIFY(own.present);
            QCOMPARE(own.payload.value(QStringLiteral("description")).toString(), QStringLiteral("kept for the question"));
        } else {
            QCOMPARE(QFileInfo::exists(snapshot), kept);
        }
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
        discardRecoverySnapshots(key, QStringLiteral("Plant"));
        QFile::remove(snapshot);
    }

    // The snapshot replaces the copy the project was opened with: a step taken on that copy before
    // the question was answered is gone after Restore, and Undo leaves what was restored.
    void aRestoreLeavesNoStepOfTheCopyItReplaced()
    {
        const QString key = gatewayKey(gw.baseUrl());
        const QVariantMap restored{{QStringLiteral("restored"), QVariantMap{{QStringLiteral("color"), QStringLiteral("#112233")}}}};
        const QString snapshot = CrashRecoveryStore::keep(key, QStringLiteral("Plant"), {{QStringLiteral("styleClasses"), restored}});
        QVERIFY(!snapshot.isEmpty());
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        auto window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                         QStringLiteral("Plant"), QString());
        window->show();
        QPointer<QMessageBox> question;
        QVERIFY(QTest::qWaitFor([&] {
            question = window->findChild<QMessageBox *>(QStringLiteral("recoveryQuestion"));
            return question && question->isVisible();
        }, 90000));
        // An edit made while the snapshots were still being looked for.
        window->applyStyleClasses({{QStringLiteral("typed"), QVariantMap{{QStringLiteral("color"), QStringLiteral("#445566")}}}});
        auto *undo = window->findChild<QAction *>(QStringLiteral("actionUndo"));
        QVERIFY(undo);
        QTRY_COMPARE_WITH_TIMEOUT(undo->text(), QStringLiteral("Undo Style classes"), 30000);
        QAbstractButton *restore = nullptr;
        for (QAbstractButton *candidate : question->buttons())
            if (candidate->text() == QLatin1String("Restore"))
                restore = candidate;
        QVERIFY(restore);
        restore->click();
        QVERIFY(window->restoredFromRecovery());
        const auto styleClasses = [&window] {
            return window->bridge()->latestProjectScreens().value(QStringLiteral("styleClasses")).toMap();
        };
        QCOMPARE(styleClasses(), restored);
        QTRY_COMPARE_WITH_TIMEOUT(undo->text(), QStringLiteral("Undo"), 30000);
        for (QUndoStack *stack : window->findChildren<QUndoStack *>())
            QVERIFY2(!stack->canUndo(), qPrintable(stack->objectName() + QLatin1String(": ") + stack->undoText()));
        // Taken from a list of the window, where the keys are the window's, not a text field's.
        auto *tree = window->findChild<QWidget *>(QStringLiteral("projectBrowserTree"));
        QVERIFY(tree);
        window->activateWindow();
        tree->setFocus(Qt::OtherFocusReason);
        undo->trigger();
        QCOMPARE(styleClasses(), restored);
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
        discardRecoverySnapshots(key, QStringLiteral("Plant"));
        QFile::remove(snapshot);
    }
};

TESSAN_TEST(TestRecoveryRoad)

} // namespace recoveryroad
#include "TestRecoveryRoad.moc"

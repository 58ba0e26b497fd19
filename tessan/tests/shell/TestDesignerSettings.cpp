// Designer preferences: report assets folders, external editor lookup and
// launch, remembered tree expansion, a settings file that cannot be read at start, and what the
// designer's end keeps when a signal or the display's loss ends it.
#include "EndingRun.h"
#include "LaptopRoad.h"
#include "SettingsStart.h"
#include "ShellTests.h"
#include "TestSupport.h"
#include "support/BuildPaths.h"

#include "app/DesignerSettings.h"
#include "app/StartUp.h"
#include "ostrel/shell/SettingsGuard.h"
#include "app/TessanMainWindow.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <csignal>
#include <memory>
#include <thread>
#include <tuple>

namespace designersettings {

using namespace ostrel::tessan;

namespace {

QString writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// The designer at its start screen, where a settings file is then first made in the run, as Qt's
// file dialog would.
bool startAtTheStartScreen(EndingRun &run, const QString &platform, const QString &display)
{
    return run.startOn(QString::fromStdString(ostrel::test::tessanBinary()), platform, display,
                       [](const QByteArray &output) { return output.contains("[TessanHomeDialog] Gateway grid painted"); });
}

} // namespace

class TestDesignerSettings : public QObject
{
    Q_OBJECT
private slots:
    void mainWindowKeepsItsPlaceAcrossRuns()
    {
        // A gateway that is not there: the window reports the failed load and stays usable.
        const KestorConnection gateway{QStringLiteral("id"), QStringLiteral("Gone"), QStringLiteral("http://127.0.0.1:1"),
                                       QString()};
        {
            TessanMainWindow first(QStringLiteral("a.b.c"), gateway, QStringLiteral("P"), QString());
            QVERIFY(!first.restoredGeometry()); // first run: start-up shows it maximised
            // Its size before that still fits the screen, though the docks' usual widths would not.
            QVERIFY(first.width() <= first.screen()->availableGeometry().width());
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first, 30000));
            first.setGeometry(20, 20, 760, 560);
            QTRY_COMPARE_WITH_TIMEOUT(first.size(), QSize(760, 560), 30000);
            first.close();
        }
        TessanMainWindow next(QStringLiteral("a.b.c"), gateway, QStringLiteral("P"), QString());
        QVERIFY(next.restoredGeometry()); // so start-up shows it as it was, not maximised
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next, 30000));
        QCOMPARE(next.size(), QSize(760, 560));
    }

    void assetsFolders()
    {
        setReportAssetsRoot(QString());
        QCOMPARE(reportAssetsRoot(), QDir::homePath() + QStringLiteral("/Documents/Ostrel"));
        QTemporaryDir root;
        setReportAssetsRoot(root.path());
        for (const QString &name : {QString(), QStringLiteral(".."), QStringLiteral("a/../../b"), QStringLiteral("a\\b")})
            QVERIFY2(projectAssetsDir(name).isEmpty(), qPrintable(name));
        QCOMPARE(QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        const QString dir = projectAssetsDir(QStringLiteral("Plant Floor"));
        QCOMPARE(dir, root.path() + QStringLiteral("/Plant Floor/assets"));
        QVERIFY(QDir(dir).exists());
    }

    void externalEditor()
    {
        QTemporaryDir bin;
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        setExternalEditorPath(bin.path() + QStringLiteral("/deleted-editor"));
        QCOMPARE(resolveExternalEditor(), QString());

        const QString marker = bin.path() + QStringLiteral("/opened");
        writeScript(bin.path() + QStringLiteral("/notepad++"), "exit 0\n");
        const QString code = writeScript(bin.path() + QStringLiteral("/code"),
                                         "printf '%s' \"$1\" > '" + marker.toLocal8Bit() + "'\n");
        QCOMPARE(resolveExternalEditor(), code);

        // A path with shell characters arrives as one argument, unchanged.
        const QString script = bin.path() + QStringLiteral("/odd name; $(touch x).py");
        QVERIFY(launchExternalEditor(script));
        QTRY_COMPARE_WITH_TIMEOUT(fileText(marker), script, 30000);

        const QString configured = writeScript(bin.path() + QStringLiteral("/mine"), "exit 0\n");
        setExternalEditorPath(configured);
        QCOMPARE(resolveExternalEditor(), configured);
        qputenv("PATH", oldPath);
        QVERIFY(!useExternalEditor());
        setUseExternalEditor(true);
        QVERIFY(useExternalEditor());
    }

    void treeExpansion()
    {
        QTreeWidget tree;
        auto *plant = new QTreeWidgetItem(&tree, {QStringLiteral("Plant")});
        auto *pumpA = new QTreeWidgetItem(plant, {QStringLiteral("Pump")});
        auto *pumpB = new QTreeWidgetItem(plant, {QStringLiteral("Pump")});
        new QTreeWidgetItem(pumpA, {QStringLiteral("Speed")});
        new QTreeWidgetItem(pumpB, {QStringLiteral("Speed")});
        auto *other = new QTreeWidgetItem(&tree, {QStringLiteral("Other")});
        new QTreeWidgetItem(other, {QStringLiteral("Leaf")});

        const QString key = QStringLiteral("projectBrowser/expanded/test");
        restoreTreeExpansion(&tree, key);
        QVERIFY(expandedTreePaths(&tree).isEmpty());

        plant->setExpanded(true);
        pumpA->setExpanded(true);
        saveTreeExpansion(&tree, key);
        applyTreeExpansion(&tree, {});
        QVERIFY(!plant->isExpanded());
        restoreTreeExpansion(&tree, key);
        QVERIFY(plant->isExpanded() && pumpA->isExpanded() && pumpB->isExpanded() && !other->isExpanded());
        QCOMPARE(expandedTreePaths(&tree),
                 QSet<QString>({QStringLiteral("Plant"), QStringLiteral("Plant") + QChar(0x1F) + QStringLiteral("Pump")}));

        other->setExpanded(true);
        QSettings(QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan")).setValue(key, QStringList());
        restoreTreeExpansion(&tree, key);
        QVERIFY(expandedTreePaths(&tree).isEmpty());
    }

    // Qt's settings code reads the settings file whole on the GUI thread at the first settings
    // store of the start: a pipe in its place would hold the designer there, a huge file be
    // read whole. The designer moves such a file of its own aside and starts with default
    // settings; the organisation's, which the kiosk reads too, Qt's, which its file dialog reads, and
    // one in the system's folder are not its own to move: they are passed over and left as they were.
    void unreadableSettingsFileIsSetAsideAtStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("bad");
        QTest::addColumn<bool>("ours");
        QTest::newRow("pipe") << "pipe" << "config/Ostrel/OstrelTessan.conf" << true;
        QTest::newRow("oversized") << "oversized" << "config/Ostrel/OstrelTessan.conf" << true;
        QTest::newRow("organisation's pipe") << "pipe" << "config/Ostrel.conf" << false;
        QTest::newRow("organisation's oversized") << "oversized" << "config/Ostrel.conf" << false;
        QTest::newRow("Qt's pipe") << "pipe" << "config/QtProject.conf" << false;
        QTest::newRow("Qt's oversized") << "oversized" << "config/QtProject.conf" << false;
        QTest::newRow("pipe in the system's folder") << "pipe" << "system/Ostrel/OstrelTessan.conf" << false;
    }

    void unreadableSettingsFileIsSetAsideAtStart()
    {
        QFETCH(QString, kind);
        QFETCH(QString, bad);
        QFETCH(bool, ours);
        SettingsStart start;
        QVERIFY(start.home.isValid());
        const QString own = start.path(QStringLiteral("config/Ostrel/OstrelTessan.conf"));
        bad = start.path(bad);
        // Larger than the designer takes, and its theme would be read if the file were.
        const QByteArray placed = SettingsStart::placeUnreadable(bad, kind, 8 * 1024 * 1024,
                                                                 QByteArray("[appearance]\ntheme=night\n"));
        QVERIFY(!placed.isEmpty());
        // The start stores a new designer's theme in a file of its own; Qt writes it when its settings
        // sync, which a loaded host can bring after the start screen has painted.
        const bool started = start.runUntil(QString::fromStdString(ostrel::test::tessanBinary()), [&] {
            // A pipe left in its place would hold the read.
            return start.output.contains("[TessanHomeDialog] Gateway grid painted") && !SettingsStart::isPipe(own) &&
                   SettingsStart::readFile(own).contains("theme=daylight");
        });
        const QByteArray &output = start.output;
        QVERIFY2(started, output.constData());
        QVERIFY2(SettingsStart::readFile(own).contains("theme=daylight"), output.constData());
        const QByteArray why = kind == QLatin1String("pipe") ? QByteArray("not a plain file") : QByteArray("larger than");
        const QStringList aside = SettingsStart::asideOf(bad);
        if (!ours) {
            QVERIFY2(aside.isEmpty(), qPrintable(aside.join(QLatin1Char(' '))));
            QVERIFY2(output.contains("[Tessan] Not reading " + QFile::encodeName(bad) + " — " + why), output.constData());
            if (kind == QLatin1String("pipe"))
                QVERIFY(SettingsStart::isPipe(bad));
            else
                QCOMPARE(SettingsStart::readFile(bad), placed);
            return;
        }
        QCOMPARE(aside.size(), 1);
        QVERIFY2(output.contains("[Tessan] Cannot read " + QFile::encodeName(bad) + " — " + why), output.constData());
        QVERIFY2(output.contains("[Tessan] Moved the unreadable settings to " + QFile::encodeName(aside.first())),
                 output.constData());
        if (kind == QLatin1String("pipe"))
            QVERIFY(SettingsStart::isPipe(aside.first()));
        else
            QCOMPARE(SettingsStart::readFile(aside.first()), placed);
    }

    // SIGTERM, SIGINT and SIGHUP end the designer as its session's end does: its start screen
    // closes as when closed by hand (2), and what its end keeps is kept. The signal's default
    // ended it on the spot, losing the settings file made in the run and leaving the run folder.
    // With the start screen's own question up (Escape asks whether to quit), the signal closes
    // it unanswered and the start screen with it.
    void settingsFilesAreLookedAtWithinAWait_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("slow disk") << false;
        QTest::newRow("stuck disk") << true;
    }

    // A settings folder on a stuck disk holds the start only as long as the wait; the run then reads
    // nothing of the user's or the system's. A slow one is waited for and read as ever.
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
        const auto restore = qScopeGuard([&before, gate] {
            gate->release(1000);
            for (const auto &[format, scope, folder] : std::as_const(before))
                QSettings::setPath(format, scope, folder);
        });
        const auto hold = [reached, gate] {
            reached->release();
            gate->acquire();
        };
        std::thread late;
        if (stuck) {
            QTest::ignoreMessage(QtWarningMsg, "[Tessan] The settings files did not answer within 0.5 s; starting with default "
                                               "settings and no certificate trusted before; this run's settings are not kept.");
        } else {
            // Let go only once the look is under way.
            late = std::thread([reached, gate] {
                reached->acquire();
                gate->release();
            });
        }
        const bool followed = guardDesignerSettingsFilesWithin(stuck ? 500 : 120000, hold);
        if (late.joinable())
            late.join();
        QCOMPARE(followed, !stuck);
        const QString runOwn = ostrel::shell::runOwnSettingsFolder();
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
            const QString store = QSettings(QSettings::NativeFormat, scope, QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan")).fileName();
            QVERIFY2(store.startsWith(runOwn + QLatin1Char('/')) == stuck, qPrintable(store));
        }
    }

    void endSignalEndsTheDesignerInOrder_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("quitQuestionUp");
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGHUP") << SIGHUP << false;
        QTest::newRow("SIGTERM, asked whether to quit") << SIGTERM << true;
    }

    void endSignalEndsTheDesignerInOrder()
    {
        QFETCH(int, number);
        QFETCH(bool, quitQuestionUp);
        EndingRun run;
        // The question is found and keyed through a display of the test's own.
        std::unique_ptr<XvfbServer> display;
        const QByteArray displayBefore = qgetenv("DISPLAY");
        const auto restoreDisplay = qScopeGuard([&] { qputenv("DISPLAY", displayBefore); });
        if (quitQuestionUp) {
            display = std::make_unique<XvfbServer>();
            QVERIFY(!display->display().isEmpty());
            qputenv("DISPLAY", display->display().toLocal8Bit());
        }
        QVERIFY2(startAtTheStartScreen(run, display ? QStringLiteral("xcb") : QStringLiteral("offscreen"),
                                       display ? display->display() : QString()),
                 run.start.output.constData());
        if (quitQuestionUp) {
            const QString pid = QString::number(run.program.processId());
            // Escape again when the start screen had not taken the key yet.
            QElapsedTimer sinceKey;
            const bool asked = QTest::qWaitFor([&] {
                run.start.output += run.program.readAll();
                if (!ostrel::test::xdoQuery({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                                             QStringLiteral("--name"), QStringLiteral("^Quit Ostrel Tessan\\?$")})
                         .isEmpty())
                    return true;
                if (!sinceKey.isValid() || sinceKey.elapsed() > 3000) {
                    const QString screen = ostrel::test::xdoQuery({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                   QStringLiteral("--pid"), pid, QStringLiteral("--name"),
                                                                   QStringLiteral("^Ostrel Tessan$")})
                                               .section(QLatin1Char('\n'), 0, 0);
                    if (!screen.isEmpty()) {
                        ostrel::test::xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), screen});
                        ostrel::test::pressKeys({QStringLiteral("Escape")});
                    }
                    sinceKey.start();
                }
                return false;
            }, 60000);
            QVERIFY2(asked && run.program.state() == QProcess::Running, run.start.output.constData());
        }
        QCOMPARE(::kill(run.program.processId(), number), 0);
        const QString fault = run.finishedInOrder(2);
        QVERIFY2(fault.isEmpty(), qPrintable(fault + QLatin1Char('\n') + QString::fromLocal8Bit(run.start.output)));
    }

    // The display going away makes Qt end the designer with 1 under its application: the
    // settings file made in the run is still kept, and the run folder is gone.
    void displayGoneEndsTheDesignerInOrder()
    {
        auto display = std::make_unique<XvfbServer>();
        QVERIFY(!display->display().isEmpty());
        EndingRun run;
        QVERIFY2(startAtTheStartScreen(run, QStringLiteral("xcb"), display->display()), run.start.output.constData());
        display.reset();
        const QString fault = run.finishedInOrder(1);
        QVERIFY2(fault.isEmpty(), qPrintable(fault + QLatin1Char('\n') + QString::fromLocal8Bit(run.start.output)));
    }
};

SHELL_TEST(TestDesignerSettings)

} // namespace designersettings
#include "TestDesignerSettings.moc"

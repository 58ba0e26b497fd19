// Source control in the main window, on an X server with a window manager, against
// the real gateway and its own repository, with the git command-line tool as the
// independent check: View ▸ Source Control lists the saved screen, shows its diff
// and commits it; the history opens in the system browser; a restore made on the
// gateway while edits are unsaved makes the next save ask first.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"
#include "clients/GitCli.h"

#include "app/TessanMainWindow.h"
#include "app/WindowRules.h"
#include "session/KestorConnectionStore.h"
#include "bridge/TessanBridge.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWebEnginePage>

#include <memory>

namespace sourcecontrolroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace windowtest;

namespace {

const QString kMainFile = QStringLiteral("projects/Plant/screens/Main.json");

QJsonObject screenOf(const QJsonObject &project, const QString &name)
{
    for (const QJsonValue &screen : project.value(QStringLiteral("screens")).toArray())
        if (screen.toObject().value(QStringLiteral("name")).toString() == name)
            return screen.toObject();
    return {};
}

QStringList changeRows(QTreeWidget *tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *section = tree->topLevelItem(i);
        rows << section->text(0);
        for (int c = 0; c < section->childCount(); ++c)
            rows << QStringLiteral("  ") + section->child(c)->text(0);
    }
    return rows;
}

} // namespace

class TestSourceControlRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    // Without blanks: the system's browser command is split at them.
    QTemporaryDir browserDir{QDir::tempPath() + QStringLiteral("/ostrel-browser-XXXXXX")};
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;
    StatusRecorder *status = nullptr;
    QString baseline; // the commit before the designer's first change

    QString repo() const { return gw.gateway.dataDir(); }
    QString opened() const
    {
        QFile file(browserDir.filePath(QStringLiteral("opened.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

    template <typename T>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }

    int savesSucceeded() const { return log->count(QStringLiteral("[TessanBridge] Successfully saved project")); }

    void pressSave()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window.get(), Qt::Key_S, Qt::ControlModifier);
    }

    void editMain(const QString &value)
    {
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', '%1'); true").arg(value));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 20000);
    }

    // A window on Plant, loaded and with its canvas page ready. Each window's first save is
    // made against the revision it fetched.
    void openPlant()
    {
        window.reset();
        window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), "Plant"), "Plant",
                                                    QString());
        status = new StatusRecorder(window.get());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(complete.wait(90000));
        QVERIFY(waitForStandIn(window.get()));
        QVERIFY(!window->isWindowModified());
    }

    void showSourceControl()
    {
        auto *dock = child<QDockWidget>("dockSourceControl");
        QVERIFY(dock);
        if (dock->isVisible())
            return;
        QAction *toggle = nullptr;
        for (QAction *action : child<QMenu>("menuView")->actions())
            if (action->text() == QLatin1String("Source Control"))
                toggle = action;
        QVERIFY(toggle);
        toggle->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible(), 30000);
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        // A browser stand-in: records the address it is asked to open.
        const QString script = browserDir.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n")
                       .arg(browserDir.filePath(QStringLiteral("opened.txt")))
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (browserDir.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());

        // Plant with its old view route already moved to a page (opening it changes nothing),
        // committed: that is where the road starts.
        QJsonObject plant = gw.project("Plant");
        QJsonArray screens = plant.value("screens").toArray();
        for (qsizetype i = 0; i < screens.size(); ++i) {
            QJsonObject screen = screens.at(i).toObject();
            screen.remove("route");
            screens[i] = screen;
        }
        plant.insert("screens", screens);
        plant.insert("pages", QJsonArray{QJsonObject{{"route", "/pumps"}, {"primaryView", "Pumps"},
                                                     {"cornerPriority", "inherited"}}});
        QCOMPARE(gw.gateway.call("POST", "/api/projects/Plant", plant).status, 200);
        QCOMPARE(gw.gateway.call("POST", "/api/git/commit", {{"message", "Plant as the road starts"}}).status, 201);
        baseline = gitLine(repo(), {"rev-parse", "HEAD"});
        openPlant();
    }

    void cleanupTestCase()
    {
        window.reset();
        log.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void sourceControlDockListsDiffsAndCommits()
    {
        auto *dock = child<QDockWidget>("dockSourceControl");
        QVERIFY(dock);
        QVERIFY(!dock->isVisible());
        QCOMPARE(window->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
        showSourceControl();
        // It shares its place with the proposals: shown too, they are two tabs, and hiding it again
        // brings Source Control back to the front.
        auto *proposals = child<QDockWidget>("dockOndiraProposals");
        proposals->toggleViewAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window->tabifiedDockWidgets(dock).contains(proposals), 30000);
        proposals->toggleViewAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!proposals->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!dock->visibleRegion().isEmpty(), 30000);
        auto *tree = child<QTreeWidget>("gitChangesTree");
        auto *branch = child<QLabel>("gitBranchLabel");
        QTRY_COMPARE_WITH_TIMEOUT(changeRows(tree),
                                  QStringList{"Nothing to commit — the gateway matches its last commit."}, 20000);
        QCOMPARE(branch->text(), QStringLiteral("On branch %1 at %2")
                                     .arg(gitLine(repo(), {"rev-parse", "--abbrev-ref", "HEAD"}), baseline.left(8)));
        auto *message = child<QPlainTextEdit>("gitCommitMessage");
        auto *hint = child<QLabel>("gitCommitHint");
        QVERIFY(hint->text().isEmpty()); // a Developer may commit

        // An unsaved edit made while the message is being written: the dock says a commit would
        // leave it out. Saved, the dock lists it.
        QTest::keyClicks(message, "fix");
        QVERIFY(hint->isHidden());
        editMain(QStringLiteral("fix the inlet"));
        QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible(), 20000);
        QVERIFY(hint->text().startsWith(QStringLiteral("You have unsaved edits in Tessan.")));
        DialogAnswerer failures({QStringLiteral("OK")}); // a refused save fails the test instead of waiting
        pressSave();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(changeRows(tree).contains(QStringLiteral("  Screen  Plant › Main")), 20000);
        QCOMPARE(changeRows(tree).first(),
                 QStringLiteral("Not yet committed (%1)").arg(gitOutput(repo(), {"diff", "--cached", "--name-only"}).count('\n')));
        QVERIFY(gitOutput(repo(), {"diff", "--cached", "--name-only"}).split('\n').contains(kMainFile));

        // Found again at each use: the echo of the save may still come and fill the tree anew.
        const auto mainRow = [tree]() -> QTreeWidgetItem * {
            for (int c = 0; tree->topLevelItem(0) && c < tree->topLevelItem(0)->childCount(); ++c)
                if (tree->topLevelItem(0)->child(c)->data(0, Qt::UserRole).toString() == kMainFile)
                    return tree->topLevelItem(0)->child(c);
            return nullptr;
        };
        QVERIFY(mainRow());
        tree->setCurrentItem(mainRow());
        auto *diff = child<QPlainTextEdit>("gitDiffView");
        QTRY_VERIFY_WITH_TIMEOUT(diff->toPlainText().contains(QStringLiteral("fix the inlet")), 20000);
        QCOMPARE(changedLines(diff->toPlainText()), changedLines(gitOutput(repo(), {"diff", "--cached", "--no-color", "--", kMainFile})));
        // Double-clicking the screen opens it in the canvas.
        QVERIFY(mainRow());
        tree->scrollToItem(mainRow());
        const QPoint at = tree->visualItemRect(mainRow()).center();
        QVERIFY(tree->viewport()->rect().contains(at));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);

        // Saved, the hint is gone; the commit carries the message and the id the dock prints.
        message->clear();
        QTest::keyClicks(message, "fix");
        QVERIFY(hint->text().isEmpty());
        QTest::mouseClick(child<QPushButton>("gitCommitButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(changeRows(tree), QStringList{"Nothing to commit — the gateway matches its last commit."},
                                  20000);
        const QString head = gitLine(repo(), {"log", "-1", "--format=%H"});
        QCOMPARE(child<QLabel>("gitStatusLabel")->text(), QStringLiteral("Committed %1.").arg(head.left(8)));
        QCOMPARE(gitLine(repo(), {"log", "-1", "--format=%s"}), QStringLiteral("fix"));
        QCOMPARE(branch->text().right(8), head.left(8));
    }

    void historyOpensInTheSystemBrowser()
    {
        QTest::mouseClick(child<QPushButton>("gitOpenHistoryButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(opened(), gw.baseUrl() + QStringLiteral("/source-control"), 20000);
    }

    void savesByOtherClientsReachTheShownDock()
    {
        // Committed and shown, then saved by others straight to the gateway: the dock lists each
        // save itself, nobody pressing Refresh. Another project's save leaves the canvas alone.
        auto *tree = child<QTreeWidget>("gitChangesTree");
        QTRY_COMPARE_WITH_TIMEOUT(changeRows(tree), QStringList{"Nothing to commit — the gateway matches its last commit."},
                                  20000);
        QSignalSpy pageLoaded(canvasPage(window.get()), &QWebEnginePage::loadFinished);
        QSignalSpy fetched(window->bridge(), &TessanBridge::projectScreensFetched);

        QJsonObject other = gw.project("Child");
        QJsonArray local = other.value("screens").toArray();
        for (qsizetype i = 0; i < local.size(); ++i) {
            QJsonObject screen = local.at(i).toObject();
            screen.insert("note", "saved by dev elsewhere");
            local[i] = screen;
        }
        other.insert("screens", local);
        const HttpAnswer childSaved = httpCall("POST", gw.baseUrl() + "/api/projects/Child",
                                               QJsonDocument(other).toJson(QJsonDocument::Compact), gw.developerToken);
        QCOMPARE(childSaved.status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(changeRows(tree).contains(QStringLiteral("  Screen  Child › Local")), 20000);
        QCOMPARE(changeRows(tree).first(), QStringLiteral("Not yet committed (%1)")
                                               .arg(gitOutput(repo(), {"diff", "--cached", "--name-only"}).count('\n')));
        QVERIFY(pageLoaded.isEmpty());
        QVERIFY(fetched.isEmpty());

        // The open project saved by the administrator: the window reloads it, as it does for any
        // such save, and the dock lists its screen beside the other project's.
        QJsonObject plant = gw.project("Plant");
        QJsonArray screens = plant.value("screens").toArray();
        for (qsizetype i = 0; i < screens.size(); ++i) {
            QJsonObject screen = screens.at(i).toObject();
            if (screen.value("name").toString() == QLatin1String("Main"))
                screen.insert("note", "saved by the administrator");
            screens[i] = screen;
        }
        plant.insert("screens", screens);
        QCOMPARE(gw.gateway.call("POST", "/api/projects/Plant", plant).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(changeRows(tree).contains(QStringLiteral("  Screen  Plant › Main")), 20000);
        QVERIFY(changeRows(tree).contains(QStringLiteral("  Screen  Child › Local")));
        QCOMPARE(changeRows(tree).first(), QStringLiteral("Not yet committed (%1)")
                                               .arg(gitOutput(repo(), {"diff", "--cached", "--name-only"}).count('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!pageLoaded.isEmpty(), 60000);
        QVERIFY(waitForStandIn(window.get()));
        QVERIFY(!window->isWindowModified());
        QString note;
        for (const QVariant &screen : window->bridge()->latestProjectScreens().value("screens").toList())
            if (screen.toMap().value("name").toString() == QLatin1String("Main"))
                note = screen.toMap().value("note").toString();
        QCOMPARE(note, QStringLiteral("saved by the administrator"));
        // Committed, so that the restores below find nothing unsaved in their way.
        QCOMPARE(gw.gateway.call("POST", "/api/git/commit", {{"message", "saved by others"}}).status, 201);
    }

    void restoreOnTheGatewayMakesTheNextSaveAsk()
    {
        // Unsaved edits in a window opened after the commit, then the screen restored on the gateway.
        openPlant();
        showSourceControl();
        editMain(QStringLiteral("typed before the restore"));
        const HttpAnswer restored =
            gw.gateway.call("POST", "/api/git/restore", {{"ref", baseline}, {"path", kMainFile}});
        QCOMPARE(restored.status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("The gateway's project was changed by a source-control restore, "
                                                             "undo or branch switch. Your unsaved edits are kept; saving "
                                                             "will ask first.")),
                                 20000);
        QVERIFY(window->bridge()->projectChangedOnGateway());
        // The dock, shown, heard of it too: the restored screen is not committed.
        QTRY_VERIFY_WITH_TIMEOUT(changeRows(child<QTreeWidget>("gitChangesTree")).contains(QStringLiteral("  Screen  Plant › Main")),
                                 20000);
        QVERIFY(screenOf(gw.project("Plant"), "Main").value("note").toString().isEmpty());

        // Ctrl+S is refused and asks once, naming source control; "Save anyway" sends one save,
        // carrying the edits over the restore.
        const int saves = savesSucceeded();
        {
            DialogAnswerer answerer({QStringLiteral("Save anyway"), QStringLiteral("OK")});
            pressSave();
            QTRY_VERIFY_WITH_TIMEOUT(answerer.seen.size() >= 1, 20000);
            QCOMPARE(answerer.seen.at(0).title, QStringLiteral("Project changed on the gateway"));
            QVERIFY(answerer.seen.at(0).text.contains(QStringLiteral("by a source-control restore, undo or branch switch")));
            QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
            QCOMPARE(answerer.seen.size(), 1);
        }
        QCOMPARE(savesSucceeded(), saves + 1);
        QCOMPARE(screenOf(gw.project("Plant"), "Main").value("note").toString(), QStringLiteral("typed before the restore"));
        QVERIFY(!window->bridge()->projectChangedOnGateway());

        // Again, and this time "Reload from gateway" brings the restored screen back.
        editMain(QStringLiteral("typed before the second restore"));
        // The saved edits are not committed: the restore drops them only when told to.
        QCOMPARE(gw.gateway.call("POST", "/api/git/restore", {{"ref", baseline}, {"path", kMainFile}}).status, 409);
        QCOMPARE(gw.gateway.call("POST", "/api/git/restore", {{"ref", baseline}, {"path", kMainFile}, {"discard", true}}).status,
                 200);
        QTRY_VERIFY_WITH_TIMEOUT(window->bridge()->projectChangedOnGateway(), 20000);
        {
            DialogAnswerer answerer({QStringLiteral("Reload from gateway")});
            pressSave();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 20000);
            QCOMPARE(answerer.seen.at(0).title, QStringLiteral("Project changed on the gateway"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->projectChangedOnGateway(), 20000);
        QCOMPARE(savesSucceeded(), saves + 1);
        const QVariantList screens = window->bridge()->latestProjectScreens().value("screens").toList();
        bool found = false;
        for (const QVariant &screen : screens) {
            if (screen.toMap().value("name").toString() != QLatin1String("Main"))
                continue;
            found = true;
            QVERIFY(screen.toMap().value("note").toString().isEmpty());
        }
        QVERIFY(found);
        QVERIFY(screenOf(gw.project("Plant"), "Main").value("note").toString().isEmpty());
        // The edits the reload dropped wait in the recovery store; the next window would offer them.
        const QString key = gatewayKey(gw.baseUrl());
        QTRY_VERIFY_WITH_TIMEOUT(newestKeptSnapshot(key, QStringLiteral("Plant")).present, 20000);
        QVERIFY(QJsonDocument::fromVariant(newestKeptSnapshot(key, QStringLiteral("Plant")).payload)
                    .toJson()
                    .contains("typed before the second restore"));
        discardRecoverySnapshots(key, QStringLiteral("Plant"));
    }

    void saveAnywayOverARestoredRevision()
    {
        // The project's settings restored too: the gateway's revision goes back to an older one
        // than the designer read. "Save anyway" still writes the designer's copy. A window of its
        // own: the last one may still hear of the restores above and reload.
        openPlant();
        editMain(QStringLiteral("typed before the settings came back"));
        const QString settings = QStringLiteral("projects/Plant/project.json");
        QVERIFY(!gitOutput(repo(), {"diff", "--name-only", baseline, "--", settings}).isEmpty());
        QCOMPARE(gw.gateway.call("POST", "/api/git/restore", {{"ref", baseline}, {"path", settings}, {"discard", true}}).status,
                 200);
        QTRY_VERIFY_WITH_TIMEOUT(window->bridge()->projectChangedOnGateway(), 20000);
        const int saves = savesSucceeded();
        {
            DialogAnswerer answerer({QStringLiteral("Save anyway"), QStringLiteral("OK")});
            pressSave();
            QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
            QCOMPARE(answerer.seen.size(), 1);
            QCOMPARE(answerer.seen.at(0).title, QStringLiteral("Project changed on the gateway"));
        }
        QCOMPARE(savesSucceeded(), saves + 1);
        QCOMPARE(screenOf(gw.project("Plant"), "Main").value("note").toString(),
                 QStringLiteral("typed before the settings came back"));

        // And the next plain save goes through on the revision that save got.
        editMain(QStringLiteral("and once more"));
        DialogAnswerer failures({QStringLiteral("OK")});
        pressSave();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        QCOMPARE(savesSucceeded(), saves + 2);
        QVERIFY(failures.seen.isEmpty());
    }

    void anotherClientsSaveAsksTheSameWay()
    {
        // Saved by another client meanwhile: the designer hears who saved through the gateway's
        // project notice, and its save asks once, naming that save.
        editMain(QStringLiteral("typed while someone else saved"));
        QJsonObject plant = gw.project("Plant");
        QJsonArray screens = plant.value("screens").toArray();
        for (qsizetype i = 0; i < screens.size(); ++i) {
            QJsonObject screen = screens.at(i).toObject();
            if (screen.value("name").toString() == QLatin1String("Main"))
                screen.insert("note", "saved by someone else");
            screens[i] = screen;
        }
        plant.insert("screens", screens);
        QCOMPARE(gw.gateway.call("POST", "/api/projects/Plant", plant).status, 200);
        const int saves = savesSucceeded();
        QSignalSpy pageLoaded(canvasPage(window.get()), &QWebEnginePage::loadFinished);
        QTRY_VERIFY_WITH_TIMEOUT(window->bridge()->projectChangedOnGateway(), 20000);
        {
            DialogAnswerer answerer({QStringLiteral("Reload from gateway")});
            pressSave();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 20000);
            QCOMPARE(answerer.seen.at(0).title, QStringLiteral("Project changed on the gateway"));
            QVERIFY2(answerer.seen.at(0).text.startsWith(QStringLiteral("Project \"Plant\" was saved on the gateway by admin")),
                     qPrintable(answerer.seen.at(0).text));
        }
        // The reloaded project comes with a fresh canvas page.
        QTRY_VERIFY_WITH_TIMEOUT(!pageLoaded.isEmpty(), 60000);
        QVERIFY(waitForStandIn(window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->projectChangedOnGateway(), 20000);
        QCOMPARE(savesSucceeded(), saves);
        QString note;
        for (const QVariant &screen : window->bridge()->latestProjectScreens().value("screens").toList())
            if (screen.toMap().value("name").toString() == QLatin1String("Main"))
                note = screen.toMap().value("note").toString();
        QCOMPARE(note, QStringLiteral("saved by someone else"));

        // Reloaded, the designer's next save names the revision it now holds.
        editMain(QStringLiteral("after reading theirs"));
        DialogAnswerer failures({QStringLiteral("OK")});
        pressSave();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        QCOMPARE(savesSucceeded(), saves + 1);
        QVERIFY(failures.seen.isEmpty());
        QCOMPARE(screenOf(gw.project("Plant"), "Main").value("note").toString(), QStringLiteral("after reading theirs"));
    }

    void commitRightFollowsEachToken()
    {
        // A role that may design but not commit: signed in again with it, the dock still shows
        // what changed and says why committing is off; back with the Developer, it is on again.
        showSourceControl();
        const HttpAnswer role = gw.gateway.call("POST", "/api/config/roles",
                                                {{"name", "Reviewer"}, {"capabilities", QJsonArray{"DesignerAccess"}}});
        QVERIFY2(role.status / 100 == 2, role.body.constData());
        const HttpAnswer user = gw.gateway.call("POST", "/api/config/users",
                                                {{"username", "reviewer"}, {"password", "correct horse"}, {"role", "Reviewer"}});
        QVERIFY2(user.status / 100 == 2, user.body.constData());
        editMain(QStringLiteral("seen by the reviewer"));
        DialogAnswerer failures({QStringLiteral("OK")});
        pressSave();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);

        window->applyAccessToken(gw.signIn(QStringLiteral("reviewer")), QString(), false, QStringLiteral("reviewer"));
        auto *hint = child<QLabel>("gitCommitHint");
        auto *commit = child<QPushButton>("gitCommitButton");
        QCOMPARE(hint->text(), QStringLiteral("Committing needs the Source Control capability. You can still see what changed."));
        QVERIFY(hint->isVisible());
        child<QPushButton>("gitRefreshButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(changeRows(child<QTreeWidget>("gitChangesTree")).contains(QStringLiteral("  Screen  Plant › Main")),
                                 20000);
        QTest::keyClicks(child<QPlainTextEdit>("gitCommitMessage"), "fix");
        QVERIFY(!commit->isEnabled());

        window->applyAccessToken(gw.signIn(QStringLiteral("dev")), QString(), false, QStringLiteral("dev"));
        QVERIFY(hint->text().isEmpty());
        QVERIFY(commit->isEnabled());
    }

    void aDeletedScreenInTheDockOpensNoTab()
    {
        // A view made, saved and committed, then deleted: the dock lists its file as deleted, and
        // double-clicking it says the view is gone rather than opening an empty tab for it.
        showSourceControl();
        DialogAnswerer failures({QStringLiteral("OK")});
        QVERIFY(window->bridge()->createScreen(QStringLiteral("Spare")));
        window->bridge()->saveProjectScreens();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(repo() + QStringLiteral("/projects/Plant/screens/Spare.json")), 20000);
        QCOMPARE(gw.gateway.call("POST", "/api/git/commit", {{"message", "a spare view"}}).status, 201);
        window->deleteView(QStringLiteral("Spare"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(repo() + QStringLiteral("/projects/Plant/screens/Spare.json")), 20000);
        auto *tree = child<QTreeWidget>("gitChangesTree");
        const QString spareFile = QStringLiteral("projects/Plant/screens/Spare.json");
        const auto spareRow = [tree, &spareFile]() -> QTreeWidgetItem * {
            for (int c = 0; tree->topLevelItem(0) && c < tree->topLevelItem(0)->childCount(); ++c)
                if (tree->topLevelItem(0)->child(c)->data(0, Qt::UserRole).toString() == spareFile)
                    return tree->topLevelItem(0)->child(c);
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(spareRow() && spareRow()->text(1) == QLatin1String("Deleted"), 20000);
        const int tabsBefore = int(window->openViews().size());
        tree->scrollToItem(spareRow());
        const QPoint at = tree->visualItemRect(spareRow()).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        // Once the dock's answer has come, no tab came with it.
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("View \"Spare\" is not in the open project.")), 20000);
        QVERIFY(!window->openViews().contains(QStringLiteral("Spare")));
        QCOMPARE(int(window->openViews().size()), tabsBefore);
        QVERIFY(window->currentViewName() != QLatin1String("Spare"));
    }
};

TESSAN_TEST(TestSourceControlRoad)

} // namespace sourcecontrolroad
#include "TestSourceControlRoad.moc"

// The engineer's day in the main window, against the real gateway and a stand-in
// canvas page on an X server with a window manager: open Plant, save it, a save
// while the gateway is down, the page kept on its origin, views, keys, themes,
// recent projects, closing with unsaved edits, and Preview with live tag writes.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "LaptopRoad.h"
#include "ModalDriver.h"

#include "app/TessanMainWindow.h"
#include "app/WindowRules.h"
#include "model/ThumbnailNames.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "clients/CountingProxy.h"
#include "clients/ReportTagSubscriber.h"
#include "clients/TagWebSocketClient.h"
#include "inspector/PropertyEditor.h"
#include "ondira/AgentClient.h"
#include "reports/ReportLayoutCanvas.h"
#include "scripting/ScriptEditorWidget.h"
#include "scripting/ScriptTriggerPanel.h"
#include "session/KestorConnectionStore.h"
#include "session/KestorSession.h"
#include "session/TokenClaims.h"
#include "start/ReauthDialog.h"
#include "tags/TagBrowserPanel.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/ZoomCluster.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWebEnginePage>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <utility>

#include <sys/types.h>

namespace windowroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

QJsonObject screenNamed(const QJsonObject &project, const QString &name)
{
    for (const QJsonValue &screen : project.value(QStringLiteral("screens")).toArray())
        if (screen.toObject().value(QStringLiteral("name")).toString() == name)
            return screen.toObject();
    return {};
}

} // namespace

class TestWindowRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<LogCapture> log; // after QTest installed its own handler
    std::unique_ptr<TessanMainWindow> window;
    StatusRecorder *status = nullptr;

    bool open(const QString &token, const QString &project, const QString &refreshToken = QString(),
              const QString &viaUrl = QString())
    {
        window = std::make_unique<TessanMainWindow>(token, connectionFor(viaUrl.isEmpty() ? gw.baseUrl() : viaUrl, project),
                                                    project, refreshToken);
        status = new StatusRecorder(window.get());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        return complete.wait(90000) && waitForStandIn(window.get());
    }

    QString last(const QString &type) { return pageRun(window.get(), QStringLiteral("standIn.last('%1')").arg(type)).toString(); }
    int count(const QString &type) { return pageRun(window.get(), QStringLiteral("standIn.count('%1')").arg(type)).toInt(); }

    template <typename T>
    T *child(const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }

    void pressOnWindow(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), key, modifiers);
    }

    // Refuses the agent client's token so that its lists bring the sign-in prompt, which is answered
    // as `user` once `ready` holds; the window is on the scripting workspace and signed in anew.
    void signInAgainAfterRefusedLists(const QString &user, const std::function<bool()> &ready)
    {
        window->findChild<ondira::AgentClient *>(QString(), Qt::FindDirectChildrenOnly)->setToken(QStringLiteral("not-a-token"));
        QTimer signer;
        connect(&signer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->inherits("ostrel::tessan::ReauthDialog") || !ready())
                return;
            auto *signIn = dialog->findChild<QPushButton *>(QStringLiteral("reauthSignIn"));
            if (!signIn || !signIn->isEnabled())
                return;
            dialog->findChild<QLineEdit *>(QStringLiteral("reauthUsername"))->setText(user);
            dialog->findChild<QLineEdit *>(QStringLiteral("reauthPassword"))->setText(QStringLiteral("correct horse"));
            signer.stop();
            signIn->click();
        });
        signer.start(20);
        window->activateWorkspace(QStringLiteral("scripting"));
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Signed in — session refreshed.")), 30000);
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        // A project whose name holds "401": its refusals must still be shown.
        const QJsonObject area{{"name", "Area401"},
                               {"screens", QJsonArray{QJsonObject{{"name", "Main"},
                                                                  {"root", QJsonObject{{"id", "root-area"}, {"type", "coordinate"},
                                                                                       {"width", 800}, {"height", 600}}}}}}};
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Area401"), area).status, 200);
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
    }

    void cleanupTestCase()
    {
        window.reset();
        log.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void opensPlantAndSavesTheMigratedRoutes()
    {
        QVERIFY(open(gw.developerToken, QStringLiteral("Plant")));
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel Tessan — Plant[*]"));
        QVERIFY2(status->seen(QStringLiteral("Fetched 2 screen(s) from Kestor.")), qPrintable(status->messages.join('|')));
        QVERIFY(log->contains(QStringLiteral("[TessanMainWindow] Migrated Screen.route -> page entries (ADR-088)")));
        QCOMPARE(child<QLabel>("modeLabel")->text(), QStringLiteral("Mode: Runtime Bundle (Configured)"));
        // The page heard of the project and said it was ready.
        QTRY_VERIFY_WITH_TIMEOUT(count(QStringLiteral("ready")) >= 1, 30000);
        // Bringing the old routes to today's form is not the user's edit: nothing asks to be saved,
        // and no recovery snapshot is due.
        QVERIFY(!window->isWindowModified());
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel Tessan — Plant[*]"));
        const QVariantList pages = window->bridge()->latestProjectScreens().value(QStringLiteral("pages")).toList();
        QVERIFY2(std::any_of(pages.cbegin(), pages.cend(),
                             [](const QVariant &p) {
                                 return p.toMap().value("route") == QLatin1String("/pumps") &&
                                        p.toMap().value("primaryView") == QLatin1String("Pumps");
                             }),
                 qPrintable(QJsonDocument::fromVariant(pages).toJson(QJsonDocument::Compact)));
        window->writeRecoverySnapshot();
        QVERIFY(!QFile::exists(ostrel::tessan::CrashRecoveryStore::snapshotPath(gatewayKey(gw.baseUrl()),
                                                                               QStringLiteral("Plant"))));

        // The next save carries the migrated form.
        QTest::mouseClick(child<QPushButton>("toolbarSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("[TessanBridge] Successfully saved project: \"Plant\"")), 20000);
        const QJsonObject stored = gw.project(QStringLiteral("Plant"));
        QVERIFY(stored.value(QStringLiteral("pages")).toArray().contains(
            QJsonObject{{"route", "/pumps"}, {"primaryView", "Pumps"}, {"cornerPriority", "inherited"}}));
        QVERIFY(!screenNamed(stored, QStringLiteral("Pumps")).contains(QStringLiteral("route")));
        QVERIFY(stored.value(QStringLiteral("customMember")).toObject().value(QStringLiteral("kept")).toBool());
        QTRY_VERIFY_WITH_TIMEOUT(count(QStringLiteral("projectScreensSaved")) >= 1, 30000);
    }

    void pageEditorFitsTheLaptop()
    {
        QVERIFY(window);
        // The docks leave the centre room enough for the editors.
        QTRY_VERIFY_WITH_TIMEOUT(window->isMaximized(), 20000);
        QVERIFY2(window->centralWidget()->width() >= 900, qPrintable(QString::number(window->centralWidget()->width())));
        // The narrower side docks still show whole tab labels and values.
        QVERIFY2(sideDockCuts(window.get()).isEmpty(), qPrintable(sideDockCuts(window.get())));
        window->showPageConfiguration();
        auto *list = child<QListWidget>("pageList");
        QTRY_VERIFY_WITH_TIMEOUT(list->count() > 2, 20000);
        list->setCurrentRow(2);
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>("pageUrl")->isVisible(), 20000);
        QVERIFY2(pageEditorProblems(window.get()).isEmpty(), qPrintable(pageEditorProblems(window.get())));
        // Tab through the form with real keys: it scrolls down when it must, never sideways.
        ostrel::test::activate(window.get());
        child<QWidget>("pageUrl")->setFocus(Qt::MouseFocusReason);
        for (int i = 0; i < 8; ++i) {
            ostrel::test::pressKeys({QStringLiteral("Tab")});
            QTest::qWait(50);
            for (QScrollArea *area : child<QWidget>("pageConfigurationPage")->findChildren<QScrollArea *>())
                QVERIFY2(area->horizontalScrollBar()->value() == 0,
                         qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString()));
        }
        ostrel::test::screenshotBothThemes(QStringLiteral("tessan-page-editor-1366"));
        list->setCurrentRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>("sharedUpdateMode")->isVisible(), 20000);
        QVERIFY2(pageEditorProblems(window.get()).isEmpty(), qPrintable(pageEditorProblems(window.get())));

        // Tab from the search field reaches the toolbar, the Project panel's pages and the page list.
        child<QWidget>("toolbarProjectSearch")->setFocus(Qt::ShortcutFocusReason);
        QStringList reached;
        for (int i = 0; i < 60; ++i) {
            ostrel::test::pressKeys({QStringLiteral("Tab")});
            QTest::qWait(30);
            if (QWidget *focus = QApplication::focusWidget())
                reached << focus->objectName();
        }
        for (const char *name : {"toolbarModeSwitch", "toolbarSave", "toolbarPull", "leftDockTabs", "pageList"})
            QVERIFY2(reached.contains(QLatin1String(name)), qPrintable(QLatin1String(name) + QStringLiteral(" not in ") +
                                                                        reached.join(QLatin1Char(','))));
        // The Project panel's pages change with the arrow keys.
        child<QWidget>("leftDockTabs")->setFocus(Qt::TabFocusReason);
        ostrel::test::pressKeys({QStringLiteral("Right")});
        QTRY_COMPARE_WITH_TIMEOUT(child<LeftDockTabBar>("leftDockTabs")->currentTab(), QStringLiteral("tags"), 20000);
        ostrel::test::pressKeys({QStringLiteral("Left")});
        QTRY_COMPARE_WITH_TIMEOUT(child<LeftDockTabBar>("leftDockTabs")->currentTab(), QStringLiteral("views"), 20000);
    }

    void opensViewsAndTakesTheKeyboard()
    {
        QVERIFY(window);
        // A source-control change on the gateway with nothing unsaved: the project is fetched again.
        const int fetched = status->messages.count(QStringLiteral("Fetched 2 screen(s) from Kestor."));
        // The fetched project loads the page again: the old page is ready until the new one replaces it.
        QSignalSpy reloaded(canvasPage(window.get()), &QWebEnginePage::loadFinished);
        emit window->bridge()->projectTreeChangedOnGateway();
        QVERIFY(status->seen(QStringLiteral("The gateway's project changed (source control) — reloading…")));
        QTRY_COMPARE_WITH_TIMEOUT(status->messages.count(QStringLiteral("Fetched 2 screen(s) from Kestor.")), fetched + 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty(), 60000);
        QVERIFY(waitForStandIn(window.get()));
        QVERIFY(!window->isWindowModified());

        window->openScreen(QStringLiteral("Main"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel Tessan — Plant / Main[*]"));
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("screenSelected")), QStringLiteral(R"({"name":"Main"})"), 30000);
        pressOnWindow(Qt::Key_K, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
                     QStringLiteral("toolbarProjectSearch"), 30000);
        // Escape in the search field cancels nothing of the window.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(window->isVisible());
    }

    // The picture of a view left for another is taken once the page answers: a view renamed
    // meanwhile has it filed under its new name, not under the name it no longer has.
    void aViewRenamedWhileItsPictureIsTakenHasItUnderItsNewName()
    {
        QVERIFY(window);
        const QString folder = projectThumbnailsDir(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        const QString oldPicture = folder + QStringLiteral("/Main.png");
        const QString newPicture = folder + QStringLiteral("/Main renamed.png");
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("screenSelected")), QStringLiteral(R"({"name":"Main"})"), 30000);
        QFile::remove(oldPicture);
        QFile::remove(newPicture);
        const auto nameBack = qScopeGuard([this] {
            if (window->openViews().contains(QStringLiteral("Main renamed")))
                window->renameView(QStringLiteral("Main renamed"), QStringLiteral("Main"));
            window->openScreen(QStringLiteral("Main"));
        });
        // Leaving Main asks the page where its surface is; the rename comes before the answer.
        window->openScreen(QStringLiteral("Pumps"));
        QVERIFY(window->renameView(QStringLiteral("Main"), QStringLiteral("Main renamed")));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(newPicture) || QFile::exists(oldPicture), 30000);
        QVERIFY(QFile::exists(newPicture));
        QVERIFY(!QFile::exists(oldPicture));
    }

    void failedSaveKeepsTheEditsUntilTheGatewayIsBack()
    {
        QVERIFY(window);
        gw.stop();
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'while down'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        DialogAnswerer answerer({QStringLiteral("OK")});
        pressOnWindow(Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Save failed"));
        QVERIFY2(answerer.seen.first().text.startsWith(
                     QStringLiteral("The project could not be saved to Kestor:\n\nSave failed (no answer from the gateway): ")),
                 qPrintable(answerer.seen.first().text));
        // One "Save failed" in the status line, not two.
        QVERIFY(std::any_of(status->messages.cbegin(), status->messages.cend(), [](const QString &m) {
            return m.startsWith(QStringLiteral("Save failed (no answer from the gateway): "));
        }));
        QVERIFY(!status->messages.join('|').contains(QStringLiteral("Save failed: Save failed")));
        QVERIFY(answerer.seen.first().text.endsWith(
            QStringLiteral("\n\nYour changes are still in Tessan — fix the connection and save again (Ctrl+S).")));
        QVERIFY(window->isWindowModified());

        QVERIFY(gw.restart());
        pressOnWindow(Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);
        QCOMPARE(screenNamed(gw.project(QStringLiteral("Plant")), QStringLiteral("Main")).value("note").toString(),
                 QStringLiteral("while down"));
    }

    void pageStaysOnItsOrigin()
    {
        QVERIFY(window);
        pageRun(window.get(), QStringLiteral("window.location.href = 'http://127.0.0.2:9/'; true"));
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("[Tessan] Blocked navigation to untrusted URL: http://127.0.0.2:9/")), 30000);
        QVERIFY(pageRun(window.get(), QStringLiteral("standIn.ready")).toBool());
    }

    void themesReachThePage()
    {
        QVERIFY(window);
        // A theme switch there and back leaves every bar where it was.
        const auto geometries = [this] {
            QStringList out;
            for (const char *name : {"toolbarDesigner", "breadcrumbBar", "viewTabs", "leftDockTabs", "centralStack",
                                     "toolbarSave", "toolbarModeSwitch", "toolbarProjectSearch"}) {
                QWidget *w = child<QWidget>(name);
                const QRect g = w ? QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()) : QRect();
                out << QStringLiteral("%1 %2,%3 %4x%5").arg(QLatin1String(name)).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
            }
            return out;
        };
        window->openScreen(QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>("viewTabs")->isVisible(), 20000);
        // The open view's tab shows from the start, not only after a theme switch.
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>("viewTabs")->height() > 0, 20000);
        QCoreApplication::processEvents();
        const QStringList before = geometries();
        window->findChild<QAction *>(QStringLiteral("actionThemeNight"))->trigger();
        window->findChild<QAction *>(QStringLiteral("actionThemeDaylight"))->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(geometries(), before);
        window->findChild<QAction *>(QStringLiteral("actionThemeNight"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(pageRun(window.get(), QStringLiteral("document.documentElement.getAttribute('data-theme')")).toString(),
                     QStringLiteral("dark"), 30000);
        QCOMPARE(currentTheme(), OstrelTheme::Night);
        QTest::qWait(300);
        qInfo("screenshot %s", qPrintable(screenshot(QStringLiteral("tessan-main-window-night.png"))));
        window->findChild<QAction *>(QStringLiteral("actionThemeDaylight"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(pageRun(window.get(), QStringLiteral("document.documentElement.getAttribute('data-theme')")).toString(),
                     QStringLiteral("light"), 30000);
        QTest::qWait(300);
        qInfo("screenshot %s", qPrintable(screenshot(QStringLiteral("tessan-main-window-day.png"))));
        // Reloading the page starts it in the window's theme, without the other one first.
        window->findChild<QAction *>(QStringLiteral("actionThemeNight"))->trigger();
        QSignalSpy reloaded(canvasPage(window.get()), &QWebEnginePage::loadFinished);
        window->findChild<QAction *>(QStringLiteral("actionReloadDesigner"))->trigger();
        QVERIFY(reloaded.wait(60000));
        QVERIFY(waitForStandIn(window.get()));
        QCOMPARE(pageRun(window.get(), QStringLiteral("document.documentElement.getAttribute('data-theme')")).toString(),
                 QStringLiteral("dark"));
        window->findChild<QAction *>(QStringLiteral("actionThemeDaylight"))->trigger();
    }

    // On the laptop's screen at 100 % the named-query buttons sit on the window toolbar's ground,
    // not on squares of their own, and still show their hover look. Their row is shown in the
    // named-query workspace only.
    void namedQueryButtonsSitOnTheToolbar()
    {
        QVERIFY(window);
        const auto back = qScopeGuard([this] { window->activateWorkspace(QStringLiteral("hallix")); });
        window->activateWorkspace(QStringLiteral("named-queries"));
        const QString problems = namedQueryButtonFaces(window.get());
        screenshot(QStringLiteral("tessan-named-query-buttons.png"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // The toolbar lays its row out again on the next turn of the event loop.
        QWidget *row = window->findChild<QWidget *>(QStringLiteral("namedQueryToolbar"));
        QVERIFY(row && row->isVisible());
        for (const char *workspace : {"scripting", "alarm-pipeline", "reporting", "hallix"}) {
            window->activateWorkspace(QStringLiteral("named-queries"));
            QTRY_VERIFY_WITH_TIMEOUT(row->isVisible(), 30000);
            window->activateWorkspace(QString::fromLatin1(workspace));
            QTRY_VERIFY2_WITH_TIMEOUT(!row->isVisible(), workspace, 30000);
        }
    }

    void recentProjectsFollowTheGateway()
    {
        QVERIFY(window);
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        QVERIFY(complete.wait(60000));
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel Tessan — Child[*]"));
        QMenu *recent = window->findChild<QMenu *>(QStringLiteral("menuRecentProjects"));
        emit recent->aboutToShow();
        QStringList entries;
        for (QAction *action : recent->actions())
            if (!action->isSeparator())
                entries << action->text();
        QCOMPARE(entries, (QStringList{QStringLiteral("Plant"), QStringLiteral("Clear recent projects")}));
        // A view inherited from Plant opens read-only.
        window->openScreen(QStringLiteral("Main"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel Tessan — Child / Main (inherited from Plant, read-only)[*]"));
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(60000));
    }

    // Paste JSON on a view inherited from the parent project says that the view is read-only; it
    // used to read the clipboard and then put nothing anywhere, silently.
    void pasteJsonOnAnInheritedViewSaysItIsReadOnly()
    {
        if (!window)
            QVERIFY(open(gw.developerToken, QStringLiteral("Plant")));
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        QVERIFY(complete.wait(60000));
        window->openScreen(QStringLiteral("Main"));
        QApplication::clipboard()->setText(QStringLiteral("{\"type\": \"label\", \"x\": 10, \"y\": 10}"));
        windowtest::StatusRecorder said(window.get());
        QAction *paste = window->findChild<QAction *>(QStringLiteral("actionPasteJson"));
        QVERIFY(paste);
        // Opening the view said so already.
        window->statusBar()->clearMessage();
        paste->trigger();
        const QString readOnly =
            QStringLiteral("Main is inherited from Plant and opens read-only. Use Override in this project to edit a copy.");
        QTRY_VERIFY_WITH_TIMEOUT(said.seen(readOnly), 30000);
        QVERIFY(!window->isWindowModified());
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(60000));
    }

    // Paste of the designer's own clipboard into a view inherited from the parent project says so
    // too; the canvas's request used to go nowhere without a word.
    void pasteOnAnInheritedViewSaysItIsReadOnly()
    {
        if (!window)
            QVERIFY(open(gw.developerToken, QStringLiteral("Plant")));
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        const auto mainOf = [this] {
            for (const QVariant &s : window->bridge()->listScreens())
                if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                    return s.toMap();
            return QVariantMap();
        };
        const QVariantList children = mainOf().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList();
        QVERIFY(!children.isEmpty());
        {
            windowtest::StatusRecorder copied(window.get());
            window->statusBar()->clearMessage();
            window->bridge()->notifyClipboardCopy(children.first().toMap().value(QStringLiteral("id")).toString(),
                                                  QStringLiteral("Main"));
            QTRY_VERIFY_WITH_TIMEOUT(copied.seen(QStringLiteral("Component copied.")), 30000);
        }
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        QVERIFY(complete.wait(60000));
        QVERIFY(mainOf().isEmpty());
        window->openScreen(QStringLiteral("Main"));
        windowtest::StatusRecorder said(window.get());
        // Opening the view said so already.
        window->statusBar()->clearMessage();
        window->bridge()->notifyClipboardPaste(QStringLiteral("Main"));
        const QString readOnly =
            QStringLiteral("Main is inherited from Plant and opens read-only. Use Override in this project to edit a copy.");
        QTRY_VERIFY_WITH_TIMEOUT(said.seen(readOnly), 30000);
        QVERIFY(!window->isWindowModified());
        QVERIFY(mainOf().isEmpty());
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(60000));
    }

    // A view the project inherits is one of its views: a new, duplicated or renamed view of that
    // name would silently take its place in the child (as an empty or other view), saved at once.
    void anInheritedViewsNameIsTakenForNewDuplicatedAndRenamedViews()
    {
        if (!window)
            QVERIFY(open(gw.developerToken, QStringLiteral("Plant")));
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        QVERIFY(complete.wait(60000));
        const auto stored = [this] {
            return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).body;
        };
        const QByteArray before = stored();
        const QVariantList screens = window->bridge()->listScreens();
        windowtest::ModalDriver driver;
        driver.then([](QWidget *dialog) {
                  // Another dialog in its place fails the comparison of the boxes below, not the class.
                  auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("newViewName"));
                  auto *create = dialog->findChild<QPushButton *>(QStringLiteral("newViewCreate"));
                  if (!name || !create)
                      return;
                  name->setText(QStringLiteral("Main"));
                  QTest::mouseClick(create, Qt::LeftButton);
              })
            .then(windowtest::ModalDriver::press(QStringLiteral("OK")));
        window->findChild<QAction *>(QStringLiteral("actionNewView"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        driver.then(windowtest::ModalDriver::type(QStringLiteral("Pumps"))).then(windowtest::ModalDriver::press(QStringLiteral("OK")));
        window->promptDuplicateView(QStringLiteral("Local"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        driver.then(windowtest::ModalDriver::type(QStringLiteral("Main"))).then(windowtest::ModalDriver::press(QStringLiteral("OK")));
        window->projectBrowser()->promptRename(ProjectBrowserPanel::Screen, QStringLiteral("Local"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        // The inherited view itself, opened read-only, is not copied, and says so.
        driver.then(windowtest::ModalDriver::type(QStringLiteral("Main Copy"))).then(windowtest::ModalDriver::press(QStringLiteral("OK")));
        window->promptDuplicateView(QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QCOMPARE(driver.boxes,
                 (QStringList{QStringLiteral("New view: A view named \"Main\" already exists. Nothing was created. Pick a "
                                             "different one, or open the existing item to edit it."),
                              QStringLiteral("Duplicate view: A view named \"Pumps\" already exists."),
                              QStringLiteral("Rename view: Could not rename \"Local\" to \"Main\".\n\nA view with that name "
                                             "may already exist."),
                              QStringLiteral("Duplicate view: \"Main\" was not duplicated: it is not one of this project's "
                                             "own views.")}));
        QVERIFY(window->bridge()->listScreens() == screens);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(), before);

        // A screen file holding a view of that name asks as for the project's own, and comes in
        // beside the inherited view when renamed.
        QTemporaryDir files;
        QVERIFY(files.isValid());
        QFile file(files.filePath(QStringLiteral("main.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray screenFile = QJsonDocument(QJsonObject{{"name", "Main"},
                                                                {"root", QJsonObject{{"id", "imported-root"},
                                                                                     {"type", "coordinate"},
                                                                                     {"children", QJsonArray{}}}}})
                                          .toJson();
        QCOMPARE(file.write(screenFile), screenFile.size());
        file.close();
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Rename")));
        window->importScreensFromFile(file.fileName());
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QVERIFY2(driver.boxes.value(4).startsWith(QStringLiteral("Screen name collisions: 1 of the imported screen(s) already "
                                                                 "exist in this project")),
                 qPrintable(driver.boxes.join('|')));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified() && !window->bridge()->saveInFlight(), 30000);
        QStringList own;
        for (const QVariant &screen : window->bridge()->listScreens())
            own << screen.toMap().value(QStringLiteral("name")).toString();
        QCOMPARE(own, (QStringList{QStringLiteral("Local"), QStringLiteral("Main_2")}));
        // The gateway still shows the child the parent's Main.
        QString mainRoot;
        for (const QJsonValue &screen : gw.project(QStringLiteral("Child")).value("screens").toArray())
            if (screen.toObject().value("name").toString() == QLatin1String("Main"))
                mainRoot = screen.toObject().value("root").toObject().value("id").toString();
        QCOMPARE(mainRoot, QStringLiteral("root-main"));
        window->findChild<QAction *>(QStringLiteral("actionUndo"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified() && !window->bridge()->saveInFlight(), 30000);
        QVERIFY(window->bridge()->listScreens() == screens);
        // The import was saved at once, and so is its undo: the gateway's Child is as it was, but
        // for when it was saved.
        const auto content = [](const QByteArray &body) {
            QJsonObject project = QJsonDocument::fromJson(body).object();
            project.remove(QStringLiteral("updatedAt"));
            return project;
        };
        QTRY_COMPARE_WITH_TIMEOUT(content(stored()), content(before), 30000);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(60000));
    }

    void closingWithUnsavedEditsSavesFirst()
    {
        QVERIFY(window);
        QVERIFY(waitForStandIn(window.get()));
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'saved on the way out'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        // One save on its way, then one more edit: closing waits for the save that carries it.
        window->saveProject();
        QVERIFY(window->bridge()->saveInFlight());
        QVERIFY(window->bridge()->setScreenField(QStringLiteral("Main"), QStringLiteral("lastWord"),
                                                 QStringLiteral("typed while saving")));
        DialogAnswerer answerer({QStringLiteral("Save")});
        QVERIFY(!window->close());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 20000);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Unsaved changes"));
        const QJsonObject main = screenNamed(gw.project(QStringLiteral("Plant")), QStringLiteral("Main"));
        QCOMPARE(main.value("note").toString(), QStringLiteral("saved on the way out"));
        QCOMPARE(main.value("lastWord").toString(), QStringLiteral("typed while saving"));
        QVERIFY(!window->bridge()->saveInFlight());
        // The saves kept a picture of the open view, in the folder of this gateway and project: of the
        // view's surface only, not of the page around it.
        const QString thumbnail = projectThumbnailsDir(gatewayKey(gw.baseUrl()), QStringLiteral("Plant")) +
                                  QStringLiteral("/Main.png");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(thumbnail), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(QImage(thumbnail).size(), QSize(320, 200), 20000);
        QCOMPARE(QImage(thumbnail).pixelColor(160, 100), QColor(QStringLiteral("#2a42ff")));
        window.reset();
    }

    // Closing with unsaved edits asks without a loop of its own: the close is refused while the
    // question is up, a second close brings the same question forward, and Cancel keeps the
    // window and its edits.
    void theCloseQuestionIsAskedOnceAndWaitsForNothing()
    {
        // A session of its own: closing the window signs it out.
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("Plant")));
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'kept on cancel'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        const int level = QThread::currentThread()->loopLevel();
        int questions = -1;
        bool closedAgain = true;
        windowtest::ModalDriver driver;
        driver.then([&](QWidget *modal) {
            closedAgain = window->close();
            questions = int(window->findChildren<QMessageBox *>(QStringLiteral("closeProjectQuestion")).size());
            QCOMPARE(QApplication::activeModalWidget(), modal);
            windowtest::ModalDriver::press(QStringLiteral("Cancel"))(modal);
        });
        QVERIFY(!window->close());
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(driver.loopLevels, QList<int>{level});
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Unsaved changes: The project has unsaved changes.\n\nSave "
                                                          "them to Kestor before exiting?")});
        QVERIFY(!closedAgain);
        QCOMPARE(questions, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QMessageBox *>(QStringLiteral("closeProjectQuestion")), 30000);
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindowModified());
        QVERIFY(window->bridge()->dirty());
        DialogAnswerer discard({QStringLiteral("Discard")});
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        QCOMPARE(discard.seen.size(), 1);
        window.reset();
    }

    // Closing with Save while a save is on its way that then fails: the close waits on the save it
    // asked for, which goes out after the failed one with every edit, and once that one lands the
    // window closes.
    void aCloseQueuedBehindAFailedSaveGoesOnOnceItsSaveLands()
    {
        ostrel::tessan::test::CountingProxy proxy(gw.gateway.port());
        window = openStandInWindow(gw, page, gw.signIn(QStringLiteral("dev")), proxy.baseUrl());
        QVERIFY(window);
        status = new StatusRecorder(window.get());
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'behind a failed save'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        const QString post = QStringLiteral("POST /api/projects/Plant");
        const int posts = proxy.count(post);
        proxy.answerNextRequestWhenReleased(post, 500, R"({"error":"disk full"})", "Internal Server Error");
        window->saveProject();
        QVERIFY(window->bridge()->saveInFlight());
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), posts + 1, 30000);
        QVERIFY(window->bridge()->setScreenField(QStringLiteral("Main"), QStringLiteral("lastWord"),
                                                 QStringLiteral("typed before closing")));
        const quint64 asked = window->bridge()->saveRequests();
        DialogAnswerer answerer({QStringLiteral("Save"), QStringLiteral("OK")});
        QVERIFY(!window->close());
        // The close's save waits behind the one on its way, which then fails.
        QTRY_VERIFY_WITH_TIMEOUT(window->bridge()->saveRequests() > asked, 30000);
        QVERIFY(window->bridge()->saveQueued());
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        QVERIFY(std::any_of(status->messages.cbegin(), status->messages.cend(), [](const QString &m) {
            return m.startsWith(QStringLiteral("Save failed (HTTP 500)"));
        }));
        const QJsonObject main = screenNamed(gw.project(QStringLiteral("Plant")), QStringLiteral("Main"));
        QCOMPARE(main.value("note").toString(), QStringLiteral("behind a failed save"));
        QCOMPARE(main.value("lastWord").toString(), QStringLiteral("typed before closing"));
        window.reset();
    }

    // A trigger set in the script page's panel is said saved only once the gateway has taken its
    // save; a refusal is said as that script's trigger not saved, with the gateway's reason.
    void aTriggerIsSaidSavedOnlyOnceTheGatewayTookIt()
    {
        ostrel::tessan::test::CountingProxy proxy(gw.gateway.port());
        // A token of its own: an earlier case may have signed the shared one out.
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("Plant"), QString(), proxy.baseUrl()));
        TessanBridge *bridge = window->bridge();
        QVERIFY(bridge->upsertScript({{"name", "pulse"}, {"type", "timer"}, {"kind", "script"}, {"body", "pass\n"},
                                      {"intervalSeconds", 5}}));
        QSignalSpy saved(bridge, &TessanBridge::projectScreensSaved);
        window->saveProject();
        QVERIFY(saved.wait(30000));
        window->openScript(false, QStringLiteral("pulse"));
        auto *editor = window->findChild<ScriptEditorWidget *>();
        QVERIFY(editor);
        QCOMPARE(editor->shownName(), QStringLiteral("pulse"));
        auto *interval = editor->triggerPanel()->findChild<QSpinBox *>(QStringLiteral("scriptTriggerInterval"));
        QVERIFY(interval);
        const QString post = QStringLiteral("POST /api/projects/Plant");
        const QString said = QStringLiteral("Saved script \"pulse\" trigger.");
        const auto storedInterval = [this] {
            for (const QJsonValue &script : gw.project(QStringLiteral("Plant")).value(QStringLiteral("scripts")).toArray())
                if (script.toObject().value(QStringLiteral("name")).toString() == QLatin1String("pulse"))
                    return script.toObject().value(QStringLiteral("intervalSeconds")).toInt();
            return -1;
        };

        // Refused by the gateway.
        const int posts = proxy.count(post);
        proxy.answerNextRequestWhenReleased(post, 500, R"({"error":"disk full"})", "Internal Server Error");
        QSignalSpy failed(bridge, &TessanBridge::projectScreensSaveFailed);
        status->messages.clear();
        interval->setValue(9);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), posts + 1, 30000);
        QVERIFY2(!status->seen(said), qPrintable(status->messages.join(QLatin1Char('|'))));
        proxy.holdReplies(false);
        QVERIFY(failed.wait(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(window->statusBar()->currentMessage().startsWith(
                                      QStringLiteral("Trigger of script \"pulse\" not saved: Save failed (HTTP 500)")),
                                  qPrintable(status->messages.join(QLatin1Char('|'))), 30000);
        QVERIFY2(!status->seen(said), qPrintable(status->messages.join(QLatin1Char('|'))));
        QCOMPARE(storedInterval(), 5);
        for (auto *box : window->findChildren<QMessageBox *>(QStringLiteral("saveFailedBox")))
            box->close();

        // Taken: said once the answer is back, not before.
        proxy.holdNextReplyTo(post);
        status->messages.clear();
        saved.clear();
        interval->setValue(11);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), posts + 2, 30000);
        QVERIFY2(!status->seen(said), qPrintable(status->messages.join(QLatin1Char('|'))));
        proxy.holdReplies(false);
        QTRY_VERIFY2_WITH_TIMEOUT(status->seen(said), qPrintable(status->messages.join(QLatin1Char('|'))), 30000);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(storedInterval(), 11);

        // Queued behind another save, then replaced by the gateway's copy: the save that goes
        // after carries that copy, not the edit, so it is not said saved.
        proxy.holdNextReplyTo(post);
        QVERIFY(bridge->saveProjectScreens());
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), posts + 3, 30000);
        status->messages.clear();
        interval->setValue(13);
        QVERIFY(bridge->saveQueued());
        QSignalSpy fetched(bridge, &TessanBridge::projectScreensFetched);
        bridge->reloadProjectScreens();
        QVERIFY(fetched.wait(30000));
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(post) == posts + 4 && !bridge->saveInFlight() && !bridge->saveQueued(), 30000);
        // The zero-time check after the last answer is posted; it is handled here.
        QCoreApplication::processEvents();
        QVERIFY2(!status->seen(said), qPrintable(status->messages.join(QLatin1Char('|'))));
        QCOMPARE(storedInterval(), 11);

        editor->clearEditor();
        QVERIFY(bridge->deleteScript(QStringLiteral("pulse")));
        saved.clear();
        window->saveProject();
        QVERIFY(saved.wait(30000));
        window.reset();
    }

    // The connection drops once the gateway has taken a save, before its answer is back. The
    // network layer sends the save again on a new connection, and the gateway refuses that copy as
    // stale against the revision the first one made: the save is this designer's own and landed, so
    // it is told as saved, with no question about someone else's change, and the next save goes on
    // from the revision it made.
    void aSaveWhoseAnswerIsCutOffIsNotTakenForAnotherSave()
    {
        ostrel::tessan::test::CountingProxy proxy(gw.gateway.port());
        window = openStandInWindow(gw, page, gw.signIn(QStringLiteral("dev")), proxy.baseUrl());
        QVERIFY(window);
        status = new StatusRecorder(window.get());
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'answer cut off'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        const QString post = QStringLiteral("POST /api/projects/Plant");
        const int posts = proxy.count(post);
        proxy.dropNextAnswerTo(post);
        DialogAnswerer answerer({QStringLiteral("Cancel"), QStringLiteral("OK")});
        QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(saved.size() == 1 || !answerer.seen.isEmpty(), 30000);
        QVERIFY(proxy.count(post) >= posts + 2);
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->saveInFlight() && !window->bridge()->saveQueued(), 30000);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(screenNamed(gw.project(QStringLiteral("Plant")), QStringLiteral("Main")).value("note").toString(),
                 QStringLiteral("answer cut off"));

        QVERIFY(window->bridge()->setScreenField(QStringLiteral("Main"), QStringLiteral("lastWord"),
                                                 QStringLiteral("after the cut")));
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(saved.size() == 2 || !answerer.seen.isEmpty(), 30000);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(screenNamed(gw.project(QStringLiteral("Plant")), QStringLiteral("Main")).value("lastWord").toString(),
                 QStringLiteral("after the cut"));
        QStringList boxes;
        for (const auto &seen : std::as_const(answerer.seen))
            boxes << seen.title + QStringLiteral(": ") + seen.text;
        QVERIFY2(answerer.seen.isEmpty(), qPrintable(boxes.join(QStringLiteral("\n"))));
        QVERIFY2(!status->messages.join('|').contains(QStringLiteral("Save failed")), qPrintable(status->messages.join('|')));

        // The same cut under a save confirmed over a change on the gateway: that save is there, so
        // the change is saved over and the next save asks nothing.
        QVERIFY(window->bridge()->setScreenField(QStringLiteral("Main"), QStringLiteral("lastWord"),
                                                 QStringLiteral("over the change")));
        emit window->bridge()->projectTreeChangedOnGateway();
        QVERIFY(window->bridge()->projectChangedOnGateway());
        proxy.dropNextAnswerTo(post);
        DialogAnswerer over({QStringLiteral("Save anyway")});
        window->saveProject();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 3, 30000);
        QCOMPARE(over.seen.size(), 1);
        QCOMPARE(over.seen.first().title, QStringLiteral("Project changed on the gateway"));
        QVERIFY(!window->isWindowModified());
        QVERIFY(!window->bridge()->projectChangedOnGateway());
        QCOMPARE(screenNamed(gw.project(QStringLiteral("Plant")), QStringLiteral("Main")).value("lastWord").toString(),
                 QStringLiteral("over the change"));
        window.reset();
    }

    void saveAnywayInsideCloseStillCloses()
    {
        // The gateway changed the project underneath: closing with Save is refused and asked about
        // once (no "Save failed" box: the project's name holds "401", which decides nothing).
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("Area401")));
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'over the change'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        // The gateway says source control changed the project: unsaved edits are kept and flagged.
        emit window->bridge()->projectTreeChangedOnGateway();
        QVERIFY(window->bridge()->projectChangedOnGateway());
        QVERIFY(status->seen(QStringLiteral("The gateway's project was changed by a source-control restore, undo or branch "
                                            "switch. Your unsaved edits are kept; saving will ask first.")));
        DialogAnswerer answerer({QStringLiteral("Save"), QStringLiteral("Save anyway")});
        QVERIFY(!window->close());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 20000);
        QCOMPARE(answerer.seen.size(), 2);
        QCOMPARE(answerer.seen.at(1).title, QStringLiteral("Project changed on the gateway"));
        QVERIFY(answerer.seen.at(1).text.startsWith(QStringLiteral("Project \"Area401\" was changed on the gateway by a "
                                                                   "source-control restore, undo or branch switch")));
        QCOMPARE(screenNamed(gw.project(QStringLiteral("Area401")), QStringLiteral("Main")).value("note").toString(),
                 QStringLiteral("over the change"));
        window.reset();
    }

    // Opening another project leaves the open view: its picture is the view as it was left, filed
    // under the project it belongs to, however late the page answers where its surface is.
    void aViewLeftForAnotherProjectKeepsItsPictureInItsOwnProject()
    {
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("Plant")));
        const QString plant = projectThumbnailsDir(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        const QString area = projectThumbnailsDir(gatewayKey(gw.baseUrl()), QStringLiteral("Area401"));
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("screenSelected")), QStringLiteral(R"({"name":"Main"})"), 30000);
        QFile::remove(plant + QStringLiteral("/Main.png"));
        QFile::remove(area + QStringLiteral("/Main.png"));
        QSignalSpy loaded(window.get(), &TessanMainWindow::loadingComplete);
        window->loadAndOpenProject(QStringLiteral("Area401"));
        QVERIFY(loaded.wait(90000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(plant + QStringLiteral("/Main.png")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QImage(plant + QStringLiteral("/Main.png")).size(), QSize(320, 200), 20000);
        QCOMPARE(QImage(plant + QStringLiteral("/Main.png")).pixelColor(160, 100), QColor(QStringLiteral("#2a42ff")));
        QVERIFY(!QFile::exists(area + QStringLiteral("/Main.png")));
        window.reset();
    }

    // A view's name is the project's text: a picture that cannot be written is logged with the
    // name escaped, on one line of its own.
    void aPictureNotWrittenIsLoggedOnOneLine()
    {
        const QString odd = QStringLiteral("Odd\n[TessanBridge] Successfully saved project: \"Forged\"");
        const QJsonObject project{{"name", "OddNames"},
                                  {"screens", QJsonArray{QJsonObject{{"name", odd},
                                                                     {"root", QJsonObject{{"id", "root-odd"}, {"type", "coordinate"},
                                                                                          {"width", 320}, {"height", 200}}}}}}};
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/OddNames"), project).status, 200);
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("OddNames")));
        QVERIFY(window->openScreen(odd));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), odd, 30000);
        // A folder where the picture would go: it cannot be written.
        const QString folder = projectThumbnailsDir(gatewayKey(gw.baseUrl()), QStringLiteral("OddNames"));
        const QString blocked = folder + QLatin1Char('/') + fileNameForThumbnail(odd);
        QVERIFY(QDir().mkpath(blocked));
        const auto removeBlock = qScopeGuard([&] { QDir(blocked).removeRecursively(); });
        // A painted view, so the picture is one worth writing.
        pageRun(window.get(), QStringLiteral("document.getElementById('stage').style.background="
                                             "'linear-gradient(#ff0000, #2a42ff)'; true"));
        const QString warning = QStringLiteral("[TessanMainWindow] Failed to write thumbnail:");
        QTRY_VERIFY_WITH_TIMEOUT((window->captureThumbnail(), log->contains(warning)), 30000);
        for (const QString &line : log->lines()) {
            if (line.contains(warning))
                QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
        }
        window.reset();
        QCOMPARE(gw.gateway.call(QStringLiteral("DELETE"), QStringLiteral("/api/projects/OddNames")).status, 200);
    }

    // A save refused because the access token was revoked waits for the session to be renewed and
    // then goes again, with the close that asked for it: the edit reaches the gateway, and a
    // "Session refreshed." no longer stands over an unsaved edit.
    void aSaveRefusedForTheSignInGoesOnceRenewed_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::newRow("Ctrl+S") << false;
        QTest::newRow("Save on close") << true;
    }
    void aSaveRefusedForTheSignInGoesOnceRenewed()
    {
        QFETCH(bool, closing);
        const ostrel::tessan::test::HttpAnswer login = ostrel::tessan::test::httpCall(
            QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
            QJsonDocument(QJsonObject{{"username", "dev"}, {"password", "correct horse"}}).toJson());
        const QString token = login.json().value(QStringLiteral("token")).toString();
        QVERIFY(open(token, QStringLiteral("Area401"), login.json().value(QStringLiteral("refreshToken")).toString()));
        const QString note = closing ? QStringLiteral("saved on close") : QStringLiteral("saved with Ctrl+S");
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', '%1'); true").arg(note));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        // Revoked on the gateway: the refresh token still renews the session.
        QCOMPARE(ostrel::tessan::test::httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/logout"),
                                                QByteArray("{}"), token)
                     .status / 100,
                 2);
        DialogAnswerer save({QStringLiteral("Save")});
        if (closing)
            window->close();
        else
            pressOnWindow(Qt::Key_S, Qt::ControlModifier);
        const auto storedNote = [this] {
            return screenNamed(gw.project(QStringLiteral("Area401")), QStringLiteral("Main")).value(QStringLiteral("note"));
        };
        QTRY_COMPARE_WITH_TIMEOUT(storedNote(), QJsonValue(note), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 30000);
        const QString said = status->messages.join(QLatin1Char('|'));
        QVERIFY2(said.contains(QStringLiteral("Save failed (HTTP 401)")), qPrintable(said));
        // Said at all: the order below would hold with no renewal too (-1).
        QVERIFY2(said.contains(QStringLiteral("Session refreshed.")), qPrintable(said));
        QVERIFY2(said.indexOf(QStringLiteral("Session refreshed.")) < said.lastIndexOf(QStringLiteral("Saved — ")),
                 qPrintable(said));
        if (closing)
            QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
    }

    // A save on close refused for the sign-in waits for a renewal only while there is one to wait
    // for: once the user turns the sign-in down, another project opens or the gateway's copy
    // replaces the edits, a renewal that comes later (the session's own refresh, a sign-in from the
    // Server menu) neither saves nor closes the window.
    void aSaveWaitingForTheSignInIsLetGo_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("openProject");
        QTest::addColumn<bool>("edited");
        QTest::newRow("sign-in turned down") << QStringLiteral("turned down") << QStringLiteral("Plant") << true;
        QTest::newRow("another project opened") << QStringLiteral("project opened") << QStringLiteral("Area401") << false;
        QTest::newRow("edits dropped") << QStringLiteral("reloaded") << QStringLiteral("Plant") << false;
    }
    void aSaveWaitingForTheSignInIsLetGo()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, openProject);
        QFETCH(bool, edited);
        ostrel::tessan::test::CountingProxy proxy(gw.gateway.port());
        const ostrel::tessan::test::HttpAnswer login = ostrel::tessan::test::httpCall(
            QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
            QJsonDocument(QJsonObject{{"username", "dev"}, {"password", "correct horse"}}).toJson());
        QVERIFY(open(login.json().value(QStringLiteral("token")).toString(), QStringLiteral("Plant"),
                     login.json().value(QStringLiteral("refreshToken")).toString(), proxy.baseUrl()));
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'never asked to go'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        // The token stays good everywhere else: only this save is refused, so nothing renews on its own.
        const QString posts = QStringLiteral("POST /api/projects/");
        proxy.answerNextRequestTo(QStringLiteral("POST /api/projects/Plant"), 401,
                                  R"({"error":"Invalid or expired token"})", "Unauthorized");
        DialogAnswerer save({QStringLiteral("Save")});
        QVERIFY(!window->close());
        QPointer<ReauthDialog> prompt;
        QTRY_VERIFY_WITH_TIMEOUT((prompt = window->findChild<ReauthDialog *>()) && prompt->isVisible(), 30000);
        QVERIFY2(std::any_of(status->messages.cbegin(), status->messages.cend(),
                             [](const QString &m) { return m.startsWith(QStringLiteral("Save failed (HTTP 401)")); }),
                 qPrintable(status->messages.join(QLatin1Char('|'))));
        const int postsBefore = proxy.count(posts);
        const quint64 savesBefore = window->bridge()->saveRequests();
        // The prompt stays up in the other rows: the renewal then closes it without an answer.
        if (meanwhile == QLatin1String("turned down")) {
            prompt->reject();
            QTRY_VERIFY_WITH_TIMEOUT(!prompt, 30000);
        } else if (meanwhile == QLatin1String("project opened")) {
            QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
            window->loadAndOpenProject(openProject);
            QVERIFY(complete.wait(90000));
        } else {
            QSignalSpy fetched(window->bridge(), &TessanBridge::projectScreensFetched);
            window->bridge()->reloadProjectScreens();
            QVERIFY(fetched.wait(30000));
        }
        QCOMPARE(window->bridge()->saveRequests(), savesBefore);
        const qsizetype refreshed = status->messages.count(QStringLiteral("Session refreshed."));
        window->session()->requestSilentRefresh();
        QTRY_VERIFY_WITH_TIMEOUT(status->messages.count(QStringLiteral("Session refreshed.")) > refreshed, 30000);
        QCOMPARE(window->bridge()->saveRequests(), savesBefore);
        QVERIFY(!window->bridge()->saveInFlight());
        QCOMPARE(proxy.count(posts), postsBefore);
        QVERIFY(window->isVisible());
        QCOMPARE(window->isWindowModified(), edited);
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel Tessan — %1[*]").arg(openProject));
        QVERIFY(!screenNamed(gw.project(QStringLiteral("Plant")), QStringLiteral("Main"))
                     .value(QStringLiteral("note"))
                     .toString()
                     .contains(QStringLiteral("never asked to go")));
        DialogAnswerer discard({QStringLiteral("Discard")});
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
    }

    // Refused again within the quiet after a turned-down sign-in, no prompt asks: the save on close
    // is let go as if it had been turned down too.
    void aSaveRefusedWithoutAPromptIsLetGo()
    {
        ostrel::tessan::test::CountingProxy proxy(gw.gateway.port());
        const ostrel::tessan::test::HttpAnswer login = ostrel::tessan::test::httpCall(
            QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
            QJsonDocument(QJsonObject{{"username", "dev"}, {"password", "correct horse"}}).toJson());
        QVERIFY(open(login.json().value(QStringLiteral("token")).toString(), QStringLiteral("Plant"),
                     login.json().value(QStringLiteral("refreshToken")).toString(), proxy.baseUrl()));
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'never asked to go'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        const QString plantPost = QStringLiteral("POST /api/projects/Plant");
        const auto refusals = [this] {
            return std::count_if(status->messages.cbegin(), status->messages.cend(),
                                 [](const QString &m) { return m.startsWith(QStringLiteral("Save failed (HTTP 401)")); });
        };
        proxy.answerNextRequestTo(plantPost, 401, R"({"error":"Invalid or expired token"})", "Unauthorized");
        pressOnWindow(Qt::Key_S, Qt::ControlModifier);
        QPointer<ReauthDialog> prompt;
        QTRY_VERIFY_WITH_TIMEOUT((prompt = window->findChild<ReauthDialog *>()) && prompt->isVisible(), 30000);
        prompt->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!prompt, 30000);
        proxy.answerNextRequestTo(plantPost, 401, R"({"error":"Invalid or expired token"})", "Unauthorized");
        {
            DialogAnswerer save({QStringLiteral("Save")});
            QVERIFY(!window->close());
            QTRY_COMPARE_WITH_TIMEOUT(refusals(), 2, 30000);
        }
        const quint64 savesBefore = window->bridge()->saveRequests();
        const qsizetype refreshed = status->messages.count(QStringLiteral("Session refreshed."));
        window->session()->requestSilentRefresh();
        QTRY_VERIFY_WITH_TIMEOUT(status->messages.count(QStringLiteral("Session refreshed.")) > refreshed, 30000);
        // The second refusal came within the window's 30 s quiet after the first prompt was turned down.
        QVERIFY2(!window->findChild<ReauthDialog *>(), "a prompt asked: the host took more than the quiet to refuse again");
        QCOMPARE(window->bridge()->saveRequests(), savesBefore);
        QVERIFY(!window->bridge()->saveInFlight());
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindowModified());
        DialogAnswerer discard({QStringLiteral("Discard")});
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
    }

    void expiredSignInAsksToSignInInsteadOfTheBox()
    {
        const QString token = gw.signIn(QStringLiteral("dev"));
        QVERIFY(open(token, QStringLiteral("Area401")));
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'after sign-out'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        QCOMPARE(ostrel::tessan::test::httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/logout"),
                                                QByteArray("{}"), token)
                     .status / 100,
                 2);
        DialogAnswerer boxes({QStringLiteral("OK")});
        QStringList dialogs;
        QTimer rejecter;
        connect(&rejecter, &QTimer::timeout, this, [&dialogs] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (dialog && !dialog->inherits("QMessageBox")) {
                dialogs << QString::fromLatin1(dialog->metaObject()->className());
                dialog->reject();
            }
        });
        rejecter.start(20);
        pressOnWindow(Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!dialogs.isEmpty(), 20000);
        QCOMPARE(dialogs.first(), QStringLiteral("ostrel::tessan::ReauthDialog"));
        QVERIFY(std::any_of(status->messages.cbegin(), status->messages.cend(),
                            [](const QString &m) { return m.startsWith(QStringLiteral("Save failed (HTTP 401)")); }));
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(window->isWindowModified());
        const QString refused = QStringLiteral("[TessanMainWindow] The gateway refused the session; asking to sign in again");
        QVERIFY(log->contains(refused));
        // The warning before expiry asks too, and the log says so rather than a refusal.
        const int refusals = log->count(refused);
        const qsizetype asked = dialogs.size();
        emit window->session()->expiringSoon(240);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.size(), asked + 1, 20000);
        QVERIFY(log->contains(QStringLiteral("[TessanMainWindow] Asking to sign in again: Your Kestor session expires in "
                                             "about 4 minute(s). Sign in again to avoid interrupting your work.")));
        QCOMPARE(log->count(refused), refusals);
        rejecter.stop();
        DialogAnswerer discard({QStringLiteral("Discard")});
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
    }

    // The sign-in prompt is shown, never waited on: the window may close or go while it is up, and
    // neither a second ask meanwhile nor an answer after the window closed acts on anything.
    void theSignInPromptOutlivesNothingItWasAskedFor_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addRow("window closed") << false;
        QTest::addRow("window deleted") << true;
    }

    void theSignInPromptOutlivesNothingItWasAskedFor()
    {
        QFETCH(bool, deleted);
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("Plant")));
        const QString tokenBefore = window->session()->token();
        const auto prompts = [] {
            const QWidgetList widgets = QApplication::allWidgets();
            return std::count_if(widgets.cbegin(), widgets.cend(),
                                 [](const QWidget *w) { return w->inherits("ostrel::tessan::ReauthDialog"); });
        };
        qsizetype promptsAfterSecondAsk = -1;
        bool ended = false;
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->inherits("ostrel::tessan::ReauthDialog"))
                return;
            if (!ended) {
                ended = true;
                emit window->session()->expiringSoon(120);
                promptsAfterSecondAsk = prompts();
                if (deleted) {
                    status = nullptr;
                    window.reset();
                } else {
                    window->close();
                }
                return;
            }
            // Still up after the window closed: signing in must renew nothing.
            auto *signIn = dialog->findChild<QPushButton *>(QStringLiteral("reauthSignIn"));
            if (!signIn || !signIn->isEnabled())
                return;
            dialog->findChild<QLineEdit *>(QStringLiteral("reauthPassword"))->setText(QStringLiteral("correct horse"));
            signIn->click();
        });
        answerer.start(20);
        emit window->session()->expiringSoon(240);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(prompts(), 0, 30000);
        answerer.stop();
        QCOMPARE(promptsAfterSecondAsk, 1);
        if (!deleted) {
            QVERIFY(!window->isVisible());
            QVERIFY(!status->seen(QStringLiteral("Signed in — session refreshed.")));
            QCOMPARE(window->session()->token(), tokenBefore);
        }
        window.reset();
    }

    // Another project opening while "Unsaved changes" is asked: the question was about the project
    // before it, so it closes unanswered, and neither a discard nor the switch acts on the one now open.
    void unsavedChangesAskedGoesUnansweredWhenAnotherProjectOpens()
    {
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("Plant")));
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'not switched away'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        std::optional<bool> switched;
        window->switchProject(QStringLiteral("Child"), [&](bool answer) { switched = answer; });
        QPointer<QMessageBox> box;
        QTRY_VERIFY_WITH_TIMEOUT(box = window->findChild<QMessageBox *>(QStringLiteral("switchProjectQuestion")), 30000);
        QVERIFY(box->isVisible());
        QVERIFY(!switched);
        window->loadAndOpenProject(QStringLiteral("Area401"));
        QVERIFY(!box || !box->isVisible());
        QCOMPARE(switched, std::optional<bool>(false));
        QTRY_VERIFY_WITH_TIMEOUT(complete.count() >= 1, 90000);
        QCOMPARE(window->projectName(), QStringLiteral("Area401"));
        QVERIFY(status->seen(QStringLiteral("Not switching to \"Child\": another project was opened meanwhile.")));
        DialogAnswerer discard({QStringLiteral("Discard")});
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
    }

    // "Unsaved changes" about a switch is asked once: a second switch meanwhile is refused and the
    // first question stays; the window closing answers it "no switch" and asks only its own.
    void aSwitchAskedAboutIsAskedOnceAndGoesWithTheWindow()
    {
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("Plant")));
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'asked once'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        std::optional<bool> first;
        window->switchProject(QStringLiteral("Child"), [&](bool switched) { first = switched; });
        QPointer<QMessageBox> question;
        QVERIFY(QTest::qWaitFor([&] {
            question = window->findChild<QMessageBox *>(QStringLiteral("switchProjectQuestion"));
            return question && question->isVisible();
        }, 30000));
        QVERIFY(!first);
        QVERIFY(!windowtest::switchedTo(window.get(), QStringLiteral("Area401")));
        QVERIFY(status->seen(QStringLiteral("Not switching to \"Area401\": the switch to \"Child\" is still asked about.")));
        QVERIFY(question && question->isVisible());
        QCOMPARE(window->findChildren<QMessageBox *>(QStringLiteral("switchProjectQuestion")).size(), 1);
        QVERIFY(!first);
        DialogAnswerer discard({QStringLiteral("Discard")});
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        QVERIFY(first.has_value() && !*first);
        QCOMPARE(discard.seen.size(), 1);
        QCOMPARE(discard.seen.first().text, QStringLiteral("The project has unsaved changes.\n\nSave them to Kestor before "
                                                           "exiting?"));
        QCOMPARE(window->projectName(), QStringLiteral("Plant"));
        window.reset();
    }

    // A switch waiting for its save, overtaken by another switch before the save is answered: the
    // save still lands, and the project opened last stays open, not the first switch's.
    void aSwitchWaitingForItsSaveGivesWayToALaterOne()
    {
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("Plant")));
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'saved before switching'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
        DialogAnswerer answerer({QStringLiteral("Save"), QStringLiteral("Discard")});
        bool savingWhenOvertaken = false;
        std::optional<bool> first;
        std::optional<bool> second;
        window->switchProject(QStringLiteral("Child"), [&](bool switched) {
            first = switched;
            savingWhenOvertaken = window->bridge()->saveInFlight();
            window->switchProject(QStringLiteral("Area401"), [&](bool again) { second = again; });
        });
        QVERIFY(QTest::qWaitFor([&] { return second.has_value(); }, 30000));
        QVERIFY(first.value_or(false));
        QVERIFY(savingWhenOvertaken);
        QVERIFY(*second);
        // Answered once Area401 is open, the save is told as Plant's own news, not as the open project's.
        QTRY_VERIFY_WITH_TIMEOUT((saved.count() >= 1 || status->seen(QStringLiteral("Saved project 'Plant' on Kestor.")))
                                     && complete.count() >= 1,
                                 90000);
        // What the window does on the save's answer is queued behind it.
        bool settled = false;
        QTimer::singleShot(0, this, [&] { settled = true; });
        QVERIFY(QTest::qWaitFor([&] { return settled; }, 30000));
        QVERIFY2(!status->seen(QStringLiteral("Loading project \"Child\"…")), qPrintable(status->messages.join('|')));
        QCOMPARE(window->projectName(), QStringLiteral("Area401"));
        QCOMPARE(screenNamed(gw.project(QStringLiteral("Plant")), QStringLiteral("Main")).value("note").toString(),
                 QStringLiteral("saved before switching"));
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
    }

    // The same for a new page asked for just before another project opened: it is not made there.
    void aNewPageAskedForBeforeAnotherProjectOpenedIsNotMadeInIt()
    {
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("Plant")));
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        bool asked = false;
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != QLatin1String("newPageDialog") || asked)
                return;
            asked = true;
            window->loadAndOpenProject(QStringLiteral("Area401"));
            dialog->findChild<QLineEdit *>(QStringLiteral("newPageRoute"))->setText(QStringLiteral("/meanwhile"));
            dialog->accept();
        });
        answerer.start(20);
        window->createPage();
        QTRY_VERIFY_WITH_TIMEOUT(asked, 30000);
        answerer.stop();
        QVERIFY(status->seen(QStringLiteral("Page \"/meanwhile\" was not created: another project was opened meanwhile.")));
        QTRY_VERIFY_WITH_TIMEOUT(complete.count() >= 1, 90000);
        QCOMPARE(window->projectName(), QStringLiteral("Area401"));
        QVERIFY(!window->isWindowModified());
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
    }

    void signingInAgainFetchesTheProjectTheRefusedTokenHadNot()
    {
        const QString token = gw.signIn(QStringLiteral("dev"));
        QCOMPARE(ostrel::tessan::test::httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/logout"),
                                                QByteArray("{}"), token)
                     .status / 100,
                 2);
        int signIns = 0;
        QTimer signer;
        connect(&signer, &QTimer::timeout, this, [&signIns] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->inherits("ostrel::tessan::ReauthDialog"))
                return;
            auto *signIn = dialog->findChild<QPushButton *>(QStringLiteral("reauthSignIn"));
            if (!signIn || !signIn->isEnabled())
                return;
            dialog->findChild<QLineEdit *>(QStringLiteral("reauthPassword"))->setText(QStringLiteral("correct horse"));
            ++signIns;
            signIn->click();
        });
        signer.start(20);
        window = std::make_unique<TessanMainWindow>(token, connectionFor(gw.baseUrl(), QStringLiteral("Area401")),
                                                    QStringLiteral("Area401"), QString());
        status = new StatusRecorder(window.get());
        const auto fetches = [this] {
            return std::count_if(status->messages.cbegin(), status->messages.cend(), [](const QString &m) {
                return m.startsWith(QStringLiteral("Fetching project screens from"));
            });
        };
        window->showMaximized();
        // The refused token leaves the canvas empty until the new one fetches the project.
        QTRY_COMPARE_WITH_TIMEOUT(window->bridge()->latestProjectScreens().value(QStringLiteral("screenCount")).toInt(),
                                  1, 90000);
        QVERIFY(signIns >= 1);
        QCOMPARE(fetches(), 2);
        QVERIFY(!window->isWindowModified());

        // Signing in once the project is there fetches nothing. The prompt is not waited on: one a
        // late refusal raised may still be up, and its answer would count for the one asked here.
        const auto promptUp = [] {
            const QWidgetList widgets = QApplication::allWidgets();
            return std::any_of(widgets.cbegin(), widgets.cend(),
                               [](const QWidget *w) { return w->inherits("ostrel::tessan::ReauthDialog"); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(!promptUp(), 30000);
        const int before = signIns;
        const qsizetype signedIn = status->messages.count(QStringLiteral("Signed in — session refreshed."));
        // Asked from the menu: the sign-in gave a refresh token, so the warning before expiry asks nothing.
        window->findChild<QAction *>(QStringLiteral("actionSignInAgain"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->messages.count(QStringLiteral("Signed in — session refreshed.")) > signedIn,
                                 30000);
        QVERIFY(signIns > before);
        QCOMPARE(fetches(), 2);
        signer.stop();
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
    }

    // A project chosen while the one before is still loading waits for that load. A new token
    // meanwhile (the session's renewal, or another user signing in at the prompt) changes only the
    // token: the project loading is loaded as itself, and the one chosen opens after it with its own copy.
    void aRenewalWhileAProjectWaitsToOpenKeepsTheOneLoading_data()
    {
        QTest::addColumn<bool>("anotherUser");
        QTest::newRow("renewed") << false;
        QTest::newRow("another user signed in") << true;
    }

    void aRenewalWhileAProjectWaitsToOpenKeepsTheOneLoading()
    {
        QFETCH(bool, anotherUser);
        const ostrel::tessan::test::HttpAnswer login = ostrel::tessan::test::httpCall(
            QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
            QJsonDocument(QJsonObject{{"username", "dev"}, {"password", "correct horse"}}).toJson());
        const QString refresh = login.json().value(QStringLiteral("refreshToken")).toString();
        QVERIFY(!refresh.isEmpty());
        ostrel::tessan::test::CountingProxy proxy(gw.gateway.port());
        QVERIFY(open(login.json().value(QStringLiteral("token")).toString(), QStringLiteral("Plant"), refresh,
                     proxy.baseUrl()));
        TessanBridge *bridge = window->bridge();
        QObject watch;
        QStringList fetchedAs;
        connect(bridge, &TessanBridge::projectScreensFetched, &watch,
                [&fetchedAs, bridge] { fetchedAs << bridge->activeProjectName(); });
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        // Child's load stalls at the gateway's project list; Area401 is chosen meanwhile.
        bridge->setTransferTimeout(ostrel::tessan::test::kHeldReplyTransferTimeoutMs);
        const int lists = proxy.count(QStringLiteral("GET /api/projects$"));
        proxy.holdNextReplyTo(QStringLiteral("GET /api/projects$"));
        QVERIFY(switchedTo(window.get(), QStringLiteral("Child")));
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(QStringLiteral("GET /api/projects$")) > lists, 30000);
        QVERIFY(switchedTo(window.get(), QStringLiteral("Area401")));
        QCOMPARE(window->projectName(), QStringLiteral("Area401"));
        if (anotherUser) {
            // As the sign-in prompt hands over its answer.
            window->applyAccessToken(gw.adminToken(), QString(), false);
            QCOMPARE(bridge->token(), gw.adminToken());
        } else {
            QSignalSpy renewals(window->session(), &KestorSession::silentRefreshSucceeded);
            window->session()->sendRefresh();
            QTRY_COMPARE_WITH_TIMEOUT(renewals.size(), 1, 30000);
            QCOMPARE(bridge->token(), renewals.at(0).at(0).toString());
        }
        QCOMPARE(bridge->activeProjectName(), QStringLiteral("Child"));
        // The inspector's binding lookups ask about the project whose components it shows.
        QCOMPARE(window->propertyInspector()->projectName(), QStringLiteral("Child"));
        QVERIFY(fetchedAs.isEmpty());

        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(complete.size() >= 2, 90000);
        QCOMPARE(fetchedAs, (QStringList{QStringLiteral("Child"), QStringLiteral("Area401")}));
        QCOMPARE(bridge->activeProjectName(), QStringLiteral("Area401"));
        QCOMPARE(window->propertyInspector()->projectName(), QStringLiteral("Area401"));
        QCOMPARE(bridge->latestProjectScreens().value(QStringLiteral("screenCount")).toInt(), 1);
        QVERIFY(!window->isWindowModified());
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
    }

    // The project left while it was still loading is not asked about its recovery snapshot: the
    // edits restored would go with it as the project chosen opens. The snapshot waits for its next opening.
    void aProjectLeftWhileLoadingKeepsItsRecoverySnapshot()
    {
        ostrel::tessan::test::CountingProxy proxy(gw.gateway.port());
        const QString key = gatewayKey(proxy.baseUrl());
        for (const QString &project : {QStringLiteral("Plant"), QStringLiteral("Child"), QStringLiteral("Area401")})
            discardRecoverySnapshots(key, project);
        QVERIFY(ostrel::tessan::CrashRecoveryStore::save(
            key, QStringLiteral("Child"), {{QStringLiteral("description"), QStringLiteral("recovered in Child")}}));
        QVERIFY(open(gw.signIn(QStringLiteral("dev")), QStringLiteral("Plant"), QString(), proxy.baseUrl()));
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        QSignalSpy fetched(window->bridge(), &TessanBridge::projectScreensFetched);
        window->bridge()->setTransferTimeout(ostrel::tessan::test::kHeldReplyTransferTimeoutMs);
        const int lists = proxy.count(QStringLiteral("GET /api/projects$"));
        proxy.holdNextReplyTo(QStringLiteral("GET /api/projects$"));
        QVERIFY(switchedTo(window.get(), QStringLiteral("Child")));
        // Held once it reaches the relay: Area401 is chosen while Child still loads.
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(QStringLiteral("GET /api/projects$")) > lists, 30000);
        QVERIFY(switchedTo(window.get(), QStringLiteral("Area401")));
        QCOMPARE(fetched.size(), 0);
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(complete.size() >= 2, 90000);
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(window->bridge()->activeProjectName(), QStringLiteral("Area401"));
        const QPointer<QMessageBox> question = window->findChild<QMessageBox *>(QStringLiteral("recoveryQuestion"));
        QVERIFY2(!question || !question->isVisible(), qPrintable(question ? question->text() : QString()));
        // Taken among the kept ones when Child's session claimed its file.
        QCOMPARE(newestKeptSnapshot(key, QStringLiteral("Child")).payload.value(QStringLiteral("description")).toString(),
                 QStringLiteral("recovered in Child"));
        QVERIFY(!window->isWindowModified());
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
        discardRecoverySnapshots(key, QStringLiteral("Child"));
    }

    // The session renews itself while the user's own sign-in in the prompt is on its way: that
    // sign-in still counts, its tokens taken when it succeeds and its refusal shown when it fails.
    void aSignInUnderWayOutlivesARenewalMeanwhile_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("signed in") << true;
        QTest::newRow("password refused") << false;
    }
    void aSignInUnderWayOutlivesARenewalMeanwhile()
    {
        QFETCH(bool, accepted);
        const ostrel::tessan::test::HttpAnswer login = ostrel::tessan::test::httpCall(
            QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
            QJsonDocument(QJsonObject{{"username", "dev"}, {"password", "correct horse"}}).toJson());
        const QString refresh = login.json().value(QStringLiteral("refreshToken")).toString();
        QVERIFY(!refresh.isEmpty());
        ostrel::tessan::test::CountingProxy proxy(gw.gateway.port());
        QVERIFY(open(login.json().value(QStringLiteral("token")).toString(), QStringLiteral("Plant"), refresh,
                     proxy.baseUrl()));

        window->findChild<QAction *>(QStringLiteral("actionSignInAgain"))->trigger();
        QPointer<ReauthDialog> prompt;
        QTRY_VERIFY_WITH_TIMEOUT((prompt = window->findChild<ReauthDialog *>()) && prompt->isVisible(), 30000);
        prompt->findChild<QLineEdit *>(QStringLiteral("reauthPassword"))
            ->setText(accepted ? QStringLiteral("correct horse") : QStringLiteral("wrong horse"));
        proxy.holdNextReplyTo(QStringLiteral("POST /api/auth/login"));
        prompt->findChild<QPushButton *>(QStringLiteral("reauthSignIn"))->click();
        QSignalSpy renewals(window->session(), &KestorSession::silentRefreshSucceeded);
        window->session()->sendRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(renewals.size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(QStringLiteral("POST /api/auth/login")), 1, 30000);
        QVERIFY(status->seen(QStringLiteral("Session refreshed.")));
        QVERIFY(prompt && prompt->isVisible());

        proxy.holdReplies(false);
        if (accepted) {
            QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Signed in — session refreshed.")), 30000);
            QVERIFY(window->session()->token() != renewals.at(0).at(0).toString());
            QTRY_VERIFY_WITH_TIMEOUT(!prompt, 30000);
        } else {
            auto *error = prompt->findChild<QLabel *>(QStringLiteral("reauthError"));
            QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 30000);
            QCOMPARE(error->text(), QStringLiteral("Invalid username or password."));
            // Turned down now, it says nothing of requests failing: the session is renewed.
            prompt->reject();
            QTRY_VERIFY_WITH_TIMEOUT(!prompt, 30000);
            QCOMPARE(window->session()->token(), renewals.at(0).at(0).toString());
            QVERIFY(std::none_of(status->messages.cbegin(), status->messages.cend(), [](const QString &m) {
                return m.startsWith(QStringLiteral("Re-authentication canceled"));
            }));
        }
        window.reset();
    }

    // A live socket's refusal is acted on once the socket's handler has returned; a renewal that
    // lands before then has replaced the refused token, and the refusal asks for nothing more.
    void aRefusalOfATokenReplacedMeanwhileRenewsNothing()
    {
        const ostrel::tessan::test::HttpAnswer login = ostrel::tessan::test::httpCall(
            QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
            QJsonDocument(QJsonObject{{"username", "dev"}, {"password", "correct horse"}}).toJson());
        const QString refresh = login.json().value(QStringLiteral("refreshToken")).toString();
        QVERIFY(!refresh.isEmpty());
        ostrel::tessan::test::CountingProxy proxy(gw.gateway.port());
        QVERIFY(open(login.json().value(QStringLiteral("token")).toString(), QStringLiteral("Plant"), refresh,
                     proxy.baseUrl()));
        KestorSession *session = window->session();
        // The canvas socket turns the old token down just before the renewal's answer is taken.
        bool refused = false;
        connect(session, &KestorSession::refreshTokenRotated, this, [this, &refused] {
            if (!std::exchange(refused, true))
                emit window->bridge()->canvasTagTokenRefused();
        });
        QSignalSpy renewals(session, &KestorSession::silentRefreshSucceeded);
        session->sendRefresh();
        QTRY_VERIFY_WITH_TIMEOUT(!renewals.isEmpty(), 30000);
        // Posted behind the refusal's handling: once it runs, that handling is over.
        bool behind = false;
        QMetaObject::invokeMethod(this, [&behind] { behind = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(behind, 30000);
        QVERIFY(!session->refreshInFlight());
        QCOMPARE(proxy.count(QStringLiteral("POST /api/auth/refresh")), 1);
        QCOMPARE(renewals.size(), 1);
        QVERIFY(!window->findChild<ReauthDialog *>());

        // The token in use refused still renews.
        emit window->bridge()->canvasTagTokenRefused();
        QTRY_COMPARE_WITH_TIMEOUT(renewals.size(), 2, 30000);
        QCOMPARE(proxy.count(QStringLiteral("POST /api/auth/refresh")), 2);
        window.reset();
    }

    // The same refused first load, renewed by the refresh token instead of a sign-in.
    void aSilentRenewalFetchesTheProjectTheRefusedTokenHadNot()
    {
        const QString refused = gw.signIn(QStringLiteral("dev"));
        QCOMPARE(ostrel::tessan::test::httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/logout"),
                                                QByteArray("{}"), refused)
                     .status / 100,
                 2);
        const ostrel::tessan::test::HttpAnswer login = ostrel::tessan::test::httpCall(
            QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
            QJsonDocument(QJsonObject{{"username", "dev"}, {"password", "correct horse"}}).toJson());
        const QString refresh = login.json().value(QStringLiteral("refreshToken")).toString();
        QVERIFY(!refresh.isEmpty());
        // Nobody types a password here: every sign-in prompt is turned down.
        QTimer decliner;
        connect(&decliner, &QTimer::timeout, this, [] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (dialog && dialog->inherits("ostrel::tessan::ReauthDialog"))
                dialog->reject();
        });
        decliner.start(20);
        window = std::make_unique<TessanMainWindow>(refused, connectionFor(gw.baseUrl(), QStringLiteral("Area401")),
                                                    QStringLiteral("Area401"), refresh);
        status = new StatusRecorder(window.get());
        const auto fetches = [this] {
            return std::count_if(status->messages.cbegin(), status->messages.cend(), [](const QString &m) {
                return m.startsWith(QStringLiteral("Fetching project screens from"));
            });
        };
        // Taken when the refusal arrives: the renewal may follow within the same turn of the loop.
        int screensWhenRefused = -1;
        connect(window->bridge(), &TessanBridge::projectScreensFetchFailed, this, [this, &screensWhenRefused] {
            if (screensWhenRefused < 0)
                screensWhenRefused = window->bridge()->latestProjectScreens().value(QStringLiteral("screenCount")).toInt();
        });
        window->showMaximized();
        QTRY_VERIFY_WITH_TIMEOUT(screensWhenRefused >= 0, 90000);
        QCOMPARE(screensWhenRefused, 0);
        // The canvas's live tags, refused with the same token, ask for the renewal on their own; asking
        // again here is either absorbed by the one in flight or turned down as too soon after it.
        window->session()->requestSilentRefresh();
        QTRY_VERIFY_WITH_TIMEOUT(status->messages.contains(QStringLiteral("Session refreshed.")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(window->bridge()->latestProjectScreens().value(QStringLiteral("screenCount")).toInt(),
                                  1, 30000);
        QCOMPARE(fetches(), 2);
        QVERIFY(!window->isWindowModified());
        decliner.stop();
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        window.reset();
    }

    // A live socket whose token is refused asks for a silent refresh, and for the sign-in prompt
    // only when none is to be had; either once the socket's handler has returned, never inside it.
    void aRefusedLiveSocketRenewsOutsideItsHandler_data()
    {
        QTest::addColumn<QString>("socket");
        QTest::addColumn<bool>("refreshable");
        for (const char *socket : {"canvas", "report preview", "tag browser"}) {
            QTest::addRow("%s, silent refresh", socket) << QString::fromLatin1(socket) << true;
            QTest::addRow("%s, sign-in prompt", socket) << QString::fromLatin1(socket) << false;
        }
    }

    void aRefusedLiveSocketRenewsOutsideItsHandler()
    {
        QFETCH(QString, socket);
        QFETCH(bool, refreshable);
        const ostrel::tessan::test::HttpAnswer login = ostrel::tessan::test::httpCall(
            QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
            QJsonDocument(QJsonObject{{"username", "dev"}, {"password", "correct horse"}}).toJson());
        const QString refresh = refreshable ? login.json().value(QStringLiteral("refreshToken")).toString() : QString();
        QVERIFY(!refreshable || !refresh.isEmpty());
        QVERIFY(open(login.json().value(QStringLiteral("token")).toString(), QStringLiteral("Plant"), refresh));
        QPointer<TagWebSocketClient> client;
        if (socket == QLatin1String("canvas")) {
            client = window->bridge()->findChild<TagWebSocketClient *>();
        } else if (socket == QLatin1String("report preview")) {
            auto *canvas = window->findChild<ReportLayoutCanvas *>();
            QVERIFY(canvas && canvas->tagSubscriber());
            client = canvas->tagSubscriber()->client();
        } else {
            auto *panel = window->findChild<TagBrowserPanel *>();
            QVERIFY(panel);
            client = panel->findChild<TagWebSocketClient *>();
        }
        QVERIFY(client);
        QTRY_VERIFY_WITH_TIMEOUT(client->isAuthenticated(), 30000);

        // Connected after the window's own handling of the refusal, this runs once that returned.
        bool handled = false;
        connect(client, &TagWebSocketClient::tokenRefused, this, [&handled] { handled = true; });
        QStringList prompts;
        QTimer decliner;
        connect(&decliner, &QTimer::timeout, this, [&prompts, &handled] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->inherits("ostrel::tessan::ReauthDialog"))
                return;
            prompts << (handled ? QStringLiteral("after the handler") : QStringLiteral("inside the handler"));
            dialog->reject();
        });
        decliner.start(20);
        QSignalSpy signedIn(client, &TagWebSocketClient::authSucceeded);
        client->setToken(QStringLiteral("not-a-token"));
        if (refreshable) {
            // The refreshed token signs the refused socket in again, and nobody was asked.
            QTRY_VERIFY_WITH_TIMEOUT(status->messages.contains(QStringLiteral("Session refreshed.")), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(client && signedIn.count() >= 1, 30000);
            QVERIFY(handled);
            QCOMPARE(prompts, QStringList{});
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!prompts.isEmpty(), 30000);
            QCOMPARE(prompts, QStringList{QStringLiteral("after the handler")});
        }
        decliner.stop();
        window.reset();
    }

    // Roles the gateway could not give are asked for again on the next Preview, once per Preview
    // and not again once listed.
    void previewAsksForRolesAgainAfterAFailure()
    {
        ostrel::tessan::test::CountingProxy proxy(gw.gateway.port());
        const QString fetch = QStringLiteral("GET /api/config/roles");
        proxy.answerNextRequestTo(fetch, 503, R"({"error":"starting"})");
        QVERIFY(open(gw.adminToken(), QStringLiteral("Plant"), QString(), proxy.baseUrl()));
        auto *preview = window->findChild<QAction *>(QStringLiteral("actionPreviewMode"));
        auto *roles = child<QComboBox>("toolbarPreviewRole");
        const QString failed = QStringLiteral("[TessanMainWindow] Failed to fetch roles for view-as-role Preview:");
        const int failures = log->count(failed);
        const auto previewTo = [&](bool active) {
            preview->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setPlayMode")),
                                      active ? QStringLiteral(R"({"active":true})") : QStringLiteral(R"({"active":false})"),
                                      30000);
        };

        previewTo(true);
        QTRY_COMPARE_WITH_TIMEOUT(log->count(failed), failures + 1, 30000);
        QCOMPARE(proxy.count(fetch), 1);
        QCOMPARE(roles->count(), 1);
        previewTo(false);
        QCOMPARE(proxy.count(fetch), 1);

        previewTo(true);
        QTRY_VERIFY_WITH_TIMEOUT(roles->count() > 1, 30000);
        QCOMPARE(proxy.count(fetch), 2);
        QVERIFY(roles->findText(QStringLiteral("Designer")) > 0);
        const int listed = roles->count();
        previewTo(false);
        previewTo(true);
        QCOMPARE(proxy.count(fetch), 2);
        QCOMPARE(roles->count(), listed);
        previewTo(false);
        window.reset();
    }

    // A form the gateway's 401 made read-only is editable again once the session signed in anew,
    // and its save then goes through.
    void aFormRefusedItsTokenIsEditableOnceSignedInAgain()
    {
        QVERIFY(open(gw.signIn(QStringLiteral("admin")), QStringLiteral("Plant")));
        window->findChild<QAction *>(QStringLiteral("actionNewUserTool"))->trigger();
        QPointer<QDialog> form;
        QTRY_VERIFY_WITH_TIMEOUT((form = child<QDialog>("userToolEditorDialog")), 30000);
        auto *banner = form->findChild<QLabel *>(QStringLiteral("userToolEd_banner"));
        auto *save = form->findChild<QPushButton *>(QStringLiteral("userToolEd_save"));
        auto *name = form->findChild<QLineEdit *>(QStringLiteral("userToolEd_name"));
        QVERIFY(banner->isHidden() && save->isEnabled());
        name->setText(QStringLiteral("after_sign_in"));
        form->findChild<QLineEdit *>(QStringLiteral("userToolEd_description"))->setText(QStringLiteral("Looks."));
        form->findChild<QPlainTextEdit *>(QStringLiteral("userToolEd_source"))
            ->setPlainText(QStringLiteral("def handle(args, ostrel):\n    return {}\n"));
        // The forms' client holds a token the gateway refuses; the prompt is answered once the
        // form shows the refusal.
        window->findChild<ondira::AgentClient *>(QString(), Qt::FindDirectChildrenOnly)->setToken(QStringLiteral("not-a-token"));
        int signIns = 0;
        QTimer signer;
        connect(&signer, &QTimer::timeout, this, [&signIns, banner] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->inherits("ostrel::tessan::ReauthDialog") || banner->isHidden())
                return;
            auto *signIn = dialog->findChild<QPushButton *>(QStringLiteral("reauthSignIn"));
            if (!signIn || !signIn->isEnabled())
                return;
            dialog->findChild<QLineEdit *>(QStringLiteral("reauthPassword"))->setText(QStringLiteral("correct horse"));
            ++signIns;
            signIn->click();
        });
        signer.start(20);
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Signed in — session refreshed.")), 30000);
        signer.stop();
        QCOMPARE(signIns, 1);
        QVERIFY(form);
        QVERIFY(banner->isHidden());
        QVERIFY(save->isVisible() && save->isEnabled() && name->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!name->isEnabled(), 30000);
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/ai/tools/user/after_sign_in")).status, 200);
        form->close();
        window.reset();
    }

    // The agent and tool lists refused with a token the gateway no longer takes are asked for again
    // once signed in anew: the scripting tree kept the refusal until the workspace was entered again.
    void theAgentListsFollowASignInAgain()
    {
        QVERIFY(open(gw.signIn(QStringLiteral("admin")), QStringLiteral("Plant")));
        const auto treeSays = [this](const QString &text) {
            auto *tree = window->projectBrowser()->findChild<QTreeWidget *>();
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                if ((*it)->text(0) == text)
                    return true;
            return false;
        };
        const QString agentsRefused = QStringLiteral("Agents need Ondira administration (AiAdmin)");
        const QString toolsRefused = QStringLiteral("MCP tools need design access");
        signInAgainAfterRefusedLists(QStringLiteral("admin"), [&] { return treeSays(agentsRefused) && treeSays(toolsRefused); });
        QTRY_VERIFY_WITH_TIMEOUT(!treeSays(agentsRefused) && !treeSays(toolsRefused), 30000);
        window.reset();
    }

    // Signed in again as another user, the tag browser's editors allow what the new sign-in allows:
    // they went on with the capabilities of the token before.
    void theTagEditorsFollowTheCapabilitiesOfASignInAgain()
    {
        QVERIFY(open(gw.signIn(QStringLiteral("admin")), QStringLiteral("Plant")));
        const QSet<QString> before = window->tagBrowserPanel()->capabilities().names;
        signInAgainAfterRefusedLists(QStringLiteral("dev"), [] { return true; });
        const CapabilitySet now = capabilitiesFromToken(window->session()->token());
        QVERIFY(now.hasCapsClaim && now.names != before);
        QCOMPARE(window->tagBrowserPanel()->capabilities().names, now.names);
        window.reset();
    }

    void previewWritesTagsOnlyWhenArmed()
    {
        QVERIFY(open(gw.adminToken(), QStringLiteral("Plant")));
        window->openScreen(QStringLiteral("Main"));
        auto *modes = child<ui::SegmentedControl>("toolbarModeSwitch");
        QTest::mouseClick(modes, Qt::LeftButton, {}, modes->segmentRect(1).center());
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setPlayMode")), QStringLiteral(R"({"active":true})"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(count(QStringLiteral("previewSecurity")) >= 1, 30000);
        QCOMPARE(modes->currentIndex(), 1);

        // The roles are asked for once; the gateway's Developer is offered as "Designer".
        auto *roles = child<QComboBox>("toolbarPreviewRole");
        QTRY_VERIFY_WITH_TIMEOUT(roles->count() > 1, 30000);
        QVERIFY(roles->findText(QStringLiteral("Designer")) > 0);
        const int listed = roles->count();
        roles->setCurrentIndex(roles->findText(QStringLiteral("Designer")));
        QTRY_VERIFY_WITH_TIMEOUT(last(QStringLiteral("previewSecurity")) != QStringLiteral(R"({"caps":null})"), 30000);

        // Unarmed, the page's write is refused.
        pageRun(window.get(), QStringLiteral("standIn.write('%1', 7); true").arg(kTagPath));
        QTRY_VERIFY_WITH_TIMEOUT(last(QStringLiteral("tagWriteResult")).contains(QStringLiteral("\"ok\":false")), 30000);

        window->findChild<QAction *>(QStringLiteral("actionAllowTagWrites"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setInteractionMode")), QStringLiteral(R"({"mode":"readwrite"})"), 30000);
        QVERIFY(window->bridge()->canvasTagWritesArmed());
        pageRun(window.get(), QStringLiteral("standIn.write('%1', 42); true").arg(kTagPath));
        QTRY_VERIFY_WITH_TIMEOUT(last(QStringLiteral("tagWriteResult")).contains(QStringLiteral("\"ok\":true")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(gw.tag(kTagPath).value(QStringLiteral("value")).toDouble(), 42.0, 30000);

        // Leaving Preview disarms first, then stops the preview.
        const int interactions = count(QStringLiteral("setInteractionMode"));
        QTest::mouseClick(modes, Qt::LeftButton, {}, modes->segmentRect(0).center());
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setPlayMode")), QStringLiteral(R"({"active":false})"), 30000);
        QCOMPARE(count(QStringLiteral("setInteractionMode")), interactions + 1);
        QCOMPARE(last(QStringLiteral("setInteractionMode")), QStringLiteral(R"({"mode":"read"})"));
        QCOMPARE(last(QStringLiteral("previewSecurity")), QStringLiteral(R"({"caps":null})"));
        QVERIFY(!window->bridge()->canvasTagWritesArmed());
        const QString types = pageRun(window.get(), QStringLiteral("standIn.types()")).toString();
        QVERIFY(types.lastIndexOf(QStringLiteral("\"setInteractionMode\"")) < types.lastIndexOf(QStringLiteral("\"setPlayMode\"")));
        pageRun(window.get(), QStringLiteral("standIn.write('%1', 5); true").arg(kTagPath));
        QTRY_VERIFY_WITH_TIMEOUT(last(QStringLiteral("tagWriteResult")).contains(QStringLiteral("\"ok\":false")), 30000);
        QCOMPARE(gw.tag(kTagPath).value(QStringLiteral("value")).toDouble(), 42.0);

        // A second preview asks for nothing more.
        window->findChild<QAction *>(QStringLiteral("actionPreviewMode"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setPlayMode")), QStringLiteral(R"({"active":true})"), 30000);
        // A request sent with it would be answered before this one.
        QCOMPARE(gw.tag(kTagPath).value(QStringLiteral("value")).toDouble(), 42.0);
        QCoreApplication::processEvents();
        QCOMPARE(roles->count(), listed);
        window->findChild<QAction *>(QStringLiteral("actionPreviewMode"))->trigger();
    }

    void leavingSignsTheSessionOut()
    {
        const ostrel::tessan::test::HttpAnswer login = ostrel::tessan::test::httpCall(
            QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
            QJsonDocument(QJsonObject{{"username", "dev"}, {"password", "correct horse"}}).toJson());
        const QString token = login.json().value(QStringLiteral("token")).toString();
        const QString refresh = login.json().value(QStringLiteral("refreshToken")).toString();
        QVERIFY(!token.isEmpty() && !refresh.isEmpty());
        auto leaving = std::make_unique<TessanMainWindow>(token, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                          QStringLiteral("Plant"), refresh);
        QSignalSpy complete(leaving.get(), &TessanMainWindow::loadingComplete);
        leaving->show();
        QVERIFY(complete.wait(90000));
        // The window goes at once; the gateway hears of it right after.
        QVERIFY(leaving->close());
        QVERIFY(!leaving->isVisible());
        QVERIFY(leaving->waitForSignOut(20000));
        QCOMPARE(ostrel::tessan::test::httpCall(QStringLiteral("GET"), gw.baseUrl() + QStringLiteral("/api/projects/Plant"),
                                                QByteArray(), token)
                     .status,
                 401);
        QVERIFY(ostrel::tessan::test::httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/refresh"),
                                               QJsonDocument(QJsonObject{{"refreshToken", refresh}}).toJson())
                    .status /
                    100 !=
                2);
    }

    // A view switch waits for the page's answer about the view left; a page process that dies
    // before answering does not hold what is sent to the view opened for good.
    void aPageThatDiesHoldsNothingForTheViewOpened()
    {
        // Its own window: Pumps is a view of Plant, and no row before has to leave one open.
        QVERIFY(open(gw.adminToken(), QStringLiteral("Plant")));
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("screenSelected")), QStringLiteral(R"({"name":"Main"})"), 30000);
        QWebEnginePage *canvas = canvasPage(window.get());
        const qint64 pid = canvas->renderProcessPid();
        QVERIFY(pid > 0);
        QSignalSpy events(window->bridge(), &TessanBridge::hostEvent);
        const auto inserted = [&events] {
            return !events.isEmpty() && events.last().at(0).toString() == QLatin1String("addComponent");
        };
        // The page is busy, so the picture of Main is not answered; the insertion waits for it.
        canvas->runJavaScript(QStringLiteral("for(;;){}"));
        window->openScreen(QStringLiteral("Pumps"));
        QCOMPARE(window->currentViewName(), QStringLiteral("Pumps"));
        window->addComponentOfType(0);
        QVERIFY(!inserted());
        QSignalSpy ended(canvas, &QWebEnginePage::renderProcessTerminated);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(ended.wait(30000));
        window->addComponentOfType(0);
        QVERIFY(inserted());
        // A page again for the rows after this one.
        window->loadDesignerPage();
        QVERIFY(waitForStandIn(window.get()));
    }

    void canvasPageSources()
    {
        QVERIFY(window);
        auto *mode = child<QLabel>("modeLabel");
        // Put back however this row ends: the rows after it open windows on the stand-in page.
        const auto restore = qScopeGuard([this] {
            qunsetenv("OSTREL_TESSAN_ALLOW_REMOTE_DESIGNER");
            qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        });
        // A page on another host loads only when allowed, and says so every time.
        qputenv("OSTREL_TESSAN_DESIGNER_URL", "http://127.0.0.2:9/");
        qputenv("OSTREL_TESSAN_ALLOW_REMOTE_DESIGNER", " 1 ");
        const QString warning = QStringLiteral("[TessanMainWindow] Loading an untrusted designer URL because "
                                               "OSTREL_TESSAN_ALLOW_REMOTE_DESIGNER=1: http://127.0.0.2:9/");
        window->loadDesignerPage();
        window->loadDesignerPage();
        QCOMPARE(log->count(warning), 2);
        QCOMPARE(mode->text(), QStringLiteral("Mode: Remote Designer URL (Unchecked)"));
        // Not allowed: blocked, and the designer falls back to the canvas page of the checkout it runs from
        // (the embedded page only where there is none).
        qputenv("OSTREL_TESSAN_ALLOW_REMOTE_DESIGNER", "yes");
        window->loadDesignerPage();
        QVERIFY(log->contains(QStringLiteral("[TessanMainWindow] Blocked OSTREL_TESSAN_DESIGNER_URL (set "
                                             "OSTREL_TESSAN_ALLOW_REMOTE_DESIGNER=1 to override): http://127.0.0.2:9/")));
        QCOMPARE(mode->text(), QStringLiteral("Mode: Designer Bundle"));
        QTRY_COMPARE_WITH_TIMEOUT(pageRun(window.get(), QStringLiteral("document.title")).toString(),
                                  QStringLiteral("Ostrel Tessan Canvas"), 30000);
        // The page talks to the bridge and says it is ready.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(status->messages.cbegin(), status->messages.cend(), [](const QString &m) {
                                     return m.startsWith(QLatin1String("Designer ready: file://")) &&
                                            m.contains(QLatin1String("/web/designer/dist/index.html"));
                                 }),
                                 30000);
    }

    // Preview puts the selection tool back in place of a pipe tool: one tool is checked after it,
    // and the Edit menu's Select all, off while a pipe tool is in use, is on again.
    void previewPutsTheSelectionToolBackAlone()
    {
        QVERIFY(open(gw.adminToken(), QStringLiteral("Area401")));
        window->openScreen(QStringLiteral("Main"));
        auto *pipeEdit = window->findChild<QAction *>(QStringLiteral("actionTool_pipe-edit"));
        auto *selectAll = window->findChild<QAction *>(QStringLiteral("actionSelectAll"));
        QTRY_VERIFY_WITH_TIMEOUT(pipeEdit->isEnabled(), 30000);
        const auto onlyTool = [this](const char *mode) {
            for (const char *tool : {"select", "pipe-edit", "pipe-move"})
                if (window->findChild<QAction *>(QStringLiteral("actionTool_") + QLatin1String(tool))->isChecked() !=
                    (qstrcmp(tool, mode) == 0))
                    return false;
            return true;
        };
        QVERIFY(onlyTool("select"));
        QVERIFY(selectAll->isEnabled());
        window->findChild<QAction *>(QStringLiteral("actionPipeKind_mimic-pipe"))->trigger();
        QVERIFY(onlyTool("pipe-edit"));
        QVERIFY(!selectAll->isEnabled());
        pressOnWindow(Qt::Key_F5, Qt::NoModifier);
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setPlayMode")), QStringLiteral(R"({"active":true})"), 30000);
        QVERIFY(onlyTool("select"));
        pressOnWindow(Qt::Key_F5, Qt::NoModifier);
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setPlayMode")), QStringLiteral(R"({"active":false})"), 30000);
        QVERIFY(onlyTool("select"));
        QVERIFY(selectAll->isEnabled());
        window->findChild<QAction *>(QStringLiteral("actionTool_pipe-move"))->trigger();
        QVERIFY(onlyTool("pipe-move"));
        window->findChild<QAction *>(QStringLiteral("actionTool_select"))->trigger();
        QVERIFY(onlyTool("select"));
        window.reset();
    }

    // Reload designer (Ctrl+R) brings back a page that starts in design with the selection tool:
    // the window tells it again the pipe tool and kind chosen, and Preview with its armed writes,
    // so the page does not take drags while the toolbar says Preview.
    void aReloadedPageKeepsTheModes()
    {
        QVERIFY(open(gw.adminToken(), QStringLiteral("Area401")));
        window->openScreen(QStringLiteral("Main"));
        auto *pipeEdit = window->findChild<QAction *>(QStringLiteral("actionTool_pipe-edit"));
        QTRY_VERIFY_WITH_TIMEOUT(pipeEdit->isEnabled(), 30000);
        window->findChild<QAction *>(QStringLiteral("actionPipeKind_mimic-pipe"))->trigger();
        QVERIFY(pipeEdit->isChecked());
        const auto reload = [this] {
            QSignalSpy reloaded(canvasPage(window.get()), &QWebEnginePage::loadFinished);
            pressOnWindow(Qt::Key_R, Qt::ControlModifier);
            QVERIFY(reloaded.wait(60000));
            QVERIFY(waitForStandIn(window.get()));
        };
        // Zoomed as the page reports it; the new page starts at 100 % and the zoom box says so.
        auto *zoom = child<ZoomCluster>("zoomCluster");
        pageRun(window.get(), QStringLiteral("standIn.bridge.reportCanvasZoom(1.5); true"));
        QTRY_COMPARE_WITH_TIMEOUT(zoom->zoom(), 1.5, 30000);
        reload();
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("screenSelected")), QStringLiteral(R"({"name":"Main"})"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(zoom->zoom(), 1.0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setCanvasMode")), QStringLiteral(R"({"mode":"pipe-edit"})"), 30000);
        QCOMPARE(last(QStringLiteral("setPipeKind")), QStringLiteral(R"({"kind":"mimic-pipe"})"));

        pressOnWindow(Qt::Key_F5, Qt::NoModifier);
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setPlayMode")), QStringLiteral(R"({"active":true})"), 30000);
        window->findChild<QAction *>(QStringLiteral("actionAllowTagWrites"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setInteractionMode")), QStringLiteral(R"({"mode":"readwrite"})"), 30000);
        reload();
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setPlayMode")), QStringLiteral(R"({"active":true})"), 30000);
        QCOMPARE(last(QStringLiteral("setInteractionMode")), QStringLiteral(R"({"mode":"readwrite"})"));
        QVERIFY(count(QStringLiteral("previewSecurity")) >= 1);
        // Preview put the selection tool back: no pipe tool is told to the new page.
        QCOMPARE(count(QStringLiteral("setCanvasMode")), 0);
        // The view is told, and before the mode, so the page starts the preview on it.
        const QString types = pageRun(window.get(), QStringLiteral("standIn.types()")).toString();
        QCOMPARE(last(QStringLiteral("screenSelected")), QStringLiteral(R"({"name":"Main"})"));
        QVERIFY(types.indexOf(QStringLiteral("\"screenSelected\"")) < types.indexOf(QStringLiteral("\"setPlayMode\"")));
        pressOnWindow(Qt::Key_F5, Qt::NoModifier);
        QTRY_COMPARE_WITH_TIMEOUT(last(QStringLiteral("setPlayMode")), QStringLiteral(R"({"active":false})"), 30000);
        window.reset();
    }

    // Full screen changed by the window manager rather than the menu: the entry's check follows,
    // so the next F11 acts at once.
    void theFullScreenEntryFollowsTheWindow()
    {
        QVERIFY(open(gw.adminToken(), QStringLiteral("Area401")));
        auto *entry = window->findChild<QAction *>(QStringLiteral("actionFullScreen"));
        QVERIFY(!entry->isChecked());
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
        QTRY_VERIFY_WITH_TIMEOUT(window->isFullScreen(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(entry->isChecked(), 30000);
        pressOnWindow(Qt::Key_F11, Qt::NoModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFullScreen(), 30000);
        QVERIFY(!entry->isChecked());
        // Opened maximized: leaving the window manager's full screen puts that back.
        QTRY_VERIFY_WITH_TIMEOUT(window->isMaximized(), 30000);
        pressOnWindow(Qt::Key_F11, Qt::NoModifier);
        QTRY_VERIFY_WITH_TIMEOUT(window->isFullScreen(), 30000);
        QVERIFY(entry->isChecked());
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
        QTRY_VERIFY_WITH_TIMEOUT(!entry->isChecked(), 30000);
        window.reset();
    }
};

TESSAN_TEST(TestWindowRoad)

} // namespace windowroad
#include "TestWindowRoad.moc"

// The main window's commands, on the real gateway with real key events: every
// toolbar command is also in the menus, every menu entry is named and explained in
// the status bar, no two commands share a key, frequent ones use the platform's
// standard keys, and the menus and commands answer the keyboard.
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "browser/ProjectBrowserPanel.h"
#include "model/NamedQuery.h"
#include "namedqueries/NamedQueryEditorWidget.h"
#include "ondira/AssistController.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWebEngineView>
#include <QWidgetAction>

#include <memory>

namespace menuroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

// Every entry of a menu and of its submenus, depth first; separators left out.
void collectEntries(QMenu *menu, QList<QAction *> &out)
{
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        out << action;
        if (action->menu())
            collectEntries(action->menu(), out);
    }
}

QString describe(const QAction *action)
{
    return QStringLiteral("%1 (\"%2\")").arg(action->objectName(), action->text());
}

} // namespace

class TestMenuRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    QList<QAction *> menuEntries() const
    {
        QList<QAction *> entries;
        for (QAction *top : window->menuBar()->actions())
            if (top->menu())
                collectEntries(top->menu(), entries);
        return entries;
    }
    QAction *entry(const QString &objectName) const
    {
        for (QAction *action : menuEntries())
            if (action->objectName() == objectName)
                return action;
        return nullptr;
    }
    // Keys go to a plain list of the window, not to the canvas page or a text field.
    void focusOutsideTheCanvas()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *pages = window->findChild<QListWidget *>(QStringLiteral("pageList"));
        QVERIFY(pages);
        QTRY_VERIFY_WITH_TIMEOUT(pages->isVisible(), 30000);
        pages->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(pages->hasFocus(), 30000);
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        window = openStandInWindow(gw, page);
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        window.reset();
        log.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void everyToolbarCommandIsInTheMenus()
    {
        const QList<QAction *> entries = menuEntries();
        QStringList names;
        for (const QAction *action : entries)
            names << action->objectName();
        // Buttons that repeat a menu command, and controls that are not commands.
        const QHash<QString, QString> repeats{{"toolbarSave", "actionSaveProject"}, {"toolbarPull", "actionPull"},
                                              {"pipelineAdd", "actionNewPipeline"}, {"pipelineRename", "actionRenamePipeline"},
                                              {"pipelineDelete", "actionDeletePipeline"}, {"pipelineZoomIn", "actionZoomIn"},
                                              {"pipelineZoomOut", "actionZoomOut"}, {"pipelineZoomFit", "actionZoomFit"},
                                              {"namedQueryNew", "actionNewNamedQuery"},
                                              {"namedQueryRename", "actionRenameNamedQuery"},
                                              {"namedQueryDelete", "actionDeleteNamedQuery"}};
        const QStringList controls{"toolbarModeSwitch", "toolbarPreviewRole", "toolbarProjectSearch", "workspaceRail"};
        QStringList missing;
        const auto check = [&](QAction *action) {
            if (!action->isSeparator() && !entries.contains(action))
                missing << describe(action);
        };
        int toolbars = 0;
        // The window's own toolbars; a module editor's row inside one is looked at with it.
        for (QToolBar *bar : window->findChildren<QToolBar *>(Qt::FindDirectChildrenOnly)) {
            ++toolbars;
            for (QAction *action : bar->actions()) {
                auto *placed = qobject_cast<QWidgetAction *>(action);
                if (!placed) {
                    check(action);
                    continue;
                }
                QWidget *widget = bar->widgetForAction(action);
                if (auto *tool = qobject_cast<QToolButton *>(widget)) {
                    if (tool->defaultAction())
                        check(tool->defaultAction());
                    if (tool->menu())
                        for (QAction *item : tool->menu()->actions())
                            check(item);
                } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
                    if (!names.contains(repeats.value(button->objectName(), QStringLiteral("?"))))
                        missing << QStringLiteral("button ") + button->objectName();
                } else if (widget->objectName() == QLatin1String("pipelineToolbar") ||
                           widget->objectName() == QLatin1String("namedQueryToolbar")) {
                    // A module editor's row: its chooser and labels, and buttons or commands that repeat menu commands.
                    for (const QPushButton *inner : widget->findChildren<QPushButton *>())
                        if (!names.contains(repeats.value(inner->objectName(), QStringLiteral("?"))))
                            missing << QStringLiteral("button ") + inner->objectName();
                    for (const QAction *inner : widget->actions())
                        if (!inner->isSeparator() && !qobject_cast<const QWidgetAction *>(inner) &&
                            !names.contains(repeats.value(inner->objectName(), QStringLiteral("?"))))
                            missing << QStringLiteral("command ") + inner->objectName();
                } else if (!widget->objectName().isEmpty() && !controls.contains(widget->objectName())) {
                    missing << QStringLiteral("control ") + widget->objectName();
                }
            }
        }
        QCOMPARE(toolbars, 2);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    void everyMenuEntryIsNamedAndExplained()
    {
        // The recent-projects list is filled when it opens.
        auto *recent = window->findChild<QMenu *>(QStringLiteral("menuRecentProjects"));
        QVERIFY(recent);
        emit recent->aboutToShow();
        QStringList incomplete;
        const QList<QAction *> projects = recent->actions();
        for (QAction *action : menuEntries()) {
            // Submenus are not commands; the recent list's entries are the names of projects.
            if (action->menu() || (projects.contains(action) && action->objectName() != QLatin1String("actionClearRecentProjects")))
                continue;
            if (action->text().isEmpty() || action->objectName().isEmpty() || action->statusTip().isEmpty())
                incomplete << describe(action);
        }
        QVERIFY2(incomplete.isEmpty(), qPrintable(incomplete.join(QStringLiteral(", "))));

        // Every menu of the bar opens with its own Alt key.
        QSet<QChar> mnemonics;
        for (QAction *top : window->menuBar()->actions()) {
            const qsizetype amp = top->text().indexOf(QLatin1Char('&'));
            QVERIFY2(amp >= 0 && amp + 1 < top->text().size(), qPrintable(top->text()));
            const QChar key = top->text().at(amp + 1).toLower();
            QVERIFY2(!mnemonics.contains(key), qPrintable(top->text()));
            mnemonics.insert(key);
        }
    }

    void noTwoCommandsShareAKey()
    {
        QSet<QAction *> actions;
        for (QAction *action : menuEntries())
            actions.insert(action);
        for (QToolBar *bar : window->findChildren<QToolBar *>())
            for (QAction *action : bar->actions())
                actions.insert(action);
        for (QAction *action : window->actions())
            actions.insert(action);
        QHash<QString, QString> owners;
        QStringList clashes;
        for (QAction *action : std::as_const(actions)) {
            for (const QKeySequence &key : action->shortcuts()) {
                const QString text = key.toString(QKeySequence::PortableText);
                const QString owner = owners.value(text);
                if (!owner.isEmpty() && owner != describe(action))
                    clashes << QStringLiteral("%1: %2 and %3").arg(text, owner, describe(action));
                owners.insert(text, describe(action));
            }
        }
        for (QShortcut *shortcut : window->findChildren<QShortcut *>()) {
            for (const QKeySequence &key : shortcut->keys()) {
                const QString text = key.toString(QKeySequence::PortableText);
                if (owners.contains(text))
                    clashes << QStringLiteral("%1: %2 and a shortcut of %3")
                                   .arg(text, owners.value(text), shortcut->parent()->objectName());
            }
        }
        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QStringLiteral("; "))));
        QVERIFY(owners.size() >= 30);
    }

    void frequentCommandsUseStandardKeys_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("key");
        QTest::addColumn<QKeySequence>("fallback"); // where the platform has no standard key
        QTest::newRow("new view") << "actionNewView" << int(QKeySequence::New) << QKeySequence();
        QTest::newRow("save") << "actionSaveProject" << int(QKeySequence::Save) << QKeySequence();
        QTest::newRow("close view") << "actionCloseView" << int(QKeySequence::Close) << QKeySequence();
        QTest::newRow("quit") << "actionExit" << int(QKeySequence::Quit) << QKeySequence();
        QTest::newRow("undo") << "actionUndo" << int(QKeySequence::Undo) << QKeySequence();
        QTest::newRow("redo") << "actionRedo" << int(QKeySequence::Redo) << QKeySequence();
        QTest::newRow("cut") << "actionCut" << int(QKeySequence::Cut) << QKeySequence();
        QTest::newRow("copy") << "actionCopy" << int(QKeySequence::Copy) << QKeySequence();
        QTest::newRow("paste") << "actionPaste" << int(QKeySequence::Paste) << QKeySequence();
        QTest::newRow("delete") << "actionDelete" << int(QKeySequence::Delete) << QKeySequence();
        QTest::newRow("select all") << "actionSelectAll" << int(QKeySequence::SelectAll) << QKeySequence();
        QTest::newRow("zoom in") << "actionZoomIn" << int(QKeySequence::ZoomIn) << QKeySequence();
        QTest::newRow("zoom out") << "actionZoomOut" << int(QKeySequence::ZoomOut) << QKeySequence();
        QTest::newRow("full screen") << "actionFullScreen" << int(QKeySequence::FullScreen) << QKeySequence(Qt::Key_F11);
        QTest::newRow("manual") << "actionDocumentation" << int(QKeySequence::HelpContents) << QKeySequence();
    }
    void frequentCommandsUseStandardKeys()
    {
        QFETCH(QString, command);
        QFETCH(int, key);
        QFETCH(QKeySequence, fallback);
        QAction *action = entry(command);
        QVERIFY2(action, qPrintable(command));
        QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::StandardKey(key));
        if (bindings.isEmpty())
            bindings << fallback;
        bool found = false;
        for (const QKeySequence &binding : std::as_const(bindings))
            found = found || (!binding.isEmpty() && action->shortcuts().contains(binding));
        QVERIFY2(found, qPrintable(describe(action)));
    }

    void keysReachTheirCommands_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("command");
        QTest::newRow("search") << QKeySequence(QStringLiteral("Ctrl+K")) << "actionSearchProject";
        QTest::newRow("search components") << QKeySequence(QStringLiteral("Ctrl+Shift+K")) << "actionSearchComponents";
        QTest::newRow("preview") << QKeySequence(Qt::Key_F5) << "actionPreviewMode";
        QTest::newRow("actual size") << QKeySequence(QStringLiteral("Ctrl+0")) << "actionZoomActual";
        QTest::newRow("zoom to fit") << QKeySequence(QStringLiteral("Ctrl+9")) << "actionZoomFit";
        QTest::newRow("redo") << QKeySequence(QStringLiteral("Ctrl+Shift+Z")) << "actionRedo";
        QTest::newRow("close view") << QKeySequence(QStringLiteral("Ctrl+W")) << "actionCloseView";
    }
    void keysReachTheirCommands()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, command);
        QAction *action = entry(command);
        QVERIFY2(action, qPrintable(command));
        focusOutsideTheCanvas();
        QSignalSpy triggered(action, &QAction::triggered);
        QTest::keySequence(QApplication::focusWidget(), keys);
        QTRY_COMPARE_WITH_TIMEOUT(triggered.count(), 1, 30000);
        if (action->isCheckable() && action->isChecked())
            action->trigger();
    }

    void sourceControlPanelFromTheMenu()
    {
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockSourceControl"));
        QVERIFY(dock);
        QVERIFY(!dock->isVisible());
        QAction *refresh = entry(QStringLiteral("actionRefreshSourceControl"));
        QVERIFY(refresh);
        refresh->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible(), 30000);
        dock->hide();
    }

    void panelEntriesTakeTheKeys_data()
    {
        QTest::addColumn<QString>("page");
        for (const char *page : {"views", "tags", "problems"})
            QTest::newRow(page) << QString::fromLatin1(page);
    }
    // Keys typed after View > Tags go to the tags, not to the canvas that had them (where an arrow moves the selection).
    void panelEntriesTakeTheKeys()
    {
        QFETCH(QString, page);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QWidget *canvas = window->canvasView();
        canvas->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->isAncestorOf(QApplication::focusWidget()) || canvas->hasFocus(), 30000);
        QAction *show = entry(QStringLiteral("actionShowLeft_") + page);
        QVERIFY(show);
        show->trigger();
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockProjectPanel"));
        QVERIFY(dock);
        QTRY_VERIFY_WITH_TIMEOUT(dock->isAncestorOf(QApplication::focusWidget()), 30000);
        QVERIFY(QApplication::focusWidget()->isVisible());
    }

    void menusOpenFromTheKeyboard()
    {
        for (QAction *top : window->menuBar()->actions()) {
            focusOutsideTheCanvas();
            const QChar key = top->text().at(top->text().indexOf(QLatin1Char('&')) + 1).toUpper();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key.unicode()), Qt::AltModifier);
            QTRY_VERIFY2_WITH_TIMEOUT(QApplication::activePopupWidget() == top->menu(), qPrintable(top->text()), 30000);
            // Escape closes the menu and nothing more.
            QTest::keyClick(top->menu(), Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 30000);
            QVERIFY(window->isVisible());
        }
    }

    void userToolEditorFromTheMenuAndTheBrowser()
    {
        QCOMPARE(gw.gateway
                     .call(QStringLiteral("PUT"), QStringLiteral("/api/ai/tools/user/probe"),
                           {{"description", "Looks."}, {"class", "read"}, {"source", "def handle(args, ostrel):\n    return {}\n"}})
                     .status,
                 201);
        const auto editorTitled = [](const QString &title) -> QWidget * {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("userToolEditorDialog") && w->isVisible() && w->windowTitle() == title)
                    return w;
            return nullptr;
        };
        QAction *newTool = entry(QStringLiteral("actionNewUserTool"));
        QVERIFY(newTool);
        newTool->trigger();
        QPointer<QWidget> created;
        QTRY_VERIFY_WITH_TIMEOUT((created = editorTitled(QStringLiteral("New MCP tool"))), 30000);
        created->close();
        QTRY_VERIFY_WITH_TIMEOUT(!created, 30000);

        auto *browser = window->findChild<ProjectBrowserPanel *>();
        QVERIFY(browser);
        emit browser->userToolOpenRequested(QStringLiteral("probe"));
        QPointer<QWidget> opened;
        QTRY_VERIFY_WITH_TIMEOUT((opened = editorTitled(QStringLiteral("MCP tool: probe"))), 30000);
        QCOMPARE(opened->findChild<QLineEdit *>(QStringLiteral("userToolEd_name"))->text(), QStringLiteral("probe"));
        opened->close();
        QTRY_VERIFY_WITH_TIMEOUT(!opened, 30000);
    }

    // File > Rename and Delete named query act on the query shown: the editor's buttons they
    // press sit in the window's toolbar, not in the editor.
    void namedQueryCommandsFromTheMenu()
    {
        window->openNamedQueryEditor(QString());
        auto *queries = window->findChild<NamedQueryEditorWidget *>(QStringLiteral("namedQueryEditor"));
        QVERIFY(queries);
        NamedQuery shift;
        shift.name = QStringLiteral("Shift totals");
        shift.sql = QStringLiteral("SELECT 1");
        NamedQuery downtime;
        downtime.name = QStringLiteral("Downtime");
        downtime.sql = QStringLiteral("SELECT 2");
        queries->setQueries({shift, downtime});
        queries->selectQueryByName(shift.name);
        const auto names = [queries] {
            QStringList out;
            for (const NamedQuery &query : queries->queries())
                out << query.name;
            return out;
        };
        // The entries are enabled as the File menu opens.
        auto *file = window->findChild<QMenu *>(QStringLiteral("menuFile"));
        QVERIFY(file);
        emit file->aboutToShow();
        QAction *rename = entry(QStringLiteral("actionRenameNamedQuery"));
        QAction *remove = entry(QStringLiteral("actionDeleteNamedQuery"));
        QVERIFY(rename && rename->isEnabled() && remove && remove->isEnabled());

        ModalDriver driver;
        driver.then(ModalDriver::type(QStringLiteral("Shift report")));
        rename->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{QStringLiteral("Shift report"), QStringLiteral("Downtime")}), 30000);

        driver.then(ModalDriver::press(QStringLiteral("Yes")));
        remove->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList{QStringLiteral("Downtime")}, 30000);
        QCOMPARE(driver.boxes.size(), 1);
    }

    // Last: it leaves the named-query workspace current. A code editor's assist keys work
    // only when no window command takes the same key:
    // Qt fires neither of two shortcuts that share one.
    void assistKeysFireInACodeEditor()
    {
        window->openNamedQueryEditor(QString());
        auto *queries = window->findChild<NamedQueryEditorWidget *>(QStringLiteral("namedQueryEditor"));
        QVERIFY(queries);
        NamedQuery query;
        query.name = QStringLiteral("keys");
        query.sql = QStringLiteral("SELECT 1");
        queries->setQueries({query});
        queries->selectQueryByName(query.name);
        auto *sql = queries->findChild<QPlainTextEdit *>(QStringLiteral("namedQuerySql"));
        QVERIFY(sql);
        ondira::AssistController *assist = nullptr;
        for (QObject *child : sql->children())
            if (auto *candidate = dynamic_cast<ondira::AssistController *>(child))
                assist = candidate;
        QVERIFY(assist);
        assist->showNotice = [](const QString &) {};
        assist->showProblems = [](const QString &, const QStringList &) {};

        QHash<QString, QAction *> windowKeys;
        for (QAction *action : menuEntries())
            for (const QKeySequence &key : action->shortcuts())
                windowKeys.insert(key.toString(QKeySequence::PortableText), action);
        QList<QAction *> assistKeys;
        for (QAction *action : sql->actions())
            if (action->shortcutContext() == Qt::WidgetShortcut && !action->shortcut().isEmpty())
                assistKeys << action;
        QCOMPARE(assistKeys.size(), 4);
        for (QAction *action : std::as_const(assistKeys)) {
            const QString key = action->shortcut().toString(QKeySequence::PortableText);
            if (QAction *owner = windowKeys.value(key))
                QFAIL(qPrintable(key + QStringLiteral(" is also ") + describe(owner)));
        }

        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(sql->isVisible() && sql->isEnabled(), 30000);
        sql->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(sql->hasFocus(), 30000);
        QAction *complete = nullptr;
        for (QAction *action : std::as_const(assistKeys))
            if (action->shortcut() == QKeySequence(QStringLiteral("Ctrl+Alt+C")))
                complete = action;
        QVERIFY(complete);
        QCOMPARE(complete->text(), QStringLiteral("Complete"));
        QSignalSpy fired(complete, &QAction::triggered);
        QTest::keyClick(sql, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, 30000);
    }
};

TESSAN_TEST(TestMenuRoad)

} // namespace menuroad
#include "TestMenuRoad.moc"

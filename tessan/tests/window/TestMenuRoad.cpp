// The main window's commands, on the real gateway with real key events: every
// toolbar command is also in the menus, every menu entry is named and explained in
// the status bar, no two commands share a key, frequent ones use the platform's
// standard keys, and the menus and commands answer the keyboard.
#include "ModalDriver.h"
#include "ScriptedPrompts.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/RecentProjects.h"
#include "app/TessanMainWindow.h"
#include "browser/ProblemsPanel.h"
#include "browser/ProjectBrowserPanel.h"
#include "ostrel/tags/OstrelTreeWidget.h"
#include "tags/TagBrowserPanel.h"
#include "model/NamedQuery.h"
#include "namedqueries/NamedQueryEditorWidget.h"
#include "inspector/PropertyEditor.h"
#include "ondira/AssistController.h"
#include "ostrel/widgets/TabBars.h"
#include "palette/ComponentPalette.h"
#include "palette/PaletteRoles.h"
#include "templates/PaletteTemplateLibrary.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QContextMenuEvent>
#include <QDialog>
#include <QRadioButton>
#include <QApplication>
#include <QDockWidget>
#include <QInputDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>
#include <QSignalSpy>
#include <QAbstractItemView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWebEngineView>
#include <QWidgetAction>

#include <functional>
#include <algorithm>
#include <memory>

namespace menuroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

// Every entry of a menu and of its submenus, depth first; separators left out.
void collectEntries(QMenu *menu, QList<QAction *> &out)
{
    // A submenu's own action goes into the list ahead of its contents, so a caller that wants
    // commands has to skip the actions that have a menu. A menu holding New, a separator and
    // Recent with the entry A gives New, Recent, A. The list is appended to, not cleared, so
    // several menus can be gathered into one.
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        out << action;
        if (action->menu())
            collectEntries(action->menu(), out);
    }
}

// The text keeps its mnemonic mark, as in actionUndo ("&Undo"). noTwoCommandsShareAKey also
// compares these strings to tell one command from another, so a change of format must keep both
// the name and the text in it.
QString describe(const QAction *action)
{
    return QStringLiteral("%1 (\"%2\")").arg(action->objectName(), action->text());
}

// A key for a button: its name, or for an unnamed one (a tab's close button) its parent's name and its class.
QString buttonKey(const QAbstractButton *button)
{
    // The result is looked up in the tables of everyShownButtonIsAMenuEntryAlike. An unnamed
    // CloseButton whose parent is named viewTabs becomes "viewTabs/CloseButton", and a nameless
    // parent leaves the part before the slash empty.
    if (!button->objectName().isEmpty())
        return button->objectName();
    const QWidget *parent = button->parentWidget();
    return (parent ? parent->objectName() : QString()) + QLatin1Char('/') + QString::fromLatin1(button->metaObject()->className());
}

// The entries of the menu that opens while `open` runs, then closes it; `missed` says which wait ran out.
struct MenuSeen {
    // Holds the entries' texts in menu order with "-" for a separator, or "question: " and a
    // window title if a dialog came up first.
    QStringList entries;
    // Empty when a menu was read and closed again. Otherwise it is the end of a sentence that the
    // caller begins, such as "the Menu key " or "Shift+F10 ".
    QString missed;
};

// Opening a menu may block until the menu closes, so the reading and closing are done by a timer
// that also fires inside a menu's own event loop. When opening returns at once instead, the waits
// after it run the loop for the timer.
MenuSeen menuOpenedBy(const std::function<void()> &open)
{
    QStringList seen;
    // Declared after the list it writes to, so it is destroyed first and no timeout can reach a
    // list that is gone.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&seen] {
        // A question in the way would hold the menu open for ever.
        if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            // The title is recorded like an entry, so the wait below ends and a comparison of two
            // menus shows the question that was in the way.
            seen << QStringLiteral("question: ") + modal->windowTitle();
            modal->reject();
            return;
        }
        // The test for an empty list keeps a second tick from reading the same menu again while it
        // is still closing.
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()); menu && seen.isEmpty()) {
            // The entries have to be read before the close, as a menu built for one showing may be
            // deleted with it. A submenu appears here as its title alone.
            for (const QAction *action : menu->actions())
                seen << (action->isSeparator() ? QStringLiteral("-") : action->text());
            menu->close();
        }
    });
    closer.start();
    open();
    // After a blocking open the list is already filled and this returns at once. A menu without a
    // single action leaves the list empty and so counts as not opened once the 30 seconds are
    // over.
    if (!QTest::qWaitFor([&seen] { return !seen.isEmpty(); }, 30000))
        return {seen, QStringLiteral("opened no menu")};
    // While a popup is up it takes the keys, so the caller's next key press must wait until it is
    // gone.
    if (!QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 30000))
        return {seen, QStringLiteral("opened a menu that did not close")};
    return {seen, {}};
}

} // namespace

// One gateway and one window serve all the tests, and Qt Test runs them in the order they are
// declared. Whatever a test leaves open, checked or typed is what the next one starts with, which
// is why so many of them put docks, search text and workspace back. The usual path is entry() to
// find a command by object name, chooseByKeys() or trigger() to run it, and a timed wait for its
// effect.
class TestMenuRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    // Created before the gateway starts and dropped after the window, so it spans the life of
    // both.
    std::unique_ptr<LogCapture> log;
    // Null until initTestCase has run. cleanupTestCase destroys it explicitly while the gateway
    // and the page, which are plain members, still exist.
    std::unique_ptr<TessanMainWindow> window;

    QList<QAction *> menuEntries() const
    {
        // The list is gathered anew on each call because some menus refill themselves as they
        // open. Pointers from an earlier call to entries of such a menu may no longer be valid.
        // The titles in the bar itself are left out, but submenu titles are in.
        QList<QAction *> entries;
        for (QAction *top : window->menuBar()->actions())
            if (top->menu())
                collectEntries(top->menu(), entries);
        return entries;
    }
    QAction *entry(const QString &objectName) const
    {
        // The first match in menu order wins, and a name that no menu holds at this moment gives
        // null. Entries that are created when their menu opens are found after that menu's
        // aboutToShow has been emitted.
        for (QAction *action : menuEntries())
            if (action->objectName() == objectName)
                return action;
        return nullptr;
    }
    // The menus from the bar down to the one holding `action`, outermost first.
    QList<QMenu *> menusLeadingTo(const QAction *action) const
    {
        // The lambda calls itself through the std::function, which it captures by reference. The
        // path works as a stack: a menu is pushed on entry and stays there once the search below
        // it succeeds. Looking for a submenu's own action gives the menus above that submenu,
        // without the submenu itself.
        const std::function<bool(QMenu *, QList<QMenu *> &)> find = [&find, action](QMenu *menu, QList<QMenu *> &path) {
            path << menu;
            for (QAction *item : menu->actions())
                if (item == action || (item->menu() && find(item->menu(), path)))
                    return true;
            // A menu that does not lead to the action is taken off again, or dead ends would stay
            // in the path and chooseByKeys would try to walk through them.
            path.removeLast();
            return false;
        };
        QList<QMenu *> path;
        // A failed search leaves the path as empty as it was, so the same list can be used for the
        // next menu of the bar.
        for (QAction *top : window->menuBar()->actions())
            if (top->menu() && find(top->menu(), path))
                return path;
        return {};
    }
    // Opens the entry's menu with its Alt key, walks down to the entry with the arrows and takes it with Return.
    void chooseByKeys(QAction *action)
    {
        // The path is worked out before anything opens, so the action must already be in its menu.
        // For an entry that is made when its menu opens, the other overload takes a path and a way
        // to find the entry later.
        const QList<QMenu *> path = menusLeadingTo(action);
        QVERIFY2(!path.isEmpty(), qPrintable(describe(action)));
        chooseByKeys(path, [action](QMenu *) { return action; });
    }
    // The same down `path`; the entry of the last menu is found once that menu is open (it may fill itself then).
    void chooseByKeys(const QList<QMenu *> &path, const std::function<QAction *(QMenu *)> &wantedIn)
    {
        // Keys sent anywhere else would reach what nobody meant.
        focusOutsideTheCanvas();
        // A failed check inside a helper returns from that helper alone. Without this test the
        // keys would still be sent, with the focus in an unknown place. Callers of chooseByKeys
        // make the same test after it for the same reason.
        if (QTest::currentTestFailed())
            return;
        const QString title = path.first()->menuAction()->text();
        // Takes the character after the mark: "&File" gives position 0, then F, and Qt's key codes
        // for letters equal their upper-case character codes, so Alt+F is sent. A title without a
        // mark would give -1 + 1 = 0 and so its first letter. everyMenuEntryIsNamedAndExplained
        // checks that the bar's titles have one.
        const QChar key = title.at(title.indexOf(QLatin1Char('&')) + 1).toUpper();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key.unicode()), Qt::AltModifier);
        for (qsizetype level = 0; level < path.size(); ++level) {
            QMenu *menu = path.at(level);
            // With nested menus open, the active popup is the innermost one. Waiting for it to be
            // this level's menu keeps the arrow keys from going to the parent while a submenu is
            // still on its way.
            QTRY_VERIFY2_WITH_TIMEOUT(QApplication::activePopupWidget() == menu, qPrintable(menu->objectName()), 30000);
            // On the way down the target is the title of the next submenu. For the last menu the
            // callback is asked only now, with the menu open and filled.
            QAction *wanted = level + 1 < path.size() ? path.at(level + 1)->menuAction() : wantedIn(menu);
            QVERIFY2(wanted, qPrintable(menu->objectName()));
            // Down is pressed until the wanted entry is the active one, at most one time more than
            // the menu has actions. A menu of five actions gets up to six presses, which covers
            // starting with nothing active. The limit ends the loop for an entry the arrows cannot
            // reach, and the check below then names it.
            for (qsizetype step = 0; menu->activeAction() != wanted && step <= menu->actions().size(); ++step)
                QTest::keyClick(menu, Qt::Key_Down);
            QVERIFY2(menu->activeAction() == wanted, qPrintable(describe(wanted)));
            // Right opens the submenu that the next round waits for, and Return takes the entry in
            // the last menu. For menuFile/menuPaletteTemplate that is one Right and then one
            // Return.
            QTest::keyClick(menu, level + 1 < path.size() ? Qt::Key_Right : Qt::Key_Return);
        }
    }
    // Keys go to a plain list of the window, not to the canvas page or a text field: the page list,
    // or, with a view open in its place, the palette's tree.
    void focusOutsideTheCanvas()
    {
        // A widget gets the keyboard focus only while its window is the active one, so without
        // this the wait for the focus below would run out.
        QVERIFY(madeActive(window.get()));
        // An empty view name means that the page list is showing, otherwise the palette's tree is
        // taken. The cast gives the two branches one pointer type, which the conditional operator
        // needs.
        QWidget *list = window->currentViewName().isEmpty()
                            ? static_cast<QWidget *>(window->findChild<QListWidget *>(QStringLiteral("pageList")))
                            : window->componentPalette()->findChild<QTreeWidget *>(QStringLiteral("componentPaletteTree"));
        QVERIFY(list);
        // Giving the focus to a widget that is still hidden does not bring it the keys, so it has
        // to be on the screen first.
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), 30000);
        list->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), 30000);
    }

    // The palette over the view Main, listing a shipped screen, a company component template and
    // a library item in place of the gateway's own list (which is in first).
    void showTemplatesInThePalette(QTreeWidget *&tree)
    {
        // The tree comes back through the parameter because the check macros return without a
        // value and so need a void function. Callers have to test currentTestFailed() before using
        // it, since it may still be null.
        window->activateWorkspace(QStringLiteral("hallix"));
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        ComponentPalette *palette = window->componentPalette();
        QVERIFY(palette);
        tree = palette->findChild<QTreeWidget *>(QStringLiteral("componentPaletteTree"));
        QVERIFY(tree);
        // The Templates heading shows that the gateway's list has arrived. If the test's entries
        // were set earlier, that list could come in later and replace them.
        QTRY_VERIFY_WITH_TIMEOUT(!tree->findItems(QStringLiteral("Templates"), Qt::MatchExactly).isEmpty(), 30000);
        const auto entryOf = [](const QString &id, const QString &name, palettetemplate::Source source, const QString &kind) {
            palettetemplate::Entry entry;
            entry.id = id;
            entry.name = name;
            entry.source = source;
            entry.kind = kind;
            return entry;
        };
        // The ids s1 and c1 and the lib-1 below are what the palette's signals carry, and the
        // expected results in panelCommandsFromTheMenus are written with them.
        palette->setTemplates({entryOf("s1", "Tank screen", palettetemplate::Source::Shipped, "screen"),
                               entryOf("c1", "Pump faceplate", palettetemplate::Source::Company, "component")});
        palette->setLibraryItems({QVariantMap{{"id", "lib-1"}, {"name", "Cooler"}, {"kind", "snapshot"}, {"components", QVariantList{}}}});
    }

private slots:
    void initTestCase()
    {
        // The order matters: the log listens before the gateway starts, and the window is built
        // against a gateway that is already running.
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        window = openStandInWindow(gw, page);
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        // The window goes first, so messages from its teardown still reach the log capture.
        window.reset();
        log.reset();
        // The environment belongs to the process and not to this class, so the variable is removed
        // for whatever runs after it.
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void everyToolbarCommandIsInTheMenus()
    {
        // Plain toolbar actions must be the very same QAction objects as in the menus. Push
        // buttons are separate objects and are matched by name through the table, so both the
        // actions and their names are kept.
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
        // These are fields and switches, accepted by name. A named widget of an unknown kind that
        // is not in this list is reported.
        const QStringList controls{"toolbarModeSwitch", "toolbarPreviewRole", "toolbarProjectSearch"};
        QStringList missing;
        const auto check = [&](QAction *action) {
            if (!action->isSeparator() && !entries.contains(action))
                missing << describe(action);
        };
        // Counted so that the comparison at the end fails if the search for toolbars finds
        // nothing, in which case the list of missing commands would be empty too.
        int toolbars = 0;
        // The window's own toolbars; a module editor's row inside one is looked at with it.
        for (QToolBar *bar : window->findChildren<QToolBar *>(Qt::FindDirectChildrenOnly)) {
            ++toolbars;
            for (QAction *action : bar->actions()) {
                // An action that is not a widget action is itself the command. For a widget action
                // the command, if there is one, has to be looked for in the widget it places on
                // the bar.
                auto *placed = qobject_cast<QWidgetAction *>(action);
                if (!placed) {
                    check(action);
                    continue;
                }
                QWidget *widget = bar->widgetForAction(action);
                // A tool button can carry two things, the command of its face and the entries of
                // its drop-down menu, and both are checked.
                if (auto *tool = qobject_cast<QToolButton *>(widget)) {
                    if (tool->defaultAction())
                        check(tool->defaultAction());
                    if (tool->menu())
                        for (QAction *item : tool->menu()->actions())
                            check(item);
                } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
                    // The "?" stands in for a button that is not in the table. An empty default
                    // could match an entry without an object name, as the list of names holds an
                    // empty string for that one. So toolbarSave becomes actionSaveProject and is
                    // looked up, while an unlisted button becomes "?" and is reported.
                    if (!names.contains(repeats.value(button->objectName(), QStringLiteral("?"))))
                        missing << QStringLiteral("button ") + button->objectName();
                } else if (widget->objectName() == QLatin1String("pipelineToolbar") ||
                           widget->objectName() == QLatin1String("namedQueryToolbar")) {
                    // A module editor's row: its chooser and labels, and buttons or commands that repeat menu commands.
                    for (const QPushButton *inner : widget->findChildren<QPushButton *>())
                        if (!names.contains(repeats.value(inner->objectName(), QStringLiteral("?"))))
                            missing << QStringLiteral("button ") + inner->objectName();
                    // The row's own actions are looked up by name through the same table as its
                    // buttons. Separators and placed widgets are not commands and are passed over.
                    for (const QAction *inner : widget->actions())
                        if (!inner->isSeparator() && !qobject_cast<const QWidgetAction *>(inner) &&
                            !names.contains(repeats.value(inner->objectName(), QStringLiteral("?"))))
                            missing << QStringLiteral("command ") + inner->objectName();
                } else if (auto *rail = qobject_cast<WorkspaceRail *>(widget)) {
                    // Each workspace it offers is a View entry; its foot is Edit > Preferences….
                    for (const WorkspaceRailItem &item : rail->workspaces())
                        if (!names.contains(QStringLiteral("actionWorkspace_") + item.id))
                            missing << QStringLiteral("workspace ") + item.id;
                    // The rail's foot is not among the workspaces it lists, so its entry is looked
                    // up separately.
                    if (!names.contains(QStringLiteral("actionPreferences")))
                        missing << QStringLiteral("rail preferences");
                } else if (!widget->objectName().isEmpty() && !controls.contains(widget->objectName())) {
                    // Widgets without an object name, such as spacers or plain labels, pass
                    // unreported. Naming a new toolbar widget therefore makes this test ask for a
                    // menu entry or a place among the controls.
                    missing << QStringLiteral("control ") + widget->objectName();
                }
            }
        }
        QCOMPARE(toolbars, 2);
        // Findings are gathered and reported together, so one run names all the commands that lack
        // an entry.
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    // Every button the window shows, in its toolbars and in each editor's header, is a command of
    // the menus as well, enabled exactly when the button is; the tables say which entry and why not.
    void everyShownButtonIsAMenuEntryAlike()
    {
        // Maps a button's key to the object name of its menu entry. Several buttons may lead to
        // the same entry: reportAddButton and reportEmptyNewButton both stand for actionNewReport.
        // A new visible button needs a row here or in the table of buttons that are not commands,
        // unless its default action is itself a menu entry or a submenu carries its key.
        const QHash<QString, QString> sameAs{
            {"toolbarSave", "actionSaveProject"}, {"toolbarPull", "actionPull"},
            {"pipelineAdd", "actionNewPipeline"}, {"pipelineEmptyStateAdd", "actionNewPipeline"},
            {"pipelineRename", "actionRenamePipeline"}, {"pipelineDelete", "actionDeletePipeline"},
            {"pipelineZoomIn", "actionZoomIn"}, {"pipelineZoomOut", "actionZoomOut"}, {"pipelineZoomFit", "actionZoomFit"},
            {"namedQueryNew", "actionNewNamedQuery"}, {"namedQueryRename", "actionRenameNamedQuery"},
            {"namedQueryDelete", "actionDeleteNamedQuery"}, {"namedQueryRun", "actionRunNamedQuery"},
            {"namedQuerySchemaRefresh", "actionRefreshQuerySchema"},
            {"reportAddButton", "actionNewReport"}, {"reportEmptyNewButton", "actionNewReport"},
            {"reportRenameButton", "actionRenameReport"}, {"reportDeleteButton", "actionDeleteReport"},
            {"reportExportButton", "actionRenderReport"}, {"reportPreviewButton", "actionRenderPreview"},
            {"reportAddGroup", "actionAddGroupLevel"}, {"reportRemoveGroup", "actionRemoveGroupLevel"},
            {"notifyEditor_refresh", "actionReloadNotifications"}, {"notifyEditor_save", "actionSaveNotifications"},
            {"notifyContacts_add", "actionAddNotificationContact"}, {"notifyContacts_edit", "actionEditNotificationContact"},
            {"notifyContacts_remove", "actionRemoveNotificationContact"},
            {"notifyRosters_add", "actionAddNotificationRoster"}, {"notifyRosters_edit", "actionEditNotificationRoster"},
            {"notifyRosters_remove", "actionRemoveNotificationRoster"},
            {"notifyPolicies_add", "actionAddEscalationPolicy"}, {"notifyPolicies_edit", "actionEditEscalationPolicy"},
            {"notifyPolicies_remove", "actionRemoveEscalationPolicy"},
            {"reportParametersAdd", "actionAddReportParameter"}, {"reportParametersRemove", "actionRemoveReportParameter"},
            {"reportDataSourcesAdd", "actionAddReportDataSource"}, {"reportDataSourcesRemove", "actionRemoveReportDataSource"},
            {"reportScheduleAdd", "actionAddReportSchedule"}, {"reportScheduleRemove", "actionRemoveReportSchedule"},
            {"reportScheduleOverrideAdd", "actionAddScheduleOverride"},
            {"reportScheduleOverrideRemove", "actionRemoveScheduleOverride"},
            {"reportEmailAdd", "actionAddReportRecipient"}, {"reportEmailRemove", "actionRemoveReportRecipient"},
            {"reportRunHistoryRefresh", "actionRefreshReportRuns"}, {"reportRunHistoryDownload", "actionDownloadReportRun"},
            {"ondiraNewChatButton", "actionNewOndiraChat"}, {"proposalsRefreshButton", "actionReviewProposals"},
            {"proposalApproveButton", "actionApproveProposal"}, {"proposalRejectButton", "actionRejectProposal"},
            {"proposalRestoreButton", "actionRestoreProposal"}, {"proposalOldValueButton", "actionProposeOldValue"},
            {"gitRefreshButton", "actionRefreshSourceControl"}, {"gitOpenHistoryButton", "actionSourceControlHistory"},
            {"gitCommitButton", "actionCommitSourceControl"},
            {"tagBrowserRefresh", "actionRefreshTags"}, {"tagBrowserAdd", "actionAddToTags"},
            {"udtBrowserRefresh", "actionRefreshUdts"}, {"udtBrowserAdd", "actionNewUdt"},
            {"pageAddBtn", "actionNewPage"}, {"pageDelBtn", "actionDeletePage"},
            {"viewTabs/CloseButton", "actionCloseView"},
            {"inspectorEditStyle", "actionEditStyle"}, {"inspectorEventsLink", "actionConfigureEvents"}};
        // Buttons that are not commands of their own.
        const QHash<QString, QString> notCommands{
            {"dockAddBtn", "adds a row to the page's dock form, a control of the form reached with Tab"},
            {"namedQueryAddParameter", "a row of the query's parameter table, in the form, reached with Tab"},
            {"namedQueryRemoveParameter", "a row of the query's parameter table, in the form, reached with Tab"},
            {"codeFieldExpand", "a larger editor for the field it stands beside, reached with Tab"},
            {"codeFieldExternalEditor", "the field it stands beside in the external editor, reached with Tab"},
            {"ondiraSendButton", "sends the typed question as Return in the question field does; Ask Ondira reaches the field"},
            {"scriptEditorOpenExternal", "its entry comes with the external editor's own change"}};
        // Entries enabled where their button is not.
        const QHash<QString, QString> enabledApart{
            {"gitCommitButton", "the entry leads to the message field; the button waits for a message"},
            {"reportExportButton", "with no report open the entry says that one must be opened first"},
            {"reportPreviewButton", "with no report open the entry says that one must be opened first"}};

        QStringList problems;
        // The keys of the buttons the walks compared or excused. The check at the end uses it to
        // prove that the editors' headers were really visited.
        QSet<QString> seen;
        // Compares the buttons that are visible at this moment with the menus as they would open
        // now. The caller first brings the window into the state to be looked at, and the text
        // passed in goes in front of each finding to tell which state it was.
        const auto walk = [&](const QString &where) {
            // The toolbar shows a workspace's own buttons once it has laid itself out again.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // The menus' enable rules run as they open; some fill their entries then.
            for (QMenu *menu : window->menuBar()->findChildren<QMenu *>())
                emit menu->aboutToShow();
            // Gathered after the menus were told to open, since some entries do not exist before
            // that. One list serves the whole walk, so nothing in it may refill a menu.
            const QList<QAction *> entries = menuEntries();
            const auto entryNamed = [&entries](const QString &name) -> QAction * {
                for (QAction *action : entries)
                    if (action->objectName() == name)
                        return action;
                return nullptr;
            };
            for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
                // Check boxes and radio buttons hold a setting rather than run a command. A dock's
                // title buttons are of a class private to Qt, hence the test by class name. The
                // last condition leaves out buttons in other top-level windows, such as a floating
                // dock.
                if (!button->isVisible() || qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button)
                    || button->inherits("QDockWidgetTitleButton") || button->window() != window.get())
                    continue;
                auto *tool = qobject_cast<QToolButton *>(button);
                // The button and the menu share one QAction here, so they cannot differ in being
                // enabled and there is nothing to compare.
                if (tool && tool->defaultAction() && entries.contains(tool->defaultAction()))
                    continue;
                if (tool && tool->menu() && tool->objectName() != QLatin1String("toolbarNewScript"))
                    continue; // its entries are checked by the toolbar test
                // The key comes from the default action if there is one, from the New Script menu
                // for the one menu button that got this far, and otherwise from the button's own
                // name or its parent's.
                const QString key = tool && tool->defaultAction() ? tool->defaultAction()->objectName()
                                    : tool && tool->menu()          ? QStringLiteral("menuNewScript")
                                                                    : buttonKey(button);
                // Recorded before the button may be excused, so the final check also counts
                // buttons that need no entry.
                seen.insert(key);
                if (notCommands.contains(key))
                    continue;
                // A button with a menu stands for the submenu of the same entries.
                QAction *entry = key == QLatin1String("menuNewScript") ? nullptr : entryNamed(sameAs.value(key));
                // A submenu whose object name equals the key takes the place of an entry found by
                // name. This is how the New Script button is matched, since it stands for a whole
                // submenu.
                for (QAction *action : entries)
                    if (action->menu() && action->menu()->objectName() == key)
                        entry = action;
                if (!entry) {
                    // The tooltip is printed along with the text because a button that shows just
                    // an icon has no text to recognise it by.
                    problems << QStringLiteral("%1: no menu entry for %2 (\"%3\")").arg(where, key, button->text() + button->toolTip());
                } else if (entry->isEnabled() != button->isEnabled() && !enabledApart.contains(key)) {
                    // The third table excuses a difference in being enabled and nothing else: a
                    // button listed there must still have an entry, which the branch before this
                    // one checks.
                    problems << QStringLiteral("%1: %2 is %3, %4 is not").arg(where, key,
                                                                               button->isEnabled() ? "enabled" : "disabled",
                                                                               describe(entry));
                }
            }
        };

        QVERIFY(madeActive(window.get()));
        auto *central = window->findChild<QStackedWidget *>(QStringLiteral("centralStack"));
        QVERIFY(central);
        // Every panel shown, the hidden ones hidden again after.
        QList<QDockWidget *> hidden;
        // Buttons in a hidden dock are not visible and would be passed over. The docks opened here
        // are remembered, because later tests count on their being closed;
        // sourceControlPanelFromTheMenu starts by checking just that.
        for (QDockWidget *dock : window->findChildren<QDockWidget *>())
            if (!dock->isVisible()) {
                dock->show();
                hidden << dock;
            }
        window->activateWorkspace(QStringLiteral("hallix"));
        walk(QStringLiteral("page configuration"));
        // A page chosen in the list: its delete button and entry come on.
        auto *pageList = window->findChild<QListWidget *>(QStringLiteral("pageList"));
        QVERIFY(pageList && pageList->count() > 1);
        // Having more than one row is required above, so that choosing the last one picks a page
        // other than the first.
        pageList->setCurrentRow(pageList->count() - 1);
        walk(QStringLiteral("page chosen"));
        for (const char *left : {"views", "tags", "problems"}) {
            entry(QStringLiteral("actionShowLeft_") + QString::fromLatin1(left))->trigger();
            walk(QString::fromLatin1(left));
        }
        // The tag browser's other tab, with the UDT definitions.
        auto *tagTabs = window->findChild<QTabWidget *>(QStringLiteral("tagBrowserTabs"));
        QVERIFY(tagTabs && tagTabs->count() > 1);
        entry(QStringLiteral("actionShowLeft_tags"))->trigger();
        // The first tab is put back after the walk, because other tests look for the tag tree and
        // expect it in front.
        tagTabs->setCurrentIndex(1);
        walk(QStringLiteral("UDT definitions"));
        tagTabs->setCurrentIndex(0);
        window->openScreen(QStringLiteral("Main"));
        // The view counts as open once the page shown in the centre is the one that contains the
        // canvas. Walking earlier would look at the page list's buttons again.
        QTRY_VERIFY_WITH_TIMEOUT(central->currentWidget()->isAncestorOf(window->canvasView()), 30000);
        walk(QStringLiteral("view open"));
        for (const char *workspace : {"alarm-pipeline", "reporting", "scripting", "named-queries", "twilio"}) {
            window->activateWorkspace(QString::fromLatin1(workspace));
            walk(QString::fromLatin1(workspace));
        }
        window->activateWorkspace(QStringLiteral("hallix"));
        // The workspace and the docks are put back before the findings are checked, as a failing
        // check returns at once and would leave the window changed for the tests that follow.
        for (QDockWidget *dock : std::as_const(hidden))
            dock->hide();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
        // The walk met the editors' headers, not only the main toolbar.
        for (const char *key : {"pageDelBtn", "tagBrowserAdd", "reportAddButton", "namedQueryNew", "notifyEditor_save",
                                "gitCommitButton", "viewTabs/CloseButton", "udtBrowserAdd"})
            QVERIFY2(seen.contains(QString::fromLatin1(key)), key);
    }

    void shiftF10OpensWhatTheMenuKeyOpens_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("widget");
        QTest::newRow("project browser") << "views" << "projectBrowserTree";
        QTest::newRow("project browser filter") << "views" << "PBFilterBar";
        QTest::newRow("tag tree") << "tags" << "tagBrowserTree";
    }
    // Laptops have no Menu key; Shift+F10 stands for it wherever the focus is in the window.
    void shiftF10OpensWhatTheMenuKeyOpens()
    {
        QFETCH(QString, page);
        QFETCH(QString, widget);
        QVERIFY(madeActive(window.get()));
        // The data row gives the end of the entry's name, so "tags" triggers actionShowLeft_tags
        // and brings up the panel that holds the target.
        entry(QStringLiteral("actionShowLeft_") + page)->trigger();
        auto *target = window->findChild<QWidget *>(widget);
        QVERIFY2(target, qPrintable(widget));
        QTRY_VERIFY_WITH_TIMEOUT(target->isVisible(), 30000);
        // The filter bar is not an item view and skips this step. For the trees a row has to be
        // current so that both ways of opening are asked about the same row, and the rows may
        // arrive after the panel is shown.
        if (auto *view = qobject_cast<QAbstractItemView *>(target)) {
            QTRY_VERIFY_WITH_TIMEOUT(view->model() && view->model()->rowCount() > 0, 30000);
            view->setCurrentIndex(view->model()->index(0, 0));
        }
        target->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(target->hasFocus(), 30000);
        // The Menu key as the window system delivers it.
        const MenuSeen menuKey = menuOpenedBy([target] {
            // The event carries the centre of the widget's cursor rectangle, in its own
            // coordinates and again as a point on the screen. The Keyboard reason distinguishes it
            // from a right-click, for which a widget may choose the row under the pointer.
            const QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
            QContextMenuEvent event(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &event);
        });
        QVERIFY2(menuKey.missed.isEmpty(), qPrintable(QStringLiteral("the Menu key ") + menuKey.missed));
        QVERIFY2(!menuKey.entries.isEmpty(), "the Menu key opened no menu");
        // The first menu took the keys while it was open. The second half is a fair comparison
        // only when the focus is back on the same widget.
        QTRY_VERIFY_WITH_TIMEOUT(target->hasFocus(), 30000);
        const MenuSeen shiftF10 = menuOpenedBy([target] { QTest::keyClick(target, Qt::Key_F10, Qt::ShiftModifier); });
        QVERIFY2(shiftF10.missed.isEmpty(), qPrintable(QStringLiteral("Shift+F10 ") + shiftF10.missed));
        // The lists are compared with their order and separators, so a menu with the same entries
        // arranged differently fails as well.
        QCOMPARE(shiftF10.entries, menuKey.entries);
    }

    void everyMenuEntryIsNamedAndExplained()
    {
        // The recent-projects list is filled when it opens.
        auto *recent = window->findChild<QMenu *>(QStringLiteral("menuRecentProjects"));
        QVERIFY(recent);
        // Emitting the signal by hand runs whatever fills the menu, without putting a popup on the
        // screen that would have to be closed again.
        emit recent->aboutToShow();
        QStringList incomplete;
        // Read after the refill, so these are the same objects that menuEntries() finds below and
        // contains() can compare them by pointer.
        const QList<QAction *> projects = recent->actions();
        // The panels' row menus, filled as they open: their entries are those of the panels' own menus.
        QList<QAction *> rowEntries;
        for (const char *name : {"menuProjectItem", "menuSelectedTag", "menuSelectedUdt", "menuSelectedNode"}) {
            auto *rows = window->menuBar()->findChild<QMenu *>(QString::fromLatin1(name));
            QVERIFY2(rows, name);
            // The menus are filled before their entries are collected. The loop below then passes
            // over these actions, which are built from a panel's current row and need no name or
            // status tip.
            emit rows->aboutToShow();
            collectEntries(rows, rowEntries);
        }
        for (QAction *action : menuEntries()) {
            // Submenus are not commands; the recent list's entries are the names of projects.
            if (action->menu() || rowEntries.contains(action)
                || (projects.contains(action) && action->objectName() != QLatin1String("actionClearRecentProjects")))
                continue;
            // An entry needs all three: a text to show, an object name by which entry() can find
            // it, and a status tip for the status bar.
            if (action->text().isEmpty() || action->objectName().isEmpty() || action->statusTip().isEmpty())
                incomplete << describe(action);
        }
        QVERIFY2(incomplete.isEmpty(), qPrintable(incomplete.join(QStringLiteral(", "))));

        // Every menu of the bar opens with its own Alt key.
        QSet<QChar> mnemonics;
        for (QAction *top : window->menuBar()->actions()) {
            // A mark in the last position has no letter after it and is refused as well. Letters
            // are compared in lower case, so "&Edit" and a second title such as "R&Eports" would
            // both claim e, and the second would fail.
            const qsizetype amp = top->text().indexOf(QLatin1Char('&'));
            QVERIFY2(amp >= 0 && amp + 1 < top->text().size(), qPrintable(top->text()));
            const QChar key = top->text().at(amp + 1).toLower();
            QVERIFY2(!mnemonics.contains(key), qPrintable(top->text()));
            mnemonics.insert(key);
        }
    }

    void noTwoCommandsShareAKey()
    {
        // A set of pointers, as the same action usually sits in a menu, on a toolbar and on the
        // window at once and should be looked at one time.
        QSet<QAction *> actions;
        for (QAction *action : menuEntries())
            actions.insert(action);
        for (QToolBar *bar : window->findChildren<QToolBar *>())
            for (QAction *action : bar->actions())
                actions.insert(action);
        for (QAction *action : window->actions())
            actions.insert(action);
        // Maps a key in its portable spelling, such as "Ctrl+S", to the description of the command
        // that holds it. That spelling is the same on each platform and can be compared as text.
        QHash<QString, QString> owners;
        QStringList clashes;
        for (QAction *action : std::as_const(actions)) {
            for (const QKeySequence &key : action->shortcuts()) {
                const QString text = key.toString(QKeySequence::PortableText);
                const QString owner = owners.value(text);
                // If one action holds Ctrl+W and another with a different name or text has it too,
                // the line reads "Ctrl+W: first and second". Descriptions are compared rather than
                // pointers, so an action that lists a key twice does not clash with itself.
                if (!owner.isEmpty() && owner != describe(action))
                    clashes << QStringLiteral("%1: %2 and %3").arg(text, owner, describe(action));
                owners.insert(text, describe(action));
            }
        }
        // Free-standing shortcuts belong to widgets inside the window and have no text, so a clash
        // names the parent object instead.
        for (QShortcut *shortcut : window->findChildren<QShortcut *>()) {
            for (const QKeySequence &key : shortcut->keys()) {
                const QString text = key.toString(QKeySequence::PortableText);
                if (owners.contains(text))
                    clashes << QStringLiteral("%1: %2 and a shortcut of %3")
                                   .arg(text, owners.value(text), shortcut->parent()->objectName());
            }
        }
        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QStringLiteral("; "))));
        // With few or no shortcuts found there could be no clashes either. The minimum shows that
        // the commands and their keys were really collected.
        QVERIFY(owners.size() >= 30);
    }

    void frequentCommandsUseStandardKeys_data()
    {
        QTest::addColumn<QString>("command");
        // The standard key travels as an int and is cast back to QKeySequence::StandardKey in the
        // test, so the enum needs no registration as a test data type.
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
        // This row is the one with a fallback: where the platform binds nothing to full screen,
        // F11 is expected. The other rows have an empty fallback and so fail on a platform without
        // a binding, because an empty key is not accepted as a match.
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
        // A platform can have several bindings for one standard key. The command passes when one
        // of them is among its shortcuts.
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
        // A canvas page or a text field could use the key itself, so the focus goes to a plain
        // list first. After the close-view row there may be no view open, and the helper then
        // picks the page list.
        focusOutsideTheCanvas();
        // The spy has to exist before the key is sent, or the command's signal would be missed.
        // Exactly one signal is expected, so a key that ran its command twice would fail.
        QSignalSpy triggered(action, &QAction::triggered);
        QTest::keySequence(QApplication::focusWidget(), keys);
        QTRY_COMPARE_WITH_TIMEOUT(triggered.count(), 1, 30000);
        // A command that stays on, like the preview, is switched off again so that the next row
        // does not start inside it.
        if (action->isCheckable() && action->isChecked())
            action->trigger();
    }

    void sourceControlPanelFromTheMenu()
    {
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockSourceControl"));
        QVERIFY(dock);
        // The panel must start out closed, or its being visible later would prove nothing.
        QVERIFY(!dock->isVisible());
        QAction *refresh = entry(QStringLiteral("actionRefreshSourceControl"));
        QVERIFY(refresh);
        refresh->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible(), 30000);
        dock->hide();
    }

    void aTabbedDockComesForwardFromTheMenu_data()
    {
        QTest::addColumn<QString>("front");
        QTest::addColumn<QString>("behind");
        QTest::newRow("Ondira behind Components") << "dockComponents" << "dockOndira";
        QTest::newRow("Components behind Ondira") << "dockOndira" << "dockComponents";
        QTest::newRow("Proposals behind Source Control") << "dockSourceControl" << "dockOndiraProposals";
        QTest::newRow("Source Control behind Proposals") << "dockOndiraProposals" << "dockSourceControl";
    }
    // The View entry of a dock open behind another's tab brings it in front rather than closing it;
    // chosen again with the dock in front, it closes it; chosen once more, it shows it in front.
    void aTabbedDockComesForwardFromTheMenu()
    {
        QFETCH(QString, front);
        QFETCH(QString, behind);
        window->activateWorkspace(QStringLiteral("hallix"));
        auto *frontDock = window->findChild<QDockWidget *>(front);
        auto *behindDock = window->findChild<QDockWidget *>(behind);
        QVERIFY(frontDock && behindDock);
        // isHidden() tells whether the dock was closed, and it does not change when another tab
        // covers it. That makes it the right state to save and put back.
        const bool frontWasHidden = frontDock->isHidden(), behindWasHidden = behindDock->isHidden();
        // Runs on each way out of the test, including a failed check in the middle, so the next
        // row finds the docks as this one did.
        const auto restore = qScopeGuard([&] {
            frontDock->setHidden(frontWasHidden);
            behindDock->setHidden(behindWasHidden);
        });
        // Both docks are opened and the front one is raised after that, which gives the starting
        // position the test needs: two open docks in one tab group with the wanted one covered.
        behindDock->show();
        frontDock->show();
        QVERIFY2(window->tabifiedDockWidgets(frontDock).contains(behindDock), qPrintable(behind));
        frontDock->raise();
        // A dock behind another's tab stays "visible" to Qt; only its empty region tells it is out of sight.
        const auto inSight = [](QDockWidget *dock) { return dock->isVisible() && !dock->visibleRegion().isEmpty(); };
        QTRY_VERIFY_WITH_TIMEOUT(inSight(frontDock) && !inSight(behindDock), 30000);
        QAction *toggle = entry(QStringLiteral("actionToggle_") + behind);
        QVERIFY(toggle);
        // The entry is already checked although its dock is covered. A plain toggle would
        // therefore close the dock, and the test wants it brought to the front instead.
        QVERIFY(toggle->isChecked());

        chooseByKeys(toggle);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(inSight(behindDock), 30000);
        QVERIFY(toggle->isChecked());
        // Bringing one dock forward must not close the other. isHidden() is asked here because the
        // other dock is now covered but still open.
        QVERIFY(!frontDock->isHidden());
        QVERIFY(entry(QStringLiteral("actionToggle_") + front)->isChecked());

        chooseByKeys(toggle);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(behindDock->isHidden(), 30000);
        QVERIFY(!toggle->isChecked());
        // With the covering dock closed, the remaining tab has to be in sight again. It also sets
        // up the last step, in which the closed dock comes back into a group that already has a
        // tab in front.
        QTRY_VERIFY_WITH_TIMEOUT(inSight(frontDock), 30000);

        // Shown again into its tab group, it comes up in front, not behind the tab there.
        chooseByKeys(toggle);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(inSight(behindDock), 30000);
        QVERIFY(toggle->isChecked());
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
        QVERIFY(madeActive(window.get()));
        QWidget *canvas = window->canvasView();
        canvas->setFocus(Qt::OtherFocusReason);
        // The canvas may pass the focus on to a widget inside it, so either the canvas itself or a
        // descendant holding it is accepted.
        QTRY_VERIFY_WITH_TIMEOUT(canvas->isAncestorOf(QApplication::focusWidget()) || canvas->hasFocus(), 30000);
        QAction *show = entry(QStringLiteral("actionShowLeft_") + page);
        QVERIFY(show);
        show->trigger();
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockProjectPanel"));
        QVERIFY(dock);
        // Which widget of the panel takes the focus is left open, as it differs from page to page.
        // The next check rules out one on a page of the dock that is not showing.
        QTRY_VERIFY_WITH_TIMEOUT(dock->isAncestorOf(QApplication::focusWidget()), 30000);
        QVERIFY(QApplication::focusWidget()->isVisible());
    }

    // Without a mouse: every workspace from View > Workspace, checked while it is shown.
    void workspacesFromTheKeyboard()
    {
        auto *rail = window->findChild<WorkspaceRail *>(QStringLiteral("workspaceRail"));
        QVERIFY(rail);
        // The loop ends on the last workspace of the rail, and the guard goes back to the views
        // from there or from wherever a check fails.
        const auto backToViews = qScopeGuard([this] { window->activateWorkspace(QStringLiteral("hallix")); });
        for (const WorkspaceRailItem &item : rail->workspaces()) {
            QAction *show = entry(QStringLiteral("actionWorkspace_") + item.id);
            QVERIFY2(show, qPrintable(item.id));
            show->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(rail->activeWorkspace(), item.id, 30000);
            QVERIFY(show->isChecked());
            // Exactly one workspace entry may be checked. Testing the shown one alone would miss
            // an entry that stays checked after its workspace was left.
            for (const WorkspaceRailItem &other : rail->workspaces())
                if (other.id != item.id)
                    QVERIFY(!entry(QStringLiteral("actionWorkspace_") + other.id)->isChecked());
        }
    }

    // The toolbar's search types into the Problems & Search panel; clearing it clears the panel's
    // query and its hits.
    void clearingTheToolbarSearchClearsThePanels()
    {
        auto *field = window->findChild<QLineEdit *>(QStringLiteral("toolbarProjectSearch"));
        auto *panel = window->findChild<ProblemsPanel *>();
        QVERIFY(field && panel);
        field->setText(QStringLiteral("Main"));
        // The text is expected in the panel at once, so there is no wait here. The hits come later
        // and are waited for.
        QCOMPARE(panel->searchEdit()->text(), QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(panel->searchTree()->topLevelItemCount() > 0, 30000);
        field->clear();
        QCOMPARE(panel->searchEdit()->text(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(panel->searchTree()->topLevelItemCount(), 0, 30000);
    }

    // View ▸ "Problems && Search" shows the problems, also after a search left the panel on its hits.
    void showingTheProblemsPageShowsTheProblems()
    {
        auto *field = window->findChild<QLineEdit *>(QStringLiteral("toolbarProjectSearch"));
        auto *panel = window->findChild<ProblemsPanel *>();
        QVERIFY(field && panel);
        auto *tabs = panel->findChild<QTabWidget *>(QStringLiteral("problemsTabs"));
        QVERIFY(tabs);
        const auto clearSearch = qScopeGuard([field] { field->clear(); });
        field->setText(QStringLiteral("Main"));
        // A search moves the panel to its second tab, which holds the hits. Unless that has
        // happened, finding the first tab in front after the command would say nothing.
        QCOMPARE(tabs->currentIndex(), 1);
        QAction *show = entry(QStringLiteral("actionShowLeft_problems"));
        QVERIFY(show);
        show->trigger();
        QCOMPARE(tabs->currentIndex(), 0);
    }

    // Each keystroke in the toolbar's search walks the project once, after the pause in typing,
    // and Enter once, at once: not once more with the text before it.
    void theToolbarSearchWalksTheProjectOncePerText()
    {
        auto *field = window->findChild<QLineEdit *>(QStringLiteral("toolbarProjectSearch"));
        auto *panel = window->findChild<ProblemsPanel *>();
        QVERIFY(field && panel);
        // This timer is the pause between the last keystroke and the search. The test uses its
        // being active or not to tell whether a search is still to come.
        auto *debounce = panel->findChild<QTimer *>(QStringLiteral("problemsSearchDebounce"));
        QVERIFY(debounce);
        const auto clearSearch = qScopeGuard([field] { field->clear(); });
        field->setText(QStringLiteral("Ma"));
        // The search for the first text has to be over before the spy is set up, or its reset
        // would be counted as belonging to the next keystroke.
        QTRY_VERIFY_WITH_TIMEOUT(panel->searchTree()->topLevelItemCount() > 0 && !debounce->isActive(), 30000);
        // Refilling the hits resets the tree's model, so the number of resets stands for the
        // number of searches.
        QSignalSpy searches(panel->searchTree()->model(), &QAbstractItemModel::modelReset);
        // Setting the text left the cursor at its end, so the letter is appended and "Ma" becomes
        // "Mai". No search may have run at this point; one is expected when the pause is over.
        QTest::keyClick(field, Qt::Key_I);
        QCOMPARE(field->text(), QStringLiteral("Mai"));
        QCOMPARE(searches.size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!debounce->isActive(), 30000);
        QCOMPARE(searches.size(), 1);
        searches.clear();
        QTest::keyClick(field, Qt::Key_Return);
        // Return has to search before the key event is done, so the count is checked without
        // waiting. The idle timer after it shows that no second search is pending for the same
        // text.
        QCOMPARE(searches.size(), 1);
        QVERIFY(!debounce->isActive());
        QVERIFY(panel->searchTree()->topLevelItemCount() > 0);
    }

    // A project whose name holds "&" is listed with it, not with a mnemonic in its place.
    void recentProjectsShowTheirNames()
    {
        const QString key = window->connectionKey();
        const QStringList kept = recentProjects(key);
        // The user's list is rebuilt even when a check fails. Names are remembered with the newest
        // in front, so the old list is added from its end: for A, B it remembers B and then A,
        // which gives A, B again.
        const auto restore = qScopeGuard([key, kept] {
            clearRecentProjects(key);
            for (auto name = kept.crbegin(); name != kept.crend(); ++name)
                rememberRecentProject(key, *name);
        });
        rememberRecentProject(key, QStringLiteral("Pumps&Valves"));
        auto *recent = window->findChild<QMenu *>(QStringLiteral("menuRecentProjects"));
        QVERIFY(recent);
        emit recent->aboutToShow();
        QStringList shown;
        // iconText() drops the mnemonic marks from a text. An entry written as "Pumps&&Valves"
        // comes out as "Pumps&Valves" and is found, while an unescaped "Pumps&Valves" comes out as
        // "PumpsValves" and fails.
        for (const QAction *action : recent->actions())
            if (!action->isSeparator())
                shown << QAction(action->text()).iconText(); // the text as the menu draws it
        QVERIFY2(shown.contains(QStringLiteral("Pumps&Valves")), qPrintable(shown.join(QLatin1Char('|'))));
    }

    void menusOpenFromTheKeyboard()
    {
        for (QAction *top : window->menuBar()->actions()) {
            // The focus is set anew for each menu, so that the Alt key starts from the same place
            // whatever the previous menu left behind.
            focusOutsideTheCanvas();
            const QChar key = top->text().at(top->text().indexOf(QLatin1Char('&')) + 1).toUpper();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key.unicode()), Qt::AltModifier);
            QTRY_VERIFY2_WITH_TIMEOUT(QApplication::activePopupWidget() == top->menu(), qPrintable(top->text()), 30000);
            // Escape closes the menu and nothing more.
            QTest::keyClick(top->menu(), Qt::Key_Escape);
            // The next Alt key must go to the window, not to a menu that is still closing.
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 30000);
            QVERIFY(window->isVisible());
        }
    }

    // The Edit menu opened on each workspace's page: the canvas's own entries are gone from it on
    // the pipeline page and back on the others, and no submenu it shows opens empty.
    void theEditMenuShowsWhatThePageOffers_data()
    {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<bool>("canvasEntries");
        QTest::addColumn<bool>("canvasTools"); // Align and Canvas tool, the views' toolbar's
        QTest::newRow("views") << QStringLiteral("hallix") << true << true;
        QTest::newRow("pipelines") << QStringLiteral("alarm-pipeline") << false << false;
        // This row depends on coming right after the pipelines row: it shows that entries hidden
        // there appear again.
        QTest::newRow("back to the views") << QStringLiteral("hallix") << true << true;
        QTest::newRow("scripts") << QStringLiteral("scripting") << true << false;
        QTest::newRow("reports") << QStringLiteral("reporting") << true << false;
        QTest::newRow("queries") << QStringLiteral("named-queries") << true << false;
        QTest::newRow("notifications") << QStringLiteral("twilio") << true << false;
    }

    void theEditMenuShowsWhatThePageOffers()
    {
        QFETCH(QString, workspace);
        QFETCH(bool, canvasEntries);
        QFETCH(bool, canvasTools);
        window->activateWorkspace(workspace);
        auto *rail = window->findChild<ostrel::tessan::WorkspaceRail *>(QStringLiteral("workspaceRail"));
        QVERIFY(rail);
        QTRY_COMPARE_WITH_TIMEOUT(rail->activeWorkspace(), workspace, 30000);
        QVERIFY(madeActive(window.get()));
        QMenu *edit = window->findChild<QMenu *>(QStringLiteral("menuEdit"));
        QVERIFY(edit);
        // A workspace change can leave no widget with the focus, in which case the key goes to the
        // window itself. The menu is opened by a real key here, so its own rules for showing
        // entries have run before they are looked at.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_E, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == edit, 30000);
        QStringList wrong;
        for (const QString &name : {"actionStyleClasses", "actionBrandKit", "actionProjectSettings", "actionAddDocument",
                                    "actionFindReplaceBindings"}) {
            auto *action = window->findChild<QAction *>(name);
            QVERIFY2(action, qPrintable(name));
            // The word describes what was found: on the pipeline page a visible actionBrandKit is
            // reported as "actionBrandKit shown", and on the views a missing one as "hidden".
            if (action->isVisible() != canvasEntries)
                wrong << QStringLiteral("%1 %2").arg(name, canvasEntries ? QStringLiteral("hidden") : QStringLiteral("shown"));
        }
        for (const auto &[name, expected] : {std::pair{"menuArrange", canvasEntries}, std::pair{"menuAlign", canvasTools},
                                             std::pair{"menuCanvasTool", canvasTools}}) {
            auto *submenu = edit->findChild<QMenu *>(name);
            QVERIFY2(submenu, name);
            // A submenu's place in its parent is governed by its menuAction(). The QMenu's own
            // isVisible() would tell whether it is open, which it is not.
            if (submenu->menuAction()->isVisible() != expected)
                wrong << QStringLiteral("%1 %2").arg(submenu->title(), expected ? QStringLiteral("hidden") : QStringLiteral("shown"));
        }
        for (QAction *entry : edit->actions()) {
            QMenu *submenu = entry->menu();
            if (!submenu || !entry->isVisible() || !entry->isEnabled())
                continue;
            // Submenus that fill themselves are still empty until this signal. Hidden or disabled
            // ones were passed over above because a user cannot open them.
            emit submenu->aboutToShow();
            const QList<QAction *> inside = submenu->actions();
            if (std::none_of(inside.cbegin(), inside.cend(), [](const QAction *a) { return a->isVisible() && !a->isSeparator(); }))
                wrong << QStringLiteral("%1 opens empty").arg(entry->text());
        }
        // The menu is closed and the views are brought back before the findings are checked, so a
        // failing row does not leave an open popup for the next one.
        QTest::keyClick(edit, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 30000);
        window->activateWorkspace(QStringLiteral("hallix"));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }

    void panelCommandsFromTheMenus_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("menus");  // object names, from the bar down
        QTest::addColumn<QString>("off");    // a state of the panel where the command cannot act
        QTest::addColumn<QString>("on");     // and one where it can
        QTest::addColumn<QString>("answer"); // what the user answers to the question it asks, if any
        QTest::addColumn<QString>("done");
        // The states are read by the lambda named show in the test. For this row the component
        // Label is made current first and the command must be off, then Tank screen, where it must
        // be on. Taking it has to send a plain insert with the scope ostrel and the id s1, which
        // gives "insert ostrel s1".
        QTest::newRow("insert template") << "actionInsertTemplate" << "menuFile/menuPaletteTemplate"
                                         << "row Label" << "row Tank screen" << "" << "insert ostrel s1";
        // A screen cannot be linked and a component can, so the row that allowed the plain insert
        // is the one that must turn this command off.
        QTest::newRow("insert template as linked view")
            << "actionInsertTemplateLinked" << "menuFile/menuPaletteTemplate" << "row Tank screen" << "row Pump faceplate"
            << "" << "insert linked company c1";
        // Of the three entries, Cooler comes from the project's library and is the one whose name
        // can be changed. The answer "type Chiller" ends up in the expected signal text.
        QTest::newRow("rename template") << "actionRenameTemplate" << "menuFile/menuPaletteTemplate" << "row Pump faceplate"
                                         << "row Cooler" << "type Chiller" << "rename lib-1 Chiller";
        QTest::newRow("delete template") << "actionDeleteTemplate" << "menuFile/menuPaletteTemplate" << "row Tank screen"
                                         << "row Pump faceplate" << "press Yes" << "delete company c1";
        QTest::newRow("edit style") << "actionEditStyle" << "menuEdit" << "no component" << "component" << "reject"
                                    << "dialog StyleEditorDialog";
        QTest::newRow("configure events") << "actionConfigureEvents" << "menuEdit" << "root" << "component" << "reject"
                                          << "dialog ConfigureEventsDialog";
    }
    // The commands of the Components and Properties panels that their rows and links offer are menu
    // entries too: on the panel's current row or shown component, off where they cannot act there,
    // and taken from the keyboard through the menus.
    void panelCommandsFromTheMenus()
    {
        QFETCH(QString, command);
        QFETCH(QString, menus);
        QFETCH(QString, off);
        QFETCH(QString, on);
        QFETCH(QString, answer);
        QFETCH(QString, done);
        QTreeWidget *tree = nullptr;
        showTemplatesInThePalette(tree);
        if (QTest::currentTestFailed())
            return;
        ComponentPalette *palette = window->componentPalette();
        PropertyEditor *inspector = window->propertyInspector();
        QVERIFY(inspector);

        const auto show = [&](const QString &state) {
            // "row Label" without its first four characters is "Label". The check on the row kind
            // passes over headings, so a group with the same title as an entry is not taken for
            // it.
            if (state.startsWith(QLatin1String("row "))) {
                QTreeWidgetItem *row = nullptr;
                for (QTreeWidgetItemIterator it(tree); *it && !row; ++it)
                    if ((*it)->text(0) == state.mid(4) && (*it)->data(0, palette::RowKindRole).toInt() >= palette::Component)
                        row = *it;
                // Ends the lambda but not the test, so each use of show is followed by a look at
                // currentTestFailed().
                QVERIFY2(row, qPrintable(state));
                tree->setCurrentItem(row);
                return;
            }
            if (state == QLatin1String("no component")) {
                inspector->clearJsonSelection();
                return;
            }
            const bool root = state == QLatin1String("root");
            // The component is handed straight to the inspector and need not exist in the view.
            // The same call serves both states, with the root flag and the type telling them
            // apart.
            inspector->populateFromJson(root ? QStringLiteral("root") : QStringLiteral("menu-check"),
                                        {{"id", root ? "root" : "menu-check"}, {"type", root ? "coordinate" : "label"},
                                         {"isRoot", root}, {"x", 0}, {"y", 0}, {"width", 120}, {"height", 40},
                                         {"screenName", "Main"}, {"props", QVariantMap{{"text", "Level"}}}});
            auto *pages = window->findChild<QDockWidget *>(QStringLiteral("dockProperties"))->widget();
            // The properties dock holds several pages. The command's rules are asked after the
            // inspector is the page showing. The cast lets the comparison see two pointers of the
            // same type.
            QTRY_COMPARE_WITH_TIMEOUT(qobject_cast<QStackedWidget *>(pages)->currentWidget(), static_cast<QWidget *>(inspector),
                                      30000);
        };
        QAction *action = entry(command);
        QVERIFY2(action, qPrintable(command));
        QStringList path;
        for (const QMenu *menu : menusLeadingTo(action))
            path << menu->objectName();
        // Pins down where the command sits as well as that it exists, for example
        // "menuFile/menuPaletteTemplate".
        QCOMPARE(path.join(QLatin1Char('/')), menus);
        // The menu's own rules run as it opens.
        const auto opened = [this, &path] { emit window->menuBar()->findChild<QMenu *>(path.first())->aboutToShow(); };

        // The state in which the command is off comes first, so its being on afterwards shows that
        // it follows the panel and is not simply always enabled.
        show(off);
        if (QTest::currentTestFailed())
            return;
        opened();
        QVERIFY2(!action->isEnabled(), qPrintable(off));
        show(on);
        if (QTest::currentTestFailed())
            return;
        opened();
        QVERIFY2(action->isEnabled(), qPrintable(on));

        QStringList seen;
        // The four signals and the dialogs write into one list as short texts, so a single
        // comparison covers what happened, in what order and with which ids.
        const QList<QMetaObject::Connection> heard{
            connect(palette, &ComponentPalette::templateInsertRequested, this,
                    [&seen](const QString &scope, const QString &id, bool linked) {
                        seen << QStringLiteral("insert %1%2 %3").arg(linked ? "linked " : "", scope, id);
                    }),
            connect(palette, &ComponentPalette::libraryItemRenameRequested, this,
                    [&seen](const QString &id, const QString &name) { seen << QStringLiteral("rename %1 %2").arg(id, name); }),
            connect(palette, &ComponentPalette::templateDeleteRequested, this,
                    [&seen](const QString &scope, const QString &id) { seen << QStringLiteral("delete %1 %2").arg(scope, id); }),
            connect(palette, &ComponentPalette::libraryItemDeleteRequested, this,
                    [&seen](const QString &id) { seen << QStringLiteral("delete project ") + id; })};
        // Also when a check below ends the row early: the connections write to this row's list.
        const auto unheard = qScopeGuard([&heard, inspector] {
            for (const QMetaObject::Connection &connection : heard)
                disconnect(connection);
            // The made-up component is taken out of the inspector again, so the next row does not
            // begin with it selected.
            inspector->clearJsonSelection();
        });
        // The answer has to be prepared before the command is taken, because a question may block
        // in its own event loop until someone answers it. A row with an empty answer expects no
        // question.
        ModalDriver driver;
        if (answer.startsWith(QLatin1String("type ")))
            driver.then(ModalDriver::type(answer.mid(5)));
        else if (answer.startsWith(QLatin1String("press ")))
            driver.then(ModalDriver::press(answer.mid(6)));
        else if (answer == QLatin1String("reject"))
            driver.then([&seen](QWidget *dialog) {
                // The class name is cut to the part after the last "::", so a dialog in a
                // namespace is recorded as "dialog StyleEditorDialog".
                seen << QStringLiteral("dialog ") + QString::fromLatin1(dialog->metaObject()->className()).section(QLatin1String("::"), -1);
                qobject_cast<QDialog *>(dialog)->reject();
            });
        chooseByKeys(action);
        if (QTest::currentTestFailed())
            return;
        // The list has to equal the one expected text, so a second signal or an unexpected dialog
        // fails the row as much as a missing one.
        QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList{done}, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget() && !QApplication::activePopupWidget(),
                                 30000);
    }

    void paletteTemplateInsertsAreOffWhereTheWindowRefuses_data()
    {
        QTest::addColumn<QString>("state"); // "previewing" or "no view open"
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("enabled");
        QTest::newRow("previewing, a component") << "previewing" << "Pump faceplate" << QStringList{"actionDeleteTemplate"};
        // Nothing stays on for a shipped screen: the preview turns both inserts off, and a shipped
        // template can be neither renamed nor deleted.
        QTest::newRow("previewing, a screen") << "previewing" << "Tank screen" << QStringList{};
        QTest::newRow("previewing, a project template")
            << "previewing" << "Cooler" << QStringList{"actionRenameTemplate", "actionDeleteTemplate"};
        QTest::newRow("no view open, a component") << "no view open" << "Pump faceplate" << QStringList{"actionDeleteTemplate"};
        // A screen can be inserted without an open view, while linking needs a view to link into.
        // Compare the row before it, where a component has no insert left at all.
        QTest::newRow("no view open, a screen") << "no view open" << "Tank screen" << QStringList{"actionInsertTemplate"};
    }
    // Insert and Insert as linked view are off where the window would only say it cannot
    // (previewing; a template other than a screen with no view open); Rename and Delete stay.
    void paletteTemplateInsertsAreOffWhereTheWindowRefuses()
    {
        QFETCH(QString, state);
        QFETCH(QString, row);
        QFETCH(QStringList, enabled);
        QTreeWidget *tree = nullptr;
        showTemplatesInThePalette(tree);
        if (QTest::currentTestFailed())
            return;
        QTreeWidgetItem *current = nullptr;
        for (QTreeWidgetItemIterator it(tree); *it && !current; ++it)
            if ((*it)->text(0) == row && (*it)->data(0, palette::RowKindRole).toInt() >= palette::Component)
                current = *it;
        QVERIFY2(current, qPrintable(row));
        tree->setCurrentItem(current);
        QMenu *file = window->menuBar()->findChild<QMenu *>(QStringLiteral("menuFile"));
        QVERIFY(file);
        const QStringList commands{"actionInsertTemplate", "actionInsertTemplateLinked", "actionRenameTemplate",
                                   "actionDeleteTemplate"};
        // Asks the File menu to update itself and returns the enabled commands in the order of the
        // list above. The expected lists in the data must follow that order.
        const auto enabledNow = [&] {
            emit file->aboutToShow();
            QStringList on;
            for (const QString &command : commands)
                if (entry(command)->isEnabled())
                    on << command;
            return on;
        };
        // The same row where the window takes it in: Insert is on.
        QVERIFY(enabledNow().contains(QStringLiteral("actionInsertTemplate")));

        QAction *preview = entry(QStringLiteral("actionPreviewMode"));
        QVERIFY(preview);
        if (state == QLatin1String("previewing")) {
            // Sets the state outright, where triggering the command would flip whatever state it
            // was in.
            preview->setChecked(true);
        } else {
            // Closes one tab at a time until no view is left. The limit of 50 ends the loop if
            // closing should have no effect, and the wait below then reports it.
            for (int tabs = 0; !window->currentViewName().isEmpty() && tabs < 50; ++tabs)
                entry(QStringLiteral("actionCloseView"))->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(window->currentViewName().isEmpty(), 30000);
        }
        // The result is taken first and compared after the preview is off again, so a failing
        // comparison does not leave the window previewing.
        const QStringList on = enabledNow();
        preview->setChecked(false);
        QCOMPARE(on, enabled);
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
    }

    void rowMenusFromTheMenus_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("row"); // the panel's current row; empty: none
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("done");
        QTest::newRow("project item") << "menuProjectItem" << "Main" << "Open" << "open Main";
        // An empty row means that nothing is current in the tree, so the menu is the one for the
        // empty area. It still has entries that need no selection, such as the one chosen here.
        QTest::newRow("selected tag") << "menuSelectedTag" << "" << "Tag groups…" << "dialog TagGroupEditorDialog";
        QTest::newRow("selected UDT definition") << "menuSelectedUdt" << "" << "New definition…" << "dialog UdtEditorDialog";
    }
    // What a panel's right-click menu offers for its current row is a submenu of the menus too:
    // the same entries, enabled as there, and taken from the keyboard.
    void rowMenusFromTheMenus()
    {
        QFETCH(QString, menu);
        QFETCH(QString, row);
        QFETCH(QString, offered);
        QFETCH(QString, done);
        window->activateWorkspace(QStringLiteral("hallix"));
        auto *rows = window->menuBar()->findChild<QMenu *>(menu);
        QVERIFY2(rows, qPrintable(menu));
        // The graphs' node menu is off where no graph is shown.
        auto *nodes = window->menuBar()->findChild<QMenu *>(QStringLiteral("menuSelectedNode"));
        QVERIFY(nodes);
        // The Edit menu's rules decide whether the node menu is on, and they run when Edit is
        // about to open.
        emit window->menuBar()->findChild<QMenu *>(QStringLiteral("menuEdit"))->aboutToShow();
        QVERIFY(!nodes->menuAction()->isEnabled());
        auto *browser = window->findChild<ProjectBrowserPanel *>();
        auto *tags = window->findChild<TagBrowserPanel *>();
        QVERIFY(browser && tags);
        QTreeWidget *tree = menu == QLatin1String("menuProjectItem") ? static_cast<QTreeWidget *>(browser->tree())
                            : window->findChild<QTreeWidget *>(menu == QLatin1String("menuSelectedTag") ? QStringLiteral("tagBrowserTree")
                                                                                                          : QStringLiteral("udtBrowserTree"));
        QVERIFY(tree);
        entry(QStringLiteral("actionShowLeft_") + (tree == browser->tree() ? QStringLiteral("views") : QStringLiteral("tags")))
            ->trigger();
        if (menu == QLatin1String("menuSelectedUdt"))
            window->findChild<QTabWidget *>(QStringLiteral("tagBrowserTabs"))->setCurrentIndex(1);
        QTreeWidgetItem *current = nullptr;
        if (!row.isEmpty()) {
            // The trees fill after the gateway has answered, and the row may lie inside a folder,
            // hence the wait and the search through all levels.
            QTRY_VERIFY_WITH_TIMEOUT(!tree->findItems(row, Qt::MatchExactly | Qt::MatchRecursive).isEmpty(), 30000);
            current = tree->findItems(row, Qt::MatchExactly | Qt::MatchRecursive).first();
        }
        // A null item clears the current row, which is what the rows of data without a name ask
        // for.
        tree->setCurrentItem(current);
        QTRY_VERIFY_WITH_TIMEOUT(tree->isVisible(), 30000);

        // The panel's own menu for that row: a right-click on it, or on the empty area.
        std::unique_ptr<QMenu> own(tree == browser->tree()
                                       ? browser->buildContextMenu(current ? tree->visualItemRect(current).center() : QPoint(-1, -1))
                                   : menu == QLatin1String("menuSelectedTag") ? tags->tagsContextMenu(current)
                                                                              : tags->udtContextMenu(current));
        // The panel builds a fresh menu for the caller, who owns it and deletes it. It is never
        // shown and serves as the pattern for the submenu.
        QVERIFY(own);
        const auto entries = [](const QMenu *of) {
            QStringList out;
            // The disabled state is written into the text, so one comparison of lists covers
            // wording, order, separators and state. A disabled Delete reads "Delete (off)", and so
            // finding the offered text without that ending also proves that the entry is enabled.
            for (const QAction *action : of->actions())
                out << (action->isSeparator() ? QStringLiteral("-")
                                              : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
            return out;
        };
        emit rows->aboutToShow();
        QCOMPARE(entries(rows), entries(own.get()));
        QVERIFY(entries(rows).contains(offered));

        QStringList seen;
        const QMetaObject::Connection opened = connect(browser, &ProjectBrowserPanel::screenOpenRequested, this,
                                                       [&seen](const QString &name) { seen << QStringLiteral("open ") + name; });
        ModalDriver driver;
        if (done.startsWith(QLatin1String("dialog ")))
            driver.then([&seen](QWidget *dialog) {
                seen << QStringLiteral("dialog ") + QString::fromLatin1(dialog->metaObject()->className()).section(QLatin1String("::"), -1);
                qobject_cast<QDialog *>(dialog)->reject();
            });
        // The path to the submenu's own action stops at its parent, so the submenu is added to the
        // end. The entry is looked up by its text after opening, because the menu may replace its
        // actions as it opens and a pointer taken earlier could be stale.
        chooseByKeys(menusLeadingTo(rows->menuAction()) << rows, [&offered](QMenu *shown) -> QAction * {
            for (QAction *action : shown->actions())
                if (action->text() == offered)
                    return action;
            return nullptr;
        });
        QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList{done}, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget() && !QApplication::activePopupWidget(),
                                 30000);
        // The connection writes to a list that ends with this row, so it is removed here. The
        // first tab of the tag browser is put back as well.
        disconnect(opened);
        window->findChild<QTabWidget *>(QStringLiteral("tagBrowserTabs"))->setCurrentIndex(0);
    }

    void userToolEditorFromTheMenuAndTheBrowser()
    {
        // The status 201 means created, so this also checks that no tool of that name was stored
        // before.
        QCOMPARE(gw.gateway
                     .call(QStringLiteral("PUT"), QStringLiteral("/api/ai/tools/user/probe"),
                           {{"description", "Looks."}, {"class", "read"}, {"source", "def handle(args, ostrel):\n    return {}\n"}})
                     .status,
                 201);
        // The editor is a top-level window, not a child of the main one to be found there, so it
        // is looked for among all the windows by object name, visibility and title.
        const auto editorTitled = [](const QString &title) -> QWidget * {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("userToolEditorDialog") && w->isVisible() && w->windowTitle() == title)
                    return w;
            return nullptr;
        };
        QAction *newTool = entry(QStringLiteral("actionNewUserTool"));
        QVERIFY(newTool);
        newTool->trigger();
        // The pointer turns null when the editor is deleted. Waiting for that after close() keeps
        // a dying window from being found by the next search.
        QPointer<QWidget> created;
        QTRY_VERIFY_WITH_TIMEOUT((created = editorTitled(QStringLiteral("New MCP tool"))), 30000);
        created->close();
        QTRY_VERIFY_WITH_TIMEOUT(!created, 30000);

        auto *browser = window->findChild<ProjectBrowserPanel *>();
        QVERIFY(browser);
        // Sends the signal the browser uses to ask for a tool, so the window's handling is tested
        // without looking for the tool's row in the tree.
        emit browser->userToolOpenRequested(QStringLiteral("probe"));
        QPointer<QWidget> opened;
        QTRY_VERIFY_WITH_TIMEOUT((opened = editorTitled(QStringLiteral("MCP tool: probe"))), 30000);
        QCOMPARE(opened->findChild<QLineEdit *>(QStringLiteral("userToolEd_name"))->text(), QStringLiteral("probe"));
        opened->close();
        QTRY_VERIFY_WITH_TIMEOUT(!opened, 30000);
    }

    // A tool opened again, from the browser or the menu, brings its open form forward: a second form
    // showed it as it was before the first one's edits, and its save took them back.
    void aStoredToolOpensInOneForm()
    {
        QCOMPARE(gw.gateway
                     .call(QStringLiteral("PUT"), QStringLiteral("/api/ai/tools/user/opened_once"),
                           {{"description", "Looks."}, {"class", "read"}, {"source", "def handle(args, ostrel):\n    return {}\n"}})
                     .status,
                 201);
        const auto forms = [] {
            QList<QWidget *> shown;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("userToolEditorDialog") && w->isVisible())
                    shown << w;
            return shown;
        };
        // The window's list is read again with the New command.
        entry(QStringLiteral("actionNewUserTool"))->trigger();
        // One form must be shown and then gone before the stored tool is opened, so that the
        // counts below speak of that tool's form alone.
        QTRY_COMPARE_WITH_TIMEOUT(forms().size(), 1, 30000);
        QPointer<QWidget> created = forms().first();
        created->close();
        QTRY_VERIFY_WITH_TIMEOUT(!created, 30000);

        auto *browser = window->findChild<ProjectBrowserPanel *>();
        QVERIFY(browser);
        emit browser->userToolOpenRequested(QStringLiteral("opened_once"));
        QTRY_COMPARE_WITH_TIMEOUT(forms().size(), 1, 30000);
        QPointer<QWidget> first = forms().first();
        QCOMPARE(first->windowTitle(), QStringLiteral("MCP tool: opened_once"));
        auto *description = first->findChild<QLineEdit *>(QStringLiteral("userToolEd_description"));
        // An unsaved edit serves as the marker: a second form, or a reload of the first, would
        // show the stored "Looks." again.
        description->setText(QStringLiteral("Looks harder."));
        emit browser->userToolOpenRequested(QStringLiteral("opened_once"));
        // Compares the whole list, so it fails both for a second form and for a new form that took
        // the place of the first.
        QCOMPARE(forms(), QList<QWidget *>{first.data()});
        QCOMPARE(description->text(), QStringLiteral("Looks harder."));
        // Opened again while minimized, it comes back to the screen.
        first->showMinimized();
        QVERIFY(first->isMinimized());
        emit browser->userToolOpenRequested(QStringLiteral("opened_once"));
        QCOMPARE(forms(), QList<QWidget *>{first.data()});
        QVERIFY(!first->isMinimized());
        tessantest::ScriptedPrompts prompts;
        // The form still holds the unsaved edit, so closing it brings up a question. The answer is
        // arranged before close() is called.
        prompts.answer(QMessageBox::Discard);
        first->close();
        QTRY_VERIFY_WITH_TIMEOUT(!first, 30000);
    }

    // Opened from the browser after another designer saved it, a tool shows their copy: the
    // window's list was older, and the form's save was refused as replacing it every time.
    void aToolOpenedFromTheBrowserShowsTheGatewaysCopy()
    {
        // Used twice: the first call creates the tool and the second replaces it. Dividing the
        // status by 100 accepts either success, 200 as well as 201.
        const auto put = [this](const QString &description) {
            return gw.gateway
                .call(QStringLiteral("PUT"), QStringLiteral("/api/ai/tools/user/reread"),
                      {{"description", description}, {"class", "read"}, {"source", "def handle(args, ostrel):\n    return {}\n"}})
                .status;
        };
        QVERIFY(put(QStringLiteral("As it was.")) / 100 == 2);
        const auto form = []() -> QWidget * {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("userToolEditorDialog") && w->isVisible())
                    return w;
            return nullptr;
        };
        // The window's list is read with the New command.
        entry(QStringLiteral("actionNewUserTool"))->trigger();
        QPointer<QWidget> created;
        QTRY_VERIFY_WITH_TIMEOUT((created = form()), 30000);
        created->close();
        QTRY_VERIFY_WITH_TIMEOUT(!created, 30000);

        // Changes the tool directly on the gateway, behind the window's back. The window's own
        // list still has "As it was." at this point.
        QVERIFY(put(QStringLiteral("Theirs.")) / 100 == 2);
        auto *browser = window->findChild<ProjectBrowserPanel *>();
        QVERIFY(browser);
        emit browser->userToolOpenRequested(QStringLiteral("reread"));
        QPointer<QWidget> opened;
        QTRY_VERIFY_WITH_TIMEOUT((opened = form()), 30000);
        QCOMPARE(opened->findChild<QLineEdit *>(QStringLiteral("userToolEd_description"))->text(), QStringLiteral("Theirs."));
        opened->close();
        QTRY_VERIFY_WITH_TIMEOUT(!opened, 30000);
    }

    // The Developer may keep read tools but not make a propose one: a save as a propose tool is
    // refused on the form, which stays editable with the edits on it. The gateway's refusal made
    // the form read-only, and closing it then dropped them without a word.
    void aProposeToolTheSessionMayNotMakeKeepsTheForm()
    {
        const QString source = QStringLiteral("def handle(args, ostrel):\n    return {}\n");
        QCOMPARE(gw.gateway
                     .call(QStringLiteral("PUT"), QStringLiteral("/api/ai/tools/user/kept_read"),
                           {{"description", "Looks."}, {"class", "read"}, {"source", source}})
                     .status,
                 201);
        QPointer<QWidget> form;
        const auto shownForm = []() -> QWidget * {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("userToolEditorDialog") && w->isVisible())
                    return w;
            return nullptr;
        };
        // Opening and closing a new form makes the window read its list of tools, which now
        // includes the one just stored.
        entry(QStringLiteral("actionNewUserTool"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT((form = shownForm()), 30000);
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(!form, 30000);
        emit window->findChild<ProjectBrowserPanel *>()->userToolOpenRequested(QStringLiteral("kept_read"));
        QTRY_VERIFY_WITH_TIMEOUT((form = shownForm()), 30000);
        auto *save = form->findChild<QPushButton *>(QStringLiteral("userToolEd_save"));
        // Being able to save is the starting condition. On a form that was read-only from the
        // beginning the later checks would have nothing to show.
        QVERIFY(save->isVisible() && save->isEnabled());
        auto *handler = form->findChild<QPlainTextEdit *>(QStringLiteral("userToolEd_source"));
        handler->setPlainText(QStringLiteral("def handle(args, ostrel):\n    return {\"typed\": 1}\n"));
        auto *toolClass = form->findChild<QComboBox *>(QStringLiteral("userToolEd_class"));
        // The choice is found by its stored value and not by its label, so the wording of the list
        // can change without touching the test.
        toolClass->setCurrentIndex(toolClass->findData(QStringLiteral("propose")));
        QTest::mouseClick(save, Qt::LeftButton);
        auto *errors = form->findChild<QLabel *>(QStringLiteral("userToolEd_errors"));
        QTRY_VERIFY_WITH_TIMEOUT(errors->isVisible(), 30000);
        // The message has to name the missing role, so the user learns why the save was refused.
        QVERIFY2(errors->text().contains(QStringLiteral("AiAdmin")), qPrintable(errors->text()));
        QVERIFY(save->isVisible() && save->isEnabled() && handler->isEnabled() && toolClass->isEnabled());
        // Asks the gateway itself, which must still hold the tool as a read tool: the refused save
        // changed nothing there.
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/ai/tools/user/kept_read")).json().value("class").toString(),
                 QStringLiteral("read"));
        // Back to Read, the typed handler is kept on the gateway.
        toolClass->setCurrentIndex(toolClass->findData(QStringLiteral("read")));
        QTest::mouseClick(save, Qt::LeftButton);
        // Saving goes on in the background after the click, so the gateway is asked again and
        // again until the typed source is there.
        QTRY_VERIFY_WITH_TIMEOUT(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/ai/tools/user/kept_read"))
                                     .json()
                                     .value("source")
                                     .toString()
                                     .contains(QStringLiteral("typed")),
                                 30000);
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(!form, 30000);
    }

    // Open MCP tool (as Open Ondira agent, through the same choice) asks which once the gateway's
    // list has come, in a box that waits for nothing: the answer that brings the list is not held
    // up under it.
    void anOpenChoiceWaitsForNothing()
    {
        const QString name = QStringLiteral("chosen");
        const auto stored = gw.gateway.call(QStringLiteral("PUT"), QStringLiteral("/api/ai/tools/user/") + name,
                                            {{"description", "Looks."},
                                             {"class", "read"},
                                             {"source", "def handle(args, ostrel):\n    return {}\n"}});
        QVERIFY2(stored.status / 100 == 2, stored.body.constData());
        // A box that waits is answered in a loop of its own, nested in the one the test runs.
        const int level = QThread::currentThread()->loopLevel();
        // The choices are copied while the box is open, because it is gone when they are checked.
        QStringList offered;
        ModalDriver driver;
        driver.then([&offered, name](QWidget *widget) {
            if (auto *box = qobject_cast<QInputDialog *>(widget))
                offered = box->comboBoxItems();
            // type() returns a handler, which is called here on the same box after its choices
            // have been read. The text typed is the tool's name.
            ModalDriver::type(name)(widget);
        });
        QAction *open = entry(QStringLiteral("actionOpenUserTool"));
        QVERIFY(open);
        open->trigger();
        QPointer<QWidget> editor;
        QTRY_VERIFY_WITH_TIMEOUT((editor = [&]() -> QWidget * {
                                     for (QWidget *w : QApplication::topLevelWidgets())
                                         if (w->objectName() == QLatin1String("userToolEditorDialog") && w->isVisible())
                                             return w;
                                     return nullptr;
                                 }()),
                                 30000);
        QCOMPARE(editor->windowTitle(), QStringLiteral("MCP tool: chosen"));
        QVERIFY(driver.drained());
        // The driver notes the depth of the event loop at each dialog it meets. A box run with
        // exec() would add a loop and be noted as one level deeper than the test, so an equal
        // level shows that it was merely opened.
        QCOMPARE(driver.loopLevels, QList<int>{level});
        QVERIFY2(offered.contains(name), qPrintable(offered.join(QStringLiteral(", "))));
        editor->close();
        QTRY_VERIFY_WITH_TIMEOUT(!editor, 30000);
    }

    // The Developer has no AiAdmin: the refused list is told as refused, not as an empty one,
    // and no choice comes up.
    void aRefusedAgentListSaysWhy()
    {
        // Starts listening before the command runs, so a message that comes at once is not lost.
        StatusRecorder status(window.get());
        QAction *open = entry(QStringLiteral("actionOpenOndiraAgent"));
        QVERIFY(open);
        open->trigger();
        const auto told = [&status] { return status.messages.filter(QStringLiteral("Ondira agent")); };
        QTRY_VERIFY_WITH_TIMEOUT(!told().isEmpty(), 30000);
        // The filtered list must consist of this one message, so a second one calling the list
        // empty would fail the comparison.
        QCOMPARE(told(), QStringList{QStringLiteral("Ondira agents could not be listed: Agents need Ondira administration (AiAdmin)")});
        QVERIFY(!window->findChild<QInputDialog *>(QStringLiteral("ondiraChoiceDialog")));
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
        // The queries are put straight into the editor, so the test does not depend on what the
        // gateway has stored.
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
        // The editor has a query selected now, and this lets the menu's rules see it before the
        // entries are asked whether they are enabled.
        emit file->aboutToShow();
        QAction *rename = entry(QStringLiteral("actionRenameNamedQuery"));
        QAction *remove = entry(QStringLiteral("actionDeleteNamedQuery"));
        QVERIFY(rename && rename->isEnabled() && remove && remove->isEnabled());

        ModalDriver driver;
        driver.then(ModalDriver::type(QStringLiteral("Shift report")));
        rename->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        // The renamed query keeps its place at the head of the list. A rename done as a removal
        // and an addition at the end would show up here as a changed order.
        QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{QStringLiteral("Shift report"), QStringLiteral("Downtime")}), 30000);

        driver.then(ModalDriver::press(QStringLiteral("Yes")));
        remove->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList{QStringLiteral("Downtime")}, 30000);
        // One box is expected over the rename and the delete together. A further question or an
        // error message would raise the count.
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
        // The controller is a direct child of the text field, so a look through its children with
        // dynamic_cast finds it.
        for (QObject *child : sql->children())
            if (auto *candidate = dynamic_cast<ondira::AssistController *>(child))
                assist = candidate;
        QVERIFY(assist);
        // The controller reports through these callbacks. They are replaced with empty ones so
        // that running a completion shows no notice or list of problems during the test.
        assist->showNotice = [](const QString &) {};
        assist->showProblems = [](const QString &, const QStringList &) {};

        QHash<QString, QAction *> windowKeys;
        for (QAction *action : menuEntries())
            for (const QKeySequence &key : action->shortcuts())
                windowKeys.insert(key.toString(QKeySequence::PortableText), action);
        QList<QAction *> assistKeys;
        // The widget context marks shortcuts that work only while this field has the focus, which
        // sets the assist keys apart from other actions on it.
        for (QAction *action : sql->actions())
            if (action->shortcutContext() == Qt::WidgetShortcut && !action->shortcut().isEmpty())
                assistKeys << action;
        // A fixed number, so that the search for clashes below cannot pass because it had no keys
        // to look at. A new assist key has to be counted here.
        QCOMPARE(assistKeys.size(), 4);
        for (QAction *action : std::as_const(assistKeys)) {
            const QString key = action->shortcut().toString(QKeySequence::PortableText);
            // Naming the command that holds the key tells what to change, where the key press
            // further down would just fail to arrive.
            if (QAction *owner = windowKeys.value(key))
                QFAIL(qPrintable(key + QStringLiteral(" is also ") + describe(owner)));
        }

        QVERIFY(madeActive(window.get()));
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
        // A real key press is the final proof, since Qt reports a key with two owners as ambiguous
        // and triggers neither action.
        QTest::keyClick(sql, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, 30000);
    }

    // "New …" on a folder's row asks for a name inside that folder, and the item lands there.
    void aNewItemFromAFolderGoesInsideIt_data()
    {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("proposed");
        // The last column is the text the name question starts with. Reports and pipelines propose
        // a name inside the folder, while a named query proposes just the folder and its slash.
        QTest::newRow("report") << "reporting" << int(ProjectBrowserPanel::Report) << "Plant/New report";
        QTest::newRow("pipeline") << "alarm-pipeline" << int(ProjectBrowserPanel::Pipeline) << "Plant/New Pipeline";
        QTest::newRow("named query") << "named-queries" << int(ProjectBrowserPanel::NamedQuery) << "Plant/";
    }
    void aNewItemFromAFolderGoesInsideIt()
    {
        QFETCH(QString, workspace);
        QFETCH(int, kind);
        QFETCH(QString, proposed);
        window->activateWorkspace(workspace);
        ProjectBrowserPanel *browser = window->projectBrowser();
        QString asked;
        ModalDriver driver;
        driver.then([&asked](QWidget *widget) {
            auto *input = qobject_cast<QInputDialog *>(widget);
            // If something other than a name question comes up, its class name is recorded, and
            // the comparison with the proposed text then shows which dialog it was.
            asked = input ? input->textValue() : QString::fromLatin1(widget->metaObject()->className());
            if (input)
                input->setTextValue(QStringLiteral("Plant/Daily"));
            // The dialog is accepted whatever it is, so an unexpected one does not stay open and
            // block the test.
            qobject_cast<QDialog *>(widget)->accept();
        });
        const auto type = ProjectBrowserPanel::ItemType(kind);
        // The browser's signals are sent as a folder's row would send them, with the folder's
        // path. There is a separate signal for each kind of item, so the type picks the one to
        // emit.
        if (type == ProjectBrowserPanel::Report)
            emit browser->newReportRequested(QStringLiteral("Plant"));
        else if (type == ProjectBrowserPanel::Pipeline)
            emit browser->newPipelineRequested(QStringLiteral("Plant"));
        else
            emit browser->newNamedQueryRequested(QStringLiteral("Plant"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(asked, proposed);
        // The item must show up in the tree under its full path and the right type. Creating it
        // involves the gateway, so the row is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(browser->findLeaf(type, QStringLiteral("Plant/Daily")), 30000);
    }
};

TESSAN_TEST(TestMenuRoad)

} // namespace menuroad
#include "TestMenuRoad.moc"

// The menu bar: every command of the window with its shortcut, the rules
// that enable the Edit entries, the recent projects and the undo keys.
#include "app/TessanMainWindowMembers.h"
#include "ostrel/shell/KitSettings.h"

#include "app/CanvasStepsSavedAtOnce.h"
#include "app/ContextMenuKeyRouter.h"
#include "app/DockKeysKept.h"
#include "app/DiagnosticConsoleDialog.h"
#include "app/FieldHistory.h"
#include "app/KeyboardShortcutsDialog.h"
#include "app/RecentProjects.h"
#include "app/TessanPreferencesDialog.h"
#include "app/UndoKeyRouter.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "graphtools/KeyboardGraphScene.h"
#include "model/ReportLayoutCommands.h"
#include "model/TessanClipboardManager.h"
#include "palette/ComponentPalette.h"
#include "reports/ReportEditStep.h"
#include "tags/TagBrowserPanel.h"
#include "ui/sourcecontrol/GitDockPanel.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WorkspaceDefinitions.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDockWidget>
#include <QGraphicsView>
#include <QHash>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>

#include <functional>
#include <memory>

namespace ostrel::tessan {

namespace {

// A docked widget whose tab in the window's tab bar is not the current one. The window's tab
// bars keep each tab's dock as its data; the bar is the one truth right after a show, when the
// dock's region and visibility news still lag.
bool dockBehindATab(const QMainWindow *window, const QDockWidget *dock)
{
    const auto id = QVariant::fromValue(reinterpret_cast<quintptr>(dock));
    for (const QTabBar *bar : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly)) {
        if (!bar->isVisible())
            continue;
        for (int tab = 0; tab < bar->count(); ++tab)
            if (bar->tabData(tab) == id)
                return tab != bar->currentIndex();
    }
    return false;
}


QAction *addEntry(QMenu *menu, const QString &text, const QString &objectName, const QString &statusTip,
                  const QList<QKeySequence> &shortcuts = {})
{
    QAction *action = menu->addAction(text);
    action->setObjectName(objectName);
    action->setStatusTip(statusTip);
    if (!shortcuts.isEmpty())
        action->setShortcuts(shortcuts);
    return action;
}

// Runs a clipboard command on whichever kind of text field has the focus.
template <typename Command>
void onTextField(QWidget *field, Command command)
{
    if (auto *line = qobject_cast<QLineEdit *>(field))
        command(line);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(field))
        command(plain);
    else if (auto *rich = qobject_cast<QTextEdit *>(field))
        command(rich);
}

// The first control of `page` that Tab reaches takes the keyboard focus.
void focusFirstFieldOf(QWidget *page)
{
    if (!page)
        return;
    for (QWidget *w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
        if (page->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::ShortcutFocusReason);
            return;
        }
}

// A submenu that holds, each time it opens, what a panel's own menu offers for the panel's current row:
// the same entries, enabled as there. `build` makes that menu (null when it is empty).
void mirrorRowMenu(QMenu *submenu, std::function<QMenu *()> build)
{
    auto built = std::make_shared<QPointer<QMenu>>();
    QObject::connect(submenu, &QMenu::aboutToShow, submenu, [submenu, build = std::move(build), built] {
        submenu->clear();
        if (*built)
            (*built)->deleteLater();
        *built = build();
        if (*built && !(*built)->actions().isEmpty())
            submenu->addActions((*built)->actions());
        else
            submenu->addAction(QCoreApplication::translate("ostrel::tessan::TessanMainWindow", "(Nothing to do here)"))->setEnabled(false);
    });
}

} // namespace

void TessanMainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();
    // A command whose work comes with another part of the designer: listed, disabled until that part connects it.
    const auto later = [this](QMenu *menu, const QString &text, const QString &objectName, const QString &statusTip,
                              const QList<QKeySequence> &shortcuts = {}) {
        QAction *action = addEntry(menu, text, objectName, statusTip, shortcuts);
        action->setEnabled(false);
        d->commandActions.insert(objectName, action);
        return action;
    };

    // File
    QMenu *file = bar->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("menuFile"));
    connect(addEntry(file, tr("New project…"), QStringLiteral("actionNewProject"), tr("Create a project on the gateway"),
                     {QKeySequence(QStringLiteral("Ctrl+Shift+N"))}),
            &QAction::triggered, this, &TessanMainWindow::onNewProjectRequested);
    connect(addEntry(file, tr("Open project…"), QStringLiteral("actionOpenProject"), tr("Open another project of this gateway"),
                     {QKeySequence(QStringLiteral("Ctrl+Shift+O"))}),
            &QAction::triggered, this, &TessanMainWindow::onOpenProjectRequested);
    d->recentMenu = file->addMenu(tr("Recent projects"));
    d->recentMenu->setObjectName(QStringLiteral("menuRecentProjects"));
    connect(d->recentMenu, &QMenu::aboutToShow, this, &TessanMainWindow::rebuildRecentProjectsMenu);
    file->addSeparator();
    later(file, tr("New view…"), QStringLiteral("actionNewView"), tr("Add a view to the project"),
          {QKeySequence(QKeySequence::New)});
    if (d->newScriptMenu) {
        QMenu *scripts = file->addMenu(tr("New script"));
        scripts->setObjectName(QStringLiteral("menuNewScript"));
        scripts->menuAction()->setStatusTip(tr("Add a script to the project"));
        scripts->addActions(d->newScriptMenu->actions());
    }
    later(file, tr("Open in External Editor"), QStringLiteral("actionOpenScriptExternally"),
          tr("Open the shown script in your own editor; its saves there come back into the project"),
          {QKeySequence(QStringLiteral("Ctrl+Shift+E"))});
    // The Project panel's row menu, on the row chosen there.
    QMenu *projectItem = file->addMenu(tr("Project item"));
    projectItem->setObjectName(QStringLiteral("menuProjectItem"));
    projectItem->menuAction()->setStatusTip(tr("What the right-click menu offers for the row chosen in the Project panel"));
    mirrorRowMenu(projectItem, [this] {
        return d->projectBrowser ? d->projectBrowser->buildContextMenuFor(d->projectBrowser->tree()->currentItem()) : nullptr;
    });
    file->addSeparator();
    connect(addEntry(file, tr("Save project"), QStringLiteral("actionSaveProject"), tr("Save the project to Kestor"),
                     {QKeySequence(QKeySequence::Save)}),
            &QAction::triggered, this, &TessanMainWindow::saveProject);
    connect(addEntry(file, tr("Save all"), QStringLiteral("actionSaveAll"),
                     tr("Save pending module edits and the project to Kestor"), {QKeySequence(QStringLiteral("Ctrl+Shift+S"))}),
            &QAction::triggered, this, &TessanMainWindow::saveAll);
    connect(addEntry(file, tr("Close view"), QStringLiteral("actionCloseView"), tr("Close the open view's tab"),
                     {QKeySequence(QKeySequence::Close)}),
            &QAction::triggered, this, [this] {
                if (d->currentView.isEmpty())
                    setStatus(tr("No view is open."));
                else
                    onViewTabCloseRequested(d->viewTabs->currentIndex());
            });
    file->addSeparator();
    later(file, tr("Export screen as JSON…"), QStringLiteral("actionExportScreen"), tr("Write the open view to a JSON file"));
    later(file, tr("Export screens…"), QStringLiteral("actionExportScreens"), tr("Write chosen views to a JSON file"));
    later(file, tr("Import screen from JSON…"), QStringLiteral("actionImportScreens"), tr("Add views from a JSON file"));
    file->addSeparator();
    later(file, tr("Save as template…"), QStringLiteral("saveAsTemplateAction"), tr("Save this project as a project template"));
    later(file, tr("Insert screen template…"), QStringLiteral("insertScreenTemplateAction"),
          tr("Add a view made from one of the gateway's screen templates"));
    // The Components panel's template commands, on the template chosen there.
    if (d->palette) {
        QMenu *templates = file->addMenu(tr("Palette template"));
        templates->setObjectName(QStringLiteral("menuPaletteTemplate"));
        templates->menuAction()->setStatusTip(tr("Insert, rename or delete the template chosen in the Components panel"));
        const QList<QAction *> commands = d->palette->templateActions();
        templates->addActions(commands.mid(0, 2));
        templates->addSeparator();
        templates->addActions(commands.mid(2));
        // Previewing and the open view change without the palette hearing of it.
        connect(file, &QMenu::aboutToShow, d->palette, &ComponentPalette::refreshTemplateActions);
    }
    file->addSeparator();
    connect(addEntry(file, tr("Close project"), QStringLiteral("actionCloseProject"),
                     tr("Leave the project and go back to the start screen"),
                     {QKeySequence(QStringLiteral("Ctrl+Shift+W"))}),
            &QAction::triggered, this, &TessanMainWindow::closeProject);
    connect(addEntry(file, tr("Exit"), QStringLiteral("actionExit"), tr("Close the designer"),
                     {QKeySequence(QStringLiteral("Ctrl+Q"))}),
            &QAction::triggered, this, [this] {
                d->closeToStart = false;
                close();
            });

    // Edit
    QMenu *edit = bar->addMenu(tr("&Edit"));
    edit->setObjectName(QStringLiteral("menuEdit"));
    d->editMenu = edit;
    d->undoAction = addEntry(edit, tr("Undo"), QStringLiteral("actionUndo"), tr("Undo the last edit"),
                             {QKeySequence(QKeySequence::Undo)});
    d->undoAction->setProperty("shortcutLabel", tr("Undo"));
    connect(d->undoAction, &QAction::triggered, this, [this] { triggerUndo(false); });
    d->redoAction = addEntry(edit, tr("Redo"), QStringLiteral("actionRedo"), tr("Redo the last undone edit"),
                             {QKeySequence(QStringLiteral("Ctrl+Y")), QKeySequence(QStringLiteral("Ctrl+Shift+Z"))});
    d->redoAction->setProperty("shortcutLabel", tr("Redo"));
    connect(d->redoAction, &QAction::triggered, this, [this] { triggerUndo(true); });
    edit->addSeparator();
    d->cutAction = addEntry(edit, tr("Cut"), QStringLiteral("actionCut"), tr("Cut the selected component"),
                            {QKeySequence(QKeySequence::Cut)});
    connect(d->cutAction, &QAction::triggered, this, &TessanMainWindow::editCut);
    d->copyAction = addEntry(edit, tr("Copy"), QStringLiteral("actionCopy"), tr("Copy the selected component"),
                             {QKeySequence(QKeySequence::Copy)});
    connect(d->copyAction, &QAction::triggered, this, &TessanMainWindow::editCopy);
    d->pasteAction = addEntry(edit, tr("Paste"), QStringLiteral("actionPaste"), tr("Paste into the open view"),
                              {QKeySequence(QKeySequence::Paste)});
    connect(d->pasteAction, &QAction::triggered, this, &TessanMainWindow::editPaste);
    d->duplicateAction = addEntry(edit, tr("Duplicate"), QStringLiteral("actionDuplicate"),
                                  tr("Duplicate the selected component"), {QKeySequence(QStringLiteral("Ctrl+D"))});
    connect(d->duplicateAction, &QAction::triggered, this, &TessanMainWindow::editDuplicate);
    d->deleteAction = addEntry(edit, tr("Delete"), QStringLiteral("actionDelete"), tr("Delete the selected component"),
                               {QKeySequence(QKeySequence::Delete)});
    connect(d->deleteAction, &QAction::triggered, this, &TessanMainWindow::editDelete);
    // The canvas's keys are off while a list or another control outside it has the focus: they reach
    // that control instead of the selection behind it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // A menu taken from the keyboard keeps the focus while it is open: the menu bar, then each menu.
        const auto inMenus = [](const QWidget *w) { return qobject_cast<const QMenuBar *>(w) || qobject_cast<const QMenu *>(w); };
        if (inMenus(now) && !inMenus(old))
            d->focusBeforeMenuBar = old;
        if (editKeysReachable() != d->editKeysReachable || (focusedTextField() != nullptr) != d->editKeysInTextField ||
            propertiesEditCanvas() != d->editKeysInProperties || dockEditsCanvas() != d->editKeysInDock)
            updateUndoRedoActions();
    });
    edit->addSeparator();
    d->selectAllAction = addEntry(edit, tr("Select all"), QStringLiteral("actionSelectAll"),
                                  tr("Select every component of the open view"), {QKeySequence(QKeySequence::SelectAll)});
    connect(d->selectAllAction, &QAction::triggered, this, &TessanMainWindow::selectAll);
    d->deselectAction = addEntry(edit, tr("Deselect"), QStringLiteral("actionDeselect"), tr("Clear the selection"),
                                 {QKeySequence(QKeySequence::Deselect)});
    connect(d->deselectAction, &QAction::triggered, this, &TessanMainWindow::deselectAll);
    // The node graphs' card menu (its links), on the one card picked on the graph shown.
    QMenu *nodes = edit->addMenu(tr("Selected node"));
    nodes->setObjectName(QStringLiteral("menuSelectedNode"));
    nodes->menuAction()->setStatusTip(tr("What the menu of the node picked on the pipeline or script graph offers"));
    mirrorRowMenu(nodes, [this]() -> QMenu * {
        auto *view = qobject_cast<QGraphicsView *>(pipelinePageCurrent()    ? pipelineGraphView()
                                                   : scriptGraphUndoStack() ? scriptGraphView()
                                                                            : nullptr);
        auto *graph = view ? qobject_cast<graphtools::KeyboardGraphScene *>(view->scene()) : nullptr;
        return graph ? graph->selectedNodeMenu(view) : nullptr;
    });
    connect(edit, &QMenu::aboutToShow, nodes, [this, nodes] {
        nodes->menuAction()->setEnabled(pipelinePageCurrent() || scriptGraphUndoStack());
    });
    d->canvasOnlyItems << edit->addSeparator();
    QMenu *align = edit->addMenu(tr("Align"));
    align->setObjectName(QStringLiteral("menuAlign"));
    align->addActions(d->alignActions);
    d->canvasOnlyItems << align->menuAction() << edit->addSeparator();
    QMenu *arrange = edit->addMenu(tr("Arrange"));
    arrange->setObjectName(QStringLiteral("menuArrange"));
    d->canvasOnlyItems << arrange->menuAction();
    const struct {
        const char *text;
        const char *shortcut;
        const char *op;
    } arrangeEntries[] = {{QT_TR_NOOP("Bring to front"), "Ctrl+Shift+]", "front"},
                          {QT_TR_NOOP("Send to back"), "Ctrl+Shift+[", "back"},
                          {QT_TR_NOOP("Bring forward"), "Ctrl+]", "forward"},
                          {QT_TR_NOOP("Send backward"), "Ctrl+[", "backward"}};
    for (const auto &entry : arrangeEntries) {
        const QString op = QString::fromLatin1(entry.op);
        QAction *action = addEntry(arrange, tr(entry.text), QStringLiteral("actionArrange_") + op,
                                   tr("Change the stacking order of the selection"),
                                   {QKeySequence(QString::fromLatin1(entry.shortcut))});
        connect(action, &QAction::triggered, this, [this, op] { arrangeSelection(op); });
        d->arrangeActions << action;
    }
    arrange->addSeparator();
    QAction *group = addEntry(arrange, tr("Group"), QStringLiteral("actionGroup"), tr("Group the selected components"),
                              {QKeySequence(QStringLiteral("Ctrl+G"))});
    d->groupAction = group;
    connect(group, &QAction::triggered, this, &TessanMainWindow::groupSelection);
    QAction *ungroup = addEntry(arrange, tr("Ungroup"), QStringLiteral("actionUngroup"), tr("Ungroup the selected group"),
                                {QKeySequence(QStringLiteral("Ctrl+Shift+G"))});
    connect(ungroup, &QAction::triggered, this, &TessanMainWindow::ungroupSelection);
    d->arrangeActions << group << ungroup;
    d->canvasOnlyItems << edit->addSeparator();
    // The toolbar's canvas tools and pipe types, reachable from the keyboard here.
    QMenu *tools = edit->addMenu(tr("Canvas tool"));
    tools->setObjectName(QStringLiteral("menuCanvasTool"));
    tools->addActions({d->selectTool, d->pipeEditTool, d->pipeMoveTool});
    if (d->pipeKindMenu) {
        tools->addSeparator();
        QMenu *kinds = tools->addMenu(tr("Pipe type"));
        kinds->setObjectName(QStringLiteral("menuPipeType"));
        kinds->addActions(d->pipeKindMenu->actions());
    }
    d->canvasOnlyItems << tools->menuAction() << edit->addSeparator();
    d->canvasOnlyItems << later(edit, tr("Style classes…"), QStringLiteral("actionStyleClasses"),
                                tr("Edit the project's style classes"), {QKeySequence(QStringLiteral("Ctrl+Shift+C"))});
    d->canvasOnlyItems << later(edit, tr("Brand kit…"), QStringLiteral("actionBrandKit"), tr("Edit the project's brand kit"));
    d->canvasOnlyItems << later(edit, tr("Project settings…"), QStringLiteral("actionProjectSettings"),
                                tr("Edit the project's kiosk settings"));
    d->canvasOnlyItems << later(edit, tr("Add document…"), QStringLiteral("actionAddDocument"),
                                tr("Upload documents and images to the project"));
    d->canvasOnlyItems << edit->addSeparator();
    d->canvasOnlyItems << later(edit, tr("Find / replace tag bindings…"), QStringLiteral("actionFindReplaceBindings"),
                                tr("Find and replace tag paths in the open view's bindings"),
                                {QKeySequence(QStringLiteral("Ctrl+H"))});
    connect(addEntry(edit, tr("Search project"), QStringLiteral("actionSearchProject"),
                     tr("Search the project's views, scripts and resources"), {QKeySequence(QStringLiteral("Ctrl+K"))}),
            &QAction::triggered, this, [this] {
                d->projectSearch->setFocus(Qt::ShortcutFocusReason);
                d->projectSearch->selectAll();
            });
    connect(addEntry(edit, tr("Search components"), QStringLiteral("actionSearchComponents"),
                     tr("Type a component's name, pick it with the arrow keys and add it with Return"),
                     {QKeySequence(QStringLiteral("Ctrl+Shift+K"))}),
            &QAction::triggered, this, [this] {
                // The report page's shape kinds take the keys there: Return adds the current one.
                if (auto *shapes = qobject_cast<QListWidget *>(d->componentsStack->currentWidget());
                    shapes && reportPageCurrent()) {
                    d->componentsDock->show();
                    d->componentsDock->raise();
                    if (!shapes->currentItem() || !(shapes->currentItem()->flags() & Qt::ItemIsSelectable))
                        for (int row = 0; row < shapes->count(); ++row)
                            if (shapes->item(row)->flags() & Qt::ItemIsSelectable) {
                                shapes->setCurrentRow(row);
                                break;
                            }
                    shapes->setFocus(Qt::ShortcutFocusReason);
                    return;
                }
                // Another workspace may hold the Components dock; its own panel keeps it then.
                if (!d->palette || d->componentsStack->currentWidget() != d->palette)
                    return;
                d->componentsDock->show();
                d->componentsDock->raise();
                d->palette->focusSearch();
            });
    edit->addSeparator();
    connect(addEntry(edit, tr("Preferences…"), QStringLiteral("actionPreferences"), tr("Change the designer's preferences")),
            &QAction::triggered, this, &TessanMainWindow::openPreferences);
    connect(edit, &QMenu::aboutToShow, this, &TessanMainWindow::updateUndoRedoActions);
    connect(d->undoStack, &QUndoStack::undoTextChanged, this, &TessanMainWindow::updateUndoRedoActions);
    connect(d->undoStack, &QUndoStack::redoTextChanged, this, &TessanMainWindow::updateUndoRedoActions);
    connect(d->scriptUndoStack, &QUndoStack::undoTextChanged, this, &TessanMainWindow::updateUndoRedoActions);
    connect(d->scriptUndoStack, &QUndoStack::redoTextChanged, this, &TessanMainWindow::updateUndoRedoActions);

    // View
    QMenu *view = bar->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("menuView"));
    QAction *projectToggle = d->projectDock->toggleViewAction();
    projectToggle->setText(tr("Project panel"));
    view->addAction(projectToggle);
    for (QDockWidget *dock : {d->componentsDock, d->propertiesDock, d->sourceControlDock, d->proposalsDock,
                              d->assistantDock})
        if (dock)
            view->addAction(dock->toggleViewAction());
    for (QDockWidget *dock : {d->projectDock, d->componentsDock, d->propertiesDock, d->sourceControlDock, d->proposalsDock,
                              d->assistantDock}) {
        if (!dock)
            continue;
        QAction *toggle = dock->toggleViewAction();
        toggle->setObjectName(QStringLiteral("actionToggle_") + dock->objectName());
        toggle->setStatusTip(tr("Show or hide the %1 panel").arg(dock->windowTitle()));
        // Qt's own toggle closes an open dock wherever it lies; one behind another's tab is out of
        // sight (still "visible" to Qt), so its entry brings it in front instead.
        disconnect(toggle, &QAction::triggered, dock, nullptr);
        connect(toggle, &QAction::triggered, dock, [this, dock, toggle](bool checked) {
            if (!dock->isHidden() && !dock->isFloating() && dockBehindATab(this, dock)) {
                dock->raise();
                toggle->setChecked(true);
            } else if (checked) {
                // Shown into a tab group, a dock would otherwise come up behind the tab in front.
                dock->show();
                dock->raise();
            } else {
                dock->close();
            }
        });
    }
    const struct {
        const char *text;
        const char *key;
    } leftTabs[] = {{QT_TR_NOOP("Views"), "views"}, {QT_TR_NOOP("Tags"), "tags"}, {QT_TR_NOOP("Problems && Search"), "problems"}};
    for (const auto &entry : leftTabs) {
        const QString key = QString::fromLatin1(entry.key);
        connect(addEntry(view, tr(entry.text), QStringLiteral("actionShowLeft_") + key, tr("Show this page of the Project panel")),
                &QAction::triggered, this, [this, key] {
                    showLeftDockTab(key);
                    // The keys typed next belong to the page asked for, not to the canvas behind.
                    focusFirstFieldOf(d->leftPages.value(key));
                });
    }
    view->addSeparator();
    // The rail's workspaces, for the keyboard: those this gateway offers, the shown one checked.
    QMenu *workspaces = view->addMenu(tr("&Workspace"));
    workspaces->setObjectName(QStringLiteral("menuWorkspace"));
    auto *workspaceGroup = new QActionGroup(this);
    workspaceGroup->setExclusive(true);
    QHash<QString, QAction *> workspaceEntries;
    for (const WorkspaceDefinition &definition : workspaceDefinitions()) {
        const QString id = definition.id;
        QAction *entry = addEntry(workspaces, definition.label, QStringLiteral("actionWorkspace_") + id,
                                  tr("Switch to the %1 workspace").arg(definition.label));
        entry->setCheckable(true);
        workspaceGroup->addAction(entry);
        workspaceEntries.insert(id, entry);
        connect(entry, &QAction::triggered, this, [this, id] {
            activateWorkspace(id);
            // The keys typed next belong to the workspace's own editor.
            if (d->centralStack && d->rail && d->rail->activeWorkspace() == id)
                focusFirstFieldOf(d->centralStack->currentWidget());
        });
    }
    const auto followRail = [this, workspaceEntries] {
        QSet<QString> offered;
        if (d->rail)
            for (const WorkspaceRailItem &item : d->rail->workspaces())
                offered.insert(item.id);
        const QString active = d->rail ? d->rail->activeWorkspace() : QString();
        for (auto entry = workspaceEntries.cbegin(); entry != workspaceEntries.cend(); ++entry) {
            entry.value()->setVisible(!d->rail || offered.contains(entry.key()));
            entry.value()->setChecked(entry.key() == active);
        }
    };
    connect(workspaces, &QMenu::aboutToShow, this, followRail);
    if (d->rail)
        connect(d->rail, &WorkspaceRail::activeWorkspaceChanged, this, followRail);
    followRail();
    QMenu *theme = view->addMenu(tr("&Theme"));
    theme->setObjectName(QStringLiteral("menuTheme"));
    auto *themes = new QActionGroup(this);
    themes->setExclusive(true);
    d->themeDaylight = addEntry(theme, tr("&Daylight"), QStringLiteral("actionThemeDaylight"), tr("Light theme"));
    d->themeNight = addEntry(theme, tr("&Night"), QStringLiteral("actionThemeNight"), tr("Dark theme"));
    for (QAction *action : {d->themeDaylight, d->themeNight}) {
        action->setCheckable(true);
        themes->addAction(action);
    }
    d->themeDaylight->setChecked(currentTheme() == OstrelTheme::Daylight);
    d->themeNight->setChecked(currentTheme() == OstrelTheme::Night);
    connect(d->themeDaylight, &QAction::triggered, this, [] { setTheme(OstrelTheme::Daylight); });
    connect(d->themeNight, &QAction::triggered, this, [] { setTheme(OstrelTheme::Night); });
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this](OstrelTheme current) {
        d->themeDaylight->setChecked(current == OstrelTheme::Daylight);
        d->themeNight->setChecked(current == OstrelTheme::Night);
    });
    view->addSeparator();
    const struct {
        const char *text;
        const char *name;
        const char *op;
    } zooms[] = {{QT_TR_NOOP("Zoom in"), "actionZoomIn", "zoomIn"},
                 {QT_TR_NOOP("Zoom out"), "actionZoomOut", "zoomOut"},
                 {QT_TR_NOOP("Actual size"), "actionZoomActual", "actual"},
                 {QT_TR_NOOP("Zoom to fit"), "actionZoomFit", "fit"}};
    const QList<QList<QKeySequence>> zoomKeys{{QKeySequence(QKeySequence::ZoomIn), QKeySequence(QStringLiteral("Ctrl+="))},
                                              {QKeySequence(QKeySequence::ZoomOut)},
                                              {QKeySequence(QStringLiteral("Ctrl+0"))},
                                              {QKeySequence(QStringLiteral("Ctrl+9"))}};
    for (int i = 0; i < 4; ++i) {
        const QString op = QString::fromLatin1(zooms[i].op);
        connect(addEntry(view, tr(zooms[i].text), QString::fromLatin1(zooms[i].name), tr("Zoom the canvas"), zoomKeys.at(i)),
                &QAction::triggered, this, [this, op] { sendCanvasZoom(op); });
    }
    view->addSeparator();
    const struct {
        const char *text;
        const char *name;
        const char *key;
    } grids[] = {{QT_TR_NOOP("Show grid"), "actionShowGrid", "canvas/showGrid"},
                 {QT_TR_NOOP("Snap to grid"), "actionSnapToGrid", "canvas/snapToGrid"}};
    for (const auto &grid : grids) {
        const QString key = QString::fromLatin1(grid.key);
        QAction *toggle = addEntry(view, tr(grid.text), QString::fromLatin1(grid.name), tr("Canvas grid"));
        toggle->setCheckable(true);
        toggle->setChecked(shell::kitSettings::value(key, false).toBool());
        connect(toggle, &QAction::toggled, this, [this, key](bool on) {
            shell::kitSettings::setValue(key, on);
            pushCanvasGridSettings();
        });
    }
    connect(addEntry(view, tr("Clear guides"), QStringLiteral("actionClearGuides"), tr("Remove the canvas's guide lines")),
            &QAction::triggered, this, [this] {
                if (d->bridge)
                    d->bridge->postMessage(QStringLiteral("canvasClearGuides"), {});
            });
    view->addSeparator();
    connect(addEntry(view, tr("Reload designer"), QStringLiteral("actionReloadDesigner"), tr("Load the canvas page again"),
                     {QKeySequence(QStringLiteral("Ctrl+R"))}),
            &QAction::triggered, this, &TessanMainWindow::loadDesignerPage);
    view->addSeparator();
    connect(addEntry(view, tr("Reset layout"), QStringLiteral("actionResetLayout"), tr("Put the docks back where they started")),
            &QAction::triggered, this, &TessanMainWindow::resetLayout);
    view->addSeparator();
    // Some desktops have no standard full-screen key; F11 is the one people know.
    QList<QKeySequence> fullScreenKeys = QKeySequence::keyBindings(QKeySequence::FullScreen);
    if (fullScreenKeys.isEmpty())
        fullScreenKeys << QKeySequence(Qt::Key_F11);
    d->fullScreenAction = addEntry(view, tr("Full screen"), QStringLiteral("actionFullScreen"), tr("Show the window full screen"),
                                   fullScreenKeys);
    d->fullScreenAction->setCheckable(true);
    connect(d->fullScreenAction, &QAction::toggled, this, &TessanMainWindow::setFullScreen);

    // Preview
    QMenu *preview = bar->addMenu(tr("&Preview"));
    preview->setObjectName(QStringLiteral("menuPreview"));
    d->previewAction->setText(tr("Preview mode"));
    d->previewAction->setShortcut(QKeySequence(Qt::Key_F5));
    d->previewAction->setStatusTip(tr("Run the open view against live tags"));
    preview->addAction(d->previewAction);
    d->interactionAction->setText(tr("Allow tag writes"));
    d->interactionAction->setStatusTip(tr("Let the preview write tag values on the gateway"));
    preview->addAction(d->interactionAction);

    // Reports
    QMenu *reports = bar->addMenu(tr("&Reports"));
    reports->setObjectName(QStringLiteral("menuReports"));
    later(reports, tr("Render preview"), QStringLiteral("actionRenderPreview"), tr("Preview the open report"),
          {QKeySequence(QStringLiteral("Ctrl+Shift+P"))});
    later(reports, tr("Render report…"), QStringLiteral("actionRenderReport"), tr("Render the open report to a file"),
          {QKeySequence(QStringLiteral("Ctrl+Shift+R"))});

    // Server
    QMenu *server = bar->addMenu(tr("&Server"));
    server->setObjectName(QStringLiteral("menuServer"));
    connect(addEntry(server, tr("Pull from Kestor"), QStringLiteral("actionPull"), tr("Replace the local copy with Kestor's")),
            &QAction::triggered, this, &TessanMainWindow::pullProject);
    // The Source Control panel's own buttons, reachable from the menus too.
    if (d->gitPanel && d->sourceControlDock) {
        connect(addEntry(server, tr("Refresh source control"), QStringLiteral("actionRefreshSourceControl"),
                         tr("Show the Source Control panel with the repository's status")),
                &QAction::triggered, this, [this] {
                    // Showing the panel refreshes it.
                    if (d->sourceControlDock->isVisible())
                        d->gitPanel->refresh();
                    else
                        d->sourceControlDock->show();
                    d->sourceControlDock->raise();
                });
        connect(addEntry(server, tr("History in Vestrin…"), QStringLiteral("actionSourceControlHistory"),
                         tr("Who changed what, restore a screen, undo a commit, branches")),
                &QAction::triggered, d->gitPanel, &GitDockPanel::openHistoryRequested);
        // The message comes first; the panel's Commit button waits for it.
        connect(addEntry(server, tr("Commit changes…"), QStringLiteral("actionCommitSourceControl"),
                         tr("Show the Source Control panel with the commit message field")),
                &QAction::triggered, this, [this] {
                    d->sourceControlDock->show();
                    d->sourceControlDock->raise();
                    auto *message = d->gitPanel->findChild<QPlainTextEdit *>(QStringLiteral("gitCommitMessage"));
                    if (!message)
                        return;
                    message->setFocus(Qt::ShortcutFocusReason);
                    // Scrolled to once the dock just shown has been laid out.
                    QTimer::singleShot(0, message, [this, message] {
                        if (auto *scroll = qobject_cast<QScrollArea *>(d->sourceControlDock->widget()))
                            scroll->ensureWidgetVisible(message, 0, 0);
                    });
                });
        server->addSeparator();
    }
    // The tag browser's header buttons, reachable from the menus too.
    if (d->tagBrowser) {
        QMenu *tags = server->addMenu(tr("&Tags"));
        tags->setObjectName(QStringLiteral("menuTags"));
        tags->menuAction()->setStatusTip(tr("Refresh and add tags and UDT definitions"));
        const struct {
            const char *text;
            const char *name;
            const char *tip;
            const char *button;
        } tagEntries[] = {{QT_TR_NOOP("Refresh tags"), "actionRefreshTags", QT_TR_NOOP("Read the gateway's tags again"),
                           "tagBrowserRefresh"},
                          {QT_TR_NOOP("Add to tags…"), "actionAddToTags",
                           QT_TR_NOOP("Add a tag, a folder or a UDT instance under the selected folder"), "tagBrowserAdd"},
                          {QT_TR_NOOP("Refresh UDT definitions"), "actionRefreshUdts",
                           QT_TR_NOOP("Read the gateway's UDT definitions again"), "udtBrowserRefresh"},
                          {QT_TR_NOOP("New UDT definition…"), "actionNewUdt", QT_TR_NOOP("Add a UDT definition"),
                           "udtBrowserAdd"}};
        QList<std::pair<QAction *, QPointer<QPushButton>>> mirrored;
        for (const auto &entry : tagEntries) {
            QPointer<QPushButton> button = d->tagBrowser->findChild<QPushButton *>(QString::fromLatin1(entry.button));
            if (!button)
                continue;
            QAction *action = addEntry(tags, tr(entry.text), QString::fromLatin1(entry.name), tr(entry.tip));
            connect(action, &QAction::triggered, this, [this, button] {
                if (!button || !button->isEnabled())
                    return;
                showLeftDockTab(QStringLiteral("tags"));
                // A button with a menu opens it, where the arrows and Return take its entries.
                if (button->menu())
                    QTimer::singleShot(0, button, &QPushButton::showMenu);
                else
                    button->click();
            });
            mirrored.append({action, button});
        }
        connect(tags, &QMenu::aboutToShow, this, [mirrored] {
            for (const auto &[action, button] : mirrored)
                action->setEnabled(button && button->isEnabled());
        });
        // The tag browser's row menus, on the rows chosen there.
        tags->addSeparator();
        QMenu *tagRow = tags->addMenu(tr("Selected tag"));
        tagRow->setObjectName(QStringLiteral("menuSelectedTag"));
        tagRow->menuAction()->setStatusTip(tr("What the right-click menu offers for the tag, folder or instance chosen in Tags"));
        QPointer<TagBrowserPanel> browser = d->tagBrowser;
        mirrorRowMenu(tagRow, [browser] { return browser ? browser->currentTagsContextMenu() : nullptr; });
        QMenu *udtRow = tags->addMenu(tr("Selected UDT definition"));
        udtRow->setObjectName(QStringLiteral("menuSelectedUdt"));
        udtRow->menuAction()->setStatusTip(tr("What the right-click menu offers for the UDT definition chosen in Tags"));
        mirrorRowMenu(udtRow, [browser] { return browser ? browser->currentUdtContextMenu() : nullptr; });
        server->addSeparator();
    }
    QAction *signIn = addEntry(server, tr("Sign in again…"), QStringLiteral("actionSignInAgain"),
                               tr("Re-authenticate to refresh an expired Kestor session"));
    signIn->setToolTip(tr("Re-authenticate to refresh an expired Kestor session"));
    connect(signIn, &QAction::triggered, this,
            [this] { reauthenticate(tr("Sign in to refresh your Kestor session.")); });
    later(server, tr("Generate equipment QR label…"), QStringLiteral("actionQrLabel"),
          tr("Make a QR label that opens a view on a phone"));
    server->addSeparator();
    buildAssistantMenu(server);

    // Help
    QMenu *help = bar->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("menuHelp"));
    connect(addEntry(help, tr("Diagnostic console…"), QStringLiteral("actionDiagnosticConsole"),
                     tr("Show the designer's log")),
            &QAction::triggered, this, &TessanMainWindow::showDiagnosticConsole);
    help->addSeparator();
    connect(addEntry(help, tr("Keyboard shortcuts…"), QStringLiteral("actionKeyboardShortcuts"),
                     tr("List every command and its shortcut")),
            &QAction::triggered, this, &TessanMainWindow::showKeyboardShortcuts);
    later(help, tr("Documentation"), QStringLiteral("actionDocumentation"), tr("Open the gateway's manual"));
    later(help, tr("Check for updates…"), QStringLiteral("actionCheckUpdates"), tr("Look for a newer designer"));
    help->addSeparator();
    later(help, tr("About Ostrel Tessan…"), QStringLiteral("actionAbout"), tr("Version and licences"));

    d->undoRouter = new UndoKeyRouter(this, d->undoAction, d->redoAction, this);
    qApp->installEventFilter(d->undoRouter);
    qApp->installEventFilter(new ContextMenuKeyRouter(this, this));
    // From a side dock the edit commands act on the open view and its selection when chosen from
    // the menu; their keys stay with the dock's widgets (Ctrl+A or Delete in a tree is the tree's).
    const auto canvasShown = [this] { return canvasPageShown(); };
    for (QDockWidget *dock : findChildren<QDockWidget *>(Qt::FindDirectChildrenOnly)) {
        const QList<QAction *> kept = QList<QAction *>{d->cutAction,       d->copyAction,      d->pasteAction,
                                                       d->duplicateAction, d->deleteAction,    d->selectAllAction,
                                                       d->deselectAction}
                                      + d->arrangeActions;
        new DockKeysKept(dock, kept, canvasShown, this);
    }
    updateUndoRedoActions();
}

void TessanMainWindow::rebuildRecentProjectsMenu()
{
    QMenu *menu = d->recentMenu;
    menu->clear();
    const QString key = connectionKey();
    const QStringList names = recentProjects(key);
    if (names.isEmpty()) {
        menu->addAction(tr("(No recent projects)"))->setEnabled(false);
    } else {
        for (const QString &name : names) {
            if (name == d->projectName)
                continue;
            // An "&" in a name is shown, not taken for a mnemonic.
            QAction *entry = menu->addAction(ui::withoutMnemonics(name));
            connect(entry, &QAction::triggered, this, [this, name] { switchProject(name); });
        }
    }
    menu->addSeparator();
    QAction *clear = menu->addAction(tr("Clear recent projects"));
    clear->setObjectName(QStringLiteral("actionClearRecentProjects"));
    clear->setStatusTip(tr("Forget the projects opened from this gateway"));
    connect(clear, &QAction::triggered, this, [key] { clearRecentProjects(key); });
}

void TessanMainWindow::triggerUndo(bool redo)
{
    // A field with typing of its own to take back takes it; one with none (its text committed, the
    // row made anew) leaves the command to the step the menu names.
    if (QWidget *field = focusedTextField(); field && fieldHasOwnStep(field, redo)) {
        onTextField(field, [redo](auto *edit) { redo ? edit->redo() : edit->undo(); });
        return;
    }
    // A load or save of the notification settings on its way replaces the copy a step would change.
    if (notificationsBusyInView())
        return;
    QUndoStack *stack = activeUndoStack(redo);
    // Edits still held back behind a timer go into the project first, so a step put back lands on
    // them (and the pipeline editor, with nothing held back, shows what the step put back).
    if (stack == d->scriptUndoStack)
        flushScriptEdits();
    else if (stack == namedQueryUndoStack())
        flushNamedQueryEdits(false, redo);
    else if (stack == d->undoStack)
        flushPipelineEdits();
    if (redo ? stack->canRedo() : stack->canUndo()) {
        // A report's step, taken back or done again from another page, shows the report page.
        if (stack == d->undoStack) {
            const QUndoCommand *step = stack->command(redo ? stack->index() : stack->index() - 1);
            if (step && step->childCount() > 0)
                step = step->child(0);
            if (dynamic_cast<const ReportLayoutCommand *>(step) || dynamic_cast<const ReportEditStep *>(step))
                showPageOfMember(QStringLiteral("reporting"));
        }
        redo ? stack->redo() : stack->undo();
        return;
    }
    setStatus(redo ? tr("Nothing to redo.") : tr("Nothing to undo."));
}

QUndoStack *TessanMainWindow::undoStackForMember(const QString &key) const
{
    if (key == QLatin1String("scripts") || key == QLatin1String("projectScripts"))
        return d->scriptUndoStack;
    if (key == QLatin1String("namedQueries") && namedQueryUndoStack())
        return namedQueryUndoStack();
    return d->undoStack;
}

void TessanMainWindow::showPageOfMember(const QString &key)
{
    const QString workspace = key == QLatin1String("alarmPipelines") ? QStringLiteral("alarm-pipeline")
                              : key == QLatin1String("reporting")    ? QStringLiteral("reporting")
                                                                     : QString();
    const WorkspacePages pages = d->workspacePages.value(workspace);
    if (pages.central && d->centralStack->currentWidget() != pages.central)
        activateWorkspace(workspace);
}

void TessanMainWindow::clearProjectUndoHistories()
{
    for (QUndoStack *stack : {d->undoStack, d->scriptUndoStack, namedQueryUndoStack()})
        if (stack)
            stack->clear();
}

void TessanMainWindow::updateUndoRedoActions()
{
    if (!d->cutAction)
        return;
    QUndoStack *undoStack = activeUndoStack(false);
    QUndoStack *redoStack = activeUndoStack(true);
    // Step texts carry names; an "&" in one is a character, not a mnemonic, and a name of megabytes
    // or many lines is shown cut here, as not every step cuts its own (those that do stay as they are).
    const auto shown = [](const QString &text) {
        const QString plain = ui::withoutMnemonics(text);
        const QString line = plain.section(QLatin1Char('\n'), 0, 0);
        return cutWithEllipsis(line.size() < plain.size() ? line + QStringLiteral("…") : line, 400);
    };
    d->undoAction->setText(undoStack->undoText().isEmpty() ? tr("Undo") : tr("Undo %1").arg(shown(undoStack->undoText())));
    d->redoAction->setText(redoStack->redoText().isEmpty() ? tr("Redo") : tr("Redo %1").arg(shown(redoStack->redoText())));
    // The canvas's own entries have nothing to act on behind the pipeline page.
    const bool canvasItems = !pipelinePageCurrent();
    for (QAction *item : std::as_const(d->canvasOnlyItems))
        item->setVisible(canvasItems);
    // The align commands and canvas tools are the views' toolbar's, hidden with it on the other
    // pages: their submenus would open empty or set a tool for a canvas not shown.
    const bool canvasTools = canvasItems && d->selectTool && d->selectTool->isVisible();
    for (const QString &name : {QStringLiteral("menuAlign"), QStringLiteral("menuCanvasTool")})
        if (auto *submenu = d->editMenu->findChild<QMenu *>(name, Qt::FindDirectChildrenOnly))
            submenu->menuAction()->setVisible(canvasTools);
    const bool replaceable = !notificationsBusyInView();
    // On the pipeline page they are on only with a step to take (a focused field takes its own).
    const bool anyStep = !pipelinePageCurrent() || focusedTextField();
    d->undoAction->setEnabled(replaceable && (anyStep || undoStack->canUndo()));
    d->redoAction->setEnabled(replaceable && (anyStep || redoStack->canRedo()));
    const bool previewing = d->previewAction && d->previewAction->isChecked();
    const bool viewOpen = !d->currentView.isEmpty();
    // The canvas keeps its selection behind the other pages; their keys must not change it.
    const bool canvasShown = viewOpen && canvasPageShown();
    const bool selected = !previewing && canvasShown && !d->selectedComponentId.isEmpty();
    const bool pastable = !previewing && canvasShown && d->clipboard && d->clipboard->isFilled();
    const bool pipeTool = d->selectTool && d->canvasTools && d->canvasTools->checkedAction() &&
                          d->canvasTools->checkedAction() != d->selectTool;
    const bool editable = !previewing && viewOpen;
    d->editKeysReachable = editKeysReachable();
    d->editKeysInTextField = focusedTextField() != nullptr;
    d->editKeysInProperties = propertiesEditCanvas();
    d->editKeysInDock = dockEditsCanvas();
    const bool reachable = canvasKeysReachable();
    // An inherited view is shown read-only: only a text field's own editing goes on; the page
    // answers the keys with its offer to override the view.
    const bool changeable = reachable && (focusedTextField() || !currentViewInherited());
    // What a text field has no counterpart of stays off there, so that its keys reach the field.
    const bool onCanvas = canvasTakesEdits();
    // From the Properties dock or another side dock (a tree, a button) the menu's commands act on
    // the open view and its selection.
    const bool fromDock = d->editKeysInDock;
    const bool fromProperties = (d->editKeysInProperties || fromDock) && !currentViewInherited();
    d->cutAction->setEnabled(selected && (changeable || fromProperties));
    d->copyAction->setEnabled(selected && (reachable || d->editKeysInProperties || fromDock));
    // A text field of the dock has no duplicate of its own, and Duplicate stays off there as beside any field.
    d->duplicateAction->setEnabled(selected && (onCanvas || (fromProperties && !focusedTextField())));
    // The canvas stacks and ungroups several selected components as well as one; grouping takes two or more.
    // From a dock as Duplicate is: a text field has none of them.
    const qsizetype several = !previewing && canvasShown && d->multiSelection ? d->multiSelectionIds.size() : 0;
    for (QAction *action : std::as_const(d->arrangeActions))
        action->setEnabled(arrangeReachesCanvas() && (action == d->groupAction ? several >= 2 : selected || several > 0));
    d->pasteAction->setEnabled(pastable && (changeable || (fromDock && !currentViewInherited())));
    d->deleteAction->setEnabled((selected || several > 0) && !pipeTool && (changeable || fromProperties));
    d->selectAllAction->setEnabled(editable && !pipeTool && (reachable || fromDock));
    d->deselectAction->setEnabled(editable && !pipeTool && (reachable || fromDock));
    if (pipelinePageCurrent())
        applyPipelineEditState();
    if (reportPageCurrent())
        applyReportEditState();
    if (scriptGraphUndoStack())
        applyScriptGraphEditState();
}

bool TessanMainWindow::canvasHasEditFocus() const
{
    return hasEditFocus(d->canvasHost);
}

QWidget *TessanMainWindow::editCommandFocus() const
{
    QWidget *focus = QApplication::focusWidget();
    // Not the active window: the widget it gives the keys back to.
    if (!focus)
        focus = focusWidget();
    // The menu bar worked from the keyboard, or a menu of it, holds the focus meanwhile; the command is for what had it.
    if (qobject_cast<QMenuBar *>(focus) || qobject_cast<QMenu *>(focus))
        focus = d->focusBeforeMenuBar;
    return focus;
}

bool TessanMainWindow::hasEditFocus(const QWidget *area) const
{
    QWidget *focus = editCommandFocus();
    // Nothing focused at all: the canvas is all there is for the command.
    return !focus || (area && (focus == area || area->isAncestorOf(focus)));
}

bool TessanMainWindow::canvasPageShown() const
{
    return d->canvasHost && d->centralStack && d->centralStack->currentWidget() == d->canvasHost;
}

bool TessanMainWindow::propertiesEditCanvas() const
{
    if (!d->propertiesDock || !canvasPageShown())
        return false;
    QWidget *focus = editCommandFocus();
    return focus && d->propertiesDock->isAncestorOf(focus);
}

bool TessanMainWindow::dockEditsCanvas() const
{
    if (!canvasPageShown())
        return false;
    QWidget *focus = editCommandFocus();
    // A text field serves the commands itself; a floating dock is a window of its own.
    if (!focus || focus->window() != this || typingFieldOf(focus, SpinBoxes::Excluded))
        return false;
    for (QWidget *w = focus->parentWidget(); w && w != this; w = w->parentWidget())
        if (qobject_cast<QDockWidget *>(w))
            return true;
    return false;
}

bool TessanMainWindow::editKeysReachable() const
{
    // The page shown decides where the edit keys act: its canvas or graph.
    const QWidget *area = pipelinePageCurrent() ? pipelineGraphView()
                          : reportPageCurrent() ? reportLayoutView()
                          : scriptGraphUndoStack() ? scriptGraphView()
                                                   : d->canvasHost;
    return hasEditFocus(area) || focusedTextField();
}

bool TessanMainWindow::canvasKeysReachable() const
{
    // A text field serves the edit commands itself, from the menu as from its keys.
    return canvasHasEditFocus() || focusedTextField();
}

QWidget *TessanMainWindow::focusedTextField()
{
    return typingFieldOf(QApplication::focusWidget(), SpinBoxes::Excluded);
}

bool TessanMainWindow::canvasTakesEdits() const
{
    // Stacking, grouping and duplicating are the canvas's alone: typed in a text field, even one
    // beside the canvas, the keys belong to the field.
    if (focusedTextField() || !canvasHasEditFocus())
        return false;
    // An inherited view is shown read-only; the page offers to override it instead.
    return !currentViewInherited();
}

bool TessanMainWindow::arrangeReachesCanvas() const
{
    return canvasTakesEdits()
           || ((propertiesEditCanvas() || dockEditsCanvas()) && !focusedTextField() && !currentViewInherited());
}

bool TessanMainWindow::currentViewInherited() const
{
    return !d->currentView.isEmpty() && d->bridge &&
           !inheritedSourceOf(d->currentView, d->bridge->latestProjectScreens()).isEmpty();
}

bool TessanMainWindow::refusedAsInherited(const QString &view)
{
    const QString source = d->bridge ? inheritedSourceOf(view, d->bridge->latestProjectScreens()) : QString();
    if (source.isEmpty())
        return false;
    setStatus(inheritedReadOnlyMessage(view, source));
    return true;
}

void TessanMainWindow::editCut()
{
    if (auto *field = focusedTextField()) {
        onTextField(field, [](auto *edit) { edit->cut(); });
        return;
    }
    if (d->selectedComponentId.isEmpty() || d->currentView.isEmpty() ||
        !(canvasHasEditFocus() || propertiesEditCanvas() || (dockEditsCanvas() && !currentViewInherited())))
        return;
    // Copies: the removal clears the selection these refer to.
    const QString id = d->selectedComponentId;
    const QString view = d->currentView;
    cutComponent(id, view);
}

void TessanMainWindow::editCopy()
{
    if (auto *field = focusedTextField()) {
        onTextField(field, [](auto *edit) { edit->copy(); });
        return;
    }
    if (reportCanvasCommand(QStringLiteral("copy")))
        return;
    if (d->selectedComponentId.isEmpty() || d->currentView.isEmpty() ||
        !(canvasHasEditFocus() || propertiesEditCanvas() || dockEditsCanvas()))
        return;
    d->clipboard->copyComponent(d->selectedComponentId, d->currentView);
}

void TessanMainWindow::editPaste()
{
    if (auto *field = focusedTextField()) {
        onTextField(field, [](auto *edit) { edit->paste(); });
        return;
    }
    if (reportCanvasCommand(QStringLiteral("paste")))
        return;
    if (d->currentView.isEmpty() || !d->clipboard->isFilled() || !(canvasHasEditFocus() || dockEditsCanvas()))
        return;
    // The command is off on an inherited view; one that became inherited since still gets no silent no-op.
    if (refusedAsInherited(d->currentView))
        return;
    const CanvasStepsSavedAtOnce saved(d->bridge, d->undoStack);
    d->clipboard->paste(d->currentView);
}

void TessanMainWindow::editDuplicate()
{
    const bool fromProperties = (propertiesEditCanvas() || dockEditsCanvas()) && !currentViewInherited();
    if (focusedTextField() || pipelineEditCommand(QStringLiteral("duplicate")) ||
        scriptGraphCommand(QStringLiteral("duplicate")) || reportCanvasCommand(QStringLiteral("duplicate")) ||
        d->selectedComponentId.isEmpty() || d->currentView.isEmpty() || !(canvasTakesEdits() || fromProperties))
        return;
    d->clipboard->copyComponent(d->selectedComponentId, d->currentView);
    const CanvasStepsSavedAtOnce saved(d->bridge, d->undoStack);
    d->clipboard->paste(d->currentView);
}

void TessanMainWindow::editDelete()
{
    if (QWidget *field = focusedTextField()) {
        if (auto *line = qobject_cast<QLineEdit *>(field))
            line->del();
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(field))
            plain->textCursor().deleteChar();
        else if (auto *rich = qobject_cast<QTextEdit *>(field))
            rich->textCursor().deleteChar();
        return;
    }
    if (pipelineEditCommand(QStringLiteral("delete")) || reportCanvasCommand(QStringLiteral("delete")) ||
        scriptGraphCommand(QStringLiteral("delete")))
        return;
    if (!canvasHasEditFocus() && !propertiesEditCanvas() && !(dockEditsCanvas() && !currentViewInherited()))
        return;
    // Several selected go in one edit of the canvas, one undo step, without a question per component.
    if (d->multiSelection && !d->multiSelectionIds.isEmpty() && !d->currentView.isEmpty()) {
        if (!d->previewAction->isChecked())
            d->bridge->postMessage(QStringLiteral("deleteSelection"), {});
        return;
    }
    confirmDeleteComponent(d->selectedComponentId, d->currentView);
}

void TessanMainWindow::resetLayout()
{
    restoreState(d->defaultState, kStateVersion);
    d->railToolbar->show();
    updateSideDocksForWorkspace();
}

void TessanMainWindow::showDiagnosticConsole()
{
    if (!d->console)
        d->console = new DiagnosticConsoleDialog(this);
    d->console->show();
    d->console->raise();
    d->console->activateWindow();
}

void TessanMainWindow::showKeyboardShortcuts()
{
    auto *dialog = new KeyboardShortcutsDialog(menuBar(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void TessanMainWindow::openPreferences()
{
    auto *dialog = new TessanPreferencesDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace ostrel::tessan

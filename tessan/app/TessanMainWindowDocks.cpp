// The dock shell: the workspace rail, the Project dock with its three left
// pages, the Components and Properties docks, the assistant's docks, and which
// side pages belong to which workspace.
#include "app/TessanMainWindowMembers.h"

#include "app/ParkedTabStops.h"
#include "app/ProjectEditCommand.h"
#include "app/TabStopsInLayoutOrder.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "browser/ProblemsPanel.h"
#include "model/ScreenEditCommands.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WorkspaceDefinitions.h"

#include <QDebug>
#include <QDockWidget>
#include <QLayout>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {


// The window becomes the dock's parent, but the dock has no place until addDockWidget is called.
// Without content it stays empty until the caller gives it a widget, which lets a page be built
// inside the dock first. The object name is the key under which Qt's saveState and restoreState
// find a dock, so it has to stay unique and unchanged.
QDockWidget *makeDock(QMainWindow *window, const QString &objectName, const QString &title,
                      Qt::DockWidgetAreas areas, QWidget *content = nullptr)
{
    auto *dock = new QDockWidget(title, window);
    dock->setObjectName(objectName);
    dock->setAllowedAreas(areas);
    if (content)
        dock->setWidget(content);
    return dock;
}

// A side dock's least height is that of the page it shows, not the tallest of all its
// pages: another workspace's form would keep the column from giving room to the dock beside it.
// The central stack's least size likewise: a hidden editor would make the window wider than a laptop screen.
void fitToShownPage(QStackedWidget *stack, Qt::Orientations orientations = Qt::Vertical)
{
    // Works by size policy: a page marked Ignored no longer counts with its size hint in the
    // stack's layout, so the shown page alone decides. An explicit minimum size set on a hidden
    // page still counts.
    bool changed = false;
    for (int i = 0; i < stack->count(); ++i) {
        QWidget *page = stack->widget(i);
        const bool shown = page == stack->currentWidget();
        QSizePolicy policy = page->sizePolicy();
        const auto fit = [page, shown](const char *own, QSizePolicy::Policy now) {
            // The page's own policy is noted once, the first time the page is seen. Noting it on
            // later passes would store the Ignored set here and lose the original. For example, a
            // hidden Preferred page stores 5 and becomes Ignored; once shown, it gets the 5 back.
            // A policy the page sets for itself after that first pass is overwritten.
            if (!page->property(own).isValid())
                page->setProperty(own, int(now));
            return shown ? QSizePolicy::Policy(page->property(own).toInt()) : QSizePolicy::Ignored;
        };
        if (orientations & Qt::Vertical)
            policy.setVerticalPolicy(fit("ostrelOwnVerticalPolicy", policy.verticalPolicy()));
        if (orientations & Qt::Horizontal)
            policy.setHorizontalPolicy(fit("ostrelOwnHorizontalPolicy", policy.horizontalPolicy()));
        if (policy != page->sizePolicy()) {
            page->setSizePolicy(policy);
            changed = true;
        }
    }
    // A hidden page's new policy tells no layout: the stack does, before the docks shown next ask it.
    if (changed)
        stack->updateGeometry();
}

// How many components in a screen's tree embed the view of that name.
int embedsOf(const QVariantMap &component, const QString &view)
{
    // The component itself counts as 1 or 0, then its whole subtree is added. A root holding two
    // embeds of the view, one in a nested container, gives 2; an empty map gives 0.
    int count = component.value(QStringLiteral("type")).toString() == QLatin1String("embedded-view")
                    && component.value(QStringLiteral("props")).toMap().value(QStringLiteral("viewName")).toString() == view;
    for (const QVariant &child : component.value(QStringLiteral("children")).toList())
        count += embedsOf(child.toMap(), view);
    return count;
}

} // namespace

QWidget *TessanMainWindow::placeholderPage(const QString &title, const QString &detail)
{
    return ui::emptyState(title, detail, this);
}

// Needs d->centralStack and d->rail to exist already, and registers the editors by the pointers
// they have at this moment. The order inside matters too: stacks before panels, docks before they
// are split or tabbed, and pages before the first sync of the rail.
void TessanMainWindow::buildDockShell()
{
    // Every canvas edit the bridge reports is one undo step.
    d->undoStack = new QUndoStack(this);
    connect(d->bridge, &TessanBridge::screenSnapshotMutated, this,
            [this](const QString &screen, const QVariantMap &before, const QVariantMap &after) {
                // Taking the note out and leaving an empty one makes it serve a single mutation.
                // Whatever that mutation turns out to be, a later edit cannot be folded by the
                // same note.
                const auto fold = std::exchange(d->linkedViewInsert, {});
                const QString root = QStringLiteral("root");
                // Folding needs the noted step to be the newest on the stack with nothing undone,
                // and this edit to add an embed of the noted view to the noted screen. The pointer
                // is compared with the stack's live top command before it is used. Comparing
                // counts, say 1 before and 2 after, tells an added embed from an edit that merely
                // touches a screen already holding one.
                if (fold.step && screen == fold.screen && d->undoStack->index() == d->undoStack->count()
                    && d->undoStack->command(d->undoStack->count() - 1) == fold.step
                    && embedsOf(after.value(root).toMap(), fold.view) > embedsOf(before.value(root).toMap(), fold.view)) {
                    // The embed joins the step already on the stack and nothing is pushed, so the
                    // user undoes the view and its embed together.
                    fold.step->extendToCurrent();
                    // The view went to the gateway at once; its embed goes the same way, as the
                    // step's undo and redo carry both.
                    d->bridge->saveProjectScreens();
                    return;
                }
                auto *step = new CanvasScreenEditCommand(d->bridge, screen, before, after);
                // The note may name a view without carrying a step. Then there is nothing to
                // extend, so the embed becomes a step of its own that is still saved at once.
                const bool embedOfALinkedInsert = !fold.step && !fold.view.isEmpty() && screen == fold.screen
                    && embedsOf(after.value(root).toMap(), fold.view) > embedsOf(before.value(root).toMap(), fold.view);
                // Has to come before push, because QUndoStack runs a command's redo as it is
                // pushed.
                step->setSavesAtOnce(embedOfALinkedInsert);
                d->undoStack->push(step);
                if (embedOfALinkedInsert)
                    d->bridge->saveProjectScreens();
            });
    // Any push, undo or redo that moves the index drops the pending note, so an embed made after
    // other work becomes an ordinary step.
    connect(d->undoStack, &QUndoStack::indexChanged, this, [this] { d->linkedViewInsert = {}; });
    d->scriptUndoStack = new QUndoStack(this);
    d->scriptUndoStack->setObjectName(QStringLiteral("scriptUndoStack"));

    // The side docks and their stacks come first, so that the panels are made in their places:
    // a built panel moved under another parent has its style rules resolved again.
    d->projectDock = makeDock(this, QStringLiteral("dockProjectPanel"), tr("Project"), Qt::LeftDockWidgetArea);
    auto *left = new QWidget(d->projectDock);
    d->leftStack = new QStackedWidget(left);
    d->leftStack->setObjectName(QStringLiteral("leftDockPages"));
    d->componentsDock = makeDock(this, QStringLiteral("dockComponents"), tr("Components"),
                                 Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    d->componentsStack = new QStackedWidget(d->componentsDock);
    d->propertiesDock = makeDock(this, QStringLiteral("dockProperties"), tr("Properties"),
                                 Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    d->propertiesStack = new QStackedWidget(d->propertiesDock);

    // The panels of the other designer subsystems take these places when they exist.
    QWidget *palette = buildPalette();
    QWidget *inspector = buildInspector();
    QWidget *projectBrowser = buildProjectBrowser();
    QWidget *tagBrowser = buildTagBrowser();
    QWidget *problems = buildProblemsPanel();

    // Starting a running QTimer restarts its wait, so with single-shot timers a burst of edits
    // ends in one timeout. The two save timers get no interval here: the code that starts them has
    // to pass the delay, as a bare start() would wait 0 ms.
    d->pipelineSaveTimer = new QTimer(this);
    d->pipelineSaveTimer->setSingleShot(true);
    d->namedQuerySaveTimer = new QTimer(this);
    d->namedQuerySaveTimer->setSingleShot(true);
    d->problemsTimer = new QTimer(this);
    d->problemsTimer->setObjectName(QStringLiteral("problemsValidationTimer"));
    d->problemsTimer->setSingleShot(true);
    d->problemsTimer->setInterval(kProblemsDelayMs);

    d->leftTabs = new LeftDockTabBar(left);
    d->leftTabs->setObjectName(QStringLiteral("leftDockTabs"));
    // These keys are what showLeftDockTab looks up when the tab bar reports a tab. A key missing
    // from this map is ignored there, so a new page needs an entry here as well as a place in the
    // stack.
    d->leftPages.insert(QStringLiteral("views"), projectBrowser);
    d->leftPages.insert(QStringLiteral("tags"), tagBrowser);
    d->leftPages.insert(QStringLiteral("problems"), problems);
    d->leftStack->addWidget(projectBrowser);
    d->leftStack->addWidget(tagBrowser);
    d->leftStack->addWidget(problems);
    d->leftStack->setCurrentWidget(projectBrowser);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    // Stretch 0 keeps the tab bar at its own height and stretch 1 gives the pages the rest.
    leftLayout->addWidget(d->leftTabs, 0);
    leftLayout->addWidget(d->leftStack, 1);

    d->railToolbar = new QToolBar(tr("Workspaces"), this);
    d->railToolbar->setObjectName(QStringLiteral("toolbarWorkspaceRail"));
    d->railToolbar->setAllowedAreas(Qt::LeftToolBarArea);
    d->railToolbar->setMovable(false);
    d->railToolbar->setFloatable(false);
    d->railToolbar->setContentsMargins(0, 0, 0, 0);
    // The toolbar's inner layout has margins of its own, taken from the style, so clearing the
    // widget's margins alone would leave a gap around the rail.
    d->railToolbar->layout()->setContentsMargins(0, 0, 0, 0);
    d->railToolbar->addWidget(d->rail);
    addToolBar(Qt::LeftToolBarArea, d->railToolbar);

    d->projectDock->setWidget(left);
    // Closable alone means the dock can be neither dragged nor floated. The empty title bar widget
    // below removes the visible title and its close button, while the closable feature keeps the
    // dock's toggle action enabled.
    d->projectDock->setFeatures(QDockWidget::DockWidgetClosable);
    d->projectDock->setTitleBarWidget(new QWidget(d->projectDock));
    d->projectDock->setMinimumWidth(220);
    addDockWidget(Qt::LeftDockWidgetArea, d->projectDock);
    resizeDocks({d->projectDock}, {250}, Qt::Horizontal);
    connect(d->leftTabs, &LeftDockTabBar::tabActivated, this, &TessanMainWindow::showLeftDockTab);

    d->componentsStack->addWidget(palette);
    d->componentsDock->setWidget(d->componentsStack);
    addDockWidget(Qt::RightDockWidgetArea, d->componentsDock);
    d->propertiesStack->addWidget(inspector);
    d->propertiesDock->setWidget(d->propertiesStack);
    d->propertiesDock->setMinimumWidth(340);
    // Each change of page hands the height over to the new one. Width is left alone, as the dock
    // has a fixed minimum of its own.
    connect(d->propertiesStack, &QStackedWidget::currentChanged, d->propertiesStack,
            [stack = d->propertiesStack] { fitToShownPage(stack); });
    addDockWidget(Qt::RightDockWidgetArea, d->propertiesDock);

    // Must run before the tabbing below, which places the proposals dock on d->sourceControlDock.
    buildSourceControlDock();
    // The assistant's docks keep their places.
    const Qt::DockWidgetAreas sideOrBottom = Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea;
    // A proposal's detail with its decision buttons is taller than a laptop screen leaves the
    // dock: the panel scrolls inside it rather than making the window taller than the screen.
    auto *proposalsScroll = new QScrollArea(this);
    proposalsScroll->setObjectName(QStringLiteral("proposalsDockScroll"));
    proposalsScroll->setFrameShape(QFrame::NoFrame);
    proposalsScroll->setWidgetResizable(true);
    proposalsScroll->setFocusPolicy(Qt::NoFocus);
    // Keeps about three lines of text in view however small the dock gets; with a font height of
    // 17 that is 51 pixels.
    proposalsScroll->setMinimumHeight(3 * proposalsScroll->fontMetrics().height());
    proposalsScroll->setWidget(buildProposalsPanel());
    d->proposalsDock =
        makeDock(this, QStringLiteral("dockOndiraProposals"), proposalsDockTitle(0), sideOrBottom, proposalsScroll);
    addDockWidget(Qt::BottomDockWidgetArea, d->proposalsDock);
    d->proposalsDock->hide();
    d->assistantDock = makeDock(this, QStringLiteral("dockOndira"), tr("Ondira"), sideOrBottom, buildOndiraPanel());
    addDockWidget(Qt::RightDockWidgetArea, d->assistantDock);
    d->assistantDock->hide();

    registerWorkspacePages(kHallixWorkspace, d->canvasHost, palette, inspector);
    registerWorkspacePages(QStringLiteral("alarm-pipeline"), d->pipelineEditor, nullptr, nullptr);
    registerWorkspacePages(QStringLiteral("reporting"), d->reportEditor, nullptr, nullptr);
    registerWorkspacePages(QStringLiteral("scripting"), d->scriptEditor, nullptr, nullptr);
    registerWorkspacePages(QStringLiteral("named-queries"), d->namedQueryEditor, nullptr, nullptr);
    registerWorkspacePages(QStringLiteral("twilio"), d->notificationEditor, nullptr, nullptr);

    // The split has to come before the tabbing: once the components dock is in a tab group, Qt
    // would add the properties dock as another tab instead of placing it below.
    splitDockWidget(d->componentsDock, d->propertiesDock, Qt::Vertical);
    resizeDocks({d->componentsDock, d->propertiesDock}, {340, 560}, Qt::Vertical);
    tabifyDockWidget(d->componentsDock, d->assistantDock);
    tabifyDockWidget(d->sourceControlDock, d->proposalsDock);
    // Brings the components tab to the front of the group it now shares with the assistant.
    d->componentsDock->raise();
    new ParkedTabStops(this);
    auto *ordered = new TabStopsInLayoutOrder(this);
    ordered->keep(inspector->findChild<QWidget *>(QStringLiteral("inspectorColumn")),
                  inspector->findChild<QWidget *>(QStringLiteral("inspectorFilter")));
    // Showing a dock that shares a tab group does not bring it to the front, so it could open
    // behind its neighbour.
    for (QDockWidget *dock : {d->assistantDock, d->proposalsDock, d->sourceControlDock})
        connect(dock, &QDockWidget::visibilityChanged, dock, [dock](bool visible) {
            if (visible)
                dock->raise();
        });

    connect(d->centralStack, &QStackedWidget::currentChanged, this, [this] {
        fitToShownPage(d->centralStack, Qt::Horizontal | Qt::Vertical);
        updateSideDocksForWorkspace();
        syncWorkspaceFromCentralPage();
    });
    // The signal above reports changes only, so the page that is already current is handled by
    // hand once.
    fitToShownPage(d->centralStack, Qt::Horizontal | Qt::Vertical);
    syncWorkspaceFromCentralPage();
    wireAssistantDocks();
}

void TessanMainWindow::registerWorkspacePages(const QString &id, QWidget *central, QWidget *components,
                                              QWidget *properties)
{
    // Registering an id again replaces its earlier entry. The central pointer is what
    // updateSideDocksForWorkspace compares with the current page; a null page means the workspace
    // brings none for that dock.
    d->workspacePages.insert(id, WorkspacePages{central, components, properties});
}

void TessanMainWindow::showLeftDockTab(const QString &key)
{
    // Does nothing for an unknown key or before the shell is built.
    if (!d->leftTabs || !d->leftStack || !d->leftPages.contains(key))
        return;
    d->leftTabs->setCurrentTab(key);
    d->leftStack->setCurrentWidget(d->leftPages.value(key));
    refreshBreadcrumb();
    // Remembers the tab for each workspace separately. With no active workspace there is no key to
    // store it under, so the choice is not recorded.
    if (d->rail && !d->rail->activeWorkspace().isEmpty())
        d->lastLeftTab.insert(d->rail->activeWorkspace(), key);
    // isHidden asks whether the dock itself was hidden. It stays false while only the main window
    // is not yet on screen, so picking a tab during start-up does not count as reopening a closed
    // dock.
    if (d->projectDock && d->projectDock->isHidden())
        d->projectDock->show();
    if (key == QLatin1String("problems") && d->problemsPanel)
        d->problemsPanel->focusProblemsTab();
}

void TessanMainWindow::updateSideDocksForWorkspace()
{
    if (!d->componentsDock || !d->propertiesDock)
        return;
    QWidget *current = d->centralStack->currentWidget();
    // Docks are shown unless a definition says otherwise, which covers a central page that was
    // never registered and an id with no definition.
    bool visible = true;
    for (auto it = d->workspacePages.cbegin(); it != d->workspacePages.cend(); ++it) {
        if (current && it.value().central == current) {
            if (const WorkspaceDefinition *definition = findWorkspace(it.key()))
                visible = definition->sideDocks;
            break;
        }
    }
    // Both docks are set outright on each change of central page, so one closed by hand reappears
    // when the next workspace has side docks.
    d->componentsDock->setVisible(visible);
    d->propertiesDock->setVisible(visible);
    // The editors have added their pages by now.
    fitToShownPage(d->propertiesStack);
}

void TessanMainWindow::syncWorkspaceFromCentralPage()
{
    QWidget *current = d->centralStack->currentWidget();
    // Module 0 covers each page not named below, the canvas among them. The numbers must agree
    // with moduleCode in the workspace definitions, since the rail entry is found through them.
    int module = 0;
    if (current == d->pageConfigPage)
        module = 1;
    else if (current && current == d->scriptEditor)
        module = 2;
    else if (current && current == d->pipelineEditor)
        module = 3;
    else if (current && current == d->reportEditor)
        module = 4;
    else if (current && current == d->namedQueryEditor)
        module = 5;
    else if (current && current == d->notificationEditor)
        module = 6;
    setActiveModule(module);
    updateUndoRedoActions();
    if (!d->rail)
        return;
    // Falls back to the first workspace when no definition has the module's code, so the list must
    // not be empty. The loop runs to the end: if two definitions shared a code, the last would
    // win. With the script editor in front, module is 2 and the definition with moduleCode 2 gives
    // the id.
    QString id = workspaceDefinitions().first().id;
    for (const WorkspaceDefinition &definition : workspaceDefinitions())
        if (definition.moduleCode == module)
            id = definition.id;
    d->rail->setActiveWorkspace(id);
    d->rail->update();
}

} // namespace ostrel::tessan

// Workspaces: what activating one shows, which ones the gateway and this build
// offer, the breadcrumb, the capabilities of the signed-in user and the
// context the assistant is given.
#include "app/TessanMainWindowMembers.h"

#include "app/TessanMainWindowScriptState.h"
#include "app/WindowRules.h"
#include "namedqueries/NamedQueryEditorWidget.h"
#include "scripting/ScriptEditorWidget.h"
#include "tags/TagBrowserPanel.h"
#include "ui/sourcecontrol/GitDockPanel.h"

#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/WorkspaceDefinitions.h"

#include <QAction>
#include <QDockWidget>
#include <QDebug>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>

namespace ostrel::tessan {

// Moves the three stacks (centre, components, properties) to the pages of id, then tells the rail.
// The work on chrome, breadcrumb and left dock is in onActiveWorkspaceChanged, not here.
void TessanMainWindow::activateWorkspace(const QString &id)
{
    if (id == kHallixWorkspace) {
        // Activating this workspace again while its canvas is in front leads back to the page
        // configuration. Coming from any other page, the stack is simply switched to it.
        if (d->centralStack->currentWidget() == d->canvasHost)
            showPageConfiguration();
        else
            d->centralStack->setCurrentWidget(d->pageConfigPage);
    } else {
        // The other workspaces show their editor; a workspace without one in this build is never offered.
        const WorkspacePages pages = d->workspacePages.value(id);
        if (pages.central)
            d->centralStack->setCurrentWidget(pages.central);
    }
    // An unregistered id is only logged: both docks keep the pages they had, and the rail is still
    // moved to id below.
    if (!d->workspacePages.contains(id)) {
        qWarning().noquote() << QStringLiteral("[TessanMainWindow] No WorkspacePages registered for workspace") << id
                             << QStringLiteral("-- Components/Properties dock content will not switch for it.");
    } else {
        const WorkspacePages pages = d->workspacePages.value(id);
        // A null page means the workspace brings none for that dock, so the stack stays on the
        // previous workspace's page instead of going blank.
        if (pages.components)
            d->componentsStack->setCurrentWidget(pages.components);
        if (pages.properties)
            d->propertiesStack->setCurrentWidget(pages.properties);
    }
    if (d->rail)
        d->rail->setActiveWorkspace(id);
}

// The chrome is set first, so that the left tab bar already has its workspace id when a tab is
// picked. A workspace with no remembered tab starts on "views".
void TessanMainWindow::onActiveWorkspaceChanged(const QString &id)
{
    showBrowserWorkspace(id);
    applyWorkspaceChrome(id);
    showLeftDockTab(d->lastLeftTab.value(id, QStringLiteral("views")));
    syncModeSwitch();
}

void TessanMainWindow::applyWorkspaceChrome(const QString &id)
{
    if (d->leftTabs)
        d->leftTabs->setWorkspaceId(id);
    // Walks the actions of all workspaces, not just the entered one, because those of the
    // workspace being left have to be hidden. An action belongs under one workspace only: listed
    // under two, it would keep the state set by the later one.
    for (auto it = d->toolbarActionsByWorkspace.cbegin(); it != d->toolbarActionsByWorkspace.cend(); ++it)
        for (QAction *action : it.value())
            action->setVisible(it.key() == id);
    if (id == kHallixWorkspace) {
        // These two depend on more than the workspace, so they come after the loop, which would
        // otherwise overrule them. With a pipe tool checked but a view that isn't coordinate, for
        // example, the pipe kind stays hidden.
        d->roleChooserAction->setVisible(d->previewAction->isChecked());
        const bool pipeTool = d->pipeEditTool->isChecked() || d->pipeMoveTool->isChecked();
        d->pipeKindAction->setVisible(pipeTool && currentViewIsCoordinate());
    }
    refreshBreadcrumb();
}

void TessanMainWindow::refreshBreadcrumb()
{
    if (!d->breadcrumb)
        return;
    const QString id = d->rail && !d->rail->activeWorkspace().isEmpty() ? d->rail->activeWorkspace() : kHallixWorkspace;
    const WorkspaceDefinition *definition = findWorkspace(id);
    // An unknown id falls back to the first definition. The pointer is used to the end of the
    // method, so the list has to be non-empty and outlive this call.
    if (!definition)
        definition = &workspaceDefinitions().first();
    QList<BreadcrumbSegment> segments{
        {QStringLiteral("project"), d->projectName.isEmpty() ? tr("No project") : d->projectName},
        {QStringLiteral("workspace"), definition->label},
        {QStringLiteral("category"), definition->pluralNoun}};
    const bool viewShown = definition->id == kHallixWorkspace && !d->currentView.isEmpty();
    // The view segment has an empty id, which matches no branch in onBreadcrumbSegmentActivated,
    // so activating it does nothing.
    if (viewShown)
        segments.append({QString(), d->currentView});
    d->breadcrumb->setSegments(segments);
    d->breadcrumb->setCanvasSize(viewShown ? d->canvasRootSize : QSize());
}

void TessanMainWindow::onBreadcrumbSegmentActivated(const QString &segmentId)
{
    if (segmentId == QLatin1String("project")) {
        onOpenProjectRequested();
    } else if (segmentId == QLatin1String("workspace")) {
        // Runs activateWorkspace for the workspace already active, which brings its editor back to
        // the front after another page covered it.
        if (d->rail && !d->rail->activeWorkspace().isEmpty())
            activateWorkspace(d->rail->activeWorkspace());
    } else if (segmentId == QLatin1String("category")) {
        showLeftDockTab(QStringLiteral("views"));
        if (d->rail && d->rail->activeWorkspace() == kHallixWorkspace)
            showPageConfiguration();
    }
}

void TessanMainWindow::applyWorkspaceAvailability()
{
    if (!d->rail)
        return;
    QList<WorkspaceRailItem> offered;
    QSet<QString> unavailable;
    for (const WorkspaceDefinition &definition : workspaceDefinitions()) {
        // Counts as installed until the list is loaded, and also afterwards when no entry has this
        // id. Only an explicit entry can take a workspace away.
        bool installed = true;
        if (d->workspaces.loaded)
            for (const WorkspaceEntry &entry : std::as_const(d->workspaces.entries))
                if (entry.id == definition.id)
                    installed = entry.installed;
        // A workspace whose editor this build lacks is not offered either.
        const bool hasPage = definition.id == kHallixWorkspace || d->workspacePages.value(definition.id).central;
        // The Hallix workspace is exempt from the page test because activateWorkspace shows it
        // through canvasHost and pageConfigPage, not through a registered central page.
        if (installed && hasPage)
            offered.append({definition.id, definition.label, definition.iconResource});
        else
            unavailable.insert(definition.id);
    }
    d->rail->setWorkspaces(offered);
    if (d->modeSwitch) {
        const QString reason = tr("Not available in this installation.");
        const bool hallix = !unavailable.contains(kHallixWorkspace);
        const bool scripting = !unavailable.contains(QStringLiteral("scripting"));
        // Segments 0 and 1 both stand or fall with the Hallix workspace, segment 2 with scripting.
        // An enabled segment gets an empty reason, which replaces one given earlier.
        d->modeSwitch->setSegmentEnabled(0, hallix, hallix ? QString() : reason);
        d->modeSwitch->setSegmentEnabled(1, hallix, hallix ? QString() : reason);
        d->modeSwitch->setSegmentEnabled(2, scripting, scripting ? QString() : reason);
    }
    const QString current = d->rail->activeWorkspace();
    // Moves away only when nothing is active or the active workspace was just withdrawn. If
    // scripting is active and its entry says not installed, Hallix takes over, or the first one
    // offered if Hallix is missing too. With nothing offered, the active workspace is left alone.
    if ((current.isEmpty() || unavailable.contains(current)) && !offered.isEmpty()) {
        const bool hallixOffered = !unavailable.contains(kHallixWorkspace);
        activateWorkspace(hallixOffered ? kHallixWorkspace : offered.first().id);
    }
}

QJsonObject TessanMainWindow::assistantContext() const
{
    const QString workspace = d->rail ? d->rail->activeWorkspace() : QString();
    QString resource;
    QString selection;
    // Workspaces without a branch here, or whose editor does not exist, send their id with an
    // empty resource and selection.
    if (workspace == kHallixWorkspace) {
        resource = d->currentView;
        if (!d->selectedComponentId.isEmpty())
            selection = tr("component %1").arg(d->selectedComponentId);
    } else if (workspace == kScriptingWorkspace && d->scriptEditors && d->scriptEditors->scripts) {
        resource = d->scriptEditors->scripts->shownName();
        // QTextCursor::selectedText separates lines with U+2029 instead of a newline. Without the
        // replacement, a selection of two lines would reach the assistant as one line with an odd
        // character in it.
        selection = d->scriptEditors->scripts->textEditor()->textCursor().selectedText().replace(QChar::ParagraphSeparator,
                                                                                                  u'\n');
    } else if (workspace == QLatin1String("named-queries") && d->scriptEditors && d->scriptEditors->namedQueries) {
        resource = d->scriptEditors->namedQueries->currentQueryName();
        selection = d->scriptEditors->namedQueries->selectedSqlText().replace(QChar::ParagraphSeparator, u'\n');
    }
    return makeAssistantContext(workspace, resource, selection);
}

void TessanMainWindow::applyCapabilities()
{
    // Its tag editors allow what these allow; the token change it heard of came with the last ones.
    if (d->tagBrowser)
        d->tagBrowser->setCapabilities(d->capabilities.names, d->capabilities.hasCapsClaim);
    if (d->gitPanel)
        d->gitPanel->setCanCommit(d->capabilities.grants(QStringLiteral("SourceControl")));
    applyAssistantCapabilities();
}

} // namespace ostrel::tessan

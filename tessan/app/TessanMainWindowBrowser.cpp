// The project browser and the problems panel in the Project dock: the browser
// rebuilt when the project's structure changes and kept on the open view and
// selection, its requests carried out by the window's commands and the module
// editors; the problems run's answer shown, and its rows leading to their place.
#include "app/TessanMainWindowMembers.h"
#include "app/TessanMainWindowScriptState.h"

#include "app/CanvasStepsSavedAtOnce.h"
#include "app/ProjectEditCommand.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "browser/ProblemsPanel.h"
#include "browser/ProjectBrowserPanel.h"
#include "model/JsonFiles.h"
#include "model/PageModelEntries.h"
#include "model/ProblemsValidation.h"
#include "model/StoredNameFold.h"
#include "model/TessanClipboardManager.h"
#include "namedqueries/NamedQueryEditorWidget.h"
#include "ostrel/net/GatewayReplies.h"
#include "pipelines/PipelineEditorWidget.h"
#include "reports/ReportEditorRules.h"
#include "reports/ReportEditorWidget.h"
#include "scriptgraph/NodeScriptPanel.h"
#include "scriptgraph/ScriptGraphEditorWidget.h"
#include "scripting/ScriptEditorWidget.h"
#include "scripting/ScriptTriggerPanel.h"

#include "ostrel/net/GatewayReplies.h"

#include <QAction>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

namespace ostrel::tessan {

namespace {

using ResourceKind = resourceportability::ResourceKind;

// A named entry of a section's list renamed, or removed when `newName` is empty; false when
// the entry is missing or another entry's name `clashes` with the new one.
bool editNamedEntry(QJsonObject &section, const QString &listKey, const QString &oldName, const QString &newName,
                    bool (*clashes)(const QString &held, const QString &wanted))
{
    // The array is a copy, and the edits below touch only that copy. A false return therefore
    // leaves the caller's section exactly as it was.
    QJsonArray list = section.value(listKey).toArray();
    qsizetype found = -1;
    // The scan runs to the end even after the entry is found, since a clash may sit behind it.
    // With entries A, B and C, renaming A to C sets found to 0, passes B and returns false at C.
    // Should two entries hold the old name, the last one is taken.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString name = list.at(i).toObject().value(QStringLiteral("name")).toString();
        // This test comes before the clash test, so the entry being renamed is never compared with
        // its own new name. A change of letter case alone gets through, even when the clash rule
        // ignores case.
        if (name == oldName)
            found = i;
        else if (!newName.isEmpty() && clashes(name, newName))
            return false;
    }
    if (found < 0)
        return false;
    // An empty new name means removal. The scan skipped the clash test for it, so only a missing
    // entry can make a removal fail.
    if (newName.isEmpty()) {
        list.removeAt(found);
    } else {
        // The entry is changed in a copy and put back at the same index, so it keeps its place in
        // the list and its other members, the id among them.
        QJsonObject entry = list.at(found).toObject();
        entry.insert(QStringLiteral("name"), newName);
        list.replace(found, entry);
    }
    section.insert(listKey, list);
    return true;
}

} // namespace

ProjectBrowserPanel *TessanMainWindow::projectBrowser() const
{
    return d->projectBrowser;
}

ProblemsPanel *TessanMainWindow::problemsPanel() const
{
    return d->problemsPanel;
}

// Only makes the panel. Its signals lead nowhere until wireProjectBrowser runs, and that returns
// at once if it is called before this.
QWidget *TessanMainWindow::buildProjectBrowser()
{
    d->projectBrowser = new ProjectBrowserPanel(this);
    return d->projectBrowser;
}

QWidget *TessanMainWindow::buildProblemsPanel()
{
    d->problemsPanel = new ProblemsPanel(d->leftStack);
    return d->problemsPanel;
}

// Without rebuild only the selection moves. With it the tree is filled again first, because a
// selection made before populate would point into the old rows.
void TessanMainWindow::syncProjectBrowser(bool rebuild)
{
    ProjectBrowserPanel *browser = d->projectBrowser;
    if (!browser || !d->bridge)
        return;
    if (rebuild)
        browser->populate(d->bridge->latestProjectScreens(), d->projectName);
    // A component is selected only together with the view it sits in. Otherwise the open view is
    // passed on, which is an empty name while the page configuration is shown, as
    // showPageConfiguration clears it.
    if (!d->selectedComponentId.isEmpty() && !d->currentView.isEmpty())
        browser->selectComponent(d->selectedComponentId, d->currentView);
    else
        browser->selectScreen(d->currentView);
}

void TessanMainWindow::showBrowserWorkspace(const QString &id)
{
    if (!d->projectBrowser)
        return;
    d->projectBrowser->setWorkspace(id);
    // User tools and agents are refreshed on each switch to the scripting workspace, so the rows
    // do not depend on an earlier visit.
    if (id == kScriptingWorkspace) {
        refreshUserTools();
        refreshOndiraAgents();
    }
}

// Renames one named entry of a project section, or removes it when newName is empty, as one undo
// step that is saved at once. Returns false with a status message when the entry is missing or the
// name is taken, and then nothing is recorded, written or saved.
bool TessanMainWindow::editProjectSection(const QString &key, const QString &listKey, const QString &oldName,
                                          const QString &newName, const QString &undoText)
{
    // A detached copy of the section: the project sees no change until setActiveProjectField hands
    // the whole section back.
    QJsonObject section = activeProjectObject(d->bridge->document(), d->bridge->activeProjectName()).value(key).toObject();
    // The id is read before the edit because a removed entry can no longer be asked for it, and
    // the replay handler needs it to find the pipeline again.
    QString id;
    bool present = false;
    for (const QJsonValue &entry : section.value(listKey).toArray())
        if (entry.toObject().value(QStringLiteral("name")).toString() == oldName) {
            // Tells the two ways a rename can fail apart: the entry has gone, or it is there and
            // the new name is held by another. Both come back from editNamedEntry as a plain
            // false.
            present = true;
            id = entry.toObject().value(QStringLiteral("id")).toString();
        }
    // Reports are stored as files named after them; pipelines by id, so only their exact names clash.
    const auto clashes = key == QLatin1String("reporting")
                             ? &reportNamesClash
                             : +[](const QString &held, const QString &wanted) { return held == wanted; };
    if (!editNamedEntry(section, listKey, oldName, newName, clashes)) {
        // Asked for from a row or a prompt that a reload may have overtaken: says which name failed.
        setStatus(newName.isEmpty() ? tr("\"%1\" was not found.").arg(kestornet::shownTypedValue(oldName))
                  : !present        ? tr("Could not rename \"%1\": it is no longer in the project.")
                                          .arg(kestornet::shownTypedValue(oldName))
                                    : tr("Could not rename \"%1\": the name \"%2\" is taken.")
                                          .arg(kestornet::shownTypedValue(oldName), kestornet::shownTypedValue(newName)));
        return false;
    }
    // Made before the section is written and committed after it, so the step spans the change. The
    // refusal above returns earlier and leaves the undo stack alone.
    ProjectEdit edit(d->bridge, d->undoStack, undoText, {key});
    // Runs later, on undo or redo, so key and id are captured by value. A pipeline is shown by its
    // id, since its name differs between the two sides of a rename.
    edit.onReplay([this, key, id] {
        if (key == QLatin1String("alarmPipelines"))
            showReplayedPipeline(id);
        else
            showPageOfMember(key);
    });
    // Published, so the editor of the section shows the change at once: one still holding the
    // old copy would write it back over the rename with its next edit.
    d->bridge->setActiveProjectField(key, section.toVariantMap());
    edit.commit();
    // The save comes after the commit and does not depend on its answer, unlike in the script
    // handlers: editNamedEntry has already confirmed that the entry was there.
    d->bridge->saveProjectScreens();
    return true;
}

// Must run after the browser and the clipboard manager exist, and only once: the lambdas would be
// connected a second time by another call, and each request would then be carried out twice.
void TessanMainWindow::wireProjectBrowser()
{
    ProjectBrowserPanel *browser = d->projectBrowser;
    if (!browser)
        return;
    using P = ProjectBrowserPanel;
    // The module editors' own "New" commands; one their editor does not offer yet says so.
    const auto trigger = [this](const char *objectName) {
        // The action is looked up by object name at the time of the request, so it may be created
        // after this wiring. A disabled action is treated like a missing one and gets the status
        // message.
        if (auto *action = findChild<QAction *>(QString::fromLatin1(objectName)); action && action->isEnabled())
            action->trigger();
        else
            setStatus(tr("This designer cannot create that here yet."));
    };

    // Views and their components.
    // Opens the view and shows its page properties in the inspector.
    connect(browser, &P::screenSelected, this, &TessanMainWindow::onScreenSelected);
    // A name the project neither has nor inherits is refused inside openScreen, which says so in
    // the status line.
    connect(browser, &P::screenOpenRequested, this, [this](const QString &name) { openScreen(name); });
    connect(browser, &P::screenPropertiesRequested, this, &TessanMainWindow::editViewProperties);
    connect(browser, &P::newScreenRequested, this, &TessanMainWindow::onNewScreenRequested);
    connect(browser, &P::screenRenameRequested, this,
            [this](const QString &oldName, const QString &newName) { renameView(oldName, newName, true); });
    connect(browser, &P::screenDeleteRequested, this, &TessanMainWindow::deleteView);
    connect(browser, &P::screenOverrideRequested, this, &TessanMainWindow::overrideInheritedView);
    connect(browser, &P::screenRevertRequested, this, &TessanMainWindow::revertInheritedView);
    connect(browser, &P::screenDuplicateRequested, this, &TessanMainWindow::promptDuplicateView);
    connect(browser, &P::screenAddToLibraryRequested, this, &TessanMainWindow::addViewToLibrary);
    connect(browser, &P::screenExportJsonRequested, this, &TessanMainWindow::exportScreenJson);
    connect(browser, &P::screenImportJsonRequested, this, &TessanMainWindow::importScreensFromJson);
    connect(browser, &P::screenSaveAsTemplateRequested, this, &TessanMainWindow::saveScreenAsTemplate);
    connect(browser, &P::componentSelected, this, &TessanMainWindow::selectComponentInView);
    connect(browser, &P::componentDeleteRequested, this, [this](const QString &id, const QString &view) {
        // The panel asked already.
        removeComponent(id, view);
    });
    connect(browser, &P::componentDeepSelectRequested, this, &TessanMainWindow::deepSelectComponent);
    connect(browser, &P::componentCopyRequested, this, [this](const QString &id, const QString &view) {
        d->clipboard->copyComponent(id, view);
    });
    connect(browser, &P::componentCutRequested, this, &TessanMainWindow::cutComponent);
    connect(browser, &P::componentPasteRequested, this, [this](const QString &view) {
        if (!d->clipboard->isFilled())
            return;
        // A named local, so that it lives until paste has returned; an unnamed temporary would be
        // gone before the paste began. The empty clipboard has returned above without making one.
        const CanvasStepsSavedAtOnce saved(d->bridge, d->undoStack);
        d->clipboard->paste(view);
    });
    // The browser is the context object, so the connection ends with it and the captured pointer
    // is not used after that.
    connect(d->clipboard, &TessanClipboardManager::filledChanged, browser,
            [this, browser] { browser->setPasteAvailable(d->clipboard->isFilled()); });

    // Scripts: opened in the script editor, renamed and removed in the project as one step each.
    connect(browser, &P::scriptOpenRequested, this, [this](const QString &name) { openScript(false, name); });
    // The flag picks the list: true stands for the project scripts, false for the scripts entry
    // above. The delete, rename and replay calls below take the same flag, and it has to match the
    // field named in their ProjectEdit.
    connect(browser, &P::projectScriptOpenRequested, this, [this](const QString &name) { openScript(true, name); });
    connect(browser, &P::scriptDeleteRequested, this, [this](const QString &name) {
        // Script steps go on the script undo stack, while pipeline and report edits from this
        // browser go on the window's main one.
        ProjectEdit edit(d->bridge, d->scriptUndoStack, tr("Delete script \"%1\"").arg(kestornet::shownTypedValue(name)), {QStringLiteral("scripts")});
        edit.onReplay([this, name] { followReplayedScriptStep(false, name); });
        deleteScriptResource(false, name);
        // The project is saved only when commit answers true, so a delete that records no step
        // causes no write.
        if (edit.commit())
            d->bridge->saveProjectScreens();
    });
    connect(browser, &P::projectScriptDeleteRequested, this, [this](const QString &name) {
        ProjectEdit edit(d->bridge, d->scriptUndoStack, tr("Delete project script \"%1\"").arg(kestornet::shownTypedValue(name)), {QStringLiteral("projectScripts")});
        edit.onReplay([this, name] { followReplayedScriptStep(true, name); });
        deleteScriptResource(true, name);
        if (edit.commit())
            d->bridge->saveProjectScreens();
    });
    connect(browser, &P::scriptRenameRequested, this, [this](const QString &oldName, const QString &newName) {
        // The project refuses a name in use; said here, and nothing is recorded or saved.
        // Another script's name in another case too: the gateway keeps each as a file named after it.
        const QString wanted = newName.trimmed();
        // A null answer means that nobody holds the name. With "Pump" and "Valve" in the project,
        // renaming "Valve" to "pump" finds "Pump" as the holder, and the message shows the name as
        // it is stored.
        const QString held = storedNameHolder(d->bridge->listScripts(), wanted, oldName.trimmed());
        // Both names are compared trimmed, so "Valve " typed for "Valve" counts as unchanged and
        // is not refused as taken.
        if (wanted != oldName.trimmed() && !held.isNull()) {
            setStatus(tr("A script named \"%1\" already exists.").arg(kestornet::shownTypedValue(held)));
            return;
        }
        ProjectEdit edit(d->bridge, d->scriptUndoStack, tr("Rename script \"%1\"").arg(kestornet::shownTypedValue(oldName)), {QStringLiteral("scripts")});
        // The replay handler gets both names, since an undo leads back to the old one and a redo
        // to the new one.
        edit.onReplay([this, oldName, newName] { followReplayedScriptStep(false, oldName, newName); });
        // The order of the two conditions matters: a rename that is refused never reaches commit,
        // and so is neither recorded nor saved.
        if (renameScriptResource(false, oldName, newName) && edit.commit())
            d->bridge->saveProjectScreens();
    });
    connect(browser, &P::projectScriptRenameRequested, this, [this](const QString &oldName, const QString &newName) {
        // The answer is the text to show the user; an empty one means the name can be used.
        const QString problem = projectScriptNameProblem(newName, oldName);
        if (!problem.isEmpty()) {
            setStatus(problem);
            return;
        }
        ProjectEdit edit(d->bridge, d->scriptUndoStack, tr("Rename project script \"%1\"").arg(kestornet::shownTypedValue(oldName)),
                         {QStringLiteral("projectScripts")});
        edit.onReplay([this, oldName, newName] { followReplayedScriptStep(true, oldName, newName); });
        if (renameScriptResource(true, oldName, newName) && edit.commit())
            d->bridge->saveProjectScreens();
    });
    connect(browser, &P::newScriptRequested, this, &TessanMainWindow::newEventScriptCommand);
    connect(browser, &P::newProjectScriptRequested, this, &TessanMainWindow::newProjectScriptCommand);
    connect(browser, &P::scriptTriggerRequested, this, [this](const QString &name) {
        // The isEmpty test in the loop keeps the first script of that name, so a later duplicate
        // cannot replace it. A record still empty after the loop means that no script matched.
        QVariantMap record;
        for (const QVariant &entry : d->bridge->latestProjectScreens().value(QStringLiteral("scripts")).toList())
            if (record.isEmpty() && pageModelMember(entry, QStringLiteral("name")).toString() == name)
                record = pageModelObject(entry).toVariantMap();
        if (record.isEmpty()) {
            setStatus(tr("Script \"%1\" not found.").arg(kestornet::shownTypedValue(name)));
            return;
        }
        // The shown script's typing goes in first, so the reload after the dialog keeps it.
        flushScriptEdits();
        // The dialog keeps the tag picker callback, which may be called long after this handler
        // has returned, so the window is reached through a guarded pointer.
        QPointer<TessanMainWindow> self(this);
        auto *dialog = new ScriptTriggerDialog(tr("Script trigger — %1").arg(kestornet::shownTypedValue(name)), record,
                                               [self](const QString &current, QWidget *over,
                                                      std::function<void(const QString &)> picked) {
                                                   if (self)
                                                       self->pickTagPath(current, over, std::move(picked));
                                               },
                                               this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog deletes itself on close, so the accept handler reads its fields through a
        // guarded pointer, not the raw one.
        QPointer<ScriptTriggerDialog> guard(dialog);
        connect(dialog, &QDialog::accepted, this, [this, guard, name] {
            if (!guard)
                return;
            // A second flush, for what was typed since the dialog opened: the reload below would
            // otherwise replace it with the stored script.
            flushScriptEdits();
            // The script page's trigger panel shows what the project now holds, not what it loaded,
            // also when the save was refused: its next edit would write the old trigger back.
            if (writeScriptTrigger(name, guard->triggerTag(), guard->intervalSeconds(), true) != TriggerWrite::Unchanged &&
                d->scriptEditors && d->scriptEditors->scripts)
                d->scriptEditors->scripts->reloadScript(ScriptEditorWidget::Kind::Script, name);
        });
        // Returns at once, without waiting for an answer. Whatever depends on the user's choice
        // belongs in the accepted handler, not after this line.
        dialog->open();
    });
    connect(browser, &P::agentOpenRequested, this, &TessanMainWindow::openStoredAgent);
    connect(browser, &P::userToolOpenRequested, this, &TessanMainWindow::openStoredUserTool);
    connect(browser, &P::newAgentRequested, this, [this] { openAgentEditor(QString()); });
    // The editor opens from the refresh's callback, so it comes up after the tool list has been
    // answered, not at the moment of the click. An empty name asks for a new tool.
    connect(browser, &P::newUserToolRequested, this, [this] { refreshUserTools([this](const QString &) { openUserToolEditor(QString()); }); });

    // Pipelines, reports and named queries: opened in their editors, renamed and removed in the project.
    connect(browser, &P::pipelineOpenRequested, this, &TessanMainWindow::openPipeline);
    // A new item from a folder's menu goes inside that folder: the editor's prompt proposes the prefix.
    connect(browser, &P::newPipelineRequested, this, [this, trigger](const QString &folderPath) {
        // The cast gives null both when there is no pipeline editor and when the widget is of
        // another type. The add action is then null too, and the request falls back to the general
        // command.
        auto *pipelines = qobject_cast<PipelineEditorWidget *>(d->pipelineEditor);
        // The editor's own add action serves only as the test of whether adding is allowed. It is
        // not triggered, because a triggered action could not carry the folder; onAddPipeline is
        // called with it instead.
        QAction *add = pipelines ? pipelines->toolbar()->findChild<QAction *>(QStringLiteral("pipelineAdd")) : nullptr;
        // A request from the top level has an empty folder and takes the general command. One from
        // "Plant/Alarms" goes on to onAddPipeline with "Plant/Alarms".
        if (folderPath.isEmpty() || !add || !add->isEnabled()) {
            trigger("actionNewPipeline");
            return;
        }
        activateWorkspace(QStringLiteral("alarm-pipeline"));
        pipelines->onAddPipeline(folderPath);
    });
    connect(browser, &P::pipelineDeleteRequested, this, [this](const QString &name) {
        // Has to come first: editProjectSection reads the whole section from the document and
        // writes it back, so typing still held in the editor would be missing from what it writes.
        // The rename below flushes for the same reason.
        flushPipelineEdits();
        // The empty new name is what makes this a removal.
        editProjectSection(QStringLiteral("alarmPipelines"), QStringLiteral("pipelines"), name, QString(),
                           tr("Delete pipeline \"%1\"").arg(kestornet::shownTypedValue(name)));
    });
    connect(browser, &P::pipelineRenameRequested, this, [this](const QString &oldName, const QString &newName) {
        flushPipelineEdits();
        editProjectSection(QStringLiteral("alarmPipelines"), QStringLiteral("pipelines"), oldName, newName,
                           tr("Rename pipeline \"%1\"").arg(kestornet::shownTypedValue(oldName)));
    });
    connect(browser, &P::reportOpenRequested, this, &TessanMainWindow::openReport);
    connect(browser, &P::newReportRequested, this, [this, trigger](const QString &folderPath) {
        // Same pattern as for pipelines, except that the report editor's add command is a push
        // button, so its enabled state is the gate.
        auto *reports = qobject_cast<ReportEditorWidget *>(d->reportEditor);
        auto *add = reports ? reports->findChild<QPushButton *>(QStringLiteral("reportAddButton")) : nullptr;
        if (folderPath.isEmpty() || !add || !add->isEnabled()) {
            trigger("actionNewReport");
            return;
        }
        activateWorkspace(QStringLiteral("reporting"));
        reports->onAddReport(folderPath);
    });
    connect(browser, &P::reportDeleteRequested, this, [this](const QString &name) {
        editProjectSection(QStringLiteral("reporting"), QStringLiteral("reports"), name, QString(),
                           tr("Delete report \"%1\"").arg(kestornet::shownTypedValue(name)));
    });
    connect(browser, &P::reportRenameRequested, this, [this](const QString &oldName, const QString &newName) {
        editProjectSection(QStringLiteral("reporting"), QStringLiteral("reports"), oldName, newName,
                           tr("Rename report \"%1\"").arg(kestornet::shownTypedValue(oldName)));
    });
    connect(browser, &P::namedQueryOpenRequested, this, &TessanMainWindow::openNamedQueryEditor);
    connect(browser, &P::newNamedQueryRequested, this, [this, trigger](const QString &folderPath) {
        QAction *add = findChild<QAction *>(QStringLiteral("actionNewNamedQuery"));
        // The editor is needed to pass the folder on. Without it, or with the action missing or
        // disabled, the general command runs and the folder is dropped.
        NamedQueryEditorWidget *queries = d->scriptEditors ? d->scriptEditors->namedQueries : nullptr;
        if (folderPath.isEmpty() || !queries || !add || !add->isEnabled()) {
            trigger("actionNewNamedQuery");
            return;
        }
        // The editor is brought up with no query named, and only then asked to add one, so the
        // prompt appears over the page it belongs to.
        openNamedQueryEditor(QString());
        queries->onAddQuery(folderPath);
    });
    // Deleting and renaming named queries is left to their editor, not to editProjectSection, so
    // no undo step is made here. While that editor does not exist the request has no effect.
    connect(browser, &P::namedQueryDeleteRequested, this, [this](const QString &name) {
        if (d->scriptEditors && d->scriptEditors->namedQueries)
            d->scriptEditors->namedQueries->deleteQuery(name);
    });
    connect(browser, &P::namedQueryRenameRequested, this, [this](const QString &oldName, const QString &newName) {
        if (d->scriptEditors && d->scriptEditors->namedQueries)
            d->scriptEditors->namedQueries->renameQuery(oldName, newName);
    });

    // JSON exchange of the portable resources.
    connect(browser, &P::resourceCopyJsonRequested, this,
            [this](ResourceKind kind, const QString &name) { copyResourceJson(int(kind), name); });
    // The window's JSON methods take the resource kind as an int, hence the casts here and around
    // it. Export takes a list of names, where the copy above takes a single one.
    connect(browser, &P::resourceExportRequested, this,
            [this](ResourceKind kind, const QStringList &names) { exportResourcesJson(int(kind), names); });
    connect(browser, &P::resourceImportRequested, this,
            [this](ResourceKind kind, bool fromFile) { importResources(int(kind), fromFile); });
}

// Needs both the panel and the validation object. Called before either exists, it connects
// nothing, the toolbar's search field included.
void TessanMainWindow::wireProblemsPanel()
{
    ProblemsPanel *panel = d->problemsPanel;
    ProblemsValidation *problems = d->commands->problems;
    if (!panel || !problems)
        return;
    connect(problems, &ProblemsValidation::problemsReady, panel,
            [this, panel](const QList<projectindex::Problem> &rows, const QString &tagCheckUnavailable) {
                // The search is given the current project along with each set of rows, so that
                // hits and problems are drawn from the same state.
                panel->setSearchPayload(d->bridge->latestProjectScreens());
                panel->showProblems(rows, tagCheckUnavailable);
            });
    // A run that could not be done still refreshes the search's data, so searching works without a
    // validation result.
    connect(problems, &ProblemsValidation::validationUnavailable, panel, [this, panel](const QString &reason) {
        panel->setSearchPayload(d->bridge->latestProjectScreens());
        panel->showValidationUnavailable(reason);
    });
    connect(panel, &ProblemsPanel::jumpToComponent, this, &TessanMainWindow::jumpToComponent);
    connect(panel, &ProblemsPanel::openScreenRequested, this, [this](const QString &name) { openScreen(name); });
    connect(panel, &ProblemsPanel::openQueryRequested, this, &TessanMainWindow::openNamedQueryEditor);
    // Opens from the project scripts, while the graph findings below open from the other list,
    // hence the opposite flags.
    connect(panel, &ProblemsPanel::openScriptRequested, this, [this](const QString &name) { openScript(true, name); });
    connect(panel, &ProblemsPanel::openGraphScriptRequested, this, [this](const QString &name, const QString &nodeId) {
        openScript(false, name);
        // At the node the finding is about, once the graph shown is that script's.
        NodeScriptPanel *graph = d->scriptEditors->scripts->nodeScriptPanel();
        // openScript may leave something else on show, so the page is asked what it displays.
        // Without the name test a node id could be looked up in another script's graph.
        if (d->scriptEditors->scripts->showsNodeScript() && graph->scriptName() == name)
            graph->editor()->focusNode(nodeId);
    });
    connect(panel, &ProblemsPanel::openPipelineRequested, this, [this](const QString &name, const QString &nodeId) {
        openPipeline(name);
        // An empty node id means the finding concerns the pipeline as a whole, and opening it is
        // enough.
        if (!nodeId.isEmpty() && d->pipelineEditor)
            if (auto *editor = qobject_cast<PipelineEditorWidget *>(d->pipelineEditor))
                editor->focusNode(nodeId);
    });
    // The toolbar's search field types into the panel's search.
    if (d->projectSearch) {
        connect(d->projectSearch, &QLineEdit::textChanged, panel, [this, panel](const QString &text) {
            // Cleared here, cleared there: the panel keeps no hits of a search the user took back.
            if (text.trimmed().isEmpty()) {
                // The test is on trimmed text, so a field holding only spaces clears the panel
                // too, and the dock tab is not switched for it.
                panel->searchEdit()->clear();
                return;
            }
            showLeftDockTab(QStringLiteral("problems"));
            // The project data goes in before the query, so the query meets the project as it is
            // now and not as it was at the last run.
            panel->setSearchPayload(d->bridge->latestProjectScreens());
            panel->setSearchQuery(text);
        });
        // Enter hands over the text again, runs the search explicitly and moves to the search tab.
        // The typing handler above does neither of the last two, so the user can go on typing in
        // the toolbar.
        connect(d->projectSearch, &QLineEdit::returnPressed, panel, [this, panel] {
            showLeftDockTab(QStringLiteral("problems"));
            panel->setSearchPayload(d->bridge->latestProjectScreens());
            panel->setSearchQuery(d->projectSearch->text());
            panel->performSearch();
            panel->focusSearchTab();
        });
    }
}

} // namespace ostrel::tessan

// The script editor in the window: its page with the header bar, the scripting API
// and tag paths for completion, external editing, and the New script commands.
#include "app/TessanMainWindowMembers.h"
#include "app/PageHistory.h"
#include "app/ProjectEditCommand.h"
#include "app/TessanMainWindowScriptState.h"

#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorTagClient.h"
#include "editor/ExternalEditor.h"
#include "editor/ExternalEditorSetupDialog.h"
#include "model/GraphChecks.h"
#include "model/JsonFiles.h"
#include "model/StoredNameFold.h"
#include "scriptgraph/NodeScriptPanel.h"
#include "scriptgraph/ScriptGraphScene.h"
#include "scriptgraph/ScriptGraphEditorWidget.h"
#include "scripting/NewScriptDialog.h"
#include "scripting/ScriptEditorWidget.h"
#include "scripting/ScriptRecords.h"
#include "scripting/ScriptTriggerPanel.h"
#include "scripting/TagPathCompletions.h"
#include "scripting/TessanScriptEditorManager.h"
#include "session/KestorSession.h"

#include <QAction>
#include <QGraphicsView>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUndoStack>
#include <QVBoxLayout>

#include <utility>

namespace ostrel::tessan {

namespace {

constexpr int kScriptStatusMs = 5000;

} // namespace

void TessanMainWindow::buildScriptEditor()
{
    auto *page = new QWidget(d->centralStack);
    page->setObjectName(QStringLiteral("scriptingPage"));
    auto *editor = new ScriptEditorWidget(page);
    d->scriptEditors->scripts = editor;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QWidget(page);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(12, 6, 12, 6);
    headerLayout->addWidget(editor->headerBar());
    layout->addWidget(header);
    layout->addWidget(editor, 1);
    d->scriptEditor = page;
}

void TessanMainWindow::wireScriptEditor()
{
    ScriptEditorWidget *editor = d->scriptEditors->scripts;
    editor->setBridge(d->bridge);
    ScriptGraphEditorWidget *graph = editor->nodeScriptPanel()->editor();
    graph->dropOwnUndoKeys();
    for (auto signal : {&QUndoStack::undoTextChanged, &QUndoStack::redoTextChanged})
        connect(graph->undoStack(), signal, this, &TessanMainWindow::updateUndoRedoActions);
    connect(graph->scene(), &ScriptGraphScene::selectionUpdated, this, &TessanMainWindow::updateUndoRedoActions);
    // As on the pipeline page: the graph's steps and the scripts' history are undone as one, in the
    // order they were made; a step on another script, or on this one's trigger, keeps the graph's.
    keepAsOneHistory(graph, graph->undoStack(), d->scriptUndoStack, {QStringLiteral("scripts"), QStringLiteral("projectScripts")});
    connect(editor, &ScriptEditorWidget::statusRequested, this, &TessanMainWindow::updateUndoRedoActions);
    connect(editor, &ScriptEditorWidget::statusRequested, this,
            [this](const QString &message) { statusBar()->showMessage(message, kScriptStatusMs); });
    editor->setTagPicker([this](const QString &current, QWidget *over, std::function<void(const QString &)> picked) {
        pickTagPath(current, over, std::move(picked));
    });
    // A trigger changed in the panel is a step of the scripting page's history. While another save
    // waits for the engineer's answer, each edit stays in the project and the next save asks once.
    editor->setTriggerWriter([this, editor](const QString &name, const QString &tag, int interval) {
        // Graph or text edits still behind the pause go in first: the trigger's step must not hold
        // them, or taking it back would take them back too.
        const bool saveNow = editor->savesCommits() && !d->bridge->projectChangedOnGateway();
        editor->holdPendingCommit();
        const TriggerWrite written = writeScriptTrigger(name, tag, interval, saveNow);
        // A trigger whose save was refused on the spot is not saved again here.
        if (written == TriggerWrite::Unchanged && saveNow && d->bridge->dirty())
            d->bridge->saveProjectScreens();
        return written == TriggerWrite::Sent;
    });
    editor->setScriptingApi(d->session->scriptingApi());
    connect(d->session, &KestorSession::scriptingApiChanged, editor, &ScriptEditorWidget::setScriptingApi);

    // Tag paths for completion come from the gateway's tag search; an answer to an older prefix is dropped there.
    // The whole prefix is the query: with its provider it narrows the search to that provider's paths.
    const auto searchTagPaths = [this](const QString &prefix, completion::TagPathDelivery deliver) {
        if (!d->tagClient)
            return;
        d->tagClient->searchTags(this, prefix,
                                 [prefix, deliver](bool ok, const QList<TagBrowseEntry> &entries, bool, const QString &) {
                                     if (ok)
                                         deliver(tagCompletionPaths(prefix, entries));
                                 });
    };
    completion::Sources::instance().setTagPathProvider(this, searchTagPaths);
    connect(editor, &ScriptEditorWidget::tagPathsRequested, this, [this, editor, searchTagPaths](const QString &prefix) {
        QPointer<ScriptEditorWidget> guard(editor);
        searchTagPaths(prefix, [guard, prefix](const QStringList &paths) {
            if (guard)
                guard->setTagPathCompletions(prefix, paths);
        });
    });

    // External editing in private files; a save there comes back into the shown script.
    d->scriptEditors->externalScripts = new TessanScriptEditorManager(d->bridge, this);
    TessanScriptEditorManager *external = d->scriptEditors->externalScripts;
    connect(external, &TessanScriptEditorManager::statusRequested, this, &TessanMainWindow::setStatus);
    // A save in the outside editor is undone like a typed edit, as one step of the scripts' history.
    external->setStepRecorder([this, editor](bool isProject, const QString &name, const std::function<void()> &apply) {
        ProjectEdit edit(d->bridge, d->scriptUndoStack,
                         (isProject ? tr("External save of project script \"%1\"") : tr("External save of script \"%1\""))
                             .arg(name),
                         {isProject ? QStringLiteral("projectScripts") : QStringLiteral("scripts")});
        edit.onReplay([editor = QPointer<ScriptEditorWidget>(editor), isProject, name] {
            if (editor)
                editor->reloadScript(isProject ? ScriptEditorWidget::Kind::ProjectScript : ScriptEditorWidget::Kind::Script,
                                     name);
        });
        apply();
        edit.commit();
        // Saved within the step: its undo and redo are saved too.
        return d->bridge->saveProjectScreens();
    });
    connect(external, &TessanScriptEditorManager::scriptSavedExternally, editor, [editor](bool isProject, const QString &name) {
        editor->reloadScript(isProject ? ScriptEditorWidget::Kind::ProjectScript : ScriptEditorWidget::Kind::Script, name);
    });
    // Typed text reaches the file open outside too, or the next save there would write the old text back.
    connect(editor, &ScriptEditorWidget::textWritten, external,
            [external](ScriptEditorWidget::Kind kind, const QString &name) {
                external->followDesignerEdit(kind == ScriptEditorWidget::Kind::ProjectScript, name);
            });
    connect(editor, &ScriptEditorWidget::openExternallyRequested, this,
            [this](ScriptEditorWidget::Kind kind, const QString &name) {
                openScriptExternally(kind == ScriptEditorWidget::Kind::ProjectScript, name);
            });
    // The header's button, from the menu and the keyboard too: only while a text script is shown on its page.
    if (QAction *action = d->commandActions.value(QStringLiteral("actionOpenScriptExternally"))) {
        connect(action, &QAction::triggered, editor, &ScriptEditorWidget::openShownExternally);
        const auto updateEnabled = [this, editor, action] {
            action->setEnabled(d->centralStack->currentWidget() == d->scriptEditor && editor->canOpenExternally());
        };
        connect(editor, &ScriptEditorWidget::externalEditingAvailable, this, updateEnabled);
        connect(d->centralStack, &QStackedWidget::currentChanged, this, updateEnabled);
        updateEnabled();
    }

    // The open project's script modules for completion after "ostrel.custom.": as loaded, switched
    // to, reloaded or edited, not only as last saved.
    const auto feedNames = [this, editor] {
        QStringList names;
        for (const QVariant &entry : d->bridge->listProjectScripts())
            names << entry.toMap().value(QStringLiteral("name")).toString();
        editor->setProjectScriptNames(names);
    };
    connect(d->bridge, &TessanBridge::projectScreensFetched, this, feedNames);
    connect(d->bridge, &TessanBridge::screensModelChanged, this, feedNames);
    feedNames();

    for (const ScriptTriggerKind &kind : scriptTriggerKinds())
        if (QAction *action = d->commandActions.value(QStringLiteral("actionNewScript_") + kind.key)) {
            action->setEnabled(true);
            connect(action, &QAction::triggered, this, [this, type = kind.key] { newEventScriptCommand(type); });
        }
    if (QAction *action = d->commandActions.value(QStringLiteral("actionNewProjectScript"))) {
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, &TessanMainWindow::newProjectScriptCommand);
    }
}

QUndoStack *TessanMainWindow::scriptGraphUndoStack() const
{
    if (!d->scriptEditors || !d->scriptEditors->scripts || !d->centralStack ||
        d->centralStack->currentWidget() != d->scriptEditor || !d->scriptEditors->scripts->showsNodeScript())
        return nullptr;
    return d->scriptEditors->scripts->nodeScriptPanel()->editor()->undoStack();
}

bool TessanMainWindow::scriptGraphCommand(const QString &op)
{
    if (!scriptGraphUndoStack())
        return false;
    ScriptGraphEditorWidget *graph = d->scriptEditors->scripts->nodeScriptPanel()->editor();
    ScriptGraphScene *scene = graph->scene();
    // From a list beside the graph the keys that pick or remove nodes are the list's.
    const bool onGraph = hasEditFocus(graph->view());
    if (op == QLatin1String("delete")) {
        if (onGraph)
            scene->deleteSelection();
    } else if (op == QLatin1String("selectAll")) {
        if (onGraph)
            scene->selectAllNodes();
    } else if (op == QLatin1String("deselect")) {
        if (onGraph)
            scene->clearSelection();
    } else if (op == QLatin1String("zoomIn") || op == QLatin1String("zoomOut") || op == QLatin1String("fit")) {
        const QString button = op == QLatin1String("zoomIn")    ? QStringLiteral("scriptGraphZoomIn")
                               : op == QLatin1String("zoomOut") ? QStringLiteral("scriptGraphZoomOut")
                                                                : QStringLiteral("scriptGraphFit");
        if (auto *target = graph->findChild<QPushButton *>(button))
            target->click();
    }
    // What the graph does not have (duplicate, actual size) does nothing here rather than reach the hidden canvas.
    return true;
}

QWidget *TessanMainWindow::scriptGraphView() const
{
    return d->scriptEditors->scripts->nodeScriptPanel()->editor()->view();
}

void TessanMainWindow::applyScriptGraphEditState()
{
    ScriptGraphScene *scene = d->scriptEditors->scripts->nodeScriptPanel()->editor()->scene();
    for (QAction *action : {d->cutAction, d->copyAction, d->pasteAction, d->duplicateAction})
        action->setEnabled(false);
    for (QAction *action : std::as_const(d->arrangeActions))
        action->setEnabled(false);
    const bool onGraph = editKeysReachable();
    const bool picked = !scene->selectedItems().isEmpty();
    d->deleteAction->setEnabled(picked && onGraph);
    // An empty graph has nothing to pick.
    d->selectAllAction->setEnabled(onGraph && !scene->nodeItems().isEmpty());
    d->deselectAction->setEnabled(picked && onGraph);
}

void TessanMainWindow::flushScriptEdits()
{
    if (d->scriptEditors && d->scriptEditors->scripts)
        d->scriptEditors->scripts->flushPendingCommit();
}

void TessanMainWindow::openScript(bool isProject, const QString &name)
{
    ScriptEditorWidget *editor = d->scriptEditors->scripts;
    const bool node = !isProject && isNodeScriptRecord(findScriptRecord(d->bridge->latestProjectScreens(), false, name));
    if (!node && useExternalEditor()) {
        openScriptExternally(isProject, name);
        return;
    }
    activateWorkspace(kScriptingWorkspace);
    editor->loadScript(isProject ? ScriptEditorWidget::Kind::ProjectScript : ScriptEditorWidget::Kind::Script, name);
}

void TessanMainWindow::openScriptExternally(bool isProject, const QString &name)
{
    const auto launch = [this, isProject, name] {
        d->scriptEditors->scripts->flushPendingCommit();
        if (isProject)
            d->scriptEditors->externalScripts->openProjectScriptExternally(name);
        else
            d->scriptEditors->externalScripts->openScriptExternally(name);
    };
    if (!resolveExternalEditor().isEmpty()) {
        launch();
        return;
    }
    // Set up without waiting; the script opens once it is, if its project is still the one open.
    auto *setup = new ExternalEditorSetupDialog(this);
    setup->setAttribute(Qt::WA_DeleteOnClose);
    const quint64 opening = d->projectOpenings;
    connect(setup, &QDialog::finished, this, [this, launch, opening](int result) {
        if (result == QDialog::Accepted && d->projectOpenings == opening)
            launch();
    });
    setup->open();
}

bool TessanMainWindow::renameScriptResource(bool isProject, const QString &oldName, const QString &newName)
{
    ScriptEditorWidget *editor = d->scriptEditors->scripts;
    TessanScriptEditorManager *external = d->scriptEditors->externalScripts;
    // The editor and the watch follow only a rename the bridge took, so no text lands in another script.
    const bool renamed = isProject ? external->renameProjectScript(oldName, newName) : external->renameScript(oldName, newName);
    if (renamed)
        editor->renameIfShowing(isProject ? ScriptEditorWidget::Kind::ProjectScript : ScriptEditorWidget::Kind::Script,
                                oldName, newName);
    return renamed;
}

void TessanMainWindow::deleteScriptResource(bool isProject, const QString &name)
{
    d->scriptEditors->scripts->closeIfShowing(
        isProject ? ScriptEditorWidget::Kind::ProjectScript : ScriptEditorWidget::Kind::Script, name);
    if (isProject)
        d->scriptEditors->externalScripts->deleteProjectScript(name);
    else
        d->scriptEditors->externalScripts->deleteScript(name);
}

void ScriptEditorsState::followReplacedScripts(ScriptEditorWidget::ReloadCause cause) const
{
    if (scripts)
        scripts->followReload(cause);
    if (externalScripts)
        externalScripts->followReload();
}

void TessanMainWindow::followReplayedScriptStep(bool isProject, const QString &name, const QString &renamedTo)
{
    if (!d->scriptEditors || !d->scriptEditors->scripts)
        return;
    ScriptEditorWidget *editor = d->scriptEditors->scripts;
    const auto kind = isProject ? ScriptEditorWidget::Kind::ProjectScript : ScriptEditorWidget::Kind::Script;
    const QVariantMap project = d->bridge->latestProjectScreens();
    const auto holds = [&project, isProject](const QString &script) {
        return !findScriptRecord(project, isProject, script).isEmpty();
    };
    if (renamedTo.isEmpty()) {
        // Left showing a script gone, the editor's next pause would drop what was typed in it.
        if (!holds(name))
            editor->closeIfShowing(kind, name);
        // A delete taken back: the file still open outside is watched again.
        if (d->scriptEditors->externalScripts)
            d->scriptEditors->externalScripts->followPresence(isProject, name);
        return;
    }
    // Only the way the project went: a name kept because another script holds the other since moves nothing.
    QString from = name;
    QString to = renamedTo;
    if (holds(name) && !holds(renamedTo))
        std::swap(from, to);
    else if (!holds(renamedTo) || holds(name))
        return;
    editor->renameIfShowing(kind, from, to);
    if (d->scriptEditors->externalScripts)
        d->scriptEditors->externalScripts->followRename(isProject, from, to);
}

void TessanMainWindow::newEventScriptCommand(const QString &type)
{
    QString label = type;
    for (const ScriptTriggerKind &kind : scriptTriggerKinds())
        if (kind.key == type)
            label = kind.label;
    // Asked without waiting, name first, then the trigger; the script is made only in the project
    // it was asked in.
    auto *dialog = new NewScriptDialog(tr("New %1 script").arg(label.toLower()), true,
                                       [this](const QString &name) { return scriptNameProblemOnGateway(name); },
                                       this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const quint64 opening = d->projectOpenings;
    connect(dialog, &QDialog::finished, this, [this, dialog, type, opening](int result) {
        if (result != QDialog::Accepted || d->projectOpenings != opening)
            return;
        const QString name = dialog->scriptName();
        const bool nodeGraph = dialog->isNodeGraph();
        const auto create = [this, type, name, nodeGraph, opening](const QString &tag, int interval) {
            if (d->projectOpenings != opening)
                return;
            if (createEventScript(type, name, nodeGraph, tag, interval))
                openScript(false, name);
        };
        // Every type with trigger settings asks for them; a message or update script shows its note there.
        if (triggerCategory(type) == TriggerCategory::NoSettings) {
            create(QString(), 0);
            return;
        }
        auto *trigger = new ScriptTriggerDialog(
            tr("New script — trigger"), {{QStringLiteral("type"), type}},
            [this](const QString &current, QWidget *over, std::function<void(const QString &)> picked) {
                pickTagPath(current, over, std::move(picked));
            },
            this);
        trigger->setAttribute(Qt::WA_DeleteOnClose);
        connect(trigger, &QDialog::finished, this, [trigger, create](int answer) {
            if (answer == QDialog::Accepted)
                create(trigger->triggerTag(), trigger->intervalSeconds());
        });
        trigger->open();
    });
    dialog->open();
}

void TessanMainWindow::newProjectScriptCommand()
{
    auto *dialog = new NewScriptDialog(tr("New project script"), false,
                                       [this](const QString &name) { return projectScriptNameProblem(name); }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const quint64 opening = d->projectOpenings;
    connect(dialog, &QDialog::finished, this, [this, dialog, opening](int result) {
        if (result == QDialog::Accepted && d->projectOpenings == opening && createProjectScript(dialog->scriptName()))
            openScript(true, dialog->scriptName());
    });
    dialog->open();
}

} // namespace ostrel::tessan

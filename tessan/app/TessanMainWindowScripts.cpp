// Creating project scripts and event scripts (code or graph), and changing an
// event script's trigger. The script dialogs hand their results to these.
#include "app/TessanMainWindowMembers.h"
#include "app/TessanMainWindowScriptState.h"

#include "app/ProjectEditCommand.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "model/JsonFiles.h"
#include "model/ResourceExchange.h"
#include "model/ScriptGraph.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "scriptgraph/NodeScriptPanel.h"
#include "model/StoredNameFold.h"
#include "scripting/ScriptEditorWidget.h"

#include <QMessageBox>

namespace ostrel::tessan {

using namespace resourceportability;

// True means the script is in the project and a save was asked for, not that the gateway has
// accepted it. A refused name returns false before anything is changed.
bool TessanMainWindow::createProjectScript(const QString &name)
{
    const QString trimmed = name.trimmed();
    const QString problem = projectScriptNameProblem(trimmed);
    if (!problem.isEmpty()) {
        ui::openMessage(this, QMessageBox::Warning, tr("New project script"), problem, QStringLiteral("newProjectScriptRefusedBox"));
        return false;
    }
    // The upsert has to stay between opening this edit and its commit, as the edit is what ties
    // the change to the script undo stack.
    ProjectEdit edit(d->bridge, d->scriptUndoStack, tr("New project script \"%1\"").arg(trimmed), {QStringLiteral("projectScripts")});
    // Undone while it is shown, the editor's next pause would drop what was typed into a name gone.
    edit.onReplay([this, trimmed] { followReplayedScriptStep(true, trimmed); });
    // The trimmed name is both checked and stored, so " pump " is saved as "pump".
    d->bridge->upsertProjectScript({{QStringLiteral("name"), trimmed}, {QStringLiteral("body"), QStringLiteral("def main():\n    pass\n")}});
    edit.commit();
    setStatus(tr("Saving new project script \"%1\"…").arg(kestornet::shownTypedValue(trimmed)));
    d->bridge->saveProjectScreens();
    return true;
}

// A blank name is refused without a message, a name the gateway would not take with a warning box.
// A refused trigger stops neither the creation nor the true result.
bool TessanMainWindow::createEventScript(const QString &type, const QString &name, bool graph, const QString &triggerTag,
                                         int intervalSeconds)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return false;
    if (const QString problem = scriptNameProblemOnGateway(trimmed); !problem.isEmpty()) {
        ui::openMessage(this, QMessageBox::Warning, tr("New script"), problem, QStringLiteral("newScriptRefusedBox"));
        return false;
    }
    // A refused trigger leaves the new script without trigger fields.
    QVariantMap script{{QStringLiteral("type"), type}};
    // The trigger is tried on a copy, so nothing written to it before a refusal can reach the new
    // script. An empty return counts as accepted.
    QVariantMap withTrigger = script;
    if (applyScriptTrigger(withTrigger, triggerTag, intervalSeconds).isEmpty())
        script = withTrigger;
    script.insert(QStringLiteral("name"), trimmed);
    // The kind and its content go together: "node" carries a graph, "script" carries a body, and
    // no script gets both.
    if (graph) {
        script.insert(QStringLiteral("kind"), QStringLiteral("node"));
        script.insert(QStringLiteral("graph"), newNodeScriptGraph().toVariantMap());
    } else {
        script.insert(QStringLiteral("kind"), QStringLiteral("script"));
        script.insert(QStringLiteral("body"), eventScriptTemplate(type));
    }
    ProjectEdit edit(d->bridge, d->scriptUndoStack, tr("New script \"%1\"").arg(trimmed), {QStringLiteral("scripts")});
    // False marks an event script here; createProjectScript passes true for its own kind.
    edit.onReplay([this, trimmed] { followReplayedScriptStep(false, trimmed); });
    d->bridge->upsertScript(script);
    edit.commit();
    setStatus(tr("Saving new script \"%1\"…").arg(kestornet::shownTypedValue(trimmed)));
    d->bridge->saveProjectScreens();
    return true;
}

// False does not mean that nothing changed: with saveNow off, a new trigger is kept in the project
// and this still returns false.
bool TessanMainWindow::setScriptTrigger(const QString &name, const QString &triggerTag, int intervalSeconds, bool saveNow)
{
    return writeScriptTrigger(name, triggerTag, intervalSeconds, saveNow) == TriggerWrite::Sent;
}

// Unchanged covers a missing script and any update that did not come back as Changed. Kept means
// the project holds the new trigger but no save went out, either because none was asked for or
// because it was refused.
TessanMainWindow::TriggerWrite TessanMainWindow::writeScriptTrigger(const QString &name, const QString &triggerTag,
                                                                    int intervalSeconds, bool saveNow)
{
    if (!listHasNamedEntry(d->bridge->listScripts(), QStringLiteral("name"), name)) {
        setStatus(tr("Script \"%1\" no longer exists.").arg(kestornet::shownTypedValue(name)));
        return TriggerWrite::Unchanged;
    }
    ProjectEdit edit(d->bridge, d->scriptUndoStack, tr("Trigger of \"%1\"").arg(name), {QStringLiteral("scripts")});
    // The trigger panel of the shown script follows the step's undo and redo.
    edit.onReplay([this, name] {
        // The editors are looked up at each replay, since they may not exist when the step is
        // undone or redone.
        if (d->scriptEditors && d->scriptEditors->scripts)
            d->scriptEditors->scripts->reloadScript(ScriptEditorWidget::Kind::Script, name);
    });
    const TriggerUpdate result = setScriptTriggerByName(d->bridge->listScripts(), name, triggerTag, intervalSeconds,
                                                        [this](const QVariantMap &script) { d->bridge->upsertScript(script); });
    // Committed before the result is read, so the edit is closed on the unchanged path too.
    edit.commit();
    if (result != TriggerUpdate::Changed)
        return TriggerWrite::Unchanged;
    if (!saveNow)
        return TriggerWrite::Kept;
    // Set before the save, so that it cannot cover what a refusal reports.
    setStatus(tr("Saving trigger for script \"%1\"…").arg(kestornet::shownTypedValue(name)));
    return saveProjectUnlessRefused() ? TriggerWrite::Sent : TriggerWrite::Kept;
}

} // namespace ostrel::tessan

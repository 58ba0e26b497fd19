// The canvas selection as the window keeps it, and the canvas commands that
// act on it: select all, deselect, delete, arrange, group, paste JSON.
#include "app/TessanMainWindowMembers.h"

#include "browser/ProjectBrowserPanel.h"
#include "inspector/PropertyEditor.h"

#include "app/CanvasStepsSavedAtOnce.h"
#include "app/ProjectEditCommand.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "model/ComponentJsonReader.h"
#include "model/ComponentTree.h"
#include "model/TessanClipboardManager.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/widgets/ModalPrompts.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

namespace ostrel::tessan {


void TessanMainWindow::clearSelectionState()
{
    d->selectedComponentId.clear();
    d->multiSelection = false;
    d->multiSelectionIds.clear();
}

void TessanMainWindow::forgetCanvasSelection()
{
    if (d->selectedComponentId.isEmpty() && !d->multiSelection)
        return;
    // The page drew the selection and goes without reporting it gone: kept, Cut, Duplicate and
    // Delete would act on a component nobody sees selected.
    const bool inspectorShowsIt =
        d->inspector && !d->commands->pagePropsShown &&
        (d->inspector->isMultiSelection() ||
         (d->inspector->hasSingleSelection() &&
          d->inspector->currentComponent().value(QStringLiteral("id")).toString() == d->selectedComponentId));
    clearSelectionState();
    if (inspectorShowsIt)
        d->inspector->clearJsonSelection();
    if (d->projectBrowser && !d->currentView.isEmpty())
        d->projectBrowser->selectScreen(d->currentView);
    setAlignActionsEnabled(false);
    updateUndoRedoActions();
}

bool TessanMainWindow::reportsOpenedView(const QVariantMap &componentData) const
{
    // Until the page has drawn the view switched to, it still reports the one being left.
    const QString screen = componentData.value(QStringLiteral("screenName")).toString();
    return screen.isEmpty() || screen == d->currentView;
}

void TessanMainWindow::handleComponentSelectionChanged(const QString &componentId, const QVariantMap &componentData)
{
    if (!reportsOpenedView(componentData))
        return;
    CommandState &hold = *d->commands;
    if (hold.pagePropsShown) {
        // The canvas repeating the selection it had when the view's properties were asked for.
        if (!hold.deselectEchoSeen && !hold.previousSelectedComponentId.isEmpty()
            && componentId == hold.previousSelectedComponentId)
            return;
        endPagePropertiesHold();
    }
    d->multiSelection = false;
    d->multiSelectionIds.clear();
    const QString screen = componentData.value(QStringLiteral("screenName")).toString();
    d->selectedComponentId = componentId;
    if (d->projectBrowser && !screen.isEmpty())
        d->projectBrowser->selectComponent(componentId, screen);
    const bool previewing = d->previewAction->isChecked();
    setAlignActionsEnabled(!previewing);
    setPipeToolsEnabled(!previewing && currentViewIsCoordinate());
    updateUndoRedoActions();
}

void TessanMainWindow::onComponentDeselected()
{
    if (d->commands->pagePropsShown) {
        // The deselection the view's properties asked for: they stay in the inspector.
        d->commands->deselectEchoSeen = true;
        return;
    }
    clearSelectionState();
    if (d->projectBrowser)
        d->projectBrowser->selectScreen(d->currentView);
    setAlignActionsEnabled(false);
    setPipeToolsEnabled(!d->previewAction->isChecked() && currentViewIsCoordinate());
    updateUndoRedoActions();
}

void TessanMainWindow::onMultiSelectionChanged(const QVariantList &components)
{
    if (!components.isEmpty() && !reportsOpenedView(components.first().toMap()))
        return;
    CommandState &hold = *d->commands;
    if (hold.pagePropsShown) {
        if (components.isEmpty()) {
            hold.deselectEchoSeen = true;
            return;
        }
        // A late report of the multi-selection that was active when the properties were asked for.
        if (hold.hadMultiSelection && !hold.deselectEchoSeen)
            return;
        endPagePropertiesHold();
    }
    if (components.isEmpty()) {
        onComponentDeselected();
        return;
    }
    d->multiSelection = true;
    d->selectedComponentId.clear();
    d->multiSelectionIds.clear();
    for (const QVariant &component : components)
        if (const QString id = component.toMap().value(QStringLiteral("id")).toString(); !id.isEmpty())
            d->multiSelectionIds << id;
    const bool previewing = d->previewAction->isChecked();
    setAlignActionsEnabled(!previewing);
    setPipeToolsEnabled(!previewing && currentViewIsCoordinate());
    updateUndoRedoActions();
}

void TessanMainWindow::selectAll()
{
    QWidget *focus = focusedTextField();
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        return line->selectAll();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return plain->selectAll();
    if (auto *rich = qobject_cast<QTextEdit *>(focus))
        return rich->selectAll();
    if (pipelineEditCommand(QStringLiteral("selectAll")) || reportCanvasCommand(QStringLiteral("selectAll")) ||
        scriptGraphCommand(QStringLiteral("selectAll")))
        return;
    // Chosen from the menu with the focus in a side dock, it is for the open view too.
    if (!d->currentView.isEmpty() && (canvasHasEditFocus() || dockEditsCanvas()))
        d->bridge->postMessage(QStringLiteral("selectAllComponents"), {});
}

void TessanMainWindow::deselectAll()
{
    QWidget *focus = focusedTextField();
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        return line->deselect();
    const auto clearTextSelection = [](auto *edit) {
        QTextCursor cursor = edit->textCursor();
        cursor.clearSelection();
        edit->setTextCursor(cursor);
    };
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return clearTextSelection(plain);
    if (auto *rich = qobject_cast<QTextEdit *>(focus))
        return clearTextSelection(rich);
    if (pipelineEditCommand(QStringLiteral("deselect")) || reportCanvasCommand(QStringLiteral("deselect")) ||
        scriptGraphCommand(QStringLiteral("deselect")))
        return;
    // From a list docked beside the canvas the keys are the list's (they never come here); the
    // menu's Deselect is for the open view.
    if (!d->currentView.isEmpty() && (canvasHasEditFocus() || dockEditsCanvas()))
        d->bridge->postMessage(QStringLiteral("deselectComponents"), {});
}

bool TessanMainWindow::refusedAsViewRoot(const QString &componentId, const QString &viewName)
{
    const QVariantMap view = namedEntry(d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList(), viewName);
    if (componentId.isEmpty() || view.value(QStringLiteral("root")).toMap().value(QStringLiteral("id")).toString() != componentId)
        return false;
    // A view has its root as long as it exists: asking first and then removing nothing would mislead.
    setStatus(tr("The root of \"%1\" cannot be deleted.").arg(kestornet::shownTypedValue(viewName)));
    return true;
}

void TessanMainWindow::confirmDeleteComponent(const QString &componentId, const QString &viewName)
{
    if (componentId.isEmpty() || viewName.isEmpty() || refusedAsViewRoot(componentId, viewName))
        return;
    const QVariantMap component = findComponentInView(componentId, viewName);
    QString label = componentName(component);
    if (label.isEmpty())
        label = component.value(QStringLiteral("type")).toString();
    if (label.isEmpty())
        label = tr("component");
    // Asked without waiting: the page's call that brought the key is still being answered, and
    // the page goes on sending (its edits, another Delete) while the question is up.
    const ComponentPasteTarget target = pasteTargetFor(viewName);
    QPointer<TessanMainWindow> self(this);
    ui::askYes(d->deleteComponentBox, this, tr("Delete component"),
               tr("Delete \"%1\"?\n\n(This can be undone with Ctrl+Z.)").arg(label),
               QStringLiteral("deleteComponentBox"), [self, componentId, target] {
                   if (!self)
                       return;
                   // Closed, or another project opened meanwhile: the component asked about is not there.
                   const QString view = self->viewNamedNow(target);
                   if (view.isEmpty())
                       return;
                   self->removeComponent(componentId, view);
                   self->focusCanvas();
                   // The page takes the focus back a moment later; give it to the canvas again then.
                   for (int delay : {0, 250})
                       QTimer::singleShot(delay, self, [self] {
                           if (self)
                               self->focusCanvas();
                       });
               });
}

bool TessanMainWindow::removeComponent(const QString &componentId, const QString &viewName)
{
    return removeComponentAs(componentId, viewName, tr("Delete component from \"%1\"").arg(viewName));
}

void TessanMainWindow::cutComponent(const QString &componentId, const QString &viewName)
{
    if (componentId.isEmpty() || viewName.isEmpty() || refusedAsViewRoot(componentId, viewName))
        return;
    d->clipboard->copyComponent(componentId, viewName);
    // A save refused on the spot has told why; "cut" over it would read as done.
    bool refused = false;
    if (removeComponentAs(componentId, viewName, tr("Cut component from \"%1\"").arg(viewName), &refused) && !refused)
        setStatus(tr("Component cut."));
}

bool TessanMainWindow::removeComponentAs(const QString &componentId, const QString &viewName, const QString &undoText,
                                         bool *saveRefused)
{
    if (componentId.isEmpty() || viewName.isEmpty())
        return false;
    QVariantMap view = namedEntry(d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList(), viewName);
    if (view.isEmpty())
        return false;
    QVariantMap root = view.value(QStringLiteral("root")).toMap();
    if (!removeComponentById(root, componentId))
        return false;
    view.insert(QStringLiteral("root"), root);
    ProjectEdit edit(d->bridge, d->undoStack, undoText, {QStringLiteral("screens")});
    d->bridge->upsertScreen(view);
    edit.commit();
    const bool sent = saveProjectUnlessRefused();
    if (saveRefused)
        *saveRefused = !sent;
    if (d->selectedComponentId == componentId)
        clearSelectionState();
    if (sent)
        setStatus(tr("Deleted component from \"%1\".").arg(kestornet::shownTypedValue(viewName)));
    updateUndoRedoActions();
    return true;
}

void TessanMainWindow::arrangeSelection(const QString &op)
{
    if (reportCanvasCommand(op))
        return;
    // A text field's keys are its own; from a side dock the menu's command is for the canvas.
    if (!arrangeReachesCanvas())
        return;
    if (d->previewAction->isChecked()) {
        setStatus(tr("Arrange is disabled in Preview mode."));
        return;
    }
    d->bridge->postMessage(QStringLiteral("arrange"), {{QStringLiteral("op"), op}});
}

void TessanMainWindow::groupSelection()
{
    if (!arrangeReachesCanvas())
        return;
    if (d->previewAction->isChecked()) {
        setStatus(tr("Group is disabled in Preview mode."));
        return;
    }
    d->bridge->postMessage(QStringLiteral("groupSelection"), {});
}

void TessanMainWindow::ungroupSelection()
{
    if (!arrangeReachesCanvas())
        return;
    if (d->previewAction->isChecked()) {
        setStatus(tr("Ungroup is disabled in Preview mode."));
        return;
    }
    d->bridge->postMessage(QStringLiteral("ungroupSelection"), {});
}

void TessanMainWindow::pasteJson(const QString &screenName)
{
    if (screenName.isEmpty() || !d->clipboard)
        return;
    if (d->previewAction->isChecked()) {
        setStatus(tr("Paste JSON is disabled while previewing."));
        return;
    }
    // The project holds no copy of an inherited view to paste into.
    if (refusedAsInherited(screenName))
        return;
    // The clipboard is read here, on the GUI thread; up to 4 MB of text is parsed and checked on a worker.
    d->componentJsonReader->read(pasteTargetFor(screenName), QApplication::clipboard()->text());
}

ComponentPasteTarget TessanMainWindow::pasteTargetFor(const QString &screenName) const
{
    return {screenName, d->projectOpenings, d->openViews.contains(screenName) ? d->viewOpeningOf.value(screenName) : 0};
}

void TessanMainWindow::pasteComponentJsonRead(const ComponentPasteTarget &target, const ComponentJsonRead &read)
{
    using Outcome = ComponentJsonRead::Outcome;
    // The worker's answer: told in a notice that is not waited on, like the other replies' failures.
    const auto tell = [this](const QString &text) {
        ui::showNotice(d->pasteJsonBox, this, QMessageBox::Warning, tr("Paste JSON"), text, QStringLiteral("pasteJsonBox"));
    };
    switch (read.outcome) {
    case Outcome::Empty:
        setStatus(tr("Clipboard is empty — nothing to paste."));
        return;
    case Outcome::TooLong:
        // What the gateway would refuse to save must not get into the project.
        tell(tr("The clipboard holds more than %1 MB of text — too much for one component. Nothing was pasted.")
                 .arg(kPasteJsonCharLimit / 1048576));
        return;
    case Outcome::NotJson:
        tell(tr("Clipboard does not contain valid JSON:\n%1").arg(kestornet::shownReplyText(read.detail)));
        return;
    case Outcome::NotAComponent:
        tell(kestornet::shownReplyText(read.detail));
        return;
    case Outcome::TooDeep:
        tell(tr("The component JSON nests more than %1 levels deep — the gateway could not save it. Nothing was pasted.")
                 .arg(kPasteJsonDepthLimit));
        return;
    case Outcome::Component:
        break;
    }
    // Preview may have begun while the text was read.
    if (d->previewAction->isChecked()) {
        setStatus(tr("Paste JSON is disabled while previewing."));
        return;
    }
    // Another project, or a view of the same name opened since, is not where the paste was asked for.
    const QString view = viewNamedNow(target);
    if (view.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[TessanMainWindow] Paste JSON dropped: the view was closed or the project "
                                            "switched while the clipboard was read:")
                          << logText(target.screenName);
        return;
    }
    const CanvasStepsSavedAtOnce saved(d->bridge, d->undoStack);
    d->clipboard->pasteJson(view, read.component);
}

QString TessanMainWindow::viewNamedNow(const ComponentPasteTarget &target) const
{
    if (target.projectOpening != d->projectOpenings)
        return {};
    // A view without a tab is known by its name only, as long as it has none.
    if (target.viewOpening == 0)
        return d->openViews.contains(target.screenName) ? QString() : target.screenName;
    // A tab is known by its opening: renamed meanwhile, it is still the view asked for.
    for (const QString &name : std::as_const(d->openViews))
        if (d->viewOpeningOf.value(name) == target.viewOpening)
            return name;
    return {};
}

} // namespace ostrel::tessan

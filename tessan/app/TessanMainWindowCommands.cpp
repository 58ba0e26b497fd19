// Where the window's commands meet the frame: the menu entries that start
// them, the bridge's requests that reach them, and the problems run.
#include "app/TessanMainWindowMembers.h"

#include "bridge/TessanBridge.h"
#include "clients/KestorTagClient.h"
#include "inspector/PropertyEditor.h"
#include "model/ProblemsValidation.h"
#include "model/ResourceKinds.h"
#include "tags/QrLabelExportDialog.h"
#include "ui/views/PageConfigWidget.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace ostrel::tessan {

namespace {

// The action belongs to parent and is deleted with it, so callers keep plain pointers. The object
// name matters beyond styling: wireCommands finds its insertion points in the menus by comparing
// object names. A caller that passes no shortcut gets an empty key sequence, and none is set.
QAction *makeAction(QObject *parent, const QString &text, const QString &objectName, const QString &statusTip,
                    const QKeySequence &shortcut = {})
{
    auto *action = new QAction(text, parent);
    action->setObjectName(objectName);
    action->setStatusTip(statusTip);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    return action;
}

// Takes the text by value, so the caller's string stays as it was. "named views" becomes "Named
// views": only the first character changes.
QString capitalised(QString text)
{
    // An empty text has no character at index 0, so it is returned unchanged.
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

} // namespace

// Meant to run once, after the menus, the page widget, the inspector, the bridge and the command
// state exist. A second call would insert the entries again and connect each handler twice, so
// that one click would run a command two times.
void TessanMainWindow::wireCommands()
{
    // The frame's menu entries whose work is here.
    const auto command = [this](const char *objectName, auto slot) {
        // Looks the entry up by object name. A name that is not in the map gives null, and that
        // command is skipped while the rest are still wired.
        QAction *action = d->commandActions.value(QString::fromLatin1(objectName));
        if (!action)
            return static_cast<QAction *>(nullptr);
        // The entry is enabled in the same step that gives it a handler, so a click on it has
        // something to run.
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    command("actionNewView", [this] { onNewScreenRequested(QString()); });
    command("actionExportScreen", [this] { exportScreenJson(d->currentView); });
    command("actionExportScreens", [this] { exportScreensJson(); });
    command("actionImportScreens", [this] { importScreensFromJson(); });
    command("insertScreenTemplateAction", [this] { insertScreenTemplate(); });
    command("saveAsTemplateAction", [this] { saveProjectAsTemplate(); });
    command("actionAddDocument", [this] { addDocuments(); });
    command("actionStyleClasses", [this] { editStyleClasses(); });
    command("actionBrandKit", [this] { editBrandKit(); });
    command("actionProjectSettings", [this] { editProjectSettings(); });
    command("actionFindReplaceBindings", [this] { openFindReplaceBindings(); });
    // The returned action is needed here to add the platform's standard help key. It is null when
    // the frame has no such entry, hence the test.
    if (QAction *help = command("actionDocumentation", [this] { openDocumentation(); }))
        help->setShortcut(QKeySequence(QKeySequence::HelpContents));
    command("actionCheckUpdates", [this] { checkForUpdates(); });
    command("actionAbout", [this] { showAbout(); });
    // Not modal: several labels can be made side by side.
    command("actionQrLabel", [this] {
        // Each trigger creates a new dialog with the project name and base URL of that moment.
        // Closing it frees it through WA_DeleteOnClose, and any still open are freed with the
        // window, their parent.
        auto *dialog = new QrLabelExportDialog(d->projectName, baseUrl(), this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
    });

    // Commands whose panels come with other parts of the designer get entries of their own
    // meanwhile, so that each is reachable from the menus and the keyboard.
    QMenu *file = menuBar()->findChild<QMenu *>(QStringLiteral("menuFile"));
    QMenu *edit = menuBar()->findChild<QMenu *>(QStringLiteral("menuEdit"));
    // The File and Edit blocks are independent: a menu that was not found leaves its own entries
    // out and the other menu's in place.
    if (file) {
        // Qt inserts before a given action, so this holds the entry that follows "New view". With
        // "New view" at index 2 of 6 entries it is entry 3. With it at index 5, or absent, it
        // stays null and insertAction appends at the end.
        QAction *afterNewView = nullptr;
        const QList<QAction *> entries = file->actions();
        for (qsizetype i = 0; i < entries.size(); ++i)
            if (entries.at(i)->objectName() == QLatin1String("actionNewView") && i + 1 < entries.size())
                afterNewView = entries.at(i + 1);
        QAction *newPage = makeAction(this, tr("New page…"), QStringLiteral("actionNewPage"),
                                      tr("Add a page that shows a view at a URL"));
        connect(newPage, &QAction::triggered, this, &TessanMainWindow::createPage);
        // The page list's delete button: the page selected there, asked first as the button does.
        QAction *deletePage = makeAction(this, tr("Delete page…"), QStringLiteral("actionDeletePage"),
                                         tr("Delete the page selected in the page list"));
        // A QPointer turns null when the button is destroyed, so the lambdas that outlive this
        // call can test for it.
        QPointer<QPushButton> pageDelete = d->pageConfig->findChild<QPushButton *>(QStringLiteral("pageDelBtn"));
        // The button counts only while it sits inside the page the central stack is showing. An
        // enabled button on a hidden page would otherwise let the menu delete a page the user
        // cannot see selected.
        const auto pageDeletable = [this, pageDelete] {
            return pageDelete && pageDelete->isEnabled() && d->centralStack->currentWidget()
                   && d->centralStack->currentWidget()->isAncestorOf(pageDelete);
        };
        // The condition is tested again on the click, because the entry's enabled state is only
        // refreshed when the File menu opens. Clicking the real button keeps its own confirmation
        // and handling in one place.
        connect(deletePage, &QAction::triggered, this, [pageDelete, pageDeletable] {
            if (pageDeletable())
                pageDelete->click();
        });
        // The action is the context object, so this connection ends when the action is destroyed.
        connect(file, &QMenu::aboutToShow, deletePage, [deletePage, pageDeletable] { deletePage->setEnabled(pageDeletable()); });
        QAction *duplicate = makeAction(this, tr("Duplicate view…"), QStringLiteral("actionDuplicateView"),
                                        tr("Copy the open view under a new name"));
        // The view is read when the entry is triggered, not when it is wired, so it is the one
        // open at that time. With none open the user gets a status message instead of a prompt.
        connect(duplicate, &QAction::triggered, this, [this] {
            if (d->currentView.isEmpty())
                setStatus(tr("Open a view to duplicate it."));
            else
                promptDuplicateView(d->currentView);
        });
        QAction *library = makeAction(this, tr("Add view to library…"), QStringLiteral("actionAddViewToLibrary"),
                                      tr("Keep the open view as an item of the component library"));
        connect(library, &QAction::triggered, this, [this] {
            if (d->currentView.isEmpty())
                setStatus(tr("Open a view to add it to the library."));
            else
                addViewToLibrary(d->currentView);
        });
        // Commands on the open view that otherwise only the canvas page and the project browser start.
        const auto onOpenView = [this](const char *objectName, const QString &text, const QString &statusTip,
                                       const QString &noView, void (TessanMainWindow::*command)(const QString &)) {
            QAction *action = makeAction(this, text, QString::fromLatin1(objectName), statusTip);
            // The message and the member pointer are captured by value, since the parameters are
            // gone by the time the entry is triggered.
            connect(action, &QAction::triggered, this, [this, noView, command] {
                if (d->currentView.isEmpty())
                    setStatus(noView);
                else
                    (this->*command)(d->currentView);
            });
            return action;
        };
        QAction *properties = onOpenView("actionViewProperties", tr("View properties…"),
                                         tr("Rename the open view or change its popup defaults"),
                                         tr("Open a view to edit its properties."), &TessanMainWindow::editViewProperties);
        QAction *remove = onOpenView("actionDeleteView", tr("Delete view…"), tr("Delete the open view from the project"),
                                     tr("Open a view to delete it."), &TessanMainWindow::deleteView);
        QAction *overrideView = onOpenView("actionOverrideView", tr("Override inherited view…"),
                                       tr("Copy the open inherited view into this project"),
                                       tr("Open a view to override it."), &TessanMainWindow::overrideInheritedView);
        QAction *revert = onOpenView("actionRevertView", tr("Revert to inherited view…"),
                                     tr("Delete this project's copy of the open view and use the inherited one"),
                                     tr("Open a view to revert it."), &TessanMainWindow::revertInheritedView);
        QAction *viewTemplate = onOpenView("actionSaveViewAsTemplate", tr("Save view as template…"),
                                           tr("Keep the open view's components as a palette template"),
                                           tr("Open a view to save it as a template."), &TessanMainWindow::saveScreenAsTemplate);
        // Every entry goes before the same action, so the menu shows them in the order of this
        // list, not in the order they were created: the template entry comes ahead of the
        // properties entry.
        for (QAction *action : {newPage, deletePage, duplicate, library, viewTemplate, properties, remove, overrideView, revert})
            file->insertAction(afterNewView, action);

        // Resources of the other kinds: import from a file or the clipboard, export all of a kind.
        QAction *beforeTemplates = nullptr;
        // If no entry has this name the pointer stays null, and the submenus and separator below
        // go to the end of the menu.
        for (QAction *entry : file->actions())
            if (entry->objectName() == QLatin1String("saveAsTemplateAction"))
                beforeTemplates = entry;
        auto *imports = new QMenu(tr("Import resources"), file);
        imports->setObjectName(QStringLiteral("menuImportResources"));
        auto *exports = new QMenu(tr("Export resources"), file);
        exports->setObjectName(QStringLiteral("menuExportResources"));
        for (const resourceportability::ResourceKindInfo &info : resourceportability::allResourceKinds()) {
            // Copied out of the loop's info as a plain number, so the handlers below each keep the
            // kind of their own round.
            const int kind = static_cast<int>(info.kind);
            const QString plural = QString::fromLatin1(info.plural);
            const QString key = QString::fromLatin1(info.exportKey);
            // The actions belong to the submenu rather than the window, so they go when it does.
            // The export key as suffix tells the object names of the different kinds apart.
            QAction *fromFile = makeAction(imports, tr("%1 from JSON…").arg(capitalised(plural)),
                                           QStringLiteral("actionImportFile_") + key,
                                           tr("Add %1 from an export file").arg(plural));
            // The flag picks the source: true reads a file, false in the paste entry below reads
            // the clipboard.
            connect(fromFile, &QAction::triggered, this, [this, kind] { importResources(kind, true); });
            QAction *paste = makeAction(imports, tr("Paste %1").arg(plural), QStringLiteral("actionImportClipboard_") + key,
                                        tr("Add %1 from JSON on the clipboard").arg(plural));
            connect(paste, &QAction::triggered, this, [this, kind] { importResources(kind, false); });
            imports->addAction(fromFile);
            imports->addAction(paste);
            QAction *exportAll = makeAction(exports, tr("%1…").arg(capitalised(plural)), QStringLiteral("actionExport_") + key,
                                            tr("Write every one of the project's %1 to a JSON file").arg(plural));
            connect(exportAll, &QAction::triggered, this, [this, kind] { exportResourcesJson(kind, {}); });
            exports->addAction(exportAll);
        }
        // insertMenu returns the action that stands for the submenu in the File menu, and that
        // action carries the status tip. The result reads import, export, separator, then the
        // template entry.
        file->insertMenu(beforeTemplates, imports)->setStatusTip(tr("Add the project's other resources from JSON"));
        file->insertMenu(beforeTemplates, exports)->setStatusTip(tr("Write the project's other resources to JSON files"));
        file->insertSeparator(beforeTemplates);
    }
    if (edit) {
        QAction *beforeSelectAll = nullptr;
        for (QAction *entry : edit->actions())
            if (entry->objectName() == QLatin1String("actionSelectAll"))
                beforeSelectAll = entry;
        QAction *copyJson = makeAction(this, tr("Copy as JSON"), QStringLiteral("actionCopyJson"),
                                       tr("Put the selected component on the clipboard as JSON"));
        // Both ids are read at the moment of the trigger, so the entry follows the selection
        // without being wired again.
        connect(copyJson, &QAction::triggered, this, [this] { copyComponentJson(d->selectedComponentId, d->currentView); });
        QAction *pasteJson = makeAction(this, tr("Paste JSON"), QStringLiteral("actionPasteJson"),
                                        tr("Add the component JSON on the clipboard to the open view"),
                                        QKeySequence(QStringLiteral("Ctrl+Alt+V")));
        // The explicit this-> is required: the local action pasteJson has the same name and would
        // hide the member function.
        connect(pasteJson, &QAction::triggered, this, [this] { this->pasteJson(d->currentView); });
        QAction *library = makeAction(this, tr("Save to library…"), QStringLiteral("actionSaveToLibrary"),
                                      tr("Keep the selected component (and its group) in the component library"));
        connect(library, &QAction::triggered, this, [this] { saveComponentToLibrary(d->selectedComponentId); });
        QAction *selectionTemplate = makeAction(this, tr("Save selection as template…"),
                                                QStringLiteral("actionSaveSelectionAsTemplate"),
                                                tr("Keep the selected components as a palette template"));
        connect(selectionTemplate, &QAction::triggered, this, &TessanMainWindow::saveCurrentSelectionAsTemplate);
        // The Properties panel's links, on the component it shows.
        QAction *editStyle = makeAction(this, tr("Edit style…"), QStringLiteral("actionEditStyle"),
                                        tr("Edit the style of the component shown in the Properties panel"));
        // The inspector itself receives the signal, so its own dialog opens for the component it
        // is showing, which need not go through the window's selected id.
        connect(editStyle, &QAction::triggered, d->inspector, &PropertyEditor::openStyleEditorDialog);
        QAction *events = makeAction(this, tr("Configure events…"), QStringLiteral("actionConfigureEvents"),
                                     tr("Choose what the component shown in the Properties panel does on its events"));
        connect(events, &QAction::triggered, d->inspector, &PropertyEditor::openConfigureEventsDialog);
        // Both start disabled and stay so until the Edit menu first opens and the handler below
        // asks the inspector.
        editStyle->setEnabled(false);
        events->setEnabled(false);
        for (QAction *action : {copyJson, pasteJson, library, selectionTemplate, editStyle, events})
            edit->insertAction(beforeSelectAll, action);
        edit->insertSeparator(beforeSelectAll);
        connect(edit, &QMenu::aboutToShow, this, [this, editStyle, events] {
            // Another workspace's page holds the Properties panel meanwhile.
            const bool inspectorShown = d->propertiesStack->currentWidget() == d->inspector;
            // The inspector's own answer counts only while its panel is in front, so these entries
            // cannot act on a component that is out of sight.
            editStyle->setEnabled(inspectorShown && d->inspector->canEditStyle());
            events->setEnabled(inspectorShown && d->inspector->canConfigureEvents());
        });
        connect(edit, &QMenu::aboutToShow, this, [this, copyJson, pasteJson, library, selectionTemplate] {
            // Without a preview action the window counts as not previewing.
            const bool previewing = d->previewAction && d->previewAction->isChecked();
            // A component id alone is not enough; a view must be open as well.
            const bool selected = !d->currentView.isEmpty() && !d->selectedComponentId.isEmpty();
            copyJson->setEnabled(selected);
            library->setEnabled(selected);
            // A multi-selection also qualifies here. With three components selected and no single
            // selected id, this entry is enabled while copy and library stay disabled. Preview
            // blocks it and pasting, but not copying or saving to the library.
            selectionTemplate->setEnabled(!previewing && !d->currentView.isEmpty()
                                          && (selected || !d->multiSelectionIds.isEmpty()));
            pasteJson->setEnabled(!previewing && !d->currentView.isEmpty());
        });
    }

    // The page widget's request and the "New page" entry share one slot, so both start the same
    // dialogue.
    connect(d->pageConfig, &PageConfigWidget::newPageRequested, this, &TessanMainWindow::createPage);

    // The canvas's requests that are commands of this part of the window.
    connect(d->bridge, &TessanBridge::clipboardCopyJsonRequested, this, &TessanMainWindow::copyComponentJson);
    // The bridge's signal brings its own arguments, whereas the Edit menu entry for the same slot
    // passes the window's selected component.
    connect(d->bridge, &TessanBridge::saveToLibraryRequested, this, &TessanMainWindow::saveComponentToLibrary);
    connect(d->bridge, &TessanBridge::saveAsTemplateRequested, this, &TessanMainWindow::saveSelectionAsTemplate);
    connect(d->bridge, &TessanBridge::configureEventsRequested, this, &TessanMainWindow::handleComponentSelectionChanged);

    // One problems run 400 ms after the last change of the model or of the canvas's binding errors.
    d->commands->problems = new ProblemsValidation(this);
    d->commands->problems->setObjectName(QStringLiteral("problemsValidation"));
    // Without a timer nothing here starts the run by itself.
    if (d->problemsTimer)
        connect(d->problemsTimer, &QTimer::timeout, this, &TessanMainWindow::runProblemsValidation);
}

// Resets the four fields together, so that nothing remembered from one hold carries over into the
// next.
void TessanMainWindow::endPagePropertiesHold()
{
    // A reference, not a copy: the resets must reach the state the window's other methods share.
    CommandState &c = *d->commands;
    c.pagePropsShown = false;
    c.previousSelectedComponentId.clear();
    c.hadMultiSelection = false;
    c.deselectEchoSeen = false;
}

} // namespace ostrel::tessan

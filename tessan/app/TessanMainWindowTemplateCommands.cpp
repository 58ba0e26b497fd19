// The palette's templates put into the project: a screen template as a new view,
// a component or view template into the open view as a copy or as a linked view,
// each after its placeholders got their tag paths. And components (a selection
// or a whole view) saved as a palette template in the project or the company library.
#include "app/TessanMainWindowMembers.h"

#include "app/CanvasStepsSavedAtOnce.h"
#include "app/ProjectEditCommand.h"
#include "model/ComponentJsonReader.h"
#include "model/ComponentTree.h"
#include "model/EmbedLoops.h"
#include "model/JsonOverlay.h"
#include "ostrel/net/GatewayReplies.h"
#include "templates/SaveSelectionTemplateDialog.h"
#include "templates/TemplateThumbnails.h"

#include "bridge/TessanBridge.h"
#include "clients/KestorProjectClient.h"
#include "model/PageModelEntries.h"
#include "model/TessanClipboardManager.h"
#include "palette/ComponentPalette.h"
#include "templates/InsertScreenTemplateDialog.h"
#include "templates/InsertTemplateDialog.h"
#include "templates/PaletteTemplateLibrary.h"
#include "templates/TemplatePlaceholders.h"

#include <QAction>
#include <QJsonArray>
#include <QPointer>
#include <QStatusBar>

namespace ostrel::tessan {

namespace {

// The one screen of a template document; empty when it does not hold exactly one.
QJsonObject onlyScreen(const QJsonObject &document)
{
    // A missing "screens" key reads as an undefined value, which isArray() turns away like any
    // other non-array. No entries, two entries or an entry that is not an object give the empty
    // object too, and callers test for that with isEmpty().
    const QJsonValue screens = document.value(QStringLiteral("screens"));
    if (!screens.isArray() || screens.toArray().size() != 1 || !screens.toArray().at(0).isObject())
        return {};
    return screens.toArray().at(0).toObject();
}

// Gives the first screen whose name matches exactly, case included, or an empty object. Callers
// chain value() and toObject() on the result, so an unknown name ends as an empty list of children
// without a check at each step.
QJsonObject screenJsonByName(const QVariantMap &pageModel, const QString &name)
{
    for (const QVariant &screen : pageModel.value(QStringLiteral("screens")).toList())
        if (screen.toMap().value(QStringLiteral("name")).toString() == name)
            return QJsonObject::fromVariantMap(screen.toMap());
    return {};
}

// Proposes the name the save dialog starts with. One component named " Pump 1 " gives "Pump 1";
// one whose name is missing or only blanks gives its type; two components give "Selection".
QString defaultTemplateName(const QJsonArray &components)
{
    if (components.size() != 1)
        return QStringLiteral("Selection");
    const QJsonObject component = components.at(0).toObject();
    // Each missing level reads as an empty object and the last one as an empty string, so a
    // component without props or meta falls through to its type.
    const QString name =
        component.value(QStringLiteral("props")).toObject().value(QStringLiteral("meta")).toObject().value(QStringLiteral("name")).toString().trimmed();
    return name.isEmpty() ? component.value(QStringLiteral("type")).toString() : name;
}

} // namespace

// Offers the children of the screen's root, not the root itself, to the save dialog. The screen is
// read from the bridge's latest model by name and need not be the open one.
void TessanMainWindow::saveScreenAsTemplate(const QString &screenName)
{
    if (!d->bridge)
        return;
    const QJsonArray components = screenJsonByName(d->bridge->latestProjectScreens(), screenName)
                                      .value(QStringLiteral("root")).toObject().value(QStringLiteral("children")).toArray();
    // An unknown screen name and a screen without components both arrive here as an empty array
    // and get the same message.
    if (components.isEmpty()) {
        setStatus(tr("\"%1\" has no components to save.").arg(kestornet::shownTypedValue(screenName)));
        return;
    }
    openSaveTemplateDialog(components, screenName);
}

// Looks the ids up in the open view only: they are resolved against the root of the current view
// as the bridge last knew it. If none is found there, no dialog opens.
void TessanMainWindow::saveSelectionAsTemplate(const QStringList &componentIds)
{
    if (!d->bridge || componentIds.isEmpty())
        return;
    if (d->previewAction && d->previewAction->isChecked()) {
        setStatus(tr("Save as template is disabled while previewing."));
        return;
    }
    const QJsonObject root =
        screenJsonByName(d->bridge->latestProjectScreens(), d->currentView).value(QStringLiteral("root")).toObject();
    const QJsonArray components = palettetemplate::selectedComponents(root, componentIds);
    if (components.isEmpty()) {
        setStatus(tr("Nothing to save: the selection was not found on this screen."));
        return;
    }
    openSaveTemplateDialog(components, defaultTemplateName(components));
}

// A multi-selection goes before the single selected id: with multiSelection on and ids a and b,
// both are saved, and selectedComponentId is not looked at. With it off, the single id becomes a
// list of one, or an empty list when nothing is selected.
void TessanMainWindow::saveCurrentSelectionAsTemplate()
{
    const QStringList ids = d->multiSelection ? d->multiSelectionIds
                            : d->selectedComponentId.isEmpty() ? QStringList()
                                                               : QStringList{d->selectedComponentId};
    if (ids.isEmpty()) {
        setStatus(tr("Select the components to save as a template first."));
        return;
    }
    saveSelectionAsTemplate(ids);
}

// Shows the dialog and returns at once. Nothing is stored here: each saveRequested signal from the
// dialog leads to saveTemplateFromDialog, which decides between project and company library.
void TessanMainWindow::openSaveTemplateDialog(const QJsonArray &components, const QString &defaultName)
{
    if (!d->bridge || !d->palette)
        return;
    // Saving to the company library takes a gateway client and at least one of the two rights.
    // Without a client the rights do not count.
    const bool companyAllowed = d->projectClient
                                && (d->capabilities.grants(QStringLiteral("KestorConfig"))
                                    || d->capabilities.grants(QStringLiteral("GatewayConfig")));
    // The missing connection is named before the missing role, since no role helps without a
    // gateway. The text is built even when company saving is allowed.
    const QString reason = d->projectClient ? tr("Saving company templates needs the Administrator role.")
                                            : tr("Not connected to a gateway.");
    auto *dialog = new SaveSelectionTemplateDialog(components, defaultName, d->palette->templateCategories(),
                                                   companyAllowed, reason, this);
    // The dialog deletes itself once closed, so everything that may run later holds it through a
    // QPointer, which then reads as null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SaveSelectionTemplateDialog> guard(dialog);
    connect(dialog, &SaveSelectionTemplateDialog::saveRequested, this, [this, guard](bool overwrite) {
        if (guard)
            saveTemplateFromDialog(guard, overwrite);
    });
    dialog->show();
}

// Ends the open template dialogs without inserting or saving what they hold: Rejected does not
// emit accepted(), the signal that starts an insert. Looking at direct children is enough for the
// dialogs made in this class with the window as parent.
void TessanMainWindow::closeTemplateDialogs()
{
    // done() rather than reject(): their reject asks before typed values go, and nothing is to be asked here.
    for (InsertTemplateDialog *dialog : findChildren<InsertTemplateDialog *>(Qt::FindDirectChildrenOnly))
        dialog->done(QDialog::Rejected);
    // The screen template dialog's route and tag paths were typed for the project going.
    for (InsertScreenTemplateDialog *dialog : findChildren<InsertScreenTemplateDialog *>(Qt::FindDirectChildrenOnly))
        dialog->done(QDialog::Rejected);
    // A company save already sent is not called back by this. Its reply finds the dialog pointer
    // null, yet still reports a success in the status line.
    for (SaveSelectionTemplateDialog *dialog : findChildren<SaveSelectionTemplateDialog *>(Qt::FindDirectChildrenOnly))
        dialog->done(QDialog::Rejected);
}

// Takes one of two paths by the dialog's scope. A project template is written into the open
// project and the dialog closes before this returns; a company template is sent to the gateway,
// and the dialog stays open and busy until the reply decides.
void TessanMainWindow::saveTemplateFromDialog(SaveSelectionTemplateDialog *dialog, bool overwrite)
{
    if (!dialog || !d->bridge)
        return;
    const QString name = dialog->name();
    const QJsonArray components = dialog->parameterizedComponents();
    if (dialog->scope() == palettetemplate::Source::Project) {
        // A fresh id on each save makes the upsert add an item instead of replacing one, so the
        // overwrite flag plays no part in the project scope.
        const QJsonObject item =
            palettetemplate::libraryItemJson(freshUuid(), name, dialog->description(), dialog->category(), components,
                                             dialog->placeholders(), dialog->thumbnailPng());
        // The edit is opened before the library changes and committed after it. Its text is set in
        // between because the name the project really keeps is known only once the item is in.
        ProjectEdit edit(d->bridge, d->undoStack, {}, {QStringLiteral("componentLibrary")});
        d->bridge->upsertLibraryItem(item.toVariantMap());
        // Another template of that name makes the project keep it under a name of its own.
        QString stored = d->bridge->libraryItemName(item.value(QStringLiteral("id")).toString());
        if (stored.isEmpty())
            stored = name;
        edit.setText(tr("Save \"%1\" as a template").arg(stored));
        edit.commit();
        dialog->accept();
        setStatus(tr("Saved \"%1\" as a template in this project.").arg(kestornet::shownTypedValue(stored)));
        return;
    }
    if (!d->projectClient)
        return;
    // Busy is set before the request goes out; the reply then ends in accept(), showConflict() or
    // showError() on the same dialog.
    dialog->setBusy(true);
    // Loose components are wrapped in one screen, because insertTemplateDocument later expects
    // exactly one screen and takes the components from its root's children.
    const QJsonObject document = palettetemplate::templateDocumentJson(
        QStringLiteral("component"), name, dialog->description(), dialog->category(), {QStringLiteral("desktop")},
        palettetemplate::screenFromComponents(name, components), dialog->thumbnailPng());
    // Dialog and window are watched separately: closing the dialog must not stop the status line
    // and palette from being updated, and the window may be gone by the time the reply comes.
    QPointer<SaveSelectionTemplateDialog> guard(dialog);
    QPointer<TessanMainWindow> self(this);
    d->projectClient->savePaletteTemplate(document, overwrite, [self, guard, name](bool ok, qint32 status, const QString &error) {
        if (ok) {
            // The template is on the gateway whether or not its dialog is still open.
            if (guard)
                guard->accept();
            if (self) {
                self->setStatus(tr("Saved \"%1\" as a company template.").arg(kestornet::shownTypedValue(name)));
                self->refreshPaletteTemplates();
            }
            return;
        }
        if (!guard)
            return;
        // HTTP 409 alone is not enough: only a conflict whose text says "already exists" is shown
        // as a name conflict, any other 409 as a plain error. The test depends on the gateway's
        // English wording, so a change there would lose the conflict prompt.
        if (status == 409 && error.contains(QLatin1String("already exists")))
            guard->showConflict(error);
        else
            guard->showError(tr("Could not save the template: %1").arg(error));
    });
}

// Finds the template by id and source, then gets its content: from the bridge for a project
// template, by an asynchronous fetch for the others. Both routes meet in insertTemplateDocument,
// except project items of kind "view", which go to insertLibraryItem.
void TessanMainWindow::insertPaletteTemplate(const QString &scopeKey, const QString &id, bool linked)
{
    if (!d->bridge)
        return;
    if (d->previewAction && d->previewAction->isChecked()) {
        setStatus(tr("Inserting a template is disabled while previewing."));
        return;
    }
    // The id alone does not decide, as the source must match as well. The first match is kept
    // because later candidates are skipped once entry has an id; an empty id therefore counts as
    // not found.
    palettetemplate::Entry entry;
    for (const palettetemplate::Entry &candidate : d->palette->templates())
        if (entry.id.isEmpty() && candidate.id == id && palettetemplate::sourceKey(candidate.source) == scopeKey)
            entry = candidate;
    if (entry.id.isEmpty()) {
        setStatus(tr("Template not found."));
        return;
    }
    // A screen template becomes a view of its own, so it is the one kind that needs no open view.
    if (entry.kind != QLatin1String("screen") && d->currentView.isEmpty()) {
        setStatus(tr("Open a screen before inserting a template."));
        return;
    }
    // The content is read from the project as it is now, so an item the palette still lists but
    // the project no longer holds ends in "Template not found."
    if (entry.source == palettetemplate::Source::Project) {
        QJsonObject item;
        for (const QVariant &value : d->bridge->listLibraryItems())
            if (item.isEmpty() && pageModelMember(value, QStringLiteral("id")).toString() == id)
                item = pageModelObject(value);
        if (item.isEmpty()) {
            setStatus(tr("Template not found."));
            return;
        }
        if (item.value(QStringLiteral("kind")).toString() == QLatin1String("view")) {
            insertLibraryItem(id);
            return;
        }
        // A project item stores bare components. Wrapping them in a single screen gives them the
        // same shape as a fetched template document.
        const QJsonObject screen =
            palettetemplate::screenFromComponents(entry.name, item.value(QStringLiteral("components")).toArray());
        insertTemplateDocument(entry, {{QStringLiteral("name"), entry.name}, {QStringLiteral("screens"), QJsonArray{screen}}},
                               linked);
        return;
    }
    if (!d->projectClient)
        return;
    setStatus(tr("Loading template…"));
    QPointer<TessanMainWindow> self(this);
    // Where it was asked for: a view or project opened while it loads is not that place.
    const ComponentPasteTarget target = pasteTargetFor(d->currentView);
    // A screen template does not go into the open view, so switching views during the load does
    // not cancel it. Opening another project cancels either kind.
    const bool intoView = entry.kind != QLatin1String("screen");
    d->projectClient->fetchPaletteTemplate(id, [self, entry, linked, target, intoView](bool ok, const QJsonObject &document,
                                                                                    const QString &error) {
        if (!self)
            return;
        if (!ok) {
            self->setStatus(tr("Could not load the template: %1").arg(error));
            return;
        }
        // The view is known by its opening, not its name: renamed meanwhile, it is still the one asked for.
        const ComponentPasteTarget now = self->pasteTargetFor(self->d->currentView);
        // With opening 7 at the request, a reply that finds 7 is accepted even under a new name,
        // and one that finds 8 is refused even under the old name. When there was no opening
        // number (0), the names must match and the number must still be 0.
        const bool sameView = target.viewOpening != 0 ? now.viewOpening == target.viewOpening
                                                      : now.screenName == target.screenName && now.viewOpening == 0;
        if (now.projectOpening != target.projectOpening || (intoView && !sameView)) {
            self->setStatus(tr("The template was not inserted: another view or project was opened while it loaded."));
            return;
        }
        // Clears "Loading template…" first, since the insert may only open a dialog and write no
        // status of its own.
        self->setStatus(QString());
        self->insertTemplateDocument(entry, document, linked);
    });
}

// Checks the document, then builds one lambda that can add a screen, a linked view or a copy. It
// runs at once when the content has no placeholders, otherwise when the user accepts the dialog
// that asks for them.
void TessanMainWindow::insertTemplateDocument(const palettetemplate::Entry &entry, const QJsonObject &document, bool linked)
{
    const QJsonObject screen = onlyScreen(document);
    if (screen.isEmpty()) {
        setStatus(tr("The template does not hold exactly one screen."));
        return;
    }
    // Asked for are the names the content holds, whatever the list entry declares, so no
    // insert stops afterwards for a path nobody was asked for.
    const QStringList names = palettetemplate::placeholderNames(screen);
    const bool isScreen = entry.kind == QLatin1String("screen");
    QPointer<TessanMainWindow> self(this);
    // Entry and screen are captured by value because the dialog can be accepted long after this
    // method has returned. The window is checked again on each run for the same reason.
    const auto insert = [self, entry, screen, isScreen](const QMap<QString, QString> &values, bool asLinked) {
        if (!self)
            return;
        TessanBridge *bridge = self->d->bridge;
        if (isScreen) {
            // Unfilled placeholders are found before the edit begins, so a refusal here leaves the
            // project and the undo stack untouched.
            QStringList missing;
            const QJsonObject filled = palettetemplate::fillPlaceholders(screen, values, &missing).toObject();
            if (!missing.isEmpty()) {
                self->setStatus(tr("Give a tag path to: %1")
                                    .arg(kestornet::shownTypedValue(missing.join(QStringLiteral(", ")))));
                return;
            }
            // One undo step, as a view from the screen template dialog is.
            ProjectEdit edit(bridge, self->d->undoStack, tr("Insert screen template"), {QStringLiteral("screens")});
            // The returned name, not the one in the template, is used for opening and for the
            // status line. An empty name means the screen was turned down, and the method leaves
            // before commit().
            const QString name = bridge->addImportedScreen(filled);
            if (name.isEmpty()) {
                self->setStatus(tr("Tessan could not add the screen: it nests more than %1 levels deep, which a "
                                   "project cannot hold.")
                                    .arg(kScreenDepthLimit));
                return;
            }
            edit.commit();
            self->openScreen(name);
            // A save refused on the spot has said why: "Inserted" over it would read as saved.
            if (self->saveProjectUnlessRefused())
                self->setStatus(tr("Inserted screen \"%1\" from a template.").arg(kestornet::shownTypedValue(name)));
            return;
        }
        const QString scope = palettetemplate::sourceKey(entry.source);
        // A linked insert uses one shared view per template. The first view whose
        // custom.fromTemplate carries this id and source is taken again, so inserting the same
        // template twice gives two embeds of one view. Matching on that mark instead of the name
        // still finds a view that was renamed.
        if (asLinked) {
            QString viewName;
            for (const QVariant &value : bridge->latestProjectScreens().value(QStringLiteral("screens")).toList()) {
                const QVariantMap from = value.toMap().value(QStringLiteral("custom")).toMap().value(QStringLiteral("fromTemplate")).toMap();
                if (viewName.isEmpty() && from.value(QStringLiteral("id")).toString() == entry.id
                    && from.value(QStringLiteral("source")).toString() == scope)
                    viewName = value.toMap().value(QStringLiteral("name")).toString();
            }
            // The linked view already there may be the open one, or show it; a new one shows what
            // the template holds.
            QStringList loop =
                viewName.isEmpty()
                    ? embedLoopOf(bridge->latestProjectScreens(),
                                  {screen.value(QStringLiteral("root")).toObject().toVariantMap()}, self->d->currentView)
                    : embedLoop(bridge->latestProjectScreens(), self->d->currentView, viewName);
            // A view that ends up showing itself is refused here, before anything is created or
            // posted to the page.
            if (!loop.isEmpty()) {
                // A view that does not exist yet has no name in the chain, so its planned name is
                // put in second place for the message. The list is not empty here, so index 1 is
                // within range.
                if (viewName.isEmpty())
                    loop.insert(1, palettetemplate::linkedViewName(entry.name));
                self->setStatus(embedLoopMessage(loop));
                return;
            }
            // Stays true when an existing view is used again: nothing is saved in that case, so no
            // refusal can hide the success message.
            bool sent = true;
            if (viewName.isEmpty()) {
                // The new view and the embed the page places for it are one undo step.
                ProjectEdit edit(bridge, self->d->undoStack, tr("Insert linked view"), {QStringLiteral("screens")});
                viewName = bridge->addImportedScreen(palettetemplate::makeLinkedView(
                    palettetemplate::linkedViewName(entry.name), palettetemplate::templateReference(entry), screen));
                if (viewName.isEmpty()) {
                    self->setStatus(tr("Tessan could not create the linked view: the template's screen nests more "
                                       "than %1 levels deep, which a project cannot hold.")
                                        .arg(kScreenDepthLimit));
                    return;
                }
                edit.commit();
                // Noted after commit(), which pushes the step, and before the page is asked to
                // place the embed. The step, the host view and the linked view are kept together
                // for the part that is still to come.
                self->d->linkedViewInsert = {edit.pushed(), self->d->currentView, viewName};
                sent = self->saveProjectUnlessRefused();
            } else {
                // No view was created, so there is no undo step for the embed to share.
                self->d->linkedViewInsert = {nullptr, self->d->currentView, viewName};
            }
            // The linked view keeps its placeholders, and the typed values travel with the embed
            // as parameters. The copy below instead has them written straight into its components.
            QVariantMap params;
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                params.insert(it.key(), it.value());
            self->postToOpenedView(QStringLiteral("addLibraryViewItem"),
                                   {{QStringLiteral("viewName"), viewName}, {QStringLiteral("params"), params}});
            // A save refused on the spot has said why: "Inserted" over it would read as saved.
            if (sent)
                self->setStatus(tr("Inserted \"%1\" as a linked view (%2).")
                                    .arg(kestornet::shownTypedValue(entry.name), kestornet::shownTypedValue(viewName)));
            return;
        }
        // A copy takes only the children of the template's root; the root's own properties stay
        // behind.
        QStringList missing;
        const QJsonArray components = palettetemplate::fillPlaceholders(
            screen.value(QStringLiteral("root")).toObject().value(QStringLiteral("children")), values, &missing).toArray();
        if (!missing.isEmpty()) {
            self->setStatus(tr("Give a tag path to: %1")
                                .arg(kestornet::shownTypedValue(missing.join(QStringLiteral(", ")))));
            return;
        }
        if (components.isEmpty()) {
            self->setStatus(tr("The template holds no components."));
            return;
        }
        // The copy is given ids and placed as it is: a damaged entry would go into the view as a
        // component without a type, or with a width the canvas cannot read.
        for (const QJsonValue &component : components)
            if (!componentJsonProblem(component).isEmpty()) {
                self->setStatus(tr("The template was not inserted: it holds something that is not a component."));
                return;
            }
        // Copied components can themselves embed views, so a plain copy can close a loop just as a
        // linked view can.
        if (const QStringList loop = embedLoopOf(bridge->latestProjectScreens(), components.toVariantList(), self->d->currentView);
            !loop.isEmpty()) {
            self->setStatus(embedLoopMessage(loop));
            return;
        }
        // Held only for its lifetime: it has to exist before the insert below and last until the
        // lambda ends.
        const CanvasStepsSavedAtOnce saved(self->d->bridge, self->d->undoStack);
        // The copy is saved as it goes in; a save refused on the spot has said why, and the
        // insert's own lines after it would read as saved.
        bool refused = false;
        // Two results come back: false means nothing was inserted, while refused reports that the
        // insert went in but its save was turned down. They are tested in that order.
        const bool inserted = self->d->clipboard->insertLibraryItem(
            palettetemplate::stampCreatedFromTemplate(components, palettetemplate::templateReference(entry)).toVariantList(),
            self->d->currentView, &refused);
        if (!inserted) {
            self->setStatus(tr("Tessan could not insert the template into \"%1\".")
                                .arg(kestornet::shownTypedValue(self->d->currentView)));
            return;
        }
        if (refused)
            return;
        self->setStatus(tr("Inserted \"%1\" (a copy of the template).").arg(kestornet::shownTypedValue(entry.name)));
    };
    // Without placeholders there is nothing to ask, so no dialog appears. The linked wish is
    // dropped for a screen template, which has no host view to be embedded in.
    if (names.isEmpty()) {
        insert({}, linked && !isScreen);
        return;
    }
    // Without a tag client the function stays empty, and the dialog is handed no way to browse for
    // tags.
    BrowseTagPathFunction browse;
    if (d->tagClient)
        browse = [self](const QString &current, QWidget *over, std::function<void(const QString &)> picked) {
            if (self)
                self->pickTagPath(current, over, std::move(picked));
        };
    auto *dialog = new InsertTemplateDialog(entry, names, linked, !isScreen, browse, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<InsertTemplateDialog> guard(dialog);
    // Cancelling inserts nothing, as only accepted() is connected. Whether to link is read from
    // the dialog at that moment, so a choice changed there replaces the one this method was called
    // with.
    connect(dialog, &QDialog::accepted, this, [guard, insert] {
        if (guard)
            insert(guard->tagPathsByPlaceholder(), guard->linked());
    });
    dialog->show();
}

} // namespace ostrel::tessan

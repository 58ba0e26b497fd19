// Commands that make views and pages, copy a view, and select components from
// outside the canvas (project browser, problems panel, palette, tag browser).
#include "app/TessanMainWindowMembers.h"

#include "app/FollowTagChanges.h"
#include "app/GatewayTagRenames.h"
#include "app/ProjectEditCommand.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "model/ComponentCatalogue.h"
#include "model/ComponentQueries.h"
#include "model/InheritedViewNames.h"
#include "model/JsonFiles.h"
#include "model/PageModelEntries.h"
#include "model/TessanClipboardManager.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "tags/TagBrowserPanel.h"
#include "tags/UdtMembers.h"
#include "ui/views/NewViewDialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Scans the entries in turn and stops at the first match, so an empty list gives false. The
// comparison is exact and case-sensitive: with "/Home" in the list, "/home" is not found.
// createView() and createPage() use it to refuse a route that a page already has.
bool listHasName(const QVariantList &list, const QString &key, const QString &value)
{
    for (const QVariant &entry : list)
        if (pageModelMember(entry, key).toString() == value)
            return true;
    return false;
}

} // namespace

// The id is stored by selectComponentInView() before it looks the component up, so a non-empty
// result does not prove that the component exists in the model.
QString TessanMainWindow::selectedComponentId() const
{
    return d->selectedComponentId;
}

// Looks in the bridge's latest model on every call, so the result reflects edits made since the
// last one. selectComponentInView() takes an empty map to mean that nothing was found.
QVariantMap TessanMainWindow::findComponentInView(const QString &componentId, const QString &viewName) const
{
    return componentInView(d->bridge->latestProjectScreens(), componentId, viewName);
}

// Only opens the dialog and returns. The work is done in the handler for its finished signal,
// which builds the full view name and passes the answers to createView().
void TessanMainWindow::onNewScreenRequested(const QString &folderPath)
{
    const QVariantMap model = d->bridge->latestProjectScreens();
    // Asked without waiting; the view is made when it closes, only in the project it was asked in.
    auto *dialog = new NewViewDialog(this, rootSizeOf(model.value(QStringLiteral("screens")).toList()));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The counter is copied by value into the handler. If it differs when the dialog closes,
    // another project has been opened and the answers no longer apply.
    const quint64 opening = d->projectOpenings;
    connect(dialog, &QDialog::finished, this, [this, dialog, folderPath, opening](int result) {
        if (result != QDialog::Accepted)
            return;
        // The dialog can still be read here: delete-on-close defers the deletion to the event
        // loop, so it outlives this signal.
        const QString typed = dialog->viewName().trimmed();
        if (typed.isEmpty())
            return;
        // A name typed with a slash is taken as a full path and the folder is ignored. With folder
        // "Line1", "Pump" becomes "Line1/Pump", while "Area/Pump" stays as typed.
        const QString name =
            folderPath.isEmpty() || typed.contains(QLatin1Char('/')) ? typed : folderPath + QLatin1Char('/') + typed;
        if (d->projectOpenings != opening) {
            setStatus(tr("View \"%1\" was not created: another project was opened meanwhile.").arg(name.left(80)));
            return;
        }
        createView(name, dialog->rootType(), dialog->viewSize(), dialog->createsPage(), dialog->route().trimmed());
    });
    dialog->open();
}

// Runs every check before touching the model, so a refusal leaves no half-made view or page
// behind. After that the order is: change, commit the undo step, save, open the view.
void TessanMainWindow::createView(const QString &name, const QString &rootType, const QSize &size, bool withPage,
                                  const QString &route)
{
    // The model as it is now: the dialog was open meanwhile.
    const QVariantMap current = d->bridge->latestProjectScreens();
    QString error;
    // Named as the gateway tells its files apart ("main" beside "Main" would make every save fail);
    // an inherited view of that name would silently give way to the new, empty one.
    if (const QString taken = viewNameHolder(current, name); !taken.isNull())
        error = alreadyExistsMessage(tr("view named"), kestornet::shownTypedValue(taken));
    else if (withPage && listHasName(current.value(QStringLiteral("pages")).toList(), QStringLiteral("route"), route))
        error = alreadyExistsMessage(tr("page with route"), kestornet::shownTypedValue(route));
    // One refusal is shown at a time. The view name is tested first, so a route that is also taken
    // is only reported once the name is free.
    if (!error.isEmpty()) {
        ui::openMessage(this, QMessageBox::Warning, tr("New view"), error, QStringLiteral("newViewRefusedBox"));
        return;
    }
    // The edit is opened before the first change and committed after the last. It names both lists
    // because the view and its page are made within the same step.
    ProjectEdit edit(d->bridge, d->undoStack, tr("New view \"%1\"").arg(name),
                     {QStringLiteral("screens"), QStringLiteral("pages")});
    d->bridge->addScreen({{QStringLiteral("name"), name},
                          {QStringLiteral("rootComponent"), rootType},
                          {QStringLiteral("rootWidth"), size.width()},
                          {QStringLiteral("rootHeight"), size.height()},
                          {QStringLiteral("widgets"), QVariantList{}}});
    // A page wanted without a route is skipped and the view is still made. With a route of
    // "/pump", the page gets the new view as its primary view.
    if (withPage && !route.isEmpty())
        d->bridge->upsertPage({{QStringLiteral("route"), route},
                               {QStringLiteral("pageTitle"), QString()},
                               {QStringLiteral("primaryView"), name},
                               {QStringLiteral("cornerPriority"), QStringLiteral("inherited")}});
    edit.commit();
    // Set before the save is asked for, so that a status set by the save itself is not overwritten
    // by this one.
    setStatus(tr("Saving view \"%1\"…").arg(kestornet::shownTypedValue(name)));
    d->bridge->saveProjectScreens();
    openScreen(name);
}

// Builds a small dialog by hand and returns while it is still open. The page is made in the
// finished handler below, which repeats the checks that depend on the project's current state.
void TessanMainWindow::createPage()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("newPageDialog"));
    dialog->setWindowTitle(tr("New page"));
    dialog->setFixedWidth(340);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);
    auto *form = new QFormLayout;
    form->setSpacing(8);
    auto *routeEdit = new QLineEdit(dialog);
    routeEdit->setObjectName(QStringLiteral("newPageRoute"));
    routeEdit->setPlaceholderText(QStringLiteral("/"));
    form->addRow(tr("Route:"), routeEdit);
    auto *primary = new QComboBox(dialog);
    primary->setObjectName(QStringLiteral("newPagePrimaryView"));
    // This entry must stay first: the handler recognises "no view" by index, not by text, so the
    // label can be translated freely.
    primary->addItem(tr("(none)"), QVariant());
    // The list is filled once, as the dialog is built, so views added while it is open do not
    // appear in it. Views without a name are left out.
    for (const QVariant &entry : d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList()) {
        const QString name = pageModelMember(entry, QStringLiteral("name")).toString();
        if (!name.isEmpty())
            primary->addItem(name);
    }
    form->addRow(tr("Primary View:"), primary);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton *create = buttons->button(QDialogButtonBox::Ok);
    create->setText(tr("Create page"));
    // The field starts empty and textChanged fires only on a change, so the button has to be
    // disabled by hand first. After that a route of blanks only, such as "  ", keeps it disabled,
    // because the text is trimmed before the test.
    create->setEnabled(false);
    connect(routeEdit, &QLineEdit::textChanged, create,
            [create](const QString &text) { create->setEnabled(!text.trimmed().isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    // Asked without waiting; the page is made when it closes, only in the project it was asked in.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const quint64 opening = d->projectOpenings;
    // The two captured widgets are children of the dialog and are still alive while finished is
    // being emitted. Anything that runs later must use the strings read from them here.
    connect(dialog, &QDialog::finished, this, [this, routeEdit, primary, opening](int result) {
        const QString route = routeEdit->text().trimmed();
        // An index below 1 covers both the "(none)" entry at 0 and a combo box with no current
        // entry at -1. Each gives a page with an empty primary view.
        const QString primaryView = primary->currentIndex() < 1 ? QString() : primary->currentText();
        if (result != QDialog::Accepted || route.isEmpty())
            return;
        // The page was asked for in the project before the one now open.
        if (d->projectOpenings != opening) {
            setStatus(tr("Page \"%1\" was not created: another project was opened meanwhile.").arg(route.left(80)));
            return;
        }
        // The pages are read again here, since the model may have changed while the dialog was
        // open.
        if (listHasName(d->bridge->latestProjectScreens().value(QStringLiteral("pages")).toList(), QStringLiteral("route"),
                        route)) {
            ui::openMessage(this, QMessageBox::Warning, tr("New page"),
                            alreadyExistsMessage(tr("page with route"), kestornet::shownTypedValue(route)),
                            QStringLiteral("newPageRefusedBox"));
            return;
        }
        ProjectEdit edit(d->bridge, d->undoStack, tr("New page \"%1\"").arg(kestornet::shownTypedValue(route)), {QStringLiteral("pages")});
        d->bridge->upsertPage({{QStringLiteral("route"), route},
                               {QStringLiteral("pageTitle"), QString()},
                               {QStringLiteral("primaryView"), primaryView},
                               {QStringLiteral("cornerPriority"), QStringLiteral("inherited")}});
        edit.commit();
        // The edit is already committed at this point, so the result decides only whether the
        // success message is shown.
        if (saveProjectUnlessRefused())
            setStatus(tr("Page \"%1\" created.").arg(kestornet::shownTypedValue(route)));
    });
    dialog->open();
}

// Offers the old name with a suffix, so "Main" suggests "Main Copy". An empty or blank answer does
// nothing. Whether the name is free is left for duplicateViewAs() to find out.
void TessanMainWindow::promptDuplicateView(const QString &name)
{
    // Asked without waiting; the copy is made only in the project it was asked in.
    const quint64 opening = d->projectOpenings;
    ui::askTextThen(this, QStringLiteral("duplicateViewDialog"), tr("Duplicate view"), tr("New view name:"),
                    name + tr(" Copy"), [this, name, opening](const QString &typed) {
                        const QString answer = typed.trimmed();
                        if (answer.isEmpty())
                            return;
                        if (d->projectOpenings != opening) {
                            setStatus(tr("\"%1\" was not duplicated: another project was opened meanwhile.")
                                          .arg(name.left(80)));
                            return;
                        }
                        duplicateViewAs(name, answer);
                    });
}

// Lets the clipboard make the copy and turns a failure into a message box. The box shows the
// clipboard's own sentence if it gave one, otherwise the general one set below.
void TessanMainWindow::duplicateViewAs(const QString &name, const QString &answer)
{
    // The clipboard refuses a name that is taken; its sentence is shown where it cannot be missed.
    QString refusal;
    // The lambda writes to a local variable by reference, so the connection must be cut before
    // this function returns, or a later status would write to a dead variable. It also relies on
    // the signal being delivered directly, so that the text is there when duplicateView() returns.
    // If several messages come, the last one is kept.
    const QMetaObject::Connection listening = connect(d->clipboard, &TessanClipboardManager::statusRequested, this,
                                                      [&refusal](const QString &message) { refusal = message; });
    ProjectEdit edit(d->bridge, d->undoStack, tr("Duplicate view \"%1\"").arg(name), {QStringLiteral("screens")});
    const bool copied = d->clipboard->duplicateView(name, answer);
    disconnect(listening);
    // Commits after a refusal as well as after a copy. The step may be null, which is why it is
    // tested together with the result before use.
    edit.commit();
    // The copy was saved before the step was recorded: its undo and redo are saved at once too,
    // or the gateway would keep a copy the designer shows gone.
    if (ProjectEditCommand *step = edit.pushed(); copied && step)
        step->setSavesAtOnce(true);
    // The copy is made from the project's own views only: an inherited one (opened read-only) is
    // overridden first.
    if (!copied && refusal.isEmpty())
        refusal = tr("\"%1\" was not duplicated: it is not one of this project's own views.")
                      .arg(kestornet::shownTypedValue(name));
    // On success no box is opened, and any message caught from the clipboard is dropped here.
    if (!copied)
        ui::openMessage(this, QMessageBox::Warning, tr("Duplicate view"), refusal, QStringLiteral("duplicateViewRefusedBox"));
}

// Opens the view first, because the selection message goes to whichever view is open. If the view
// cannot be opened, the stored selection keeps its old value.
void TessanMainWindow::selectComponentInView(const QString &componentId, const QString &viewName)
{
    endPagePropertiesHold();
    if (!openScreen(viewName))
        return;
    d->selectedComponentId = componentId;
    QVariantMap component = findComponentInView(componentId, viewName);
    // For an id the view does not hold, the page is sent no message, though selectedComponentId()
    // already returns that id.
    if (component.isEmpty())
        return;
    const QVariantMap view = namedEntry(d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList(), viewName);
    if (view.value(QStringLiteral("root")).toMap().value(QStringLiteral("id")).toString() == componentId)
        component.insert(QStringLiteral("isRoot"), true);
    // The property inspector shows `component` once it exists.
    postToOpenedView(QStringLiteral("selectComponent"), {{QStringLiteral("id"), componentId}});
}

// The views tab is brought forward first, and stays there even if the view then fails to open.
void TessanMainWindow::jumpToComponent(const QString &componentId, const QString &viewName)
{
    showLeftDockTab(QStringLiteral("views"));
    selectComponentInView(componentId, viewName);
}

// Unlike selectComponentInView(), this neither stores the id as the window's selection nor checks
// that the component exists. It passes the id to the page, where it sets the target for inserts.
void TessanMainWindow::deepSelectComponent(const QString &componentId, const QString &viewName)
{
    if (componentId.isEmpty() || viewName.isEmpty())
        return;
    if (!openScreen(viewName))
        return;
    postToOpenedView(QStringLiteral("deepSelectComponent"), {{QStringLiteral("id"), componentId}});
    setStatus(tr("Insert target set from \"%1\".").arg(kestornet::shownTypedValue(viewName)));
}

// The numeric type is turned into its id before posting. No view is opened here, so the component
// is meant for the view already open.
void TessanMainWindow::addComponentOfType(int type)
{
    postToOpenedView(QStringLiteral("addComponent"), {{QStringLiteral("type"), componentTypeId(type)}});
}

// Gathers the path, type and units of the type's member tags and sends them along with the
// request. The definitions are read from the tag browser at the time of the call.
void TessanMainWindow::requestUdtTemplate(const QString &udtType, const QString &instancePath)
{
    if (!d->bridge)
        return;
    // The page binds the template to the instance's tags, which it cannot list itself.
    QVariantList members;
    // Without a tag browser the request is still posted, with an empty member list.
    if (d->tagBrowser)
        for (const UdtMemberTag &m : udtMemberTags(d->tagBrowser->udtDefinitions(), udtType))
            members.append(QVariantMap{{QStringLiteral("path"), m.path}, {QStringLiteral("type"), m.type},
                                       {QStringLiteral("units"), m.units}});
    postToOpenedView(QStringLiteral("promptUdtTemplate"), {{QStringLiteral("udtType"), udtType},
                                                           {QStringLiteral("instancePath"), instancePath},
                                                           {QStringLiteral("members"), members}});
}

// Posts the request through the bridge and changes nothing in the model itself. An empty id or
// type is ignored.
void TessanMainWindow::changeComponentType(const QString &componentId, const QString &type)
{
    if (!componentId.isEmpty() && !type.isEmpty())
        d->bridge->postMessage(QStringLiteral("convertComponentType"),
                               {{QStringLiteral("id"), componentId}, {QStringLiteral("type"), type}});
}

// Updates the project first, then saves, then ties the undo step to the gateway's tag. The false
// passed here marks a single tag; onTagPrefixRenamed() passes true for a whole prefix.
void TessanMainWindow::onTagRenamed(const QString &oldPath, const QString &newPath)
{
    const FollowedTagChange change = followTagRename(d->bridge, d->undoStack, oldPath, newPath, false,
                                                     tr("Rename tag references"), tr("Rename tag"));
    // With neither references nor definitions changed, no save is asked for. The code after this
    // block still runs, because the rename may need the warning at the end.
    if (change.references <= 0 && change.definitions <= 0) {
        setStatus(tr("Tag renamed: %1 → %2 (no project references)")
                      .arg(kestornet::shownTypedValue(oldPath), kestornet::shownTypedValue(newPath)));
    } else {
        // The reference count takes precedence in the message: 3 references and 1 definition
        // report "3 updated reference(s)", while 0 and 1 name the project instead. Both cases
        // save.
        if (change.references > 0)
            setStatus(tr("Tag renamed — saving %1 updated reference(s)…").arg(change.references));
        else
            setStatus(tr("Tag renamed: %1 → %2 — saving project '%3'…")
                          .arg(kestornet::shownTypedValue(oldPath),
                               kestornet::shownTypedValue(newPath),
                               kestornet::shownTypedValue(change.project)));
        d->bridge->saveProjectScreens();
    }
    // May be called with no step: followGatewayRename() returns at once on null.
    followGatewayRename(change.step, oldPath, newPath, false);
    // The open project declares the provider but holds no definition of the tag: nothing keeps the rename.
    if (!change.project.isEmpty() && change.definitions <= 0)
        ui::openMessage(this, QMessageBox::Warning, tr("Rename tag"), liveOnlyRenameText(oldPath, newPath),
                        QStringLiteral("liveOnlyRenameBox"));
}

// Works like onTagRenamed() for everything under a prefix, but returns early when nothing in the
// project changed, so there is then neither a save nor a step to follow. The instance flag is only
// handed on to the gateway side.
void TessanMainWindow::onTagPrefixRenamed(const QString &oldPrefix, const QString &newPrefix, bool instance)
{
    const FollowedTagChange change = followTagRename(d->bridge, d->undoStack, oldPrefix, newPrefix, true,
                                                     tr("Rename tag references"), tr("Rename folder"));
    if (change.references <= 0 && change.definitions <= 0) {
        setStatus(tr("Renamed: %1 → %2 (no project references)")
                      .arg(kestornet::shownTypedValue(oldPrefix), kestornet::shownTypedValue(newPrefix)));
        return;
    }
    if (change.references > 0)
        setStatus(tr("Renamed — saving %1 updated reference(s)…").arg(change.references));
    else
        setStatus(tr("Renamed: %1 → %2 — saving project '%3'…")
                      .arg(kestornet::shownTypedValue(oldPrefix),
                           kestornet::shownTypedValue(newPrefix),
                           kestornet::shownTypedValue(change.project)));
    d->bridge->saveProjectScreens();
    followGatewayRename(change.step, oldPrefix, newPrefix, instance);
}

// Makes undo and redo of a rename reach both places: the step saves the project at once, and the
// tag renames object follows the same step for the gateway's tag.
void TessanMainWindow::followGatewayRename(ProjectEditCommand *step, const QString &oldPath, const QString &newPath,
                                           bool instance)
{
    // The rename was saved at once and the gateway made it: so are its undo and redo.
    if (!step)
        return;
    step->setSavesAtOnce(true);
    // Created on the first rename and reused afterwards. The connections are made inside this
    // block so that they exist once; repeating them for every rename would show the same failure
    // box several times.
    if (!d->tagRenames) {
        // The client is fetched through a function, not stored, so each request gets the client
        // current at that moment.
        d->tagRenames = new GatewayTagRenames([this] { return d->tagClient.data(); }, this);
        connect(d->tagRenames, &GatewayTagRenames::renamed, this, [this] {
            // The browser is looked up when the signal arrives, as it may be absent by then.
            // Refreshing it shows the tag under the name it has after the undo or redo.
            if (d->tagBrowser)
                d->tagBrowser->refresh();
        });
        // The project's references went back or forth; the gateway's tag did not follow them.
        connect(d->tagRenames, &GatewayTagRenames::failed, this,
                [this](const QString &from, const QString &to, const QString &error) {
                    // The names come with the signal, so the text fits the direction that failed,
                    // undo or redo. The queued connection opens the box from the event loop, after
                    // the code that emitted the signal has returned.
                    ui::openMessage(this, QMessageBox::Warning, tr("Rename failed"),
                                    tr("The gateway did not rename '%1' to '%2': %3")
                                        .arg(from, to, kestornet::shownReplyText(error)),
                                    QStringLiteral("gatewayRenameFailedBox"));
                }, Qt::QueuedConnection);
    }
    d->tagRenames->follow(step, oldPath, newPath, instance);
}

// Acts only when the project held a definition of the tag. Otherwise it returns with no status,
// save or change to the step.
void TessanMainWindow::onTagDeleted(const QString &path)
{
    const FollowedTagChange change = followTagDelete(d->bridge, d->undoStack, path, tr("Delete tag"));
    if (change.definitions <= 0)
        return;
    setStatus(tr("Deleted %1 — saving project '%2'…")
                  .arg(kestornet::shownTypedValue(path), kestornet::shownTypedValue(change.project)));
    d->bridge->saveProjectScreens();
    // The delete was saved at once, after the step was recorded: so are its undo and redo.
    if (change.step)
        change.step->setSavesAtOnce(true);
}

} // namespace ostrel::tessan

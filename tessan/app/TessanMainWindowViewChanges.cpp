// Commands on whole views: properties and renaming, deleting, overriding an
// inherited view and reverting it, library items and screen templates.
#include "app/TessanMainWindowMembers.h"

#include "app/CanvasStepsSavedAtOnce.h"
#include "app/DeleteViewDialog.h"
#include "app/ProjectEditCommand.h"
#include "app/WindowRules.h"
#include "bridge/ReferenceRewriting.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorProjectClient.h"
#include "model/EmbedLoops.h"
#include "model/InheritedViewNames.h"
#include "model/JsonEntryMerge.h"
#include "model/PageModelEntries.h"
#include "model/TessanClipboardManager.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/widgets/DiscardQuestion.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "templates/InsertScreenTemplateDialog.h"
#include "ui/tags/TagBindingDialog.h"
#include "ui/views/ViewPropertiesDialog.h"

#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStackedWidget>
#include <QTabBar>

#include <memory>

namespace ostrel::tessan {

// Members a view's name can appear in: a rename rewrites them all in one step.
static const QStringList kViewNameMembers{QStringLiteral("screens"), QStringLiteral("pages"),
                                          QStringLiteral("sharedPageSettings"), QStringLiteral("componentLibrary")};

// A rename onto the name of a missing view that it, or a view it shows, embeds would show the
// view inside itself without end: refused before anything changes, naming the loop.
static QStringList refusedRenameLoop(QWidget *over, const QVariantMap &model, const QString &oldName, const QString &newName)
{
    const QStringList loop = embedLoopOfRename(model, oldName.trimmed(), newName.trimmed());
    if (loop.isEmpty())
        return {};
    qInfo().noquote() << QStringLiteral("[TessanMainWindow] View rename refused: an embed loop through")
                      << logText(loop.first(), 200);
    ui::openMessage(over, QMessageBox::Warning, TessanMainWindow::tr("Rename view"),
                    TessanMainWindow::tr("Could not rename \"%1\" to \"%2\".\n\n%3\n\nNothing was changed.")
                        .arg(kestornet::shownTypedValue(oldName), kestornet::shownTypedValue(newName), embedLoopMessage(loop)),
                    QStringLiteral("renameViewLoopBox"));
    return loop;
}

// Deleting a view with its embeds pointed at a view that reaches one of the views holding them
// would show that view inside itself without end: refused before anything changes, naming the loop.
// A loop the target was on already is the project's, which the Problems list shows.
static QStringList refusedRetargetLoop(QWidget *over, const QVariantMap &model, const QString &name, const QString &target)
{
    if (target.isEmpty() || target == name || !embedLoopThrough(model, {target}).isEmpty())
        return {};
    QJsonArray screens = pageModelJson(QVariant(model.value(QStringLiteral("screens")).toList())).toArray();
    for (qsizetype i = screens.size() - 1; i >= 0; --i)
        if (screens.at(i).toObject().value(QStringLiteral("name")).toString() == name)
            screens.removeAt(i);
    renameEmbeddedViewsInScreens(screens, name, target);
    QVariantMap after = model;
    after.insert(QStringLiteral("screens"), screens.toVariantList());
    const QStringList loop = embedLoopThrough(after, {target});
    if (loop.isEmpty())
        return {};
    qInfo().noquote() << QStringLiteral("[TessanMainWindow] View delete refused: an embed loop through")
                      << logText(loop.first(), 200);
    ui::openMessage(over, QMessageBox::Warning, TessanMainWindow::tr("Delete view"),
                    TessanMainWindow::tr("Could not delete \"%1\" and point its references at \"%2\".\n\n%3\n\nNothing was "
                                         "changed.")
                        .arg(kestornet::shownTypedValue(name), kestornet::shownTypedValue(target), embedLoopMessage(loop)),
                    QStringLiteral("deleteViewLoopBox"));
    return loop;
}

void TessanMainWindow::editViewProperties(const QString &name)
{
    const QVariantMap view = namedEntry(d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList(), name);
    if (view.isEmpty())
        return;
    // Shown without waiting: the model is read again when it closes.
    auto *dialog = new ViewPropertiesDialog(view, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A rename made here while the dialog is open is followed; one a reload brought cannot be told
    // from a removal.
    const auto current = std::make_shared<QString>(name);
    const quint64 follower = ++d->viewRenameFollowerSerial;
    d->viewRenameFollowers.insert(follower, [current](const QString &from, const QString &to) {
        if (from == *current)
            *current = to;
    });
    const quint64 opening = d->projectOpenings;
    // A reload while the dialog is open may bring another designer's popup defaults: Save lays
    // only the members changed here over them, and asks before replacing one both changed.
    const auto opened = std::make_shared<QVariantMap>(dialog->popupDefaults());
    const auto defaultsNow = [this, current] {
        return ViewPropertiesDialog::savedPopupDefaults(
            namedEntry(d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList(), *current));
    };
    dialog->setSaveCheck([dialog, opened, defaultsNow](std::function<void()> save) {
        const QVariantMap now = defaultsNow();
        const EntryMerge merge = mergeEditedEntries(*opened, dialog->popupDefaults(), now);
        if (merge.conflicts.isEmpty()) {
            save();
            return;
        }
        askReplaceChangedMeanwhile(dialog, merge.conflicts.join(QLatin1Char('\n')),
                                   [opened, conflicts = merge.conflicts, now, save = std::move(save)] {
                                       for (const QString &conflict : conflicts) {
                                           if (now.contains(conflict))
                                               opened->insert(conflict, now.value(conflict));
                                           else
                                               opened->remove(conflict);
                                       }
                                       save();
                                   });
    });
    connect(dialog, &QDialog::finished, this, [this, dialog, name, current, follower, opening, opened, defaultsNow](int result) {
        d->viewRenameFollowers.remove(follower);
        if (result != QDialog::Accepted)
            return;
        // A view of another project by that name is not the one these properties were about.
        if (d->projectOpenings != opening
            || namedEntry(d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList(), *current).isEmpty()) {
            ui::openMessage(this, QMessageBox::Warning, tr("View properties"),
                            kestornet::shownReplyText(tr("View \"%1\" was removed or renamed while its properties were "
                                                         "open; nothing was changed.")
                                                          .arg(name)),
                            QStringLiteral("viewPropertiesGoneBox"));
            return;
        }
        // Left as it opened, the name is the view's as it is now.
        const QString wanted = dialog->viewName() == name ? *current : dialog->viewName();
        applyViewProperties(*current, wanted, mergeEditedEntries(*opened, dialog->popupDefaults(), defaultsNow()).merged);
    });
    dialog->open();
}

void TessanMainWindow::applyViewProperties(const QString &name, const QString &wanted, const QVariantMap &popupDefaults)
{
    if (wanted != name)
        if (const QStringList loop = refusedRenameLoop(this, d->bridge->latestProjectScreens(), name, wanted); !loop.isEmpty()) {
            setStatus(embedLoopMessage(loop));
            return;
        }
    ProjectEdit edit(d->bridge, d->undoStack, tr("Properties of view \"%1\"").arg(name), kViewNameMembers);
    QString finalName = name;
    if (wanted != name && renameViewTabs(name, wanted, d->bridge->renameScreen(name, wanted)))
        finalName = wanted;
    // The rename rewrote the document; the view is taken again under its final name.
    QVariantMap view = namedEntry(d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList(), finalName);
    view.insert(QStringLiteral("name"), finalName);
    if (popupDefaults.isEmpty())
        view.remove(QStringLiteral("popupDefaults"));
    else
        view.insert(QStringLiteral("popupDefaults"), popupDefaults);
    d->bridge->upsertScreen(view);
    edit.onReplay([this, name, finalName] { followReplayedRename(name, finalName); });
    edit.commit();
    setStatus(tr("Saving view \"%1\"…").arg(kestornet::shownTypedValue(finalName)));
    d->bridge->saveProjectScreens();
}

void TessanMainWindow::pickTagPath(const QString &initial, QWidget *over, std::function<void(const QString &path)> picked)
{
    if (!d->tagClient) {
        setStatus(tr("Connect to a gateway to browse tags, or type the tag path."));
        return;
    }
    // Not waited for: over what asked, and gone with it.
    QWidget *parent = over ? over : this;
    auto *dialog = new TagBindingDialog(d->tagClient, initial, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<TagBindingDialog> guard(dialog);
    connect(dialog, &QDialog::accepted, parent, [guard, picked = std::move(picked)] {
        if (guard && picked)
            picked(guard->selectedPath());
    });
    dialog->open();
}

bool TessanMainWindow::renameView(const QString &oldName, const QString &newName, bool saveAtOnce)
{
    if (const QStringList loop = refusedRenameLoop(this, d->bridge->latestProjectScreens(), oldName, newName); !loop.isEmpty()) {
        setStatus(embedLoopMessage(loop));
        return false;
    }
    ProjectEdit edit(d->bridge, d->undoStack, tr("Rename view \"%1\" to \"%2\"").arg(oldName, newName), kViewNameMembers);
    if (!renameViewTabs(oldName, newName, d->bridge->renameScreen(oldName, newName)))
        return false;
    edit.onReplay([this, oldName, newName] { followReplayedRename(oldName, newName); });
    const bool changed = edit.commit();
    // Saved while the step is open, so its undo and redo are saved at once too.
    if (saveAtOnce && changed) {
        setStatus(tr("Saving after renaming \"%1\" to \"%2\"…")
                      .arg(kestornet::shownTypedValue(oldName), kestornet::shownTypedValue(newName)));
        d->bridge->saveProjectScreens();
    }
    return true;
}

bool TessanMainWindow::renameViewTabs(const QString &oldName, const QString &newName, bool renamed)
{
    if (!renamed) {
        ui::openMessage(this, QMessageBox::Warning, tr("Rename view"),
                        tr("Could not rename \"%1\" to \"%2\".\n\nA view with that name may already exist.")
                            .arg(kestornet::shownTypedValue(oldName), kestornet::shownTypedValue(newName)),
                        QStringLiteral("renameViewFailedBox"));
        return false;
    }
    for (const auto &follow : d->viewRenameFollowers.values())
        follow(oldName, newName);
    const int index = d->openViews.indexOf(oldName);
    if (index >= 0) {
        d->openViews[index] = newName;
        // The same view under a new name: work in flight for it still lands there.
        const quint64 opening = d->viewOpeningOf.take(oldName);
        d->viewOpeningOf.insert(newName, opening ? opening : ++d->viewOpenings);
        d->viewTabs->setTabText(index, newName);
        if (d->currentView == oldName) {
            d->currentView = newName;
            applyWindowTitle(viewTitle(newName));
            refreshBreadcrumb();
            // The canvas shows its view by name: the old one is gone.
            d->bridge->postMessage(QStringLiteral("screenSelected"), {{QStringLiteral("name"), newName}});
        }
    }
    return true;
}

void TessanMainWindow::followUndoStack()
{
    // Whatever a step took away or brought back, the tabs, title, breadcrumb and canvas show
    // the document as it now is.
    closeTabsOfMissingViews();
    if (!d->currentView.isEmpty() && d->openViews.contains(d->currentView)) {
        applyWindowTitle(viewTitle(d->currentView));
        refreshBreadcrumb();
    }
    updateUndoRedoActions();
}

void TessanMainWindow::followReplayedRename(const QString &oldName, const QString &newName)
{
    // Undo and redo move the view between its two names; its tab follows, and a tab
    // whose view the step took away closes.
    const QStringList names = screenNames();
    if (oldName != newName) {
        if (names.contains(oldName) && !names.contains(newName))
            renameViewTabs(newName, oldName, true);
        else if (names.contains(newName) && !names.contains(oldName))
            renameViewTabs(oldName, newName, true);
    }
    closeTabsOfMissingViews();
}

QStringList TessanMainWindow::screenNames() const
{
    QStringList names;
    for (const QVariant &entry : d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList())
        names << pageModelMember(entry, QStringLiteral("name")).toString();
    return names;
}

void TessanMainWindow::closeTabsOfMissingViews()
{
    // An inherited view's read-only tab stays: only a view the project neither has nor inherits is gone.
    const QVariantMap model = d->bridge->latestProjectScreens();
    const QStringList names = screenNames();
    const QSet<QString> inherited = inheritedViewNames(model);
    for (qsizetype i = d->openViews.size() - 1; i >= 0; --i) {
        if (names.contains(d->openViews.at(i)) || inherited.contains(d->openViews.at(i))) {
            // An override undone or deleted leaves its tab on the inherited view: it says so again.
            const QString source = inheritedSourceOf(d->openViews.at(i), model);
            d->viewTabs->setTabToolTip(int(i), source.isEmpty() ? QString() : tr("Inherited from %1 (read-only)").arg(source));
            continue;
        }
        d->openViews.removeAt(i);
        d->viewTabs->removeTab(int(i));
    }
    if (!d->openViews.isEmpty() || d->currentView.isEmpty())
        return;
    d->currentView.clear();
    clearSelectionState();
    showPageConfiguration();
    applyProjectTitle();
    const WorkspacePages pages = d->workspacePages.value(kHallixWorkspace);
    if (pages.components)
        d->componentsStack->setCurrentWidget(pages.components);
    if (pages.properties)
        d->propertiesStack->setCurrentWidget(pages.properties);
    refreshBreadcrumb();
}

bool TessanMainWindow::removeView(const QString &name)
{
    return removeViewAs(name, tr("Delete view \"%1\"").arg(kestornet::shownTypedValue(name)));
}

bool TessanMainWindow::removeViewAs(const QString &name, const QString &undoText, std::optional<QString> retarget)
{
    // The view and whatever pointed at it change in one step; a view the bridge keeps keeps its references.
    ProjectEdit edit(d->bridge, d->undoStack, undoText,
                     {QStringLiteral("screens"), QStringLiteral("pages"), QStringLiteral("sharedPageSettings")});
    if (!d->bridge->deleteScreen(name))
        return false;
    if (retarget)
        d->bridge->retargetViewReferences(name, *retarget);
    edit.onReplay([this] { closeTabsOfMissingViews(); });
    edit.commit();
    closeTabsOfMissingViews();
    setStatus(tr("Saving after deleting \"%1\"…").arg(kestornet::shownTypedValue(name)));
    d->bridge->saveProjectScreens();
    return true;
}

void TessanMainWindow::deleteView(const QString &name)
{
    const QStringList references = d->bridge->describeViewReferences(name);
    if (references.isEmpty()) {
        removeViewOrSay(name, std::nullopt);
        return;
    }
    // Each place is named, and none is left pointing at a view that is gone. Shown without
    // waiting: the view is deleted when it closes, in the project it was asked in.
    QStringList others;
    for (const QString &other : screenNames())
        if (other != name)
            others << other;
    auto *dialog = new DeleteViewDialog(name, references, others, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const quint64 opening = d->projectOpenings;
    connect(dialog, &QDialog::finished, this, [this, name, dialog, opening](int result) {
        if (result != QDialog::Accepted)
            return;
        if (d->projectOpenings != opening) {
            setStatus(tr("Not deleted: another project was opened while deleting \"%1\" was asked about.")
                          .arg(kestornet::shownTypedValue(name)));
            return;
        }
        if (const QStringList loop = refusedRetargetLoop(this, d->bridge->latestProjectScreens(), name, dialog->retarget());
            !loop.isEmpty()) {
            setStatus(embedLoopMessage(loop));
            return;
        }
        removeViewOrSay(name, dialog->retarget());
    });
    dialog->open();
}

void TessanMainWindow::removeViewOrSay(const QString &name, std::optional<QString> retarget)
{
    if (removeViewAs(name, tr("Delete view \"%1\"").arg(kestornet::shownTypedValue(name)), retarget))
        return;
    const bool lastView = d->bridge->listScreens().size() <= 1;
    ui::openMessage(this, QMessageBox::Warning, tr("Delete view"),
                    lastView ? tr("The last remaining view cannot be deleted — a project needs at least one view.")
                             : tr("Could not delete \"%1\".").arg(name),
                    QStringLiteral("deleteViewFailedBox"));
}

void TessanMainWindow::overrideInheritedView(const QString &name)
{
    const QString source = inheritedSourceOf(name, d->bridge->latestProjectScreens());
    if (source.isEmpty()) {
        setStatus(tr("%1 is not an inherited view.").arg(kestornet::shownTypedValue(name)));
        return;
    }
    // Asked without waiting: the page's edit that asks is still being answered, and it goes on
    // sending while the question is up. One question at a time.
    if (d->overrideViewBox)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Override inherited view"),
                                tr("%1 is inherited from %2. Overriding copies it into %3.").arg(name, source, d->projectName),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("overrideViewBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(tr("From then on %1 uses its own copy: changes made to the view in %2 will no longer reach %1 "
                               "until you delete the override.")
                                .arg(d->projectName, source));
    // Both texts name views and projects.
    box->setTextFormat(Qt::PlainText);
    QPushButton *override = box->addButton(tr("Override"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    ui::markDefaultAsPrimary(*box);
    d->overrideViewBox = box;
    const quint64 opening = d->projectOpenings;
    connect(box, &QMessageBox::finished, this, [this, box, override, name, opening] {
        // Another project opened, or the view became this project's own, while the question was up.
        if (box->clickedButton() != override || opening != d->projectOpenings
            || inheritedSourceOf(name, d->bridge->latestProjectScreens()).isEmpty())
            return;
        ProjectEdit edit(d->bridge, d->undoStack, tr("Override inherited view \"%1\"").arg(name), {QStringLiteral("screens")});
        if (!d->bridge->overrideInheritedScreen(name)) {
            ui::showNotice(d->overrideFailedBox, this, QMessageBox::Warning, tr("Override inherited view"),
                           tr("Could not override \"%1\".").arg(name), QStringLiteral("overrideFailedBox"));
            return;
        }
        edit.commit();
        setStatus(tr("%1 now belongs to %2. Save to publish the override.")
                      .arg(kestornet::shownTypedValue(name), kestornet::shownTypedValue(d->projectName)));
        clearSelectionState();
        openScreen(name);
        d->bridge->postMessage(QStringLiteral("screenSelected"), {{QStringLiteral("name"), name}});
    });
    box->open();
}

void TessanMainWindow::revertInheritedView(const QString &name)
{
    const QString source = overrideSourceOf(name, d->bridge->latestProjectScreens());
    if (source.isEmpty()) {
        setStatus(tr("%1 does not override an inherited view.").arg(kestornet::shownTypedValue(name)));
        return;
    }
    // Asked without waiting, one question at a time; the answer acts only on the project and the
    // override it was asked about.
    if (d->revertViewBox) {
        d->revertViewBox->raise();
        d->revertViewBox->activateWindow();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Revert to inherited view"),
                                tr("Delete the local copy of %1 in %2 and use the view inherited from %3 again?")
                                    .arg(name, d->projectName, source),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("revertViewBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(tr("Any changes made to the local copy are lost. This is saved to the gateway immediately."));
    box->setTextFormat(Qt::PlainText);
    QPushButton *revert = box->addButton(tr("Revert"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    ui::markDefaultAsPrimary(*box);
    d->revertViewBox = box;
    const quint64 opening = d->projectOpenings;
    connect(box, &QMessageBox::finished, this, [this, box, revert, name, opening] {
        if (box->clickedButton() != revert || opening != d->projectOpenings
            || overrideSourceOf(name, d->bridge->latestProjectScreens()).isEmpty())
            return;
        if (removeViewAs(name, tr("Revert \"%1\" to inherited view").arg(name))) {
            openScreen(name);
            return;
        }
        const bool lastView = d->bridge->listScreens().size() <= 1;
        ui::openMessage(this, QMessageBox::Warning, tr("Revert to inherited view"),
                        lastView ? tr("The last remaining view cannot be removed — a project needs at least one view.")
                                 : tr("Could not revert \"%1\".").arg(name),
                        QStringLiteral("revertViewFailedBox"));
    });
    box->open();
}

void TessanMainWindow::insertLibraryItem(const QString &id)
{
    if (id.isEmpty() || !d->bridge)
        return;
    if (d->previewAction->isChecked()) {
        setStatus(tr("Library insert is disabled while previewing."));
        return;
    }
    if (d->currentView.isEmpty()) {
        setStatus(tr("Open a screen before inserting a library item."));
        return;
    }
    QVariantMap item;
    for (const QVariant &entry : d->bridge->listLibraryItems()) {
        if (pageModelMember(entry, QStringLiteral("id")).toString() == id) {
            item = entry.toMap();
            break;
        }
    }
    if (item.isEmpty()) {
        setStatus(tr("Library item not found."));
        return;
    }
    const QString kind = item.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("snapshot")) {
        if (d->clipboard) {
            const CanvasStepsSavedAtOnce saved(d->bridge, d->undoStack);
            d->clipboard->insertLibraryItem(item.value(QStringLiteral("components")).toList(), d->currentView);
        }
    } else if (kind == QLatin1String("view")) {
        const QStringList loop =
            embedLoop(d->bridge->latestProjectScreens(), d->currentView, item.value(QStringLiteral("viewName")).toString());
        if (!loop.isEmpty()) {
            setStatus(embedLoopMessage(loop));
            return;
        }
        postToOpenedView(QStringLiteral("addLibraryViewItem"),
                         {{QStringLiteral("viewName"), item.value(QStringLiteral("viewName"))},
                          {QStringLiteral("params"), item.value(QStringLiteral("defaultParams")).toMap()}});
    } else {
        setStatus(tr("Unknown library item kind — cannot insert."));
    }
}

void TessanMainWindow::insertScreenTemplate()
{
    if (!d->projectClient || !d->bridge)
        return;
    setStatus(tr("Loading screen templates…"));
    QPointer<TessanMainWindow> self(this);
    // Asked for this project: another one opened while the list loads gets no dialog.
    const quint64 opening = d->projectOpenings;
    d->projectClient->fetchScreenTemplates(
        [self, opening](bool ok, const QList<KestorProjectClient::ScreenTemplateInfo> &templates, const QString &error) {
            if (!self)
                return;
            if (self->d->projectOpenings != opening) {
                self->setStatus(tr("The screen templates were not shown: another project was opened while they loaded."));
                return;
            }
            if (!ok) {
                self->setStatus(tr("Could not load screen templates: %1").arg(error));
                return;
            }
            if (templates.isEmpty()) {
                self->setStatus(tr("This gateway has no screen templates."));
                return;
            }
            self->statusBar()->clearMessage();
            BrowseTagPathFunction browse;
            if (self->d->tagClient)
                browse = [self](const QString &current, QWidget *over, std::function<void(const QString &)> picked) {
                    if (self)
                        self->pickTagPath(current, over, std::move(picked));
                };
            auto *dialog = new InsertScreenTemplateDialog(templates, browse, self);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            QPointer<InsertScreenTemplateDialog> guard(dialog);
            connect(dialog, &InsertScreenTemplateDialog::insertRequested, self, [self, guard] {
                if (!self || !guard)
                    return;
                guard->setBusy(true);
                const QString templateId = guard->currentTemplateId();
                self->insertScreenFromTemplate(
                    guard, templateId, guard->tagPathsByPlaceholder(), guard->route(),
                    [guard](const QString &message) {
                        if (guard)
                            guard->showError(message);
                    },
                    [guard] {
                        if (guard)
                            guard->accept();
                    },
                    [guard, templateId](const QStringList &names) {
                        if (guard)
                            guard->askForPlaceholders(templateId, names);
                    });
            });
            dialog->show();
        });
}

} // namespace ostrel::tessan

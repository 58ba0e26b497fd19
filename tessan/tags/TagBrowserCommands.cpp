// What the tag browser does besides browsing: the context menus of both trees,
// the "new" commands of the Add menu, renames, deletes, tag groups, and the
// dialogs of the tag editors they open.
#include "tags/TagBrowserPanel.h"

#include "ondira/OndiraContext.h"
#include "ondira/OndiraSummaryDialog.h"
#include "tags/DeviceTagImportDialog.h"
#include "tags/ExchangePrompts.h"
#include "tags/ExpressionTagDialog.h"
#include "tags/FolderToUdtDialog.h"
#include "tags/TagEditorDialog.h"
#include "tags/TagGroupEditorDialog.h"
#include "tags/TagPaths.h"
#include "tags/TagSheetModel.h"
#include "tags/UdtEditorDialog.h"
#include "tags/UdtInstanceDialogs.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/tags/LazyTagTree.h"
#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ostrel::tessan {

namespace {

// The kind of row a rename or a delete is about. The values index the title and refusal arrays in
// promptRename and renameTo, so the order here and there must stay the same. The delete methods
// use the same values, although their names speak of renaming.
enum RenameKind { RenameFolder = 0, RenameInstance = 1, RenameTag = 2 };

// Rows whose full path starts with this get a menu with a single disabled line. The comparison is
// case-sensitive.
const QString kSystemPrefix = QStringLiteral("[SYSTEM]");

// The typed initial value of a new memory tag, or nothing when the text does not read as the type.
std::optional<QVariant> newTagInitialValue(const QString &type, const QString &text)
{
    bool ok = false;
    if (type == QLatin1String("Boolean")) {
        if (const auto b = boolFromText(text))
            return QVariant(*b);
        return std::nullopt;
    }
    if (type == QLatin1String("Integer")) {
        // toInt fails outside 32 bits, so 2147483648 is refused as an Integer and accepted as a
        // Long. Nothing is clamped or wrapped.
        const int v = text.trimmed().toInt(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (type == QLatin1String("Long")) {
        const qint64 v = text.trimmed().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant::fromValue(v)) : std::nullopt;
    }
    if (type == QLatin1String("Float")) {
        // Read as a float first and widened afterwards, so the value handed on is the nearest
        // 32-bit one: 0.1 goes on as about 0.100000001. Words such as "nan" and "inf" parse
        // successfully, which is why isfinite is asked as well.
        const float v = text.trimmed().toFloat(&ok);
        return ok && std::isfinite(v) ? std::optional<QVariant>(QVariant(double(v))) : std::nullopt;
    }
    if (type == QLatin1String("Double")) {
        const double v = text.trimmed().toDouble(&ok);
        return ok && std::isfinite(v) ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    // A text is taken exactly as typed, with its spaces, and may be empty. A type name not handled
    // above ends here too.
    return QVariant(text);
}

} // namespace

QString liveOnlyRenameText(const QString &oldPath, const QString &newPath)
{
    // A free function has no tr() of its own, so the panel's translation context is named
    // explicitly; the same holds for the delete text below.
    return QCoreApplication::translate("TagBrowserPanel", "'%1' was renamed to '%2' on the running gateway only — the new "
                                                          "name will be lost on restart.")
        .arg(oldPath, newPath);
}

namespace {

// The warning after a delete the gateway made only in its running tags.
QString liveOnlyDeleteText(const QString &path)
{
    return QCoreApplication::translate("TagBrowserPanel", "'%1' was deleted on the running gateway only — the gateway's "
                                                          "project file was not changed, so what it declares there comes "
                                                          "back on restart.")
        .arg(path);
}

} // namespace

// Looks a definition up by its exact name in the list last read from the gateway. The pointer
// leads into m_udtDefinitions and holds until that list changes, so use it at once or copy what it
// points to; do not keep it across a dialog or a reply.
const UdtDefinition *TagBrowserPanel::cachedDefinition(const QString &name) const
{
    for (const UdtDefinition &d : m_udtDefinitions)
        if (d.name == name)
            return &d;
    return nullptr;
}

// When searchAgain() returns true the reload ends there and no folder is revealed. Otherwise the
// tree is asked to show the folder, which is how new, renamed and deleted rows come into view
// after a change.
void TagBrowserPanel::reloadFolder(const QString &folderPath)
{
    if (searchAgain())
        return;
    m_tagTree->revealPath(folderPath);
}

// The selection is set before the reload, so the tree already holds it when the folder is
// revealed. An empty tagPath leaves the pending selection alone, which renameTo relies on for
// folders and instances.
void TagBrowserPanel::reloadFolderSelecting(const QString &folderPath, const QString &tagPath)
{
    // The tag just made, renamed or edited stays the current row, so the keys go on from it.
    if (!tagPath.isEmpty())
        m_tagTree->setPendingSelection(tagPath);
    reloadFolder(folderPath);
}

// Builds the menu for one row, or for the empty area when row is null. The row is read while the
// menu is built, and the actions capture copies of its texts, so the row may be gone by the time
// one is chosen. The menu is a child of the panel; popupContextMenu deletes it after it hides.
QMenu *TagBrowserPanel::tagsContextMenu(QTreeWidgetItem *row)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("tagBrowserContextMenu"));
    // Each entry acts only on the gateway the menu was made for: another project may have opened since.
    const QPointer<KestorTagClient> client(m_client);
    // Two null pointers compare equal, so the entries of a menu built without a client still run
    // their actions; that is why methods such as promptNewTag and deleteRow test m_client
    // themselves. A client destroyed meanwhile turns the captured pointer null, which no longer
    // matches a new one.
    const auto onChosen = [this, client](QAction *a, auto action) {
        connect(a, &QAction::triggered, this, [this, client, action] {
            if (client == m_client)
                action();
        });
    };
    const auto entry = [menu, onChosen](const QString &text, auto action) {
        QAction *a = menu->addAction(text);
        onChosen(a, action);
        return a;
    };
    // A "Loading…", "Browse failed" or "(truncated)" line names nothing on the gateway: its menu
    // is the empty area's, never a folder's with an empty path.
    if (row && !(row->flags() & Qt::ItemIsEnabled))
        row = nullptr;
    const QString fullPath = row ? row->data(0, LazyTagTree::NodePathRole).toString() : QString();
    // Returns before any other entry is added, so a diagnostics row offers no new, rename, paste
    // or delete.
    if (row && fullPath.startsWith(kSystemPrefix)) {
        const bool tag = row->data(0, LazyTagTree::IsTagRole).toBool();
        menu->addAction(tag ? tr("Read-only diagnostics tag") : tr("Read-only diagnostics group"))->setEnabled(false);
        return menu;
    }
    const QString instancePath = row ? row->data(0, LazyTagTree::UdtInstancePathRole).toString() : QString();
    // Sorts the row into one of the cases the rest of the method asks about: an instance has an
    // instance path, a tag its flag, and a folder is what is neither. All three are false when row
    // is null, so the blocks below need no null test.
    const bool instanceRow = row && !instancePath.isEmpty();
    const bool tagRow = row && row->data(0, LazyTagTree::IsTagRole).toBool();
    const bool folderRow = row && !instanceRow && !tagRow;
    // Copied now, so "New tag here…" makes its tag under the provider this menu was built for even
    // if another one becomes current while the menu is up.
    const QString provider = m_currentProvider;
    if (!row) {
        entry(tr("Paste tags JSON…"), [this] { pasteTagsJson(); });
        entry(tr("Export tags to file…"), [this] { exportFolderTagsToFile(QString()); });
        entry(tr("Import tags from file…"), [this] { importTagsFromFile(); });
        menu->addSeparator();
    }
    // Instances are named by their instance path and folders by their full path, with the kind
    // telling the two apart. Tag rows and the empty area get no such entry.
    if ((instanceRow || folderRow) && !fullPath.isEmpty() && ondira::ondiraAvailable()) {
        const QString kind = instanceRow ? QStringLiteral("udtInstance") : QStringLiteral("tagFolder");
        const QString id = instanceRow ? instancePath : fullPath;
        QAction *summarize = entry(tr("Summarize with Ondira"), [this, kind, id] { ondira::showOndiraSummary(this, kind, id); });
        summarize->setIcon(ondiraEyeIcon(16));
        menu->addSeparator();
    }
    if (instanceRow) {
        // Without a type there is nothing to place on a canvas, so that entry is left out; the
        // other instance entries need the path, and the copy takes the type even when it is empty.
        const QString type = row->data(0, LazyTagTree::TypeRole).toString().trimmed();
        if (!type.isEmpty()) {
            entry(tr("Use as Template on Canvas…"), [this, type, instancePath] { emit udtTemplateRequested(type, instancePath); });
            menu->addSeparator();
        }
        entry(tr("Rename instance…"), [this, instancePath] { promptRenameInstance(instancePath); });
        entry(tr("Copy instance JSON"), [this, instancePath, type] { copyUdtInstanceJson(instancePath, type); });
        entry(tr("Edit instance overrides…"), [this, instancePath] { editInstanceOverrides(instancePath); });
        entry(tr("Delete instance…"), [this, instancePath] { deleteRow(instancePath, RenameInstance); });
        menu->addSeparator();
    }
    if (tagRow) {
        const QString tagPath = row->data(0, LazyTagTree::TagPathRole).toString();
        bool insideInstance = false;
        // The whole chain of parents is walked, because a member may lie in a folder inside the
        // instance and its direct parent then carries no instance path.
        for (QTreeWidgetItem *up = row->parent(); up; up = up->parent())
            if (!up->data(0, LazyTagTree::UdtInstancePathRole).toString().isEmpty())
                insideInstance = true;
        // Members of an instance are named by its definition, never renamed one by one.
        if (!insideInstance)
            entry(tr("Rename tag…"), [this, tagPath] { promptRenameTag(tagPath); });
        entry(tr("Copy tag JSON"), [this, tagPath] { copyTagJson(tagPath); });
        QMenu *groups = menu->addMenu(tr("Tag group"));
        // A row without a group counts as "default", so that name gets the check mark when the
        // gateway lists it.
        QString current = row->data(0, LazyTagTree::TagGroupRole).toString();
        if (current.isEmpty())
            current = QStringLiteral("default");
        if (m_knownGroups.isEmpty())
            groups->addAction(tr("No groups defined"))->setEnabled(false);
        for (const QString &name : std::as_const(m_knownGroups)) {
            QAction *a = groups->addAction(name);
            a->setCheckable(true);
            a->setChecked(name == current);
            onChosen(a, [this, tagPath, name] { assignGroup({tagPath}, name); });
        }
        groups->addSeparator();
        onChosen(groups->addAction(tr("Edit groups…")), [this] { openTagGroupEditor(); });
        entry(tr("Edit tag…"), [this, tagPath] { openTagEditor(tagPath); });
        menu->addSeparator();
        entry(tr("Delete tag…"), [this, tagPath] { deleteRow(tagPath, RenameTag); });
        menu->addSeparator();
    }
    if (folderRow) {
        // Two forms of the path are in use below. Making, copying and exporting take this folder
        // prefix, while renaming, assigning, converting and deleting take fullPath with its
        // provider. Mixing them up would address another place.
        const QString folder = folderPrefixOf(fullPath, true);
        entry(tr("New tag here…"), [this, provider, folder] { promptNewTag(provider, folder); });
        entry(tr("New expression tag here…"), [this, provider, folder] { promptNewExpressionTag(provider, folder); });
        entry(tr("New subfolder…"), [this, provider, folder] { promptNewFolder(provider, folder); });
        menu->addSeparator();
        entry(tr("Copy folder tags JSON"), [this, folder] { copyFolderTagsJson(folder); });
        entry(tr("Paste tags JSON…"), [this] { pasteTagsJson(); });
        entry(tr("Export tags to file…"), [this, folder] { exportFolderTagsToFile(folder); });
        entry(tr("Import tags from file…"), [this] { importTagsFromFile(); });
        menu->addSeparator();
        entry(tr("Rename folder…"), [this, fullPath] { promptRenameFolder(fullPath); });
        QMenu *subtree = menu->addMenu(tr("Assign subtree to group"));
        if (m_knownGroups.isEmpty())
            subtree->addAction(tr("No groups defined"))->setEnabled(false);
        for (const QString &name : std::as_const(m_knownGroups))
            onChosen(subtree->addAction(name), [this, fullPath, name] { assignSubtree(fullPath, name); });
        entry(tr("Convert folder to UDT…"), [this, fullPath] { convertFolder(fullPath); });
        entry(tr("Delete folder…"), [this, fullPath] { deleteRow(fullPath, RenameFolder); });
        menu->addSeparator();
    }
    // For a folder row the "here" entries above stand in for these. These take the provider and
    // the selected folder at the moment they are chosen, not the row the menu was built for.
    if (!folderRow) {
        entry(tr("New tag…"), [this] { onNewTagClicked(); });
        entry(tr("New expression tag…"), [this] { onNewExpressionTagClicked(); });
        entry(tr("New folder…"), [this] { onNewFolderClicked(); });
    }
    entry(tr("New UDT instance…"), [this] { onNewUdtInstanceClicked(); });
    menu->addSeparator();
    entry(tr("Tag groups…"), [this] { openTagGroupEditor(); });
    return menu;
}

QMenu *TagBrowserPanel::currentTagsContextMenu()
{
    // Without a current row this is the menu of the empty area, not a null menu.
    return tagsContextMenu(m_tagTree->currentItem());
}

QMenu *TagBrowserPanel::currentUdtContextMenu()
{
    return udtContextMenu(m_udtTree->currentItem());
}

void TagBrowserPanel::popupContextMenu(QMenu *menu, const QPoint &globalPos)
{
    // Not waited for: replies and reloads go on while it is up, and the entries carry paths, never rows.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // popup() returns at once, unlike exec(). The deletion is deferred to the event loop, so the
    // triggered signal of the chosen entry, which comes after the menu hides, still finds its
    // action alive.
    menu->popup(globalPos);
}

void TagBrowserPanel::onTagsContextMenu(const QPoint &pos)
{
    // The position is in the viewport's coordinates, as itemAt expects, so it is mapped to the
    // screen from the viewport too; mapping from the tree itself would be off by its frame and
    // header.
    popupContextMenu(tagsContextMenu(m_tagTree->itemAt(pos)), m_tagTree->viewport()->mapToGlobal(pos));
}

QMenu *TagBrowserPanel::udtContextMenu(QTreeWidgetItem *row)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("udtBrowserContextMenu"));
    const QPointer<KestorTagClient> client(m_client);
    const auto entry = [this, menu, client](const QString &text, auto action) {
        QAction *a = menu->addAction(text);
        connect(a, &QAction::triggered, this, [this, client, action] {
            if (client == m_client)
                action();
        });
        return a;
    };
    // Top-level rows are the definitions, and their first column is the name the entries act on. A
    // row below one, like the empty area, gets just the general entries.
    if (row && !row->parent()) {
        const QString name = row->text(0);
        entry(tr("Edit definition…"), [this, name] { editUdtDefinition(name); });
        entry(tr("Duplicate definition"), [this, name] { duplicateUdtDefinition(name); });
        entry(tr("Copy definition JSON"), [this, name] { copyUdtDefinitionJson(name); });
        entry(tr("Export definition to file…"), [this, name] { exportUdtDefinitionToFile(name); });
        menu->addSeparator();
        // Deleting is greyed out while the list counts instances of the definition. The count is
        // as old as the last read; a definition missing from the list keeps the entry enabled, and
        // a refusal by the gateway is then shown by deleteUdtDefinition.
        const UdtDefinition *cached = cachedDefinition(name);
        entry(tr("Delete definition"), [this, name] { deleteUdtDefinition(name); })
            ->setEnabled(!cached || cached->instanceCount <= 0);
    }
    entry(tr("New definition…"), [this] { onAddUdtClicked(); });
    entry(tr("Paste definition JSON…"), [this] { pasteUdtDefinitionsJson(); });
    menu->addSeparator();
    entry(tr("Export all definitions to file…"), [this] { exportUdtDefinitionsToFile(); });
    entry(tr("Import definitions from file…"), [this] { importUdtDefinitionsFromFile(); });
    return menu;
}

void TagBrowserPanel::onUdtContextMenu(const QPoint &pos)
{
    popupContextMenu(udtContextMenu(m_udtTree->itemAt(pos)), m_udtTree->viewport()->mapToGlobal(pos));
}

void TagBrowserPanel::onItemDoubleClicked(QTreeWidgetItem *item, int)
{
    // Only a definition's own row opens the editor; a double click on a row below it does nothing
    // here.
    if (item && !item->parent())
        editUdtDefinition(item->text(0));
}

void TagBrowserPanel::onNewTagClicked()
{
    promptNewTag(m_currentProvider, selectedFolderPrefix());
}

QMessageBox *TagBrowserPanel::noticeFromReply(bool warning, const QString &title, const QString &text)
{
    // One slot is kept for each title. Indexing m_replyBoxes creates an empty slot on first use,
    // and later replies with the same title go to that slot again, while different titles have
    // boxes of their own. noticeDefinitionRefused looks into the same slot to learn whether its
    // box is still up.
    return ui::showNotice(m_replyBoxes[title], this, warning ? QMessageBox::Warning : QMessageBox::Information, title,
                          text, QStringLiteral("tagBrowserReplyNotice"));
}

QMessageBox *TagBrowserPanel::noticeDefinitionRefused(const QString &title, const QString &name, const QString &error)
{
    // Collects the refusals shown together under one title. The list must be cleared before the
    // new reason is added and before noticeFromReply touches the slot, or the box's visibility
    // would no longer tell old reasons from unread ones. Two refusals in a row give "'A': …" and
    // "'B': …" with a blank line between; once the box is closed, the next reason starts alone.
    QStringList &refusals = m_definitionRefusals[title];
    const QPointer<QMessageBox> &up = m_replyBoxes[title];
    if (!up || !up->isVisible())
        refusals.clear();
    refusals << tr("'%1': %2").arg(name, error);
    // Alone, the reason is the box's text; with others still unread, each is named, the whole cut
    // as one reason is, so a few long ones do not stand the box taller than the screen.
    return noticeFromReply(true, title,
                           refusals.size() == 1 ? error : kestornet::shownReplyText(refusals.join(QStringLiteral("\n\n"))));
}

void TagBrowserPanel::askFromReply(const QString &title, const QString &text, std::function<void()> yes)
{
    // All questions raised here share the single slot m_replyQuestion, unlike the notices with one
    // per title. The action is passed as a callback, and the callers test the client again inside
    // it, since the answer can come much later.
    ui::askYes(m_replyQuestion, this, title, text, QStringLiteral("tagBrowserReplyQuestion"), std::move(yes));
}

void TagBrowserPanel::onNewExpressionTagClicked()
{
    promptNewExpressionTag(m_currentProvider, selectedFolderPrefix());
}

void TagBrowserPanel::onNewFolderClicked()
{
    promptNewFolder(m_currentProvider, selectedFolderPrefix());
}

// Asks for name, type, initial value and group in turn, each step opened from the answer to the
// one before, and ends in createNewTag. Nothing is sent until the last step is accepted. The
// lambdas capture by value, because this method has returned long before the first answer comes.
void TagBrowserPanel::promptNewTag(const QString &provider, const QString &folder)
{
    const QString title = tr("New tag");
    if (!m_client || provider.isEmpty()) {
        ui::openMessage(this, QMessageBox::Warning, title, tr("Select an item inside a provider first."),
                        QStringLiteral("newTagRefusedBox"));
        return;
    }
    // Name, type, initial value and group, each asked without waiting; the tag is made only on
    // the gateway client it was asked on.
    const QPointer<KestorTagClient> client(m_client);
    // Asks for a live client as well as the same one, so two null pointers do not pass. Each step
    // repeats it, since the project may change between any two dialogs.
    const auto stillAsked = [this, client] { return client && client == m_client; };
    ui::askTextThen(this, QStringLiteral("newTagNameDialog"), title, tr("Tag name:"), QString(), [=, this](const QString &typed) {
        if (typed.trimmed().isEmpty() || !stillAsked())
            return;
        // The names shown are translated, those sent are not; the position in the list joins them.
        // Both lists must keep the same order and length. A text not found has index -1, for which
        // value() gives "Float".
        const QStringList types{tr("Boolean"), tr("Integer"), tr("Long"), tr("Float"), tr("Double"), tr("String")};
        const auto typeChosen = [=, this](const QString &shownType) {
            if (!stillAsked())
                return;
            static const QStringList typeNames{QStringLiteral("Boolean"), QStringLiteral("Integer"),
                                               QStringLiteral("Long"),    QStringLiteral("Float"),
                                               QStringLiteral("Double"),  QStringLiteral("String")};
            const QString type = typeNames.value(int(types.indexOf(shownType)), QStringLiteral("Float"));
            const auto valueTyped = [=, this](const QString &initialText) {
                if (!stillAsked())
                    return;
                auto *groupDialog = new QDialog(this);
                groupDialog->setObjectName(QStringLiteral("newTagGroupDialog"));
                groupDialog->setAttribute(Qt::WA_DeleteOnClose);
                groupDialog->setWindowTitle(title);
                QVBoxLayout *layout = ui::dialogLayout(groupDialog);
                auto *form = new QFormLayout;
                auto *combo = new QComboBox(groupDialog);
                combo->setObjectName(QStringLiteral("newTagGroupCombo"));
                // With no known groups "default" is offered alone, so the combo box has an entry
                // in every case. The groups are read when this step opens, not when the tag was
                // first asked for.
                combo->addItems(m_knownGroups.isEmpty() ? QStringList{QStringLiteral("default")} : m_knownGroups);
                // A tag that names no group is in "default"; start there, not on whatever the gateway lists first.
                combo->setCurrentIndex(std::max(0, combo->findText(QStringLiteral("default"))));
                form->addRow(tr("Tag group:"), combo);
                layout->addLayout(form);
                QPushButton *cancel = ui::secondaryButton(tr("Cancel"), groupDialog);
                QPushButton *create = ui::primaryButton(tr("Create"), groupDialog);
                ui::dialogButtonRow(layout, {cancel, create});
                connect(cancel, &QPushButton::clicked, groupDialog, &QDialog::reject);
                connect(create, &QPushButton::clicked, groupDialog, &QDialog::accept);
                // The combo box belongs to the dialog, so its text is read here, while accepted is
                // being delivered and the dialog still exists, and is passed on as a string.
                connect(groupDialog, &QDialog::accepted, this, [=, this] {
                    if (stillAsked())
                        createNewTag(provider, folder, typed, type, shownType, initialText, combo->currentText());
                });
                groupDialog->open();
            };
            ui::askTextThen(this, QStringLiteral("newTagValueDialog"), title, tr("Initial value:"),
                            type == QLatin1String("String") ? QString() : QStringLiteral("0"), valueTyped);
        };
        // Index 3 preselects Float, the type also used when a shown name is not found.
        ui::askChoiceThen(this, QStringLiteral("newTagTypeDialog"), title, tr("Data type:"), types, 3, typeChosen);
    });
}

void TagBrowserPanel::createNewTag(const QString &provider, const QString &folder, const QString &typed,
                                   const QString &type, const QString &shownType, const QString &initialText,
                                   const QString &group)
{
    const QString title = tr("New tag");
    // The value is read before anything is sent, so a refused one leaves nothing to undo on the
    // gateway. The type is compared by its untranslated name, and the message shows the translated
    // one.
    const auto value = newTagInitialValue(type, initialText);
    if (!value) {
        // Read as false or 0 it would start the tag at a value nobody typed.
        ui::openMessage(this, QMessageBox::Warning, title,
                        type == QLatin1String("Boolean")
                            ? tr("Initial value: '%1' is not true or false (1 or 0).")
                                  .arg(kestornet::shownTypedValue(initialText))
                            : tr("Initial value: '%1' is not a number of the type %2.")
                                  .arg(kestornet::shownTypedValue(initialText), shownType),
                        QStringLiteral("newTagRefusedBox"));
        return;
    }
    // The provider may be typed along with the name: with provider DEFAULT, "[DEFAULT]Pump3" is
    // meant as "Pump3". A text that is nothing but the provider leaves an empty name, which would
    // otherwise address the folder itself.
    const QString name = stripProviderPrefix(typed.trimmed(), provider);
    if (name.isEmpty()) {
        ui::openMessage(this, QMessageBox::Warning, title, tr("Enter a tag name after the provider."),
                        QStringLiteral("newTagRefusedBox"));
        return;
    }
    // For provider DEFAULT, folder Line1 and name Pump3, path is "Line1/Pump3", folderPath
    // "[DEFAULT]Line1" and fullPath "[DEFAULT]Line1/Pump3". Creation takes provider and path
    // apart; the group assignment and the tree take the full form.
    const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
    const QString root = QStringLiteral("[%1]").arg(provider);
    const QString folderPath = root + folder;
    const QString fullPath = root + path;
    // Up to two requests follow one another: the tag is made first, and its group is assigned once
    // that has succeeded. What touches the panel's widgets is handed to post rather than done in
    // the reply.
    m_client->createMemoryTag(this, provider, path, type, *value, [this, group, folderPath, fullPath](bool ok, const QString &error) {
        if (!ok) {
            post([this, error] { noticeFromReply(true, tr("Create tag failed"), error); });
            return;
        }
        // A new tag is in the default group already, so no second request is needed. If the client
        // has gone by now, the tag exists without the chosen group and the folder is simply shown
        // again.
        if (isDefaultTagGroup(group) || !m_client) {
            post([this, folderPath, fullPath] { reloadFolderSelecting(folderPath, fullPath); });
            return;
        }
        m_client->assignTagGroup(this, {fullPath}, group, [this, folderPath, fullPath](bool assigned, const QString &why) {
            post([this, assigned, why, folderPath, fullPath] {
                // A failed assignment does not take the tag back. The notice says that the tag was
                // made, and the folder is reloaded either way so that it appears.
                if (!assigned)
                    noticeFromReply(true, tr("Tag group not assigned"),
                                    tr("The tag was created, but its group could not be set: %1").arg(why));
                reloadFolderSelecting(folderPath, fullPath);
            });
        });
    });
}

void TagBrowserPanel::promptNewFolder(const QString &provider, const QString &folder)
{
    const QString title = tr("New folder");
    if (!m_client || provider.isEmpty()) {
        ui::openMessage(this, QMessageBox::Warning, title, tr("Select an item inside a provider first."),
                        QStringLiteral("newFolderRefusedBox"));
        return;
    }
    // Asked without waiting; made only on the gateway it was asked for.
    const QPointer<KestorTagClient> client(m_client);
    const QString label = tr("Folder name:");
    ui::askTextThen(this, QStringLiteral("newTagFolderDialog"), title, label, QString(), [=, this](const QString &typed) {
        if (typed.trimmed().isEmpty() || !client || client != m_client)
            return;
        // As with a new tag, a typed provider prefix is taken off, and a name with nothing after
        // it is refused here instead of being sent as an empty path.
        const QString name = stripProviderPrefix(typed.trimmed(), provider);
        if (name.isEmpty()) {
            ui::openMessage(this, QMessageBox::Warning, title, tr("Enter a folder name after the provider."),
                            QStringLiteral("newFolderRefusedBox"));
            return;
        }
        const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
        // The folder the new one is made in, with its provider in front: provider DEFAULT and
        // folder Line1 give "[DEFAULT]Line1", and an empty folder gives the provider's root.
        const QString folderPath = QStringLiteral("[%1]%2").arg(provider, folder);
        m_client->createFolder(this, provider, path, [this, folderPath](bool created, const QString &error) {
            post([this, created, error, folderPath] {
                if (created)
                    reloadFolder(folderPath);
                else
                    noticeFromReply(true, tr("Create folder failed"), error);
            });
        });
    });
}

void TagBrowserPanel::promptNewExpressionTag(const QString &provider, const QString &folder)
{
    if (!m_client || provider.isEmpty()) {
        ui::openMessage(this, QMessageBox::Warning, tr("New expression tag"), tr("Select an item inside a provider first."),
                        QStringLiteral("newExpressionTagRefusedBox"));
        return;
    }
    // Opened without a loop of its own; the folder is shown again only for the gateway it was made on.
    auto *dialog = new ExpressionTagDialog(m_client, provider, folder,
                                           m_knownGroups.isEmpty() ? QStringList{QStringLiteral("default")} : m_knownGroups,
                                           this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog opens even when expressions cannot be edited with the present capabilities; its
    // create action is then locked with the reason, so the user learns why.
    const PropertyEditState state = editStateForConfigKey(QStringLiteral("expression"), capabilities());
    if (state != PropertyEditState::Editable)
        dialog->lockCreate(editStateText(state));
    const QPointer<KestorTagClient> client(m_client);
    // Connected to accepted, so a cancelled dialog reloads nothing. Provider and folder are
    // captured, as the current provider may have changed by then.
    connect(dialog, &QDialog::accepted, this, [this, client, provider, folder] {
        if (client && client == m_client)
            reloadFolder(QStringLiteral("[%1]%2").arg(provider, folder));
    });
    dialog->open();
}

void TagBrowserPanel::onNewDeviceTagClicked()
{
    const QString title = tr("Device tag import");
    if (!m_client) {
        ui::openMessage(this, QMessageBox::Warning, title, tr("Not connected to Kestor."),
                        QStringLiteral("deviceImportRefusedBox"));
        return;
    }
    // The import dialog needs the providers in its constructor, so they are fetched first and
    // nothing opens until they arrive. A failed read and an empty list end in the same notice.
    m_client->fetchProviders(this, [this, title](bool ok, const QStringList &providers, const QString &) {
        post([this, title, ok, providers] {
            if (!ok || providers.isEmpty()) {
                noticeFromReply(true, title, tr("No providers available."));
                return;
            }
            // Opened from the providers' answer: window-modal, without a loop of its own.
            auto *dialog = new DeviceTagImportDialog(providers, m_client, this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowModality(Qt::WindowModal);
            // Cancelling does not mean that nothing happened: tags made before the cancel are on
            // the gateway, so createdTags() is asked too. Connected to finished, which comes for
            // both outcomes.
            connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
                if (result == QDialog::Accepted || dialog->createdTags())
                    refresh();
            });
            dialog->open();
        });
    });
}

void TagBrowserPanel::onNewUdtInstanceClicked()
{
    openUdtInstancePicker(QString());
}

void TagBrowserPanel::openUdtInstancePicker(const QString &preselectType)
{
    // The picker starts at the root of the current provider, for example "[DEFAULT]", or without a
    // parent when there is no provider. preselectType is empty when no type was chosen beforehand.
    const QString parentPath = m_currentProvider.isEmpty() ? QString() : QStringLiteral("[%1]").arg(m_currentProvider);
    // Opened without a loop of its own; the browser reads again only for the gateway it was made on.
    auto *dialog = new UdtInstancePickerDialog(m_udtDefinitions, parentPath, m_client, this, preselectType);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    const QPointer<KestorTagClient> client(m_client);
    // A failed answer (a time-out) does not say the instance was not made, cancelled before or after it.
    connect(dialog, &QDialog::finished, this, [this, client, dialog](int result) {
        if (client && client == m_client && (result == QDialog::Accepted || dialog->sentCreate()))
            refresh();
    });
    dialog->open();
}

void TagBrowserPanel::onAddUdtClicked()
{
    // A default definition has an empty name, and that is what runUdtEditor takes as the sign to
    // create instead of update.
    runUdtEditor(UdtDefinition{}, nullptr);
}

void TagBrowserPanel::editUdtDefinition(const QString &name)
{
    // A name no longer in the list opens nothing. The cached copy is just the start: the editor
    // reads the gateway's current definition when it opens.
    if (const UdtDefinition *cached = cachedDefinition(name))
        runUdtEditor(*cached, nullptr);
}

// Opens the editor on before, with draft laid over it when edits are brought back after a refusal.
// The draft is read during this call and the pointer is not kept, so it may point to a value owned
// by the caller's lambda. An accepted dialog sends a create or an update; a refused one leads back
// here with the same edits until it succeeds or the user cancels.
void TagBrowserPanel::runUdtEditor(const UdtDefinition &before, const UdtDefinition *draft)
{
    // Opened without a loop of its own: the gateway's answers, its own read among them, come while it is up.
    auto *dialog = new UdtEditorDialog(m_udtDefinitions, before, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    if (draft)
        dialog->restoreDraft(*draft);
    const bool creating = before.name.isEmpty();
    // The list this browser read may be hours old: an edit starts from the gateway's definition,
    // so that a save does not take away what others added since.
    if (!creating)
        dialog->loadCurrent(m_client);
    else
        dialog->checkAgainst(m_client);
    // The dialog is the context as well as the sender, so this connection ends with it. Basis and
    // result are copied out here, because the dialog is deleted on close and the gateway's answer
    // arrives later.
    connect(dialog, &QDialog::finished, dialog, [this, dialog, creating](int result) {
        if (result != QDialog::Accepted || !m_client)
            return;
        // Taken from the dialog and not from the outer before, since the editor loads the
        // gateway's definition after opening; the revision sent below must belong to what the user
        // really edited.
        const UdtDefinition before = dialog->basis();
        const UdtDefinition edited = dialog->result();
        // A refusal (a rename, a name taken meanwhile, the gateway away) reopens the editor on the
        // edits, so they are not lost with the dialog.
        const auto done = [this, before, edited, creating](bool ok, const QString &error) {
            post([this, before, edited, creating, ok, error] {
                if (ok) {
                    refresh();
                    return;
                }
                // The editor comes back once the box is closed, not on top of it.
                QMessageBox *box = noticeDefinitionRefused(creating ? tr("Create UDT failed") : tr("Update failed"),
                                                           creating ? edited.name : before.name, error);
                // Single shot, because the box of a title is used again for later refusals and
                // closing it would otherwise reopen this editor each time. Queued, so that the
                // editor opens after the box has finished closing. When several refusals share one
                // box, each has its own connection and each editor returns.
                connect(
                    box, &QMessageBox::finished, this, [this, before, edited] { runUdtEditor(before, &edited); },
                    static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
            });
        };
        if (creating) {
            m_client->createUdt(this, edited, done);
            return;
        }
        const QString changedThere = tr("It was changed on the gateway while you edited it, so your edits were not "
                                        "saved over that change. Applying them again replaces it; cancel and open the "
                                        "definition again to see it first.");
        // Brings the update's answer into the shape done expects. A change made by someone else
        // gets the longer explanation in place of the gateway's error, and the edits come back
        // like after any other refusal.
        const auto updated = [done, changedThere](bool ok, bool changed, const QString &error) {
            done(ok, changed ? changedThere : error);
        };
        // The gateway refuses an update of a revision it has left behind, under the same lock as
        // its other changes, so nothing saved there while this editor was open is written over.
        if (!before.revision.isEmpty()) {
            // The definition is addressed by its old name, while the edited one may carry a new
            // name.
            m_client->updateUdt(this, before.name, edited, updated, before.revision);
            return;
        }
        // A gateway that keeps no revision: read the definition once more, which narrows the gap
        // to the time between this read and the update.
        m_client->fetchUdts(this, [this, before, edited, done, updated, changedThere](bool ok, const QList<UdtDefinition> &now,
                                                                                     const QString &error) {
            // When the definitions cannot be read, nothing is known about changes by others, so
            // the edit is refused instead of being sent blind.
            if (!ok)
                return done(false, error);
            // The comparison is of the JSON forms, so a difference in any field written there
            // counts as a change. A definition that has vanished matches no entry; the update is
            // then sent and the gateway's answer decides.
            for (const UdtDefinition &d : now)
                if (d.name == before.name && udtDefinitionToJson(d) != udtDefinitionToJson(before))
                    return done(false, changedThere);
            m_client->updateUdt(this, before.name, edited, updated);
        });
    });
    dialog->open();
}

void TagBrowserPanel::duplicateUdtDefinition(const QString &name)
{
    if (!cachedDefinition(name) || !m_client)
        return;
    // Asked without waiting; the copy is made of the definition as the list holds it when answered,
    // on the gateway it was asked for.
    const QPointer<KestorTagClient> client(m_client);
    const auto copyNamed = [this, client, name](const QString &answer) {
        // Looked up again in the answer, because the list may have been replaced while the name
        // was being typed. A definition gone from it ends the copy silently, as an empty name
        // does.
        const UdtDefinition *cached = cachedDefinition(name);
        if (answer.trimmed().isEmpty() || !client || client != m_client || !cached)
            return;
        UdtDefinition copy = *cached;
        copy.name = answer.trimmed();
        // The copied count belongs to the original; a definition about to be made has no
        // instances.
        copy.instanceCount = 0;
        m_client->createUdt(this, copy, [this](bool created, const QString &error) {
            post([this, created, error] {
                // The list is read again after a failure too, so it shows what the gateway holds
                // in either case.
                refresh();
                if (!created)
                    noticeFromReply(true, tr("Duplicate failed"), error);
            });
        });
    };
    // The suggested name for "Pump" is "Pump_Copy".
    ui::askTextThen(this, QStringLiteral("udtDuplicateDialog"), tr("Duplicate"), tr("New name:"),
                    name + QStringLiteral("_Copy"), copyNamed);
}

void TagBrowserPanel::deleteUdtDefinition(const QString &name)
{
    if (!m_client)
        return;
    // Asked without waiting; deleted only on the gateway it was asked for.
    const QPointer<KestorTagClient> client(m_client);
    askFromReply(tr("Delete UDT"), tr("Delete definition '%1'?").arg(name), [this, client, name] {
        if (!client || client != m_client)
            return;
        // Here the list is refreshed on success alone; a refusal leaves it as shown and gives the
        // reason.
        m_client->deleteUdt(this, name, [this](bool ok, const QString &error) {
            post([this, ok, error] {
                if (ok)
                    refresh();
                else
                    noticeFromReply(true, tr("Delete failed"), error);
            });
        });
    });
}

void TagBrowserPanel::setProviderOwnerLookup(std::function<ProviderOwner(const QString &provider)> lookup)
{
    // The lookup is optional. Until it is set, providerOwner reports no owner, so no rename or
    // delete is refused for another project and each change counts as outside the open project.
    m_providerOwner = std::move(lookup);
}

void TagBrowserPanel::setUnloadedProjectsLookup(std::function<QStringList()> lookup)
{
    // Optional as well: without it the list of projects is empty and whenDeclaredElsewhere answers
    // false without asking the gateway.
    m_unloadedProjects = std::move(lookup);
}

namespace {

// Enough for any plant; past it a look at each would cost more than the warning it spares.
constexpr qsizetype kMaxProjectsLookedAt = 64;

// Tells whether a project's providers declare the tag itself or one below it. The added slash
// keeps siblings apart: "Line1" matches "Line1" and "Line1/Pump3" but not "Line10". Provider names
// are compared without regard to case, paths exactly. Missing or wrongly typed JSON values read as
// empty, so such entries are passed over.
bool declaresPathOrBelow(const QJsonArray &providers, const QString &provider, const QString &local)
{
    for (const QJsonValue &entry : providers) {
        const QJsonObject object = entry.toObject();
        if (object.value(QStringLiteral("name")).toString().compare(provider, Qt::CaseInsensitive) != 0)
            continue;
        for (const QJsonValue &tag : object.value(QStringLiteral("tags")).toArray()) {
            const QString path = tag.toObject().value(QStringLiteral("path")).toString();
            if (path == local || path.startsWith(local + QLatin1Char('/')))
                return true;
        }
    }
    return false;
}

} // namespace

// Finds out whether one of the projects not loaded still declares the path, in which case a change
// made in the running tags alone would not last. The answer is handed to post in every branch,
// also where no request is needed, so the caller gets it the same way each time.
void TagBrowserPanel::whenDeclaredElsewhere(const QString &path, std::function<void(bool declared)> then)
{
    const QString provider = providerOfPath(path);
    // The part after the provider: "[DEFAULT]Line1/Pump3" gives "Line1/Pump3". Without a bracket
    // indexOf gives -1 and the whole path is kept.
    const QString local = path.mid(path.indexOf(QLatin1Char(']')) + 1);
    const QStringList projects = m_unloadedProjects ? m_unloadedProjects() : QStringList();
    if (!m_client || provider.isEmpty() || projects.isEmpty()) {
        post([then] { then(false); });
        return;
    }
    // Not knowing is taken as declared: the warning then errs on the side of telling.
    if (projects.size() > kMaxProjectsLookedAt) {
        post([then] { then(true); });
        return;
    }
    // One project after the other, stopping at the first that declares it.
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    *next = [this, projects, provider, local, then, weakNext = std::weak_ptr(next)](qsizetype at) {
        // Two ways to stop. Past the end, each project was read and none declares the path, so the
        // answer is false: with three projects that is at == 3. If the client went away earlier
        // the search is incomplete, and the answer is true.
        if (at >= projects.size() || !m_client) {
            post([then, known = at >= projects.size()] { then(!known); });
            return;
        }
        // The function holds itself weakly, since a strong reference would form a cycle and it
        // would never be freed. The reply's callback holds the strong one, which keeps the
        // function alive while a request is under way; the local pointer covers the first call.
        const auto self = weakNext.lock();
        m_client->fetchProjectProviders(this, projects.at(at),
                                        [this, self, at, provider, local, then](bool ok, const QJsonArray &providers,
                                                                                const QString &) {
                                            // A project that could not be read counts as declaring
                                            // the path, in line with the rule above, and ends the
                                            // search.
                                            if (!ok || declaresPathOrBelow(providers, provider, local)) {
                                                post([then] { then(true); });
                                                return;
                                            }
                                            (*self)(at + 1);
                                        });
    };
    (*next)(0);
}

ProviderOwner TagBrowserPanel::providerOwner(const QString &path) const
{
    const QString provider = providerOfPath(path);
    // An empty ProviderOwner stands for "not known": no lookup set, or no provider in the path.
    // Callers read an empty project name as no owner.
    return m_providerOwner && !provider.isEmpty() ? m_providerOwner(provider) : ProviderOwner{};
}

// Returns true after telling the user that the change is refused, so the caller just returns. That
// is the case when a project other than an open one owns the provider; an unknown owner refuses
// nothing. verb is an already translated participle such as "renamed" that goes into the sentence.
bool TagBrowserPanel::refusedForOtherProject(const QString &path, const QString &title, const QString &verb)
{
    const ProviderOwner owner = providerOwner(path);
    if (owner.project.isEmpty() || owner.open)
        return false;
    noticeFromReply(true, title,
                    tr("'%1' was not %2: provider '%3' belongs to project '%4', whose tags change only when that "
                       "project is saved. Open project '%4' to change them.")
                        .arg(path, verb, providerOfPath(path), owner.project));
    return true;
}

void TagBrowserPanel::promptRenameFolder(const QString &path)
{
    promptRename(path, RenameFolder);
}

void TagBrowserPanel::promptRenameInstance(const QString &path)
{
    promptRename(path, RenameInstance);
}

void TagBrowserPanel::promptRenameTag(const QString &path)
{
    promptRename(path, RenameTag);
}

void TagBrowserPanel::promptRename(const QString &path, int kind)
{
    if (!m_client)
        return;
    const QString titles[] = {tr("Rename folder"), tr("Rename instance"), tr("Rename tag")};
    // The split is the index of the last character before the leaf, so for "[DEFAULT]Line1/Pump3"
    // the dialog starts with "Pump3".
    const qsizetype split = tagLeafSplit(path);
    const QString leaf = path.mid(split + 1);
    // Asked without waiting; renamed only on the gateway it was asked for.
    const QPointer<KestorTagClient> client(m_client);
    ui::askTextThen(this, QStringLiteral("tagRenameDialog"), titles[kind], tr("New name:"), leaf, [=, this](const QString &answer) {
        if (client && client == m_client)
            renameTo(path, kind, answer.trimmed());
    });
}

// Checks the new name, sends the rename and passes the outcome on. For "[DEFAULT]Line1/Pump3" and
// the answer "Pump4", prefix is "[DEFAULT]Line1/" and the new path "[DEFAULT]Line1/Pump4". The
// checks run from local to remote, so a name that is refused costs no request.
void TagBrowserPanel::renameTo(const QString &path, int kind, const QString &answer)
{
    const QString titles[] = {tr("Rename folder"), tr("Rename instance"), tr("Rename tag")};
    const QString refusals[] = {tr("Folder names cannot contain '[', ']' or '/'."),
                                tr("Instance names cannot contain '[', ']' or '/'."),
                                tr("Tag names cannot contain '[', ']' or '/'.")};
    const qsizetype split = tagLeafSplit(path);
    const QString prefix = path.left(split + 1);
    const QString leaf = path.mid(split + 1);
    // Stripped before the brackets are looked for, so a name typed with its own provider in front
    // is not refused for them.
    const QString result = stripProviderPrefix(answer, providerOfPath(prefix));
    // An empty or unchanged name ends quietly, as if the dialog had been cancelled.
    if (result.trimmed().isEmpty() || result == leaf)
        return;
    // These characters build the path itself: a slash would put the item in another folder and
    // brackets mark a provider, so the result would be more than a new name.
    if (result.contains(QLatin1Char('[')) || result.contains(QLatin1Char(']')) || result.contains(QLatin1Char('/'))) {
        ui::openMessage(this, QMessageBox::Warning, titles[kind], refusals[kind], QStringLiteral("tagRenameRefusedBox"));
        return;
    }
    const QString newPath = prefix + result;
    if (kind != RenameInstance && refusedForOtherProject(path, titles[kind], tr("renamed")))
        return;
    // The open project's own providers keep the rename with the project's save, made on the signal.
    const bool ownedByProject = !providerOwner(path).project.isEmpty();
    const QString title = titles[kind];
    // The references follow what the gateway moved: a search lists folders with the tag's menu, and
    // a folder made meanwhile where a tag was shown moves every tag below it.
    const auto done = [this, path, newPath, kind, ownedByProject, title](bool renamed, bool kept, bool folder,
                                                                         const QString &error) {
        post([this, path, newPath, kind, renamed, kept, folder, ownedByProject, title, error] {
            if (!renamed) {
                noticeFromReply(true, tr("Rename failed"), error);
                return;
            }
            // The gateway's word on what it moved wins over the kind of row that was clicked. A
            // tag row reported as a folder is announced as a prefix rename, so listeners also
            // follow the paths below it.
            const bool oneTag = kind == RenameTag && !folder;
            if (oneTag)
                emit tagRenamed(path, newPath);
            else
                emit tagPrefixRenamed(path, newPath, kind == RenameInstance);
            // The signals go out before the reload is started. Only a single tag is made the
            // current row again; for a folder or an instance the parent is shown without a new
            // selection.
            reloadFolderSelecting(parentTagPath(newPath), oneTag ? newPath : QString());
            // The warning needs three things: the gateway did not keep the rename, no known
            // project owns the provider, and a project not loaded still declares the old path and
            // would bring it back.
            if (!kept && !ownedByProject)
                whenDeclaredElsewhere(path, [this, title, path, newPath](bool declared) {
                    if (declared)
                        noticeFromReply(true, title, liveOnlyRenameText(path, newPath));
                });
        });
    };
    // The reply for an instance has no word on being kept or on folders, so kept is given as true
    // and folder as false. An instance rename therefore leads to no warning about a restart.
    if (kind == RenameInstance)
        m_client->renameUdtInstance(this, path, newPath,
                                    [done](bool renamed, const QString &error) { done(renamed, true, false, error); });
    else
        m_client->renameTag(this, path, newPath, done);
}

// The way to a delete is deleteRow, confirmDelete, sendDelete, and nothing is deleted before the
// question is answered. Folders and tags of another project's provider are refused first, so the
// user is not asked about something that cannot be done.
void TagBrowserPanel::deleteRow(const QString &path, int kind)
{
    if (!m_client)
        return;
    if (kind != RenameInstance
        && refusedForOtherProject(path, kind == RenameTag ? tr("Delete tag") : tr("Delete folder"), tr("deleted")))
        return;
    // The question for a folder already speaks of all its contents, so no list has to be read for
    // it; an instance is asked about at once too.
    if (kind != RenameTag) {
        confirmDelete(path, kind, {});
        return;
    }
    // The gateway deletes everything below the path too: a tag that is also the folder of
    // other tags would take them with it, unasked.
    m_client->browseTags(this, path, [this, path](bool ok, const QList<TagBrowseEntry> &children, const QString &error) {
        post([this, path, ok, children, error] {
            // Without the list the question could not name what else would go, so the delete stops
            // here instead of asking an incomplete question.
            if (!ok) {
                noticeFromReply(true, tr("Delete tag"), tr("Could not read what lies under '%1': %2").arg(path, error));
                return;
            }
            QStringList names;
            // An instance among the children is named with its type, since it stands for all of
            // its members and not for one tag.
            for (const TagBrowseEntry &child : children)
                names << (child.kind == QLatin1String("udtInstance") ? tr("%1 (UDT instance of %2)").arg(child.path, child.udtType)
                                                                      : child.path);
            confirmDelete(path, RenameTag, names);
        });
    });
}

void TagBrowserPanel::confirmDelete(const QString &path, int kind, const QStringList &below)
{
    const QString title = kind == RenameTag ? tr("Delete tag") : kind == RenameFolder ? tr("Delete folder") : tr("Delete instance");
    QString text = kind == RenameTag      ? tr("Delete tag '%1'?").arg(path)
                   : kind == RenameFolder ? tr("Delete folder '%1' and all its contents?").arg(path)
                                          : tr("Delete UDT instance at '%1'?").arg(path);
    // A tag with nothing below it keeps the short question. The count is of the direct children
    // that browsing returned, each of which may itself hold more.
    if (!below.isEmpty())
        text += tr("\n\n'%1' is also the folder of %2 item(s), which are deleted with it:\n\n%3")
                    .arg(path, QString::number(below.size()), listedNames(below));
    // A tag is asked about once what lies under it came back, a folder or an instance before
    // anything is sent; either way without waiting, and deleted only on the gateway it was asked for.
    const QPointer<KestorTagClient> client(m_client);
    askFromReply(title, text, [this, client, path, kind] {
        if (client && client == m_client)
            sendDelete(path, kind);
    });
}

void TagBrowserPanel::sendDelete(const QString &path, int kind)
{
    const QString title = kind == RenameTag ? tr("Delete tag") : kind == RenameFolder ? tr("Delete folder") : tr("Delete instance");
    const QString folder = parentTagPath(path);
    // The parent folder is read again after a failure as well, so the tree shows what the gateway
    // really holds, for instance when a delete took effect but its answer was an error.
    const auto done = [this, folder](bool deleted, const QString &error) {
        post([this, folder, deleted, error] {
            reloadFolder(folder);
            if (!deleted)
                noticeFromReply(true, tr("Delete failed"), error);
        });
    };
    // An instance has its own request and its own short reply: no tagDeleted is emitted for it and
    // no look at other projects follows.
    if (kind == RenameInstance) {
        m_client->deleteUdtInstance(this, path, done);
        return;
    }
    // A tag of the open project's own providers leaves the project's definitions on the signal.
    const bool ownedByProject = !providerOwner(path).project.isEmpty();
    m_client->deleteTag(this, path, [this, path, done, title, ownedByProject](bool deleted, bool kept, const QString &error) {
        // Reports and reloads first, then announces the deletion in a second post. The warning
        // about a restart follows the same rule as for renames: not kept, no owning project, and
        // still declared in a project not loaded.
        done(deleted, error);
        if (deleted)
            post([this, path, title, kept, ownedByProject] {
                emit tagDeleted(path);
                if (!kept && !ownedByProject)
                    whenDeclaredElsewhere(path, [this, title, path](bool declared) {
                        if (declared)
                            noticeFromReply(true, title, liveOnlyDeleteText(path));
                    });
            });
    });
}

void TagBrowserPanel::openTagEditor(const QString &path)
{
    auto *editor = new TagEditorDialog(m_client, path, capabilities(), this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::WindowModal);
    // Reacts to the editor's signal and not to its closing, and uses the path the signal carries,
    // which may differ from the one the editor was opened with.
    connect(editor, &TagEditorDialog::tagChanged, this,
            [this](const QString &fullPath) { reloadFolderSelecting(parentTagPath(fullPath), fullPath); });
    editor->open();
}

void TagBrowserPanel::assignGroup(const QStringList &paths, const QString &group)
{
    if (!m_client || paths.isEmpty())
        return;
    // The folder of the first path is the one shown again afterwards. The context menu passes a
    // single tag; for a subtree the tags may lie in several folders, and the others are not
    // revealed.
    const QString folder = parentTagPath(paths.first());
    m_client->assignTagGroup(this, paths, group, [this, folder](bool ok, const QString &error) {
        post([this, folder, ok, error] {
            if (ok)
                reloadFolder(folder);
            else
                noticeFromReply(true, tr("Assign tag group"), tr("Could not assign the tag group: %1").arg(error));
        });
    });
}

// Gathers the tags below a folder by a search, asks once with their number, and leaves the
// assignment to assignGroup. Each early return ends with a notice and nothing assigned.
void TagBrowserPanel::assignSubtree(const QString &folderPath, const QString &group)
{
    if (!m_client)
        return;
    const QString title = tr("Assign subtree");
    m_client->searchTags(this, folderPath,
                         [this, title, folderPath, group](bool ok, const QList<TagBrowseEntry> &matches, bool truncated,
                                                          const QString &error) {
                             post([this, title, folderPath, group, ok, matches, truncated, error] {
                                 if (!ok) {
                                     noticeFromReply(true, title, tr("Could not read the folder contents: %1").arg(error));
                                     return;
                                 }
                                 // With a cut list a part of the tags would keep their old group
                                 // without anyone noticing, so the whole action is refused.
                                 if (truncated) {
                                     noticeFromReply(true, title,
                                                          tr("'%1' contains too many tags to assign in one action (the "
                                                             "server caps a search at 500 results).\n\nAssign the "
                                                             "sub-folders individually, or edit tagGroups[] in the project "
                                                             "file.")
                                                              .arg(folderPath));
                                     return;
                                 }
                                 QStringList paths;
                                 // A search can also return folders, instances or paths that lie
                                 // elsewhere. The slash keeps neighbours out: for
                                 // "[DEFAULT]Line1", "[DEFAULT]Line10/Pump3" does not count.
                                 for (const TagBrowseEntry &m : matches)
                                     if (m.kind == QLatin1String("tag") && m.path.startsWith(folderPath + QLatin1Char('/')))
                                         paths << m.path;
                                 if (paths.isEmpty()) {
                                     noticeFromReply(false, title, tr("No tags found under this folder."));
                                     return;
                                 }
                                 // The paths are captured as they were found, so the number in the
                                 // question is the number assigned, even if tags are added while
                                 // it is open.
                                 askFromReply(title,
                                              tr("Assign %1 tag(s) under '%2' to group '%3'?")
                                                  .arg(QString::number(paths.size()), folderPath, group),
                                              [this, paths, group] { assignGroup(paths, group); });
                             });
                         });
}

void TagBrowserPanel::openTagGroupEditor()
{
    // Read once when the editor opens; it decides whether the editor gets the right to change the
    // gateway's configuration.
    const CapabilitySet caps = capabilities();
    // Opened without a loop of its own; what it saved is read again only for the gateway it saved on.
    auto *editor = new TagGroupEditorDialog(m_client, hasGatewayConfigRight(caps), this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::WindowModal);
    editor->setImportTurns(m_importTurns);
    const QPointer<KestorTagClient> client(m_client);
    connect(editor, &QDialog::accepted, this, [this, client] {
        // This test lets two null pointers through, so reading the groups has its own test for a
        // client below. The groups are asked for before the tree, because the tree's menus list
        // them.
        if (client != m_client)
            return;
        if (m_client)
            refreshKnownGroups();
        // The whole tree is made anew; its current row stays current (reloadTagTree).
        reloadTagTree();
    });
    editor->open();
}

void TagBrowserPanel::convertFolder(const QString &folderPath)
{
    // Opened without a loop of its own; the folder is shown again only for the gateway it was converted on.
    auto *dialog = new FolderToUdtDialog(folderPath, m_client, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    const QPointer<KestorTagClient> client(m_client);
    // Cancelled, a failed answer (a time-out) does not say the folder was not promoted.
    connect(dialog, &QDialog::finished, this, [this, client, dialog, folderPath](int result) {
        if (!client || client != m_client || (result != QDialog::Accepted && !dialog->sentPromotion()))
            return;
        // The parent is read, since it is the parent's listing that holds the converted folder's
        // row.
        reloadFolder(parentTagPath(folderPath));
        // The promotion made definitions: the UDTs tab, the instance picker and the overrides list them.
        reloadUdtDefinitions();
    });
    dialog->open();
}

// Fetches all instances and opens the dialog on the one with this exact path, because the
// overrides are not in the tree row. An instance deleted or renamed since the menu was built is
// not found and ends in the notice below.
void TagBrowserPanel::editInstanceOverrides(const QString &instancePath)
{
    if (!m_client)
        return;
    const QString title = tr("Edit instance overrides");
    m_client->fetchUdtInstances(this, [this, title, instancePath](bool ok, const QList<UdtInstance> &instances,
                                                                  const QString &error) {
        post([this, title, instancePath, ok, instances, error] {
            if (!ok) {
                noticeFromReply(true, title, error);
                return;
            }
            for (const UdtInstance &instance : instances)
                if (instance.path == instancePath) {
                    // Path, type and overrides come from the fresh answer, while the definitions
                    // are the cached list. Returning after the first match keeps the "not found"
                    // notice from appearing.
                    auto *dialog = new UdtInstanceOverridesDialog(instance.path, instance.udtType, instance.overrides,
                                                                  m_udtDefinitions, m_client, this);
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    dialog->setWindowModality(Qt::WindowModal);
                    dialog->open();
                    return;
                }
            noticeFromReply(true, title, tr("Instance '%1' was not found on the gateway.").arg(instancePath));
        });
    });
}

} // namespace ostrel::tessan

// The tag editor's frame and its loads: the property list, the tag read, the
// stored configuration, the tag groups and the historian connections.
#include "tags/TagEditorDialog.h"

#include "ostrel/net/GatewayReplies.h"
#include "tags/TagGroupEditorDialog.h"

#include "clients/KestorTagClient.h"

#include "ostrel/net/LogText.h"
#include "ostrel/widgets/LongLists.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ostrel::tessan {

// Builds the dialog's fixed widgets, then starts five requests whose answers may come back in any
// order. The property list and the tag read are required, while a failed configuration read is
// recorded and the sheet goes on without it; each of these three handlers calls buildSheetIfReady.
// The group and historian answers refill combo boxes on the sheet, keeping what the user picked
// over what is stored. Handlers share the status line, the members the save code compares against,
// and the "touched" flags that decide whether a choice is sent. The frame has to exist before the
// first load, because the handlers write to its label and pages.
TagEditorDialog::TagEditorDialog(KestorTagClient *client, const QString &fullPath, const CapabilitySet &capabilities,
                                 QWidget *parent)
    : QDialog(parent)
    , m_client(client)
    , m_fullPath(fullPath)
    , m_capabilities(capabilities)
{
    setObjectName(QStringLiteral("tagEditorDialog"));
    setWindowTitle(tr("Tag editor"));
    setModal(true);
    ui::fitToScreen(this, {760, 620});
    // A client destroyed in the middle of a save takes its answer with it; onClientGone then ends
    // the saving state. Outside a save that slot does nothing, and m_client, a QPointer, reads as
    // null from then on.
    if (client)
        connect(client, &QObject::destroyed, this, &TagEditorDialog::onClientGone);
    buildFrame();
    loadMemberTable();
    loadTagValues();
    loadTagConfig();
    loadGroups();
    loadHistorianConnections();
}

TagEditorDialog::~TagEditorDialog() = default;

// buildFrame leaves the page stack empty, so a first page means the sheet exists. onSave and
// hasUnsavedEdits both rely on this before they read any editor.
bool TagEditorDialog::isSheetBuilt() const
{
    return m_pages->count() > 0;
}

void TagEditorDialog::buildFrame()
{
    QVBoxLayout *layout = ui::dialogLayout(this);
    m_pathLabel = new QLabel(m_fullPath, this);
    m_pathLabel->setObjectName(QStringLiteral("tagEditorPath"));
    m_pathLabel->setTextFormat(Qt::PlainText); // names from the gateway and its devices
    m_pathLabel->setWordWrap(true);
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_pathLabel);
    m_permissionBanner = new QLabel(tr("Your permissions could not be read from this session, so editing is disabled. Sign "
                                       "in again to make changes."),
                                    this);
    m_permissionBanner->setObjectName(QStringLiteral("tagEditorPermissionBanner"));
    m_permissionBanner->setWordWrap(true);
    ui::setState(m_permissionBanner, "warning");
    // Shown only when the session carried no capabilities claim at all, which is different from a
    // claim that grants little.
    m_permissionBanner->setVisible(!m_capabilities.hasCapsClaim);
    layout->addWidget(m_permissionBanner);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_categoryList = new QListWidget(this);
    m_categoryList->setObjectName(QStringLiteral("tagEditorRail"));
    m_categoryList->setFixedWidth(150);
    row->addWidget(m_categoryList);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("tagEditorPages"));
    row->addWidget(m_pages, 1);
    layout->addLayout(row, 1);
    m_statusLabel = new QLabel(tr("Loading…"), this);
    m_statusLabel->setObjectName(QStringLiteral("tagEditorStatus"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextFormat(Qt::PlainText); // the gateway's reasons
    ui::setRole(m_statusLabel, "hint");
    layout->addWidget(m_statusLabel);
    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("tagEditorCancel"));
    m_cancelButton = cancel;
    m_saveButton = ui::primaryButton(tr("Save"), this);
    m_saveButton->setObjectName(QStringLiteral("tagEditorSave"));
    // Stays off while the sheet is loading. onSave also returns early as long as there are no
    // pages, so the button is not the only guard.
    m_saveButton->setEnabled(false);
    ui::dialogButtonRow(layout, {cancel, m_saveButton});
    // Goes to this class's own reject, which asks about unsaved edits and, during a save, hides
    // the dialog instead of closing it.
    connect(cancel, &QPushButton::clicked, this, &TagEditorDialog::reject);
    connect(m_saveButton, &QPushButton::clicked, this, &TagEditorDialog::onSave);
    connect(m_categoryList, &QListWidget::currentRowChanged, this, &TagEditorDialog::onCategorySelected);
}

// Role and state are both rewritten on every call, so the look of the previous message does not
// stay on the new text. Callers pass nullptr for the one that does not apply.
void TagEditorDialog::setStatus(const QString &text, const char *role, const char *state)
{
    m_statusLabel->setText(text);
    ui::setRole(m_statusLabel, role);
    ui::setState(m_statusLabel, state);
}

// The text is also kept in m_loadFailure, because the configuration answer may come later and
// would otherwise replace the reason with the tag's declared status. When both required loads
// fail, the later message is the one shown.
void TagEditorDialog::showLoadFailure(const QString &text)
{
    m_loadFailure = text;
    setStatus(text, nullptr, "error");
}

void TagEditorDialog::loadMemberTable()
{
    if (!m_client)
        return;
    m_client->fetchTagMembers(this, [this](bool ok, const QJsonArray &members, const QString &error) {
        if (!ok) {
            showLoadFailure(tr("Could not load the tag property list from Kestor: %1").arg(error));
            return;
        }
        m_descriptors = propertyDescriptorsFromJson(members);
        // A flag of its own rather than a test for an empty list: an answer with no properties
        // still counts as loaded.
        m_descriptorsLoaded = true;
        buildSheetIfReady();
    });
}

void TagEditorDialog::loadTagValues()
{
    if (!m_client)
        return;
    m_client->readTag(this, m_fullPath, [this](bool ok, const QJsonObject &answer, const QString &error) {
        if (!ok) {
            showLoadFailure(tr("Could not read the tag: %1").arg(error));
            return;
        }
        m_tagRead = answer;
        // An answer without a "members" object gives an empty one here, and the load still counts
        // as done.
        m_members = answer.value(QStringLiteral("members")).toObject();
        m_valuesLoaded = true;
        buildSheetIfReady();
    });
}

void TagEditorDialog::loadTagConfig()
{
    if (!m_client)
        return;
    m_client->fetchTagConfig(this, m_fullPath, [this](bool ok, const QJsonObject &tag, bool declared, const QString &error) {
        if (ok) {
            m_config = tag;
            m_declared = declared;
            m_configState = ConfigLoadState::Loaded;
            const QJsonValue dataType = tag.value(QStringLiteral("dataType"));
            // The type decides how typed initial and safe-state values are parsed in checkInputs
            // and collectEditorConfig. A configuration that names none is treated as "float".
            m_dataType = dataType.isString() ? dataType.toString() : QStringLiteral("float");
            const QString type = tag.value(QStringLiteral("type")).toString();
            m_isDevice = type == QLatin1String("device");
            m_isExpression = type == QLatin1String("expression");
        } else {
            qWarning("[TagEditorDialog] Could not load tag config: %s", qPrintable(logText(error)));
            // Failed is distinct from Pending: the request is over, so the sheet need not wait for
            // it any longer.
            m_configState = ConfigLoadState::Failed;
        }
        buildSheetIfReady();
        // Without the property list or the tag's values there is no sheet, for good: the status
        // keeps saying why, rather than the tag's type.
        if (m_loadFailure.isEmpty())
            updateDeclaredStatus();
        refreshQualityNote();
    });
}

void TagEditorDialog::loadGroups()
{
    if (!m_client)
        return;
    m_client->fetchTagGroups(this, [this](bool ok, const QJsonArray &groups, const QString &error) {
        onGroupsLoaded(ok, groups, error);
    });
}

// Refills the group box without losing the user's choice. If the user picked "Fast" and the tag is
// stored in "Slow", a list that holds "Fast" selects it again. If "Fast" is gone and the box is
// not typed, the touched flag is dropped and "Slow" is selected. A failed request leaves the box
// as it was.
void TagEditorDialog::onGroupsLoaded(bool ok, const QJsonArray &groups, const QString &error)
{
    if (!ok) {
        qWarning("[TagEditorDialog] Could not load tag groups: %s", qPrintable(logText(error)));
        return;
    }
    if (!m_tagGroupCombo)
        return;
    // Has to be read before clear() below, which empties the box.
    const QString remembered = m_tagGroupCombo->currentText().trimmed();
    QStringList names;
    for (const QJsonValue &g : groups)
        names << g.toObject().value(QStringLiteral("name")).toString();
    m_tagGroupNames = tagGroupChoices(names);
    m_tagGroupCombo->clear();
    m_tagGroupCombo->addItems(m_tagGroupNames.mid(0, kMaxOfferedGroups));
    // Past the rows the box offers, a group is typed, completed from the whole list.
    const bool typed = m_tagGroupNames.size() > kMaxOfferedGroups;
    // The comparison is strict: 500 groups all fit as rows and the box stays a plain list, while
    // with 501 the last one can be reached only by typing.
    m_tagGroupCombo->setEditable(typed);
    if (typed) {
        ui::completeTypedChoice(m_tagGroupCombo, m_tagGroupNames);
        // Typing picks a group as choosing one does; watched once per line edit the box makes.
        QLineEdit *edit = m_tagGroupCombo->lineEdit();
        if (!edit->property("tagGroupWatched").toBool()) {
            edit->setProperty("tagGroupWatched", true);
            // textEdited fires for the user's typing but not for setEditText, so filling the box
            // from code does not mark the group as picked.
            connect(edit, &QLineEdit::textEdited, this, [this] { m_tagGroupTouched = true; });
        }
    }
    const QJsonValue member = m_memberValues.value(QStringLiteral("TagGroup"));
    const QString stored = member.isString() ? member.toString() : QStringLiteral("default");
    if (m_tagGroupTouched && !m_tagGroupNames.contains(remembered)) {
        if (typed) {
            // A name being typed, or one the groups no longer hold: kept as typed, so Save names it
            // instead of moving the tag to the first group.
            m_tagGroupCombo->setCurrentIndex(-1);
            m_tagGroupCombo->setEditText(remembered);
            return;
        }
        // The group picked is gone: the tag keeps the group it has until another is picked.
        m_tagGroupTouched = false;
    }
    const QString wanted = m_tagGroupTouched ? remembered : stored;
    const int index = m_tagGroupCombo->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_tagGroupCombo->setCurrentIndex(index >= 0 ? index : 0);
    if (index < 0 && typed && m_tagGroupNames.contains(wanted)) {
        // The group is listed but lies past the offered rows, say the 550th of 600: findText gives
        // -1, so its name is put in the edit field over row 0 and no error is shown.
        m_tagGroupCombo->setEditText(wanted);
    } else if (index < 0 && !isDefaultTagGroup(wanted)) {
        // The group is written only when the user picks one, so the tag keeps its name until then.
        m_groupMissingText = tr("This tag names a tag group that does not exist: '%1'. Pick a group above to reassign "
                                "it; saving leaves the tag in '%1' otherwise.")
                                 .arg(kestornet::shownTypedValue(wanted));
        setStatus(m_groupMissingText, nullptr, "error");
        return;
    }
    // The status is taken back only if it still shows the missing-group text; a newer message,
    // such as a save error, stays.
    if (!m_groupMissingText.isEmpty() && m_statusLabel->text() == m_groupMissingText)
        updateDeclaredStatus();
    m_groupMissingText.clear();
}

void TagEditorDialog::loadHistorianConnections()
{
    if (!m_client)
        return;
    m_client->fetchHistorianConnections(this, [this](bool ok, const QJsonArray &connections, const QString &error) {
        onHistoriansLoaded(ok, connections, error);
    });
}

// Unlike the group list, a failed request still rebuilds the box, from an empty list of names. The
// tag's own connection is added back below, so a tag stored with "plant" still shows "plant" and
// keeps it.
void TagEditorDialog::onHistoriansLoaded(bool ok, const QJsonArray &connections, const QString &error)
{
    if (!m_historianCombo)
        return;
    // Read before the box is cleared, and after the null check above, because chosenHistorian uses
    // the box without testing it.
    const QString remembered = chosenHistorian();
    QStringList names;
    if (ok) {
        names.reserve(connections.size());
        for (const QJsonValue &c : connections)
            names << c.toObject().value(QStringLiteral("name")).toString();
        names.removeDuplicates();
        // An empty value already means the provider default, so an entry without a name must not
        // become a choice.
        names.removeAll(QString());
    } else {
        qWarning("[TagEditorDialog] Could not load historian connections: %s", qPrintable(logText(error)));
        setStatus(tr("Could not load the list of historian connections (%1). Only \"(provider default)\" is offered; you "
                     "can still clear or keep this tag's existing connection.")
                      .arg(error),
                  nullptr, "error");
    }
    const QString wanted =
        m_historianTouched ? remembered : m_config.value(QStringLiteral("historyConnection")).toString();
    // Kept whole, beyond the rows offered: checkInputs looks a typed connection up here and
    // refuses one that is not listed, unless it is the one already stored.
    m_historianNames = names;
    m_historianCombo->clear();
    for (const auto &[label, value] : historianChoices(names))
        m_historianCombo->addItem(label, value);
    // Past the rows the box offers, a connection is typed, completed from the whole list.
    const bool typed = names.size() > kMaxShownChoices;
    m_historianCombo->setEditable(typed);
    if (typed) {
        ui::completeTypedChoice(m_historianCombo, names);
        QLineEdit *edit = m_historianCombo->lineEdit();
        if (!edit->property("historianWatched").toBool()) {
            edit->setProperty("historianWatched", true);
            connect(edit, &QLineEdit::textEdited, this, [this] { m_historianTouched = true; });
        }
    }
    // The tag's own connection, also one the gateway no longer lists or one past those offered.
    if (!wanted.isEmpty() && m_historianCombo->findData(wanted) < 0)
        m_historianCombo->addItem(wanted, wanted);
    const int index = m_historianCombo->findData(wanted);
    m_historianCombo->setCurrentIndex(index >= 0 ? index : 0);
}

// Returns the row's data, not its label, because the provider default has a label but stands for
// an empty connection. Typed text that matches no row exactly, case included, is returned trimmed;
// whether it is listed is checked at Save.
QString TagEditorDialog::chosenHistorian() const
{
    if (!m_historianCombo->isEditable())
        return m_historianCombo->currentData().toString();
    const QString text = m_historianCombo->currentText().trimmed();
    // Typed as a row shows it, "(provider default)" included, it stands for that row.
    const int row = m_historianCombo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    return row >= 0 ? m_historianCombo->itemData(row).toString() : text;
}

void TagEditorDialog::editTagGroups()
{
    // Opened without a loop of its own, over this editor, which reads the groups again once it saved.
    auto *editor = new TagGroupEditorDialog(m_client, hasGatewayConfigRight(m_capabilities), this);
    // No pointer to the editor is kept: it deletes itself when closed, or goes with this dialog,
    // its parent.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::WindowModal);
    connect(editor, &QDialog::accepted, this, &TagEditorDialog::onGroupsSaved);
    editor->open();
}

// The two reads run one after the other on purpose. onGroupsLoaded takes the stored group from
// m_memberValues, so a list arriving before that is updated would report a removed group as
// missing.
void TagEditorDialog::onGroupsSaved()
{
    if (!m_client)
        return;
    // The stored definition says where a removed group's tags went; the live member keeps the old name.
    m_client->fetchTagConfig(this, m_fullPath, [this](bool ok, const QJsonObject &tag, bool declared, const QString &error) {
        if (!ok)
            qWarning("[TagEditorDialog] Could not re-read the tag's group: %s", qPrintable(logText(error)));
        if (ok && declared) {
            const QJsonValue group = tag.value(QStringLiteral("tagGroup"));
            // This is also the baseline a save compares with, so the move made by the group editor
            // does not count as an edit here. A definition without a "tagGroup" string means
            // "default".
            m_memberValues.insert(QStringLiteral("TagGroup"), group.isString() ? group : QJsonValue(QStringLiteral("default")));
        }
        // Runs even when the re-read failed, so the box still gets the new list.
        loadGroups();
    });
}

} // namespace ostrel::tessan

/*
 * Edits the gateway's tag groups in a list beside a form, checks them, exchanges them as JSON and
 * saves them through a merge with what the gateway holds by then. m_groups is the working copy,
 * m_opened the state it is compared with, and m_currentRow the index of the group in the form. A
 * form edit goes through commitForm into m_groups, then refreshValidation decides whether Save is
 * enabled. Saving runs sendSave, a fresh read, saveOver and onSaveFinished, with m_saving set
 * until the answer. Pasted or imported text is parsed off the GUI thread and waits for a turn
 * before applyIncoming merges it.
 */
#include "tags/TagGroupEditorDialog.h"

#include "ostrel/net/GatewayReplies.h"
#include "tags/ExchangePrompts.h"
#include "tags/ListedNames.h"

#include "clients/KestorTagClient.h"
#include "model/ImportTurns.h"
#include "model/JsonEntryMerge.h"
#include "model/JsonFiles.h"
#include "model/OffThread.h"
#include "model/ResourceImport.h"

#include "ostrel/widgets/LongLists.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace ostrel::tessan {

namespace {

// The boxes take every value the gateway stores: any 32-bit count above its floor.
constexpr int kMaxBoxValue = std::numeric_limits<qint32>::max();

// Records in storedName the name a group was read under, which saveOver needs to find the stored
// object of a group renamed since. An item that is not an object still makes a group, from an
// empty object, so positions here equal positions in the array and applyIncoming can number a
// refused entry by its index.
QList<TagGroupDefinition> groupsFromItems(const QJsonArray &items)
{
    QList<TagGroupDefinition> out;
    for (const QJsonValue &item : items) {
        out << tagGroupFromJson(item.toObject());
        out.last().storedName = out.last().name;
    }
    return out;
}

// Keeps the order of the list, so two results are equal when the groups and their order are;
// onSaveFinished uses that to notice edits made during a save.
QJsonArray groupsJson(const QList<TagGroupDefinition> &groups)
{
    QJsonArray out;
    for (const TagGroupDefinition &g : groups)
        out.append(tagGroupToJson(g));
    return out;
}

} // namespace

// The empty form is shown before anything is loaded because showGroup also sets m_shown, the
// baseline commitForm compares with. Groups can be added while the list is still on its way, but
// Save stays disabled until onGroupsLoaded sets m_loaded.
TagGroupEditorDialog::TagGroupEditorDialog(KestorTagClient *client, bool canEdit, QWidget *parent)
    : QDialog(parent)
    , m_client(client)
    , m_canEdit(canEdit)
    , m_importTurns(std::make_shared<ImportTurns>())
{
    setObjectName(QStringLiteral("tagGroupEditorDialog"));
    setWindowTitle(tr("Tag groups"));
    setModal(true);
    resize(720, 460);
    buildLayout();
    showGroup(TagGroupDefinition{});
    refreshValidation();
    if (m_client)
        loadGroups();
}

TagGroupEditorDialog::~TagGroupEditorDialog() = default;

void TagGroupEditorDialog::buildLayout()
{
    QVBoxLayout *main = ui::dialogLayout(this);
    auto *columns = new QHBoxLayout;
    columns->setSpacing(16);
    main->addLayout(columns, 1);

    auto *left = new QVBoxLayout;
    left->addWidget(ui::sectionHeader(tr("Groups"), this));
    m_filter = ui::listFilter(this, QStringLiteral("tagGroupFilter"), tr("Filter by name"));
    left->addWidget(m_filter);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("tagGroupList"));
    left->addWidget(m_list, 1);
    auto *listButtons = new QHBoxLayout;
    QPushButton *add = ui::secondaryButton(tr("Add"), this);
    add->setObjectName(QStringLiteral("tagGroupAdd"));
    QPushButton *duplicate = ui::secondaryButton(tr("Duplicate"), this);
    duplicate->setObjectName(QStringLiteral("tagGroupDuplicate"));
    QPushButton *remove = ui::dangerButton(tr("Remove"), this);
    remove->setObjectName(QStringLiteral("tagGroupRemove"));
    for (QPushButton *b : {add, duplicate, remove})
        listButtons->addWidget(b);
    listButtons->addStretch();
    left->addLayout(listButtons);
    auto *jsonButtons = new QHBoxLayout;
    QPushButton *copy = ui::secondaryButton(tr("Copy JSON"), this);
    copy->setObjectName(QStringLiteral("tagGroupCopyJson"));
    QPushButton *paste = ui::secondaryButton(tr("Paste JSON…"), this);
    paste->setObjectName(QStringLiteral("tagGroupPasteJson"));
    paste->setToolTip(tr("Merges the clipboard into the list below — applies when you Save."));
    QPushButton *exportFile = ui::secondaryButton(tr("Export…"), this);
    exportFile->setObjectName(QStringLiteral("tagGroupExportFile"));
    exportFile->setToolTip(
        tr("Writes every group listed below (including unsaved edits) to a file. Does not itself change the gateway."));
    QPushButton *importFile = ui::secondaryButton(tr("Import…"), this);
    importFile->setObjectName(QStringLiteral("tagGroupImportFile"));
    importFile->setToolTip(tr("Merges a file into the list below — applies when you Save."));
    for (QPushButton *b : {copy, paste, exportFile, importFile})
        jsonButtons->addWidget(b);
    jsonButtons->addStretch();
    left->addLayout(jsonButtons);
    columns->addLayout(left, 1);

    auto *right = new QVBoxLayout;
    right->addWidget(ui::sectionHeader(tr("Definition"), this));
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("tagGroupName"));
    form->addRow(tr("Name:"), m_name);
    // The item order is part of the data here: showGroup uses the enum's number as the index,
    // while formGroup and onFieldEdited read index 1 as Leased, 2 as Driven and anything else as
    // Direct. A new or moved entry has to be changed in all of these places.
    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("tagGroupMode"));
    m_mode->addItems({tr("Direct — always scanning at the rate"), tr("Leased — fast while a client watches the tag"),
                      tr("Driven — fast while an expression is true")});
    form->addRow(tr("Mode:"), m_mode);
    m_enabled = new QCheckBox(tr("Enabled"), this);
    m_enabled->setObjectName(QStringLiteral("tagGroupEnabled"));
    form->addRow(QString(), m_enabled);
    m_rate = new QSpinBox(this);
    m_rate->setObjectName(QStringLiteral("tagGroupRate"));
    // The rate starts at 1, but the slow rate and the stale multiplier start at 0, where 0 has a
    // meaning of its own. Qt shows the special value text at a box's minimum, so raising either
    // minimum would put "do not scan" or "disabled" on a different number.
    m_rate->setRange(1, kMaxBoxValue);
    m_rate->setSuffix(tr(" ms"));
    form->addRow(tr("Rate:"), m_rate);
    m_slowRate = new QSpinBox(this);
    m_slowRate->setObjectName(QStringLiteral("tagGroupSlowRate"));
    m_slowRate->setRange(0, kMaxBoxValue);
    m_slowRate->setSuffix(tr(" ms"));
    m_slowRate->setSpecialValueText(tr("0 — do not scan"));
    m_slowRateLabel = new QLabel(tr("Slow rate:"), this);
    form->addRow(m_slowRateLabel, m_slowRate);
    m_driving = new QLineEdit(this);
    m_driving->setObjectName(QStringLiteral("tagGroupDrivingExpression"));
    // An expression is not cut: an edit would write the shown part back as the whole.
    ui::takeTextsWhole(m_driving);
    m_driving->setPlaceholderText(tr("e.g. {[DEFAULT]Line/Running} > 0"));
    m_drivingLabel = new QLabel(tr("Driving expression:"), this);
    form->addRow(m_drivingLabel, m_driving);
    m_stale = new QSpinBox(this);
    m_stale->setObjectName(QStringLiteral("tagGroupStaleMultiplier"));
    m_stale->setRange(0, kMaxBoxValue);
    m_stale->setSpecialValueText(tr("0 — disabled"));
    form->addRow(tr("Stale multiplier:"), m_stale);
    m_writeConfirmation = new QComboBox(this);
    m_writeConfirmation->setObjectName(QStringLiteral("tagGroupWriteConfirmation"));
    // The enum value is kept as item data and found again with findData, so unlike the modes these
    // entries can be reordered freely.
    for (WriteConfirmation value : {WriteConfirmation::Optimistic, WriteConfirmation::ReadBack, WriteConfirmation::DeviceConfirm})
        m_writeConfirmation->addItem(writeConfirmationLabel(value), int(value));
    form->addRow(tr("Write confirmation:"), m_writeConfirmation);
    right->addLayout(form);
    right->addStretch();
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("tagGroupError"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText); // group names from the gateway, a paste or a file
    ui::setState(m_error, "error");
    m_error->hide();
    right->addWidget(m_error);
    columns->addLayout(right, 2);

    QPushButton *close = ui::secondaryButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("tagGroupClose"));
    m_save = ui::primaryButton(tr("Save"), this);
    m_save->setObjectName(QStringLiteral("tagGroupSave"));
    ui::dialogButtonRow(main, {close, m_save});

    // Connected after the boxes are filled: setRange(1, …) lifts the rate box from 0 to 1, and
    // that change would otherwise run onFieldEdited before the later widgets exist.
    connect(m_list, &QListWidget::currentRowChanged, this, &TagGroupEditorDialog::onGroupSelected);
    connect(m_filter, &QLineEdit::textChanged, this, &TagGroupEditorDialog::rebuildList);
    connect(add, &QPushButton::clicked, this, &TagGroupEditorDialog::onAddGroup);
    connect(duplicate, &QPushButton::clicked, this, &TagGroupEditorDialog::onDuplicateGroup);
    connect(remove, &QPushButton::clicked, this, &TagGroupEditorDialog::onRemoveGroup);
    connect(m_save, &QPushButton::clicked, this, &TagGroupEditorDialog::onSave);
    connect(copy, &QPushButton::clicked, this, &TagGroupEditorDialog::onCopyJson);
    connect(paste, &QPushButton::clicked, this, &TagGroupEditorDialog::onPasteJson);
    connect(exportFile, &QPushButton::clicked, this, &TagGroupEditorDialog::onExportFile);
    connect(importFile, &QPushButton::clicked, this, &TagGroupEditorDialog::onImportFile);
    connect(close, &QPushButton::clicked, this, &TagGroupEditorDialog::reject);
    // textEdited is sent for typing alone, but toggled, currentIndexChanged and valueChanged are
    // also sent when the program sets a value. That is why showGroup raises m_populating around
    // its calls.
    connect(m_name, &QLineEdit::textEdited, this, &TagGroupEditorDialog::onFieldEdited);
    connect(m_driving, &QLineEdit::textEdited, this, &TagGroupEditorDialog::onFieldEdited);
    connect(m_enabled, &QCheckBox::toggled, this, &TagGroupEditorDialog::onFieldEdited);
    connect(m_mode, &QComboBox::currentIndexChanged, this, &TagGroupEditorDialog::onFieldEdited);
    connect(m_writeConfirmation, &QComboBox::currentIndexChanged, this, &TagGroupEditorDialog::onFieldEdited);
    for (QSpinBox *box : {m_rate, m_slowRate, m_stale})
        connect(box, &QSpinBox::valueChanged, this, &TagGroupEditorDialog::onFieldEdited);

    // What a user without the edit right loses. The list, the filter, Copy JSON and Export are
    // left out on purpose of this set, so reading and exporting still work; Save is hidden
    // separately.
    m_editingControls = {m_name, m_mode, m_enabled, m_rate, m_slowRate, m_driving, m_stale, m_writeConfirmation,
                         add, duplicate, remove, paste, importFile};
    if (!m_canEdit) {
        for (QWidget *w : std::as_const(m_editingControls))
            w->setEnabled(false);
        m_save->hide();
        main->addWidget(ui::hint(tr("Editing tag groups requires the GatewayConfig capability."), this));
    }
}

void TagGroupEditorDialog::loadGroups()
{
    m_client->fetchTagGroups(this, [this](bool ok, const QJsonArray &groups, const QString &error) {
        onGroupsLoaded(ok, groups, error);
    });
}

// Replaces the working list with the loaded one and puts back whatever was added before the answer
// came. The loaded groups come first, so their indices in m_groups equal those in m_opened, which
// the selection below depends on.
void TagGroupEditorDialog::onGroupsLoaded(bool ok, const QJsonArray &groups, const QString &error)
{
    if (!ok) {
        // Shown, never waited on: this is the gateway's answer.
        ui::showNotice(m_failureBox, this, QMessageBox::Warning, tr("Tag groups"),
                       tr("Could not load tag groups: %1").arg(error), QStringLiteral("tagGroupsFailed"));
        return;
    }
    // Groups made before the list came are the user's: they are kept after the loaded ones. One
    // the gateway holds as it is adds nothing; one whose name it holds otherwise gets a free name.
    commitForm();
    const QList<TagGroupDefinition> meanwhile = m_groups;
    // An index into the list made before loading; the loop translates it into the place the same
    // group gets in the new list.
    const int shown = m_currentRow;
    m_groups = groupsFromItems(groups);
    m_opened = m_groups;
    m_loaded = true;
    // Holds the loaded names and the names added meanwhile, so a new name collides with neither.
    // If the gateway has a different "newGroup" and the user made both "newGroup" and "newGroup2",
    // the first becomes "newGroup3".
    QSet<QString> taken;
    for (const TagGroupDefinition &g : std::as_const(m_groups))
        taken.insert(g.name);
    for (const TagGroupDefinition &g : meanwhile)
        taken.insert(g.name);
    QStringList renamed;
    int select = m_groups.isEmpty() ? -1 : 0;
    for (qsizetype i = 0; i < meanwhile.size(); ++i) {
        TagGroupDefinition g = meanwhile.at(i);
        const auto same = std::find_if(m_opened.cbegin(), m_opened.cend(),
                                       [&g](const TagGroupDefinition &o) { return o.name == g.name; });
        if (same != m_opened.cend()) {
            // An identical group is dropped; if it was the one in the form, the selection moves to
            // the loaded copy.
            if (tagGroupToJson(*same) == tagGroupToJson(g)) {
                if (i == shown)
                    select = int(same - m_opened.cbegin());
                continue;
            }
            const QString base = g.name;
            for (int n = 2; taken.contains(g.name); ++n)
                g.name = base + QString::number(n);
            taken.insert(g.name);
            renamed << tr("%1 → %2").arg(kestornet::shownReplyText(base), kestornet::shownReplyText(g.name));
        }
        if (i == shown)
            select = int(m_groups.size());
        m_groups << g;
    }
    // Loaded groups alone leave nothing to save. The list is longer than m_opened exactly when at
    // least one group added meanwhile was kept.
    m_dirty = m_groups.size() > m_opened.size();
    // The old index belongs to the replaced list. With -1 rebuildList selects nothing, and
    // selectGroupAt then picks the translated index.
    m_currentRow = -1;
    rebuildList();
    if (select >= 0)
        selectGroupAt(select);
    refreshValidation();
    if (!renamed.isEmpty())
        ui::showNotice(m_renamedBox, this, QMessageBox::Information, tr("Tag groups"),
                       tr("The gateway already has groups of these names, so the groups you added meanwhile were "
                          "renamed:\n%1").arg(listedNames(renamed)),
                       QStringLiteral("tagGroupsRenamed"));
}

// Fills the form without counting as an edit: m_populating makes onFieldEdited return at once
// while the setters send their signals. It does not touch m_currentRow, so callers set that
// themselves.
void TagGroupEditorDialog::showGroup(const TagGroupDefinition &g)
{
    m_populating = true;
    m_name->setText(g.name);
    m_mode->setCurrentIndex(int(g.mode));
    m_enabled->setChecked(g.enabled);
    m_rate->setValue(g.rateMs);
    m_slowRate->setValue(g.slowRateMs);
    m_driving->setText(g.drivingExpression);
    m_stale->setValue(g.staleMultiplier);
    // A value with no entry gives index -1 and an empty box. The stored value still survives,
    // since m_shown is read back from the same box and commitForm sees no difference until the
    // user picks one.
    m_writeConfirmation->setCurrentIndex(m_writeConfirmation->findData(int(g.writeConfirmation)));
    updateModeRows(g.mode);
    // Read back from the widgets and not copied from g, because a box may have clamped the value.
    // This must come after all the setters, or the adjusted values would look like the user's
    // edits.
    m_shown = formGroup();
    m_populating = false;
}

// Reads the widgets as they stand, hidden rows included, so a slow rate or driving expression
// survives a switch to Direct and back. storedName is not filled in: the form does not know it,
// and commitForm does not copy it.
TagGroupDefinition TagGroupEditorDialog::formGroup() const
{
    TagGroupDefinition g;
    g.name = m_name->text();
    const int mode = m_mode->currentIndex();
    g.mode = mode == 1 ? TagGroupMode::Leased : mode == 2 ? TagGroupMode::Driven : TagGroupMode::Direct;
    g.enabled = m_enabled->isChecked();
    g.rateMs = m_rate->value();
    g.slowRateMs = m_slowRate->value();
    g.drivingExpression = m_driving->text();
    g.staleMultiplier = m_stale->value();
    g.writeConfirmation = WriteConfirmation(m_writeConfirmation->currentData().toInt());
    return g;
}

void TagGroupEditorDialog::updateModeRows(TagGroupMode mode)
{
    m_slowRateLabel->setVisible(mode != TagGroupMode::Direct);
    m_slowRate->setVisible(mode != TagGroupMode::Direct);
    m_drivingLabel->setVisible(mode == TagGroupMode::Driven);
    m_driving->setVisible(mode == TagGroupMode::Driven);
}

// Does nothing when no group is selected, so text typed into the empty form is dropped. Methods
// that reload the form or read m_groups call it first.
void TagGroupEditorDialog::commitForm()
{
    if (m_currentRow < 0 || m_currentRow >= m_groups.size())
        return;
    // Only what the user changed goes into the group: a box shows a stored value it cannot hold
    // (a negative rate, a name past the edit's length) clamped, and that must not be written back.
    const TagGroupDefinition form = formGroup();
    TagGroupDefinition &g = m_groups[m_currentRow];
    // Changes the group's field when the box has moved since it was last read. A stored rate of -5
    // shows as 1, so m_shown has 1: an untouched box gives 1 == 1 and -5 stays, while typing 500
    // writes 500 to the group and to m_shown. Updating m_shown as well lets a later return to 1
    // count as an edit.
    const auto take = [](auto &field, auto &shown, const auto &now) {
        if (now != shown) {
            field = now;
            shown = now;
        }
    };
    take(g.name, m_shown.name, form.name);
    take(g.mode, m_shown.mode, form.mode);
    take(g.enabled, m_shown.enabled, form.enabled);
    take(g.rateMs, m_shown.rateMs, form.rateMs);
    take(g.slowRateMs, m_shown.slowRateMs, form.slowRateMs);
    take(g.drivingExpression, m_shown.drivingExpression, form.drivingExpression);
    take(g.staleMultiplier, m_shown.staleMultiplier, form.staleMultiplier);
    take(g.writeConfirmation, m_shown.writeConfirmation, form.writeConfirmation);
}

// Runs for a change in any field and commits at once, so selecting another row needs no commit of
// its own. The list row is renamed in place rather than rebuilt, which keeps the current row, and
// with it the form, as it is during typing.
void TagGroupEditorDialog::onFieldEdited()
{
    if (m_populating)
        return;
    commitForm();
    const int mode = m_mode->currentIndex();
    updateModeRows(mode == 1 ? TagGroupMode::Leased : mode == 2 ? TagGroupMode::Driven : TagGroupMode::Direct);
    // With no group selected there is nothing to mark as changed, so closing will not ask about
    // discarding.
    if (m_currentRow >= 0 && m_currentRow < m_groups.size()) {
        if (QListWidgetItem *item = m_list->currentItem())
            item->setText(m_groups.at(m_currentRow).name);
        m_dirty = true;
    }
    refreshValidation();
}

// Translates a list row into an index into m_groups, stored in the item's data. The two differ
// once the list is filtered or cut, so the row itself must not be used as an index. Without a
// group the form is emptied and m_currentRow becomes -1.
void TagGroupEditorDialog::onGroupSelected(int row)
{
    const QListWidgetItem *item = m_list->item(row);
    const QVariant index = item ? item->data(Qt::UserRole) : QVariant();
    // The row saying how many more are not shown stands for no group.
    row = index.isValid() ? index.toInt() : -1;
    m_currentRow = row;
    if (row >= 0 && row < m_groups.size()) {
        showGroup(m_groups.at(row));
        refreshValidation();
    } else {
        showGroup(TagGroupDefinition{});
    }
}

// Lays out at most kMaxListedGroups rows, plus the current group wherever it stands, so that the
// form's group stays visible even when the filter does not match it. Were the limit 3 with six
// groups and index 5 current, the rows would be 0, 1, 2 and 5, then a note that 2 more are not
// shown.
void TagGroupEditorDialog::rebuildList()
{
    const int remembered = m_currentRow;
    const bool long_ = m_groups.size() > kMaxListedGroups;
    m_filter->setVisible(long_);
    // A short list ignores the filter: its box is hidden then, and text left in it would hide
    // groups with no visible cause.
    const QString needle = long_ ? m_filter->text().trimmed() : QString();
    int rememberedRow = -1;
    {
        // Clearing and refilling would send row changes that empty the form and reset
        // m_currentRow. The blocker ends with this scope, before the selection below, which has to
        // be heard.
        const QSignalBlocker blocker(m_list);
        m_list->clear();
        qsizetype made = 0;
        qsizetype notShown = 0;
        for (qsizetype i = 0; i < m_groups.size(); ++i) {
            const QString &name = m_groups.at(i).name;
            const bool current = i == remembered;
            if (!current && (made >= kMaxListedGroups || (!needle.isEmpty() && !name.contains(needle, Qt::CaseInsensitive)))) {
                ++notShown;
                continue;
            }
            if (current)
                rememberedRow = m_list->count();
            else
                ++made;
            auto *item = new QListWidgetItem(name, m_list);
            // The index into m_groups, read back by onGroupSelected and selectGroupAt. The note
            // row below gets none, and that is how it is told apart.
            item->setData(Qt::UserRole, int(i));
        }
        if (notShown > 0) {
            auto *note = new QListWidgetItem(tr("…and %1 more not shown").arg(notShown), m_list);
            note->setFlags(Qt::NoItemFlags);
        }
    }
    // Clearing dropped the list's current row, so this counts as a change and onGroupSelected
    // reloads the form from m_groups. If there is no current group nothing is sent, and the caller
    // has to empty the form itself.
    if (rememberedRow >= 0)
        m_list->setCurrentRow(rememberedRow);
}

// Takes an index into m_groups, not a list row. For a group with no row it makes the index current
// and rebuilds, as rebuildList gives the current group a row whatever the limit or filter says. An
// index outside m_groups, such as -1, does nothing.
void TagGroupEditorDialog::selectGroupAt(int index)
{
    for (int row = 0; row < m_list->count(); ++row) {
        const QVariant data = m_list->item(row)->data(Qt::UserRole);
        if (data.isValid() && data.toInt() == index) {
            m_list->setCurrentRow(row);
            return;
        }
    }
    // Past the rows laid out: it gets one of its own.
    if (index >= 0 && index < m_groups.size()) {
        m_currentRow = index;
        rebuildList();
    }
}

// Checks the whole list, not just the group in the form, since one bad group blocks the save. The
// messages cover all groups, while the coloured editors reflect the current one. Call it after any
// change to m_groups, m_loaded or m_saving, as Save's state is worked out here.
void TagGroupEditorDialog::refreshValidation()
{
    QStringList lines;
    TagGroupErrors current;
    // Each name counted once: a long list is checked at every keystroke.
    QHash<QString, int> uses;
    for (const TagGroupDefinition &g : std::as_const(m_groups))
        ++uses[g.name];
    for (qsizetype i = 0; i < m_groups.size(); ++i) {
        const QString &name = m_groups.at(i).name;
        // A name used more than once is passed as already taken. With two groups called "fast" the
        // count is 2 and both are checked against that name; a group with a name of its own gets
        // an empty list.
        const TagGroupErrors errors = validateTagGroup(m_groups.at(i), uses.value(name) > 1 ? QStringList{name} : QStringList{});
        const QString shown = m_groups.at(i).name.isEmpty() ? tr("(unnamed)") : m_groups.at(i).name;
        // Both texts go in through one arg call, so a "%2" inside a group name stays text and is
        // not replaced.
        for (const QString &text : tagGroupErrorTexts(errors))
            lines << QStringLiteral("%1: %2").arg(shown, text);
        if (i == m_currentRow)
            current = errors;
    }
    // With no group selected current is empty, so this clears the marks left by the previous one.
    const auto mark = [&current](QWidget *editor, TagGroupError error) {
        ui::setState(editor, current.contains(error) ? "error" : nullptr);
    };
    mark(m_name, TagGroupError::NameInvalid);
    mark(m_rate, TagGroupError::RateNotPositive);
    mark(m_slowRate, TagGroupError::SlowRateNegative);
    mark(m_stale, TagGroupError::StaleMultiplierNegative);
    // A list of thousands can hold as many problems: the first few are said, then how many more.
    m_error->setText(listedNames(lines));
    m_error->setVisible(!lines.isEmpty());
    m_save->setEnabled(m_canEdit && m_loaded && !m_saving && lines.isEmpty());
}

// Tries "newGroup", then "newGroup2", "newGroup3" and so on, taking the first gap: with "newGroup"
// and "newGroup3" present it gives "newGroup2". The loop ends because the list is finite.
QString TagGroupEditorDialog::uniqueNewGroupName() const
{
    const auto taken = [this](const QString &name) {
        return std::any_of(m_groups.begin(), m_groups.end(), [&name](const TagGroupDefinition &g) { return g.name == name; });
    };
    if (!taken(QStringLiteral("newGroup")))
        return QStringLiteral("newGroup");
    for (int n = 2;; ++n)
        if (const QString name = QStringLiteral("newGroup%1").arg(n); !taken(name))
            return name;
}

void TagGroupEditorDialog::onAddGroup()
{
    // Committed first because rebuildList selects the current row again and so reloads the form
    // from m_groups; anything not yet in the group would be lost.
    commitForm();
    TagGroupDefinition g;
    g.name = uniqueNewGroupName();
    m_groups << g;
    m_dirty = true;
    rebuildList();
    // The new group was appended, so it has the last index. If the limit or the filter keeps it
    // off the list, selectGroupAt gives it a row.
    selectGroupAt(int(m_groups.size()) - 1);
    m_name->setFocus();
    m_name->selectAll();
    refreshValidation();
}

void TagGroupEditorDialog::onDuplicateGroup()
{
    if (m_currentRow < 0 || m_currentRow >= m_groups.size())
        return;
    commitForm();
    TagGroupDefinition copy = m_groups.at(m_currentRow);
    copy.name = uniqueNewGroupName();
    // The copy is a new group, not the source renamed. With the source's storedName kept, saveOver
    // would lay it over the source's stored object and carry along members the editor does not
    // show.
    copy.storedName.clear();
    m_groups << copy;
    m_dirty = true;
    rebuildList();
    selectGroupAt(int(m_groups.size()) - 1);
    refreshValidation();
}

void TagGroupEditorDialog::onRemoveGroup()
{
    if (m_currentRow < 0 || m_currentRow >= m_groups.size())
        return;
    // Compared with the name as it is now, in exact case.
    if (m_groups.at(m_currentRow).name == QLatin1String("default")) {
        ui::openMessage(this, QMessageBox::Information, tr("Remove tag group"),
                        tr("The built-in \"default\" group cannot be removed — every tag that names no group "
                           "resolves to it."),
                        QStringLiteral("tagGroupRemoveRefusedBox"));
        return;
    }
    m_groups.removeAt(m_currentRow);
    m_dirty = true;
    // The next group moves into the freed index and becomes current, or the last one if the end
    // was removed: of three groups, removing index 2 gives min(2, 1) = 1, and removing index 0
    // stays at 0. Removing the sole group gives -1.
    m_currentRow = std::min(m_currentRow, int(m_groups.size()) - 1);
    rebuildList();
    selectGroupAt(m_currentRow);
    // With nothing left to select no row change is sent, so the form would go on showing the
    // removed group.
    if (m_groups.isEmpty())
        showGroup(TagGroupDefinition{});
    refreshValidation();
}

void TagGroupEditorDialog::onSave()
{
    commitForm();
    sendSave(false);
}

// Starts a save, from the button or from a Yes to the conflict or orphan question. Those answers
// arrive later, so the conditions are checked again here instead of relying on the button's state.
// reassignOrphans is passed on unchanged until saveTagGroups.
void TagGroupEditorDialog::sendSave(bool reassignOrphans)
{
    if (!m_client || !m_loaded || !m_canEdit || m_saving)
        return;
    // Whatever asks for it (a question answered while a name was typed twice), a list Save would
    // refuse is not sent: a group sharing its name with another would be left out of it unsaid.
    if (findInvalidTagGroup(m_groups)) {
        refreshValidation();
        return;
    }
    // Set before the request, so a second call returns at the check above. It also keeps
    // refreshValidation from enabling Save again when the user types during the save; every way
    // out of the save has to clear it.
    m_saving = true;
    m_save->setEnabled(false);
    // The gateway replaces its whole list: read as it is now, so that only this editor's changes go over it.
    m_client->fetchTagGroups(this, [this, reassignOrphans](bool ok, const QJsonArray &groups, const QString &error) {
        if (!ok) {
            // A failed read ends like a failed save. No stored names have been noted at this
            // point, so none are put back.
            onSaveFinished(false, {}, error);
            return;
        }
        saveOver(groups, reassignOrphans);
    });
}

// Merges three states by name: m_opened as the common start, m_groups as this editor's edits, and
// current as the gateway has it now. A conflict stops the save and asks; otherwise the merged list
// is built and sent. m_groups itself is not changed by the merge, apart from the storedName of the
// groups sent.
void TagGroupEditorDialog::saveOver(const QJsonArray &current, bool reassignOrphans)
{
    // The form stays open to typing while the list is read: a name typed twice meanwhile is
    // refused here too, or the second group would be left out of the save unsaid.
    if (findInvalidTagGroup(m_groups)) {
        // Cleared before refreshValidation, which would otherwise count the save as still running.
        m_saving = false;
        refreshValidation();
        return;
    }
    const auto byName = [](const QList<TagGroupDefinition> &list) {
        QVariantMap out;
        for (const TagGroupDefinition &g : list)
            out.insert(g.name, tagGroupToJson(g).toVariantMap());
        return out;
    };
    // The gateway's objects as received, by name. A group turned into a TagGroupDefinition and
    // back would lose members this editor does not know, so unedited groups are sent from here.
    QHash<QString, QJsonObject> currentAsStored;
    for (const QJsonValue &item : current)
        currentAsStored.insert(item.toObject().value(QStringLiteral("name")).toString(), item.toObject());
    const QList<TagGroupDefinition> now = groupsFromItems(current);
    const QVariantMap opened = byName(m_opened);
    const QVariantMap edited = byName(m_groups);
    const QVariantMap nowByName = byName(now);
    const EntryMerge merge = mergeEditedEntries(opened, edited, nowByName);
    if (!merge.conflicts.isEmpty()) {
        m_saving = false;
        refreshValidation();
        // Asked from the read's answer, without waiting. Yes takes theirs as what the editor opened
        // with, so that these edits go over it; No leaves theirs and keeps the dialog open.
        ui::askYes(m_conflictBox, this, tr("Tag groups"),
                   tr("While this dialog was open, another save changed these groups too:\n\n%1\n\nSave your version "
                      "in place of theirs?")
                       .arg(listedNames(merge.conflicts)),
                   QStringLiteral("tagGroupsChangedMeanwhile"), [this, conflicts = merge.conflicts, now, reassignOrphans] {
                       // Moves the common start to their version. If a rate was opened at 1000, is
                       // 500 here and 2000 on the gateway, m_opened now says 2000, so the next
                       // merge sees a change from this editor alone. A group they removed is not
                       // in now and simply leaves m_opened. The gateway is read again, so a save
                       // made while the question was up is compared too.
                       m_opened.removeIf([&conflicts](const TagGroupDefinition &g) { return conflicts.contains(g.name); });
                       for (const TagGroupDefinition &g : now)
                           if (conflicts.contains(g.name))
                               m_opened << g;
                       sendSave(reassignOrphans);
                   });
        return;
    }
    // This editor's order, then the groups saved meanwhile in theirs. A group taken from the gateway,
    // or not edited here, goes back as it is stored there; an edited one keeps the stored members
    // the editor does not show: those stored under the name it had, so a renamed group keeps them
    // and one removed and added again under its name takes nothing of the old one.
    QJsonArray groups;
    QSet<QString> sent;
    m_storedNamesBeforeSave.clear();
    for (TagGroupDefinition &g : m_groups) {
        // A name missing from the merge is not sent, though the group stays in m_groups until
        // takeSentList or the dialog's end.
        if (!merge.merged.contains(g.name) || sent.contains(g.name))
            continue;
        sent.insert(g.name);
        const auto stored = currentAsStored.constFind(g.name);
        // The storedName test matters for a group removed and added again with equal values: it
        // looks the same as the opened one, but its storedName is empty, so the old stored object
        // must not go back for it.
        const bool untouched =
            g.storedName == g.name && opened.contains(g.name) && opened.value(g.name) == edited.value(g.name);
        if (stored != currentAsStored.cend() && (merge.merged.value(g.name) != edited.value(g.name) || untouched))
            groups.append(*stored);
        else {
            // A group new here, or one whose old name the gateway no longer holds (a failed save it
            // applied all the same), goes over what is stored under its own name, unless that is
            // a group this editor removed.
            QString over = g.storedName;
            if (over.isEmpty() || !currentAsStored.contains(over))
                over = opened.contains(g.name) ? QString() : g.name;
            groups.append(tagGroupOverStored(over.isEmpty() ? QJsonObject() : currentAsStored.value(over), g));
        }
        // Stored under this name once the save succeeds; a failed one puts the old name back.
        m_storedNamesBeforeSave.insert(g.name, g.storedName);
        g.storedName = g.name;
    }
    // Adds merged groups the loop above did not send, such as those another save created. They go
    // back exactly as stored.
    for (const TagGroupDefinition &g : now)
        if (merge.merged.contains(g.name) && !sent.contains(g.name)) {
            sent.insert(g.name);
            groups.append(currentAsStored.value(g.name));
        }
    // The two snapshots differ in purpose. m_sentEdits is this editor's list at sending, including
    // a group the merge left out, and shows what was edited afterwards; m_sentList is what the
    // gateway holds if the save succeeds.
    m_sentEdits = groupsJson(m_groups);
    m_sentList = groups;
    m_client->saveTagGroups(this, groups, reassignOrphans,
                            [this](bool ok, const QStringList &orphans, const QString &error) {
                                onSaveFinished(ok, orphans, error);
                            });
}

// Receives the result of the save and also a failed read before it. m_saving is cleared first, or
// the sendSave from the orphan question would be turned away.
void TagGroupEditorDialog::onSaveFinished(bool ok, const QStringList &orphans, const QString &error)
{
    m_saving = false;
    // Looked up by storedName, which saveOver set to the name sent, and not by name, which may
    // have been edited since. With quick → fast noted, the group gets "fast" back and the next
    // save still finds its stored object, even if it is called something else by now.
    if (!ok)
        for (TagGroupDefinition &g : m_groups)
            if (const auto before = m_storedNamesBeforeSave.constFind(g.storedName);
                before != m_storedNamesBeforeSave.cend())
                g.storedName = *before;
    m_storedNamesBeforeSave.clear();
    refreshValidation();
    if (ok) {
        // What was changed while the save was on its way is not in it: closing would drop it
        // unasked (closed meanwhile, the user already let it go). The gateway now holds the
        // list sent, and the next save goes over that.
        commitForm();
        // If a rate went out as 500 and 250 was typed during the save, the two lists differ and
        // the dialog stays open. m_dirty is left set, so closing still asks.
        if (isVisible() && groupsJson(m_groups) != m_sentEdits) {
            // Must come before takeSentList, which reads the gateway's copies from m_opened.
            m_opened = groupsFromItems(m_sentList);
            takeSentList();
            ui::showNotice(m_unsentBox, this, QMessageBox::Information, tr("Tag groups"),
                           tr("Saved. What you changed while it was saving is not saved yet: Save again to send it."),
                           QStringLiteral("tagGroupsEditedWhileSaving"));
            return;
        }
        m_dirty = false;
        accept();
        return;
    }
    if (error == QLatin1String("orphaned")) {
        // Asked without waiting: this is the save's answer. A question still up gives way to this one.
        ui::askYes(m_orphansBox, this, tr("Tag groups"),
                   tr("%1 tag(s) use a group you removed. Reassign them to \"default\"?\n\n%2").arg(orphans.size()).arg(listedNames(orphans)),
                   QStringLiteral("tagGroupsOrphans"), [this] { sendSave(true); });
        return;
    }
    ui::showNotice(m_failureBox, this, QMessageBox::Warning, tr("Tag groups"), tr("Could not save tag groups: %1").arg(error),
                   QStringLiteral("tagGroupsFailed"));
}

// Expects m_opened to hold the list just sent and m_sentEdits this editor's groups at that moment.
// Rebuilds m_groups from both and moves the selection along.
void TagGroupEditorDialog::takeSentList()
{
    // The gateway holds the list sent, another save's groups and changes in it: a group not edited
    // since it went takes the copy sent (gone when that save removed it), one edited, added or
    // removed since stays so, and one sent that the editor did not hold joins at the end. Else the
    // next save would remove those groups and put this editor's old copies back.
    QHash<QString, QJsonObject> asSent;
    for (const QJsonValue &item : std::as_const(m_sentEdits))
        if (const QString name = item.toObject().value(QStringLiteral("name")).toString(); !asSent.contains(name))
            asSent.insert(name, item.toObject());
    QHash<QString, TagGroupDefinition> saved;
    for (const TagGroupDefinition &g : std::as_const(m_opened))
        if (!saved.contains(g.name))
            saved.insert(g.name, g);
    QList<TagGroupDefinition> groups;
    QSet<QString> held;
    int current = -1;
    for (qsizetype i = 0; i < m_groups.size(); ++i) {
        const TagGroupDefinition &g = m_groups.at(i);
        held.insert(g.name);
        const auto sent = asSent.constFind(g.name);
        // Unchanged since sending means the same name and the same JSON. A group renamed since is
        // not found under its new name and so counts as edited.
        const bool untouched = sent != asSent.cend() && *sent == tagGroupToJson(g);
        const auto stored = saved.constFind(g.name);
        // This editor had it when sending, but the list sent does not: another save removed it,
        // and it was not edited here since.
        if (untouched && stored == saved.cend())
            continue;
        // Follows the current group past dropped ones: with index 2 current and index 0 dropped,
        // current becomes 1. If the current group itself is dropped it stays -1, and the form is
        // emptied below.
        if (i == m_currentRow)
            current = int(groups.size());
        groups << (untouched ? *stored : g);
    }
    // A name missing from m_sentEdits came from another save and joins the list. One that is in
    // m_sentEdits but no longer held was removed here during the save, so it is left out.
    for (const TagGroupDefinition &g : std::as_const(m_opened))
        if (!asSent.contains(g.name) && !held.contains(g.name)) {
            held.insert(g.name);
            groups << g;
        }
    m_groups = groups;
    m_currentRow = current;
    rebuildList();
    if (m_currentRow < 0)
        showGroup(TagGroupDefinition{});
    refreshValidation();
}

QJsonObject TagGroupEditorDialog::groupFile() const
{
    return {{QStringLiteral("schemaVersion"), kExchangeSchemaVersion}, {QStringLiteral("tagGroups"), groupsJson(m_groups)}};
}

void TagGroupEditorDialog::onCopyJson()
{
    commitForm();
    // One selected group is copied as a bare object; with none selected the whole list is copied
    // in the same form as an exported file.
    const QJsonObject object = m_currentRow >= 0 && m_currentRow < m_groups.size() ? tagGroupToJson(m_groups.at(m_currentRow))
                                                                                   : groupFile();
    QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)));
}

void TagGroupEditorDialog::onPasteJson()
{
    if (!m_canEdit)
        return;
    if (const auto text = clipboardImportText(this, tr("Tag groups")))
        mergeIncoming(*text, QStringLiteral("clipboard"), tr("the clipboard"), true);
}

void TagGroupEditorDialog::onImportFile()
{
    if (!m_canEdit)
        return;
    // Asked without waiting; the file is merged into the list as it is when read.
    openJsonFileDialog(this, QStringLiteral("tagGroupImportFileDialog"), tr("Import tag groups"), QString(),
                       [this](const QString &path) {
                           if (m_canEdit)
                               readImportFile(path);
                       });
}

// The worker's function takes a copy of the path and uses no member of the dialog. Both results
// then wait for an import turn: an error shows its box in one, and good text goes on to
// mergeIncoming.
void TagGroupEditorDialog::readImportFile(const QString &path)
{
    // A file can be large: it is read off the GUI thread, under the import limit.
    runOffThread<resourceportability::ImportFileRead>(
        this, "reading the tag groups import file", [path] { return resourceportability::readImportFile(path); },
        [this, path](const resourceportability::ImportFileRead &read) {
            if (!read.ok) {
                inImportTurn([this, read](const std::function<void()> &endTurn) {
                    openInTurn(new QMessageBox(QMessageBox::Warning, tr("Import tag groups"),
                                               kestornet::shownReplyText(read.error), QMessageBox::Ok, this),
                               endTurn);
                });
                return;
            }
            mergeIncoming(read.text, QFileInfo(path).fileName(), tr("the file"));
        },
        [path](const QString &why) { return resourceportability::failedImportFileRead(path, why); });
}

// The common path for the clipboard and files. The two labels serve different ends: sourceLabel
// goes to the parser, label into the messages shown to the user.
void TagGroupEditorDialog::mergeIncoming(const QString &text, const QString &sourceLabel, const QString &label, bool pasted)
{
    quint64 paste = 0;
    // A ticket of 0 from begin stops the paste here. A file import does not ask for a ticket and
    // passes 0 on to finish.
    if (pasted && !(paste = m_pastesReading.begin(0, text)))
        return;
    // Up to the import limit of text: parsed off the GUI thread.
    runOffThread<ListDocument>(
        this, "reading the tag groups to import",
        [text, sourceLabel] { return parseListDocument(text, QStringLiteral("tagGroups"), QStringLiteral("name"), sourceLabel); },
        [this, label, paste](const ListDocument &document) {
            m_pastesReading.finish(paste);
            inImportTurn([this, document, label](const std::function<void()> &endTurn) {
                applyIncoming(document, label, endTurn);
            });
        },
        [label](const QString &why) {
            // A failure is turned into an Invalid document, so it reaches the user through the
            // same warning as text that could not be used.
            return ListDocument{ListDocumentShape::Invalid, {}, tr("Nothing was imported — %1 could not be read: %2").arg(label, why)};
        });
}

// Replaces the dialog's own queue of turns with one that can be shared with the caller. Null is
// ignored, which keeps m_importTurns usable without a check in inImportTurn.
void TagGroupEditorDialog::setImportTurns(std::shared_ptr<ImportTurns> turns)
{
    if (turns)
        m_importTurns = std::move(turns);
}

// Runs handle when the turn comes. The queue is shared and may outlive this dialog, so the dialog
// is held by a QPointer; if it is gone the turn is ended at once, because nobody else would end
// it. A handle has to see to it that endTurn is called on every path.
void TagGroupEditorDialog::inImportTurn(std::function<void(std::function<void()>)> handle)
{
    m_importTurns->holdTurn(
        [self = QPointer<TagGroupEditorDialog>(this), handle = std::move(handle)](const std::function<void()> &endTurn) {
            if (!self) {
                endTurn();
                return;
            }
            handle(endTurn);
        });
}

// Goes from refusal to merge: an unusable document, an empty list, one invalid entry, then name
// collisions. A single invalid entry refuses the whole import, so m_groups is left untouched
// unless all of it can be taken. Each way out hands endTurn to a box or runs it through a scope
// guard.
void TagGroupEditorDialog::applyIncoming(const ListDocument &document, const QString &label,
                                         const std::function<void()> &endTurn)
{
    // Opened inside the import's turn: window-modal, the turn ending once the box is answered.
    const auto notice = [this, &endTurn](QMessageBox::Icon icon, const QString &text) {
        openInTurn(new QMessageBox(icon, tr("Tag groups"), text, QMessageBox::Ok, this), endTurn);
    };
    if (document.shape == ListDocumentShape::Invalid) {
        // The refusal may quote the document: its keys.
        notice(QMessageBox::Warning, kestornet::shownReplyText(document.message));
        return;
    }
    const QList<TagGroupDefinition> incoming = groupsFromItems(document.items);
    if (incoming.isEmpty()) {
        notice(QMessageBox::Information, tr("Nothing to import — %1 has an empty list.").arg(label));
        return;
    }
    if (const auto invalid = findInvalidTagGroup(incoming)) {
        // The index counts from 0, so index 0 is told as entry 1. The name and errors go in
        // through one arg call, which keeps a "%3" in an imported name from being filled in.
        notice(QMessageBox::Warning, tr("Import refused — entry %1 (\"%2\") is invalid:\n%3")
                                         .arg(invalid->index + 1)
                                         .arg(invalid->name.isEmpty() ? tr("(unnamed)") : kestornet::shownReplyText(invalid->name),
                                              tagGroupErrorTexts(invalid->errors).join(QLatin1Char('\n'))));
        return;
    }
    commitForm();
    const QStringList collisions = tagGroupCollisions(m_groups, incoming);
    if (collisions.isEmpty()) {
        const auto ends = qScopeGuard(endTurn);
        mergeGroups(incoming, false);
        return;
    }
    askCollisionHandling(this, tr("Tag groups"),
                         tr("%1 group(s) already exist: %2\n\nHow should they be handled?")
                             .arg(collisions.size())
                             .arg(listedNames(collisions, 10, QStringLiteral(", "))),
                         endTurn,
                         [self = QPointer<TagGroupEditorDialog>(this), incoming](CollisionChoice choice,
                                                                                 const std::function<void()> &endTurn) {
                             // The turn ends on any answer, including one that merges nothing, and
                             // also when the dialog is gone by then. endTurn is the callback's own
                             // parameter, not the outer reference, which may no longer be valid
                             // when the answer comes.
                             const auto ends = qScopeGuard(endTurn);
                             if (self && (choice == CollisionChoice::Overwrite || choice == CollisionChoice::Skip))
                                 self->mergeGroups(incoming, choice == CollisionChoice::Skip);
                         });
}

// Merges into m_groups as it is at the moment of the call, so a list changed since the text was
// parsed is respected. Nothing goes to the gateway before Save.
void TagGroupEditorDialog::mergeGroups(const QList<TagGroupDefinition> &incoming, bool skipExisting)
{
    m_groups = mergeTagGroups(m_groups, incoming, skipExisting).groups;
    m_dirty = true;
    // The merge gives a new list, so the old index may stand for another group; the selection
    // starts again at the first.
    m_currentRow = m_groups.isEmpty() ? -1 : 0;
    rebuildList();
    if (!m_groups.isEmpty())
        selectGroupAt(0);
    refreshValidation();
}

void TagGroupEditorDialog::onExportFile()
{
    commitForm();
    // The list as it is when asked is what is written: asked without waiting.
    const QJsonObject document = groupFile();
    const bool empty = m_groups.isEmpty();
    openJsonFileDialog(this, QStringLiteral("tagGroupExportFileDialog"), tr("Export tag groups"),
                       QStringLiteral("tag-groups.json"), [this, document, empty](const QString &chosen) {
                           writeExport(withJsonSuffix(chosen), document, empty);
                       });
}

// document was copied when the export was asked for, so edits made while the path is chosen or the
// file written are not in it. A write that succeeds with groups in it shows no box; the notices
// cover a failure and an empty list.
void TagGroupEditorDialog::writeExport(const QString &path, const QJsonObject &document, bool empty)
{
    runOffThread<JsonFileWrite>(this, "writing the tag groups export",
                                [path, document] { return writeJsonFile(path, document); },
                                [this, path, empty](const JsonFileWrite &written) {
                                    // The worker's answer: window-modal, without a loop of its own.
                                    if (!written.ok) {
                                        ui::showNotice(m_exportBox, this, QMessageBox::Warning, tr("Export tag groups"),
                                                       written.error, QStringLiteral("tagGroupsExport"));
                                        return;
                                    }
                                    if (empty)
                                        ui::showNotice(
                                            m_exportBox, this, QMessageBox::Information, tr("Export tag groups"),
                                            tr("Exported an empty list to %1 — no tag groups are authored on this gateway "
                                               "yet; every tag uses the built-in \"default\" group.")
                                                .arg(path),
                                            QStringLiteral("tagGroupsExport"));
                                },
                                [path](const QString &why) { return failedJsonFileWrite(path, why); });
}

// Close, Escape and the window's close button all end up here, as QDialog sends them through
// reject. Leaving after a completed save goes through accept and asks nothing.
void TagGroupEditorDialog::reject()
{
    if (m_dirty && m_canEdit) {
        // Asked without waiting; the dialog closed meanwhile stays closed.
        ui::askDiscardChangesThen(this, [this] {
            if (isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

} // namespace ostrel::tessan

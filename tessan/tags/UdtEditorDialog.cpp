/*
 * Edits one UDT definition as a name, a description and a table with one row per member, and turns
 * the form back into a definition when it is applied. Rows travel as RowTexts: fillMembers builds
 * them from a definition, rowTexts reads them back and collectMembers parses them into members.
 * The known definitions come from the constructor first and from the gateway later; m_known feeds
 * the type list, the instance count and the name and cycle checks. While a read is out, m_loading
 * holds off another one and the editors are disabled. m_settingTypes marks type changes made by
 * code, so that only the user's own choices reach onTypeChanged.
 */
#include "tags/UdtEditorDialog.h"

#include "tags/UdtMembers.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QComboBox>
#include <QConcatenateTablesProxyModel>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMultiHash>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSet>
#include <QStringListModel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// The order must match the header labels and the column count of 4 set in buildUi.
enum UdtColumn { NameColumn = 0, TypeColumn = 1, ValueColumn = 2, UnitsColumn = 3 };
// On a default cell: the default as read, kept while the row shows it unchanged.
constexpr int kStoredDefaultRole = Qt::UserRole + 1;

// Setting flags on an item already in the table emits itemChanged, so callers block the table's
// signals first. The item may be null, since a cell without one has nothing to lock.
void setInert(QTableWidgetItem *item, bool inert)
{
    if (!item)
        return;
    item->setFlags(inert ? Qt::NoItemFlags : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
}

} // namespace

// m_initialName keeps the name the editor was opened with, whatever is typed later. Empty means a
// new definition, and that choice steers loading, the name check and applying.
UdtEditorDialog::UdtEditorDialog(const QList<UdtDefinition> &known, const UdtDefinition &definition, QWidget *parent)
    : QDialog(parent)
    , m_known(known)
    , m_initialName(definition.name)
    , m_basis(definition)
{
    setObjectName(QStringLiteral("udtEditorDialog"));
    setWindowTitle(m_initialName.isEmpty() ? tr("New UDT Definition") : tr("Edit — %1").arg(m_initialName));
    setMinimumSize(620, 480);
    m_typeList = new QStringListModel(this);
    // Must come before buildUi: its rows look their types up in m_typeRow, show m_typeList and
    // take their width from m_typeChars.
    refreshTypeList();
    buildUi(definition);
    m_dirty = false;
}

UdtEditorDialog::~UdtEditorDialog() = default;

// Widgets put in m_editors are locked while a read is out. Cancel and Validate are not among them:
// the dialog can still be closed then, and onValidate returns by itself while m_loading is set.
void UdtEditorDialog::buildUi(const UdtDefinition &definition)
{
    QVBoxLayout *layout = ui::dialogLayout(this);
    auto *form = new QFormLayout;
    m_name = new QLineEdit(definition.name, this);
    m_name->setObjectName(QStringLiteral("udtEditorName"));
    form->addRow(tr("Name:"), m_name);
    m_description = new QLineEdit(this);
    m_description->setObjectName(QStringLiteral("udtEditorDescription"));
    ui::takeTextsWhole(m_description);
    m_description->setText(definition.description);
    form->addRow(tr("Description:"), m_description);
    layout->addLayout(form);
    m_loadState = new QLabel(this);
    m_loadState->setObjectName(QStringLiteral("udtEditorLoadState"));
    m_loadState->setWordWrap(true);
    m_loadState->setTextFormat(Qt::PlainText); // the gateway's reasons
    ui::setRole(m_loadState, "hint");
    m_loadState->hide();
    layout->addWidget(m_loadState);
    m_instanceWarning = new QLabel(this);
    m_instanceWarning->setWordWrap(true);
    ui::setRole(m_instanceWarning, "hint");
    ui::setState(m_instanceWarning, "warning");
    layout->addWidget(m_instanceWarning);
    showInstanceWarning();
    auto *header = new QHBoxLayout;
    header->addWidget(ui::sectionHeader(tr("Members"), this));
    header->addStretch();
    // The first text serves both as the icon's glyph and as the end of the button's object name,
    // so "add" gives "udtEditor_add".
    const std::tuple<const char *, QString, void (UdtEditorDialog::*)()> tools[] = {
        {"add", tr("Add member"), &UdtEditorDialog::onAddMember},
        {"remove", tr("Remove member"), &UdtEditorDialog::onRemoveMember},
        {"arrow_upward", tr("Move member up"), &UdtEditorDialog::onMoveMemberUp},
        {"arrow_downward", tr("Move member down"), &UdtEditorDialog::onMoveMemberDown}};
    for (const auto &[glyph, tip, slot] : tools) {
        QPushButton *button = ui::iconButton(QLatin1String(glyph), tip, this);
        button->setObjectName(QStringLiteral("udtEditor_") + QLatin1String(glyph));
        connect(button, &QPushButton::clicked, this, slot);
        header->addWidget(button);
        m_editors << button;
    }
    layout->addLayout(header);
    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("udtEditorMembers"));
    m_table->setHorizontalHeaderLabels({tr("Name"), tr("Type"), tr("Default / Expression"), tr("Units")});
    m_table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(TypeColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(ValueColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(UnitsColumn, QHeaderView::ResizeToContents);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A default or an expression has no bound length: a cell's editor takes it whole.
    m_table->setItemDelegate(new ui::WholeTextDelegate(m_table));
    layout->addWidget(m_table, 1);
    m_editors << m_name << m_description << m_table;
    fillMembers(definition.members);
    // Covers names, defaults and units. The type is a box laid over its cell, which emits no
    // itemChanged, so onTypeChanged sets m_dirty itself.
    connect(m_table, &QTableWidget::itemChanged, this, [this] { m_dirty = true; });
    // textEdited comes from typing only, not from setText, so filling the fields from code does
    // not count as a change.
    connect(m_name, &QLineEdit::textEdited, this, [this] { m_dirty = true; });
    connect(m_description, &QLineEdit::textEdited, this, [this] { m_dirty = true; });
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("udtEditorError"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText); // the gateway's reasons
    ui::setRole(m_error, "hint");
    ui::setState(m_error, "error");
    m_error->hide();
    layout->addWidget(m_error);
    layout->addWidget(ui::hairline(this));
    auto *buttons = new QHBoxLayout;
    QPushButton *validateButton = ui::secondaryButton(tr("Validate"), this);
    validateButton->setObjectName(QStringLiteral("udtEditorValidate"));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter in a line edit could
    // then press this one.
    validateButton->setAutoDefault(false);
    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    cancel->setAutoDefault(false);
    m_apply = ui::primaryButton(tr("Apply"), this);
    m_apply->setObjectName(QStringLiteral("udtEditorApply"));
    buttons->addWidget(validateButton);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_apply);
    layout->addLayout(buttons);
    connect(validateButton, &QPushButton::clicked, this, &UdtEditorDialog::onValidate);
    connect(cancel, &QPushButton::clicked, this, &UdtEditorDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, &UdtEditorDialog::onValidateAndApply);
}

// Replaces all rows. A nested member shows the name of its definition as its type: type "udt" with
// udtRef "Motor" appears as "Motor", and collectMembers turns it back into a nested member because
// "Motor" is no scalar type.
void UdtEditorDialog::fillMembers(const QList<UdtMemberDef> &members)
{
    m_table->setRowCount(0);
    for (const UdtMemberDef &m : members) {
        const QString type = m.type == QLatin1String("udt") ? m.udtRef : m.type;
        const bool expression = m.type == QLatin1String("expression");
        const QString value = expression ? m.expression : defaultValueText(m.defaultValue);
        RowTexts texts{m.name, type, value, m.units, std::nullopt};
        // The value as read goes along with the type and text it was shown as, so an untouched row
        // saves that very value instead of one parsed from its text. Expressions and nested
        // members have no default to keep.
        if (!expression && scalarMemberTypes().contains(m.type))
            texts.stored = StoredDefault{m.type, value, m.defaultValue};
        addMemberRow(texts);
    }
}

// Puts unsaved edits back into the form. setText and fillMembers leave m_dirty alone, so it is set
// here, and m_draft makes a later onCurrentRead keep these rows instead of replacing them with the
// gateway's.
void UdtEditorDialog::restoreDraft(const UdtDefinition &draft)
{
    m_name->setText(draft.name);
    m_description->setText(draft.description);
    fillMembers(draft.members);
    m_dirty = true;
    m_draft = true;
}

// Takes the count from m_known, so it has to run again whenever a fresh read replaces that list. A
// new definition, or one not in the list, counts as 0 and hides the warning.
void UdtEditorDialog::showInstanceWarning()
{
    int instances = 0;
    if (!m_initialName.isEmpty())
        for (const UdtDefinition &d : std::as_const(m_known))
            if (d.name == m_initialName) {
                instances = d.instanceCount;
                break;
            }
    m_instanceWarning->setText(tr("This definition has %1 instance(s). Saving will sync all instance tags.").arg(instances));
    m_instanceWarning->setVisible(instances > 0);
}

// Apply's enabled state doubles as a flag: onValidate and onValidateAndApply test it to tell
// whether the definition could be read.
void UdtEditorDialog::setEditable(bool editable)
{
    for (QWidget *editor : std::as_const(m_editors))
        editor->setEnabled(editable);
    m_apply->setEnabled(editable);
}

// Locks the form until onCurrentRead has the answer. Nothing is requested without a client, for a
// new definition or while another read is out.
void UdtEditorDialog::loadCurrent(KestorTagClient *client)
{
    if (!client || m_initialName.isEmpty() || m_loading)
        return;
    // Validate reads the gateway's definitions from the same client.
    m_checkClient = client;
    m_loading = true;
    setEditable(false);
    ui::setState(m_loadState, nullptr);
    m_loadState->setText(tr("Reading '%1' from the gateway…").arg(m_initialName));
    m_loadState->show();
    // The editor is the request's context: each answer reaches the editor that asked, and none
    // one that is gone.
    client->fetchUdts(this, [this](bool ok, const QList<UdtDefinition> &definitions, const QString &error) {
        onCurrentRead(ok, definitions, error);
    });
}

// A failed read and a definition that is gone end alike: the form stays locked with Apply off.
// m_loading is cleared in either case, so loadCurrent can be called again.
void UdtEditorDialog::onCurrentRead(bool ok, const QList<UdtDefinition> &definitions, const QString &error)
{
    m_loading = false;
    const UdtDefinition *current = nullptr;
    for (const UdtDefinition &d : definitions)
        if (d.name == m_initialName) {
            current = &d;
            break;
        }
    if (!ok || !current) {
        // Applying what the browser read earlier could take away what others have added since.
        ui::setState(m_loadState, "error");
        m_loadState->setText(ok ? tr("'%1' is no longer on the gateway.").arg(m_initialName)
                                : tr("Could not read '%1' from the gateway: %2").arg(m_initialName, kestornet::shownReplyText(error)));
        emit currentLoaded(false);
        return;
    }
    // Replaced before anything below runs, because the warning and the type list are both built
    // from m_known.
    m_known = definitions;
    m_basis = *current;
    showInstanceWarning();
    if (m_draft) {
        // The edits stay; their type choices now offer the definitions the gateway has.
        retypeRows();
    } else {
        m_description->setText(current->description);
        // The rows go before the list changes. Resetting the shared model moves its boxes to
        // another entry, which would run onTypeChanged for each row and mark the form as changed.
        m_table->setRowCount(0);
        refreshTypeList();
        fillMembers(current->members);
    }
    m_loadState->hide();
    setEditable(true);
    // While reading, only the buttons could take the focus; hand it to the members the engineer came to edit.
    if (!focusWidget() || qobject_cast<QAbstractButton *>(focusWidget())) {
        if (m_table->rowCount() > 0) {
            m_table->setCurrentCell(0, NameColumn);
            m_table->setFocus(Qt::OtherFocusReason);
        } else {
            m_name->setFocus(Qt::OtherFocusReason);
        }
    }
    emit currentLoaded(true);
}

// Brings in a new type list without losing the rows' types. The texts are read first, because
// afterwards the boxes no longer show them; a type missing from the new list is kept by
// setComboType. Names, defaults and units are not touched.
void UdtEditorDialog::retypeRows()
{
    const QList<RowTexts> rows = tableRows();
    {
        // The new list puts every box on its first type for a moment: no edit, so the cells keep their
        // editability and the form stays unchanged.
        const QScopedValueRollback quiet(m_settingTypes, true);
        refreshTypeList();
    }
    for (int row = 0; row < m_table->rowCount() && row < rows.size(); ++row)
        if (auto *combo = qobject_cast<QComboBox *>(m_table->cellWidget(row, TypeColumn))) {
            combo->setMinimumContentsLength(m_typeChars);
            setComboType(combo, rows.at(row).type);
        }
}

// Offers the scalar types first, then the other known definitions. The edited one is left out,
// since it cannot nest itself.
void UdtEditorDialog::refreshTypeList()
{
    QStringList types = scalarMemberTypes();
    for (const UdtDefinition &d : std::as_const(m_known))
        if (d.name != m_initialName)
            types << d.name;
    m_typeRow.clear();
    m_typeRow.reserve(types.size());
    // The longest name sets the width of the boxes, held between 8 and 32 characters: a longest of
    // 20 gives 20, one of 50 gives 32.
    qsizetype longest = 0;
    for (int i = 0; i < types.size(); ++i) {
        // With a repeated name the first row wins, so a definition named like a scalar type does
        // not take over that type's row.
        if (!m_typeRow.contains(types.at(i)))
            m_typeRow.insert(types.at(i), i);
        longest = std::max(longest, types.at(i).size());
    }
    // Sized from the list once: a box sized to its contents would measure every entry, per row.
    m_typeChars = int(std::clamp<qsizetype>(longest, 8, 32));
    // Resets the model the boxes share, so callers must either have no rows at this point or hold
    // m_settingTypes.
    m_typeList->setStringList(types);
}

// Selects a type without counting it as an edit. An empty type takes the first entry; an unknown
// one gets a list private to this box, the shared entries plus itself.
void UdtEditorDialog::setComboType(QComboBox *combo, const QString &type)
{
    const QScopedValueRollback quiet(m_settingTypes, true);
    const int index = m_typeRow.value(type, -1);
    if (index >= 0 || type.isEmpty()) {
        if (combo->model() != m_typeList)
            combo->setModel(m_typeList); // drops a box's own list, which it owns
        combo->setCurrentIndex(std::max(index, 0));
        return;
    }
    // A nested type the list does not know yet stays what it is.
    auto *own = new QConcatenateTablesProxyModel(combo);
    own->addSourceModel(m_typeList);
    own->addSourceModel(new QStringListModel(QStringList{type}, own));
    combo->setModel(own);
    // The extra type is the last row: with 8 shared entries in rows 0 to 7, it sits in row 8.
    combo->setCurrentIndex(own->rowCount() - 1);
}

QComboBox *UdtEditorDialog::makeTypeCombo(const QString &type)
{
    auto *combo = new QComboBox(m_table);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(m_typeChars);
    setComboType(combo, type);
    // The row is looked up when the type changes, not captured, because removing a row above
    // shifts this one. Connecting after setComboType also keeps the first type from counting as a
    // change.
    connect(combo, &QComboBox::currentTextChanged, this, [this, combo] {
        if (m_settingTypes)
            return;
        for (int row = 0; row < m_table->rowCount(); ++row)
            if (m_table->cellWidget(row, TypeColumn) == combo) {
                onTypeChanged(row, TypeColumn);
                return;
            }
    });
    return combo;
}

// Signals are blocked because filling a row is not an edit in itself; onAddMember, where it is
// one, sets m_dirty. The box must be in place before setRowTexts, which only retypes a box it
// finds.
void UdtEditorDialog::addMemberRow(const RowTexts &texts)
{
    const QSignalBlocker blocker(m_table);
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    m_table->setCellWidget(row, TypeColumn, makeTypeCombo(texts.type));
    setRowTexts(row, texts);
}

// Puts new items into the row, so the flags and stored default of the member shown there before do
// not linger. New items are editable by default, which is why only the inert cells are set below.
// The type box is reused.
void UdtEditorDialog::setRowTexts(int row, const RowTexts &texts)
{
    const QSignalBlocker blocker(m_table);
    m_table->setItem(row, NameColumn, new QTableWidgetItem(texts.name));
    if (auto *combo = qobject_cast<QComboBox *>(m_table->cellWidget(row, TypeColumn)); combo && combo->currentText() != texts.type)
        setComboType(combo, texts.type);
    auto *valueItem = new QTableWidgetItem(texts.value);
    if (texts.stored)
        valueItem->setData(kStoredDefaultRole, QVariant::fromValue(*texts.stored));
    auto *unitsItem = new QTableWidgetItem(texts.units);
    m_table->setItem(row, ValueColumn, valueItem);
    m_table->setItem(row, UnitsColumn, unitsItem);
    const bool scalar = scalarMemberTypes().contains(texts.type);
    // A nested member has neither a default nor units here; a bool or an expression has a value
    // but no units. The other types keep both cells open.
    if (!scalar) {
        setInert(valueItem, true);
        setInert(unitsItem, true);
    } else if (texts.type == QLatin1String("bool") || texts.type == QLatin1String("expression")) {
        setInert(unitsItem, true);
    }
}

// The stored default stays on the cell even when the type changes. Going from float to another
// scalar type and back with the same text therefore still saves the value as read, while passing
// through a nested type clears the text.
void UdtEditorDialog::onTypeChanged(int row, int col)
{
    Q_UNUSED(col);
    auto *combo = qobject_cast<QComboBox *>(m_table->cellWidget(row, TypeColumn));
    if (!combo)
        return;
    m_dirty = true;
    const QString t = combo->currentText();
    const bool scalar = scalarMemberTypes().contains(t);
    // Both setInert and setText would emit itemChanged; the change is already recorded above.
    const QSignalBlocker blocker(m_table);
    if (QTableWidgetItem *value = m_table->item(row, ValueColumn)) {
        setInert(value, !scalar);
        if (!scalar)
            value->setText(QString());
    }
    setInert(m_table->item(row, UnitsColumn),
             !scalar || t == QLatin1String("expression") || t == QLatin1String("bool"));
}

// The suggested number is the row count plus one, so three rows give "member4". Whether the name
// is unique is left to validate.
void UdtEditorDialog::onAddMember()
{
    addMemberRow(RowTexts{QStringLiteral("member%1").arg(m_table->rowCount() + 1), QStringLiteral("bool"), QString(),
                          QString(), std::nullopt});
    m_dirty = true;
    // The new member's name is what the engineer types next.
    const int row = m_table->rowCount() - 1;
    m_table->setCurrentCell(row, NameColumn);
    m_table->setFocus(Qt::OtherFocusReason);
    m_table->editItem(m_table->item(row, NameColumn));
}

void UdtEditorDialog::onRemoveMember()
{
    const int row = m_table->currentRow();
    if (row < 0)
        return;
    m_table->removeRow(row);
    m_dirty = true;
}

void UdtEditorDialog::onMoveMemberUp()
{
    moveMember(-1);
}

void UdtEditorDialog::onMoveMemberDown()
{
    moveMember(1);
}

// Swaps the current row with its neighbour. Moving the first row up or the last one down does
// nothing, and so does having no current row, which reads as -1.
void UdtEditorDialog::moveMember(int delta)
{
    const int r = m_table->currentRow();
    const int to = r + delta;
    if (r < 0 || r >= m_table->rowCount() || to < 0 || to >= m_table->rowCount())
        return;
    // Only the two rows change; the others keep their cells and boxes.
    const RowTexts moved = rowTexts(r);
    // The row's texts were copied above because this overwrites them. The stored default is part
    // of RowTexts, so it moves with its member.
    setRowTexts(r, rowTexts(to));
    setRowTexts(to, moved);
    m_table->selectRow(to);
    m_dirty = true;
}

// A missing item reads as empty text. The stored default is handed back even when the type or text
// has changed since; collectMembers decides whether it still applies.
UdtEditorDialog::RowTexts UdtEditorDialog::rowTexts(int row) const
{
    const auto text = [this, row](int column) {
        const QTableWidgetItem *item = m_table->item(row, column);
        return item ? item->text() : QString();
    };
    auto *combo = qobject_cast<QComboBox *>(m_table->cellWidget(row, TypeColumn));
    RowTexts texts{text(NameColumn), combo ? combo->currentText() : QStringLiteral("float"), text(ValueColumn),
                   text(UnitsColumn), std::nullopt};
    if (const QTableWidgetItem *value = m_table->item(row, ValueColumn))
        if (const QVariant stored = value->data(kStoredDefaultRole); stored.canConvert<StoredDefault>())
            texts.stored = stored.value<StoredDefault>();
    return texts;
}

// Copies the rows in table order, which becomes the order of the saved members.
QList<UdtEditorDialog::RowTexts> UdtEditorDialog::tableRows() const
{
    QList<RowTexts> rows;
    rows.reserve(m_table->rowCount());
    for (int row = 0; row < m_table->rowCount(); ++row)
        rows << rowTexts(row);
    return rows;
}

// Stops at the first default that does not parse, leaving `members` filled only up to there.
// `error` is written only on failure. Empty and repeated names are not checked here but in
// validate.
bool UdtEditorDialog::collectMembers(QList<UdtMemberDef> &members, QString &error) const
{
    members.clear();
    for (const RowTexts &row : tableRows()) {
        UdtMemberDef m;
        m.name = row.name.trimmed();
        if (!scalarMemberTypes().contains(row.type)) {
            m.type = QStringLiteral("udt");
            m.udtRef = row.type;
        } else if (row.type == QLatin1String("expression")) {
            m.type = row.type;
            m.expression = row.value;
            m.units = row.units;
        } else {
            m.type = row.type;
            m.units = row.units;
            QString problem;
            // Both type and text must be as they were read. Changing either one, even with the
            // other left alone, has the text parsed as the row's present type.
            if (row.stored && row.stored->type == row.type && row.stored->text == row.value)
                m.defaultValue = row.stored->value;
            else if (!parseMemberDefault(row.type, row.value, m.defaultValue, problem)) {
                error = tr("Member '%1': %2").arg(m.name, problem);
                return false;
            }
        }
        members << m;
    }
    return true;
}

// Reports the first problem found and changes nothing in the form. On success `error` is left as
// it was, and onCheckRead relies on that: an empty text there means the check passed.
bool UdtEditorDialog::validate(QString &error) const
{
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        error = tr("Name is required.");
        return false;
    }
    const bool editMode = !m_initialName.isEmpty();
    // An existing definition may keep its own name but not take another's: opened as "Motor", it
    // passes as "Motor" and fails as "Pump" when the list has a "Pump".
    for (const UdtDefinition &d : m_known)
        if (d.name == name && (!editMode || name != m_initialName)) {
            error = tr("Name '%1' is already used by another definition.").arg(name);
            return false;
        }
    QList<UdtMemberDef> members;
    if (!collectMembers(members, error))
        return false;
    QStringList seen;
    for (const UdtMemberDef &m : std::as_const(members)) {
        if (m.name.isEmpty()) {
            error = tr("All members must have a name.");
            return false;
        }
        // The names were trimmed by collectMembers, so "speed" and "speed " count as the same.
        if (seen.contains(m.name)) {
            error = tr("Duplicate member name: '%1'").arg(m.name);
            return false;
        }
        seen << m.name;
    }
    if (hasCircularRef(name, members)) {
        error = tr("Circular UDT reference detected.");
        return false;
    }
    return true;
}

// For example, A is edited to hold a B, B holds a C and C holds an A: the first pass queues B, B
// queues C, and C's member matches the edited name. An A placed directly in A is found in the
// first pass.
bool UdtEditorDialog::hasCircularRef(const QString &name, const QList<UdtMemberDef> &members) const
{
    // Whether the edited definition can be reached again through nested members: the first
    // level as edited here, deeper ones as the gateway last sent them. Each name is
    // followed once, so a list with cycles of its own or a long chain stays cheap.
    QMultiHash<QString, const UdtDefinition *> byName;
    // Keeps pointers into m_known, which must not change during the walk. Definitions sharing a
    // name are all followed.
    for (const UdtDefinition &d : m_known)
        byName.insert(d.name, &d);
    QSet<QString> seen{name};
    QList<QString> pending;
    const auto follow = [&](const QList<UdtMemberDef> &list) {
        for (const UdtMemberDef &m : list) {
            if (m.type != QLatin1String("udt"))
                continue;
            // Has to come before the test on `seen`, which contains the edited name from the start
            // and would skip it.
            if (m.udtRef == name)
                return true;
            if (!seen.contains(m.udtRef)) {
                seen.insert(m.udtRef);
                pending << m.udtRef;
            }
        }
        return false;
    };
    if (follow(members))
        return true;
    while (!pending.isEmpty()) {
        const QString target = pending.takeLast();
        // A name with no known definition matches nothing here and ends its branch.
        for (auto it = byName.constFind(target); it != byName.constEnd() && it.key() == target; ++it)
            if (follow((*it)->members))
                return true;
    }
    return false;
}

void UdtEditorDialog::showError(const QString &error)
{
    m_error->setText(error);
    m_error->show();
}

// Checks the form by itself first, so one that is already wrong costs no request. `validated` is
// emitted when the check ends, here, in showValid or in onCheckRead.
void UdtEditorDialog::onValidate()
{
    if (m_loading)
        return;
    QString error;
    if (!validate(error)) {
        showError(error);
        emit validated(false);
        return;
    }
    m_error->hide();
    // Checked as Apply checks: against the gateway's definitions as they are now. An edit whose
    // definition could not be read stays as it is, Apply off.
    if (m_checkClient && m_apply->isEnabled()) {
        readForCheck(false);
        return;
    }
    showValid();
}

void UdtEditorDialog::showValid()
{
    ui::openMessage(this, QMessageBox::Information, tr("Validation"), tr("Definition is valid."),
                    QStringLiteral("udtEditorValidBox"));
    emit validated(true);
}

// A new definition is first checked against a fresh list when there is a client; an existing one
// is applied on the form's own checks. The test on Apply also stops calls that do not come from a
// click.
void UdtEditorDialog::onValidateAndApply()
{
    if (m_loading || !m_apply->isEnabled())
        return;
    QString error;
    if (!validate(error)) {
        showError(error);
        return;
    }
    m_error->hide();
    if (m_initialName.isEmpty() && m_checkClient) {
        readForCheck(true);
        return;
    }
    finishApply();
}

// Needs m_checkClient, which both callers test. The form is locked meanwhile, so the answer is
// checked against what the user submitted, and `apply` tells onCheckRead how to go on.
void UdtEditorDialog::readForCheck(bool apply)
{
    // The list the editor was opened with may be old: another engineer may have taken the
    // name, or made a nested type refer back, since. The gateway checks again as it stores.
    m_loading = true;
    setEditable(false);
    ui::setState(m_loadState, nullptr);
    m_loadState->setText(tr("Checking '%1' against the gateway's definitions…").arg(m_name->text().trimmed()));
    m_loadState->show();
    m_checkClient->fetchUdts(this, [this, apply](bool ok, const QList<UdtDefinition> &definitions, const QString &error) {
        onCheckRead(apply, ok, definitions, error);
    });
}

// Unlike onCurrentRead, a failed read unlocks the form again: the edits stay, the older m_known is
// kept and the user can retry. A check for Validate ends in `validated`, one for Apply in
// checkedAgainstGateway.
void UdtEditorDialog::onCheckRead(bool apply, bool ok, const QList<UdtDefinition> &definitions, const QString &error)
{
    m_loading = false;
    // Cancelled while the read was out: the editor is closed and stays so.
    if (!isVisible())
        return;
    m_loadState->hide();
    setEditable(true);
    QString problem;
    if (!ok) {
        problem = tr("Could not read the gateway's definitions to check this one against: %1")
                      .arg(kestornet::shownReplyText(error));
    } else {
        m_known = definitions;
        // Gives the boxes the new list but keeps each row's type, so validate sees the same
        // members against the new definitions.
        retypeRows();
        validate(problem);
    }
    if (!apply) {
        if (!problem.isEmpty()) {
            showError(problem);
            emit validated(false);
            return;
        }
        showValid();
        return;
    }
    if (!problem.isEmpty()) {
        showError(problem);
        emit checkedAgainstGateway(false);
        return;
    }
    emit checkedAgainstGateway(true);
    finishApply();
}

// Call only after validate has passed: the members are collected again and a failure would go
// unnoticed here. m_result must be complete before accept, which closes the dialog and tells its
// listeners.
void UdtEditorDialog::finishApply()
{
    QString error;
    m_result = UdtDefinition{};
    m_result.name = m_name->text().trimmed();
    m_result.description = m_description->text().trimmed();
    collectMembers(m_result.members, error);
    QDialog::accept();
}

// Cancel, Escape and closing the window all end up here, so unsaved changes are asked about in
// each case. finishApply closes through accept and skips the question.
void UdtEditorDialog::reject()
{
    if (m_dirty) {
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

/*
 * Edits the numbered sources that fill the placeholders of an indirect path, such as {1} and {2},
 * and converts them to and from JSON. A row's place is its number: the first row fills {1}, and
 * removing a row lowers the numbers of those after it. The table's widgets hold the data, and
 * references() reads it back from them through readRow. User edits run runCheck, which compares
 * the rows with the path, and then emit changed(). References beyond the display limit are kept
 * apart and appended after the rows on reading.
 */
#include "bindings/IndirectReferences.h"

#include "bindings/BindingManagerPrivate.h"
#include "bindings/ComponentPropertyPickerDialog.h"
#include "bindings/ScreenData.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::tessan {

namespace {

// These names go into the JSON, and indirectReferencesFromJson compares against the same strings;
// changed in one place alone, references written here would be dropped on reading.
const char *kindName(IndirectSourceKind kind)
{
    switch (kind) {
    case IndirectSourceKind::ViewParam:
        return "viewParam";
    case IndirectSourceKind::PageParam:
        return "pageParam";
    case IndirectSourceKind::ComponentProp:
        return "componentProp";
    }
    return "";
}

// Dynamic properties on a row's pick button hold the chosen id and property in full. readRow takes
// them from there, as the button's text can be cut.
constexpr char kComponentIdProperty[] = "ostrel_componentId";
constexpr char kPropPathProperty[] = "ostrel_propPath";

// The button's text; the whole id and property stay in its properties.
QString pickedText(const QString &componentId, const QString &propPath)
{
    return cutWithEllipsis(QStringLiteral("%1.%2").arg(componentId, propPath),
                           IndirectReferencesTable::kMaxShownSourceChars);
}

} // namespace

QString indirectSourceLabel(int kind)
{
    switch (kind) {
    case int(IndirectSourceKind::ViewParam):
        return IndirectReferencesTable::tr("View parameter");
    case int(IndirectSourceKind::PageParam):
        return IndirectReferencesTable::tr("Page parameter");
    case int(IndirectSourceKind::ComponentProp):
        return IndirectReferencesTable::tr("Component property");
    default:
        return {};
    }
}

// Entries that are not objects, have no numeric index or name an unknown kind are left out. One of
// a known kind that lacks its name, id or property is kept with empty strings;
// indirectReferencesToJson leaves it out on writing.
QList<IndirectReference> indirectReferencesFromJson(const QJsonArray &array)
{
    QList<IndirectReference> out;
    for (const QJsonValue &entry : array) {
        if (!entry.isObject())
            continue;
        const QJsonObject o = entry.toObject();
        const QJsonValue index = o.value(QStringLiteral("index"));
        if (!index.isDouble())
            continue;
        const QJsonObject source = o.value(QStringLiteral("source")).toObject();
        const QString kind = source.value(QStringLiteral("kind")).toString();
        IndirectReference reference;
        if (kind == QLatin1String("viewParam"))
            reference.source.kind = IndirectSourceKind::ViewParam;
        else if (kind == QLatin1String("pageParam"))
            reference.source.kind = IndirectSourceKind::PageParam;
        else if (kind == QLatin1String("componentProp"))
            reference.source.kind = IndirectSourceKind::ComponentProp;
        else
            continue;
        // A fraction or a number outside 32 bits becomes 0, as 2.5 and 3000000000 do. The range is
        // tested before the cast, because converting a double that does not fit is undefined in
        // C++.
        const double number = index.toDouble();
        reference.index = std::trunc(number) == number && number >= std::numeric_limits<qint32>::min()
                                  && number <= std::numeric_limits<qint32>::max()
                              ? qint32(number)
                              : 0;
        if (reference.source.kind == IndirectSourceKind::ComponentProp) {
            reference.source.componentId = source.value(QStringLiteral("componentId")).toString();
            reference.source.propPath = source.value(QStringLiteral("propPath")).toString();
        } else {
            reference.source.name = source.value(QStringLiteral("name")).toString();
        }
        out << reference;
    }
    return out;
}

// Incomplete references are left out while the rest keep their index: of 1, 2 and 3 with 2 empty,
// 1 and 3 are written, so the path's {3} still finds its source.
QJsonArray indirectReferencesToJson(const QList<IndirectReference> &references)
{
    QJsonArray out;
    for (const IndirectReference &reference : references) {
        const IndirectSource &s = reference.source;
        QJsonObject source{{QStringLiteral("kind"), QString::fromLatin1(kindName(s.kind))}};
        switch (s.kind) {
        case IndirectSourceKind::ViewParam:
        case IndirectSourceKind::PageParam:
            // Blank is judged on the trimmed text, but the name is written as it stands. The
            // continue belongs to the for loop, so it skips the whole reference and not just the
            // switch.
            if (s.name.trimmed().isEmpty())
                continue;
            source.insert(QStringLiteral("name"), s.name);
            break;
        case IndirectSourceKind::ComponentProp:
            if (s.componentId.trimmed().isEmpty() || s.propPath.trimmed().isEmpty())
                continue;
            source.insert(QStringLiteral("componentId"), s.componentId);
            source.insert(QStringLiteral("propPath"), s.propPath);
            break;
        default:
            continue;
        }
        out.append(QJsonObject{{QStringLiteral("index"), reference.index}, {QStringLiteral("source"), source}});
    }
    return out;
}

// Gives the numbers in order of first appearance, without repeats: "a/{2}/{1}/{2}" gives 2, 1.
// Leading zeros fall away, so {01} counts as 1, while {}, {x} and {-1} are not placeholders.
QList<qint32> placeholderNumbers(const QString &path)
{
    static const QRegularExpression placeholder(QStringLiteral(R"(\{([0-9]+)\})"));
    QList<qint32> out;
    QSet<qint32> seen;
    for (const QRegularExpressionMatch &m : placeholder.globalMatch(path)) {
        bool ok = false;
        const qint32 number = m.captured(1).toInt(&ok);
        // A number too large for 32 bits counts as 0. Table rows start at 1, so runCheck reports
        // it as having no row.
        const qint32 value = ok ? number : 0;
        if (!seen.contains(value)) {
            seen.insert(value);
            out << value;
        }
    }
    return out;
}

// Compares both ways: path "{1}/{3}" with references 1 and 2 gives missing 3 and stray 2.
IndirectReferenceCheck checkIndirectReferences(const QString &path, const QList<IndirectReference> &references)
{
    IndirectReferenceCheck check;
    const QList<qint32> numbers = placeholderNumbers(path);
    // Sets: a stored path and its references can both be long.
    const QSet<qint32> inPath(numbers.cbegin(), numbers.cend());
    QSet<qint32> indexes;
    for (const IndirectReference &reference : references)
        indexes.insert(reference.index);
    // Walks the list and not the set, so missing numbers come out in path order and once each.
    // Stray indexes follow the references and repeat if two share one.
    for (qint32 n : numbers)
        if (!indexes.contains(n))
            check.missing << n;
    for (const IndirectReference &reference : references)
        if (!inPath.contains(reference.index))
            check.stray << reference.index;
    return check;
}

IndirectReferencesTable::IndirectReferencesTable(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("indirectReferencesTable"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->addWidget(ui::sectionHeader(tr("References"), this));
    header->addStretch(1);
    m_add = new QPushButton(tr("+ Add Row"), this);
    m_add->setObjectName(QStringLiteral("indirectAddRow"));
    m_add->setFocusPolicy(Qt::NoFocus);
    ui::setVariant(m_add, "outline");
    ui::setState(m_add, "accent");
    header->addWidget(m_add);
    layout->addLayout(header);

    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("indirectReferencesGrid"));
    m_table->setHorizontalHeaderLabels({tr("#"), tr("Source"), tr("Value"), QString()});
    m_table->verticalHeader()->setVisible(false);
    QHeaderView *columns = m_table->horizontalHeader();
    columns->setSectionResizeMode(0, QHeaderView::Fixed);
    columns->resizeSection(0, 28);
    columns->setSectionResizeMode(1, QHeaderView::Fixed);
    columns->resizeSection(1, 150);
    columns->setSectionResizeMode(2, QHeaderView::Stretch);
    columns->setSectionResizeMode(3, QHeaderView::Fixed);
    columns->resizeSection(3, 32);
    columns->setStretchLastSection(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setMinimumHeight(90);
    layout->addWidget(m_table);

    m_warning = new QLabel(this);
    m_warning->setObjectName(QStringLiteral("indirectWarning"));
    m_warning->setWordWrap(true);
    ui::setRole(m_warning, "hint");
    m_warning->hide();
    layout->addWidget(m_warning);
    m_notShownNote = new QLabel(this);
    m_notShownNote->setObjectName(QStringLiteral("indirectNotShown"));
    m_notShownNote->setWordWrap(true);
    ui::setState(m_notShownNote, "warning");
    m_notShownNote->hide();
    layout->addWidget(m_notShownNote);

    connect(m_add, &QPushButton::clicked, this, [this] {
        IndirectReference reference;
        reference.index = m_table->rowCount() + 1;
        appendRow(reference);
        runCheck();
        emit changed();
    });

    // The add and remove buttons take no focus: Insert adds a row, Ctrl+Shift+Delete removes the one being edited.
    m_add->setToolTip(tr("Add a reference (Insert). Ctrl+Shift+Delete removes the row being edited."));
    auto *addKey = new QShortcut(QKeySequence(Qt::Key_Insert), this);
    // Both shortcuts act while the focus is in this widget or a child of it, so the keys keep
    // their meaning elsewhere in the window.
    addKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(addKey, &QShortcut::activated, this, [this] {
        // click() does nothing while the button is disabled, so the key respects the bar on adding
        // rows; the focus then goes to the last existing row.
        m_add->click();
        if (QWidget *source = m_table->cellWidget(m_table->rowCount() - 1, 1))
            source->setFocus(Qt::ShortcutFocusReason);
    });
    auto *removeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete), this);
    removeKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(removeKey, &QShortcut::activated, this, [this] {
        // Looked up before the click, since removing the row takes its widgets, and the focus,
        // with it.
        const int row = focusedRow();
        auto *remove = row >= 0 ? qobject_cast<QPushButton *>(m_table->cellWidget(row, 3)) : nullptr;
        if (!remove)
            return;
        remove->click();
        // The row that moved up into this place gets the focus. After the last of three is
        // removed, qMin(2, 1) picks the new last row; with none left it gives -1, no widget is
        // found, and the table itself takes the focus.
        QWidget *next = m_table->cellWidget(qMin(row, m_table->rowCount() - 1), 1);
        (next ? next : static_cast<QWidget *>(m_table))->setFocus(Qt::ShortcutFocusReason);
    });
}

// Searches columns 1 to 3, whose cells hold widgets; column 0 has a plain item. If the table
// itself has the focus, its current row counts. A result of -1 stands for no row.
int IndirectReferencesTable::focusedRow() const
{
    QWidget *focus = QApplication::focusWidget();
    for (int row = 0; focus && row < m_table->rowCount(); ++row)
        for (int column = 1; column < m_table->columnCount(); ++column)
            if (QWidget *cell = m_table->cellWidget(row, column); cell && (cell == focus || cell->isAncestorOf(focus)))
                return row;
    return focus == m_table ? m_table->currentRow() : -1;
}

void IndirectReferencesTable::setComponentSchemas(const QVariantMap &schemas)
{
    m_schemas = schemas;
}

void IndirectReferencesTable::setComponents(const QVariantList &components)
{
    // The picker lists what it is given: the whole tree, flattened.
    m_components = componentsInTreeOrder(components, &m_componentsCut);
}

void IndirectReferencesTable::setViewParams(const QStringList &names)
{
    m_viewParams = names;
    refillParams(IndirectSourceKind::ViewParam);
}

void IndirectReferencesTable::setPageParams(const QStringList &names)
{
    m_pageParams = names;
    refillParams(IndirectSourceKind::PageParam);
}

void IndirectReferencesTable::refillParams(IndirectSourceKind kind)
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        auto *source = qobject_cast<QComboBox *>(m_table->cellWidget(row, 1));
        auto *box = qobject_cast<QComboBox *>(m_table->cellWidget(row, 2));
        if (!source || !box || source->currentData().toInt() != int(kind))
            continue;
        // Saved because clear() drops it. The box is editable, so a name missing from the new list
        // is put back as typed.
        const QString text = box->currentText();
        box->clear();
        box->addItems(kind == IndirectSourceKind::ViewParam ? m_viewParams : m_pageParams);
        box->setCurrentText(text);
    }
}

// Shows the first kMaxShownReferences references as rows and sets the rest aside in m_notShown.
// For a shorter list mid() gives an empty rest, and adding and removing stay enabled.
void IndirectReferencesTable::setReferences(const QList<IndirectReference> &references)
{
    m_table->setRowCount(0);
    for (const IndirectReference &reference : references.mid(0, kMaxShownReferences))
        appendRow(reference);
    m_notShown = references.mid(kMaxShownReferences);
    // A row added or removed here would shift the numbers of the ones kept, which the path names.
    m_add->setEnabled(m_notShown.isEmpty());
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (QWidget *remove = m_table->cellWidget(row, 3))
            remove->setEnabled(m_notShown.isEmpty());
    m_notShownNote->setText(tr("%n more reference(s) of this binding are not shown here. They are kept as stored, "
                               "numbered after the rows above; no row can be added or removed.",
                               nullptr, notShownCount(m_notShown.size())));
    m_notShownNote->setVisible(!m_notShown.isEmpty());
    renumber();
    // Rows with a name already ran the check while the table was half filled; this one sees the
    // complete set.
    runCheck();
}

void IndirectReferencesTable::setPath(const QString &path)
{
    m_path = path;
    runCheck();
}

// Builds the row's widgets, then puts the reference's value into them. The number shown comes from
// the row's place, not from reference.index.
void IndirectReferencesTable::appendRow(const IndirectReference &reference)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *number = new QTableWidgetItem(QString::number(row + 1));
    number->setTextAlignment(Qt::AlignCenter);
    number->setFlags(Qt::ItemIsEnabled);
    m_table->setItem(row, 0, number);

    auto *source = new QComboBox(m_table);
    // Each item carries its kind as data, which readRow, refillParams and onSourceChanged read
    // back.
    for (int kind = 0; kind < 3; ++kind)
        source->addItem(indirectSourceLabel(kind), kind);
    source->setCurrentIndex(source->findData(int(reference.source.kind)));
    // Connected after the index is set, so loading a row does not run onSourceChanged. The handler
    // passes the combo and not the row number, which shifts when a row above is removed.
    connect(source, &QComboBox::currentIndexChanged, this, [this, source] { onSourceChanged(source); });
    m_table->setCellWidget(row, 1, source);

    QPushButton *remove = ui::iconButton(QStringLiteral("close"), tr("Remove this reference"), m_table, 14);
    remove->setFlat(true);
    remove->setIcon(themedGlyphIcon(QStringLiteral("close"), 1));
    remove->setFixedSize(14, 14);
    remove->setFocusPolicy(Qt::NoFocus);
    connect(remove, &QPushButton::clicked, this, [this, remove] { removeRow(remove); });
    m_table->setCellWidget(row, 3, remove);

    setValueWidget(row, reference.source.kind);
    if (auto *button = qobject_cast<QPushButton *>(m_table->cellWidget(row, 2))) {
        button->setProperty(kComponentIdProperty, reference.source.componentId);
        button->setProperty(kPropPathProperty, reference.source.propPath);
        button->setText(reference.source.componentId.isEmpty()
                            ? tr("Pick property…")
                            : pickedText(reference.source.componentId, reference.source.propPath));
    } else if (auto *box = qobject_cast<QComboBox *>(m_table->cellWidget(row, 2))) {
        box->setCurrentText(reference.source.name);
    }
}

// Puts a fresh widget in the value cell: a pick button for a component property, an editable list
// for a parameter. The earlier value is not carried over, so a change of kind starts blank.
void IndirectReferencesTable::setValueWidget(int row, IndirectSourceKind kind)
{
    if (kind == IndirectSourceKind::ComponentProp) {
        auto *button = new QPushButton(tr("Pick property…"), m_table);
        ui::setVariant(button, "secondary");
        connect(button, &QPushButton::clicked, this, [this, button] { pickProperty(button); });
        m_table->setCellWidget(row, 2, button);
        return;
    }
    auto *box = new QComboBox(m_table);
    box->setEditable(true);
    box->addItems(kind == IndirectSourceKind::ViewParam ? m_viewParams : m_pageParams);
    // Adding items to an empty box selects the first of them; without this reset a new row would
    // seem to name the first parameter. The signal is connected afterwards, so setting up raises
    // no changed().
    box->setCurrentIndex(-1);
    box->setEditText(QString());
    connect(box, &QComboBox::currentTextChanged, this, [this] {
        runCheck();
        emit changed();
    });
    m_table->setCellWidget(row, 2, box);
}

// Finds the row by its combo and swaps the value widget before the check runs, so references()
// reads the new kind together with a matching, empty value.
void IndirectReferencesTable::onSourceChanged(QComboBox *source)
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (m_table->cellWidget(row, 1) != source)
            continue;
        setValueWidget(row, IndirectSourceKind(source->currentData().toInt()));
        runCheck();
        emit changed();
        return;
    }
}

// The path text is left alone while later rows move up: with path "{1}/{3}" and three rows,
// removing the second leaves rows 1 and 2, and the check reports {3} as missing and row 2 as
// stray.
void IndirectReferencesTable::removeRow(QPushButton *button)
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (m_table->cellWidget(row, 3) != button)
            continue;
        m_table->removeRow(row);
        renumber();
        runCheck();
        emit changed();
        return;
    }
}

void IndirectReferencesTable::pickProperty(QPushButton *button)
{
    // Not waited for: a child of the table, gone with it; the pick goes to the row's button while
    // the row is still there.
    auto *picker = new ComponentPropertyPickerDialog(m_components, this, m_schemas);
    if (m_componentsCut)
        picker->noteListCut(m_components.size());
    picker->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<ComponentPropertyPickerDialog> guard(picker);
    const QPointer<QPushButton> target(button);
    connect(picker, &QDialog::accepted, this, [this, guard, target] {
        // target is null once the button is gone, because its row was removed or its kind changed
        // while the picker was open; the pick is then dropped.
        if (!guard || !target)
            return;
        const QString componentId = guard->selectedComponentId();
        const QString propPath = guard->selectedPropPath();
        if (componentId.isEmpty() || propPath.isEmpty())
            return;
        // Both properties are stored before changed() goes out, so a listener that calls
        // references() gets the new pick.
        target->setProperty(kComponentIdProperty, componentId);
        target->setProperty(kPropPathProperty, propPath);
        target->setText(pickedText(componentId, propPath));
        runCheck();
        emit changed();
    });
    picker->open();
}

void IndirectReferencesTable::renumber()
{
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (QTableWidgetItem *item = m_table->item(row, 0))
            item->setText(QString::number(row + 1));
}

// The name is trimmed, as it can be typed by hand. A button with no pick gives empty strings, and
// the reference is still returned.
IndirectReference IndirectReferencesTable::readRow(int row) const
{
    IndirectReference reference;
    reference.index = row + 1;
    if (auto *source = qobject_cast<QComboBox *>(m_table->cellWidget(row, 1)))
        reference.source.kind = IndirectSourceKind(source->currentData().toInt());
    if (reference.source.kind == IndirectSourceKind::ComponentProp) {
        if (const QWidget *button = m_table->cellWidget(row, 2)) {
            reference.source.componentId = button->property(kComponentIdProperty).toString();
            reference.source.propPath = button->property(kPropPathProperty).toString();
        }
    } else if (auto *box = qobject_cast<QComboBox *>(m_table->cellWidget(row, 2))) {
        reference.source.name = box->currentText().trimmed();
    }
    return reference;
}

// Blank rows are returned too, so that the numbers stay in step with the places;
// indirectReferencesToJson leaves them out later.
QList<IndirectReference> IndirectReferencesTable::references() const
{
    QList<IndirectReference> out;
    for (int row = 0; row < m_table->rowCount(); ++row)
        out << readRow(row);
    // Numbered by place, as the rows are.
    for (IndirectReference reference : m_notShown) {
        // Computed before the append: after 50 rows, the first kept reference gets 51 and the next
        // 52, whatever index was stored.
        reference.index = qint32(out.size() + 1);
        out << reference;
    }
    return out;
}

void IndirectReferencesTable::runCheck()
{
    const IndirectReferenceCheck check = checkIndirectReferences(m_path, references());
    if (check.missing.isEmpty() && check.stray.isEmpty()) {
        m_warning->hide();
        return;
    }
    // The first few numbers, then an ellipsis: either list can run to thousands.
    const auto listed = [](const QList<qint32> &list, const QString &pattern) {
        constexpr qsizetype kListedNumbers = 20;
        QStringList numbers;
        for (qint32 n : list.mid(0, kListedNumbers))
            numbers << pattern.arg(n);
        if (list.size() > kListedNumbers)
            numbers << QStringLiteral("…");
        return numbers.join(QStringLiteral(", "));
    };
    // Path "{1}/{3}" with two rows gives, untranslated, "path references {3} with no matching row;
    // row(s) 2 never appear in the path".
    QStringList messages;
    if (!check.missing.isEmpty())
        messages << tr("path references %1 with no matching row").arg(listed(check.missing, QStringLiteral("{%1}")));
    if (!check.stray.isEmpty())
        messages << tr("row(s) %1 never appear in the path").arg(listed(check.stray, QStringLiteral("%1")));
    m_warning->setText(QString(QChar(0x26A0)) + QLatin1Char(' ') + messages.join(QStringLiteral("; ")));
    ui::setState(m_warning, "warning");
    m_warning->show();
}

} // namespace ostrel::tessan

// The Parameters and Data sources tabs of the report editor, with the loop guard
// that keeps expression data sources from reading each other in a circle.
#include "reports/ReportEditorPrivate.h"

#include "ostrel/widgets/ModalPrompts.h"
#include "reports/ReportBindingEngine.h"
#include "reports/ReportDataSourceEditor.h"
#include "reports/ReportEditorRules.h"

#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHash>
#include <QHeaderView>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>

namespace ostrel::tessan {

namespace {

// Hidden data of a row's name cell: a data source's id, and the object the record was read from;
// for a data source also its kind, the text of its definition line and its named-query choice,
// which its editors show while they exist.
constexpr int kSourceIdRole = Qt::UserRole;
constexpr int kRawRole = Qt::UserRole + 1;
constexpr int kAsReadRole = Qt::UserRole + 2;
constexpr int kKindRole = Qt::UserRole + 3;
constexpr int kTextRole = Qt::UserRole + 4;
constexpr int kChoiceRole = Qt::UserRole + 5;
// Rows either side of the screen that keep their editors.
constexpr int kRowsAround = 4;
const QString kNamedQuery = QStringLiteral("namedQuery");

const QStringList &parameterTypes()
{
    static const QStringList types{QStringLiteral("string"), QStringLiteral("integer"), QStringLiteral("float"),
                                   QStringLiteral("boolean"), QStringLiteral("date"),    QStringLiteral("dateTime")};
    return types;
}

const QStringList &dataSourceKinds()
{
    static const QStringList kinds{QStringLiteral("tag"),        QStringLiteral("query"),      QStringLiteral("expression"),
                                   QStringLiteral("namedQuery"), QStringLiteral("tagHistory"), QStringLiteral("script")};
    return kinds;
}

// A choice of the offered values; a stored value outside them shows as one more entry, so
// that it goes back unchanged while the row is not edited.
QComboBox *valueChoice(QWidget *parent, const QStringList &values, const QString &stored, const char *objectName)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(objectName));
    box->addItems(values);
    if (!values.contains(stored))
        box->addItem(stored);
    box->setCurrentText(stored);
    return box;
}

void setChoiceText(QComboBox *box, const QString &text)
{
    if (box->findText(text) < 0)
        box->addItem(text);
    box->setCurrentText(text);
}

QTableWidget *sourcesTable(QTableWidget *table, const char *objectName, const QStringList &headers)
{
    table->setColumnCount(int(headers.size()));
    table->setObjectName(QString::fromLatin1(objectName));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Defaults and descriptions are free texts: a cell's editor takes them whole.
    table->setItemDelegate(new ui::WholeTextDelegate(table));
    return table;
}

QWidget *sourcesPage(QWidget *parent, const QString &hint, QTableWidget *table, QPushButton *add, QPushButton *remove)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel *label = ui::hint(hint, page);
    label->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(label);
    table->setParent(page);
    layout->addWidget(table, 1);
    layout->addWidget(ui::hairline(page));
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    add->setParent(page);
    remove->setParent(page);
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch(1);
    layout->addLayout(row);
    return page;
}

void keepSource(QTableWidgetItem *item, const JsonSource &source)
{
    item->setData(kRawRole, source.raw);
    item->setData(kAsReadRole, source.asRead);
}

JsonSource keptSource(const QTableWidgetItem *item)
{
    if (!item)
        return {};
    return {item->data(kRawRole).toJsonObject(), item->data(kAsReadRole).toJsonObject()};
}

QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

QVariant sourceData(const QTableWidget *table, int row, int role)
{
    const QTableWidgetItem *item = table->item(row, 0);
    return item ? item->data(role) : QVariant();
}

// The row whose name cell is the one asked for: the row asked about while it still is, else the first.
int rowOf(const QTableWidget *table, int asked, const std::function<bool(const QTableWidgetItem *)> &named)
{
    if (asked < table->rowCount() && named(table->item(asked, 0)))
        return asked;
    for (int row = 0; row < table->rowCount(); ++row)
        if (named(table->item(row, 0)))
            return row;
    return -1;
}

QTableWidgetItem *sourceNameCell(const ReportDataSource &source)
{
    auto *name = new QTableWidgetItem(source.name);
    if (!source.id.isEmpty())
        name->setData(kSourceIdRole, source.id);
    keepSource(name, source.source);
    name->setData(kKindRole, source.type);
    name->setData(kTextRole, source.definition);
    if (source.type == kNamedQuery)
        name->setData(kChoiceRole, source.definition);
    return name;
}

// A data-source row's Tab stops after its name: its type, then its definition's fields. `at` is
// kept among them while it no longer takes the focus.
QList<QWidget *> dataSourceStops(const QTableWidget *table, int row, const QWidget *at = nullptr)
{
    QList<QWidget *> stops;
    if (QWidget *kind = table->cellWidget(row, 1))
        stops << kind;
    if (auto *editor = qobject_cast<ReportDataSourceEditor *>(table->cellWidget(row, 2)))
        stops << editor->keyStops(at);
    return stops;
}

// The named query a row's choice shows among these names: the one it holds (kept when the list
// has it no more), else the first of the list.
QString shownNamedQuery(const QString &choice, const QStringList &names)
{
    return !choice.isEmpty() || names.isEmpty() ? choice : names.first();
}

// A table whose Tab and Shift+Tab go where its owner says: from cell to cell, and through the
// fields inside a cell's widgets, which the table alone would pass over. Past either end the keys
// leave the table for the control beside it, and Shift+Tab from the one after it comes back to the
// last field, never to whichever cell the table had current.
class KeyStepTable : public QTableWidget
{
public:
    using Step = std::function<bool(bool next)>;
    using Enter = std::function<bool()>;
    KeyStepTable(Step step, Enter fromEnd, QWidget *parent)
        : QTableWidget(parent)
        , m_step(std::move(step))
        , m_fromEnd(std::move(fromEnd))
    {
    }

protected:
    bool focusNextPrevChild(bool next) override { return m_step(next) || leave(next); }
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        const bool next = hint == QAbstractItemDelegate::EditNextItem;
        if (!next && hint != QAbstractItemDelegate::EditPreviousItem) {
            QTableWidget::closeEditor(editor, hint);
            return;
        }
        // Tab out of a name being typed: the typed name is in, then the keys go on from its cell.
        QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
        if (!m_step(next))
            leave(next);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QTableWidget::focusInEvent(event);
        // Only the keys from outside come in backwards: the steps inside give the focus as Tab.
        if (event->reason() == Qt::BacktabFocusReason && m_fromEnd)
            m_fromEnd();
    }

private:
    // The control before or after the table in the window's Tab order, passing over the table's
    // own cells and fields (their widgets come late in that order, wherever they stand).
    bool leave(bool next)
    {
        QWidget *top = window();
        QWidget *at = this;
        for (int guard = 0; guard < 100000; ++guard) {
            at = next ? at->nextInFocusChain() : at->previousInFocusChain();
            if (!at || at == this)
                break;
            if (isAncestorOf(at) || at->window() != top || at->focusProxy())
                continue;
            if ((at->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && at->isEnabled() && at->isVisibleTo(top)) {
                at->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
        return false;
    }

    Step m_step;
    Enter m_fromEnd;
};

// What a viewport's resizes and shows are told to.
class ViewportWatch : public QObject
{
public:
    ViewportWatch(QWidget *viewport, std::function<void()> changed)
        : QObject(viewport)
        , m_changed(std::move(changed))
    {
        viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            m_changed();
        return false;
    }

private:
    std::function<void()> m_changed;
};

} // namespace

QWidget *ReportEditorWidget::buildParametersTab()
{
    d->parameters = sourcesTable(new QTableWidget(this), "reportParametersTable",
                                 {tr("Name"), tr("Type"), tr("Default (blank = required)"), tr("Description")});
    QPushButton *add = ui::secondaryButton(tr("Add parameter"));
    add->setObjectName(QStringLiteral("reportParametersAdd"));
    QPushButton *remove = ui::secondaryButton(tr("Remove selected"));
    remove->setObjectName(QStringLiteral("reportParametersRemove"));
    QWidget *page = sourcesPage(this,
                                tr("Parameters are passed in at runtime and available as {name} tokens in queries and "
                                   "layouts. A parameter with no default value is required at render time."),
                                d->parameters, add, remove);
    connect(add, &QPushButton::clicked, this, &ReportEditorWidget::onAddParameter);
    connect(remove, &QPushButton::clicked, this, &ReportEditorWidget::onRemoveParameter);
    connect(d->parameters, &QTableWidget::cellChanged, this, [this] { commitEdits(); });
    return page;
}

QWidget *ReportEditorWidget::buildDataSourcesTab()
{
    d->dataSources = sourcesTable(new KeyStepTable([this](bool next) { return stepDataSourceFocus(next); },
                                                   [this] { return focusLastDataSourceField(); }, this),
                                  "dataSourcesTable",
                                  {tr("Name"), tr("Type"), tr("Definition (tag path / SQL / expression)")});
    QPushButton *add = ui::secondaryButton(tr("Add data source"));
    add->setObjectName(QStringLiteral("reportDataSourcesAdd"));
    QPushButton *remove = ui::secondaryButton(tr("Remove selected"));
    remove->setObjectName(QStringLiteral("reportDataSourcesRemove"));
    QWidget *page = sourcesPage(this,
                                tr("Data sources supply data to report components. Tag paths, SQL queries, and expressions "
                                   "are supported."),
                                d->dataSources, add, remove);
    connect(add, &QPushButton::clicked, this, &ReportEditorWidget::onAddDataSource);
    connect(remove, &QPushButton::clicked, this, &ReportEditorWidget::onRemoveDataSource);
    connect(d->dataSources, &QTableWidget::cellChanged, this, [this] { commitEdits(); });
    connect(d->dataSources->verticalScrollBar(), &QScrollBar::valueChanged, this, &ReportEditorWidget::placeDataSourceEditors);
    new ViewportWatch(d->dataSources->viewport(), [this] { placeDataSourceEditors(); });
    return page;
}

void ReportEditorWidget::addParameterRow(const ReportParameter &parameter)
{
    const int row = d->parameters->rowCount();
    d->parameters->insertRow(row);
    auto *name = new QTableWidgetItem(parameter.name);
    keepSource(name, parameter.source);
    d->parameters->setItem(row, 0, name);
    QComboBox *type = valueChoice(d->parameters, parameterTypes(), parameter.type, "reportParameterType");
    d->parameters->setCellWidget(row, 1, type);
    connect(type, &QComboBox::currentIndexChanged, this, &ReportEditorWidget::commitEdits);
    d->parameters->setItem(row, 2, new QTableWidgetItem(parameter.defaultValue));
    d->parameters->setItem(row, 3, new QTableWidgetItem(parameter.description));
}

void ReportEditorWidget::addDataSourceRow(const ReportDataSource &source)
{
    const int row = d->dataSources->rowCount();
    d->dataSources->insertRow(row);
    d->dataSources->setItem(row, 0, sourceNameCell(source));
}

ReportDataSourceEditor *ReportEditorWidget::dataSourceEditor(int row)
{
    QTableWidget *table = d->dataSources;
    if (auto *made = qobject_cast<ReportDataSourceEditor *>(table->cellWidget(row, 2)))
        return made;
    if (!table->item(row, 0))
        return nullptr;
    const bool was = d->populating;
    d->populating = true;
    const QString type = sourceData(table, row, kKindRole).toString();
    QComboBox *kind = valueChoice(table, dataSourceKinds(), type, "dsKindCombo");
    QStringList queries;
    for (const NamedQuery &query : std::as_const(d->namedQueries))
        queries << query.name;
    QPointer<ReportEditorWidget> self(this);
    ReportDataSourceEditor::Hooks hooks{
        [self] { return !self || self->d->populating; },
        [self]() -> KestorTagClient * { return self ? self->d->tagClient.data() : nullptr; },
        [self] {
            QStringList names;
            if (!self)
                return names;
            for (int r = 0; r < self->d->parameters->rowCount(); ++r)
                if (const QString name = cellText(self->d->parameters, r, 0).trimmed(); !name.isEmpty())
                    names << name;
            return names;
        }};
    auto *editor = new ReportDataSourceEditor(kind, sourceData(table, row, kTextRole).toString(), queries, hooks, table);
    if (type == kNamedQuery)
        editor->setNamedQueryChoice(sourceData(table, row, kChoiceRole).toString());
    table->setCellWidget(row, 1, kind);
    table->setCellWidget(row, 2, editor);
    d->populating = was;
    const QPersistentModelIndex key(table->model()->index(row, 0));
    d->sourceRowsShown << key;
    // The row's cell keeps what the editors hold, so it outlives them.
    const auto store = [this, key, editor] {
        QTableWidgetItem *name = key.isValid() ? d->dataSources->item(key.row(), 0) : nullptr;
        if (!name)
            return;
        const QSignalBlocker quiet(d->dataSources);
        name->setData(kKindRole, editor->kind());
        name->setData(kTextRole, editor->definitionEdit()->text());
        name->setData(kChoiceRole, editor->namedQueryChoice()->currentText());
    };
    connect(editor, &ReportDataSourceEditor::edited, this, [this, store] {
        store();
        commitEdits();
    });
    connect(kind, &QComboBox::currentIndexChanged, this, [this, store, editor] {
        store();
        commitEdits();
        editor->applyKind();
        fitDataSourceRowHeights();
    });
    return editor;
}

void ReportEditorWidget::placeDataSourceEditors()
{
    QTableWidget *table = d->dataSources;
    if (!table || d->placingSourceEditors)
        return;
    const QScopedValueRollback guard(d->placingSourceEditors, true);
    const int rows = table->rowCount();
    // Before the table is laid out on screen, what a screen could show of it.
    const QScreen *screen = table->screen();
    const int height = table->isVisible() || !screen ? table->viewport()->height() : screen->availableGeometry().height();
    int first = table->rowAt(0);
    int last = table->rowAt(std::max(0, height - 1));
    if (first < 0)
        first = 0;
    if (last < 0)
        last = rows - 1;
    const int from = std::max(0, first - kRowsAround);
    const int to = std::min(rows - 1, last + kRowsAround);

    // Editors away from the screen go, unless they hold the focus or something typed and not stored yet.
    QWidget *focus = QApplication::focusWidget();
    QList<QPersistentModelIndex> kept;
    for (const QPersistentModelIndex &shown : std::as_const(d->sourceRowsShown)) {
        if (!shown.isValid())
            continue;
        const int row = shown.row();
        auto *editor = qobject_cast<ReportDataSourceEditor *>(table->cellWidget(row, 2));
        QWidget *kind = table->cellWidget(row, 1);
        const bool held = focus && ((editor && editor->isAncestorOf(focus)) || focus == kind || focus == editor);
        if ((row >= from && row <= to) || held || (editor && editor->holdsUnstoredInput())) {
            kept << shown;
            continue;
        }
        for (QWidget *cell : {kind, static_cast<QWidget *>(editor)})
            if (cell)
                cell->hide();
        table->removeCellWidget(row, 1);
        table->removeCellWidget(row, 2);
    }
    d->sourceRowsShown = kept;

    for (int row = from; row <= to; ++row) {
        if (table->cellWidget(row, 2))
            continue;
        ReportDataSourceEditor *editor = dataSourceEditor(row);
        if (editor && editor->historyFormVisible())
            if (const int wanted = std::max(table->verticalHeader()->defaultSectionSize(), editor->sizeHint().height() + 4);
                table->rowHeight(row) != wanted)
                table->setRowHeight(row, wanted);
    }
}

bool ReportEditorWidget::stepDataSourceFocus(bool next)
{
    // A row's stops: its name (the table, on that row's name cell), its type, then its definition's
    // fields; past the last, the next row's name, and back the other way.
    QTableWidget *table = d->dataSources;
    QWidget *focus = QApplication::focusWidget();
    if (!table || !focus || table->rowCount() == 0)
        return false;
    // The focus keeps its place among the stops while it is on a field that no longer takes it:
    // "Add tag" pressed from the keys greys out under it and asks for the next field.
    const auto stopsOf = [table, focus](int row) { return dataSourceStops(table, row, focus); };
    int row = -1;
    int at = -1; // -1: the name
    if (focus == table) {
        row = table->currentRow();
    } else {
        for (const QPersistentModelIndex &shown : std::as_const(d->sourceRowsShown)) {
            if (!shown.isValid())
                continue;
            const QList<QWidget *> stops = stopsOf(shown.row());
            for (qsizetype i = 0; i < stops.size() && at < 0; ++i)
                if (stops.at(i) == focus || stops.at(i)->isAncestorOf(focus))
                    at = int(i);
            if (at >= 0) {
                row = shown.row();
                break;
            }
        }
        if (at < 0)
            return false;
    }
    if (row < 0)
        return false;
    if (focus == table)
        bringDataSourceRowOn(row, table->currentColumn());
    const auto focusName = [this, table](int target) {
        bringDataSourceRowOn(target, 0);
        table->setFocus(Qt::TabFocusReason);
        return true;
    };
    const auto focusStop = [this, &stopsOf](int target, bool last, int index) {
        bringDataSourceRowOn(target, last || index > 0 ? 2 : 1);
        const QList<QWidget *> stops = stopsOf(target);
        if (stops.isEmpty())
            return false;
        stops.at(last ? stops.size() - 1 : std::min<qsizetype>(index, stops.size() - 1))->setFocus(Qt::TabFocusReason);
        return true;
    };
    const int count = int(stopsOf(row).size());
    if (next) {
        if (at + 1 < count)
            return focusStop(row, false, at + 1);
        return row + 1 < table->rowCount() && focusName(row + 1);
    }
    if (at > 0)
        return focusStop(row, false, at - 1);
    if (at == 0)
        return focusName(row);
    return row > 0 && focusStop(row - 1, true, 0);
}

// A row brought on screen by the keys gets its editors, then the focus.
void ReportEditorWidget::bringDataSourceRowOn(int row, int column)
{
    QTableWidget *table = d->dataSources;
    table->setCurrentCell(row, column);
    table->scrollTo(table->model()->index(row, column));
    dataSourceEditor(row);
}

bool ReportEditorWidget::focusLastDataSourceField()
{
    QTableWidget *table = d->dataSources;
    if (!table || table->rowCount() == 0)
        return false;
    const int row = table->rowCount() - 1;
    bringDataSourceRowOn(row, 2);
    const QList<QWidget *> stops = dataSourceStops(table, row);
    if (stops.isEmpty())
        return false;
    stops.constLast()->setFocus(Qt::BacktabFocusReason);
    return true;
}

int ReportEditorWidget::historyRowHeight(const QString &definition)
{
    const bool readable = parseTagHistoryDefinition(definition).readable;
    int &height = d->historyRowHeights[readable ? 0 : 1];
    if (height == 0) {
        // Measured on a form made as the shown ones are, in the same table, then dropped.
        auto kind = std::make_unique<QComboBox>(d->dataSources->viewport());
        kind->addItem(QStringLiteral("tagHistory"));
        const ReportDataSourceEditor sample(kind.get(), readable ? QString() : QStringLiteral("{"), {}, {},
                                            d->dataSources->viewport());
        height = sample.sizeHint().height() + 4;
    }
    return height;
}

void ReportEditorWidget::populateSources(const ReportData &report)
{
    d->parameters->setRowCount(0);
    for (const ReportParameter &parameter : report.parameters)
        addParameterRow(parameter);
    d->dataSources->setRowCount(0);
    d->sourceRowsShown.clear();
    d->historyRowHeights[0] = d->historyRowHeights[1] = 0;
    // All rows at once: one by one, each insert moves the header's sections again.
    d->dataSources->setRowCount(int(report.dataSources.size()));
    for (int row = 0; row < report.dataSources.size(); ++row)
        d->dataSources->setItem(row, 0, sourceNameCell(report.dataSources.at(row)));
    refreshHistoryParameterChoices();
    fitDataSourceRowHeights();
}

void ReportEditorWidget::syncSources(ReportData &report)
{
    QList<ReportParameter> parameters;
    for (int row = 0; row < d->parameters->rowCount(); ++row) {
        ReportParameter parameter;
        parameter.name = cellText(d->parameters, row, 0);
        if (parameter.name.isEmpty())
            continue;
        auto *type = qobject_cast<QComboBox *>(d->parameters->cellWidget(row, 1));
        parameter.type = type ? type->currentText() : QStringLiteral("string");
        parameter.defaultValue = cellText(d->parameters, row, 2);
        parameter.description = cellText(d->parameters, row, 3);
        parameter.source = keptSource(d->parameters->item(row, 0));
        parameters << parameter;
    }
    report.parameters = parameters;
    report.dataSources = collectDataSources();
}

QList<ReportDataSource> ReportEditorWidget::collectDataSources()
{
    QStringList queries;
    for (const NamedQuery &query : std::as_const(d->namedQueries))
        queries << query.name;
    QList<ReportDataSource> sources;
    for (int row = 0; row < d->dataSources->rowCount(); ++row) {
        ReportDataSource source;
        source.name = cellText(d->dataSources, row, 0);
        if (source.name.isEmpty())
            continue;
        QTableWidgetItem *name = d->dataSources->item(row, 0);
        source.type = name->data(kKindRole).toString();
        if (source.type != kNamedQuery)
            source.definition = name->data(kTextRole).toString();
        else if (auto *editor = qobject_cast<ReportDataSourceEditor *>(d->dataSources->cellWidget(row, 2)))
            source.definition = editor->definition();
        else
            source.definition = shownNamedQuery(name->data(kChoiceRole).toString(), queries);
        source.id = name->data(kSourceIdRole).toString();
        if (source.id.isEmpty()) {
            source.id = freshUuid();
            // The row keeps the id it was given, so later edits do not hand out another each time.
            const QSignalBlocker quiet(d->dataSources);
            name->setData(kSourceIdRole, source.id);
        }
        source.source = keptSource(name);
        sources << source;
    }
    return sources;
}

void ReportEditorWidget::onAddParameter()
{
    if (!hasCurrentReport())
        return;
    ReportParameter parameter;
    parameter.name = QStringLiteral("param%1").arg(d->parameters->rowCount() + 1);
    const bool was = d->populating;
    d->populating = true;
    addParameterRow(parameter);
    d->populating = was;
    commitEdits();
}

void ReportEditorWidget::onAddDataSource()
{
    if (!hasCurrentReport())
        return;
    ReportDataSource source;
    source.name = QStringLiteral("source%1").arg(d->dataSources->rowCount() + 1);
    const bool was = d->populating;
    d->populating = true;
    addDataSourceRow(source);
    d->populating = was;
    refreshHistoryParameterChoices();
    fitDataSourceRowHeights();
    commitEdits();
}

void ReportEditorWidget::onRemoveParameter()
{
    const int asked = d->parameters->currentRow();
    if (asked < 0 || !hasCurrentReport())
        return;
    const QString reportId = d->module.reports.at(d->current).id;
    const QString reportName = d->module.reports.at(d->current).name;
    const QString name = cellText(d->parameters, asked, 0).trimmed();
    const QString shown = name.isEmpty() ? tr("(unnamed)") : name;
    const Asked where = askedHere();
    confirmRemoveRow(tr("Remove parameter"), tr("parameter"), shown, [=, this] {
        // A reload may have rebuilt the table meanwhile: the answer is only for the parameter it named.
        const QString gone = tr("Parameter \"%1\" is no longer in report \"%2\": it was not removed.").arg(shown, reportName);
        if (!stillOpen(where, reportId, gone))
            return;
        const int row = rowOf(d->parameters, asked, [&name](const QTableWidgetItem *cell) {
            return cell && cell->text().trimmed() == name;
        });
        if (row < 0) {
            emit statusMessage(gone);
            return;
        }
        d->parameters->removeRow(row);
        commitEdits();
    });
}

void ReportEditorWidget::onRemoveDataSource()
{
    const int asked = d->dataSources->currentRow();
    if (asked < 0 || !hasCurrentReport())
        return;
    const QString reportId = d->module.reports.at(d->current).id;
    const QString reportName = d->module.reports.at(d->current).name;
    const QString name = cellText(d->dataSources, asked, 0).trimmed();
    const QString id = sourceData(d->dataSources, asked, kSourceIdRole).toString();
    const QString shown = name.isEmpty() ? tr("(unnamed)") : name;
    const Asked where = askedHere();
    confirmRemoveRow(tr("Remove data source"), tr("data source"), shown, [=, this] {
        // A reload may have rebuilt the table meanwhile: the answer is only for the source it named.
        const QString gone = tr("Data source \"%1\" is no longer in report \"%2\": it was not removed.").arg(shown, reportName);
        if (!stillOpen(where, reportId, gone))
            return;
        // A row not committed yet has no id; it is known by its name until then.
        const int row = rowOf(d->dataSources, asked, [&id, &name](const QTableWidgetItem *cell) {
            return cell && (id.isEmpty() ? cell->data(kSourceIdRole).toString().isEmpty() && cell->text().trimmed() == name
                                         : cell->data(kSourceIdRole).toString() == id);
        });
        if (row < 0) {
            emit statusMessage(gone);
            return;
        }
        d->dataSources->removeRow(row);
        // The row that comes on screen in its place gets its editors.
        placeDataSourceEditors();
        commitEdits();
    });
}

void ReportEditorWidget::confirmRemoveRow(const QString &title, const QString &noun, const QString &name,
                                          std::function<void()> remove)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, tr("Remove %1 \"%2\"?").arg(noun, name),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("reportRemoveRowConfirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton *removeButton = box->addButton(tr("Remove"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    ui::markDefaultAsPrimary(*box);
    const QPointer<QPushButton> chosen(removeButton);
    connect(box, &QMessageBox::finished, this, [box, chosen, remove = std::move(remove)](int) {
        if (chosen && box->clickedButton() == chosen)
            remove();
    });
    box->open();
}

void ReportEditorWidget::refreshHistoryParameterChoices()
{
    if (!d->parameters || !d->dataSources)
        return;
    QStringList names;
    for (int row = 0; row < d->parameters->rowCount(); ++row)
        if (const QString name = cellText(d->parameters, row, 0).trimmed(); !name.isEmpty())
            names << name;
    // Rows without editors take the names when theirs are made.
    for (const QPersistentModelIndex &shown : std::as_const(d->sourceRowsShown))
        if (auto *editor = shown.isValid() ? qobject_cast<ReportDataSourceEditor *>(d->dataSources->cellWidget(shown.row(), 2))
                                           : nullptr)
            editor->refreshParameterChoices(names);
}

void ReportEditorWidget::fitDataSourceRowHeights()
{
    if (!d->dataSources)
        return;
    QTableWidget *table = d->dataSources;
    const int standard = table->verticalHeader()->defaultSectionSize();
    QHash<int, ReportDataSourceEditor *> made;
    for (const QPersistentModelIndex &shown : std::as_const(d->sourceRowsShown))
        if (shown.isValid())
            made.insert(shown.row(), qobject_cast<ReportDataSourceEditor *>(table->cellWidget(shown.row(), 2)));
    for (int row = 0; row < table->rowCount(); ++row) {
        int height = standard;
        if (ReportDataSourceEditor *editor = made.value(row))
            height = editor->historyFormVisible() ? std::max(standard, editor->sizeHint().height() + 4) : standard;
        else if (sourceData(table, row, kKindRole).toString() == QLatin1String("tagHistory"))
            height = std::max(standard, historyRowHeight(sourceData(table, row, kTextRole).toString()));
        // Only what changes: each change moves every row below it.
        if (table->rowHeight(row) != height)
            table->setRowHeight(row, height);
    }
    placeDataSourceEditors();
}

bool ReportEditorWidget::guardDataSourceLoop()
{
    if (!hasCurrentReport())
        return false;
    const ReportBindingEngine::DataSourceCycle cycle = ReportBindingEngine::findDataSourceCycle(collectDataSources());
    if (cycle.path.isEmpty())
        return false;
    const QSet<QString> looped(cycle.path.cbegin(), cycle.path.cend());
    const ReportData &committed = d->module.reports.at(d->current);
    bool revertedAny = false;
    const bool was = d->populating;
    d->populating = true;
    for (int row = 0; row < d->dataSources->rowCount(); ++row) {
        QTableWidgetItem *name = d->dataSources->item(row, 0);
        if (!name || !looped.contains(name->text()))
            continue;
        const QString id = name->data(kSourceIdRole).toString();
        QString wantedName = name->text();
        QString wantedKind = QStringLiteral("expression");
        QString wantedDefinition;
        for (const ReportDataSource &source : committed.dataSources)
            if (!id.isEmpty() && source.id == id) {
                wantedName = source.name;
                wantedKind = source.type;
                wantedDefinition = source.definition;
                break;
            }
        if (name->text() != wantedName) {
            name->setText(wantedName);
            revertedAny = true;
        }
        auto *kind = qobject_cast<QComboBox *>(d->dataSources->cellWidget(row, 1));
        if (name->data(kKindRole).toString() != wantedKind) {
            name->setData(kKindRole, wantedKind);
            if (kind)
                setChoiceText(kind, wantedKind);
            revertedAny = true;
        }
        auto *editor = qobject_cast<ReportDataSourceEditor *>(d->dataSources->cellWidget(row, 2));
        if (name->data(kTextRole).toString() != wantedDefinition) {
            name->setData(kTextRole, wantedDefinition);
            if (editor) {
                editor->definitionEdit()->setText(wantedDefinition);
                if (editor->kind() == QLatin1String("tagHistory"))
                    editor->applyKind();
            }
            revertedAny = true;
        }
    }
    d->populating = was;
    // Told without waiting: this runs inside the edit's own handlers.
    if (revertedAny)
        ui::showNotice(d->loopNotice, this, QMessageBox::Warning, tr("Data source loop"),
                       cycle.message + tr("\n\nThe change was undone."), QStringLiteral("reportDataSourceLoop"));
    return revertedAny;
}

void ReportEditorWidget::setNamedQueries(const QVariantList &queries)
{
    d->namedQueries.clear();
    QStringList names;
    for (const QVariant &query : queries) {
        d->namedQueries << namedQueryFromJson(QJsonObject::fromVariantMap(query.toMap()));
        names << d->namedQueries.last().name;
    }
    const bool was = d->populating;
    d->populating = true;
    // Rows without editors show the new list when theirs are made.
    for (const QPersistentModelIndex &shown : std::as_const(d->sourceRowsShown))
        if (auto *editor = shown.isValid() ? qobject_cast<ReportDataSourceEditor *>(d->dataSources->cellWidget(shown.row(), 2))
                                           : nullptr)
            editor->setNamedQueries(names);
    d->populating = was;
}

} // namespace ostrel::tessan

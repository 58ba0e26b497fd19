// The Parameters and Data sources tabs of the report editor, with the loop guard
// that keeps expression data sources from reading each other in a circle.
#include "reports/ReportEditorPrivate.h"

#include "reports/ReportBindingEngine.h"
#include "reports/ReportDataSourceEditor.h"

#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QHeaderView>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Hidden data of a row's name cell: a data source's id, and the object the record was read from.
constexpr int kSourceIdRole = Qt::UserRole;
constexpr int kRawRole = Qt::UserRole + 1;
constexpr int kAsReadRole = Qt::UserRole + 2;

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

QTableWidget *sourcesTable(QWidget *parent, const char *objectName, const QStringList &headers)
{
    auto *table = new QTableWidget(0, int(headers.size()), parent);
    table->setObjectName(QString::fromLatin1(objectName));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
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

} // namespace

QWidget *ReportEditorWidget::buildParametersTab()
{
    d->parameters = sourcesTable(this, "reportParametersTable",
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
    d->dataSources = sourcesTable(this, "dataSourcesTable",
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
    auto *name = new QTableWidgetItem(source.name);
    if (!source.id.isEmpty())
        name->setData(kSourceIdRole, source.id);
    keepSource(name, source.source);
    d->dataSources->setItem(row, 0, name);
    QComboBox *kind = valueChoice(d->dataSources, dataSourceKinds(), source.type, "dsKindCombo");
    d->dataSources->setCellWidget(row, 1, kind);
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
    auto *editor = new ReportDataSourceEditor(kind, source.definition, queries, hooks, d->dataSources);
    d->dataSources->setCellWidget(row, 2, editor);
    connect(editor, &ReportDataSourceEditor::edited, this, &ReportEditorWidget::commitEdits);
    connect(kind, &QComboBox::currentIndexChanged, this, [this, editor] {
        commitEdits();
        editor->applyKind();
        fitDataSourceRowHeights();
    });
}

void ReportEditorWidget::populateSources(const ReportData &report)
{
    d->parameters->setRowCount(0);
    for (const ReportParameter &parameter : report.parameters)
        addParameterRow(parameter);
    d->dataSources->setRowCount(0);
    for (const ReportDataSource &source : report.dataSources)
        addDataSourceRow(source);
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
    QList<ReportDataSource> sources;
    for (int row = 0; row < d->dataSources->rowCount(); ++row) {
        ReportDataSource source;
        source.name = cellText(d->dataSources, row, 0);
        if (source.name.isEmpty())
            continue;
        auto *kind = qobject_cast<QComboBox *>(d->dataSources->cellWidget(row, 1));
        source.type = kind ? kind->currentText() : QStringLiteral("tag");
        auto *editor = qobject_cast<ReportDataSourceEditor *>(d->dataSources->cellWidget(row, 2));
        source.definition = editor ? editor->definition() : QString();
        QTableWidgetItem *name = d->dataSources->item(row, 0);
        source.id = name ? name->data(kSourceIdRole).toString() : QString();
        if (source.id.isEmpty()) {
            source.id = freshUuid();
            // The row keeps the id it was given, so later edits do not hand out another each time.
            if (name) {
                const QSignalBlocker quiet(d->dataSources);
                name->setData(kSourceIdRole, source.id);
            }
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
    const int row = d->parameters->currentRow();
    if (row < 0)
        return;
    const QString name = cellText(d->parameters, row, 0).trimmed();
    if (!confirmRemoveRow(tr("Remove parameter"), tr("parameter"), name.isEmpty() ? tr("(unnamed)") : name))
        return;
    d->parameters->removeRow(row);
    commitEdits();
}

void ReportEditorWidget::onRemoveDataSource()
{
    const int row = d->dataSources->currentRow();
    if (row < 0)
        return;
    const QString name = cellText(d->dataSources, row, 0).trimmed();
    if (!confirmRemoveRow(tr("Remove data source"), tr("data source"), name.isEmpty() ? tr("(unnamed)") : name))
        return;
    d->dataSources->removeRow(row);
    commitEdits();
}

bool ReportEditorWidget::confirmRemoveRow(const QString &title, const QString &noun, const QString &name)
{
    QMessageBox box(QMessageBox::Warning, title, tr("Remove %1 \"%2\"? This cannot be undone.").arg(noun, name),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("reportRemoveRowConfirm"));
    QPushButton *remove = box.addButton(tr("Remove"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    ui::markDefaultAsPrimary(box);
    box.exec();
    return box.clickedButton() == remove;
}

void ReportEditorWidget::refreshHistoryParameterChoices()
{
    if (!d->parameters || !d->dataSources)
        return;
    QStringList names;
    for (int row = 0; row < d->parameters->rowCount(); ++row)
        if (const QString name = cellText(d->parameters, row, 0).trimmed(); !name.isEmpty())
            names << name;
    for (int row = 0; row < d->dataSources->rowCount(); ++row)
        if (auto *editor = qobject_cast<ReportDataSourceEditor *>(d->dataSources->cellWidget(row, 2)))
            editor->refreshParameterChoices(names);
}

void ReportEditorWidget::fitDataSourceRowHeights()
{
    if (!d->dataSources)
        return;
    const int standard = d->dataSources->verticalHeader()->defaultSectionSize();
    for (int row = 0; row < d->dataSources->rowCount(); ++row) {
        auto *editor = qobject_cast<ReportDataSourceEditor *>(d->dataSources->cellWidget(row, 2));
        const int height = editor && editor->historyFormVisible() ? std::max(standard, editor->sizeHint().height() + 4)
                                                                  : standard;
        d->dataSources->setRowHeight(row, height);
    }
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
        if (auto *kind = qobject_cast<QComboBox *>(d->dataSources->cellWidget(row, 1)); kind && kind->currentText() != wantedKind) {
            setChoiceText(kind, wantedKind);
            revertedAny = true;
        }
        if (auto *editor = qobject_cast<ReportDataSourceEditor *>(d->dataSources->cellWidget(row, 2));
            editor && editor->definitionEdit()->text() != wantedDefinition) {
            editor->definitionEdit()->setText(wantedDefinition);
            if (editor->kind() == QLatin1String("tagHistory"))
                editor->applyKind();
            revertedAny = true;
        }
    }
    d->populating = was;
    if (revertedAny)
        QMessageBox::warning(this, tr("Data source loop"), cycle.message + tr("\n\nThe change was undone."));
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
    for (int row = 0; row < d->dataSources->rowCount(); ++row)
        if (auto *editor = qobject_cast<ReportDataSourceEditor *>(d->dataSources->cellWidget(row, 2)))
            editor->setNamedQueries(names);
    d->populating = was;
}

} // namespace ostrel::tessan

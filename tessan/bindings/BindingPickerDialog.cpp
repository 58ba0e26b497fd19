/*
 * Three tabs offer a parameter, a data source or an expression, and a pick on any of them is
 * written as text into one shared line edit, which is what the accept button reads. The handlers
 * leave the result member alone: they set that edit, and its change signal drives the preview. The
 * constructor builds the widgets, fills them from its own copy of the report, loads the current
 * binding and connects the handlers last, so loading cannot rewrite the binding. Rejecting
 * compares the edit with the text it opened with and asks first if they differ.
 */
#include "bindings/BindingPickerDialog.h"

#include "editor/CodeEditorPanel.h"
#include "reports/ReportBindingEngine.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Keeps the bare name beside the decorated row text: a row may read "speed [default: 5]" while the
// handlers need "speed". Placeholder rows store nothing here, so they read back as an empty name.
constexpr int kPickerNameRole = Qt::UserRole;

// The match is exact and case-sensitive; any other type, an empty one included, counts as a single
// value.
bool returnsRows(const QString &type)
{
    static const QSet<QString> kinds{QStringLiteral("tagHistory"), QStringLiteral("script"), QStringLiteral("query"),
                                     QStringLiteral("namedQuery")};
    return kinds.contains(type);
}

// Matches the context exactly and falls back to a line naming it, so a new context still gets a
// hint. The constructor does not call this for an empty context.
QString contextHintText(const QString &context)
{
    if (context == QLatin1String("fill") || context == QLatin1String("stroke") || context == QLatin1String("color"))
        return QStringLiteral("Color bindings accept #RRGGBB, rgb(…), or named colors.");
    if (context == QLatin1String("strokeWidth") || context == QLatin1String("cornerRadius") || context == QLatin1String("fontSize"))
        return QStringLiteral("Numeric binding — the result is parsed as a double.");
    if (context == QLatin1String("dataSource"))
        return QStringLiteral("Charts and tables need a data source that returns rows.");
    if (context == QLatin1String("src"))
        return QStringLiteral("Image source — relative paths resolve against the project root.");
    return QStringLiteral("Binding context: %1").arg(context);
}

// Fills an otherwise empty list with a greyed line that cannot be selected. It counts as a row, so
// the caller has to test count() before adding it.
void addPlaceholder(QListWidget *list, const QString &text)
{
    // Passing the list to the constructor appends the item and gives the list ownership of it.
    auto *item = new QListWidgetItem(text, list);
    item->setFlags(Qt::NoItemFlags);
    item->setForeground(tokenColor(ColorToken::muted));
}

// Returns the page and hands its layout back through the pointer. The constructor reuses one
// pointer for its three pages, so a page has to be filled before the next call redirects it.
QWidget *pickerPage(QWidget *parent, QVBoxLayout **layout)
{
    auto *page = new QWidget(parent);
    *layout = new QVBoxLayout(page);
    (*layout)->setContentsMargins(8, 8, 8, 8);
    (*layout)->setSpacing(6);
    return page;
}

} // namespace

BindingPickerDialog::BindingPickerDialog(const ReportData *report, const QString &currentBinding,
                                         const QString &bindingContext, QWidget *parent)
    : QDialog(parent)
    , m_binding(currentBinding)
    , m_context(bindingContext)
{
    // With a null report the optional stays empty: both lists then get their placeholder and the
    // preview shows the binding text unresolved.
    if (report)
        m_report = *report;
    // In this mode the result is a bare source name, so the field row is hidden, single-value
    // sources are disabled and the captions change.
    const bool forDataSource = bindingContext == QLatin1String("dataSource");
    setObjectName(QStringLiteral("bindingPickerDialog"));
    setWindowTitle(forDataSource ? tr("Choose data source") : tr("Insert binding"));
    setMinimumSize(480, 420);
    QVBoxLayout *layout = ui::dialogLayout(this);
    layout->addWidget(ui::hint(tr("Choose a binding or expression to insert:"), this));

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("bindingPickerTabs"));
    QVBoxLayout *pageLayout = nullptr;
    QWidget *parameterPage = pickerPage(m_tabs, &pageLayout);
    pageLayout->addWidget(ui::hint(tr("Select a parameter to insert {param.name}:"), parameterPage));
    m_parameters = new QListWidget(parameterPage);
    m_parameters->setObjectName(QStringLiteral("bindingPickerParameters"));
    pageLayout->addWidget(m_parameters, 1);
    m_tabs->addTab(parameterPage, tr("Parameter"));

    QWidget *sourcePage = pickerPage(m_tabs, &pageLayout);
    pageLayout->addWidget(ui::hint(forDataSource ? tr("Select the data source this component reads rows from:")
                                                 : tr("Select a data source, then enter the field name:"),
                                   sourcePage));
    m_sources = new QListWidget(sourcePage);
    m_sources->setObjectName(QStringLiteral("bindingPickerSources"));
    pageLayout->addWidget(m_sources, 1);
    m_fieldRow = new QWidget(sourcePage);
    auto *fieldLayout = new QHBoxLayout(m_fieldRow);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    fieldLayout->addWidget(ui::hint(tr("Field:"), m_fieldRow));
    // Preset before the signal is connected, so it composes nothing. The handler falls back to the
    // same word when the field is cleared.
    m_field = new QLineEdit(QStringLiteral("value"), m_fieldRow);
    m_field->setObjectName(QStringLiteral("bindingPickerField"));
    m_field->setPlaceholderText(tr("field name"));
    m_field->setToolTip(tr("For tag-type data sources, the field is always 'value'.\n"
                           "For query/expression data sources, use the column or field name."));
    fieldLayout->addWidget(m_field, 1);
    pageLayout->addWidget(m_fieldRow);
    // Being added second makes this tab index 1, which setCurrentIndex(1) further down depends on.
    m_tabs->addTab(sourcePage, tr("Data source"));

    QWidget *expressionPage = pickerPage(m_tabs, &pageLayout);
    pageLayout->addWidget(ui::hint(tr("Enter an expression (prefix with =).\nAvailable: concat(), now(), today(), format(), "
                                      "if(), param(\"name\"), ds(\"name\", \"field\")"),
                                   expressionPage));
    m_expression = new QPlainTextEdit(expressionPage);
    m_expression->setObjectName(QStringLiteral("bindingPickerExpression"));
    m_expression->setPlaceholderText(QStringLiteral("=concat(\"Hello \", param(\"username\"))"));
    m_expression->setMaximumHeight(80);
    // The Tab key moves on to the next widget instead of typing a tab character, so the keyboard
    // can leave the editor.
    m_expression->setTabChangesFocus(true);
    m_expression->setAccessibleName(tr("Expression"));
    pageLayout->addWidget(editor::wrapCodeEditor(m_expression, editor::CodeLanguage::Expression, tr("Expression"), expressionPage));
    pageLayout->addStretch(1);
    m_tabs->addTab(expressionPage, tr("Expression"));
    layout->addWidget(m_tabs, 1);

    auto *group = new QGroupBox(tr("Binding string:"), this);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(8, 8, 8, 8);
    m_bindingEdit = new QLineEdit(group);
    m_bindingEdit->setObjectName(QStringLiteral("bindingPickerString"));
    // It carries whole expressions; a line edit's own cap would store them cut.
    ui::takeTextsWhole(m_bindingEdit);
    m_bindingEdit->setPlaceholderText(tr("{param.name} or {ds.source.field} or =expression"));
    groupLayout->addWidget(m_bindingEdit);
    layout->addWidget(group);

    auto *previewRow = new QHBoxLayout;
    previewRow->addWidget(ui::hint(tr("Preview:"), this));
    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("bindingPickerPreview"));
    ui::setRole(m_preview, "preview");
    m_preview->setWordWrap(false);
    m_preview->setMinimumWidth(200);
    // A resolved value may contain characters such as < and >; plain text shows them literally
    // instead of rendering them as markup.
    m_preview->setTextFormat(Qt::PlainText);
    previewRow->addWidget(m_preview, 1);
    m_swatch = new QLabel(this);
    m_swatch->setObjectName(QStringLiteral("bindingPickerSwatch"));
    m_swatch->setFixedSize(20, 20);
    m_swatch->setStyleSheet(QStringLiteral("background: transparent; border: 1px solid %1; border-radius: %2px;")
                                .arg(tokenHex(ColorToken::border))
                                .arg(4));
    // Stays hidden until refreshPreview() gets a value that parses as a color.
    m_swatch->hide();
    previewRow->addWidget(m_swatch);
    layout->addLayout(previewRow);

    m_contextHint = new QLabel(this);
    m_contextHint->setObjectName(QStringLiteral("bindingPickerHint"));
    ui::setRole(m_contextHint, "hint");
    QFont italic = m_contextHint->font();
    italic.setItalic(true);
    m_contextHint->setFont(italic);
    m_contextHint->setContentsMargins(56, 0, 0, 0);
    m_contextHint->hide();
    layout->addWidget(m_contextHint);

    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    QPushButton *accept = ui::primaryButton(forDataSource ? tr("Use data source") : tr("Insert binding"), this);
    accept->setObjectName(QStringLiteral("bindingPickerAccept"));
    accept->setDefault(true);
    ui::dialogButtonRow(layout, {cancel, accept});
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept, &QPushButton::clicked, this, [this] {
        // The one place that changes the result after construction, so a cancelled dialog still
        // returns the binding it was given. Text typed by hand is taken without a check against
        // the report.
        m_binding = m_bindingEdit->text().trimmed();
        QDialog::accept();
    });

    // Filling composes nothing: the reactions are connected afterwards.
    if (m_report)
        for (const ReportParameter &parameter : m_report->parameters) {
            // An unnamed parameter still gets a row, but its stored name is empty, so picking it
            // leaves the binding as it is.
            const QString name = parameter.name.isEmpty() ? tr("(unnamed)") : parameter.name;
            // Both texts go into a single arg() call: a name that itself contains "%2" is then not
            // replaced by the default value, as it would be with chained calls.
            auto *item = new QListWidgetItem(
                QStringLiteral("%1 [default: %2]")
                    .arg(name, parameter.defaultValue.isEmpty() ? QStringLiteral("\u2014") : parameter.defaultValue),
                m_parameters);
            item->setData(kPickerNameRole, parameter.name);
        }
    if (m_parameters->count() == 0)
        addPlaceholder(m_parameters, tr("(No parameters defined in this report)"));
    if (m_report)
        for (const ReportDataSource &source : m_report->dataSources) {
            auto *item = new QListWidgetItem(QStringLiteral("%1 (%2)").arg(source.name, source.type), m_sources);
            item->setData(kPickerNameRole, source.name);
            // A source without rows stays listed so that users can see it exists, but without
            // flags it cannot be picked; the tooltip says which types fit.
            if (forDataSource && !returnsRows(source.type)) {
                item->setFlags(Qt::NoItemFlags);
                item->setForeground(tokenColor(ColorToken::muted));
                item->setToolTip(tr("A %1 data source is a single value, not rows. Use a tag history, query, named query "
                                    "or script data source here.")
                                     .arg(source.type));
            }
        }
    if (m_sources->count() == 0)
        addPlaceholder(m_sources, tr("(No data sources defined in this report)"));
    // The leading = is dropped for editing, so "=now()" appears as "now()"; onExpressionChanged()
    // puts it back when composing.
    if (currentBinding.startsWith(QLatin1Char('=')))
        m_expression->setPlainText(currentBinding.mid(1));
    if (forDataSource) {
        m_tabs->setCurrentIndex(1);
        m_fieldRow->hide();
    }
    m_bindingEdit->setText(currentBinding);
    // Trimmed because reject() compares trimmed text; otherwise a binding with outer spaces would
    // count as edited from the start.
    m_initialBinding = currentBinding.trimmed();
    if (!bindingContext.isEmpty()) {
        m_contextHint->setText(contextHintText(bindingContext));
        m_contextHint->show();
    }

    // Focus alone makes a row current without selecting it; only a pick (click, arrow keys,
    // Space) selects, so tabbing through the dialog keeps the binding it opened with.
    connect(m_parameters, &QListWidget::itemSelectionChanged, this, &BindingPickerDialog::onParameterChosen);
    // Clicking a row that is already selected emits no selection change. This second signal lets
    // such a click bring the row's binding back after another tab has replaced it.
    connect(m_parameters, &QListWidget::itemClicked, this, &BindingPickerDialog::onParameterChosen);
    connect(m_sources, &QListWidget::itemSelectionChanged, this, &BindingPickerDialog::onDataSourceChosen);
    connect(m_sources, &QListWidget::itemClicked, this, &BindingPickerDialog::onDataSourceChosen);
    // Editing the field recomposes the binding for the selected source; with none selected, just
    // the preview is refreshed.
    connect(m_field, &QLineEdit::textChanged, this, &BindingPickerDialog::onDataSourceChosen);
    connect(m_expression, &QPlainTextEdit::textChanged, this, &BindingPickerDialog::onExpressionChanged);
    // textChanged also fires for setText(), so what the handlers compose reaches the preview the
    // same way as typed text.
    connect(m_bindingEdit, &QLineEdit::textChanged, this, &BindingPickerDialog::refreshPreview);
    // The text was set before the connections existed, so the first preview has to be requested by
    // hand.
    refreshPreview();
}

BindingPickerDialog::~BindingPickerDialog() = default;

// The Cancel button, Escape and closing the window all arrive here, so the question covers each of
// these ways out.
void BindingPickerDialog::reject()
{
    // Compares the final text, not whether a tab was touched: picking a parameter and then
    // retyping the original binding closes without a question.
    if (m_bindingEdit->text().trimmed() != m_initialBinding) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            if (isVisible())
                QDialog::reject();
        });
        // The dialog stays open while the question is showing; the callback does the actual
        // closing.
        return;
    }
    QDialog::reject();
}

// Composes from the selected row, not the current one, since focus alone can make a row current.
// Without a usable row the binding text stays untouched.
void BindingPickerDialog::onParameterChosen()
{
    // value(0) returns a null pointer for an empty selection, which the checks below rely on.
    const QListWidgetItem *item = m_parameters->selectedItems().value(0);
    const QString name = item ? item->data(kPickerNameRole).toString() : QString();
    if (item && (item->flags() & Qt::ItemIsEnabled) && !name.isEmpty())
        m_bindingEdit->setText(QStringLiteral("{param.%1}").arg(name));
    // setText() emits nothing when the text is unchanged, so the preview is refreshed here in any
    // case.
    refreshPreview();
}

// Serves both the list and the field edit. For a source "sales" and field "total" it writes
// "sales" in the dataSource context and "{ds.sales.total}" in others.
void BindingPickerDialog::onDataSourceChosen()
{
    const QListWidgetItem *item = m_sources->selectedItems().value(0);
    const QString name = item ? item->data(kPickerNameRole).toString() : QString();
    if (item && (item->flags() & Qt::ItemIsEnabled) && !name.isEmpty()) {
        if (m_context == QLatin1String("dataSource")) {
            m_bindingEdit->setText(name);
        } else {
            const QString field = m_field->text().trimmed();
            // A blank field becomes "value": source "sales" then gives "{ds.sales.value}" rather
            // than a reference ending in a dot.
            m_bindingEdit->setText(QStringLiteral("{ds.%1.%2}").arg(name, field.isEmpty() ? QStringLiteral("value") : field));
        }
    }
    refreshPreview();
}

void BindingPickerDialog::onExpressionChanged()
{
    const QString text = m_expression->toPlainText().trimmed();
    // Blank text writes nothing, so a binding composed on another tab survives. Both "now()" and
    // "=now()" give "=now()", never a doubled prefix.
    if (!text.isEmpty())
        m_bindingEdit->setText(text.startsWith(QLatin1Char('=')) ? text : QLatin1Char('=') + text);
    refreshPreview();
}

// Shows what the binding resolves to, and a swatch if that result is a color. Reads just the
// shared line edit, so it needs no knowledge of which tab wrote the text.
void BindingPickerDialog::refreshPreview()
{
    const QString binding = m_bindingEdit->text().trimmed();
    if (binding.isEmpty()) {
        m_preview->setText(tr("(empty)"));
        m_swatch->hide();
        return;
    }
    QString value = binding;
    if (m_report) {
        // Works on the dialog's own copy of the report, so the caller's object need not outlive
        // the constructor.
        const ReportBindingEngine engine(&*m_report);
        value = engine.resolveText(binding);
    }
    m_preview->setText(value.isEmpty() ? tr("(empty)") : value);
    // An invalid color is passed in, so isValid() tells a real color from other text. The binding
    // context plays no part: a swatch appears for any result that parses.
    const QColor color = ReportBindingEngine::parseColor(value, QColor());
    if (color.isValid()) {
        m_swatch->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border: 1px solid %5; border-radius: %6px;")
                                    .arg(color.red())
                                    .arg(color.green())
                                    .arg(color.blue())
                                    .arg(color.alpha())
                                    .arg(tokenHex(ColorToken::border))
                                    .arg(4));
        m_swatch->show();
    } else {
        m_swatch->hide();
    }
}

} // namespace ostrel::tessan

#include "ui/views/ParamEditorDialog.h"

#include "ui/tags/TagBindingDialog.h"

#include "ostrel/widgets/DiscardQuestion.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

enum ParamColumn { NameColumn = 0, TypeColumn = 1, ValueColumn = 2 };

QString typeOfValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QStringLiteral("boolean");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
        return QStringLiteral("number");
    default:
        return QStringLiteral("string");
    }
}

QString numberText(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? QString::number(number, 'g', 12) : value.toString();
}

// On the name item of a row whose value is an object or a list, held as JSON text.
constexpr int JsonKindRole = Qt::UserRole + 1;

bool isJsonKind(const QVariant &value)
{
    const int type = value.typeId();
    return type == QMetaType::QVariantMap || type == QMetaType::QVariantList || type == QMetaType::QVariantHash;
}

// The object or list a text holds, or nothing.
QVariant jsonFromText(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return document.isObject() || document.isArray() ? document.toVariant() : QVariant();
}

// Whether a row's JSON text holds an object or a list. The check runs on every keystroke in any
// row: each field keeps its answer with the text it was found for, so only the text that changed
// is parsed again, not every object or list the view is handed.
constexpr const char *kCheckedText = "jsonCheckedText";
constexpr const char *kCheckedHolds = "jsonCheckedHolds";

bool holdsObjectOrList(QWidget *editor, const QString &text)
{
    if (editor && editor->property(kCheckedText).toString() == text && editor->property(kCheckedHolds).isValid())
        return editor->property(kCheckedHolds).toBool();
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const bool holds = document.isObject() || document.isArray();
    if (editor) {
        editor->setProperty(kCheckedText, text);
        editor->setProperty(kCheckedHolds, holds);
    }
    return holds;
}

// What a row shows as text: an object or a list as compact JSON.
QString valueText(const QVariant &value)
{
    if (isJsonKind(value))
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    return value.toString();
}

bool textAsFlag(const QString &text)
{
    const QString t = text.trimmed().toLower();
    return !(t.isEmpty() || t == QLatin1String("0") || t == QLatin1String("false"));
}

// On a number field: the value it opened with and the text it showed for it.
constexpr const char *kOpenedValue = "openedValue";
constexpr const char *kOpenedText = "openedText";

// What a row's editor holds: a check box's state, a line edit's text (also inside a tag path row).
// A number field left as it opened gives the value it was given: its text holds 12 digits only.
QVariant editorValue(QWidget *editor)
{
    if (auto *box = qobject_cast<QCheckBox *>(editor))
        return box->isChecked();
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        const QVariant opened = line->property(kOpenedValue);
        if (opened.isValid() && line->text() == line->property(kOpenedText).toString())
            return opened;
        return line->text();
    }
    if (editor)
        if (auto *line = editor->findChild<QLineEdit *>())
            return line->text();
    return {};
}

} // namespace

ParamEditorDialog::ParamEditorDialog(const QVariantMap &params, const QVariantMap &declared, KestorTagClient *tagClient,
                                     QWidget *parent)
    : QDialog(parent)
    , m_tagClient(tagClient)
{
    setWindowTitle(QStringLiteral("Edit params"));
    setObjectName(QStringLiteral("paramEditorDialog"));
    setMinimumSize(520, 360);
    QVBoxLayout *layout = ui::dialogLayout(this);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("paramTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Value")});
    m_table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(TypeColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(ValueColumn, QHeaderView::Stretch);
    m_table->verticalHeader()->hide();
    // A name's cell editor holds the name whole, however long the view's file has it.
    m_table->setItemDelegate(new ui::WholeTextDelegate(m_table));
    layout->addWidget(m_table, 1);

    auto *rowButtons = new QHBoxLayout;
    auto *add = ui::secondaryButton(QStringLiteral("Add row"), this);
    add->setObjectName(QStringLiteral("paramAddRow"));
    auto *remove = ui::secondaryButton(QStringLiteral("Remove row"), this);
    remove->setObjectName(QStringLiteral("paramRemoveRow"));
    rowButtons->addWidget(add);
    rowButtons->addWidget(remove);
    rowButtons->addStretch();
    layout->addLayout(rowButtons);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("paramError"));
    ui::setRole(m_error, "hint");
    ui::setState(m_error, "error");
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);
    layout->addWidget(ui::hairline(this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("paramOk"));
    ui::setVariant(m_ok, "primary");
    layout->addWidget(buttons);

    connect(add, &QPushButton::clicked, this, &ParamEditorDialog::onAddRow);
    connect(remove, &QPushButton::clicked, this, &ParamEditorDialog::onRemoveRow);
    connect(m_table, &QTableWidget::itemChanged, this, &ParamEditorDialog::validate);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // QMap iterates in name order. An object or a list, passed or declared, stays one: its row
    // holds JSON text. So does a passed text that holds one where the view declares one.
    for (auto it = params.begin(); it != params.end(); ++it) {
        const bool json = isJsonKind(it.value())
                          || (isJsonKind(declared.value(it.key())) && it.value().typeId() == QMetaType::QString
                              && jsonFromText(it.value().toString()).isValid());
        addRow(it.key(), typeOfValue(it.value()), it.value(), json);
    }
    for (auto it = declared.begin(); it != declared.end(); ++it)
        if (!params.contains(it.key()))
            addRow(it.key(), typeOfValue(it.value()), it.value(), isJsonKind(it.value()));
    validate();
}

QWidget *ParamEditorDialog::makeEditor(const QString &type, const QVariant &value)
{
    if (type == QLatin1String("boolean")) {
        auto *box = new QCheckBox;
        box->setChecked(value.typeId() == QMetaType::QString ? textAsFlag(value.toString()) : value.toBool());
        return box;
    }
    if (type == QLatin1String("number")) {
        auto *line = new QLineEdit(numberText(value));
        bool isNumber = false;
        value.toDouble(&isNumber);
        if (isNumber) {
            line->setProperty(kOpenedValue, value);
            line->setProperty(kOpenedText, line->text());
        }
        // Shown and read back in the C locale: a validator of the user's locale would let
        // "1,5" in, which reads back as 0.
        auto *validator = new QDoubleValidator(line);
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        validator->setLocale(c);
        line->setValidator(validator);
        return line;
    }
    if (type == QLatin1String("tagPath")) {
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(2, 2, 2, 2);
        rowLayout->setSpacing(4);
        auto *line = new QLineEdit(valueText(value), row);
        ui::takeTextsWhole(line);
        connect(line, &QLineEdit::textChanged, this, &ParamEditorDialog::validate);
        rowLayout->addWidget(line, 1);
        auto *browse = ui::iconButton(QStringLiteral("more_horiz"), QStringLiteral("Browse tags"), row, 24);
        browse->setObjectName(QStringLiteral("paramBrowseTag"));
        rowLayout->addWidget(browse);
        connect(browse, &QPushButton::clicked, this, [this, browse] { onBrowseTagClicked(browse); });
        return row;
    }
    auto *line = new QLineEdit(valueText(value));
    // A text, an object or a list of any length: a long one pasted is kept whole.
    ui::takeTextsWhole(line);
    connect(line, &QLineEdit::textChanged, this, &ParamEditorDialog::validate);
    return line;
}

void ParamEditorDialog::addRow(const QString &name, const QString &type, const QVariant &value, bool json)
{
    const int row = m_table->rowCount();
    const QSignalBlocker quiet(m_table);
    m_table->insertRow(row);
    auto *nameItem = new QTableWidgetItem(name);
    nameItem->setData(JsonKindRole, json);
    m_table->setItem(row, NameColumn, nameItem);
    auto *types = new QComboBox;
    types->addItem(QStringLiteral("String"), QStringLiteral("string"));
    types->addItem(QStringLiteral("Number"), QStringLiteral("number"));
    types->addItem(QStringLiteral("Boolean"), QStringLiteral("boolean"));
    types->addItem(QStringLiteral("Tag path"), QStringLiteral("tagPath"));
    types->setCurrentIndex(qMax(0, types->findData(type)));
    m_table->setCellWidget(row, TypeColumn, types);
    m_table->setCellWidget(row, ValueColumn, makeEditor(types->currentData().toString(), value));
    connect(types, &QComboBox::currentIndexChanged, this, [this, types] { onTypeComboChanged(types); });
}

bool ParamEditorDialog::holdsJson(int row) const
{
    const QTableWidgetItem *name = m_table->item(row, NameColumn);
    const auto *types = qobject_cast<QComboBox *>(m_table->cellWidget(row, TypeColumn));
    // Another type picked for the row gives it that type's value.
    return name && name->data(JsonKindRole).toBool() && types && types->currentData().toString() == QLatin1String("string");
}

int ParamEditorDialog::rowOfWidget(QWidget *widget, int column) const
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        QWidget *cell = m_table->cellWidget(row, column);
        if (cell && (cell == widget || cell->isAncestorOf(widget)))
            return row;
    }
    return -1;
}

void ParamEditorDialog::onAddRow()
{
    QSet<QString> names;
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (QTableWidgetItem *item = m_table->item(row, NameColumn))
            names.insert(item->text().trimmed());
    QString name = QStringLiteral("param");
    for (int n = 1; names.contains(name); ++n)
        name = QStringLiteral("param_%1").arg(n);
    addRow(name, QStringLiteral("string"), QString());
    validate();
    m_table->setCurrentCell(m_table->rowCount() - 1, NameColumn);
    m_table->editItem(m_table->item(m_table->rowCount() - 1, NameColumn));
}

void ParamEditorDialog::onRemoveRow()
{
    const int row = m_table->currentRow();
    if (row < 0)
        return;
    m_table->removeRow(row);
    validate();
}

void ParamEditorDialog::onTypeComboChanged(QComboBox *types)
{
    const int row = rowOfWidget(types, TypeColumn);
    if (row < 0)
        return;
    const QVariant value = editorValue(m_table->cellWidget(row, ValueColumn));
    m_table->setCellWidget(row, ValueColumn, makeEditor(types->currentData().toString(), value));
    validate();
}

void ParamEditorDialog::onBrowseTagClicked(QWidget *button)
{
    QLineEdit *line = button && button->parentWidget() ? button->parentWidget()->findChild<QLineEdit *>() : nullptr;
    if (!line)
        return;
    // Not waited for: the params dialog deleted meanwhile takes the picker with it as its child,
    // and the row removed meanwhile drops the pick with its field.
    auto *dialog = new TagBindingDialog(m_tagClient, line->text(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<TagBindingDialog> guard(dialog);
    connect(dialog, &QDialog::accepted, line, [guard, line] {
        if (guard)
            line->setText(guard->selectedPath());
    });
    dialog->open();
}

void ParamEditorDialog::setChangedMeanwhile(std::function<QString()> names, std::function<void()> replacing)
{
    m_changedMeanwhile = std::move(names);
    m_replacing = std::move(replacing);
}

void ParamEditorDialog::accept()
{
    const QString names = m_changedMeanwhile ? m_changedMeanwhile() : QString();
    if (names.isEmpty()) {
        QDialog::accept();
        return;
    }
    // OK again while the question is up asks no second time.
    for (QMessageBox *up : findChildren<QMessageBox *>(QStringLiteral("changedMeanwhileBox"), Qt::FindDirectChildrenOnly)) {
        if (up->isVisible()) {
            up->raise();
            up->activateWindow();
            return;
        }
    }
    askReplaceChangedMeanwhile(this, names, [this] {
        if (m_replacing)
            m_replacing();
        QDialog::accept();
    });
}

void ParamEditorDialog::validate()
{
    QString message;
    QSet<QString> seen;
    for (int row = 0; row < m_table->rowCount() && message.isEmpty(); ++row) {
        const QString name = m_table->item(row, NameColumn) ? m_table->item(row, NameColumn)->text().trimmed() : QString();
        if (name.isEmpty())
            message = QStringLiteral("Every param needs a name.");
        else if (seen.contains(name))
            message = QStringLiteral("Duplicate param name \"%1\".").arg(name);
        else if (holdsJson(row) && !holdsObjectOrList(m_table->cellWidget(row, ValueColumn),
                                                      editorValue(m_table->cellWidget(row, ValueColumn)).toString()))
            message = QStringLiteral("The value of \"%1\" must be a JSON object or list, such as {\"a\": 1} or [1, 2].")
                          .arg(name);
        seen.insert(name);
    }
    m_ok->setEnabled(message.isEmpty());
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

QVariantMap ParamEditorDialog::params() const
{
    QVariantMap out;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QString name = m_table->item(row, NameColumn) ? m_table->item(row, NameColumn)->text().trimmed() : QString();
        if (name.isEmpty())
            continue;
        auto *types = qobject_cast<QComboBox *>(m_table->cellWidget(row, TypeColumn));
        const QString type = types ? types->currentData().toString() : QStringLiteral("string");
        const QVariant value = editorValue(m_table->cellWidget(row, ValueColumn));
        if (holdsJson(row)) {
            const QVariant json = jsonFromText(value.toString());
            out.insert(name, json.isValid() ? json : value.toString());
        } else if (type == QLatin1String("boolean"))
            out.insert(name, value.toBool());
        else if (type == QLatin1String("number"))
            out.insert(name, value.typeId() == QMetaType::QString ? value.toString().trimmed().toDouble() : value.toDouble());
        else
            out.insert(name, value.toString());
    }
    return out;
}

} // namespace ostrel::tessan

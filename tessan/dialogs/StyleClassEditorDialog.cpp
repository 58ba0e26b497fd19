#include "dialogs/StyleClassEditorDialog.h"

#include "model/JsonFiles.h"
#include "model/OffThread.h"
#include "model/ResourceExchange.h"
#include "model/ResourceImport.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/FilePrompts.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ostrel::tessan {

using namespace resourceportability;

namespace {

QStringList caseInsensitiveSorted(QStringList names)
{
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

QJsonObject classesAsProject(const QVariantMap &classes)
{
    return {{QStringLiteral("styleClasses"), QJsonObject::fromVariantMap(classes)}};
}

} // namespace

StyleClassEditorDialog::StyleClassEditorDialog(const QVariantMap &classes, QWidget *parent)
    : QDialog(parent)
    , m_opened(classes)
    , m_classes(classes)
{
    setWindowTitle(tr("Style classes"));
    setMinimumSize(760, 460);
    setModal(true);
    QVBoxLayout *layout = ui::dialogLayout(this);
    auto *intro = new QLabel(tr("Define reusable class properties for the project. Assign class names in the component "
                                "Property panel using Style Class."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *columns = new QHBoxLayout;
    columns->setSpacing(10);
    auto *left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(ui::sectionHeader(tr("Classes"), this));
    m_classList = new QListWidget(this);
    m_classList->setObjectName(QStringLiteral("styleClassList"));
    m_classList->setMinimumWidth(210);
    left->addWidget(m_classList, 1);
    auto *classButtons = new QHBoxLayout;
    auto *add = new QPushButton(tr("Add"), this);
    add->setObjectName(QStringLiteral("styleClassAdd"));
    m_removeClass = new QPushButton(tr("Remove"), this);
    m_removeClass->setObjectName(QStringLiteral("styleClassRemove"));
    classButtons->addWidget(add);
    classButtons->addWidget(m_removeClass);
    left->addLayout(classButtons);
    auto *transfer = new QHBoxLayout;
    auto *copy = new QPushButton(tr("Copy JSON"), this);
    copy->setObjectName(QStringLiteral("styleClassCopyJson"));
    copy->setToolTip(tr("Copy the selected class as JSON"));
    auto *paste = new QPushButton(tr("Paste JSON…"), this);
    paste->setObjectName(QStringLiteral("styleClassPasteJson"));
    auto *exportFile = new QPushButton(tr("Export…"), this);
    exportFile->setObjectName(QStringLiteral("styleClassExportFile"));
    exportFile->setToolTip(tr("Export every class to a .json file"));
    auto *importFile = new QPushButton(tr("Import…"), this);
    importFile->setObjectName(QStringLiteral("styleClassImportFile"));
    for (QPushButton *button : {copy, paste, exportFile, importFile})
        transfer->addWidget(button);
    left->addLayout(transfer);
    columns->addLayout(left, 0);

    auto *right = new QVBoxLayout;
    right->setSpacing(6);
    right->addWidget(ui::sectionHeader(tr("Properties"), this));
    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("styleClassProperties"));
    m_table->setHorizontalHeaderLabels({tr("Property"), tr("Value")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // A long value (a gradient of many stops) is edited whole in its cell.
    m_table->setItemDelegate(new ui::WholeTextDelegate(m_table));
    // Return on a cell opens it for typing: it would otherwise press Save and store the classes unmeant.
    runOnEnter(m_table, [this](const QModelIndex &index) { m_table->edit(index); });
    right->addWidget(m_table, 1);
    auto *propertyButtons = new QHBoxLayout;
    m_addProperty = new QPushButton(tr("Add property"), this);
    m_addProperty->setObjectName(QStringLiteral("styleClassAddProperty"));
    m_removeProperty = new QPushButton(tr("Remove property"), this);
    m_removeProperty->setObjectName(QStringLiteral("styleClassRemoveProperty"));
    propertyButtons->addWidget(m_addProperty);
    propertyButtons->addWidget(m_removeProperty);
    propertyButtons->addStretch(1);
    right->addLayout(propertyButtons);
    columns->addLayout(right, 1);
    layout->addLayout(columns, 1);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("styleClassMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    ui::setRole(m_message, "hint");
    ui::setState(m_message, "error");
    m_message->hide();
    layout->addWidget(m_message);
    layout->addWidget(ui::hairline(this));
    auto *box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    m_save = box->button(QDialogButtonBox::Save);
    ui::setVariant(m_save, "primary");
    layout->addWidget(box);

    connect(add, &QPushButton::clicked, this, &StyleClassEditorDialog::onAddClass);
    connect(m_removeClass, &QPushButton::clicked, this, &StyleClassEditorDialog::onRemoveClass);
    connect(m_classList, &QListWidget::itemSelectionChanged, this, &StyleClassEditorDialog::onClassSelectionChanged);
    connect(copy, &QPushButton::clicked, this, &StyleClassEditorDialog::onCopyJson);
    connect(paste, &QPushButton::clicked, this, [this] { importClasses(false); });
    connect(exportFile, &QPushButton::clicked, this, &StyleClassEditorDialog::onExportFile);
    connect(importFile, &QPushButton::clicked, this, [this] { importClasses(true); });
    connect(m_addProperty, &QPushButton::clicked, this, &StyleClassEditorDialog::onAddProperty);
    connect(m_removeProperty, &QPushButton::clicked, this, &StyleClassEditorDialog::onRemoveProperty);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_removeProperty->setEnabled(m_table->currentRow() >= 0); });
    connect(m_table, &QTableWidget::itemChanged, this, [this] { showMessage(QString()); });
    connect(box, &QDialogButtonBox::accepted, this, &StyleClassEditorDialog::onAccept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    reloadClassList(QString());
}

void StyleClassEditorDialog::selectClass(const QString &name)
{
    reloadClassList(name.trimmed());
}

void StyleClassEditorDialog::showMessage(const QString &text)
{
    if (text.isEmpty()) {
        m_message->clear();
        m_message->hide();
        return;
    }
    ui::setState(m_message, "error");
    m_message->setText(text);
    m_message->show();
}

void StyleClassEditorDialog::showSuccess(const QString &text)
{
    ui::setState(m_message, "success");
    m_message->setText(text);
    m_message->show();
}

void StyleClassEditorDialog::reloadClassList(const QString &preferred)
{
    const QSignalBlocker blocker(m_classList);
    m_classList->clear();
    m_classList->addItems(caseInsensitiveSorted(m_classes.keys()));
    QString wanted = preferred.trimmed();
    if (wanted.isEmpty() && !m_currentClass.isEmpty() && m_classes.contains(m_currentClass))
        wanted = m_currentClass;
    if (wanted.isEmpty() && m_classList->count() > 0)
        wanted = m_classList->item(0)->text();
    if (!wanted.isEmpty()) {
        for (int row = 0; row < m_classList->count(); ++row) {
            if (m_classList->item(row)->text() == wanted) {
                m_classList->setCurrentRow(row);
                break;
            }
        }
    }
    QListWidgetItem *current = m_classList->currentItem();
    m_currentClass = current ? current->text().trimmed() : QString();
    loadClassProperties(m_currentClass);
}

namespace {

constexpr int kKeptValueRole = Qt::UserRole;
constexpr int kKeptTextRole = Qt::UserRole + 1;

// Whatever JSON would write as a number, whichever integer or floating type it came in as.
bool isJsonNumber(const QVariant &value)
{
    return value.typeId() != QMetaType::Bool && QJsonValue::fromVariant(value).isDouble();
}

// A number or true/false keeps its JSON type when it comes back from the table: typed over
// with another of its kind it stays one, anything else becomes the text.
QVariant typedLike(const QVariant &kept, const QString &text)
{
    if (kept.typeId() == QMetaType::Bool) {
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    } else if (isJsonNumber(kept)) {
        bool ok = false;
        const qlonglong whole = text.toLongLong(&ok);
        if (ok)
            return whole;
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        const double number = c.toDouble(text, &ok);
        if (ok && std::isfinite(number))
            return number;
    }
    return text;
}

// A value of a hand-edited or older project that is no text, number or true/false is shown as its JSON.
QTableWidgetItem *classValueItem(const QVariant &value)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool || isJsonNumber(value)) {
        auto *item = new QTableWidgetItem(value.toString());
        item->setData(kKeptValueRole, value);
        item->setData(kKeptTextRole, item->text());
        return item;
    }
    if (type != QMetaType::QVariantMap && type != QMetaType::QVariantList && !value.isNull())
        return new QTableWidgetItem(value.toString());
    const QByteArray json = QJsonDocument::fromVariant(QVariantList{value}).toJson(QJsonDocument::Compact);
    // Without the list around it; long ones are cut, the value itself is kept whole.
    QString text = QString::fromUtf8(json.mid(1, json.size() - 2));
    if (text.size() > 200)
        text = text.left(200) + QStringLiteral("…");
    auto *item = new QTableWidgetItem(text);
    item->setData(kKeptValueRole, value.isNull() ? QVariant::fromValue(nullptr) : value);
    item->setData(kKeptTextRole, text);
    item->setToolTip(StyleClassEditorDialog::tr("Not a text, number or true/false: kept as it is. Type a value over it "
                                                "or remove the property to save the class."));
    return item;
}

} // namespace

void StyleClassEditorDialog::loadClassProperties(const QString &name)
{
    const QSignalBlocker blocker(m_table);
    m_table->setRowCount(0);
    const QVariantMap definition = name.isEmpty() ? QVariantMap() : m_classes.value(name).toMap();
    for (const QString &property : caseInsensitiveSorted(definition.keys())) {
        if (property.trimmed().isEmpty())
            continue;
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        m_table->setItem(row, 0, new QTableWidgetItem(property.trimmed()));
        m_table->setItem(row, 1, classValueItem(definition.value(property)));
    }
    const bool selected = !name.isEmpty();
    m_table->setEnabled(selected);
    m_removeClass->setEnabled(selected);
    m_addProperty->setEnabled(selected);
    m_removeProperty->setEnabled(false);
}

QVariantMap StyleClassEditorDialog::propertiesFromTable() const
{
    QVariantMap properties;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *keyItem = m_table->item(row, 0);
        const QString key = keyItem ? keyItem->text().trimmed() : QString();
        if (key.isEmpty())
            continue;
        const QTableWidgetItem *valueItem = m_table->item(row, 1);
        // A value the table cannot hold (an object, a list, null) stays as it was until another is typed over it.
        const QVariant kept = valueItem ? valueItem->data(kKeptValueRole) : QVariant();
        if (kept.isValid() && valueItem->text() == valueItem->data(kKeptTextRole).toString())
            properties.insert(key, kept);
        else
            properties.insert(key, typedLike(kept, valueItem ? valueItem->text().trimmed() : QString()));
    }
    return properties;
}

QVariant StyleClassEditorDialog::editedForm(const QVariant &definition)
{
    const QVariantMap properties = definition.toMap();
    QVariantMap out;
    for (const QString &property : caseInsensitiveSorted(properties.keys()))
        if (!property.trimmed().isEmpty())
            out.insert(property.trimmed(), properties.value(property).toString().trimmed());
    return out;
}

void StyleClassEditorDialog::commitCurrentClass()
{
    // A cell still being typed in goes to its cell first: the window closed from its title bar, or an
    // import read meanwhile that fills the table anew, would otherwise drop it.
    // Written by the delegate itself: moving the focus writes nothing while the window is not active.
    const QModelIndex at = m_table->currentIndex();
    if (QWidget *editor = at.isValid() ? m_table->indexWidget(at) : nullptr)
        m_table->itemDelegate()->setModelData(editor, m_table->model(), at);
    if (!m_currentClass.isEmpty() && m_classes.contains(m_currentClass))
        m_classes.insert(m_currentClass, propertiesFromTable());
}

void StyleClassEditorDialog::onClassSelectionChanged()
{
    commitCurrentClass();
    QListWidgetItem *current = m_classList->currentItem();
    m_currentClass = current ? current->text().trimmed() : QString();
    loadClassProperties(m_currentClass);
    showMessage(QString());
}

void StyleClassEditorDialog::onAddClass()
{
    // Asked without waiting; the name is taken into the classes as they are when it is given.
    ui::askTextThen(this, QStringLiteral("addStyleClassDialog"), tr("Add style class"), tr("Class name:"), QString(),
                    [this](const QString &typed) { addClassNamed(typed); });
}

void StyleClassEditorDialog::addClassNamed(const QString &typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return;
    if (!isStyleClassNameValid(name)) {
        showMessage(tr("Class name must start with a letter or underscore and contain only letters, numbers, hyphens or "
                       "underscores — use '/' to nest (Equipment/Running)."));
        return;
    }
    if (m_classes.contains(name)) {
        showMessage(tr("Class \"%1\" already exists.").arg(name));
        return;
    }
    commitCurrentClass();
    m_classes.insert(name, QVariantMap());
    reloadClassList(name);
    showMessage(QString());
}

void StyleClassEditorDialog::onRemoveClass()
{
    QListWidgetItem *current = m_classList->currentItem();
    if (!current)
        return;
    m_classes.remove(current->text());
    m_currentClass.clear();
    reloadClassList(QString());
    showMessage(QString());
}

void StyleClassEditorDialog::onAddProperty()
{
    if (m_currentClass.isEmpty())
        return;
    const int row = m_table->rowCount();
    {
        const QSignalBlocker blocker(m_table);
        m_table->insertRow(row);
        m_table->setItem(row, 0, new QTableWidgetItem());
        m_table->setItem(row, 1, new QTableWidgetItem());
    }
    m_table->setCurrentCell(row, 0);
    m_table->editItem(m_table->item(row, 0));
    showMessage(QString());
}

void StyleClassEditorDialog::onRemoveProperty()
{
    const int row = m_table->currentRow();
    if (row < 0)
        return;
    m_table->removeRow(row);
    showMessage(QString());
}

void StyleClassEditorDialog::showImportsReading()
{
    const bool reading = m_importReading || !m_imports.isEmpty();
    m_save->setEnabled(!reading);
    if (!reading) {
        m_save->setToolTip(QString());
        showMessage(QString());
        return;
    }
    const bool file = (m_importReading && m_readingFile)
                      || std::any_of(m_imports.cbegin(), m_imports.cend(), [](const PendingImport &p) { return p.fromFile; });
    m_save->setToolTip(file ? tr("Save is available once the import file has been read.")
                            : tr("Save is available once the pasted text has been read."));
    ui::setState(m_message, "warning");
    m_message->setText(file ? tr("Reading the import file… Save is available once it has been read.")
                            : tr("Reading the pasted text… Save is available once it has been read."));
    m_message->show();
}

void StyleClassEditorDialog::onAccept()
{
    if (m_importReading || !m_imports.isEmpty())
        return;
    commitCurrentClass();
    for (auto it = m_classes.cbegin(); it != m_classes.cend(); ++it) {
        const QString name = it.key().trimmed();
        // The names come from the project: cut, as the wrapped label would never finish laying out a long run of blanks.
        if (!isStyleClassNameValid(name)) {
            showMessage(tr("Invalid class name: %1").arg(kestornet::shownTypedValue(name)));
            return;
        }
        // The runtime drops what the checks of an import refuse; a typed value gets the same check.
        const QString problem = styleClassProblem(it.key(), QJsonValue(QJsonObject::fromVariantMap(it.value().toMap())));
        if (!problem.isEmpty()) {
            showMessage(tr("Class \"%1\": %2.").arg(kestornet::shownTypedValue(it.key()), kestornet::shownReplyText(problem)));
            return;
        }
    }
    showMessage(QString());
    if (!m_saveCheck) {
        accept();
        return;
    }
    // The check may ask first; a dialog closed unasked meanwhile stays closed.
    const QPointer<StyleClassEditorDialog> self(this);
    m_saveCheck(m_classes, [self] {
        if (self && self->isVisible())
            self->accept();
    });
}

void StyleClassEditorDialog::reject()
{
    commitCurrentClass();
    // A read still to come would bring an import in; it is an edit too.
    // A class only looked at comes back in the table's form: not an edit.
    bool edited = m_importReading || !m_imports.isEmpty() || m_classes.keys() != m_opened.keys();
    for (auto it = m_classes.cbegin(); !edited && it != m_classes.cend(); ++it)
        edited = editedForm(it.value()) != editedForm(m_opened.value(it.key()));
    if (edited) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            if (isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

void StyleClassEditorDialog::onCopyJson()
{
    commitCurrentClass();
    QListWidgetItem *current = m_classList->currentItem();
    if (!current) {
        showMessage(tr("Select a class to copy."));
        return;
    }
    const QString name = current->text();
    const QJsonObject document = exportDocument(
        ResourceKind::StyleClasses, {ResourceEntry{name, QJsonObject::fromVariantMap(m_classes.value(name).toMap())}});
    QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)));
    showMessage(QString());
}

void StyleClassEditorDialog::onExportFile()
{
    commitCurrentClass();
    const QList<ResourceEntry> entries = existingResources(ResourceKind::StyleClasses, classesAsProject(m_classes));
    if (entries.isEmpty()) {
        showMessage(tr("There are no classes to export."));
        return;
    }
    ui::askForFile(this, ui::FileAsk::SaveFile, tr("Export style classes"), QStringLiteral("styleClasses.json"),
                   tr("JSON (*.json)"), QStringLiteral("styleClassExportPicker"),
                   [this](const QString &chosen) { exportTo(chosen); });
}

void StyleClassEditorDialog::exportTo(const QString &chosen)
{
    // An import may have come in while the place was asked: what is written is what the dialog holds now.
    const QList<ResourceEntry> entries = existingResources(ResourceKind::StyleClasses, classesAsProject(m_classes));
    if (entries.isEmpty()) {
        showMessage(tr("There are no classes to export."));
        return;
    }
    // The chosen place may be slow to take the file: written on a worker, whole even if the dialog closes first.
    const QString path = withJsonSuffix(chosen);
    const QJsonObject document = exportDocument(ResourceKind::StyleClasses, entries);
    runOffThread<JsonFileWrite>(this, "writing the style class export",
                                [path, document] { return writeJsonFile(path, document); },
                                [this](const JsonFileWrite &written) { showMessage(written.ok ? QString() : written.error); },
                                [path](const QString &why) { return failedJsonFileWrite(path, why); });
}

// What an import brings: the checked entries, or the refusal to show.
struct StyleClassImport {
    QList<ImportEntry> entries;
    QString refusal;
};

namespace {

StyleClassImport checkStyleClassImport(const QString &text, const QString &source)
{
    const ImportParseResult parsed = parseResourceImport(text, ResourceKind::StyleClasses, source);
    if (!parsed.ok)
        return {{}, parsed.error};
    const QString problem = importEntryProblems(ResourceKind::StyleClasses, parsed.entries);
    if (!problem.isEmpty())
        return {{},
                QCoreApplication::translate("ostrel::tessan::StyleClassEditorDialog",
                                            "Nothing was imported — the %1 failed validation:\n\n%2")
                    .arg(source, problem)};
    return {parsed.entries, {}};
}

} // namespace

void StyleClassEditorDialog::importClasses(bool fromFile)
{
    const QString title = fromFile ? tr("Import style classes") : tr("Paste style classes");
    PendingImport pending{fromFile, title, {}, {}};
    if (fromFile) {
        // Asked without waiting; the file takes its place in the queue once it is chosen.
        ui::askForFile(this, ui::FileAsk::OpenFile, title, QString(), tr("JSON (*.json)"),
                       QStringLiteral("styleClassImportPicker"), [this, pending](const QString &path) {
                           PendingImport chosen = pending;
                           chosen.pathOrText = path;
                           queueImport(chosen);
                       });
        return;
    } else {
        // Only the clipboard is read here; its text, up to past 20 MB, is measured and parsed on the worker.
        // What is over the limit by its length alone is refused without being kept.
        const QString text = QApplication::clipboard()->text();
        if (text.size() > kGatewaySaveByteLimit)
            pending.refusal = clipboardImportSizeProblem(text);
        else
            pending.pathOrText = text;
        // Pressed again while it is on its way: another copy of the clipboard would only wait in the queue.
        if (pasteOnItsWay(pending))
            return;
    }
    queueImport(pending);
}

void StyleClassEditorDialog::queueImport(const PendingImport &pending)
{
    m_imports.enqueue(pending);
    if (!m_importReading)
        readNextImport();
    else
        showImportsReading();
}

bool StyleClassEditorDialog::pasteOnItsWay(const PendingImport &paste) const
{
    const auto same = [&paste](const PendingImport &other) {
        return !other.fromFile && other.refusal == paste.refusal && other.pathOrText == paste.pathOrText;
    };
    return (m_importReading && !m_readingFile && same(m_readingPaste))
           || std::any_of(m_imports.cbegin(), m_imports.cend(), same);
}

void StyleClassEditorDialog::readNextImport()
{
    if (m_imports.isEmpty())
        return;
    // One at a time: a paste asked for after an import file never lands before it, nor between its questions.
    const PendingImport next = m_imports.dequeue();
    m_importReading = true;
    m_readingFile = next.fromFile;
    m_readingPaste = next.fromFile ? PendingImport{} : next;
    showImportsReading();
    if (!next.refusal.isEmpty()) {
        // Nothing to read: refused in turn, on a later pass of the event loop like a read.
        QPointer<StyleClassEditorDialog> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, title = next.title, refusal = next.refusal] {
                if (!self)
                    return;
                self->m_importReading = false;
                self->m_readingPaste = {};
                self->showImportsReading();
                self->applyImport(title, StyleClassImport{{}, refusal}, [self] {
                    if (self)
                        self->readNextImport();
                });
            },
            Qt::QueuedConnection);
        return;
    }
    runOffThread<StyleClassImport>(
        this, "reading style classes to import",
        [next] {
            if (!next.fromFile) {
                if (const QString tooLarge = clipboardImportSizeProblem(next.pathOrText); !tooLarge.isEmpty())
                    return StyleClassImport{{}, tooLarge};
                return checkStyleClassImport(next.pathOrText, QStringLiteral("clipboard"));
            }
            // The file may be large or slow to open (a share, a pipe).
            const ImportFileRead read = readImportFile(next.pathOrText, kImportByteLimit);
            if (!read.ok)
                return StyleClassImport{{}, read.error};
            return checkStyleClassImport(read.text, QFileInfo(next.pathOrText).fileName());
        },
        [this, title = next.title](const StyleClassImport &check) {
            m_importReading = false;
            m_readingPaste = {};
            showImportsReading();
            applyImport(title, check, [this] { readNextImport(); });
        },
        // Refused like any import that cannot be read, and Save comes back.
        [source = next.fromFile ? QFileInfo(next.pathOrText).fileName() : QStringLiteral("clipboard")](
            const QString &why) {
            return StyleClassImport{{}, tr("Nothing was imported — the %1 could not be read: %2").arg(source, why)};
        });
}

void StyleClassEditorDialog::applyImport(const QString &title, const StyleClassImport &check, std::function<void()> done)
{
    if (!check.refusal.isEmpty()) {
        // The refusals quote what the file or the clipboard held: shown as text, never as markup, and cut.
        // The next import waits until it is closed, so their boxes come one after another.
        ui::openMessage(this, QMessageBox::Warning, title, kestornet::shownReplyText(check.refusal),
                        QStringLiteral("styleClassImportRefusedBox"), QMessageBox::Ok, QMessageBox::NoButton,
                        [done = std::move(done)](QMessageBox::StandardButton) { done(); });
        return;
    }
    commitCurrentClass();
    const QStringList collisions = collidingNames(check.entries, m_classes.keys());
    if (collisions.isEmpty()) {
        mergeImport(check.entries, false);
        done();
        return;
    }
    auto *ask = new QMessageBox(QMessageBox::Question, tr("Style classes already exist"),
                                tr("%1 of the imported classes already exist:\n\n%2\n\nOverwrite replaces each one's properties with "
                                   "the imported ones. Nothing is saved until you press Save.")
                                    .arg(collisions.size())
                                    .arg(kestornet::shownReplyText(collisions.join(QLatin1Char('\n')))),
                                QMessageBox::NoButton, this);
    ask->setObjectName(QStringLiteral("styleClassCollisionBox"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    // The names are the file's or the clipboard's.
    ask->setTextFormat(Qt::PlainText);
    QPushButton *overwrite = ask->addButton(tr("Overwrite"), QMessageBox::DestructiveRole);
    QPushButton *skip = ask->addButton(tr("Skip existing"), QMessageBox::ActionRole);
    ask->addButton(QMessageBox::Cancel);
    ask->setDefaultButton(QMessageBox::Cancel);
    // Asked without waiting; the classes are merged as they are when it is answered.
    connect(ask, &QMessageBox::finished, this, [this, ask, overwrite, skip, entries = check.entries, done = std::move(done)](int) {
        QAbstractButton *clicked = ask->clickedButton();
        if (clicked == overwrite || clicked == skip) {
            commitCurrentClass();
            mergeImport(entries, clicked == skip);
        }
        done();
    });
    ask->open();
}

void StyleClassEditorDialog::mergeImport(const QList<resourceportability::ImportEntry> &entries, bool skipExisting)
{
    const MergeOutcome merged = mergeImportedResources(ResourceKind::StyleClasses, classesAsProject(m_classes), entries, skipExisting);
    m_classes = merged.value.toObject().toVariantMap();
    m_currentClass.clear();
    reloadClassList(entries.first().name);
    showMessage(QString());
    const ImportOutcome outcome{merged.added, merged.replaced, merged.skipped, int(merged.idNotes.size())};
    showSuccess(importSummaryText(ResourceKind::StyleClasses, outcome) + tr(" Press Save to keep it."));
}

} // namespace ostrel::tessan

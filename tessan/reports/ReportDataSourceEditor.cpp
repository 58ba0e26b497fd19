/*
 * Edits the definition of one data source, switching between a text field, a named-query list, a
 * tag picker and a tag-history form as the kind changes. For every kind but namedQuery the text
 * field holds the definition, even while it is hidden. The history form is a view on that text:
 * loadForm parses it into the form's fields, and storeForm writes the fields back as JSON. That
 * write changes the field's text, which emits edited. Code that fills widgets blocks their
 * signals, so that loading is not taken for a user's edit.
 */
#include "reports/ReportDataSourceEditor.h"

#include "reports/ReportEditorRules.h"

#include "ui/tags/TagBindingDialog.h"
#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

namespace ostrel::tessan {

namespace {

// Refills a parameter choice: "(none)", then the names; the value selected before stays
// selected, as an extra entry when it is no longer a name.
void refillParameterChoice(QComboBox *choice, const QStringList &names, const QString &keep)
{
    // Clearing and refilling moves the current index, and each move would otherwise run storeForm
    // with a half-filled choice.
    const QSignalBlocker blocker(choice);
    choice->clear();
    // The shown text is translated, so the item data carries the meaning: an empty string stands
    // for no parameter.
    choice->addItem(QObject::tr("(none)"), QString());
    for (const QString &name : names)
        choice->addItem(name, name);
    if (keep.isEmpty()) {
        choice->setCurrentIndex(0);
        return;
    }
    // With names "from" and "to" and a kept "begin", findData gives -1; "begin" is appended after
    // "(none)" and the two names, and index 3 is selected.
    int index = choice->findData(keep);
    if (index < 0) {
        choice->addItem(keep, keep);
        index = choice->count() - 1;
    }
    choice->setCurrentIndex(index);
}

} // namespace

ReportDataSourceEditor::ReportDataSourceEditor(QComboBox *kind, const QString &definition, const QStringList &namedQueries,
                                               Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_hooks(std::move(hooks))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("dsDefinitionEdit"));
    // An SQL or an expression has no bound length; lifted before the stored text is set.
    ui::takeTextsWhole(m_edit);
    m_edit->setText(definition);
    layout->addWidget(m_edit, 1);
    m_namedQuery = new QComboBox(this);
    m_namedQuery->setObjectName(QStringLiteral("dsDefinitionCombo"));
    layout->addWidget(m_namedQuery, 1);
    m_browse = ui::iconButton(QStringLiteral("more_horiz"), tr("Browse tags"), this);
    m_browse->setObjectName(QStringLiteral("dsBrowseTags"));
    layout->addWidget(m_browse);

    // Runs after the definition is in the text field, because the still empty list takes its first
    // selection from there.
    setNamedQueries(namedQueries);

    // Connected after the first fill, so construction does not announce the stored text as an
    // edit.
    connect(m_edit, &QLineEdit::textChanged, this, &ReportDataSourceEditor::edited);
    connect(m_namedQuery, &QComboBox::currentTextChanged, this, &ReportDataSourceEditor::edited);
    connect(m_browse, &QPushButton::clicked, this, [this] { browseInto(m_edit, false); });
    if (m_kind)
        applyKind();
}

// Called once, from applyKind. The fields are filled with their starting values before the
// connections at the end are made, so building the form stores nothing.
void ReportDataSourceEditor::buildForm()
{
    // Built the first time the row is a tag-history one: most rows never show it.
    m_form = new QWidget(this);
    m_form->setObjectName(QStringLiteral("dsTagHistoryForm"));
    auto *grid = new QGridLayout(m_form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    grid->addWidget(ui::hint(tr("Tags"), m_form), 0, 0, Qt::AlignTop);
    auto *tagsBox = new QWidget(m_form);
    auto *tagsLayout = new QVBoxLayout(tagsBox);
    tagsLayout->setContentsMargins(0, 0, 0, 0);
    tagsLayout->setSpacing(2);
    m_tags = new QListWidget(tagsBox);
    m_tags->setObjectName(QStringLiteral("dsTagHistoryTags"));
    m_tags->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tags->setMaximumHeight(90);
    tagsLayout->addWidget(m_tags);
    auto *pathRow = new QHBoxLayout;
    pathRow->setSpacing(2);
    m_path = new QLineEdit(tagsBox);
    m_path->setObjectName(QStringLiteral("dsTagHistoryPath"));
    m_path->setPlaceholderText(QStringLiteral("[PROVIDER]Folder/TagName"));
    m_path->setClearButtonEnabled(true);
    m_historyBrowse = ui::iconButton(QStringLiteral("more_horiz"), tr("Browse tags"), tagsBox);
    QPushButton *historyBrowse = m_historyBrowse;
    historyBrowse->setObjectName(QStringLiteral("dsTagHistoryBrowse"));
    m_add = ui::secondaryButton(tr("Add tag"), tagsBox);
    m_add->setObjectName(QStringLiteral("dsTagHistoryAdd"));
    m_add->setEnabled(false);
    m_remove = ui::secondaryButton(tr("Remove tag"), tagsBox);
    m_remove->setObjectName(QStringLiteral("dsTagHistoryRemove"));
    m_remove->setEnabled(false);
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(historyBrowse);
    tagsLayout->addLayout(pathRow);
    // The commands on a line of their own: beside the path they leave it no room on a narrow cell.
    auto *tagCommands = new QHBoxLayout;
    tagCommands->setSpacing(2);
    tagCommands->addWidget(m_add);
    tagCommands->addWidget(m_remove);
    tagCommands->addStretch(1);
    tagsLayout->addLayout(tagCommands);
    grid->addWidget(tagsBox, 0, 1);

    grid->addWidget(ui::hint(tr("Interval"), m_form), 1, 0);
    auto *intervalRow = new QHBoxLayout;
    m_interval = new QLineEdit(QStringLiteral("1h"), m_form);
    m_interval->setObjectName(QStringLiteral("dsTagHistoryInterval"));
    m_interval->setToolTip(tr("Bucket width: a whole number plus s, m, h or d (30s, 5m, 1h, 1d)."));
    // The pattern also lets unfinished text such as "15" or an empty field through;
    // isValidHistoryInterval decides what may be stored. This matters for the restore below, since
    // a line edit with a validator emits editingFinished only for text the validator accepts.
    m_interval->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}[smhd]?")), m_interval));
    m_intervalHint = new QLabel(m_form);
    m_intervalHint->setObjectName(QStringLiteral("dsTagHistoryIntervalHint"));
    ui::setRole(m_intervalHint, "hint");
    intervalRow->addWidget(m_interval);
    intervalRow->addWidget(m_intervalHint, 1);
    grid->addLayout(intervalRow, 1, 1);

    grid->addWidget(ui::hint(tr("Aggregate"), m_form), 2, 0);
    m_aggregate = new QComboBox(m_form);
    m_aggregate->setObjectName(QStringLiteral("dsTagHistoryAggregate"));
    m_aggregate->addItems(historyAggregates());
    grid->addWidget(m_aggregate, 2, 1);
    grid->addWidget(ui::hint(tr("Start parameter"), m_form), 3, 0);
    m_start = new QComboBox(m_form);
    m_start->setObjectName(QStringLiteral("dsTagHistoryStart"));
    m_start->setToolTip(tr("Report parameter that holds the ISO start time."));
    grid->addWidget(m_start, 3, 1);
    grid->addWidget(ui::hint(tr("End parameter"), m_form), 4, 0);
    m_end = new QComboBox(m_form);
    m_end->setObjectName(QStringLiteral("dsTagHistoryEnd"));
    m_end->setToolTip(tr("Report parameter that holds the ISO end time."));
    grid->addWidget(m_end, 4, 1);
    m_unreadable = ui::hint(tr("The saved definition could not be read. Editing here replaces it."), m_form);
    m_unreadable->setObjectName(QStringLiteral("dsTagHistoryUnreadable"));
    ui::setState(m_unreadable, "warning");
    m_unreadable->hide();
    grid->addWidget(m_unreadable, 5, 0, 1, 2);
    // The constructor installed a QHBoxLayout; the cast is needed because only a box layout takes
    // a stretch factor.
    static_cast<QHBoxLayout *>(layout())->addWidget(m_form, 1);

    connect(m_path, &QLineEdit::textChanged, this, [this](const QString &text) { m_add->setEnabled(!text.trimmed().isEmpty()); });
    connect(m_add, &QPushButton::clicked, this, [this] { addTagPath(m_path->text()); });
    connect(m_path, &QLineEdit::returnPressed, this, [this] { addTagPath(m_path->text()); });
    connect(historyBrowse, &QPushButton::clicked, this, [this] { browseInto(m_path, true); });
    connect(m_tags, &QListWidget::itemSelectionChanged, this,
            [this] { m_remove->setEnabled(!m_tags->selectedItems().isEmpty()); });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // Deleting a list item also takes it out of its widget. selectedItems returns a list of
        // its own, so the loop is not disturbed.
        qDeleteAll(m_tags->selectedItems());
        storeForm();
    });
    // Delete takes the selected tags away as Remove tag does; Return in the path adds one.
    runOnDelete(m_tags, [this](const QModelIndex &) {
        if (m_remove->isEnabled())
            m_remove->click();
    });
    // Stores only at a complete interval. Typing "15m" into an empty field shows the hint at "1"
    // and "15", then remembers and stores "15m".
    connect(m_interval, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (isValidHistoryInterval(text)) {
            m_lastInterval = text;
            m_intervalHint->clear();
            ui::setState(m_intervalHint, nullptr);
            storeForm();
        } else {
            m_intervalHint->setText(tr("Use a whole number plus s, m, h or d (30s, 5m, 1h, 1d)."));
            ui::setState(m_intervalHint, "error");
        }
    });
    // Leaving the field with unfinished text puts the last valid interval back. The definition
    // already holds that interval or needs no change, so signals are blocked and the hint is
    // cleared by hand.
    connect(m_interval, &QLineEdit::editingFinished, this, [this] {
        if (isValidHistoryInterval(m_interval->text()))
            return;
        const QSignalBlocker blocker(m_interval);
        m_interval->setText(m_lastInterval);
        m_intervalHint->clear();
        ui::setState(m_intervalHint, nullptr);
    });
    for (QComboBox *choice : {m_aggregate, m_start, m_end})
        connect(choice, &QComboBox::currentIndexChanged, this, &ReportDataSourceEditor::storeForm);
}

bool ReportDataSourceEditor::populating() const
{
    // The hook is optional, and calling an empty std::function would throw; without one the editor
    // counts as not populating.
    return m_hooks.populating && m_hooks.populating();
}

QString ReportDataSourceEditor::kind() const
{
    return m_kind ? m_kind->currentText() : QStringLiteral("tag");
}

// A named query is read from its list, not from the text field, which may still hold the text of
// another kind. For tag history the text field holds the JSON storeForm last wrote, or the text as
// it was loaded.
QString ReportDataSourceEditor::definition() const
{
    return kind() == QLatin1String("namedQuery") ? m_namedQuery->currentText() : m_edit->text();
}

// Asks isHidden and not isVisible, so the answer follows the row's kind even while the window
// around the editor is not on screen.
bool ReportDataSourceEditor::historyFormVisible() const
{
    return m_form && !m_form->isHidden();
}

// The order of the list is the order of the stops. The form's fields are null until buildForm has
// run, so they join only once the form exists.
QList<QWidget *> ReportDataSourceEditor::keyStops(const QWidget *at) const
{
    QList<QWidget *> all{m_edit, m_namedQuery, m_browse};
    if (m_form)
        all << QList<QWidget *>{m_tags, m_path, m_historyBrowse, m_add, m_remove, m_interval, m_aggregate, m_start, m_end};
    QList<QWidget *> stops;
    // isVisibleTo(this) ignores whether the editor itself is shown, but leaves out fields inside a
    // hidden form.
    for (QWidget *widget : std::as_const(all))
        if (widget == at || (widget->isVisibleTo(this) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)))
            stops << widget;
    return stops;
}

bool ReportDataSourceEditor::holdsUnstoredInput() const
{
    return m_form && (!m_path->text().isEmpty() || !isValidHistoryInterval(m_interval->text()));
}

// Selects without emitting edited. An empty name that is not in the list leaves the selection as
// it is.
void ReportDataSourceEditor::setNamedQueryChoice(const QString &name)
{
    const QSignalBlocker blocker(m_namedQuery);
    int index = m_namedQuery->findText(name);
    if (index < 0 && !name.isEmpty()) {
        m_namedQuery->addItem(name);
        index = m_namedQuery->count() - 1;
    }
    if (index >= 0)
        m_namedQuery->setCurrentIndex(index);
}

void ReportDataSourceEditor::setNamedQueries(const QStringList &names)
{
    // The list's own selection wins once it has entries; before that the stored text is the only
    // source of the name.
    const QString keep = m_namedQuery->count() > 0 ? m_namedQuery->currentText() : m_edit->text();
    const QSignalBlocker blocker(m_namedQuery);
    m_namedQuery->clear();
    m_namedQuery->addItems(names);
    int index = m_namedQuery->findText(keep);
    // Only a named-query row may add the missing name. For other kinds the kept text can be an
    // SQL, an expression or JSON, which must not appear as a query. Example: "Daily" kept against
    // a new list of just "Shift" is appended and selected at index 1.
    if (index < 0 && kind() == QLatin1String("namedQuery") && !keep.isEmpty()) {
        m_namedQuery->addItem(keep);
        index = m_namedQuery->count() - 1;
    }
    m_namedQuery->setCurrentIndex(index >= 0 ? index : (names.isEmpty() ? -1 : 0));
}

// Can be called again at each change of kind. It leaves the text field's content alone, so
// switching to tag history and back does not by itself rewrite the definition.
void ReportDataSourceEditor::applyKind()
{
    const QString k = kind();
    const bool named = k == QLatin1String("namedQuery");
    const bool history = k == QLatin1String("tagHistory");
    m_edit->setVisible(!named && !history);
    m_namedQuery->setVisible(named);
    m_browse->setVisible(k == QLatin1String("tag"));
    if (history && !m_form)
        buildForm();
    if (m_form)
        m_form->setVisible(history);
    if (history) {
        // The names go in first, so loadForm can find the stored parameters among them and adds
        // only those that are missing.
        if (m_hooks.parameterNames)
            refreshParameterChoices(m_hooks.parameterNames());
        loadForm();
    }
    if (k == QLatin1String("script")) {
        m_edit->setPlaceholderText(QStringLiteral("projectScriptName"));
        m_edit->setToolTip(tr("Name of a project-resident script (Project Scripts) whose Python sets module-level `result` "
                              "to a list of row dicts. The script body is resolved server-side by Kestor at render time "
                              "-- never sent from Tessan."));
    } else {
        // The same field serves the other kinds, so the script texts have to be taken off again.
        m_edit->setPlaceholderText(QString());
        m_edit->setToolTip(QString());
    }
}

void ReportDataSourceEditor::refreshParameterChoices(const QStringList &names)
{
    // Without its form the row has no choices yet; they are filled when the form is made.
    if (!m_form)
        return;
    refillParameterChoice(m_start, names, m_start->currentData().toString());
    refillParameterChoice(m_end, names, m_end->currentData().toString());
}

void ReportDataSourceEditor::loadForm()
{
    if (!m_form)
        return;
    const TagHistoryDefinition definition = parseTagHistoryDefinition(m_edit->text());
    // Without these blockers the first field set would run storeForm and overwrite the text being
    // loaded with a mix of old and new values, including a text that could not be read.
    const QSignalBlocker tags(m_tags), interval(m_interval), aggregate(m_aggregate), start(m_start), end(m_end);
    m_tags->clear();
    m_tags->addItems(definition.tags);
    m_interval->setText(definition.interval);
    const bool valid = isValidHistoryInterval(definition.interval);
    // The blocked textChanged handler cannot update the remembered interval, so it is set here. An
    // invalid stored interval stays visible with its hint, while "1h" is what the next store will
    // write.
    m_lastInterval = valid ? definition.interval : QStringLiteral("1h");
    if (valid) {
        m_intervalHint->clear();
        ui::setState(m_intervalHint, nullptr);
    } else {
        m_intervalHint->setText(tr("Not a valid interval -- use 30s, 5m, 1h or 1d."));
        ui::setState(m_intervalHint, "error");
    }
    // The gateway reads the aggregate in any letter case ("MAX" is max).
    const int aggregateIndex = m_aggregate->findText(definition.aggregate, Qt::MatchFixedString);
    // An aggregate that is not in the list shows the first entry; the stored text keeps its own
    // until the form is next stored.
    m_aggregate->setCurrentIndex(aggregateIndex >= 0 ? aggregateIndex : 0);
    for (const auto &[choice, wanted] : {std::pair{m_start, definition.startParam}, std::pair{m_end, definition.endParam}}) {
        // The choices are still empty here when there is no parameterNames hook. Index 0 must be
        // "(none)" for the line below to hold.
        if (choice->count() == 0)
            choice->addItem(tr("(none)"), QString());
        int index = wanted.isEmpty() ? 0 : choice->findData(wanted);
        if (index < 0) {
            choice->addItem(wanted, wanted);
            index = choice->count() - 1;
        }
        choice->setCurrentIndex(index);
    }
    m_unreadable->setVisible(!definition.readable);
}

// Writes the whole form, not just the field that changed, so every field must hold its loaded
// value before this runs.
void ReportDataSourceEditor::storeForm()
{
    if (populating() || !m_form)
        return;
    // Another field can change while the interval is unfinished. With "15" typed over "5m",
    // picking an aggregate stores "5m" and puts it back in the field, so the form shows what was
    // stored.
    if (!isValidHistoryInterval(m_interval->text())) {
        const QSignalBlocker blocker(m_interval);
        m_interval->setText(m_lastInterval);
        m_intervalHint->clear();
        ui::setState(m_intervalHint, nullptr);
    }
    TagHistoryDefinition definition;
    for (int i = 0; i < m_tags->count(); ++i)
        definition.tags << m_tags->item(i)->text();
    definition.interval = m_lastInterval;
    definition.aggregate = m_aggregate->currentText();
    definition.startParam = m_start->currentData().toString();
    definition.endParam = m_end->currentData().toString();
    m_unreadable->hide();
    // The text field emits textChanged, and through it edited, only when the JSON differs from its
    // present text; storing an unchanged form announces nothing.
    m_edit->setText(tagHistoryDefinitionToJson(definition));
}

void ReportDataSourceEditor::addTagPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return;
    // The comparison is exact, so paths differing only in letter case are two entries. A duplicate
    // is not added, but the path field is still cleared.
    if (m_tags->findItems(trimmed, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
        m_tags->addItem(trimmed);
    m_path->clear();
    storeForm();
}

// Opens the picker and returns at once; the choice arrives later through accepted. The client may
// be null and is passed on as it is.
void ReportDataSourceEditor::browseInto(QLineEdit *target, bool addToList)
{
    KestorTagClient *client = m_hooks.tagClient ? m_hooks.tagClient() : nullptr;
    // Not waited for: a reload while it is up rebuilds the table, and this editor goes with its
    // row, taking the picker and its answer with it.
    auto *dialog = new TagBindingDialog(client, target->text().trimmed(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on closing and the target may go before the answer comes, so both
    // are held by QPointer and tested before use.
    const QPointer<TagBindingDialog> picker(dialog);
    const QPointer<QLineEdit> into(target);
    connect(dialog, &QDialog::accepted, this, [this, picker, into, addToList] {
        const QString picked = picker ? picker->selectedPath() : QString();
        if (picked.isEmpty() || !into)
            return;
        // A path for the list goes through addTagPath, which trims it, skips duplicates and stores
        // the form. Otherwise setText replaces the definition, and its textChanged emits edited.
        if (addToList)
            addTagPath(picked);
        else
            into->setText(picked);
    });
    dialog->open();
}

} // namespace ostrel::tessan

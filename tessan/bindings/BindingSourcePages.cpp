// The binding manager's Expression, Script, Query and History pages.
#include "bindings/BindingManagerPrivate.h"

#include "bindings/BindingTexts.h"
#include "bindings/ComponentPropertyPickerDialog.h"
#include "bindings/ExpressionFunctionCatalog.h"
#include "editor/CodeEditorPanel.h"
#include "ui/tags/TagBindingDialog.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QUuid>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Item roles on the query combo. Qt::UserRole itself is taken by the query name, which addItem
// stores there, so these start one past it. This one marks an entry that selectQueryByName added
// for a stored query that is not among the offered ones.
constexpr int kKeptRole = Qt::UserRole + 1;
// Read only where kKeptRole is true: it picks which of the two warnings updateQueryWarning shows,
// true for an update query and false for a name the project does not define.
constexpr int kUpdateQueryRole = Qt::UserRole + 2;
// Limit for a parameter's name and, separately, for its type. With 80 of each, a label can still
// carry 160 characters plus its punctuation.
constexpr qsizetype kShownParamNameChars = 80;

// Asks the font database first, because QFont accepts a family that is not installed and quietly
// substitutes another, which may not be fixed-width. The system's fixed font is the fallback, and
// both get the theme's small text size in pixels.
QFont sourceCodeFont()
{
    QFont font = QFontDatabase::families().contains(QStringLiteral("Geist Mono")) ? QFont(QStringLiteral("Geist Mono"))
                                                                                   : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(typeScale(TextStyle::Sm).pixelSize);
    return font;
}

// Shared by the Expression and Script pages. It builds only the bare text field; the pages pass it
// through editor::wrapCodeEditor and keep the pointer returned here for reading and loading text.
QPlainTextEdit *codeEditor(QWidget *parent, const QString &objectName, const QString &placeholder)
{
    auto *editor = new QPlainTextEdit(parent);
    editor->setObjectName(objectName);
    editor->setFont(sourceCodeFont());
    // Must follow setFont, since the metrics are read from the editor's own font. The tab distance
    // is in pixels, so four columns are four times the width of a space: at 7.2 pixels a space,
    // 28.8. QFontMetricsF keeps the fraction, so tabs stay in line with typed spaces.
    editor->setTabStopDistance(4 * QFontMetricsF(editor->font()).horizontalAdvance(QLatin1Char(' ')));
    ui::setRole(editor, "code");
    editor->setPlaceholderText(placeholder);
    return editor;
}

// Interval in whole seconds from 0 to 86400, which is one day. QSpinBox shows its special value
// text at the minimum, so 0 reads as the caller's "off" wording instead of "0 s". setValue clamps:
// a stored 100000 loads as 86400, a negative rate loads as 0, and an absent one converts to 0 too.
QSpinBox *pollSpin(QWidget *parent, const QString &objectName, const QString &off, const QString &toolTip)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(objectName);
    spin->setRange(0, 86400);
    spin->setSuffix(QStringLiteral(" s"));
    spin->setSpecialValueText(off);
    spin->setToolTip(toolTip);
    return spin;
}

// Wraps by default so that long explanations do not widen the page. The short captions in the
// history form turn wrapping off again after the call.
QLabel *hintLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    ui::setRole(label, "hint");
    return label;
}

// Keeps the stored id only if the stored binding has the asked type and its id is not empty;
// otherwise makes a new UUID without braces. For a stored tagHistory binding with id "h1", asking
// for "tagHistory" gives "h1" while asking for "namedQuery" gives a fresh id, so one binding's
// identity does not pass to another type.
QString idFor(const QVariantMap &stored, const char *type)
{
    const QString id = stored.value(QStringLiteral("id")).toString();
    if (stored.value(QStringLiteral("type")).toString() == QLatin1String(type) && !id.isEmpty())
        return id;
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// Common end of the tag, component and function inserts. insertPlainText writes at the cursor and
// replaces a selection if there is one. It also emits textChanged, so on the Expression page the
// OK button and the preview follow without a further call here. Focus is set because the picker or
// menu had it, and typing should go on after the inserted text.
void BindingManagerDialog::Private::insertIntoEditor(QPlainTextEdit *editor, const QString &text)
{
    editor->insertPlainText(text);
    editor->setFocus();
}

// Opens the tag picker with no path preselected and wraps the chosen path in braces, the form the
// expression page describes for tags: picking [DEFAULT]Pump/Speed inserts {[DEFAULT]Pump/Speed}.
// An empty pick inserts nothing, so no bare {} ends up in the text.
void BindingManagerDialog::Private::insertTagReference(QPlainTextEdit *editor)
{
    // Not waited for: a child of the manager, gone with it, and its pick goes into the field
    // while the field is still there.
    auto *picker = new TagBindingDialog(tagClient, QString(), q);
    // The dialog is not kept in a member: it deletes itself on closing, so the accepted handler
    // reads the selection through a QPointer, which turns null once the dialog is destroyed.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<TagBindingDialog> guard(picker);
    const QPointer<QPlainTextEdit> field(editor);
    QObject::connect(picker, &QDialog::accepted, q, [this, guard, field] {
        const QString path = guard ? guard->selectedPath() : QString();
        if (field && !path.isEmpty())
            insertIntoEditor(field, QStringLiteral("{%1}").arg(path));
    });
    picker->open();
}

// Same flow as insertTagReference, but the picked reference is inserted exactly as the dialog
// returns it, with no braces added here. The components and schemas are those the screen holds
// when the picker opens.
void BindingManagerDialog::Private::insertComponentReference(QPlainTextEdit *editor)
{
    bool cut = false;
    // componentsInTreeOrder sets cut when it leaves components out. The picker is then told how
    // many it did receive, so that the user does not take a partial list for the whole screen.
    const QVariantList listed = componentsInTreeOrder(screen.components, &cut);
    auto *picker = new ComponentPropertyPickerDialog(listed, q, screen.schemas);
    if (cut)
        picker->noteListCut(listed.size());
    picker->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<ComponentPropertyPickerDialog> guard(picker);
    const QPointer<QPlainTextEdit> field(editor);
    QObject::connect(picker, &QDialog::accepted, q, [this, guard, field] {
        const QString reference = guard ? guard->selectedReference() : QString();
        if (field && !reference.isEmpty())
            insertIntoEditor(field, reference);
    });
    picker->open();
}

// Opens the function menu directly under the button. The editor is passed separately from the
// button so that the text goes to the field the button belongs to, and the QPointer makes a late
// choice do nothing once that field is gone.
void BindingManagerDialog::Private::showFunctionMenu(QPlainTextEdit *editor, QWidget *button)
{
    // Popped up without waiting: a transform's card, and its editor, may be rebuilt away while it is up.
    auto *menu = new QMenu(q);
    menu->setObjectName(QStringLiteral("bindingFunctionMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<QPlainTextEdit> field(editor);
    populateFunctionMenu(menu, q, [this, field](const QString &text) {
        if (field)
            insertIntoEditor(field, text);
    });
    // popup expects global coordinates, so the button's bottom left corner is mapped from its own.
    // Unlike exec, it returns at once; the menu lives on and deletes itself on closing.
    menu->popup(button->mapToGlobal(button->rect().bottomLeft()));
}

// Pairs keys with buttons by position: Ctrl+Shift+T presses the first, Ctrl+Shift+P the second and
// Ctrl+Shift+F the third. The caller must therefore pass them in the order tag, property,
// function. A shorter list gets only its own keys, and buttons after the third get none.
void BindingManagerDialog::Private::addInsertKeys(QPlainTextEdit *editor, const QList<QPushButton *> &inserts)
{
    // The insert buttons take no focus: while the editor has it, these keys press them.
    const QKeySequence keys[] = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
                                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)};
    for (qsizetype i = 0; i < inserts.size() && i < 3; ++i) {
        auto *shortcut = new QShortcut(keys[i], editor);
        // Limits the key to this editor and its children having focus. With the default
        // window-wide context, a second editor in the same window that registers the same keys
        // would make them ambiguous, and Qt would then press neither button.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, inserts.at(i), &QPushButton::click);
    }
}

void BindingManagerDialog::Private::addBrowseKey(QLineEdit *field, QPushButton *browse, const QString &toolTip)
{
    // "Browse…" takes no focus: Ctrl+B in the path field presses it.
    browse->setToolTip(toolTip);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), field);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, browse, &QPushButton::click);
}

// Builds the page, loads the stored expression and only then connects the editor, so that loading
// does not run the OK check and the preview. The three insert buttons sit in a column beside the
// editor.
void BindingManagerDialog::Private::setupExpressionPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("bindingExpressionPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    QLabel *intro = hintLabel(tr("Write an expression to compute the bound value. Reference tags with "
                                 "<b>{[DEFAULT]Path/To/Tag}</b> or <b>tag(\"path\")</b>, and component properties with "
                                 "<b>{ComponentName.propName}</b>."),
                              page);
    intro->setTextFormat(Qt::RichText);
    layout->addWidget(intro);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    expressionEdit = codeEditor(page, QStringLiteral("bindingExpressionEdit"),
                                QStringLiteral("e.g.\n{[DEFAULT]Pump/Speed} * 60\n\nconcat(toString({[DEFAULT]Level}), \" "
                                               "PSI\")\n\nclampVal({[DEFAULT]Temp}, 0, 100)"));
    expressionEdit->setMinimumHeight(120);
    row->addWidget(editor::wrapCodeEditor(expressionEdit, editor::CodeLanguage::Expression, tr("Expression"), page), 1);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(4);
    // The order of this table is relied on below: addInsertKeys assigns its keys by position, and
    // made.at(0), made.at(1) and made.at(2) are wired to the tag, property and function inserts.
    // Moving a row means changing those too.
    const struct {
        const char *icon;
        const char *toolTip;
        const char *name;
    } actions[] = {{":/icons/tag.svg", QT_TR_NOOP("Open the tag browser and insert a tag reference at the cursor"),
                    "bindingInsertTag"},
                   {":/icons/expression-component-prop.svg",
                    QT_TR_NOOP("Pick a component property and insert a {Name.prop} reference"), "bindingInsertProperty"},
                   {":/icons/expression-functions.svg", QT_TR_NOOP("Browse and insert built-in expression functions"),
                    "bindingInsertFunction"}};
    QList<QPushButton *> made;
    for (const auto &action : actions) {
        auto *button = new QPushButton(page);
        button->setObjectName(QString::fromLatin1(action.name));
        ui::setVariant(button, "icon");
        // Without focus of its own, a click leaves the editor focused. It also keeps the buttons
        // out of the Tab order, which is why addInsertKeys gives them shortcuts.
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedSize(34, 28);
        // QIcon takes ownership of the engine, so it is not deleted here. The engine is given the
        // tone rather than a finished picture, so the colour comes from the theme.
        button->setIcon(QIcon(new ThemedSvgIconEngine(QString::fromLatin1(action.icon), int(IconTone::Primary))));
        button->setIconSize(QSize(16, 16));
        button->setToolTip(tr(action.toolTip));
        // The button shows only an icon, so a screen reader has no text to announce unless the
        // translated tooltip is also set as its accessible name.
        button->setAccessibleName(tr(action.toolTip));
        buttons->addWidget(button);
        made << button;
    }
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    const QString accent = tokenHex(ColorToken::accent);
    auto *syntax = new QLabel(page);
    syntax->setObjectName(QStringLiteral("bindingExpressionSyntax"));
    syntax->setWordWrap(true);
    syntax->setTextFormat(Qt::RichText);
    ui::setRole(syntax, "code");
    // One arg call fills every %1 with the accent colour. The function reference is appended after
    // it, so a percent sign followed by a digit in the catalog's text is not taken for a place
    // marker.
    syntax->setText(QStringLiteral("<b>Syntax:</b> <span style='color:%1'>{[DEFAULT]Tag/Path}</span> &nbsp;·&nbsp; "
                                   "<span style='color:%1'>tag(\"path\")</span> &nbsp;·&nbsp; <span "
                                   "style='color:%1'>{ComponentName.prop}</span> (the name on the Meta tab) &nbsp;·&nbsp; "
                                   "<span style='color:%1'>{view.params.X}</span> &nbsp;·&nbsp; <span style='color:%1'>cond "
                                   "? a : b</span>, <span style='color:%1'>&amp;&amp; || !</span>, <span "
                                   "style='color:%1'>**</span><br>")
                        .arg(accent)
                    + functionReferenceHtml(expressionFunctionCatalog()));
    layout->addWidget(syntax);
    expressionOutput = addLiveOutputSection(page, layout);
    expressionOutput->setObjectName(QStringLiteral("bindingExpressionOutput"));
    addPageToStack(page);
    // Another stored type leaves the editor empty with its placeholder visible, so that a script
    // or query binding does not show up here as an expression.
    if (storedType() == QLatin1String("expression"))
        expressionEdit->setPlainText(stored.value(QStringLiteral("expression")).toString());

    QObject::connect(expressionEdit, &QPlainTextEdit::textChanged, q, [this] {
        q->updateOkButton();
        refreshExpressionPreview();
    });
    // Needs the complete list of buttons, so it comes after the loop that creates them. The keys
    // go through click(), which means that a key press and a mouse click end in the same clicked
    // handlers below.
    addInsertKeys(expressionEdit, made);
    QObject::connect(made.at(0), &QPushButton::clicked, q, [this] { insertTagReference(expressionEdit); });
    QObject::connect(made.at(1), &QPushButton::clicked, q, [this] { insertComponentReference(expressionEdit); });
    QPushButton *functions = made.at(2);
    QObject::connect(functions, &QPushButton::clicked, q, [this, functions] { showFunctionMenu(expressionEdit, functions); });
}

// Same order as the expression page: build, load the stored values, then connect, so that loading
// does not trigger a preview. The script text is stored under "source", and the poll rate is a
// separate value beside it.
void BindingManagerDialog::Private::setupScriptPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("bindingScriptPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(hintLabel(tr("Write the body of a Python function that returns this property's value (no def "
                                   "needed). Ostrel Kestor runs it - never the browser - when the screen loads, when a tag "
                                   "it reads with ostrel.read_tag(\"...\") changes, and, if set below, on the poll rate."),
                                page));
    // A label above the editor and not part of it: these lines are never in the script's text, and
    // turning text interaction off keeps them from being selected as if they were code.
    auto *templateLabel =
        new QLabel(QStringLiteral("  # Available: ostrel.read_tag, ostrel.log_info (a binding script only reads: no "
                                  "write_tag)\n  # Return your computed value from the script body below."),
                   page);
    templateLabel->setFont(sourceCodeFont());
    templateLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    ui::setRole(templateLabel, "code");
    layout->addWidget(templateLabel);
    scriptEdit = codeEditor(page, QStringLiteral("bindingScriptEdit"),
                            QStringLiteral("Example - type your own:\nreturn \"Level is %s\" % "
                                           "ostrel.read_tag(\"[DEFAULT]Path/To/Tag\")"));
    layout->addWidget(editor::wrapCodeEditor(scriptEdit, editor::CodeLanguage::Python, tr("Script"), page), 1);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Poll rate:"), page));
    scriptPollSpin = pollSpin(page, QStringLiteral("bindingScriptPollSpin"), tr("Off"),
                              tr("Also re-run the script on this interval at runtime. 0 = only when the screen loads or a "
                                 "tag it reads with a literal ostrel.read_tag(\"...\") path changes."));
    row->addWidget(scriptPollSpin);
    row->addStretch(1);
    layout->addLayout(row);
    scriptOutput = addLiveOutputSection(page, layout);
    scriptOutput->setObjectName(QStringLiteral("bindingScriptOutput"));
    addPageToStack(page);
    if (storedType() == QLatin1String("script")) {
        scriptEdit->setPlainText(stored.value(QStringLiteral("source")).toString());
        scriptPollSpin->setValue(stored.value(QStringLiteral("pollRate")).toInt());
    }
    // Only the text is connected. The poll rate sets how often the runtime repeats the script, not
    // what it returns, so changing it does not refresh the preview.
    QObject::connect(scriptEdit, &QPlainTextEdit::textChanged, q, [this] {
        q->updateOkButton();
        refreshScriptPreview();
    });
}

// The order matters. The combo is filled with the offered queries before the stored one is
// selected in it, the parameter rows are built for that selection, and the combo's signal is
// connected last, so none of these steps runs the change handler.
void BindingManagerDialog::Private::setupQueryPage()
{
    // Settled once while the page is built, so a new binding keeps one id however often its query
    // is changed here.
    queryBindingId = idFor(stored, "namedQuery");
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("bindingQueryPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(hintLabel(tr("Bind this property to the result rows of a project Named Query. Kestor executes the "
                                   "query server-side; the bound value is the row array."),
                                page));
    auto *form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(6);
    queryCombo = new QComboBox(page);
    queryCombo->setObjectName(QStringLiteral("bindingQueryCombo"));
    form->addRow(tr("Query:"), queryCombo);
    queryWarning = hintLabel(QString(), page);
    queryWarning->setObjectName(QStringLiteral("bindingQueryWarning"));
    queryWarning->hide();
    form->addRow(queryWarning);
    queryPollSpin = pollSpin(page, QStringLiteral("bindingQueryPollSpin"), tr("Off (run once)"),
                             tr("Re-execute the query on this interval at runtime. 0 = run once on load."));
    form->addRow(tr("Poll rate:"), queryPollSpin);
    layout->addLayout(form);
    auto *parameters = new QLabel(tr("Parameters"), page);
    ui::setRole(parameters, "sectionHeader");
    layout->addWidget(parameters);
    queryParamsForm = new QFormLayout;
    queryParamsForm->setObjectName(QStringLiteral("bindingQueryParamsForm"));
    queryParamsForm->setContentsMargins(0, 0, 0, 0);
    queryParamsForm->setSpacing(6);
    layout->addLayout(queryParamsForm);
    layout->addWidget(ui::hairline(page));
    // Set before addTransformSection receives the list, so the section starts with a callback that
    // can be called and does nothing.
    queryTransforms.changed = [] {};
    addTransformSection(page, layout, queryTransforms);
    queryOutput = addLiveOutputSection(page, layout);
    queryOutput->setObjectName(QStringLiteral("bindingQueryOutput"));
    addPageToStack(page);

    // Tells two empty lists apart. A project with only update queries leaves the combo empty but
    // sets this to true, and the hint then explains why they are not offered instead of claiming
    // that there are none.
    bool anyNamed = false;
    for (const QVariant &entry : namedQueries) {
        const QVariantMap query = entry.toMap();
        const QString name = query.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        anyNamed = true;
        // The name is stored both as text and as data. Lookups go by data, because entries added
        // by selectQueryByName show a longer text. Only the exact type "update" is left out; a
        // query without a type is offered.
        if (query.value(QStringLiteral("queryType")).toString() != QLatin1String("update"))
            queryCombo->addItem(name, name);
    }
    // The hint is put into the parameters form. rebuildQueryParameters returns early while the
    // combo is empty, so its clearing loop does not remove this row.
    if (queryCombo->count() == 0)
        queryParamsForm->addRow(hintLabel(
            anyNamed ? tr("No select queries defined. Update queries (INSERT/UPDATE/DELETE) cannot feed a property binding "
                          "because it would run them on load and on every poll. Run them from a button action or script, "
                          "or add a select query in the Named Queries module of the project browser.")
                     : tr("No named queries defined yet — create one in the Named Queries module of the project browser."),
            page));
    // Selecting may add an entry for a query that is not offered, so even a combo that was empty
    // can hold one item afterwards. The rebuild below then replaces the hint with that query's
    // parameter rows.
    if (storedType() == QLatin1String("namedQuery")) {
        loadTransforms(queryTransforms, stored.value(QStringLiteral("transforms")));
        selectQueryByName(stored.value(QStringLiteral("queryName")).toString());
        queryPollSpin->setValue(stored.value(QStringLiteral("pollRate")).toInt());
    }
    // Called by hand because the combo is not connected yet, and selectQueryByName blocks its
    // signals anyway. Without it the form would have no fields until the user changed the query.
    rebuildQueryParameters();
    // The fields are rebuilt before the preview is refreshed, so that the preview works with the
    // new query's parameters and not with those of the one just left.
    QObject::connect(queryCombo, &QComboBox::currentIndexChanged, q, [this] {
        updateQueryWarning();
        rebuildQueryParameters();
        q->updateOkButton();
        refreshQueryPreview();
    });
}

// Selects a query by its exact name and never drops a name it does not find: it adds an entry for
// it instead, so opening the dialog does not silently move the binding to another query. An empty
// name selects the first query, if there is one. Parameter rows are not touched; the caller runs
// rebuildQueryParameters afterwards.
void BindingManagerDialog::Private::selectQueryByName(const QString &name)
{
    // Removing, adding and selecting items would each emit currentIndexChanged and rebuild the
    // form midway. The warning is updated once at the end instead.
    const QSignalBlocker blocker(queryCombo);
    // Removes entries left by an earlier call, so at most one such entry exists. The loop runs
    // from the end because removing item 2 moves item 3 to index 2, where a forward loop would
    // step over it.
    for (int i = queryCombo->count() - 1; i >= 0; --i)
        if (queryCombo->itemData(i, kKeptRole).toBool())
            queryCombo->removeItem(i);
    if (name.isEmpty()) {
        if (queryCombo->count() > 0)
            queryCombo->setCurrentIndex(0);
    } else if (const int found = queryCombo->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
               found >= 0) {
        queryCombo->setCurrentIndex(found);
    } else {
        // The name is not offered, for one of two reasons: the project has it as an update query,
        // or does not have it at all. For an undefined "Purge" the item reads "Purge (not found in
        // this project)" while its data stays "Purge", so lookups by data still work with the
        // plain name.
        bool update = false;
        for (const QVariant &entry : namedQueries) {
            const QVariantMap query = entry.toMap();
            if (query.value(QStringLiteral("name")).toString() == name)
                update = query.value(QStringLiteral("queryType")).toString() == QLatin1String("update");
        }
        queryCombo->addItem(update ? tr("%1 (update query: not allowed in a property binding)").arg(name)
                                   : tr("%1 (not found in this project)").arg(name),
                            name);
        const int index = queryCombo->count() - 1;
        queryCombo->setItemData(index, true, kKeptRole);
        queryCombo->setItemData(index, update, kUpdateQueryRole);
        queryCombo->setCurrentIndex(index);
    }
    updateQueryWarning();
}

// Shows a warning only while a kept entry is selected. An empty combo has index -1 and hides it.
// The entry stays in the list after the user picks another query, so going back to it brings the
// warning back.
void BindingManagerDialog::Private::updateQueryWarning()
{
    const int index = queryCombo->currentIndex();
    if (index < 0 || !queryCombo->itemData(index, kKeptRole).toBool()) {
        queryWarning->hide();
        return;
    }
    queryWarning->setText(queryCombo->itemData(index, kUpdateQueryRole).toBool()
                              ? tr("This binding uses an update query, which a property binding cannot run (it would run "
                                   "on load and on every poll), so the runtime shows an error for it. It is kept as is "
                                   "until you pick a select query here.")
                              : tr("The query this binding uses is not defined in this project. It is kept as is until "
                                   "you pick another query here."));
    queryWarning->show();
}

// Replaces the parameter rows with those of the selected query. Values start from the stored
// binding if it uses this very query, otherwise from the parameters' defaults. Edits not yet saved
// are lost on each rebuild: picking another query and returning shows the stored values again.
void BindingManagerDialog::Private::rebuildQueryParameters()
{
    if (queryCombo->count() == 0)
        return;
    // Emptied before the widgets are removed, since each field holds a pointer to a line edit that
    // is about to be deleted.
    queryParamFields.clear();
    queryParamsNotShown.clear();
    // takeRow hands the layout items over without deleting them or their widgets, so both are
    // dealt with here. The widget is hidden at once because deleteLater acts only when control is
    // back in the event loop, and until then it would be drawn over the new rows. A row with a
    // single spanning widget, such as a hint, has no label item, hence the null check.
    while (queryParamsForm->rowCount() > 0) {
        const QFormLayout::TakeRowResult row = queryParamsForm->takeRow(0);
        for (QLayoutItem *item : {row.labelItem, row.fieldItem}) {
            if (!item)
                continue;
            if (QWidget *widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
    }
    const QString name = currentQueryName();
    QVariantList params;
    for (const QVariant &entry : namedQueries) {
        const QVariantMap query = entry.toMap();
        if (query.value(QStringLiteral("name")).toString() == name) {
            params = query.value(QStringLiteral("parameters")).toList();
            break;
        }
    }
    // Stays empty when the stored binding is of another type or uses another query, so that a
    // parameter that happens to have the same name in both queries does not inherit a value meant
    // for the other.
    QVariantMap saved;
    const bool savedApplies = storedType() == QLatin1String("namedQuery")
                              && stored.value(QStringLiteral("queryName")).toString() == name;
    if (savedApplies)
        saved = stored.value(QStringLiteral("parameters")).toMap();
    QWidget *page = queryCombo->parentWidget();
    // Also reached for a query the project does not define, because the search above then finds no
    // parameters for it.
    if (params.isEmpty()) {
        queryParamsForm->addRow(hintLabel(tr("This query has no parameters."), page));
        return;
    }
    for (const QVariant &entry : params) {
        const QVariantMap param = entry.toMap();
        const QString paramName = param.value(QStringLiteral("name")).toString();
        if (paramName.isEmpty())
            continue;
        const QString type = param.value(QStringLiteral("type"), QStringLiteral("string")).toString();
        const QString fallback = param.value(QStringLiteral("defaultValue")).toString();
        // Limits how many line edits are built. Parameters past the limit are still recorded, in
        // queryParamsNotShown, because leaving them out would lose their stored values.
        if (queryParamFields.size() >= kMaxShownQueryParams) {
            // Past the fields laid out: written as its field would write it, untouched.
            bool listed = false;
            // A repeated name that already has a field is not recorded again; otherwise an
            // untouched stored value would stand beside the one the user can edit. The others keep
            // their stored QVariant, or the default text if nothing is stored.
            for (const QueryParamField &field : std::as_const(queryParamFields))
                listed = listed || field.name == paramName;
            if (!listed)
                queryParamsNotShown.insert(paramName, saved.contains(paramName) ? saved.value(paramName) : QVariant(fallback));
            continue;
        }
        const QVariant savedValue = saved.value(paramName);
        auto *edit = new QLineEdit(page);
        edit->setObjectName(QStringLiteral("bindingQueryParam_") + paramName);
        // Tests for the key and not for the value, so that a parameter deliberately stored as
        // empty stays empty. With default "10", a stored "" shows an empty field with "10" as its
        // placeholder, while no stored entry fills in "10" as text.
        edit->setText(saved.contains(paramName) ? storedFieldText(savedValue) : fallback);
        edit->setPlaceholderText(fallback);
        // The name and type are the project's: shown as written, and cut so a long one leaves the page its width.
        auto *label = new QLabel(tr("%1 (%2):").arg(cutWithEllipsis(paramName, kShownParamNameChars),
                                                    cutWithEllipsis(type, kShownParamNameChars)),
                                 page);
        // A QLabel guesses its format by default, so a parameter named like an HTML tag would be
        // rendered as markup and vanish from the label.
        label->setTextFormat(Qt::PlainText);
        // The full name and type go into a tooltip only if one of them was over the limit: 81
        // characters gets one, 80 does not.
        if (paramName.size() > kShownParamNameChars || type.size() > kShownParamNameChars)
            label->setToolTip(ui::plainToolTip(tr("%1 (%2)").arg(paramName, type)));
        queryParamsForm->addRow(label, edit);
        // The stored value is kept beside the line edit, because the edit holds only text and the
        // QVariant still has the original type.
        queryParamFields << QueryParamField{paramName, edit, savedValue};
        QObject::connect(edit, &QLineEdit::textChanged, q, [this] { refreshQueryPreview(); });
    }
    if (!queryParamsNotShown.isEmpty()) {
        QLabel *note = hintLabel(tr("%n more parameter(s) of this query are not shown here. Their values are kept as stored.",
                                    notShownCount(queryParamsNotShown.size())),
                                 page);
        note->setObjectName(QStringLiteral("bindingQueryParamsNotShown"));
        queryParamsForm->addRow(note);
    }
}

// Fills the combos first, since loadHistoryFields searches them for the stored modes. Signals are
// connected after loading, so the visibility of the dependent rows is set by two direct calls in
// between.
void BindingManagerDialog::Private::setupHistoryPage()
{
    historyBindingId = idFor(stored, "tagHistory");
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("bindingHistoryPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(hintLabel(tr("Bind this property to historian time-series data for a tag. Kestor queries the "
                                   "historian server-side. The bound value is the raw point array, or, with an Aggregate, "
                                   "one number (for example kWh today) or a series of buckets."),
                                page));
    historyForm = new QFormLayout;
    historyForm->setContentsMargins(0, 0, 0, 0);
    historyForm->setSpacing(6);
    auto *pathRow = new QHBoxLayout;
    pathRow->setSpacing(6);
    historyPathEdit = new QLineEdit(page);
    historyPathEdit->setObjectName(QStringLiteral("bindingHistoryPathEdit"));
    historyPathEdit->setPlaceholderText(tr("Type or browse a tag path…"));
    pathRow->addWidget(historyPathEdit, 1);
    auto *browse = new QPushButton(tr("Browse…"), page);
    browse->setObjectName(QStringLiteral("bindingHistoryBrowse"));
    browse->setFocusPolicy(Qt::NoFocus);
    ui::setVariant(browse, "secondary");
    pathRow->addWidget(browse);
    historyForm->addRow(tr("Tag path:"), pathRow);
    historyRangeCombo = new QComboBox(page);
    historyRangeCombo->setObjectName(QStringLiteral("bindingHistoryRangeCombo"));
    // The second string is the stored mode and stays untranslated; only the first is shown. The
    // first entry doubles as the fallback, because loadHistoryFields selects index 0 for a mode it
    // does not find.
    const std::pair<const char *, const char *> ranges[] = {
        {QT_TR_NOOP("Last 24 Hours"), "last24Hours"},        {QT_TR_NOOP("Today (since midnight)"), "today"},
        {QT_TR_NOOP("This month (since the 1st)"), "month"}, {QT_TR_NOOP("Last N Hours"), "lastNHours"},
        {QT_TR_NOOP("Last N Days"), "lastNDays"},            {QT_TR_NOOP("Last N Points"), "lastNPoints"}};
    for (const auto &[text, data] : ranges)
        historyRangeCombo->addItem(tr(text), QString::fromLatin1(data));
    historyForm->addRow(tr("Range:"), historyRangeCombo);
    auto *nRow = new QHBoxLayout;
    nRow->setContentsMargins(0, 0, 0, 0);
    nRow->setSpacing(6);
    historyNLabel = hintLabel(tr("N:"), page);
    // A single short caption beside its spin box; wrapping would only let the layout squeeze it.
    historyNLabel->setWordWrap(false);
    nRow->addWidget(historyNLabel);
    historyNSpin = new QSpinBox(page);
    historyNSpin->setObjectName(QStringLiteral("bindingHistoryNSpin"));
    historyNSpin->setRange(1, 100000);
    historyNSpin->setValue(24);
    nRow->addWidget(historyNSpin, 1);
    historyForm->addRow(QString(), nRow);
    historyAggregateCombo = new QComboBox(page);
    historyAggregateCombo->setObjectName(QStringLiteral("bindingHistoryAggregateCombo"));
    // The empty mode stands for raw points. updateAggregateControls tests for exactly that to hide
    // the buckets row, and being first makes it the fallback for an absent or unknown mode.
    const std::pair<const char *, const char *> aggregates[] = {
        {QT_TR_NOOP("None (raw points)"), ""},     {QT_TR_NOOP("Integral (value x hours, e.g. kWh)"), "integral"},
        {QT_TR_NOOP("Time-weighted average"), "timeWeightedAvg"}, {QT_TR_NOOP("Average"), "avg"},
        {QT_TR_NOOP("Minimum"), "min"},            {QT_TR_NOOP("Maximum"), "max"},
        {QT_TR_NOOP("First"), "first"},            {QT_TR_NOOP("Last"), "last"}};
    for (const auto &[text, data] : aggregates)
        historyAggregateCombo->addItem(tr(text), QString::fromLatin1(data));
    historyAggregateCombo->setToolTip(
        tr("Integral and Time-weighted average hold each good sample until the next one, so they are right for "
           "change-only history. Integral is value x hours: a kW tag gives kWh. Pick Today with one bucket to show kWh "
           "today in a Label with no script."));
    historyForm->addRow(tr("Aggregate:"), historyAggregateCombo);
    // Caption and spin box share one widget, so a single setRowVisible call on the form hides both
    // and closes the gap they would leave.
    historyBucketsRow = new QWidget(page);
    auto *bucketsLayout = new QHBoxLayout(historyBucketsRow);
    bucketsLayout->setContentsMargins(0, 0, 0, 0);
    bucketsLayout->setSpacing(6);
    QLabel *bucketsLabel = hintLabel(tr("Buckets:"), historyBucketsRow);
    bucketsLabel->setWordWrap(false);
    bucketsLayout->addWidget(bucketsLabel);
    historyBucketsSpin = new QSpinBox(historyBucketsRow);
    historyBucketsSpin->setObjectName(QStringLiteral("bindingHistoryBucketsSpin"));
    historyBucketsSpin->setRange(1, 5000);
    historyBucketsSpin->setValue(1);
    historyBucketsSpin->setToolTip(tr("1 binds a single number for the whole range. More than 1 binds a series of { "
                                      "timestamp, value } points, one per bucket."));
    bucketsLayout->addWidget(historyBucketsSpin, 1);
    historyForm->addRow(QString(), historyBucketsRow);
    historyMaxHoldSpin = new QSpinBox(page);
    historyMaxHoldSpin->setObjectName(QStringLiteral("bindingHistoryMaxHoldSpin"));
    // From 0 to 31536000 seconds, which is 365 days of 86400. The minimum shows as "Unlimited",
    // and loadHistoryFields maps stored holds below 1 to it.
    historyMaxHoldSpin->setRange(0, 31536000);
    historyMaxHoldSpin->setValue(3600);
    historyMaxHoldSpin->setSuffix(QStringLiteral(" s"));
    historyMaxHoldSpin->setSpecialValueText(tr("Unlimited"));
    historyMaxHoldSpin->setToolTip(
        tr("Longest one stored sample may hold its value. If the gateway was down for 6 hours, a change-only tag that "
           "last read 10 kW counts 1 hour at the default, not 6, and the rest is a gap. A steady value with no history "
           "heartbeat (Max time between samples in the tag's History settings) stops counting after this time, so set a "
           "heartbeat on tags that rarely change."));
    historyForm->addRow(tr("Max hold:"), historyMaxHoldSpin);
    historyPollSpin = pollSpin(page, QStringLiteral("bindingHistoryPollSpin"), tr("Off (run once)"),
                               tr("Re-execute the history query on this interval at runtime, sliding the time window. 0 "
                                  "= run once on load."));
    historyForm->addRow(tr("Poll rate:"), historyPollSpin);
    layout->addLayout(historyForm);
    layout->addWidget(ui::hairline(page));
    historyTransforms.changed = [] {};
    addTransformSection(page, layout, historyTransforms);
    historyOutput = addLiveOutputSection(page, layout);
    historyOutput->setObjectName(QStringLiteral("bindingHistoryOutput"));
    addPageToStack(page);

    loadHistoryFields();
    if (storedType() == QLatin1String("tagHistory"))
        loadTransforms(historyTransforms, stored.value(QStringLiteral("transforms")));
    // Run after loading because the rows depend on the loaded range and aggregate. For a new
    // binding they hide the N field, the buckets and the hold, since it starts with the last 24
    // hours and no aggregate.
    updateRangeControls();
    updateAggregateControls();

    addBrowseKey(historyPathEdit, browse, tr("Browse the gateway's tags (Ctrl+B)"));
    QObject::connect(browse, &QPushButton::clicked, q, [this] {
        // Not waited for: a child of the manager, gone with it.
        auto *picker = new TagBindingDialog(tagClient, historyPathEdit->text(), q);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<TagBindingDialog> guard(picker);
        QObject::connect(picker, &QDialog::accepted, q, [this, guard] {
            if (!guard)
                return;
            // setText emits textChanged only when the path differs, and that signal refreshes the
            // preview. Picking the path already in the field thus causes no new preview.
            historyPathEdit->setText(guard->selectedPath());
            q->updateOkButton();
        });
        picker->open();
    });
    QObject::connect(historyPathEdit, &QLineEdit::textChanged, q, [this] {
        q->updateOkButton();
        refreshHistoryPreview();
    });
    // The range decides about the aggregate rows too, because "lastNPoints" hides them, so both
    // update methods run before the preview.
    QObject::connect(historyRangeCombo, &QComboBox::currentIndexChanged, q, [this] {
        updateRangeControls();
        updateAggregateControls();
        q->updateOkButton();
        refreshHistoryPreview();
    });
    QObject::connect(historyAggregateCombo, &QComboBox::currentIndexChanged, q, [this] {
        updateAggregateControls();
        refreshHistoryPreview();
    });
    // The poll rate is left out on purpose of this loop's effect: it changes when the query is
    // repeated at runtime, not its result.
    for (QSpinBox *spin : {historyNSpin, historyBucketsSpin, historyMaxHoldSpin})
        QObject::connect(spin, &QSpinBox::valueChanged, q, [this] { refreshHistoryPreview(); });
}

// Sets each field whether or not the stored binding is a history binding, so the page has defined
// values in both cases: empty path, first range, 24, no polling, no aggregate, one bucket and a
// hold of 3600 seconds. The spin boxes clamp whatever is stored to their ranges.
void BindingManagerDialog::Private::loadHistoryFields()
{
    const bool history = storedType() == QLatin1String("tagHistory");
    const QVariantMap range = stored.value(QStringLiteral("range")).toMap();
    const QVariantMap aggregate = stored.value(QStringLiteral("aggregate")).toMap();
    historyPathEdit->setText(history ? stored.value(QStringLiteral("path")).toString() : QString());
    const int rangeIndex =
        history ? historyRangeCombo->findData(range.value(QStringLiteral("mode"), QStringLiteral("last24Hours")).toString())
                : 0;
    // findData gives -1 for an unknown mode, and setting that would leave the combo blank with no
    // current data. qMax turns it into index 0, the last 24 hours.
    historyRangeCombo->setCurrentIndex(qMax(0, rangeIndex));
    // An absent count gives 24. A stored one is clamped by the spin box to 1 through 100000, so 0
    // loads as 1.
    historyNSpin->setValue(history && range.contains(QStringLiteral("n")) ? range.value(QStringLiteral("n")).toInt() : 24);
    historyPollSpin->setValue(history ? stored.value(QStringLiteral("pollRate")).toInt() : 0);
    const int aggregateIndex = history ? historyAggregateCombo->findData(aggregate.value(QStringLiteral("mode")).toString()) : 0;
    historyAggregateCombo->setCurrentIndex(qMax(0, aggregateIndex));
    const int buckets = aggregate.value(QStringLiteral("buckets"), 1).toInt();
    // Anything below 2 means a single number for the whole range: an absent, zero or negative
    // count loads as 1, 12 stays 12, and 9000 is clamped to 5000.
    historyBucketsSpin->setValue(history && buckets >= 2 ? buckets : 1);
    const int hold = aggregate.value(QStringLiteral("maxHoldSeconds"), 3600).toInt();
    // An absent hold means the default 3600, but a stored one below 1 means no limit: both 0 and
    // -5 load as 0, which the field shows as "Unlimited".
    historyMaxHoldSpin->setValue(history ? (hold < 1 ? 0 : hold) : 3600);
}

// Names the ranges that need no count and shows N for the others, so a new range added to the
// combo gets the N field unless it is listed here. Hiding keeps the number, which returns when the
// user switches back.
void BindingManagerDialog::Private::updateRangeControls()
{
    const QString range = historyRangeCombo->currentData().toString();
    const bool lastN = range != QLatin1String("last24Hours") && range != QLatin1String("today") && range != QLatin1String("month");
    historyNLabel->setVisible(lastN);
    historyNSpin->setVisible(lastN);
}

// Three cases. A "lastNPoints" range hides the aggregate, buckets and hold rows. Otherwise the
// aggregate is shown, and buckets appear once one is chosen. The hold appears only for the two
// modes that stretch a sample until the next: "avg" shows buckets without hold, "integral" shows
// both. Hidden rows keep their values, so code reading them must check the range and aggregate
// first.
void BindingManagerDialog::Private::updateAggregateControls()
{
    const bool points = historyRangeCombo->currentData().toString() == QLatin1String("lastNPoints");
    const QString aggregate = historyAggregateCombo->currentData().toString();
    const bool none = aggregate.isEmpty();
    const bool hold = aggregate == QLatin1String("integral") || aggregate == QLatin1String("timeWeightedAvg");
    historyForm->setRowVisible(historyAggregateCombo, !points);
    historyForm->setRowVisible(historyBucketsRow, !points && !none);
    historyForm->setRowVisible(historyMaxHoldSpin, !points && hold);
}

} // namespace ostrel::tessan

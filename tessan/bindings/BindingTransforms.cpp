// The transform chains of the binding manager: one card per step, the step
// records they write, and the chain's live output computed by the gateway.
#include "bindings/BindingManagerPrivate.h"

#include "bindings/BindingTexts.h"
#include "bindings/ComponentPropertyPickerDialog.h"
#include "bindings/ExpressionFunctionCatalog.h"
#include "editor/CodeEditorPanel.h"
#include "scriptgraph/ScriptGraphEditorDialog.h"
#include "scriptgraph/ScriptGraphEditorWidget.h"
#include "ui/tags/TagBindingDialog.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// The position in this list is the step's kind everywhere in this code: the type combo's items,
// the stacked pages and the switch in stepOfCard must all keep this order.
const char *const kStepTypes[] = {"map", "format", "expression", "script", "node"};
// Every member a card edits, of any kind: only the current kind's are written back.
const char *const kStepKeys[] = {"type", "outputType", "entries", "fallback", "pattern", "expression", "source", "graph"};

// A stored fallback that is not text (a number, boolean, null, object or array); the gateway reads
// it differently from its text (null passes the input through, an object or array fails the step).
QVariant storedNonText(const QVariant &stored)
{
    // Text gives an invalid variant, which makes keptOrText write whatever the field holds. Only
    // other types need their stored form remembered.
    return stored.isValid() && stored.typeId() != QMetaType::QString ? stored : QVariant();
}

// The gateway takes a map row only as an object whose input and output are both text.
bool mapRowTaken(const QVariant &entry)
{
    // toMap gives an empty map for anything that is not one, so both members are then invalid and
    // the row is refused.
    const QVariantMap row = entry.toMap();
    return entry.typeId() == QMetaType::QVariantMap && row.value(QStringLiteral("from")).typeId() == QMetaType::QString
           && row.value(QStringLiteral("to")).typeId() == QMetaType::QString;
}

QFont stepCodeFont()
{
    // Asks for the family by name only when it is installed; otherwise the platform's fixed-width
    // font keeps code columns aligned.
    QFont font = QFontDatabase::families().contains(QStringLiteral("Geist Mono")) ? QFont(QStringLiteral("Geist Mono"))
                                                                                   : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(typeScale(TextStyle::Xs).pixelSize);
    return font;
}

void setGlyphButton(QPushButton *button, const QString &glyph, const QString &toolTip, int iconSize)
{
    button->setText(QString());
    button->setIcon(themedGlyphIcon(glyph, 1));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(toolTip);
    // The button has no text, so the tool tip also serves as the name a screen reader announces.
    if (!toolTip.isEmpty())
        button->setAccessibleName(toolTip);
    ui::setVariant(button, "icon");
}

QLabel *stepHint(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    ui::setRole(label, "hint");
    return label;
}

QString graphSummary(const QVariantMap &graph)
{
    // A graph without a "nodes" list counts as having no nodes, so a new step and an emptied one
    // read the same.
    const qsizetype nodes = graph.value(QStringLiteral("nodes")).toList().size();
    return nodes < 1 ? BindingManagerDialog::tr("(empty graph)") : BindingManagerDialog::tr("%1 node(s)").arg(nodes);
}

// A rough guess that picks the preset page for a loaded pattern; it is case-sensitive. "HH:mm" is
// found through HH, while "#,##0.00" contains none of the parts.
bool looksLikeDatePattern(const QString &pattern)
{
    for (const char *part : {"yyyy", "MM", "dd", "HH", "ss"})
        if (pattern.contains(QLatin1String(part)))
            return true;
    return false;
}

} // namespace

// Finds the chain by searching all four for the card pointer. Signal handlers keep the card and
// call this each time, because items move within their list and their addresses do not last. The
// result is null before a card has been added and after it has been removed, and handlers then do
// nothing.
TransformChain *BindingManagerDialog::Private::chainOfCard(QWidget *card)
{
    for (TransformChain *chain : {&tagTransforms, &propertyTransforms, &queryTransforms, &historyTransforms})
        for (const TransformItem &item : std::as_const(chain->items))
            if (item.card == card)
                return chain;
    return nullptr;
}

// Builds one card with a page for each kind, fills it from the step, appends it to the chain and
// only then connects most of its signals. Loading therefore reports no changes of its own, and the
// chain's callback runs once at the end. defaultKind counts only when the step names no type.
void BindingManagerDialog::Private::addTransformItem(TransformChain &chain, int defaultKind, const QVariantMap &step)
{
    TransformItem item;
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("xformCard"));
    ui::setRole(card, "card");
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(8, 6, 8, 6);
    cardLayout->setSpacing(4);
    item.card = card;

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    // The item data holds the stored type name, but the code reads the kind from the index, so the
    // items follow kStepTypes.
    item.typeCombo = new QComboBox(card);
    item.typeCombo->setObjectName(QStringLiteral("xformTypeCombo"));
    item.typeCombo->setFixedWidth(120);
    for (const auto &[text, type] : std::initializer_list<std::pair<const char *, const char *>>{
             {"Map", "map"}, {"Format", "format"}, {"Expression", "expression"}, {"Script", "script"}, {"Node", "node"}})
        item.typeCombo->addItem(QString::fromLatin1(text), QString::fromLatin1(type));
    header->addWidget(item.typeCombo);
    header->addStretch(1);
    item.moveUpButton = new QPushButton(card);
    item.moveDownButton = new QPushButton(card);
    auto *remove = new QPushButton(card);
    setGlyphButton(item.moveUpButton, QStringLiteral("arrow_upward"), QStringLiteral("Move up"), 14);
    setGlyphButton(item.moveDownButton, QStringLiteral("arrow_downward"), QStringLiteral("Move down"), 14);
    setGlyphButton(remove, QStringLiteral("close"), QStringLiteral("Remove transform"), 14);
    item.moveUpButton->setObjectName(QStringLiteral("xformMoveUp"));
    item.moveDownButton->setObjectName(QStringLiteral("xformMoveDown"));
    remove->setObjectName(QStringLiteral("xformRemove"));
    for (QPushButton *button : {item.moveUpButton, item.moveDownButton, remove}) {
        button->setFixedSize(20, 20);
        header->addWidget(button);
    }
    cardLayout->addLayout(header);
    // The pages must be added in the order map, format, expression, script, node, since the kind
    // is used directly as the page index.
    item.pages = new QStackedWidget(card);
    cardLayout->addWidget(item.pages);

    // Map.
    auto *mapPage = new QWidget(item.pages);
    auto *mapLayout = new QVBoxLayout(mapPage);
    mapLayout->setContentsMargins(0, 2, 0, 2);
    mapLayout->setSpacing(4);
    auto *outputRow = new QHBoxLayout;
    outputRow->addWidget(stepHint(QStringLiteral("Output type:"), mapPage));
    item.outputTypeCombo = new QComboBox(mapPage);
    item.outputTypeCombo->setObjectName(QStringLiteral("mapOutputTypeCombo"));
    item.outputTypeCombo->setFixedWidth(120);
    item.outputTypeCombo->addItem(QStringLiteral("Value"), QStringLiteral("value"));
    item.outputTypeCombo->addItem(QStringLiteral("Color"), QStringLiteral("color"));
    item.outputTypeCombo->addItem(QStringLiteral("Style class"), QStringLiteral("styleClass"));
    outputRow->addWidget(item.outputTypeCombo);
    outputRow->addStretch(1);
    mapLayout->addLayout(outputRow);
    auto *headings = new QHBoxLayout;
    // The right margin equals the row's remove button, 18 wide, plus the row spacing of 4, so the
    // headings line up with the two fields below.
    headings->setContentsMargins(0, 2, 22, 0);
    headings->addWidget(stepHint(QStringLiteral("Condition"), mapPage), 1);
    headings->addWidget(stepHint(QStringLiteral("Output"), mapPage), 1);
    mapLayout->addLayout(headings);
    item.mapRowsLayout = new QVBoxLayout;
    item.mapRowsLayout->setContentsMargins(0, 0, 0, 0);
    item.mapRowsLayout->setSpacing(3);
    mapLayout->addLayout(item.mapRowsLayout);
    auto *addRow = new QPushButton(QStringLiteral("+ Add Row"), mapPage);
    addRow->setObjectName(QStringLiteral("mapAddRow"));
    addRow->setFlat(true);
    addRow->setFocusPolicy(Qt::NoFocus);
    addRow->setToolTip(tr("Add a row (Insert). Ctrl+Shift+Delete removes the row being edited."));
    ui::setVariant(addRow, "primary");
    mapLayout->addWidget(addRow, 0, Qt::AlignLeft);
    auto *line = new QWidget(mapPage);
    line->setFixedHeight(1);
    ui::setRole(line, "hairline");
    mapLayout->addWidget(line);
    auto *noMatchRow = new QHBoxLayout;
    noMatchRow->setSpacing(6);
    noMatchRow->addWidget(stepHint(tr("When no row matches:"), mapPage));
    // This choice decides whether the step carries a fallback member at all. The loading code
    // below selects its items by position, so the fallback item must stay at 0 and pass-through at
    // 1.
    item.noMatchCombo = new QComboBox(mapPage);
    item.noMatchCombo->setObjectName(QStringLiteral("mapNoMatchCombo"));
    item.noMatchCombo->addItem(tr("Show the fallback"), QStringLiteral("fallback"));
    item.noMatchCombo->addItem(tr("Pass the input through"), QStringLiteral("passThrough"));
    noMatchRow->addWidget(item.noMatchCombo);
    item.fallbackEdit = new QLineEdit(mapPage);
    item.fallbackEdit->setObjectName(QStringLiteral("mapFallbackEdit"));
    item.fallbackEdit->setPlaceholderText(QStringLiteral("(blank)"));
    item.fallbackEdit->setToolTip(tr("Shown when no row matches. Left blank, the output is blank."));
    ui::setRole(item.fallbackEdit, "smallInput");
    noMatchRow->addWidget(item.fallbackEdit, 1);
    mapLayout->addLayout(noMatchRow);
    item.pages->addWidget(mapPage);

    // Format.
    auto *formatPage = new QWidget(item.pages);
    auto *formatLayout = new QVBoxLayout(formatPage);
    formatLayout->setContentsMargins(0, 0, 0, 0);
    formatLayout->setSpacing(4);
    auto *patternRow = new QHBoxLayout;
    item.formatKindCombo = new QComboBox(formatPage);
    item.formatKindCombo->setFixedWidth(110);
    item.formatKindCombo->addItem(QStringLiteral("Number"));
    item.formatKindCombo->addItem(QStringLiteral("Date && Time"));
    patternRow->addWidget(item.formatKindCombo);
    item.patternEdit = new QLineEdit(formatPage);
    item.patternEdit->setObjectName(QStringLiteral("formatPatternEdit"));
    item.patternEdit->setPlaceholderText(QStringLiteral("e.g. #,##0.00"));
    ui::setRole(item.patternEdit, "smallInput");
    patternRow->addWidget(item.patternEdit, 1);
    formatLayout->addLayout(patternRow);
    // The two grids follow the order of the format kind combo, numbers at 0 and dates at 1. Nine
    // number presets in five columns and eight date presets in four both make two rows, so one
    // fixed height serves both.
    auto *presets = new QStackedWidget(formatPage);
    presets->setFixedHeight(52);
    const QStringList numberPresets{"##0", "#,##0", "#,##0.0", "#,##0.00", "#,##0.000", "$#,##0.00", "0%", "0.0%", "0.00%"};
    const QStringList datePresets{"MM/dd/yyyy",          "MM/dd/yy",   "HH:mm:ss",           "HH:mm",
                                  "MM/dd/yyyy HH:mm:ss", "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss", "dd/MM/yyyy"};
    for (const auto &[patterns, columns] : {std::pair{numberPresets, 5}, std::pair{datePresets, 4}}) {
        auto *grid = new QWidget(presets);
        auto *gridLayout = new QGridLayout(grid);
        gridLayout->setContentsMargins(0, 0, 0, 0);
        gridLayout->setSpacing(3);
        for (qsizetype i = 0; i < patterns.size(); ++i) {
            auto *chip = new QPushButton(patterns.at(i), grid);
            ui::setRole(chip, "chip");
            chip->setToolTip(patterns.at(i));
            // A Tab stop, so a preset can be picked from the keys; picking it puts the focus in the pattern.
            chip->setFocusPolicy(Qt::StrongFocus);
            // Filled row by row: in the number grid, index 5 goes to row 1, column 0.
            gridLayout->addWidget(chip, int(i / columns), int(i % columns));
            // The handler needs the widget pointer itself, since the local item is gone by the
            // time a chip is clicked. Setting the text also runs the pattern check and the change
            // callback through textChanged.
            QLineEdit *edit = item.patternEdit;
            const QString pattern = patterns.at(i);
            QObject::connect(chip, &QPushButton::clicked, q, [edit, pattern] {
                edit->setText(pattern);
                edit->setFocus();
            });
        }
        presets->addWidget(grid);
    }
    formatLayout->addWidget(presets);
    item.formatWarning = new QLabel(formatPage);
    item.formatWarning->setObjectName(QStringLiteral("formatWarning"));
    item.formatWarning->setWordWrap(true);
    ui::setState(item.formatWarning, "warning");
    item.formatWarning->hide();
    formatLayout->addWidget(item.formatWarning);
    item.pages->addWidget(formatPage);

    // Expression.
    auto *expressionPage = new QWidget(item.pages);
    auto *expressionLayout = new QHBoxLayout(expressionPage);
    expressionLayout->setContentsMargins(0, 0, 0, 0);
    expressionLayout->setSpacing(6);
    item.expressionEdit = new QPlainTextEdit(expressionPage);
    item.expressionEdit->setObjectName(QStringLiteral("xformExpressionEdit"));
    item.expressionEdit->setFont(stepCodeFont());
    item.expressionEdit->setFixedHeight(80);
    ui::setRole(item.expressionEdit, "code");
    item.expressionEdit->setPlaceholderText(QStringLiteral("e.g.\nvalue * 3.28084\n\nclampVal(value, 0, 100)"));
    item.expressionEdit->setToolTip(tr("Transform expression"));
    expressionLayout->addWidget(
        editor::wrapCodeEditor(item.expressionEdit, editor::CodeLanguage::Expression, tr("Transform expression"), expressionPage),
        1);
    auto *expressionButtons = new QVBoxLayout;
    expressionButtons->setSpacing(4);
    // The order matters: the connections at the end of this method take the tag button at 0, the
    // component button at 1 and the function button at 2.
    QList<QPushButton *> inserts;
    for (const auto &[icon, toolTip] : std::initializer_list<std::pair<const char *, const char *>>{
             {":/icons/tag.svg", "Open the tag browser and insert a tag reference at the cursor"},
             {":/icons/expression-component-prop.svg", "Pick a component property and insert a {Name.prop} reference"},
             {":/icons/expression-functions.svg", "Browse and insert built-in expression functions"}}) {
        auto *button = new QPushButton(expressionPage);
        button->setFixedSize(28, 24);
        button->setIcon(themedSvgIcon(QString::fromLatin1(icon)));
        button->setIconSize(QSize(16, 16));
        button->setToolTip(QString::fromLatin1(toolTip));
        button->setAccessibleName(QString::fromLatin1(toolTip));
        ui::setVariant(button, "icon");
        // A click must not take the focus from the editor, because the insertion goes to its
        // cursor.
        button->setFocusPolicy(Qt::NoFocus);
        expressionButtons->addWidget(button);
        inserts << button;
    }
    expressionButtons->addStretch(1);
    expressionLayout->addLayout(expressionButtons);
    item.pages->addWidget(expressionPage);

    // Script.
    auto *scriptPage = new QWidget(item.pages);
    auto *scriptLayout = new QVBoxLayout(scriptPage);
    scriptLayout->setContentsMargins(0, 0, 0, 0);
    item.scriptEdit = new QPlainTextEdit(scriptPage);
    item.scriptEdit->setObjectName(QStringLiteral("xformScriptEdit"));
    item.scriptEdit->setFont(stepCodeFont());
    item.scriptEdit->setFixedHeight(80);
    ui::setRole(item.scriptEdit, "code");
    item.scriptEdit->setPlaceholderText(
        QStringLiteral("# Body of  def transform(value):  - 'value' is the input; return the output.\n# A Python error is "
                       "reported on this step as E_SCRIPT.\nreturn value"));
    item.scriptEdit->setToolTip(tr("Transform script"));
    scriptLayout->addWidget(editor::wrapCodeEditor(item.scriptEdit, editor::CodeLanguage::Python, tr("Transform script"), scriptPage));
    item.pages->addWidget(scriptPage);

    // Node.
    auto *nodePage = new QWidget(item.pages);
    auto *nodeLayout = new QHBoxLayout(nodePage);
    nodeLayout->setContentsMargins(0, 2, 0, 2);
    nodeLayout->setSpacing(6);
    item.graphLabel = stepHint(QString(), nodePage);
    nodeLayout->addWidget(item.graphLabel);
    nodeLayout->addStretch(1);
    auto *editGraph = new QPushButton(QStringLiteral("Edit graph…"), nodePage);
    editGraph->setObjectName(QStringLiteral("xformEditGraph"));
    nodeLayout->addWidget(editGraph);
    item.pages->addWidget(nodePage);

    // A stacked widget is normally as large as its largest page. Giving the pages that are not
    // current the Ignored policy takes them out of the size hint, so the card shrinks to the page
    // shown.
    const auto showKindPage = [pages = item.pages](int index) {
        pages->setCurrentIndex(index);
        for (int i = 0; i < pages->count(); ++i)
            pages->widget(i)->setSizePolicy(QSizePolicy::Preferred, i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        pages->adjustSize();
    };

    // Loading the step.
    const bool hasStep = !step.isEmpty();
    // Keeps the members this card has no field for, so they survive being loaded and written
    // again. The edited keys are taken out so that a card changed from one kind to another does
    // not carry the old kind's members along.
    item.storedOther = step;
    for (const char *key : kStepKeys)
        item.storedOther.remove(QLatin1String(key));
    if (hasStep) {
        const int output = item.outputTypeCombo->findData(step.value(QStringLiteral("outputType"), QStringLiteral("value")).toString());
        // An output type the combo does not list gives -1 and leaves the first item, Value,
        // selected.
        if (output >= 0)
            item.outputTypeCombo->setCurrentIndex(output);
        // Presence is tested rather than the value, because a stored null fallback and a missing
        // one are different: the first selects the fallback field, the second the pass-through
        // item.
        if (step.contains(QStringLiteral("fallback"))) {
            item.noMatchCombo->setCurrentIndex(0);
            const QVariant fallback = step.value(QStringLiteral("fallback"));
            item.fallbackEdit->setText(storedFieldText(fallback));
            // A stored number 0 shows as "0" in the field. Remembering it here lets stepOfCard
            // write the number again as long as the text is unchanged.
            item.storedFallback = storedNonText(fallback);
        } else {
            item.noMatchCombo->setCurrentIndex(1);
        }
    }
    // Set by hand because the combo's signal is connected only later.
    item.fallbackEdit->setEnabled(item.noMatchCombo->currentData().toString() == QLatin1String("fallback"));
    if (hasStep)
        item.patternEdit->setText(step.value(QStringLiteral("pattern")).toString());
    const auto checkPattern = [warning = item.formatWarning](const QString &pattern) {
        const QString text = patternWarning(pattern);
        warning->setText(text);
        warning->setVisible(!text.isEmpty());
    };
    checkPattern(item.patternEdit->text());
    // A new step starts as "value", which returns the input unchanged. A loaded step shows what is
    // stored, even when that is blank.
    item.expressionEdit->setPlainText(hasStep ? step.value(QStringLiteral("expression")).toString() : QStringLiteral("value"));
    if (hasStep)
        item.scriptEdit->setPlainText(step.value(QStringLiteral("source")).toString());
    const QString type = step.value(QStringLiteral("type")).toString();
    // The graph is read only from a node step; a card of another kind starts with an empty graph.
    if (type == QLatin1String("node"))
        item.graph = step.value(QStringLiteral("graph")).toMap();
    item.graphLabel->setText(graphSummary(item.graph));
    int kind = qMax(0, defaultKind);
    // A step without a type is simply new and takes the default kind. Only a type that is present
    // and matches nothing in the list counts as unknown.
    bool knownKind = type.isEmpty();
    if (!type.isEmpty()) {
        kind = 0;
        for (int i = 0; i < 5; ++i)
            if (type == QLatin1String(kStepTypes[i])) {
                kind = i;
                knownKind = true;
            }
    }
    if (!knownKind) {
        // The gateway fails such a step; written as the Map card shows it, it would pass its input on.
        item.unknownStep = step;
        auto *note = new QLabel(tr("This designer does not know the kind \"%1\". The step is kept as stored while this "
                                   "card is left as it was loaded; an edit here makes it a Map step.")
                                    .arg(cutWithEllipsis(type, 80)),
                                card);
        note->setObjectName(QStringLiteral("xformUnknownKind"));
        // The kind comes from stored data, so it is shown as plain text and any markup in it is
        // not interpreted.
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        ui::setRole(note, "hint");
        cardLayout->insertWidget(1, note);
    }
    // The type combo is not connected yet, so the page has to be switched explicitly after the
    // index is set.
    item.typeCombo->setCurrentIndex(kind);
    showKindPage(kind);
    // Changes the presets and the placeholder only. The pattern already typed stays, so changing
    // this combo does not alter the step.
    const auto setFormatKind = [presets, edit = item.patternEdit](int formatKind) {
        presets->setCurrentIndex(formatKind);
        edit->setPlaceholderText(formatKind == 1 ? QStringLiteral("e.g. MM/dd/yyyy HH:mm:ss") : QStringLiteral("e.g. #,##0.00"));
    };
    // The choice between number and date is not stored with the step; it is worked out again from
    // the pattern each time a card is built.
    const int formatKind = kind == 1 && looksLikeDatePattern(item.patternEdit->text()) ? 1 : 0;
    item.formatKindCombo->setCurrentIndex(formatKind);
    setFormatKind(formatKind);

    // Map rows, each removable; the row is found again by its condition field.
    // A stored entry, or an invalid one for a new row.
    const auto makeRow = [this, card](TransformItem &owner, const QVariant &entry) {
        auto *row = new QWidget(card);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        // A row is either skipped, holding the whole entry to be written back untouched, or
        // editable, holding the map whose other members are kept. At most one of the two is
        // filled.
        const bool skipped = entry.isValid() && !mapRowTaken(entry);
        const QVariantMap pair = entry.toMap();
        // An entry that is not a map has no condition to show, so the entry itself is shown there:
        // a stored 5 appears as "5" with a blank output.
        const QString conditionText = entry.typeId() == QMetaType::QVariantMap ? storedFieldText(pair.value(QStringLiteral("from")))
                                                                                : storedFieldText(entry);
        MapRow mapRow{new QLineEdit(conditionText, row), new QLineEdit(storedFieldText(pair.value(QStringLiteral("to"))), row), row,
                      skipped ? entry : QVariant(), skipped ? QVariantMap() : pair};
        mapRow.condition->setObjectName(QStringLiteral("mapConditionEdit"));
        mapRow.output->setObjectName(QStringLiteral("mapOutputEdit"));
        mapRow.condition->setPlaceholderText(QStringLiteral("e.g. value > 30"));
        mapRow.output->setPlaceholderText(QStringLiteral("output value"));
        ui::setRole(mapRow.condition, "smallInput");
        ui::setRole(mapRow.output, "smallInput");
        if (skipped) {
            // An edit would make it a row the gateway reads: it stays as stored until removed.
            row->setToolTip(tr("The gateway skips this row: its condition and output are not both text. "
                               "It is kept as stored."));
            for (QLineEdit *edit : {mapRow.condition, mapRow.output}) {
                edit->setReadOnly(true);
                edit->setPlaceholderText(tr("(not text)"));
                edit->setToolTip(row->toolTip());
            }
        }
        rowLayout->addWidget(mapRow.condition, 1);
        rowLayout->addWidget(mapRow.output, 1);
        auto *removeRow = new QPushButton(row);
        setGlyphButton(removeRow, QStringLiteral("close"), QStringLiteral("Remove row"), 12);
        removeRow->setFixedSize(18, 18);
        removeRow->setFocusPolicy(Qt::NoFocus);
        rowLayout->addWidget(removeRow);
        owner.mapRowsLayout->addWidget(row);
        owner.mapRows << mapRow;
        QLineEdit *conditionEdit = mapRow.condition;
        // Rows made during loading are connected at once, but their card is in no chain yet, so
        // chainOfCard returns null and nothing is reported.
        for (QLineEdit *edit : {mapRow.condition, mapRow.output})
            QObject::connect(edit, &QLineEdit::textChanged, q, [this, card] {
                if (TransformChain *chain = chainOfCard(card); chain && chain->changed)
                    chain->changed();
            });
        QObject::connect(removeRow, &QPushButton::clicked, q, [this, card, conditionEdit, row] {
            TransformChain *chain = chainOfCard(card);
            if (!chain)
                return;
            // The focus leaves with the row: it goes to the next row, else the one before, else the kind.
            const bool hadFocus = row->isAncestorOf(QApplication::focusWidget());
            QWidget *focusNext = nullptr;
            for (TransformItem &candidate : chain->items) {
                if (candidate.card != card)
                    continue;
                // The position is needed before the row leaves the list. With three rows, removing
                // the middle one (at 1) picks the row at 2, removing the last (at 2) picks the row
                // at 1, and removing a sole row picks the type combo.
                const qsizetype at = std::distance(candidate.mapRows.cbegin(),
                                                   std::find_if(candidate.mapRows.cbegin(), candidate.mapRows.cend(),
                                                                [conditionEdit](const MapRow &r) { return r.condition == conditionEdit; }));
                if (at + 1 < candidate.mapRows.size())
                    focusNext = candidate.mapRows.at(at + 1).condition;
                else if (at > 0 && at <= candidate.mapRows.size())
                    focusNext = candidate.mapRows.at(at - 1).condition;
                else
                    focusNext = candidate.typeCombo;
                candidate.mapRows.removeIf([conditionEdit](const MapRow &r) { return r.condition == conditionEdit; });
                candidate.mapRowsLayout->removeWidget(row);
            }
            if (hadFocus && focusNext)
                focusNext->setFocus(Qt::OtherFocusReason);
            row->hide();
            // The click comes from a button inside this row, so the row must outlive the handler;
            // it is deleted once control is back in the event loop.
            row->deleteLater();
            if (chain->changed)
                chain->changed();
        });
        // The remove button takes no focus: the row being edited goes with Ctrl+Shift+Delete.
        auto *removeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete), row);
        // Each row has a shortcut with the same keys. Limiting it to the row and its children
        // makes only the row with the focus respond and keeps the keys from being ambiguous.
        removeKey->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(removeKey, &QShortcut::activated, removeRow, &QPushButton::click);
    };
    const QVariant entries = step.value(QStringLiteral("entries"));
    // A missing "entries" member is not this case: it gives an invalid variant, and the branch
    // below then adds no rows.
    if (hasStep && entries.isValid() && entries.typeId() != QMetaType::QVariantList) {
        // Rows added here would replace what is stored; it is kept instead.
        item.storedEntries = entries;
        addRow->setEnabled(false);
        addRow->setToolTip(tr("The stored entries are not a list of rows. They are kept as stored; no rows can be added."));
    } else if (hasStep) {
        for (const QVariant &entry : entries.toList())
            makeRow(item, entry);
    }

    if (!item.unknownStep.isEmpty())
        item.loadedAs = stepOfCard(item);
    chain.items << item;
    // Inserts before the layout's last entry, so whatever closes the layout stays below the cards.
    chain.layout->insertWidget(chain.layout->count() - 1, card);
    // These three depend on the number of steps in the chain, so they run after the item has been
    // appended. Removing a card runs the same three.
    updateTransformMoveButtons(chain);
    updateBidirectionalState();
    updateTransformEmptyHints();

    // Reactions of the card; each ends with the chain's change callback.
    const auto changed = [this, card] {
        if (TransformChain *owner = chainOfCard(card); owner && owner->changed)
            owner->changed();
    };
    // Valid only until the list next changes. The handlers below therefore capture the widget
    // pointers and not this reference.
    TransformItem &stored = chain.items.last();
    // Fields of the other kinds keep their contents, so changing the kind and going back loses
    // nothing on the card; only the current kind's fields are written into the step.
    QObject::connect(stored.typeCombo, &QComboBox::currentIndexChanged, q,
                     [showKindPage, editor = stored.expressionEdit, changed](int index) {
                         showKindPage(index);
                         // Expression is kind 2. A blank editor gets "value", so a step switched
                         // to this kind passes its input on until something else is typed.
                         if (index == 2 && editor->toPlainText().trimmed().isEmpty()) {
                             editor->setPlainText(QStringLiteral("value"));
                             editor->moveCursor(QTextCursor::End);
                         }
                         changed();
                     });
    QObject::connect(editGraph, &QPushButton::clicked, q, [this, card, changed] {
        // Searches again on each call and returns null once the step is gone. The pointer must be
        // used right away, since adding or moving steps can make it stale.
        const auto itemOfCard = [this, card]() -> TransformItem * {
            if (TransformChain *owner = chainOfCard(card))
                for (TransformItem &candidate : owner->items)
                    if (candidate.card == card)
                        return &candidate;
            return nullptr;
        };
        const TransformItem *item = itemOfCard();
        if (!item)
            return;
        // Not waited for: a child of the manager, gone with it.
        auto *dialog = new ScriptGraphEditorDialog(tr("Node Binding — graph compiled to Python by Kestor"), true,
                                                   QJsonObject::fromVariantMap(item->graph), q);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog deletes itself on close, so the handler holds a guarded pointer and checks it
        // before reading the graph.
        const QPointer<ScriptGraphEditorDialog> guard(dialog);
        QObject::connect(dialog, &QDialog::accepted, q, [guard, itemOfCard, changed] {
            if (!guard)
                return;
            // Found again: the chain's list may have moved, or the step gone, while the dialog was up.
            TransformItem *edited = itemOfCard();
            if (!edited)
                return;
            edited->graph = guard->editor()->graph().toVariantMap();
            edited->graphLabel->setText(graphSummary(edited->graph));
            // The graph is not held by a widget with a change signal, so the change has to be
            // reported here after the item and its label are updated.
            changed();
        });
        dialog->open();
    });
    QObject::connect(stored.outputTypeCombo, &QComboBox::currentIndexChanged, q, changed);
    QObject::connect(stored.noMatchCombo, &QComboBox::currentIndexChanged, q,
                     [fallback = stored.fallbackEdit, combo = stored.noMatchCombo, changed] {
                         fallback->setEnabled(combo->currentData().toString() == QLatin1String("fallback"));
                         changed();
                     });
    QObject::connect(stored.fallbackEdit, &QLineEdit::textChanged, q, changed);
    QObject::connect(stored.patternEdit, &QLineEdit::textChanged, q, [checkPattern, changed](const QString &pattern) {
        checkPattern(pattern);
        changed();
    });
    // Reports no change, because the format kind is not part of the step.
    QObject::connect(stored.formatKindCombo, &QComboBox::currentIndexChanged, q, setFormatKind);
    QObject::connect(stored.expressionEdit, &QPlainTextEdit::textChanged, q, changed);
    QObject::connect(stored.scriptEdit, &QPlainTextEdit::textChanged, q, changed);
    // "+ Add Row" takes no focus, so the new row's condition takes it: that is what is typed next.
    QObject::connect(addRow, &QPushButton::clicked, q, [this, card, makeRow] {
        if (TransformChain *owner = chainOfCard(card))
            for (TransformItem &candidate : owner->items)
                if (candidate.card == card) {
                    // No change is reported for the new row: a row with a blank condition is left
                    // out of the step, so the output stays the same until something is typed.
                    makeRow(candidate, QVariant());
                    if (!candidate.mapRows.isEmpty())
                        candidate.mapRows.last().condition->setFocus(Qt::OtherFocusReason);
                }
    });
    // Insert anywhere on a map card adds a row the same way.
    auto *addRowKey = new QShortcut(QKeySequence(Qt::Key_Insert), card);
    addRowKey->setContext(Qt::WidgetWithChildrenShortcut);
    // Set once for the loaded kind, then kept current by the connection below. On the other kinds
    // Insert stays free for the editors.
    addRowKey->setEnabled(stored.typeCombo->currentIndex() == 0);
    QObject::connect(stored.typeCombo, &QComboBox::currentIndexChanged, addRowKey, [addRowKey](int index) { addRowKey->setEnabled(index == 0); });
    // Goes through the button, so the key also does nothing when the button is disabled because
    // the stored entries are kept as they are.
    QObject::connect(addRowKey, &QShortcut::activated, q, [addRow] { addRow->click(); });
    QObject::connect(remove, &QPushButton::clicked, q, [this, card] {
        TransformChain *owner = chainOfCard(card);
        if (!owner)
            return;
        // The chain is looked up before the item is dropped, since chainOfCard finds nothing
        // afterwards. The card is deleted later because the clicked button is one of its children.
        owner->layout->removeWidget(card);
        card->hide();
        card->deleteLater();
        owner->items.removeIf([card](const TransformItem &candidate) { return candidate.card == card; });
        updateTransformMoveButtons(*owner);
        updateBidirectionalState();
        updateTransformEmptyHints();
        if (owner->changed)
            owner->changed();
    });
    // Swaps the card with its neighbour, delta being -1 for up and 1 for down. A card that is not
    // found or a target outside the list ends the move: index 0 with -1 gives -1 and nothing
    // happens.
    const auto move = [this, card](int delta) {
        TransformChain *owner = chainOfCard(card);
        if (!owner)
            return;
        qsizetype index = -1;
        for (qsizetype i = 0; i < owner->items.size(); ++i)
            if (owner->items.at(i).card == card)
                index = i;
        const qsizetype other = index + delta;
        if (index < 0 || other < 0 || other >= owner->items.size())
            return;
        owner->items.swapItemsAt(index, other);
        // The layout does not follow the list, so the cards are laid out again from the new order
        // before the buttons are updated.
        relayoutTransformCards(*owner);
        updateTransformMoveButtons(*owner);
        if (owner->changed)
            owner->changed();
    };
    QObject::connect(stored.moveUpButton, &QPushButton::clicked, q, [move] { move(-1); });
    QObject::connect(stored.moveDownButton, &QPushButton::clicked, q, [move] { move(1); });
    QPlainTextEdit *expression = stored.expressionEdit;
    addInsertKeys(expression, inserts);
    QObject::connect(inserts.at(0), &QPushButton::clicked, q, [this, expression] { insertTagReference(expression); });
    QObject::connect(inserts.at(1), &QPushButton::clicked, q, [this, expression] { insertComponentReference(expression); });
    QPushButton *functions = inserts.at(2);
    QObject::connect(functions, &QPushButton::clicked, q, [this, expression, functions] { showFunctionMenu(expression, functions); });

    // Reports the finished card once, for a loaded step as well as for a new one.
    if (chain.changed)
        chain.changed();
}

// Builds the step from the members the card does not edit, then adds the type and the current
// kind's own members. Nothing is cached: each call reads the widgets as they are, so the result
// can be compared with an earlier one to detect an edit.
QVariantMap BindingManagerDialog::Private::stepOfCard(const TransformItem &item) const
{
    const int kind = item.typeCombo->currentIndex();
    QVariantMap step = item.storedOther;
    step.insert(QStringLiteral("type"), QString::fromLatin1(kStepTypes[qBound(0, kind, 4)]));
    switch (kind) {
    case 0: {
        step.insert(QStringLiteral("outputType"), item.outputTypeCombo->currentData().toString());
        QVariantList entries;
        for (const MapRow &row : item.mapRows) {
            const QString condition = row.condition->text().trimmed();
            // Tested before the blank condition, since a skipped row may show no condition and
            // must still be written back in its place.
            if (row.skipped.isValid()) {
                entries << row.skipped;
            } else if (!condition.isEmpty()) {
                // Starting from the stored map keeps the row's other members; only the two edited
                // ones are replaced, without surrounding spaces. A row with a blank condition is
                // dropped even if its output is filled in.
                QVariantMap entry = row.stored;
                entry.insert(QStringLiteral("from"), condition);
                entry.insert(QStringLiteral("to"), row.output->text().trimmed());
                entries << entry;
            }
        }
        // Stored entries that were not a list take precedence over the rows, which cannot be added
        // in that case.
        step.insert(QStringLiteral("entries"), item.storedEntries.isValid() ? item.storedEntries : QVariant(entries));
        // Leaving the member out is what means pass-through. A blank field still writes a
        // fallback: blank text, or the stored null when that is what the field was loaded from.
        if (item.noMatchCombo->currentData().toString() == QLatin1String("fallback"))
            step.insert(QStringLiteral("fallback"), keptOrText(item.storedFallback, item.fallbackEdit->text()));
        break;
    }
    case 1:
        step.insert(QStringLiteral("pattern"), item.patternEdit->text());
        break;
    case 2:
        step.insert(QStringLiteral("expression"), ui::wholePlainText(item.expressionEdit));
        break;
    case 3:
        step.insert(QStringLiteral("source"), ui::wholePlainText(item.scriptEdit));
        break;
    default:
        step.insert(QStringLiteral("graph"), item.graph);
        break;
    }
    return step;
}

// Gives the complete chain in order, including what has no card or row. Code that needs the steps
// should use this and not stepOfCard alone, which knows nothing of unknown kinds or of rows that
// were not laid out.
QVariantList BindingManagerDialog::Private::collectTransformSteps(const TransformChain &chain) const
{
    QVariantList steps;
    for (const TransformItem &item : chain.items) {
        QVariantMap step = stepOfCard(item);
        // Compares with the snapshot taken at loading. As long as the two are equal the original
        // step goes out with its unknown type; any difference in the card makes it the step the
        // card shows.
        if (!item.unknownStep.isEmpty() && step == item.loadedAs)
            step = item.unknownStep;
        // The rows past those laid out follow the rows shown.
        if (!item.rowsNotShown.isEmpty() && step.value(QStringLiteral("entries")).typeId() == QMetaType::QVariantList)
            step.insert(QStringLiteral("entries"), step.value(QStringLiteral("entries")).toList() + item.rowsNotShown);
        steps << step;
    }
    // Steps without a card come after those with one, so they take part in the result and keep
    // their place at the end.
    steps << chain.notShown;
    return steps;
}

// Must run after each change to the list's size or order. The first card cannot go up and the last
// cannot go down, so a sole card has both buttons disabled.
void BindingManagerDialog::Private::updateTransformMoveButtons(TransformChain &chain)
{
    for (qsizetype i = 0; i < chain.items.size(); ++i) {
        chain.items[i].moveUpButton->setEnabled(i > 0);
        chain.items[i].moveDownButton->setEnabled(i < chain.items.size() - 1);
    }
}

// Takes all cards out of the layout and puts them back in list order. Removing a widget from a
// layout neither hides nor deletes it, so the cards keep their contents.
void BindingManagerDialog::Private::relayoutTransformCards(TransformChain &chain)
{
    for (const TransformItem &item : std::as_const(chain.items))
        chain.layout->removeWidget(item.card);
    QWidget *hint = chain.layout->parentWidget() ? chain.layout->parentWidget()->findChild<QLabel *>(QStringLiteral("xformEmptyHint"))
                                                 : nullptr;
    // The cards start right after the empty hint when the chain has one, otherwise at the top.
    // Inserting at counted positions keeps anything behind the cards at the end.
    int position = hint ? chain.layout->indexOf(hint) + 1 : 0;
    for (const TransformItem &item : std::as_const(chain.items))
        chain.layout->insertWidget(position++, item.card);
}

void BindingManagerDialog::Private::updateTransformEmptyHints()
{
    for (TransformChain *chain : {&tagTransforms, &propertyTransforms, &queryTransforms, &historyTransforms}) {
        // A chain without a layout or a parent widget has no hint to look for and is passed over.
        if (!chain->layout || !chain->layout->parentWidget())
            continue;
        if (auto *hint = chain->layout->parentWidget()->findChild<QLabel *>(QStringLiteral("xformEmptyHint")))
            hint->setVisible(chain->items.isEmpty());
    }
}

// Ties write-back to the chains: with any step present the check box is cleared and locked.
// Removing the last step unlocks it but does not check it again, so the user has to turn it back
// on. The query and history chains have no such box.
void BindingManagerDialog::Private::updateBidirectionalState()
{
    const auto apply = [](QCheckBox *box, QLabel *note, bool hasSteps, const QString &normalTip) {
        if (!box)
            return;
        if (note)
            note->setVisible(hasSteps);
        if (hasSteps) {
            box->setChecked(false);
            box->setEnabled(false);
            box->setToolTip(tr("A binding with transforms is read-only. Write-back would send the transformed (display) "
                               "value to the source instead of the real one. Remove the transforms to make this binding "
                               "bidirectional."));
        } else {
            box->setEnabled(true);
            box->setToolTip(normalTip);
        }
    };
    // Steps without a card count too; otherwise a chain could look empty and allow write-back
    // while transforms still apply.
    const auto hasSteps = [](const TransformChain &chain) { return !chain.items.isEmpty() || !chain.notShown.isEmpty(); };
    apply(tagBidirectionalCheck, tagBidirectionalNote, hasSteps(tagTransforms),
          tr("When enabled, UI changes to the bound property write back to this tag. Default is read-only."));
    apply(propertyBidirectionalCheck, propBidirectionalNote, hasSteps(propertyTransforms),
          tr("When enabled, UI changes to the bound property write back to the source component's property. Default is "
             "read-only."));
}

// Empties the chain for reuse, with the steps that have no card as well, since these would
// otherwise be appended to the next chain collected. It does not call the change callback, so a
// caller that needs a new preview must ask for it.
void BindingManagerDialog::Private::clearTransformItems(TransformChain &chain)
{
    for (const TransformItem &item : std::as_const(chain.items)) {
        chain.layout->removeWidget(item.card);
        item.card->hide();
        // Deletion is deferred, so a card whose own signal led here still exists until that
        // handler returns.
        item.card->deleteLater();
    }
    chain.items.clear();
    chain.notShown.clear();
    if (chain.notShownNote)
        chain.notShownNote->hide();
    // Both calls read the lists and so must follow the clearing above.
    updateBidirectionalState();
    updateTransformEmptyHints();
}

// Sends the input and the steps to the gateway and writes the answer into the box when it arrives.
// The box and the counter are used again in the reply handler, so both must outlive the request.
void BindingManagerDialog::Private::runTransformPreview(const QVariant &input, const QVariantList &steps,
                                                       QPlainTextEdit *box, quint64 *sequence)
{
    if (baseUrl.trimmed().isEmpty()) {
        setPreviewText(box, QStringLiteral("Preview requires a Kestor connection."), true, false);
        return;
    }
    // Each request takes the next number, and its reply counts only while that number is still the
    // latest. If requests 4 and 5 are both under way, the counter is 5 and the reply to 4 is
    // dropped, however late it arrives.
    const quint64 number = ++*sequence;
    const QJsonObject body{{QStringLiteral("value"), QJsonValue::fromVariant(input)},
                           {QStringLiteral("transforms"), QJsonArray::fromVariantList(steps)}};
    send("POST", QStringLiteral("/api/transforms/preview"), {}, &body, [this, box, sequence, number](const PreviewReply &reply) {
        if (*sequence != number)
            return;
        // This is a request that failed as a whole. A step that failed comes inside a successful
        // reply and is handled below, where the other steps' values can still be shown.
        if (!reply.ok) {
            setPreviewText(box, QStringLiteral("Preview unavailable: %1").arg(reply.errorString), true, false);
            return;
        }
        const QJsonObject answer = reply.document.object();
        // One error text serves two purposes: whether it is empty decides how the box is marked,
        // and the text itself is recorded. It is passed on even when empty, so a run without
        // errors is reported too.
        const QString error = firstStepError(answer);
        setPreviewText(box, formatTransformPreview(answer), !error.isEmpty(), true);
        recordPreviewError(box, error);
    });
}

} // namespace ostrel::tessan

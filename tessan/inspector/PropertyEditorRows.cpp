// One row of the inspector (bind button, label, value editor, reset, context
// menu; objects and arrays as folding containers of rows) and the factory of
// value editors that picks the widget a value needs.
#include "inspector/PropertyEditor.h"

#include "inspector/HoverEventFilter.h"
#include "inspector/InspectorStyle.h"
#include "inspector/InspectorValues.h"
#include "inspector/PropertyOptionCatalogue.h"
#include "inspector/ShownWhole.h"
#include "inspector/TrimmedDoubleSpin.h"
#include "ostrel/widgets/WheelGuard.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/SpinEdits.h"
#include "ostrel/widgets/UiFactories.h"
#include "ui/views/IconLibraryDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

using namespace ostrel::tessan;
using namespace ostrel::tessan::inspector;

namespace {

QString rowColor(const char *color)
{
    return QString::fromLatin1(color);
}

// One line of a select's list: either an option with its stored value, or a group heading, whose
// value is empty and must not be offered as a choice.
struct OptionListEntry {
    QString label;
    QString value;
    bool isHeader = false;
};

// Turns a schema's options, given as maps or as plain values, into one flat list with a heading in
// front of each run of options of the same group.
QList<OptionListEntry> readOptionList(const QVariantList &options)
{
    QList<OptionListEntry> out;
    QString previousGroup;
    for (const QVariant &item : options) {
        // For an option that is not a map this is empty, so its label and group are empty too and
        // the value comes from the item itself.
        const QVariantMap map = item.toMap();
        const bool isMap = item.typeId() == QMetaType::QVariantMap;
        const QString value = isMap && map.contains(QStringLiteral("value")) ? map.value(QStringLiteral("value")).toString()
                                                                              : item.toString();
        QString label = map.value(QStringLiteral("label")).toString();
        if (label.isEmpty()) {
            // An option without a label is named after its value with the first letter raised, so
            // "dashed" is shown as "Dashed". The length test keeps an empty value from being
            // indexed.
            label = value;
            if (!label.isEmpty())
                label[0] = label.at(0).toUpper();
        }
        const QString group = map.value(QStringLiteral("group")).toString();
        // Only the group just before is compared. Options in groups A, A, B, A get the headings A,
        // B, A, and an option without a group in between also makes the heading appear again.
        if (!group.isEmpty() && group != previousGroup)
            out << OptionListEntry{group, QString(), true};
        previousGroup = group;
        out << OptionListEntry{label, value, false};
    }
    return out;
}

// Tells whether a select is really a yes/no choice kept as text, in which case createValueEditor
// shows a check box. There must be exactly two options, "true" and "false", in either order;
// headings are not counted.
bool isStringBoolOptions(const QVariantList &options)
{
    const QList<OptionListEntry> entries = readOptionList(options);
    QStringList values;
    for (const OptionListEntry &entry : entries)
        if (!entry.isHeader)
            values << entry.value;
    return values.size() == 2 && values.contains(QStringLiteral("true")) && values.contains(QStringLiteral("false"));
}

// Compiled once, on first use, and shared by later calls. It takes six or eight hex digits after
// the sign, but not the three-digit short form.
const QRegularExpression &hexColorPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$"));
    return pattern;
}

} // namespace

// Makes a spin box remember that the user changed it, through its "userEdited" property. Editors
// of other kinds pass through untouched. The populating guard is read through a function at the
// time of each change, not once here.
void PropertyEditor::markUserEdits(QWidget *editor)
{
    // Values set while rows are filled come with the guard up; anything else is the user's.
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(editor)) {
        ui::wheelOnlyWithFocus(spin);
        followUserChanges(spin, this, [this] { return m_populating; }, [editor] { editor->setProperty("userEdited", true); });
    }
}

// Appends one row to m_rowTarget and, for an object or a list, a block of member rows built by
// calling itself with longer dotted paths. A plain value gets its widget from createValueEditor. A
// locked row can still be edited, but it cannot be deleted, renamed or opened for a context menu.
// With declaredUnset the value shown is a default that is not stored.
void PropertyEditor::buildCustomPropRows(const QString &path, const QVariant &value, const QString &label, bool plainLabel,
                                         int indent, bool locked, bool collapsed, bool declaredUnset)
{
    // Only a key at the top level with a schema entry has a default to return to. The text and
    // tooltip differ for it, but reset and delete both go through onRemoveProperty.
    const bool resettable = !declaredUnset && !path.contains(QLatin1Char('.'))
                            && !propSchemaFor(m_current.value(QStringLiteral("type")).toString(), path).isEmpty();
    const QString actionText = resettable ? tr("Reset to default") : tr("Delete");
    const bool isObject = value.typeId() == QMetaType::QVariantMap;
    const bool isArray = value.typeId() == QMetaType::QVariantList;
    if (m_rowDepth == 0 && m_sectionCapped) {
        // Counts outermost rows alone, since member rows are built at a greater depth.
        // sectionRowsFull and endSectionRows rely on this count.
        ++m_sectionShown;
        // The keys before may have taken the section's rows; each key shown still gets a few of its own.
        m_rowBudget = std::max(m_rowBudget, kRowBudget / kShownElements);
    } else if (m_rowDepth == 0) {
        // Outside a capped section each outermost row starts with the full budget, and its members
        // at every depth draw on that one amount.
        m_rowBudget = kRowBudget;
    }
    // The row pays for itself before its members are built. The budget may fall below zero, so the
    // loops below test for more than zero.
    --m_rowBudget;
    const bool tooDeep = m_rowDepth + 1 >= kShownDepth;
    // Deeper rows give up label width to their indent: indent 6 leaves 100, 26 leaves 80, 46
    // leaves 60, and from 50 on the width stays at the minimum of 56.
    const int baseLabelWidth = std::max(56, 100 - std::max(0, indent - 6));
    const int labelWidth = keyColumnWidth(baseLabelWidth);

    auto *row = new QWidget(m_rowTarget);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->setSpacing(4);

    auto *bind = makeInspectorButton(row);
    bind->setFixedSize(20, 22);
    bind->setIconSize(QSize(12, 12));
    bind->setFocusPolicy(Qt::NoFocus);
    bind->setToolTip(QStringLiteral("Bind…"));
    const QIcon normal(inspectorGlyphPixmap(2, rowColor(ThemeColors::textDisabled)));
    // The filter is a child of the button and so is deleted with it.
    bind->installEventFilter(new HoverEventFilter(QIcon(inspectorGlyphPixmap(3, rowColor(ThemeColors::text))), normal, bind));
    bind->setIcon(normal);
    connect(bind, &QPushButton::clicked, this, [this, path] { openTagBindingDialog(path); });
    m_bindButtons.insert(path, bind);
    installTagDrop(row, path);
    layout->addWidget(bind);
    layout->addSpacing(indent);

    // Stays null for a plain value and for a container nested too deep. Both cases return before
    // the toggle is connected at the end.
    QPushButton *toggle = nullptr;
    if ((isObject || isArray) && !tooDeep) {
        toggle = makeFlatIconButton(row);
        toggle->setFixedSize(16, 16);
        ui::setDisclosureIcon(toggle, !collapsed);
        layout->addWidget(toggle);
    }

    QLabel *keyLabel = new QLabel(label, row);
    keyLabel->setTextFormat(Qt::PlainText); // a key of the project file
    keyLabel->setFixedWidth(labelWidth);
    // The property holds the width before keyColumnWidth adjusted it, and the next one the uncut
    // label. Both are set before fitNameToColumn, which is handed nothing but the label widget.
    keyLabel->setProperty("keyColumnWidth", baseLabelWidth);
    keyLabel->setProperty("fullText", label);
    fitNameToColumn(keyLabel);
    keyLabel->setStyleSheet(mutedTextStyle());
    if (plainLabel || locked) {
        keyLabel->setToolTip(ui::plainToolTip(label));
    } else {
        // Only a label that can be renamed carries its path and shown name and sends its events to
        // this object's filter. The context menu's rename reads the shown name back from here.
        keyLabel->setProperty("propPath", path);
        keyLabel->setProperty("propDisplayName", label);
        keyLabel->setCursor(Qt::PointingHandCursor);
        keyLabel->setToolTip(tr("Double-click to rename"));
        keyLabel->installEventFilter(this);
    }
    layout->addWidget(keyLabel);

    if (isObject || isArray) {
        // The real size of the value, which may be larger than the number of member rows built
        // below.
        const int count = isObject ? int(value.toMap().size()) : int(value.toList().size());
        auto *countLabel = new QLabel(isObject ? QStringLiteral("{%1}").arg(count) : QStringLiteral("[%1]").arg(count), row);
        countLabel->setStyleSheet(mutedItalicStyle());
        layout->addWidget(countLabel);
        layout->addStretch(1);
    } else {
        QWidget *editor = createValueEditor(path, value, row);
        editor->setSizePolicy(QSizePolicy::Expanding, editor->sizePolicy().verticalPolicy());
        editor->setMinimumWidth(30);
        // An icon field or a view chooser comes back as a container around its editor, so neither
        // cast matches it and it is not marked here.
        if (qobject_cast<QAbstractSpinBox *>(editor) || qobject_cast<QComboBox *>(editor)) {
            editor->setProperty("fitsKeyColumn", true);
            editor->installEventFilter(this);
        }
        layout->addWidget(editor, 1);
        if (declaredUnset) {
            const QString notice = tr("Not set — showing the default. Change it to set the property.");
            // A label that can be renamed keeps its rename hint as tooltip. Any other label has
            // room for the notice, and the "default" tag beside the editor carries it in both
            // cases.
            if (plainLabel || locked) {
                keyLabel->setStyleSheet(mutedItalicStyle());
                keyLabel->setToolTip(ui::plainToolTip(label + QStringLiteral(" — ") + notice));
            }
            auto *tag = new QLabel(tr("default"), row);
            tag->setObjectName(QStringLiteral("propUnset_") + path);
            tag->setStyleSheet(mutedItalicStyle());
            tag->setToolTip(notice);
            layout->addWidget(tag);
            // The registered editor is looked up because the widget returned above may be a
            // wrapper around it. The placeholder is set only when the default itself is empty;
            // otherwise the field shows the default's text.
            if (QWidget *registered = m_valueEditors.value(path)) {
                registered->setProperty("declaredUnset", true);
                if (auto *line = qobject_cast<QLineEdit *>(registered); line && line->text().isEmpty())
                    line->setPlaceholderText(tr("not set"));
            }
        }
    }

    if (!locked) {
        QPushButton *remove = makeGlyphButton(row, QStringLiteral("×"));
        if (resettable) {
            remove->setToolTip(tr("Reset to default — removes the stored value"));
            remove->setObjectName(QStringLiteral("propReset_") + path);
        }
        remove->setAccessibleName(actionText);
        // Gives the button a key of its own, apart from the value editor of the same row, whose
        // focus key is the bare path.
        remove->setProperty("focusKey", QStringLiteral("remove:") + path);
        connect(remove, &QPushButton::clicked, this, [this, path] { onRemoveProperty(path); });
        layout->addWidget(remove);
    }
    applyInspectorRowStyle(row);
    if (!locked) {
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        const bool renamable = !plainLabel;
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, path, actionText, renamable, keyLabel](const QPoint &position) {
            // Not waited for. The rows may be rebuilt while the menu is up (a pull, another selection): the menu is
            // not theirs to take down with them, and its answer is for the row it was opened on.
            // A rebuild hides only the outermost rows: a member's row is gone once its block is. The
            // inspector itself may go too (its window closed), taking the menu: nothing is left to answer.
            const QPointer<QWidget> opened(row);
            // The label is guarded apart from the row, since the rename needs it still alive and
            // not hidden when the answer comes.
            const QPointer<QLabel> name(keyLabel);
            const QString shown = shownTarget();
            auto *menu = new QMenu(this);
            QAction *remove = menu->addAction(actionText);
            remove->setShortcut(QKeySequence(QKeySequence::Delete));
            // The answer below is a position: 0 is the removal added first, 1 the rename. An
            // action added between them would shift these numbers. Rename is offered only while
            // m_single is set, which is read when the menu opens.
            if (renamable && m_single)
                menu->addAction(tr("Rename"))->setShortcut(QKeySequence(Qt::Key_F2));
            popupOwnedMenu(menu, row->mapToGlobal(position), [this, opened, name, path, shown](qsizetype chosen) {
                // The answer is dropped if the row was deleted, is hidden inside the panel, or the
                // panel now shows another target. Without the last test a path could be removed
                // from a component the user did not click.
                if (!opened || !opened->isVisibleTo(this) || shownTarget() != shown)
                    return;
                if (chosen == 0)
                    onRemoveProperty(path);
                else if (chosen == 1 && name && !name->isHidden())
                    startInlineRename(path, name->property("propDisplayName").toString(), name);
            });
        });
    }
    m_rowTargetLayout->addWidget(row);

    if (!isObject && !isArray)
        return;
    // A line in place of the rows not built.
    const auto summaryRow = [&path, indent](QWidget *parent, QVBoxLayout *into, const QString &text) {
        into->addWidget(listSummaryLabel(text, QStringLiteral("propSummary_") + path, QMargins(indent + 44, 2, 6, 2), parent));
    };
    // The row itself stays, with its count, but has no toggle and no members. This also ends the
    // recursion for deeply nested values.
    if (tooDeep) {
        summaryRow(m_rowTarget, m_rowTargetLayout, tr("Nested too deep to show here"));
        return;
    }
    ++m_rowDepth;
    // Lowers the depth again on whatever way the function is left. A depth left too high would
    // stop later outermost rows from getting a fresh budget.
    const auto depthBack = qScopeGuard([this] { --m_rowDepth; });
    auto *block = new QWidget(m_rowTarget);
    auto *blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(0);
    // The members are appended to the block by redirecting the shared target. Each nested call
    // saves and restores in the same way, so on return from a member the target is this block
    // again.
    QWidget *const savedTarget = m_rowTarget;
    QVBoxLayout *const savedLayout = m_rowTargetLayout;
    m_rowTarget = block;
    m_rowTargetLayout = blockLayout;
    const auto addRow = [this, block, blockLayout, indent, path](const QString &text, bool array) {
        auto *addRowWidget = new QWidget(block);
        auto *addLayout = new QHBoxLayout(addRowWidget);
        addLayout->setContentsMargins(indent + 44, 2, 6, 2);
        QPushButton *add = makeLinkButton(text, addRowWidget);
        // Sets the link apart from the value editor and the remove button, which can belong to the
        // same path.
        add->setProperty("focusKey", QStringLiteral("add:") + path);
        connect(add, &QPushButton::clicked, this, [this, path, array] { addMemberToPath(path, array); });
        addLayout->addWidget(add);
        addLayout->addStretch(1);
        applyInspectorRowStyle(addRowWidget);
        blockLayout->addWidget(addRowWidget);
    };
    if (isObject) {
        const QVariantMap members = value.toMap();
        int shown = 0;
        // Members come in the key order of QVariantMap. In a locked object they are labelled with
        // their display name, and elsewhere with the raw key, which is the text a rename works on.
        for (auto it = members.cbegin(); it != members.cend() && shown < kShownElements && m_rowBudget > 0; ++it, ++shown)
            buildCustomPropRows(path + QLatin1Char('.') + it.key(), it.value(), locked ? propertyDisplayName(it.key()) : it.key(),
                                false, indent + 20, locked, collapsed, false);
        if (shown < members.size())
            summaryRow(block, blockLayout, tr("%1 members, the first %2 shown").arg(members.size()).arg(shown));
        if (!locked)
            addRow(tr("+ Add object member…"), false);
    } else {
        // These two lists stay editable inside a locked parent: their elements get remove buttons,
        // and the list keeps its link for adding one.
        const bool editableList = path == QLatin1String("dropConfig.udts") || path == QLatin1String("dropConfig.dataTypes");
        const QVariantList elements = value.toList();
        int shown = 0;
        // An element's path ends in its position, such as "points.2" for the label "[2]". The
        // label is plain because a position cannot be renamed.
        for (int i = 0; i < elements.size() && shown < kShownElements && m_rowBudget > 0; ++i, ++shown)
            buildCustomPropRows(path + QLatin1Char('.') + QString::number(i), elements.at(i), QStringLiteral("[%1]").arg(i),
                                true, indent + 20, locked && !editableList, collapsed, false);
        if (shown < elements.size())
            summaryRow(block, blockLayout, tr("%1 items, the first %2 shown").arg(elements.size()).arg(shown));
        if (!locked || editableList)
            addRow(tr("+ Add array element…"), true);
    }
    // The target goes back to the parent first, so the finished block lands right below its own
    // row.
    m_rowTarget = savedTarget;
    m_rowTargetLayout = savedLayout;
    m_rowTargetLayout->addWidget(block);
    // A collapsed container is built in full and then hidden. Its members have spent their part of
    // the row budget, and its editors are already registered.
    if (collapsed)
        block->hide();
    // The block is the context of the connection, so the connection ends when the block is deleted
    // and the captured pointer is not used after that.
    connect(toggle, &QPushButton::clicked, block, [block, toggle] {
        block->setVisible(!block->isVisible());
        ui::setDisclosureIcon(toggle, block->isVisible());
    });
}

// Starts a run of outermost rows that share one budget and one count. It must be closed with
// endSectionRows, because until then every outermost row counts towards the section.
void PropertyEditor::beginSectionRows()
{
    m_sectionCapped = true;
    m_sectionShown = 0;
    m_rowBudget = kRowBudget;
}

// Nothing in buildCustomPropRows refuses a row past the cap, so the caller has to ask here before
// each one and go on counting the keys it skips.
bool PropertyEditor::sectionRowsFull() const
{
    return m_sectionShown >= kShownElements;
}

// Closes the run and, if fewer rows were built than the keys counted by the caller, adds a line
// saying so. With 12 keys and 10 rows it reads "12 properties, the first 10 shown". Rows built
// after this get their own full budget again.
void PropertyEditor::endSectionRows(int keys, const QString &summaryName, bool filterFindsThem)
{
    m_sectionCapped = false;
    if (m_sectionShown >= keys)
        return;
    const QString text = tr("%1 properties, the first %2 shown").arg(keys).arg(m_sectionShown);
    QLabel *summary = listSummaryLabel(filterFindsThem ? text + tr("; type in the filter to find the others") : text,
                                       QStringLiteral("propSummary_") + summaryName, QMargins(6 + 44, 2, 6, 2), m_rowTarget);
    summary->setWordWrap(true);
    m_rowTargetLayout->addWidget(summary);
}

// Picks the widget for one value. The numbered cases are tried in order and the first that fits
// wins, so a schema entry outranks the fixed catalogue, and both outrank the value's own type. The
// editor is registered under its path, while the returned widget is the one to lay out and may be
// a container around that editor.
QWidget *PropertyEditor::createValueEditor(const QString &path, const QVariant &value, QWidget *parent)
{
    const QString text = value.toString();
    // The part after the last dot, or the whole path if it has none: "pens.0.yAxis" gives "yAxis".
    const QString last = path.section(QLatin1Char('.'), -1);
    // Every editor must pass through here: the lookups by path in m_valueEditors find only what
    // was inserted, and a commit gets just the widget, which carries its path as a property.
    const auto registerEditor = [this, &path](QWidget *editor) {
        editor->setProperty("propertyName", path);
        editor->setProperty("focusKey", path);
        m_valueEditors.insert(path, editor);
    };
    const auto colorButton = [&](const QColor &color) {
        auto *button = new QPushButton(parent);
        setColorSwatchIcon(button, color);
        registerEditor(button);
        connect(button, &QPushButton::clicked, this, [this, button] { commitProperty(button); });
        return button;
    };
    // The flag marks a field whose text may stand for something other than a string. Strings
    // declared by the schema and keys under "style." are built without it.
    const auto lineEditor = [&](const QString &shown, bool infer) {
        auto *line = new QLineEdit(parent);
        setWholeText(line, shown);
        line->setCursorPosition(0);
        if (infer)
            line->setProperty("inferValueType", true);
        registerEditor(line);
        connect(line, &QLineEdit::editingFinished, this, [this, line] { commitProperty(line); });
        return line;
    };
    const auto iconField = [&]() -> QWidget * {
        auto *container = new QWidget(parent);
        auto *layout = new QHBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto *line = new QLineEdit(container);
        setWholeText(line, text);
        line->setCursorPosition(0);
        // The line is registered, not the container around it, so commits and icon picks reach the
        // text itself.
        registerEditor(line);
        connect(line, &QLineEdit::editingFinished, this, [this, line] { commitProperty(line); });
        layout->addWidget(line, 1);
        QPushButton *browse = makeInspectorButton(container);
        browse->setFixedSize(22, 22);
        browse->setFocusPolicy(Qt::NoFocus);
        // The button takes no focus: Alt+Down in the field presses it (Ctrl+B there binds the row).
        browse->setToolTip(tr("Browse icon library… (Alt+Down)"));
        auto *browseKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), line);
        browseKey->setContext(Qt::WidgetShortcut);
        connect(browseKey, &QShortcut::activated, browse, &QPushButton::click);
        browse->setIcon(TessanIcons::icon(QStringLiteral("grid_view"), 16, tokenColor(ColorToken::muted)));
        // This key holds several icons in one text, so a pick is added to the list. For other icon
        // keys it replaces the text.
        const bool append = last == QLatin1String("tabIcons");
        connect(browse, &QPushButton::clicked, this, [this, line, append] { browseIconLibrary(line, append); });
        layout->addWidget(browse);
        return container;
    };
    const auto integerSpin = [&](int shown, const QVariantMap &entry) {
        auto *spin = new QSpinBox(parent);
        // The starting value is handed over together with the limits, before the box is connected,
        // so filling it neither commits nor counts as the user's edit.
        applyIntSpinLimits(spin, shown, entry);
        registerEditor(spin);
        markUserEdits(spin);
        connect(spin, &QSpinBox::editingFinished, this, [this, spin] { commitProperty(spin); });
        return spin;
    };
    const auto decimalSpin = [&](double shown, const QVariantMap &entry) {
        auto *spin = new TrimmedDoubleSpin(parent);
        applyDoubleSpinLimits(spin, shown, entry);
        registerEditor(spin);
        markUserEdits(spin);
        connect(spin, &QDoubleSpinBox::editingFinished, this, [this, spin] { commitProperty(spin); });
        return spin;
    };
    const auto combo = [&]() {
        auto *box = new QComboBox(parent);
        compactCombo(box);
        registerEditor(box);
        return box;
    };

    // 1. The view a component shows.
    if (path == QLatin1String("viewName")) {
        auto *container = new QWidget(parent);
        auto *layout = new QHBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto *views = new QComboBox(container);
        compactCombo(views);
        views->addItem(tr("(none)"), QString());
        // An empty value already matches the "(none)" entry and needs no further one.
        bool found = text.isEmpty();
        for (const QVariant &screen : std::as_const(m_projectScreens)) {
            const QString name = screen.toMap().value(QStringLiteral("name")).toString();
            if (name.isEmpty())
                continue;
            views->addItem(name, name);
            found = found || name == text;
        }
        // A stored view that no longer exists gets an entry of its own with the stored name as
        // data. Without it the combo would fall back to "(none)" and hide what the property holds.
        if (!found)
            views->addItem(text + tr(" (missing)"), text);
        const int index = views->findData(text);
        views->setCurrentIndex(index < 0 ? 0 : index);
        registerEditor(views);
        layout->addWidget(views, 1);
        QPushButton *open = makeInspectorButton(container);
        open->setFixedSize(22, 22);
        open->setFocusPolicy(Qt::NoFocus);
        open->setToolTip(tr("Open this view"));
        open->setIcon(TessanIcons::icon(QStringLiteral("open_in_new"), 16, tokenColor(ColorToken::muted)));
        open->setEnabled(!views->currentData().toString().isEmpty());
        // Follows every change of the index, also one made by code, so the button is enabled
        // exactly while a view is chosen.
        connect(views, &QComboBox::currentIndexChanged, open,
                [views, open] { open->setEnabled(!views->currentData().toString().isEmpty()); });
        connect(open, &QPushButton::clicked, this, [this, views] {
            const QString name = views->currentData().toString();
            if (!name.isEmpty())
                emit openScreenRequested(name);
        });
        // The activated signal comes from the user's choice alone. Setting the index from code
        // therefore commits nothing here, and the other combos below rely on the same.
        connect(views, &QComboBox::activated, this, [this, views] { commitProperty(views); });
        layout->addWidget(open);
        return container;
    }

    // 2. What the component type's schema says.
    const QVariantMap entry = propSchemaFor(m_current.value(QStringLiteral("type")).toString(), path);
    if (!entry.isEmpty()) {
        const QString type = entry.value(QStringLiteral("type")).toString();
        const QVariantList options = entry.value(QStringLiteral("options")).toList();
        // With no stored text the swatch shows the schema's default colour.
        if (type == QLatin1String("color"))
            return colorButton(colorFromText(text.isEmpty() ? entry.value(QStringLiteral("default")).toString() : text));
        if (type == QLatin1String("select")) {
            if (isStringBoolOptions(options)) {
                auto *check = new QCheckBox(parent);
                // Text such as " TRUE " or "1" counts as set; anything else, an empty text
                // included, leaves the box unchecked.
                const QString flag = text.trimmed().toLower();
                check->setChecked(flag == QLatin1String("true") || flag == QLatin1String("1"));
                // Tells this box apart from the one for a real bool further down, since both are
                // committed through the same call.
                check->setProperty("stringBool", true);
                registerEditor(check);
                connect(check, &QCheckBox::toggled, this, [this, check] { commitProperty(check); });
                return check;
            }
            QComboBox *box = combo();
            const QList<OptionListEntry> list = readOptionList(options);
            // These are positions in the box, headings included. With a heading at 0 and options
            // at 1 and 2, a stored value that matches no option selects 1; plain index 0 would
            // land on the heading.
            int selected = -1;
            int firstOption = -1;
            for (const OptionListEntry &option : list) {
                if (option.isHeader) {
                    box->addItem(option.label, QVariant());
                    const int index = box->count() - 1;
                    box->setItemData(index, 0, Qt::UserRole - 1); // neither selectable nor enabled
                    QFont bold = box->font();
                    bold.setWeight(QFont::Bold);
                    box->setItemData(index, bold, Qt::FontRole);
                    continue;
                }
                box->addItem(option.label, option.value);
                const int index = box->count() - 1;
                if (firstOption < 0)
                    firstOption = index;
                // If two options have the same value, the first one is selected.
                if (selected < 0 && option.value == text)
                    selected = index;
            }
            box->setCurrentIndex(selected >= 0 ? selected : (firstOption >= 0 ? firstOption : 0));
            connect(box, &QComboBox::activated, this, [this, box] { commitProperty(box); });
            return box;
        }
        if (type == QLatin1String("number")) {
            // Past the box's bound where the schema sets none, the box would clamp it: shown whole instead.
            if (!numberFitsBox(value, entry))
                return lineEditor(text, true);
            return decimalSpin(value.toDouble(), entry);
        }
        // An entry with a type not handled in this block falls through to the cases below.
        if (type == QLatin1String("string"))
            return isIconKey(path) ? iconField() : lineEditor(text, false);
    }

    // 3. A trend pen's axis.
    if (last == QLatin1String("yAxis")) {
        QComboBox *box = combo();
        box->setEditable(true);
        // Left and right are offered when no axis choices are known. The box is editable, so an
        // axis outside the list is shown as typed text instead of being replaced by a choice.
        const QStringList choices = m_yAxisChoices.isEmpty() ? QStringList{QStringLiteral("left"), QStringLiteral("right")}
                                                             : m_yAxisChoices;
        for (const QString &choice : choices)
            box->addItem(choice, choice);
        const int index = box->findText(text);
        if (index >= 0)
            box->setCurrentIndex(index);
        else
            setWholeText(box->lineEdit(), text);
        // The inner line edit is not the registered editor, but it carries the same path for code
        // that starts from that widget.
        box->lineEdit()->setProperty("propertyName", path);
        connect(box, &QComboBox::activated, this, [this, box] { commitProperty(box); });
        connect(box->lineEdit(), &QLineEdit::editingFinished, this, [this, box] {
            // The signal also comes when the field merely loses focus, so an untouched text is not
            // committed. The flag is cleared before the commit, so pressing Return and then
            // leaving the field commits once.
            if (box->lineEdit()->isModified()) {
                box->lineEdit()->setModified(false);
                commitProperty(box);
            }
        });
        return box;
    }

    // 4. The kind of a context menu item.
    if (path.contains(QLatin1String("meta.contextMenu.items.")) && path.endsWith(QLatin1String(".type"))) {
        QComboBox *box = combo();
        for (const char *kind : {"link", "submenu", "method", "message", "separator"})
            box->addItem(QString::fromLatin1(kind), QString::fromLatin1(kind));
        const int index = box->findData(text);
        box->setCurrentIndex(index < 0 ? 0 : index);
        connect(box, &QComboBox::activated, this, [this, box] { commitProperty(box); });
        return box;
    }

    // 5. The fixed catalogue of keys without a schema.
    if (const PropertyOptionSpec *spec = findPropertyOption(path)) {
        if (spec->kind == Text) {
            // A blank value is shown as "100". This fills the field only; the property itself is
            // not written here.
            QLineEdit *line = lineEditor(text.trimmed().isEmpty() ? QStringLiteral("100") : text, false);
            if (!spec->hint.isEmpty())
                line->setPlaceholderText(spec->hint);
            return line;
        }
        if (spec->kind == Number) {
            auto *spin = new TrimmedDoubleSpin(parent);
            // Range and decimals come before the value, because a spin box clamps and rounds a
            // value by the settings it has at that moment. A value that is not a number reads as 0
            // and is then moved into the range.
            spin->setRange(spec->min, spec->max);
            spin->setSingleStep(spec->step);
            spin->setDecimals(spec->decimals);
            spin->setValue(value.toDouble());
            registerEditor(spin);
            markUserEdits(spin);
            connect(spin, &QDoubleSpinBox::editingFinished, this, [this, spin] { commitProperty(spin); });
            return spin;
        }
        if (spec->kind == Choice) {
            QComboBox *box = combo();
            for (const QString &option : spec->options) {
                // One catalogue text supplies both the label shown and the value kept as item
                // data, and the lookup below compares with the latter.
                const auto [label, stored] = splitChoice(option);
                box->addItem(label, stored);
            }
            // The catalogue's choices are lower case; a stored "Fixed" is the choice "fixed".
            box->setProperty("lowerCaseChoices", true);
            const int index = box->findData(text.toLower());
            box->setCurrentIndex(index < 0 ? 0 : index);
            connect(box, &QComboBox::activated, this, [this, box] { commitProperty(box); });
            return box;
        }
    }

    // 6. By the value's own type.
    const int typeId = value.typeId();
    if (typeId == QMetaType::Bool) {
        auto *check = new QCheckBox(parent);
        check->setChecked(value.toBool());
        registerEditor(check);
        connect(check, &QCheckBox::toggled, this, [this, check] { commitProperty(check); });
        return check;
    }
    // Style values stay text whatever is typed, so their fields do not ask for the type to be
    // inferred.
    const bool infer = !path.startsWith(QLatin1String("style."));
    if (typeId == QMetaType::Int || typeId == QMetaType::LongLong || typeId == QMetaType::UInt || typeId == QMetaType::ULongLong) {
        // A spin box would clamp what it cannot hold; the text field shows it whole.
        if (!numberFitsBox(value, {}))
            return lineEditor(text, infer);
        return integerSpin(value.toInt(), {});
    }
    if (typeId == QMetaType::Double || typeId == QMetaType::Float) {
        if (!numberFitsBox(value, {}))
            return lineEditor(text, infer);
        return decimalSpin(value.toDouble(), {});
    }
    // The lengths are those of "#1a2b3c" and "#ff1a2b3c". For a colour key the length decides,
    // while a key under "customProps." or "PARAMS." must also match the pattern, as its name says
    // nothing about colour. A short "#fff" stays a text field.
    if ((text.size() == 7 || text.size() == 9)
        && (isColorKey(path)
            || ((path.startsWith(QLatin1String("customProps.")) || path.startsWith(QLatin1String("PARAMS.")))
                && hexColorPattern().match(text).hasMatch())))
        return colorButton(colorFromText(text));
    if (isIconKey(path))
        return iconField();
    // Whatever is left is edited as text, including a missing value, which gives an empty field.
    return lineEditor(text, infer);
}

// Opens the icon dialog without blocking and hands the answer to takeIconPick. What is needed
// later is copied now, since the field, the selection and the page mode may all have changed when
// the dialog closes.
void PropertyEditor::browseIconLibrary(QLineEdit *edit, bool append)
{
    // Read before the dialog opens and takes the focus away.
    const QString focusPath = focusedEditorPath();
    const QString path = edit->property("propertyName").toString();
    const QString component = m_selectedId;
    const bool pageMode = m_pageMode;
    // Not waited for: the rows may be rebuilt, or the panel gone, while the dialog is open.
    auto *dialog = new IconLibraryDialog(edit->text(), edit->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<QLineEdit> field(edit);
    const QPointer<IconLibraryDialog> guard(dialog);
    // This object is the context, so if the panel is deleted first, the handler is not run.
    connect(dialog, &QDialog::finished, this, [this, guard, field, focusPath, path, component, pageMode, append](int answer) {
        // Back to the row it was opened from, which the commit may rebuild.
        restoreEditorFocus(focusPath);
        if (answer == QDialog::Accepted && guard)
            takeIconPick(field, path, component, pageMode, append, guard->selectedIcon());
    });
    dialog->open();
}

// Writes a picked icon into the field that now stands for the path, and commits it by the same way
// as typed text. The field passed in may be null if its row was deleted meanwhile.
void PropertyEditor::takeIconPick(QLineEdit *field, const QString &path, const QString &component, bool pageMode,
                                  bool append, const QString &chosen)
{
    // Rows rebuilt meanwhile hold a new field for the same property: the pick goes there while the
    // same component is still shown, and is dropped once another one is.
    QLineEdit *target = qobject_cast<QLineEdit *>(m_valueEditors.value(path).data());
    // If the field is still the registered one, no further test is needed. A new field under the
    // same path may belong to another component or to the page, so selection and mode must match
    // those noted when the dialog opened.
    if (target != field
        && (m_multi || m_pageMode != pageMode || m_selectedId != component || component.isEmpty()))
        target = nullptr;
    if (!target || chosen.isEmpty())
        return;
    const QString current = target->text().trimmed();
    // With "home" in an appending field, picking "alarm" gives "home,alarm". An empty field takes
    // the pick alone, without a leading comma.
    setWholeText(target, append && !current.isEmpty() ? current + QLatin1Char(',') + chosen : chosen);
    // Text set by code does not count as modified in a QLineEdit, so the flag is set by hand. The
    // signal is then sent to run the commit connected when the field was built.
    target->setModified(true);
    emit target->editingFinished();
}

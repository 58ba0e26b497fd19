// The style section: the component's style classes with a warning for names the
// project lacks, the link to the style editor, a row per style value (length,
// choice and box values with their own editors), further CSS properties, and the
// style groups some types keep in their props.
#include "inspector/PropertyEditor.h"

#include "inspector/DisclosureRows.h"
#include "inspector/HoverEventFilter.h"
#include "inspector/InspectorStyle.h"
#include "inspector/KeyPaths.h"
#include "inspector/NameFieldLayout.h"
#include "inspector/ShownWhole.h"
#include "inspector/InspectorValues.h"
#include "inspector/StyleCatalogue.h"
#include "inspector/StyleRules.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/BoxModelEditor.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace ostrel::tessan;
using namespace ostrel::tessan::inspector;

namespace {

// The defaults leave only a 6 px right margin, which the style group headers use; the link rows
// pass all four margins. The layout is installed on the row, which then owns it.
QHBoxLayout *styleRowLayout(QWidget *row, int left = 0, int top = 0, int right = 6, int bottom = 0)
{
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(4);
    return layout;
}

// Gives the button its look only. The caller connects the click and files the button in
// m_bindButtons under the path of its row. It takes no focus, so tabbing through the rows goes
// past it.
QPushButton *styleBindButton(QWidget *row)
{
    QPushButton *bind = makeInspectorButton(row);
    bind->setFixedSize(20, 22);
    bind->setIconSize(QSize(12, 12));
    bind->setFocusPolicy(Qt::NoFocus);
    bind->setToolTip(QStringLiteral("Bind…"));
    // The same resting icon goes to the hover filter and to the button, so the button looks right
    // before the pointer first enters it.
    const QIcon normal(inspectorGlyphPixmap(2, QString::fromLatin1(ThemeColors::textDisabled)));
    bind->installEventFilter(
        new HoverEventFilter(QIcon(inspectorGlyphPixmap(3, QString::fromLatin1(ThemeColors::text))), normal, bind));
    bind->setIcon(normal);
    return bind;
}

QLabel *styleRowLabel(const QString &text, QWidget *row)
{
    auto *label = new QLabel(text, row);
    label->setStyleSheet(mutedTextStyle());
    return label;
}

// A style row: bind button, name, field and remove button; the field goes under the name on a narrow dock.
void nameFieldRowLayout(QWidget *row, QLabel *name, QWidget *field, QWidget *bind, QWidget *remove = nullptr)
{
    // The bind button's 20 px and 10 px on to the name.
    auto *layout = new inspector::NameFieldLayout(row, 34, 100, name, field, bind, remove);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->setSpacing(4);
}

QPushButton *closeGlyphButton(QWidget *parent, const QString &text)
{
    QPushButton *button = makeGlyphButton(parent, QString());
    button->setIcon(QIcon(new ThemedGlyphIconEngine(QStringLiteral("close"), 2)));
    button->setIconSize(QSize(14, 14));
    button->setToolTip(text);
    // The button is made with an empty string and shows only an icon, so its meaning reaches the
    // user through the tooltip and the accessible name.
    button->setAccessibleName(text);
    return button;
}

// Labels the members of style groups. Two keys have wording of their own here and the rest go
// through propertyDisplayName. Only the label changes: memberRows still builds the path from the
// raw key.
QString styleMemberLabel(const QString &key)
{
    if (key == QLatin1String("classes"))
        return QStringLiteral("CSS Classes");
    if (key == QLatin1String("backgroundColor"))
        return QStringLiteral("Background");
    return propertyDisplayName(key);
}

} // namespace

// Collects the component values this section shows: the style map, the styleClass prop and one
// prop for each style group of the type. styleSectionStale compares this snapshot, so a component
// value newly shown in the section has to be added here too, or a change to it would not count as
// stale. The "group:" prefix keeps a group's key from overwriting "style" or "styleClass".
QVariantMap PropertyEditor::styleInputs(const QVariantMap &component) const
{
    const QVariantMap props = component.value(QStringLiteral("props")).toMap();
    QVariantMap inputs{{QStringLiteral("style"), component.value(QStringLiteral("style")).toMap()},
                       {QStringLiteral("styleClass"), props.value(QStringLiteral("styleClass"))}};
    const QString type = component.value(QStringLiteral("type")).toString();
    for (const StyleGroupSpec &group : componentStyleGroups(type))
        inputs.insert(QStringLiteral("group:") + group.key, props.value(group.key));
    return inputs;
}

// Compares values with the snapshot the last rebuildStyleSection took, so a change to a prop
// outside styleInputs does not make the section stale.
bool PropertyEditor::styleSectionStale(const QVariantMap &component) const
{
    return !jsonEqual(styleInputs(component), m_lastStyleInputs);
}

// Rows for single style values come from the argument, while the classes row, the groups and the
// snapshot read m_current, so both must describe the same component. The order matters: snapshot,
// old map entries out, old rows out, then new rows from top to bottom.
void PropertyEditor::rebuildStyleSection(const QVariantMap &style)
{
    m_lastStyle = style;
    m_lastStyleInputs = styleInputs(m_current);
    // The earlier value is put back at both exits, not plain false, so a rebuild that starts while
    // the flag is already set leaves it set for its caller.
    const bool saved = m_populating;
    m_populating = true;
    // The maps also hold paths of other sections, so only this section's entries go, and they go
    // before its widgets are emptied. Otherwise a path without a new row would still lead to its
    // old editor. erase returns the next iterator, which is why the loop header does not advance.
    for (auto it = m_valueEditors.begin(); it != m_valueEditors.end();)
        it = isStyleSectionPath(it.key()) ? m_valueEditors.erase(it) : std::next(it);
    for (auto it = m_bindButtons.begin(); it != m_bindButtons.end();)
        it = isStyleSectionPath(it.key()) ? m_bindButtons.erase(it) : std::next(it);
    emptySection(m_style);
    const bool applicable = canEditStyle();
    registerCategoryWidget(m_style.widget, applicable);
    // With no style to edit, the section stays empty and is registered as not applicable; the flag
    // still has to be restored on this way out.
    if (!applicable) {
        m_populating = saved;
        return;
    }
    // The row builders append to this pair instead of taking a parent. rebuildStyleGroups points
    // it at group bodies for a while and then back to these values.
    m_rowTarget = m_style.rows;
    m_rowTargetLayout = m_style.layout;

    if (matchesFilter(QStringLiteral("styleClass"), tr("Classes")))
        addClassesRow();

    // The slot parameter is generic so that different member functions can be passed. Link rows do
    // not go through matchesFilter, so they stay while a filter hides value rows.
    const auto linkRow = [this](const QString &text, const QString &name, auto slot) {
        auto *row = new QWidget(m_style.rows);
        QHBoxLayout *layout = styleRowLayout(row, 6, 4, 6, 4);
        QPushButton *link = makeLinkButton(text, row);
        link->setObjectName(name);
        link->setProperty("focusKey", name);
        connect(link, &QPushButton::clicked, this, slot);
        layout->addWidget(link);
        layout->addStretch(1);
        applyInspectorRowStyle(row);
        m_style.layout->addWidget(row);
    };
    linkRow(tr("Edit style…"), QStringLiteral("inspectorEditStyle"), &PropertyEditor::openStyleEditorDialog);

    // Known properties appear in catalogue order, not in the map's key order, and only when the
    // style holds the key.
    for (const StylePropertySpec &spec : styleProperties()) {
        if (!style.contains(spec.key))
            continue;
        const QString path = QStringLiteral("style.") + spec.key;
        if (!matchesFilter(path, spec.label))
            continue;
        // The four kinds with an editor in buildStyleValueRow go there; a catalogue entry of
        // another kind still gets a row, through the generic builder.
        switch (spec.kind) {
        case StylePropertyKind::Length:
        case StylePropertyKind::Choice:
        case StylePropertyKind::Box:
        case StylePropertyKind::Radius:
            buildStyleValueRow(spec.key, spec.label, style.value(spec.key));
            break;
        default:
            buildCustomPropRows(path, style.value(spec.key), spec.label, false, 6, false, false, false);
        }
    }
    // Only keys the catalogue lacks are gathered, so no key gets a row from both loops.
    QStringList others;
    for (auto it = style.cbegin(); it != style.cend(); ++it)
        if (!findStyleProperty(it.key()))
            others << it.key();
    std::sort(others.begin(), others.end());
    int listed = 0;
    beginSectionRows();
    for (const QString &key : std::as_const(others)) {
        const QString path = QStringLiteral("style.") + key;
        if (!matchesFilter(path, propertyDisplayName(key)))
            continue;
        // Counts matching keys even after the section is full, so endSectionRows learns the total.
        // If five keys match and three fit, two are counted without a row and it receives 5.
        ++listed;
        if (!sectionRowsFull())
            buildCustomPropRows(path, style.value(key), propertyDisplayName(key), false, 6, false, false, false);
    }
    endSectionRows(listed, QStringLiteral("section:style"));
    linkRow(tr("+ Add style property…"), QStringLiteral("inspectorAddStyleProperty"), &PropertyEditor::onAddStylePropertyClicked);
    rebuildStyleGroups(m_current.value(QStringLiteral("props")).toMap());
    m_populating = saved;
}

// Rebuilds from m_current without losing the user's place. The focused path, the part within the
// editor and any unwritten text are read first, because the rebuild replaces the widgets that hold
// them.
void PropertyEditor::rebuildStyleSectionKeepingTyping()
{
    int focusPart = -1;
    const QString focusPath = focusedEditorPath(&focusPart);
    QWidget *focus = QApplication::focusWidget();
    const bool focusInSection = !focusPath.isEmpty() && focus && m_style.widget->isAncestorOf(focus);
    // An editable box's field passes its focus to the box.
    const QPointer<QLineEdit> line = inspector::typedField(focus);
    // The section's values by the first segment of their rows' paths.
    const auto rowValues = [](const QVariantMap &inputs) {
        QVariantMap values;
        for (auto it = inputs.cbegin(); it != inputs.cend(); ++it)
            values.insert(it.key().startsWith(QLatin1String("group:")) ? it.key().mid(6) : it.key(), it.value());
        return values;
    };
    const QStringList segments = splitKeyPath(focusPath);
    // Text typed, not yet written, goes over to the rebuilt twin of its field (the classes box's
    // too); not in a list entry's row, which may hold another entry after the reload.
    std::optional<CarriedText> carried;
    // The path is checked against the values of the last build and against the new ones, since a
    // list on either side means the same path could now stand for a different entry. An unmodified
    // field has nothing to carry: it shows the reloaded value.
    if (focusInSection && line && line->isModified() && !crossesList(rowValues(m_lastStyleInputs), segments)
        && !crossesList(rowValues(styleInputs(m_current)), segments))
        carried = CarriedText{line->text(), line->cursorPosition(), line};
    rebuildStyleSection(m_current.value(QStringLiteral("style")).toMap());
    // Focus is restored only if it was inside this section, so a rebuild does not pull it away
    // from another part of the window.
    if (focusInSection)
        restoreEditorFocus(focusPath, focusPart, carried);
}

// The dot is part of each prefix test. "style." does not match "styleClass", which has its own
// check, and a group "menu" covers "menu" and "menu.color" but not "menuText".
bool PropertyEditor::isStyleSectionPath(const QString &path) const
{
    if (path.startsWith(QLatin1String("style.")) || path == QLatin1String("styleClass"))
        return true;
    const QString type = m_current.value(QStringLiteral("type")).toString();
    for (const StyleGroupSpec &group : componentStyleGroups(type))
        if (path == group.key || path.startsWith(group.key + QLatin1Char('.')))
            return true;
    return false;
}

// The row writes to the path "styleClass" through commitProperty, unlike the style values, which
// use commitStyleValue. The warning below it follows the text as it is typed; the value is
// committed only on a pick or when editing ends.
void PropertyEditor::addClassesRow()
{
    auto *row = new QWidget(m_style.rows);
    QPushButton *bind = styleBindButton(row);
    connect(bind, &QPushButton::clicked, this, [this] { openTagBindingDialog(QStringLiteral("styleClass")); });
    m_bindButtons.insert(QStringLiteral("styleClass"), bind);
    installTagDrop(row, QStringLiteral("styleClass"));
    QLabel *name = styleRowLabel(tr("Classes"), row);
    auto *combo = new QComboBox(row);
    combo->setObjectName(QStringLiteral("inspectorStyleClass"));
    combo->setEditable(true);
    compactCombo(combo);
    // An empty first entry lets the user clear the class by picking from the list.
    combo->addItem(QString(), QString());
    // Sorts a copy, so m_styleClasses keeps its own order.
    QStringList names = m_styleClasses;
    std::sort(names.begin(), names.end());
    for (const QString &name : std::as_const(names))
        combo->addItem(name, name);
    combo->setProperty("propertyName", QStringLiteral("styleClass"));
    combo->setProperty("focusKey", QStringLiteral("styleClass"));
    // The line edit is a separate widget inside the combo, so it carries the path as well; either
    // one can then be traced to its property.
    combo->lineEdit()->setProperty("propertyName", QStringLiteral("styleClass"));
    const QString current = m_current.value(QStringLiteral("props")).toMap().value(QStringLiteral("styleClass")).toString();
    // Whole, as stored: the next edit in the box writes what it shows.
    setWholeText(combo->lineEdit(), current);
    combo->installEventFilter(this);
    m_valueEditors.insert(QStringLiteral("styleClass"), combo);
    nameFieldRowLayout(row, name, combo, bind);
    applyInspectorRowStyle(row);
    m_style.layout->addWidget(row);

    auto *warning = new QLabel(m_style.rows);
    warning->setObjectName(QStringLiteral("inspectorStyleClassWarning"));
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setContentsMargins(26, 0, 6, 4);
    ui::setState(warning, "warning");
    // The label always exists and is only hidden when there is nothing to report. Visibility
    // depends on the full message, not the text cut to 1000.
    const auto refreshWarning = [this, warning](const QString &text) {
        const QString message = styleClassWarning(undefinedStyleClasses(text, m_styleClasses));
        warning->setText(cutWithEllipsis(message, 1000));
        warning->setVisible(!message.isEmpty());
    };
    // The stored text was set before the signal is connected below, so the first check has to be
    // called by hand.
    refreshWarning(current);
    m_style.layout->addWidget(warning);
    // The label is the context object, so the connection ends with it and the lambda cannot run on
    // a deleted label.
    connect(combo, &QComboBox::currentTextChanged, warning, refreshWarning);
    connect(combo, &QComboBox::activated, this, [this, combo] {
        // Picking an entry sets the text from code, which leaves the line edit unmodified; setting
        // the flag makes the pick count as an edit.
        combo->lineEdit()->setModified(true);
        commitProperty(combo);
    });
    connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this, combo] {
        // editingFinished also fires when the field merely loses focus, so without this check
        // tabbing through would commit an unchanged value.
        if (combo->lineEdit()->isModified())
            commitProperty(combo);
    });
}

// Builds one row at the current row target; a key missing from the catalogue produces none. The
// path, "style.width" for the key "width", ties together the editor, bind button, tag drop, focus
// key and remove button. In each branch below the editor is filled before its change signal is
// connected, so showing a stored value does not write it back.
void PropertyEditor::buildStyleValueRow(const QString &key, const QString &label, const QVariant &value)
{
    const StylePropertySpec *spec = findStyleProperty(key);
    if (!spec)
        return;
    const QString path = QStringLiteral("style.") + key;
    const QString text = value.toString();
    auto *row = new QWidget(m_rowTarget);
    QPushButton *bind = styleBindButton(row);
    connect(bind, &QPushButton::clicked, this, [this, path] { openTagBindingDialog(path); });
    m_bindButtons.insert(path, bind);
    installTagDrop(row, path);
    QLabel *name = styleRowLabel(label, row);

    QWidget *editor = nullptr;
    switch (spec->kind) {
    case StylePropertyKind::Length: {
        auto *length = new DimensionEdit(row);
        length->setUnits(spec->units.isEmpty()
                             ? QStringList{QStringLiteral("px"), QStringLiteral("em"), QStringLiteral("rem"), QStringLiteral("%")}
                             : spec->units);
        length->setValue(text);
        connect(length, &DimensionEdit::edited, this, [this, key](const QString &v) { commitStyleValue(key, v); });
        editor = length;
        break;
    }
    case StylePropertyKind::Choice: {
        auto *combo = new QComboBox(row);
        compactCombo(combo);
        for (const QString &option : spec->options)
            combo->addItem(option, option);
        // A stored value that is not among the options shows the default, or the first option if
        // the default is missing too. With options "none" and "solid", default "none" and a stored
        // "wavy", the first search gives -1 and the second 0. This affects the display only;
        // nothing is committed until the index changes.
        int index = combo->findData(text);
        if (index < 0)
            index = combo->findData(spec->defaultValue.toString());
        combo->setCurrentIndex(index < 0 ? 0 : index);
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, key, combo] { commitStyleValue(key, combo->currentData().toString()); });
        editor = combo;
        break;
    }
    default: {
        // Box and radius values share one editor and differ only in this flag; both are read and
        // written as a single shorthand string.
        auto *box = new BoxModelEditor(spec->kind == StylePropertyKind::Radius, row);
        box->setShorthand(text);
        connect(box, &BoxModelEditor::edited, this, [this, key](const QString &v) { commitStyleValue(key, v); });
        editor = box;
    }
    }
    editor->setProperty("propertyName", path);
    editor->setProperty("focusKey", path);
    m_valueEditors.insert(path, editor);
    QPushButton *remove = closeGlyphButton(row, tr("Remove property"));
    // The prefix keeps this key apart from the editor's, which is the bare path, so restored focus
    // can tell the two widgets of a row apart.
    remove->setProperty("focusKey", QStringLiteral("remove:") + path);
    connect(remove, &QPushButton::clicked, this, [this, path] { onRemoveProperty(path); });
    nameFieldRowLayout(row, name, editor, bind, remove);
    applyInspectorRowStyle(row);
    m_rowTargetLayout->addWidget(row);
}

// Appends one collapsible block per style group of the current type. A group has either member
// rows directly in its body or a nested block per state. A group the props lack reads as an empty
// map, so its header and add link still appear.
void PropertyEditor::rebuildStyleGroups(const QVariantMap &props)
{
    const bool saved = m_populating;
    m_populating = true;
    // Returns the toggle, which disclosureBody needs, and hands the row out through rowOut. The
    // row is only given a parent here; the caller must add it to a layout.
    const auto header = [](QWidget *parent, int indent, const QString &title, QWidget **rowOut) {
        auto *row = new QWidget(parent);
        QHBoxLayout *layout = styleRowLayout(row);
        // An inert button of the bind button's size fills that column, so headers line up with the
        // value rows.
        QPushButton *blank = makeInspectorButton(row);
        blank->setFixedSize(20, 22);
        blank->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(blank);
        auto *gap = new QWidget(row);
        gap->setFixedWidth(indent);
        layout->addWidget(gap);
        QPushButton *toggle = makeFlatIconButton(row);
        toggle->setFixedSize(16, 16);
        ui::setDisclosureIcon(toggle, true);
        layout->addWidget(toggle);
        auto *label = new QLabel(title, row);
        label->setFixedWidth(100);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(ThemeColors::muted)));
        layout->addWidget(label);
        layout->addStretch(1);
        applyInspectorRowStyle(row);
        *rowOut = row;
        return toggle;
    };
    const auto addMemberRow = [this](QWidget *parent, QVBoxLayout *into, int left, const QString &path) {
        auto *row = new QWidget(parent);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(left, 2, 6, 2);
        auto *add = new QPushButton(tr("+ Add object member…"), row);
        ui::setRole(add, "link");
        add->setCursor(Qt::PointingHandCursor);
        add->setProperty("focusKey", QStringLiteral("add:") + path);
        connect(add, &QPushButton::clicked, this, [this, path] { addMemberToPath(path, false); });
        layout->addWidget(add);
        layout->addStretch(1);
        applyInspectorRowStyle(row);
        into->addWidget(row);
    };
    // No filter applies here, so the total is known up front and the loop can stop once the
    // section is full; endSectionRows still gets the full number of keys.
    const auto memberRows = [this](const QString &base, const QVariantMap &members, int indent) {
        QStringList keys = members.keys();
        std::sort(keys.begin(), keys.end());
        beginSectionRows();
        for (const QString &key : std::as_const(keys)) {
            if (sectionRowsFull())
                break;
            buildCustomPropRows(base + QLatin1Char('.') + key, members.value(key), styleMemberLabel(key), false, indent, false,
                                false, false);
        }
        endSectionRows(int(keys.size()), QStringLiteral("section:") + base, false);
    };

    QWidget *const savedTarget = m_rowTarget;
    QVBoxLayout *const savedLayout = m_rowTargetLayout;
    const QString type = m_current.value(QStringLiteral("type")).toString();
    for (const StyleGroupSpec &group : componentStyleGroups(type)) {
        const QVariantMap groupMap = props.value(group.key).toMap();
        QWidget *groupHeader = nullptr;
        QPushButton *toggle = header(m_style.rows, 6, group.label, &groupHeader);
        groupHeader->setObjectName(QStringLiteral("inspectorStyleGroup_") + group.key);
        QPushButton *remove = closeGlyphButton(groupHeader, tr("Remove group"));
        remove->setObjectName(QStringLiteral("inspectorRemoveStyleGroup_") + group.key);
        // Pressed from the keys, the focus comes back to the rebuilt group's button.
        remove->setProperty("focusKey", QStringLiteral("removeGroup:") + group.key);
        // The click comes long after the loop has moved on, so the lambda captures a copy of the
        // key, not the loop's reference.
        const QString groupKey = group.key;
        connect(remove, &QPushButton::clicked, this, [this, groupKey] { onRemoveProperty(groupKey); });
        groupHeader->layout()->addWidget(remove);
        m_style.layout->addWidget(groupHeader);
        QWidget *body = disclosureBody(m_style.rows, m_style.layout, toggle);
        // The unchecked cast relies on disclosureBody giving the body a QVBoxLayout; a different
        // layout there would break this line and the state bodies below.
        auto *bodyLayout = static_cast<QVBoxLayout *>(body->layout());
        m_rowTarget = body;
        m_rowTargetLayout = bodyLayout;
        if (!group.states.isEmpty()) {
            for (const auto &[stateKey, stateLabel] : group.states) {
                // State members sit one level deeper: group "menu" with state "hover" gives
                // "menu.hover", and its member "color" becomes "menu.hover.color".
                const QString statePath = group.key + QLatin1Char('.') + stateKey;
                QWidget *stateHeader = nullptr;
                QPushButton *stateToggle = header(body, 18, stateLabel, &stateHeader);
                stateHeader->setObjectName(QStringLiteral("inspectorStyleState_") + statePath);
                bodyLayout->addWidget(stateHeader);
                QWidget *stateBody = disclosureBody(body, bodyLayout, stateToggle);
                // Member rows must land in this state's body, so the target moves there before
                // memberRows runs and returns to the group's body afterwards.
                m_rowTarget = stateBody;
                m_rowTargetLayout = static_cast<QVBoxLayout *>(stateBody->layout());
                memberRows(statePath, groupMap.value(stateKey).toMap(), 48);
                // The add link is indented 12 px more than the member rows, 60 against 48 here and
                // 42 against 30 for a group without states.
                addMemberRow(stateBody, m_rowTargetLayout, 60, statePath);
                m_rowTarget = body;
                m_rowTargetLayout = bodyLayout;
            }
        } else {
            memberRows(group.key, groupMap, 30);
            addMemberRow(body, bodyLayout, 42, group.key);
        }
    }
    // Without this, rows built later would be added to the last group's body.
    m_rowTarget = savedTarget;
    m_rowTargetLayout = savedLayout;
    m_populating = saved;
}

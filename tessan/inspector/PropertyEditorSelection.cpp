// Loading a selection into the inspector (one component, several, the screen
// root, the session node or a screen's page), the header, and the in-place
// refresh of the rows on show.
#include "inspector/PropertyEditor.h"

#include "inspector/InspectorStyle.h"
#include "inspector/InspectorValues.h"
#include "inspector/KeyPaths.h"
#include "inspector/ShownWhole.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/widgets/BoxModelEditor.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStackedWidget>

using namespace ostrel::tessan;
using namespace ostrel::tessan::inspector;

namespace {


// Compared with the "type" of the loaded data. A component of this type gets no position section,
// and its props are compared value by value when it is loaded again.
const QString kSessionType = QStringLiteral("Session");

// Also true when the focus is in a child, such as the line edit inside a spin box. The equality
// test is needed because isAncestorOf() is false for the widget itself. With no focus widget the
// answer is false, so a refresh may then write to the field.
bool holdsFocus(const QWidget *widget)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == widget || widget->isAncestorOf(focus));
}

// Fills the viewport settings a screen root shows when it stores none; true when any was added.
bool fillRootDefaults(QVariantMap &props)
{
    bool added = false;
    const std::pair<QString, QVariant> defaults[] = {{QStringLiteral("backgroundColor"), QStringLiteral("#D8D8D8")},
                                                     {QStringLiteral("viewMode"), QStringLiteral("percent")},
                                                     {QStringLiteral("scalePercent"), 100.0},
                                                     {QStringLiteral("fixedScale"), 1.0}};
    // The test is for the key, not for its value, so a stored value is kept whatever it is. A root
    // storing just viewMode "fixed" keeps it and gains the other three keys.
    for (const auto &[key, value] : defaults) {
        if (!props.contains(key)) {
            props.insert(key, value);
            added = true;
        }
    }
    return added;
}

// Depth first from the root; the labels of the nodes down to the one with the id.
bool collectPath(const QVariantMap &node, const QString &id, bool isStart, QStringList &labels)
{
    // The label goes in before the id is tested, so a match is part of its own path. The start
    // node reads "Root" whatever its display name is.
    labels << (isStart ? QCoreApplication::translate("PropertyEditor", "Root") : componentDisplayName(node));
    if (node.value(QStringLiteral("id")).toString() == id)
        return true;
    for (const QVariant &child : node.value(QStringLiteral("children")).toList())
        if (collectPath(child.toMap(), id, false, labels))
            return true;
    // Takes back this node's label when neither it nor its subtree matched. Looking for B under a
    // root with children A and B adds Root, adds A, drops A, adds B and ends with Root, B. After a
    // complete miss the list is as the caller passed it.
    labels.removeLast();
    return false;
}

} // namespace

// An unknown type gives an empty list as well: the missing map entry is an invalid QVariant, which
// converts to an empty map and then to an empty list.
QVariantList PropertyEditor::schemaPropsFor(const QString &type) const
{
    if (type.isEmpty() || m_schemas.isEmpty())
        return {};
    return m_schemas.value(type).toMap().value(QStringLiteral("props")).toList();
}

QVariantMap PropertyEditor::propSchemaFor(const QString &type, const QString &propPath) const
{
    if (propPath.isEmpty())
        return {};
    return findSchemaEntry(schemaPropsFor(type), propPath);
}

// Decides what a row shows for a stored value. The pipe rule comes first, then a valid stored
// value, then the schema's default for a row marked declaredUnset. With no row, or no default, the
// value comes back as it was, possibly invalid.
QVariant PropertyEditor::effectivePropValue(QWidget *row, const QString &key, const QVariant &value) const
{
    // A pipe row may show a value the component does not store (the pipe's for a branch, a stand-in
    // default): shown again by the rule it was built with.
    if (row && row->property("pipeShown").isValid())
        return pipeShownValue(row, key);
    if (value.isValid() || !row || !row->property("declaredUnset").toBool())
        return value;
    // The default is looked up by the type in m_current, so m_current must already be the
    // component on show when rows are refreshed.
    const QVariant fallback = schemaDefaultFor(schemaPropsFor(m_current.value(QStringLiteral("type")).toString()), key);
    return fallback.isValid() ? fallback : value;
}

// Turns a row's path into the value stored under it, invalid when there is none. It must agree
// with the paths the rows are registered under, since refreshRowValues looks up every registered
// editor through it.
QVariant PropertyEditor::storedValue(const QVariantMap &component, const QString &path) const
{
    const QStringList segments = splitKeyPath(path);
    // A page keeps three separate maps and the first segment picks one: "PARAMS.speed" reads
    // "speed" from params, "customProps.speed" reads it from custom, and a path with another start
    // is followed whole through props.
    if (m_pageMode) {
        if (segments.first() == QLatin1String("PARAMS"))
            return valueAtPath(component.value(QStringLiteral("params")).toMap(), segments.mid(1));
        if (segments.first() == QLatin1String("customProps"))
            return valueAtPath(component.value(QStringLiteral("custom")).toMap(), segments.mid(1));
        return valueAtPath(component.value(QStringLiteral("props")).toMap(), segments);
    }
    // Six is the length of "style.", so "style.color" reads the key "color". The rest is taken as
    // one key and not split, so a dot further on belongs to the key itself.
    if (path.startsWith(QLatin1String("style.")))
        return component.value(QStringLiteral("style")).toMap().value(path.mid(6));
    return valueAtPath(component.value(QStringLiteral("props")).toMap(), segments);
}

// Writes the position fields without looking at the focus, so a caller refreshing in place has to
// check first that none of them is being typed in.
void PropertyEditor::setPositionFields(const QVariantMap &component)
{
    m_xSpin->setValue(component.value(QStringLiteral("x")).toInt());
    m_ySpin->setValue(component.value(QStringLiteral("y")).toInt());
    m_wSpin->setValue(component.value(QStringLiteral("width")).toInt());
    m_hSpin->setValue(component.value(QStringLiteral("height")).toInt());
    const QVariantMap rotation = component.value(QStringLiteral("rotation")).toMap();
    m_angleSpin->setValue(rotation.value(QStringLiteral("angle")).toDouble());
    m_anchorEdit->setText(rotation.contains(QStringLiteral("anchor")) ? rotation.value(QStringLiteral("anchor")).toString()
                                                                      : QStringLiteral("50% 50%"));
    // These values come from the component and not from the user, so the edit mark is cleared
    // after they are set. The anchor field is not in the list: QLineEdit::setText() resets its own
    // modified flag.
    for (QWidget *editor : {static_cast<QWidget *>(m_xSpin), static_cast<QWidget *>(m_ySpin), static_cast<QWidget *>(m_wSpin),
                            static_cast<QWidget *>(m_hSpin), static_cast<QWidget *>(m_angleSpin)})
        editor->setProperty("userEdited", false);
}

// Has two ways through. The same id with the same type refreshes the rows on show and rebuilds
// just the sections whose structure changed; anything else replaces the selection state and builds
// the sections anew. A page on show has an id of its own, so going from it to a component takes
// the second way.
void PropertyEditor::populateFromJson(const QString &componentId, const QVariantMap &componentData)
{
    // The events dialog follows what is shown now, whichever way this returns.
    const auto follow = qScopeGuard([this] { followEventsDialog(); });
    if (!m_single || componentId != m_selectedId)
        writeTypingOfShown();
    // The same component as another type (a pipe converted from its type row): its rows are built
    // anew, and the focus goes back to the row it was in.
    int convertedFocusPart = -1;
    // Read here because the rows and m_current are still the old ones; after the rebuild there
    // would be no focused row left to ask. It stays empty unless this is the selected component
    // with a changed type.
    const QString convertedFocus = m_single && !m_pageMode && !m_multi && componentId == m_selectedId
                                           && componentData.value(QStringLiteral("type")) != m_current.value(QStringLiteral("type"))
                                       ? focusedEditorPath(&convertedFocusPart)
                                       : QString();
    // The old value is put back at the end instead of plain false. Calls nested in this one, such
    // as refreshRowValues, do the same, so the flag stays set until the outermost of them is done.
    const bool saved = m_populating;
    m_populating = true;
    showInspectorPage();
    m_pageMode = false;
    const bool isRoot = componentData.value(QStringLiteral("isRoot")).toBool();
    const bool isSession = componentData.value(QStringLiteral("type")).toString() == kSessionType;
    registerCategoryWidget(m_position.widget, !isRoot && !isSession);
    m_parentType = componentData.value(QStringLiteral("parentType")).toString();

    // Another type (a pipe converted) has other rows: built anew below.
    if (m_single && componentId == m_selectedId
        && componentData.value(QStringLiteral("type")) == m_current.value(QStringLiteral("type"))) {
        // The same component again: values in place, no row made anew.
        m_current = componentData;
        // The rows were built from props with these defaults filled in. The new data needs the
        // same filling, or the comparison with m_lastProps below would see keys missing and take
        // the rows for stale.
        if (m_root) {
            QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
            if (fillRootDefaults(props))
                m_current.insert(QStringLiteral("props"), props);
        }
        // The session node's rows are its custom keys: another project's session, or one
        // restored, may have others. A component whose pens, branches, members or flow style
        // changed (a reload) needs other rows: an edit in a row of a pen gone would write it back.
        const QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
        const QVariantMap meta = props.value(QStringLiteral("meta")).toMap();
        // Meta has its own section: a member added there leaves the props rows (and their typing) be.
        const auto withoutMeta = [](QVariantMap map) {
            map.remove(QStringLiteral("meta"));
            return map;
        };
        // For the session any difference counts, even a changed value. For other components only
        // the row shape does, with meta taken out of both sides; a changed value is then left to
        // refreshRowValues.
        const bool shapeStale = isSession ? !jsonEqual(props, m_lastProps)
                                          : !sameRowShape(withoutMeta(props), withoutMeta(m_lastProps));
        // A pen or tab renamed keeps its rows, but its head (and the axes a pen offers) are built anew.
        const bool propsStale = shapeStale || (!isSession && !sameEntryNames(props, m_lastProps));
        const bool metaStale = !isSession && !sameRowShape(meta, m_lastMeta);
        // Text typed in a field (or an editable list), not yet written, goes over to its rebuilt twin;
        // in a list entry's row only while the entry is still the one at that place.
        if (propsStale || metaStale) {
            // The focused path has to be read before the rebuilds, which replace the widget it is
            // taken from.
            int focusPart = -1;
            const QString focusPath = focusedEditorPath(&focusPart);
            const QStringList focusSegments = splitKeyPath(focusPath);
            // Stays empty unless the field has unwritten text and its path still means the same
            // thing. That holds when only names changed and the entries along the path are the
            // same, or when the path crosses no list in the old or the new props. In a list,
            // removing entry 0 turns the old entry 1 into entry 0, and text carried by index would
            // land in the wrong entry.
            std::optional<CarriedText> carried;
            QWidget *focus = QApplication::focusWidget();
            const QPointer<QLineEdit> line = inspector::typedField(focus);
            // Rows of the same shape hold the same entries unless their ids or names say they moved.
            if (line && line->isModified() && focusPart < 0 && focus->property("focusKey").toString() == focusPath
                && ((!shapeStale && !metaStale && sameEntriesOnPath(m_lastProps, props, focusSegments))
                    || (!crossesList(m_lastProps, focusSegments) && !crossesList(props, focusSegments))))
                carried = CarriedText{line->text(), line->cursorPosition(), line};
            if (propsStale)
                rebuildPropsSection(props);
            if (metaStale)
                rebuildMetaSection(meta);
            restoreEditorFocus(focusPath, focusPart, carried);
        }
        // Comes after the focus is restored. The refresh passes over the editor with the focus, so
        // carried text in it is not replaced by the stored value.
        refreshRowValues(m_current);
        // A move on the canvas changes only the position; a field being typed in keeps its text.
        const bool typingPosition = holdsFocus(m_xSpin) || holdsFocus(m_ySpin) || holdsFocus(m_wSpin) || holdsFocus(m_hSpin)
                                    || holdsFocus(m_angleSpin) || holdsFocus(m_anchorEdit);
        // Focus in one of the six fields holds back this whole write. The others are still up to
        // date, because refreshRowValues has just set the position fields one by one, leaving out
        // the focused one.
        if (!typingPosition)
            setPositionFields(m_current);
        if (styleSectionStale(m_current))
            rebuildStyleSectionKeepingTyping();
        // The section is compared with the props and the parent's type it was last built for, so
        // moving a component into a parent of another type rebuilds it even with its own props
        // unchanged.
        if (!jsonEqual(m_current.value(QStringLiteral("props")).toMap(), m_lastFlexProps) || m_parentType != m_lastFlexParentType)
            rebuildFlexSection(m_current.value(QStringLiteral("props")).toMap());
        refreshSelectionHeader();
        applyCategoryVisibility();
        if (m_root) {
            m_xSpin->setEnabled(false);
            m_ySpin->setEnabled(false);
        }
        m_populating = saved;
        return;
    }

    // The selection state is replaced before anything is built, since the header, the schema
    // lookups and the value lookups read these members.
    m_root = isRoot;
    m_multi = false;
    m_selected.clear();
    m_single = true;
    m_selectedId = componentId;
    m_current = componentData;
    QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    if (m_root && fillRootDefaults(props))
        m_current.insert(QStringLiteral("props"), props);
    // A page shown before leaves its parameters behind otherwise.
    m_applicable.insert(m_params.widget, false);
    m_params.widget->hide();
    emptySection(m_params);
    dropRegistryEntries({}, QStringLiteral("PARAMS."));
    refreshSelectionHeader();
    rebuildPropsSection(props);
    rebuildStyleSection(m_current.value(QStringLiteral("style")).toMap());
    rebuildMetaSection(props.value(QStringLiteral("meta")).toMap());
    rebuildFlexSection(props);
    // Removes the hint that populateMultiFromJson puts on these four fields; it would be wrong for
    // a single component.
    for (QSpinBox *spin : {m_xSpin, m_ySpin, m_wSpin, m_hSpin})
        spin->setToolTip(QString());
    setPositionFields(m_current);
    const QVariantMap meta = props.value(QStringLiteral("meta")).toMap();
    // A component without a "display" entry counts as displayed; the box is clear only when the
    // entry is there and converts to false.
    m_displayCheck->setChecked(meta.contains(QStringLiteral("display")) ? meta.value(QStringLiteral("display")).toBool() : true);
    setRowEditorsEnabled(true);
    // Has to follow setRowEditorsEnabled(true), so that a root's x and y end up disabled whatever
    // that call switched on.
    if (m_root) {
        m_xSpin->setEnabled(false);
        m_ySpin->setEnabled(false);
    }
    refreshBindingIndicators();
    applyCategoryVisibility();
    // Left until the new rows exist and are enabled, since a disabled widget cannot take the
    // focus.
    restoreEditorFocus(convertedFocus, convertedFocusPart);
    m_populating = saved;
}

// Shows the props that all the selected components have, with the first component's values and a
// set of the keys on which they differ. The first component also becomes m_current.
void PropertyEditor::populateMultiFromJson(const QVariantList &components)
{
    // The events dialog follows what is shown now, whichever way this returns.
    const auto follow = qScopeGuard([this] { followEventsDialog(); });
    const bool saved = m_populating;
    m_populating = true;
    showInspectorPage();
    m_pageMode = false;
    registerCategoryWidget(m_position.widget, true);
    registerCategoryWidget(m_props.widget, true);
    // An empty list means nothing is selected: the state is cleared and the sections are reset.
    // Going on would call first() on an empty list, which Qt does not allow.
    if (components.isEmpty()) {
        m_single = false;
        m_multi = false;
        m_selectedId.clear();
        m_current.clear();
        m_selected.clear();
        resetSections();
        m_populating = saved;
        return;
    }
    m_single = false;
    m_multi = true;
    m_selected = components;
    m_current = components.first().toMap();

    // Left out of the shared rows even when every component has them.
    const QSet<QString> excluded{QStringLiteral("styleClass"), QStringLiteral("meta"), QStringLiteral("customProps"),
                                 QStringLiteral("style")};
    QSet<QString> shared;
    bool first = true;
    // Keeps the intersection of the key sets. The first component seeds it, because intersecting
    // with the empty starting set would leave nothing. Props {text, color} and {color, size} give
    // {color}.
    for (const QVariant &entry : components) {
        const QStringList keys = entry.toMap().value(QStringLiteral("props")).toMap().keys();
        QSet<QString> set(keys.cbegin(), keys.cend());
        set -= excluded;
        if (first)
            shared = set;
        else
            shared &= set;
        first = false;
    }
    const QVariantMap firstProps = m_current.value(QStringLiteral("props")).toMap();
    QVariantMap values;
    QSet<QString> mixed;
    // The first component's value is the one shown, and a single difference marks the key as
    // mixed. Values 5, 5 and 7 give 5 with the key in mixed; the inner loop stops at the 7.
    for (const QString &key : std::as_const(shared)) {
        const QVariant value = firstProps.value(key);
        values.insert(key, value);
        for (const QVariant &entry : components) {
            if (!jsonEqual(entry.toMap().value(QStringLiteral("props")).toMap().value(key), value)) {
                mixed.insert(key);
                break;
            }
        }
    }
    m_root = false;
    refreshSelectionHeader();
    for (const Section *section : {&m_custom, &m_style, &m_meta, &m_flex, &m_params}) {
        m_applicable.insert(section->widget, false);
        section->widget->hide();
    }
    const QString perComponent = tr("Position is per component. With several selected, use the Align and Distribute tools "
                                    "in the toolbar, or select one component.");
    // x, y, width and height differ by component, so they are locked here and say why in their
    // tooltip. The angle and anchor below are locked too, while the display box stays usable.
    for (QSpinBox *spin : {m_xSpin, m_ySpin, m_wSpin, m_hSpin}) {
        spin->setEnabled(false);
        spin->setToolTip(perComponent);
    }
    m_angleSpin->setEnabled(false);
    m_anchorEdit->setEnabled(false);
    const QVariantMap meta = firstProps.value(QStringLiteral("meta")).toMap();
    m_displayCheck->setChecked(meta.contains(QStringLiteral("display")) ? meta.value(QStringLiteral("display")).toBool() : true);
    m_displayCheck->setEnabled(true);
    rebuildMultiSection(values, mixed, int(components.size()));
    applyCategoryVisibility();
    m_populating = saved;
}

// Gives a text such as "Main / Root / Button" for one component, and just the screen's name for a
// page or several components.
QString PropertyEditor::selectionPathText() const
{
    if (m_pageMode || m_multi)
        return m_activeScreen;
    QStringList labels;
    if (!m_activeScreen.isEmpty())
        labels << m_activeScreen;
    if (!m_screenComponents.isEmpty())
        collectPath(m_screenComponents.first().toMap(), m_selectedId, true, labels);
    // One label alone is no path. It is left when the id was not found, as collectPath then adds
    // nothing to the screen's name, or when the root is selected with no active screen set.
    if (labels.size() < 2)
        return {};
    return labels.join(QStringLiteral(" / "));
}

// Works from the selection flags and m_current, so it has to be called after they are set. The
// order of the tests matters: loadPageProps sets m_single too, so the page is tested first, and a
// root is also single, so it comes before the plain component.
void PropertyEditor::refreshSelectionHeader()
{
    if (!m_nameLabel)
        return;
    QString title;
    QString subtitle;
    QString path;
    QString icon = QStringLiteral(":/icons/component.svg");
    if (m_pageMode) {
        title = m_pageName;
        subtitle = tr("page");
        path = m_pageName;
        icon = QStringLiteral(":/icons/view-root.svg");
    } else if (m_multi) {
        title = tr("%n component(s)", nullptr, int(m_selected.size()));
        path = m_activeScreen;
        icon = QStringLiteral(":/icons/multi-select.svg");
    } else if (m_single && m_root) {
        title = tr("Root");
        subtitle = tr("screen");
        path = selectionPathText();
        icon = QStringLiteral(":/icons/view-root.svg");
    } else if (m_single) {
        title = componentDisplayName(m_current);
        subtitle = m_current.value(QStringLiteral("type")).toString();
        path = selectionPathText();
    } else {
        title = tr("No selection");
    }
    // The whole text is kept in a property and the tooltip, because the label itself may show a
    // shortened form.
    m_nameLabel->setProperty("fullText", title);
    m_nameLabel->setToolTip(ui::plainToolTip(title));
    m_typeLabel->setText(subtitle);
    m_typeLabel->setVisible(!subtitle.isEmpty());
    m_pathLabel->setProperty("fullText", path);
    m_pathLabel->setToolTip(ui::plainToolTip(path));
    m_pathLabel->setVisible(!path.isEmpty());
    m_eventsLink->setVisible(canConfigureEvents());
    // A name is cut in the middle and keeps both ends. A path is cut on the left, so its last
    // part, the selected component, stays readable.
    elideToFullText(m_nameLabel, Qt::ElideMiddle);
    elideToFullText(m_pathLabel, Qt::ElideLeft);
    const qreal ratio = devicePixelRatioF();
    // The size is in logical pixels and the ratio adds the physical ones: at a ratio of 2 the
    // pixmap is 32 by 32. QIcon takes ownership of the engine, so it is not deleted here.
    m_typeIcon->setPixmap(QIcon(new ThemedSvgIconEngine(icon, 1)).pixmap(QSize(16, 16), ratio));
}

// Puts the values of the component into the editors that exist, creating and removing none. Each
// editor is found by its path and written according to its widget type. One that holds the focus
// is passed over, so typing is not disturbed.
void PropertyEditor::refreshRowValues(const QVariantMap &component)
{
    const bool saved = m_populating;
    m_populating = true;
    const QVariantMap props = component.value(QStringLiteral("props")).toMap();
    const QVariantMap bindings = component.value(QStringLiteral("bindings")).toMap();
    for (auto it = m_valueEditors.cbegin(); it != m_valueEditors.cend(); ++it) {
        QWidget *editor = it.value();
        if (!editor || holdsFocus(editor))
            continue;
        const QString &path = it.key();
        // The text, dimension and box editors of a bound path are left alone below, so the stored
        // value does not replace what they show. Spin boxes, check boxes, swatches and combo boxes
        // are set either way.
        const bool bound = bindings.contains(path);
        QVariant value = effectivePropValue(editor, path, storedValue(component, path));
        // Shown as the meta section builds it: a component is visible until it says otherwise.
        if (!value.isValid() && path == QLatin1String("meta.visible"))
            value = true;
        editor->setProperty("userEdited", false);
        if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            if (!bound) {
                setWholeText(line, value.toString());
                // A value wider than its field shows its start, not its end.
                line->setCursorPosition(0);
            }
        } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            spin->setValue(value.toInt());
        } else if (auto *decimal = qobject_cast<QDoubleSpinBox *>(editor)) {
            decimal->setValue(value.toDouble());
        } else if (auto *check = qobject_cast<QCheckBox *>(editor)) {
            check->setChecked(value.toBool());
        } else if (auto *button = qobject_cast<QPushButton *>(editor)) {
            // A button among these editors stands for a colour, and its icon is what shows the
            // value.
            setColorSwatchIcon(button, colorFromText(value.toString()));
        } else if (auto *dimension = qobject_cast<DimensionEdit *>(editor)) {
            if (!bound)
                dimension->setValue(value.toString());
        } else if (auto *box = qobject_cast<BoxModelEditor *>(editor)) {
            if (!bound)
                box->setShorthand(value.toString());
        } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            // A schema's choice as stored ("tagFolder"), a view by its case-sensitive name; only
            // the fixed catalogue's choices are also found in lower case, as their row is built.
            int index = combo->findData(value.toString());
            if (index < 0 && combo->property("lowerCaseChoices").toBool())
                index = combo->findData(value.toString().toLower());
            // An unknown view mode is shown as "percent", the same value fillRootDefaults gives a
            // root that stores none.
            if (index < 0 && path == QLatin1String("viewMode"))
                index = combo->findData(QStringLiteral("percent"));
            // A value not among the choices is shown as text in an editable combo box. One that is
            // not editable keeps the choice it had.
            if (index >= 0)
                combo->setCurrentIndex(index);
            else if (combo->isEditable() && combo->lineEdit())
                setWholeText(combo->lineEdit(), value.toString());
        }
    }

    if (auto *pipeType = m_props.rows ? m_props.rows->findChild<QComboBox *>(QStringLiteral("inspectorPipeType")) : nullptr;
        pipeType && !holdsFocus(pipeType))
        showPipeType(pipeType);

    const QVariantMap meta = props.value(QStringLiteral("meta")).toMap();
    if (m_pageMode) {
        // A page has no position; only the rows above follow it.
    } else {
        const std::pair<QSpinBox *, const char *> spins[] = {
            {m_xSpin, "x"}, {m_ySpin, "y"}, {m_wSpin, "width"}, {m_hSpin, "height"}};
        // Focus is checked field by field, so typing a width does not stop x and y from following
        // a move.
        for (const auto &[spin, key] : spins) {
            if (!holdsFocus(spin)) {
                spin->setValue(component.value(QString::fromLatin1(key)).toInt());
                spin->setProperty("userEdited", false);
            }
        }
        if (!holdsFocus(m_displayCheck))
            m_displayCheck->setChecked(meta.contains(QStringLiteral("display")) ? meta.value(QStringLiteral("display")).toBool()
                                                                                : true);
        const QVariantMap rotation = component.value(QStringLiteral("rotation")).toMap();
        if (!holdsFocus(m_angleSpin)) {
            m_angleSpin->setValue(rotation.value(QStringLiteral("angle")).toDouble());
            m_angleSpin->setProperty("userEdited", false);
        }
        if (!holdsFocus(m_anchorEdit))
            m_anchorEdit->setText(rotation.contains(QStringLiteral("anchor")) ? rotation.value(QStringLiteral("anchor")).toString()
                                                                              : QStringLiteral("50% 50%"));
    }
    // With the focus in the capability box the whole group waits, the effect box included. A
    // capability or effect missing from its list selects entry 0, and a missing effect is read as
    // "hide".
    if (m_metaCapabilityCombo && !holdsFocus(m_metaCapabilityCombo)) {
        const QVariantMap security = meta.value(QStringLiteral("security")).toMap();
        const QString capability = security.value(QStringLiteral("capability")).toString();
        const int capabilityIndex = m_metaCapabilityCombo->findData(capability);
        m_metaCapabilityCombo->setCurrentIndex(capabilityIndex < 0 ? 0 : capabilityIndex);
        if (m_metaEffectCombo) {
            const QString effect = security.contains(QStringLiteral("effect")) ? security.value(QStringLiteral("effect")).toString()
                                                                               : QStringLiteral("hide");
            const int effectIndex = m_metaEffectCombo->findData(effect);
            m_metaEffectCombo->setCurrentIndex(effectIndex < 0 ? 0 : effectIndex);
        }
        // Goes by the stored capability and not by the selected entry: an effect has a meaning
        // only when a capability is named.
        if (m_metaEffectRow)
            m_metaEffectRow->setVisible(!capability.isEmpty());
    }
    if (m_metaLockedCheck && !holdsFocus(m_metaLockedCheck))
        m_metaLockedCheck->setChecked(meta.value(QStringLiteral("locked")).toBool());
    m_populating = saved;
    refreshBindingIndicators();
}

// Page properties.

void PropertyEditor::loadPageProps(const QString &screenName, const QVariantMap &rootProps, const QVariantMap &customMap,
                                   const QVariantMap &paramsMap)
{
    // The events dialog follows what is shown now, whichever way this returns.
    const auto follow = qScopeGuard([this] { followEventsDialog(); });
    const bool saved = m_populating;
    m_populating = true;
    showInspectorPage();
    // A page counts as a single selection with its own flag on top. Code that handles both has to
    // test m_pageMode before m_single.
    m_pageMode = true;
    m_single = true;
    m_multi = false;
    m_root = false;
    m_selected.clear();
    m_pageName = screenName;
    m_activeScreen = screenName;
    // The prefix sets the page's id apart from a component's: screen "Main" becomes
    // "__page__Main". The next component loaded then does not match it and is built in full.
    m_selectedId = QStringLiteral("__page__") + screenName;
    // Laid out like a component, so the same row code serves both, with the extra "custom" and
    // "params" maps that storedValue reads in page mode.
    m_current = QVariantMap{{QStringLiteral("id"), m_selectedId},
                            {QStringLiteral("type"), QStringLiteral("page")},
                            {QStringLiteral("props"), rootProps},
                            {QStringLiteral("custom"), customMap},
                            {QStringLiteral("params"), paramsMap}};
    refreshSelectionHeader();
    registerCategoryWidget(m_position.widget, false);
    registerCategoryWidget(m_meta.widget, false);
    registerCategoryWidget(m_flex.widget, false);
    registerCategoryWidget(m_props.widget, true);
    // A page has no style of its own.
    registerCategoryWidget(m_style.widget, false);
    emptySection(m_meta);
    emptySection(m_flex);
    emptySection(m_style);
    dropRegistryEntries({}, QStringLiteral("meta."));
    dropRegistryEntries({}, QStringLiteral("flex."));
    dropRegistryEntries({}, QStringLiteral("style."));
    // refreshRowValues tests these pointers before using them. Cleared, they make it skip the meta
    // editors while a page is on show.
    m_metaCapabilityCombo = nullptr;
    m_metaEffectCombo = nullptr;
    m_metaEffectRow = nullptr;
    m_metaLockedCheck = nullptr;
    for (QWidget *editor : {static_cast<QWidget *>(m_xSpin), static_cast<QWidget *>(m_ySpin), static_cast<QWidget *>(m_wSpin),
                            static_cast<QWidget *>(m_hSpin), static_cast<QWidget *>(m_displayCheck),
                            static_cast<QWidget *>(m_angleSpin), static_cast<QWidget *>(m_anchorEdit)})
        editor->setEnabled(false);
    rebuildPagePropsTree();
    applyCategoryVisibility();
    m_populating = saved;
}

// Builds the three groups of page rows from m_current, so a caller with new data has to store it
// there first. Outside page mode it does nothing.
void PropertyEditor::rebuildPagePropsTree()
{
    if (!m_pageMode)
        return;
    const bool saved = m_populating;
    m_populating = true;
    const QVariantMap params = m_current.value(QStringLiteral("params")).toMap();
    const QVariantMap custom = m_current.value(QStringLiteral("custom")).toMap();
    const QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    rebuildPropsSection(props);
    registerCategoryWidget(m_custom.widget, true);
    rebuildCustomSection(custom);
    rebuildParamsProps(params);
    registerCategoryWidget(m_params.widget, true);
    refreshBindingIndicators();
    m_populating = saved;
}

// Takes new props for the page on show and ignores those of another screen. The custom and params
// maps stay as they are, and no row is added: a key without a row gets none here.
void PropertyEditor::refreshPagePropsValues(const QString &screenName, const QVariantMap &screenProps)
{
    if (!m_pageMode || m_pageName != screenName)
        return;
    const bool saved = m_populating;
    m_populating = true;
    m_current.insert(QStringLiteral("props"), screenProps);
    refreshRowValues(m_current);
    m_populating = saved;
}

// Takes over the page's state from outside. Data for another screen is ignored, and so is any that
// arrives while m_pageUpdatesPending is above zero. When all three maps equal the current ones,
// the fields are not touched at all.
void PropertyEditor::followPageProps(const QString &screenName, const QVariantMap &props, const QVariantMap &custom,
                                     const QVariantMap &params)
{
    if (!m_pageMode || m_pageName != screenName || m_pageUpdatesPending > 0)
        return;
    if (jsonEqual(m_current.value(QStringLiteral("props")).toMap(), props)
        && jsonEqual(m_current.value(QStringLiteral("custom")).toMap(), custom)
        && jsonEqual(m_current.value(QStringLiteral("params")).toMap(), params))
        return;
    // A value being typed, not yet written, stays in its field unless the reload brings other rows.
    // A field left focused after its edit shows what the page has now (an undo, a pull).
    QWidget *focus = QApplication::focusWidget();
    const auto *line = qobject_cast<QLineEdit *>(focus);
    // Focus alone is not typing: the field must be inside this editor and hold a change. Without
    // one sameRows is false and the rows are rebuilt even if their shape is the same, because an
    // in-place refresh would skip the focused field and leave its old value there.
    const bool typing = focus && isAncestorOf(focus) && ((line && line->isModified()) || focus->property("userEdited").toBool());
    // The props rows are judged against what they were built from: a size the canvas set has no row yet.
    const bool sameRows = typing && sameRowShape(m_lastProps, props)
                          && sameRowShape(m_current.value(QStringLiteral("custom")).toMap(), custom)
                          && sameRowShape(m_current.value(QStringLiteral("params")).toMap(), params);
    // Stored before either way is taken, since the refresh and the rebuild both read m_current.
    m_current.insert(QStringLiteral("props"), props);
    m_current.insert(QStringLiteral("custom"), custom);
    m_current.insert(QStringLiteral("params"), params);
    if (sameRows)
        refreshRowValues(m_current);
    else
        rebuildPagePropsTree();
}

// Shows a size while it is being changed. It updates m_current and the rows but sends no update
// request itself.
void PropertyEditor::onRootResizing(int width, int height)
{
    if (!m_pageMode)
        return;
    // These maps are copies, so the change is put back from the inside out: the size into props,
    // then props into m_current. Starting from the stored size keeps its other keys.
    QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    QVariantMap size = props.value(QStringLiteral("defaultSize")).toMap();
    size.insert(QStringLiteral("width"), width);
    size.insert(QStringLiteral("height"), height);
    props.insert(QStringLiteral("defaultSize"), size);
    m_current.insert(QStringLiteral("props"), props);
    refreshRowValues(m_current);
}

// Sends the page's three maps whole, not just what changed, so an edit must be in m_current before
// this is called. Without a page or its name nothing is sent.
void PropertyEditor::emitPagePropsUpdate()
{
    if (!m_pageMode || m_pageName.isEmpty())
        return;
    emit pagePropsUpdateRequested(m_pageName, m_current.value(QStringLiteral("props")).toMap(),
                                  m_current.value(QStringLiteral("custom")).toMap(),
                                  m_current.value(QStringLiteral("params")).toMap());
}

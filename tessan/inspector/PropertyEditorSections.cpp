// The sections' builders: props in the schema's order, the custom block, style,
// meta, flex, the shared rows of a multi-selection, a page's parameters, and the
// list editors of tabs, layouts and trend pens.
#include "inspector/PropertyEditor.h"

#include "inspector/DisclosureRows.h"
#include "inspector/HoverEventFilter.h"
#include "inspector/InspectorStyle.h"
#include "inspector/NameFieldLayout.h"
#include "inspector/ShownWhole.h"
#include "inspector/InspectorValues.h"
#include "inspector/KeyPaths.h"
#include "inspector/StyleCatalogue.h"
#include "inspector/TrimmedDoubleSpin.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/BoxModelEditor.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace ostrel::tessan;
using namespace ostrel::tessan::inspector;

namespace {

// Node type with no rows in the props section. The props, custom and meta rebuilds each test for
// it, and its custom values are read from "SESSION CUSTOM" instead of "customProps".
const QString kSessionKind = QStringLiteral("Session");

// An axis id past it is not offered in the pens' axis lists: each list matches what it shows
// against every choice, and a chart with long ids froze the panel. It can still be typed.
constexpr qsizetype kLongestAxisChoice = 256;

// The row a just added or renamed key waits to be edited in is built even past the cap.
bool leadsTo(const QString &pending, const QString &path)
{
    // The appended dot keeps siblings apart: a pending "customProps.a.b" leads to the row
    // "customProps.a", whose child it is, but a pending "customProps.ab" does not. An empty
    // pending path leads nowhere, so the cap then holds for each row.
    return !pending.isEmpty() && (pending == path || pending.startsWith(path + QLatin1Char('.')));
}

QString sectionColor(const char *color)
{
    return QString::fromLatin1(color);
}

// The keys of props in row order: the schema's (also those not stored, unless hidden), then the others sorted.
QStringList orderPropRowKeys(const QStringList &present, const QVariantList &entries, const QSet<QString> &hidden)
{
    // With a, b and x stored, a schema of a, c, d and d hidden, the result is a, c, b, x: the
    // schema's order first, then what only the component has. Hiding acts on schema keys that are
    // not stored; a stored key is listed even when it is in hidden, so callers must take it out of
    // present themselves.
    QSet<QString> seen;
    QStringList out;
    for (const QVariant &entry : entries) {
        const QString key = entry.toMap().value(QStringLiteral("key")).toString();
        // A schema key with a dot names a nested value and gets no row of its own here. It is not
        // put into seen either, so a stored key of that very name would still come out among the
        // sorted rest.
        if (key.isEmpty() || key.contains(QLatin1Char('.')) || seen.contains(key))
            continue;
        seen.insert(key);
        if (present.contains(key) || !hidden.contains(key))
            out << key;
    }
    QStringList rest;
    for (const QString &key : present)
        if (!seen.contains(key))
            rest << key;
    rest.sort(Qt::CaseSensitive);
    return out + rest;
}

QHBoxLayout *rowLayout(QWidget *row, int left, int top, int right, int bottom, int spacing)
{
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// Works in one of two ways. With onlyPrefix set, just the keys under it go and keepPrefixes is not
// looked at; with it empty, everything goes except keys under a kept prefix. The section rebuilds
// call it before emptySection, so that the two maps do not go on leading to widgets of rows that
// are being replaced.
void PropertyEditor::dropRegistryEntries(const QStringList &keepPrefixes, const QString &onlyPrefix)
{
    const auto drop = [&](const QString &key) {
        if (!onlyPrefix.isEmpty())
            return key.startsWith(onlyPrefix);
        for (const QString &prefix : keepPrefixes)
            if (key.startsWith(prefix))
                return false;
        return true;
    };
    for (auto it = m_valueEditors.begin(); it != m_valueEditors.end();)
        it = drop(it.key()) ? m_valueEditors.erase(it) : std::next(it);
    for (auto it = m_bindButtons.begin(); it != m_bindButtons.end();)
        it = drop(it.key()) ? m_bindButtons.erase(it) : std::next(it);
}

namespace {

// The Tab stops inside a row widget, in the order its rebuilt twin makes them too.
QList<QWidget *> focusParts(const QWidget *widget)
{
    // The policy is tested as a bit, so widgets with strong or wheel focus count too, while those
    // reached by click alone do not. The index into this list is what focusedEditorPath hands out
    // and restoreEditorFocus looks up again in the new row, so both must go through this function.
    QList<QWidget *> parts;
    for (QWidget *child : widget->findChildren<QWidget *>())
        if (child->focusPolicy() & Qt::TabFocus)
            parts << child;
    return parts;
}

} // namespace

// Climbs from the focused widget to the nearest ancestor with a "focusKey". The part stays -1 when
// that widget holds the focus itself; otherwise it is the place among the row's Tab stops. An
// empty path comes back when nothing has the focus, when the focus is outside this panel, or when
// no widget on the way carries a key.
QString PropertyEditor::focusedEditorPath(int *part) const
{
    if (part)
        *part = -1;
    // The row widget that holds the focus, by the key its rebuilt twin carries too, and the part
    // of it (one side of four) that holds the focus.
    QWidget *focus = QApplication::focusWidget();
    for (const QWidget *w = focus; w && w != this; w = w->parentWidget()) {
        const QString key = w->property("focusKey").toString();
        if (key.isEmpty())
            continue;
        if (part && w != focus)
            *part = int(focusParts(w).indexOf(focus));
        return key;
    }
    return {};
}

// Counterpart of focusedEditorPath: the path and part are taken before a rebuild and given back
// here after it. The work is queued on this object, so Qt drops it if the panel is destroyed
// first, and the text to carry is moved into the call because the caller's copy will be gone by
// then.
void PropertyEditor::restoreEditorFocus(const QString &path, int part, std::optional<CarriedText> carried)
{
    if (path.isEmpty())
        return;
    // After the rebuilt rows are shown, which the layouts do on the next turn. Hiding the old row
    // sent the focus to some other widget of the panel; one outside it the engineer chose. A bound
    // row's chip carries the key of its hidden editor. Another component shown meanwhile has rows
    // of the same keys; they are not the ones typed in.
    const QString shown = shownTarget();
    QMetaObject::invokeMethod(this, [this, path, part, shown, carried = std::move(carried)] {
        QWidget *focus = QApplication::focusWidget();
        // No focus at all is fine and the search goes on; the call gives up just when a widget
        // outside the panel has the focus or the panel has moved on to another target.
        if ((focus && !isAncestorOf(focus)) || shownTarget() != shown)
            return;
        for (QWidget *widget : findChildren<QWidget *>()) {
            if (widget->isHidden() || widget->property("focusKey").toString() != path)
                continue;
            const QList<QWidget *> parts = part >= 0 ? focusParts(widget) : QList<QWidget *>();
            // A rebuilt row may have fewer parts than the old one. With part 2 and a single Tab
            // stop, or with that stop hidden, target stays null and the row widget as a whole
            // takes the focus.
            QWidget *target = part < parts.size() && part >= 0 && !parts.at(part)->isHidden() ? parts.at(part) : nullptr;
            QWidget *into = target ? target : widget;
            // Focus that is already in the right place is left alone, since setting it again could
            // disturb a selection or cursor. With no particular part wanted, the focus anywhere
            // inside the row counts as right.
            if ((target && target != focus) || (!target && widget != focus && !widget->isAncestorOf(focus))) {
                QLineEdit *twin = typedField(into);
                // Typing not yet written goes over to the rebuilt field once it holds the focus, so
                // Escape still takes it back to the stored value; a field kept as it was has it already.
                const bool carry = carried && twin && twin != carried->from && twin->isEnabled() && !twin->isReadOnly();
                // A line edit selects all its text when the focus arrives by Tab, which suits a
                // field entered afresh. Carried typing comes with another reason, because its
                // cursor is put back where it was and the next key must add to the text, not
                // replace it.
                into->setFocus(carry ? Qt::OtherFocusReason : Qt::TabFocusReason);
                if (carry && twin->hasFocus()) {
                    // The order matters: the text goes in first, then the cursor, which needs the
                    // text to be there, and the modified flag last, because QLineEdit::setText
                    // clears it.
                    setWholeText(twin, carried->text);
                    twin->setCursorPosition(carried->cursor);
                    twin->setModified(true);
                }
            }
            // The first widget with the key that is not hidden ends the search, whether or not the
            // focus had to be moved.
            return;
        }
    }, Qt::QueuedConnection);
}

// Rebuilds the component's own rows and then takes one of four ways out: session node, root, pipe,
// or the general path ordered by the schema. Each of them hands the custom values to
// rebuildCustomSection, the general one only outside page mode, and each must put m_populating
// back before it returns.
void PropertyEditor::rebuildPropsSection(const QVariantMap &props)
{
    m_lastProps = props;
    // The old value is saved and restored, not simply cleared at the end, because these builders
    // call one another: rebuildCustomSection ends while this method may still be adding rows, and
    // the flag has to stay up until the outermost one is done.
    const bool saved = m_populating;
    m_populating = true;
    // The style section keeps its own rows, the style groups that live in props among them.
    QStringList kept{QStringLiteral("customProps."), QStringLiteral("PARAMS."), QStringLiteral("meta."),
                     QStringLiteral("style."), QStringLiteral("flex."), QStringLiteral("SESSION CUSTOM."),
                     QStringLiteral("styleClass")};
    const QString shownType = m_current.value(QStringLiteral("type")).toString();
    // The dot makes the prefix end at the group's name: a group g keeps "g.x" but not an unrelated
    // key "gx", whose row is rebuilt here.
    for (const StyleGroupSpec &group : componentStyleGroups(shownType))
        kept << group.key + QLatin1Char('.');
    dropRegistryEntries(kept, QString());
    emptySection(m_props);
    // buildCustomPropRows is given no parent or layout, so the row target has to point at this
    // section before the first row is built. rebuildCustomSection turns it to the custom section,
    // which is why that call comes after the last row of this one.
    m_rowTarget = m_props.rows;
    m_rowTargetLayout = m_props.layout;
    QVariantMap working = props;
    const QString type = m_current.value(QStringLiteral("type")).toString();
    registerCategoryWidget(m_props.widget, type != kSessionKind);

    const auto addPropertyRow = [this] {
        auto *row = new QWidget(m_props.rows);
        QHBoxLayout *layout = rowLayout(row, 6, 4, 6, 4, 4);
        QPushButton *add = makeLinkButton(tr("+ Add property…"), row);
        add->setObjectName(QStringLiteral("inspectorAddPropertyRow"));
        // The object name serves as focus key, so the focus finds the button again after a
        // rebuild. It differs from the name of the custom section's button, although both lead to
        // the same slot, so that the focus returns to the one that had it.
        add->setProperty("focusKey", add->objectName());
        connect(add, &QPushButton::clicked, this, &PropertyEditor::onAddPropertyClicked);
        layout->addWidget(add);
        layout->addStretch(1);
        applyInspectorRowStyle(row);
        m_props.layout->addWidget(row);
    };

    // The session node's props section was registered as not applicable above and stays empty;
    // what can be edited are its custom values.
    if (type == kSessionKind) {
        registerCategoryWidget(m_custom.widget, true);
        rebuildCustomSection(props.value(QStringLiteral("SESSION CUSTOM")).toMap());
        m_populating = saved;
        return;
    }

    if (m_root) {
        // The defaults go into the working copy alone, so the rows have something to show for
        // settings that are not stored. Neither props nor m_lastProps receives them.
        const std::pair<QString, QVariant> defaults[] = {{QStringLiteral("backgroundColor"), QStringLiteral("#D8D8D8")},
                                                         {QStringLiteral("viewMode"), QStringLiteral("percent")},
                                                         {QStringLiteral("scalePercent"), 100.0},
                                                         {QStringLiteral("fixedScale"), 1.0}};
        for (const auto &[key, value] : defaults)
            if (!working.contains(key))
                working.insert(key, value);
        // The mode decides which scale row is offered: "fixed" shows fixedScale, "proportional"
        // and "fit-width" show neither, and "percent" or a mode not known here shows scalePercent.
        // It is lowered first, so "Fixed" counts as "fixed".
        const QString mode = working.value(QStringLiteral("viewMode")).toString().toLower();
        for (const QString &key : {QStringLiteral("backgroundColor"), QStringLiteral("viewMode"), QStringLiteral("scalePercent"),
                                   QStringLiteral("fixedScale")}) {
            if (key == QLatin1String("scalePercent")
                && (mode == QLatin1String("fixed") || mode == QLatin1String("proportional") || mode == QLatin1String("fit-width")))
                continue;
            if (key == QLatin1String("fixedScale") && mode != QLatin1String("fixed"))
                continue;
            if (!matchesFilter(key, propertyDisplayName(key)))
                continue;
            buildCustomPropRows(key, working.value(key), propertyDisplayName(key), false, 6, true, false, false);
        }
        addPropertyRow();
        registerCategoryWidget(m_custom.widget, true);
        rebuildCustomSection(props.value(QStringLiteral("customProps")).toMap());
        m_populating = saved;
        return;
    }

    // Just the working copy is thinned out. The custom values are read from props further down, so
    // they reach their section even if their key is hidden here.
    working.removeIf([this](QVariantMap::iterator entry) { return isHiddenFromPropsRows(entry.key(), m_pageMode); });
    QStringList keys = working.keys();

    const QVariantList entries = schemaPropsFor(type);
    const bool pipe = type == QLatin1String("pipe") || type == QLatin1String("mimic-pipe");
    if (pipe || type == QLatin1String("pnid-pipe"))
        addPipeTypeRow(type);
    // Keys that have a place elsewhere. The set keeps the schema from adding an empty row for one
    // that is not stored; it does not remove a stored one, so tabs, style groups and the like are
    // also taken out of keys one by one below.
    QSet<QString> handled{QStringLiteral("meta"),          QStringLiteral("customProps"),    QStringLiteral("style"),
                          QStringLiteral("styleClass"),    QStringLiteral("SESSION PROPS"), QStringLiteral("SESSION CUSTOM"),
                          QStringLiteral("PARAMS"),        QStringLiteral("tabs"),           QStringLiteral("layouts")};
    const bool hasTabs = keys.removeAll(QStringLiteral("tabs")) > 0;
    bool hasLayouts = false;
    // Only this container type has the list editor for layouts. With any other type a stored
    // "layouts" stays in keys, while one merely declared by the schema gets no row, as it is in
    // handled.
    if (type == QLatin1String("breakpoint-container"))
        hasLayouts = keys.removeAll(QStringLiteral("layouts")) > 0;
    for (const StyleGroupSpec &group : componentStyleGroups(type)) {
        keys.removeAll(group.key);
        handled.insert(group.key);
    }
    // Shows one caption row instead of two. The type "label" keeps "text" and loses "label";
    // another component that stores a "label" loses "text". A component with "text" alone keeps
    // it.
    if (type == QLatin1String("label")) {
        keys.removeAll(QStringLiteral("label"));
        handled.insert(QStringLiteral("label"));
    } else if (keys.contains(QStringLiteral("label"))) {
        keys.removeAll(QStringLiteral("text"));
        handled.insert(QStringLiteral("text"));
    }
    // Without a schema the order is alphabetical with "value" pulled to the front: max, min, value
    // becomes value, max, min.
    if (entries.isEmpty()) {
        const bool hadValue = keys.removeAll(QStringLiteral("value")) > 0;
        keys.sort(Qt::CaseSensitive);
        if (hadValue)
            keys.prepend(QStringLiteral("value"));
    } else {
        keys = orderPropRowKeys(keys, entries, handled);
    }

    // These two pipe types leave here with rows of their own. The type "pnid-pipe" got the type
    // row above as well, but goes on along the general path.
    if (pipe) {
        addPipeRows(keys, working, entries, handled, type == QLatin1String("mimic-pipe"));
        addPropertyRow();
        registerCategoryWidget(m_custom.widget, true);
        rebuildCustomSection(props.value(QStringLiteral("customProps")).toMap());
        m_populating = saved;
        return;
    }
    if (hasTabs)
        buildObjectListEditor(QStringLiteral("tabs"), tr("Tabs"), tr("Tab"), listMember(working, QStringLiteral("tabs")),
                              {QStringLiteral("name"), QStringLiteral("icon")});
    if (hasLayouts)
        buildObjectListEditor(QStringLiteral("layouts"), tr("Layouts"), tr("Layout"),
                              listMember(working, QStringLiteral("layouts")),
                              {QStringLiteral("name"), QStringLiteral("minWidth")});
    // The pens are passed over in the loop and get their own editor below it, after the plain
    // rows. They are not counted in listed, nor is the params row of an embedded view.
    const bool chart = type == QLatin1String("trend-chart");
    int listed = 0;
    beginSectionRows();
    for (const QString &key : std::as_const(keys)) {
        if (chart && key == QLatin1String("pens"))
            continue;
        if (!matchesFilter(key, propertyDisplayName(key)))
            continue;
        if (type == QLatin1String("embedded-view") && key == QLatin1String("params")) {
            addViewParamsRow(working.value(key).toMap(), working.value(QStringLiteral("viewName")).toString());
            continue;
        }
        // Counted before the cap is asked, so listed tells endSectionRows how many rows there
        // would be, including those not built.
        ++listed;
        if (sectionRowsFull() && !leadsTo(m_pendingInlineEdit, key))
            continue;
        const bool present = working.contains(key);
        const QVariantMap entry = key.contains(QLatin1Char('.')) ? QVariantMap() : findSchemaEntry(entries, key);
        // True for a property that the schema knows but the component does not store. It is shown
        // with the schema's default: with a default of 5 and nothing stored the row shows 5 and is
        // declared; with 7 stored it shows 7 and is not. Dotted keys are not looked up in the
        // schema at all.
        const bool declared = !key.isEmpty() && !key.contains(QLatin1Char('.')) && !present && !entry.isEmpty()
                              && !handled.contains(key);
        QVariant value = working.value(key);
        if (!present && !key.contains(QLatin1Char('.')) && entry.value(QStringLiteral("default")).isValid())
            value = entry.value(QStringLiteral("default"));
        buildCustomPropRows(key, value, propertyDisplayName(key), false, 6, declared, false, declared);
    }
    endSectionRows(listed, QStringLiteral("section:props"));
    if (chart)
        buildPensEditor(listMember(working, QStringLiteral("pens")), listMember(working, QStringLiteral("axes")));
    addPropertyRow();
    if (!m_pageMode) {
        registerCategoryWidget(m_custom.widget, true);
        rebuildCustomSection(props.value(QStringLiteral("customProps")).toMap());
    }
    m_populating = saved;
}

// Rebuilds the custom values alone, either on its own or as the last step of rebuildPropsSection.
// Just the entries under its prefix leave the registries, so the editors of the other sections
// stay registered. A row is labelled and filtered by the bare key but addressed by the full path,
// so "rate" is edited as "customProps.rate", or "SESSION CUSTOM.rate" on the session node.
void PropertyEditor::rebuildCustomSection(const QVariantMap &custom)
{
    const bool saved = m_populating;
    m_populating = true;
    // The session node keeps its custom values under "SESSION CUSTOM".
    const bool session = !m_pageMode && m_current.value(QStringLiteral("type")).toString() == kSessionKind;
    const QString prefix = session ? QStringLiteral("SESSION CUSTOM.") : QStringLiteral("customProps.");
    dropRegistryEntries({}, prefix);
    // Cleared before the section is emptied, because the button goes with the old rows, and set
    // again at the end once the new one exists.
    m_addPropertyButton = nullptr;
    emptySection(m_custom);
    m_rowTarget = m_custom.rows;
    m_rowTargetLayout = m_custom.layout;
    int listed = 0;
    beginSectionRows();
    for (auto it = custom.cbegin(); it != custom.cend(); ++it) {
        if (!matchesFilter(it.key(), it.key()))
            continue;
        ++listed;
        if (!sectionRowsFull() || leadsTo(m_pendingInlineEdit, prefix + it.key()))
            buildCustomPropRows(prefix + it.key(), it.value(), it.key(), false, 6, false, false, false);
    }
    endSectionRows(listed, QStringLiteral("section:custom"));
    // Put off to the next turn of the event loop, when this method and the callers that are still
    // building have finished. The pending path has to be set before the rebuild starts, since
    // leadsTo uses it above to get the row built past the cap.
    if (!m_pendingInlineEdit.isEmpty())
        QTimer::singleShot(0, this, &PropertyEditor::triggerPendingInlineEdit);
    auto *row = new QWidget(m_custom.rows);
    QHBoxLayout *layout = rowLayout(row, 6, 4, 6, 4, 4);
    QPushButton *add = makeLinkButton(tr("+ Add property…"), row);
    add->setObjectName(QStringLiteral("inspectorAddProperty"));
    add->setProperty("focusKey", add->objectName());
    connect(add, &QPushButton::clicked, this, &PropertyEditor::onAddPropertyClicked);
    layout->addWidget(add);
    layout->addStretch(1);
    applyInspectorRowStyle(row);
    m_custom.layout->addWidget(row);
    m_addPropertyButton = add;
    m_populating = saved;
}

// Takes over an editor that was made with the section as parent, moves it into a new row and
// appends that row at once. The calling order is therefore the order on screen.
QWidget *PropertyEditor::makeMetaRow(const QString &label, QWidget *editor)
{
    auto *row = new QWidget(m_meta.rows);
    auto *text = new QLabel(label, row);
    text->setStyleSheet(mutedTextStyle());
    editor->setParent(row);
    auto *layout = new inspector::NameFieldLayout(row, 30, 100, text, editor);
    layout->setContentsMargins(0, 2, 6, 2);
    layout->setSpacing(4);
    applyInspectorRowStyle(row);
    m_meta.layout->addWidget(row);
    return row;
}

// Shows name and visible first, even when they are not stored, then the other meta values in key
// order, and last the Locked and Security rows, which have widgets and commit methods of their
// own. The last two stand outside the section's row count and cap.
void PropertyEditor::rebuildMetaSection(const QVariantMap &meta)
{
    m_lastMeta = meta;
    const bool saved = m_populating;
    m_populating = true;
    dropRegistryEntries({}, QStringLiteral("meta."));
    emptySection(m_meta);
    // Reset before the early return below, so that none of these members keeps pointing at a
    // widget of the emptied section when the section does not apply.
    m_metaCapabilityCombo = nullptr;
    m_metaEffectCombo = nullptr;
    m_metaEffectRow = nullptr;
    m_metaLockedCheck = nullptr;
    if (m_root || m_pageMode || m_multi || !m_single || m_current.value(QStringLiteral("type")).toString() == kSessionKind) {
        registerCategoryWidget(m_meta.widget, false);
        m_populating = saved;
        return;
    }
    registerCategoryWidget(m_meta.widget, true);
    m_rowTarget = m_meta.rows;
    m_rowTargetLayout = m_meta.layout;
    // A copy for display: the missing name appears as empty and a missing visible as checked,
    // while m_lastMeta and meta stay as they are stored.
    QVariantMap shown = meta;
    if (!shown.contains(QStringLiteral("name")))
        shown.insert(QStringLiteral("name"), QString());
    if (!shown.contains(QStringLiteral("visible")))
        shown.insert(QStringLiteral("visible"), true);
    QStringList keys{QStringLiteral("name"), QStringLiteral("visible")};
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        // Name and visible are in the list already, security and locked are built further down,
        // and display gets no row in this section. Leaving one out of the set would show it twice
        // or in the wrong place.
        static const QSet<QString> own{QStringLiteral("name"), QStringLiteral("visible"), QStringLiteral("security"),
                                       QStringLiteral("locked"), QStringLiteral("display")};
        if (!own.contains(it.key()))
            keys << it.key();
    }
    int listed = 0;
    beginSectionRows();
    for (const QString &key : std::as_const(keys)) {
        const QVariant value = shown.value(key);
        // An empty group has nothing to edit. It is skipped before the count, so it does not add
        // to the number of rows reported as left out.
        if (value.typeId() == QMetaType::QVariantMap && value.toMap().isEmpty())
            continue;
        const QString label = key == QLatin1String("visible") ? tr("Visible (In Place)") : propertyDisplayName(key);
        if (!matchesFilter(key, label))
            continue;
        ++listed;
        if (!sectionRowsFull())
            buildCustomPropRows(QStringLiteral("meta.") + key, value, label, false, 6, true, true, false);
    }
    endSectionRows(listed, QStringLiteral("section:meta"));
    // The lookup gives null when the filter or the cap kept the row from being built.
    if (QWidget *visible = m_valueEditors.value(QStringLiteral("meta.visible")))
        visible->setToolTip(tr("Unchecked hides the component but keeps the space it occupies (CSS visibility: hidden). To "
                               "remove it from the layout entirely, use POSITION ▸ Display (In Layout)."));

    if (matchesFilter(QStringLiteral("locked"), tr("Locked"))) {
        auto *check = new QCheckBox(m_meta.rows);
        check->setObjectName(QStringLiteral("inspectorMetaLocked"));
        check->setProperty("focusKey", check->objectName());
        // Set before the signal is connected, otherwise showing a locked component would itself
        // call commitMetaLocked.
        check->setChecked(meta.value(QStringLiteral("locked")).toBool());
        makeMetaRow(tr("Locked"), check);
        m_metaLockedCheck = check;
        connect(check, &QCheckBox::toggled, this, &PropertyEditor::commitMetaLocked);
    }
    if (matchesFilter(QStringLiteral("security"), tr("Security"))) {
        const QVariantMap security = meta.value(QStringLiteral("security")).toMap();
        const QString capability = security.value(QStringLiteral("capability")).toString();
        // A missing effect reads as "hide". An empty one that is stored matches no entry, and the
        // std::max below then selects the first entry, which is Hide as well.
        const QString effect = security.contains(QStringLiteral("effect")) ? security.value(QStringLiteral("effect")).toString()
                                                                           : QStringLiteral("hide");
        auto *capabilities = new QComboBox(m_meta.rows);
        capabilities->setObjectName(QStringLiteral("inspectorMetaCapability"));
        capabilities->setProperty("focusKey", capabilities->objectName());
        compactCombo(capabilities);
        // The empty string is the item's data and stands for no restriction. The handlers read the
        // data, not the visible text, so the translated label does not matter, nor does the cut to
        // 80 characters made for long names.
        capabilities->addItem(tr("(none)"), QString());
        for (const char *name : {"KestorConfig", "UserManagement", "AuditLogAccess", "DesignerAccess", "DeviceStatusRead",
                                 "TagWrite", "AdminTagWrite", "HistoryRead", "RuntimeAccess"})
            capabilities->addItem(QString::fromLatin1(name), QString::fromLatin1(name));
        // A name not listed here (one the gateway knows, or a newer one) is shown as it is, so the
        // component does not read as unrestricted and an Effect change keeps it.
        if (!capability.isEmpty() && capabilities->findData(capability) < 0)
            capabilities->addItem(capability.left(80), capability);
        capabilities->setCurrentIndex(capability.isEmpty() ? 0 : capabilities->findData(capability));
        makeMetaRow(tr("Security"), capabilities);
        auto *effects = new QComboBox(m_meta.rows);
        effects->setObjectName(QStringLiteral("inspectorMetaEffect"));
        effects->setProperty("focusKey", effects->objectName());
        compactCombo(effects);
        effects->addItem(tr("Hide"), QStringLiteral("hide"));
        effects->addItem(tr("Disable"), QStringLiteral("disable"));
        effects->addItem(tr("Read-only"), QStringLiteral("readOnly"));
        if (!effect.isEmpty() && effects->findData(effect) < 0)
            effects->addItem(effect.left(80), effect);
        effects->setCurrentIndex(std::max(0, effects->findData(effect)));
        m_metaEffectRow = makeMetaRow(tr("Effect"), effects);
        // Without a capability there is nothing for an effect to act on, so the row is built but
        // hidden and can appear as soon as a capability is chosen, without a rebuild.
        m_metaEffectRow->setVisible(!capability.isEmpty());
        m_metaCapabilityCombo = capabilities;
        m_metaEffectCombo = effects;
        // The signal activated comes from a choice by the user and not from setCurrentIndex, so
        // filling the combo writes nothing. Choosing "(none)" commits both values empty; choosing
        // a name commits it with the effect the other combo shows at that moment.
        connect(capabilities, &QComboBox::activated, this, [this, capabilities, effects] {
            const QString chosen = capabilities->currentData().toString();
            if (m_metaEffectRow)
                m_metaEffectRow->setVisible(!chosen.isEmpty());
            commitMetaSecurity(chosen, chosen.isEmpty() ? QString() : effects->currentData().toString());
        });
        connect(effects, &QComboBox::activated, this, [this, capabilities, effects] {
            const QString chosen = capabilities->currentData().toString();
            if (!chosen.isEmpty())
                commitMetaSecurity(chosen, effects->currentData().toString());
        });
    }
    m_populating = saved;
}

// Unlike makeMetaRow it leaves adding the row to the caller, who puts it into the flex layout.
QWidget *PropertyEditor::makeFlexRow(const QString &label, QWidget *editor)
{
    auto *row = new QWidget(m_flex.rows);
    auto *text = new QLabel(label, row);
    text->setStyleSheet(keyLabelStyle());
    editor->setParent(row);
    auto *layout = new inspector::NameFieldLayout(row, 0, 100, text, editor);
    layout->setContentsMargins(34, 2, 6, 2);
    layout->setSpacing(6);
    applyInspectorRowStyle(row);
    return row;
}

// Shows how a component takes part in its parent's flex layout, so it applies to one selected
// component whose parent is a flex row or column. The props and the parent type are remembered
// even when it does not apply, since that is recorded before the early return.
void PropertyEditor::rebuildFlexSection(const QVariantMap &props)
{
    const bool saved = m_populating;
    m_populating = true;
    m_lastFlexProps = props;
    m_lastFlexParentType = m_parentType;
    // These rows have no bind button, so just the editors' map has to be searched.
    for (auto it = m_valueEditors.begin(); it != m_valueEditors.end();)
        it = it.key().startsWith(QLatin1String("flex.")) ? m_valueEditors.erase(it) : std::next(it);
    emptySection(m_flex);
    const bool applicable = m_single && !m_pageMode && !m_multi && !m_root
                            && (m_parentType == QLatin1String("flex-row") || m_parentType == QLatin1String("flex-column"));
    registerCategoryWidget(m_flex.widget, applicable);
    if (!applicable) {
        m_populating = saved;
        return;
    }
    const QVariantMap flex = props.value(QStringLiteral("flex")).toMap();
    // The lambda holds flex by reference and may therefore be used during this call only. The slot
    // connected inside lives as long as the box and so takes box and key by value.
    const auto spin = [this, &flex](const QString &key, int min, int max) {
        auto *box = new QSpinBox(m_flex.rows);
        box->setObjectName(QStringLiteral("inspectorFlex_") + key);
        // The range has to come first: a QSpinBox starts out with 0 to 99 and would cut a stored
        // 150 down to 99. A value beyond the range set here is shown at its limit, so a grow of
        // 5000 appears as 999, and stays stored as it is until the user edits the field.
        box->setRange(min, max);
        box->setValue(flex.value(key).toInt());
        box->setProperty("propertyName", QStringLiteral("flex.") + key);
        box->setProperty("focusKey", QStringLiteral("flex.") + key);
        markUserEdits(box);
        connect(box, &QSpinBox::editingFinished, this, [this, box, key] {
            // Leaving the field without a change writes nothing, not even the 0 shown for a missing value.
            if (m_populating || !box->property("userEdited").toBool())
                return;
            // Enter and the later loss of focus both report the end of editing. Lowering the flag
            // before the commit makes the second report write nothing unless the user has typed
            // again.
            box->setProperty("userEdited", false);
            commitFlexValue(key, box->value());
        });
        m_valueEditors.insert(QStringLiteral("flex.") + key, box);
        return box;
    };
    m_flex.layout->addWidget(makeFlexRow(tr("grow"), spin(QStringLiteral("grow"), 0, 999)));
    m_flex.layout->addWidget(makeFlexRow(tr("shrink"), spin(QStringLiteral("shrink"), 0, 999)));
    auto *basis = new DimensionEdit(m_flex.rows);
    basis->setObjectName(QStringLiteral("inspectorFlex_basis"));
    basis->setProperty("focusKey", QStringLiteral("flex.basis"));
    basis->setUnits({QStringLiteral("px"), QStringLiteral("em"), QStringLiteral("rem"), QStringLiteral("%"), QStringLiteral("auto")});
    basis->setValue(flex.value(QStringLiteral("basis")).toString());
    connect(basis, &DimensionEdit::edited, this, [this](const QString &value) { commitFlexValue(QStringLiteral("basis"), value); });
    m_valueEditors.insert(QStringLiteral("flex.basis"), basis);
    m_flex.layout->addWidget(makeFlexRow(tr("basis"), basis));
    auto *align = new QComboBox(m_flex.rows);
    align->setObjectName(QStringLiteral("inspectorFlex_alignSelf"));
    align->setProperty("focusKey", QStringLiteral("flex.alignSelf"));
    compactCombo(align);
    static const QStringList alignments{QStringLiteral("auto"),    QStringLiteral("flex-start"), QStringLiteral("center"),
                                        QStringLiteral("flex-end"), QStringLiteral("stretch"),    QStringLiteral("baseline")};
    for (const QString &alignment : alignments)
        align->addItem(alignment, alignment);
    // A missing value and one that is not in the list both show as "auto". Nothing is written by
    // that, because the commit hangs on activated, which needs a choice by the user.
    const int current = align->findData(flex.contains(QStringLiteral("alignSelf"))
                                            ? flex.value(QStringLiteral("alignSelf")).toString()
                                            : QStringLiteral("auto"));
    align->setCurrentIndex(current < 0 ? 0 : current);
    connect(align, &QComboBox::activated, this,
            [this, align] { commitFlexValue(QStringLiteral("alignSelf"), align->currentData().toString()); });
    m_valueEditors.insert(QStringLiteral("flex.alignSelf"), align);
    m_flex.layout->addWidget(makeFlexRow(tr("align self"), align));
    m_flex.layout->addWidget(makeFlexRow(tr("order"), spin(QStringLiteral("order"), -999, 999)));
    m_populating = saved;
}

// Builds the rows for the properties that all the selected components share. It takes over the
// props section and clears both registries completely, not by prefix, so entries of a former
// single selection are gone from them. The rows write through commitProperty, and keys in mixed
// have differing values.
void PropertyEditor::rebuildMultiSection(const QVariantMap &shared, const QSet<QString> &mixed, int count)
{
    const bool saved = m_populating;
    m_populating = true;
    m_valueEditors.clear();
    m_bindButtons.clear();
    emptySection(m_props);
    m_rowTarget = m_props.rows;
    m_rowTargetLayout = m_props.layout;
    if (shared.isEmpty()) {
        auto *row = new QWidget(m_props.rows);
        QHBoxLayout *layout = rowLayout(row, 26, 4, 6, 4, 4);
        auto *note = new QLabel(tr("The %n selected component(s) share no editable properties - they are different types. "
                                   "Select components of one type to edit what they share, or use the toolbar's Align and "
                                   "Distribute tools for position.",
                                   nullptr, count),
                                row);
        note->setObjectName(QStringLiteral("multiNoSharedProps"));
        note->setWordWrap(true);
        note->setStyleSheet(mutedTextStyle());
        layout->addWidget(note, 1);
        applyInspectorRowStyle(row);
        m_props.layout->addWidget(row);
        m_populating = saved;
        return;
    }
    // Stays set only while the whole selection has one type. Once cleared it does not come back,
    // as a later entry with a type differs from the empty string too. Without a common type no
    // schema is asked for limits.
    QString commonType = m_selected.isEmpty() ? QString() : m_selected.first().toMap().value(QStringLiteral("type")).toString();
    for (const QVariant &entry : std::as_const(m_selected))
        if (entry.toMap().value(QStringLiteral("type")).toString() != commonType)
            commonType.clear();
    // Its rows are its own, not buildCustomPropRows': counted here against the same cap.
    int listed = 0;
    beginSectionRows();
    for (auto it = shared.cbegin(); it != shared.cend(); ++it) {
        ++listed;
        if (sectionRowsFull())
            continue;
        ++m_sectionShown;
        const QString &key = it.key();
        const QVariant &value = it.value();
        const bool isMixed = mixed.contains(key);
        auto *row = new QWidget(m_props.rows);
        QHBoxLayout *layout = rowLayout(row, 0, 0, 6, 0, 4);
        QPushButton *bind = makeInspectorButton(row);
        bind->setFixedSize(20, 22);
        bind->setIconSize(QSize(12, 12));
        // Keeps Tab going from editor to editor, and a click on the button does not take the focus
        // away from a field being typed in.
        bind->setFocusPolicy(Qt::NoFocus);
        bind->setToolTip(QStringLiteral("Bind…"));
        const QIcon normal(inspectorGlyphPixmap(2, sectionColor(ThemeColors::textDisabled)));
        bind->installEventFilter(
            new HoverEventFilter(QIcon(inspectorGlyphPixmap(3, sectionColor(ThemeColors::text))), normal, bind));
        bind->setIcon(normal);
        connect(bind, &QPushButton::clicked, this, [this, key] { openTagBindingDialog(key); });
        m_bindButtons.insert(key, bind);
        installTagDrop(row, key);
        layout->addWidget(bind);
        auto *label = new QLabel(propertyDisplayName(key), row);
        label->setTextFormat(Qt::PlainText); // a key of the project file
        label->setFixedWidth(100);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(sectionColor(ThemeColors::textSecondary)));
        layout->addWidget(label);
        QWidget *editor = nullptr;
        const int typeId = value.typeId();
        const QString text = value.toString();
        // Seven and nine characters are the lengths of a # with six or eight digits. A colour
        // stored as "red" or "#fff" does not fit and falls through to the text field, where it can
        // still be edited as written. For mixed values the swatch takes the border colour, so it
        // does not claim one of them.
        if (isColorKey(key) && (text.size() == 7 || text.size() == 9)) {
            auto *swatch = new QPushButton(row);
            setColorSwatchIcon(swatch, isMixed ? tokenColor(ColorToken::border) : colorFromText(text));
            connect(swatch, &QPushButton::clicked, this, [this, swatch] { commitProperty(swatch); });
            editor = swatch;
        } else if (typeId == QMetaType::Bool) {
            auto *check = new QCheckBox(row);
            check->setChecked(value.toBool());
            connect(check, &QCheckBox::toggled, this, [this, check] { commitProperty(check); });
            editor = check;
        } else if (const QVariantMap entry = commonType.isEmpty() ? QVariantMap() : propSchemaFor(commonType, key);
                   (typeId == QMetaType::Int || typeId == QMetaType::LongLong || typeId == QMetaType::Double
                    || typeId == QMetaType::Float)
                   && numberFitsBox(value, entry)) {
            // The schema can ask for decimals even when the stored number is whole: a 5 whose
            // entry has the type "number" gets the decimal box, so that 5.5 can be typed.
            const bool decimal = typeId == QMetaType::Double || typeId == QMetaType::Float
                                 || entry.value(QStringLiteral("type")).toString() == QLatin1String("number");
            QVariant seed;
            if (decimal) {
                auto *spin = new TrimmedDoubleSpin(row);
                applyDoubleSpinLimits(spin, value.toDouble(), entry);
                markUserEdits(spin);
                connect(spin, &QDoubleSpinBox::editingFinished, this, [this, spin] { commitProperty(spin); });
                // Read back from the box and not from value, so the seed equals what the box shows
                // even if its limits or decimals altered the number.
                seed = spin->value();
                editor = spin;
            } else {
                auto *spin = new QSpinBox(row);
                applyIntSpinLimits(spin, value.toInt(), entry);
                markUserEdits(spin);
                connect(spin, &QSpinBox::editingFinished, this, [this, spin] { commitProperty(spin); });
                seed = spin->value();
                editor = spin;
            }
            // A spin box has no blank state to show differing values with, so the number it starts
            // from is kept as a property, and an untouched box can be told from one set on
            // purpose.
            if (isMixed)
                editor->setProperty("mixedSeed", seed);
        } else {
            auto *line = new QLineEdit(row);
            // The field is left empty so that none of the differing values looks like the shared
            // one.
            if (isMixed)
                line->setPlaceholderText(tr("(mixed)"));
            else
                setWholeText(line, text);
            // A number too big for a box is typed as text and stored as a number again.
            if (typeId == QMetaType::Int || typeId == QMetaType::LongLong || typeId == QMetaType::Double
                || typeId == QMetaType::Float)
                line->setProperty("inferValueType", true);
            connect(line, &QLineEdit::editingFinished, this, [this, line] { commitProperty(line); });
            editor = line;
        }
        // commitProperty is handed nothing but the widget, so the key travels with it as a
        // property. The focus key is the same text, which lets the focus return to this row after
        // a rebuild.
        editor->setProperty("propertyName", key);
        editor->setProperty("focusKey", key);
        m_valueEditors.insert(key, editor);
        layout->addWidget(editor, 1);
        applyInspectorRowStyle(row);
        m_props.layout->addWidget(row);
    }
    // The filter waits for a single selection.
    endSectionRows(listed, QStringLiteral("section:props"), false);
    m_populating = saved;
}

// Built like the custom section, but for a page's parameters: paths start with "PARAMS.", and just
// those entries leave the registries. The awaited row of a new or renamed parameter gets past the
// cap in the same way.
void PropertyEditor::rebuildParamsProps(const QVariantMap &params)
{
    const bool saved = m_populating;
    m_populating = true;
    dropRegistryEntries({}, QStringLiteral("PARAMS."));
    // The old button is removed with the section's rows, so the member is emptied first and filled
    // again when the new button is in place.
    m_addParamButton = nullptr;
    emptySection(m_params);
    m_rowTarget = m_params.rows;
    m_rowTargetLayout = m_params.layout;
    int listed = 0;
    beginSectionRows();
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (!matchesFilter(it.key(), it.key()))
            continue;
        ++listed;
        if (!sectionRowsFull() || leadsTo(m_pendingInlineEdit, QStringLiteral("PARAMS.") + it.key()))
            buildCustomPropRows(QStringLiteral("PARAMS.") + it.key(), it.value(), it.key(), true, 6, false, false, false);
    }
    endSectionRows(listed, QStringLiteral("section:params"));
    auto *row = new QWidget(m_params.rows);
    QHBoxLayout *layout = rowLayout(row, 6, 4, 6, 4, 4);
    QPushButton *add = makeLinkButton(tr("+ Add param…"), row);
    add->setObjectName(QStringLiteral("inspectorAddParam"));
    add->setProperty("focusKey", add->objectName());
    connect(add, &QPushButton::clicked, this, &PropertyEditor::onAddParamClicked);
    layout->addWidget(add);
    layout->addStretch(1);
    applyInspectorRowStyle(row);
    m_params.layout->addWidget(row);
    m_addParamButton = add;
    m_populating = saved;
}

// Adds a foldable list to the props section: a header with the count, below it one foldable entry
// per item, and in that a row for each name in fields. The rows are addressed by position, so the
// name of the first tab is "tabs.0.name".
void PropertyEditor::buildObjectListEditor(const QString &basePath, const QString &title, const QString &itemNoun,
                                           const QVariantList &items, const QStringList &fields)
{
    const bool saved = m_populating;
    m_populating = true;
    QWidget *header = nullptr;
    QPushButton *toggle =
        disclosureHeader(m_props.rows, m_props.layout, 6, title, QStringLiteral("[%1]").arg(items.size()), &header);
    QWidget *body = disclosureBody(m_props.rows, m_props.layout, toggle);
    auto *bodyLayout = static_cast<QVBoxLayout *>(body->layout());
    // The row target is moved into each item's body below and has to be put back afterwards.
    // Otherwise the properties built after the list would land inside its last item.
    QWidget *const savedTarget = m_rowTarget;
    QVBoxLayout *const savedLayout = m_rowTargetLayout;
    // The list shares one row budget, as a list value does: a file with thousands of tabs would
    // otherwise build a header and rows for each on every rebuild.
    ++m_rowDepth;
    m_rowBudget = kRowBudget;
    int shown = 0;
    // Stops at whichever comes first: the end of the list, the limit of shown elements, or a spent
    // row budget. The budget is asked between items, so an item once begun gets the calls for all
    // its fields.
    for (int i = 0; i < items.size() && shown < kShownElements && m_rowBudget > 0; ++i, ++shown) {
        // An element that is not a map is treated as an empty one instead of being skipped. It
        // keeps its place, so the index in the paths still matches the stored list.
        const QVariantMap item = items.at(i).typeId() == QMetaType::QVariantMap ? items.at(i).toMap() : QVariantMap();
        QString name = item.value(QStringLiteral("name")).toString();
        // The number is for reading and starts at one: the item at index 2 without a name is
        // headed "Tab 3", though its paths say "tabs.2".
        if (name.isEmpty())
            name = itemNoun + QLatin1Char(' ') + QString::number(i + 1);
        QWidget *itemHeader = nullptr;
        QPushButton *itemToggle = disclosureHeader(body, bodyLayout, 18, name, QString(), &itemHeader);
        QWidget *itemBody = disclosureBody(body, bodyLayout, itemToggle);
        m_rowTarget = itemBody;
        m_rowTargetLayout = static_cast<QVBoxLayout *>(itemBody->layout());
        for (const QString &field : fields) {
            // Each field gets a row even if the item lacks it, so it can be filled in: a missing
            // text appears as empty and a missing minWidth as 0. A stored width is rounded for
            // display.
            QVariant value = item.contains(field) ? item.value(field) : QVariant(QString());
            if (field == QLatin1String("minWidth"))
                value = item.contains(field) ? roundedWidth(item.value(field).toDouble()) : QVariant(0);
            buildCustomPropRows(QStringLiteral("%1.%2.%3").arg(basePath).arg(i).arg(field), value, propertyDisplayName(field),
                                false, 30, true, false, false);
        }
    }
    --m_rowDepth;
    if (shown < items.size())
        addListSummary(body, bodyLayout, basePath, tr("%1 items, the first %2 shown").arg(items.size()).arg(shown));
    m_rowTarget = savedTarget;
    m_rowTargetLayout = savedLayout;
    m_populating = saved;
}

// Foldable list of a chart's pens, with a remove button on each pen and an add button below them.
// The axis choices are gathered first, because they are the same for all the pens' rows that
// follow.
void PropertyEditor::buildPensEditor(const QVariantList &pens, const QVariantList &axes)
{
    const bool saved = m_populating;
    m_populating = true;
    m_yAxisChoices = {QStringLiteral("left"), QStringLiteral("right")};
    // Every pen's combo holds the choices: only the first axes are offered; the combo takes any
    // other id typed in.
    for (const QVariant &axis : axes) {
        // The 2 stands for "left" and "right", which are put in before the chart's own axes and do
        // not use up their share.
        if (m_yAxisChoices.size() >= 2 + kShownElements)
            break;
        const QString id = axis.toMap().value(QStringLiteral("id")).toString();
        // The last test drops repeated ids, including an axis that is itself called "left" or
        // "right". An axis without an id cannot be referred to and is passed over.
        if (!id.isEmpty() && id.size() <= kLongestAxisChoice && !m_yAxisChoices.contains(id))
            m_yAxisChoices << id;
    }
    QWidget *header = nullptr;
    QPushButton *toggle =
        disclosureHeader(m_props.rows, m_props.layout, 6, tr("Pens"), QStringLiteral("[%1]").arg(pens.size()), &header);
    QWidget *body = disclosureBody(m_props.rows, m_props.layout, toggle);
    auto *bodyLayout = static_cast<QVBoxLayout *>(body->layout());
    QWidget *const savedTarget = m_rowTarget;
    QVBoxLayout *const savedLayout = m_rowTargetLayout;
    // The order of the rows within a pen. In contrast to the tabs, only fields the pen really has
    // are shown, so an absent one does not appear with an empty value.
    static const QStringList penFields{QStringLiteral("color"),   QStringLiteral("label"), QStringLiteral("tagPath"),
                                       QStringLiteral("lineStyle"), QStringLiteral("yAxis"), QStringLiteral("strokeWidth"),
                                       QStringLiteral("showDots")};
    // One row budget for the list, as for tabs: the pens left out keep their values.
    ++m_rowDepth;
    m_rowBudget = kRowBudget;
    int shown = 0;
    for (int i = 0; i < pens.size() && shown < kShownElements && m_rowBudget > 0; ++i, ++shown) {
        const QVariantMap pen = pens.at(i).typeId() == QMetaType::QVariantMap ? pens.at(i).toMap() : QVariantMap();
        QString name = pen.value(QStringLiteral("label")).toString();
        if (name.isEmpty())
            name = tr("Pen %1").arg(i + 1);
        QWidget *itemHeader = nullptr;
        QPushButton *itemToggle = disclosureHeader(body, bodyLayout, 18, name, QString(), &itemHeader);
        QPushButton *remove = makeGlyphButton(itemHeader, QString());
        remove->setObjectName(QStringLiteral("inspectorRemovePen_%1").arg(i));
        remove->setProperty("focusKey", remove->objectName());
        remove->setIcon(QIcon(new ThemedGlyphIconEngine(QStringLiteral("close"), 2)));
        remove->setIconSize(QSize(14, 14));
        remove->setToolTip(tr("Remove pen"));
        remove->setAccessibleName(tr("Remove pen"));
        // The index is the pen's position at the time of this build. Once pen 1 is removed the
        // former pen 2 is pen 1, so the list has to be rebuilt before another of these buttons is
        // used.
        connect(remove, &QPushButton::clicked, this, [this, i] { removePen(i); });
        itemHeader->layout()->addWidget(remove);
        QWidget *itemBody = disclosureBody(body, bodyLayout, itemToggle);
        m_rowTarget = itemBody;
        m_rowTargetLayout = static_cast<QVBoxLayout *>(itemBody->layout());
        for (const QString &field : penFields)
            if (pen.contains(field))
                buildCustomPropRows(QStringLiteral("pens.%1.%2").arg(i).arg(field), pen.value(field), propertyDisplayName(field),
                                    false, 30, true, false, false);
    }
    --m_rowDepth;
    if (shown < pens.size())
        addListSummary(body, bodyLayout, QStringLiteral("pens"), tr("%1 pens, the first %2 shown").arg(pens.size()).arg(shown));
    // Put back before the footer is made, which goes straight into the list's body. The add button
    // is outside the loop and its budget, so it is there however many pens were left out.
    m_rowTarget = savedTarget;
    m_rowTargetLayout = savedLayout;
    auto *footer = new QWidget(body);
    QHBoxLayout *footerLayout = rowLayout(footer, 42, 2, 6, 2, 4);
    QPushButton *add = makeLinkButton(tr("+ Add Pen"), footer);
    add->setObjectName(QStringLiteral("inspectorAddPen"));
    add->setProperty("focusKey", add->objectName());
    connect(add, &QPushButton::clicked, this, &PropertyEditor::addPen);
    footerLayout->addWidget(add);
    footerLayout->addStretch(1);
    applyInspectorRowStyle(footer);
    bodyLayout->addWidget(footer);
    m_populating = saved;
}

// The base path in the object name tells the summaries of several lists apart, as in
// "propSummary_tabs" and "propSummary_pens". The left margin of 62 sets the text further in than
// the item headers, which start at 18.
void PropertyEditor::addListSummary(QWidget *body, QVBoxLayout *layout, const QString &basePath, const QString &text)
{
    layout->addWidget(listSummaryLabel(text, QStringLiteral("propSummary_") + basePath, QMargins(18 + 44, 2, 6, 2), body));
}

// Shows the number of parameters, as in "{2}", and leaves editing them to a dialog. No editor is
// entered in the registries for this row. The button's slot keeps its own copy of the view name,
// since the reference passed in does not outlive the call.
void PropertyEditor::addViewParamsRow(const QVariantMap &params, const QString &viewName)
{
    auto *row = new QWidget(m_props.rows);
    QHBoxLayout *layout = rowLayout(row, 0, 0, 6, 0, 4);
    layout->addSpacing(20);
    auto *label = new QLabel(tr("Params"), row);
    label->setFixedWidth(100);
    label->setStyleSheet(mutedTextStyle());
    layout->addWidget(label);
    auto *count = new QLabel(QStringLiteral("{%1}").arg(params.size()), row);
    count->setStyleSheet(mutedItalicStyle());
    layout->addWidget(count);
    layout->addStretch(1);
    QPushButton *edit = makeLinkButton(tr("Edit…"), row);
    edit->setObjectName(QStringLiteral("inspectorEditViewParams"));
    connect(edit, &QPushButton::clicked, this, [this, viewName] { openParamEditorDialog(viewName); });
    layout->addWidget(edit);
    applyInspectorRowStyle(row);
    m_props.layout->addWidget(row);
}

// From an edited row to a changed component: reading the editor, typing the
// value, the unchanged test, the layouts checks, and the undo steps that apply
// the component to the inspector and hand it to the window.
#include "inspector/PropertyEditor.h"

#include "inspector/InspectorStyle.h"
#include "inspector/InspectorValues.h"
#include "inspector/KeyPaths.h"
#include "inspector/ShownWhole.h"
#include "inspector/StyleEditorDialog.h"
#include "inspector/StyleRules.h"

#include "model/JsonEntryMerge.h"
#include "model/ScreenEditCommands.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolTip>
#include <QUndoStack>

#include <cmath>
#include <utility>

using namespace ostrel::tessan;
using namespace ostrel::tessan::inspector;

namespace {

// The order matters: setRowEditorsEnabled pairs this list by index with its own array of six
// editors, so index 4, "rotation.angle", has to meet m_angleSpin. The entries are also the names
// looked up in the component's bindings. A key added or moved here needs the same change there.
const QStringList &geometryKeys()
{
    static const QStringList keys{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"), QStringLiteral("height"),
                                  QStringLiteral("rotation.angle"), QStringLiteral("rotation.anchor")};
    return keys;
}

// Whether the engineer changed what the editor shows since it was filled.
bool takeUserEdit(QWidget *editor)
{
    // Reading the mark also clears it: a second commit with no typing in between returns false.
    // The mark is gone even if the value is refused later, so a refused text is not tried again
    // until the user edits the field once more.
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        if (!line->isModified())
            return false;
        line->setModified(false);
        return true;
    }
    // Spin boxes have no modified flag of their own, so a dynamic property on the widget carries
    // it. Where the property was not set, toBool() gives false and the commit is dropped.
    if (qobject_cast<QAbstractSpinBox *>(editor)) {
        if (!editor->property("userEdited").toBool())
            return false;
        editor->setProperty("userEdited", false);
        return true;
    }
    // Check boxes, combo boxes and swatches count as edited whenever they commit. For components,
    // the valuesEquivalent tests in commitPropertyValue then drop a choice that changed nothing;
    // the page branch there has no such test.
    return true;
}

} // namespace

void PropertyEditor::commitProperty(QWidget *editor)
{
    // m_populating is up while an update is being applied to the panel, so signals from editors
    // refilled by code do not come back as user edits.
    if (m_populating || !editor)
        return;
    if (!m_single && !m_multi)
        return;
    const QString path = editor->property("propertyName").toString();
    if (path.isEmpty())
        return;
    // Asked after the guards above, because the question uses up the edit mark: a call turned away
    // while the panel is filling must leave the mark for the real commit.
    if (!takeUserEdit(editor))
        return;
    // In page mode a path beginning with "style." is an ordinary property path, so the prefix has
    // its special meaning for components alone.
    const bool styleTarget = !m_pageMode && path.startsWith(QLatin1String("style."));

    QVariant value;
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        QString text = line->text().trimmed();
        // A cleared scale field commits "100" rather than an empty text. The replacement comes
        // before the typing step, so it is turned into a value the same way as typed text.
        if (path == QLatin1String("scalePercent") && text.isEmpty())
            text = QStringLiteral("100");
        // A row opts in to typed values through this property. Without it the text is stored as it
        // stands, so a typed 12 stays the string "12".
        value = line->property("inferValueType").toBool() ? inferTypedValue(text) : QVariant(text);
    } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        value = spin->value();
    } else if (auto *decimal = qobject_cast<QDoubleSpinBox *>(editor)) {
        value = decimal->value();
    } else if (auto *check = qobject_cast<QCheckBox *>(editor)) {
        // Some rows store their flag as the text "true" or "false"; writing a real bool there
        // would change the type of the stored member.
        if (check->property("stringBool").toBool())
            value = check->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
        else
            value = check->isChecked();
    } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        // A fixed list commits the data behind the chosen item, not its label. With no item chosen
        // that data is an invalid QVariant, which commitPropertyValue drops.
        value = combo->isEditable() ? QVariant(combo->currentText().trimmed()) : combo->currentData(Qt::UserRole);
    } else if (auto *button = qobject_cast<QPushButton *>(editor)) {
        // The picker opens on the stored colour. A property that was not stored falls back to its
        // schema default; a style entry has no such fallback.
        QVariant current = storedValue(m_current, path);
        if (!current.isValid() && !styleTarget)
            current = schemaDefaultFor(schemaPropsFor(m_current.value(QStringLiteral("type")).toString()), path);
        // Not waited for: the pick goes to the row's component only while it is still the one shown.
        auto *picker = new QColorDialog(colorFromText(current.toString()), this);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->setObjectName(QStringLiteral("inspectorColorPicker"));
        picker->setWindowTitle(QStringLiteral("Select Color"));
        picker->setOption(QColorDialog::ShowAlphaChannel);
        // The row may be rebuilt while the picker is open, which destroys the button, so it is
        // held weakly and tested before use.
        const QPointer<QPushButton> swatch(button);
        // Several components shown together are told apart by their ids.
        const auto shownNow = [this] {
            // The list is compared in order, target first and then the selected ids, so the same
            // components selected in another order count as a different selection and the pick is
            // dropped.
            QStringList ids{shownTarget()};
            for (const QVariant &entry : std::as_const(m_selected))
                ids << entry.toMap().value(QStringLiteral("id")).toString();
            return ids;
        };
        // shownNow() runs here once to record the selection at opening; the captured lambda runs
        // again at the pick to read the selection of that moment. The icon is set before the
        // commit because the commit can rebuild the row and delete the swatch.
        connect(picker, &QColorDialog::colorSelected, this, [this, swatch, path, shownNow, shown = shownNow()](const QColor &chosen) {
            if (!swatch || !chosen.isValid() || m_populating || shownNow() != shown)
                return;
            setColorSwatchIcon(swatch, chosen);
            commitPropertyValue(swatch, path, colorToText(chosen));
        });
        // Back to the swatch it was opened from, which the picked colour rebuilt.
        int focusPart = -1;
        // Taken before open(), while the focus is still in the panel.
        const QString focusPath = focusedEditorPath(&focusPart);
        connect(picker, &QDialog::finished, this, [this, focusPath, focusPart] { restoreEditorFocus(focusPath, focusPart); });
        picker->open();
        // Nothing is committed on this path yet: the value is still invalid, and the colorSelected
        // handler commits later if a colour is chosen.
        return;
    }
    commitPropertyValue(editor, path, value);
}

void PropertyEditor::commitPropertyValue(QWidget *editor, const QString &path, QVariant value)
{
    // Applying the edit can rebuild the rows and delete this editor, so later uses go through the
    // weak pointer. The picker's handler also arrives here with a swatch of its own.
    const QPointer<QWidget> sender(editor);
    const bool styleTarget = !m_pageMode && path.startsWith(QLatin1String("style."));
    // Cuts the six characters of "style.": "style.color" gives "color". What is left is one flat
    // key even if it holds further dots, since style entries are read and written by key, not by
    // path.
    const QString styleKey = styleTarget ? path.mid(6) : QString();
    const QVariantMap component = m_current;
    QVariantMap props = component.value(QStringLiteral("props")).toMap();
    QVariantMap style = component.value(QStringLiteral("style")).toMap();
    const QVariantList selected = m_selected;
    const bool multi = m_multi;
    const QStringList segments = splitKeyPath(path);
    if (!value.isValid())
        return;
    // Checked ahead of the single and multi branches, so a bad style value reaches neither.
    if (styleTarget && refuseStyleValue(value.toString(), sender.data()))
        return;

    // Page edits go straight into m_current without an undo step. The first segment picks the
    // member: "PARAMS.speed" sets "speed" inside "params", "customProps.x" sets "x" inside
    // "custom", and other paths go into "props". The dotted-name test works on the copy before it
    // is written back, so a refusal leaves m_current as it was.
    if (m_pageMode) {
        const QString first = segments.first();
        if (first == QLatin1String("PARAMS") || first == QLatin1String("customProps")) {
            const QString member = first == QLatin1String("PARAMS") ? QStringLiteral("params") : QStringLiteral("custom");
            QVariantMap scope = m_current.value(member).toMap();
            if (refuseDottedName(scope, segments.mid(1)))
                return;
            setValueAtPath(scope, segments.mid(1), value);
            m_current.insert(member, scope);
        } else {
            QVariantMap pageProps = m_current.value(QStringLiteral("props")).toMap();
            if (refuseDottedName(pageProps, segments))
                return;
            setValueAtPath(pageProps, segments, value);
            m_current.insert(QStringLiteral("props"), pageProps);
        }
        postPageUpdate();
        return;
    }

    if (multi) {
        // A value equal to the seed held on the editor is not an edit. Returning here keeps the
        // selected components' own values from being overwritten by it.
        const QVariant seed = sender ? sender->property("mixedSeed") : QVariant();
        if (seed.isValid() && jsonEqual(seed, value))
            return;
        QVariantList before;
        QVariantList after;
        // One differing component is enough to make the step. With stored values 5 and 7 and a
        // commit of 7, the first sets the flag, both end at 7, and the before list keeps 5 and 7
        // for undo.
        bool changed = false;
        for (const QVariant &entry : selected) {
            QVariantMap item = entry.toMap();
            before << item;
            if (styleTarget) {
                QVariantMap itemStyle = item.value(QStringLiteral("style")).toMap();
                changed = changed || !valuesEquivalent(itemStyle.value(styleKey), value);
                itemStyle.insert(styleKey, value);
                item.insert(QStringLiteral("style"), itemStyle);
            } else {
                QVariantMap itemProps = item.value(QStringLiteral("props")).toMap();
                // Returning in mid-loop leaves nothing half done: the lists are local, and no
                // component has been handed on yet.
                if (refuseDottedName(itemProps, segments))
                    return;
                changed = changed || !valuesEquivalent(valueAtPath(itemProps, segments), value);
                setValueAtPath(itemProps, segments, value);
                item.insert(QStringLiteral("props"), itemProps);
            }
            after << item;
        }
        if (!changed)
            return;
        // The seed has done its work once a real edit is made. Left in place, it would make a
        // later return to that same value look like no edit.
        if (sender)
            sender->setProperty("mixedSeed", QVariant());
        pushMultiEdit(QStringLiteral("Edit %1").arg(path), before, after);
        // A shared edit keeps its row: what was typed is the step's to take back now, not the
        // field's own (undone in the field, leaving it would write the old text to all of them).
        if (auto *line = qobject_cast<QLineEdit *>(sender.data()))
            setWholeText(line, line->text());
        return;
    }

    // Matches paths such as "layouts.1.minWidth": list, index, field. An index that is not a
    // number or lies past the end skips these checks and goes on to the plain write below.
    if (!styleTarget && segments.size() == 3 && segments.first() == QLatin1String("layouts")) {
        bool ok = false;
        const int index = segments.at(1).toInt(&ok, 10);
        const QVariantList layouts = listMember(props, QStringLiteral("layouts"));
        if (ok && index >= 0 && index < layouts.size()) {
            const QString message = validateLayoutField(layouts, index, segments.at(2), value);
            if (!message.isEmpty()) {
                // It may quote a layout's name: text, never markup.
                QToolTip::showText(QCursor::pos(), ui::plainToolTip(message), sender.data());
                const QPointer<PropertyEditor> self(this);
                // Queued because the editor that sent the value is still handling its signal and
                // the rebuild would delete it. m_current was not touched, so the rebuilt rows show
                // the stored value. The mode is tested again at run time, as the selection may
                // have changed by then.
                QMetaObject::invokeMethod(this, [self] {
                    if (self && self->m_single && !self->m_multi && !self->m_pageMode) {
                        self->rebuildPropsSection(self->m_current.value(QStringLiteral("props")).toMap());
                        self->refreshBindingIndicators();
                    }
                }, Qt::QueuedConnection);
                return;
            }
            // The value is tidied after validation but before the comparison with the stored one,
            // so a name typed with spaces around it is compared and stored without them. A width
            // typed as " 640 " is trimmed and parsed to the number 640 before rounding.
            if (segments.at(2) == QLatin1String("name"))
                value = value.toString().trimmed();
            else if (segments.at(2) == QLatin1String("minWidth"))
                value = roundedWidth(value.typeId() == QMetaType::QString ? value.toString().trimmed().toDouble()
                                                                           : value.toDouble());
        }
    }

    // Style keys are exempt: they are inserted whole and so cannot be misread as a path.
    if (!styleTarget && refuseDottedName(props, segments))
        return;
    QVariant old;
    if (styleTarget) {
        old = style.value(styleKey);
    } else {
        old = valueAtPath(props, segments);
        // A property that is not stored is compared with its schema default. With a default of 10,
        // committing 10 writes nothing, while 12 is stored. Nested paths get no such fallback.
        if (!old.isValid() && segments.size() == 1)
            old = schemaDefaultFor(schemaPropsFor(component.value(QStringLiteral("type")).toString()), path);
    }
    if (valuesEquivalent(old, value))
        return;
    // The edit is built on a copy. m_current has to keep the old component until pushComponentEdit
    // has used it as the undo state.
    QVariantMap next = component;
    if (styleTarget) {
        style.insert(styleKey, value);
        next.insert(QStringLiteral("style"), style);
    } else {
        setValueAtPath(props, segments, value);
        next.insert(QStringLiteral("props"), props);
    }
    pushComponentEdit(QStringLiteral("Edit %1").arg(path), next);
}

// Returns true when the value was refused and the caller has to stop. The message goes into a
// tooltip, and the rows are put back later, from the event loop, because the editor may still be
// inside its own signal.
bool PropertyEditor::refuseStyleValue(const QString &value, QWidget *near)
{
    const QString problem = styleValueProblem(value);
    if (problem.isEmpty())
        return false;
    QToolTip::showText(QCursor::pos(), problem, near);
    // The row shows the stored value again.
    const QPointer<PropertyEditor> self(this);
    QMetaObject::invokeMethod(this, [self] {
        // Tested when the queued call runs, not when it is posted. With several components or a
        // page shown by then, the style section is left alone.
        if (self && self->m_single && !self->m_multi && !self->m_pageMode) {
            self->rebuildStyleSection(self->m_current.value(QStringLiteral("style")).toMap());
            self->refreshBindingIndicators();
            self->applyCategoryVisibility();
        }
    }, Qt::QueuedConnection);
    return true;
}

void PropertyEditor::commitStyleValue(const QString &key, const QString &value)
{
    if (m_populating || !m_single || m_pageMode || m_multi)
        return;
    if (refuseStyleValue(value, nullptr))
        return;
    QVariantMap style = m_current.value(QStringLiteral("style")).toMap();
    // Leaving an editor without changing it is no edit.
    if (style.value(key).toString() == value && (style.contains(key) || value.isEmpty()))
        return;
    // An empty value takes the key out of the style instead of storing an empty text. This differs
    // from commitPropertyValue, which inserts what it is given.
    if (value.isEmpty())
        style.remove(key);
    else
        style.insert(key, value);
    QVariantMap next = m_current;
    next.insert(QStringLiteral("style"), style);
    // The last argument skips the whole-component comparison in pushComponentEdit, so passing the
    // text test above is enough to record a step.
    pushComponentEdit(QStringLiteral("Edit style.%1").arg(key), next, ApplyKind::Component, true);
}

bool PropertyEditor::canEditStyle() const
{
    return m_single && !m_multi && !m_pageMode
           && m_current.value(QStringLiteral("type")).toString() != QLatin1String("Session");
}

void PropertyEditor::openStyleEditorDialog()
{
    if (!canEditStyle())
        return;
    const QPointer<PropertyEditor> self(this);
    const QString focusPath = focusedEditorPath();
    // The id at opening is what the save check and the finished handler compare with, so an edit
    // made for one component is not written into another that was shown in the meantime.
    const QString componentId = m_current.value(QStringLiteral("id")).toString();
    // Not waited for: a child of the inspector, deleted on close or with it.
    auto *dialog = new StyleEditorDialog(m_current, m_root, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<StyleEditorDialog> guard(dialog);
    // Over the dialog, which it blocks while it is up.
    dialog->setBinder([self, guard](const QString &path, std::function<void(const QVariantMap &)> bound) {
        if (!self || !guard)
            return;
        // The bindings are read from m_current when the callback runs, so the dialog receives
        // those in force after the binding dialog has done its work.
        self->openTagBindingDialog(path, guard, [self, bound] {
            if (self)
                bound(self->m_current.value(QStringLiteral("bindings")).toMap());
        });
    });
    // A reload may have changed a field the user changed here too: OK asks before theirs is replaced.
    dialog->setSaveCheck([self, guard, componentId] {
        // An empty answer means there is nothing to ask. If the component is no longer shown, the
        // finished handler below reports it and drops the edit.
        if (!self || !guard || !self->m_single || self->m_pageMode || self->m_multi
            || self->m_current.value(QStringLiteral("id")).toString() != componentId)
            return QString();
        const QVariantMap opened = guard->styleAtOpen();
        const QVariantMap bindings = self->m_current.value(QStringLiteral("bindings")).toMap();
        // A three-way comparison: the style at opening is the base, the dialog's result over that
        // base is the user's side, and the style now in m_current is the other. Values are turned
        // into text first, so the number 5 and the text "5" are not taken for a difference.
        const EntryMerge merge = mergeEditedEntries(opened, guard->resultStyle(opened, bindings),
                                                    self->m_current.value(QStringLiteral("style")).toMap(),
                                                    [](const QVariant &value) { return QVariant(value.toString()); });
        QStringList labels;
        for (const QString &key : merge.conflicts)
            labels << guard->fieldLabel(key);
        return labels.join(QLatin1Char('\n'));
    });
    connect(dialog, &QDialog::finished, this, [this, guard, focusPath, componentId](int result) {
        if (!guard)
            return;
        // Back to the row the dialog was opened from, rebuilt or not.
        restoreEditorFocus(focusPath);
        // A reload meanwhile may have shown another component, or changed this one's style: only what
        // the dialog changed is laid over the style there is now.
        if (result != QDialog::Accepted)
            return;
        if (!m_single || m_pageMode || m_multi || m_current.value(QStringLiteral("id")).toString() != componentId) {
            emit statusRequested(tr("The style edit was not saved: %1 is no longer shown in the inspector.")
                                     .arg(cutWithEllipsis(componentId, 80)));
            return;
        }
        const QVariantMap style = guard->resultStyle(m_current.value(QStringLiteral("style")).toMap(),
                                                     m_current.value(QStringLiteral("bindings")).toMap());
        QVariantMap next = m_current;
        // An emptied style removes the member, so the component does not keep an empty map.
        if (style.isEmpty())
            next.remove(QStringLiteral("style"));
        else
            next.insert(QStringLiteral("style"), style);
        // An OK that changed nothing is no step.
        pushComponentEdit(QStringLiteral("Edit style"), next, ApplyKind::Component);
    });
    dialog->open();
}

void PropertyEditor::commitGeometry(QWidget *editor)
{
    if (m_populating || !m_single || m_multi)
        return;
    // Leaving a field without changing it writes nothing, not even the fields beside it.
    if (!editor || !takeUserEdit(editor))
        return;
    // Stands after takeUserEdit, so in page mode the edit mark is cleared although nothing is
    // written.
    if (m_pageMode)
        return;
    // Only the field edited: the boxes' range would cut a size the view holds (a 10000-px root, a
    // width of 0) on an edit of another field.
    QVariantMap next = m_current;
    // The edited box is found by pointer, and its key alone is replaced in the copy; the other
    // three keep their stored values.
    const std::pair<QSpinBox *, const char *> boxes[] = {{m_xSpin, "x"}, {m_ySpin, "y"}, {m_wSpin, "width"}, {m_hSpin, "height"}};
    bool sized = false;
    for (const auto &[box, key] : boxes)
        if (editor == box) {
            next.insert(QLatin1String(key), box->value());
            sized = true;
        }
    // An editor that is none of the four boxes is taken to be the angle or the anchor. Both live
    // in one map, so both are written together: angle 90 with an empty anchor field gives anchor
    // "50% 50%" and angle 90.
    if (!sized) {
        const QString anchor = m_anchorEdit->text().trimmed();
        next.insert(QStringLiteral("rotation"),
                    QVariantMap{{QStringLiteral("anchor"), anchor.isEmpty() ? QStringLiteral("50% 50%") : anchor},
                                {QStringLiteral("angle"), m_angleSpin->value()}});
    }
    // The Geometry kind leads to applyGeometryUpdate, which refreshes the position fields without
    // rebuilding sections.
    pushComponentEdit(QStringLiteral("Move/resize"), next, ApplyKind::Geometry);
}

void PropertyEditor::commitMetaDisplay(bool display)
{
    if (m_populating || (!m_single && !m_multi) || m_pageMode)
        return;
    const QStringList path{QStringLiteral("meta"), QStringLiteral("display")};
    // The shared path pushes a step even if the selected components had this value already, since
    // pushMultiEdit makes no comparison. The single path below relies on pushComponentEdit to drop
    // an unchanged result.
    if (m_multi) {
        QVariantList after;
        for (const QVariant &entry : std::as_const(m_selected)) {
            QVariantMap item = entry.toMap();
            QVariantMap props = item.value(QStringLiteral("props")).toMap();
            setValueAtPath(props, path, display);
            item.insert(QStringLiteral("props"), props);
            after << item;
        }
        pushMultiEdit(QStringLiteral("Edit meta.display"), m_selected, after);
        return;
    }
    QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    setValueAtPath(props, path, display);
    QVariantMap next = m_current;
    next.insert(QStringLiteral("props"), props);
    pushComponentEdit(QStringLiteral("Edit meta.display"), next);
}

void PropertyEditor::commitFlexValue(const QString &key, const QVariant &value)
{
    if (m_populating || !m_single || m_pageMode || m_multi)
        return;
    QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    const QStringList path{QStringLiteral("flex"), key};
    // An empty text is the sign to remove the member. Other values are stored as they are, so a 0
    // is written as 0 and does not count as cleared.
    if (value.typeId() == QMetaType::QString && value.toString().isEmpty())
        removeValueAtPath(props, path);
    else
        setValueAtPath(props, path, value);
    QVariantMap next = m_current;
    next.insert(QStringLiteral("props"), props);
    pushComponentEdit(QStringLiteral("Edit flex.%1").arg(key), next);
}

void PropertyEditor::commitMetaLocked(bool locked)
{
    if (m_populating || !m_single || m_pageMode || m_multi)
        return;
    QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    const QStringList path{QStringLiteral("meta"), QStringLiteral("locked")};
    // Unlocked is stored as the absence of the member, not as false. commitMetaDisplay differs
    // here: it writes both true and false.
    if (locked)
        setValueAtPath(props, path, true);
    else
        removeValueAtPath(props, path);
    QVariantMap next = m_current;
    next.insert(QStringLiteral("props"), props);
    pushComponentEdit(QStringLiteral("Edit meta.locked"), next);
}

void PropertyEditor::commitMetaSecurity(const QString &capability, const QString &effect)
{
    if (m_populating || !m_single || m_pageMode || m_multi)
        return;
    QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    const QStringList path{QStringLiteral("meta"), QStringLiteral("security")};
    // Capability and effect are written as one map that replaces the old one whole. Without a
    // capability the entry is removed, and the effect passed along is ignored.
    if (capability.isEmpty())
        removeValueAtPath(props, path);
    else
        setValueAtPath(props, path, QVariantMap{{QStringLiteral("capability"), capability}, {QStringLiteral("effect"), effect}});
    QVariantMap next = m_current;
    next.insert(QStringLiteral("props"), props);
    pushComponentEdit(QStringLiteral("Edit meta.security"), next);
}

// The callback is asked about the "screenName" of a component before an edit is applied. While
// none is set, refusedAsReadOnly lets edits through.
void PropertyEditor::setViewEditable(std::function<bool(const QString &viewName)> editable)
{
    m_viewEditable = std::move(editable);
}

// The callback answers with the reason for refusing, or an empty text to allow the embedding.
// While none is set, no embedding is refused.
void PropertyEditor::setEmbedRefusal(std::function<QString(const QString &inView, const QString &shown)> refusal)
{
    m_embedRefusal = std::move(refusal);
}

// Returns true when the edit was refused, and callers then return before pushing or posting
// anything. The path is split into segments, so a property whose own name is "a.b" cannot be told
// from a member "b" inside "a".
bool PropertyEditor::refuseDottedName(const QVariantMap &root, const QStringList &segments)
{
    if (!crossesDottedName(root, segments))
        return false;
    // Written as a path it would land in another member, or replace it.
    emit statusRequested(tr("A property whose name holds \".\" cannot be changed here."));
    // Page mode needs its own rebuild because showStoredAgainLater does nothing for a single page.
    if (m_pageMode) {
        const QPointer<PropertyEditor> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (self && self->m_pageMode)
                self->rebuildPagePropsTree();
        }, Qt::QueuedConnection);
    } else {
        showStoredAgainLater();
    }
    return true;
}

// Puts the stored values back over a refused entry. What to show is decided when the queued call
// runs, so a selection changed in the meantime is refilled with its own data, not with that of the
// refused edit.
void PropertyEditor::showStoredAgainLater()
{
    // After the editor that typed it has finished with its signal: the panel is rebuilt.
    const QPointer<PropertyEditor> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            if (self->m_multi) {
                self->populateMultiFromJson(self->m_selected);
            } else if (self->m_single && !self->m_pageMode) {
                // Rows made anew: the same component again would keep a field's typed text.
                const QString id = std::exchange(self->m_selectedId, QString());
                self->populateFromJson(id, self->m_current);
            }
        },
        Qt::QueuedConnection);
}

bool PropertyEditor::refusedAsReadOnly(const QVariantList &components)
{
    if (!m_viewEditable)
        return false;
    // One view that may not be edited refuses the whole list, so a shared edit is not applied to
    // some components and withheld from others. The first such view is the one reported.
    for (const QVariant &entry : components) {
        const QString view = entry.toMap().value(QStringLiteral("screenName")).toString();
        if (m_viewEditable(view))
            continue;
        showStoredAgainLater();
        emit readOnlyEditRefused(view);
        return true;
    }
    return false;
}

// The lists are matched by index, so both have to hold the components in the same order. If
// component 0 showed "A" and now shows "B", the callback is asked about "B"; if it still shows
// "A", it is passed over, and edits to its other properties go through.
bool PropertyEditor::refusedAsEmbedLoop(const QVariantList &before, const QVariantList &after)
{
    if (!m_embedRefusal)
        return false;
    // Gives an empty name for components of other types, which the loop then skips.
    const auto shownBy = [](const QVariantMap &component) {
        return component.value(QStringLiteral("type")).toString() == QLatin1String("embedded-view")
                   ? component.value(QStringLiteral("props")).toMap().value(QStringLiteral("viewName")).toString()
                   : QString();
    };
    for (qsizetype i = 0; i < after.size(); ++i) {
        const QVariantMap next = after.at(i).toMap();
        const QString shown = shownBy(next);
        // A view it showed already is no new loop: its other edits go on.
        if (shown.isEmpty() || (i < before.size() && shownBy(before.at(i).toMap()) == shown))
            continue;
        const QString problem = m_embedRefusal(next.value(QStringLiteral("screenName")).toString(), shown);
        if (problem.isEmpty())
            continue;
        showStoredAgainLater();
        emit statusRequested(problem);
        return true;
    }
    return false;
}

// The order is fixed: first the unchanged test, then the refusals, then the step. A refused edit
// therefore leaves no entry on the undo stack, and m_current is still the old component
// throughout.
void PropertyEditor::pushComponentEdit(const QString &text, const QVariantMap &after, ApplyKind kind, bool evenUnchanged)
{
    if (!evenUnchanged && jsonEqual(after, m_current))
        return;
    if (refusedAsReadOnly({m_current}) || refusedAsEmbedLoop({m_current}, {after}))
        return;
    // Without an undo stack the edit is applied directly, along the same route a step takes.
    if (!m_undoStack) {
        applyFromUndo(kind, after);
        return;
    }
    const QPointer<PropertyEditor> self(this);
    // QUndoStack::push runs the command's redo at once, so m_current is handed over here while it
    // still holds the old state. The callback holds the panel weakly: a step that outlives the
    // panel does nothing.
    m_undoStack->push(new EditJsonComponentCommand(text, m_current, after, [self, kind](const QVariantMap &map) {
        if (self)
            self->applyFromUndo(kind, map);
    }));
}

void PropertyEditor::pushMultiEdit(const QString &text, const QVariantList &before, const QVariantList &after)
{
    if (refusedAsReadOnly(before) || refusedAsEmbedLoop(before, after))
        return;
    // Up while the edit is first applied, so commitMultiComponents does not refill the rows under
    // the editor whose signal is still running. A later undo or redo finds it down and does refill
    // them.
    m_multiCommit = true;
    if (m_undoStack) {
        const QPointer<PropertyEditor> self(this);
        // The command takes maps, so the lists travel under the key "multi", which applyFromUndo
        // unwraps. Such a map has no "id" of its own, which is why the Multi kind is handled there
        // before ids are compared.
        m_undoStack->push(new EditJsonComponentCommand(text, QVariantMap{{QStringLiteral("multi"), before}},
                                                       QVariantMap{{QStringLiteral("multi"), after}},
                                                       [self](const QVariantMap &map) {
                                                           if (self)
                                                               self->applyFromUndo(ApplyKind::Multi, map);
                                                       }));
    } else {
        commitMultiComponents(after);
    }
    m_multiCommit = false;
}

void PropertyEditor::applyFromUndo(ApplyKind kind, const QVariantMap &map)
{
    if (kind == ApplyKind::Multi) {
        commitMultiComponents(map.value(QStringLiteral("multi")).toList());
        return;
    }
    // Undone or redone while another selection is shown: the project still follows, the panel is left alone.
    if (!m_single || m_pageMode || m_multi
        || map.value(QStringLiteral("id")).toString() != m_current.value(QStringLiteral("id")).toString()) {
        emit componentJsonUpdateRequested(map);
        return;
    }
    if (kind == ApplyKind::Geometry) {
        applyGeometryUpdate(map);
        return;
    }
    applyComponentUpdate(map);
    if (kind == ApplyKind::Bindings)
        refreshBindingIndicators();
}

void PropertyEditor::applyComponentUpdate(const QVariantMap &updatedComponent)
{
    // The previous value is put back at the end instead of false, so a call made during another
    // fill does not end that fill's protection early. The early return has to restore it too.
    const bool saved = m_populating;
    m_populating = true;
    if (!m_single || m_pageMode || m_multi) {
        m_populating = saved;
        return;
    }
    int focusPart = -1;
    // Read before the rebuilds below, which destroy the focused editor; restoreEditorFocus uses it
    // to find the matching new one.
    const QString focusPath = focusedEditorPath(&focusPart);
    m_current = updatedComponent;
    const QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    const QVariantMap meta = props.value(QStringLiteral("meta")).toMap();
    const QVariantMap style = m_current.value(QStringLiteral("style")).toMap();
    bool rebuilt = false;
    // Sections are compared with what they last showed and rebuilt if that differs, so the others
    // keep their widgets. Meta lies inside props, so an edit such as meta.locked alters both maps
    // compared here.
    if (!jsonEqual(props, m_lastProps)) {
        rebuildPropsSection(props);
        rebuilt = true;
    }
    if (styleSectionStale(m_current)) {
        rebuildStyleSection(style);
        rebuilt = true;
    }
    if (!jsonEqual(meta, m_lastMeta)) {
        rebuildMetaSection(meta);
        rebuilt = true;
    }
    // The flex rows depend on the parent's type as well, so a component moved under another kind
    // of parent gets new ones even with the same props.
    if (!jsonEqual(props, m_lastFlexProps) || m_parentType != m_lastFlexParentType) {
        rebuildFlexSection(props);
        rebuilt = true;
    }
    // Runs whether or not a section was rebuilt, so rows that were kept also take the new values.
    refreshRowValues(m_current);
    if (rebuilt) {
        applyCategoryVisibility();
        restoreEditorFocus(focusPath, focusPart);
    }
    // Sent after m_current and the rows are up to date, and while m_populating is still up, so a
    // commit set off by a receiver is turned away.
    emit componentJsonUpdateRequested(m_current);
    m_populating = saved;
}

void PropertyEditor::applyGeometryUpdate(const QVariantMap &updatedComponent)
{
    const bool saved = m_populating;
    m_populating = true;
    if (!m_single || m_pageMode) {
        m_populating = saved;
        return;
    }
    // No section is rebuilt here, so there is no focus to save and restore as in
    // applyComponentUpdate.
    m_current = updatedComponent;
    setPositionFields(m_current);
    refreshBindingIndicators();
    emit componentJsonUpdateRequested(m_current);
    m_populating = saved;
}

void PropertyEditor::commitMultiComponents(const QVariantList &updatedComponents)
{
    // Ids are compared sorted, so the same components in another order still match. For a step
    // that belongs to another selection, the update is sent out and the panel keeps what it shows.
    const bool matched = m_multi && sortedComponentIds(updatedComponents) == sortedComponentIds(m_selected);
    if (matched) {
        m_selected = updatedComponents;
        if (!updatedComponents.isEmpty())
            m_current = updatedComponents.first().toMap();
    }
    // Written at once, as the other steps are: a write left for later would land after a step
    // undone behind it in the same turn and put its components back.
    const QPointer<PropertyEditor> self(this);
    emit multiComponentJsonUpdateRequested(updatedComponents);
    if (self && matched && !m_multiCommit)
        populateMultiFromJson(updatedComponents);
}

void PropertyEditor::followMultiComponents(const QVariantList &components)
{
    if (!m_multi || m_pageMode || components.isEmpty() || sortedComponentIds(components) != sortedComponentIds(m_selected))
        return;
    // With the focus inside the panel the stored data is swapped but the rows stay, so text being
    // typed is not lost. The rows may show older values until the next refill; without the focus
    // they are refilled at once.
    const QWidget *focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus)) {
        m_selected = components;
        m_current = components.first().toMap();
        return;
    }
    populateMultiFromJson(components);
}

void PropertyEditor::setRowEditorsEnabled(bool enabled)
{
    // Rebuilt rows leave null pointers behind in this list, so entries are tested before use.
    for (const QPointer<QWidget> &editor : std::as_const(m_valueEditors))
        if (editor)
            editor->setEnabled(enabled);
    const QVariantMap bindings = m_current.value(QStringLiteral("bindings")).toMap();
    // Same order as geometryKeys(). A field with a binding stays disabled even when the rows are
    // enabled: a binding on "width" keeps m_wSpin off.
    QWidget *const geometry[] = {m_xSpin, m_ySpin, m_wSpin, m_hSpin, m_angleSpin, m_anchorEdit};
    for (int i = 0; i < 6; ++i)
        geometry[i]->setEnabled(enabled && !bindings.contains(geometryKeys().at(i)));
    m_displayCheck->setEnabled(enabled && !m_root);
}

void PropertyEditor::postPageUpdate()
{
    const QPointer<PropertyEditor> self(this);
    // Counts updates posted but not yet run. The count goes down before the page-mode test, so
    // leaving page mode in the meantime drops the update without leaving the counter too high.
    ++m_pageUpdatesPending;
    QMetaObject::invokeMethod(this, [self] {
        if (!self)
            return;
        --self->m_pageUpdatesPending;
        if (self->m_pageMode)
            self->emitPagePropsUpdate();
    }, Qt::QueuedConnection);
}

// Bindings: a tag dropped on a row, the binding editor opened from a row, a chip
// or a position field, a tag picked in the tag browser, and the indicators that
// mark bound rows.
#include "inspector/PropertyEditor.h"

#include "inspector/IPropertyBindings.h"
#include "inspector/InspectorStyle.h"
#include "inspector/InspectorValues.h"
#include "inspector/ShownWhole.h"
#include "clients/KestorTagClient.h"
#include "inspector/KeyPaths.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/BoxModelEditor.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUuid>

using namespace ostrel::tessan;
using namespace ostrel::tessan::inspector;

namespace {

// Takes what follows the last dot, so "style.color" gives "color". A path without a dot comes back
// whole, which lets callers pass top-level names such as "x" as well.
QString lastPathPart(const QString &path)
{
    return path.section(QLatin1Char('.'), -1);
}

// A spin box or other composite editor hands the focus to an inner field, so descendants count
// too. The equality test is needed besides, because isAncestorOf() is false for the widget itself.
bool holdsFocusNow(const QWidget *widget)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == widget || widget->isAncestorOf(focus));
}

void setBindIcon(QPushButton *button, bool bound)
{
    button->setProperty("isBound", bound);
    button->setIcon(QIcon(bound ? inspectorGlyphPixmap(0, QString::fromLatin1(ThemeColors::accent))
                                : inspectorGlyphPixmap(2, QString::fromLatin1(ThemeColors::textDisabled))));
}

} // namespace

// The path is captured by value when the target is installed, so a widget reused for another
// property would still bind the old path.
void PropertyEditor::installTagDrop(QWidget *widget, const QString &path)
{
    if (!m_bindings)
        return;
    // The callback is handed to m_bindings and may run after this inspector is gone, hence the
    // guarded pointer instead of a bare this.
    const QPointer<PropertyEditor> self(this);
    m_bindings->installTagDropTarget(widget, [self, path](const QString &tagPath) {
        if (self)
            self->bindPropertyToTag(path, tagPath);
    });
}

void PropertyEditor::bindPropertyToTag(const QString &propPath, const QString &tagPath)
{
    // Binding needs exactly one component shown, outside page mode and not while the fields are
    // being filled. Otherwise m_current is not the component the drop was meant for.
    if (m_populating || !m_single || m_pageMode || m_multi || propPath.isEmpty() || tagPath.isEmpty())
        return;
    QVariantMap bindings = m_current.value(QStringLiteral("bindings")).toMap();
    // insert() replaces a binding already stored under this path, so a drop on a bound row rebinds
    // it under a fresh id. Bindings of other paths are carried over by the copy.
    bindings.insert(propPath, QVariantMap{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                          {QStringLiteral("type"), QStringLiteral("tag")},
                                          {QStringLiteral("path"), tagPath}});
    commitBindings(tr("Bind %1").arg(propertyDisplayName(lastPathPart(propPath))), bindings);
}

// Returns without waiting for the editor; the result arrives in the callback below. With no
// binding interface, or no single component shown, it returns early and `then` is not called.
void PropertyEditor::openTagBindingDialog(const QString &propName, QWidget *over, std::function<void()> then)
{
    if (m_populating || !m_single || m_pageMode || m_multi || !m_bindings)
        return;
    // Kept to recognise the component later: m_current may describe another one by the time the
    // result arrives.
    const QString componentId = m_current.value(QStringLiteral("id")).toString();
    PropertyBindingRequest request;
    request.propertyPath = propName;
    request.windowTitle = QStringLiteral("Binding: ") + propName;
    // An unbound property yields an empty map here. That same map serves later as the "opened"
    // state against which changes are measured.
    request.binding = m_current.value(QStringLiteral("bindings")).toMap().value(propName).toMap();
    request.tagClient = m_tagClient;
    request.baseUrl = m_baseUrl;
    request.token = m_token;
    request.projectName = m_projectName;
    request.sessionCustom = m_sessionCustom;
    request.screenCustom = m_screenCustom;
    request.screenParams = m_screenParams;
    request.screenComponents = m_screenComponents;
    request.namedQueries = m_namedQueries;
    request.componentSchemas = m_schemas;
    const QPointer<PropertyEditor> shown(this);
    // True only while the same component is still shown and its stored binding for this property
    // differs from the one the editor started with. A changed selection gives false, and is dealt
    // with when the result arrives.
    request.changedElsewhere = [shown, componentId, propName, opened = request.binding] {
        return shown && shown->m_single && !shown->m_pageMode && !shown->m_multi
               && shown->m_current.value(QStringLiteral("id")).toString() == componentId
               && !jsonEqual(shown->m_current.value(QStringLiteral("bindings")).toMap().value(propName).toMap(), opened);
    };
    // Read before the editor opens, since the focus may leave the row once it does.
    const QString focusPath = focusedEditorPath();
    const QPointer<PropertyEditor> self(this);
    // Not waited for: the answer goes to the component found again once the editor closes.
    m_bindings->editBinding(request, over ? over : this,
                            [self, propName, componentId, focusPath, then,
                             opened = request.binding](const std::optional<QVariantMap> &result) {
        if (!self)
            return;
        // The selection may have moved on while the editor was open (a reload shows the session):
        // an edit is not made there, and that is said.
        const bool stillShown = self->m_single && !self->m_pageMode && !self->m_multi
                                && self->m_current.value(QStringLiteral("id")).toString() == componentId;
        // Back to the row the editor was opened from: its chip once bound, its field once cleared.
        // The same key of another component shown by then is not that row.
        if (stillShown)
            self->restoreEditorFocus(focusPath);
        // A message appears only when an edit is really lost. A cancelled editor gives no result,
        // and a result equal to the opened binding changes nothing, so both stay silent.
        if (result && !stillShown && !jsonEqual(*result, opened))
            emit self->statusRequested(tr("The binding edit was not saved: %1 is no longer shown in the inspector.")
                                           .arg(cutWithEllipsis(componentId, 80)));
        if (result && stillShown) {
            // The map is read again here and not taken from the time of opening, so bindings of
            // other properties that changed in the meantime survive the commit.
            QVariantMap bindings = self->m_current.value(QStringLiteral("bindings")).toMap();
            const QString label = propertyDisplayName(lastPathPart(propName));
            // Three outcomes are told apart: no result leaves everything as it is, an empty map
            // clears the binding, and a filled map stores it.
            if (!result->isEmpty()) {
                bindings.insert(propName, *result);
                self->commitBindings(tr("Bind %1").arg(label), bindings);
            } else {
                bindings.remove(propName);
                self->commitBindings(tr("Clear binding of %1").arg(label), bindings);
            }
        }
        // Checked again because the commit or the status signal can run code that destroys the
        // inspector. `then` runs after a cancelled or dropped edit too, so it must not assume that
        // something was bound.
        if (self && then)
            then();
    });
}

// Works by clicking the row's own Bind button, so the keyboard takes the same route as the mouse.
// The position fields are tried first, then the rows in m_bindButtons.
void PropertyEditor::openBindingOfFocusedRow()
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus))
        return;
    // The position fields share a row: the field itself names the key.
    const std::pair<const char *, QWidget *> geometry[] = {{"x", m_xSpin},         {"y", m_ySpin},
                                                           {"width", m_wSpin},     {"height", m_hSpin},
                                                           {"rotation.angle", m_angleSpin}, {"rotation.anchor", m_anchorEdit}};
    for (const auto &[key, editor] : geometry) {
        QPushButton *button = m_positionBindButtons.value(QString::fromLatin1(key));
        // While a field is bound it is hidden and its chip holds the focus instead. The name must
        // match the one showBindingChip() gives the chip.
        const bool onChip = focus->objectName() == QLatin1String("bindingChip:") + QLatin1String(key);
        if (button && editor && (onChip || editor == focus || editor->isAncestorOf(focus))) {
            button->click();
            return;
        }
    }
    // Else the innermost row that holds the focus and a Bind button.
    QPushButton *chosen = nullptr;
    for (const QPointer<QPushButton> &button : std::as_const(m_bindButtons)) {
        QWidget *row = button ? button->parentWidget() : nullptr;
        // Visibility is judged relative to the inspector, so a button in a collapsed section is
        // skipped. The key of the map is not needed, as the button's parent is taken as the row.
        if (!row || !button->isVisibleTo(this) || !(row == focus || row->isAncestorOf(focus)))
            continue;
        // Rows can nest, and the map's order says nothing about depth. A candidate wins only if
        // its row lies inside the one chosen so far: with a container row around a field row, the
        // field row is chosen whichever comes first.
        if (!chosen || chosen->parentWidget()->isAncestorOf(row))
            chosen = button;
    }
    if (chosen)
        chosen->click();
}

// A trend chart takes the tag straight into its pens, without a dialog. Other types get the
// binding editor, with the tag already filled in, and nothing is stored until it returns a result.
void PropertyEditor::setTagPath(const QString &path)
{
    if (m_populating || !m_single || m_pageMode || m_multi || path.isEmpty())
        return;
    const QString type = m_current.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("trend-chart")) {
        QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
        QVariantList pens = listMember(props, QStringLiteral("pens"));
        bool filled = false;
        // The first pen without a tag is filled, and later empty pens wait for the next pick. A
        // new pen is added only when each existing one has a tag.
        for (QVariant &entry : pens) {
            QVariantMap pen = entry.toMap();
            if (!pen.value(QStringLiteral("tagPath")).toString().isEmpty())
                continue;
            pen.insert(QStringLiteral("tagPath"), path);
            const QString label = pen.value(QStringLiteral("label")).toString();
            // An empty label, or one that starts with "Pen ", counts as a placeholder and gives
            // way to the tag's leaf name. "Pen 3" is replaced, "Boiler" stays.
            if (label.isEmpty() || label.startsWith(QLatin1String("Pen ")))
                pen.insert(QStringLiteral("label"), tagPathLeaf(path));
            // `pen` is a copy taken out of the variant, so without this assignment the filled pen
            // would not reach the list.
            entry = pen;
            filled = true;
            break;
        }
        if (!filled) {
            // Counted before the new pen is added, so the first pen gets colour 0, the eighth
            // colour 7 and the ninth colour 0 again. The colour list must hold at least eight
            // entries.
            const qsizetype n = pens.size();
            pens << QVariantMap{{QStringLiteral("id"), freePenId(pens)},
                                {QStringLiteral("tagPath"), path},
                                {QStringLiteral("label"), tagPathLeaf(path)},
                                {QStringLiteral("color"), defaultPenColors().at(int(n % 8))},
                                {QStringLiteral("strokeWidth"), 1.5},
                                {QStringLiteral("lineStyle"), QStringLiteral("solid")},
                                {QStringLiteral("showDots"), false},
                                {QStringLiteral("yAxis"), QStringLiteral("left")},
                                {QStringLiteral("visible"), true}};
        }
        props.insert(QStringLiteral("pens"), pens);
        QVariantMap next = m_current;
        next.insert(QStringLiteral("props"), props);
        pushComponentEdit(QStringLiteral("Edit pens"), next);
        return;
    }
    // Tested only after the chart branch, because editing pens does not need the binding
    // interface.
    if (!m_bindings)
        return;
    const QString target = type == QLatin1String("label") ? QStringLiteral("text") : QStringLiteral("label");
    const QString componentId = m_current.value(QStringLiteral("id")).toString();
    PropertyBindingRequest request;
    request.propertyPath = target;
    // The editor starts from the picked tag, not from a binding the target may already have. That
    // one stays stored until a result replaces or removes it.
    request.binding = QVariantMap{{QStringLiteral("type"), QStringLiteral("tag")}, {QStringLiteral("path"), path}};
    request.tagClient = m_tagClient;
    request.baseUrl = m_baseUrl;
    request.token = m_token;
    request.projectName = m_projectName;
    request.sessionCustom = m_sessionCustom;
    request.screenCustom = m_screenCustom;
    request.screenParams = m_screenParams;
    request.screenComponents = m_screenComponents;
    request.namedQueries = m_namedQueries;
    request.componentSchemas = m_schemas;
    const QPointer<PropertyEditor> self(this);
    m_bindings->editBinding(request, this, [self, target, componentId](const std::optional<QVariantMap> &result) {
        // The inspector gone, or showing another component, once the editor closed: nothing to bind.
        if (!self || !result || !self->m_single || self->m_pageMode || self->m_multi
            || self->m_current.value(QStringLiteral("id")).toString() != componentId)
            return;
        // Read when the result arrives, so the commit builds on the bindings as they are now and
        // not as they were when the tag was picked.
        QVariantMap bindings = self->m_current.value(QStringLiteral("bindings")).toMap();
        if (!result->isEmpty()) {
            bindings.insert(target, *result);
            self->commitBindings(tr("Bind %1").arg(propertyDisplayName(target)), bindings);
        } else {
            bindings.remove(target);
            self->commitBindings(tr("Clear binding of %1").arg(propertyDisplayName(target)), bindings);
        }
    });
}

// Takes the complete new map, not a difference: a path missing from it loses its binding. Callers
// therefore start from the current map and change one entry.
void PropertyEditor::commitBindings(const QString &description, const QVariantMap &newBindings)
{
    if (!m_single || m_pageMode || m_multi)
        return;
    QVariantMap next = m_current;
    // Clearing the last binding removes the key itself, so a component without bindings does not
    // keep an empty map.
    if (newBindings.isEmpty())
        next.remove(QStringLiteral("bindings"));
    else
        next.insert(QStringLiteral("bindings"), newBindings);
    pushComponentEdit(description, next, ApplyKind::Bindings);
}

// Swaps an editor for its chip and back. It can be called repeatedly: an existing chip is found by
// name and updated, and an unbound editor without a chip is left untouched.
void PropertyEditor::showBindingChip(QWidget *editor, const QString &path, bool bound, const QVariantMap &binding)
{
    QWidget *parent = editor->parentWidget();
    const QString chipName = QStringLiteral("bindingChip:") + path;
    // Only direct children are searched, so a chip of the same name deeper in a nested row is not
    // mistaken for this one.
    ui::BindingChip *chip = parent ? parent->findChild<ui::BindingChip *>(chipName, Qt::FindDirectChildrenOnly) : nullptr;
    auto *box = parent ? qobject_cast<QBoxLayout *>(parent->layout()) : nullptr;
    // The chip needs a box layout to be placed beside the editor. In any other layout no chip is
    // made and the editor stays visible.
    if (bound && box) {
        if (!chip) {
            chip = new ui::BindingChip(QString(), parent);
            chip->setObjectName(chipName);
            // The focus finds the row again on its chip while the editor is hidden.
            chip->setProperty("focusKey", editor->property("focusKey"));
            connect(chip, &ui::BindingChip::clicked, this, [this, path] { openTagBindingDialog(path); });
            box->insertWidget(box->indexOf(editor) + 1, chip, 1);
        }
        chip->setBinding(bindingSummary(binding), binding.value(QStringLiteral("type")).toString());
        // Records that the chip did the hiding, so that unbinding shows the editor again only in
        // that case. An editor hidden for another reason stays hidden.
        editor->setProperty("hiddenByChip", true);
        editor->hide();
        chip->show();
    } else if (chip) {
        // deleteLater() leaves the chip among the parent's children until the event loop runs.
        // Without its name it can't be found and reused if the property is bound again before
        // then.
        chip->setObjectName(QString());
        chip->hide();
        chip->deleteLater();
        if (editor->property("hiddenByChip").toBool()) {
            editor->setProperty("hiddenByChip", false);
            editor->show();
        }
    }
}

// Brings buttons, chips and editors into line with m_current, first for the property rows and then
// for the position fields. It only reads the component and pushes no edit.
void PropertyEditor::refreshBindingIndicators()
{
    if (m_pageMode)
        return;
    const QVariantMap bindings = m_current.value(QStringLiteral("bindings")).toMap();
    const QVariantMap tagValues = m_current.value(QStringLiteral("tagValues")).toMap();
    for (auto it = m_bindButtons.cbegin(); it != m_bindButtons.cend(); ++it) {
        QPushButton *button = it.value();
        if (!button)
            continue;
        const QString label = propertyDisplayName(lastPathPart(it.key()));
        const QString text = bindings.contains(it.key()) ? tr("Edit the binding of %1…").arg(label) : tr("Bind %1…").arg(label);
        button->setObjectName(QStringLiteral("propBind_") + it.key());
        // The name is the project's: a key with a tag in it must not be read as markup.
        button->setToolTip(ui::plainToolTip(text));
        button->setAccessibleName(text);
        setBindIcon(button, bindings.contains(it.key()));
    }
    for (auto it = m_valueEditors.cbegin(); it != m_valueEditors.cend(); ++it) {
        QWidget *editor = it.value();
        if (!editor)
            continue;
        const QString &path = it.key();
        const bool bound = bindings.contains(path);
        showBindingChip(editor, path, bound, bindings.value(path).toMap());
        if (bound) {
            // A bound value comes from its binding, so the field becomes a display and can't be
            // typed into.
            editor->setEnabled(false);
            if (auto *line = qobject_cast<QLineEdit *>(editor)) {
                const QVariantMap binding = bindings.value(path).toMap();
                // A script shows a fixed text. Other bindings show the value in tagValues if one
                // is there and not null, and "…" until then.
                if (binding.value(QStringLiteral("type")).toString() == QLatin1String("script"))
                    line->setText(QStringLiteral("<script>"));
                else if (tagValues.contains(path) && !tagValues.value(path).isNull())
                    line->setText(tagValues.value(path).toString());
                else
                    line->setText(QStringLiteral("…"));
                setBoundEditorStyle(line, true);
            }
        } else {
            editor->setEnabled(true);
            if (auto *line = qobject_cast<QLineEdit *>(editor)) {
                setBoundEditorStyle(line, false);
                // A field being typed in keeps its text, since a refresh can arrive in the middle
                // of an edit.
                if (!holdsFocusNow(line)) {
                    const QVariant value = effectivePropValue(line, path, storedValue(m_current, path));
                    const int typeId = value.typeId();
                    // A map or list has no single-line text form, so the field is left empty for
                    // it.
                    setWholeText(line, typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantList
                                           ? QString()
                                           : value.toString());
                }
            } else if ((qobject_cast<DimensionEdit *>(editor) || qobject_cast<BoxModelEditor *>(editor))
                       && path.startsWith(QLatin1String("style.")) && !holdsFocusNow(editor)) {
                // Setting the value from here must not look like an edit by the user, so the
                // editor's signals are held back until the end of this block.
                const QSignalBlocker blocker(editor);
                // Six is the length of "style.", so "style.padding" looks up "padding" in the
                // style map.
                const QString value = m_current.value(QStringLiteral("style")).toMap().value(path.mid(6)).toString();
                if (auto *dimension = qobject_cast<DimensionEdit *>(editor))
                    dimension->setValue(value);
                else
                    static_cast<BoxModelEditor *>(editor)->setShorthand(value);
            }
        }
    }
    // Bind buttons without an editor of their own (containers).
    for (auto it = m_bindButtons.cbegin(); it != m_bindButtons.cend(); ++it)
        if (it.value() && !m_valueEditors.contains(it.key()))
            setBindIcon(it.value(), bindings.contains(it.key()));

    // "rotation" as a whole has a Bind button but no editor, so only its button is updated; the
    // null entry skips the enabling and the chip.
    const std::pair<const char *, QWidget *> geometry[] = {{"x", m_xSpin},
                                                           {"y", m_ySpin},
                                                           {"width", m_wSpin},
                                                           {"height", m_hSpin},
                                                           {"rotation", nullptr},
                                                           {"rotation.angle", m_angleSpin},
                                                           {"rotation.anchor", m_anchorEdit}};
    for (const auto &[key, editor] : geometry) {
        const QString path = QString::fromLatin1(key);
        QPushButton *button = m_positionBindButtons.value(path);
        if (!button)
            continue;
        const bool bound = bindings.contains(path);
        const QString label = propertyDisplayName(lastPathPart(path));
        const QString text = bound ? tr("Edit the binding of %1…").arg(label) : tr("Bind %1…").arg(label);
        button->setObjectName(QStringLiteral("propBind_") + path);
        button->setToolTip(ui::plainToolTip(text));
        button->setAccessibleName(text);
        setBindIcon(button, bound);
        // A field is editable when it is unbound, except x and y of the root, which stay locked
        // either way. With no single component shown, the enabled state is not touched here.
        if (editor && m_single)
            editor->setEnabled(!bound && !(m_root && (path == QLatin1String("x") || path == QLatin1String("y"))));
        // A bound field is a chip, so its binding stays in reach of the keys.
        if (editor)
            showBindingChip(editor, path, bound && m_single, bindings.value(path).toMap());
    }
    // Repeated after the loop because the loop passes over fields without a Bind button and leaves
    // the enabled state alone when no single component is shown.
    if (m_root) {
        m_xSpin->setEnabled(false);
        m_ySpin->setEnabled(false);
    }
}

// Changing the set of properties: new members, custom properties, style keys,
// page parameters and pens; removal (a declared property back to its default);
// renaming a custom key in place; the parameters a component passes to a view.
#include "inspector/PropertyEditor.h"

#include "inspector/InspectorValues.h"
#include "clients/KestorTagClient.h"
#include "inspector/KeyPaths.h"
#include "inspector/StyleRules.h"

#include "model/JsonEntryMerge.h"
#include "ui/views/ParamEditorDialog.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>

#include <memory>
#include <utility>

using namespace ostrel::tessan;
using namespace ostrel::tessan::inspector;

namespace {

bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Moves a binding, and the bindings of members below it, from one path to another.
void moveBindings(QVariantMap &bindings, const QString &from, const QString &to)
{
    QVariantMap moved;
    for (auto it = bindings.begin(); it != bindings.end();) {
        if (it.key() == from) {
            moved.insert(to, it.value());
            it = bindings.erase(it);
        } else if (it.key().startsWith(from + QLatin1Char('.'))) {
            moved.insert(to + it.key().mid(from.size()), it.value());
            it = bindings.erase(it);
        } else {
            ++it;
        }
    }
    bindings.insert(moved);
}

// After the element at `index` of the list at `listPath` is removed: its bindings go with it, and
// those of the elements after it move up one place with their elements.
void removeListElementBindings(QVariantMap &bindings, const QString &listPath, qsizetype index)
{
    const QString prefix = listPath + QLatin1Char('.');
    QVariantMap kept;
    for (auto it = bindings.cbegin(); it != bindings.cend(); ++it) {
        const QString rest = it.key().startsWith(prefix) ? it.key().mid(prefix.size()) : QString();
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        const QString element = dot < 0 ? rest : rest.left(dot);
        bool ok = false;
        const qsizetype at = allDigits(element) ? element.toLongLong(&ok) : -1;
        if (!ok || QString::number(at) != element || at < index) {
            kept.insert(it.key(), it.value());
            continue;
        }
        if (at > index)
            kept.insert(prefix + QString::number(at - 1) + (dot < 0 ? QString() : rest.mid(dot)), it.value());
    }
    bindings = kept;
}

// A list element's removal moves the bindings of the elements behind it with them.
void followRemovedElement(QVariantMap &component, const QVariantMap &props, const QStringList &segments)
{
    if (segments.size() < 2 || valueAtPath(props, segments.mid(0, segments.size() - 1)).typeId() != QMetaType::QVariantList)
        return;
    bool ok = false;
    const int index = segments.last().toInt(&ok, 10);
    QVariantMap bindings = component.value(QStringLiteral("bindings")).toMap();
    if (!ok || index < 0 || bindings.isEmpty())
        return;
    removeListElementBindings(bindings, segments.mid(0, segments.size() - 1).join(QLatin1Char('.')), index);
    component.insert(QStringLiteral("bindings"), bindings);
}

// The params dialog's edits (`opened` is what it showed, `edited` what it hands back) laid over
// the params the component has `now`, `stored` being what it had at open. A param no reload
// changed counts as the dialog showed it (a number or a flattened object is shown in another
// form) and keeps its stored form unless the dialog changed it; a declared default shown for a
// param the component lacks is written when left as it was.
EntryMerge mergeEditedParams(const QVariantMap &now, const QVariantMap &stored, const QVariantMap &opened,
                             const QVariantMap &edited)
{
    QVariantMap shownNow = now;
    for (auto it = opened.cbegin(); it != opened.cend(); ++it) {
        const bool untouched = stored.contains(it.key()) ? now.contains(it.key()) && now.value(it.key()) == stored.value(it.key())
                                                         : !now.contains(it.key());
        if (untouched)
            shownNow.insert(it.key(), it.value());
    }
    EntryMerge merge = mergeEditedEntries(opened, edited, shownNow);
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (shownNow.value(it.key()) != it.value() && merge.merged.value(it.key()) == shownNow.value(it.key()))
            merge.merged.insert(it.key(), it.value());
    return merge;
}

} // namespace

QString PropertyEditor::shownTarget() const
{
    if (m_pageMode)
        return QStringLiteral("page:") + m_pageName;
    if (!m_single || m_multi)
        return QString();
    return QStringLiteral("component:") + m_selectedId;
}

void PropertyEditor::popupOwnedMenu(QMenu *menu, const QPoint &globalPosition, std::function<void(qsizetype)> chosen)
{
    // Not waited for: a child of the inspector, gone with it (its window closed) and its answer with it.
    connect(menu, &QMenu::triggered, this,
            [menu, chosen = std::move(chosen)](QAction *action) { chosen(menu->actions().indexOf(action)); });
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(globalPosition);
}

void PropertyEditor::chooseNewPropertyValueThen(const QPoint &globalPosition, std::function<void(const QVariant &)> use)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("inspectorNewValueMenu"));
    menu->addAction(tr("Value"));
    menu->addAction(tr("Object"));
    menu->addAction(tr("Array"));
    const QString shown = shownTarget();
    popupOwnedMenu(menu, globalPosition, [this, shown, use = std::move(use)](qsizetype chosen) {
        // Another selection shown while the menu was up (a pull, the page): the choice was for the one before.
        if (m_populating || shownTarget() != shown)
            return;
        switch (chosen) {
        case 0:
            return use(QString());
        case 1:
            return use(QVariantMap());
        case 2:
            return use(QVariantList());
        default:
            return;
        }
    });
}

void PropertyEditor::addPen()
{
    if (m_populating || !m_single || m_pageMode || m_multi)
        return;
    QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    QVariantList pens = listMember(props, QStringLiteral("pens"));
    const qsizetype n = pens.size();
    pens << QVariantMap{{QStringLiteral("id"), freePenId(pens)},
                        {QStringLiteral("tagPath"), QString()},
                        {QStringLiteral("label"), QStringLiteral("Pen %1").arg(n + 1)},
                        {QStringLiteral("color"), defaultPenColors().at(int(n % 8))},
                        {QStringLiteral("strokeWidth"), 1.5},
                        {QStringLiteral("lineStyle"), QStringLiteral("solid")},
                        {QStringLiteral("showDots"), false},
                        {QStringLiteral("yAxis"), QStringLiteral("left")},
                        {QStringLiteral("visible"), true}};
    props.insert(QStringLiteral("pens"), pens);
    QVariantMap next = m_current;
    next.insert(QStringLiteral("props"), props);
    pushComponentEdit(QStringLiteral("Add pen"), next);
}

void PropertyEditor::removePen(int index)
{
    if (m_populating || !m_single || m_pageMode || m_multi)
        return;
    QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    QVariantList pens = listMember(props, QStringLiteral("pens"));
    if (index < 0 || index >= pens.size())
        return;
    QVariantMap next = m_current;
    followRemovedElement(next, props, {QStringLiteral("pens"), QString::number(index)});
    pens.removeAt(index);
    props.insert(QStringLiteral("pens"), pens);
    next.insert(QStringLiteral("props"), props);
    const QString focusKey = focusedEditorPath();
    pushComponentEdit(QStringLiteral("Remove pen"), next);
    // The button pressed from the keys goes with the last pen: the focus stays in the list, on the
    // pen before, or on "+ Add Pen" once none is left, not on the panel.
    if (focusKey == QStringLiteral("inspectorRemovePen_%1").arg(index) && index == pens.size()
        && listMember(m_current.value(QStringLiteral("props")).toMap(), QStringLiteral("pens")).size() == pens.size())
        restoreEditorFocus(index > 0 ? QStringLiteral("inspectorRemovePen_%1").arg(index - 1) : QStringLiteral("inspectorAddPen"), -1);
}

namespace {

// Where a member's path is read: the key of the map that holds it, that map, and the path
// within it. A page keeps params and custom properties apart from its props.
struct MemberScope {
    QString key;
    QVariantMap map;
    QStringList path;
};

MemberScope memberScope(const QVariantMap &current, bool pageMode, const QStringList &segments)
{
    if (pageMode && !segments.isEmpty()) {
        if (segments.first() == QLatin1String("PARAMS"))
            return {QStringLiteral("params"), current.value(QStringLiteral("params")).toMap(), segments.mid(1)};
        if (segments.first() == QLatin1String("customProps"))
            return {QStringLiteral("custom"), current.value(QStringLiteral("custom")).toMap(), segments.mid(1)};
    }
    return {QStringLiteral("props"), current.value(QStringLiteral("props")).toMap(), segments};
}

enum class Renamed { Done, Nothing, Taken };

// Renames the path's last segment inside the map that holds it. A holder that is not a map (a
// list element) or a name gone meanwhile renames nothing; a taken name is the caller's to refuse.
Renamed renameLastSegment(QVariantMap &root, const QStringList &path, const QString &newName)
{
    if (path.isEmpty())
        return Renamed::Nothing;
    const QStringList parentPath = path.mid(0, path.size() - 1);
    const QVariant parentValue = parentPath.isEmpty() ? QVariant(root) : valueAtPath(root, parentPath);
    if (parentValue.typeId() != QMetaType::QVariantMap)
        return Renamed::Nothing;
    QVariantMap parent = parentValue.toMap();
    if (!parent.contains(path.last()))
        return Renamed::Nothing;
    if (parent.contains(newName))
        return Renamed::Taken;
    parent.insert(newName, parent.take(path.last()));
    if (parentPath.isEmpty())
        root = parent;
    else
        setValueAtPath(root, parentPath, parent);
    return Renamed::Done;
}

} // namespace

void PropertyEditor::addMemberToPath(const QString &parentPath, bool isArray)
{
    if (m_populating || !m_single || m_multi)
        return;
    const QStringList segments = splitKeyPath(parentPath);
    bool asks = !(isArray && parentPath == QLatin1String("tabs"));
    if (m_pageMode) {
        if (isArray && (parentPath == QLatin1String("dropConfig.udts") || parentPath == QLatin1String("dropConfig.dataTypes")))
            asks = false;
        else if (segments.first() == QLatin1String("PARAMS") || segments.first() == QLatin1String("customProps"))
            asks = true;
        else
            return;
    }
    // Refused before the kind is asked for: the answer could not be used.
    if (const MemberScope scope = memberScope(m_current, m_pageMode, segments); refuseDottedName(scope.map, scope.path))
        return;
    if (!asks) {
        addMemberValue(parentPath, isArray, QString());
        return;
    }
    chooseNewPropertyValueThen(QCursor::pos(), [this, parentPath, isArray](const QVariant &value) {
        if (m_single && !m_multi)
            addMemberValue(parentPath, isArray, value);
    });
}

void PropertyEditor::addMemberValue(const QString &parentPath, bool isArray, const QVariant &value)
{
    const QStringList segments = splitKeyPath(parentPath);
    if (const MemberScope scope = memberScope(m_current, m_pageMode, segments); refuseDottedName(scope.map, scope.path))
        return;
    // Adds the value to a list or under the first free "key" of a map; returns the new member's path.
    const auto addInto = [&parentPath, isArray](QVariant &container, const QVariant &value) {
        if (isArray) {
            QVariantList list = container.typeId() == QMetaType::QVariantList ? container.toList() : QVariantList();
            list << value;
            container = list;
            return parentPath + QLatin1Char('.') + QString::number(list.size() - 1);
        }
        QVariantMap map = container.typeId() == QMetaType::QVariantMap ? container.toMap() : QVariantMap();
        const QString key = uniqueKey(map, QStringLiteral("key"));
        map.insert(key, value);
        container = map;
        return parentPath + QLatin1Char('.') + key;
    };

    if (m_pageMode) {
        QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
        if (isArray && (parentPath == QLatin1String("dropConfig.udts") || parentPath == QLatin1String("dropConfig.dataTypes"))) {
            QVariant container = valueAtPath(props, segments);
            m_pendingInlineEdit = addInto(container, value);
            setValueAtPath(props, segments, container);
            m_current.insert(QStringLiteral("props"), props);
        } else if (segments.first() == QLatin1String("PARAMS") || segments.first() == QLatin1String("customProps")) {
            const QString member = segments.first() == QLatin1String("PARAMS") ? QStringLiteral("params") : QStringLiteral("custom");
            QVariantMap scope = m_current.value(member).toMap();
            QVariant container = valueAtPath(scope, segments.mid(1));
            m_pendingInlineEdit = addInto(container, value);
            setValueAtPath(scope, segments.mid(1), container);
            m_current.insert(member, scope);
        } else {
            return;
        }
        rebuildPagePropsTree();
        emitPagePropsUpdate();
        return;
    }

    // Read once the kind is chosen: the component may have changed meanwhile.
    QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    QVariant container = valueAtPath(props, segments);
    m_pendingInlineEdit = addInto(container, value);
    setValueAtPath(props, segments, container);
    QVariantMap next = m_current;
    next.insert(QStringLiteral("props"), props);
    pushComponentEdit(QStringLiteral("Add member"), next);
}

void PropertyEditor::onAddPropertyClicked()
{
    if (m_populating)
        return;
    if (m_pageMode) {
        chooseNewPropertyValueThen(QCursor::pos(), [this](const QVariant &value) {
            QVariantMap custom = m_current.value(QStringLiteral("custom")).toMap();
            const QString key = uniqueKey(custom, QStringLiteral("property"));
            custom.insert(key, value);
            m_pendingInlineEdit = QStringLiteral("customProps.") + key;
            m_current.insert(QStringLiteral("custom"), custom);
            rebuildPagePropsTree();
            emitPagePropsUpdate();
        });
        return;
    }
    if (!m_single || m_multi || !m_addPropertyButton)
        return;
    chooseNewPropertyValueThen(m_addPropertyButton->mapToGlobal(m_addPropertyButton->rect().bottomLeft()),
                               [this](const QVariant &value) {
                                   if (!m_single || m_multi)
                                       return;
                                   QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
                                   if (m_current.value(QStringLiteral("type")).toString() == QLatin1String("Session")) {
                                       // The session node's own values are its custom ones.
                                       QVariantMap custom = props.value(QStringLiteral("SESSION CUSTOM")).toMap();
                                       const QString key = uniqueKey(custom, QStringLiteral("key"));
                                       custom.insert(key, value);
                                       props.insert(QStringLiteral("SESSION CUSTOM"), custom);
                                       m_pendingInlineEdit = QStringLiteral("SESSION CUSTOM.") + key;
                                   } else {
                                       const QString key = uniqueKey(props, QStringLiteral("key"));
                                       props.insert(key, value);
                                       m_pendingInlineEdit = key;
                                   }
                                   QVariantMap next = m_current;
                                   next.insert(QStringLiteral("props"), props);
                                   pushComponentEdit(QStringLiteral("Add property"), next);
                               });
}

void PropertyEditor::onAddStylePropertyClicked()
{
    if (m_populating || !m_single || m_pageMode || m_multi)
        return;
    const QString shown = shownTarget();
    // Not waited for; the name is added only to the component still shown, as it is by then.
    const auto named = [this, shown](const QString &typed) {
        const QString name = typed.trimmed();
        if (name.isEmpty() || !m_single || m_pageMode || m_multi || shownTarget() != shown)
            return;
        // The runtime applies camelCase names and the kit's custom properties only.
        const QString problem = stylePropertyNameProblem(name);
        if (!problem.isEmpty()) {
            // The refusal quotes the name as typed: text, never markup.
            QToolTip::showText(QCursor::pos(), ui::plainToolTip(problem), this);
            return;
        }
        QVariantMap style = m_current.value(QStringLiteral("style")).toMap();
        if (style.contains(name))
            return;
        style.insert(name, QString());
        QVariantMap next = m_current;
        next.insert(QStringLiteral("style"), style);
        pushComponentEdit(QStringLiteral("Add style property"), next);
    };
    const QString focusPath = focusedEditorPath();
    QInputDialog *prompt = ui::askTextThen(this, QStringLiteral("addStylePropertyPrompt"), tr("Add style property"),
                                           tr("CSS property name:"), QString(), named);
    // Back to the button it was asked from, which the added row rebuilt.
    if (prompt)
        connect(prompt, &QDialog::finished, this, [this, focusPath] { restoreEditorFocus(focusPath); });
}

void PropertyEditor::onAddParamClicked()
{
    if (m_populating || !m_pageMode)
        return;
    chooseNewPropertyValueThen(QCursor::pos(), [this](const QVariant &value) {
        QVariantMap params = m_current.value(QStringLiteral("params")).toMap();
        params.insert(uniqueKey(params, QStringLiteral("param")), value);
        m_current.insert(QStringLiteral("params"), params);
        rebuildPagePropsTree();
        emitPagePropsUpdate();
    });
}

void PropertyEditor::onRemoveProperty(const QString &propPath)
{
    if (m_populating || !m_single || propPath.isEmpty())
        return;
    const QStringList segments = splitKeyPath(propPath);
    if (m_pageMode) {
        MemberScope scope = memberScope(m_current, true, segments);
        if (refuseDottedName(scope.map, scope.path))
            return;
        removeValueAtPath(scope.map, scope.path);
        m_current.insert(scope.key, scope.map);
        rebuildPagePropsTree();
        emitPagePropsUpdate();
        return;
    }
    if (m_multi || (m_root && isPageViewProp(propPath)))
        return;
    QVariantMap next = m_current;
    if (propPath.startsWith(QLatin1String("style."))) {
        QVariantMap style = next.value(QStringLiteral("style")).toMap();
        style.remove(propPath.mid(6));
        next.insert(QStringLiteral("style"), style);
        pushComponentEdit(QStringLiteral("Remove style property"), next);
        return;
    }
    QVariantMap props = next.value(QStringLiteral("props")).toMap();
    if (refuseDottedName(props, segments))
        return;
    // The bindings move only when an element really went (one in a list in a list does not).
    const QStringList parent = segments.mid(0, segments.size() - 1);
    const QVariantMap before = props;
    const qsizetype elements = valueAtPath(props, parent).toList().size();
    removeValueAtPath(props, segments);
    if (valueAtPath(props, parent).toList().size() < elements)
        followRemovedElement(next, before, segments);
    next.insert(QStringLiteral("props"), props);
    const bool reset = !propPath.contains(QLatin1Char('.'))
                       && !propSchemaFor(m_current.value(QStringLiteral("type")).toString(), propPath).isEmpty();
    pushComponentEdit(reset ? QStringLiteral("Reset to default") : QStringLiteral("Remove property"), next);
}

void PropertyEditor::refuseTakenName(const QString &newName)
{
    // Renaming onto a taken name would drop the other property; the field stays open to type another.
    emit statusRequested(tr("A property named \"%1\" already exists.").arg(kestornet::shownTypedValue(newName)));
}

void PropertyEditor::renameCustomProp(const QString &oldPath, const QString &newName)
{
    if (m_populating || !m_single || m_multi || newName.isEmpty())
        return;
    const QStringList segments = splitKeyPath(oldPath);
    const QString oldKey = segments.last();
    if (newName == oldKey)
        return;
    // The row would read the name as a path: its value could be neither shown, edited nor removed.
    if (newName.contains(QLatin1Char('.'))) {
        emit statusRequested(tr("A property name cannot contain \".\"."));
        return;
    }
    if (m_pageMode) {
        // Every name the page offers to rename: a custom property or a member inside one, a member
        // of a parameter's object, a page property.
        MemberScope scope = memberScope(m_current, true, segments);
        if (scope.path.isEmpty() || refuseDottedName(scope.map, scope.path))
            return;
        // The Props section builds no row for such a name: the property would look deleted.
        if (scope.key == QLatin1String("props") && scope.path.size() == 1 && isHiddenFromPropsRows(newName, true)) {
            emit statusRequested(tr("A page property cannot be named \"%1\".").arg(kestornet::shownTypedValue(newName)));
            return;
        }
        const Renamed renamed = renameLastSegment(scope.map, scope.path, newName);
        if (renamed == Renamed::Taken)
            refuseTakenName(newName);
        if (renamed != Renamed::Done)
            return;
        m_current.insert(scope.key, scope.map);
        if (segments.size() == 2 && segments.first() == QLatin1String("customProps"))
            m_pendingInlineEdit = QStringLiteral("customProps.") + newName;
        rebuildPagePropsTree();
        emitPagePropsUpdate();
        return;
    }
    // The Style section's rows name keys of the component's style, not of its props.
    const bool inStyle = segments.size() > 1 && segments.first() == QLatin1String("style");
    const QString rootKey = inStyle ? QStringLiteral("style") : QStringLiteral("props");
    QVariantMap props = m_current.value(rootKey).toMap();
    const QStringList inRoot = segments.mid(inStyle ? 1 : 0);
    if (refuseDottedName(props, inRoot))
        return;
    // A prop of such a name has no row, and some drive another section (the classes, meta).
    if (!inStyle && inRoot.size() == 1 && isHiddenFromPropsRows(newName, false)) {
        emit statusRequested(tr("A component property cannot be named \"%1\".").arg(kestornet::shownTypedValue(newName)));
        return;
    }
    const Renamed renamed = renameLastSegment(props, inRoot, newName);
    if (renamed == Renamed::Taken)
        refuseTakenName(newName);
    if (renamed != Renamed::Done)
        return;
    QVariantMap next = m_current;
    next.insert(rootKey, props);
    QVariantMap bindings = next.value(QStringLiteral("bindings")).toMap();
    if (!bindings.isEmpty()) {
        const QStringList oldParent = segments.mid(0, segments.size() - 1);
        const QString newPath = oldParent.isEmpty() ? newName : oldParent.join(QLatin1Char('.')) + QLatin1Char('.') + newName;
        moveBindings(bindings, oldPath, newPath);
        next.insert(QStringLiteral("bindings"), bindings);
    }
    pushComponentEdit(QStringLiteral("Rename %1").arg(oldPath), next);
}

void PropertyEditor::renameFocusedRow()
{
    QWidget *focus = QApplication::focusWidget();
    if (!m_single || !focus || !isAncestorOf(focus))
        return;
    // The innermost row around the focus whose name can be renamed; one being renamed already has its name hidden.
    for (QWidget *row = focus; row && row != this; row = row->parentWidget())
        for (QLabel *label : row->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
            if (!label->property("propPath").toString().isEmpty() && !label->isHidden()) {
                startInlineRename(label->property("propPath").toString(), label->property("propDisplayName").toString(), label);
                return;
            }
}

void PropertyEditor::startInlineRename(const QString &propPath, const QString &name, QLabel *label)
{
    QWidget *parent = label ? label->parentWidget() : nullptr;
    auto *layout = parent ? qobject_cast<QHBoxLayout *>(parent->layout()) : nullptr;
    if (!layout)
        return;
    auto *edit = new QLineEdit(name, parent);
    edit->setFixedWidth(100);
    edit->setFixedHeight(std::max(label->sizeHint().height(), label->height()));
    edit->setProperty("propPath", propPath);
    // Escape takes back the whole rename, not only the typing.
    edit->setProperty("escapeCancels", true);
    edit->installEventFilter(this);
    layout->replaceWidget(label, edit);
    // Kept for an Escape; a rename that is written rebuilds the row.
    label->hide();
    edit->show();
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, propPath, name] {
        const QString text = edit->text().trimmed();
        if (text.isEmpty() || text == name)
            return;
        renameCustomProp(propPath, text);
    });
}

void PropertyEditor::cancelInlineRename(QLineEdit *edit)
{
    QWidget *row = edit->parentWidget();
    auto *layout = row ? qobject_cast<QHBoxLayout *>(row->layout()) : nullptr;
    if (!layout)
        return;
    // Leaving the field on the way out writes nothing.
    disconnect(edit, &QLineEdit::editingFinished, this, nullptr);
    const QString path = edit->property("propPath").toString();
    for (QLabel *label : row->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        if (label->isHidden() && label->property("propPath").toString() == path) {
            layout->replaceWidget(edit, label);
            label->show();
            break;
        }
    // The focus goes back to the row: its value, else the first control it has.
    QWidget *target = m_valueEditors.value(path);
    if (!target || !row->isAncestorOf(target) || !target->isEnabled()) {
        target = nullptr;
        for (QWidget *child : row->findChildren<QWidget *>())
            if (child != edit && (child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisibleTo(row)) {
                target = child;
                break;
            }
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
    edit->hide();
    edit->deleteLater();
}

void PropertyEditor::triggerPendingInlineEdit()
{
    const QString path = m_pendingInlineEdit;
    m_pendingInlineEdit.clear();
    if (path.isEmpty() || !m_custom.widget)
        return;
    if (allDigits(path.section(QLatin1Char('.'), -1))) {
        if (QWidget *editor = m_valueEditors.value(path)) {
            editor->setFocus(Qt::OtherFocusReason);
            if (auto *line = qobject_cast<QLineEdit *>(editor))
                line->selectAll();
        }
        return;
    }
    const QList<QLineEdit *> edits = m_custom.widget->findChildren<QLineEdit *>();
    for (QLineEdit *edit : edits) {
        if (edit->property("propPath").toString() == path) {
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
            return;
        }
    }
}

void PropertyEditor::openParamEditorDialog(const QString &screenName)
{
    if (m_populating || !m_single || m_pageMode || m_multi)
        return;
    const QString componentId = m_current.value(QStringLiteral("id")).toString();
    const QVariantMap stored = m_current.value(QStringLiteral("props")).toMap().value(QStringLiteral("params")).toMap();
    // Not waited for: the inspector deleted meanwhile takes the dialog with it as its child, and
    // OK acts on the component shown then, only while it is still the one the dialog opened for.
    auto *dialog = new ParamEditorDialog(stored, screenParamDefaults(screenName), m_tagClient, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Params"));
    // What the dialog opened with; Replace takes a reload's value of a param both changed as that,
    // so that the dialog's goes over it.
    const auto opened = std::make_shared<QVariantMap>(dialog->params());
    const QPointer<ParamEditorDialog> guard(dialog);
    const auto merge = [this, guard, componentId, stored, opened] {
        if (!guard || !m_single || m_pageMode || m_multi || m_current.value(QStringLiteral("id")).toString() != componentId)
            return std::pair<EntryMerge, QVariantMap>{};
        const QVariantMap now = m_current.value(QStringLiteral("props")).toMap().value(QStringLiteral("params")).toMap();
        return std::pair{mergeEditedParams(now, stored, *opened, guard->params()), now};
    };
    dialog->setChangedMeanwhile(
        [merge] {
            // Names come from the project: a few, each cut short, keep the question on the screen.
            const QStringList conflicts = merge().first.conflicts;
            QStringList names;
            for (const QString &name : conflicts.mid(0, 10))
                names << cutWithEllipsis(name, 80);
            if (conflicts.size() > 10)
                names << QStringLiteral("…");
            return names.join(QLatin1Char('\n'));
        },
        [merge, opened] {
            const auto [merged, now] = merge();
            for (const QString &conflict : merged.conflicts) {
                if (now.contains(conflict))
                    opened->insert(conflict, now.value(conflict));
                else
                    opened->remove(conflict);
            }
        });
    connect(dialog, &QDialog::accepted, this, [this, guard, componentId, stored, opened] {
        if (guard)
            applyEditedParams(componentId, stored, *opened, guard->params());
    });
    dialog->open();
}

void PropertyEditor::applyEditedParams(const QString &componentId, const QVariantMap &stored,
                                       const QVariantMap &shownAtOpen, const QVariantMap &edited)
{
    if (!m_single || m_pageMode || m_multi || m_current.value(QStringLiteral("id")).toString() != componentId) {
        emit statusRequested(tr("The params edit was not saved: %1 is no longer shown in the inspector.")
                                 .arg(cutWithEllipsis(componentId, 80)));
        return;
    }
    // A reload meanwhile may have changed the params: only what the dialog changed is laid over
    // the params there are now. One it shows that was not stored (a declared default, a new row)
    // is written while the component lacks it. One both changed was asked about at OK; one a
    // reload changed after that keeps the reload's.
    QVariantMap props = m_current.value(QStringLiteral("props")).toMap();
    props.insert(QStringLiteral("params"),
                 mergeEditedParams(props.value(QStringLiteral("params")).toMap(), stored, shownAtOpen, edited).merged);
    QVariantMap next = m_current;
    next.insert(QStringLiteral("props"), props);
    pushComponentEdit(QStringLiteral("Edit params"), next);
}

/*
 * Names, identifies, finds and removes components in trees of variant maps, and checks JSON before
 * it is taken for such a tree. The walks are recursive and work on copies, so a function that
 * changes a tree puts the changed child back at each level and reports whether it did. Unique
 * naming hangs on two things the calls share: the set of names in use, which only grows, and the
 * next number to try for each base name. The JSON checks change nothing and answer with a message
 * or a yes or no.
 */
#include "model/ComponentTree.h"

#include "model/JsonOverlay.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariantList>

#include <algorithm>

namespace ostrel::tessan {

QString componentName(const QVariantMap &component)
{
    return component.value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap()
        .value(QStringLiteral("name")).toString().trimmed();
}

// Upper-cases the first letter of each part between hyphens and joins the parts: "embedded-view"
// gives "EmbeddedView". A type made only of hyphens has no parts and falls back to "Component", so
// the result is never empty.
QString componentNameForType(const QString &type)
{
    const QString trimmed = type.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Component");
    QString out;
    for (const QString &part : trimmed.split(QLatin1Char('-'), Qt::SkipEmptyParts))
        out += part.left(1).toUpper() + part.mid(1);
    return out.isEmpty() ? QStringLiteral("Component") : out;
}

void collectComponentNames(const QVariantMap &component, QSet<QString> &names, const QSet<QString> &skipIds)
{
    // Skipping leaves out only the component's own name; its children are still visited and count
    // unless their ids are listed too.
    if (!skipIds.contains(component.value(QStringLiteral("id")).toString())) {
        const QString name = componentName(component);
        if (!name.isEmpty())
            names.insert(name);
    }
    for (const QVariant &child : component.value(QStringLiteral("children")).toList())
        collectComponentNames(child.toMap(), names, skipIds);
}

namespace {

// nextSuffix[base] = n: base_1 … base_(n-1) are all in use, so the search for a free one starts
// at n. Names are only ever added to the set, so that stays true; without it, many copies of one
// name would make each copy try every number taken before it.
bool uniqueNamesIn(QVariantMap &component, QSet<QString> &namesInUse, QHash<QString, int> &nextSuffix)
{
    bool changed = false;
    const QString type = component.value(QStringLiteral("type")).toString();
    QVariantMap props = component.value(QStringLiteral("props")).toMap();
    // A "coordinate" entry, or one without a type, gets no name unless it already has a "meta"
    // object. Its children are still named further down.
    const bool takesPart = (!type.isEmpty() && type != QLatin1String("coordinate")) || props.contains(QStringLiteral("meta"));
    if (takesPart) {
        const QString current = componentName(component);
        // A component without a name gets one from its type, and that goes through the same search
        // for a free one.
        const QString base = current.isEmpty() ? componentNameForType(type) : current;
        QString candidate = base;
        if (namesInUse.contains(candidate)) {
            // Example: with Motor and Motor_1 in use and no counter yet, the loop starts at 1,
            // finds Motor_1 taken, settles on Motor_2 and leaves the counter at 3 for the next
            // Motor. The reference stays valid because nothing is added to this hash inside the
            // loop.
            int &counter = nextSuffix[base];
            counter = std::max(counter, 1);
            do
                candidate = QStringLiteral("%1_%2").arg(base, QString::number(counter++));
            while (namesInUse.contains(candidate));
        }
        // Entered before the children are visited, so a child with its container's name is the one
        // that gets the suffix. A name that was kept is entered too.
        namesInUse.insert(candidate);
        if (candidate != current) {
            QVariantMap meta = props.value(QStringLiteral("meta")).toMap();
            meta.insert(QStringLiteral("name"), candidate);
            props.insert(QStringLiteral("meta"), meta);
            component.insert(QStringLiteral("props"), props);
            changed = true;
        }
    }
    // Children are written back only after a change, so an untouched subtree is not rebuilt and
    // the caller can skip its own write.
    if (component.contains(QStringLiteral("children"))) {
        QVariantList children = component.value(QStringLiteral("children")).toList();
        bool childChanged = false;
        for (QVariant &child : children) {
            QVariantMap map = child.toMap();
            if (uniqueNamesIn(map, namesInUse, nextSuffix)) {
                child = map;
                childChanged = true;
            }
        }
        if (childChanged) {
            component.insert(QStringLiteral("children"), children);
            changed = true;
        }
    }
    return changed;
}

} // namespace

bool ensureUniqueComponentNames(QVariantMap &component, QSet<QString> &namesInUse, QHash<QString, int> *nextSuffix)
{
    // Without the caller's counters each search begins at suffix 1 again. The names come out the
    // same, only more numbers are tried.
    QHash<QString, int> own;
    return uniqueNamesIn(component, namesInUse, nextSuffix ? *nextSuffix : own);
}

bool makeChildNamesUnique(QVariantMap &container, const QSet<QString> &skipIds)
{
    QSet<QString> names;
    collectComponentNames(container, names, skipIds);
    QHash<QString, int> nextSuffix;
    QVariantList children = container.value(QStringLiteral("children")).toList();
    bool changed = false;
    for (QVariant &child : children) {
        QVariantMap map = child.toMap();
        if (ensureUniqueComponentNames(map, names, &nextSuffix)) {
            child = map;
            changed = true;
        }
    }
    if (changed)
        container.insert(QStringLiteral("children"), children);
    return changed;
}

void assignFreshIds(QVariantMap &component)
{
    component.insert(QStringLiteral("id"), freshUuid());
    // A copy's bindings are its own: one id held by two bindings of a screen names neither.
    const auto isObject = [](const QVariant &v) {
        return v.typeId() == QMetaType::QVariantMap || v.metaType() == QMetaType::fromType<QJsonObject>();
    };
    // The object may arrive as a variant map or as a QJsonObject, and toMap() reads both. Anything
    // else under "bindings" is left as it is.
    if (const QVariant held = component.value(QStringLiteral("bindings")); isObject(held)) {
        QVariantMap bindings = held.toMap();
        bool renewed = false;
        for (QVariant &binding : bindings) {
            if (!isObject(binding))
                continue;
            QVariantMap map = binding.toMap();
            // A binding without an id does not gain one here; only existing ids are replaced.
            if (map.value(QStringLiteral("id")).toString().isEmpty())
                continue;
            map.insert(QStringLiteral("id"), freshUuid());
            binding = map;
            renewed = true;
        }
        if (renewed)
            component.insert(QStringLiteral("bindings"), bindings);
    }
    // A component without the key stays without it, rather than gaining an empty list.
    if (!component.contains(QStringLiteral("children")))
        return;
    QVariantList children = component.value(QStringLiteral("children")).toList();
    for (QVariant &child : children) {
        QVariantMap map = child.toMap();
        assignFreshIds(map);
        child = map;
    }
    component.insert(QStringLiteral("children"), children);
}

// Searches in pre-order, so the first of two components with one id is returned. It is a copy: an
// edit to it reaches the tree only through a write-back. An empty map means not found.
QVariantMap findComponentById(const QVariantMap &tree, const QString &id)
{
    if (tree.value(QStringLiteral("id")).toString() == id)
        return tree;
    for (const QVariant &child : tree.value(QStringLiteral("children")).toList()) {
        QVariantMap found = findComponentById(child.toMap(), id);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// The container's own id is not compared, so a root cannot be removed by this. Each child is
// tested and then searched before its next sibling, and only the first match goes, together with
// its subtree.
bool removeComponentById(QVariantMap &container, const QString &id)
{
    QVariantList children = container.value(QStringLiteral("children")).toList();
    for (int i = 0; i < children.size(); ++i) {
        QVariantMap child = children.at(i).toMap();
        if (child.value(QStringLiteral("id")).toString() == id) {
            children.removeAt(i);
            container.insert(QStringLiteral("children"), children);
            return true;
        }
        if (removeComponentById(child, id)) {
            children[i] = child;
            container.insert(QStringLiteral("children"), children);
            return true;
        }
    }
    return false;
}

// Stops at the first problem, testing the component's own fields before its children. It recurses
// once per level of children, so the depth of the input is best bounded beforehand with
// jsonNestsDeeperThan().
QString componentJsonProblem(const QJsonValue &value)
{
    if (value.isArray())
        return QStringLiteral("The clipboard holds a JSON array (multiple components) — Paste JSON accepts one component "
                              "object at a time.");
    if (!value.isObject())
        return QStringLiteral("The clipboard does not hold a JSON object — nothing to paste.");
    const QJsonObject object = value.toObject();
    if (object.isEmpty())
        return QStringLiteral("The clipboard holds an empty JSON object.");
    const QJsonValue type = object.value(QStringLiteral("type"));
    if (!type.isString() || type.toString().trimmed().isEmpty())
        return QStringLiteral("The JSON object has no string \"type\" field — it doesn't look like a component.");
    const QJsonValue childrenValue = object.value(QStringLiteral("children"));
    // An explicit null is refused here, while the optional fields below accept null as absent.
    if (!childrenValue.isUndefined() && !childrenValue.isArray())
        return QStringLiteral("\"children\" is present but is not an array.");
    // The canvas and the browser page read these as numbers and objects: a text width draws the
    // component zero wide, and the canvas's alignment adds texts and stores the garbage it makes.
    for (const char *key : {"x", "y", "width", "height"})
        if (const QJsonValue field = object.value(QLatin1String(key)); !field.isUndefined() && !field.isNull() && !field.isDouble())
            return QStringLiteral("\"%1\" is present but is not a number.").arg(QLatin1String(key));
    for (const char *key : {"props", "bindings", "events"})
        if (const QJsonValue field = object.value(QLatin1String(key)); !field.isUndefined() && !field.isNull() && !field.isObject())
            return QStringLiteral("\"%1\" is present but is not an object.").arg(QLatin1String(key));
    if (const QJsonValue field = object.value(QStringLiteral("messageHandlers"));
        !field.isUndefined() && !field.isNull() && !field.isArray())
        return QStringLiteral("\"messageHandlers\" is present but is not an array.");
    const QJsonArray children = childrenValue.toArray();
    for (qsizetype i = 0; i < children.size(); ++i) {
        const QString problem = componentJsonProblem(children.at(i));
        // Counted from 1, and each level adds its own prefix: a fault in the second child of the
        // first child reads "Child 1: Child 2: ...".
        if (!problem.isEmpty())
            return QStringLiteral("Child %1: %2").arg(i + 1).arg(problem);
    }
    return {};
}

bool jsonNestsDeeperThan(const QJsonValue &value, int limit)
{
    if (!value.isArray() && !value.isObject())
        return false;
    // The value is a container with no level left for it, so an empty array counts as a level too.
    // Example: {"a": [1]} is deeper than 1, because the array is reached with limit 0, but not
    // deeper than 2. Stopping here also bounds the recursion by the limit, however deep the input
    // goes.
    if (limit < 1)
        return true;
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [limit](const QJsonValue &v) { return jsonNestsDeeperThan(v, limit - 1); });
    }
    const QJsonObject object = value.toObject();
    return std::any_of(object.begin(), object.end(), [limit](const QJsonValue &v) { return jsonNestsDeeperThan(v, limit - 1); });
}

} // namespace ostrel::tessan

/*
 * Finds components in the page model's views and writes edited copies back into a view's tree. The
 * trees are nested value maps, so a look-up hands out a copy, and a change takes effect only once
 * it is put back through every container above it. The write-back runs in a fixed order: one edit
 * per id with the window's keys removed, the edits applied from the outside in, then the written
 * subtrees renamed against the names left in the rest of the view. Nothing is kept between calls;
 * the caller's root is the only state changed.
 */
#include "model/ComponentQueries.h"

#include "model/ComponentTree.h"
#include "model/PageModelEntries.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace ostrel::tessan {

namespace {

QVariantMap firstViewNamed(const QVariantMap &pageModel, const QString &name)
{
    for (const QVariant &entry : pageModel.value(QStringLiteral("screens")).toList())
        if (pageModelMember(entry, QStringLiteral("name")).toString() == name)
            return entry.toMap();
    return {};
}

void collectInto(const QVariantMap &component, QVariantList &out)
{
    // A component whose id is missing, empty or not a string is left out of the list, but the walk
    // still goes through its children, so those with an id are found.
    const QVariant id = component.value(QStringLiteral("id"));
    if (id.typeId() == QMetaType::QString && !id.toString().isEmpty())
        out << component;
    for (const QVariant &child : component.value(QStringLiteral("children")).toList())
        collectInto(child.toMap(), out);
}

// Names of the tree outside the subtrees of the given ids: an edited container's
// children are named again from the edit, not against their own old names.
void collectNamesOutside(const QVariantMap &component, const QSet<QString> &skipIds, QSet<QString> &names)
{
    if (skipIds.contains(component.value(QStringLiteral("id")).toString()))
        return;
    const QString name = componentName(component);
    if (!name.isEmpty())
        names.insert(name);
    for (const QVariant &child : component.value(QStringLiteral("children")).toList())
        collectNamesOutside(child.toMap(), skipIds, names);
}

// Where each id first appears in pre-order: a container always comes before what it holds.
void indexTreeOrder(const QVariantMap &component, QHash<QString, qsizetype> &order)
{
    const QString id = component.value(QStringLiteral("id")).toString();
    // The hash's size before the insert is the position: 0 for the first id, 1 for the next. An id
    // met again keeps its first place, the one a replacement by id would hit.
    if (!id.isEmpty() && !order.contains(id))
        order.insert(id, order.size());
    for (const QVariant &child : component.value(QStringLiteral("children")).toList())
        indexTreeOrder(child.toMap(), order);
}

// The listed ids that sit inside another listed component: named with it, not on their own.
void collectListedInside(const QVariantMap &component, const QSet<QString> &ids, bool underListed, QSet<QString> &inside)
{
    // The flag passes down through unlisted levels too. With P and C listed and P holding G
    // holding C, C lands in the set although its direct container G is not listed.
    const bool listed = ids.contains(component.value(QStringLiteral("id")).toString());
    if (listed && underListed)
        inside.insert(component.value(QStringLiteral("id")).toString());
    for (const QVariant &child : component.value(QStringLiteral("children")).toList())
        collectListedInside(child.toMap(), ids, underListed || listed, inside);
}

void stripWindowKeys(QVariantMap &component)
{
    // What the window and the canvas add to the inspector's copy, never stored.
    for (const char *key : {"screenName", "isRoot", "parentType", "tagValues"})
        component.remove(QString::fromLatin1(key));
}

} // namespace

QVariantMap componentInView(const QVariantMap &pageModel, const QString &componentId, const QString &viewName)
{
    const QVariantMap view = firstViewNamed(pageModel, viewName);
    if (view.isEmpty())
        return {};
    QVariantMap component = findComponentById(view.value(QStringLiteral("root")).toMap(), componentId);
    // Set only on a hit: an absent component has to stay an empty map, as that is how the caller
    // tells it was not found.
    if (!component.isEmpty())
        component.insert(QStringLiteral("screenName"), viewName);
    return component;
}

QList<QVariantMap> componentsInViews(const QVariantMap &pageModel, const QVariantList &components)
{
    // View name to component id to copy, filled when a view is first named. A view that is absent
    // gets an empty index, so it is not searched for again either.
    QHash<QString, QHash<QString, QVariantMap>> byView;
    QList<QVariantMap> out;
    out.reserve(components.size());
    for (const QVariant &entry : components) {
        const QVariantMap shown = entry.toMap();
        const QString viewName = shown.value(QStringLiteral("screenName")).toString();
        auto view = byView.find(viewName);
        if (view == byView.end()) {
            QHash<QString, QVariantMap> index;
            QVariantList all;
            collectInto(firstViewNamed(pageModel, viewName).value(QStringLiteral("root")).toMap(), all);
            for (const QVariant &component : all) {
                QVariantMap map = component.toMap();
                const QString id = map.value(QStringLiteral("id")).toString();
                // The first in tree order wins, as for a single look-up.
                if (!index.contains(id)) {
                    map.insert(QStringLiteral("screenName"), viewName);
                    index.insert(id, map);
                }
            }
            view = byView.insert(viewName, index);
        }
        // One entry goes out for each one that came in, an empty map for a miss, so that results
        // and requests can be matched by position.
        out << view->value(shown.value(QStringLiteral("id")).toString());
    }
    return out;
}

QVariantMap findParentComponent(const QVariantMap &container, const QString &componentId)
{
    // A non-empty result can stand for "found" in the recursion, since a container that is
    // returned has at least its "children" key. The id of the outermost container itself is not
    // looked for.
    const QVariantList children = container.value(QStringLiteral("children")).toList();
    for (const QVariant &child : children)
        if (child.toMap().value(QStringLiteral("id")).toString() == componentId)
            return container;
    for (const QVariant &child : children) {
        const QVariantMap found = findParentComponent(child.toMap(), componentId);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QVariantList collectScreenComponents(const QVariantMap &root)
{
    QVariantList out;
    collectInto(root, out);
    return out;
}

bool replaceComponentById(QVariantMap &root, const QString &id, const QVariantMap &component)
{
    if (id.isEmpty())
        return false;
    // The whole map is exchanged, children included: what the new component does not carry is gone
    // from the tree.
    if (root.value(QStringLiteral("id")).toString() == id) {
        root = component;
        return true;
    }
    if (!root.contains(QStringLiteral("children")))
        return false;
    QVariantList children = root.value(QStringLiteral("children")).toList();
    for (QVariant &child : children) {
        // The child is a copy, so the recursion changes only that copy. On a hit it goes back into
        // the list and the list into this map, at each level on the way up; without either step
        // the edit would be lost. Branches without the id stay as they were.
        QVariantMap map = child.toMap();
        if (replaceComponentById(map, id, component)) {
            child = map;
            root.insert(QStringLiteral("children"), children);
            return true;
        }
    }
    return false;
}

bool writeBackComponent(QVariantMap &root, QVariantMap component)
{
    return writeBackComponents(root, QVariantList{component});
}

bool writeBackComponents(QVariantMap &root, const QVariantList &components)
{
    // One write per id: a list naming a component twice would rename it against itself.
    QList<QVariantMap> edits;
    QSet<QString> ids;
    for (const QVariant &entry : components) {
        QVariantMap component = entry.toMap();
        const QString id = component.value(QStringLiteral("id")).toString();
        if (id.isEmpty() || ids.contains(id))
            continue;
        ids.insert(id);
        stripWindowKeys(component);
        edits << component;
    }
    // Containers first: a listed component inside a listed container is then written into the
    // container's new copy, which still carries it as it was before the edit.
    QHash<QString, qsizetype> treeOrder;
    indexTreeOrder(root, treeOrder);
    QList<QVariantMap> ordered = edits;
    // An id the tree does not hold sorts to the end, and the stable sort keeps such edits in list
    // order. Example: for a list of child C and container P, P gets place 0 and C place 1, so P is
    // written first; the other way round, P's older copy of C would overwrite C's edit.
    std::stable_sort(ordered.begin(), ordered.end(), [&treeOrder](const QVariantMap &a, const QVariantMap &b) {
        const auto place = [&treeOrder](const QVariantMap &c) {
            return treeOrder.value(c.value(QStringLiteral("id")).toString(), std::numeric_limits<qsizetype>::max());
        };
        return place(a) < place(b);
    });
    bool found = false;
    // The replacement stands before the "or" on purpose: with the flag first, the short circuit
    // would skip every edit after the first one that was found.
    for (const QVariantMap &component : ordered)
        found = replaceComponentById(root, component.value(QStringLiteral("id")).toString(), component) || found;
    if (!found)
        return false;
    // Names once the tree holds every edit: each written subtree, in list order, against the rest
    // of the view and the subtrees named before it.
    QSet<QString> taken;
    // Taken from the tree after the edits, leaving out the written subtrees: an edit that keeps
    // its name would otherwise collide with itself and get a suffix.
    collectNamesOutside(root, ids, taken);
    QSet<QString> inside;
    collectListedInside(root, ids, false, inside);
    QHash<QString, int> nextSuffix;
    for (const QVariantMap &edit : edits) {
        const QString id = edit.value(QStringLiteral("id")).toString();
        // Its outermost listed container names the whole subtree, this component included. A
        // second pass would find its name in the set already and rename it again.
        if (inside.contains(id))
            continue;
        // Read from the tree, not from the edit, because a listed child may have been written into
        // this component since. The result is empty when the id was not in the tree.
        QVariantMap written = findComponentById(root, id);
        if (!written.isEmpty() && ensureUniqueComponentNames(written, taken, &nextSuffix))
            replaceComponentById(root, id, written);
    }
    return true;
}

QVariantMap defaultRootProperties(const QVariantMap &root)
{
    // A missing size reads as 0 and so becomes 800 as well; width and height are decided apart, so
    // 1024 by 0 gives 1024 by 800.
    const int width = root.value(QStringLiteral("width")).toInt();
    const int height = root.value(QStringLiteral("height")).toInt();
    return {{QStringLiteral("defaultSize"),
             QVariantMap{{QStringLiteral("width"), width < 1 ? 800 : width}, {QStringLiteral("height"), height < 1 ? 800 : height}}},
            {QStringLiteral("dropConfig"),
             QVariantMap{{QStringLiteral("udts"), QVariantList{}}, {QStringLiteral("dataTypes"), QVariantList{}}}},
            {QStringLiteral("loading"), QVariantMap{{QStringLiteral("mode"), QStringLiteral("non-blocking")}}},
            {QStringLiteral("inputBehavior"), QStringLiteral("replace")}};
}

} // namespace ostrel::tessan

/*
 * Finds components in a nested tree of variant maps and reads their properties through dotted
 * paths. Nothing here keeps state or changes its input: results are copies, and an empty map, an
 * unresolved result or an invalid value means nothing was found. The lookups by id or name share
 * one recursive search that returns the component with its children, while the listing for pickers
 * walks the tree with its own stack and strips them. One pair of functions swaps id and name in
 * the second part of a path; the others use a path to reach a value.
 */
#include "bindings/ScreenData.h"

#include "model/ComponentProperties.h"

#include <functional>
#include <optional>

namespace ostrel::tessan {

namespace {

// A missing level, or one that is not a map, converts to an empty map, so the result is an empty
// string and callers need only test for that.
QString metaName(const QVariantMap &component)
{
    return component.value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap()
        .value(QStringLiteral("name")).toString().trimmed();
}

// The first component, depth first, that the predicate takes.
QVariantMap findComponent(const QVariantList &components, const std::function<bool(const QVariantMap &)> &match)
{
    for (const QVariant &entry : components) {
        const QVariantMap component = entry.toMap();
        if (match(component))
            return component;
        // A component without "children" yields an empty list, which ends the recursion. An empty
        // map is the sign for no match, so the search goes on with the next sibling.
        const QVariantMap inner = findComponent(component.value(QStringLiteral("children")).toList(), match);
        if (!inner.isEmpty())
            return inner;
    }
    return {};
}

// Walks a props map by the parts; nullopt as soon as a step has no value.
std::optional<QVariant> walkProps(const QVariantMap &props, const QStringList &parts)
{
    // The walk starts at the props themselves, so an empty list of parts gives back the whole map.
    QVariant current = props;
    for (const QString &part : parts) {
        // Only maps are stepped into: with parts left, a list or a plain value ends the walk, so
        // "items.0" finds nothing in a list.
        if (current.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap map = current.toMap();
        // Tested by key and not by value, so a property stored as null still counts as found.
        if (!map.contains(part))
            return std::nullopt;
        current = map.value(part);
    }
    return current;
}

} // namespace

QVariantList componentsInTreeOrder(const QVariantList &tree, bool *cut)
{
    QVariantList out;
    // Walked with a stack of its own: a project's nesting is outside input.
    struct Level {
        QVariantList components;
        // Index of the next sibling to visit, which lets a level resume after the children of one
        // of its components are done.
        qsizetype next = 0;
    };
    QList<Level> stack{{tree, 0}};
    while (!stack.isEmpty() && out.size() < kMaxListedComponents) {
        Level &level = stack.last();
        if (level.next >= level.components.size()) {
            stack.removeLast();
            continue;
        }
        QVariantMap component = level.components.at(level.next++).toMap();
        // Taken from the copy, so the listed component is light and the caller's tree keeps its
        // children.
        const QVariantList children = component.take(QStringLiteral("children")).toList();
        out << component;
        // Appending can move the stack's storage, so `level` must not be used after this. For A
        // with children B and C, followed by D, the order is A, B, C, D.
        if (!children.isEmpty())
            stack.append(Level{children, 0});
    }
    if (cut) {
        // Stopped at the cap: cut when any component is left on the stack.
        *cut = false;
        // A tree of exactly 5000 components leaves only used-up levels here and is not reported as
        // cut.
        for (const Level &level : std::as_const(stack))
            *cut = *cut || level.next < level.components.size();
    }
    return out;
}

// Tree order decides, not the kind of match: an earlier component with this name wins over a later
// one with this id.
QVariantMap findComponentByIdOrName(const QVariantList &components, const QString &key)
{
    return findComponent(components, [&key](const QVariantMap &c) {
        if (c.value(QStringLiteral("id")).toString() == key)
            return true;
        const QString name = metaName(c);
        return !name.isEmpty() && name == key;
    });
}

bool componentHasProperty(const QVariantMap &component, const QVariantMap &schemas, const QString &key)
{
    if (key.isEmpty())
        return false;
    // A property counts when it is stored, bound or only known to the schema of the type. The key
    // is compared whole, dots included.
    if (component.value(QStringLiteral("props")).toMap().contains(key)
        || component.value(QStringLiteral("bindings")).toMap().contains(key))
        return true;
    return schemaPropertyKeys(schemas, component.value(QStringLiteral("type")).toString()).contains(key);
}

QString prettifyComponentPath(const QVariantList &components, const QString &path)
{
    QStringList parts = path.split(QLatin1Char('.'));
    if (parts.size() < 2 || parts.at(0) != QLatin1String("view") || parts.at(1) == QLatin1String("params"))
        return path;
    const QString id = parts.at(1);
    const QVariantMap found =
        findComponent(components, [&id](const QVariantMap &c) { return c.value(QStringLiteral("id")).toString() == id; });
    QString name = found.isEmpty() ? QString() : metaName(found);
    // The fallback holds for the first top-level component alone, and only when it has no name of
    // its own.
    if (name.isEmpty() && !components.isEmpty()
        && components.first().toMap().value(QStringLiteral("id")).toString() == id)
        name = QStringLiteral("Root");
    if (name.isEmpty())
        return path;
    parts[1] = name;
    return parts.join(QLatin1Char('.'));
}

QString resolveToIdPath(const QVariantList &components, const QString &path)
{
    QStringList parts = path.split(QLatin1Char('.'));
    if (parts.size() < 2 || parts.at(0) != QLatin1String("view") || parts.at(1) == QLatin1String("params"))
        return path;
    const QString key = parts.at(1);
    QVariantMap found = findComponentByIdOrName(components, key);
    // Tried after the lookup, so a component that really carries the name or id "Root" comes
    // first.
    if (found.isEmpty() && key == QLatin1String("Root") && !components.isEmpty())
        found = components.first().toMap();
    if (found.isEmpty())
        return path;
    const QString id = found.value(QStringLiteral("id")).toString();
    if (id == key)
        return path;
    parts[1] = id;
    return parts.join(QLatin1Char('.'));
}

ResolvedProperty resolvePropertyPath(const ScreenScopes &screen, const QString &idPath)
{
    const QStringList parts = idPath.split(QLatin1Char('.'));
    const auto fromMap = [&parts](const QVariantMap &map) {
        ResolvedProperty out;
        // The rest of the path is one flat key: page.custom.a.b looks up "a.b" and does not step
        // into "a".
        const QString key = parts.mid(2).join(QLatin1Char('.'));
        if (map.contains(key)) {
            out.resolved = true;
            out.value = map.value(key);
        }
        return out;
    };
    const auto starts = [&parts](const char *a, const char *b, qsizetype least) {
        return parts.size() >= least && parts.at(0) == QLatin1String(a) && parts.at(1) == QLatin1String(b);
    };
    if (starts("view", "params", 3))
        return fromMap(screen.screenParams);
    // Comes after the view.params test, so "params" in second place is taken as the parameters and
    // not as a component.
    if (parts.size() >= 4 && parts.at(0) == QLatin1String("view") && parts.at(2) == QLatin1String("props")) {
        ResolvedProperty out;
        const QVariantMap component = findComponentByIdOrName(screen.components, parts.at(1));
        if (component.isEmpty())
            return out;
        const QStringList walk = parts.mid(3);
        if (const auto value = walkProps(component.value(QStringLiteral("props")).toMap(), walk)) {
            out.resolved = true;
            out.value = *value;
        } else if (parts.size() == 4 && componentHasProperty(component, screen.schemas, walk.first())) {
            // The property exists but has no stored value, so `value` stays invalid. This holds
            // for a single key only; a nested path such as style.color must be found by the walk
            // or by a binding.
            out.resolved = true;
        }
        // Bindings are keyed by the dotted path below props: view.c1.props.style.color looks for
        // "style.color".
        const QVariantMap binding =
            component.value(QStringLiteral("bindings")).toMap().value(walk.join(QLatin1Char('.'))).toMap();
        const QString tagPath = binding.value(QStringLiteral("path")).toString().trimmed();
        // A binding without an "enabled" member counts as enabled. An indirect one is passed over,
        // as its path holds placeholders and names no single tag.
        if (binding.value(QStringLiteral("type")).toString() == QLatin1String("tag")
            && binding.value(QStringLiteral("enabled"), true).toBool()
            && binding.value(QStringLiteral("mode")).toString() != QLatin1String("indirect") && !tagPath.isEmpty()) {
            out.resolved = true;
            out.boundTag = tagPath;
        }
        return out;
    }
    if (starts("page", "custom", 3))
        return fromMap(screen.screenCustom);
    if (starts("page", "params", 3))
        return fromMap(screen.screenParams);
    if (starts("session", "custom", 3))
        return fromMap(screen.sessionCustom);
    return {};
}

QVariant componentReferenceValue(const ScreenScopes &screen, const QString &reference)
{
    const QStringList parts = reference.split(QLatin1Char('.'));
    if (parts.size() >= 3 && (parts.at(0) == QLatin1String("view") || parts.at(0) == QLatin1String("page"))
        && parts.at(1) == QLatin1String("params")) {
        const QString key = parts.mid(2).join(QLatin1Char('.'));
        // An unknown parameter falls through to the component lookup below, with "view" or "page"
        // as the key.
        if (screen.screenParams.contains(key))
            return screen.screenParams.value(key);
    }
    const QVariantMap component = findComponentByIdOrName(screen.components, parts.at(0));
    if (component.isEmpty())
        return {};
    // The reference has no "props" part: Name.style.color walks "style", then "color", and Name
    // alone gives all props. A failed walk becomes an invalid value.
    return walkProps(component.value(QStringLiteral("props")).toMap(), parts.mid(1)).value_or(QVariant());
}

} // namespace ostrel::tessan

#include "bridge/ScreenRebase.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// Past what a view may nest (the store refuses deeper ones anyway).
constexpr int kDepthLimit = 160;

std::optional<QJsonValue> merge(const QJsonValue &base, const QJsonValue &edited, const QJsonValue &current, int depth);

std::optional<QJsonObject> mergeObjects(const QJsonObject &base, const QJsonObject &edited, const QJsonObject &current,
                                        int depth)
{
    QStringList keys = base.keys() + edited.keys() + current.keys();
    keys.removeDuplicates();
    QJsonObject out;
    for (const QString &key : std::as_const(keys)) {
        const std::optional<QJsonValue> value = merge(base.value(key), edited.value(key), current.value(key), depth + 1);
        if (!value)
            return std::nullopt;
        if (!value->isUndefined())
            out.insert(key, *value);
    }
    return out;
}

struct Components {
    QStringList order;
    QHash<QString, QJsonValue> byId;
};

// Every entry a component with an id of its own, or nothing to match them by.
std::optional<Components> componentsOf(const QJsonArray &array)
{
    Components out;
    for (const QJsonValue &entry : array) {
        const QString id = entry.toObject().value(QStringLiteral("id")).toString();
        if (id.isEmpty() || out.byId.contains(id))
            return std::nullopt;
        out.order << id;
        out.byId.insert(id, entry);
    }
    return out;
}

std::optional<QJsonValue> mergeComponents(const QJsonArray &base, const QJsonArray &edited, const QJsonArray &current,
                                          int depth)
{
    const auto b = componentsOf(base);
    const auto e = componentsOf(edited);
    const auto c = componentsOf(current);
    if (!b || !e || !c)
        return std::nullopt;
    // The order of the side that added, took away or moved children; both doing so differently is no merge.
    const QStringList *order = e->order == b->order ? &c->order
                               : (c->order == b->order || c->order == e->order) ? &e->order
                                                                               : nullptr;
    if (!order)
        return std::nullopt;
    const QSet<QString> kept(order->cbegin(), order->cend());
    for (const QString &id : b->order) {
        if (kept.contains(id))
            continue;
        // Taken away on one side: a change the other made to it would be lost.
        const QJsonValue was = b->byId.value(id);
        if ((e->byId.contains(id) && e->byId.value(id) != was) || (c->byId.contains(id) && c->byId.value(id) != was))
            return std::nullopt;
    }
    QJsonArray out;
    for (const QString &id : *order) {
        const std::optional<QJsonValue> value =
            merge(b->byId.value(id, QJsonValue(QJsonValue::Undefined)), e->byId.value(id, QJsonValue(QJsonValue::Undefined)),
                  c->byId.value(id, QJsonValue(QJsonValue::Undefined)), depth + 1);
        if (!value || value->isUndefined())
            return std::nullopt;
        out.append(*value);
    }
    return out;
}

std::optional<QJsonValue> merge(const QJsonValue &base, const QJsonValue &edited, const QJsonValue &current, int depth)
{
    if (edited == current)
        return edited;
    if (edited == base)
        return current;
    if (current == base)
        return edited;
    if (depth > kDepthLimit)
        return std::nullopt;
    if (base.isObject() && edited.isObject() && current.isObject()) {
        const auto out = mergeObjects(base.toObject(), edited.toObject(), current.toObject(), depth);
        return out ? std::optional<QJsonValue>(*out) : std::nullopt;
    }
    if (base.isArray() && edited.isArray() && current.isArray())
        return mergeComponents(base.toArray(), edited.toArray(), current.toArray(), depth);
    return std::nullopt;
}

// How often each component id occurs in the tree under `component`; nothing past the depth limit.
bool countIds(const QJsonObject &component, QHash<QString, int> &counts, int depth)
{
    if (depth > kDepthLimit)
        return false;
    const QString id = component.value(QStringLiteral("id")).toString();
    if (!id.isEmpty())
        ++counts[id];
    for (const QJsonValue &child : component.value(QStringLiteral("children")).toArray())
        if (!countIds(child.toObject(), counts, depth + 1))
            return false;
    return true;
}

std::optional<QHash<QString, int>> idsOf(const QJsonObject &screen)
{
    QHash<QString, int> counts;
    if (!countIds(screen.value(QStringLiteral("root")).toObject(), counts, 0))
        return std::nullopt;
    return counts;
}

// Children are matched within each list, so a component moved to another group reads there as
// taken away and added. Kept where the other side deleted it, or put in two places when both
// moved it, it would undo that delete or stand twice in the view.
bool movesHold(const QJsonObject &base, const QJsonObject &edited, const QJsonObject &current, const QJsonObject &merged)
{
    const auto b = idsOf(base);
    const auto e = idsOf(edited);
    const auto c = idsOf(current);
    const auto m = idsOf(merged);
    if (!b || !e || !c || !m)
        return false;
    for (auto it = m->cbegin(); it != m->cend(); ++it) {
        const QString &id = it.key();
        if (it.value() > std::max(e->value(id), c->value(id)))
            return false;
        if (b->contains(id) && (!e->contains(id) || !c->contains(id)))
            return false;
    }
    return true;
}

QJsonObject withoutStamp(QJsonObject screen)
{
    screen.remove(QStringLiteral("lastModifiedAt"));
    return screen;
}

} // namespace

std::optional<QJsonObject> rebaseScreen(const QJsonObject &base, const QJsonObject &edited, const QJsonObject &current)
{
    const std::optional<QJsonObject> merged = mergeObjects(withoutStamp(base), withoutStamp(edited), withoutStamp(current), 0);
    if (!merged || !movesHold(base, edited, current, *merged))
        return std::nullopt;
    return merged;
}

} // namespace ostrel::tessan

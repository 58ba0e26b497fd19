#include "bridge/ScreenRebase.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QStringList>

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

QJsonObject withoutStamp(QJsonObject screen)
{
    screen.remove(QStringLiteral("lastModifiedAt"));
    return screen;
}

} // namespace

std::optional<QJsonObject> rebaseScreen(const QJsonObject &base, const QJsonObject &edited, const QJsonObject &current)
{
    return mergeObjects(withoutStamp(base), withoutStamp(edited), withoutStamp(current), 0);
}

} // namespace ostrel::tessan

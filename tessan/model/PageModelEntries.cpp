/*
 * Builds the page model from a project's JSON and turns it back. Object entries directly in a
 * project's array are wrapped as QJsonObject, while objects elsewhere become variant maps, so the
 * functions that read a model value test its metatype first and handle both forms.
 */
#include "model/PageModelEntries.h"

namespace ostrel::tessan {

QVariantList pageModelList(const QJsonArray &items)
{
    QVariantList out;
    out.reserve(items.size());
    for (const QJsonValue &item : items)
        out << (item.isObject() ? QVariant::fromValue(item.toObject()) : item.toVariant());
    return out;
}

QVariantMap pageModelMembers(const QJsonObject &project)
{
    QVariantMap out;
    for (auto it = project.begin(); it != project.end(); ++it)
        out.insert(it.key(), it->isArray() ? QVariant(pageModelList(it->toArray())) : it->toVariant());
    return out;
}

QJsonObject pageModelObject(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QJsonObject>())
        return value.toJsonObject();
    return QJsonObject::fromVariantMap(value.toMap());
}

// A missing key gives an invalid variant on either path.
QVariant pageModelMember(const QVariant &entry, const QString &key)
{
    if (entry.metaType() == QMetaType::fromType<QJsonObject>())
        return entry.toJsonObject().value(key).toVariant();
    return entry.toMap().value(key);
}

// Walks maps and lists itself, because entries held as JSON can sit inside them. For a list of an
// object entry and 3, the object is returned as held and only 3 reaches fromVariant.
QJsonValue pageModelJson(const QVariant &value)
{
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<QJsonObject>())
        return value.toJsonObject();
    // toMap() selects the QVariantMap overload, which calls back here for each value.
    if (type == QMetaType::fromType<QVariantMap>())
        return pageModelJson(value.toMap());
    if (type == QMetaType::fromType<QVariantList>()) {
        const QVariantList items = value.toList();
        QJsonArray out;
        for (const QVariant &item : items)
            out.append(pageModelJson(item));
        return out;
    }
    return QJsonValue::fromVariant(value);
}

QJsonObject pageModelJson(const QVariantMap &model)
{
    QJsonObject out;
    for (auto it = model.begin(); it != model.end(); ++it)
        out.insert(it.key(), pageModelJson(it.value()));
    return out;
}

} // namespace ostrel::tessan

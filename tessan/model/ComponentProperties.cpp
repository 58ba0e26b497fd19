/*
 * Gathers a component's property names: the stored ones from its own "props" and "bindings", the
 * rest from its type's schema or, when that lists none, from the caller's fallback names.
 */
#include "model/ComponentProperties.h"

#include <QSet>
#include <QVariantList>

#include <algorithm>

namespace ostrel::tessan {

QStringList schemaPropertyKeys(const QVariantMap &componentSchemas, const QString &type)
{
    if (type.isEmpty())
        return {};
    QStringList keys;
    const QVariantList props = componentSchemas.value(type).toMap().value(QStringLiteral("props")).toList();
    for (const QVariant &entry : props) {
        const QString key = entry.toMap().value(QStringLiteral("key")).toString();
        if (!key.isEmpty() && !key.contains(QLatin1Char('.')) && !keys.contains(key))
            keys << key;
    }
    return keys;
}

QStringList componentPropertyNames(const QVariantMap &component, const QVariantMap &componentSchemas,
                                   const QStringList &fallbackNames)
{
    QStringList names = component.value(QStringLiteral("props")).toMap().keys();
    names += component.value(QStringLiteral("bindings")).toMap().keys();
    const QStringList schema = schemaPropertyKeys(componentSchemas, component.value(QStringLiteral("type")).toString());
    // Example: props a and b, a binding for b, no schema keys and the fallback c give a, b, b, c
    // here, and a, b, c at the end.
    names += schema.isEmpty() ? fallbackNames : schema;
    names.removeAll(QString());
    names.removeDuplicates();
    // Compared by character code, so capitals come before small letters.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace ostrel::tessan

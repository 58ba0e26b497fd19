#pragma once
// Typed reads of a JSON member: the fallback when it is missing or of another type.

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

namespace ostrel::tessan {

inline QString textField(const QJsonObject &o, const QString &key, const QString &fallback = {})
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : fallback;
}

inline QString textField(const QJsonObject &o, const char *key, const QString &fallback = {})
{
    const QJsonValue v = o.value(QLatin1StringView(key));
    return v.isString() ? v.toString() : fallback;
}

inline double numberField(const QJsonObject &o, const char *key, double fallback = 0.0)
{
    const QJsonValue v = o.value(QLatin1StringView(key));
    return v.isDouble() ? v.toDouble() : fallback;
}

} // namespace ostrel::tessan

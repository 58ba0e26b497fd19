/*
 * Puts changed members back onto an object as it was stored, and makes new ids.
 */
#include "model/JsonOverlay.h"

#include <QSet>
#include <QUuid>

namespace ostrel::tessan {

QJsonObject overlayJson(const JsonSource &source, const QJsonObject &written)
{
    // Nothing was read, so the object is new and goes out whole.
    if (source.raw.isEmpty() && source.asRead.isEmpty())
        return written;
    QJsonObject out = source.raw;
    QSet<QString> keys;
    for (auto it = written.begin(); it != written.end(); ++it)
        keys.insert(it.key());
    for (auto it = source.asRead.begin(); it != source.asRead.end(); ++it)
        keys.insert(it.key());
    for (const QString &key : std::as_const(keys)) {
        const QJsonValue now = written.value(key);
        // With "5" stored, read as 5 and still 5 now, the stored "5" stays; a 6 would replace it.
        if (now == source.asRead.value(key))
            continue;
        if (now.isUndefined())
            out.remove(key);
        else
            out.insert(key, now);
    }
    return out;
}

QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace ostrel::tessan

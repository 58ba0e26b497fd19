#pragma once

#include <QJsonObject>

namespace ostrel::tessan {

// What a document object looked like when it was read: the object itself and
// the designer's own form of it at that moment. Writing overlays only what
// changed since, so members the designer does not know, keys it would spell
// differently and values it would have repaired go back exactly as stored.
struct JsonSource {
    QJsonObject raw;
    QJsonObject asRead;
};

// `written` is the designer's form now; members equal to `asRead` keep the raw value.
QJsonObject overlayJson(const JsonSource &source, const QJsonObject &written);

// A new random id: 36 characters, lower case, no braces.
QString freshUuid();

} // namespace ostrel::tessan

#pragma once

#include <QString>
#include <QVariant>

namespace ostrel::tessan {

// A live value as the tag browser's Value column shows it: floating types always
// with a decimal point (21 shows "21.0"), a 32-bit float in its shortest form; a text
// by its first line, cut at 200 characters.
QString formatLiveValue(const QVariant &value, const QString &dataType);

} // namespace ostrel::tessan

/*
 * Turns a view's name into a PNG file name: "Area/Pump" gives "Area_Pump.png", while "..", which
 * names a directory, gives an empty string.
 */
#include "model/ThumbnailNames.h"

namespace ostrel::tessan {

QString fileNameForThumbnail(const QString &viewName)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString name = viewName;
    for (QChar &c : name)
        if (forbidden.contains(c))
            c = QLatin1Char('_');
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name + QStringLiteral(".png");
}

} // namespace ostrel::tessan

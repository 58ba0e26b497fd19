/*
 * Cuts tag path strings at the first "]" and the last "/", and leans on a failed search giving -1.
 */
#include "tags/TagPaths.h"

#include <algorithm>

namespace ostrel::tessan {

QString relativeTagPath(const QString &fullPath)
{
    const qsizetype bracket = fullPath.indexOf(QLatin1Char(']'));
    return bracket < 0 ? QString() : fullPath.mid(bracket + 1);
}

qsizetype tagLeafSplit(const QString &path)
{
    // In [DEFAULT]Tank1/Level the "]" is at 8 and the "/" at 14, so 14 wins. With neither, -1
    // makes parentTagPath take left(0), an empty parent.
    return std::max(path.indexOf(QLatin1Char(']')), path.lastIndexOf(QLatin1Char('/')));
}

QString parentTagPath(const QString &path)
{
    QString parent = path.left(tagLeafSplit(path) + 1);
    if (parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    return parent;
}

QString stripProviderPrefix(const QString &name, const QString &provider)
{
    const QString prefix = QLatin1Char('[') + provider + QLatin1Char(']');
    if (!name.startsWith(prefix, Qt::CaseInsensitive))
        return name;
    qsizetype start = prefix.size();
    // Skips a run of slashes, so [P]//A gives A.
    while (start < name.size() && name.at(start) == QLatin1Char('/'))
        ++start;
    return name.mid(start);
}

QString providerOfPath(const QString &path)
{
    const qsizetype bracket = path.indexOf(QLatin1Char(']'));
    if (!path.startsWith(QLatin1Char('[')) || bracket < 0)
        return {};
    return path.mid(1, bracket - 1);
}

} // namespace ostrel::tessan

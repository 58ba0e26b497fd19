#pragma once
// The first few names of a long list, for a box or a status line that must stay on the screen.
#include <QString>
#include <QStringList>

namespace ostrel::tessan {

// The first `shown` names, one per line or between `separator`s, then "…and %1 more" for the rest.
QString listedNames(const QStringList &names, int shown = 10, const QString &separator = QStringLiteral("\n"));

} // namespace ostrel::tessan

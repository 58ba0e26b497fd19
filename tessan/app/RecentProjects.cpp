/*
 * Keeps the recently opened project names of each gateway as a string list in the kit settings,
 * reading or writing them on each call with nothing cached in between.
 */
#include "app/RecentProjects.h"
#include "ostrel/shell/KitSettings.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QSettings>

#include <memory>

namespace ostrel::tessan {

namespace {
const QString kRecentGroup = QStringLiteral("recentProjects");

QString recentKey(const QString &gatewayKey)
{
    return kRecentGroup + QLatin1Char('/') + gatewayKey;
}
} // namespace

QStringList recentProjects(const QString &gatewayKey)
{
    if (gatewayKey.isEmpty())
        return {};
    return shell::kitSettings::value(recentKey(gatewayKey)).toStringList();
}

void rememberRecentProject(const QString &gatewayKey, const QString &project)
{
    if (gatewayKey.isEmpty() || project.isEmpty())
        return;
    QStringList names = shell::kitSettings::value(recentKey(gatewayKey)).toStringList();
    // Removing the name first moves a known project to the front instead of listing it twice:
    // opening C with [A, B, C] stored gives [C, A, B].
    names.removeAll(project);
    names.prepend(project);
    while (names.size() > kMaxRecentProjects)
        names.removeLast();
    shell::kitSettings::setValue(recentKey(gatewayKey), names);
}

void clearRecentProjects(const QString &gatewayKey)
{
    if (gatewayKey.isEmpty())
        return;
    shell::kitSettings::remove(recentKey(gatewayKey));
}

} // namespace ostrel::tessan

#include "app/RecentProjects.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QSettings>

#include <memory>

namespace ostrel::tessan {

namespace {
const QString kRecentGroup = QStringLiteral("recentProjects");
}

QStringList recentProjects(const QString &gatewayKey)
{
    if (gatewayKey.isEmpty())
        return {};
    std::unique_ptr<QSettings> settings(settingsStore());
    settings->beginGroup(kRecentGroup);
    return settings->value(gatewayKey).toStringList();
}

void rememberRecentProject(const QString &gatewayKey, const QString &project)
{
    if (gatewayKey.isEmpty() || project.isEmpty())
        return;
    std::unique_ptr<QSettings> settings(settingsStore());
    settings->beginGroup(kRecentGroup);
    QStringList names = settings->value(gatewayKey).toStringList();
    names.removeAll(project);
    names.prepend(project);
    while (names.size() > kMaxRecentProjects)
        names.removeLast();
    settings->setValue(gatewayKey, names);
}

void clearRecentProjects(const QString &gatewayKey)
{
    if (gatewayKey.isEmpty())
        return;
    std::unique_ptr<QSettings> settings(settingsStore());
    settings->beginGroup(kRecentGroup);
    settings->remove(gatewayKey);
}

} // namespace ostrel::tessan

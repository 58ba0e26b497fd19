#pragma once
// The recently opened projects, one list per gateway, most recent first.
#include <QString>
#include <QStringList>

namespace ostrel::tessan {

inline constexpr int kMaxRecentProjects = 8;

QStringList recentProjects(const QString &gatewayKey);
void rememberRecentProject(const QString &gatewayKey, const QString &project);
void clearRecentProjects(const QString &gatewayKey);

} // namespace ostrel::tessan

#pragma once
// The views a project shows from its parent, as names its own views may not take.
#include <QSet>
#include <QString>
#include <QVariantMap>

namespace ostrel::tessan {

// The names of the page model's "inheritedScreens". An own view of one of them takes the
// inherited view's place. Only the very name is taken: the gateway stores a project's own views
// alone, so an inherited "Main" leaves "main" free, and the set compares exactly.
QSet<QString> inheritedViewNames(const QVariantMap &model);

// The name of the view a new one called `name` would clash with: an own view's as stored (the
// gateway tells them apart ignoring case), else `name` itself when inherited; null when free.
QString viewNameHolder(const QVariantMap &model, const QString &name);

} // namespace ostrel::tessan

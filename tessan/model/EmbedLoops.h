#pragma once
// Views shown inside views: a view that shows itself, directly or through others, is drawn
// without end by the HMI, so no insert or edit may close such a loop.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace ostrel::tessan {

// The loop that showing view `embedded` inside view `into` would close, as the views passed
// through: {into, embedded, …, into}. Empty when `embedded` does not reach `into` (or is empty).
QStringList embedLoop(const QVariantMap &model, const QString &into, const QString &embedded);
// The same for components going into `into`: the loop of the first embedded view they hold
// (at any depth) that closes one.
QStringList embedLoopOf(const QVariantMap &model, const QVariantList &components, const QString &into);
// The status line that refuses it.
QString embedLoopMessage(const QStringList &loop);

} // namespace ostrel::tessan

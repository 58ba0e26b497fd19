#pragma once
// Views shown inside views: a view that shows itself, directly or through others, is drawn
// without end by the HMI, so no insert or edit may close such a loop.
#include <QSet>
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
// The loop that renaming own view `from` to `to` would close (it or another view embeds a
// missing view of the new name), as {to, …, to}; empty when none. A loop `from` was on already is
// the project's, which the Problems list shows, not the rename's.
QStringList embedLoopOfRename(const QVariantMap &model, const QString &from, const QString &to);
// The status line that refuses it.
QString embedLoopMessage(const QStringList &loop);

// A loop the project already holds through one of these views (the first of them on one, in
// their order), as {view, …, view}; empty when none of them shows itself.
QStringList embedLoopThrough(const QVariantMap &model, const QStringList &views);
// The views that lie on a loop (own and inherited).
QSet<QString> viewsOnLoops(const QVariantMap &model);
// Every loop of the project's own views, one per loop, each from its first view in project order.
QList<QStringList> embedLoopsIn(const QVariantMap &model);
// The id of the first embedded view (in tree order) in the own view `view` that shows `shown`.
QString embedShowing(const QVariantMap &model, const QString &view, const QString &shown);
// Says a stored loop: "\"Main\" shows itself (Main → Panel → Main): …".
QString embedLoopFoundMessage(const QStringList &loop);

} // namespace ostrel::tessan

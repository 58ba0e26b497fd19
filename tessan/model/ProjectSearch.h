/*
 * Declares searchProject, the entry point of the search, together with the steps it is built from.
 * These take the hit list by reference and append to it, so results of several calls gather in one
 * list in calling order.
 */
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Finds a piece of text anywhere in the open project's page model.
namespace ostrel::tessan {

struct SearchHit {
    // One of "screen", "component", "binding", "action", "query" or "script".
    QString kind;
    // Empty for queries and scripts, and also for a hit on a screen's own name, which is put in
    // name instead.
    QString screenName;
    QString componentId;
    QString name;
    // The place of the match, a colon and the value, shortened if long.
    QString label;
    bool operator==(const SearchHit &) const = default;
};

QList<SearchHit> searchProject(const QVariantMap &project, const QString &text);
void searchComponentText(const QVariantMap &component, const QString &screenName, const QString &needle,
                         QList<SearchHit> &hits);
void searchActionText(const QVariantList &actions, const QString &prefix, const QString &needle,
                      const QString &screenName, const QString &componentId, const QString &displayName,
                      QList<SearchHit> &hits);
void searchPropValues(const QVariant &value, const QString &path, const QString &needle, const QString &screenName,
                      const QString &componentId, const QString &displayName, QList<SearchHit> &hits);
void addSearchHit(QList<SearchHit> &hits, const QString &value, const QString &needle, const QString &kind,
                  const QString &screenName, const QString &componentId, const QString &name,
                  const QString &location);
QString componentDisplayName(const QVariantMap &component);

} // namespace ostrel::tessan

#pragma once

#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QVariantMap>

// Screens and components as JSON-shaped variant maps, and the stateless
// operations the clipboard, imports, search and canvas handlers share.
namespace ostrel::tessan {

QString componentName(const QVariantMap &component);
QString componentNameForType(const QString &type);
void collectComponentNames(const QVariantMap &component, QSet<QString> &names, const QSet<QString> &skipIds = {});
bool ensureUniqueComponentNames(QVariantMap &component, QSet<QString> &namesInUse);
bool makeChildNamesUnique(QVariantMap &container, const QSet<QString> &skipIds = {});
void assignFreshIds(QVariantMap &component);
QVariantMap findComponentById(const QVariantMap &tree, const QString &id);
bool removeComponentById(QVariantMap &container, const QString &id);
// Why a JSON value is not one component object (with a string "type" and valid children), or empty.
QString componentJsonProblem(const QJsonValue &value);

} // namespace ostrel::tessan

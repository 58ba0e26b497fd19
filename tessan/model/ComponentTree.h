#pragma once

#include <QHash>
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
// Renames the component and its subtree where a name is in use ("Motor" → "Motor_1"), adding
// every name it keeps to the set. Calls that share a set share nextSuffix too, so that each
// search goes on from where the last one for that name ended.
bool ensureUniqueComponentNames(QVariantMap &component, QSet<QString> &namesInUse,
                                QHash<QString, int> *nextSuffix = nullptr);
bool makeChildNamesUnique(QVariantMap &container, const QSet<QString> &skipIds = {});
void assignFreshIds(QVariantMap &component);
QVariantMap findComponentById(const QVariantMap &tree, const QString &id);
bool removeComponentById(QVariantMap &container, const QString &id);
// Why a JSON value is not one component object (with a string "type", numbers for its geometry,
// objects for props, bindings and events, and valid children), or empty.
QString componentJsonProblem(const QJsonValue &value);

// What Paste JSON takes from the clipboard: the gateway saves a whole project of at most 20 MiB,
// nested at most 128 deep, and a pasted component sits six levels down in it.
inline constexpr qsizetype kPasteJsonCharLimit = 4 * 1024 * 1024;
inline constexpr int kPasteJsonDepthLimit = 64;
// Every paste lands in a view's root, so the component's own object is level six of the save.
static_assert(5 + kPasteJsonDepthLimit <= 128, "a pasted component must fit the gateway's nesting bound");
// Whether arrays and objects nest deeper than limit levels (a flat object is one level).
bool jsonNestsDeeperThan(const QJsonValue &value, int limit);
// How deep a view may nest, its own object counted: a view is the third level of the project
// the gateway saves, and the gateway takes at most 128.
inline constexpr int kScreenDepthLimit = 126;

} // namespace ostrel::tessan

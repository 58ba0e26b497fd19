#pragma once
// The places of a project that refer to a screen by name or to a tag by path,
// and their rewriting. Each rename block returns how many fields matched and
// sets them to the new name; with the same old and new name it only counts.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace ostrel::tessan {

// "dockTop", "dockBottom", "dockLeft", "dockRight", in that order.
const QStringList &dockSlotKeys();

int renameEmbeddedViews(QJsonObject &component, const QString &oldName, const QString &newName);
int renameEmbeddedViewsInScreens(QJsonArray &screens, const QString &oldName, const QString &newName);
int renamePageViewRefs(QJsonArray &pages, const QString &oldName, const QString &newName);
int replaceSlotView(QJsonObject &object, const QString &slotKey, const QString &oldName, const QString &newName);
int renameLibraryViewItems(QJsonArray &items, const QString &oldName, const QString &newName);

// Replaces each whole occurrence of the path, its provider in any letter case as the gateway
// reads it: not inside a longer name, and in prefix mode also where "/" follows it. Returns
// the number replaced.
int replaceTagPathInText(QString &text, const QString &oldPath, const QString &newPath, bool prefixMode);
// Rebuilds texts at any depth; returns the value unchanged when nothing inside changed.
// With leaveEmbeddedViews an embed's props.viewName, which names a view, is left as it is.
QJsonValue rewriteTagPathsInValue(const QJsonValue &value, const QString &oldPath, const QString &newPath,
                                  bool prefixMode, int &counter, bool leaveEmbeddedViews = false);
// Appends {componentId, componentType, property, currentPath} for each text naming the path.
void collectTagBindings(const QJsonValue &value, const QString &tagPath, bool prefixMode, const QString &componentId,
                        const QString &componentType, const QString &propertyPath, QVariantList &results,
                        bool leaveEmbeddedViews = false);

} // namespace ostrel::tessan

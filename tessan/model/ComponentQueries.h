#pragma once

#include <QVariantList>
#include <QVariantMap>

// Queries on the page model and the inspector's write-back into a view's tree.
// Views are looked up by exact name; the first of two namesakes wins.
namespace ostrel::tessan {

// The component of that id in the first view of that name, with "screenName" set; empty when absent.
QVariantMap componentInView(const QVariantMap &pageModel, const QString &componentId, const QString &viewName);
// The project's copies of several components at once, each from the view its "screenName" names
// (with "screenName" set), in the given order; an empty map where one is absent. Each view is
// walked once, so a selection of hundreds costs one pass, not one per component.
QList<QVariantMap> componentsInViews(const QVariantMap &pageModel, const QVariantList &components);
// The container whose direct child has the id (children compared before descending); empty when none.
QVariantMap findParentComponent(const QVariantMap &container, const QString &componentId);
// Pre-order list of every component with a non-empty string "id", the root included.
QVariantList collectScreenComponents(const QVariantMap &root);
// Replaces the component of that id anywhere in the tree, the root included; false when absent.
bool replaceComponentById(QVariantMap &root, const QString &id, const QVariantMap &component);

// The inspector's finished edit of one component, or of several: each replaces its namesake by
// id (a container before what it holds, so an edited child listed with its container keeps its
// edit; an id listed twice is written once), then each written subtree gets names no other
// component of the view has ("%1_%2"), in list order. The keys the window and the canvas add
// to copies ("screenName", "isRoot", "parentType", "tagValues") never reach the tree. False
// when no id was found.
bool writeBackComponent(QVariantMap &root, QVariantMap component);
bool writeBackComponents(QVariantMap &root, const QVariantList &components);

// The root properties a view without any gets: its size (800 below 1), drops, loading, input.
QVariantMap defaultRootProperties(const QVariantMap &root);

} // namespace ostrel::tessan

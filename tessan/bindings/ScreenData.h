#pragma once
// What the binding editor reads of the screen it was opened with: components
// found by id or name, their properties, and the id and name forms of a
// component property path.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace ostrel::tessan {

// Every component of the screen's tree, depth first, a component before its children and without
// them: what the pickers list. A screen past this many is listed only so far, and `cut` (when
// given) says so, for the picker to tell the user.
inline constexpr qsizetype kMaxListedComponents = 5000;
QVariantList componentsInTreeOrder(const QVariantList &tree, bool *cut = nullptr);
// Depth first, a component before its children: the first whose id or (non-empty) name is the key.
QVariantMap findComponentByIdOrName(const QVariantList &components, const QString &key);
bool componentHasProperty(const QVariantMap &component, const QVariantMap &schemas, const QString &key);
// view.<id>.props.… shown as view.<name>.props.… (the first component is "Root" without a name).
QString prettifyComponentPath(const QVariantList &components, const QString &path);
// The other way: a component named in the path is replaced by its id.
QString resolveToIdPath(const QVariantList &components, const QString &path);

// What a property path stands for in the screen data.
struct ResolvedProperty {
    bool resolved = false;
    QVariant value;     // invalid when the path names a property without a value
    QString boundTag;   // the path of the enabled, direct tag binding that feeds it
};
struct ScreenScopes {
    QVariantMap sessionCustom;
    QVariantMap screenCustom;
    QVariantMap screenParams;
    QVariantList components;
    QVariantMap schemas;
};
ResolvedProperty resolvePropertyPath(const ScreenScopes &screen, const QString &idPath);
// A value of the screen for a component reference of an expression ({view.params.X}, {Name.prop.sub}).
QVariant componentReferenceValue(const ScreenScopes &screen, const QString &reference);

} // namespace ostrel::tessan

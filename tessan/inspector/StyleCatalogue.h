#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// The style properties the designer knows for a component's "style" map, the
// style a component shows when it sets nothing, and the style groups some
// component types keep in their props.
namespace ostrel::tessan::inspector {

enum class StylePropertyKind : int { Text = 0, Number, Length, Choice, Color, Box, Radius };

struct StylePropertySpec {
    QString key;
    QString label;
    QString group;
    QVariant defaultValue; // always a text, empty where there is none
    StylePropertyKind kind = StylePropertyKind::Text;
    QStringList options;
    QStringList units;
};

// 31 entries in seven groups, in the order the style editors list them.
const QList<StylePropertySpec> &styleProperties();
const StylePropertySpec *findStyleProperty(const QString &key);

QVariantMap defaultStyleFor(const QVariantMap &component, bool isRoot);
// The type's default, else the catalogue's, else invalid.
QVariant defaultStyleValue(const QVariantMap &component, bool isRoot, const QString &key);
// Trimmed texts compared; an empty value never differs.
bool differsFromStyleDefault(const QVariantMap &component, bool isRoot, const QString &key, const QVariant &value);

struct StyleGroupSpec {
    QString key;
    QString label;
    QList<QPair<QString, QString>> states; // state key, state label
};

// The style groups of a component type; empty for a type without any.
const QList<StyleGroupSpec> &componentStyleGroups(const QString &type);

} // namespace ostrel::tessan::inspector

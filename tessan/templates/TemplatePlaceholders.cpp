#include "templates/TemplatePlaceholders.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace ostrel::tessan::palettetemplate {

namespace {

void collectPlaceholderNames(const QJsonValue &value, QStringList &names)
{
    if (value.isString()) {
        const QString name = parsePlaceholder(value.toString()).name;
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectPlaceholderNames(element, names);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collectPlaceholderNames(it.value(), names);
    }
}

} // namespace

PlaceholderRef parsePlaceholder(const QString &text)
{
    static const QRegularExpression reference(QStringLiteral("^\\{\\{([A-Za-z][A-Za-z0-9_]*)\\}\\}(/[^{}]*)?$"));
    const QRegularExpressionMatch match = reference.match(text);
    if (!match.hasMatch())
        return {};
    return {match.captured(1), match.captured(2)};
}

QStringList placeholderNames(const QJsonValue &value)
{
    QStringList names;
    collectPlaceholderNames(value, names);
    return names;
}

} // namespace ostrel::tessan::palettetemplate

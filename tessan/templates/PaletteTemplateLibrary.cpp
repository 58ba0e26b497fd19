#include "templates/PaletteTemplateLibrary.h"

#include "templates/TemplatePlaceholders.h"

#include <QJsonValue>

namespace ostrel::tessan::palettetemplate {

bool Entry::operator==(const Entry &other) const
{
    return id == other.id && name == other.name && description == other.description && category == other.category
           && kind == other.kind && placeholders == other.placeholders && thumbnailPng == other.thumbnailPng
           && components == other.components;
}

QString sourceKey(Source source)
{
    switch (source) {
    case Source::Shipped:
        return QStringLiteral("ostrel");
    case Source::Company:
        return QStringLiteral("company");
    case Source::Project:
        return QStringLiteral("project");
    }
    return {};
}

QString sourceLabel(Source source)
{
    switch (source) {
    case Source::Shipped:
        return QStringLiteral("Ostrel");
    case Source::Company:
        return QStringLiteral("Company");
    case Source::Project:
        return QStringLiteral("This project");
    }
    return {};
}

Entry fromListJson(const QJsonObject &item)
{
    Entry entry;
    entry.id = item.value(QStringLiteral("id")).toString();
    const QJsonValue name = item.value(QStringLiteral("name"));
    entry.name = name.isString() ? name.toString() : entry.id;
    entry.description = item.value(QStringLiteral("description")).toString();
    entry.category = item.value(QStringLiteral("category")).toString();
    const QJsonValue kind = item.value(QStringLiteral("kind"));
    entry.kind = kind.isString() ? kind.toString() : QStringLiteral("component");
    const QString source = item.value(QStringLiteral("source")).toString();
    entry.source = source == QLatin1String("company")   ? Source::Company
                   : source == QLatin1String("project") ? Source::Project
                                                        : Source::Shipped;
    entry.hasThumbnail = item.value(QStringLiteral("hasThumbnail")).toBool(false);
    for (const QJsonValue &placeholder : item.value(QStringLiteral("placeholders")).toArray())
        entry.placeholders << placeholder.toString();
    return entry;
}

Entry fromLibraryItem(const QJsonObject &item)
{
    Entry entry;
    const QString id = item.value(QStringLiteral("id")).toString();
    const QString name = item.value(QStringLiteral("name")).toString();
    if (id.isEmpty() || name.isEmpty())
        return entry;
    entry.id = id;
    entry.name = name;
    entry.source = Source::Project;
    entry.description = item.value(QStringLiteral("description")).toString();
    entry.category = item.value(QStringLiteral("category")).toString();
    entry.kind = item.value(QStringLiteral("kind")).toString() == QLatin1String("view") ? QStringLiteral("view")
                                                                                        : QStringLiteral("component");
    entry.components = item.value(QStringLiteral("components")).toArray();
    if (item.contains(QStringLiteral("placeholders"))) {
        for (const QJsonValue &placeholder : item.value(QStringLiteral("placeholders")).toArray())
            entry.placeholders << placeholder.toString();
    } else {
        entry.placeholders = placeholderNames(entry.components);
    }
    entry.thumbnailPng = QByteArray::fromBase64(item.value(QStringLiteral("thumbnailPng")).toString().toLatin1());
    entry.hasThumbnail = !entry.thumbnailPng.isEmpty();
    return entry;
}

QString displayCategory(const Entry &entry)
{
    const QString category = entry.category.trimmed();
    if (!category.isEmpty())
        return category;
    return entry.kind == QLatin1String("screen") ? QStringLiteral("Screens") : QStringLiteral("General");
}

bool lessThan(const Entry &a, const Entry &b)
{
    if (a.source != b.source)
        return qint32(a.source) < qint32(b.source);
    const int categories = QString::compare(displayCategory(a), displayCategory(b), Qt::CaseInsensitive);
    if (categories != 0)
        return categories < 0;
    return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
}

bool matchesFilter(const Entry &entry, const QString &filter)
{
    const QStringList words = filter.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    const QString text = entry.name + QLatin1Char('\n') + displayCategory(entry) + QLatin1Char('\n') + entry.description
                         + QLatin1Char('\n') + entry.kind;
    for (const QString &word : words)
        if (!text.contains(word, Qt::CaseInsensitive))
            return false;
    return true;
}

QJsonArray templateComponents(const QJsonObject &document)
{
    const QJsonArray screens = document.value(QStringLiteral("screens")).toArray();
    if (screens.size() != 1)
        return {};
    return screens.at(0).toObject().value(QStringLiteral("root")).toObject().value(QStringLiteral("children")).toArray();
}

QJsonObject templateReference(const Entry &entry)
{
    return {{QStringLiteral("id"), entry.id}, {QStringLiteral("name"), entry.name}, {QStringLiteral("source"), sourceKey(entry.source)}};
}

QJsonArray stampCreatedFromTemplate(const QJsonArray &components, const QJsonObject &reference)
{
    QJsonArray out;
    for (const QJsonValue &value : components) {
        QJsonObject component = value.toObject();
        QJsonObject props = component.value(QStringLiteral("props")).toObject();
        QJsonObject meta = props.value(QStringLiteral("meta")).toObject();
        meta.insert(QStringLiteral("createdFromTemplate"), reference);
        props.insert(QStringLiteral("meta"), meta);
        component.insert(QStringLiteral("props"), props);
        out.append(component);
    }
    return out;
}

QRect componentBounds(const QJsonArray &components)
{
    QRect bounds;
    bool first = true;
    for (const QJsonValue &value : components) {
        const QJsonObject component = value.toObject();
        const auto number = [&component](const char *key) {
            const QJsonValue v = component.value(QLatin1String(key));
            return v.isDouble() ? qRound(v.toDouble()) : 0;
        };
        const QRect rect(number("x"), number("y"), number("width"), number("height"));
        bounds = first ? rect : bounds.united(rect);
        first = false;
    }
    return bounds;
}

} // namespace ostrel::tessan::palettetemplate

#include "model/NamedQuery.h"

#include "model/JsonFields.h"

#include <QJsonArray>

namespace ostrel::tessan {

namespace {

QJsonObject plainNamedQuery(const NamedQuery &query)
{
    QJsonArray parameters;
    for (const NamedQueryParam &p : query.parameters)
        parameters.append(QJsonObject{{QStringLiteral("name"), p.name},
                                      {QStringLiteral("type"), p.type},
                                      {QStringLiteral("defaultValue"), p.defaultValue}});
    return QJsonObject{{QStringLiteral("name"), query.name},         {QStringLiteral("description"), query.description},
                       {QStringLiteral("database"), query.database}, {QStringLiteral("queryType"), query.queryType},
                       {QStringLiteral("sql"), query.sql},           {QStringLiteral("parameters"), parameters}};
}

} // namespace

NamedQueryParam namedQueryParamFromJson(const QJsonObject &object)
{
    return {textField(object, "name"), textField(object, "type", QStringLiteral("string")),
            textField(object, "defaultValue")};
}

NamedQuery namedQueryFromJson(const QJsonObject &object)
{
    NamedQuery query;
    query.name = textField(object, "name");
    query.description = textField(object, "description");
    query.database = textField(object, "database", QStringLiteral("default"));
    query.queryType = textField(object, "queryType", QStringLiteral("select"));
    query.sql = textField(object, "sql");
    for (const QJsonValue &element : object.value(QStringLiteral("parameters")).toArray())
        query.parameters << namedQueryParamFromJson(element.toObject());
    query.source = {object, plainNamedQuery(query)};
    return query;
}

QJsonObject namedQueryToJson(const NamedQuery &query)
{
    // Members the designer's form writes always; the rest of the stored object as it was.
    QJsonObject out = overlayJson(query.source, plainNamedQuery(query));
    const QJsonObject plain = plainNamedQuery(query);
    for (auto it = plain.begin(); it != plain.end(); ++it)
        if (!out.contains(it.key()))
            out.insert(it.key(), it.value());
    return out;
}

} // namespace ostrel::tessan

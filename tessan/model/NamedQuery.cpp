#include "model/NamedQuery.h"

#include "model/JsonFields.h"

#include <QJsonArray>

namespace ostrel::tessan {

namespace {

QJsonObject plainNamedQuery(const NamedQuery &query)
{
    QJsonArray parameters;
    for (const NamedQueryParameter &p : query.parameters)
        parameters.append(QJsonObject{{QStringLiteral("name"), p.name},
                                      {QStringLiteral("type"), p.type},
                                      {QStringLiteral("defaultValue"), p.defaultValue}});
    return QJsonObject{{QStringLiteral("name"), query.name},         {QStringLiteral("description"), query.description},
                       {QStringLiteral("database"), query.database}, {QStringLiteral("queryType"), query.queryType},
                       {QStringLiteral("sql"), query.sql},           {QStringLiteral("parameters"), parameters}};
}

} // namespace

const QStringList &namedQueryParameterTypes()
{
    static const QStringList types{QStringLiteral("string"), QStringLiteral("integer"), QStringLiteral("float"),
                                   QStringLiteral("boolean"), QStringLiteral("date")};
    return types;
}

NamedQueryParameter namedQueryParameterFromJson(const QJsonObject &object)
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
        query.parameters << namedQueryParameterFromJson(element.toObject());
    query.source = {object, plainNamedQuery(query)};
    return query;
}

QJsonObject namedQueryToJson(const NamedQuery &query)
{
    // The designer's own members always in its form, even where the stored value read as
    // this one (a number where text belongs); the rest of the stored object as it was.
    QJsonObject out = query.source.raw;
    const QJsonObject plain = plainNamedQuery(query);
    for (auto it = plain.begin(); it != plain.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QList<NamedQuery> namedQueriesFromJson(const QJsonArray &array)
{
    QList<NamedQuery> queries;
    for (const QJsonValue &entry : array)
        queries << namedQueryFromJson(entry.toObject());
    return queries;
}

QJsonArray namedQueriesToJson(const QList<NamedQuery> &queries)
{
    QJsonArray array;
    for (const NamedQuery &query : queries)
        array.append(namedQueryToJson(query));
    return array;
}

} // namespace ostrel::tessan

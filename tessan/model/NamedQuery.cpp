/*
 * Converts named queries between their stored JSON and the struct the designer edits. Reading
 * keeps the stored object inside the query, and writing lays the designer's own members over it,
 * so members the designer does not know survive a round trip. Both directions use the same plain
 * form, which also looks up each parameter's stored object.
 */
#include "model/NamedQuery.h"

#include "model/JsonFields.h"

#include <QJsonArray>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// The stored parameter of that name, the one at the same place first (names may repeat), so that
// its members the designer does not know go back with it.
QJsonObject storedParameter(const QJsonObject &raw, qsizetype index, const QString &name)
{
    const QJsonArray stored = raw.value(QStringLiteral("parameters")).toArray();
    const auto named = [&name](const QJsonValue &element) {
        return element.toObject().value(QStringLiteral("name")) == QJsonValue(name);
    };
    // Position alone is not enough once parameters move. With a and b stored and a deleted, b is
    // now at index 0, where a is stored, so the search below finds b at index 1.
    if (index < stored.size() && named(stored.at(index)))
        return stored.at(index).toObject();
    const auto found = std::find_if(stored.begin(), stored.end(), named);
    return found == stored.end() ? QJsonObject() : (*found).toObject();
}

QJsonObject plainNamedQuery(const NamedQuery &query)
{
    QJsonArray parameters;
    for (qsizetype i = 0; i < query.parameters.size(); ++i) {
        const NamedQueryParameter &p = query.parameters.at(i);
        // Starts from the stored object and then overwrites the three known members. A parameter
        // with no stored match starts empty.
        QJsonObject parameter = storedParameter(query.source.raw, i, p.name);
        parameter.insert(QStringLiteral("name"), p.name);
        parameter.insert(QStringLiteral("type"), p.type);
        parameter.insert(QStringLiteral("defaultValue"), p.defaultValue);
        parameters.append(parameter);
    }
    return QJsonObject{{QStringLiteral("name"), query.name},         {QStringLiteral("description"), query.description},
                       {QStringLiteral("database"), query.database}, {QStringLiteral("queryType"), query.queryType},
                       {QStringLiteral("sql"), query.sql},           {QStringLiteral("parameters"), parameters}};
}

} // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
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
    // A missing value and one that is not text both give the fallback; an empty text is kept as it
    // is.
    query.database = textField(object, "database", QStringLiteral("default"));
    query.queryType = textField(object, "queryType", QStringLiteral("select"));
    query.sql = textField(object, "sql");
    for (const QJsonValue &element : object.value(QStringLiteral("parameters")).toArray())
        query.parameters << namedQueryParameterFromJson(element.toObject());
    // Must be set before the next line, because the plain form takes the parameters' unknown
    // members from it.
    query.source.raw = object;
    query.source.asRead = plainNamedQuery(query);
    return query;
}

QJsonObject namedQueryToJson(const NamedQuery &query)
{
    // The designer's own members always in its form, even where the stored value read as
    // this one (a number where text belongs); the rest of the stored object as it was.
    QJsonObject out = query.source.raw;
    const QJsonObject plain = plainNamedQuery(query);
    // Each insert replaces the stored member of that name. A query that was not read from JSON has
    // an empty stored object and comes out with just these members.
    for (auto it = plain.begin(); it != plain.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QList<NamedQuery> namedQueriesFromJson(const QJsonArray &array)
{
    QList<NamedQuery> queries;
    // An element that is not an object becomes a query with default values, so the list keeps its
    // length and order.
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

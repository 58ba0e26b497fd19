#pragma once

#include "model/JsonOverlay.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One entry of the project's "namedQueries" list, shared by the window, the
// named-query editor and the report editor. A record read from JSON keeps the
// object it came from, so members the designer does not know go back unchanged.
namespace ostrel::tessan {

struct NamedQueryParameter {
    QString name;
    QString type = QStringLiteral("string");
    QString defaultValue;
};

// What a parameter's type may be; the first is the fallback for any other.
const QStringList &namedQueryParameterTypes();

struct NamedQuery {
    QString name;
    QString description;
    QString database = QStringLiteral("default");
    QString queryType = QStringLiteral("select");
    QString sql;
    QList<NamedQueryParameter> parameters;
    JsonSource source;
};

// A missing or non-string member reads as its default; a parameter without "type" is a "string".
NamedQueryParameter namedQueryParameterFromJson(const QJsonObject &object);
NamedQuery namedQueryFromJson(const QJsonObject &object);
// The six members always, as strings (each parameter's three as strings); the stored
// object's other members, and those of each stored parameter (found by its name), go back unchanged.
QJsonObject namedQueryToJson(const NamedQuery &query);
// A whole "namedQueries" list, each entry as above.
QList<NamedQuery> namedQueriesFromJson(const QJsonArray &array);
QJsonArray namedQueriesToJson(const QList<NamedQuery> &queries);

} // namespace ostrel::tessan

#pragma once

#include "model/JsonOverlay.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// One entry of the project's "namedQueries" list, shared by the window, the
// named-query editor and the report editor. A record read from JSON keeps the
// object it came from, so members the designer does not know go back unchanged.
namespace ostrel::tessan {

struct NamedQueryParam {
    QString name;
    QString type;
    QString defaultValue;
};

struct NamedQuery {
    QString name;
    QString description;
    QString database = QStringLiteral("default");
    QString queryType = QStringLiteral("select");
    QString sql;
    QList<NamedQueryParam> parameters;
    JsonSource source;
};

// A missing or non-string member reads as its default; a parameter without "type" is a "string".
NamedQueryParam namedQueryParamFromJson(const QJsonObject &object);
NamedQuery namedQueryFromJson(const QJsonObject &object);
// Every member is written, also when empty.
QJsonObject namedQueryToJson(const NamedQuery &query);

} // namespace ostrel::tessan

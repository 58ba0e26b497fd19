/*
 * Converts a user-written tool between JSON and the editor's fields. Reading starts from the
 * struct's defaults and overwrites what the JSON fills; writing leaves out "valid" and "problem",
 * which are read but not sent back.
 */
#include "model/UserToolDef.h"

#include "model/JsonFields.h"

#include <QJsonDocument>

namespace ostrel::tessan::ondira::usertools {

UserToolDef UserToolDef::fromJson(const QJsonObject &object)
{
    UserToolDef tool;
    tool.name = textField(object, "name");
    tool.description = textField(object, "description");
    tool.toolClass = textField(object, "class", tool.toolClass);
    const QJsonValue enabled = object.value(QStringLiteral("enabled"));
    if (enabled.isBool())
        tool.enabled = enabled.toBool();
    // Three cases: an object becomes compact text, a missing key becomes "{}", and a value of
    // another type, such as null, leaves the struct's own default schema.
    const QJsonValue schema = object.value(QStringLiteral("inputSchema"));
    if (schema.isObject())
        tool.inputSchema = QString::fromUtf8(QJsonDocument(schema.toObject()).toJson(QJsonDocument::Compact));
    else if (schema.isUndefined())
        tool.inputSchema = QStringLiteral("{}");
    // toInt falls back to the current value for a number that is not whole: 2500.5 leaves
    // timeoutMs at 5000.
    for (const auto &[key, field] : {std::pair{"timeoutMs", &tool.timeoutMs}, std::pair{"maxResultBytes", &tool.maxResultBytes}}) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (value.isDouble())
            *field = value.toInt(*field);
    }
    tool.source = textField(object, "source", tool.source);
    const QJsonValue valid = object.value(QStringLiteral("valid"));
    if (valid.isBool())
        tool.valid = valid.toBool();
    tool.problem = textField(object, "problem");
    return tool;
}

QJsonObject UserToolDef::toJson() const
{
    // Text that does not parse to an object is sent as a plain string, so what was typed still
    // reaches the receiver.
    const QJsonDocument schema = QJsonDocument::fromJson(inputSchema.toUtf8());
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("description"), description},
                       {QStringLiteral("class"), toolClass},
                       {QStringLiteral("enabled"), enabled},
                       {QStringLiteral("inputSchema"), schema.isObject() ? QJsonValue(schema.object()) : QJsonValue(inputSchema)},
                       {QStringLiteral("timeoutMs"), timeoutMs},
                       {QStringLiteral("maxResultBytes"), maxResultBytes},
                       {QStringLiteral("source"), source}};
}

} // namespace ostrel::tessan::ondira::usertools

/*
 * Fills placeholders in template JSON and builds the document that stores a project as a template.
 * Substitution walks a copy of the value recursively, replaces strings that are wholly a
 * reference, and gathers the names left without a value. The project document is assembled from
 * the page model, leaving out optional parts that are empty so that they do not appear as blank
 * members.
 */
#include "model/TemplateDocuments.h"

#include "model/PageModelEntries.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace ostrel::tessan {

namespace {

void substituteInto(QJsonValue &value, const QMap<QString, QString> &values, QStringList &missing)
{
    if (value.isString()) {
        const PlaceholderRef ref = parsePlaceholder(value.toString());
        if (ref.name.isEmpty())
            return;
        // A value of blanks only trims to nothing and counts as missing.
        const QString given = values.value(ref.name).trimmed();
        if (given.isEmpty()) {
            if (!missing.contains(ref.name))
                missing << ref.name;
            return;
        }
        // With " L4 " given for "line", "{{line}}/Motor1/Speed" becomes "L4/Motor1/Speed". The
        // result is not parsed again, so a value that itself looks like a reference stays as
        // given.
        value = given + ref.rest;
    } else if (value.isObject()) {
        QJsonObject object = value.toObject();
        // Only member values are visited; a placeholder used as a key is left alone. The member is
        // edited as a copy and must be assigned back to take effect.
        for (auto it = object.begin(); it != object.end(); ++it) {
            QJsonValue member = it.value();
            substituteInto(member, values, missing);
            it.value() = member;
        }
        value = object;
    } else if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            QJsonValue element = array.at(i);
            substituteInto(element, values, missing);
            array.replace(i, element);
        }
        value = array;
    }
}

bool isEmptyValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return value.toMap().isEmpty();
    case QMetaType::QVariantList:
        return value.toList().isEmpty();
    case QMetaType::QString:
        return value.toString().isEmpty();
    default:
        // Numbers and booleans are never empty, so 0 and false are kept.
        return false;
    }
}

} // namespace

PlaceholderRef parsePlaceholder(const QString &text)
{
    // The whole text, to its very end, on one line: "$" would also take a line break after it.
    static const QRegularExpression reference(
        QRegularExpression::anchoredPattern(QStringLiteral("\\{\\{([A-Za-z][A-Za-z0-9_]*)\\}\\}(/[^{}\\n]*)?")));
    // "Pump {{line}}" does not match because of the text before the braces, nor does "{{1st}}",
    // whose name starts with a digit.
    const QRegularExpressionMatch match = reference.match(text);
    if (!match.hasMatch())
        return {};
    return {match.captured(1), match.captured(2)};
}

QJsonValue substitutePlaceholders(const QJsonValue &value, const QMap<QString, QString> &values, QStringList &missing)
{
    QJsonValue out = value;
    substituteInto(out, values, missing);
    return out;
}

QJsonObject projectTemplateDocument(const QVariantMap &pageModel, const QString &name, const QString &description,
                                    const QStringList &layouts, const QByteArray &thumbnailPng)
{
    // "screens" is written even when the model has none, as an empty array.
    QJsonObject document{{QStringLiteral("name"), name.trimmed()},
                         {QStringLiteral("screens"), pageModelJson(QVariant(pageModel.value(QStringLiteral("screens")).toList())).toArray()}};
    if (!description.trimmed().isEmpty())
        document.insert(QStringLiteral("description"), description.trimmed());
    // This member changes its name on the way, from "pages" to "pageConfigs"; the three below keep
    // theirs.
    const QVariant pages = pageModel.value(QStringLiteral("pages"));
    if (!isEmptyValue(pages))
        document.insert(QStringLiteral("pageConfigs"), pageModelJson(pages));
    for (const char *key : {"sharedPageSettings", "styleClasses", "designLanguage"}) {
        const QVariant value = pageModel.value(QLatin1StringView(key));
        if (!isEmptyValue(value))
            document.insert(QLatin1StringView(key), pageModelJson(value));
    }
    // Layouts keep the caller's order without unknown or repeated ones: "phone", "tablet", "phone"
    // gives just "phone". If nothing remains, "desktop" stands in, so the list is never empty.
    QJsonArray kept;
    for (const QString &layout : layouts)
        if ((layout == QLatin1String("desktop") || layout == QLatin1String("oculan") || layout == QLatin1String("phone"))
            && !kept.contains(layout))
            kept.append(layout);
    if (kept.isEmpty())
        kept.append(QStringLiteral("desktop"));
    document.insert(QStringLiteral("template"), QJsonObject{{QStringLiteral("layouts"), kept}});
    // JSON has no binary type, so the image bytes travel as Base64 text.
    if (!thumbnailPng.isEmpty())
        document.insert(QStringLiteral("thumbnailPng"), QString::fromLatin1(thumbnailPng.toBase64()));
    return document;
}

} // namespace ostrel::tessan

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The documents of the gateway's template store: a screen template's view with
// its placeholders filled in, and a project saved as a template.
namespace ostrel::tessan {

// A placeholder reference: a text that is exactly "{{Name}}", optionally followed by a
// "/rest" without braces or line breaks ("{{line}}/Motor1/Speed").
struct PlaceholderRef {
    QString name; // empty when the text is no reference
    QString rest; // "/…" or empty
};

PlaceholderRef parsePlaceholder(const QString &text);

// Strings that are placeholder references take the trimmed value given for their name, then
// the rest; a missing or empty value leaves the string and names it once in `missing`
// (depth first, keys in order).
QJsonValue substitutePlaceholders(const QJsonValue &value, const QMap<QString, QString> &values, QStringList &missing);

// The page model as a project template: name, description, screens, pages, shared settings,
// style classes, design language, target layouts and an optional thumbnail.
QJsonObject projectTemplateDocument(const QVariantMap &pageModel, const QString &name, const QString &description,
                                    const QStringList &layouts, const QByteArray &thumbnailPng);

} // namespace ostrel::tessan

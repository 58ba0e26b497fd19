#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

// Placeholders in template content: "{{name}}" standing for a tag or folder,
// optionally followed by a path below it ("{{line}}/Motor1/Speed").
namespace ostrel::tessan::palettetemplate {

struct PlaceholderRef {
    QString name; // empty when the text is no reference
    QString rest; // "/…" or empty
};

PlaceholderRef parsePlaceholder(const QString &text);
// The names referenced anywhere in the value, in order of first appearance.
QStringList placeholderNames(const QJsonValue &value);

} // namespace ostrel::tessan::palettetemplate

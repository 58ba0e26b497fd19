#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <utility>

// The editor of property keys that no component schema describes: a fixed
// choice, a bounded number or a hinted text, one entry per key for every component.
namespace ostrel::tessan::inspector {

enum PropertyOptionKind : int { Text = 0, Number = 3, Choice = 5 };

struct PropertyOptionSpec {
    int kind = Text;
    QStringList options; // Choice: "value" or "Label|value"
    double min = 0;
    double max = 0;
    int decimals = 0;
    double step = 0;
    QString hint;
};

// 47 entries, keyed by the row's property path ("viewMode", "style.overflow", "meta.tooltip.location").
const QMap<QString, PropertyOptionSpec> &propertyOptionCatalogue();
// The entry of a row: its whole path, else its last segment; null when neither has one.
const PropertyOptionSpec *findPropertyOption(const QString &path);
// "Label|value" gives the two parts; any other text is both.
std::pair<QString, QString> splitChoice(const QString &choice);

} // namespace ostrel::tessan::inspector

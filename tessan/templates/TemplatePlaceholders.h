#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Placeholders in template content: "{{name}}" standing for a tag or folder,
// optionally followed by a path below it ("{{line}}/Motor1/Speed"); the reference
// itself is read by `parsePlaceholder` in the model.
namespace ostrel::tessan::palettetemplate {

// The names referenced anywhere in the value, in order of first appearance.
QStringList placeholderNames(const QJsonValue &value);

// One tag path found in a selection, with the placeholder name proposed for it.
struct TagSlot {
    QString path;
    int uses = 0;
    QString name;
    bool operator==(const TagSlot &) const = default;
};

// A folder holding two or more of the found paths, with the name proposed for it.
struct FolderGroup {
    QString folder;
    QStringList paths;
    QString name;
    bool operator==(const FolderGroup &) const = default;
};

// A copy in which each reference takes the trimmed path given for its name, followed by
// its rest; a name without a path stays and is listed once in `missing` when given.
QJsonValue fillPlaceholders(const QJsonValue &value, const QMap<QString, QString> &paths, QStringList *missing);
// A copy in which each reference becomes "{view.params.name}" followed by its rest.
QJsonValue toViewParams(const QJsonValue &value);
// The view a linked insert adds: references as view parameters, one empty parameter per
// placeholder, custom.fromTemplate the template reference.
QJsonObject makeLinkedView(const QString &viewName, const QJsonObject &reference, const QJsonObject &screen);
// The tag paths read or written in the value (tag bindings' "path", any "tagPath"), with
// proposed names that do not repeat.
QList<TagSlot> tagSlots(const QJsonValue &value);
// Folders that directly hold two or more of the slots' paths, in ascending order.
QList<FolderGroup> folderGroups(const QList<TagSlot> &slotList);
// The path's last segment, without the "[provider]" part.
QString tagLeafName(const QString &path);
// A name made of the text's ASCII letters and digits, words capitalised, at most 40
// characters before a number that keeps it apart from the taken names.
QString slotName(const QString &text, const QStringList &taken);
// A copy in which "path" and "tagPath" strings under a chosen folder or equal to a chosen
// path become references; the longest folder wins.
QJsonValue parameterize(const QJsonValue &value, const QMap<QString, QString> &pathNames,
                        const QMap<QString, QString> &folderNames);

} // namespace ostrel::tessan::palettetemplate

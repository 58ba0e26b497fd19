/*
 * Finds, proposes and rewrites placeholders in JSON template content, using recursive walks that
 * leave their input unchanged and keep no state between calls. To make a template, tagSlots
 * gathers the tag paths and names them, folderGroups groups those slots by parent folder, and
 * parameterize turns the chosen paths and folders into references. To use one, fillPlaceholders
 * puts real paths in for the references, while makeLinkedView goes through toViewParams to turn
 * them into view parameters.
 */
#include "templates/TemplatePlaceholders.h"

#include "model/TemplateDocuments.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <map>

namespace ostrel::tessan::palettetemplate {

namespace {

// `names` is both the result and the duplicate check, so the same list has to travel through the
// whole recursion. Only values are searched, not object keys.
void collectPlaceholderNames(const QJsonValue &value, QStringList &names)
{
    if (value.isString()) {
        const QString name = parsePlaceholder(value.toString()).name;
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectPlaceholderNames(element, names);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collectPlaceholderNames(it.value(), names);
    }
}

} // namespace

QStringList placeholderNames(const QJsonValue &value)
{
    QStringList names;
    collectPlaceholderNames(value, names);
    return names;
}

namespace {

// Depth first, keys in the object's order; every string goes through `map`.
QJsonValue mapStrings(const QJsonValue &value, const std::function<QJsonValue(const QString &)> &map)
{
    if (value.isString())
        return map(value.toString());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(mapStrings(element, map));
        return out;
    }
    if (value.isObject()) {
        // A copy is edited in place: keys stay as they are and only the values are replaced.
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = mapStrings(it.value(), map);
        return object;
    }
    return value;
}

// Counts one use of a path. Blank paths are skipped, and so are those with a brace, which already
// hold a reference or expression. Paths are compared exactly as written, and the name stays empty
// until tagSlots fills it.
void addSlot(QList<TagSlot> &slotList, const QString &path)
{
    if (path.trimmed().isEmpty() || path.contains(QLatin1Char('{')) || path.contains(QLatin1Char('}')))
        return;
    for (TagSlot &slot : slotList)
        if (slot.path == path) {
            ++slot.uses;
            return;
        }
    slotList.append(TagSlot{path, 1, QString()});
}

// Strings are judged from the object that holds them, so a bare string reached by the recursion
// adds nothing. A "path" counts only beside "type": "tag", a "tagPath" in any object.
void collectSlots(const QJsonValue &value, QList<TagSlot> &slotList)
{
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectSlots(element, slotList);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    const QJsonValue path = object.value(QStringLiteral("path"));
    if (object.value(QStringLiteral("type")).toString() == QLatin1String("tag") && path.isString())
        addSlot(slotList, path.toString());
    const QJsonValue tagPath = object.value(QStringLiteral("tagPath"));
    if (tagPath.isString())
        addSlot(slotList, tagPath.toString());
    for (auto it = object.begin(); it != object.end(); ++it)
        collectSlots(it.value(), slotList);
}

// `key` is the nearest enclosing object key. It is handed on through arrays, so strings in a list
// under "tagPath" are rewritten too. `folders` must come sorted longest first, because the first
// match wins.
QJsonValue parameterizeUnder(const QJsonValue &value, const QString &key,
                             const QList<std::pair<QString, QString>> &folders, const QMap<QString, QString> &pathNames)
{
    if (value.isString()) {
        if (key != QLatin1String("path") && key != QLatin1String("tagPath"))
            return value;
        const QString text = value.toString();
        // Folders are tried before single paths, so a path below a chosen folder becomes a folder
        // reference even if it has a name of its own.
        for (const auto &[folder, name] : folders) {
            if (text == folder)
                return QStringLiteral("{{%1}}").arg(name);
            // The added slash limits the match to whole segments: "[p]Line/M1" takes in
            // "[p]Line/M1/Speed", giving "{{M1}}/Speed" for the name M1, but not
            // "[p]Line/M10/Speed".
            if (text.startsWith(folder + QLatin1Char('/')))
                return QStringLiteral("{{%1}}").arg(name) + text.mid(folder.size());
        }
        const auto it = pathNames.constFind(text);
        return it != pathNames.cend() ? QJsonValue(QStringLiteral("{{%1}}").arg(it.value())) : value;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(parameterizeUnder(element, key, folders, pathNames));
        return out;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = parameterizeUnder(it.value(), it.key(), folders, pathNames);
        return object;
    }
    return value;
}

} // namespace

QJsonValue fillPlaceholders(const QJsonValue &value, const QMap<QString, QString> &paths, QStringList *missing)
{
    // Takes the unresolved names when the caller does not ask for them.
    QStringList unlisted;
    return substitutePlaceholders(value, paths, missing ? *missing : unlisted);
}

QJsonValue toViewParams(const QJsonValue &value)
{
    return mapStrings(value, [](const QString &text) -> QJsonValue {
        const PlaceholderRef ref = parsePlaceholder(text);
        // "{{line}}/Motor1/Speed" becomes "{view.params.line}/Motor1/Speed"; text without a
        // reference passes through unchanged.
        return ref.name.isEmpty() ? text : QStringLiteral("{view.params.%1}").arg(ref.name) + ref.rest;
    });
}

QJsonObject makeLinkedView(const QString &viewName, const QJsonObject &reference, const QJsonObject &screen)
{
    QJsonObject view = toViewParams(screen).toObject();
    // Set after the conversion, so the given name is stored literally even if it looks like a
    // reference.
    view.insert(QStringLiteral("name"), viewName);
    // Names are read from `screen`, because in `view` the references have already been rewritten.
    const QStringList names = placeholderNames(screen);
    if (!names.isEmpty()) {
        QJsonObject params;
        for (const QString &name : names)
            params.insert(name, QString());
        view.insert(QStringLiteral("params"), params);
    }
    // Other entries under "custom" are kept; a missing one starts as an empty object.
    QJsonObject custom = view.value(QStringLiteral("custom")).toObject();
    custom.insert(QStringLiteral("fromTemplate"), reference);
    view.insert(QStringLiteral("custom"), custom);
    return view;
}

// "[default]Line/Speed" and "[default]Speed" both give "Speed". An unclosed bracket is left in the
// text, and a path ending in a slash gives an empty string.
QString tagLeafName(const QString &path)
{
    QString rest = path;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close > 0)
            rest = rest.mid(close + 1);
    }
    const qsizetype slash = rest.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? rest.mid(slash + 1) : rest;
}

// "motor-1 speed" gives "Motor1Speed": any other character is dropped and starts a new word.
// Letters after the first of a word keep their case.
QString slotName(const QString &text, const QStringList &taken)
{
    QString name;
    bool wordStart = true;
    for (const QChar c : text) {
        if (c.unicode() < 128 && c.isLetterOrNumber()) {
            name.append(wordStart ? c.toUpper() : c);
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    // A name has to begin with a letter: "2nd" becomes "Tag2nd", and text with no usable character
    // becomes "Tag".
    if (name.isEmpty() || !name.at(0).isLetter())
        name.prepend(QStringLiteral("Tag"));
    name.truncate(40);
    if (!taken.contains(name))
        return name;
    // Numbering starts at 2, so a second "Speed" becomes "Speed2". The loop ends because `taken`
    // is finite.
    for (int n = 2;; ++n) {
        const QString candidate = name + QString::number(n);
        if (!taken.contains(candidate))
            return candidate;
    }
}

// Names are given in order of discovery, so the first path with a given leaf gets the short name.
// After "[p]Line/M1/Speed" takes "Speed", "[p]Line/M2/Speed" becomes "M2Speed".
QList<TagSlot> tagSlots(const QJsonValue &value)
{
    QList<TagSlot> slotList;
    collectSlots(value, slotList);
    QStringList used;
    for (TagSlot &slot : slotList) {
        const QString leaf = tagLeafName(slot.path);
        QString candidate = slotName(leaf, {});
        if (used.contains(candidate)) {
            const qsizetype slash = slot.path.lastIndexOf(QLatin1Char('/'));
            const QString parent = slash > 0 ? tagLeafName(slot.path.left(slash)) : QString();
            if (!parent.isEmpty())
                candidate = slotName(parent + QLatin1Char(' ') + leaf, {});
        }
        // The candidate is already in name form, so this pass only adds a number if the parent
        // folder did not make it unique.
        slot.name = slotName(candidate, used);
        used.append(slot.name);
    }
    return slotList;
}

// Only the direct parent counts: "[p]Line/M1/Run" and "[p]Line/M1/Speed" form the group
// "[p]Line/M1", not "[p]Line". The ordered map makes the group order, and with it any numbering of
// names, independent of the slot order.
QList<FolderGroup> folderGroups(const QList<TagSlot> &slotList)
{
    std::map<QString, QStringList> folders;
    for (const TagSlot &slot : slotList) {
        const qsizetype slash = slot.path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0) {
            QStringList &paths = folders[slot.path.left(slash)];
            if (!paths.contains(slot.path))
                paths.append(slot.path);
        }
    }
    QList<FolderGroup> groups;
    QStringList names;
    for (const auto &[folder, paths] : folders) {
        if (paths.size() < 2)
            continue;
        const QString name = slotName(tagLeafName(folder), names);
        names.append(name);
        groups.append(FolderGroup{folder, paths, name});
    }
    return groups;
}

QJsonValue parameterize(const QJsonValue &value, const QMap<QString, QString> &pathNames,
                        const QMap<QString, QString> &folderNames)
{
    QList<std::pair<QString, QString>> folders;
    for (auto it = folderNames.cbegin(); it != folderNames.cend(); ++it)
        folders.append({it.key(), it.value()});
    // Nested folders need the deeper one first: with both "[p]Line" and "[p]Line/M1" chosen, a tag
    // below M1 must refer to M1.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    return parameterizeUnder(value, QString(), folders, pathNames);
}

} // namespace ostrel::tessan::palettetemplate

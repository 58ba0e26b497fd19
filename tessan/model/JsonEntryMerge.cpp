#include "model/JsonEntryMerge.h"

#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace ostrel::tessan {

namespace {

qsizetype indexOfKey(const QJsonArray &entries, const QString &key,
                     const std::function<QString(const QJsonValue &)> &keyOf)
{
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (keyOf(entries.at(i)) == key)
            return i;
    return -1;
}

// `now` with the members that differ between `was` and `wanted` set as in `wanted`.
QJsonObject withChangedMembers(QJsonObject now, const QJsonObject &was, const QJsonObject &wanted)
{
    QStringList keys = was.keys() + wanted.keys();
    keys.removeDuplicates();
    for (const QString &key : std::as_const(keys)) {
        if (was.value(key) == wanted.value(key))
            continue;
        if (wanted.contains(key))
            now.insert(key, wanted.value(key));
        else
            now.remove(key);
    }
    return now;
}

} // namespace

QJsonArray mergeChangedEntries(QJsonArray current, const QJsonArray &from, const QJsonArray &target,
                               const std::function<QString(const QJsonValue &)> &keyOf, ChangedEntry changed)
{
    QStringList targetKeys;
    for (const QJsonValue &entry : target)
        targetKeys << keyOf(entry);
    return mergeChangedEntries(std::move(current), from, target, targetKeys, keyOf, changed);
}

QJsonArray mergeChangedEntries(QJsonArray current, const QJsonArray &from, const QJsonArray &target,
                               const QStringList &targetKeys,
                               const std::function<QString(const QJsonValue &)> &keyOf, ChangedEntry changed)
{
    QStringList keys;
    for (const QJsonValue &entry : from)
        if (!keys.contains(keyOf(entry)))
            keys << keyOf(entry);
    for (const QString &key : targetKeys)
        if (!keys.contains(key))
            keys << key;
    for (const QString &key : std::as_const(keys)) {
        const qsizetype inFrom = indexOfKey(from, key, keyOf);
        qsizetype inTarget = targetKeys.indexOf(key);
        if (inTarget >= target.size())
            inTarget = -1;
        const QJsonValue was = inFrom < 0 ? QJsonValue() : from.at(inFrom);
        const QJsonValue wanted = inTarget < 0 ? QJsonValue() : target.at(inTarget);
        if (was == wanted)
            continue;
        const qsizetype at = indexOfKey(current, key, keyOf);
        if (inTarget < 0) {
            if (at >= 0)
                current.removeAt(at);
        } else if (at >= 0 && changed == ChangedEntry::ChangedMembers && was.isObject() && wanted.isObject() &&
                   current.at(at).isObject()) {
            current.replace(at, withChangedMembers(current.at(at).toObject(), was.toObject(), wanted.toObject()));
        } else if (at >= 0) {
            current.replace(at, wanted);
        } else {
            current.insert(std::min(inTarget, current.size()), wanted);
        }
    }
    return current;
}

EntryMerge mergeEditedEntries(const QVariantMap &opened, const QVariantMap &edited, const QVariantMap &now,
                              const std::function<QVariant(const QVariant &)> &comparable)
{
    const auto form = [&comparable](const QVariantMap &map, const QString &name) {
        return comparable ? comparable(map.value(name)) : map.value(name);
    };
    EntryMerge out{now, {}};
    QStringList names = opened.keys() + edited.keys();
    names.removeDuplicates();
    names.sort();
    for (const QString &name : std::as_const(names)) {
        const QVariant before = form(opened, name);
        const QVariant mine = form(edited, name);
        if (mine == before && opened.contains(name) == edited.contains(name))
            continue;
        const QVariant theirs = form(now, name);
        const bool theyChanged = theirs != before || now.contains(name) != opened.contains(name);
        const bool same = theirs == mine && now.contains(name) == edited.contains(name);
        if (theyChanged && !same) {
            out.conflicts << name;
            continue;
        }
        if (edited.contains(name))
            out.merged.insert(name, edited.value(name));
        else
            out.merged.remove(name);
    }
    return out;
}

} // namespace ostrel::tessan

/*
 * Applies one change, given as a state before and a state after, to a list or map that may have
 * been edited in the meantime. The keyed list merge walks every key of either side and touches
 * just the entries that differ between them. The step merge is built on it: it first settles which
 * key each entry goes by, pairs renamed entries and replaces clashing names and ids, then hands
 * over its adjusted target and key list. The map merge stands apart and reports conflicts instead
 * of resolving them. Nothing is kept between calls.
 */
#include "model/JsonEntryMerge.h"

#include "model/JsonOverlay.h"
#include "ostrel/net/LogText.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// The first match wins, so of several entries with one key only the first is ever reached. Returns
// -1 when none has the key.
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
    // Both key sets are needed: those of `was` reveal removed members, those of `wanted` added
    // ones. With was {a:1, b:2}, wanted {a:1, b:3} and now {a:9, b:2} the result is {a:9, b:3}.
    QStringList keys = was.keys() + wanted.keys();
    keys.removeDuplicates();
    for (const QString &key : std::as_const(keys)) {
        // A missing member reads as undefined, which is not equal to a stored null, so going from
        // absent to null counts as a change.
        if (was.value(key) == wanted.value(key))
            continue;
        if (wanted.contains(key))
            now.insert(key, wanted.value(key));
        else
            now.remove(key);
    }
    return now;
}

// An entry's name as the status line quotes it: one line, cut short.
QString shownName(const QString &name)
{
    return logText(name, 80);
}

QString nameOf(const QJsonValue &entry)
{
    return entry.toObject().value(QStringLiteral("name")).toString();
}

QString idOf(const QJsonValue &entry)
{
    return entry.toObject().value(QStringLiteral("id")).toString();
}

QJsonObject withoutName(const QJsonValue &entry)
{
    QJsonObject object = entry.toObject();
    object.remove(QStringLiteral("name"));
    return object;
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
    // Each key is handled once, however often it occurs: first those of `from`, then the added
    // ones in target order, so that added entries go in from the lowest target index up.
    QStringList keys;
    for (const QJsonValue &entry : from)
        if (!keys.contains(keyOf(entry)))
            keys << keyOf(entry);
    for (const QString &key : targetKeys)
        if (!keys.contains(key))
            keys << key;
    for (const QString &key : std::as_const(keys)) {
        const qsizetype inFrom = indexOfKey(from, key, keyOf);
        // Looked up in the given keys rather than through keyOf, because a renamed entry is listed
        // here under its earlier key. A key beyond the end of `target` counts as absent.
        qsizetype inTarget = targetKeys.indexOf(key);
        if (inTarget >= target.size())
            inTarget = -1;
        // An entry absent on one side becomes null, which differs from any object, so additions
        // and removals get past the equality test below.
        const QJsonValue was = inFrom < 0 ? QJsonValue() : from.at(inFrom);
        const QJsonValue wanted = inTarget < 0 ? QJsonValue() : target.at(inTarget);
        if (was == wanted)
            continue;
        const qsizetype at = indexOfKey(current, key, keyOf);
        // The step removed this entry. If it has gone from `current` already, there is nothing to
        // do.
        if (inTarget < 0) {
            if (at >= 0)
                current.removeAt(at);
        } else if (at >= 0 && changed == ChangedEntry::ChangedMembers && was.isObject() && wanted.isObject() &&
                   current.at(at).isObject()) {
            current.replace(at, withChangedMembers(current.at(at).toObject(), was.toObject(), wanted.toObject()));
        } else if (at >= 0) {
            current.replace(at, wanted);
        } else {
            // Reached for an added entry and also for one the step changed but that was deleted
            // since, which comes back whole. The index is capped because an insert past the end is
            // not allowed: target index 5 in a list of 2 goes in at 2.
            current.insert(std::min(inTarget, current.size()), wanted);
        }
    }
    return current;
}

EntryMerge mergeEditedEntries(const QVariantMap &opened, const QVariantMap &edited, const QVariantMap &now,
                              const std::function<QVariant(const QVariant &)> &comparable)
{
    // A missing name gives the form of an invalid QVariant, which may equal that of a real value.
    // That is why the comparisons below also check contains().
    const auto form = [&comparable](const QVariantMap &map, const QString &name) {
        return comparable ? comparable(map.value(name)) : map.value(name);
    };
    // Starting from `now` keeps entries that neither `opened` nor `edited` mentions.
    EntryMerge out{now, {}};
    QStringList names = opened.keys() + edited.keys();
    names.removeDuplicates();
    // Sorted so that the conflicts come out in name order.
    names.sort();
    for (const QString &name : std::as_const(names)) {
        const QVariant before = form(opened, name);
        const QVariant mine = form(edited, name);
        if (mine == before && opened.contains(name) == edited.contains(name))
            continue;
        const QVariant theirs = form(now, name);
        const bool theyChanged = theirs != before || now.contains(name) != opened.contains(name);
        // Opened 1 and edited 2: if now holds 1, the result is 2; if it holds 2, both sides agree
        // and there is no conflict; if it holds 3, the 3 stays and the name is reported.
        const bool same = theirs == mine && now.contains(name) == edited.contains(name);
        if (theyChanged && !same) {
            out.conflicts << name;
            continue;
        }
        // The dialog's value goes in as given, not in the form used for comparing.
        if (edited.contains(name))
            out.merged.insert(name, edited.value(name));
        else
            out.merged.remove(name);
    }
    return out;
}

QJsonArray mergeStepEntries(const QJsonArray &current, const QJsonArray &from, const QJsonArray &target,
                            const QString &noun, const FreeName &firstFree, QStringList &notices)
{
    // Ids found twice within a single list. The same id in two different lists is the normal case,
    // so `seen` starts afresh for each.
    QSet<QString> shared;
    for (const QJsonArray *list : {&current, &from, &target}) {
        QSet<QString> seen;
        for (const QJsonValue &entry : *list) {
            const QString id = idOf(entry);
            if (id.isEmpty())
                continue;
            if (seen.contains(id))
                shared.insert(id);
            seen.insert(id);
        }
    }
    // The prefixes keep an id and a name with the same text apart. Since `shared` covers all three
    // lists, an id doubled in just one of them is ignored in the others too, and an entry gets the
    // same kind of key everywhere.
    const auto keyOf = [&shared](const QJsonValue &entry) -> QString {
        const QString id = idOf(entry);
        if (!id.isEmpty() && !shared.contains(id))
            return QLatin1Char('#') + id;
        return QLatin1Char('=') + entry.toObject().value(QStringLiteral("name")).toString();
    };
    QSet<QString> fromKeys;
    QHash<QString, QJsonValue> fromByKey;
    for (const QJsonValue &entry : from) {
        fromKeys.insert(keyOf(entry));
        fromByKey.insert(keyOf(entry), entry);
    }
    QStringList targetKeys;
    for (const QJsonValue &entry : target)
        targetKeys << keyOf(entry);
    const QSet<QString> inTarget(targetKeys.cbegin(), targetKeys.cend());
    QSet<QString> inCurrent;
    QSet<QString> namesNow;
    QSet<QString> idsNow;
    for (const QJsonValue &entry : current) {
        inCurrent.insert(keyOf(entry));
        namesNow.insert(nameOf(entry));
        idsNow.insert(idOf(entry));
    }
    // Holds the names of the target as well, so that a free name does not clash with an entry
    // still to be merged.
    QSet<QString> taken = namesNow;
    for (const QJsonValue &entry : target)
        taken.insert(nameOf(entry));
    QJsonArray wanted = target;
    // A renamed entry is one by name on one side only, the same but for its name as one on the
    // other side only.
    QList<std::pair<QString, QJsonObject>> leftOnly;
    for (const QJsonValue &entry : from) {
        const QString key = keyOf(entry);
        if (key.startsWith(QLatin1Char('=')) && entry.isObject() && !inTarget.contains(key))
            leftOnly.append({key, withoutName(entry)});
    }
    for (qsizetype t = 0; t < target.size() && !leftOnly.isEmpty(); ++t) {
        const QString key = targetKeys.at(t);
        if (!key.startsWith(QLatin1Char('=')) || !target.at(t).isObject() || fromKeys.contains(key))
            continue;
        const QJsonObject rest = withoutName(target.at(t));
        for (qsizetype f = 0; f < leftOnly.size(); ++f)
            if (leftOnly.at(f).second == rest) {
                // The target entry takes over the old key, so the final merge sees one changed
                // entry instead of a removal and an addition. If "A" became "B" with the rest
                // equal, "=B" turns into "=A". Taking it out of leftOnly means each old entry is
                // paired once at most.
                targetKeys[t] = leftOnly.takeAt(f).first;
                // Another entry already holds the new name. Putting the old name back makes this
                // one equal to its entry in `from`, so the final merge leaves it alone.
                if (inCurrent.contains(key)) {
                    const QString kept = targetKeys.at(t).mid(1);
                    QJsonObject entry = target.at(t).toObject();
                    entry.insert(QStringLiteral("name"), kept);
                    wanted.replace(t, entry);
                    if (inCurrent.contains(targetKeys.at(t)))
                        notices << QStringLiteral("\"%1\" keeps its name: another %2 is named \"%3\".")
                                       .arg(shownName(kept), noun, shownName(key.mid(1)));
                }
                break;
            }
    }
    // An entry put back into the list: under a free name where another holds its name since, and a
    // fresh id where another holds that.
    for (qsizetype t = 0; t < wanted.size(); ++t) {
        // Read after the renames were paired, since those may have replaced the key.
        const QString key = targetKeys.at(t);
        const QJsonValue entry = wanted.at(t);
        const QString name = nameOf(entry);
        const bool byName = key.startsWith(QLatin1Char('='));
        // Held by name in the list and not by the step: another entry took the name since.
        const bool overwrites = byName && inCurrent.contains(key) && !fromKeys.contains(key);
        // An entry the step left as it was is not put back by the merge, so it needs no new name
        // even when it is gone from the list.
        const bool inserted = !inCurrent.contains(key) && fromByKey.value(key) != entry;
        if (!entry.isObject() || !(overwrites || (inserted && namesNow.contains(name))))
            continue;
        const QString freeName =
            firstFree(name, [&taken](const QString &candidate) { return taken.contains(candidate); });
        // Reserved at once, so that two entries coming back under one name get different free
        // names.
        taken.insert(freeName);
        QJsonObject object = entry.toObject();
        object.insert(QStringLiteral("name"), freeName);
        // This can happen only to an entry keyed by name because its id is doubled; one keyed by
        // id gets here only if no current entry has that id.
        if (!idOf(entry).isEmpty() && idsNow.contains(idOf(entry)))
            object.insert(QStringLiteral("id"), freshUuid());
        wanted.replace(t, object);
        // The key must follow the name, or the merge would find the other entry under the old key
        // and change that one.
        if (byName)
            targetKeys[t] = QLatin1Char('=') + freeName;
        notices << QStringLiteral("\"%1\" came back as \"%2\": another %3 is named \"%1\".")
                       .arg(shownName(name), shownName(freeName), noun);
    }
    return mergeChangedEntries(current, from, wanted, targetKeys, keyOf, ChangedEntry::ChangedMembers);
}

} // namespace ostrel::tessan

/*
 * Reads, writes and removes values nested in maps and lists, following a path split at its dots. A
 * segment is a key where the value reached is a map and a decimal index where it is a list. The
 * containers are values, so the writing functions copy a level out, change the copy by recursion
 * and store it back on the way up. The two crosses functions tell beforehand whether a path runs
 * through a list, or whether a key that itself contains dots makes the split ambiguous.
 */
#include "inspector/KeyPaths.h"

namespace ostrel::tessan::inspector {

namespace {

bool listIndex(const QString &segment, int &index)
{
    bool ok = false;
    // Negative numbers parse as well, so callers still check the range.
    index = segment.toInt(&ok, 10);
    return ok;
}

} // namespace

QStringList splitKeyPath(const QString &path)
{
    // Empty parts are kept so that joining the segments with dots gives the same path back; "a..b"
    // has three segments.
    return path.split(QLatin1Char('.'), Qt::KeepEmptyParts);
}

QVariant valueAtPath(const QVariantMap &root, const QStringList &path)
{
    // An empty path returns the root itself. A missing key, a bad index or a scalar with segments
    // still to go gives an invalid value.
    QVariant current = root;
    for (const QString &segment : path) {
        if (current.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = current.toMap();
            const auto it = map.constFind(segment);
            if (it == map.constEnd())
                return {};
            current = it.value();
        } else if (current.typeId() == QMetaType::QVariantList) {
            const QVariantList list = current.toList();
            int index = 0;
            if (!listIndex(segment, index) || index < 0 || index >= list.size())
                return {};
            current = list.at(index);
        } else {
            return {};
        }
    }
    return current;
}

void setValueAtPath(QVariantMap &map, const QStringList &segments, const QVariant &value)
{
    if (segments.isEmpty())
        return;
    const QString &first = segments.first();
    if (segments.size() == 1) {
        map.insert(first, value);
        return;
    }
    const QVariant member = map.value(first);
    if (member.typeId() == QMetaType::QVariantList) {
        int index = 0;
        // A segment that is no index leaves the map unchanged; the list is not turned into a map
        // to hold it.
        if (!listIndex(segments.at(1), index) || index < 0)
            return;
        QVariantList list = member.toList();
        // Pads with empty texts up to the index: writing at 3 in a list of one grows it to four,
        // leaving "" at 1 and 2.
        while (list.size() <= index)
            list.append(QString());
        if (segments.size() == 2) {
            list[index] = value;
        } else {
            // An element that is not a map, such as a padding text, gives way to a new map. The
            // recursion skips two segments, the list's key and the index.
            QVariantMap element = list.at(index).typeId() == QMetaType::QVariantMap ? list.at(index).toMap() : QVariantMap();
            setValueAtPath(element, segments.mid(2), value);
            list[index] = element;
        }
        map.insert(first, list);
        return;
    }
    // Missing levels are created, and a scalar in the way is replaced: setting a.b to 1 in {a: 5}
    // gives {a: {b: 1}}.
    QVariantMap inner = member.typeId() == QMetaType::QVariantMap ? member.toMap() : QVariantMap();
    setValueAtPath(inner, segments.mid(1), value);
    map.insert(first, inner);
}

void removeValueAtPath(QVariantMap &map, const QStringList &segments)
{
    if (segments.isEmpty())
        return;
    const QString &first = segments.first();
    if (segments.size() == 1) {
        map.remove(first);
        return;
    }
    const QVariant member = map.value(first);
    if (member.typeId() == QMetaType::QVariantList) {
        int index = 0;
        QVariantList list = member.toList();
        if (!listIndex(segments.at(1), index) || index < 0 || index >= list.size())
            return;
        if (segments.size() == 2) {
            // Later elements move down by one, so indexes held from before the removal no longer
            // fit.
            list.removeAt(index);
        } else {
            // Into the element's map: the element stays in place, even when emptied.
            if (list.at(index).typeId() != QMetaType::QVariantMap)
                return;
            QVariantMap element = list.at(index).toMap();
            removeValueAtPath(element, segments.mid(2));
            list[index] = element;
        }
        // A list that lost its last element goes with its key, which can in turn empty the map
        // above.
        if (list.isEmpty())
            map.remove(first);
        else
            map.insert(first, list);
        return;
    }
    QVariantMap inner = member.typeId() == QMetaType::QVariantMap ? member.toMap() : QVariantMap();
    removeValueAtPath(inner, segments.mid(1));
    // Emptied maps are dropped on the way up: removing a.b.c from {a: {b: {c: 1}}} leaves the
    // outermost map empty.
    if (inner.isEmpty())
        map.remove(first);
    else
        map.insert(first, inner);
}

bool crossesList(const QVariantMap &root, const QStringList &segments)
{
    // Only proper prefixes are tested, so a path ending at a list does not cross it: "pens" gives
    // false, "pens.0" true.
    for (qsizetype i = 1; i < segments.size(); ++i)
        if (valueAtPath(root, segments.mid(0, i)).typeId() == QMetaType::QVariantList)
            return true;
    return false;
}

bool crossesDottedName(const QVariantMap &root, const QStringList &segments)
{
    QVariant current = root;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        if (current.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = current.toMap();
            QString joined = segments.at(i);
            // Joins the following segments one at a time and looks for the result as a single key.
            // For x.p.q in {x: {"p.q": 1}}, the root has no "x.p" or "x.p.q", but inside x the key
            // "p.q" is found.
            for (qsizetype j = i + 1; j < segments.size(); ++j) {
                joined += QLatin1Char('.') + segments.at(j);
                if (map.contains(joined))
                    return true;
            }
            current = map.value(segments.at(i));
        } else if (current.typeId() == QMetaType::QVariantList) {
            const QVariantList list = current.toList();
            int index = 0;
            if (!listIndex(segments.at(i), index) || index < 0 || index >= list.size())
                return false;
            current = list.at(index);
        } else {
            return false;
        }
    }
    return false;
}

} // namespace ostrel::tessan::inspector

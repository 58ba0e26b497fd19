/*
 * Turns the notification section's JSON into display text, checks values typed into it, and
 * returns edited copies of its arrays. Reads of text members go through one helper that yields an
 * empty string for anything but a string, so malformed records fall through to placeholders or are
 * skipped. Names are resolved either by walking the records or through a hash built once, and both
 * routes end in the same text. The two rename functions descend through nested arrays and put each
 * changed level back into its parent, since Qt's JSON containers are values and not references.
 */
#include "notifications/NotificationSettingsModel.h"

#include <QJsonValue>

#include <functional>

namespace ostrel::tessan {

namespace {

// An absent member, a null, a number and an empty string all come back as "", so callers cannot
// tell them apart and must treat "" as "not given".
QString memberText(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

// ASCII digits only, whereas QChar::isDigit would also accept digits of other scripts. Empty text
// passes, so the caller has to test for emptiness itself.
bool allDigits(QStringView text)
{
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

QStringList notificationChannelKeys()
{
    return {QStringLiteral("email"), QStringLiteral("sms"), QStringLiteral("voice")};
}

QString notificationChannelLabel(const QString &key)
{
    if (key == QLatin1String("email"))
        return QStringLiteral("Email");
    if (key == QLatin1String("sms"))
        return QStringLiteral("SMS");
    if (key == QLatin1String("voice"))
        return QStringLiteral("Voice");
    // An unknown key is shown as stored, so that it stays visible in summaries.
    return key;
}

QString channelListSummary(const QJsonArray &channels)
{
    QStringList labels;
    for (const QJsonValue &v : channels)
        if (v.isString())
            labels << notificationChannelLabel(v.toString());
    return labels.join(QStringLiteral(", "));
}

// The position is the stored day number, 0 for Sunday to 6 for Saturday; onCallWindowSummary
// indexes by it, so the order must not follow the locale.
QStringList weekdayShortNames()
{
    return {QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
            QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat")};
}

QString onCallWindowSummary(const QJsonObject &window)
{
    const QStringList names = weekdayShortNames();
    QStringList days;
    for (const QJsonValue &v : window.value(QStringLiteral("days")).toArray()) {
        // The default -1 makes a value that is no integer fail the range test below, which also
        // guards names.at() against an index out of range.
        const int day = v.toInt(-1);
        if (day >= 0 && day < 7)
            days << names.at(day);
    }
    const QString dayText = days.isEmpty() ? QStringLiteral("(no days)") : days.join(QLatin1Char(','));
    // Days [1,2] from "08:00" to "17:00" give "Mon,Tue 08:00-17:00". The three texts go into one
    // arg() call, which substitutes them in a single pass, so a "%1" inside stored text is not
    // expanded again.
    return QStringLiteral("%1 %2-%3")
        .arg(dayText, memberText(window, QStringLiteral("start")), memberText(window, QStringLiteral("end")));
}

namespace {

QString shownName(const QJsonObject &record, const QString &id)
{
    const QString name = memberText(record, QStringLiteral("name"));
    return name.isEmpty() ? id : name;
}

QString missingReference(const QString &kindWord, const QString &id)
{
    return QStringLiteral("(missing %1 \"%2\")").arg(kindWord, id);
}

QString entrySummary(const QString &contactName, const QJsonObject &entry)
{
    return QStringLiteral("%1 — %2").arg(contactName, channelListSummary(entry.value(QStringLiteral("channels")).toArray()));
}

} // namespace

// Walks the array on each call and stops at the first match, which suits a single lookup; for many
// rows use the DisplayNames overload.
QString displayNameForId(const QJsonArray &records, const QString &id, const QString &kindWord)
{
    for (const QJsonValue &v : records) {
        const QJsonObject record = v.toObject();
        if (memberText(record, QStringLiteral("id")) == id)
            return shownName(record, id);
    }
    return missingReference(kindWord, id);
}

DisplayNames displayNamesById(const QJsonArray &records)
{
    DisplayNames names;
    names.reserve(records.size());
    for (const QJsonValue &v : records) {
        const QJsonObject record = v.toObject();
        const QString id = memberText(record, QStringLiteral("id"));
        // QHash::insert would overwrite, leaving the last duplicate as the one named. The check
        // keeps the first, as the walking overload does.
        if (!names.contains(id))
            names.insert(id, shownName(record, id));
    }
    return names;
}

QString displayNameForId(const DisplayNames &names, const QString &id, const QString &kindWord)
{
    const auto found = names.constFind(id);
    return found != names.cend() ? *found : missingReference(kindWord, id);
}

QString rosterEntrySummary(const QJsonArray &contacts, const QJsonObject &entry)
{
    return entrySummary(
        displayNameForId(contacts, memberText(entry, QStringLiteral("contact")), QStringLiteral("contact")), entry);
}

QString rosterEntrySummary(const DisplayNames &contactNames, const QJsonObject &entry)
{
    return entrySummary(
        displayNameForId(contactNames, memberText(entry, QStringLiteral("contact")), QStringLiteral("contact")), entry);
}

QStringList problemLines(const QJsonArray &problems)
{
    QStringList lines;
    for (const QJsonValue &v : problems) {
        const QJsonObject problem = v.toObject();
        const QString path = memberText(problem, QStringLiteral("path"));
        const QString message = memberText(problem, QStringLiteral("message"));
        if (path.isEmpty() && message.isEmpty())
            lines << QStringLiteral("(unspecified problem)");
        else if (path.isEmpty())
            lines << message;
        else if (message.isEmpty())
            lines << path;
        else
            lines << QStringLiteral("%1: %2").arg(path, message);
    }
    return lines;
}

QStringList jsonStringList(const QJsonArray &array)
{
    QStringList out;
    for (const QJsonValue &v : array)
        if (v.isString())
            out << v.toString();
    return out;
}

// exceptedValue is the id the edited record already has, so keeping it is no clash. An empty
// candidate is never reported as taken; requiring an id is a separate check.
bool isIdTaken(const QJsonArray &records, const QString &keyField, const QString &candidate,
               const QString &exceptedValue)
{
    if (candidate.isEmpty() || candidate == exceptedValue)
        return false;
    for (const QJsonValue &v : records)
        if (memberText(v.toObject(), keyField) == candidate)
            return true;
    return false;
}

// Takes one or two hour digits and exactly two minute digits: "7:05" and "23:59" pass, "7:5" and
// "24:00" do not. With "7:05:00" the part after the first colon is five characters long and fails.
bool isValidClockTime(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    const QStringView hours = QStringView(text).left(colon);
    const QStringView minutes = QStringView(text).mid(colon + 1);
    // The length limits come before toInt(), so the numbers cannot overflow, and hours.isEmpty()
    // is needed because allDigits accepts empty text.
    if (hours.isEmpty() || hours.size() > 2 || minutes.size() != 2 || !allDigits(hours) || !allDigits(minutes))
        return false;
    return hours.toInt() <= 23 && minutes.toInt() <= 59;
}

QStringList unreachableChannels(const QJsonObject &contact, const QJsonArray &channels)
{
    const bool noEmail = memberText(contact, QStringLiteral("email")).trimmed().isEmpty();
    const bool noPhone = memberText(contact, QStringLiteral("phone")).trimmed().isEmpty();
    QStringList bad;
    for (const QJsonValue &v : channels) {
        const QString key = v.toString();
        // Only "email" needs the email address; any other key is tested against the phone number.
        // A contact with just an email and channels ["email","sms"] yields ["sms"].
        if (key == QLatin1String("email") ? noEmail : noPhone)
            bad << key;
    }
    return bad;
}

// Replaces the first record with the same key in place, so its position is kept, and appends
// otherwise. The match uses the new record's key: one saved under a changed id is appended, and
// the old one stays until removeById drops it.
QJsonArray upsertById(QJsonArray records, const QString &keyField, const QJsonObject &record)
{
    const QString key = memberText(record, keyField);
    for (qsizetype i = 0; i < records.size(); ++i)
        if (memberText(records.at(i).toObject(), keyField) == key) {
            records.replace(i, record);
            return records;
        }
    records.append(record);
    return records;
}

// Drops all records with that value, not just the first, and keeps the order of the rest.
QJsonArray removeById(const QJsonArray &records, const QString &keyField, const QString &value)
{
    QJsonArray out;
    for (const QJsonValue &v : records)
        if (memberText(v.toObject(), keyField) != value)
            out.append(v);
    return out;
}

// Swaps two elements, so with an offset of 1 or -1 the item moves one place: [A,B,C] with index 0
// and offset 1 gives [B,A,C]. A move past either end returns the array unchanged.
QJsonArray moveJsonArrayItem(QJsonArray array, int index, int offset)
{
    const qsizetype target = qsizetype(index) + offset;
    if (index < 0 || index >= array.size() || target < 0 || target >= array.size())
        return array;
    const QJsonValue a = array.at(index);
    array.replace(index, array.at(target));
    array.replace(target, a);
    return array;
}

namespace {

// Each object of the array handed to change, written back only when it changed.
QJsonArray withEachObject(const QJsonArray &array, const std::function<bool(QJsonObject &)> &change)
{
    QJsonArray out = array;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Elements that are not objects stay as they are, at their own index.
        if (!out.at(i).isObject())
            continue;
        QJsonObject item = out.at(i).toObject();
        if (change(item))
            out.replace(i, item);
    }
    return out;
}

// Returns whether it changed anything, the answer withEachObject expects. `from` must not be
// empty: a missing member reads as "" and would then match and be inserted.
bool renameMember(QJsonObject &o, const QString &key, const QString &from, const QString &to)
{
    if (memberText(o, key) != from)
        return false;
    o.insert(key, to);
    return true;
}

} // namespace

// Updates references only; the contact's own record keeps its id here.
QJsonObject withContactRenamed(QJsonObject section, const QString &from, const QString &to)
{
    // Without this test the insert at the end would add an empty "rosters" array to a section that
    // had none.
    if (from.isEmpty() || from == to || !section.value(QStringLiteral("rosters")).isArray())
        return section;
    const auto entries = [&](QJsonObject &entry) { return renameMember(entry, QStringLiteral("contact"), from, to); };
    const auto roster = [&](QJsonObject &r) {
        bool changed = false;
        if (r.value(QStringLiteral("entries")).isArray()) {
            const QJsonArray before = r.value(QStringLiteral("entries")).toArray();
            const QJsonArray after = withEachObject(before, entries);
            if (after != before) {
                r.insert(QStringLiteral("entries"), after);
                changed = true;
            }
        }
        const QJsonValue fallback = r.value(QStringLiteral("fallbackContacts"));
        if (fallback.isArray()) {
            // Named once: a stale "to" already in the list is not doubled.
            const QJsonArray before = fallback.toArray();
            // Looked up before the loop, so it tells of the stored list. Renaming a to b turns
            // ["a","c"] into ["b","c"], in the same place, but ["a","b"] into ["b"].
            const bool hasTo = before.contains(QJsonValue(to));
            QJsonArray after;
            for (const QJsonValue &v : before) {
                if (v.isString() && v.toString() == from) {
                    if (!hasTo)
                        after.append(to);
                } else {
                    after.append(v);
                }
            }
            if (after != before) {
                r.insert(QStringLiteral("fallbackContacts"), after);
                changed = true;
            }
        }
        return changed;
    };
    section.insert(QStringLiteral("rosters"), withEachObject(section.value(QStringLiteral("rosters")).toArray(), roster));
    return section;
}

// The same descent for policies, then stages, then each stage's "roster" member; the roster's own
// record is not touched.
QJsonObject withRosterRenamed(QJsonObject section, const QString &from, const QString &to)
{
    if (from.isEmpty() || from == to || !section.value(QStringLiteral("policies")).isArray())
        return section;
    const auto stage = [&](QJsonObject &s) { return renameMember(s, QStringLiteral("roster"), from, to); };
    const auto policy = [&](QJsonObject &p) {
        if (!p.value(QStringLiteral("stages")).isArray())
            return false;
        const QJsonArray before = p.value(QStringLiteral("stages")).toArray();
        const QJsonArray after = withEachObject(before, stage);
        // Reporting false leaves the policy as stored, since withEachObject then skips the write.
        if (after == before)
            return false;
        p.insert(QStringLiteral("stages"), after);
        return true;
    };
    section.insert(QStringLiteral("policies"), withEachObject(section.value(QStringLiteral("policies")).toArray(), policy));
    return section;
}

} // namespace ostrel::tessan

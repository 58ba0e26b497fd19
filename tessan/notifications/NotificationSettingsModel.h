#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Free functions over the JSON of the gateway's notification section, shared by
// the editor, its actions and its record dialogs. Pure: values in, values out.
namespace ostrel::tessan {

QStringList notificationChannelKeys();
QString notificationChannelLabel(const QString &key);
QString channelListSummary(const QJsonArray &channels);
QStringList weekdayShortNames();
QString onCallWindowSummary(const QJsonObject &window);
QString rosterEntrySummary(const QJsonArray &contacts, const QJsonObject &entry);
// The record's name (its id when the name is empty), or "(missing <kind> \"<id>\")".
QString displayNameForId(const QJsonArray &records, const QString &id, const QString &kindWord);
// The same names looked up by id, for a list whose rows each name a record: read once, so
// that rows times records is not walked. The first record with an id is the one named.
using DisplayNames = QHash<QString, QString>;
DisplayNames displayNamesById(const QJsonArray &records);
QString displayNameForId(const DisplayNames &names, const QString &id, const QString &kindWord);
QString rosterEntrySummary(const DisplayNames &contactNames, const QJsonObject &entry);
QStringList problemLines(const QJsonArray &problems);
QStringList jsonStringList(const QJsonArray &array);
bool isIdTaken(const QJsonArray &records, const QString &keyField, const QString &candidate,
               const QString &exceptedValue);
bool isValidClockTime(const QString &text);
QStringList unreachableChannels(const QJsonObject &contact, const QJsonArray &channels);
QJsonArray upsertById(QJsonArray records, const QString &keyField, const QJsonObject &record);
QJsonArray removeById(const QJsonArray &records, const QString &keyField, const QString &value);
QJsonArray moveJsonArrayItem(QJsonArray array, int index, int offset);
// The section with the references to a renamed record following it: roster entries and fallback
// contacts to a contact, escalation stages to a roster. The gateway finds them only by id.
QJsonObject withContactRenamed(QJsonObject section, const QString &from, const QString &to);
QJsonObject withRosterRenamed(QJsonObject section, const QString &from, const QString &to);

} // namespace ostrel::tessan

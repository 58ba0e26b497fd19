#pragma once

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

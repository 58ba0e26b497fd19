#pragma once
// The report editor's checks and text forms that hold no widget: the tag-history
// definition of a data source, history intervals, cron fields and the Simple
// schedule forms, the General tab's keys, the render dialogs' file names and the list of
// refused pictures.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace ostrel::tessan {

struct TagHistoryDefinition {
    QStringList tags;
    QString startParam;
    QString endParam;
    QString interval = QStringLiteral("1h");
    QString aggregate = QStringLiteral("avg");
    bool readable = true;
};

TagHistoryDefinition parseTagHistoryDefinition(const QString &text);
// Compact JSON, keys in order: aggregate, endParam (when set), interval, startParam (when set), tags.
QString tagHistoryDefinitionToJson(const TagHistoryDefinition &definition);
bool isValidHistoryInterval(const QString &text);
QStringList historyAggregates();

bool isValidCronField(const QString &field, int lowest, int highest);
// The cron status line: empty, "Valid" or one of the two "Invalid" texts; `valid` says which.
QString cronStatusText(const QString &expression, bool *valid = nullptr);

// The Simple mode frequencies, in the order the choice lists them.
QStringList scheduleFrequencies();
struct SimpleSchedule {
    int frequency = 1; // index into scheduleFrequencies()
    std::optional<QTime> time;
};
// The Simple form of a cron expression, or nothing when it needs the Advanced mode.
std::optional<SimpleSchedule> simpleScheduleOf(const QString &cron);
QString cronOfSimpleSchedule(int frequency, const QTime &time);

// General tab: combo index <-> stored key.
QString reportFormatForIndex(int index);
int reportFormatIndex(const QString &key);
QString reportPageSizeForIndex(int index);
int reportPageSizeIndex(const QString &key);

bool isValidEmailAddress(const QString &text);

// Whether a report may not be named `b` beside one named `a`: one the gateway would store as the
// same file or in a folder of another case, or the same name in any case.
bool reportNamesClash(const QString &a, const QString &b);

// The pictures the gateway refused, "name: reason" in name order: the first few, then how many more.
QString refusedPicturesList(const QHash<QString, QString> &refused);

} // namespace ostrel::tessan

/*
 * Undo and redo hand the same two snapshots to one callback in opposite order, so a single replay
 * serves both directions, while merged() changes nothing in the current module but its "reports"
 * array.
 */
#include "reports/ReportEditStep.h"

#include "model/JsonEntryMerge.h"

#include <QJsonArray>

#include <utility>

namespace ostrel::tessan {

namespace {

const QString kReports = QStringLiteral("reports");

// A value that is no object, or has no string id, gives an empty id.
QString idOf(const QJsonValue &report)
{
    return report.toObject().value(QStringLiteral("id")).toString();
}

} // namespace

ReportEditStep::ReportEditStep(const QString &text, QJsonObject before, QJsonObject after, Replay replay, QString mergeKey)
    : SnapshotCommand(kMergeId, text, std::move(before), std::move(after), {}, std::move(mergeKey))
    , m_replay(std::move(replay))
{
}

void ReportEditStep::undo()
{
    if (m_replay)
        m_replay(after(), before());
}

void ReportEditStep::redo()
{
    // Pushed once the edit is on screen already.
    if (std::exchange(m_pushed, false))
        return;
    if (m_replay)
        m_replay(before(), after());
}

QJsonObject ReportEditStep::merged(QJsonObject current, const QJsonObject &from, const QJsonObject &target)
{
    // A module without a "reports" key is read as an empty list.
    current.insert(kReports, mergeChangedEntries(current.value(kReports).toArray(), from.value(kReports).toArray(),
                                                 target.value(kReports).toArray(), idOf));
    return current;
}

} // namespace ostrel::tessan

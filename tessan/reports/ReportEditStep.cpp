#include "reports/ReportEditStep.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace ostrel::tessan {

namespace {

const QString kReports = QStringLiteral("reports");

QString idOf(const QJsonValue &report)
{
    return report.toObject().value(QStringLiteral("id")).toString();
}

qsizetype indexOfId(const QJsonArray &reports, const QString &id)
{
    for (qsizetype i = 0; i < reports.size(); ++i)
        if (idOf(reports.at(i)) == id)
            return i;
    return -1;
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
    const QJsonArray was = from.value(kReports).toArray();
    const QJsonArray wanted = target.value(kReports).toArray();
    QStringList ids;
    for (const QJsonArray *list : {&was, &wanted})
        for (const QJsonValue &report : *list)
            if (!ids.contains(idOf(report)))
                ids << idOf(report);
    QJsonArray reports = current.value(kReports).toArray();
    for (const QString &id : std::as_const(ids)) {
        const qsizetype inFrom = indexOfId(was, id);
        const qsizetype inTarget = indexOfId(wanted, id);
        const QJsonValue before = inFrom < 0 ? QJsonValue() : was.at(inFrom);
        const QJsonValue after = inTarget < 0 ? QJsonValue() : wanted.at(inTarget);
        if (before == after)
            continue;
        const qsizetype at = indexOfId(reports, id);
        if (inTarget < 0) {
            if (at >= 0)
                reports.removeAt(at);
        } else if (at >= 0) {
            reports.replace(at, after);
        } else {
            reports.insert(std::min(inTarget, reports.size()), after);
        }
    }
    current.insert(kReports, reports);
    return current;
}

} // namespace ostrel::tessan

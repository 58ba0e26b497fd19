#pragma once
// One edit of the report editor that the layout commands do not record: the module before
// and after it. Replayed, it sets only the reports the edit changed, so what reached other
// reports since (another designer's save, loaded by the window) stays.
#include "model/SnapshotCommand.h"

#include <functional>

namespace ostrel::tessan {

class ReportEditStep : public SnapshotCommand
{
public:
    static constexpr int kMergeId = 26484;
    using Replay = std::function<void(const QJsonObject &from, const QJsonObject &target)>;

    ReportEditStep(const QString &text, QJsonObject before, QJsonObject after, Replay replay, QString mergeKey = QString());

    void undo() override;
    void redo() override;

    // `current` with each report that differs between `from` and `target` set as in `target`
    // (added, replaced or removed by id); the other reports of `current` stay as they are.
    static QJsonObject merged(QJsonObject current, const QJsonObject &from, const QJsonObject &target);

private:
    Replay m_replay;
    bool m_pushed = true;
};

} // namespace ostrel::tessan

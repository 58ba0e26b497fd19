#pragma once
// One undo step of an editor that keeps its whole state: the state before and after it.
// The editor pushes it once the change is on screen, so the first redo does nothing.
// Steps with the same non-empty merge key fold into one (typing in one field, a run of
// property edits); a run folded back to where it started leaves no step.
#include "model/FoldingStep.h"
#include "model/StepStamp.h"

#include <QJsonObject>
#include <QString>
#include <QUndoCommand>

#include <functional>

namespace ostrel::tessan {

class SnapshotCommand : public QUndoCommand, public FoldingStep, public StepStamp
{
public:
    using Apply = std::function<void(const QJsonObject &)>;

    // Each editor kind has its own merge id, so steps of two kinds never fold together.
    SnapshotCommand(int mergeId, const QString &text, QJsonObject before, QJsonObject after, Apply apply,
                    QString mergeKey = QString());

    void undo() override;
    void redo() override;
    int id() const override;
    bool mergeWith(const QUndoCommand *other) override;

    const QJsonObject &before() const { return m_before; }
    const QJsonObject &after() const { return m_after; }
    const QString &mergeKey() const { return m_mergeKey; }

private:
    int m_mergeId;
    QJsonObject m_before;
    QJsonObject m_after;
    Apply m_apply;
    QString m_mergeKey;
    bool m_skipFirstRedo = true;
};

} // namespace ostrel::tessan

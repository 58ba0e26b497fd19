#pragma once

#include <QJsonObject>
#include <QString>
#include <QUndoCommand>

#include <functional>

namespace ostrel::tessan::graphtools {

// One undo step of a node-graph editor: the whole graph before and after it. The
// editor pushes it once the change is on screen, so the first redo does nothing.
// Steps with the same non-empty merge key fold into one (a run of property edits).
class GraphSnapshotCommand : public QUndoCommand
{
public:
    static constexpr int kMergeId = 26482;
    using Apply = std::function<void(const QJsonObject &)>;

    GraphSnapshotCommand(const QString &text, QJsonObject before, QJsonObject after, Apply apply,
                         QString mergeKey = QString());

    void undo() override;
    void redo() override;
    int id() const override;
    bool mergeWith(const QUndoCommand *other) override;

    const QJsonObject &before() const { return m_before; }
    const QJsonObject &after() const { return m_after; }
    const QString &mergeKey() const { return m_mergeKey; }

private:
    QJsonObject m_before;
    QJsonObject m_after;
    Apply m_apply;
    QString m_mergeKey;
    bool m_skipFirstRedo = true;
};

} // namespace ostrel::tessan::graphtools

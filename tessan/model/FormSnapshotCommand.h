#pragma once
// One edit of a form-style editor (the named queries, the notification settings) as
// its whole state before and after. The editor shows the edit before pushing, so the
// first redo does nothing. Steps with the same non-empty key fold into one (typing in
// one field); a run folded back to where it started leaves no step.
#include <QJsonObject>
#include <QString>
#include <QUndoCommand>

#include <functional>

namespace ostrel::tessan {

class FormSnapshotCommand : public QUndoCommand
{
public:
    static constexpr int kMergeId = 26483;
    using Apply = std::function<void(const QJsonObject &)>;

    FormSnapshotCommand(const QString &text, QJsonObject before, QJsonObject after, Apply apply,
                        QString mergeKey = QString());

    void undo() override;
    void redo() override;
    int id() const override;
    bool mergeWith(const QUndoCommand *other) override;

private:
    QJsonObject m_before;
    QJsonObject m_after;
    Apply m_apply;
    QString m_mergeKey;
    bool m_skipFirstRedo = true;
};

} // namespace ostrel::tessan

/*
 * Implements an undo step that hands a whole saved state to a callback, with folding of
 * consecutive steps that share a merge key.
 */
#include "model/SnapshotCommand.h"

#include <utility>

namespace ostrel::tessan {

SnapshotCommand::SnapshotCommand(int mergeId, const QString &text, QJsonObject before, QJsonObject after, Apply apply,
                                 QString mergeKey)
    : QUndoCommand(text)
    , m_mergeId(mergeId)
    , m_before(std::move(before))
    , m_after(std::move(after))
    , m_apply(std::move(apply))
    , m_mergeKey(std::move(mergeKey))
{
}

void SnapshotCommand::undo()
{
    if (m_apply)
        m_apply(m_before);
}

void SnapshotCommand::redo()
{
    // Only the first call is swallowed; the exchange clears the flag, so a redo after an undo
    // applies the state.
    if (std::exchange(m_skipFirstRedo, false))
        return;
    if (m_apply)
        m_apply(m_after);
}

int SnapshotCommand::id() const
{
    // Qt attempts a merge only for equal ids other than -1.
    return m_mergeKey.isEmpty() || !folds() ? -1 : m_mergeId;
}

bool SnapshotCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = dynamic_cast<const SnapshotCommand *>(other);
    if (!next || !folds() || m_mergeKey.isEmpty() || next->m_mergeId != m_mergeId || next->m_mergeKey != m_mergeKey)
        return false;
    // m_before stays, so one undo crosses the whole run.
    m_after = next->m_after;
    takeStampOf(*next);
    // Changed and taken back again: nothing is left to undo.
    setObsolete(m_after == m_before);
    return true;
}

} // namespace ostrel::tessan

/*
 * Swaps whole JSON states of a form through a callback, and folds edits sharing a merge key into
 * one undo step.
 */
#include "model/FormSnapshotCommand.h"

#include <utility>

namespace ostrel::tessan {

FormSnapshotCommand::FormSnapshotCommand(const QString &text, QJsonObject before, QJsonObject after, Apply apply,
                                         QString mergeKey)
    : QUndoCommand(text)
    , m_before(std::move(before))
    , m_after(std::move(after))
    , m_apply(std::move(apply))
    , m_mergeKey(std::move(mergeKey))
{
}

void FormSnapshotCommand::undo()
{
    if (m_apply)
        m_apply(m_before);
}

void FormSnapshotCommand::redo()
{
    // The flag is cleared as it is read, so at most one redo is swallowed; QUndoStack::push()
    // calls redo() itself.
    if (std::exchange(m_skipFirstRedo, false))
        return;
    if (m_apply)
        m_apply(m_after);
}

int FormSnapshotCommand::id() const
{
    // With -1 QUndoStack never tries to merge, so an edit without a key stays a step of its own.
    return m_mergeKey.isEmpty() ? -1 : kMergeId;
}

bool FormSnapshotCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = dynamic_cast<const FormSnapshotCommand *>(other);
    if (!next || m_mergeKey.isEmpty() || next->m_mergeKey != m_mergeKey)
        return false;
    // m_before stays as it was, so one undo goes back to before the first folded edit.
    m_after = next->m_after;
    // Typed and taken back again: nothing is left to undo.
    setObsolete(m_after == m_before);
    return true;
}

} // namespace ostrel::tessan

#include "graphtools/GraphSnapshotCommand.h"

namespace ostrel::tessan::graphtools {

GraphSnapshotCommand::GraphSnapshotCommand(const QString &text, QJsonObject before, QJsonObject after, Apply apply,
                                           QString mergeKey)
    : QUndoCommand(text)
    , m_before(std::move(before))
    , m_after(std::move(after))
    , m_apply(std::move(apply))
    , m_mergeKey(std::move(mergeKey))
{
}

void GraphSnapshotCommand::undo()
{
    if (m_apply)
        m_apply(m_before);
}

void GraphSnapshotCommand::redo()
{
    if (m_skipFirstRedo) {
        m_skipFirstRedo = false;
        return;
    }
    if (m_apply)
        m_apply(m_after);
}

int GraphSnapshotCommand::id() const
{
    return m_mergeKey.isEmpty() ? -1 : kMergeId;
}

bool GraphSnapshotCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = dynamic_cast<const GraphSnapshotCommand *>(other);
    if (!next || m_mergeKey.isEmpty() || next->m_mergeKey != m_mergeKey)
        return false;
    m_after = next->m_after;
    return true;
}

} // namespace ostrel::tessan::graphtools

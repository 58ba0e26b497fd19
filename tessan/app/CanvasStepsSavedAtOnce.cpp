#include "app/CanvasStepsSavedAtOnce.h"

#include "bridge/TessanBridge.h"
#include "model/ScreenEditCommands.h"

#include <QUndoStack>

namespace ostrel::tessan {

CanvasStepsSavedAtOnce::CanvasStepsSavedAtOnce(TessanBridge *bridge, QUndoStack *stack)
    : m_bridge(bridge)
    , m_stack(stack)
    , m_index(stack ? stack->index() : 0)
    , m_saves(bridge->saveRequests())
{
}

CanvasStepsSavedAtOnce::~CanvasStepsSavedAtOnce()
{
    // No save asked for: the edit waits for Ctrl+S, and so do its undo and redo.
    if (!m_stack || m_bridge->saveRequests() == m_saves)
        return;
    // A push drops the steps above the index, so what the edit recorded starts there.
    for (int i = m_index; i < m_stack->index(); ++i)
        if (auto *step = dynamic_cast<CanvasScreenEditCommand *>(const_cast<QUndoCommand *>(m_stack->command(i))))
            step->setSavesAtOnce(true);
}

} // namespace ostrel::tessan

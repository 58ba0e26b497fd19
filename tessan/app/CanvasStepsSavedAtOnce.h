#pragma once
// Brackets a canvas edit that saves the project at once (a paste, a library
// insert): the screen snapshots it records are saved at once on undo and redo too.
#include <QtGlobal>

class QUndoStack;

namespace ostrel::tessan {

class TessanBridge;

class CanvasStepsSavedAtOnce
{
public:
    CanvasStepsSavedAtOnce(TessanBridge *bridge, QUndoStack *stack);
    ~CanvasStepsSavedAtOnce();
    CanvasStepsSavedAtOnce(const CanvasStepsSavedAtOnce &) = delete;
    CanvasStepsSavedAtOnce &operator=(const CanvasStepsSavedAtOnce &) = delete;

private:
    TessanBridge *m_bridge;
    QUndoStack *m_stack;
    int m_index;
    quint64 m_saves;
};

} // namespace ostrel::tessan

#pragma once
// An undo step that later edits of the same kind fold into (typing in one field, a drag).
// Once the editor loads a state it did not make itself (a reload, another designer's save),
// the step on top is closed: the next edit starts a step of its own, whose "before" is what
// was loaded, so undoing it never takes back what the load brought.
class QUndoStack;

namespace ostrel::tessan {

class FoldingStep
{
public:
    virtual ~FoldingStep() = default;

    // Closing changes nothing the step does, only what may fold into it.
    void endFolding() const { m_closed = true; }
    bool folds() const { return !m_closed; }

private:
    mutable bool m_closed = false;
};

// Closes the step on top of `stack`, if it is one that folds.
void endFolding(const QUndoStack *stack);

} // namespace ostrel::tessan

#include "model/FoldingStep.h"

#include <QUndoStack>

namespace ostrel::tessan {

void endFolding(const QUndoStack *stack)
{
    // The step an edit folds into is the one just below the stack's index.
    if (!stack || stack->index() <= 0)
        return;
    if (const auto *step = dynamic_cast<const FoldingStep *>(stack->command(stack->index() - 1)))
        step->endFolding();
}

} // namespace ostrel::tessan

#pragma once
// A graph page's Undo and Redo reach two histories as one: the graph's own steps and the
// project's steps on what the page lists (a script or pipeline made, deleted, renamed, a
// trigger set). Steps are taken in the order they were made, whichever history holds them.
#include <QStringList>

class QObject;
class QUndoStack;

namespace ostrel::tessan {

// Whether the step Undo (or Redo) would take next on the stack writes one of those project members.
bool nextStepWrites(const QUndoStack *stack, const QStringList &keys, bool redo);

// The history whose next step Undo (or Redo) takes on the page: the later made of the two for
// Undo, the earlier for Redo; the project's only when that step writes `keys`.
QUndoStack *graphThenProject(QUndoStack *graph, QUndoStack *project, const QStringList &keys, bool redo);

// Keeps the two one history while `context` lives: a step made in either drops the redo steps
// of the other that it supersedes, and a project step on `keys` closes the graph's step on top,
// so no later graph edit folds into a step made before it.
void keepAsOneHistory(QObject *context, QUndoStack *graph, QUndoStack *project, const QStringList &keys);

} // namespace ostrel::tessan

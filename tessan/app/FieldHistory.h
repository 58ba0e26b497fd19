#pragma once
// Whether the focused text field has typing of its own to take back or do again: then its
// undo keys and the Edit menu's Undo serve it first; with none they take the project's step.
class QWidget;

namespace ostrel::tessan {

// Line edits, plain and rich text edits, editable combo boxes and spin boxes; false for any
// other widget and for a read-only field.
bool fieldHasOwnStep(const QWidget *field, bool redo);

} // namespace ostrel::tessan

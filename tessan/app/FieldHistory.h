#pragma once
// The text fields that take typing of their own, and whether the focused one has typing to take
// back or do again: then its undo keys and the Edit menu's Undo serve it first; with none they
// take the project's step.
class QWidget;

namespace ostrel::tessan {

// Whether a spin box counts as a typing field. The Edit menu's clipboard and selection commands
// leave it out: from a spin box in Properties or another dock they act on the open view. The undo
// keys take it in: while it has typing of its own, Ctrl+Z takes that back first.
enum class SpinBoxes { Excluded, Included };

// The widget that holds what is typed while `focus` has the keyboard: a line edit, a plain or rich
// text edit, an editable combo box's line edit and, when included, a spin box's; null for any
// other widget. Combo and spin boxes keep the focus themselves while their line edit takes the typing.
const QWidget *typingFieldOf(const QWidget *focus, SpinBoxes spinBoxes);
QWidget *typingFieldOf(QWidget *focus, SpinBoxes spinBoxes);

// Any typing field of the above, spin boxes among them; false for any other widget and for a
// read-only text edit.
bool fieldHasOwnStep(const QWidget *field, bool redo);

} // namespace ostrel::tessan
